#include "database/DbQuery.h"
#include "database/QueryRunner.h"
#include "support/TestSupport.h"

#include <QDate>
#include <QFile>
#include <QTest>

using namespace quorix;

class TestQueryRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void successLeavesQueryOpenAndSaysNothing();
    void failureTellsOnceLogsOnceAndClosesQuery();
    void failuresOfOneMonthShareItsLog();

private:
    std::unique_ptr<test::TempProgramDir> dir_;
    std::unique_ptr<test::FixedClock> clock_;
    std::unique_ptr<DbConnection> conn_;
};

void TestQueryRunner::init()
{
    dir_ = std::make_unique<test::TempProgramDir>();
    clock_ = std::make_unique<test::FixedClock>(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)));
    dir_->write(QStringLiteral("c.db"), {});
    conn_ = std::make_unique<DbConnection>();
    conn_->Open(QStringLiteral("Provider=SQLite;Data Source=c.db"));
    DbQuery setup(conn_.get());
    setup.SetSql(QStringLiteral("create table Cust (Name text)"));
    setup.Open();
    setup.SetSql(QStringLiteral("insert into Cust values ('张三')"));
    setup.Open();
}

void TestQueryRunner::cleanup()
{
    conn_.reset();
    clock_.reset();
    dir_.reset();
}

void TestQueryRunner::successLeavesQueryOpenAndSaysNothing()
{
    test::RecordingMessageBoxes boxes;
    DbQuery q(conn_.get());
    QueryRunner runner;
    QVERIFY(runner.RunQuery(QStringLiteral("select Name from Cust"), q));
    QVERIFY(q.IsOpen());
    QCOMPARE(q.Sql(), QStringLiteral("select Name from Cust"));
    QCOMPARE(q.FieldText(0), QStringLiteral("张三"));
    QVERIFY(boxes.shown.isEmpty());
    QVERIFY(!QFile::exists(dir_->file(QStringLiteral("PhoneLog202403.log"))));
}

void TestQueryRunner::failureTellsOnceLogsOnceAndClosesQuery()
{
    test::RecordingMessageBoxes boxes;
    DbQuery q(conn_.get());
    QueryRunner &runner = SharedQueryRunner();
    QVERIFY(runner.RunQuery(QStringLiteral("select Name from Cust"), q));
    QVERIFY(!runner.RunQuery(QStringLiteral("select Name from NoSuchTable"), q));
    QVERIFY(!q.IsOpen());
    QCOMPARE(q.Model()->rowCount(), 0);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, QStringLiteral("数据库操作失败!"));
    QCOMPARE(boxes.shown[0].caption, QStringLiteral("系统提示"));
    QCOMPARE(boxes.shown[0].icon, MsgIcon::Information);
    const QByteArray log = dir_->read(QStringLiteral("PhoneLog202403.log"));
    QCOMPARE(log.count("\r\n"), 1);
    QVERIFY2(log.startsWith("03/05/2024 07:08:09 "), log.constData());
    QVERIFY2(log.contains("no such table: NoSuchTable"), log.constData());
}

void TestQueryRunner::failuresOfOneMonthShareItsLog()
{
    test::RecordingMessageBoxes boxes;
    DbQuery q(conn_.get());
    DbQuery unconnected;
    QVERIFY(!SharedQueryRunner().RunQuery(QStringLiteral("select"), q));
    clock_->time = QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59));
    QVERIFY(!SharedQueryRunner().RunQuery(QStringLiteral("select 1"), unconnected));
    clock_->time = QDateTime(QDate(2024, 4, 1), QTime(0, 0, 0));
    QVERIFY(!SharedQueryRunner().RunQuery(QString(), q));
    QCOMPARE(boxes.shown.size(), 3);
    QCOMPARE(dir_->read(QStringLiteral("PhoneLog202403.log")).count("\r\n"), 2);
    QCOMPARE(dir_->read(QStringLiteral("PhoneLog202404.log")).count("\r\n"), 1);
}

QTEST_GUILESS_MAIN(TestQueryRunner)
#include "tst_queryrunner.moc"
