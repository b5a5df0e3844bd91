/*
 * Serves the sheets of a spreadsheet file as read-only SQLite virtual tables that follow the file
 * as it changes. Attach registers the module, reads the file and declares the tables, then starts
 * a watcher thread that polls the file's stamp and leaves a new reading in `ready`. Refresh moves
 * that reading to the connection's side, so the tables change at a moment the caller picks. A
 * query runs through xBestIndex, xOpen and xFilter over a Workbook that its cursor keeps alive.
 * The connection owns the whole object: dropping the module calls destroy, which also ends the
 * thread.
 */
#include "database/SpreadsheetTables.h"

#include "database/AccessFile.h"
#include "database/DatabaseErrorLog.h"
#include "platform/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quorix {
namespace {

const char kModuleName[] = "quorix_spreadsheet";

// Rows by value, for one column of one reading.
using EqualityIndex = QHash<QByteArray, std::vector<qint64>>;

// The file as found on disk; two missing files look the same.
bool sameStamp(const AccessFileStamp &a, const AccessFileStamp &b)
{
    // Validity is compared first because the other fields of an invalid stamp must not count:
    // missing against missing is equal, missing against present is not.
    return a.valid == b.valid && (!a.valid || a == b);
}

// The lock file an office suite keeps beside a file it has open.
bool lockedByOfficeSuite(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // For "budget.xlsx" these are ".~lock.budget.xlsx#", "~$budget.xlsx" and "~$dget.xlsx"; the
    // last form puts "~$" in place of the first two characters.
    const QStringList locks{QStringLiteral(".~lock.") + name + QLatin1Char('#'), QStringLiteral("~$") + name,
                            QStringLiteral("~$") + name.mid(2)};
    return std::any_of(locks.begin(), locks.end(),
                       [&](const QString &lock) { return QFileInfo::exists(info.dir().filePath(lock)); });
}

// The key a value has for "column = value" in every form SQLite holds equal
// (5 and 5.0; a text only as itself); false where the index cannot say.
bool keyOf(sqlite3_value *value, QByteArray *key)
{
    // The leading 'n' or 't' keeps a number apart from a text that happens to have the same bytes.
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
        // Large integers may share a key: 9007199254740993 rounds to the double 9007199254740992.
        // The index then offers a row too many, never one too few, and SQLite's own check of the
        // constraint drops it.
        double number = sqlite3_value_double(value);
        // -0.0 equals 0.0 but has other bytes, so both are stored as plain zero.
        if (number == 0)
            number = 0;
        *key = 'n' + QByteArray(reinterpret_cast<const char *>(&number), sizeof number);
        return true;
    }
    case SQLITE_TEXT:
        *key = 't' + QByteArray(reinterpret_cast<const char *>(sqlite3_value_text(value)), sqlite3_value_bytes(value));
        return true;
    // NULL and blobs end here. xFilter deals with NULL before it asks for a key and answers a blob
    // with a full scan.
    default:
        return false;
    }
}

// Must build the same bytes as the overload above for equal values, since one fills the index and
// the other looks it up. An empty cell gives an empty key, but indexOf leaves such cells out
// because NULL equals nothing.
QByteArray keyOf(const Workbook &book, const SheetCell &cell)
{
    switch (cell.Type) {
    case SheetCell::Kind::Integer:
    case SheetCell::Kind::Real: {
        double number = cell.Type == SheetCell::Kind::Integer ? double(cell.Integer) : cell.Real;
        if (number == 0)
            number = 0;
        return 'n' + QByteArray(reinterpret_cast<const char *>(&number), sizeof number);
    }
    case SheetCell::Kind::Text:
        return 't' + book.TextOf(cell).toByteArray();
    case SheetCell::Kind::Empty:
        break;
    }
    return {};
}

// Builds the declaration that sqlite3_declare_vtab takes: columns a and b give CREATE TABLE x(a,
// b) with each name quoted. SQLite ignores the name x. No column has a type, so no affinity turns
// the text "5" into the number 5, which agrees with the keys of keyOf. Columns keep the sheet's
// order, so SQLite's column i is column i of the sheet.
QByteArray schemaOf(const Sheet &sheet)
{
    QByteArray schema = "CREATE TABLE x(";
    for (qsizetype i = 0; i < sheet.Columns.size(); ++i) {
        if (i > 0)
            schema += ", ";
        schema += QuoteSqlName(sheet.Columns[i].toUtf8().constData());
    }
    return schema + ')';
}

} // namespace

// State shared by the connection and the watcher thread. The connection's side is used without a
// lock and must stay out of the watcher's reach; `path` and `localPath` are fixed before the
// thread starts, so both may read them.
struct SpreadsheetTables::Impl {
    // The way back from the pointer SQLite holds to the object that owns this one; destroy needs
    // it.
    SpreadsheetTables *owner = nullptr;
    sqlite3 *db = nullptr;
    QString path;
    QByteArray localPath;

    // The connection's side.
    std::shared_ptr<const Workbook> current;
    struct Table {
        QByteArray name;
        // Also tells whether a table changed: a different column list gives a different text.
        QByteArray schema;
        int sheet = 0; // in `current`
    };
    std::vector<Table> tables;
    // Hands xCreate the schema of the table being created; filled just before the CREATE and
    // cleared right after it.
    QHash<QByteArray, Table> pending; // while attaching
    // Lets xDestroy tell a drop made by take from a DROP TABLE in a user's statement.
    bool detaching = false;
    // Goes up by one with each reading taken in, even if no table was added or dropped.
    quint64 generation = 0;
    // Keyed by table and column as indexOf builds it. Holds row numbers, which mean nothing in
    // another reading, so take empties it.
    QHash<QByteArray, std::shared_ptr<const EqualityIndex>> indexes; // of `current`

    // Between the connection and the watcher.
    mutable std::mutex mutex;
    // Wakes the watcher early for a stop or a new interval, and wakes WaitForReading after an
    // attempt.
    std::condition_variable changed;
    std::shared_ptr<const Workbook> ready; // read, not yet taken in
    quint64 readings = 0;                  // finished attempts
    QString problem;
    bool stop = false;
    std::chrono::milliseconds interval{500};
    AccessFileStamp read; // what the last attempt read
    std::thread watcher;

    ~Impl()
    {
        {
            // Set under the mutex so that the watcher cannot test `stop` and then miss the
            // notification on its way into the wait.
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        // Attach can throw before the thread is started, and then there is nothing to join.
        if (watcher.joinable())
            watcher.join();
    }

    void watch();
    void take(std::shared_ptr<const Workbook> book);
    void exec(const QByteArray &sql);
    const Table *find(const QByteArray &name) const
    {
        for (const Table &t : tables) {
            if (t.name == name)
                return &t;
        }
        return nullptr;
    }
};

namespace {

// SQLite sees only `base`; it has to stay the first member for the casts back to VTable to hold.
// The same goes for Cursor.
struct VTable {
    sqlite3_vtab base{};
    SpreadsheetTables::Impl *source = nullptr;
    QByteArray name;
};

struct Cursor {
    sqlite3_vtab_cursor base{};
    std::shared_ptr<const Workbook> book; // the reading this statement sees to its end
    const Sheet *sheet = nullptr;
    qint64 row = 0; // zero-based; rowid is row + 1
    bool eof = true;
    // Lookups: the rows to visit, else every row.
    bool byList = false;
    std::vector<qint64> rows;
    size_t next = 0;
};

// SQLite releases zErrMsg with sqlite3_free, so the text must come from sqlite3_mprintf. Passing
// it through "%s" keeps a percent sign in it from being read as a format.
void setError(sqlite3_vtab *vtab, const QString &text)
{
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", text.toUtf8().constData());
}

// Works only for a name that take has put in `pending`, so a CREATE VIRTUAL TABLE written by a
// user fails with the message below. argv[2] is the table's name.
int xCreate(sqlite3 *db, void *aux, int argc, const char *const *argv, sqlite3_vtab **out, char **error)
{
    auto *source = static_cast<SpreadsheetTables::Impl *>(aux);
    const QByteArray name = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const auto it = source->pending.constFind(name);
    if (it == source->pending.constEnd()) {
        *error = sqlite3_mprintf("no sheet %s in %s", name.constData(), source->localPath.constData());
        return SQLITE_ERROR;
    }
    const int rc = sqlite3_declare_vtab(db, it->schema.constData());
    if (rc != SQLITE_OK)
        return rc;
    auto *vtab = new VTable;
    vtab->source = source;
    vtab->name = name;
    *out = &vtab->base;
    return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab *vtab)
{
    sqlite3_free(vtab->zErrMsg);
    delete reinterpret_cast<VTable *>(vtab);
    return SQLITE_OK;
}

// On refusal the table object is left alive, because SQLite keeps using it after a failed drop.
int xDestroy(sqlite3_vtab *base)
{
    if (!reinterpret_cast<VTable *>(base)->source->detaching) {
        setError(base, QStringLiteral("电子表格是只读的，不能删除表"));
        return SQLITE_READONLY;
    }
    return xDisconnect(base);
}

// Plan numbers passed from xBestIndex to xFilter: -1 is a rowid lookup, 0 a full scan, and n + 1 a
// lookup in column n, so column 0 is plan 1.
constexpr int kByRowid = -1;

// A sheet is read row by row, or for "rowid = value" at that row, or for
// "column = value" through an index of that column made on first use.
int xBestIndex(sqlite3_vtab *base, sqlite3_index_info *info)
{
    const auto *vtab = reinterpret_cast<VTable *>(base);
    const SpreadsheetTables::Impl *source = vtab->source;
    const auto *table = source->find(vtab->name);
    // At least 1, which keeps log2 below from going negative; 1000 is a stand-by guess when the
    // table is not found.
    const double rows =
        std::max(1.0, table && source->current ? double(source->current->Sheets[size_t(table->sheet)].Rows) : 1000.0);
    double out = rows;
    int equality = -1, byRowid = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &c = info->aConstraint[i];
        // An unusable constraint depends on a table not yet read in this join order, so its value
        // would not be there for xFilter.
        if (!c.usable)
            continue;
        // Rough guesses: of 10000 rows, one equality leaves 1000 and one "<" leaves 5000.
        out /= c.op == SQLITE_INDEX_CONSTRAINT_EQ ? 10 : 2;
        // Keys match byte for byte. Under another collation, such as NOCASE, the index would miss
        // rows that SQLite counts as equal, and SQLite cannot bring back rows it was never given.
        if (equality < 0 && c.op == SQLITE_INDEX_CONSTRAINT_EQ && c.iColumn >= 0 &&
            qstricmp(sqlite3_vtab_collation(info, i), "BINARY") == 0)
            equality = i;
        if (byRowid < 0 && c.op == SQLITE_INDEX_CONSTRAINT_EQ && c.iColumn < 0)
            byRowid = i;
    }
    if (byRowid >= 0) {
        // Makes the value argv[0] in xFilter. `omit` stays unset, so SQLite tests the rows again,
        // which the scan in xFilter for a non-integer rowid relies on.
        info->aConstraintUsage[byRowid].argvIndex = 1;
        info->idxNum = kByRowid;
        info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
        info->estimatedRows = 1;
        info->estimatedCost = 1;
        return SQLITE_OK;
    }
    info->estimatedRows = sqlite3_int64(std::max(1.0, out));
    if (equality < 0) {
        info->estimatedCost = rows;
        return SQLITE_OK;
    }
    info->aConstraintUsage[equality].argvIndex = 1; // SQLite still checks the rows it gets
    info->idxNum = info->aConstraint[equality].iColumn + 1;
    // For 1024 rows this is 20 against 1024 for a scan, so a join prefers the lookup.
    info->estimatedCost = 10 + std::log2(rows);
    return SQLITE_OK;
}

int xOpen(sqlite3_vtab *base, sqlite3_vtab_cursor **out)
{
    auto *vtab = reinterpret_cast<VTable *>(base);
    const SpreadsheetTables::Impl *source = vtab->source;
    const auto *table = source->find(vtab->name);
    if (!table || !source->current) {
        setError(base, QStringLiteral("电子表格中没有工作表“%1”").arg(QString::fromUtf8(vtab->name)));
        return SQLITE_ERROR;
    }
    auto cursor = std::make_unique<Cursor>();
    // Sharing the reading, rather than looking at `current` on each step, lets Refresh replace it
    // while this statement is still running. `sheet` points into it and lives as long.
    cursor->book = source->current;
    cursor->sheet = &cursor->book->Sheets[size_t(table->sheet)];
    *out = &cursor.release()->base;
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor *base)
{
    delete reinterpret_cast<Cursor *>(base);
    return SQLITE_OK;
}

int xNext(sqlite3_vtab_cursor *base)
{
    auto *cursor = reinterpret_cast<Cursor *>(base);
    // With rows {3, 7}, the call from xFilter lands on 3, the next on 7, and the third sets eof;
    // an empty list is at its end at once.
    if (cursor->byList) {
        if (cursor->next < cursor->rows.size())
            cursor->row = cursor->rows[cursor->next++];
        else
            cursor->eof = true;
        return SQLITE_OK;
    }
    if (++cursor->row >= cursor->sheet->Rows)
        cursor->eof = true;
    return SQLITE_OK;
}

// Gives the column's index, building it in one pass over the sheet on first use. A cursor still on
// an older reading gets one of its own that is not stored, since the cache belongs to `current`.
// Rows are added in ascending order, so lookups return them in sheet order.
std::shared_ptr<const EqualityIndex> indexOf(VTable *vtab, const Cursor &cursor, int column)
{
    SpreadsheetTables::Impl *source = vtab->source;
    // The zero byte keeps names apart: without it, table "a1" column 2 and table "a" column 12
    // would both be "a12".
    const QByteArray name = vtab->name + '\0' + QByteArray::number(column);
    if (cursor.book == source->current) {
        if (std::shared_ptr<const EqualityIndex> index = source->indexes.value(name))
            return index;
    }
    auto index = std::make_shared<EqualityIndex>();
    const Sheet &sheet = *cursor.sheet;
    for (qint64 r = 0; r < sheet.Rows; ++r) {
        const SheetCell &cell = sheet.At(r, column);
        if (cell.Type != SheetCell::Kind::Empty)
            (*index)[keyOf(*cursor.book, cell)].push_back(r);
    }
    if (cursor.book == source->current)
        source->indexes.insert(name, index);
    return index;
}

int xFilter(sqlite3_vtab_cursor *base, int idxNum, const char *, int argc, sqlite3_value **argv)
{
    auto *cursor = reinterpret_cast<Cursor *>(base);
    auto *vtab = reinterpret_cast<VTable *>(base->pVtab);
    // SQLite may filter one cursor many times, for instance once per outer row of a join, so
    // everything the last run left is reset.
    cursor->eof = false;
    cursor->byList = false;
    cursor->row = 0;
    if (idxNum == kByRowid && argc == 1) {
        cursor->byList = true;
        cursor->rows.clear();
        cursor->next = 0;
        // A rowid outside 1 to Rows, or NULL, leaves the list empty and so yields no row. A value
        // such as 5.0 is left to a full scan.
        if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER) {
            const sqlite3_int64 rowid = sqlite3_value_int64(argv[0]);
            if (rowid >= 1 && rowid <= cursor->sheet->Rows)
                cursor->rows.push_back(rowid - 1);
        } else if (sqlite3_value_type(argv[0]) != SQLITE_NULL) {
            cursor->byList = false; // SQLite compares what a scan gives
        }
        if (cursor->byList)
            return xNext(base);
    } else if (idxNum > 0 && argc == 1 && idxNum - 1 < cursor->sheet->Columns.size()) {
        QByteArray key;
        // "column = NULL" is true for no row.
        if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
            cursor->eof = true;
            return SQLITE_OK;
        }
        if (keyOf(argv[0], &key)) {
            cursor->byList = true;
            cursor->rows = indexOf(vtab, *cursor, idxNum - 1)->value(key);
            cursor->next = 0;
            return xNext(base);
        }
    }
    // Full scans, including the fallbacks above, start here at row 0; an empty sheet has no such
    // row and must begin at its end.
    cursor->eof = cursor->sheet->Rows == 0;
    return SQLITE_OK;
}

int xEof(sqlite3_vtab_cursor *base) { return reinterpret_cast<Cursor *>(base)->eof ? 1 : 0; }

// The rowid is the record's place in this reading, so after the file changes the same number may
// mean another record.
int xRowid(sqlite3_vtab_cursor *base, sqlite3_int64 *rowid)
{
    *rowid = reinterpret_cast<Cursor *>(base)->row + 1;
    return SQLITE_OK;
}

int xColumn(sqlite3_vtab_cursor *base, sqlite3_context *ctx, int i)
{
    const auto *cursor = reinterpret_cast<Cursor *>(base);
    if (cursor->eof || i < 0 || i >= cursor->sheet->Columns.size()) {
        sqlite3_result_null(ctx);
        return SQLITE_OK;
    }
    const SheetCell &cell = cursor->sheet->At(cursor->row, i);
    switch (cell.Type) {
    case SheetCell::Kind::Empty:
        sqlite3_result_null(ctx);
        break;
    case SheetCell::Kind::Integer:
        sqlite3_result_int64(ctx, cell.Integer);
        break;
    case SheetCell::Kind::Real:
        sqlite3_result_double(ctx, cell.Real);
        break;
    case SheetCell::Kind::Text: {
        const QByteArrayView text = cursor->book->TextOf(cell);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which belong to a reading that may be
        // freed once the cursor closes.
        sqlite3_result_text(ctx, text.data(), int(text.size()), SQLITE_TRANSIENT);
        break;
    }
    }
    return SQLITE_OK;
}

// xUpdate stays null, which is how SQLite knows that the tables take no INSERT, UPDATE or DELETE.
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

// SQLite keeps the pointer to this structure, so it has to outlive the connections that use it.
const sqlite3_module kModule = makeModule();

} // namespace

void SpreadsheetTables::Impl::exec(const QByteArray &sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied before the message is freed; sqlite3_errmsg stands in when SQLite gave none.
        const QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        throw Error(QStringLiteral("%1：%2").arg(path, text));
    }
}

// Detaches the tables that are gone or changed and attaches the new ones; the
// list follows each step, so a failure part way leaves it true.
void SpreadsheetTables::Impl::take(std::shared_ptr<const Workbook> book)
{
    std::vector<Table> now;
    QSet<QByteArray> names;
    for (size_t i = 0; i < book->Sheets.size(); ++i) {
        const Sheet &sheet = book->Sheets[i];
        const QByteArray name = sheet.Name.toUtf8();
        // A sheet without a heading row has no columns to declare; names
        // compare without case in SQL, so the first of a pair wins.
        if (sheet.Columns.isEmpty() || name.isEmpty() || names.contains(name.toLower()))
            continue;
        names.insert(name.toLower());
        now.push_back(Table{name, schemaOf(sheet), int(i)});
    }
    current = std::move(book);
    indexes.clear();
    ++generation;
    // The sheet's position is left out on purpose: if a new sheet pushes "A" from place 0 to 1,
    // its table stays attached and only the entry in `attached` gets the new place.
    auto holds = [](const std::vector<Table> &list, const Table &t) {
        return std::any_of(list.begin(), list.end(),
                           [&](const Table &other) { return other.name == t.name && other.schema == t.schema; });
    };
    {
        detaching = true;
        // Resets the flag even when exec throws; otherwise users could drop tables from then on.
        const auto done = qScopeGuard([this] { detaching = false; });
        // Drops come before creations because a sheet whose columns changed comes back under the
        // same name.
        for (auto it = tables.begin(); it != tables.end();) {
            if (holds(now, *it)) {
                ++it;
                continue;
            }
            exec("DROP TABLE IF EXISTS " + QuoteSqlName(it->name.constData()));
            it = tables.erase(it);
        }
    }
    std::vector<Table> attached;
    for (const Table &t : now) {
        if (!holds(tables, t)) {
            pending.insert(t.name, t);
            const auto done = qScopeGuard([this] { pending.clear(); });
            try {
                exec("CREATE VIRTUAL TABLE " + QuoteSqlName(t.name.constData()) + " USING " + kModuleName);
            } catch (const Error &e) {
                // A name SQLite keeps for itself ("sqlite_…"): that sheet is left out.
                DatabaseErrorLog().Append(e.message());
                continue;
            }
        }
        attached.push_back(t); // with its place in the new reading
    }
    tables = std::move(attached);
}

void SpreadsheetTables::Impl::watch()
{
    // Read without the lock: once the thread runs, only this function writes `read`.
    AccessFileStamp seen = read;
    std::unique_lock lock(mutex);
    while (!stop) {
        changed.wait_for(lock, interval);
        if (stop)
            break;
        // The lock is released for the disk work here and for the reading below, so that Refresh
        // and Problem never wait for a slow file.
        lock.unlock();
        const AccessFileStamp now = AccessFileStamp::Of(localPath);
        // Read once the file has stayed the same for a whole interval, so
        // that a file still being written is not taken.
        const bool settled = sameStamp(now, seen);
        seen = now;
        lock.lock();
        // With the interval at 500 ms, a save is noticed at one tick (differs from `seen`) and
        // read at the next if the stamp has held. A file equal to `read` needs no work.
        if (!settled || sameStamp(now, read))
            continue;
        lock.unlock();
        QString error;
        std::shared_ptr<const Workbook> book = now.valid ? ReadFile(path, &error) : nullptr;
        if (!now.valid)
            error = QStringLiteral("电子表格文件“%1”不存在或已被删除").arg(path);
        // A stamp that moved during the reading may mean a mix of old and new bytes, so the result
        // is thrown away.
        const AccessFileStamp after = AccessFileStamp::Of(localPath);
        lock.lock();
        if (!sameStamp(after, now))
            continue; // changed while it was read: read again once it settles
        // Recorded for failures too, so a broken or missing file is not tried again at every tick,
        // only after its stamp changes.
        read = now;
        ++readings;
        if (book) {
            // Replaces a reading that Refresh has not fetched yet; only the newest counts.
            // Clearing `problem` lets the same failure be logged again later.
            ready = std::move(book);
            problem.clear();
        } else {
            if (lockedByOfficeSuite(path))
                error += QStringLiteral("（文件正被其他程序打开）");
            if (error != problem) {
                problem = error;
                // Once per failure; the previous reading keeps answering.
                DatabaseErrorLog().Append(problem + QStringLiteral("；继续使用上次读取的内容"));
            }
        }
        changed.notify_all();
    }
}

SpreadsheetTables::SpreadsheetTables(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}

SpreadsheetTables::~SpreadsheetTables() = default;

// Called by SQLite with the Impl pointer given at registration. Deleting the owner deletes the
// Impl with it, whose destructor joins the watcher.
void SpreadsheetTables::destroy(void *impl) { delete static_cast<Impl *>(impl)->owner; }

// Uses no shared state, so Attach and the watcher thread can both call it. Returns null with
// `error` set when the file cannot be opened, is too large or cannot be parsed.
std::shared_ptr<const Workbook> SpreadsheetTables::ReadFile(const QString &path, QString *error,
                                                            const SpreadsheetLimits &limits)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("电子表格文件“%1”无法打开：%2").arg(path, file.errorString());
        return nullptr;
    }
    // Spares loading a file already known to be too large. The shift turns bytes into MB:
    // 268435456 >> 20 is 256.
    if (file.size() > limits.MaxFileBytes) {
        *error = QStringLiteral("电子表格文件“%1”过大（超过%2 MB）").arg(path).arg(limits.MaxFileBytes >> 20);
        return nullptr;
    }
    // Not read(MaxFileBytes + 1), which sets that much memory aside first.
    const QByteArray bytes = file.readAll();
    // Checked again on what was actually read, since the file may have grown after size() was
    // asked.
    if (bytes.size() > limits.MaxFileBytes) {
        *error = QStringLiteral("电子表格文件“%1”过大（超过%2 MB）").arg(path).arg(limits.MaxFileBytes >> 20);
        return nullptr;
    }
    auto book = std::make_shared<Workbook>();
    QString reason;
    if (!ReadSpreadsheet(bytes, SniffSpreadsheet(bytes, name), QFileInfo(path).completeBaseName(), book.get(), &reason,
                         limits)) {
        *error = QStringLiteral("电子表格文件“%1”无法读取：%2").arg(path, reason);
        return nullptr;
    }
    return book;
}

SpreadsheetTables *SpreadsheetTables::Attach(sqlite3 *db, const QString &path)
{
    auto impl = std::make_unique<Impl>();
    impl->db = db;
    impl->path = path;
    impl->localPath = QFile::encodeName(path);
    Impl *source = impl.get();
    auto *tables = new SpreadsheetTables(std::move(impl));
    source->owner = tables;
    // From here the connection owns the object and frees it when it closes.
    const int rc = sqlite3_create_module_v2(db, kModuleName, &kModule, source, &SpreadsheetTables::destroy);
    // On failure SQLite has already called destroy, so `source` and `tables` are gone; the message
    // uses the parameter `path`.
    if (rc != SQLITE_OK)
        throw Error(QStringLiteral("%1：%2").arg(path, QString::fromUtf8(sqlite3_errstr(rc))));
    // Taken before the reading: a change made meanwhile then differs from `read`, and the watcher
    // picks it up.
    const AccessFileStamp stamp = AccessFileStamp::Of(source->localPath);
    if (!stamp.valid)
        throw Error(QStringLiteral("电子表格文件不存在：%1").arg(path));
    QString error;
    std::shared_ptr<const Workbook> book = ReadFile(path, &error);
    if (!book)
        throw Error(error);
    source->read = stamp;
    source->readings = 1;
    source->take(std::move(book));
    // Started last, so the lines above may set shared fields without the lock and a throw leaves
    // no thread behind.
    source->watcher = std::thread([source] { source->watch(); });
    return tables;
}

// Belongs to the connection's side, since it drops and creates tables there. Does nothing when no
// new reading waits.
void SpreadsheetTables::Refresh()
{
    std::shared_ptr<const Workbook> book;
    {
        // Held only for the hand-over; take runs SQL and must not hold up the watcher.
        std::lock_guard lock(d_->mutex);
        book = std::move(d_->ready);
        d_->ready.reset();
    }
    if (!book)
        return;
    try {
        d_->take(std::move(book));
    } catch (const Error &e) {
        // The tables stay as far as they got; the next reading tries again.
        DatabaseErrorLog().Append(e.message());
    }
}

// 1 after Attach. A caller can compare it with an earlier value to learn that the contents were
// replaced.
quint64 SpreadsheetTables::Generation() const { return d_->generation; }

QString SpreadsheetTables::Path() const { return d_->path; }

// Lists attached tables only; sheets that take skipped or SQLite refused are absent.
QStringList SpreadsheetTables::TableNames() const
{
    QStringList names;
    for (const Impl::Table &t : d_->tables)
        names.append(QString::fromUtf8(t.name));
    return names;
}

// Empty after a successful reading. Locked because the watcher writes it.
QString SpreadsheetTables::Problem() const
{
    std::lock_guard lock(d_->mutex);
    return d_->problem;
}

// The returned pointer keeps that reading alive even after Refresh moves on.
std::shared_ptr<const Workbook> SpreadsheetTables::Current() const { return d_->current; }

void SpreadsheetTables::SetPollInterval(std::chrono::milliseconds interval)
{
    {
        std::lock_guard lock(d_->mutex);
        d_->interval = interval;
    }
    // Ends the wait in progress; otherwise the new interval would count only after the old one had
    // run out.
    d_->changed.notify_all();
}

// True once the last attempt matches the file on disk, even if that attempt failed. It does not
// touch the tables; Refresh still has to take the reading in.
bool SpreadsheetTables::WaitForReading(std::chrono::milliseconds timeout)
{
    // One fixed deadline, so repeated wake-ups do not stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    {
        std::unique_lock lock(d_->mutex);
        for (;;) {
            // Asked anew after each wake-up, as the file may have changed again in the meantime.
            const AccessFileStamp now = AccessFileStamp::Of(d_->localPath);
            if (sameStamp(now, d_->read))
                break;
            if (d_->changed.wait_until(lock, deadline) == std::cv_status::timeout)
                return false;
        }
    }
    return true;
}

} // namespace quorix
