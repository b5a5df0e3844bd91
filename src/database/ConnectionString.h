#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace quorix {

// The connection strings the settings store are ADO's ("Provider=...;Data
// Source=...;..."). They are read here and open the same data through Qt SQL:
//   Provider=MSDASQL.1                ODBC data source (unixODBC): DSN, UID, PWD
//   Provider=Microsoft.Jet.OLEDB.4.0  Access file (.mdb, .accdb): its tables are read
//                                     with libmdb as SQLite virtual tables (see
//                                     AccessVirtualTables), so SQLite runs the
//                                     statements; read only, no database password
//                                     needed. An SQLite file under that name is
//                                     opened as SQLite
//   Provider=SQLite                   SQLite file; relative paths start at UserDataDir()
//   Provider=Spreadsheet              .xlsx, .ods, .xls or .csv file, read only: each
//                                     sheet a table (see SpreadsheetTables), re-read
//                                     when it changes; relative paths as for SQLite

// One "key=value" item of a connection string. Values may be quoted with '"' or
// '\'' (a doubled quote inside stands for one); keys compare without case.
struct ConnectItem {
    QString Key;
    QString Value;         // unquoted
    qsizetype ValueStart;  // where the value's raw text (quotes included) starts
    qsizetype ValueLength; // and its length, for replacing it in place
};

QList<ConnectItem> ParseConnectString(const QString &connectString);
// Value of the first item named `key`; empty when absent.
QString ConnectStringValue(const QString &connectString, const QString &key);
// A value as it can stand in a connection string: quoted when it holds ';',
// a quote or blanks at either end.
QString QuoteConnectValue(const QString &value);
// A value as it can stand in an ODBC connection string: in braces (with '}'
// doubled) when it holds anything that could end it or start another keyword.
QString OdbcQuote(const QString &value);

// The two connection strings the connection wizard builds. Every field is taken
// without leading and trailing blanks. A value holding ';' or a quote is quoted,
// so that it cannot end its item early or add another one.
QString OdbcConnectString(const QString &user, const QString &password, const QString &dataSource);
QString AccessConnectString(const QString &user, const QString &filePath, const QString &password);
// An SQLite file, the embedded database; no user or password.
QString SqliteConnectString(const QString &filePath);
// A spreadsheet file; no user or password.
QString SpreadsheetConnectString(const QString &filePath);

// The connection string of the Velmar product's account list in `folder`
// (which ends with a separator).
QString VelmarAccountListConnectString(const QString &folder, const QString &password);

// An ODBC connection without a data source name.
inline const QString kEmptyDsnMessage =
    QStringLiteral("没有填写ODBC数据源名称：请在“DSN”框中选择一个数据源，或按“新建”建立一个。");

// What a connection string opens: a Qt SQL driver and its settings.
struct DbTarget {
    QString Driver;          // "QSQLITE" or "QODBC"
    QString DatabaseName;    // file path, or the ODBC text Qt prefixes with "DSN="
    QString UserName;        // ODBC: already in ODBC quoting
    QString Password;        // ODBC: already in ODBC quoting
    QString Options;         // Qt connect options
    QString AccessFile;      // Access file whose tables are attached to the (in-memory) SQLite database
    QString SpreadsheetFile; // spreadsheet whose sheets are attached to the (in-memory) SQLite database
};

// Throws Error naming the provider when it is not one of the above, or when the
// string cannot name a database at all.
DbTarget ResolveConnectString(const QString &connectString);

// True when the file begins with SQLite's header.
bool IsSQLiteFile(const QString &path);

} // namespace quorix
