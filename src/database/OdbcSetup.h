#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace quorix {

// The ODBC data sources and drivers unixODBC knows, and adding data sources
// through its installer library, so that a user can set one up without
// editing odbc.ini.

// The ODBC data source names the driver manager knows (user and system).
QStringList OdbcDataSourceNames();

// The installed ODBC drivers (odbcinst.ini), by name.
QStringList OdbcDriverNames();

// The data source names as the list hands them over: every name followed by "#0#".
QString DataSourceListText(const QStringList &names);
// Everything before each "#0#" is one name; text after the last "#0#" is ignored.
QStringList ParseDataSourceList(const QString &text);

// The keys a data source of this driver usually needs, guessed from its name
// (PostgreSQL, MySQL/MariaDB, SQLite, MDBTools, others).
QStringList OdbcDriverKeys(const QString &driverName);

using OdbcKeyValues = QList<QPair<QString, QString>>;

// Writes the user data source `name` (the user's odbc.ini, $ODBCINI when set)
// with the driver and the keys given; a data source of that name is replaced.
// Keys with an empty value are left out. Throws Error with the reason: an
// invalid name, key or value (passwords are not stored in clear here), or the
// installer's own error text.
void AddUserDataSource(const QString &name, const QString &driver, const OdbcKeyValues &keys);

} // namespace quorix
