/*
 * Converts between column names read from a database and the field lists the wizard edits, in both
 * directions. A newly picked table goes through the two Make functions for fields, which start
 * with nothing chosen; a stored choice goes through the two Restore functions, which build on them
 * and put the old marks back. MakeExternalDatabaseChoice turns the edited lists into a choice
 * again. The list order is the order the user sees, while a business field's position remembers
 * where the table had it.
 */
#include "datasource/WizardFields.h"

#include <algorithm>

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
    for (int i = 0; i < columns.size(); ++i)
        fields.append(TyField{columns[i], QString(), QString(), false, i});
    return fields;
}

QList<TxField> RestoreCustomerFields(const ExternalDatabaseChoice &choice, const QStringList &tableColumns,
                                     QStringList *rowLabels)
{
    QStringList shown;
    for (const ShownField &f : choice.ShownFields)
        shown.append(f.Column);
    const QStringList &phone = choice.PhoneColumns;
    // Merge the two lists: a column named in both stands where both put it.
    QStringList order;
    // Each pass advances i, j or both, so the loop ends. Shown A,B,C with phone B,D gives A, then
    // B once for both lists, then C, then D.
    qsizetype i = 0, j = 0;
    while (i < shown.size() || j < phone.size()) {
        if (i < shown.size() && j < phone.size() && shown[i] == phone[j]) {
            order.append(shown[i++]);
            ++j;
        } else if (i < shown.size() && !phone.mid(j).contains(shown[i])) {
            order.append(shown[i++]);
        } else if (j < phone.size()) {
            order.append(phone[j++]);
        } else {
            order.append(shown[i++]);
        }
    }
    // Lists that disagree on order can add a column twice: shown A,B with phone B,A yields B,A,B,
    // which becomes B,A.
    order.removeDuplicates();
    // Stored columns are already in the order, so they stay even when the table no longer reports
    // them or could not be read.
    for (const QString &c : tableColumns) {
        if (!order.contains(c))
            order.append(c);
    }
    QList<TxField> fields = MakeCustomerFields(order);
    rowLabels->clear();
    for (TxField &f : fields) {
        f.shown = shown.contains(f.name);
        f.phone = phone.contains(f.name);
        QString label;
        for (const ShownField &s : choice.ShownFields) {
            if (s.Column == f.name)
                label = s.Label;
        }
        // Appended for every field, empty for one without a stored label, so that rowLabels and
        // fields keep the same indexes.
        rowLabels->append(label);
    }
    return fields;
}

QList<TyField> RestoreBusinessFields(const ExternalDatabaseChoice &choice, const QStringList &tableColumns)
{
    QStringList columns = tableColumns;
    if (columns.isEmpty()) {
        for (const RelatedPair &r : choice.Relations)
            columns.append(r.BusinessColumn);
    }
    QList<TyField> table = MakeBusinessFields(columns);
    for (TyField &f : table) {
        for (const RelatedPair &r : choice.Relations) {
            if (r.BusinessColumn == f.name)
                f.related = r.CustomerColumn;
        }
    }
    // The stored shown order first, then what the table has beyond it.
    QList<TyField> fields;
    for (const BusinessColumn &c : choice.BusinessColumns) {
        // Taking the match out of the table list leaves there just the columns not yet placed. A
        // stored column the table lacks matches nothing and is passed over.
        for (qsizetype k = 0; k < table.size(); ++k) {
            if (table[k].name == c.Column) {
                TyField f = table.takeAt(k);
                // An empty label stands for the name, so a stored label equal to the name is
                // turned back into that form.
                f.label = c.Label == f.name ? QString() : c.Label;
                f.hidden = c.Hidden;
                fields.append(f);
                break;
            }
        }
    }
    return fields + table;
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
        // value() gives an empty string past the end of the list, so a short rowLabels falls back
        // to the names.
        const QString typed = rowLabels.value(i);
        f.label = typed.isEmpty() ? f.name : typed;
        if (f.shown)
            choice.ShownFields.append(ShownField{f.name, f.label});
        if (f.phone)
            choice.PhoneColumns.append(f.name);
    }
    choice.BusinessTable = businessTable;
    QList<TyField> inTableOrder = businessFields;
    // The shown order may be C, A while the table has A, C; the relation pairs are still written
    // as A, C.
    std::stable_sort(inTableOrder.begin(), inTableOrder.end(),
                     [](const TyField &a, const TyField &b) { return a.position < b.position; });
    for (const TyField &y : std::as_const(inTableOrder)) {
        if (!y.related.isEmpty())
            choice.Relations.append(RelatedPair{y.name, y.related});
    }
    // How the caller window shows the columns, when it is not simply as the table has them.
    bool asTheTableHasThem = true;
    for (qsizetype k = 0; k < businessFields.size(); ++k) {
        const TyField &y = businessFields[k];
        asTheTableHasThem =
            asTheTableHasThem && y.position == k && !y.hidden && (y.label.isEmpty() || y.label == y.name);
    }
    // Left empty when nothing differs from the table; otherwise every column is listed, hidden
    // ones too, since the list carries the order as well.
    if (!asTheTableHasThem) {
        for (const TyField &y : businessFields)
            choice.BusinessColumns.append(BusinessColumn{y.name, y.label.isEmpty() ? y.name : y.label, y.hidden});
    }
    return choice;
}

} // namespace quorix
