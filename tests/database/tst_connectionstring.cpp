/*
 * Checks the text functions that build and read connection strings and data source lists, without
 * opening a database. Each check is a pair: the _data function fills a table of rows, and the
 * function of the same name runs once per row and fetches the columns by name, so a renamed column
 * has to change in both. Results are compared character for character, so key order and spacing
 * count too.
 */
#include "database/ConnectionString.h"
#include "database/OdbcSetup.h"

#include <QTest>

using namespace quorix;
using namespace Qt::StringLiterals;

class TestConnectionString : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void odbcString_data();
    void odbcString();
    void accessString_data();
    void accessString();
    void dataSourceList_data();
    void dataSourceList();
};

void TestConnectionString::odbcString_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("dsn");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("passwordRead");
    QTest::newRow("empty password")
        << u"sa"_s << u""_s << u"Sales"_s
        << u"Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Password=;Data Source=Sales"_s << u""_s;
    // User, password and source name are all trimmed before they are written: " pw  " becomes
    // Password=pw and also reads back as pw.
    QTest::newRow("blanks trimmed")
        << u"  sa "_s << u" pw  "_s << u" Sales "_s
        << u"Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Password=pw;Data Source=Sales"_s << u"pw"_s;
    // Quoted so that the rest of the password cannot name another data source.
    QTest::newRow("semicolon in password")
        << u"sa"_s << u"a;Data Source=Other"_s << u"Sales"_s
        << u"Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Password=\"a;Data Source=Other\";Data Source=Sales"_s
        << u"a;Data Source=Other"_s;
}

void TestConnectionString::odbcString()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, dsn);
    QFETCH(QString, expected);
    QFETCH(QString, passwordRead);
    const QString s = OdbcConnectString(user, password, dsn);
    QCOMPARE(s, expected);
    // Reading back proves that the quotes are only a wrapping: a;Data Source=Other returns without
    // them, and the Data Source lookup below still finds Sales.
    QCOMPARE(ConnectStringValue(s, QStringLiteral("Password")), passwordRead);
    QCOMPARE(ConnectStringValue(s, QStringLiteral("Data Source")), dsn.trimmed());
}

void TestConnectionString::accessString_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file between blanks, default user")
        << u"Admin"_s << u"  D:\\data\\kh.mdb  "_s << u""_s
        << u"Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=D:\\data\\kh.mdb;Persist Security "_s
           u"Info=False;Jet OLEDB:Database Password="_s;
    // An .accdb file gets the same Jet provider text as an .mdb file.
    QTest::newRow("accdb with password")
        << u"Admin"_s << u"/srv/kh.accdb"_s << u"x1"_s
        << u"Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=/srv/kh.accdb;Persist Security "_s
           u"Info=False;Jet OLEDB:Database Password=x1"_s;
}

void TestConnectionString::accessString()
{
    QFETCH(QString, user);
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    QCOMPARE(AccessConnectString(user, file, password), expected);
}

void TestConnectionString::dataSourceList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    // #0# ends a name rather than standing between two, so the last name needs one as well.
    QTest::newRow("two") << u"A#0#B#0#"_s << QStringList{u"A"_s, u"B"_s};
    QTest::newRow("text after the last separator ignored") << u"A#0#B"_s << QStringList{u"A"_s};
    QTest::newRow("empty") << u""_s << QStringList{};
    QTest::newRow("chinese and blanks") << u"客户 库#0#Sales#0#"_s << QStringList{u"客户 库"_s, u"Sales"_s};
}

void TestConnectionString::dataSourceList()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QCOMPARE(ParseDataSourceList(text), names);
    // The round trip starts from names, not text, because a dropped tail such as the B in A#0#B
    // cannot be rebuilt.
    QCOMPARE(ParseDataSourceList(DataSourceListText(names)), names);
}

QTEST_GUILESS_MAIN(TestConnectionString)
#include "tst_connectionstring.moc"
