#include "callid/PhoneNumber.h"

#include "platform/Gbk.h"

#include <QList>
#include <QStringDecoder>

namespace quorix {
namespace {

const QString kCountryCode = QStringLiteral("86");

PhoneNumber make(NumberKind kind, const QString &national, int areaCodeLength = 0)
{
    PhoneNumber n;
    n.Kind = kind;
    n.National = national;
    n.AreaCodeLength = areaCodeLength;
    return n;
}

bool isNational(NumberKind kind)
{
    return kind == NumberKind::Mobile || kind == NumberKind::FixedLine || kind == NumberKind::NonGeographic;
}

// How many digits the country code in front of `d` has. Country codes are
// prefix-free: 1 and 7 stand alone, these two-digit ones are whole, every
// other code has three digits.
int countryCodeLength(const QString &d)
{
    if (d.startsWith(QLatin1Char('1')) || d.startsWith(QLatin1Char('7')))
        return 1;
    static const QList<int> twoDigit{20, 27, 30, 31, 32, 33, 34, 36, 39, 40, 41, 43, 44, 45, 46,
                                     47, 48, 49, 51, 52, 53, 54, 55, 56, 57, 58, 60, 61, 62, 63,
                                     64, 65, 66, 81, 82, 84, 86, 90, 91, 92, 93, 94, 95, 98};
    if (d.size() >= 2 && twoDigit.contains(QStringView(d).left(2).toInt()))
        return 2;
    return int(qMin<qsizetype>(3, d.size()));
}

// A national significant number (no trunk 0) that is dialled long-distance or
// nationwide: a mobile, an area code with its local number, a 400/800 number.
// Other for anything else.
PhoneNumber classifyNational(const QString &d)
{
    const qsizetype n = d.size();
    if (n < 9)
        return make(NumberKind::Other, d);
    const QChar first = d[0];
    const QChar second = d[1];
    if (n == 11 && first == QLatin1Char('1') && second >= QLatin1Char('3'))
        return make(NumberKind::Mobile, d);
    if (n == 10 && (d.startsWith(QLatin1String("400")) || d.startsWith(QLatin1String("800"))))
        return make(NumberKind::NonGeographic, d);
    // Area codes: 10 and 20-29 have two digits and 8-digit local numbers
    // (7 in older records), 3xx-9xx three digits and 7 or 8.
    const bool twoDigitArea = (first == QLatin1Char('1') && second == QLatin1Char('0')) || first == QLatin1Char('2');
    if (twoDigitArea && (n == 9 || n == 10))
        return make(NumberKind::FixedLine, d, 2);
    if (first >= QLatin1Char('3') && first <= QLatin1Char('9') && (n == 10 || n == 11))
        return make(NumberKind::FixedLine, d, 3);
    return make(NumberKind::Other, d);
}

// What follows the country code 86. People keep the trunk 0 after it
// ("+86 (0)755 …", address books exported as "86 0 139 …"); as after no
// country code, a trunk 0 only goes before a long-distance or mobile number.
PhoneNumber afterCountryCode(const QString &rest)
{
    if (!rest.startsWith(QLatin1Char('0')))
        return classifyNational(rest);
    PhoneNumber national = classifyNational(rest.mid(1));
    return national.Kind == NumberKind::Mobile || national.Kind == NumberKind::FixedLine
               ? national
               : make(NumberKind::Other, rest);
}

// Digits without a trunk or international prefix, as a line delivers them.
PhoneNumber classifyPlain(const QString &d)
{
    const qsizetype n = d.size();
    if (n == 0)
        return make(NumberKind::Empty, d);
    if (d[0] == QLatin1Char('0')) {
        // A trunk 0: only a long-distance or mobile number may follow.
        PhoneNumber national = classifyNational(d.mid(1));
        return national.Kind == NumberKind::Mobile || national.Kind == NumberKind::FixedLine
                   ? national
                   : make(NumberKind::Other, d);
    }
    if (n < 5)
        return make(NumberKind::Short, d);
    PhoneNumber national = classifyNational(d);
    if (national.Kind != NumberKind::Other)
        return national;
    // 86 before a valid national number is the country code without its "+".
    // No national number is 11 digits long and starts with 86, so this never
    // takes a national number apart.
    if (n >= 11 && d.startsWith(kCountryCode)) {
        PhoneNumber reduced = afterCountryCode(d.mid(kCountryCode.size()));
        if (isNational(reduced.Kind))
            return reduced;
    }
    if (n <= 6)
        return make(NumberKind::Service, d);
    if (n <= 8)
        return make(d[0] >= QLatin1Char('2') ? NumberKind::Local : NumberKind::Service, d);
    return make(NumberKind::Other, d);
}

// After "+" or "00": a country code and the number. `bracketZero` is where
// a "(0)" stands among `d` (-1: nowhere); right after a country code it is
// the trunk 0 people write for callers at home, not part of the number.
PhoneNumber classifyInternational(QString d, qsizetype bracketZero)
{
    const QString asWritten = QStringLiteral("00") + d;
    if (d.isEmpty() || d.startsWith(QLatin1Char('0')))
        return make(NumberKind::Other, asWritten);
    if (d.startsWith(kCountryCode)) {
        const QString rest = d.mid(kCountryCode.size());
        if (rest.startsWith(QLatin1Char('0'))) { // "+86 (0)755 …"
            const PhoneNumber national = afterCountryCode(rest);
            return national.Kind == NumberKind::Other ? make(NumberKind::Other, asWritten) : national;
        }
        // "+86" alone reads as the two digits a line would hand over.
        return classifyPlain(rest.isEmpty() ? d : rest);
    }
    const int cc = countryCodeLength(d);
    if (bracketZero == cc && d.size() > cc + 1)
        d.remove(cc, 1);
    PhoneNumber n = make(NumberKind::International, d);
    n.Country = d.left(cc);
    return n;
}

// Full-width forms (digits, "+", "#", brackets, letters) as their ASCII
// twins, the ideographic blank as a blank.
QString narrowed(QStringView text)
{
    QString s;
    s.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0xFF01 && u <= 0xFF5E)
            s.append(QChar(char16_t(u - 0xFEE0)));
        else if (u == 0x3000)
            s.append(QLatin1Char(' '));
        else
            s.append(c);
    }
    return s;
}

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isAsciiLetter(QChar c) { return (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('z')); }

// Where an extension marker starts in `s` and how long it is; -1 when none
// follows a digit of the main number.
qsizetype findExtensionMarker(const QString &s, qsizetype *length)
{
    bool digitSeen = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (isAsciiDigit(c)) {
            digitSeen = true;
            continue;
        }
        if (!digitSeen)
            continue;
        if (c == QChar(u'转') || c == QLatin1Char('#') || c == QLatin1Char('*')) {
            *length = 1;
            return i;
        }
        if (QStringView(s).mid(i).startsWith(u"分机")) {
            *length = 2;
            return i;
        }
        if (QStringView(s).mid(i).startsWith(u"ext", Qt::CaseInsensitive)) {
            *length = 3;
            return i;
        }
        const bool alone = (i == 0 || !isAsciiLetter(s[i - 1])) && (i + 1 == s.size() || !isAsciiLetter(s[i + 1]));
        if ((c == QLatin1Char('x') || c == QLatin1Char('X')) && alone) {
            *length = 1;
            return i;
        }
    }
    return -1;
}

// The extension's digits after its marker: the first run, blanks and
// punctuation before it passed over ("ext. 12", ";ext=123", "转 123").
QString extensionDigits(QStringView s)
{
    QString digits;
    for (const QChar c : s) {
        if (isAsciiDigit(c))
            digits.append(c);
        else if (!digits.isEmpty() && c != QLatin1Char(' ') && c != QLatin1Char('-'))
            break;
    }
    return digits;
}

// The main number's text taken apart: its digits, a "+" ahead of them, where
// a "(0)" stands, and its last group of digits with what separates it.
struct Scanned {
    QString digits;
    bool plus = false;
    qsizetype bracketZero = -1;
    qsizetype lastGroup = 0;
    bool lastGroupAfterDash = false;
};

Scanned scan(const QString &s)
{
    Scanned r;
    bool gap = false;
    bool dashInGap = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (isAsciiDigit(c)) {
            if (gap && !r.digits.isEmpty()) {
                r.lastGroup = r.digits.size();
                r.lastGroupAfterDash = dashInGap;
            }
            gap = false;
            dashInGap = false;
            r.digits.append(c);
            continue;
        }
        gap = true;
        if (c == QLatin1Char('-'))
            dashInGap = true;
        if (c == QLatin1Char('+') && r.digits.isEmpty())
            r.plus = true;
        if (c == QLatin1Char('(') && i + 2 < s.size() && s[i + 1] == QLatin1Char('0') && s[i + 2] == QLatin1Char(')'))
            r.bracketZero = r.digits.size();
    }
    return r;
}

PhoneNumber classifyDigits(const QString &digits, bool plus, qsizetype bracketZero)
{
    if (digits.isEmpty())
        return {};
    if (plus)
        return classifyInternational(digits, bracketZero);
    if (digits.startsWith(QLatin1String("00")))
        return classifyInternational(digits.mid(2), bracketZero - 2);
    return classifyPlain(digits);
}

// Whether the digits were written with a trunk 0 or the country code 86, so
// that the area code in them is certain.
bool writtenLongDistance(const Scanned &s)
{
    if (s.plus)
        return s.digits.startsWith(kCountryCode);
    return s.digits.startsWith(QLatin1Char('0'));
}

const struct {
    const char16_t *text;
    CallerPlaceholder placeholder;
} kPlaceholders[] = {
    {u"NO NAME", CallerPlaceholder::NoName},
    {u"NONAME", CallerPlaceholder::NoName},
    {u"PRIVATE", CallerPlaceholder::Withheld},
    {u"ANONYMOUS", CallerPlaceholder::Withheld},
    {u"WITHHELD", CallerPlaceholder::Withheld},
    {u"RESTRICTED", CallerPlaceholder::Withheld},
    {u"P", CallerPlaceholder::Withheld},
    {u"OUT-OF-AREA", CallerPlaceholder::Unavailable},
    {u"OUT OF AREA", CallerPlaceholder::Unavailable},
    {u"UNKNOWN", CallerPlaceholder::Unavailable},
    {u"UNAVAILABLE", CallerPlaceholder::Unavailable},
    {u"NO NUMBER", CallerPlaceholder::Unavailable},
    {u"O", CallerPlaceholder::Unavailable},
};

} // namespace

QString PhoneNumber::Dialled() const
{
    switch (Kind) {
    case NumberKind::FixedLine:
        return QLatin1Char('0') + National;
    case NumberKind::International:
        return QStringLiteral("00") + National;
    default:
        return National;
    }
}

QString PhoneNumber::ExtensionText() const
{
    return Extension.isEmpty() ? QString() : QStringLiteral("分机 ") + Extension;
}

QString PhoneNumber::Shown() const
{
    if (Kind != NumberKind::Empty)
        return Dialled();
    const QString words = PlaceholderText(Placeholder);
    return words.isEmpty() ? Received : words;
}

bool PhoneNumber::IsCallable() const
{
    for (const QChar c : National) {
        if (c != QLatin1Char('0'))
            return true;
    }
    return false;
}

PhoneNumber ParsePhoneNumber(QStringView text)
{
    const QString s = narrowed(text);
    qsizetype markerLength = 0;
    const qsizetype marker = findExtensionMarker(s, &markerLength);
    QString extension;
    QString main = s;
    if (marker >= 0) {
        extension = extensionDigits(QStringView(s).mid(marker + markerLength));
        main = s.left(marker);
    }
    const Scanned scanned = scan(main);
    PhoneNumber n = classifyDigits(scanned.digits, scanned.plus, scanned.bracketZero);
    if (marker < 0 && scanned.lastGroupAfterDash && scanned.lastGroup > 0 &&
        scanned.digits.size() - scanned.lastGroup <= 4 && writtenLongDistance(scanned)) {
        const PhoneNumber head =
            classifyDigits(scanned.digits.left(scanned.lastGroup), scanned.plus, scanned.bracketZero);
        if (head.Kind == NumberKind::FixedLine) {
            extension = scanned.digits.mid(scanned.lastGroup);
            n = head;
        }
    }
    if (n.Kind != NumberKind::Empty && n.Kind != NumberKind::Other && n.Kind != NumberKind::International)
        n.Country = kCountryCode;
    n.Extension = extension;
    n.Received = text.trimmed().toString();
    if (n.Kind == NumberKind::Empty)
        n.Placeholder = PlaceholderOf(text);
    return n;
}

PhoneNumber NormaliseNumber(QByteArrayView reported, bool dropFirstDigit)
{
    const QByteArray bytes = reported.first(qMin<qsizetype>(reported.size(), 255)).toByteArray();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        text = fromGbk(bytes);
    QString read = text;
    if (dropFirstDigit) {
        const QString s = narrowed(text);
        qsizetype i = 0;
        while (i < s.size() && !(s[i] >= QLatin1Char('1') && s[i] <= QLatin1Char('9')))
            ++i;
        read = i < s.size() ? s.mid(i + 1) : QString();
    }
    PhoneNumber n = ParsePhoneNumber(read);
    n.Received = text.trimmed();
    if (n.Kind == NumberKind::Empty)
        n.Placeholder = PlaceholderOf(text);
    return n;
}

QString DialledNumber(QStringView received)
{
    const PhoneNumber n = ParsePhoneNumber(received);
    return n.Kind == NumberKind::Empty ? received.toString() : n.Dialled();
}

bool SameSubscriber(const PhoneNumber &call, const PhoneNumber &stored)
{
    if (call.Kind == NumberKind::Empty || stored.Kind == NumberKind::Empty)
        return false;
    switch (call.Kind) {
    case NumberKind::FixedLine:
        if (stored.Kind == NumberKind::Local)
            return call.Subscriber() == stored.National;
        return stored.Kind == NumberKind::FixedLine && stored.National == call.National;
    case NumberKind::Local:
        if (stored.Kind == NumberKind::FixedLine)
            return stored.Subscriber() == call.National;
        return stored.Kind == NumberKind::Local && stored.National == call.National;
    case NumberKind::Mobile:
    case NumberKind::NonGeographic:
        return stored.Kind == call.Kind && stored.National == call.National;
    case NumberKind::International:
        // A stored foreign number lost its "+" or "00" as easily as not; a
        // Chinese long-distance number with the same digits is another line.
        return stored.Kind != NumberKind::FixedLine && stored.National == call.National;
    case NumberKind::Other:
        // Digits that fit no plan: the same digits, or a stored trunk 0 the
        // line dropped.
        return stored.National == call.National || stored.National == QLatin1Char('0') + call.National;
    default:
        // Short and service numbers: the same digits only.
        return stored.National == call.National;
    }
}

int SubscriberFit(const PhoneNumber &call, const PhoneNumber &stored)
{
    if (!SameSubscriber(call, stored))
        return 0;
    return !call.Extension.isEmpty() && call.Extension == stored.Extension ? 2 : 1;
}

QString SubscriberKey(const PhoneNumber &number)
{
    return number.Kind == NumberKind::Empty ? QString() : number.Dialled();
}

QString SearchDigits(QStringView typed)
{
    const Scanned s = scan(narrowed(typed));
    QString digits = (s.plus ? QStringLiteral("00") : QString()) + s.digits;
    if (digits.startsWith(QLatin1String("0086")))
        digits.remove(0, 4);
    return digits;
}

CallerPlaceholder PlaceholderOf(QStringView text)
{
    const QStringView t = text.trimmed();
    for (const auto &p : kPlaceholders) {
        if (t.compare(QStringView(p.text), Qt::CaseInsensitive) == 0)
            return p.placeholder;
    }
    return CallerPlaceholder::None;
}

QString PlaceholderText(CallerPlaceholder placeholder)
{
    switch (placeholder) {
    case CallerPlaceholder::Withheld:
        return QStringLiteral("私人号码");
    case CallerPlaceholder::Unavailable:
        return QStringLiteral("号码未知");
    default:
        return QString();
    }
}

QString SentCallerName(const QString &name)
{
    return PlaceholderOf(name) == CallerPlaceholder::None ? name.trimmed() : QString();
}

} // namespace quorix
