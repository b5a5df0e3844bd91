/*
 * Runs one statement on the caller's query object, turning a thrown Error into a log entry and a
 * false return.
 */
#include "database/QueryRunner.h"

#include "database/DatabaseErrorLog.h"
#include "database/DbQuery.h"
#include "platform/Error.h"

namespace quorix {

bool QueryRunner::RunQuery(const QString &sql, DbQuery &query, QString *error)
{
    try {
        query.Close();
        query.SetSql(sql);
        query.Open();
        return true;
    } catch (const Error &e) {
        // Open can throw midway, so close before reporting.
        query.Close();
        DatabaseErrorLog().Append(e.message());
        *error = QStringLiteral("数据库操作失败!");
        return false;
    }
}

QueryRunner &SharedQueryRunner()
{
    static QueryRunner runner;
    return runner;
}

} // namespace quorix
