#pragma once

#include <QByteArray>
#include <QString>

#include <ctime>
#include <memory>
#include <sys/types.h>
#include <vector>

namespace quorix {

// Reading an Access file (.mdb, .accdb) with libmdb, only ever for reading and
// without the file's database password: its user tables, and their rows one
// at a time (what AccessVirtualTables hands to SQLite).
//
// Values: text and memo as stored (Unicode, or the file's code page for Jet 3
// files), whole numbers as integers, single/double/currency/decimal as reals,
// yes/no as 1 or 0, dates as "yyyy-MM-dd" or "yyyy-MM-dd hh:mm:ss", binary and
// OLE as blobs, NULL as NULL.

// What tells that another program changed the file: a write moves mtime and
// ctime (ctime cannot be set back); a file copied or renamed over it has
// another inode or size.
struct AccessFileStamp {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    // Not valid when the file cannot be found.
    static AccessFileStamp Of(const QByteArray &localPath);

    bool operator==(const AccessFileStamp &o) const
    {
        return valid && o.valid && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// One user table as SQLite is to see it.
struct AccessTableInfo {
    QByteArray name;   // UTF-8, as the file names the table
    QByteArray schema; // the declaration handed to SQLite
    unsigned columns = 0;
    QByteArray kinds; // per column: 'n' number, 't' text, 'b' blob
    std::vector<QByteArray> columnNames;
    double rows = 0; // the row count the file records, for the query planner
};

// A name in double quotes for an SQL statement.
QByteArray QuoteSqlName(const char *name);

// The text of an error that says the file is damaged, and how.
QString DamagedAccessFileText(const QString &path, const QString &reason);

// One value of a row in the form SQLite stores it; Damaged when a long
// value's pages lead nowhere or round in a loop.
struct AccessValue {
    enum class Kind { Null, Integer, Real, Text, Blob, Damaged };
    Kind kind = Kind::Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes; // text in UTF-8, or the blob
};

class AccessFile {
public:
    // Opens the file. Throws Error naming the file when it is not an Access
    // file or cannot be read.
    explicit AccessFile(const QString &path);
    ~AccessFile();
    AccessFile(const AccessFile &) = delete;
    AccessFile &operator=(const AccessFile &) = delete;

    QString Path() const { return path_; }

    // The user tables with at least one column, in the file's order, but for
    // names SQLite keeps for itself ("sqlite_..."). Throws Error when a
    // table's definition cannot be read.
    std::vector<AccessTableInfo> ReadTables() const;

private:
    friend class AccessTableScan;
    struct Handle;
    QString path_;
    std::unique_ptr<Handle> d_;
};

// A walk over the rows of one table through a handle of its own: a join runs
// two scans at once, and a handle holds the page of its current row. Every
// page the table's usage map names must be one of its data pages, and every
// row on it readable: a scan stops at the first that is not, so a damaged
// table is never read as a shorter one.
class AccessTableScan {
public:
    // Nullptr and the reason in `error` when the table cannot be read or no
    // longer has `columns` columns.
    // Memo and OLE values are cut off after this many bytes.
    static constexpr qsizetype kMaxLongValueBytes = 1 << 20;

    static std::unique_ptr<AccessTableScan> Open(const AccessFile &file, const QByteArray &table, unsigned columns,
                                                 QString *error);
    ~AccessTableScan();
    AccessTableScan(const AccessTableScan &) = delete;
    AccessTableScan &operator=(const AccessTableScan &) = delete;

    enum class Step {
        Row,         // on a row
        End,         // past the last row
        Deleted,     // the row at that address is gone
        DamagedPage, // a page of the table cannot be read, or is not one of its pages
        DamagedRow,  // a row cannot be read
        Truncated,   // a page of the table lies past the end of the file
    };

    // Back before the first row.
    void Rewind();
    // The next row in the file's order, and its address (page << 8 | row).
    Step Next(qint64 *address);
    // The row at an address Next gave.
    Step At(qint64 address);
    // Whether `address` lies on one of the table's pages, so that At may be
    // asked for it: an address from elsewhere (a rowid in a statement) names
    // no row rather than a damaged one.
    bool Holds(qint64 address) const;

    int ColumnCount() const;
    // A value of the current row.
    AccessValue Value(int column) const;

private:
    struct Impl;
    explicit AccessTableScan(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d_;
};

} // namespace quorix
