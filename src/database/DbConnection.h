#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <compare>
#include <functional>
#include <optional>

class QSqlQuery;

namespace quorix {

class AccessVirtualTables;
class SpreadsheetTables;
struct DbTarget;

// Tells whether what the statements of a connection read has changed: equal
// versions of one open connection read the same rows with the same rowids.
struct DbDataVersion {
    quint64 Opening = 0; // which opening of the connection
    qint64 Others = 0;   // changes written by other connections, or the Access file read anew
    qint64 Own = 0;      // rows this connection changed
    auto operator<=>(const DbDataVersion &) const = default;
};

// A database connection over one connection string (see ConnectionString.h;
// the stand-in for ADO's connection component). Not copyable; closes itself
// when destroyed.
class DbConnection {
public:
    DbConnection();
    ~DbConnection();
    DbConnection(const DbConnection &) = delete;
    DbConnection &operator=(const DbConnection &) = delete;

    // Opens the database; throws Error carrying the driver's own text on failure.
    void Open(const QString &connectString);
    // Opens an SQLite file for reading only, as a second connection beside
    // the one the statements run on; throws Error like Open.
    void OpenSqliteFileForReading(const QString &path);
    void Close();
    bool IsOpen() const;
    QString ConnectString() const { return connectString_; }

    // User tables (no system tables) and the column names of one table.
    QStringList TableNames() const;
    QStringList ColumnNames(const QString &table) const;

    // Over an Access file: takes in what another program has changed in the
    // file since the last call. Runs before every statement and listing.
    // Throws Error with the reason when the file can no longer be read. Over
    // a spreadsheet: takes in a new reading of the file when one is ready
    // (never waits, never throws).
    void Refresh() const;

    QString connectionName() const { return name_; }

    // Over SQLite (a file, or an Access file read through SQLite): the
    // version of what the statements read now; none over ODBC, where only
    // the server knows. Throws Error when the database cannot tell.
    std::optional<DbDataVersion> DataVersion() const;
    // Whether the tables are an Access file's (read through SQLite).
    bool IsAccessFile() const { return access_ != nullptr; }
    // The spreadsheet whose sheets are the tables; null for other databases.
    SpreadsheetTables *Spreadsheet() const { return sheets_; }
    // Whether the tables are a file's read through virtual tables of our own
    // (Access, spreadsheet): a rowid names one row for as long as the data
    // version stays the same, and the reader belongs to this connection's thread.
    bool HasOwnTables() const { return access_ != nullptr || sheets_ != nullptr; }

    // The SQLite file the connection opened: its path and which file it was
    // then (device and inode), so that a second connection can tell whether
    // the path still names the same file. None for other databases.
    struct OpenedFile {
        QString Path;
        quint64 Device = 0;
        quint64 Inode = 0;
    };
    const std::optional<OpenedFile> &SqliteFile() const { return sqliteFile_; }

    // Runs `sql` with `values` bound to its "?" in order and hands each row
    // to `row` as it comes, without keeping it. Throws Error with the
    // driver's text when the statement fails.
    void ForEachRow(const QString &sql, const QVariantList &values,
                    const std::function<void(const QSqlQuery &)> &row) const;

    // A server restart cuts the connection off for good: after a statement
    // fails, LostAfterFailure() asks the driver whether the connection is
    // gone, and if so the next statement reopens it first (ReopenIfLost), at
    // most once per delay, so that a server that stays down is not asked at
    // every call. Throws Error with the driver's text when reopening fails.
    void NoteFailure();
    void ReopenIfLost();
    bool IsLost() const { return lost_; }
    void SetReopenDelay(std::chrono::milliseconds delay) { reopenDelay_ = delay; }

private:
    bool connectionDead() const;
    void open(const DbTarget &target, const QString &connectString);

    QString name_;
    QString connectString_;
    AccessVirtualTables *access_ = nullptr; // belongs to the open SQLite connection
    SpreadsheetTables *sheets_ = nullptr;   // likewise
    std::optional<OpenedFile> sqliteFile_;
    quint64 opening_ = 0;
    bool lost_ = false;
    QElapsedTimer lastReopen_; // not valid before the first attempt since the loss
    std::chrono::milliseconds reopenDelay_{5000};
};

} // namespace quorix
