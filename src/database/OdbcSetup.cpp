/*
 * Lists ODBC data sources and drivers through the driver manager, and writes user data sources
 * through the installer library. Both listings share one loop, which takes the manager's function
 * as a parameter. AddUserDataSource checks the name, the driver and every key before it writes
 * anything, then switches the installer to the user's configuration, clears the section and writes
 * it key by key. The list text functions turn names into one string and back.
 */
#include "database/OdbcSetup.h"

#include "platform/Error.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

namespace quorix {
namespace {

const char *kOdbcIni = "odbc.ini";
const QString kListSeparator = QStringLiteral("#0#");

// SQLDataSources and SQLDrivers: both walk a list of names with a description.
using OdbcListCall = SQLRETURN (*)(SQLHENV, SQLUSMALLINT, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *, SQLCHAR *, SQLSMALLINT,
                                   SQLSMALLINT *);

// The names the driver manager lists through `list`, each once, in its order.
QStringList odbcNames(OdbcListCall list)
{
    QStringList names;
    SQLHENV env = SQL_NULL_HENV;
    // Without an environment there is nothing to ask, and the caller gets an empty list, the same
    // as when no names exist.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return names;
    // The version has to be declared before the listing call; the driver manager refuses to work
    // on an environment without it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR name[512];
    SQLCHAR description[2048];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT descriptionLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    // The end of the list and an error both stop the loop, so names read before an error are still
    // returned.
    while (SQL_SUCCEEDED(
        list(env, direction, name, sizeof name, &nameLength, description, sizeof description, &descriptionLength))) {
        const QString entry = QString::fromLocal8Bit(reinterpret_cast<const char *>(name));
        // The same name can come up more than once, for instance as a user and as a system data
        // source.
        if (!entry.isEmpty() && !names.contains(entry))
            names.append(entry);
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return names;
}

QString installerError(const QString &what)
{
    DWORD code = 0;
    char message[SQL_MAX_MESSAGE_LENGTH + 1] = {};
    WORD length = 0;
    QString text;
    // Only the first error record is read; when it has no text, `what` stands alone.
    if (SQLInstallerError(1, &code, message, sizeof message, &length) == SQL_SUCCESS)
        text = QString::fromLocal8Bit(message).trimmed();
    return text.isEmpty() ? what : what + QStringLiteral("：") + text;
}

bool isPasswordKey(const QString &key)
{
    static const QStringList keys = {QStringLiteral("Password"), QStringLiteral("PWD"), QStringLiteral("Passwd")};
    // Blanks and case are ignored, so " pwd " is recognised too.
    return keys.contains(key.trimmed(), Qt::CaseInsensitive);
}

// Keys and values go into odbc.ini lines as they are: nothing that could end
// the line or open another section or key.
bool validKey(const QString &key)
{
    // A leading '[' would open a section, and ';' or '#' would make the line a comment.
    if (key.isEmpty() || key.startsWith(QLatin1Char('[')) || key.startsWith(QLatin1Char(';')) ||
        key.startsWith(QLatin1Char('#')))
        return false;
    for (QChar c : key) {
        if (c == QLatin1Char('=') || c.unicode() < 0x20)
            return false;
    }
    return true;
}

bool validValue(const QString &value)
{
    for (QChar c : value) {
        if (c.unicode() < 0x20)
            return false;
    }
    return true;
}

// Restores the installer's configuration mode whatever happens.
class UserDsnMode {
public:
    // The mode belongs to the installer library and not to one call, so it must be set back even
    // when a write throws; the destructor sets ODBC_BOTH_DSN, the installer's default.
    UserDsnMode() { SQLSetConfigMode(ODBC_USER_DSN); }
    ~UserDsnMode() { SQLSetConfigMode(ODBC_BOTH_DSN); }
    UserDsnMode(const UserDsnMode &) = delete;
    UserDsnMode &operator=(const UserDsnMode &) = delete;
};

void writeKey(const QByteArray &section, const QString &key, const QString &value)
{
    if (!SQLWritePrivateProfileString(section.constData(), key.toLocal8Bit().constData(),
                                      value.toLocal8Bit().constData(), kOdbcIni))
        throw Error(installerError(QStringLiteral("ODBC数据源无法写入")));
}

} // namespace

QStringList OdbcDataSourceNames() { return odbcNames(SQLDataSources); }

QStringList OdbcDriverNames() { return odbcNames(SQLDrivers); }

QString DataSourceListText(const QStringList &names)
{
    QString text;
    // The separator follows the last name too, because ParseDataSourceList ignores text without
    // one after it.
    for (const QString &name : names)
        text += name + kListSeparator;
    return text;
}

QStringList ParseDataSourceList(const QString &text)
{
    QStringList names;
    qsizetype from = 0;
    // For "A#0#B#0#" the separator is found at 1, giving "A" and from = 4, then at 5, giving "B"
    // and from = 8; the next search returns -1. "A#0#B" gives only "A".
    for (qsizetype at = text.indexOf(kListSeparator); at >= 0; at = text.indexOf(kListSeparator, from)) {
        names.append(text.mid(from, at - from));
        from = at + kListSeparator.size();
    }
    return names;
}

QStringList OdbcDriverKeys(const QString &driverName)
{
    const auto has = [&driverName](const char *word) {
        return driverName.contains(QLatin1String(word), Qt::CaseInsensitive);
    };
    // PostgreSQL's driver calls the host "Servername"; the other server drivers here get "Server".
    // File databases need only the path, as "Database".
    if (has("postgres"))
        return {QStringLiteral("Servername"), QStringLiteral("Port"), QStringLiteral("Database")};
    if (has("mysql") || has("mariadb"))
        return {QStringLiteral("Server"), QStringLiteral("Port"), QStringLiteral("Database")};
    if (has("sqlite") || has("mdb"))
        return {QStringLiteral("Database")};
    return {QStringLiteral("Server"), QStringLiteral("Port"), QStringLiteral("Database")};
}

void AddUserDataSource(const QString &name, const QString &driver, const OdbcKeyValues &keys)
{
    const QString dsn = name.trimmed();
    const QByteArray section = dsn.toLocal8Bit();
    // The name becomes the section header, so besides the key rules it must not hold a ']', which
    // would end the header early.
    if (dsn.isEmpty() || !SQLValidDSN(section.constData()) || !validKey(dsn) || dsn.contains(QLatin1Char(']')))
        throw Error(dsn.isEmpty() ? QStringLiteral("请填写数据源名称（英文字母、数字和符号）。")
                                  : QStringLiteral("ODBC数据源名称无效：%1").arg(dsn));
    // The driver manager passes wide names on as 8-bit text it cannot make of
    // Chinese, so such a data source could be written but never opened.
    for (QChar c : dsn) {
        if (c.unicode() > 0x7e)
            throw Error(QStringLiteral("ODBC数据源名称只能使用英文字母、数字和符号：%1").arg(dsn));
    }
    if (driver.trimmed().isEmpty())
        throw Error(QStringLiteral("请选择ODBC驱动程序"));
    // Everything is checked before the first write, so rejected input leaves an existing data
    // source of this name as it was. Empty values are skipped before the checks: an empty password
    // field is no error.
    for (const auto &[key, value] : keys) {
        if (value.isEmpty())
            continue;
        if (!validKey(key.trimmed()) || !validValue(value))
            throw Error(QStringLiteral("ODBC数据源参数无效：%1").arg(key));
        if (isPasswordKey(key))
            throw Error(QStringLiteral("密码不保存在ODBC数据源中，请在连接配置中填写"));
    }

    // Lives to the end of the function, so the clearing and all writes below go to the user's file
    // and not the system's.
    UserDsnMode mode;
    // Replace, not merge: keys of an older data source of the same name go.
    SQLWritePrivateProfileString(section.constData(), nullptr, nullptr, kOdbcIni);
    writeKey(section, QStringLiteral("Driver"), driver.trimmed());
    // Keys are trimmed here just as they were for the check above, so what is written is what was
    // checked.
    for (const auto &[key, value] : keys) {
        if (!value.isEmpty())
            writeKey(section, key.trimmed(), value);
    }
}

} // namespace quorix
