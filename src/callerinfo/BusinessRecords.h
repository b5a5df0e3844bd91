#pragma once

#include "datasource/DataSourceSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quorix {

// The business records as the caller window shows and prints them.
struct BusinessRecords {
    QStringList Columns; // the database's names of the columns shown, in the order shown
    QStringList Headers; // their labels
    QList<QStringList> Rows;
};

// The column that dates the records: one whose every filled value reads as a
// date, preferring one whose name says so (date, time, 日期, 时间); -1 when none.
int DateColumn(const QStringList &columns, const QList<QStringList> &rows);

// Arranges a query's result as `shown` says (order, labels, hidden columns; a
// column it does not name comes after the named ones, as the table has it;
// empty: all as the table has them), newest records first when a column dates
// them (records without a date last, otherwise in the order they came).
BusinessRecords ArrangeBusinessRecords(const QStringList &columns, const QList<QStringList> &rows,
                                       const QList<BusinessColumn> &shown);

} // namespace quorix
