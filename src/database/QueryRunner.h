#pragma once

#include <QString>

namespace quorix {

class DbQuery;

// Runs every statement of the caller information against the configured
// database, and tells the user and the database error log when one fails.
class QueryRunner {
public:
    QueryRunner() = default;
    QueryRunner(const QueryRunner &) = delete;
    QueryRunner &operator=(const QueryRunner &) = delete;

    // Closes `query`, makes `sql` its statement and opens it. True when it ran
    // and the query is open. A database failure shows "数据库操作失败!" in the
    // information box, appends the driver's message to this month's database
    // error log and gives false with the query closed. Other errors pass on.
    bool RunQuery(const QString &sql, DbQuery &query);
};

// The process-wide query runner, made on first use (at start-up) and kept until the program ends.
QueryRunner &SharedQueryRunner();

} // namespace quorix
