#pragma once

#include <QString>
#include <QStringList>

#include <memory>

struct sqlite3;

namespace quorix {

// The user tables of an Access file (.mdb, .accdb) as virtual tables of an
// SQLite connection, so that SQLite runs any statement over them (aliases,
// joins, LIKE). Rows are read from the file with libmdb while a statement
// runs; nothing is copied and the file is only ever opened for reading. The
// file's database password is not needed.
//
// Values: text and memo as stored (Unicode, or the file's code page for Jet 3
// files), whole numbers as integers, single/double/currency/decimal as reals,
// yes/no as 1 or 0, dates as "yyyy-MM-dd" or "yyyy-MM-dd hh:mm:ss", binary and
// OLE as blobs, NULL as NULL.
class AccessTables {
public:
    // Opens the file and attaches its tables to `db`. Throws Error naming the
    // file when it is not an Access file or cannot be read. The object belongs
    // to the connection: it is freed when `db` closes, and must not be used after.
    static AccessTables *Attach(sqlite3 *db, const QString &path);

    // Brings the tables up to the file's current content when it has changed
    // since the last call (another program wrote it): reopens it, and attaches
    // tables added since and detaches removed ones. Call before each statement.
    // Throws Error when the file can no longer be read.
    void Refresh();

    QString Path() const;
    // The attached tables, in the file's order.
    QStringList TableNames() const;

    AccessTables(const AccessTables &) = delete;
    AccessTables &operator=(const AccessTables &) = delete;

    struct Impl;

private:
    explicit AccessTables(std::unique_ptr<Impl> impl);
    ~AccessTables();
    static void destroy(void *impl);
    std::unique_ptr<Impl> d_;
};

} // namespace quorix
