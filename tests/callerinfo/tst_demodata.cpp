/*
 * Runs caller lookups against a real SQLite database built in a temporary program folder.
 * initTestCase fills the folder, reads the settings and opens one lookup object, which the lookup
 * tests then share. The data rows pair a number with the names expected for it, and another test
 * reads the business records through the lookup's model.
 */
#include "callerinfo/CallerLookup.h"
#include "callid/PhoneNumber.h"
#include "datasource/DataSourceSettings.h"
#include "support/TestSupport.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace quorix;

// The shipped Quoria.ini over the demo database built from its script, as
// the program folder holds them: the numbers the README names give real records.
class TestDemoData : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void namedNumbers_data();
    void namedNumbers();
    void businessRecordsOfACaller();
    void velmarPasswordIsASetting();

private:
    // Declared before lookup_, so that even default destruction drops the lookup before the
    // folder.
    std::unique_ptr<test::TempProgramDir> dir_;
    std::unique_ptr<CCallerLookup> lookup_;
};

void TestDemoData::initTestCase()
{
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    // A skip here skips every test in the class; cleanupTestCase then resets pointers that may
    // still be null, which is harmless.
    if (sqlite3.isEmpty())
        QSKIP("sqlite3 command-line program not installed");
    dir_ = std::make_unique<test::TempProgramDir>();
    for (const QString &name : {QStringLiteral("Quoria.ini"), QStringLiteral("sysset.ini")})
        QVERIFY(QFile::copy(QStringLiteral(QUORIX_SOURCE_DIR "/data/") + name, dir_->file(name)));
    QProcess p;
    // With -bail, sqlite3 stops at the first SQL error and exits non-zero, so a broken script
    // fails the check below instead of leaving a half-filled database.
    p.start(sqlite3, {QStringLiteral("-bail"), dir_->file(QStringLiteral("Customers.db")),
                      QStringLiteral(".read " QUORIX_SOURCE_DIR "/tools/demodb/customers.sql")});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

    QStringList problems;
    // The call takes no path, so the ini files must already be in place.
    const CDataSourceSettings settings = ReadDataSourceSettings(&problems);
    QCOMPARE(problems, QStringList());
    QCOMPARE(settings.Kind, DataSourceKind::Database);
    lookup_ = std::make_unique<CCallerLookup>();
    lookup_->OpenSource(settings);
}

void TestDemoData::cleanupTestCase()
{
    lookup_.reset();
    dir_.reset();
}

void TestDemoData::namedNumbers_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("mobile") << "13901012345" << QStringList{QStringLiteral("张伟")};
    QTest::newRow("local call, landline") << "65881234" << QStringList{QStringLiteral("张伟")};
    QTest::newRow("fax") << "65881235" << QStringList{QStringLiteral("张伟")};
    QTest::newRow("mobile 2") << "13816881234" << QStringList{QStringLiteral("李娜")};
    // One number with two owners: both names must come back, in this order.
    QTest::newRow("shared switchboard") << "87654321" << QStringList{QStringLiteral("刘洋"), QStringLiteral("陈静")};
    QTest::newRow("unknown") << "13000000000" << QStringList();
}

void TestDemoData::namedNumbers()
{
    QFETCH(QString, number);
    QFETCH(QStringList, names);
    test::RecordingMessageBoxes boxes;
    const CallerLookupResult r = lookup_->FindCaller(ParsePhoneNumber(number));
    QStringList got;
    for (const CallerMatch &m : r.Matches) {
        // value(0) yields an empty string for an empty list, so the size check can follow it.
        got.append(m.ItemTexts.value(0));
        QCOMPARE(m.ItemTexts.size(), 6);
    }
    QCOMPARE(got, names);
    // The expected status follows from the row: 13000000000 has no names, so NoneFound; one or two
    // names mean Found.
    QCOMPARE(r.Status, names.isEmpty() ? LookupStatus::NoneFound : LookupStatus::Found);
    QCOMPARE(lookup_->Captions().size(), 9);
    QVERIFY(boxes.shown.isEmpty());
}

void TestDemoData::businessRecordsOfACaller()
{
    QString businessError;
    QVERIFY2(lookup_->FindBusinessRecords(QStringLiteral("13901012345"), &businessError), qPrintable(businessError));
    QAbstractItemModel *m = lookup_->BusinessModel();
    QCOMPARE(m->rowCount(), 3);
    // Columns count from zero, so 3 is the fourth.
    QCOMPARE(m->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Product"));
    QCOMPARE(m->index(0, 3).data().toString(), QStringLiteral("打印纸"));
}

void TestDemoData::velmarPasswordIsASetting() { QCOMPARE(VelmarDatabasePassword(), QStringLiteral("Mirta905361")); }

QTEST_GUILESS_MAIN(TestDemoData)
#include "tst_demodata.moc"
