#include "callid/CallerIdDecoder.h"

#include "platform/Gbk.h"

#include <array>

namespace quorix {
namespace {

constexpr std::array<const char *, 4> kSkippedFields = {"DATE", "TIME", "NAME", "MESG"};
constexpr std::array<const char *, 2> kNumberFields = {"DDN_NMBR", "NMBR"};

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
// What people put between the groups of a phone number.

QByteArray upperAscii(const QByteArray &in)
{
    QByteArray out = in;
    for (char &c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Index of the first CR or LF at or after `from`, or -1.
qsizetype findLineEnd(const QByteArray &s, qsizetype from)
{
    for (qsizetype i = from; i < s.size(); ++i) {
        if (isLineEnd(s[i]))
            return i;
    }
    return -1;
}

// Skips one line end (CR LF, a lone CR or a lone LF) and any blank lines after it.
qsizetype skipLineEnds(const QByteArray &s, qsizetype i)
{
    while (i < s.size() && isLineEnd(s[i]))
        ++i;
    return i;
}

// The value of a field line: after the '=' and the blanks that follow it; a
// line without '=' has its value after the field name.
QByteArrayView fieldValue(QByteArrayView line, const char *field)
{
    qsizetype v = line.indexOf('=');
    v = v < 0 ? qsizetype(qstrlen(field)) : v + 1;
    while (v < line.size() && isBlank(line[v]))
        ++v;
    return line.sliced(v);
}

// The caller's name as the block gives it; "O" (out of area) and "P"
// (private) say that there is none.
QString callerName(QByteArrayView value)
{
    const QByteArray name = value.toByteArray().trimmed();
    if (name.isEmpty() || name == "O" || name == "P")
        return QString();
    return fromGbk(name);
}

bool startsWithAt(const QByteArray &s, qsizetype at, const char *name)
{
    return QByteArrayView(s).sliced(at).startsWith(QByteArrayView(name));
}

// Whether what is left could still become (or already starts) a field line.
bool couldBeField(QByteArrayView rest)
{
    const auto fits = [&](const char *name) {
        const QByteArrayView n(name);
        return rest.startsWith(n) || n.startsWith(rest);
    };
    for (const char *n : kSkippedFields) {
        if (fits(n))
            return true;
    }
    for (const char *n : kNumberFields) {
        if (fits(n))
            return true;
    }
    return false;
}

} // namespace

std::optional<IncomingCall> CCallerIdDecoder::Feed(const QByteArray &chunk)
{
    const QByteArray upper = upperAscii(chunk);
    if (receiveBuffer_.isEmpty() && !midBlock_) {
        // Start at the first D, else the first T, else the first N; a letter
        // counts only where a field line can begin, so the D of a name such as
        // "NAME = DAVID" does not hide the NAME line before it.
        qsizetype start = -1;
        for (const char letter : {'D', 'T', 'N'}) {
            for (qsizetype at = upper.indexOf(letter); at >= 0; at = upper.indexOf(letter, at + 1)) {
                if (couldBeField(QByteArrayView(upper).sliced(at))) {
                    start = at;
                    break;
                }
            }
            if (start >= 0)
                break;
        }
        if (start >= 0) {
            receiveBuffer_ = upper.mid(start);
            receivedBytes_ = chunk.mid(start);
        }
    } else {
        receiveBuffer_.append(upper);
        receivedBytes_.append(chunk);
    }
    return scan();
}

std::optional<IncomingCall> CCallerIdDecoder::scan()
{
    qsizetype pos = skipLineEnds(receiveBuffer_, 0);
    std::optional<IncomingCall> call;
    // Consume complete lines one by one; positions only move forward, so
    // a large chunk costs one pass.
    for (;;) {
        const qsizetype end = findLineEnd(receiveBuffer_, pos);
        if (end < 0)
            break;
        bool skipped = false;
        for (const char *n : kSkippedFields) {
            if (startsWithAt(receiveBuffer_, pos, n)) {
                skipped = true;
                // The name goes with the number that completes the block; a
                // date line begins a block, so a name before it is another's.
                if (qstrcmp(n, "NAME") == 0)
                    pendingName_ = callerName(fieldValue(QByteArrayView(receivedBytes_).sliced(pos, end - pos), n));
                else if (qstrcmp(n, "DATE") == 0)
                    pendingName_.clear();
                break;
            }
        }
        if (skipped) {
            pos = skipLineEnds(receiveBuffer_, end);
            midBlock_ = true;
            continue;
        }
        const char *numberField = nullptr;
        for (const char *n : kNumberFields) {
            if (startsWithAt(receiveBuffer_, pos, n)) {
                numberField = n;
                break;
            }
        }
        if (!numberField) {
            // A whole line that is no field line (modem chatter such as RING,
            // or the tail of a line whose start was lost) is passed over: a
            // block may follow it in the same buffer.
            pos = skipLineEnds(receiveBuffer_, end);
            continue;
        }
        const QByteArrayView line = QByteArrayView(receiveBuffer_).sliced(pos, end - pos);
        call = IncomingCall{fieldValue(line, numberField).toByteArray(), pendingName_};
        // Whatever followed the number line goes with it.
        receiveBuffer_.clear();
        receivedBytes_.clear();
        midBlock_ = false;
        pendingName_.clear();
        return call;
    }
    receiveBuffer_.remove(0, pos);
    receivedBytes_.remove(0, pos);
    cleanUp();
    return call;
}

void CCallerIdDecoder::cleanUp()
{
    if (!receiveBuffer_.isEmpty() && !couldBeField(receiveBuffer_)) {
        receiveBuffer_.clear();
        midBlock_ = false;
    }
    if (receiveBuffer_.size() > kMaxPendingLine) {
        receiveBuffer_.clear();
        midBlock_ = false;
    }
    if (receiveBuffer_.isEmpty())
        receivedBytes_.clear();
    // A name belongs to its block only.
    if (!midBlock_)
        pendingName_.clear();
}

} // namespace quorix
