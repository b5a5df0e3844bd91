#pragma once

#include "datasource/DataSourceSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quorix {

// One column of the customer table in the data-source wizard.
struct TxField {
    QString name;
    bool shown = false; // "查看字段"
    bool phone = false; // "电话号码"
    QString label;      // set at Finish
};

// One column of the business table.
struct TyField {
    QString name;
    QString related; // the customer column it equals; empty: no part in the relation
    QString label;   // shown in the caller window; empty: the name
    bool hidden = false;
    int position = 0; // in the table; the relation keeps this order whatever the shown order
};

QList<TxField> MakeCustomerFields(const QStringList &columns);
QList<TyField> MakeBusinessFields(const QStringList &columns);

// Moves the field at `index` one place up or down; false (nothing moved) at the ends.
template <typename Field> bool MoveFieldUp(QList<Field> &fields, qsizetype index)
{
    if (index <= 0 || index >= fields.size())
        return false;
    fields.swapItemsAt(index, index - 1);
    return true;
}
template <typename Field> bool MoveFieldDown(QList<Field> &fields, qsizetype index)
{
    if (index < 0 || index + 1 >= fields.size())
        return false;
    fields.swapItemsAt(index, index + 1);
    return true;
}

// The customer fields of a stored choice: its shown and phone columns first, in
// an order that keeps the order of both lists, then the table's other columns.
// `rowLabels` gets the stored label of each shown field's row.
QList<TxField> RestoreCustomerFields(const ExternalDatabaseChoice &choice, const QStringList &tableColumns,
                                     QStringList *rowLabels);
// The business fields of a stored choice: the table's columns (or, without them,
// the related ones) in the stored shown order, with their relation, label and mark.
QList<TyField> RestoreBusinessFields(const ExternalDatabaseChoice &choice, const QStringList &tableColumns);

// What Finish hands to the settings writer. `rowLabels[i]` is the label typed
// in the grid row of field i (the field's name when empty or missing); the
// fields get these labels.
ExternalDatabaseChoice MakeExternalDatabaseChoice(const QString &connectString, const QString &customerTable,
                                                  QList<TxField> &fields, const QStringList &rowLabels,
                                                  const QString &businessTable, const QList<TyField> &businessFields);

} // namespace quorix
