#include "callerinfo/CallerLookup.h"
#include "database/DbQuery.h"
#include "datasource/DataSourceSettings.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace quorix;

namespace {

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
    s.BusinessQuery =
        CompleteBusinessQuery(BusinessQueryText(QStringLiteral("Orders"), QStringLiteral("Customers"),
                                                {{QStringLiteral("CustomerID"), QStringLiteral("CustomerID")}}),
                              s.CustomerQuery);
    s.FieldLabels = texts({"公司", "联系人"});
    return s;
}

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

private:
    std::unique_ptr<test::TempProgramDir> dir_;
    std::unique_ptr<test::RecordingMessageBoxes> boxes_;
};

void TestAccessLookup::initTestCase()
{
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
    QVERIFY2(boxes_->shown.isEmpty(), qPrintable(boxes_->shown.value(0).text));
    boxes_.reset();
    dir_.reset();
}

void TestAccessLookup::wizardQueriesFindCallerAndOrders()
{
    const CDataSourceSettings s = wizardSettings(kNwind);
    QCOMPARE(s.CustomerQuery, QStringLiteral("select CompanyName, ContactName from Customers b where  b.Phone like "
                                             "'%#NO#' or b.Fax like '%#NO#' "));
    CCallerLookup lookup;
    lookup.OpenSource(s);

    // Stored as "030-0074321": the call's number is its end.
    const CallerLookupResult r = lookup.FindCaller(QStringLiteral("0074321"));
    QCOMPARE(r.Status, LookupStatus::Found);
    QCOMPARE(r.Matches.size(), 1);
    QCOMPARE(r.Matches[0].ItemTexts, texts({"Alfreds Futterkiste", "Maria Anders"}));
    QCOMPARE(lookup.FindCaller(QStringLiteral("123450074321")).Status, LookupStatus::NoneFound);

    QString businessError;

    QVERIFY2(lookup.FindBusinessRecords(QStringLiteral("0074321"), &businessError), qPrintable(businessError));
    DbQuery &orders = lookup.BusinessQuery();
    QCOMPARE(orders.FieldNames().value(1), QStringLiteral("CustomerID"));
    QCOMPARE(orderIds(orders), texts({"10643", "10692", "10702", "10835", "10952", "11011"}));
    QCOMPARE(lookup.BusinessModel()->rowCount(), 6);
}

void TestAccessLookup::changedFileSeenAtNextLookup()
{
    const QString file = dir_->file(QStringLiteral("customers.mdb"));
    QVERIFY(QFile::copy(kNwind, file));
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    CCallerLookup lookup;
    lookup.OpenSource(wizardSettings(file));
    QCOMPARE(lookup.FindCaller(QStringLiteral("0074321")).Status, LookupStatus::Found);

    // Another program changes the customer's phone number to end in 9.
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray all = f.readAll();
        QCOMPARE(all.count("030-0074321"), 1);
        QVERIFY(f.seek(all.indexOf("030-0074321") + 10));
        QCOMPARE(f.write("9"), qint64(1));
    }
    QCOMPARE(lookup.FindCaller(QStringLiteral("0074321")).Status, LookupStatus::NoneFound);
    const CallerLookupResult r = lookup.FindCaller(QStringLiteral("0074329"));
    QCOMPARE(r.Status, LookupStatus::Found);
    QCOMPARE(r.Matches.value(0).ItemTexts, texts({"Alfreds Futterkiste", "Maria Anders"}));
    QString businessError;
    QVERIFY2(lookup.FindBusinessRecords(QStringLiteral("0074329"), &businessError), qPrintable(businessError));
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
    QTest::newRow("local part") << "74321" << texts({"Alfreds Futterkiste"});
    QTest::newRow("other area code") << "400074321" << QStringList();
}

void TestAccessLookup::longDistanceCallFindsWrittenNumber()
{
    QFETCH(QString, number);
    QFETCH(QStringList, found);
    CCallerLookup lookup;
    lookup.OpenSource(wizardSettings(kNwind));
    const CallerLookupResult r = lookup.FindCaller(number);
    QStringList companies;
    for (const CallerMatch &m : r.Matches)
        companies.append(m.ItemTexts.value(0));
    QCOMPARE(companies, found);
    QString businessError;
    QVERIFY2(lookup.FindBusinessRecords(number, &businessError), qPrintable(businessError));
    QCOMPARE(lookup.BusinessQuery().RecordCount(), found.isEmpty() ? 0 : 6);
}

QTEST_GUILESS_MAIN(TestAccessLookup)
#include "tst_accesslookup.moc"
