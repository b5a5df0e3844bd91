/*
 * Runs caller lookup end to end on a real .xlsx workbook. writeCustomers has a Python script
 * create the file, CCallerLookup opens it with the settings from wizardSettings, and the matches
 * are compared by customer name. Both tests write the workbook before opening the source and are
 * skipped if that first write does not succeed. init gives every run its own program folder and
 * message-box recorder, and cleanup fails the run if a box was shown. The second test also
 * replaces the workbook while the source is open and expects later lookups to see the new rows.
 */
#include "callerinfo/CallerLookup.h"
#include "callerinfo/DatabaseSource.h"
#include "callid/PhoneNumber.h"
#include "database/SpreadsheetTables.h"
#include "database/SpreadsheetWriters.h"
#include "datasource/DataSourceSettings.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace quorix;

namespace {

// What the data-source wizard writes for the customer sheet: name shown,
// both phone columns matched, the orders sheet related by customer number.
CDataSourceSettings wizardSettings(const QString &file)
{
    CDataSourceSettings s;
    s.Kind = DataSourceKind::Database;
    s.ConnectString = QStringLiteral("Provider=Spreadsheet;Data Source=") + file;
    s.CustomerQuery = CustomerQueryText({QStringLiteral("姓名")}, QStringLiteral("客户资料"),
                                        {QStringLiteral("电话"), QStringLiteral("手机")});
    // CompleteBusinessQuery takes the customer query as input, so CustomerQuery has to be set
    // before this line.
    s.BusinessQuery = CompleteBusinessQuery(BusinessQueryText(QStringLiteral("订单"), QStringLiteral("客户资料"),
                                                              {{QStringLiteral("客户编号"), QStringLiteral("编号")}}),
                                            s.CustomerQuery);
    // One label for the one column the customer query shows; names() below relies on that column
    // being item 0.
    s.FieldLabels = {QStringLiteral("客户")};
    return s;
}

QStringList names(const CallerLookupResult &r)
{
    QStringList list;
    for (const CallerMatch &m : r.Matches)
        list << m.ItemTexts.value(0);
    return list;
}

} // namespace

class TestSpreadsheetLookup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void numberForms_data();
    void numberForms();
    void newCustomerFoundAtNextCall();

private:
    QString writeCustomers(const QString &extra = QString());
    std::unique_ptr<test::TempProgramDir> dir_;
    std::unique_ptr<test::RecordingMessageBoxes> boxes_;
};

// Qt Test calls this before each data row as well, so a workbook written for one row is gone for
// the next.
void TestSpreadsheetLookup::init()
{
    dir_ = std::make_unique<test::TempProgramDir>();
    boxes_ = std::make_unique<test::RecordingMessageBoxes>();
}

void TestSpreadsheetLookup::cleanup()
{
    // value(0) yields a default entry for an empty list, so the message expression is valid even
    // when no box was shown.
    QVERIFY2(boxes_->shown.isEmpty(), qPrintable(boxes_->shown.value(0).text));
    boxes_.reset();
    dir_.reset();
}

// Returns an empty string on success, otherwise the reason. The extra text is put directly in
// front of the script's save call, so it must consist of whole Python lines, each with its line
// end, and may use the script's own variables such as ws and orders. An empty extra leaves the
// script as it is.
QString TestSpreadsheetLookup::writeCustomers(const QString &extra)
{
    const QString file = dir_->file(QStringLiteral("next.xlsx"));
    QString script = QString::fromUtf8(test::kOpenpyxlCustomers);
    script.replace(QStringLiteral("wb.save(path)"), extra + QStringLiteral("wb.save(path)"));
    QString why;
    if (!test::writeWithPython(QStringLiteral("openpyxl"), script, file, &why))
        return why;
    // As an office suite saves: a new file renamed over the old one.
    const QString target = dir_->file(QStringLiteral("客户资料.xlsx"));
    // std::rename replaces an existing target on POSIX systems, which the second write of a test
    // needs; QFile::rename refuses when the target exists.
    if (std::rename(QFile::encodeName(file).constData(), QFile::encodeName(target).constData()) != 0)
        return QStringLiteral("rename failed");
    return {};
}

void TestSpreadsheetLookup::numberForms_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("found");
    // Typed as the number 7551234567: the trunk 0 of 0755-1234567 lost.
    QTest::newRow("trunk 0 lost in the sheet") << "07551234567" << QStringList{QStringLiteral("张三")};
    QTest::newRow("and by the line too") << "7551234567" << QStringList{QStringLiteral("张三")};
    QTest::newRow("mobile typed as a number") << "13912345678" << QStringList{QStringLiteral("张三")};
    QTest::newRow("mobile with country code") << "+8613912345678" << QStringList{QStringLiteral("张三")};
    QTest::newRow("text with separators") << "075588889999" << QStringList{QStringLiteral("李四")};
    // 88889999 carries no area code, yet has to reach the customer stored as 0755 and 88889999.
    QTest::newRow("local call, stored with area code") << "88889999" << QStringList{QStringLiteral("李四")};
    QTest::newRow("mobile in groups") << "13901012345" << QStringList{QStringLiteral("李四")};
    QTest::newRow("mobile typed as a decimal") << "13800138000" << QStringList{QStringLiteral("王五")};
    QTest::newRow("stranger") << "13700000000" << QStringList{};
    // 1234567 is the end of the stored 7551234567, but no match is expected from it.
    QTest::newRow("last digits only") << "1234567" << QStringList{};
}

void TestSpreadsheetLookup::numberForms()
{
    QFETCH(QString, number);
    QFETCH(QStringList, found);
    const QString why = writeCustomers();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    CCallerLookup lookup;
    // Relative to the program folder.
    lookup.OpenSource(wizardSettings(QStringLiteral("客户资料.xlsx")));
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(number));
    // The expected status follows from the list: a row with no names has to report NoneFound, not
    // Found with zero matches.
    QCOMPARE(r.Status, found.isEmpty() ? LookupStatus::NoneFound : LookupStatus::Found);
    QCOMPARE(names(r), found);
    // Through the phone-digits index, as over a database file.
    auto *source = dynamic_cast<DatabaseSource *>(&lookup.Source());
    // The cast gives null for another kind of source, so this check has to come before the index
    // is read.
    QVERIFY(source);
    // One build served the lookup, and the empty LastFailure rules out that it went wrong and the
    // match came another way.
    QCOMPARE(source->Index().Statistics().Builds, 1);
    QCOMPARE(source->Index().Statistics().LastFailure, QString());
}

void TestSpreadsheetLookup::newCustomerFoundAtNextCall()
{
    QString why = writeCustomers();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    CCallerLookup lookup;
    lookup.OpenSource(wizardSettings(dir_->file(QStringLiteral("客户资料.xlsx"))));
    // Shows that the number is absent at first, so the later hit can come from the appended row
    // alone.
    QCOMPARE(lookup.FindCaller(ParsePhoneNumber(u"13600000000")).Status, LookupStatus::NoneFound);
    SpreadsheetTables *tables = lookup.Connection().Spreadsheet();
    QVERIFY(tables);
    // A short poll interval lets the replaced file be noticed well within the ten seconds allowed
    // below.
    tables->SetPollInterval(std::chrono::milliseconds(20));

    // The new customer has number 4, no phone and a mobile; order D004 names customer 4, which is
    // the link the business query follows.
    why = writeCustomers(QStringLiteral("ws.append([4, '新客户', None, 13600000000])\n"
                                        "orders.append(['D004', 4, '复印机'])\n"));
    // A failure here counts as a failed test, not a skip: the same script has already run once
    // above.
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(tables->WaitForReading(std::chrono::seconds(10)));
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(u"13600000000"));
    QCOMPARE(names(r), QStringList{QStringLiteral("新客户")});
    QString error;
    // Goes from the mobile number to customer 4 and on to that customer's orders, so exactly one
    // record, D004, is expected.
    QVERIFY2(lookup.FindBusinessRecords(QStringLiteral("13600000000"), &error), qPrintable(error));
    QCOMPARE(lookup.BusinessQuery().RecordCount(), 1);
    QCOMPARE(lookup.BusinessQuery().FieldText(0), QStringLiteral("D004"));
    // The earlier customers are still found in the new reading.
    QCOMPARE(names(lookup.FindCaller(ParsePhoneNumber(u"07551234567"))), QStringList{QStringLiteral("张三")});
}

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file; the
// generated code has to be compiled after the class.
QTEST_GUILESS_MAIN(TestSpreadsheetLookup)
#include "tst_spreadsheetlookup.moc"
