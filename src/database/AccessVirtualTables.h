#pragma once

#include <QString>
#include <QStringList>

#include <memory>

struct sqlite3;

namespace quorix {

// The user tables of an Access file (.mdb, .accdb) as virtual tables of an
// SQLite connection, so that SQLite runs any statement over them (aliases,
// joins, LIKE). Rows are read from the file (AccessFile) while a statement
// runs; nothing is copied. An equality lookup goes through an index of its
// column, built on first use and dropped when the file changes; a rowid (the
// row's address in the file) is read straight from its page.
class AccessVirtualTables {
public:
    // Opens the file and attaches its tables to `db`. Throws Error naming the
    // file when it is not an Access file or cannot be read. The object belongs
    // to the connection: it is freed when `db` closes, and must not be used after.
    static AccessVirtualTables *Attach(sqlite3 *db, const QString &path);

    // Brings the tables up to the file's current content when it has changed
    // since the last call (another program wrote it): reopens it, and attaches
    // tables added since and detaches removed ones. Call before each statement.
    // Throws Error when the file can no longer be read.
    void Refresh();

    // Counts the times the tables were read from the file: a rowid names the
    // same row for as long as this stays the same.
    quint64 Generation() const;

    QString Path() const;
    // The attached tables, in the file's order.
    QStringList TableNames() const;

    AccessVirtualTables(const AccessVirtualTables &) = delete;
    AccessVirtualTables &operator=(const AccessVirtualTables &) = delete;

    struct Impl;

private:
    explicit AccessVirtualTables(std::unique_ptr<Impl> impl);
    ~AccessVirtualTables();
    static void destroy(void *impl);
    std::unique_ptr<Impl> d_;
};

} // namespace quorix
