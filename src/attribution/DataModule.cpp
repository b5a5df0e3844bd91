/*
 * Runs SQL for callers on a query object they pass in, and turns a thrown database error into a
 * message box, a call log entry and false.
 */
#include "attribution/DataModule.h"

#include "calllog/CallLog.h"
#include "platform/Database.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"

namespace quorix {

bool TDataModule1::RunQuery(const QString &sql, DbQuery &query)
{
    try {
        query.Close();
        query.SetSql(sql);
        query.Open();
        return true;
    } catch (const Error &e) {
        // After a failure the caller gets the query back closed.
        query.Close();
        ShowInfoBox(QStringLiteral("数据库操作失败!"));
        CCallLog().AppendDatabaseError(e.message());
        return false;
    }
}

TDataModule1 &DataModule1()
{
    static TDataModule1 module;
    return module;
}

} // namespace quorix
