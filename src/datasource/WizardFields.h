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
};

QList<TxField> MakeCustomerFields(const QStringList &columns);
QList<TyField> MakeBusinessFields(const QStringList &columns);

// Moves the field at `index` one place up or down; false (nothing moved) at the ends.
bool MoveFieldUp(QList<TxField> &fields, qsizetype index);
bool MoveFieldDown(QList<TxField> &fields, qsizetype index);

// What Finish hands to the settings writer. `rowLabels[i]` is the label typed
// in the grid row of field i (the field's name when empty or missing); the
// fields get these labels.
ExternalDatabaseChoice MakeExternalDatabaseChoice(const QString &connectString, const QString &customerTable,
                                                  QList<TxField> &fields, const QStringList &rowLabels,
                                                  const QString &businessTable, const QList<TyField> &businessFields);

} // namespace quorix
