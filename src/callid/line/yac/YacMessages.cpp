#include "callid/line/yac/YacMessages.h"

#include "callid/line/LineProvider.h"

namespace quorix {

YacMessage parseYacMessage(const QByteArray &message)
{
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
    m.number = callerDigits(m.text.mid(tilde + 1));
    return m;
}

std::optional<QList<QByteArray>> YacMessageReader::feed(const QByteArray &bytes)
{
    buffer_.append(bytes);
    if (buffer_.size() > kMaxMessageBytes) {
        buffer_.clear();
        return std::nullopt;
    }
    QList<QByteArray> messages;
    qsizetype end;
    while ((end = buffer_.indexOf('\0')) >= 0) {
        messages.append(buffer_.left(end));
        buffer_.remove(0, end + 1);
    }
    return messages;
}

std::optional<QByteArray> YacMessageReader::finish(const QByteArray &unread)
{
    QByteArray rest = buffer_ + unread;
    buffer_.clear();
    if (rest.size() > kMaxMessageBytes)
        return std::nullopt;
    return rest;
}

} // namespace quorix
