/*
 * Checks the helpers that build and read OLE DB connection strings for ODBC and Access, parse data
 * source lists, reorder fields and turn edited field lists into a finished choice. The three text
 * tests take their rows from the function of the same name ending in _data, which Qt Test runs
 * first to fill the table. The two field tests build small lists in place and change them step by
 * step, so the order of their calls matters. No test relies on another having run.
 */
#include "datasource/ConnectionStrings.h"
#include "datasource/WizardFields.h"
#include "platform/Database.h"

#include <QTest>

using namespace quorix;
using namespace Qt::StringLiterals;

class TestConnectionStrings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void odbcString_data();
    void odbcString();
    void accessString_data();
    void accessString();
    void dataSourceList_data();
    void dataSourceList();
    void fieldsMoveWithinTheList();
    void finishChoiceTakesRowLabels();
};

void TestConnectionStrings::odbcString_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("dsn");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("passwordRead");
    QTest::newRow("empty password")
        << u"sa"_s << u""_s << u"Sales"_s
        << u"Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Password=;Data Source=Sales"_s << u""_s;
    // Blanks around user, password and data source are dropped before the string is built, so " pw
    // " is stored, and later read back, as pw.
    QTest::newRow("blanks trimmed")
        << u"  sa "_s << u" pw  "_s << u" Sales "_s
        << u"Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Password=pw;Data Source=Sales"_s << u"pw"_s;
    // Quoted so that the rest of the password cannot name another data source.
    QTest::newRow("semicolon in password")
        << u"sa"_s << u"a;Data Source=Other"_s << u"Sales"_s
        << u"Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Password=\"a;Data Source=Other\";Data Source=Sales"_s
        << u"a;Data Source=Other"_s;
}

void TestConnectionStrings::odbcString()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, dsn);
    QFETCH(QString, expected);
    QFETCH(QString, passwordRead);
    const QString s = OdbcConnectString(user, password, dsn);
    QCOMPARE(s, expected);
    // Reading back has to undo the quoting: the semicolon row is stored with quotes and comes out
    // without them. If the semicolon ended the password, the Data Source check below could find
    // Other instead of Sales.
    QCOMPARE(ConnectStringValue(s, QStringLiteral("Password")), passwordRead);
    QCOMPARE(ConnectStringValue(s, QStringLiteral("Data Source")), dsn.trimmed());
}

void TestConnectionStrings::accessString_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file between blanks, default user")
        << u"Admin"_s << u"  D:\\data\\kh.mdb  "_s << u""_s
        << u"Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=D:\\data\\kh.mdb;Persist Security "_s
           u"Info=False;Jet OLEDB:Database Password="_s;
    QTest::newRow("accdb with password")
        << u"Admin"_s << u"/srv/kh.accdb"_s << u"x1"_s
        << u"Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=/srv/kh.accdb;Persist Security "_s
           u"Info=False;Jet OLEDB:Database Password=x1"_s;
}

void TestConnectionStrings::accessString()
{
    QFETCH(QString, user);
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    QCOMPARE(AccessConnectString(user, file, password), expected);
}

void TestConnectionStrings::dataSourceList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("two") << u"A#0#B#0#"_s << QStringList{u"A"_s, u"B"_s};
    // A name counts once #0# closes it, so the unclosed B is dropped and the list is just A.
    QTest::newRow("text after the last separator ignored") << u"A#0#B"_s << QStringList{u"A"_s};
    QTest::newRow("empty") << u""_s << QStringList{};
    QTest::newRow("chinese and blanks") << u"客户 库#0#Sales#0#"_s << QStringList{u"客户 库"_s, u"Sales"_s};
}

void TestConnectionStrings::dataSourceList()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QCOMPARE(ParseDataSourceList(text), names);
    // Round trip from the parsed names, not from the text: the row with the unclosed B goes back
    // in as A alone.
    QCOMPARE(ParseDataSourceList(DataSourceListText(names)), names);
}

void TestConnectionStrings::fieldsMoveWithinTheList()
{
    QList<TxField> fields = MakeCustomerFields({u"A"_s, u"B"_s, u"C"_s});
    // The first entry cannot go up, the last cannot go down, and an index outside the list is
    // refused.
    QVERIFY(!MoveFieldUp(fields, 0));
    QVERIFY(!MoveFieldDown(fields, 2));
    QVERIFY(!MoveFieldDown(fields, -1));
    // From A, B, C this gives B, A, C; moving index 2 up then gives B, C, A. The refused moves
    // above must have left the list alone, or this order would not come out.
    QVERIFY(MoveFieldDown(fields, 0));
    QVERIFY(MoveFieldUp(fields, 2));
    QStringList order;
    for (const TxField &f : fields)
        order << f.name;
    QCOMPARE(order, QStringList({u"B"_s, u"C"_s, u"A"_s}));
}

void TestConnectionStrings::finishChoiceTakesRowLabels()
{
    QList<TxField> fields = MakeCustomerFields({u"Name"_s, u"Tel"_s, u"Addr"_s});
    fields[0].shown = true;
    // Tel is marked as phone but not as shown, so it must turn up in PhoneColumns and stay out of
    // ShownFields.
    fields[1].phone = true;
    fields[2].shown = true;
    QList<TyField> business = MakeBusinessFields({u"ID"_s, u"CustID"_s});
    // CustID is the one business field with a related customer column, so exactly one relation is
    // expected; ID has none and adds nothing.
    business[1].related = QStringLiteral("ID");
    const ExternalDatabaseChoice c =
        MakeExternalDatabaseChoice(u"cs"_s, u"Cust"_s, fields, {u"姓名"_s, u""_s, u""_s}, u"Orders"_s, business);
    QCOMPARE(c.ShownFields.size(), 2);
    QCOMPARE(c.ShownFields[0].Label, QStringLiteral("姓名"));
    QCOMPARE(c.ShownFields[1].Label, QStringLiteral("Addr")); // no typed label: the name
    QCOMPARE(c.PhoneColumns, QStringList{u"Tel"_s});
    QCOMPARE(c.Relations.size(), 1);
    QCOMPARE(c.Relations[0].BusinessColumn, QStringLiteral("CustID"));
    // The call also stores the typed label in the caller's list, so fields is changed afterwards.
    QCOMPARE(fields[0].label, QStringLiteral("姓名"));
}

QTEST_GUILESS_MAIN(TestConnectionStrings)
#include "tst_connectionstrings.moc"
