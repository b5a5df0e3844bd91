/*
 * Answers caller lookups and business-record requests from the configured database. Both first try
 * a statement narrowed to the rows the digits index proposes, then check that the data is still at
 * the version the index was built for. When there is no narrowed statement, it fails or the data
 * has moved on, the full stored query runs into the same DbQuery and its outcome counts.
 */
#include "callerinfo/DatabaseSource.h"

#include "callerinfo/CallerLookup.h"
#include "database/DatabaseErrorLog.h"
#include "database/DbQuery.h"
#include "database/QueryRunner.h"
#include "platform/Error.h"

#include <exception>

namespace quorix {
namespace {

// A version that cannot be read counts as changed, which sends the caller to the full query
// instead of failing the lookup.
bool sameData(const DbConnection &connection, const DbDataVersion &version)
{
    try {
        return connection.DataVersion() == version;
    } catch (const Error &) {
        return false;
    }
}

} // namespace

DatabaseSource::DatabaseSource(QueryRunner &runner, DbQuery &customers, const QString &customerQuery,
                               const QStringList &fieldLabels, const QString &businessQuery)
    : runner_(runner), customers_(customers), customerQuery_(customerQuery), fieldLabels_(fieldLabels),
      businessQuery_(businessQuery), index_(customerQuery, businessQuery)
{}

void DatabaseSource::Prepare()
{
    // Without an open connection this does nothing; the index is then first asked for by a lookup.
    if (DbConnection *connection = customers_.Connection(); connection && connection->IsOpen())
        index_.Prepare(*connection);
}

QStringList DatabaseSource::RowCaptions() const
{
    // The labels follow the two fixed rows, so the first label belongs to the first item text of a
    // match.
    return QStringList{QStringLiteral("来电号码"), QStringLiteral("来电时间")} + fieldLabels_;
}

bool DatabaseSource::Find(const PhoneNumber &caller, QList<CallerMatch> *matches, CallerProblem *problem)
{
    // The statements take the number as it is dialled.
    const QString number = caller.Dialled();
    try {
        QString error;
        DbConnection *connection = customers_.Connection();
        const std::optional<PhoneDigitsIndex::Narrowed> narrowed =
            connection ? index_.Narrow(*connection, number) : std::nullopt;
        // Data written while the statement ran may hold rows the index has not
        // seen: the full query then decides.
        const bool ran =
            narrowed && runner_.RunQuery(narrowed->Sql, customers_, &error) && sameData(*connection, narrowed->Version);
        // NumberMatchQuery must come before ExpandQuery: it recognises its comparisons by the
        // "#NO#" that ExpandQuery replaces with digits. Only a failure of this full run is
        // reported to the user.
        if (!ran && !runner_.RunQuery(
                        CCallerLookup::ExpandQuery(CCallerLookup::NumberMatchQuery(customerQuery_, number), number),
                        customers_, &error)) {
            *problem = CallerProblem{ProblemKind::StatementFailed, error};
            return false;
        }
    } catch (const std::exception &e) {
        // Not a statement the database refused (the runner tells those), but
        // its text goes where theirs go, for whoever looks into the failure.
        DatabaseErrorLog().Append(QString::fromUtf8(e.what()));
        *problem = CallerProblem{ProblemKind::SourceProblem, QStringLiteral("数据库操作失败")};
        return false;
    }
    // No rows leaves the list as it was and still returns true: nobody matched, but the lookup
    // worked.
    for (customers_.First(); !customers_.Eof(); customers_.Next())
        matches->append(CallerMatch{customers_.RowTexts(), QByteArray()});
    return true;
}

bool DatabaseSource::FindBusinessRecords(const QString &number, DbQuery &business, QString *error)
{
    DbConnection *connection = business.Connection();
    const std::optional<PhoneDigitsIndex::Narrowed> narrowed =
        connection ? index_.NarrowBusiness(*connection, number) : std::nullopt;
    // The version is compared after the run, so that a write during the statement is noticed too.
    // A narrowed statement exists only when there was a connection, which makes the dereference
    // valid.
    if (narrowed && runner_.RunQuery(narrowed->Sql, business, error) && sameData(*connection, narrowed->Version))
        return true;
    return runner_.RunQuery(CCallerLookup::ExpandQuery(CCallerLookup::NumberMatchQuery(businessQuery_, number), number),
                            business, error);
}

RemarkKind DatabaseSource::NoMatchRemark() const { return RemarkKind::NotInDatabase; }

void DatabaseSource::ReleaseResults() { customers_.Close(); }

} // namespace quorix
