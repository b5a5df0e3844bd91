#include "callerinfo/DatabaseSource.h"

#include "callerinfo/CallerLookup.h"
#include "database/DatabaseErrorLog.h"
#include "database/DbQuery.h"
#include "database/QueryRunner.h"

#include <exception>

namespace quorix {

DatabaseSource::DatabaseSource(QueryRunner &runner, DbQuery &customers, const QString &customerQuery,
                               const QStringList &fieldLabels)
    : runner_(runner), customers_(customers), customerQuery_(customerQuery), fieldLabels_(fieldLabels)
{}

QStringList DatabaseSource::RowCaptions() const
{
    return QStringList{QStringLiteral("来电号码"), QStringLiteral("来电时间")} + fieldLabels_;
}

bool DatabaseSource::Find(const QString &number, QList<CallerMatch> *matches, CallerProblem *problem)
{
    try {
        const QString sql = CCallerLookup::ExpandQuery(CCallerLookup::NumberMatchQuery(customerQuery_, number), number);
        QString error;
        if (!runner_.RunQuery(sql, customers_, &error)) {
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
    for (customers_.First(); !customers_.Eof(); customers_.Next())
        matches->append(CallerMatch{customers_.RowTexts(), QByteArray()});
    return true;
}

QString DatabaseSource::NoMatchText() const { return QStringLiteral("数据库中没有对应来电的通讯资料信息！"); }

void DatabaseSource::ReleaseResults() { customers_.Close(); }

} // namespace quorix
