#pragma once

#include "database/Spreadsheet.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

struct sqlite3;

namespace quorix {

// The sheets of a spreadsheet file (.xlsx, .ods, .xls, .csv) as read-only
// virtual tables of an SQLite connection, one per sheet under its name, so
// that SQLite runs any statement over them. The file is read whole into
// memory; a thread of its own watches it and reads it again when another
// program has saved it (office suites write a new file and rename it over the
// old one), and the connection takes the new reading before its next
// statement. Until then, and whenever the file cannot be read, statements
// answer from the previous reading; a failure is written once, with the
// file's name, to the database error log.
class SpreadsheetTables {
public:
    // Reads the file and attaches its sheets to `db`. Throws Error naming the
    // file when it cannot be read. The object belongs to the connection: it is
    // freed when `db` closes, and must not be used after.
    static SpreadsheetTables *Attach(sqlite3 *db, const QString &path);

    // Takes in a reading the watcher has finished since the last call: tables
    // added, removed or with other columns are attached anew. Never waits and
    // never throws. Call before each statement.
    void Refresh();

    // Counts the readings taken in: a rowid names the same row for as long
    // as this stays the same.
    quint64 Generation() const;
    QString Path() const;
    // The tables in the file's order, hidden sheets included.
    QStringList TableNames() const;
    // Why the file could not be read the last time it was tried; empty once
    // a reading succeeds.
    QString Problem() const;
    // The reading the statements see.
    std::shared_ptr<const Workbook> Current() const;

    // How often the watcher looks at the file (default 500 ms).
    void SetPollInterval(std::chrono::milliseconds interval);
    // Waits until the watcher has read (or failed to read) what the file holds
    // now; the next statement (or Refresh) takes it in. False when `timeout`
    // passed first. For tests and benchmarks.
    bool WaitForReading(std::chrono::milliseconds timeout);

    // Reads a spreadsheet file whole; null with `error` naming the file.
    static std::shared_ptr<const Workbook> ReadFile(const QString &path, QString *error,
                                                    const SpreadsheetLimits &limits = {});

    SpreadsheetTables(const SpreadsheetTables &) = delete;
    SpreadsheetTables &operator=(const SpreadsheetTables &) = delete;

    struct Impl;

private:
    explicit SpreadsheetTables(std::unique_ptr<Impl> impl);
    ~SpreadsheetTables();
    static void destroy(void *impl);
    std::unique_ptr<Impl> d_;
};

} // namespace quorix
