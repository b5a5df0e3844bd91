/*
 * Runs a statement, reads its whole result as text and shows it through a table model.
 * DbQuery::Open drops the old result, gives a lost connection the chance to reopen, refreshes
 * file-backed tables and only then executes. Rows gather in local lists and reach the members
 * after the last one is read, so a failure midway leaves the query closed and empty. The cursor
 * and the model then work on the same rows independently.
 */
#include "database/DbQuery.h"

#include "platform/Error.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace quorix {
namespace {

QString valueText(const QVariant &v) { return v.isNull() ? QString() : v.toString(); }

} // namespace

// A table's cells have no children, so a valid parent has no rows.
int QueryResultModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int QueryResultModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant QueryResultModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_.size())
        return {};
    const QStringList &row = rows_[index.row()];
    return index.column() < row.size() ? QVariant(row[index.column()]) : QVariant();
}

QVariant QueryResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < columns_.size() ? QVariant(columns_[section]) : QVariant();
    // Row labels count from 1: section 0 shows 1.
    return section + 1;
}

void QueryResultModel::setResult(QStringList columns, QList<QStringList> rows)
{
    beginResetModel();
    columns_ = std::move(columns);
    rows_ = std::move(rows);
    endResetModel();
}

DbQuery::DbQuery(DbConnection *connection) : connection_(connection), model_(std::make_unique<QueryResultModel>()) {}

DbQuery::~DbQuery() = default;

void DbQuery::Close()
{
    open_ = false;
    row_ = 0;
    columns_.clear();
    rows_.clear();
    model_->setResult({}, {});
}

void DbQuery::Open()
{
    Close();
    // Comes before the IsOpen() check, since a failed attempt leaves the connection closed and a
    // later one may open it again.
    if (connection_)
        connection_->ReopenIfLost();
    if (!connection_ || !connection_->IsOpen())
        throw Error(QStringLiteral("数据库未连接"));
    if (sql_.trimmed().isEmpty())
        throw Error(QStringLiteral("SQL语句为空"));
    connection_->Refresh();
    QStringList columns;
    QList<QStringList> rows;
    {
        QSqlQuery q(QSqlDatabase::database(connection_->connectionName(), false));
        q.setForwardOnly(true);
        if (!q.exec(sql_)) {
            const QString text = q.lastError().text().trimmed();
            // Lets the connection find out whether it is gone, so that the next Open() can reopen
            // it.
            connection_->NoteFailure();
            throw Error(text.isEmpty() ? QStringLiteral("SQL语句无法执行") : text);
        }
        const QSqlRecord record = q.record();
        for (int i = 0; i < record.count(); ++i)
            columns.append(record.fieldName(i));
        while (q.next()) {
            QStringList row;
            row.reserve(columns.size());
            for (int i = 0; i < columns.size(); ++i)
                row.append(valueText(q.value(i)));
            rows.append(row);
        }
        // next() also returns false when fetching breaks off; without this check a cut-off result
        // would pass for a complete one.
        if (q.lastError().isValid()) {
            const QString text = q.lastError().text();
            connection_->NoteFailure();
            throw Error(text);
        }
    }
    // Qt's lists share their data, so the members and the model hold the rows without a second
    // copy.
    columns_ = columns;
    rows_ = rows;
    open_ = true;
    row_ = 0;
    model_->setResult(std::move(columns), std::move(rows));
}

QString DbQuery::FieldText(int column) const
{
    // Eof() is tested first, as it guards the access to rows_[row_].
    if (Eof() || column < 0 || column >= rows_[row_].size())
        return {};
    return rows_[row_][column];
}

QStringList DbQuery::RowTexts() const { return Eof() ? QStringList() : rows_[row_]; }

} // namespace quorix
