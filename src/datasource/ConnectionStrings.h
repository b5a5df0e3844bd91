#pragma once

#include <QString>
#include <QStringList>

namespace quorix {

// The two connection strings the connection wizard builds. Every field is taken
// without leading and trailing blanks. A value holding ';' or a quote is quoted,
// so that it cannot end its item early or add another one.
QString OdbcConnectString(const QString &user, const QString &password, const QString &dataSource);
QString AccessConnectString(const QString &user, const QString &filePath, const QString &password);

// The connection string of the Velmar product's account list in `folder`
// (which ends with a separator).
QString VelmarAccountListConnectString(const QString &folder, const QString &password);

// The data source names as the list hands them over: every name followed by "#0#".
QString DataSourceListText(const QStringList &names);
// Everything before each "#0#" is one name; text after the last "#0#" is ignored.
QStringList ParseDataSourceList(const QString &text);

} // namespace quorix
