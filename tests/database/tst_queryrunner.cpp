/*
 * Tests how statements are run for the program: success leaves the query open and writes no log,
 * failure closes the query, gives a fixed text to the caller and puts one line with the details in
 * the month's log. Each test gets a fresh folder, a fixed clock and a SQLite connection from init,
 * and the clock decides which log file is written. The last test goes over ODBC to a real
 * PostgreSQL server, which it stops and starts to follow the connection through loss, delay and
 * recovery.
 */
#include "database/ConnectionString.h"
#include "database/DbQuery.h"
#include "database/QueryRunner.h"
#include "platform/Gbk.h"
#include "support/OdbcTestEnvironment.h"
#include "support/PostgresServer.h"
#include "support/TestSupport.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>

using namespace quorix;

class TestQueryRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void successLeavesQueryOpenAndLogsNothing();
    void failureGivesItsTextLogsOnceAndClosesQuery();
    void failuresOfOneMonthShareItsLog();
    void lookupsComeBackAfterServerRestart();

private:
    std::unique_ptr<test::TempProgramDir> dir_;
    std::unique_ptr<test::FixedClock> clock_;
    std::unique_ptr<DbConnection> conn_;
};

void TestQueryRunner::init()
{
    dir_ = std::make_unique<test::TempProgramDir>();
    // This time gives both the name PhoneLog202403.log and the stamp 03/05/2024 07:08:09 that the
    // tests look for.
    clock_ = std::make_unique<test::FixedClock>(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)));
    // An empty file is a valid empty SQLite database, and the relative path in the connect string
    // is resolved in the program folder.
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
    // The connection goes first, since its database file lies in the folder that is removed last.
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
    // The log file is not even created until there is something to report.
    QVERIFY(!QFile::exists(dir_->file(QStringLiteral("PhoneLog202403.log"))));
}

void TestQueryRunner::failureGivesItsTextLogsOnceAndClosesQuery()
{
    DbQuery q(conn_.get());
    QueryRunner &runner = SharedQueryRunner();
    QString error;
    QVERIFY(runner.RunQuery(QStringLiteral("select Name from Cust"), q, &error));
    // The query still holds the rows of the statement before. The failure has to close it and
    // empty its model, or old rows would pass for the answer to the new statement.
    QVERIFY(!runner.RunQuery(QStringLiteral("select Name from NoSuchTable"), q, &error));
    QVERIFY(!q.IsOpen());
    QCOMPARE(q.Model()->rowCount(), 0);
    // The caller gets this general text only; the database's own message goes to the log, as
    // checked below.
    QCOMPARE(error, QStringLiteral("数据库操作失败!"));
    const QByteArray log = dir_->read(QStringLiteral("PhoneLog202403.log"));
    QCOMPARE(log.count("\r\n"), 1);
    QVERIFY2(log.startsWith("03/05/2024 07:08:09 "), log.constData());
    QVERIFY2(log.contains("no such table: NoSuchTable"), log.constData());
}

void TestQueryRunner::failuresOfOneMonthShareItsLog()
{
    DbQuery q(conn_.get());
    // A query without a connection has to fail through the same path as a bad statement, with the
    // same text and a log line.
    DbQuery unconnected;
    QStringList errors(3);
    QVERIFY(!SharedQueryRunner().RunQuery(QStringLiteral("select"), q, &errors[0]));
    clock_->time = QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59));
    QVERIFY(!SharedQueryRunner().RunQuery(QStringLiteral("select 1"), unconnected, &errors[1]));
    clock_->time = QDateTime(QDate(2024, 4, 1), QTime(0, 0, 0));
    // The third failure comes from an empty statement, one second after the second. The last
    // second of March still counts for March, so the files hold two lines and one.
    QVERIFY(!SharedQueryRunner().RunQuery(QString(), q, &errors[2]));
    QCOMPARE(errors, QStringList(3, QStringLiteral("数据库操作失败!")));
    QCOMPARE(dir_->read(QStringLiteral("PhoneLog202403.log")).count("\r\n"), 2);
    QCOMPARE(dir_->read(QStringLiteral("PhoneLog202404.log")).count("\r\n"), 1);
}

// A PostgreSQL server reached over ODBC is stopped and started again while
// the program runs: the calls in between fail and are logged; the lookups
// come back by themselves, without reopening the data source by hand.
void TestQueryRunner::lookupsComeBackAfterServerRestart()
{
    test::OdbcTestEnvironment odbc;
    QVERIFY2(odbc.addDriver(QStringLiteral("PostgreSQL Unicode"), QStringLiteral("psqlodbcw.so")),
             "PostgreSQL ODBC driver not installed (package odbc-postgresql)");
    test::PostgresServer server;
    QVERIFY2(server.running(), qPrintable(server.error()));
    QString error;
    QVERIFY2(server.runSql(QStringLiteral("postgres"),
                           QStringLiteral("create table cust (name varchar(20), tel varchar(20));"
                                          "insert into cust values ('张三', '075526074321');"),
                           &error),
             qPrintable(error));
    {
        // The source has to be in the ini before the connection is opened by its name. The block
        // closes the file, which also flushes it.
        QFile ini(odbc.userIniPath());
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Append));
        ini.write("[QuorixPg]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" +
                  QByteArray::number(server.port()) + "\nDatabase=postgres\n");
    }
    // Has to be well above the time a server start takes, or the "still too soon" check below is
    // passed over.
    constexpr int kDelayMs = 4000;
    DbConnection conn;
    conn.Open(OdbcConnectString(test::PostgresServer::user(), QString(), QStringLiteral("QuorixPg")));
    conn.SetReopenDelay(std::chrono::milliseconds(kDelayMs));
    DbQuery q(&conn);
    const QString sql = QStringLiteral("select name from cust where tel like '%26074321'");
    // True only if the statement ran and the first row holds the expected name, so an open but
    // wrong result counts as failure.
    auto lookup = [&] {
        QString e;
        return SharedQueryRunner().RunQuery(sql, q, &e) && q.FieldText(0) == QStringLiteral("张三");
    };
    auto log = [&] { return fromGbk(dir_->read(QStringLiteral("PhoneLog202403.log"))); };
    auto logged = [&] { return log().count(QStringLiteral("\r\n")); };
    QVERIFY(lookup());

    // A restart between two calls: the first call after it finds the
    // connection gone; the next one opens it again.
    server.stop();
    QVERIFY(!lookup());
    QCOMPARE(logged(), 1);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY2(lookup(), qPrintable(log()));
    QVERIFY(lookup());
    QCOMPARE(logged(), 1);

    // A server that stays down is not asked again at every call, and the
    // connection comes back once it is up.
    server.stop();
    QVERIFY(!lookup()); // the connection is found gone
    QElapsedTimer sinceTried;
    // Started before the attempt that fails, so it may read slightly more than the time since that
    // attempt; the 200 ms added to the sleep below leave room for this.
    sinceTried.start();
    QVERIFY(!lookup()); // opening it again fails
    QVERIFY(!lookup()); // too soon to try again
    // One line from the first restart and three from the lookups since the second stop: a call
    // turned away by the delay is logged as well.
    QCOMPARE(logged(), 4);
    QVERIFY2(server.start(), qPrintable(server.error()));
    // A slow server start can use up the delay, and the lookup could then rightly succeed. The
    // check runs only below 3500 ms, with at least half a second left.
    if (sinceTried.elapsed() < kDelayMs - 500) {
        QVERIFY(!lookup()); // still too soon, though the server is up
        QCOMPARE(logged(), 5);
    }
    // Sleeps until 4200 ms after the timer started: with 1500 ms gone it waits 2700 ms. The lower
    // bound of 0 matters because a negative number converted to ulong would be a huge wait.
    QThread::msleep(ulong(std::max<qint64>(0, kDelayMs + 200 - sinceTried.elapsed())));
    QVERIFY2(lookup(), qPrintable(log()));
    QVERIFY2(log().contains(QStringLiteral("数据库未连接")), qPrintable(log()));
}

QTEST_GUILESS_MAIN(TestQueryRunner)
#include "tst_queryrunner.moc"
