#pragma once

#include "database/DbConnection.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quorix {

// Makes the customer query fast on large tables without changing what it
// finds. A phone column's value can match a call only if its last digits,
// separators taken out, are the last digits of one of the forms the call's
// subscriber is written in (CCallerLookup::NumberMatchQuery). The index keeps
// those last digits of every phone column of the table, with the row's rowid,
// and the statement then reads only the rows it names:
//   select ... from T b where b.rowid in (<candidates>) and (<the condition>)
// The condition stays whole, so the rows are exactly those of the full query.
//
// Only a query of one shape is narrowed: "select <columns> from <table>
// [alias] where" followed by suffix comparisons of the table's columns joined
// by "or", as the data-source wizard writes it, over an ordinary table of an
// SQLite file or a table of an Access file. Any other query, a view, a table
// without rowids, an ODBC source, or a number with no digit runs in full.
//
// The index lives in memory, is built at the first lookup, and is built anew
// when the data changes (DbConnection::DataVersion); nothing is written to the
// user's database.
class PhoneDigitsIndex {
public:
    explicit PhoneDigitsIndex(const QString &customerQuery);

    // Whether the query has the shape the index narrows.
    bool Narrows() const { return shape_.has_value(); }

    struct Narrowed {
        QString Sql;           // ready to run: the number is in it
        DbDataVersion Version; // what it was made for: if the data moved on meanwhile, run the full query
    };
    // The statement for `number` over `connection`, building the index first
    // when there is none for the current data; none when the full query must
    // run (see above, or the index cannot be built, or too many rows share the
    // number's last digits for a statement to name them).
    std::optional<Narrowed> Narrow(DbConnection &connection, const QString &number);

    struct Figures {
        qsizetype Entries = 0;
        qsizetype Bytes = 0;
        double BuildMilliseconds = 0;
        int Builds = 0;
    };
    const Figures &Statistics() const { return figures_; }

    // More candidate rows than this and the full query runs instead.
    static constexpr qsizetype kMaxCandidates = 5000;

private:
    struct Shape {
        QString head;      // up to and including "where"
        QString condition; // the comparisons
        QString table;     // as written
        QString tableName; // unquoted
        QString rowid;     // "<alias>.rowid"
        QStringList columns;
    };
    static std::optional<Shape> parse(const QString &query);
    bool build(DbConnection &connection);
    std::vector<qint64> candidates(const QString &number) const;

    std::optional<Shape> shape_;
    std::optional<DbDataVersion> builtFor_;
    std::optional<DbDataVersion> failedFor_; // not tried again until the data changes
    // Sorted by key, rowids alongside; a key is the last up to 7 digits
    // with their count (see digitKey).
    std::vector<quint32> keys_;
    std::vector<qint64> rowids_;
    Figures figures_;
};

} // namespace quorix
