/*
 * Joins fixed provider text with quoted values into connection strings, and packs data source
 * names into one text and takes them out again. The list functions share one separator, so names
 * without a '#' come back from ParseDataSourceList as DataSourceListText received them, in the
 * same order.
 */
#include "datasource/ConnectionStrings.h"

#include "platform/Database.h"

namespace quorix {
namespace {
const QString kSeparator = QStringLiteral("#0#");

QString field(const QString &text) { return QuoteConnectValue(text.trimmed()); }
} // namespace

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

QString VelmarAccountListConnectString(const QString &folder, const QString &password)
{
    // Quoted without trimming, unlike the other two builders: blanks around the folder or the
    // password are kept.
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=") +
           QuoteConnectValue(folder + QStringLiteral("LoginDB.mdb")) +
           QStringLiteral(";Persist Security Info=False;Jet OLEDB:Database Password=") + QuoteConnectValue(password);
}

QString DataSourceListText(const QStringList &names)
{
    QString text;
    for (const QString &name : names)
        text += name + kSeparator;
    return text;
}

QStringList ParseDataSourceList(const QString &text)
{
    QStringList names;
    qsizetype from = 0;
    // For "a#0#b#0#" the first separator is at 1 and gives "a"; the search goes on from 4 and
    // gives "b". Two separators in a row give an empty name.
    for (qsizetype at = text.indexOf(kSeparator); at >= 0; at = text.indexOf(kSeparator, from)) {
        names.append(text.mid(from, at - from));
        from = at + kSeparator.size();
    }
    return names;
}

} // namespace quorix
