/*
 * Turns ADO-style connection strings into open Qt SQL connections and reads query results through
 * them. ResolveConnectString picks the driver and database from the parsed string; DbConnection
 * registers a Qt connection under its own name and attaches the tables of an Access file when the
 * target has one. DbQuery finds the connection by that name, refreshes it, and copies the whole
 * result into its own rows and its model. The connection must therefore be open, and still exist,
 * whenever a query opens, but not while the rows are read afterwards.
 */
#include "platform/Database.h"

#include "platform/AccessTables.h"
#include "platform/Error.h"
#include "platform/ProgramDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <atomic>

namespace quorix {
namespace {

const QString kSqliteDriver = QStringLiteral("QSQLITE");
const QString kOdbcDriver = QStringLiteral("QODBC");

// The dot keeps a longer word from matching: "MSDASQL.1" is accepted for "MSDASQL", "MSDASQLX" is
// not.
bool isProvider(const QString &provider, const QString &name)
{
    // "MSDASQL" and "MSDASQL.1", "Microsoft.Jet.OLEDB.4.0" in any case.
    return provider.compare(name, Qt::CaseInsensitive) == 0 ||
           provider.startsWith(name + QLatin1Char('.'), Qt::CaseInsensitive);
}

// Paths stored by the Windows program use backslashes; relative ones start at the program folder.
QString databasePath(QString path)
{
    path = path.trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Returned empty so that requireFile can report the missing Data Source; joined to the program
    // folder it would name that folder instead.
    if (path.isEmpty())
        return path;
    if (QDir::isRelativePath(path))
        path = QDir(ProgramDir()).filePath(path);
    return QDir::cleanPath(path);
}

// Checked before opening because SQLite, as Qt opens it by default, would create a missing file as
// an empty database.
void requireFile(const QString &path)
{
    if (path.isEmpty())
        throw Error(QStringLiteral("连接字符串中没有数据库文件 (Data Source)"));
    if (!QFileInfo(path).isFile())
        throw Error(QStringLiteral("数据库文件不存在：%1").arg(path));
}

DbTarget sqliteTarget(const QString &path, bool readOnly)
{
    requireFile(path);
    DbTarget t;
    t.Driver = kSqliteDriver;
    t.DatabaseName = path;
    if (readOnly)
        t.Options = QStringLiteral("QSQLITE_OPEN_READONLY");
    return t;
}

// Characters that ODBC data source names may not hold (ODBC's own rule).
bool validDsnName(const QString &name)
{
    // The name is placed behind "DSN=" in the driver's text, where a ';' would start another
    // keyword.
    static const QString invalid = QStringLiteral("[]{}(),;?*=!@\\");
    for (QChar c : name) {
        if (invalid.contains(c) || c.unicode() < 0x20)
            return false;
    }
    // Qt's ODBC driver takes a name containing ".dsn" for a file DSN.
    return !name.isEmpty() && !name.contains(QLatin1String(".dsn"), Qt::CaseInsensitive);
}

// Gives each DbConnection a name of its own; Qt replaces an existing connection when a name is
// used again.
std::atomic<int> connectionCounter{0};

QString valueText(const QVariant &v) { return v.isNull() ? QString() : v.toString(); }

// Attaches the Access file's tables to the open SQLite connection `db`; the
// error text when that fails.
QString attachAccessFile(const QSqlDatabase &db, const QString &path, AccessTables **tables)
{
    // The variant holds a sqlite3 pointer, so its data is a pointer to that pointer. The type name
    // has to be checked before the cast, which checks nothing itself.
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return QStringLiteral("数据库驱动不可用：%1").arg(kSqliteDriver);
    try {
        *tables = AccessTables::Attach(*static_cast<sqlite3 *const *>(handle.constData()), path);
    } catch (const Error &e) {
        return e.message();
    }
    return {};
}

} // namespace

// Walks the string once and keeps items in order, duplicates included. For Data Source="a;b";X=1
// the first item has the value a;b, ValueStart 12 and ValueLength 5, the quotes counted in the
// length but not in the value.
QList<ConnectItem> ParseConnectString(const QString &s)
{
    QList<ConnectItem> items;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        // key: up to '=' or ';'
        const qsizetype keyStart = i;
        while (i < n && s[i] != QLatin1Char('=') && s[i] != QLatin1Char(';'))
            ++i;
        const QString key = s.mid(keyStart, i - keyStart).trimmed();
        if (i >= n || s[i] == QLatin1Char(';')) {
            ++i; // an item without '=' carries nothing
            continue;
        }
        ++i; // '='
        while (i < n && s[i] == QLatin1Char(' '))
            ++i;
        const qsizetype valueStart = i;
        QString value;
        // A quote has meaning only as the first character of a value; further in it is ordinary
        // text.
        if (i < n && (s[i] == QLatin1Char('"') || s[i] == QLatin1Char('\''))) {
            const QChar quote = s[i++];
            while (i < n) {
                if (s[i] == quote) {
                    // A doubled quote adds one quote and reading goes on. Without a closing quote
                    // the value runs to the end of the string.
                    if (i + 1 < n && s[i + 1] == quote) {
                        value.append(quote);
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value.append(s[i++]);
            }
            // Taken before the skip below, so replacing the value in place leaves the ignored text
            // alone.
            qsizetype valueEnd = i;
            while (i < n && s[i] != QLatin1Char(';'))
                ++i; // anything between the closing quote and ';' is ignored
            items.append(ConnectItem{key, value, valueStart, valueEnd - valueStart});
        } else {
            while (i < n && s[i] != QLatin1Char(';'))
                ++i;
            qsizetype valueEnd = i;
            while (valueEnd > valueStart && s[valueEnd - 1] == QLatin1Char(' '))
                --valueEnd;
            value = s.mid(valueStart, valueEnd - valueStart);
            items.append(ConnectItem{key, value, valueStart, valueEnd - valueStart});
        }
        ++i; // ';'
    }
    return items;
}

// Later items with the same key have no effect. An absent key and an empty value both give an
// empty text, so callers cannot tell them apart with isEmpty().
QString ConnectStringValue(const QString &connectString, const QString &key)
{
    const QList<ConnectItem> items = ParseConnectString(connectString);
    for (const ConnectItem &item : items) {
        if (item.Key.compare(key, Qt::CaseInsensitive) == 0)
            return item.Value;
    }
    return {};
}

// The counterpart of ParseConnectString's unquoting: a;b"c becomes "a;b""c" and is read back as
// a;b"c. An apostrophe matters only at the start, the one place where the parser takes it for a
// quote.
QString QuoteConnectValue(const QString &value)
{
    const bool needs = value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('"')) ||
                       value.startsWith(QLatin1Char('\'')) || value.startsWith(QLatin1Char(' ')) ||
                       value.endsWith(QLatin1Char(' '));
    if (!needs)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// For example p}w;1 becomes {p}}w;1}. Only '}' is doubled, because inside braces only it could end
// the value. An empty value stays empty, without braces.
QString OdbcQuote(const QString &value)
{
    static const QString special = QStringLiteral("[]{}(),;?*=!@");
    bool needs = value.startsWith(QLatin1Char(' ')) || value.endsWith(QLatin1Char(' '));
    for (QChar c : value)
        needs = needs || special.contains(c);
    if (!needs)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + quoted + QLatin1Char('}');
}

bool IsSQLiteFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The length is given because the header's 16th byte is a zero, where QByteArray would
    // otherwise stop. A shorter file yields fewer bytes and compares unequal.
    static const QByteArray header("SQLite format 3\0", 16);
    return f.read(16) == header;
}

DbTarget ResolveConnectString(const QString &connectString)
{
    if (connectString.trimmed().isEmpty())
        throw Error(QStringLiteral("没有设置数据库连接字符串"));
    QString provider = ConnectStringValue(connectString, QStringLiteral("Provider")).trimmed();
    if (provider.isEmpty())
        provider = QStringLiteral("MSDASQL"); // ADO's default provider
    const QString source = ConnectStringValue(connectString, QStringLiteral("Data Source"));

    // This name must match whole; a version suffix is accepted only for the two providers below.
    if (provider.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0)
        return sqliteTarget(databasePath(source), false);

    if (isProvider(provider, QStringLiteral("Microsoft.Jet.OLEDB"))) {
        const QString path = databasePath(source);
        requireFile(path);
        // Decided by the file's content, not its extension. Such a file is opened read only, as an
        // Access file would be.
        if (IsSQLiteFile(path))
            return sqliteTarget(path, true);
        DbTarget t;
        t.Driver = kSqliteDriver;
        // The in-memory database holds no data of its own; DbConnection::Open attaches the tables
        // of AccessFile to it.
        t.DatabaseName = QStringLiteral(":memory:");
        t.AccessFile = path;
        return t;
    }

    if (isProvider(provider, QStringLiteral("MSDASQL"))) {
        const QString dsn = source.trimmed();
        if (!validDsnName(dsn))
            throw Error(QStringLiteral("ODBC数据源名称无效：%1").arg(dsn));
        DbTarget t;
        t.Driver = kOdbcDriver;
        // Qt puts "DSN=" before the name and appends ";UID=" and ";PWD=" with the
        // texts given, so the values go in already quoted.
        t.DatabaseName = dsn;
        t.UserName = OdbcQuote(ConnectStringValue(connectString, QStringLiteral("User ID")));
        t.Password = OdbcQuote(ConnectStringValue(connectString, QStringLiteral("Password")));
        return t;
    }

    throw Error(QStringLiteral("不支持的数据库提供程序：%1").arg(provider));
}

// Gives an empty list when no ODBC environment can be allocated.
QStringList OdbcDataSourceNames()
{
    QStringList names;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return names;
    // The driver manager requires the version to be set before the environment is used for
    // anything else.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR name[512];
    SQLCHAR description[512];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT descriptionLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDataSources(env, direction, name, sizeof name, &nameLength, description, sizeof description,
                                        &descriptionLength))) {
        const QString dsn = QString::fromLocal8Bit(reinterpret_cast<const char *>(name));
        // A name may come up as both a user and a system source; it is listed once.
        if (!names.contains(dsn))
            names.append(dsn);
        // Asking for the first entry again would restart the listing and never end the loop.
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return names;
}

// ---------------------------------------------------------------------------

DbConnection::DbConnection() : name_(QStringLiteral("quorix-db-%1").arg(connectionCounter.fetch_add(1))) {}

DbConnection::~DbConnection() { Close(); }

// The old connection is closed before the new string is even resolved, so a failure leaves this
// object closed. ConnectString() changes only on success and after a failure still gives the
// previous string.
void DbConnection::Open(const QString &connectString)
{
    Close();
    const DbTarget target = ResolveConnectString(connectString);
    QString error;
    {
        // The handle lives in a block of its own because removeDatabase must not run while a
        // QSqlDatabase for that name exists. For the same reason errors leave the block as text
        // and are thrown after the removal.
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
        }
    }
    if (!error.isEmpty()) {
        QSqlDatabase::removeDatabase(name_);
        throw Error(error);
    }
    connectString_ = connectString;
}

void DbConnection::Close()
{
    // Cleared before closing, so that no pointer to the freed object remains. Calling Close()
    // again finds no registered name and returns.
    access_ = nullptr; // freed with the SQLite connection
    if (!QSqlDatabase::contains(name_))
        return;
    {
        // False keeps Qt from opening the connection just to close it.
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

bool DbConnection::IsOpen() const
{
    return QSqlDatabase::contains(name_) && QSqlDatabase::database(name_, false).isOpen();
}

// An Access file answers with its own list, in the file's order. For other databases the driver's
// list is filtered by prefix, so sqlite_sequence, for instance, is left out.
QStringList DbConnection::TableNames() const
{
    if (!IsOpen())
        throw Error(QStringLiteral("数据库未连接"));
    Refresh();
    if (access_)
        return access_->TableNames();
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
    // For an unknown table Qt gives an empty record, and so the list is empty rather than an
    // error.
    const QSqlRecord record = QSqlDatabase::database(name_, false).record(table);
    QStringList names;
    for (int i = 0; i < record.count(); ++i)
        names.append(record.fieldName(i));
    return names;
}

// Does nothing unless an Access file is attached. It is const because only the object behind the
// pointer changes, which lets the const listings call it.
void DbConnection::Refresh() const
{
    if (access_)
        access_->Refresh();
}

// ---------------------------------------------------------------------------

int QueryResultModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

// Rows have no children, so a valid parent gives 0, as Qt expects of a table model.
int QueryResultModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant QueryResultModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_.size())
        return {};
    const QStringList &row = rows_[index.row()];
    // A row shorter than the header shows blank cells.
    return index.column() < row.size() ? QVariant(row[index.column()]) : QVariant();
}

QVariant QueryResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < columns_.size() ? QVariant(columns_[section]) : QVariant();
    // Row headers count from 1 while sections count from 0.
    return section + 1;
}

// Both lists change between begin and end of the reset, so views drop their old indexes and never
// see new columns with old rows.
void QueryResultModel::setResult(QStringList columns, QList<QStringList> rows)
{
    beginResetModel();
    columns_ = std::move(columns);
    rows_ = std::move(rows);
    endResetModel();
}

// The connection is borrowed, not owned; the model lives as long as the query.
DbQuery::DbQuery(DbConnection *connection) : connection_(connection), model_(std::make_unique<QueryResultModel>()) {}

DbQuery::~DbQuery() = default;

// The statement and the connection are kept, so Open() can run the same query again. The model is
// emptied too, and attached views go blank.
void DbQuery::Close()
{
    open_ = false;
    row_ = 0;
    columns_.clear();
    rows_.clear();
    model_->setResult({}, {});
}

// Closes first and collects into locals, so an exception at any step leaves the query closed and
// no partial result visible.
void DbQuery::Open()
{
    Close();
    if (!connection_ || !connection_->IsOpen())
        throw Error(QStringLiteral("数据库未连接"));
    if (sql_.trimmed().isEmpty())
        throw Error(QStringLiteral("SQL语句为空"));
    // Must come before the statement is run, as it may attach or detach tables the statement
    // names.
    connection_->Refresh();
    QStringList columns;
    QList<QStringList> rows;
    {
        // The block ends the statement before the result is published, so nothing stays pending on
        // the connection.
        QSqlQuery q(QSqlDatabase::database(connection_->connectionName(), false));
        // Rows are read once in order, so the driver need not keep those already passed.
        q.setForwardOnly(true);
        if (!q.exec(sql_)) {
            const QString text = q.lastError().text().trimmed();
            throw Error(text.isEmpty() ? QStringLiteral("SQL语句无法执行") : text);
        }
        // Names come from the record, not from a row, so an empty result still has its columns.
        const QSqlRecord record = q.record();
        for (int i = 0; i < record.count(); ++i)
            columns.append(record.fieldName(i));
        while (q.next()) {
            QStringList row;
            row.reserve(columns.size());
            for (int i = 0; i < columns.size(); ++i)
                row.append(valueText(q.value(i)));
            rows.append(row);
        }
        // next() returns false both at the end and on a read error; only the error text tells a
        // complete result from a broken one.
        if (q.lastError().isValid())
            throw Error(q.lastError().text());
    }
    columns_ = columns;
    rows_ = rows;
    open_ = true;
    row_ = 0;
    // The locals are moved from here, so the members had to be assigned before. Cursor and model
    // each hold the result, and moving the cursor does not affect the view.
    model_->setResult(std::move(columns), std::move(rows));
}

// Past the last row, on a closed query or for a column out of range the text is empty, the same as
// for a null value.
QString DbQuery::FieldText(int column) const
{
    if (Eof() || column < 0 || column >= rows_[row_].size())
        return {};
    return rows_[row_][column];
}

QStringList DbQuery::RowTexts() const { return Eof() ? QStringList() : rows_[row_]; }

} // namespace quorix
