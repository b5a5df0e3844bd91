#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace quorix {

// The connection strings the settings store are the ones the Windows program
// wrote for ADO ("Provider=...;Data Source=...;..."). This layer reads them and
// opens the same data through Qt SQL:
//   Provider=MSDASQL.1                ODBC data source (unixODBC): DSN, UID, PWD
//   Provider=Microsoft.Jet.OLEDB.4.0  Access file (.mdb, .accdb): its tables are read
//                                     with libmdb as SQLite virtual tables (see
//                                     AccessTables), so SQLite runs the statements;
//                                     read only, no database password needed. An
//                                     SQLite file under that name is opened as SQLite
//   Provider=SQLite                   SQLite file; relative paths start at ProgramDir()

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

// What a connection string opens: a Qt SQL driver and its settings.
struct DbTarget {
    QString Driver;       // "QSQLITE" or "QODBC"
    QString DatabaseName; // file path, or the ODBC text Qt prefixes with "DSN="
    QString UserName;     // ODBC: already in ODBC quoting
    QString Password;     // ODBC: already in ODBC quoting
    QString Options;      // Qt connect options
    QString AccessFile;   // Access file whose tables are attached to the (in-memory) SQLite database
};

// Throws Error naming the provider when it is not one of the above, or when the
// string cannot name a database at all.
DbTarget ResolveConnectString(const QString &connectString);

// True when the file begins with SQLite's header.
bool IsSQLiteFile(const QString &path);

// The ODBC data source names the driver manager knows (user and system).
QStringList OdbcDataSourceNames();

class AccessTables;
class DbQuery;

// A database connection over one connection string (the stand-in for ADO's
// connection component). Not copyable; closes itself when destroyed.
class DbConnection {
public:
    DbConnection();
    ~DbConnection();
    DbConnection(const DbConnection &) = delete;
    DbConnection &operator=(const DbConnection &) = delete;

    // Opens the database; throws Error carrying the driver's own text on failure.
    void Open(const QString &connectString);
    void Close();
    bool IsOpen() const;
    QString ConnectString() const { return connectString_; }

    // User tables (no system tables) and the column names of one table.
    QStringList TableNames() const;
    QStringList ColumnNames(const QString &table) const;

    // Over an Access file: takes in what another program has changed in the
    // file since the last call. Runs before every statement and listing.
    // Throws Error with the reason when the file can no longer be read.
    void Refresh() const;

    QString connectionName() const { return name_; }

private:
    QString name_;
    QString connectString_;
    AccessTables *access_ = nullptr; // belongs to the open SQLite connection
};

// The result of a query as a read-only table for a view: the column names as
// horizontal headers, every value as text.
class QueryResultModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    friend class DbQuery;
    void setResult(QStringList columns, QList<QStringList> rows);
    QStringList columns_;
    QList<QStringList> rows_;
};

// A statement over a connection (the stand-in for ADO's query component): set
// its text, open it, walk its rows. The whole result is read when it opens, so
// the rows stay readable however the cursor moves, and the model shows them.
class DbQuery {
public:
    explicit DbQuery(DbConnection *connection = nullptr);
    ~DbQuery();
    DbQuery(const DbQuery &) = delete;
    DbQuery &operator=(const DbQuery &) = delete;

    void SetConnection(DbConnection *connection) { connection_ = connection; }
    DbConnection *Connection() const { return connection_; }

    void SetSql(const QString &sql) { sql_ = sql; }
    QString Sql() const { return sql_; }

    // Runs the statement; throws Error carrying the driver's text on failure,
    // leaving the query closed.
    void Open();
    void Close();
    bool IsOpen() const { return open_; }

    // Cursor over the rows: Open() puts it on the first row; Eof() once past the last.
    void First() { row_ = 0; }
    void Next() { ++row_; }
    bool Eof() const { return !open_ || row_ >= rows_.size(); }
    int RecordCount() const { return open_ ? int(rows_.size()) : 0; }

    int FieldCount() const { return int(columns_.size()); }
    QStringList FieldNames() const { return columns_; }
    // The value of column `column` of the current row in Qt's default text form;
    // null gives the empty text.
    QString FieldText(int column) const;
    QStringList RowTexts() const;

    QueryResultModel *Model() const { return model_.get(); }

private:
    DbConnection *connection_;
    QString sql_;
    bool open_ = false;
    qsizetype row_ = 0;
    QStringList columns_;
    QList<QStringList> rows_;
    std::unique_ptr<QueryResultModel> model_;
};

} // namespace quorix
