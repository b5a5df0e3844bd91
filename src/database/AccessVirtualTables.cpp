/*
 * Serves the tables of one Access file to an SQLite connection through a read-only virtual table
 * module. Attach registers the module with Impl as its client data, and reopen then reads the
 * table list and issues CREATE VIRTUAL TABLE for what is new. During a statement xBestIndex picks
 * a plan and passes it in idxNum, xFilter turns the plan into a scan or a list of row addresses,
 * and xNext and xColumn deliver rows from the cursor's AccessTableScan. Impl is the state shared
 * by the module callbacks: the open file, the table list and the equality indexes.
 */
#include "database/AccessVirtualTables.h"

#include "database/AccessFile.h"
#include "platform/Error.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace quorix {
namespace {

const char kModuleName[] = "quorix_access";

// State of one open cursor. SQLite holds a pointer to base and the callbacks cast it back to
// Cursor, so base must stay the first member.
struct Cursor {
    sqlite3_vtab_cursor base{};
    std::unique_ptr<AccessTableScan> scan;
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
    // Under "=" NULL equals nothing, not even NULL, so xFilter ends at once and buildIndex leaves
    // the row out.
    if (type == SQLITE_NULL)
        return Key::NoRow;
    // Numbers are compared as doubles, so integer 5, real 5.0 and text " 5 " share one key.
    // Integers too large for a double to hold exactly may share a key as well; that merely adds
    // candidate rows, which SQLite checks again.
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
            // The whole text must be a number: for "12abc" strtod stops after 12, end falls short
            // of the end of the text, and the lookup goes to the scan.
            if (text.isEmpty() || end != text.constData() + text.size())
                return Key::Unknown;
        } else {
            return Key::Unknown;
        }
        // The key is the raw bytes of the double, and the two zeros differ in their sign bit, so
        // they would become different keys.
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

// State behind the public class and client data of the module. owner points back to the object
// that holds this Impl in d_, so that destroy can free both from the pointer SQLite hands it.
struct AccessVirtualTables::Impl {
    AccessVirtualTables *owner = nullptr;
    sqlite3 *db = nullptr;
    QString path;
    QByteArray localPath;
    std::unique_ptr<AccessFile> file;
    AccessFileStamp stamp;
    std::vector<AccessTableInfo> tables;        // attached, in the file's order
    QHash<QByteArray, AccessTableInfo> pending; // declarations by name while attaching
    bool detaching = false;                     // a refresh is dropping tables
    // Built on first use, dropped when the file changes.
    QHash<QByteArray, std::shared_ptr<const EqualityIndex>> indexes;
    quint64 generation = 0; // reopen() counts up

    void reopen();
    void attach(const std::vector<AccessTableInfo> &now);
    void exec(const QByteArray &sql);
    const AccessTableInfo *find(const QByteArray &name) const
    {
        for (const AccessTableInfo &t : tables) {
            if (t.name == name)
                return &t;
        }
        return nullptr;
    }
};

namespace {

// One attached table as SQLite sees it; base must come first for the casts back to VTable. name,
// columns and kinds are set in xCreate and stay fixed, while the row count is looked up in source.
struct VTable {
    sqlite3_vtab base{};
    AccessVirtualTables::Impl *source = nullptr;
    QByteArray name;
    unsigned columns = 0;
    QByteArray kinds;
};

// SQLite frees zErrMsg with sqlite3_free, so the text must come from sqlite3_mprintf. The former
// message is freed first, and the "%s" format keeps percent signs in paths or names from being
// read as directives.
void setError(sqlite3_vtab *vtab, const QString &text)
{
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", text.toUtf8().constData());
}

// argv[2] is the table's name. Its declaration comes from pending, which attach fills just before
// its CREATE VIRTUAL TABLE and clears afterwards, so the same statement issued from elsewhere gets
// the error below.
int xCreate(sqlite3 *db, void *aux, int argc, const char *const *argv, sqlite3_vtab **out, char **error)
{
    auto *source = static_cast<AccessVirtualTables::Impl *>(aux);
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

// xFilter's idxNum for "rowid = value": the row is read at its address.
constexpr int kByRowid = -1;

// A table is read by a scan, or, for "rowid = value", at that address, or,
// for "column = value", through an index of that column built by one scan on
// first use. Other constraints are left to
// SQLite, but still make fewer rows come out, which puts the table with the
// caller's condition in the outer loop of a join.
int xBestIndex(sqlite3_vtab *base, sqlite3_index_info *info)
{
    const auto *vtab = reinterpret_cast<VTable *>(base);
    const AccessTableInfo *table = vtab->source->find(vtab->name);
    const double rows = std::max(1.0, table ? table->rows : 1000.0);
    double out = rows;
    int equality = -1;
    int byRowid = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &c = info->aConstraint[i];
        if (!c.usable)
            continue;
        // Conditions narrow the estimate: with 1000 rows, one equality gives 100, and a LIKE
        // besides it gives 25.
        if (c.op == SQLITE_INDEX_CONSTRAINT_EQ || c.op == SQLITE_INDEX_CONSTRAINT_IS)
            out /= 10;
        else if (c.op == SQLITE_INDEX_CONSTRAINT_LIKE || c.op == SQLITE_INDEX_CONSTRAINT_GLOB)
            out /= 4;
        else
            out /= 2;
        // The index may return too many rows but never too few, because SQLite can reject a row
        // but not add one. A NOCASE comparison would match 'ABC' for 'abc' while the byte keys
        // differ, hence the BINARY test; columns of kind 'b' are skipped as keyOf has no key for
        // them. IS is left out since "IS NULL" matches rows the index lacks.
        if (equality < 0 && c.op == SQLITE_INDEX_CONSTRAINT_EQ && c.iColumn >= 0 && c.iColumn < vtab->kinds.size() &&
            vtab->kinds[c.iColumn] != 'b' && qstricmp(sqlite3_vtab_collation(info, i), "BINARY") == 0)
            equality = i;
        if (byRowid < 0 && c.op == SQLITE_INDEX_CONSTRAINT_EQ && c.iColumn < 0)
            byRowid = i;
    }
    if (byRowid >= 0) {
        // argvIndex 1 makes the sought value argv[0] in xFilter; omit 0 keeps SQLite's own check,
        // which the fallback to a scan for non-integer values depends on.
        info->aConstraintUsage[byRowid].argvIndex = 1;
        info->aConstraintUsage[byRowid].omit = 0;
        info->idxNum = kByRowid;
        info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
        info->estimatedRows = 1;
        info->estimatedCost = 1;
        return SQLITE_OK;
    }
    info->estimatedRows = sqlite3_int64(std::max(1.0, out));
    // With no argvIndex set, xFilter gets argc 0 and takes the full scan, whose cost is the row
    // count.
    if (equality < 0) {
        info->estimatedCost = rows;
        return SQLITE_OK;
    }
    info->aConstraintUsage[equality].argvIndex = 1;
    info->aConstraintUsage[equality].omit = 0; // SQLite checks the rows it gets
    // The column goes in plus one, so column 0 becomes 1 and stays apart from 0, the plan without
    // a lookup, and from kByRowid.
    info->idxNum = info->aConstraint[equality].iColumn + 1;
    // For 1024 rows this is 20 against 1024 for a scan, so the index is preferred even though its
    // first use costs one scan.
    info->estimatedCost = 10 + std::log2(rows);
    return SQLITE_OK;
}

int xOpen(sqlite3_vtab *base, sqlite3_vtab_cursor **out)
{
    auto *vtab = reinterpret_cast<VTable *>(base);
    AccessVirtualTables::Impl *source = vtab->source;
    if (!source->file) {
        setError(base, QStringLiteral("Access数据库文件未打开：%1").arg(source->path));
        return SQLITE_ERROR;
    }
    auto cursor = std::make_unique<Cursor>();
    QString error;
    // The cursor stays in the unique_ptr until the scan is open, so the error path frees it; after
    // release SQLite owns it until xClose.
    cursor->scan = AccessTableScan::Open(*source->file, vtab->name, vtab->columns, &error);
    if (!cursor->scan) {
        setError(base, error);
        return SQLITE_ERROR;
    }
    *out = &cursor.release()->base;
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor *base)
{
    delete reinterpret_cast<Cursor *>(base);
    return SQLITE_OK;
}

int damaged(sqlite3_vtab *base, const QString &reason)
{
    auto *vtab = reinterpret_cast<VTable *>(base);
    setError(base, DamagedAccessFileText(vtab->source->path, reason));
    return SQLITE_CORRUPT;
}

int damagedRow(sqlite3_vtab_cursor *base, const char *what)
{
    auto *vtab = reinterpret_cast<VTable *>(base->pVtab);
    return damaged(base->pVtab,
                   QStringLiteral("表“%1”的%2无法读取").arg(QString::fromUtf8(vtab->name), QString::fromUtf8(what)));
}

// Where a step of the scan leaves the cursor: on a row, past the last, or
// with SQLite's error for a damaged file.
int stepped(sqlite3_vtab_cursor *base, AccessTableScan::Step step, qint64 address)
{
    auto *cursor = reinterpret_cast<Cursor *>(base);
    switch (step) {
    case AccessTableScan::Step::Row:
        cursor->rowid = address;
        return SQLITE_OK;
    case AccessTableScan::Step::End:
    case AccessTableScan::Step::Deleted:
        cursor->eof = true;
        return SQLITE_OK;
    case AccessTableScan::Step::DamagedPage:
        cursor->eof = true;
        return damagedRow(base, "数据页");
    case AccessTableScan::Step::Truncated:
        cursor->eof = true;
        return damaged(base->pVtab, QStringLiteral("文件被截断，表“%1”的数据页已缺失")
                                        .arg(QString::fromUtf8(reinterpret_cast<VTable *>(base->pVtab)->name)));
    case AccessTableScan::Step::DamagedRow:
        return damagedRow(base, "一行");
    }
    return SQLITE_ERROR;
}

int nextByAddress(sqlite3_vtab_cursor *base)
{
    auto *cursor = reinterpret_cast<Cursor *>(base);
    while (cursor->next < cursor->addresses.size()) {
        const sqlite3_int64 address = cursor->addresses[cursor->next++];
        const AccessTableScan::Step step = cursor->scan->At(address);
        // A row deleted since the index was built is passed over.
        if (step != AccessTableScan::Step::Deleted)
            return stepped(base, step, address);
    }
    cursor->eof = true;
    return SQLITE_OK;
}

int xNext(sqlite3_vtab_cursor *base)
{
    auto *cursor = reinterpret_cast<Cursor *>(base);
    if (cursor->byAddress)
        return nextByAddress(base);
    qint64 address = 0;
    const AccessTableScan::Step step = cursor->scan->Next(&address);
    return stepped(base, step, address);
}

// One scan of the table, through SQLite so that values come in the form the
// lookups compare: a statement on the same table without constraints.
std::shared_ptr<const EqualityIndex> buildIndex(VTable *vtab, int column, QString *error)
{
    AccessVirtualTables::Impl *source = vtab->source;
    const AccessTableInfo *table = source->find(vtab->name);
    if (!table) {
        *error = QStringLiteral("no table %1").arg(QString::fromUtf8(vtab->name));
        return nullptr;
    }
    // The nested statement has no condition, so its xFilter takes the scan and cannot ask for an
    // index again.
    const QByteArray sql = "SELECT rowid, " + QuoteSqlName(table->columnNames.at(size_t(column)).constData()) +
                           " FROM " + QuoteSqlName(vtab->name.constData());
    sqlite3_stmt *statement = nullptr;
    auto index = std::make_shared<EqualityIndex>();
    int rc = sqlite3_prepare_v2(source->db, sql.constData(), int(sql.size()), &statement, nullptr);
    const char kind = vtab->kinds[column];
    QByteArray key;
    // An error while stepping ends the loop like the last row does; sqlite3_finalize then returns
    // it, and the partly filled index is discarded.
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

// Starts a lookup or a scan and moves to the first row. SQLite may call it many times on one
// cursor, as for the inner table of a join, so eof and the mode are reset here.
int xFilter(sqlite3_vtab_cursor *base, int idxNum, const char *, int argc, sqlite3_value **argv)
{
    auto *cursor = reinterpret_cast<Cursor *>(base);
    auto *vtab = reinterpret_cast<VTable *>(base->pVtab);
    cursor->eof = false;
    cursor->byAddress = false;
    // Any other kind of value goes to the scan, and SQLite compares.
    if (idxNum == kByRowid && argc == 1 && sqlite3_value_type(argv[0]) == SQLITE_INTEGER) {
        const sqlite3_int64 address = sqlite3_value_int64(argv[0]);
        cursor->byAddress = true;
        cursor->addresses.clear();
        if (cursor->scan->Holds(address))
            cursor->addresses.push_back(address);
        cursor->next = 0;
        return nextByAddress(base);
    }
    if (idxNum > 0 && argc == 1) {
        const int column = idxNum - 1;
        QByteArray key;
        switch (keyOf(argv[0], vtab->kinds[column], &key)) {
        case Key::NoRow:
            cursor->eof = true;
            return SQLITE_OK;
        case Key::Value: {
            // The NUL byte parts name and number: without it table "T1" column 2 and table "T"
            // column 12 would share "T12".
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
            // A copy of the address list, empty when the key is absent, in which case
            // nextByAddress reports the end at once.
            cursor->addresses = index->value(key);
            cursor->next = 0;
            return nextByAddress(base);
        }
        case Key::Unknown:
            break;
        }
    }
    // Reached without a lookup, and for values that are left to SQLite to compare. Rewind is
    // needed because an earlier run may have left the scan part way.
    cursor->scan->Rewind();
    return xNext(base);
}

int xEof(sqlite3_vtab_cursor *base) { return reinterpret_cast<Cursor *>(base)->eof ? 1 : 0; }

int xRowid(sqlite3_vtab_cursor *base, sqlite3_int64 *rowid)
{
    *rowid = reinterpret_cast<Cursor *>(base)->rowid;
    return SQLITE_OK;
}

int xColumn(sqlite3_vtab_cursor *base, sqlite3_context *ctx, int i)
{
    auto *cursor = reinterpret_cast<Cursor *>(base);
    if (cursor->eof) {
        sqlite3_result_null(ctx);
        return SQLITE_OK;
    }
    const AccessValue value = cursor->scan->Value(i);
    switch (value.kind) {
    case AccessValue::Kind::Null:
        sqlite3_result_null(ctx);
        break;
    case AccessValue::Kind::Integer:
        sqlite3_result_int64(ctx, value.integer);
        break;
    case AccessValue::Kind::Real:
        sqlite3_result_double(ctx, value.real);
        break;
    case AccessValue::Kind::Text:
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is required because value is
        // destroyed on return.
        sqlite3_result_text(ctx, value.bytes.constData(), int(value.bytes.size()), SQLITE_TRANSIENT);
        break;
    case AccessValue::Kind::Blob:
        sqlite3_result_blob(ctx, value.bytes.constData(), int(value.bytes.size()), SQLITE_TRANSIENT);
        break;
    case AccessValue::Kind::Damaged:
        return damagedRow(base, "一个长文本或OLE值");
    }
    return SQLITE_OK;
}

sqlite3_module makeModule()
{
    // Callbacks not set below stay null; without xUpdate SQLite refuses INSERT, UPDATE and DELETE
    // on these tables.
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

void AccessVirtualTables::Impl::exec(const QByteArray &sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        throw Error(QStringLiteral("%1：%2").arg(path, text));
    }
}

void AccessVirtualTables::Impl::reopen()
{
    // Indexes hold row addresses of the former content, so they go first, whatever happens next.
    // The count moves even when the reopen fails.
    indexes.clear();
    ++generation;
    // Taken before the file is read: if another program writes in between, the kept stamp is
    // already old and the next Refresh reopens again.
    stamp = AccessFileStamp::Of(localPath);
    if (!stamp.valid)
        throw Error(QStringLiteral("数据库文件不存在：%1").arg(path));
    auto fresh = std::make_unique<AccessFile>(path);
    // ReadTables runs on the new object first, so if it throws, file still holds the previous one.
    std::vector<AccessTableInfo> now = fresh->ReadTables();
    file = std::move(fresh);
    attach(now);
}

// Detaches the tables that are gone or changed, and attaches the new ones.
// The list follows each step, so that a failure part way leaves it true.
void AccessVirtualTables::Impl::attach(const std::vector<AccessTableInfo> &now)
{
    auto holds = [](const std::vector<AccessTableInfo> &list, const AccessTableInfo &t) {
        return std::any_of(list.begin(), list.end(), [&](const AccessTableInfo &other) {
            return other.name == t.name && other.schema == t.schema;
        });
    };
    {
        // xDestroy allows the drops while this is set; the guard clears it even if exec throws.
        detaching = true;
        const auto done = qScopeGuard([this] { detaching = false; });
        for (auto it = tables.begin(); it != tables.end();) {
            if (holds(now, *it)) {
                ++it;
                continue;
            }
            exec("DROP TABLE IF EXISTS " + QuoteSqlName(it->name.constData()));
            it = tables.erase(it);
        }
    }
    for (const AccessTableInfo &t : now) {
        // A table kept by the first loop needs no statement. One whose schema changed was dropped
        // there, so its name is free to be created again.
        if (holds(tables, t))
            continue;
        // xCreate runs inside exec and looks the table up here, so the entry must be in place
        // first.
        pending.insert(t.name, t);
        const auto done = qScopeGuard([this] { pending.clear(); });
        exec("CREATE VIRTUAL TABLE " + QuoteSqlName(t.name.constData()) + " USING " + kModuleName);
        tables.push_back(t);
    }
    // Takes over order and row counts too: with B kept and C added, tables is B, C, even if the
    // file lists C, B.
    tables = now; // in the file's order
}

AccessVirtualTables::AccessVirtualTables(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}

AccessVirtualTables::~AccessVirtualTables() = default;

// SQLite passes back the Impl given as client data; deleting its owner frees the Impl too, through
// d_.
void AccessVirtualTables::destroy(void *impl) { delete static_cast<Impl *>(impl)->owner; }

AccessVirtualTables *AccessVirtualTables::Attach(sqlite3 *db, const QString &path)
{
    auto impl = std::make_unique<Impl>();
    impl->db = db;
    impl->path = path;
    impl->localPath = QFile::encodeName(path);
    Impl *source = impl.get();
    auto *tables = new AccessVirtualTables(std::move(impl));
    source->owner = tables;
    // From here the connection owns the object and frees it when it closes.
    const int rc = sqlite3_create_module_v2(db, kModuleName, &kModule, source, &AccessVirtualTables::destroy);
    // On failure SQLite has already called destroy, so tables and source are gone and the message
    // is built from path and rc alone.
    if (rc != SQLITE_OK)
        throw Error(QStringLiteral("%1：%2").arg(path, QString::fromUtf8(sqlite3_errstr(rc))));
    tables->d_->reopen();
    return tables;
}

void AccessVirtualTables::Refresh()
{
    // The test for file makes a call after a failed first open try again, whatever the stamp.
    if (d_->file && AccessFileStamp::Of(d_->localPath) == d_->stamp)
        return;
    try {
        d_->reopen();
    } catch (...) {
        d_->stamp = AccessFileStamp(); // try again at the next call
        throw;
    }
}

quint64 AccessVirtualTables::Generation() const { return d_->generation; }

QString AccessVirtualTables::Path() const { return d_->path; }

QStringList AccessVirtualTables::TableNames() const
{
    QStringList names;
    for (const AccessTableInfo &t : d_->tables)
        names.append(QString::fromUtf8(t.name));
    return names;
}

} // namespace quorix
