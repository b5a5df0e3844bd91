/*
 * Turns a parsed vCard into a row of tagged values, such a row into labelled text, and the fields
 * of a new contact into vCard text. RowFromCard first gathers the card's properties in a map keyed
 * by property tag, then writes them out in the order of kColumns, marking absent columns with an
 * error-typed tag. DetailFields relies on that marking: error tags have no label, so absent
 * columns drop out. The helpers share one convention, that a tag is in the map only when it has at
 * least one value.
 */
#include "callerinfo/AddrBookRows.h"

#include <QDate>

#include <map>

namespace quorix::addrbook {
namespace {

// An exact, case-sensitive match, so the types have to arrive in lower case.
bool hasAny(const QStringList &types, std::initializer_list<const char *> names)
{
    for (const char *n : names) {
        if (types.contains(QLatin1String(n)))
            return true;
    }
    return false;
}

// Counts every UTF-16 unit from U+2E80 up, which takes in Chinese characters, kana and Hangul, and
// also surrogate halves. Latin, Greek and Cyrillic letters lie below it.
bool containsCjk(const QString &s)
{
    for (const QChar c : s) {
        if (c.unicode() >= 0x2E80)
            return true;
    }
    return false;
}

// Display name from the structured name when a (2.1) card has no FN:
// Chinese names family name first without a blank, others "given family".
QString nameFromN(const vcard::Property &n)
{
    const QStringList parts = n.components();
    const QString family = parts.value(0).trimmed();
    const QString given = parts.value(1).trimmed();
    // With one part missing the other is returned alone, without a stray blank; with both missing
    // the result is empty and putText stores nothing.
    if (family.isEmpty() || given.isEmpty())
        return family + given;
    if (containsCjk(family) || containsCjk(given))
        return family + given;
    return given + QLatin1Char(' ') + family;
}

// Accepts both spellings, the type "pref" and the 4.0 parameter PREF=1. The parameter's number is
// not compared, so PREF=100 counts as much as PREF=1.
bool isPreferred(const vcard::Property &p)
{
    return p.hasType(QStringLiteral("pref")) || !p.param(QStringLiteral("PREF")).isEmpty();
}

// 0 unsure, 1 female, 2 male.
int genderValue(const QString &text)
{
    const QString g = text.trimmed().toLower();
    if (g == QLatin1String("f") || g == QLatin1String("female") || g == QStringLiteral("女"))
        return 1;
    if (g == QLatin1String("m") || g == QLatin1String("male") || g == QStringLiteral("男"))
        return 2;
    return 0;
}

// Returns an invalid date when neither form fits, for example "--0412" without a year, so the
// caller must test isValid().
QDate birthday(const QString &text)
{
    QString s = text.trimmed();
    const qsizetype t = s.indexOf(QLatin1Char('T'));
    // Cuts off a time of day: "1985-04-12T00:00:00Z" becomes "1985-04-12", since the formats below
    // must match the whole string.
    if (t >= 0)
        s.truncate(t);
    QDate d = QDate::fromString(s, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid())
        d = QDate::fromString(s, QStringLiteral("yyyyMMdd"));
    return d;
}

// Lets putAddress serve both address kinds. The two constants below fill it by position, so the
// member order and theirs must stay the same.
struct AddressTags {
    quint32 country, region, city, code, street;
};
constexpr AddressTags kBusinessAddress = {PR_BUSINESS_ADDRESS_COUNTRY, PR_BUSINESS_ADDRESS_STATE_OR_PROVINCE,
                                          PR_BUSINESS_ADDRESS_CITY, PR_BUSINESS_ADDRESS_POSTAL_CODE,
                                          PR_BUSINESS_ADDRESS_STREET};
constexpr AddressTags kHomeAddress = {PR_HOME_ADDRESS_COUNTRY, PR_HOME_ADDRESS_STATE_OR_PROVINCE, PR_HOME_ADDRESS_CITY,
                                      PR_HOME_ADDRESS_POSTAL_CODE, PR_HOME_ADDRESS_STREET};

using Values = std::map<quint32, QList<QVariant>>;

// Skipping empty text keeps the tag out of the map, so the column counts as missing and a later
// property can still fill it.
void putText(Values &values, quint32 tag, const QString &text)
{
    if (!text.isEmpty())
        values[tag].append(text);
}

// ADR is post office box;extended;street;locality;region;postal code;country.
// The street part keeps the extended address and box after the street, so nothing is lost.
void putAddress(Values &values, const AddressTags &tags, const vcard::Property &adr)
{
    const QStringList c = adr.components();
    QStringList street;
    // For "Box 12;Room 3;1 Long Road;Leeds" the street becomes "1 Long Road Room 3 Box 12".
    // value() gives an empty string for parts a short ADR lacks.
    for (const int i : {2, 1, 0}) {
        if (!c.value(i).isEmpty())
            street.append(c.value(i));
    }
    putText(values, tags.country, c.value(6));
    putText(values, tags.region, c.value(4));
    putText(values, tags.city, c.value(3));
    putText(values, tags.code, c.value(5));
    putText(values, tags.street, street.join(QLatin1Char(' ')));
}

QString telephoneValue(const vcard::Property &tel)
{
    QString v = tel.text();
    // 4.0 writes numbers as tel: URIs.
    if (v.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        v = v.mid(4);
    return v;
}

// Doubles as the filter for DetailFields: a tag without a label, such as the entry id, the object
// type or an error-typed tag, is not shown.
QString label(quint32 tag)
{
    switch (tag) {
    case PR_DISPLAY_NAME:
        return QStringLiteral("姓名");
    case PR_EMAIL_ADDRESS:
        return QStringLiteral("电子邮件");
    case PR_COMPANY_NAME:
        return QStringLiteral("公司");
    case PR_GENDER:
        return QStringLiteral("性别");
    case PR_BUSINESS_ADDRESS_COUNTRY:
        return QStringLiteral("单位国家/地区");
    case PR_BUSINESS_ADDRESS_STATE_OR_PROVINCE:
        return QStringLiteral("单位省/自治区");
    case PR_BUSINESS_ADDRESS_CITY:
        return QStringLiteral("单位市/县");
    case PR_BUSINESS_ADDRESS_POSTAL_CODE:
        return QStringLiteral("单位邮政编码");
    case PR_BUSINESS_ADDRESS_STREET:
        return QStringLiteral("单位街道地址");
    case PR_HOME_ADDRESS_COUNTRY:
        return QStringLiteral("住宅国家/地区");
    case PR_HOME_ADDRESS_STATE_OR_PROVINCE:
        return QStringLiteral("住宅省/自治区");
    case PR_HOME_ADDRESS_CITY:
        return QStringLiteral("住宅市/县");
    case PR_HOME_ADDRESS_POSTAL_CODE:
        return QStringLiteral("住宅邮政编码");
    case PR_HOME_ADDRESS_STREET:
        return QStringLiteral("住宅街道地址");
    case PR_BIRTHDAY:
        return QStringLiteral("生日");
    case PR_COMMENT:
        return QStringLiteral("备注");
    case PR_BUSINESS_TELEPHONE_NUMBER:
        return QStringLiteral("单位电话");
    case PR_CALLBACK_TELEPHONE_NUMBER:
        return QStringLiteral("回电电话");
    case PR_HOME_TELEPHONE_NUMBER:
        return QStringLiteral("住宅电话");
    case PR_PRIMARY_TELEPHONE_NUMBER:
        return QStringLiteral("主要电话");
    case PR_BUSINESS2_TELEPHONE_NUMBER:
        return QStringLiteral("单位电话2");
    case PR_MOBILE_TELEPHONE_NUMBER:
        return QStringLiteral("移动电话");
    case PR_RADIO_TELEPHONE_NUMBER:
        return QStringLiteral("无线电话");
    case PR_CAR_TELEPHONE_NUMBER:
        return QStringLiteral("车载电话");
    case PR_OTHER_TELEPHONE_NUMBER:
        return QStringLiteral("其他电话");
    case PR_PAGER_TELEPHONE_NUMBER:
        return QStringLiteral("寻呼机");
    case PR_ASSISTANT_TELEPHONE_NUMBER:
        return QStringLiteral("助理电话");
    case PR_HOME2_TELEPHONE_NUMBER:
        return QStringLiteral("住宅电话2");
    case PR_COMPANY_MAIN_PHONE_NUMBER:
        return QStringLiteral("公司总机");
    case PR_TTYTDD_PHONE_NUMBER:
        return QStringLiteral("TTY/TDD电话");
    default:
        return {};
    }
}

} // namespace

// TEL types onto the telephone columns, most specific first:
//   pager -> pager; car -> car; textphone, tty, tdd -> TTY/TDD; cell, mobile, iphone -> mobile;
//   radio -> radio; callback -> callback; assistant -> assistant; main, company -> company main;
//   fax -> other (there is no fax column among the fourteen); work -> business (a second one
//   business 2); home -> home (a second one home 2); pref alone -> primary;
//   anything else, and no type at all (voice, msg, video...) -> other.
quint32 TelephoneTag(const QStringList &types, bool preferred)
{
    // The first match wins, so "cell" with "work" goes to mobile, and "work" with "pref" goes to
    // business because the preference is looked at last.
    if (hasAny(types, {"pager", "x-pager"}))
        return PR_PAGER_TELEPHONE_NUMBER;
    if (hasAny(types, {"car", "x-car"}))
        return PR_CAR_TELEPHONE_NUMBER;
    if (hasAny(types, {"textphone", "tty", "tdd", "x-tty", "x-ttytdd"}))
        return PR_TTYTDD_PHONE_NUMBER;
    if (hasAny(types, {"cell", "mobile", "iphone", "x-mobile"}))
        return PR_MOBILE_TELEPHONE_NUMBER;
    if (hasAny(types, {"radio", "x-radio"}))
        return PR_RADIO_TELEPHONE_NUMBER;
    if (hasAny(types, {"callback", "x-callback"}))
        return PR_CALLBACK_TELEPHONE_NUMBER;
    if (hasAny(types, {"assistant", "x-assistant"}))
        return PR_ASSISTANT_TELEPHONE_NUMBER;
    if (hasAny(types, {"main", "x-main", "company", "x-company-main"}))
        return PR_COMPANY_MAIN_PHONE_NUMBER;
    // Has to come before work and home, or a "work,fax" number would take the business column.
    if (hasAny(types, {"fax"}))
        return PR_OTHER_TELEPHONE_NUMBER;
    // Business 2 and home 2 are not returned from here; RowFromCard moves the second number there,
    // as it alone knows which columns are taken.
    if (hasAny(types, {"work"}))
        return PR_BUSINESS_TELEPHONE_NUMBER;
    if (hasAny(types, {"home"}))
        return PR_HOME_TELEPHONE_NUMBER;
    if (preferred)
        return PR_PRIMARY_TELEPHONE_NUMBER;
    return PR_OTHER_TELEPHONE_NUMBER;
}

// The pointers below refer into card.properties, which stays unchanged during the call. They put
// off the choice until the whole card is seen, because a better candidate may follow.
AbRow RowFromCard(const vcard::Card &card, const QByteArray &entryId)
{
    Values values;
    const vcard::Property *email = nullptr;
    const vcard::Property *workAdr = nullptr;
    const vcard::Property *homeAdr = nullptr;
    const vcard::Property *plainAdr = nullptr;
    const vcard::Property *gender = nullptr;
    const vcard::Property *xGender = nullptr;

    for (const vcard::Property &p : card.properties) {
        const QString &name = p.name;
        if (name == QLatin1String("FN")) {
            // The first FN with text wins. The test uses count(), since values[tag] would create
            // an empty entry and make the column look present.
            if (!values.count(PR_DISPLAY_NAME))
                putText(values, PR_DISPLAY_NAME, p.text());
        } else if (name == QLatin1String("EMAIL")) {
            // The first address stays unless a later one is preferred and it is not: with plain A,
            // preferred B and preferred C, B is taken.
            if (!email || (isPreferred(p) && !isPreferred(*email)))
                email = &p;
        } else if (name == QLatin1String("ORG")) {
            if (!values.count(PR_COMPANY_NAME))
                putText(values, PR_COMPANY_NAME, p.components().value(0));
        } else if (name == QLatin1String("GENDER")) {
            if (!gender)
                gender = &p;
        } else if (name == QLatin1String("X-GENDER")) {
            if (!xGender)
                xGender = &p;
        } else if (name == QLatin1String("ADR")) {
            // An address typed both work and home may fill both groups of columns.
            const bool work = p.hasType(QStringLiteral("work"));
            const bool home = p.hasType(QStringLiteral("home"));
            if (work && !workAdr)
                workAdr = &p;
            if (home && !homeAdr)
                homeAdr = &p;
            if (!work && !home && !plainAdr)
                plainAdr = &p;
        } else if (name == QLatin1String("BDAY")) {
            const QDate d = birthday(p.text());
            if (d.isValid() && !values.count(PR_BIRTHDAY))
                values[PR_BIRTHDAY].append(d);
        } else if (name == QLatin1String("NOTE")) {
            if (!values.count(PR_COMMENT))
                values[PR_COMMENT].append(p.text());
        } else if (name == QLatin1String("TEL")) {
            const QString number = telephoneValue(p);
            // Trimming is only for this test; the number is stored as the card has it.
            if (number.trimmed().isEmpty())
                continue;
            quint32 tag = TelephoneTag(p.types(), isPreferred(p));
            // With three work numbers the second goes to business 2, and the third finds both
            // columns taken and joins the first under business. Home numbers work the same way.
            if (tag == PR_BUSINESS_TELEPHONE_NUMBER && values.count(tag) &&
                !values.count(PR_BUSINESS2_TELEPHONE_NUMBER))
                tag = PR_BUSINESS2_TELEPHONE_NUMBER;
            else if (tag == PR_HOME_TELEPHONE_NUMBER && values.count(tag) && !values.count(PR_HOME2_TELEPHONE_NUMBER))
                tag = PR_HOME2_TELEPHONE_NUMBER;
            values[tag].append(number);
        }
    }

    // Waits until the loop is over, because N may stand before FN in the card.
    if (!values.count(PR_DISPLAY_NAME)) {
        if (const vcard::Property *n = card.first(QStringLiteral("N")))
            putText(values, PR_DISPLAY_NAME, nameFromN(*n));
    }
    if (email)
        values[PR_EMAIL_ADDRESS].append(email->text());
    // GENDER beats X-GENDER wherever they stand. Its value may be "M;some text", so only the first
    // component is read; an unknown one gives 0 and X-GENDER is not consulted.
    if (gender)
        values[PR_GENDER].append(genderValue(gender->components().value(0)));
    else if (xGender)
        values[PR_GENDER].append(genderValue(xGender->text()));
    // An address without a type is a work address (the 2.1 and 3.0 default).
    if (!workAdr)
        workAdr = plainAdr;
    // When the card has a typed work address as well, the untyped one is left out of the row.
    if (workAdr)
        putAddress(values, kBusinessAddress, *workAdr);
    if (homeAdr)
        putAddress(values, kHomeAddress, *homeAdr);

    AbRow row;
    // Room for a few extra telephone numbers; the row still grows beyond it if needed.
    row.reserve(kColumns.size() + 4);
    for (const quint32 tag : kColumns) {
        // The entry id and the object type don't come from the card's properties, so they are
        // present in each row.
        if (tag == PR_ENTRYID) {
            row.push_back({tag, entryId});
            continue;
        }
        if (tag == PR_OBJECT_TYPE) {
            row.push_back({tag, int(MAPI_MAILUSER)});
            continue;
        }
        const auto it = values.find(tag);
        if (it == values.end()) {
            // A missing display name, 0x3001001E, is written as 0x3001000A: same property id,
            // error type.
            row.push_back({errorTag(tag), QVariant()});
            continue;
        }
        // Several numbers in one column push later columns back, so look values up by tag and not
        // by index.
        for (const QVariant &v : it->second)
            row.push_back({tag, v});
    }
    return row;
}

QList<QPair<QString, QString>> DetailFields(const AbRow &row)
{
    QList<QPair<QString, QString>> fields;
    // Repeated tags give repeated labels, one field for each number.
    for (const AbPropValue &pv : row) {
        const QString name = label(pv.tag);
        if (name.isEmpty())
            continue;
        QString text;
        if (pv.tag == PR_GENDER) {
            const int g = pv.value.toInt();
            // 0 is shown as unsure, while a card without any gender property has an error tag here
            // and shows no line.
            text = g == 0   ? QStringLiteral("不确定")
                   : g == 1 ? QStringLiteral("女")
                   : g == 2 ? QStringLiteral("男")
                            : QString();
        } else if (pv.tag == PR_BIRTHDAY) {
            // An invalid date gives an empty string and is dropped below.
            text = pv.value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        } else {
            text = pv.value.toString();
        }
        if (!text.isEmpty())
            fields.append({name, text});
    }
    return fields;
}

// FN and N are written even when the name is empty, since vCard 3.0 requires both; the optional
// properties appear only with text. The TEL types are ones TelephoneTag maps back to business,
// mobile and home, so keep the two in step.
QByteArray NewContactCard(const NewContactFields &f, const QString &uid)
{
    using vcard::escapeText;
    using vcard::foldLine;
    QByteArray out;
    out += foldLine(QStringLiteral("BEGIN:VCARD"));
    out += foldLine(QStringLiteral("VERSION:3.0"));
    out += foldLine(QStringLiteral("UID:") + escapeText(uid));
    out += foldLine(QStringLiteral("FN:") + escapeText(f.DisplayName));
    // The whole name goes into the family part and the other four stay empty, as the form's name
    // is a single field.
    out += foldLine(QStringLiteral("N:") + escapeText(f.DisplayName) + QStringLiteral(";;;;"));
    if (!f.CompanyName.isEmpty())
        out += foldLine(QStringLiteral("ORG:") + escapeText(f.CompanyName));
    if (!f.BusinessPhone.isEmpty())
        out += foldLine(QStringLiteral("TEL;TYPE=WORK,VOICE:") + escapeText(f.BusinessPhone));
    if (!f.MobilePhone.isEmpty())
        out += foldLine(QStringLiteral("TEL;TYPE=CELL:") + escapeText(f.MobilePhone));
    if (!f.HomePhone.isEmpty())
        out += foldLine(QStringLiteral("TEL;TYPE=HOME,VOICE:") + escapeText(f.HomePhone));
    if (!f.EmailAddress.isEmpty())
        out += foldLine(QStringLiteral("EMAIL;TYPE=INTERNET:") + escapeText(f.EmailAddress));
    if (!f.Comment.isEmpty())
        out += foldLine(QStringLiteral("NOTE:") + escapeText(f.Comment));
    out += foldLine(QStringLiteral("END:VCARD"));
    return out;
}

} // namespace quorix::addrbook
