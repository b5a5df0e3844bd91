/*
 * Translates between ADO-style connection strings and what Qt's SQL drivers need.
 * ParseConnectString splits a string into key and value items, ConnectStringValue looks one up,
 * and ResolveConnectString picks a branch by provider and fills a DbTarget, throwing Error where
 * no usable target can be made. The builder functions at the end go the other way, quoting values
 * with QuoteConnectValue so that the parser can read them back. An Access or spreadsheet file
 * becomes an in-memory SQLite database with the file's path set beside it.
 */
#include "database/ConnectionString.h"

#include "platform/Error.h"
#include "platform/ProgramDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quorix {
namespace {

const QString kSqliteDriver = QStringLiteral("QSQLITE");
const QString kOdbcDriver = QStringLiteral("QODBC");

bool isProvider(const QString &provider, const QString &name)
{
    // "MSDASQL" and "MSDASQL.1", "Microsoft.Jet.OLEDB.4.0" in any case.
    return provider.compare(name, Qt::CaseInsensitive) == 0 ||
           provider.startsWith(name + QLatin1Char('.'), Qt::CaseInsensitive);
}

// Stored paths may use backslashes; relative ones start at the data folder.
QString databasePath(QString path)
{
    path = path.trimmed();
    // Slashes are converted before the test for a relative path, so "sub\a.mdb" becomes sub/a.mdb
    // under the data folder.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // An empty path stays empty for the caller to report; joined to the data folder it would name
    // the folder itself.
    if (path.isEmpty())
        return path;
    if (QDir::isRelativePath(path))
        path = QDir(UserDataDir()).filePath(path);
    return QDir::cleanPath(path);
}

void requireFile(const QString &path)
{
    if (path.isEmpty())
        throw Error(QStringLiteral("连接字符串中没有数据库文件 (Data Source)"));
    // A folder of that name is refused too. Checking first matters for SQLite, which by default
    // creates a missing file instead of failing.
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
    static const QString invalid = QStringLiteral("[]{}(),;?*=!@\\");
    // ResolveConnectString passes the name on unquoted, so a ';' in it would end the DSN item and
    // start another one.
    for (QChar c : name) {
        if (invalid.contains(c) || c.unicode() < 0x20)
            return false;
    }
    // Qt's ODBC driver takes a name containing ".dsn" for a file DSN.
    return !name.isEmpty() && !name.contains(QLatin1String(".dsn"), Qt::CaseInsensitive);
}

// A wizard field as it goes into a connection string.
QString field(const QString &text) { return QuoteConnectValue(text.trimmed()); }

} // namespace

// Value is the decoded text, while position and length cover the raw text with its quotes. In
// Provider=SQLite;Data Source="a;b.db" the second item has Value a;b.db, start 28 and length 8.
// Items keep their order, and duplicate keys are kept as well.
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
        if (i < n && (s[i] == QLatin1Char('"') || s[i] == QLatin1Char('\''))) {
            const QChar quote = s[i++];
            while (i < n) {
                if (s[i] == quote) {
                    // A doubled quote stands for one quote character, so "a""b" gives a"b; a
                    // single one ends the value. Without a closing quote the value runs to the end
                    // of the string.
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
            // Recorded before the skip, so the length excludes what follows the closing quote.
            qsizetype valueEnd = i;
            while (i < n && s[i] != QLatin1Char(';'))
                ++i; // anything between the closing quote and ';' is ignored
            items.append(ConnectItem{key, value, valueStart, valueEnd - valueStart});
        } else {
            while (i < n && s[i] != QLatin1Char(';'))
                ++i;
            qsizetype valueEnd = i;
            // Trailing spaces are dropped from unquoted values alone; the bound at valueStart
            // leaves an empty value with length 0.
            while (valueEnd > valueStart && s[valueEnd - 1] == QLatin1Char(' '))
                --valueEnd;
            value = s.mid(valueStart, valueEnd - valueStart);
            items.append(ConnectItem{key, value, valueStart, valueEnd - valueStart});
        }
        ++i; // ';'
    }
    return items;
}

QString ConnectStringValue(const QString &connectString, const QString &key)
{
    const QList<ConnectItem> items = ParseConnectString(connectString);
    // The first item with the key wins. An empty result means either a missing key or an empty
    // value.
    for (const ConnectItem &item : items) {
        if (item.Key.compare(key, Qt::CaseInsensitive) == 0)
            return item.Value;
    }
    return {};
}

QString QuoteConnectValue(const QString &value)
{
    // Covers what ParseConnectString would misread: ';' ends a plain value, a leading quote opens
    // a quoted one, and outer spaces are stripped. For example a;b"c becomes "a;b""c".
    const bool needs = value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('"')) ||
                       value.startsWith(QLatin1Char('\'')) || value.startsWith(QLatin1Char(' ')) ||
                       value.endsWith(QLatin1Char(' '));
    if (!needs)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString OdbcQuote(const QString &value)
{
    static const QString special = QStringLiteral("[]{}(),;?*=!@");
    bool needs = value.startsWith(QLatin1Char(' ')) || value.endsWith(QLatin1Char(' '));
    for (QChar c : value)
        needs = needs || special.contains(c);
    if (!needs)
        return value;
    // A value in ODBC braces is closed by '}', so that character is doubled and '{' is not: a}b;c
    // becomes {a}}b;c}.
    QString quoted = value;
    quoted.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + quoted + QLatin1Char('}');
}

bool IsSQLiteFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The length is given because the 16 bytes include the final NUL; a shorter file yields fewer
    // bytes and compares unequal.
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

    if (provider.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0)
        return sqliteTarget(databasePath(source), false);

    if (provider.compare(QLatin1String("Spreadsheet"), Qt::CaseInsensitive) == 0) {
        const QString path = databasePath(source);
        if (path.isEmpty())
            throw Error(QStringLiteral("连接字符串中没有电子表格文件 (Data Source)"));
        if (!QFileInfo(path).isFile())
            throw Error(QStringLiteral("电子表格文件不存在：%1").arg(path));
        DbTarget t;
        t.Driver = kSqliteDriver;
        t.DatabaseName = QStringLiteral(":memory:");
        t.SpreadsheetFile = path;
        return t;
    }

    if (isProvider(provider, QStringLiteral("Microsoft.Jet.OLEDB"))) {
        const QString path = databasePath(source);
        requireFile(path);
        // The content decides, not the provider: an SQLite file named under the Jet provider is
        // opened directly, and read-only, unlike one under the SQLite provider.
        if (IsSQLiteFile(path))
            return sqliteTarget(path, true);
        DbTarget t;
        t.Driver = kSqliteDriver;
        t.DatabaseName = QStringLiteral(":memory:");
        t.AccessFile = path;
        return t;
    }

    if (isProvider(provider, QStringLiteral("MSDASQL"))) {
        const QString dsn = source.trimmed();
        if (!validDsnName(dsn))
            throw Error(dsn.isEmpty() ? kEmptyDsnMessage : QStringLiteral("ODBC数据源名称无效：%1").arg(dsn));
        DbTarget t;
        t.Driver = kOdbcDriver;
        // Qt puts "DSN=" before the name and appends ";UID=" and ";PWD=" with the
        // texts given, so the values go in already quoted.
        t.DatabaseName = dsn;
        // ConnectStringValue has removed the connection string's own quoting, so "a;b" arrives as
        // a;b and goes out in ODBC's form {a;b}.
        t.UserName = OdbcQuote(ConnectStringValue(connectString, QStringLiteral("User ID")));
        t.Password = OdbcQuote(ConnectStringValue(connectString, QStringLiteral("Password")));
        return t;
    }

    throw Error(QStringLiteral("不支持的数据库提供程序：%1").arg(provider));
}

QString OdbcConnectString(const QString &user, const QString &password, const QString &dataSource)
{
    return QStringLiteral("Provider=MSDASQL.1;Persist Security Info=False;User ID=") + field(user) +
           QStringLiteral(";Password=") + field(password) + QStringLiteral(";Data Source=") + field(dataSource);
}

QString AccessConnectString(const QString &user, const QString &filePath, const QString &password)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=") + field(user) + QStringLiteral(";Data Source=") +
           field(filePath) + QStringLiteral(";Persist Security Info=False;Jet OLEDB:Database Password=") +
           field(password);
}

QString SqliteConnectString(const QString &filePath)
{
    return QStringLiteral("Provider=SQLite;Data Source=") + field(filePath);
}

QString SpreadsheetConnectString(const QString &filePath)
{
    return QStringLiteral("Provider=Spreadsheet;Data Source=") + field(filePath);
}

QString VelmarAccountListConnectString(const QString &folder, const QString &password)
{
    // The file name is appended directly, so folder must end with a separator: "D:/data/" gives
    // D:/data/LoginDB.mdb. Unlike the builders above, this one does not trim its values.
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=") +
           QuoteConnectValue(folder + QStringLiteral("LoginDB.mdb")) +
           QStringLiteral(";Persist Security Info=False;Jet OLEDB:Database Password=") + QuoteConnectValue(password);
}

} // namespace quorix
