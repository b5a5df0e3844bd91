#include "database/QueryRunner.h"

#include "database/DatabaseErrorLog.h"
#include "database/DbQuery.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"

namespace quorix {

bool QueryRunner::RunQuery(const QString &sql, DbQuery &query)
{
    try {
        query.Close();
        query.SetSql(sql);
        query.Open();
        return true;
    } catch (const Error &e) {
        query.Close();
        ShowInfoBox(QStringLiteral("数据库操作失败!"));
        DatabaseErrorLog().Append(e.message());
        return false;
    }
}

QueryRunner &SharedQueryRunner()
{
    static QueryRunner runner;
    return runner;
}

} // namespace quorix
