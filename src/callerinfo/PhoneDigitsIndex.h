#pragma once

#include "database/DbConnection.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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
// The business query the wizard writes joins a business table to that
// customer table on its relation and repeats the condition:
//   select a.* from A a, T b where a.X=b.Y and ... and (<the condition>)
// The index also keeps the relation's values (b.Y of every customer row, a.X
// of every business row), so the business rows of the candidate customers
// are named the same way, the whole where clause still applied:
//   select a.* from A a, T b where a.rowid in (<candidates>) and (<where>)
// Only where SQLite reads the full query's business rows in rowid order, so
// that the narrowed rows also come in the same order.
//
// The index lives in memory; nothing is written to the user's database. It
// is made for one version of the data (DbConnection::DataVersion) and used
// only while the data is still that version. Over an SQLite file it is built
// on a thread of its own with its own read-only connection, started by
// Prepare and again when a lookup finds the data moved on; until it is ready
// the lookup runs the full query. Over an Access file it is built on the
// caller's connection at the first lookup after a change.
class PhoneDigitsIndex {
public:
    explicit PhoneDigitsIndex(const QString &customerQuery, const QString &businessQuery = QString());
    ~PhoneDigitsIndex(); // stops a build under way and waits for its thread
    PhoneDigitsIndex(const PhoneDigitsIndex &) = delete;
    PhoneDigitsIndex &operator=(const PhoneDigitsIndex &) = delete;

    // Whether the customer query has the shape the index narrows.
    bool Narrows() const;
    // Whether the business query has the shape it narrows.
    bool NarrowsBusiness() const;

    struct Narrowed {
        QString Sql;           // ready to run: the number is in it
        DbDataVersion Version; // what it was made for: if the data moved on meanwhile, run the full query
    };
    // Starts building the index for the data `connection` reads now, where
    // that is done off the caller's thread; nothing otherwise.
    void Prepare(DbConnection &connection);
    // The customer statement for `number` over `connection`; none when the
    // full query must run: see above, no index ready for the current data,
    // the index cannot be built, or too many rows share the number's last
    // digits for a statement to name them.
    std::optional<Narrowed> Narrow(DbConnection &connection, const QString &number);
    // The same for the business query.
    std::optional<Narrowed> NarrowBusiness(DbConnection &connection, const QString &number);

    struct Figures {
        qsizetype Entries = 0;           // phone keys
        qsizetype BusinessEntries = 0;   // relation keys of the business table
        qsizetype Bytes = 0;             // held by the index
        double BuildMilliseconds = 0;    // of the last build
        double BuildCpuMilliseconds = 0; // processor time of the thread that built it
        int Builds = 0;                  // that finished with an index
        int FailedBuilds = 0;
        QString LastFailure; // the error of the last build that failed, until one succeeds
    };
    Figures Statistics() const;

    // Waits until no build is under way or asked for; false when `timeout`
    // passed first. For tests and benchmarks.
    bool WaitForBuilds(std::chrono::milliseconds timeout) const;
    // Called on the building thread after each batch of rows read, with the
    // flag that tells the build to stop. For tests.
    using BatchObserver = std::function<void(const std::atomic<bool> &stop)>;
    void SetBatchObserver(BatchObserver observer) { observer_ = std::move(observer); }

    // More candidate rows than this and the full query runs instead.
    static constexpr qsizetype kMaxCandidates = 5000;

    struct Shape;
    struct BusinessShape;
    struct Contents;
    class Builder;

private:
    // The index for `version`, built now where that is done on the caller's
    // thread; null when the full query must run.
    std::shared_ptr<const Contents> current(DbConnection &connection, const DbDataVersion &version);
    void startBuilder(DbConnection &connection);
    void take(const std::shared_ptr<const Contents> &contents);
    std::vector<qint64> candidates(const Contents &contents, const QString &number) const;
    // The rows that may hold the number, in the index of the data the
    // connection reads now; none when that index cannot narrow (`usable`).
    struct Candidates {
        DbDataVersion version;
        std::shared_ptr<const Contents> contents;
        std::vector<qint64> rows;
    };
    std::optional<Candidates> candidatesNow(DbConnection &connection, const QString &number, bool Contents::*usable);
    std::optional<DbDataVersion> versionOf(DbConnection &connection) const;

    QString businessQuery_;
    std::shared_ptr<const Shape> shape_;
    std::shared_ptr<const BusinessShape> business_;
    bool builderTried_ = false;
    std::unique_ptr<Builder> builder_; // none: built on the caller's connection
    std::optional<DbDataVersion> requested_;
    std::shared_ptr<const Contents> contents_; // built on the caller's connection
    quint64 taken_ = 0;                        // the last build whose failure was looked at
    QString reported_;                         // the failure last written to the error log
    Figures figures_;
    BatchObserver observer_;
};

} // namespace quorix
