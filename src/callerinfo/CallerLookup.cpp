#include "callerinfo/CallerLookup.h"

#include "attribution/AreaCode.h"
#include "callerinfo/WinAddrBook.h"
#include "database/QueryRunner.h"
#include "platform/Gbk.h"
#include "platform/MessageBox.h"

#include <QRegularExpression>

#include <exception>

namespace quorix {
namespace {

const QString kPlaceholder = QStringLiteral("#NO#");

// Captions of the eight address-book items, in the order of their texts.
const QStringList &addressBookCaptions()
{
    static const QStringList captions = {
        QStringLiteral("客户姓名"), QStringLiteral("家庭地址"), QStringLiteral("公司地址"), QStringLiteral("公司名称"),
        QStringLiteral("性    别"), QStringLiteral("生    日"), QStringLiteral("邮件地址"), QStringLiteral("附    注"),
    };
    return captions;
}

// "<column> [not] like '%#NO#'": the column is a name or a dotted path of
// names, each bare (letters of any script, digits, "_", "$") or quoted with
// "", [] or ``, and does not continue a longer name. Capture 1 is the column,
// capture 2 a "not", capture 3 the comparison.
const QRegularExpression &suffixComparison()
{
    static const QString name = QStringLiteral(R"re((?:[\p{L}_][\p{L}\p{N}_$]*|"(?:[^"]|"")*"|\[[^\]]*\]|`[^`]*`))re");
    static const QRegularExpression re(
        QStringLiteral(R"re((?<![\p{L}\p{N}_$."\]`])(%1(?:\s*\.\s*%1)*)(\s+not)?(\s+like\s*'%#NO#'))re").arg(name),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// The decimal digits of a number, in order.
QString digitsOf(const QString &number)
{
    QString digits;
    for (QChar c : number) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    return digits;
}

// The characters taken out of a phone column before it is compared.
const char kSeparators[] = {'-', ' ', '(', ')', '+', '.'};

} // namespace

CCallerLookup::CCallerLookup(QueryRunner *queryRunner, const TAreaCode *areaCode)
    : queryRunner_(queryRunner ? queryRunner : &SharedQueryRunner()), areaCode_(areaCode), ADOQuery1(&ADOConnection1),
      ADOQuery2(&ADOConnection1)
{
    Settings_.Kind = DataSourceKind::None; // no source until OpenSource
}

CCallerLookup::~CCallerLookup() = default;

void CCallerLookup::OpenSource(const CDataSourceSettings &settings)
{
    Settings_ = settings;
    if (IsDatabaseKind(Settings_.Kind)) {
        ADOQuery1.Close();
        ADOQuery2.Close();
        ADOConnection1.Close();
        ADOConnection1.Open(Settings_.ConnectString);
    } else if (Settings_.Kind == DataSourceKind::AddressBook) {
        AddressBook_ = std::make_unique<CWinAddrBook>();
        AddressBook_->Load();
    }
}

QStringList CCallerLookup::Captions() const
{
    if (IsDatabaseKind(Settings_.Kind))
        return QStringList{kItemHeader, QStringLiteral("来电号码"), QStringLiteral("来电时间")} + Settings_.FieldLabels;
    if (Settings_.Kind == DataSourceKind::AddressBook)
        return QStringList{kItemHeader, QStringLiteral("来电号码"), QStringLiteral("来电时间")} + addressBookCaptions();
    return QStringList{kItemHeader, QString(), QString()};
}

QString CCallerLookup::ExpandQuery(const QString &query, const QString &number)
{
    const QString digits = digitsOf(number);
    QString result;
    result.reserve(query.size() + digits.size());
    qsizetype i = 0;
    while (i < query.size()) {
        if (QStringView(query).mid(i, kPlaceholder.size()).compare(kPlaceholder, Qt::CaseInsensitive) == 0) {
            result.append(digits);
            i += kPlaceholder.size();
        } else {
            result.append(query[i]);
            ++i;
        }
    }
    return result;
}

QString CCallerLookup::DigitsOnlyQuery(const QString &query, const QString &number)
{
    // Taking the separators out costs far more than the comparison, so a
    // plain comparison of the last two digits goes first: it lets through every
    // value whose digits end with the number unless a separator stands
    // between or after those two digits.
    const QString lastDigits = digitsOf(number).right(2);
    QString result;
    qsizetype done = 0;
    QRegularExpressionMatchIterator it = suffixComparison().globalMatch(query);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString column = m.captured(1);
        QString reduced = column;
        for (const char c : kSeparators)
            reduced =
                QStringLiteral("replace(") + reduced + QStringLiteral(",'") + QLatin1Char(c) + QStringLiteral("','')");
        result += QStringView(query).mid(done, m.capturedStart(1) - done);
        const QString negation = m.captured(2).trimmed();
        if (!negation.isEmpty())
            result += negation + QLatin1Char(' ');
        result += QLatin1Char('(') + column + QStringLiteral(" like '%") + lastDigits + QStringLiteral("' and ") +
                  reduced + m.captured(3) + QLatin1Char(')');
        done = m.capturedEnd(3);
    }
    result += QStringView(query).mid(done);
    return result;
}

QString CCallerLookup::NumberText(const QString &number) const
{
    if (number.size() < 9 || !areaCode_)
        return number;
    const QByteArray bytes = toGbk(number);
    const TAreaCodeCell *cell = areaCode_->Find(bytes.constData(), int(bytes.size()));
    if (!cell)
        return number;
    return NumberWithDistrict(number, *cell);
}

QString CCallerLookup::CallTimeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

CallerLookupResult CCallerLookup::FindCaller(const QString &number)
{
    CallerLookupResult result;
    if (IsDatabaseKind(Settings_.Kind)) {
        try {
            const QString sql = ExpandQuery(DigitsOnlyQuery(Settings_.CustomerQuery, number), number);
            if (!queryRunner_->RunQuery(sql, ADOQuery1)) {
                result.Status = LookupStatus::Failed;
                return result;
            }
        } catch (const std::exception &) {
            showMessage(QStringLiteral("数据库操作失败"), kErrorCaption, MsgIcon::None, MsgButtons::Ok);
            result.Status = LookupStatus::Failed;
            return result;
        }
        for (ADOQuery1.First(); !ADOQuery1.Eof(); ADOQuery1.Next())
            result.Matches.append(CallerMatch{ADOQuery1.RowTexts(), QByteArray()});
    } else if (Settings_.Kind == DataSourceKind::AddressBook) {
        if (AddressBook_) {
            for (const EMAILS *e : AddressBook_->FindByPhone(number)) {
                result.Matches.append(CallerMatch{{e->DisplayName, e->HomeAddress, e->BusinessAddress, e->CompanyName,
                                                   e->Gender, e->Birthday, e->EmailAddress, e->Comment},
                                                  e->EntryId});
            }
        }
    } else {
        result.Status = LookupStatus::NoSource;
        return result;
    }
    result.Status = result.Matches.isEmpty() ? LookupStatus::NoneFound : LookupStatus::Found;
    return result;
}

QString CCallerLookup::NoMatchText() const
{
    if (IsDatabaseKind(Settings_.Kind))
        return QStringLiteral("数据库中没有对应来电的通讯资料信息！");
    if (Settings_.Kind == DataSourceKind::AddressBook)
        return QStringLiteral("通讯薄中没有对应来电的通讯资料信息！");
    return {};
}

bool CCallerLookup::FindBusinessRecords(const QString &number)
{
    return queryRunner_->RunQuery(ExpandQuery(DigitsOnlyQuery(Settings_.BusinessQuery, number), number), ADOQuery2);
}

QAbstractItemModel *CCallerLookup::BusinessModel() const { return ADOQuery2.Model(); }

} // namespace quorix
