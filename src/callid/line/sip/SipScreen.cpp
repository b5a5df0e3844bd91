/*
 * Handles SIP requests as plain text and paces them with token buckets. One reader takes only the
 * method and Call-ID from a datagram, while the response writer goes through the full header block
 * to copy what an answer must repeat. These functions keep nothing between calls. The limiter
 * does: it holds one bucket per sender and one shared by the whole line, and a call needs a token
 * from both.
 */
#include "callid/line/sip/SipScreen.h"

#include <QByteArrayView>
#include <QList>

#include <algorithm>

namespace quorix {

namespace {

// The header lines of a message, folded lines joined, up to the blank line.
QList<QByteArray> headerLines(const QByteArray &message, QByteArray *startLine)
{
    QList<QByteArray> lines;
    qsizetype pos = 0;
    bool first = true;
    // Lines end at LF or at the end of the message, and a CR before the LF is dropped. The start
    // line goes to startLine and never into the list.
    while (pos < message.size()) {
        qsizetype end = message.indexOf('\n', pos);
        if (end < 0)
            end = message.size();
        QByteArray line = message.mid(pos, end - pos);
        pos = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (first) {
            *startLine = line;
            first = false;
            continue;
        }
        if (line.isEmpty())
            break;
        // A folded line directly after the start line has no header to join, so it is kept as a
        // line of its own.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !lines.isEmpty())
            lines.last() += ' ' + line.trimmed();
        else
            lines.append(line);
    }
    return lines;
}

// The header's full name in lower case ("v" is "via"), and its value.
QByteArray headerName(const QByteArray &line, QByteArray *value)
{
    const qsizetype colon = line.indexOf(':');
    // A line with no colon, or nothing before it, gets an empty name that matches no header; value
    // is left as it was.
    if (colon <= 0)
        return QByteArray();
    *value = line.mid(colon + 1).trimmed();
    const QByteArray name = line.left(colon).trimmed().toLower();
    if (name == "i")
        return "call-id";
    if (name == "v")
        return "via";
    if (name == "f")
        return "from";
    if (name == "t")
        return "to";
    return name;
}

bool isToken(const QByteArray &word)
{
    return !word.isEmpty() && std::all_of(word.cbegin(), word.cend(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '!' || c == '%' || c == '*' || c == '_' || c == '+' || c == '`' || c == '\'' || c == '~';
    });
}

// Whether a From or To value carries a tag (outside its <uri>).
bool hasTag(const QByteArray &value)
{
    // Only what follows the last '>' counts: "<sip:7@h;tag=a>" has no tag, "<sip:7@h>;tag=a" has
    // one. Without brackets the whole value is searched.
    const qsizetype close = value.lastIndexOf('>');
    const QByteArray params = (close >= 0 ? value.mid(close + 1) : value).toLower();
    return params.contains(";tag=") || params.contains("; tag=");
}

} // namespace

SipRequestHead sipRequestHead(const QByteArray &datagram)
{
    // Read on every datagram of a flood: only the start line and the Call-ID.
    SipRequestHead head;
    qsizetype end = datagram.indexOf('\n');
    if (end < 0)
        end = datagram.size();
    const QByteArray start = datagram.left(end).trimmed();
    const QList<QByteArray> words = start.split(' ');
    // "SIP/2.0 180 Ringing" also has three words, but '/' is no token character, so a response is
    // not taken for a request.
    if (words.size() != 3 || !isToken(words[0]) || !words[2].startsWith("SIP/"))
        return head;
    head.isRequest = true;
    head.method = words[0];
    // Without any newline pos lies past the end, and the loop is skipped with callId left empty.
    qsizetype pos = end + 1;
    while (pos < datagram.size()) {
        qsizetype next = datagram.indexOf('\n', pos);
        if (next < 0)
            next = datagram.size();
        const QByteArrayView line = QByteArrayView(datagram).sliced(pos, next - pos);
        pos = next + 1;
        if (line.trimmed().isEmpty())
            break; // the end of the headers
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = line.first(colon).trimmed();
        if (name.compare("call-id", Qt::CaseInsensitive) != 0 && name.compare("i", Qt::CaseInsensitive) != 0)
            continue;
        QByteArray value = line.sliced(colon + 1).trimmed().toByteArray();
        // A value may go on in folded lines.
        while (pos < datagram.size() && (datagram.at(pos) == ' ' || datagram.at(pos) == '\t')) {
            qsizetype more = datagram.indexOf('\n', pos);
            if (more < 0)
                more = datagram.size();
            value += ' ' + datagram.mid(pos, more - pos).trimmed();
            pos = more + 1;
        }
        head.callId = value;
        break;
    }
    return head;
}

QByteArray sipStatelessResponse(const QByteArray &request, int status, const QByteArray &phrase,
                                const QByteArray &toTag)
{
    QByteArray start;
    const QList<QByteArray> lines = headerLines(request, &start);
    QByteArray vias;
    QByteArray from;
    QByteArray to;
    QByteArray callId;
    QByteArray cseq;
    // Every Via is kept, in order, because the response travels back along them. Of the other
    // headers the first one with a value wins.
    for (const QByteArray &line : lines) {
        QByteArray value;
        const QByteArray name = headerName(line, &value);
        if (name == "via")
            vias += "Via: " + value + "\r\n";
        else if (name == "from" && from.isEmpty())
            from = value;
        else if (name == "to" && to.isEmpty())
            to = value;
        else if (name == "call-id" && callId.isEmpty())
            callId = value;
        else if (name == "cseq" && cseq.isEmpty())
            cseq = value;
    }
    if (vias.isEmpty() || from.isEmpty() || to.isEmpty() || callId.isEmpty() || cseq.isEmpty())
        return QByteArray();
    // A tag already there belongs to an existing dialog and must come back unchanged.
    if (!hasTag(to))
        to += ";tag=" + toTag;
    return "SIP/2.0 " + QByteArray::number(status) + ' ' + phrase + "\r\n" + vias + "From: " + from + "\r\nTo: " + to +
           "\r\nCall-ID: " + callId + "\r\nCSeq: " + cseq + "\r\nContent-Length: 0\r\n\r\n";
}

void SenderRateLimiter::Bucket::refill(int burst, qint64 refillMs, qint64 nowMs)
{
    // A negative last marks a bucket not used yet, which starts full.
    if (last < 0) {
        tokens = burst;
        last = nowMs;
        return;
    }
    if (refillMs > 0 && nowMs > last) {
        // Only whole intervals are paid out, and last moves by just those, so the remainder counts
        // toward the next token. With refillMs 3000 and last 0, a call at 7000 earns two tokens
        // and sets last to 6000; the next is due at 9000.
        const qint64 earned = (nowMs - last) / refillMs;
        if (earned > 0) {
            tokens = int(std::min<qint64>(burst, tokens + earned));
            last += earned * refillMs;
        }
    }
    // Time spent full earns nothing: the first token taken from a full bucket needs a whole
    // interval to return.
    if (tokens >= burst)
        last = nowMs;
}

SenderRateLimiter::SenderRateLimiter(int burst, qint64 refillMs, int lineBurst, qint64 lineRefillMs, int maxSenders)
    : burst_(burst), refillMs_(refillMs), lineBurst_(lineBurst), lineRefillMs_(lineRefillMs), maxSenders_(maxSenders)
{}

bool SenderRateLimiter::take(const QString &sender, qint64 nowMs)
{
    auto it = senders_.find(sender);
    if (it == senders_.end()) {
        // Room is made before the insert, so the table never exceeds maxSenders_, which must be at
        // least 1 for there to be an oldest entry. A forgotten sender returns with a full bucket,
        // but the line's bucket keeps its count.
        if (senders_.size() >= maxSenders_) {
            const auto oldest =
                std::min_element(senders_.cbegin(), senders_.cend(),
                                 [](const Sender &a, const Sender &b) { return a.heardMs < b.heardMs; });
            senders_.erase(oldest);
        }
        it = senders_.insert(sender, Sender{});
    }
    // Set for refused calls too, so a sender that keeps trying stays remembered.
    it->heardMs = nowMs;
    it->bucket.refill(burst_, refillMs_, nowMs);
    line_.refill(lineBurst_, lineRefillMs_, nowMs);
    // A sender over its own rate leaves the line's bucket to the others.
    if (it->bucket.tokens <= 0 || line_.tokens <= 0)
        return false;
    // Both buckets pay or neither does. With bursts of 10 and 20, one sender's first ten calls
    // leave ten on the line, and its eleventh at the same moment costs the line nothing.
    --it->bucket.tokens;
    --line_.tokens;
    return true;
}

} // namespace quorix
