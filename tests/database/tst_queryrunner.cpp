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
    void successLeavesQueryOpenAndLogsNothing();
    void failureGivesItsTextLogsOnceAndClosesQuery();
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

void TestQueryRunner::successLeavesQueryOpenAndLogsNothing()
{
    DbQuery q(conn_.get());
    QueryRunner runner;
    QString error;
    QVERIFY(runner.RunQuery(QStringLiteral("select Name from Cust"), q, &error));
    QCOMPARE(error, QString());
    QVERIFY(q.IsOpen());
    QCOMPARE(q.Sql(), QStringLiteral("select Name from Cust"));
    QCOMPARE(q.FieldText(0), QStringLiteral("张三"));
    QVERIFY(!QFile::exists(dir_->file(QStringLiteral("PhoneLog202403.log"))));
}

void TestQueryRunner::failureGivesItsTextLogsOnceAndClosesQuery()
{
    DbQuery q(conn_.get());
    QueryRunner &runner = SharedQueryRunner();
    QString error;
    QVERIFY(runner.RunQuery(QStringLiteral("select Name from Cust"), q, &error));
    QVERIFY(!runner.RunQuery(QStringLiteral("select Name from NoSuchTable"), q, &error));
    QVERIFY(!q.IsOpen());
    QCOMPARE(q.Model()->rowCount(), 0);
    QCOMPARE(error, QStringLiteral("数据库操作失败!"));
    const QByteArray log = dir_->read(QStringLiteral("PhoneLog202403.log"));
    QCOMPARE(log.count("\r\n"), 1);
    QVERIFY2(log.startsWith("03/05/2024 07:08:09 "), log.constData());
    QVERIFY2(log.contains("no such table: NoSuchTable"), log.constData());
}

void TestQueryRunner::failuresOfOneMonthShareItsLog()
{
    DbQuery q(conn_.get());
    DbQuery unconnected;
    QStringList errors(3);
    QVERIFY(!SharedQueryRunner().RunQuery(QStringLiteral("select"), q, &errors[0]));
    clock_->time = QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59));
    QVERIFY(!SharedQueryRunner().RunQuery(QStringLiteral("select 1"), unconnected, &errors[1]));
    clock_->time = QDateTime(QDate(2024, 4, 1), QTime(0, 0, 0));
    QVERIFY(!SharedQueryRunner().RunQuery(QString(), q, &errors[2]));
    QCOMPARE(errors, QStringList(3, QStringLiteral("数据库操作失败!")));
    QCOMPARE(dir_->read(QStringLiteral("PhoneLog202403.log")).count("\r\n"), 2);
    QCOMPARE(dir_->read(QStringLiteral("PhoneLog202404.log")).count("\r\n"), 1);
}

QTEST_GUILESS_MAIN(TestQueryRunner)
#include "tst_queryrunner.moc"
