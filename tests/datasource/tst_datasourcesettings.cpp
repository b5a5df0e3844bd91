/*
 * Checks how the data source settings file is read, written and replaced, and how the password in
 * its connection string is protected. Most tests open a temporary program directory, put GBK or
 * plain ASCII bytes there, call the reader or a writer, and compare the resulting settings,
 * messages or file bytes. Writers go through a temporary file, so the tests also look at what
 * remains of it after success and after failure. The protection key lives under XDG_CONFIG_HOME,
 * which is pointed at a directory shared by the whole run; the key is removed before each test and
 * each data row.
 */
#include "database/ConnectionString.h"
#include "datasource/DataSourceSettings.h"
#include "platform/DataProtection.h"
#include "platform/Error.h"
#include "platform/Gbk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace quorix;

namespace {

// Both queries serve as expected output of the query builders and as input for the reader. Their
// blanks count: two follow "where", and one stands at the end, which the business query needs
// before its bracketed part is appended.
const QString kWizardCustomerQuery =
    QStringLiteral("select Name, Addr from Cust b where  b.Tel like '%#NO#' or b.Mobile like '%#NO#' ");
const QString kWizardBusinessQuery = QStringLiteral("select a.* from Orders a,Cust b where  a.CustID=b.ID and ");

// Takes narrow literals as UTF-8, which keeps the table rows below short.
QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *i : items)
        list.append(QString::fromUtf8(i));
    return list;
}

// Gives the bytes as they stand in the settings file: GBK text with CR LF after every line, the
// last one included. Tests that compare whole files depend on that final line end.
QByteArray gbkLines(const QStringList &lines)
{
    return toGbk(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

// Its columns match the two query constants above: Name and Addr are shown, Tel and Mobile are
// searched, and CustID pairs with ID. A file written from this choice must therefore contain
// exactly those queries. Changing a column here means changing the constants too.
ExternalDatabaseChoice exampleChoice(const QString &connect)
{
    ExternalDatabaseChoice c;
    c.ConnectString = connect;
    c.CustomerTable = QStringLiteral("Cust");
    c.ShownFields = {{QStringLiteral("Name"), QStringLiteral("姓名")},
                     {QStringLiteral("Addr"), QStringLiteral("地址")}};
    c.PhoneColumns = {QStringLiteral("Tel"), QStringLiteral("Mobile")};
    c.BusinessTable = QStringLiteral("Orders");
    c.Relations = {{QStringLiteral("CustID"), QStringLiteral("ID")}};
    return c;
}

} // namespace

class TestDataSourceSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void read_data();
    void read();
    void readCutsLongValues();
    void fieldCountIsBounded_data();
    void fieldCountIsBounded();
    void queryTexts();
    void writeExternalDatabase();
    void writeWithoutPhoneFieldKeepsOldFile();
    void staleTempFileIsNotBuiltOn();
    void writeVelmar();
    void writeVelmarWithoutProductFileKeepsOldFile();
    void failedReplaceKeepsOldFile();
    void passwordProtection_data();
    void passwordProtection();
    void clearPasswordIsUsedUnchanged();
    void foreignProtectedPasswordAsksForNewSettings();
    void keyIsPrivateToTheUser();

private:
    // Stands in for the user's configuration folder and is deleted together with the test object.
    QTemporaryDir config_;
    // Null means the variable was not set at all, which differs from set but empty;
    // cleanupTestCase relies on that to restore the right state.
    QByteArray oldConfigHome_;
};

void TestDataSourceSettings::initTestCase()
{
    // Must happen before anything asks for the key, as the key path is derived from this variable.
    // Otherwise init() would delete the real key of whoever runs the tests.
    oldConfigHome_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
}

void TestDataSourceSettings::cleanupTestCase()
{
    if (oldConfigHome_.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfigHome_);
}

// Qt Test calls this before each test function and each data row, so every case starts without a
// key. Tests that check whether a key gets made, or that need a fresh one, depend on it.
void TestDataSourceSettings::init() { QFile::remove(DataProtectionKeyPath()); }

void TestDataSourceSettings::read_data()
{
    QTest::addColumn<QStringList>("file"); // empty: no file
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QString>("customer");
    QTest::addColumn<QString>("business");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<int>("messages");

    // The connection string itself contains equals signs, so the reader may split a line at the
    // first one only: the key is ConnectString and the value starts at Provider.
    const QStringList db = {QStringLiteral("[DBSET]"), QStringLiteral("ConnectString=Provider=SQLite;Data Source=c.db"),
                            QStringLiteral("strSQL=") + kWizardCustomerQuery,
                            QStringLiteral("strSQL1=") + kWizardBusinessQuery};
    const QString connect = QStringLiteral("Provider=SQLite;Data Source=c.db");
    // The file keeps no blank at the end of a value.
    const QString customer = kWizardCustomerQuery.trimmed();
    // The reader joins the two queries: the business query, then the customer query's text after
    // "where" in brackets. The blanks at the ends are already gone, so there is one blank before
    // each bracket, unlike in queryTexts, where the untrimmed constants give two.
    const QString business =
        kWizardBusinessQuery.trimmed() + QStringLiteral(" (  b.Tel like '%#NO#' or b.Mobile like '%#NO#' )");
    const QStringList labels2 = {QStringLiteral("[TABLESET]"), QStringLiteral("FIELD0=姓名"),
                                 QStringLiteral("FIELD1=地址"), QStringLiteral("FIELDNUM=2")};
    const QStringList twoLabels = {QStringLiteral("姓名"), QStringLiteral("地址")};

    QTest::newRow("no file: address book") << QStringList() << 1 << ""
                                           << ""
                                           << "" << QStringList() << 0;
    // The file holds full database settings, yet type 1 leaves all of them unread.
    QTest::newRow("type 1 reads nothing else") << (texts({"[QUERYTYPE]", "TYPE=1"}) + db + labels2) << 1 << ""
                                               << ""
                                               << "" << QStringList() << 0;
    QTest::newRow("type 2") << (texts({"[QUERYTYPE]", "TYPE=2"}) + db + labels2) << 2 << connect << customer << business
                            << twoLabels << 0;
    // Section and key are in lower case here and must still be found.
    QTest::newRow("type 3 like type 2") << (texts({"[querytype]", "type=3"}) + db + labels2) << 3 << connect << customer
                                        << business << twoLabels << 0;
    // An unlisted number is kept as the kind and raises no message, in contrast to text that is
    // not a number.
    QTest::newRow("type 4: no source, no message") << (texts({"[QUERYTYPE]", "TYPE=4"}) + db + labels2) << 4 << ""
                                                   << ""
                                                   << "" << QStringList() << 0;
    // A number followed by other characters is refused as a whole: 2x does not count as 2. The
    // kind becomes 0, nothing further is read and one message is added.
    QTest::newRow("type not a number") << (texts({"[QUERYTYPE]", "TYPE=2x"}) + db + labels2) << 0 << ""
                                       << ""
                                       << "" << QStringList() << 1;
    QTest::newRow("type empty") << texts({"[QUERYTYPE]", "TYPE="}) << 0 << ""
                                << ""
                                << "" << QStringList() << 1;
    // FIELDNUM decides how many labels there are, not the keys present. With FIELDNUM=2 and no
    // FIELD1, the second label becomes "a".
    QTest::newRow("fieldnum 2 with only FIELD0")
        << (texts({"[QUERYTYPE]", "TYPE=2"}) + db + texts({"[TABLESET]", "FIELD0=Name", "FIELDNUM=2"})) << 2 << connect
        << customer << business << texts({"Name", "a"}) << 0;
    QTest::newRow("fieldnum missing") << (texts({"[QUERYTYPE]", "TYPE=2"}) + db) << 2 << connect << customer << business
                                      << QStringList() << 0;
    QTest::newRow("fieldnum negative") << (texts({"[QUERYTYPE]", "TYPE=2"}) + db +
                                           texts({"[TABLESET]", "FIELD0=x", "FIELDNUM=-1"}))
                                       << 2 << connect << customer << business << QStringList() << 0;
    // Only the labels are lost here: the connection string and the queries are still filled in
    // although a message is reported.
    QTest::newRow("fieldnum not a number")
        << (texts({"[QUERYTYPE]", "TYPE=2"}) + db + texts({"[TABLESET]", "FIELD0=x", "FIELDNUM=two"})) << 2 << connect
        << customer << business << QStringList() << 1;
    // With both queries empty, the joining still adds its brackets, so the business query is " (
    // )" and not empty.
    QTest::newRow("only the type: empty queries") << texts({"[QUERYTYPE]", "TYPE=2"}) << 2 << ""
                                                  << ""
                                                  << " ( )" << QStringList() << 0;
}

void TestDataSourceSettings::read()
{
    QFETCH(QStringList, file);
    QFETCH(int, kind);
    QFETCH(QString, connect);
    QFETCH(QString, customer);
    QFETCH(QString, business);
    QFETCH(QStringList, labels);
    QFETCH(int, messages);
    test::TempProgramDir dir;
    // An empty list stands for a missing file, not for an empty one.
    if (!file.isEmpty())
        dir.write(kDataSourceFileName, gbkLines(file));
    QStringList problems;
    const CDataSourceSettings s = ReadDataSourceSettings(&problems);
    QCOMPARE(int(s.Kind), kind);
    QCOMPARE(s.ConnectString, connect);
    QCOMPARE(s.CustomerQuery, customer);
    QCOMPARE(s.BusinessQuery, business);
    QCOMPARE(s.FieldLabels, labels);
    // Builds a list with as many copies of the text as messages says, so 0 gives an empty list.
    // The text asks the user to set the data source parameters again.
    QCOMPARE(problems, QStringList(messages, QStringLiteral("请重新设置数据源参数！")));
    // For the row without a file: reading must not create one.
    QVERIFY(!file.isEmpty() || !QFile::exists(dir.file(kDataSourceFileName)));
}

void TestDataSourceSettings::readCutsLongValues()
{
    test::TempProgramDir dir;
    // The part up to and including the blank after "where" is 30 characters, so with 570 more the
    // query is 600 long and exceeds the limit.
    const QString longSql = QStringLiteral("select Name from Cust b where ") + QString(570, QLatin1Char('x'));
    const QString longLabel = QString(300, QChar(0x59D3)); // 姓: two GBK bytes each
    dir.write(kDataSourceFileName, gbkLines({QStringLiteral("[QUERYTYPE]"), QStringLiteral("TYPE=2"),
                                             QStringLiteral("[DBSET]"), QStringLiteral("strSQL=") + longSql,
                                             QStringLiteral("strSQL1=") + longSql, QStringLiteral("[TABLESET]"),
                                             QStringLiteral("FIELD0=") + longLabel, QStringLiteral("FIELDNUM=1")}));
    QStringList problems;
    const CDataSourceSettings s = ReadDataSourceSettings(&problems);
    QCOMPARE(problems, QStringList());
    QCOMPARE(longSql.size(), 600);
    QCOMPARE(s.CustomerQuery, longSql.left(511));
    // Each query is cut to 511 characters before they are joined, so the result may be longer than
    // 511. Offset 29 is the position just after "where", and the text taken from there starts with
    // its blank.
    QCOMPARE(s.BusinessQuery,
             longSql.left(511) + QStringLiteral(" (") + longSql.left(511).mid(29) + QStringLiteral(" )"));
    QCOMPARE(s.FieldLabels.value(0), longLabel.left(127)); // 255 bytes hold 127 whole characters
}

void TestDataSourceSettings::fieldCountIsBounded_data()
{
    QTest::addColumn<QByteArray>("fieldNum");
    QTest::addColumn<int>("present"); // FIELD0 .. FIELDn-1 in the file
    QTest::addColumn<int>("labels");
    QTest::addColumn<int>("messages");
    // A huge FIELDNUM must not lead to a list of that size: the count stops at kMaxFieldLabels,
    // without a message. Here one label comes from the file and the others are "a".
    QTest::newRow("largest int, one label") << QByteArray("2147483647") << 1 << kMaxFieldLabels << 0;
    QTest::newRow("largest int, 50000 labels") << QByteArray("2147483647") << 50000 << kMaxFieldLabels << 0;
    QTest::newRow("50000 labels") << QByteArray("50000") << 50000 << kMaxFieldLabels << 0;
    QTest::newRow("cap itself") << QByteArray::number(kMaxFieldLabels) << 2 << kMaxFieldLabels << 0;
    // The value does not fit into an int, so it is handled like text: no labels and one message,
    // instead of being reduced to the cap.
    QTest::newRow("beyond int: not a number") << QByteArray("99999999999") << 1 << 0 << 1;
}

void TestDataSourceSettings::fieldCountIsBounded()
{
    QFETCH(QByteArray, fieldNum);
    QFETCH(int, present);
    QFETCH(int, labels);
    QFETCH(int, messages);
    test::TempProgramDir dir;
    // Pure ASCII, which has the same bytes in GBK, so the file can be put together without
    // conversion.
    QByteArray file = "[QUERYTYPE]\r\nTYPE=2\r\n[DBSET]\r\nstrSQL=select a from t b where b.t like '%#NO#'\r\n"
                      "[TABLESET]\r\n";
    for (int i = 0; i < present; ++i)
        file += "FIELD" + QByteArray::number(i) + "=L" + QByteArray::number(i) + "\r\n";
    file += "FIELDNUM=" + fieldNum + "\r\n";
    dir.write(kDataSourceFileName, file);

    QStringList problems;
    const CDataSourceSettings s = ReadDataSourceSettings(&problems);
    // The size is compared first because a failed QCOMPARE leaves the function; the loop below can
    // then index up to labels without running past the list.
    QCOMPARE(s.FieldLabels.size(), labels);
    QCOMPARE(problems.size(), messages);
    // The labels read are the file's, "a" where a key is missing.
    for (int i = 0; i < labels; ++i)
        QCOMPARE(s.FieldLabels[i], i < present ? QStringLiteral("L%1").arg(i) : QStringLiteral("a"));
}

void TestDataSourceSettings::queryTexts()
{
    QCOMPARE(CustomerQueryText({QStringLiteral("Name"), QStringLiteral("Addr")}, QStringLiteral("Cust"),
                               {QStringLiteral("Tel"), QStringLiteral("Mobile")}),
             kWizardCustomerQuery);
    QCOMPARE(BusinessQueryText(QStringLiteral("Orders"), QStringLiteral("Cust"),
                               {{QStringLiteral("CustID"), QStringLiteral("ID")}}),
             kWizardBusinessQuery);
    // Here the queries are joined as built, with their blanks at the end, so two blanks stand
    // before each bracket. A query that went through the file has one.
    QCOMPARE(CompleteBusinessQuery(kWizardBusinessQuery, kWizardCustomerQuery),
             QStringLiteral("select a.* from Orders a,Cust b where  a.CustID=b.ID and  (  b.Tel like '%#NO#' or "
                            "b.Mobile like '%#NO#'  )"));
    // One shown field, one phone field, no related pair.
    const QString customer =
        CustomerQueryText({QStringLiteral("Name")}, QStringLiteral("Cust"), {QStringLiteral("Tel")});
    QCOMPARE(customer, QStringLiteral("select Name from Cust b where  b.Tel like '%#NO#' "));
    // Without a related pair the text ends right after "where" and its blank, with no "and" left
    // over, so the bracketed phone condition can follow directly.
    const QString business = BusinessQueryText(QStringLiteral("Orders"), QStringLiteral("Cust"), {});
    QCOMPARE(business, QStringLiteral("select a.* from Orders a,Cust b where "));
    QCOMPARE(CompleteBusinessQuery(business, customer),
             QStringLiteral("select a.* from Orders a,Cust b where  (  b.Tel like '%#NO#'  )"));
}

void TestDataSourceSettings::writeExternalDatabase()
{
    test::TempProgramDir dir;
    // An older file of another type is already there, so the comparison below also shows that it
    // is replaced as a whole.
    dir.write(kDataSourceFileName, "[QUERYTYPE]\r\nTYPE=1\r\n");
    const QString connect = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=/d/kh.mdb;"
                                           "Persist Security Info=False;Jet OLEDB:Database Password=");
    QString error;
    // The temporary file must be gone after success; it stays behind only when a write stops part
    // way.
    QVERIFY(WriteExternalDatabaseSettings(exampleChoice(connect), &error));
    QVERIFY(error.isEmpty());
    QVERIFY(!QFile::exists(dir.file(kDataSourceTempFileName)));
    // Keys in the wizard's order; an empty password stays empty.
    QCOMPARE(dir.read(kDataSourceFileName),
             gbkLines({QStringLiteral("[QUERYTYPE]"), QStringLiteral("TYPE=2"), QStringLiteral("[DBSET]"),
                       QStringLiteral("ConnectString=") + connect, QStringLiteral("strSQL=") + kWizardCustomerQuery,
                       QStringLiteral("strSQL1=") + kWizardBusinessQuery, QStringLiteral("[TABLESET]"),
                       QStringLiteral("FIELD0=姓名"), QStringLiteral("FIELD1=地址"), QStringLiteral("FIELDNUM=2")}));
    // Reads the written file back, so that writer and reader are held to the same format.
    QStringList problems;
    const CDataSourceSettings s = ReadDataSourceSettings(&problems);
    QCOMPARE(problems, QStringList());
    QCOMPARE(s.Kind, DataSourceKind::Database);
    QCOMPARE(s.ConnectString, connect);
    QCOMPARE(s.FieldLabels, (QStringList{QStringLiteral("姓名"), QStringLiteral("地址")}));
}

void TestDataSourceSettings::writeWithoutPhoneFieldKeepsOldFile()
{
    // Covers both halves of the rule that at least one phone column and one shown column are
    // needed. The message asks the user to specify the phone number fields and the fields to view
    // correctly.
    test::TempProgramDir dir;
    const QByteArray old = "[QUERYTYPE]\r\nTYPE=3\r\n";
    dir.write(kDataSourceFileName, old);
    ExternalDatabaseChoice c = exampleChoice(QString());
    c.PhoneColumns.clear();
    QString error;
    QVERIFY(!WriteExternalDatabaseSettings(c, &error));
    QCOMPARE(error, QStringLiteral("请正确指定电话号码字段与查看字段！"));
    QCOMPARE(dir.read(kDataSourceFileName), old);
    // The check comes after the type has been written, so a refused choice leaves a temporary file
    // with just that section. The settings file is untouched because replacing it is the last
    // step.
    QCOMPARE(dir.read(kDataSourceTempFileName), QByteArray("[QUERYTYPE]\r\nTYPE=2\r\n"));

    c = exampleChoice(QString());
    c.ShownFields.clear();
    // Emptied so that the message compared below must come from the second call.
    error.clear();
    QVERIFY(!WriteExternalDatabaseSettings(c, &error));
    QCOMPARE(error, QStringLiteral("请正确指定电话号码字段与查看字段！"));
    QCOMPARE(dir.read(kDataSourceFileName), old);

    // Runs with the leftover temporary file still in place: the next successful write must replace
    // it and use up its name.
    WriteAddressBookSettings();
    QCOMPARE(dir.read(kDataSourceFileName), QByteArray("[QUERYTYPE]\r\nTYPE=1\r\n"));
    QVERIFY(!QFile::exists(dir.file(kDataSourceTempFileName)));
    QStringList problems;
    QCOMPARE(ReadDataSourceSettings(&problems).Kind, DataSourceKind::AddressBook);
    QCOMPARE(problems, QStringList());
}

// A Finish that stopped part way left its temporary file: the next Finish
// does not carry its keys over.
void TestDataSourceSettings::staleTempFileIsNotBuiltOn()
{
    test::TempProgramDir dir;
    // FIELD5 and the section OTHER are set by neither writer, so they would survive in the result
    // if keys were merely added to the existing file.
    const QByteArray stale = "[DBSET]\r\nConnectString=Provider=MSDASQL.1;Data Source=Old\r\n[TABLESET]\r\n"
                             "FIELD0=old\r\nFIELD5=old\r\nFIELDNUM=6\r\n[OTHER]\r\nX=1\r\n";
    dir.write(kDataSourceTempFileName, stale);
    WriteAddressBookSettings();
    QCOMPARE(dir.read(kDataSourceFileName), QByteArray("[QUERYTYPE]\r\nTYPE=1\r\n"));

    // Laid down again because the first write has used up the temporary file.
    dir.write(kDataSourceTempFileName, stale);
    const QString connect = QStringLiteral("Provider=SQLite;Data Source=kh.db");
    QString error;
    QVERIFY(WriteExternalDatabaseSettings(exampleChoice(connect), &error));
    QCOMPARE(dir.read(kDataSourceFileName),
             gbkLines({QStringLiteral("[QUERYTYPE]"), QStringLiteral("TYPE=2"), QStringLiteral("[DBSET]"),
                       QStringLiteral("ConnectString=") + connect, QStringLiteral("strSQL=") + kWizardCustomerQuery,
                       QStringLiteral("strSQL1=") + kWizardBusinessQuery, QStringLiteral("[TABLESET]"),
                       QStringLiteral("FIELD0=姓名"), QStringLiteral("FIELD1=地址"), QStringLiteral("FIELDNUM=2")}));
}

void TestDataSourceSettings::writeVelmar()
{
    test::TempProgramDir dir;
    // The Velmar settings are put together from three sources: the password from sysset.ini, the
    // type, queries and labels from Velmar.ini, and the database path from the argument.
    dir.write(QStringLiteral("sysset.ini"), "[Velmar]\r\nDBPassword=Mirta905361\r\n");
    dir.write(
        QStringLiteral("Velmar.ini"),
        gbkLines({QStringLiteral("[QUERYTYPE]"), QStringLiteral("TYPE=3"), QStringLiteral("[DBSET]"),
                  QStringLiteral("strSQL=select KHMC from KH b where  b.DH like '%#NO#' "),
                  QStringLiteral("strSQL1=select a.* from XS a,KH b where  a.KHID=b.ID and "),
                  QStringLiteral("[TABLESET]"), QStringLiteral("FIELD0=客户名称"), QStringLiteral("FIELDNUM=1")}));
    // Goes into the connection string as text; the test creates no database at this path.
    const QString account = QStringLiteral("/opt/Velmar/Data/001.mdb");
    WriteVelmarSettings(account);
    QVERIFY(!QFile::exists(dir.file(kDataSourceTempFileName)));
    const QByteArray stored = dir.read(kDataSourceFileName);
    // The two checks belong together: the clear password is nowhere in the file, and the password
    // key holds a protected value, recognisable by its QXP1: prefix.
    QVERIFY2(!stored.contains("Mirta905361"), stored.constData());
    QVERIFY(stored.contains("Jet OLEDB:Database Password=QXP1:"));

    QStringList problems;
    const CDataSourceSettings s = ReadDataSourceSettings(&problems);
    QCOMPARE(problems, QStringList());
    QCOMPARE(s.Kind, DataSourceKind::Velmar);
    // Reading restores the clear password, so callers get a connection string they can use
    // directly. Its keys stand in a different order from the one AccessConnectString gives, and
    // the whole text is compared.
    QCOMPARE(s.ConnectString,
             QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False;Data Source=") + account +
                 QStringLiteral(";User ID=Admin;Jet OLEDB:Database Password=Mirta905361"));
    QCOMPARE(s.CustomerQuery, QStringLiteral("select KHMC from KH b where  b.DH like '%#NO#'"));
    QCOMPARE(s.FieldLabels, QStringList{QStringLiteral("客户名称")});
}

void TestDataSourceSettings::writeVelmarWithoutProductFileKeepsOldFile()
{
    test::TempProgramDir dir;
    const QByteArray old = "[QUERYTYPE]\r\nTYPE=2\r\n";
    dir.write(kDataSourceFileName, old);
    // Unlike a choice without phone columns, which returns false with a message, a missing
    // Velmar.ini is reported by an exception that must name the file.
    try {
        WriteVelmarSettings(QStringLiteral("/opt/Velmar/Data/001.mdb"));
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(QLatin1String("Velmar.ini")), qPrintable(e.message()));
    }
    QCOMPARE(dir.read(kDataSourceFileName), old);
}

void TestDataSourceSettings::failedReplaceKeepsOldFile()
{
    test::TempProgramDir dir;
    // The temporary file cannot be written: nothing changes.
    const QByteArray old = "[QUERYTYPE]\r\nTYPE=2\r\n";
    dir.write(kDataSourceFileName, old);
    // A directory with the temporary file's name makes it impossible to open that file for
    // writing. It is removed afterwards so that the second half gets as far as the replacing step.
    QVERIFY(QDir(dir.path()).mkdir(kDataSourceTempFileName));
    QVERIFY_THROWS_EXCEPTION(Error, WriteAddressBookSettings());
    QCOMPARE(dir.read(kDataSourceFileName), old);
    QVERIFY(QDir(dir.path()).rmdir(kDataSourceTempFileName));

    // The settings file cannot be replaced: reported, not claimed as done.
    QVERIFY(QFile::remove(dir.file(kDataSourceFileName)));
    // Puts a directory in the place of the settings file. The entry inside keeps it from being
    // empty, so it can neither be removed as an empty directory nor be replaced by renaming a file
    // onto it.
    QVERIFY(QDir(dir.path()).mkpath(kDataSourceFileName + QStringLiteral("/keep")));
    try {
        WriteAddressBookSettings();
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(kDataSourceFileName), qPrintable(e.message()));
    }
}

void TestDataSourceSettings::passwordProtection_data()
{
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QString>("secret");
    QTest::newRow("odbc")
        << "Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Password=s3cret;Data Source=Sales"
        << "s3cret";
    // The secret is the value without its quotes. It holds a semicolon, a blank and Chinese
    // characters, so protecting must work on the unquoted value, and restoring must put the quotes
    // back to give the same connection string.
    QTest::newRow("odbc quoted with ;") << "Provider=MSDASQL.1;User ID=sa;Password=\"p;w 密码\";Data Source=Sales"
                                        << "p;w 密码";
    QTest::newRow("access") << "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=/d/kh.mdb;Persist "
                               "Security Info=False;Jet OLEDB:Database Password=Geheim42"
                            << "Geheim42";
}

void TestDataSourceSettings::passwordProtection()
{
    QFETCH(QString, connect);
    QFETCH(QString, secret);
    test::TempProgramDir dir;
    QString error;
    QVERIFY2(WriteExternalDatabaseSettings(exampleChoice(connect), &error), qPrintable(error));
    const QByteArray stored = dir.read(kDataSourceFileName);
    // The secret is converted to GBK first because the file is in GBK. Searching for its UTF-8
    // bytes would miss a clear Chinese password and the check would prove nothing.
    QVERIFY2(!stored.contains(toGbk(secret)), stored.constData());
    QStringList problems;
    const CDataSourceSettings s = ReadDataSourceSettings(&problems);
    QCOMPARE(problems, QStringList());
    QCOMPARE(s.ConnectString, connect);
    // The Access string keeps its password under a longer key of its own, so the key to look up
    // depends on the provider.
    const QString key = connect.contains(QLatin1String("Jet")) ? QStringLiteral("Jet OLEDB:Database Password")
                                                               : QStringLiteral("Password");
    QCOMPARE(ConnectStringValue(s.ConnectString, key), secret);
    // Protecting twice gives different texts (fresh nonce), both restorable.
    const QString a = ProtectSecret(secret);
    const QString b = ProtectSecret(secret);
    QVERIFY(a != b);
    // RestoreSecret gives an empty optional on failure. Turned into an empty string, it differs
    // from every secret in the table, so a failed restore fails the comparison.
    QCOMPARE(RestoreSecret(a).value_or(QString()), secret);
    QCOMPARE(RestoreSecret(b).value_or(QString()), secret);
}

void TestDataSourceSettings::clearPasswordIsUsedUnchanged()
{
    test::TempProgramDir dir;
    const QString connect = QStringLiteral("Provider=MSDASQL.1;User ID=sa;Password=plain;Data Source=Sales");
    // Written directly, not through WriteExternalDatabaseSettings, which would protect the
    // password. This is how a file looks whose password was entered as clear text; it must still
    // be accepted without a message.
    dir.write(kDataSourceFileName, gbkLines({QStringLiteral("[QUERYTYPE]"), QStringLiteral("TYPE=2"),
                                             QStringLiteral("[DBSET]"), QStringLiteral("ConnectString=") + connect}));
    QStringList problems;
    QCOMPARE(ReadDataSourceSettings(&problems).ConnectString, connect);
    QCOMPARE(problems, QStringList());
    QVERIFY(!QFile::exists(DataProtectionKeyPath())); // reading a clear password makes no key
}

void TestDataSourceSettings::foreignProtectedPasswordAsksForNewSettings()
{
    test::TempProgramDir dir;
    const QString connect = QStringLiteral("Provider=MSDASQL.1;User ID=sa;Password=secret;Data Source=Sales");
    QString error;
    QVERIFY2(WriteExternalDatabaseSettings(exampleChoice(connect), &error), qPrintable(error));
    // Another user's key (or a lost one): the value cannot be restored.
    QVERIFY(QFile::remove(DataProtectionKeyPath()));
    // Called for its side effect: with the key file gone, it creates a new one. The stored
    // password then meets a key that exists but does not fit.
    ProtectSecret(QStringLiteral("makes a new key"));
    QStringList problems;
    const CDataSourceSettings s = ReadDataSourceSettings(&problems);
    QCOMPARE(problems, QStringList{QStringLiteral("请重新设置数据源参数！")});
    // The connection string is still returned, with the protected text left in the password's
    // place, so a caller has to look at the messages before using it.
    QVERIFY(IsProtectedSecret(ConnectStringValue(s.ConnectString, QStringLiteral("Password"))));
    // Damaged values must give no result as well: first text that is not base64 after the prefix,
    // then valid base64 that ProtectSecret did not make.
    QCOMPARE(RestoreSecret(QStringLiteral("QXP1:not base64!")), std::nullopt);
    QCOMPARE(RestoreSecret(QStringLiteral("QXP1:") + QString::fromLatin1(QByteArray(50, 'x').toBase64())),
             std::nullopt);
}

void TestDataSourceSettings::keyIsPrivateToTheUser()
{
    // init() has removed the key, so this call creates the file whose size and rights are checked
    // below.
    const QString secret = ProtectSecret(QStringLiteral("x"));
    QVERIFY(secret.startsWith(QStringLiteral("QXP1:")));
    const QFileInfo key(DataProtectionKeyPath());
    QVERIFY(key.isFile());
    QCOMPARE(key.size(), 32);
    // Masks out reading and writing for the owner; any bit left over, such as reading for the
    // group, fails the test. Qt has separate flags for the owner and the current user, so both are
    // allowed.
    QCOMPARE(key.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());
    const QFileInfo folder(key.absolutePath());
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
             QFile::Permissions());
    // Confirms that the redirection from initTestCase took effect and the key lies in the
    // temporary folder.
    QVERIFY(key.absoluteFilePath().startsWith(config_.path()));
}

QTEST_GUILESS_MAIN(TestDataSourceSettings)
#include "tst_datasourcesettings.moc"
