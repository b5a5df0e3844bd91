#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace quorix {

// Where customers are looked up: [QUERYTYPE] TYPE of Quoria.ini, stored as its
// number. Any other stored number is kept as it is and means no source.
enum class DataSourceKind : int { None = 0, AddressBook = 1, Database = 2, Velmar = 3 };

// Kinds that are read through a database connection and the stored queries.
constexpr bool IsDatabaseKind(DataSourceKind kind)
{
    return kind == DataSourceKind::Database || kind == DataSourceKind::Velmar;
}
// Kinds that name a source at all.
constexpr bool IsSourceKind(DataSourceKind kind) { return kind == DataSourceKind::AddressBook || IsDatabaseKind(kind); }

// How the caller window shows one column of the business records: [BUSINESSSET]
// of Quoria.ini, which readers before it never look at. Without the section
// every column is shown as the table has it.
struct BusinessColumn {
    QString Column;
    QString Label; // empty: the column's name
    bool Hidden = false;
};

// Where the customer data of a caller comes from, as read from Quoria.ini.
struct CDataSourceSettings {
    DataSourceKind Kind = DataSourceKind::AddressBook;
    QString ConnectString;                 // kinds 2 and 3, password restored
    QString CustomerQuery;                 // kinds 2 and 3: strSQL as stored
    QString BusinessQuery;                 // kinds 2 and 3: strSQL1 completed with the customer condition
    QStringList FieldLabels;               // kinds 2 and 3
    QList<BusinessColumn> BusinessColumns; // kinds 2 and 3, in the order shown; empty: as the table has them
};

inline const QString kDataSourceFileName = QStringLiteral("Quoria.ini");
inline const QString kDataSourceTempFileName = QStringLiteral("Quoria_temp.ini");
inline const QString kResetDataSourceMessage = QStringLiteral("请重新设置数据源参数！");

// FIELDNUM beyond this gives this many labels: each label is a row of the
// caller window for a column of the customer query, and no database the
// program reads returns more columns in one row (Access 255, PostgreSQL 1664,
// SQL Server and MySQL 4096).
inline constexpr int kMaxFieldLabels = 4096;

// Reads Quoria.ini in SettingsDir(), once, and goes on past what is wrong in it:
// adds kResetDataSourceMessage to `problems` for each of TYPE or FIELDNUM that
// is not a number and for a protected password that cannot be restored.
CDataSourceSettings ReadDataSourceSettings(QStringList *problems);

// strSQL1 followed by " (", everything after the first "where" of strSQL, and " )".
QString CompleteBusinessQuery(const QString &businessQuery, const QString &customerQuery);

// --- Writing, for the data-source wizard ------------------------------------

struct ShownField {
    QString Column;
    QString Label;
};

struct RelatedPair {
    QString BusinessColumn;
    QString CustomerColumn;
};

struct ExternalDatabaseChoice {
    QString ConnectString; // from the connection wizard; empty when none was chosen
    QString CustomerTable;
    QList<ShownField> ShownFields; // in the wizard's order
    QStringList PhoneColumns;      // in the wizard's order
    QString BusinessTable;
    QList<RelatedPair> Relations;          // in the order of the business table's columns
    QList<BusinessColumn> BusinessColumns; // empty: every column as the table has it
};

QString CustomerQueryText(const QStringList &shownColumns, const QString &customerTable,
                          const QStringList &phoneColumns);
QString BusinessQueryText(const QString &businessTable, const QString &customerTable,
                          const QList<RelatedPair> &relations);

// The password items of a connection string ("Password", "Jet OLEDB:Database
// Password") put into the protected form, and back. Throws Error when the key
// cannot be made. RestoreConnectString sets *ok to false when a protected value
// cannot be restored (and leaves that value as it is).
QString ProtectConnectString(const QString &connectString);
QString RestoreConnectString(const QString &connectString, bool *ok);

// The Velmar product's database password: sysset.ini, section [Velmar], key
// DBPassword (clear or protected). Empty when not set.
QString VelmarDatabasePassword();
QString VelmarConnectString(const QString &accountDatabasePath);

// Finish of the data-source wizard. Each builds Quoria_temp.ini and puts it in
// the place of Quoria.ini in one step (the old file stays whole until then).
// Failures to write throw Error with the reason; Quoria.ini is then unchanged.
// Each also keeps the file it replaces as Quoria.ini.bak; a password that has
// not changed keeps its stored protected form, so finishing unchanged writes
// the same bytes again.
void WriteAddressBookSettings();
void WriteVelmarSettings(const QString &accountDatabasePath);
// False with `error` ("请正确指定电话号码字段与查看字段！") when there is no
// shown or no phone field; Quoria.ini is then unchanged.
bool WriteExternalDatabaseSettings(const ExternalDatabaseChoice &choice, QString *error);

// --- Reading back, so the wizard opens on what is set -------------------------

inline const QString kDataSourceBackupFileName = QStringLiteral("Quoria.ini.bak");

struct StoredDataSource {
    DataSourceKind Kind = DataSourceKind::AddressBook;
    // External database: the choice the stored queries were made from. The
    // connect string has its password restored.
    ExternalDatabaseChoice Choice;
    QString AccountDatabasePath;   // Velmar: the account database its connect string names
    bool QueriesUnderstood = true; // false: strSQL or strSQL1 is not of the wizard's form
};

StoredDataSource ReadStoredDataSource();

// The wizard's two queries taken apart again; false when `sql` is not of the form
// CustomerQueryText or BusinessQueryText makes.
bool ParseCustomerQuery(const QString &sql, QStringList *shownColumns, QString *customerTable,
                        QStringList *phoneColumns);
bool ParseBusinessQuery(const QString &sql, const QString &customerTable, QString *businessTable,
                        QList<RelatedPair> *relations);

} // namespace quorix
