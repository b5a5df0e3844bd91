#include "platform/AccessTables.h"

#include "platform/Error.h"

#include <QDate>
#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QTime>
#include <QtEndian>

#include <mdbtools.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace quorix {
namespace {

const char kModuleName[] = "quorix_access";

struct MdbCloser {
    void operator()(MdbHandle *mdb) const { mdb_close(mdb); }
};
using MdbPtr = std::unique_ptr<MdbHandle, MdbCloser>;

struct TableDefFree {
    void operator()(MdbTableDef *table) const { mdb_free_tabledef(table); }
};
using TablePtr = std::unique_ptr<MdbTableDef, TableDefFree>;

// What tells that another program changed the file: a write moves mtime and
// ctime (ctime cannot be set back); a file copied or renamed over it has
// another inode or size.
struct FileStamp {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    bool operator==(const FileStamp &o) const
    {
        return valid && o.valid && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

FileStamp stampOf(const QByteArray &localPath)
{
    FileStamp s;
    struct stat st {};
    if (::stat(localPath.constData(), &st) != 0)
        return s;
    s.valid = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

// libmdb converts text to the encoding named by MDBICONV, and Jet 4 text as
// UCS-2 (which loses characters beyond the BMP). Text goes to SQLite as UTF-8,
// so the converter is set here: UTF-16 for Jet 4 and later, the file's code
// page for Jet 3 (MDB_JET3_CHARSET overrides it, as libmdb's tools allow).
bool convertToUtf8(MdbHandle *mdb)
{
    QByteArray from = "UTF-16LE";
    if (IS_JET3(mdb)) {
        const char *charset = std::getenv("MDB_JET3_CHARSET");
        from = charset && *charset ? QByteArray(charset) : "CP" + QByteArray::number(mdb->f->code_page);
    }
    iconv_t in = iconv_open("UTF-8", from.constData());
    if (in == iconv_t(-1) && IS_JET3(mdb))
        in = iconv_open("UTF-8", "CP1252"); // libmdb's own default for an unknown code page
    if (in == iconv_t(-1))
        return false;
    if (mdb->iconv_in != iconv_t(-1))
        iconv_close(mdb->iconv_in);
    mdb->iconv_in = in;
    return true;
}

QString damaged(const QString &path, const QString &reason)
{
    return QStringLiteral("Access数据库文件已损坏：%1（%2）").arg(path, reason);
}

MdbPtr openFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法打开Access数据库文件：%1（%2）").arg(path, file.errorString()));
    const QByteArray head = file.read(19);
    file.close();
    // Page 0 of every Jet and ACE file starts with this signature.
    const QByteArray signature = head.mid(4);
    if (head.size() < 19 || head[0] != 0 || (signature != "Standard Jet DB" && signature != "Standard ACE DB"))
        throw Error(QStringLiteral("不是Access数据库文件：%1").arg(path));

    MdbPtr mdb(mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS));
    if (!mdb)
        throw Error(damaged(path, QStringLiteral("libmdb无法读取文件头，版本不明或文件不完整")));
    struct stat st {};
    if (::fstat(fileno(mdb->f->stream), &st) != 0 || st.st_size % mdb->fmt->pg_size != 0)
        throw Error(damaged(path, QStringLiteral("文件长度不是%1字节页的整数倍").arg(mdb->fmt->pg_size)));
    if (!convertToUtf8(mdb.get()))
        throw Error(QStringLiteral("无法转换Access数据库文件的文字编码：%1").arg(path));
    if (!mdb_read_catalog(mdb.get(), MDB_TABLE))
        throw Error(damaged(path, QStringLiteral("libmdb无法读取表目录")));
    return mdb;
}

QByteArray quoteName(const char *name)
{
    QByteArray quoted(name);
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

const char *declaredType(int type)
{
    switch (type) {
    case MDB_BOOL:
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
    case MDB_COMPLEX:
        return "INTEGER";
    case MDB_MONEY:
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_NUMERIC:
        return "REAL";
    case MDB_BINARY:
    case MDB_OLE:
        return "BLOB";
    default:
        return "TEXT";
    }
}

MdbColumn *columnAt(MdbTableDef *table, unsigned i)
{
    return static_cast<MdbColumn *>(g_ptr_array_index(table->columns, i));
}

struct TableInfo {
    QByteArray name;   // UTF-8, as the file names the table
    QByteArray schema; // the declaration handed to SQLite
    unsigned columns = 0;
    QByteArray kinds; // per column: 'n' number, 't' text, 'b' blob
    std::vector<QByteArray> columnNames;
    double rows = 0; // the row count the file records, for the query planner
};

std::vector<TableInfo> readTables(MdbHandle *mdb, const QString &path)
{
    std::vector<TableInfo> tables;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, i));
        // SQLite keeps names beginning with "sqlite_" for itself.
        if (!mdb_is_user_table(entry) || qstrnicmp(entry->object_name, "sqlite_", 7) == 0)
            continue;
        TablePtr table(mdb_read_table(entry));
        if (!table || !mdb_read_columns(table.get()))
            throw Error(
                damaged(path, QStringLiteral("表“%1”的定义无法读取").arg(QString::fromUtf8(entry->object_name))));
        if (table->num_cols == 0)
            continue;
        TableInfo info;
        info.name = entry->object_name;
        info.rows = table->num_rows;
        info.columns = table->num_cols;
        info.schema = "CREATE TABLE x(";
        for (unsigned c = 0; c < table->num_cols; ++c) {
            const MdbColumn *col = columnAt(table.get(), c);
            if (c > 0)
                info.schema += ", ";
            const char *type = declaredType(col->col_type);
            info.schema += quoteName(col->name) + ' ' + type;
            info.columnNames.emplace_back(col->name);
            info.kinds += type[0] == 'I' || type[0] == 'R' ? 'n' : type[0] == 'B' ? 'b' : 't';
        }
        info.schema += ')';
        tables.push_back(std::move(info));
    }
    return tables;
}

// Days since 1899-12-30 with the time of day as the fraction (its magnitude,
// also before 1899).
QByteArray dateText(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6)
        return QByteArray::number(value);
    double whole = std::trunc(value);
    long long seconds = std::llround(std::fabs(value - whole) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        whole += 1;
    }
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
    if (seconds == 0)
        return date.toString(Qt::ISODate).toLatin1();
    const QTime time = QTime(0, 0).addSecs(int(seconds));
    return (date.toString(Qt::ISODate) + QLatin1Char(' ') + time.toString(Qt::ISODate)).toLatin1();
}

// A single as the shortest decimal that reads back as it, so 0.15 stays 0.15.
double singleValue(float value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    return std::strtod(text, nullptr);
}

struct Cursor {
    sqlite3_vtab_cursor base{};
    MdbPtr mdb;
    TablePtr table;
    std::vector<MdbField> fields;
    bool eof = true;
    sqlite3_int64 rowid = 0; // the row's address: page << 8 | row
    // Equality lookups: the addresses of the rows to visit, else a full scan.
    bool byAddress = false;
    std::vector<sqlite3_int64> addresses;
    size_t next = 0;
};

// Row addresses by column value, for one column of one table.
using EqualityIndex = QHash<QByteArray, std::vector<sqlite3_int64>>;

enum class Key { Value, NoRow, Unknown };

// The value a row must have for "column = value", in one form for stored
// values and sought ones. Unknown where SQLite's conversions could make
// values of different kinds equal: those lookups scan the table instead, so
// the index only ever narrows what SQLite then checks itself.
Key keyOf(sqlite3_value *value, char kind, QByteArray *key)
{
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL)
        return Key::NoRow;
    if (kind == 'n') {
        double number = 0;
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
            number = sqlite3_value_double(value);
        } else if (type == SQLITE_TEXT) {
            const QByteArray text =
                QByteArray(reinterpret_cast<const char *>(sqlite3_value_text(value)), sqlite3_value_bytes(value))
                    .trimmed();
            char *end = nullptr;
            number = std::strtod(text.constData(), &end);
            if (text.isEmpty() || end != text.constData() + text.size())
                return Key::Unknown;
        } else {
            return Key::Unknown;
        }
        if (number == 0)
            number = 0; // -0.0 equals 0.0
        *key = QByteArray(reinterpret_cast<const char *>(&number), sizeof number);
        return Key::Value;
    }
    if (kind == 't' && type == SQLITE_TEXT) {
        *key = QByteArray(reinterpret_cast<const char *>(sqlite3_value_text(value)), sqlite3_value_bytes(value));
        return Key::Value;
    }
    return Key::Unknown;
}

} // namespace

struct AccessTables::Impl {
    AccessTables *owner = nullptr;
    sqlite3 *db = nullptr;
    QString path;
    QByteArray localPath;
    MdbPtr mdb;
    FileStamp stamp;
    std::vector<TableInfo> tables;        // attached, in the file's order
    QHash<QByteArray, TableInfo> pending; // declarations by name while attaching
    bool detaching = false;               // a refresh is dropping tables
    // Built on first use, dropped when the file changes.
    QHash<QByteArray, std::shared_ptr<const EqualityIndex>> indexes;

    void reopen();
    void attach(const std::vector<TableInfo> &now);
    void exec(const QByteArray &sql);
    const TableInfo *find(const QByteArray &name) const
    {
        for (const TableInfo &t : tables) {
            if (t.name == name)
                return &t;
        }
        return nullptr;
    }
};

namespace {

struct VTable {
    sqlite3_vtab base{};
    AccessTables::Impl *source = nullptr;
    QByteArray name;
    unsigned columns = 0;
    QByteArray kinds;
};

void setError(sqlite3_vtab *vtab, const QString &text)
{
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", text.toUtf8().constData());
}

int xCreate(sqlite3 *db, void *aux, int argc, const char *const *argv, sqlite3_vtab **out, char **error)
{
    auto *source = static_cast<AccessTables::Impl *>(aux);
    const QByteArray name = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const auto it = source->pending.constFind(name);
    if (it == source->pending.constEnd()) {
        *error = sqlite3_mprintf("no table %s in %s", name.constData(), source->localPath.constData());
        return SQLITE_ERROR;
    }
    const int rc = sqlite3_declare_vtab(db, it->schema.constData());
    if (rc != SQLITE_OK)
        return rc;
    auto *vtab = new VTable;
    vtab->source = source;
    vtab->name = name;
    vtab->columns = it->columns;
    vtab->kinds = it->kinds;
    *out = &vtab->base;
    return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab *vtab)
{
    sqlite3_free(vtab->zErrMsg);
    delete reinterpret_cast<VTable *>(vtab);
    return SQLITE_OK;
}

// Only a refresh detaches a table; a statement's DROP TABLE would leave the
// connection without it until the file changes.
int xDestroy(sqlite3_vtab *base)
{
    if (!reinterpret_cast<VTable *>(base)->source->detaching) {
        setError(base, QStringLiteral("Access数据库文件是只读的，不能删除表"));
        return SQLITE_READONLY;
    }
    return xDisconnect(base);
}

// A table is read by a scan, or, for "column = value", through an index of
// that column built by one scan on first use. Other constraints are left to
// SQLite, but still make fewer rows come out, which puts the table with the
// caller's condition in the outer loop of a join.
int xBestIndex(sqlite3_vtab *base, sqlite3_index_info *info)
{
    const auto *vtab = reinterpret_cast<VTable *>(base);
    const TableInfo *table = vtab->source->find(vtab->name);
    const double rows = std::max(1.0, table ? table->rows : 1000.0);
    double out = rows;
    int equality = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &c = info->aConstraint[i];
        if (!c.usable)
            continue;
        if (c.op == SQLITE_INDEX_CONSTRAINT_EQ || c.op == SQLITE_INDEX_CONSTRAINT_IS)
            out /= 10;
        else if (c.op == SQLITE_INDEX_CONSTRAINT_LIKE || c.op == SQLITE_INDEX_CONSTRAINT_GLOB)
            out /= 4;
        else
            out /= 2;
        if (equality < 0 && c.op == SQLITE_INDEX_CONSTRAINT_EQ && c.iColumn >= 0 && c.iColumn < vtab->kinds.size() &&
            vtab->kinds[c.iColumn] != 'b' && qstricmp(sqlite3_vtab_collation(info, i), "BINARY") == 0)
            equality = i;
    }
    info->estimatedRows = sqlite3_int64(std::max(1.0, out));
    if (equality < 0) {
        info->estimatedCost = rows;
        return SQLITE_OK;
    }
    info->aConstraintUsage[equality].argvIndex = 1;
    info->aConstraintUsage[equality].omit = 0; // SQLite checks the rows it gets
    info->idxNum = info->aConstraint[equality].iColumn + 1;
    info->estimatedCost = 10 + std::log2(rows);
    return SQLITE_OK;
}

int xOpen(sqlite3_vtab *base, sqlite3_vtab_cursor **out)
{
    auto *vtab = reinterpret_cast<VTable *>(base);
    AccessTables::Impl *source = vtab->source;
    if (!source->mdb) {
        setError(base, QStringLiteral("Access数据库文件未打开：%1").arg(source->path));
        return SQLITE_ERROR;
    }
    // Each scan reads through its own handle: a join runs two scans at once,
    // and a handle holds the page of its current row.
    auto cursor = std::make_unique<Cursor>();
    cursor->mdb.reset(mdb_clone_handle(source->mdb.get()));
    if (!cursor->mdb || !convertToUtf8(cursor->mdb.get())) {
        setError(base, QStringLiteral("无法读取Access数据库文件：%1").arg(source->path));
        return SQLITE_ERROR;
    }
    MdbCatalogEntry *entry = mdb_get_catalogentry_by_name(cursor->mdb.get(), vtab->name.constData());
    if (entry)
        cursor->table.reset(mdb_read_table(entry));
    if (!cursor->table || !mdb_read_columns(cursor->table.get()) || cursor->table->num_cols != vtab->columns) {
        setError(base, damaged(source->path, QStringLiteral("表“%1”无法读取").arg(QString::fromUtf8(vtab->name))));
        return SQLITE_ERROR;
    }
    cursor->fields.resize(cursor->table->num_cols);
    *out = &cursor.release()->base;
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor *base)
{
    delete reinterpret_cast<Cursor *>(base);
    return SQLITE_OK;
}

int damagedRow(sqlite3_vtab_cursor *base, const char *what)
{
    auto *vtab = reinterpret_cast<VTable *>(base->pVtab);
    setError(base->pVtab,
             damaged(vtab->source->path,
                     QStringLiteral("表“%1”的%2无法读取").arg(QString::fromUtf8(vtab->name), QString::fromUtf8(what))));
    return SQLITE_CORRUPT;
}

// Keeps where each value of the current row lies and whether it is null, for
// the columns SQLite asks for.
bool crack(Cursor *cursor, int row)
{
    int start = 0;
    size_t length = 0;
    if (mdb_find_row(cursor->mdb.get(), row, &start, &length) != 0)
        return false;
    return mdb_crack_row(cursor->table.get(), start & 0x1fff, length, cursor->fields.data()) >= 0;
}

int nextByAddress(sqlite3_vtab_cursor *base)
{
    auto *cursor = reinterpret_cast<Cursor *>(base);
    MdbHandle *mdb = cursor->mdb.get();
    while (cursor->next < cursor->addresses.size()) {
        const sqlite3_int64 address = cursor->addresses[cursor->next++];
        if (mdb_read_pg(mdb, (unsigned long)(address >> 8)) != mdb->fmt->pg_size)
            return damagedRow(base, "数据页");
        int start = 0;
        size_t length = 0;
        // A row deleted since the index was built is passed over.
        if (mdb_find_row(mdb, int(address & 0xff), &start, &length) != 0 || length == 0 || (start & 0x4000))
            continue;
        if (!crack(cursor, int(address & 0xff)))
            return damagedRow(base, "一行");
        cursor->rowid = address;
        return SQLITE_OK;
    }
    cursor->eof = true;
    return SQLITE_OK;
}

int xNext(sqlite3_vtab_cursor *base)
{
    auto *cursor = reinterpret_cast<Cursor *>(base);
    if (cursor->byAddress)
        return nextByAddress(base);
    MdbTableDef *table = cursor->table.get();
    MdbHandle *mdb = cursor->mdb.get();
    if (!mdb_fetch_row(table)) {
        cursor->eof = true;
        // The scan also ends when a page of the table cannot be read: the
        // usage map then still names a page after the last one read.
        if (mdb_map_find_next(mdb, table->usage_map, unsigned(table->map_sz), table->cur_phys_pg) > 0)
            return damagedRow(base, "数据页");
        return SQLITE_OK;
    }
    // mdb_fetch_row has checked the row and left its page in the buffer.
    if (!crack(cursor, int(table->cur_row) - 1))
        return damagedRow(base, "一行");
    cursor->rowid = sqlite3_int64(table->cur_phys_pg) << 8 | sqlite3_int64(table->cur_row - 1);
    return SQLITE_OK;
}

// One scan of the table, through SQLite so that values come in the form the
// lookups compare: a statement on the same table without constraints.
std::shared_ptr<const EqualityIndex> buildIndex(VTable *vtab, int column, QString *error)
{
    AccessTables::Impl *source = vtab->source;
    const TableInfo *table = source->find(vtab->name);
    if (!table) {
        *error = QStringLiteral("no table %1").arg(QString::fromUtf8(vtab->name));
        return nullptr;
    }
    const QByteArray sql = "SELECT rowid, " + quoteName(table->columnNames.at(size_t(column)).constData()) + " FROM " +
                           quoteName(vtab->name.constData());
    sqlite3_stmt *statement = nullptr;
    auto index = std::make_shared<EqualityIndex>();
    int rc = sqlite3_prepare_v2(source->db, sql.constData(), int(sql.size()), &statement, nullptr);
    const char kind = vtab->kinds[column];
    QByteArray key;
    while (rc == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        if (keyOf(sqlite3_column_value(statement, 1), kind, &key) == Key::Value)
            (*index)[key].push_back(sqlite3_column_int64(statement, 0));
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_finalize(statement);
    if (rc != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(source->db));
        return nullptr;
    }
    return index;
}

int xFilter(sqlite3_vtab_cursor *base, int idxNum, const char *, int argc, sqlite3_value **argv)
{
    auto *cursor = reinterpret_cast<Cursor *>(base);
    auto *vtab = reinterpret_cast<VTable *>(base->pVtab);
    cursor->eof = false;
    cursor->byAddress = false;
    if (idxNum > 0 && argc == 1) {
        const int column = idxNum - 1;
        QByteArray key;
        switch (keyOf(argv[0], vtab->kinds[column], &key)) {
        case Key::NoRow:
            cursor->eof = true;
            return SQLITE_OK;
        case Key::Value: {
            const QByteArray name = vtab->name + '\0' + QByteArray::number(column);
            std::shared_ptr<const EqualityIndex> index = vtab->source->indexes.value(name);
            if (!index) {
                QString error;
                index = buildIndex(vtab, column, &error);
                if (!index) {
                    setError(base->pVtab, error);
                    return SQLITE_ERROR;
                }
                vtab->source->indexes.insert(name, index);
            }
            cursor->byAddress = true;
            cursor->addresses = index->value(key);
            cursor->next = 0;
            return nextByAddress(base);
        }
        case Key::Unknown:
            break;
        }
    }
    mdb_rewind_table(cursor->table.get());
    return xNext(base);
}

int xEof(sqlite3_vtab_cursor *base) { return reinterpret_cast<Cursor *>(base)->eof ? 1 : 0; }

int xRowid(sqlite3_vtab_cursor *base, sqlite3_int64 *rowid)
{
    *rowid = reinterpret_cast<Cursor *>(base)->rowid;
    return SQLITE_OK;
}

// Memo and OLE values longer than their row's room lie in separate pages
// ("long value" rows); the 12 bytes in the row say where and how long.
QByteArray longValue(MdbHandle *mdb, int start, int size)
{
    if (size < MDB_MEMO_OVERHEAD)
        return {};
    const quint32 header = quint32(mdb_get_int32(mdb->pg_buf, start));
    const quint32 length = header & 0x3fffffff;
    if (header & 0x80000000) // in the row itself
        return QByteArray(reinterpret_cast<const char *>(mdb->pg_buf) + start + MDB_MEMO_OVERHEAD,
                          size - MDB_MEMO_OVERHEAD);
    int pgRow = int(mdb_get_int32(mdb->pg_buf, start + 4));
    void *buf = nullptr;
    int rowStart = 0;
    size_t rowLength = 0;
    if (header & 0x40000000) { // one long-value row
        if (mdb_find_pg_row(mdb, pgRow, &buf, &rowStart, &rowLength) != 0)
            return {};
        return QByteArray(static_cast<const char *>(buf) + rowStart, qsizetype(rowLength));
    }
    if (header & 0xc0000000)
        return {};
    // A chain of long-value rows, each starting with the next one's address.
    QByteArray value;
    for (int guard = 0; pgRow && value.size() < qsizetype(length) && guard < 1 << 20; ++guard) {
        if (mdb_find_pg_row(mdb, pgRow, &buf, &rowStart, &rowLength) != 0 || rowLength < 4)
            break;
        value.append(static_cast<const char *>(buf) + rowStart + 4, qsizetype(rowLength) - 4);
        pgRow = int(mdb_get_int32(buf, rowStart));
    }
    value.truncate(qsizetype(length));
    return value;
}

void resultText(sqlite3_context *ctx, MdbHandle *mdb, const char *bytes, size_t length)
{
    if (length == 0) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    // UTF-8 takes at most three bytes for each byte of either stored form.
    QByteArray text(qsizetype(length * 3 + 8), Qt::Uninitialized);
    const int n = mdb_unicode2ascii(mdb, bytes, length, text.data(), size_t(text.size()));
    sqlite3_result_text(ctx, text.constData(), n, SQLITE_TRANSIENT);
}

int xColumn(sqlite3_vtab_cursor *base, sqlite3_context *ctx, int i)
{
    auto *cursor = reinterpret_cast<Cursor *>(base);
    if (cursor->eof || i < 0 || size_t(i) >= cursor->fields.size()) {
        sqlite3_result_null(ctx);
        return SQLITE_OK;
    }
    MdbHandle *mdb = cursor->mdb.get();
    const MdbField &field = cursor->fields[size_t(i)];
    const MdbColumn *col = columnAt(cursor->table.get(), unsigned(i));
    // A yes/no value is its null bit.
    if (col->col_type == MDB_BOOL) {
        sqlite3_result_int(ctx, field.is_null ? 0 : 1);
        return SQLITE_OK;
    }
    if (field.is_null) {
        sqlite3_result_null(ctx);
        return SQLITE_OK;
    }
    const int start = field.start;
    const auto *page = reinterpret_cast<const char *>(mdb->pg_buf);
    switch (col->col_type) {
    case MDB_BYTE:
        sqlite3_result_int(ctx, mdb_get_byte(mdb->pg_buf, start));
        break;
    case MDB_INT:
        sqlite3_result_int(ctx, qint16(mdb_get_int16(mdb->pg_buf, start)));
        break;
    case MDB_LONGINT:
    case MDB_COMPLEX:
        sqlite3_result_int64(ctx, qint32(mdb_get_int32(mdb->pg_buf, start)));
        break;
    case MDB_MONEY: // a 64-bit count of ten-thousandths
        sqlite3_result_double(ctx, double(qFromLittleEndian<qint64>(page + start)) / 10000.0);
        break;
    case MDB_FLOAT:
        sqlite3_result_double(ctx, singleValue(mdb_get_single(mdb->pg_buf, start)));
        break;
    case MDB_DOUBLE:
        sqlite3_result_double(ctx, mdb_get_double(mdb->pg_buf, start));
        break;
    case MDB_NUMERIC: {
        char *text = mdb_numeric_to_string(mdb, start, col->col_scale, col->col_prec);
        sqlite3_result_double(ctx, std::strtod(text, nullptr));
        g_free(text);
        break;
    }
    case MDB_DATETIME: {
        const QByteArray text = dateText(mdb_get_double(mdb->pg_buf, start));
        sqlite3_result_text(ctx, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case MDB_TEXT:
        resultText(ctx, mdb, page + start, size_t(std::max(0, field.siz)));
        break;
    case MDB_MEMO: {
        const QByteArray raw = longValue(mdb, start, field.siz);
        resultText(ctx, mdb, raw.constData(), size_t(raw.size()));
        break;
    }
    case MDB_BINARY:
        sqlite3_result_blob(ctx, page + start, std::max(0, field.siz), SQLITE_TRANSIENT);
        break;
    case MDB_OLE: {
        const QByteArray raw = longValue(mdb, start, field.siz);
        sqlite3_result_blob(ctx, raw.constData(), int(raw.size()), SQLITE_TRANSIENT);
        break;
    }
    case MDB_REPID: {
        char *text = mdb_uuid_to_string(mdb->pg_buf, start);
        sqlite3_result_text(ctx, text, -1, SQLITE_TRANSIENT);
        g_free(text);
        break;
    }
    default:
        sqlite3_result_null(ctx);
        break;
    }
    return SQLITE_OK;
}

sqlite3_module makeModule()
{
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = xCreate;
    m.xConnect = xCreate;
    m.xBestIndex = xBestIndex;
    m.xDisconnect = xDisconnect;
    m.xDestroy = xDestroy;
    m.xOpen = xOpen;
    m.xClose = xClose;
    m.xFilter = xFilter;
    m.xNext = xNext;
    m.xEof = xEof;
    m.xColumn = xColumn;
    m.xRowid = xRowid;
    return m;
}

const sqlite3_module kModule = makeModule();

} // namespace

void AccessTables::Impl::exec(const QByteArray &sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        throw Error(QStringLiteral("%1：%2").arg(path, text));
    }
}

void AccessTables::Impl::reopen()
{
    indexes.clear();
    stamp = stampOf(localPath);
    if (!stamp.valid)
        throw Error(QStringLiteral("数据库文件不存在：%1").arg(path));
    MdbPtr fresh = openFile(path);
    std::vector<TableInfo> now = readTables(fresh.get(), path);
    mdb = std::move(fresh);
    attach(now);
}

// Detaches the tables that are gone or changed, and attaches the new ones.
// The list follows each step, so that a failure part way leaves it true.
void AccessTables::Impl::attach(const std::vector<TableInfo> &now)
{
    auto holds = [](const std::vector<TableInfo> &list, const TableInfo &t) {
        return std::any_of(list.begin(), list.end(),
                           [&](const TableInfo &other) { return other.name == t.name && other.schema == t.schema; });
    };
    {
        detaching = true;
        const auto done = qScopeGuard([this] { detaching = false; });
        for (auto it = tables.begin(); it != tables.end();) {
            if (holds(now, *it)) {
                ++it;
                continue;
            }
            exec("DROP TABLE IF EXISTS " + quoteName(it->name.constData()));
            it = tables.erase(it);
        }
    }
    for (const TableInfo &t : now) {
        if (holds(tables, t))
            continue;
        pending.insert(t.name, t);
        const auto done = qScopeGuard([this] { pending.clear(); });
        exec("CREATE VIRTUAL TABLE " + quoteName(t.name.constData()) + " USING " + kModuleName);
        tables.push_back(t);
    }
    tables = now; // in the file's order
}

AccessTables::AccessTables(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}

AccessTables::~AccessTables() = default;

void AccessTables::destroy(void *impl) { delete static_cast<Impl *>(impl)->owner; }

AccessTables *AccessTables::Attach(sqlite3 *db, const QString &path)
{
    auto impl = std::make_unique<Impl>();
    impl->db = db;
    impl->path = path;
    impl->localPath = QFile::encodeName(path);
    Impl *source = impl.get();
    auto *tables = new AccessTables(std::move(impl));
    source->owner = tables;
    // From here the connection owns the object and frees it when it closes.
    const int rc = sqlite3_create_module_v2(db, kModuleName, &kModule, source, &AccessTables::destroy);
    if (rc != SQLITE_OK)
        throw Error(QStringLiteral("%1：%2").arg(path, QString::fromUtf8(sqlite3_errstr(rc))));
    tables->d_->reopen();
    return tables;
}

void AccessTables::Refresh()
{
    if (d_->mdb && stampOf(d_->localPath) == d_->stamp)
        return;
    try {
        d_->reopen();
    } catch (...) {
        d_->stamp = FileStamp(); // try again at the next call
        throw;
    }
}

QString AccessTables::Path() const { return d_->path; }

QStringList AccessTables::TableNames() const
{
    QStringList names;
    for (const TableInfo &t : d_->tables)
        names.append(QString::fromUtf8(t.name));
    return names;
}

} // namespace quorix
