#pragma once

#include <QString>
#include <QTemporaryDir>

namespace quorix::test {

// A private unixODBC configuration for one test process: ODBCSYSINI and
// ODBCINI point at a temporary folder whose odbcinst.ini registers the
// SQLite3 ODBC driver (libsqliteodbc), so tests reach real databases through
// the real driver manager without touching /etc. Create it before the first
// ODBC call of the process and add every data source up front.
class OdbcTestEnvironment {
public:
    OdbcTestEnvironment();
    ~OdbcTestEnvironment();
    OdbcTestEnvironment(const OdbcTestEnvironment &) = delete;
    OdbcTestEnvironment &operator=(const OdbcTestEnvironment &) = delete;

    // False when the SQLite3 ODBC driver library is not installed.
    bool available() const { return !driverPath_.isEmpty(); }
    // Registers a system data source over an SQLite file.
    void addSqliteDataSource(const QString &name, const QString &databasePath);
    // Registers another installed driver library (a file name under the
    // system's odbc folder, e.g. "psqlodbcw.so") under `name`; false when the
    // library is not installed.
    bool addDriver(const QString &name, const QString &library);
    // The user's odbc.ini of this environment (ODBCINI).
    QString userIniPath() const { return dir_.filePath(QStringLiteral("user-odbc.ini")); }

    static QString sqliteDriverPath();
    static QString driverPath(const QString &library);

private:
    QTemporaryDir dir_;
    QString driverPath_;
    QByteArray oldSysIni_;
    QByteArray oldIni_;
};

} // namespace quorix::test
