/*
 * Cuts a sender's byte stream at NULs into messages and parses one message into a kind, a name and
 * a number.
 */
#include "callid/line/yac/YacMessages.h"

#include "callid/line/LineProvider.h"

#include <utility>

namespace quorix {

YacMessage parseYacMessage(const QByteArray &message)
{
    // Starts as Kind::Other, so a text without the leading @CALL goes back with only text set.
    // "@CALLLi~5551234" loses its 5 leading characters, then splits at the first tilde into name
    // "Li" and "5551234" for callerNumber.
    YacMessage m;
    m.text = decodeCallerText(message).trimmed();
    if (!m.text.startsWith(QLatin1String("@CALL")))
        return m;
    m.text.remove(0, 5);
    const qsizetype tilde = m.text.indexOf(QLatin1Char('~'));
    if (tilde < 0) {
        m.kind = YacMessage::Kind::CallWithoutNumber;
        return m;
    }
    m.kind = YacMessage::Kind::Call;
    m.name = m.text.left(tilde).trimmed();
    m.number = callerNumber(m.text.mid(tilde + 1));
    return m;
}

YacMessageReader::Fed YacMessageReader::feed(const QByteArray &bytes)
{
    buffer_.append(bytes);
    Fed fed;
    qsizetype start = 0;
    qsizetype end;
    while ((end = buffer_.indexOf('\0', start)) >= 0) {
        // The limit is one message's, not the connection's.
        if (end - start > kMaxMessageBytes) {
            fed.overlong = true;
            buffer_.clear();
            return fed;
        }
        fed.messages.append(buffer_.mid(start, end - start));
        start = end + 1;
    }
    buffer_.remove(0, start);
    // The unfinished rest counts against the limit too: 1024 bytes may still wait for their NUL,
    // 1025 may not.
    if (buffer_.size() > kMaxMessageBytes) {
        fed.overlong = true;
        buffer_.clear();
    }
    return fed;
}

QByteArray YacMessageReader::finish() { return std::exchange(buffer_, QByteArray()); }

} // namespace quorix
