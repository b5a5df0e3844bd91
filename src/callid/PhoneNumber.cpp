#include "callid/PhoneNumber.h"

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

// After "+" or "00": a country code and the number.
PhoneNumber classifyInternational(const QString &d)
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
    return make(NumberKind::International, d);
}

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

PhoneNumber ParsePhoneNumber(QStringView text)
{
    QString digits;
    bool plus = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            digits.append(c);
        else if (u >= u'０' && u <= u'９') // full-width digits, as Chinese input methods type them
            digits.append(QChar(u'0' + (u - u'０')));
        else if ((u == u'+' || u == u'＋') && digits.isEmpty())
            plus = true;
    }
    if (digits.isEmpty())
        return {};
    if (plus)
        return classifyInternational(digits);
    if (digits.startsWith(QLatin1String("00")))
        return classifyInternational(digits.mid(2));
    return classifyPlain(digits);
}

QString DialledNumber(QStringView received)
{
    const PhoneNumber n = ParsePhoneNumber(received);
    return n.Kind == NumberKind::Empty ? received.toString() : n.Dialled();
}

QString ReceivedNumber(QByteArrayView reported, const QString &digits)
{
    qsizetype i = 0;
    while (i < reported.size() && (reported[i] == ' ' || reported[i] == '\t'))
        ++i;
    const QByteArrayView rest = reported.sliced(i);
    const bool international = rest.startsWith('+') || rest.startsWith("00");
    if (!international || digits.isEmpty())
        return digits;
    // Only when the digits are what follows the prefix (not a first digit
    // dropped), however the line grouped them ("+1 415 555 2671").
    QByteArray after;
    for (const char c : rest.sliced(rest.startsWith('+') ? 1 : 0)) {
        if (c >= '0' && c <= '9')
            after.append(c);
        else if (c != ' ' && c != '\t' && c != '-' && c != '.' && c != '(' && c != ')')
            break;
    }
    qsizetype zeros = 0;
    while (zeros < after.size() && after[zeros] == '0')
        ++zeros;
    if (!QByteArrayView(after).sliced(zeros).startsWith(digits.toLatin1()))
        return digits;
    return QStringLiteral("00") + digits;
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

} // namespace quorix
