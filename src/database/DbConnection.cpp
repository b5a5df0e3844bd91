/*
 * Keeps one Qt SQL connection under a name of its own and runs listings and statements over it.
 * Open resolves the connection string; the private open registers the driver, opens the database
 * and, for an Access file or a spreadsheet, attaches virtual tables to it. Methods look the
 * connection up by name when they need it and keep no QSqlDatabase between calls, since Qt wants
 * no copy in use when a connection is removed. A caller whose statement fails calls NoteFailure,
 * and ReopenIfLost before its next statement.
 */
#include "database/DbConnection.h"

#include "database/AccessVirtualTables.h"
#include "database/ConnectionString.h"
#include "database/SpreadsheetTables.h"
#include "platform/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <atomic>

#include <sys/stat.h>

namespace quorix {
namespace {

const QString kSqliteDriver = QStringLiteral("QSQLITE");

// Gives each object its own connection name, the first being "quorix-db-0"; addDatabase would
// replace a connection that already had the name.
std::atomic<int> connectionCounter{0};
std::atomic<quint64> openingCounter{0};

// Attaches the Access file's tables to the open SQLite connection `db`; the
// error text when that fails.
QString attachAccessFile(const QSqlDatabase &db, const QString &path, AccessVirtualTables **tables)
{
    const QVariant handle = db.driver()->handle();
    // The type name is compared before the cast below, because a handle of another type must not
    // be read as sqlite3*.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return QStringLiteral("数据库驱动不可用：%1").arg(kSqliteDriver);
    try {
        *tables = AccessVirtualTables::Attach(*static_cast<sqlite3 *const *>(handle.constData()), path);
    } catch (const Error &e) {
        // Turned into text instead of passed on, so that open() can let go of its QSqlDatabase and
        // remove the connection before it throws.
        return e.message();
    }
    return {};
}

// The same contract as attachAccessFile: empty text means success, and *tables is set only when
// Attach returns.
QString attachSpreadsheet(const QSqlDatabase &db, const QString &path, SpreadsheetTables **tables)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return QStringLiteral("数据库驱动不可用：%1").arg(kSqliteDriver);
    try {
        *tables = SpreadsheetTables::Attach(*static_cast<sqlite3 *const *>(handle.constData()), path);
    } catch (const Error &e) {
        return e.message();
    }
    return {};
}

// SQLite opens the file as the connection opens: what the path names right
// after is the file it reads.
std::optional<DbConnection::OpenedFile> openedFile(const QString &path)
{
    struct stat st {};
    // An in-memory database, or a path that stat cannot examine, has no file identity to record.
    if (path.isEmpty() || path == QLatin1String(":memory:") || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return DbConnection::OpenedFile{QFileInfo(path).absoluteFilePath(), quint64(st.st_dev), quint64(st.st_ino)};
}

} // namespace

DbConnection::DbConnection() : name_(QStringLiteral("quorix-db-%1").arg(connectionCounter.fetch_add(1))) {}

DbConnection::~DbConnection() { Close(); }

void DbConnection::Open(const QString &connectString)
{
    // Closed before the string is resolved, so a rejected string also leaves the connection
    // closed. Close() must not clear connectString_: ReopenIfLost passes that very member in by
    // reference.
    Close();
    open(ResolveConnectString(connectString), connectString);
}

void DbConnection::OpenSqliteFileForReading(const QString &path)
{
    DbTarget target;
    target.Driver = kSqliteDriver;
    target.DatabaseName = path;
    target.Options = QStringLiteral("QSQLITE_OPEN_READONLY");
    // The empty connection string keeps ReopenIfLost from ever reopening this kind of connection.
    open(target, QString());
}

void DbConnection::open(const DbTarget &target, const QString &connectString)
{
    Close();
    QString error;
    {
        // Lives in a block of its own: the handle has to be gone before removeDatabase below, so a
        // failure is carried out in `error` and thrown afterwards.
        QSqlDatabase db = QSqlDatabase::addDatabase(target.Driver, name_);
        if (!db.isValid())
            error = QStringLiteral("数据库驱动不可用：%1").arg(target.Driver);
        else {
            db.setDatabaseName(target.DatabaseName);
            db.setUserName(target.UserName);
            db.setPassword(target.Password);
            db.setConnectOptions(target.Options);
            if (!db.open())
                error = db.lastError().text();
            else if (!target.AccessFile.isEmpty())
                error = attachAccessFile(db, target.AccessFile, &access_);
            else if (!target.SpreadsheetFile.isEmpty())
                error = attachSpreadsheet(db, target.SpreadsheetFile, &sheets_);
            else if (target.Driver == kSqliteDriver)
                sqliteFile_ = openedFile(target.DatabaseName);
        }
    }
    if (!error.isEmpty()) {
        QSqlDatabase::removeDatabase(name_);
        throw Error(error);
    }
    connectString_ = connectString;
    // Drawn from a counter shared by all connections and starting at 1, so versions from two
    // openings never compare equal, even when SQLite's own counters happen to match; 0 means never
    // opened.
    opening_ = openingCounter.fetch_add(1) + 1;
    lost_ = false;
    // A working connection forgets the last attempt, so the next loss is answered at once and not
    // after the delay.
    lastReopen_.invalidate();
}

void DbConnection::Close()
{
    access_ = nullptr; // freed with the SQLite connection
    sheets_ = nullptr;
    sqliteFile_.reset();
    if (!QSqlDatabase::contains(name_))
        return;
    {
        // `false` keeps Qt from opening the connection merely because it is looked up; the inner
        // block again ends the handle before the removal.
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

bool DbConnection::IsOpen() const
{
    return QSqlDatabase::contains(name_) && QSqlDatabase::database(name_, false).isOpen();
}

QStringList DbConnection::TableNames() const
{
    if (!IsOpen())
        throw Error(QStringLiteral("数据库未连接"));
    Refresh();
    // The attached tables list themselves; the SQLite connection beneath them is only their host.
    if (access_)
        return access_->TableNames();
    if (sheets_)
        return sheets_->TableNames();
    const QSqlDatabase db = QSqlDatabase::database(name_, false);
    QStringList names;
    const QStringList all = db.tables(QSql::Tables);
    for (const QString &t : all) {
        // SQLite's own tables, and Access's, are listed with the user tables by some drivers.
        if (t.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive) ||
            t.startsWith(QLatin1String("MSys"), Qt::CaseInsensitive))
            continue;
        names.append(t);
    }
    return names;
}

QStringList DbConnection::ColumnNames(const QString &table) const
{
    if (!IsOpen())
        throw Error(QStringLiteral("数据库未连接"));
    Refresh();
    const QSqlRecord record = QSqlDatabase::database(name_, false).record(table);
    QStringList names;
    for (int i = 0; i < record.count(); ++i)
        names.append(record.fieldName(i));
    return names;
}

// A connection that is registered but no longer open counts as dead; one that was closed and
// removed does not, as there is nothing to lose.
bool DbConnection::connectionDead() const
{
    if (!QSqlDatabase::contains(name_))
        return false;
    const QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (!db.isOpen())
        return true;
    if (db.driverName() != QLatin1String("QODBC"))
        return false; // SQLite: a file, nothing to lose
    // The ODBC driver's handle is the connection's SQLHDBC.
    const QVariant handle = db.driver()->handle();
    // The handle's bytes are read as an SQLHDBC only when the size fits; otherwise the loss cannot
    // be told and is not assumed.
    if (!handle.isValid() || handle.metaType().sizeOf() != sizeof(SQLHDBC))
        return false;
    SQLHDBC dbc = *static_cast<const SQLHDBC *>(handle.constData());
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc = SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

void DbConnection::NoteFailure()
{
    // Once set, the loss stays until an opening succeeds, and the driver is not asked again
    // meanwhile.
    if (!lost_ && connectionDead())
        lost_ = true;
}

void DbConnection::ReopenIfLost()
{
    if (!lost_ || connectString_.isEmpty())
        return;
    if (lastReopen_.isValid() && lastReopen_.elapsed() < reopenDelay_.count())
        return;
    // Started before the attempt, so one that throws counts too. With the default 5000 ms, a call
    // 2000 ms after a failed attempt returns without trying, and the caller finds the connection
    // closed.
    lastReopen_.start();
    Open(connectString_); // clears the loss when it works
}

std::optional<DbDataVersion> DbConnection::DataVersion() const
{
    if (!IsOpen())
        throw Error(QStringLiteral("数据库未连接"));
    if (QSqlDatabase::database(name_, false).driverName() != kSqliteDriver)
        return std::nullopt;
    DbDataVersion version;
    version.Opening = opening_;
    // data_version moves when another connection (another program) commits;
    // total_changes counts what this one wrote.
    ForEachRow(QStringLiteral("pragma data_version"), {},
               [&](const QSqlQuery &q) { version.Others = q.value(0).toLongLong(); });
    ForEachRow(QStringLiteral("select total_changes()"), {},
               [&](const QSqlQuery &q) { version.Own = q.value(0).toLongLong(); });
    // The file's changes do not pass through SQLite's commits, so the reader's generation takes
    // the place of data_version.
    if (access_)
        version.Others = qint64(access_->Generation());
    if (sheets_)
        version.Others = qint64(sheets_->Generation());
    return version;
}

void DbConnection::ForEachRow(const QString &sql, const QVariantList &values,
                              const std::function<void(const QSqlQuery &)> &row) const
{
    if (!IsOpen())
        throw Error(QStringLiteral("数据库未连接"));
    QSqlQuery q(QSqlDatabase::database(name_, false));
    // Rows are handed on once and not revisited, so Qt need not cache them.
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw Error(q.lastError().text());
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw Error(q.lastError().text());
    while (q.next())
        row(q);
    // next() returns false at the end and on an error alike, so only this check tells them apart;
    // rows handed over before the error are not taken back.
    if (q.lastError().isValid())
        throw Error(q.lastError().text());
}

// At most one of the two is set, as open() attaches one kind of file; over other databases this
// does nothing.
void DbConnection::Refresh() const
{
    if (access_)
        access_->Refresh();
    if (sheets_)
        sheets_->Refresh();
}

} // namespace quorix
