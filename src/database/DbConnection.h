#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <chrono>

namespace quorix {

class AccessVirtualTables;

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
    void Close();
    bool IsOpen() const;
    QString ConnectString() const { return connectString_; }

    // User tables (no system tables) and the column names of one table.
    QStringList TableNames() const;
    QStringList ColumnNames(const QString &table) const;

    // Over an Access file: takes in what another program has changed in the
    // file since the last call. Runs before every statement and listing.
    // Throws Error with the reason when the file can no longer be read.
    void Refresh() const;

    QString connectionName() const { return name_; }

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

    QString name_;
    QString connectString_;
    AccessVirtualTables *access_ = nullptr; // belongs to the open SQLite connection
    bool lost_ = false;
    QElapsedTimer lastReopen_; // not valid before the first attempt since the loss
    std::chrono::milliseconds reopenDelay_{5000};
};

} // namespace quorix
