#include "datasource/WizardFields.h"

namespace quorix {

QList<TxField> MakeCustomerFields(const QStringList &columns)
{
    QList<TxField> fields;
    for (const QString &c : columns)
        fields.append(TxField{c, false, false, QString()});
    return fields;
}

QList<TyField> MakeBusinessFields(const QStringList &columns)
{
    QList<TyField> fields;
    for (const QString &c : columns)
        fields.append(TyField{c, QString()});
    return fields;
}

bool MoveFieldUp(QList<TxField> &fields, qsizetype index)
{
    if (index <= 0 || index >= fields.size())
        return false;
    fields.swapItemsAt(index, index - 1);
    return true;
}

bool MoveFieldDown(QList<TxField> &fields, qsizetype index)
{
    if (index < 0 || index + 1 >= fields.size())
        return false;
    fields.swapItemsAt(index, index + 1);
    return true;
}

ExternalDatabaseChoice MakeExternalDatabaseChoice(const QString &connectString, const QString &customerTable,
                                                  QList<TxField> &fields, const QStringList &rowLabels,
                                                  const QString &businessTable, const QList<TyField> &businessFields)
{
    ExternalDatabaseChoice choice;
    choice.ConnectString = connectString;
    choice.CustomerTable = customerTable;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        TxField &f = fields[i];
        const QString typed = rowLabels.value(i);
        f.label = typed.isEmpty() ? f.name : typed;
        if (f.shown)
            choice.ShownFields.append(ShownField{f.name, f.label});
        if (f.phone)
            choice.PhoneColumns.append(f.name);
    }
    choice.BusinessTable = businessTable;
    for (const TyField &y : businessFields) {
        if (!y.related.isEmpty())
            choice.Relations.append(RelatedPair{y.name, y.related});
    }
    return choice;
}

} // namespace quorix
