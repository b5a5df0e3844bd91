/*
 * Runs the caller lookup against the Northwind Access sample, with settings put together by the
 * same query builders the wizard uses. Tests that only read open the sample itself; those that
 * need other phone numbers overwrite bytes in a copy inside the temporary program directory. That
 * directory and the message box recorder are made anew for each test, and cleanup fails the test
 * if a box was shown. Without the sample the whole class is skipped.
 */
#include "callerinfo/CallerLookup.h"
#include "callid/PhoneNumber.h"
#include "database/DbQuery.h"
#include "datasource/DataSourceSettings.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace quorix;

namespace {

// The sample lies beside the source tree, not in it, so a checkout can lack it; initTestCase looks
// for it first.
const QString kNwind = QStringLiteral(QUORIX_SOURCE_DIR "/../shared/testdata/nwind.mdb");

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *i : items)
        list.append(QString::fromUtf8(i));
    return list;
}

// The settings the data-source wizard writes for the sample: company and
// contact shown, Phone and Fax matched, the orders related by CustomerID.
CDataSourceSettings wizardSettings(const QString &file)
{
    CDataSourceSettings s;
    s.Kind = DataSourceKind::Database;
    s.ConnectString = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False;Data Source=") +
                      file + QStringLiteral(";User ID=Admin;Jet OLEDB:Database Password=");
    s.CustomerQuery = CustomerQueryText({QStringLiteral("CompanyName"), QStringLiteral("ContactName")},
                                        QStringLiteral("Customers"), {QStringLiteral("Phone"), QStringLiteral("Fax")});
    // CompleteBusinessQuery takes the finished customer query, so CustomerQuery has to be set
    // before this statement. The pair of CustomerID names ties Orders to Customers.
    s.BusinessQuery =
        CompleteBusinessQuery(BusinessQueryText(QStringLiteral("Orders"), QStringLiteral("Customers"),
                                                {{QStringLiteral("CustomerID"), QStringLiteral("CustomerID")}}),
                              s.CustomerQuery);
    // The labels stand in the order of the selected columns, CompanyName and then ContactName.
    s.FieldLabels = texts({"公司", "联系人"});
    return s;
}

// Collects the first column of every row. The query promises no row order, so the ids are sorted
// as text, which suits ids of equal length. The query is left standing at its end.
QStringList orderIds(DbQuery &q)
{
    QStringList ids;
    for (q.First(); !q.Eof(); q.Next())
        ids.append(q.FieldText(0));
    ids.sort();
    return ids;
}

} // namespace

class TestAccessLookup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void wizardQueriesFindCallerAndOrders();
    void changedFileSeenAtNextLookup();
    void longDistanceCallFindsWrittenNumber_data();
    void longDistanceCallFindsWrittenNumber();
    void numberForms_data();
    void numberForms();

private:
    std::unique_ptr<test::TempProgramDir> dir_;
    std::unique_ptr<test::RecordingMessageBoxes> boxes_;
};

void TestAccessLookup::initTestCase()
{
    // QSKIP in initTestCase skips every test of the class, not just this function.
    if (!QFileInfo::exists(kNwind))
        QSKIP(qPrintable(QStringLiteral("the Northwind sample is missing: put nwind.mdb at %1").arg(kNwind)));
}

void TestAccessLookup::init()
{
    dir_ = std::make_unique<test::TempProgramDir>();
    boxes_ = std::make_unique<test::RecordingMessageBoxes>();
}

void TestAccessLookup::cleanup()
{
    // value(0) yields a default entry when no box was shown, so the message can be formed for an
    // empty list too.
    QVERIFY2(boxes_->shown.isEmpty(), qPrintable(boxes_->shown.value(0).text));
    boxes_.reset();
    dir_.reset();
}

void TestAccessLookup::wizardQueriesFindCallerAndOrders()
{
    const CDataSourceSettings s = wizardSettings(kNwind);
    // Compared to the letter, the two blanks after where and the one at the end included. #NO#
    // marks the place of the number.
    QCOMPARE(s.CustomerQuery, QStringLiteral("select CompanyName, ContactName from Customers b where  b.Phone like "
                                             "'%#NO#' or b.Fax like '%#NO#' "));
    CCallerLookup lookup;
    lookup.OpenSource(s);

    // Stored as "030-0074321": the call arrives without the trunk 0.
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(QStringLiteral("300074321")));
    QCOMPARE(r.Status, LookupStatus::Found);
    QCOMPARE(r.Matches.size(), 1);
    QCOMPARE(r.Matches[0].ItemTexts, texts({"Alfreds Futterkiste", "Maria Anders"}));
    // This number shares the last seven digits, 0074321, with the stored one. A plain comparison
    // of endings that short would find the customer wrongly.
    QCOMPARE(lookup.FindCaller(ParsePhoneNumber(QStringLiteral("123450074321"))).Status, LookupStatus::NoneFound);

    QString businessError;

    QVERIFY2(lookup.FindBusinessRecords(QStringLiteral("300074321"), &businessError), qPrintable(businessError));
    DbQuery &orders = lookup.BusinessQuery();
    // The order columns come first in the result: orderIds below reads the order number from
    // column 0, and CustomerID follows in column 1.
    QCOMPARE(orders.FieldNames().value(1), QStringLiteral("CustomerID"));
    QCOMPARE(orderIds(orders), texts({"10643", "10692", "10702", "10835", "10952", "11011"}));
    // orderIds has just walked the query to its end, and the model still has to show all six
    // orders.
    QCOMPARE(lookup.BusinessModel()->rowCount(), 6);
}

void TestAccessLookup::changedFileSeenAtNextLookup()
{
    const QString file = dir_->file(QStringLiteral("customers.mdb"));
    QVERIFY(QFile::copy(kNwind, file));
    // QFile::copy takes over the permissions of the sample, and a read-only sample would give a
    // copy that cannot be changed.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    CCallerLookup lookup;
    lookup.OpenSource(wizardSettings(file));
    QCOMPARE(lookup.FindCaller(ParsePhoneNumber(QStringLiteral("300074321"))).Status, LookupStatus::Found);

    // Another program changes the customer's phone number to end in 9.
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray all = f.readAll();
        // Exactly one hit makes sure the patch changes this customer and nothing else in the file.
        QCOMPARE(all.count("030-0074321"), 1);
        // 030-0074321 has eleven characters, so offset 10 is its last digit: the 1 becomes a 9 and
        // the file keeps its length. The file object closes at the end of this block, which writes
        // the change out before the next lookup.
        QVERIFY(f.seek(all.indexOf("030-0074321") + 10));
        QCOMPARE(f.write("9"), qint64(1));
    }
    // The same lookup object goes on without another OpenSource, so the rows cannot come from data
    // kept since the first call.
    QCOMPARE(lookup.FindCaller(ParsePhoneNumber(QStringLiteral("300074321"))).Status, LookupStatus::NoneFound);
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(QStringLiteral("300074329")));
    QCOMPARE(r.Status, LookupStatus::Found);
    QCOMPARE(r.Matches.value(0).ItemTexts, texts({"Alfreds Futterkiste", "Maria Anders"}));
    QString businessError;
    QVERIFY2(lookup.FindBusinessRecords(QStringLiteral("300074329"), &businessError), qPrintable(businessError));
    QCOMPARE(lookup.BusinessQuery().RecordCount(), 6);
}

void TestAccessLookup::longDistanceCallFindsWrittenNumber_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("found");
    // Stored as "030-0074321" (phone) and "030-0076545" (fax); a call from
    // there arrives as 300074321, its trunk zero taken off.
    QTest::newRow("phone, long distance") << "300074321" << texts({"Alfreds Futterkiste"});
    QTest::newRow("fax, long distance") << "300076545" << texts({"Alfreds Futterkiste"});
    // 74321 and 0074321 both end the stored number, yet neither is the whole subscriber number, so
    // nothing may be found.
    QTest::newRow("five digits are no tail") << "74321" << QStringList();
    QTest::newRow("seven digits are no tail") << "0074321" << QStringList();
    // Differs from 300074321 in its first digit, which belongs to the area code.
    QTest::newRow("other area code") << "400074321" << QStringList();
}

void TestAccessLookup::longDistanceCallFindsWrittenNumber()
{
    QFETCH(QString, number);
    QFETCH(QStringList, found);
    CCallerLookup lookup;
    lookup.OpenSource(wizardSettings(kNwind));
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(number));
    QStringList companies;
    for (const CallerMatch &m : r.Matches)
        companies.append(m.ItemTexts.value(0));
    QCOMPARE(companies, found);
    QString businessError;
    QVERIFY2(lookup.FindBusinessRecords(number, &businessError), qPrintable(businessError));
    // Phone and fax lead to the same customer, so each hit brings that customer's six orders.
    QCOMPARE(lookup.BusinessQuery().RecordCount(), found.isEmpty() ? 0 : 6);
}

void TestAccessLookup::numberForms_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("found");
    // The copy's first customer has the mobile 13901012345 and the Beijing
    // fax 01065881234.
    QTest::newRow("mobile") << "13901012345" << true;
    QTest::newRow("mobile, +86 without the plus") << "8613901012345" << true;
    QTest::newRow("mobile, 0086") << "008613901012345" << true;
    QTest::newRow("mobile, 86 0") << "86013901012345" << true;
    QTest::newRow("mobile, 0086 0") << "0086013901012345" << true;
    // The stored mobile without its first two digits, 13.
    QTest::newRow("mobile tail") << "901012345" << false;
    QTest::newRow("extension") << "2345" << false;
    QTest::newRow("fixed line, trunk 0 dropped") << "1065881234" << true;
    QTest::newRow("fixed line, 86") << "861065881234" << true;
    // A call without an area code reaches 01065881234 by its local part, while the Shanghai row
    // below names another area and must not.
    QTest::newRow("local call") << "65881234" << true;
    QTest::newRow("same local number, Shanghai") << "2165881234" << false;
}

void TestAccessLookup::numberForms()
{
    QFETCH(QString, number);
    QFETCH(bool, found);
    const QString file = dir_->file(QStringLiteral("customers.mdb"));
    QVERIFY(QFile::copy(kNwind, file));
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray all = f.readAll();
        // Each old and new text has eleven characters, so the replacement leaves the size of the
        // file and the place of everything behind it unchanged. The count check comes first,
        // because replace would change every hit.
        for (const auto &[from, to] : {std::pair{"030-0074321", "13901012345"}, {"030-0076545", "01065881234"}}) {
            QCOMPARE(all.count(from), 1);
            all.replace(from, to);
        }
        // readAll left the position at the end; without going back the changed bytes would be
        // added behind the old content.
        QVERIFY(f.seek(0));
        QCOMPARE(f.write(all), qint64(all.size()));
    }
    CCallerLookup lookup;
    lookup.OpenSource(wizardSettings(file));
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(number));
    QStringList companies;
    for (const CallerMatch &m : r.Matches)
        companies.append(m.ItemTexts.value(0));
    QCOMPARE(companies, found ? texts({"Alfreds Futterkiste"}) : QStringList());
}

QTEST_GUILESS_MAIN(TestAccessLookup)
#include "tst_accesslookup.moc"
