/*
 * Gives the process an ODBC configuration of its own by writing ini files into a temporary folder
 * and pointing ODBCSYSINI and ODBCINI there. The constructor registers the SQLite driver under the
 * section name SQLite3. Data sources added later refer to that name, and further drivers go into
 * the same odbcinst.ini. The destructor puts both environment variables back as they were.
 */
#include "support/OdbcTestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace quorix::test {

namespace {
// Appending lets sections pile up over several calls, and it creates the file when it does not
// exist yet.
void appendTo(const QString &file, const QByteArray &text)
{
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(text);
}
} // namespace

QString OdbcTestEnvironment::sqliteDriverPath() { return driverPath(QStringLiteral("libsqlite3odbc.so")); }

QString OdbcTestEnvironment::driverPath(const QString &library)
{
    // Multiarch folders are tried first, for example
    // /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so before /usr/lib/odbc/libsqlite3odbc.so. An
    // empty result means that no candidate exists.
    const QStringList folders = QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-gnu")}, QDir::Dirs);
    QStringList candidates;
    for (const QString &f : folders)
        candidates << QStringLiteral("/usr/lib/%1/odbc/%2").arg(f, library);
    candidates << QStringLiteral("/usr/lib/odbc/") + library << QStringLiteral("/usr/local/lib/") + library;
    for (const QString &c : std::as_const(candidates)) {
        if (QFileInfo::exists(c))
            return c;
    }
    return {};
}

// The old values are read in the initializer list, before the body overwrites the variables.
OdbcTestEnvironment::OdbcTestEnvironment()
    : driverPath_(sqliteDriverPath()), oldSysIni_(qgetenv("ODBCSYSINI")), oldIni_(qgetenv("ODBCINI"))
{
    appendTo(dir_.filePath(QStringLiteral("odbcinst.ini")),
             "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" + QFile::encodeName(driverPath_) +
                 "\n# Kept loaded, so that leak reports can name it.\nDontDLClose=1\n\n");
    // Appending nothing still creates the file, so both ini files exist, though empty, before any
    // source is added.
    appendTo(dir_.filePath(QStringLiteral("odbc.ini")), "");
    appendTo(dir_.filePath(QStringLiteral("user-odbc.ini")), "");
    // The driver manager loads and unloads its installer library on the fly;
    // kept loaded, its own leaks are reported under its name and can be told apart.
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
    qputenv("ODBCSYSINI", QFile::encodeName(dir_.path()));
    qputenv("ODBCINI", QFile::encodeName(dir_.filePath(QStringLiteral("user-odbc.ini"))));
}

OdbcTestEnvironment::~OdbcTestEnvironment()
{
    // A null array means the variable was not set, so it is removed again instead of being left
    // set but empty.
    if (oldSysIni_.isNull())
        qunsetenv("ODBCSYSINI");
    else
        qputenv("ODBCSYSINI", oldSysIni_);
    if (oldIni_.isNull())
        qunsetenv("ODBCINI");
    else
        qputenv("ODBCINI", oldIni_);
}

bool OdbcTestEnvironment::addDriver(const QString &name, const QString &library)
{
    // The path is looked up first, so a library that is not installed leaves odbcinst.ini
    // untouched.
    const QString path = driverPath(library);
    if (path.isEmpty())
        return false;
    appendTo(dir_.filePath(QStringLiteral("odbcinst.ini")),
             "[" + name.toUtf8() + "]\nDriver=" + QFile::encodeName(path) + "\nDontDLClose=1\n\n");
    return true;
}

void OdbcTestEnvironment::addSqliteDataSource(const QString &name, const QString &databasePath)
{
    // Driver=SQLite3 must match the section name that the constructor wrote to odbcinst.ini.
    appendTo(dir_.filePath(QStringLiteral("odbc.ini")),
             "[" + name.toUtf8() + "]\nDriver=SQLite3\nDatabase=" + QFile::encodeName(databasePath) + "\n\n");
}

} // namespace quorix::test
