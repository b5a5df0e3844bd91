#include "callerinfo/CallerLookup.h"

#include "attribution/AreaCode.h"
#include "attribution/Attribution.h"
#include "callerinfo/AddressBookSource.h"
#include "callerinfo/DatabaseSource.h"
#include "callerinfo/VCardAddressBook.h"
#include "callid/PhoneNumber.h"
#include "database/QueryRunner.h"
#include "platform/Error.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>

namespace quorix {
namespace {

const QString kPlaceholder = QStringLiteral("#NO#");

// Settings that name no source: the window shows the header and two blank
// rows, and nothing is looked up.
class NoSource final : public CustomerSource {
public:
    bool LooksUp() const override { return false; }
    QStringList RowCaptions() const override { return {QString(), QString()}; }
    bool Find(const PhoneNumber &, QList<CallerMatch> *, CallerProblem *) override { return true; }
    RemarkKind NoMatchRemark() const override { return RemarkKind::None; }
    // The button stays: without a connection its statement fails and says so.
    bool HasBusinessRecords() const override { return true; }
    bool HasContacts() const override { return false; }
    void ShowContact(const QByteArray &) override {}
    bool NewContact(QString *) override { return true; }
    void ReleaseResults() override {}
};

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

const QString kCountry = QStringLiteral("86");

// A name in a statement: bare (letters of any script, digits, "_", "$") or
// quoted with "", [] or ``.
const QString kSqlName = QStringLiteral(R"re((?:[\p{L}_][\p{L}\p{N}_$]*|"(?:[^"]|"")*"|\[[^\]]*\]|`[^`]*`))re");

// "<column> [not] like '%#NO#'": the column is a name or a dotted path of
// names, and does not continue a longer name. Capture 1 is the column,
// capture 2 a "not", capture 3 the comparison.
const QRegularExpression &suffixComparisonPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"re((?<![\p{L}\p{N}_$."\]`])(%1(?:\s*\.\s*%1)*)(\s+not)?(\s+like\s*'%#NO#'))re").arg(kSqlName),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

} // namespace

CCallerLookup::CCallerLookup(QueryRunner *queryRunner, const TAreaCode *areaCode)
    : queryRunner_(queryRunner ? queryRunner : &SharedQueryRunner()), areaCode_(areaCode),
      shippedNetworks_(std::make_unique<TAreaCode>()), networks_(shippedNetworks_.get()), customerQuery_(&connection_),
      businessQuery_(&connection_), Source_(std::make_unique<NoSource>())
{
    // A side table that cannot be read only costs the network names; the
    // districts and the lookup go on, and whoever shows calls tells the user.
    networksError_ = LoadNetworks(*shippedNetworks_);
}

CCallerLookup::~CCallerLookup() = default;

void CCallerLookup::OpenSource(const CDataSourceSettings &settings)
{
    Settings_ = settings;
    // The one place that tells the kinds apart.
    if (IsDatabaseKind(Settings_.Kind)) {
        customerQuery_.Close();
        businessQuery_.Close();
        connection_.Close();
        databaseSource_ = nullptr;
        auto source = std::make_unique<DatabaseSource>(*queryRunner_, customerQuery_, Settings_.CustomerQuery,
                                                       Settings_.FieldLabels, Settings_.BusinessQuery);
        databaseSource_ = source.get();
        Source_ = std::move(source);
        connection_.Open(Settings_.ConnectString);
        databaseSource_->Prepare();
    } else if (Settings_.Kind == DataSourceKind::AddressBook) {
        databaseSource_ = nullptr;
        auto book = std::make_unique<VCardAddressBook>();
        book->Load();
        Source_ = std::make_unique<AddressBookSource>(std::move(book));
    } else {
        databaseSource_ = nullptr;
        Source_ = std::make_unique<NoSource>();
    }
}

QStringList CCallerLookup::Captions() const { return QStringList{kItemHeader} + Source_->RowCaptions(); }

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

const QRegularExpression &CCallerLookup::SuffixComparison() { return suffixComparisonPattern(); }

const QString &CCallerLookup::SqlNamePattern() { return kSqlName; }

QString CCallerLookup::WithoutSeparators(const QString &column)
{
    QString reduced = column;
    for (const char c : kSeparators)
        reduced =
            QStringLiteral("replace(") + reduced + QStringLiteral(",'") + QLatin1Char(c) + QStringLiteral("','')");
    return reduced;
}

bool CCallerLookup::IsSeparator(QChar c)
{
    return std::any_of(std::begin(kSeparators), std::end(kSeparators), [c](char s) { return c == QLatin1Char(s); });
}

QString CCallerLookup::NumberMatchQuery(const QString &query, const QString &number)
{
    const PhoneNumber call = ParsePhoneNumber(number);
    const QStringList forms = StoredForms(call);
    const QStringList patterns = StoredPatterns(call);
    // Taking the separators out costs far more than the comparison, so a
    // plain comparison of the last two digits goes first: it lets through every
    // value whose digits end with the number unless a separator stands
    // between or after those two digits.
    const QString lastDigits = digitsOf(number).right(2);
    QString result;
    qsizetype done = 0;
    QRegularExpressionMatchIterator it = suffixComparisonPattern().globalMatch(query);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString column = m.captured(1);
        const QString reduced = WithoutSeparators(column);
        result += QStringView(query).mid(done, m.capturedStart(1) - done);
        const QString negation = m.captured(2).trimmed();
        if (!negation.isEmpty())
            result += negation + QLatin1Char(' ');
        result += QLatin1Char('(') + column + QStringLiteral(" like '%") + lastDigits + QStringLiteral("' and ");
        if (call.Kind == NumberKind::Empty) {
            // No number: the comparison stays a suffix comparison with nothing
            // to compare, true for every value that is not null.
            result += reduced + m.captured(3);
        } else {
            const QString exact =
                reduced + QStringLiteral(" in ('") + forms.join(QStringLiteral("','")) + QStringLiteral("')");
            if (patterns.isEmpty()) {
                result += exact;
            } else {
                // One suffix test first: the engine works the separators out
                // again for every pattern, so most values stop before them.
                QStringList likes;
                for (const QString &pattern : patterns)
                    likes.append(reduced + QStringLiteral(" like '") + pattern + QLatin1Char('\''));
                result += QLatin1Char('(') + exact + QStringLiteral(" or (") + reduced + QStringLiteral(" like '%") +
                          call.National + QStringLiteral("' and (") + likes.join(QStringLiteral(" or ")) +
                          QStringLiteral(")))");
            }
        }
        result += QLatin1Char(')');
        done = m.capturedEnd(3);
    }
    result += QStringView(query).mid(done);
    return result;
}

QStringList CCallerLookup::StoredForms(const PhoneNumber &call)
{
    const QString &n = call.National;
    switch (call.Kind) {
    case NumberKind::Mobile:
        // Some address books export mobiles as "86 0 139 …": the trunk 0 stays
        // behind the country code, as with fixed lines.
        return {n,
                QLatin1Char('0') + n,
                kCountry + n,
                kCountry + QLatin1Char('0') + n,
                QStringLiteral("00") + kCountry + n,
                QStringLiteral("00") + kCountry + QLatin1Char('0') + n};
    case NumberKind::FixedLine:
        // "+86 (0)10 …" keeps its 0 once the brackets are out; a local number
        // stored without its area code is the same subscriber.
        return {n,
                QLatin1Char('0') + n,
                kCountry + n,
                kCountry + QLatin1Char('0') + n,
                QStringLiteral("00") + kCountry + n,
                QStringLiteral("00") + kCountry + QLatin1Char('0') + n,
                call.Subscriber()};
    case NumberKind::NonGeographic:
        return {n, kCountry + n, QStringLiteral("00") + kCountry + n};
    case NumberKind::International:
        return {n, QStringLiteral("00") + n};
    case NumberKind::Other:
        return {n, QLatin1Char('0') + n};
    default:
        return {n};
    }
}

QStringList CCallerLookup::StoredPatterns(const PhoneNumber &call)
{
    if (call.Kind != NumberKind::Local)
        return {};
    // A local number stored with an area code: 10, 2x or [3-9]xx, with the
    // trunk 0 or the country code before it or neither.
    QStringList areas{QStringLiteral("10"), QStringLiteral("2_")};
    for (char first = '3'; first <= '9'; ++first)
        areas.append(QLatin1Char(first) + QStringLiteral("__"));
    QStringList patterns;
    for (const QString &prefix :
         {QString(), QStringLiteral("0"), kCountry, kCountry + QLatin1Char('0'), QStringLiteral("00") + kCountry}) {
        for (const QString &area : areas)
            patterns.append(prefix + area + call.National);
    }
    return patterns;
}

QString CCallerLookup::NumberText(const PhoneNumber &number) const
{
    return NumberAttributor(areaCode_, networks_).NumberText(number);
}

QString CCallerLookup::NumberDescription(const PhoneNumber &number) const
{
    return NumberAttributor(areaCode_, networks_).Description(number);
}

QString CCallerLookup::CallTimeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

CallerLookupResult CCallerLookup::FindCaller(const PhoneNumber &number)
{
    CallerLookupResult result;
    if (!Source_->LooksUp()) {
        result.Status = LookupStatus::NoSource;
        return result;
    }
    if (!Source_->Find(number, &result.Matches, &result.Problem)) {
        result.Status = LookupStatus::Failed;
        result.Matches.clear();
        return result;
    }
    result.Status = result.Matches.isEmpty() ? LookupStatus::NoneFound : LookupStatus::Found;
    return result;
}

QString CCallerLookup::NoMatchText() const { return Source_->NoMatchText(); }

bool CCallerLookup::FindBusinessRecords(const QString &number, QString *error)
{
    if (databaseSource_)
        return databaseSource_->FindBusinessRecords(number, businessQuery_, error);
    return queryRunner_->RunQuery(ExpandQuery(NumberMatchQuery(Settings_.BusinessQuery, number), number),
                                  businessQuery_, error);
}

QAbstractItemModel *CCallerLookup::BusinessModel() const { return businessQuery_.Model(); }

} // namespace quorix
