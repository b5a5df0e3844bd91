#pragma once

#include <QString>
#include <QStringList>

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

private:
    QString name_;
    QString connectString_;
    AccessVirtualTables *access_ = nullptr; // belongs to the open SQLite connection
};

} // namespace quorix
