/*
 * Checks the wizard's field lists without opening a window: reordering fields, and turning ticked
 * fields, row labels and relations into the choice that is stored.
 */
#include "datasource/WizardFields.h"

#include <QTest>

using namespace quorix;
using namespace Qt::StringLiterals;

class TestWizardFields : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fieldsMoveWithinTheList();
    void finishChoiceTakesRowLabels();
};

void TestWizardFields::fieldsMoveWithinTheList()
{
    QList<TxField> fields = MakeCustomerFields({u"A"_s, u"B"_s, u"C"_s});
    QVERIFY(!MoveFieldUp(fields, 0));
    QVERIFY(!MoveFieldDown(fields, 2));
    QVERIFY(!MoveFieldDown(fields, -1));
    QVERIFY(MoveFieldDown(fields, 0));
    // The move down gave B, A, C; moving index 2 up swaps C with A and leaves B, C, A.
    QVERIFY(MoveFieldUp(fields, 2));
    QStringList order;
    for (const TxField &f : fields)
        order << f.name;
    QCOMPARE(order, QStringList({u"B"_s, u"C"_s, u"A"_s}));
}

void TestWizardFields::finishChoiceTakesRowLabels()
{
    QList<TxField> fields = MakeCustomerFields({u"Name"_s, u"Tel"_s, u"Addr"_s});
    fields[0].shown = true;
    fields[1].phone = true;
    fields[2].shown = true;
    QList<TyField> business = MakeBusinessFields({u"ID"_s, u"CustID"_s});
    business[1].related = QStringLiteral("ID");
    // The typed labels go by row, one for each field. An empty one falls back to the field's name,
    // and the call also writes the labels into `fields`.
    const ExternalDatabaseChoice c =
        MakeExternalDatabaseChoice(u"cs"_s, u"Cust"_s, fields, {u"姓名"_s, u""_s, u""_s}, u"Orders"_s, business);
    QCOMPARE(c.ShownFields.size(), 2);
    QCOMPARE(c.ShownFields[0].Label, QStringLiteral("姓名"));
    QCOMPARE(c.ShownFields[1].Label, QStringLiteral("Addr")); // no typed label: the name
    QCOMPARE(c.PhoneColumns, QStringList{u"Tel"_s});
    QCOMPARE(c.Relations.size(), 1);
    QCOMPARE(c.Relations[0].BusinessColumn, QStringLiteral("CustID"));
    QCOMPARE(fields[0].label, QStringLiteral("姓名"));
}

// No GUI application is needed, since nothing here creates a widget.
QTEST_GUILESS_MAIN(TestWizardFields)
#include "tst_wizardfields.moc"
