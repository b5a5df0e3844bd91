#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace quorix {

// Adding ODBC data sources through unixODBC's installer library, so that a
// user can set one up without editing odbc.ini.

// The installed ODBC drivers (odbcinst.ini), by name.
QStringList OdbcDriverNames();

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
