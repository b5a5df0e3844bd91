/*
 * Turns the bytes of a card stream into Card and Property values, and prepares text for writing
 * back. parse strips a byte order mark, logicalLines joins the physical lines, parseLine splits
 * each result into group, name, parameters and decoded value, and a stack of open cards in parse
 * decides which card receives it. Joining and splitting work on raw bytes, because a fold or soft
 * break may cut a character in two; character sets are decoded only once the value is whole.
 * Backslash escapes stay in rawValue until text() or components() undoes them. escapeText and
 * foldLine serve the opposite direction and share no state with the reader.
 */
#include "callerinfo/VCard.h"

#include "platform/Gbk.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <limits>
#include <optional>

namespace quorix::vcard {
namespace {

// An empty line is no fold, so logicalLines can pass it on to its blank-line test.
bool startsFold(QByteArrayView line) { return !line.isEmpty() && (line[0] == ' ' || line[0] == '\t'); }

// Position of the first `ch` outside double quotes, or -1.
qsizetype indexOutsideQuotes(const QByteArray &s, char ch, qsizetype from = 0)
{
    // The state starts as unquoted at `from`, so a caller must not start inside quotes.
    // splitOutsideQuotes keeps to this by restarting just after a separator that was itself
    // outside quotes.
    bool quoted = false;
    for (qsizetype i = from; i < s.size(); ++i) {
        if (s[i] == '"')
            quoted = !quoted;
        else if (s[i] == ch && !quoted)
            return i;
    }
    // A quote that is never closed hides every later `ch`, so such a line may end up with no colon
    // and be dropped by parseLine.
    return -1;
}

// Gives at least one part even for empty input, which lets parseLine take head.first() without a
// test. Empty parts are kept: TEL;;X gives "TEL", "" and "X".
QList<QByteArray> splitOutsideQuotes(const QByteArray &s, char ch)
{
    QList<QByteArray> parts;
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = indexOutsideQuotes(s, ch, start);
        if (at < 0) {
            parts.append(s.mid(start));
            return parts;
        }
        parts.append(s.mid(start, at - start));
        start = at + 1;
    }
}

// Only `s` is folded, so `upper` must already be upper case. Both must have n readable bytes;
// there is no check for a terminator.
bool equalsUpperAscii(const char *s, const char *upper, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

// Whether a logical line is quoted-printable: its head (before the first ':'
// outside quotes, or all of it while there is no such ':') names the encoding.
// A line grows by its continuations; only what was added is looked at, so a
// value of many soft line breaks costs one pass instead of one per break.
class QuotedPrintableHead {
public:
    // The positions below are offsets into one logical line, so they must be dropped when a new
    // line starts.
    void reset() { *this = QuotedPrintableHead(); }

    // The line lost its end (the '=' of a soft line break).
    void cut(qsizetype size)
    {
        // Without this the first byte joined on would be missed. A line of 20 bytes ending in '='
        // leaves scanned_ at 20; after the chop it has 19, and the next text starts at index 19.
        // colon_ needs no change, since the byte removed is an '=' and never the colon.
        scanned_ = std::min(scanned_, size);
        searched_ = std::min(searched_, size);
    }

    // `line` is the logical line so far: the one last seen, with more text
    // after it.
    bool isQuotedPrintable(const QByteArray &line)
    {
        // Once the colon is known the head can't change any more, so the earlier answer stands
        // however long the value grows.
        if (colon_ < 0) {
            for (; scanned_ < line.size(); ++scanned_) {
                const char c = line[scanned_];
                if (c == '"') {
                    quoted_ = !quoted_;
                } else if (c == ':' && !quoted_) {
                    colon_ = scanned_;
                    break;
                }
            }
            const qsizetype headEnd = colon_ < 0 ? line.size() : colon_;
            // A name cut by the join may now be whole: look again at its end.
            qsizetype from = std::max<qsizetype>(0, searched_ - (kNameLength - 1));
            // With searched_ at 20 the search restarts at 5: a name starting there would end at
            // index 20, the first new byte. The limit headEnd keeps the same word inside a value
            // from counting.
            for (; !found_ && from + kNameLength <= headEnd; ++from)
                found_ = equalsUpperAscii(line.constData() + from, kName, kNameLength);
            searched_ = headEnd;
        }
        return found_;
    }

private:
    static constexpr const char *kName = "QUOTED-PRINTABLE";
    static constexpr qsizetype kNameLength = 16;
    qsizetype scanned_ = 0;  // the head is looked at up to here
    qsizetype searched_ = 0; // and searched for the name up to here
    qsizetype colon_ = -1;
    bool quoted_ = false;
    bool found_ = false;
};

// Two kinds of join meet here, and the order of the tests matters: soft break first, then fold,
// then blank line. Each branch works out softBreak again for the line as it now stands.
std::vector<QByteArray> logicalLines(const QByteArray &data)
{
    std::vector<QByteArray> lines;
    QuotedPrintableHead head;
    // A quoted-printable value continues on the next line after a trailing '='.
    const auto endsWithSoftBreak = [&head](const QByteArray &line) {
        // The cheap test comes first, so the head is looked at only for lines ending in '='. The
        // second test keeps base64 padding, which also ends in '=', from swallowing the next line.
        return line.endsWith('=') && head.isQuotedPrintable(line);
    };
    bool softBreak = false;
    qsizetype pos = 0;
    while (pos < data.size()) {
        qsizetype end = pos;
        while (end < data.size() && data[end] != '\r' && data[end] != '\n')
            ++end;
        const QByteArrayView line = QByteArrayView(data).sliced(pos, end - pos);
        pos = end;
        // CR LF is taken as one line end; a lone CR or a lone LF passes through the same two
        // tests.
        if (pos < data.size() && data[pos] == '\r')
            ++pos;
        if (pos < data.size() && data[pos] == '\n')
            ++pos;

        // Must come before the fold test: after a soft break a leading blank belongs to the value
        // and must not be removed.
        if (!lines.empty() && softBreak) {
            lines.back().chop(1);
            head.cut(lines.back().size());
            lines.back() += line;
            softBreak = endsWithSoftBreak(lines.back());
            continue;
        }
        // Only one blank is removed; further ones are text. A first line that starts with a blank
        // has nothing to join and is treated as a line of its own.
        if (!lines.empty() && startsFold(line)) {
            lines.back() += line.sliced(1);
            softBreak = endsWithSoftBreak(lines.back());
            continue;
        }
        // A skipped blank line doesn't close the logical line: a fold after it still joins
        // lines.back().
        if (line.trimmed().isEmpty())
            continue;
        lines.push_back(line.toByteArray());
        head.reset();
        softBreak = endsWithSoftBreak(lines.back());
    }
    return lines;
}

// -1 marks a character that is no hex digit, and the caller must test for it before doing
// arithmetic.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The result is still bytes in the card's character set; parseLine decodes them afterwards. "=41"
// becomes 4 * 16 + 1 = 65, the letter A.
QByteArray decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        // An escape needs two more bytes, so "=4" at the end is copied as it stands, as is an '='
        // followed by anything but two hex digits.
        if (in[i] == '=' && i + 2 < in.size()) {
            const int hi = hexDigit(in[i + 1]);
            const int lo = hexDigit(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.append(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.append(in[i]);
    }
    return out;
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Naming QString as the type runs the decoding here; decode() returns a lazy object, and
    // hasError() is of use only after the conversion.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// UTF-8 when the bytes are valid UTF-8, else GBK.
QString decodeAuto(const QByteArray &bytes)
{
    // The strict test has to come first, because many UTF-8 sequences also read as GBK characters,
    // though wrong ones.
    if (auto text = strictUtf8(bytes))
        return *text;
    return fromGbk(bytes);
}

// Gives nothing when iconv doesn't know the charset, stops on a bad or incomplete sequence, or
// runs out of room; decodeCharset then falls back to decodeAuto.
std::optional<QString> decodeWithIconv(const QByteArray &bytes, const QByteArray &charset)
{
    iconv_t cd = iconv_open("UTF-8", charset.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Ten input bytes get 56 bytes of room. The extra 16 leave a buffer even for an empty value.
    QByteArray out(bytes.size() * 4 + 16, Qt::Uninitialized);
    // iconv takes a non-const pointer to its input but only moves the pointer; the bytes aren't
    // written.
    char *src = const_cast<char *>(bytes.constData());
    size_t srcLeft = static_cast<size_t>(bytes.size());
    char *dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || srcLeft != 0)
        return std::nullopt;
    // dstLeft is the unused room: 56 bytes with 41 left keeps 15.
    out.truncate(out.size() - static_cast<qsizetype>(dstLeft));
    return strictUtf8(out);
}

QString decodeCharset(const QByteArray &bytes, const QString &charset)
{
    const QString cs = charset.trimmed().toUpper();
    // A value declared as UTF-8 is still checked, so GBK bytes under a wrong label are read as
    // GBK.
    if (cs.isEmpty() || cs == QLatin1String("UTF-8") || cs == QLatin1String("UTF8"))
        return decodeAuto(bytes);
    static const QStringList gbkNames = {
        QStringLiteral("GBK"),    QStringLiteral("GB2312"),      QStringLiteral("CP936"),     QStringLiteral("X-GBK"),
        QStringLiteral("EUC-CN"), QStringLiteral("WINDOWS-936"), QStringLiteral("GB_2312-80")};
    // These names go to fromGbk directly and so don't depend on which charsets iconv knows.
    if (gbkNames.contains(cs))
        return fromGbk(bytes);
    if (cs == QLatin1String("ISO-8859-1") || cs == QLatin1String("LATIN1") || cs == QLatin1String("US-ASCII") ||
        cs == QLatin1String("ASCII"))
        return QString::fromLatin1(bytes);
    if (auto text = decodeWithIconv(bytes, cs.toLatin1()))
        return *text;
    return decodeAuto(bytes);
}

// RFC 6868 caret escapes of 4.0 parameter values.
QString uncaret(const QString &value)
{
    if (!value.contains(QLatin1Char('^')))
        return value;
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // Both characters of a pair are consumed, so "^^n" gives "^n" and not a caret with a line
        // break. A caret before any other character, or at the end, stays.
        if (value[i] == QLatin1Char('^') && i + 1 < value.size()) {
            const QChar next = value[i + 1];
            if (next == QLatin1Char('n')) {
                out.append(QLatin1Char('\n'));
                ++i;
                continue;
            }
            if (next == QLatin1Char('\'')) {
                out.append(QLatin1Char('"'));
                ++i;
                continue;
            }
            if (next == QLatin1Char('^')) {
                out.append(QLatin1Char('^'));
                ++i;
                continue;
            }
        }
        out.append(value[i]);
    }
    return out;
}

// Expects upper case. It sorts bare parameters: QUOTED-PRINTABLE alone becomes an ENCODING, while
// CELL alone becomes a TYPE.
bool isEncodingName(const QString &upper)
{
    return upper == QLatin1String("QUOTED-PRINTABLE") || upper == QLatin1String("BASE64") ||
           upper == QLatin1String("8BIT") || upper == QLatin1String("7BIT") || upper == QLatin1String("B");
}

// Splits at the first colon outside quotes, then reads the head before the value, because the
// ENCODING and CHARSET found there decide how the value is decoded.
std::optional<Property> parseLine(const QByteArray &line)
{
    const qsizetype colon = indexOutsideQuotes(line, ':');
    // A colon at index 0 would leave no name, so that line is rejected like one without a colon.
    if (colon <= 0)
        return std::nullopt;
    const QList<QByteArray> head = splitOutsideQuotes(line.left(colon), ';');

    Property prop;
    QString name = decodeAuto(head.first().trimmed());
    // The last dot divides, so a.b.TEL has the group "a.b" and the name TEL.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        prop.group = name.left(dot);
        name = name.mid(dot + 1);
    }
    prop.name = name.toUpper();
    if (prop.name.isEmpty())
        return std::nullopt;

    for (qsizetype i = 1; i < head.size(); ++i) {
        const QByteArray &p = head[i];
        const qsizetype eq = p.indexOf('=');
        if (eq < 0) {
            const QString bare = decodeAuto(p.trimmed());
            if (bare.isEmpty())
                continue;
            const QString upper = bare.toUpper();
            prop.params.append({isEncodingName(upper) ? QStringLiteral("ENCODING") : QStringLiteral("TYPE"), bare});
            continue;
        }
        QString value = decodeAuto(p.mid(eq + 1).trimmed());
        // The quotes go before uncaret runs; the other way round, a quote written as ^' would be
        // removed with them.
        value.remove(QLatin1Char('"'));
        prop.params.append({decodeAuto(p.left(eq).trimmed()).toUpper(), uncaret(value)});
    }

    QByteArray value = line.mid(colon + 1);
    const QString encoding = prop.param(QStringLiteral("ENCODING")).toUpper();
    // Quoted-printable is undone first, since the charset describes the bytes that it encodes.
    if (encoding == QLatin1String("QUOTED-PRINTABLE"))
        value = decodeQuotedPrintable(value);
    else if (encoding == QLatin1String("B") || encoding == QLatin1String("BASE64")) {
        prop.rawValue = QString::fromLatin1(value); // binary data (photos, keys): kept as written
        return prop;
    }
    prop.rawValue = decodeCharset(value, prop.param(QStringLiteral("CHARSET")));
    return prop;
}

// A single pass that consumes both characters of an escape: two backslashes and an n give one
// backslash and an n, not a line break. A backslash before an unlisted character is kept.
QString unescape(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\') && i + 1 < s.size()) {
            const QChar next = s[i + 1];
            if (next == QLatin1Char('n') || next == QLatin1Char('N')) {
                out.append(QLatin1Char('\n'));
                ++i;
                continue;
            }
            if (next == QLatin1Char('\\') || next == QLatin1Char(',') || next == QLatin1Char(';') ||
                next == QLatin1Char(':')) {
                out.append(next);
                ++i;
                continue;
            }
        }
        out.append(s[i]);
    }
    return out;
}

} // namespace

// Collects over every TYPE parameter, so TEL;CELL;TYPE=WORK,VOICE gives "cell", "work" and
// "voice".
QStringList Property::types() const
{
    QStringList out;
    for (const auto &[key, value] : params) {
        if (key != QLatin1String("TYPE"))
            continue;
        const QStringList list = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &t : list)
            out.append(t.trimmed().toLower());
    }
    return out;
}

// The names are compared exactly, so upperName must be upper case. A missing parameter and one
// with an empty value look the same to the caller.
QString Property::param(const QString &upperName) const
{
    for (const auto &[key, value] : params) {
        if (key == upperName)
            return value;
    }
    return {};
}

QString Property::text() const { return unescape(rawValue); }

// Splits before unescaping; the reverse order would turn an escaped ';' into a separator. Empty
// parts keep their places, so "a;;b" has three, and an empty value gives one empty part.
QStringList Property::components() const
{
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < rawValue.size(); ++i) {
        const QChar c = rawValue[i];
        if (c == QLatin1Char('\\') && i + 1 < rawValue.size()) {
            // The pair is copied untouched, which carries an escaped ';' past the test below;
            // unescape resolves it later.
            current.append(c);
            current.append(rawValue[++i]);
            continue;
        }
        if (c == QLatin1Char(';')) {
            parts.append(unescape(current));
            current.clear();
            continue;
        }
        current.append(c);
    }
    parts.append(unescape(current));
    return parts;
}

// The pointer leads into `properties` and is invalid once that vector grows or the card is gone.
const Property *Card::first(const QString &upperName) const
{
    for (const Property &p : properties) {
        if (p.name == upperName)
            return &p;
    }
    return nullptr;
}

namespace {

// Files saved with a byte order mark: UTF-8 loses the mark, UTF-16 becomes UTF-8.
QByteArray withoutByteOrderMark(const QByteArray &data)
{
    // Left in place, the mark would become part of the first name, and BEGIN would not be
    // recognised.
    if (data.startsWith("\xEF\xBB\xBF"))
        return data.mid(3);
    const bool le = data.startsWith("\xFF\xFE");
    if (le || data.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(le ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        // The line splitter looks for single ASCII bytes, so UTF-16 has to become UTF-8 before it
        // runs.
        return QString(decoder.decode(data.mid(2))).toUtf8();
    }
    return data;
}

} // namespace

std::vector<Card> parse(const QByteArray &raw)
{
    const QByteArray data = withoutByteOrderMark(raw);
    std::vector<Card> cards;
    // The cards open at this point, innermost last: a card begun inside
    // another is a contact of its own, and its parent takes the properties
    // that follow its end. A card left open (a cut-off file) thus keeps what
    // it has, and the next card is read whole.
    constexpr std::size_t kSkipped = std::numeric_limits<std::size_t>::max();
    // Indexes, not pointers: cards may move its elements when it grows while an outer card is
    // still open.
    std::vector<std::size_t> open; // indexes into cards, or kSkipped
    bool afterAgent = false;       // 2.1 writes an embedded AGENT card right after an empty AGENT line
    for (const QByteArray &line : logicalLines(data)) {
        std::optional<Property> prop = parseLine(line);
        if (!prop)
            continue;
        // BEGIN or END with another value, such as BEGIN:VEVENT, is no card mark and is stored as
        // an ordinary property.
        const bool isBeginOrEnd = prop->name == QLatin1String("BEGIN") || prop->name == QLatin1String("END");
        const bool isCardMark =
            isBeginOrEnd && prop->rawValue.trimmed().compare(QLatin1String("VCARD"), Qt::CaseInsensitive) == 0;
        if (prop->name == QLatin1String("BEGIN") && isCardMark) {
            // An agent's card belongs to the property before it: skipped with
            // its properties, and so is everything inside it.
            if (afterAgent || (!open.empty() && open.back() == kSkipped)) {
                // A skipped card still takes a place on the stack, so that its END closes it and
                // not the card around it.
                open.push_back(kSkipped);
            } else {
                cards.emplace_back();
                open.push_back(cards.size() - 1);
            }
            afterAgent = false;
            continue;
        }
        // Worked out again for each property, so only a BEGIN directly after the empty AGENT line
        // counts as the agent's card.
        afterAgent = !open.empty() && prop->name == QLatin1String("AGENT") && prop->rawValue.trimmed().isEmpty();
        if (prop->name == QLatin1String("END") && isCardMark) {
            // An END with no card open is ignored.
            if (!open.empty())
                open.pop_back();
            continue;
        }
        if (!open.empty() && open.back() != kSkipped)
            cards[open.back()].properties.push_back(std::move(*prop));
    }
    return cards;
}

// The inverse of unescape, except that line ends come back as LF.
QString escapeText(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    QString normalised = text;
    // CR LF must go first; replacing the lone CR first would leave two line breaks for each.
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QChar c : normalised) {
        if (c == QLatin1Char('\\'))
            out.append(QLatin1String("\\\\"));
        else if (c == QLatin1Char('\n'))
            out.append(QLatin1String("\\n"));
        else if (c == QLatin1Char(','))
            out.append(QLatin1String("\\,"));
        else if (c == QLatin1Char(';'))
            out.append(QLatin1String("\\;"));
        else
            out.append(c);
    }
    return out;
}

// Copies the bytes as they are, so `line` must hold no line break of its own. The loop runs at
// least once: an empty line gives a single CR LF.
QByteArray foldLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    QByteArray out;
    qsizetype pos = 0;
    bool firstLine = true;
    do {
        const qsizetype room = firstLine ? 75 : 74; // continuation lines start with a blank
        // 200 ASCII bytes become pieces of 75, 74 and 51. Stepping back below moves at most three
        // bytes, the most continuation bytes a UTF-8 character has, so each round makes progress.
        qsizetype take = std::min(room, bytes.size() - pos);
        // Never cut inside a UTF-8 sequence.
        while (take > 0 && pos + take < bytes.size() && (static_cast<unsigned char>(bytes[pos + take]) & 0xC0) == 0x80)
            --take;
        if (!firstLine)
            out.append(' ');
        out.append(bytes.mid(pos, take));
        out.append("\r\n");
        pos += take;
        firstLine = false;
    } while (pos < bytes.size());
    return out;
}

} // namespace quorix::vcard
