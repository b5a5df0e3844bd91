#pragma once

#include <QString>

namespace quorix {

class DbQuery;

// Runs every statement of the caller information against the configured
// database, and keeps the database error log of the ones that fail.
class QueryRunner {
public:
    QueryRunner() = default;
    virtual ~QueryRunner() = default;
    QueryRunner(const QueryRunner &) = delete;
    QueryRunner &operator=(const QueryRunner &) = delete;

    // Closes `query`, makes `sql` its statement and opens it. True when it ran
    // and the query is open. A database failure appends the driver's message
    // to this month's database error log and gives false with the query closed
    // and `error` "数据库操作失败!". Other errors pass on.
    virtual bool RunQuery(const QString &sql, DbQuery &query, QString *error);
};

// The process-wide query runner, made on first use (at start-up) and kept until the program ends.
QueryRunner &SharedQueryRunner();

} // namespace quorix
