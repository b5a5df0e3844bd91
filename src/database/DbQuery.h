#pragma once

#include "database/DbConnection.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace quorix {

class DbQuery;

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
