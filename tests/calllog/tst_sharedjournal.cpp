/*
 * Checks that calls from several desks end up once each in a PostgreSQL office journal, also when
 * the server stops, refuses the login or has tables of another version. Calls go into a desk's
 * SQLite journal with sharing on, a SharedJournalSender is kicked to carry the unsent ones over,
 * and the test waits for the unsent count to reach 0 or for the sender's notice in SenderLog. The
 * outcome is then read through SharedJournal, as the program sees it, or with plain SQL through
 * RawPostgres. Tests that stop the server or change its logins start their own; the others share
 * one whose database is recreated per test.
 */
#include "calllog/CallJournal.h"
#include "calllog/CallLogStore.h"
#include "calllog/SharedJournal.h"
#include "platform/DataProtection.h"
#include "platform/PrivateProfile.h"
#include "support/PostgresServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace quorix;

namespace {

// Upper limit for the QTRY waits, not a delay: they poll and go on as soon as the condition holds.
// It has to be longer than the pauses a sender makes between tries, because some tests wait for it
// to come back after an outage.
constexpr int kWaitMs = 90000;
// The same name stands as a literal in the CREATE and DROP statements and in the last test's
// sysset.ini, so a change here has to be made there too.
const QString kDatabase = QStringLiteral("office");

// Statements on the test server as its superuser, beside the program's own connections.
class RawPostgres {
public:
    // The object's address goes into the connection name, so two live objects never share a
    // connection in Qt's global registry. That is also why copying is forbidden: a copy would
    // remove the connection of the original.
    RawPostgres(int port, const QString &database) : name_(QStringLiteral("raw-pg-%1").arg(quintptr(this)))
    {
        // The handle is local on purpose. Only the name is kept, so no QSqlDatabase copy is alive
        // when the destructor removes the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(port);
        db.setDatabaseName(database);
        db.setUserName(test::PostgresServer::user());
        db.open();
    }
    ~RawPostgres()
    {
        // The temporary handle is gone at the end of this statement, which
        // QSqlDatabase::removeDatabase() needs; with a handle still alive Qt warns that the
        // connection is in use. The false keeps database() from opening a closed connection again.
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    RawPostgres(const RawPostgres &) = delete;
    RawPostgres &operator=(const RawPostgres &) = delete;

    // Returns the first column of the first row. A statement that fails or gives no row yields an
    // invalid QVariant, which toInt() turns into 0, so the warning in the test's output is what
    // tells it from a real 0.
    QVariant value(const QString &sql) const
    {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        if (!q.exec(sql) || !q.next()) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return QVariant();
        }
        return q.value(0);
    }

private:
    QString name_;
};

// By default the login is the test server's superuser with an empty password; the tests of refused
// logins pass their own role and password instead.
SharedJournalSettings settingsFor(const test::PostgresServer &server,
                                  const QString &user = test::PostgresServer::user(),
                                  const QString &password = QString())
{
    SharedJournalSettings s;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = server.port();
    s.Database = kDatabase;
    s.User = user;
    s.Password = password;
    return s;
}

// Builds call i so that its values can be worked out again in the checks: call 7 comes at 09:07 on
// line-1 with number 075580000007 and remark 客户7. Calls 0 to 59 all fall into the hour from 9,
// which the per-hour check counts on. An empty key means that the line gave the call no identity.
JournalCall callOf(int i, const QString &desk, const QString &key)
{
    JournalCall c;
    c.Time = QDateTime(QDate(2026, 3, 2), QTime(9, 0)).addSecs(60 * i);
    c.Line = QStringLiteral("line-%1").arg(i % 2);
    c.Desk = desk;
    c.Number = QStringLiteral("0755%1").arg(80000000 + i);
    c.Remark = QStringLiteral("客户%1").arg(i);
    c.Found = true;
    c.CallKey = key;
    return c;
}

// The calls of one desk, each with the key `keyOf` gives it.
void addCalls(CallJournal &journal, int from, int to, const QString &desk, const std::function<QString(int)> &keyOf)
{
    // A failed QVERIFY returns from this helper only: the test is marked as failed, but the
    // calling test function still runs on.
    for (int i = from; i < to; ++i)
        QVERIFY(journal.add(callOf(i, desk, keyOf(i))));
}

// The calls as an older program left them: version 1, before the indexes.
const char *const kVersion1Tables =
    "CREATE TABLE journal_schema (version integer NOT NULL);"
    "CREATE TABLE calls (id bigserial PRIMARY KEY, call_key text NOT NULL UNIQUE, time_utc bigint NOT NULL,"
    " local_time text NOT NULL, line text NOT NULL DEFAULT '', desks text[] NOT NULL DEFAULT '{}',"
    " number text NOT NULL DEFAULT '', dialled text NOT NULL DEFAULT '', digits text NOT NULL DEFAULT '',"
    " district text NOT NULL DEFAULT '', found integer NOT NULL DEFAULT 0, remark text NOT NULL DEFAULT '',"
    " caller_name text NOT NULL DEFAULT '', outcome integer NOT NULL DEFAULT 0,"
    " ring_seconds integer NOT NULL DEFAULT -1, note text NOT NULL DEFAULT '');"
    "CREATE INDEX calls_time ON calls (time_utc, id);"
    "INSERT INTO journal_schema (version) VALUES (1);"
    "INSERT INTO calls (call_key, time_utc, local_time, desks, number, digits)"
    " VALUES ('sip:old-1', 1772413200, '2026-03-02 09:00:00', '{desk-old}', '075580000000', '075580000000');";

// Marks every call of a desk's journal to be sent again.
bool markAllUnsent(const QString &path)
{
    const QString name = QStringLiteral("raw-sqlite");
    bool ok = false;
    {
        // The inner block ends the life of the handle, and the query dies with its statement,
        // before removeDatabase() is called below. This is a second connection to the file, beside
        // the journal object that the test holds open on it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open() && QSqlQuery(db).exec(QStringLiteral("UPDATE calls SET unsent = 1"));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// What a sender told, received on the test's thread.
class SenderLog final : public QObject {
public:
    // Passing this as the context object makes Qt run the lambdas on the thread the log lives on,
    // so the members need no lock. Signals from another thread are queued and arrive only while
    // the test runs its event loop, as the QTRY macros do. Create the log before the kick whose
    // notices it should catch.
    explicit SenderLog(SharedJournalSender &sender)
    {
        connect(&sender, &SharedJournalSender::stateChanged, this, [this](JournalState state, const QString &text) {
            states.append({state, text});
        });
        connect(&sender, &SharedJournalSender::sent, this, [this](int calls) { sent += calls; });
    }
    // An empty text is itself a notice, told when the journal works again, so the time before the
    // first notice needs a text of its own. Without it a wait for QString() would pass before the
    // sender had said anything.
    QString lastText() const { return states.isEmpty() ? QStringLiteral("(nothing told)") : states.last().second; }

    QList<QPair<JournalState, QString>> states;
    // A running total over the log's life, with calls sent again counted again: 40 calls sent
    // twice give 80.
    int sent = 0;
};

} // namespace

// The Qt Test class: the private slots run in the order they are declared, and a slot with a _data
// partner runs once per row. Members hold what outlives a single test, which is the temporary
// configuration folder and the shared server.
class SharedJournalTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir config_;
    QByteArray oldConfigHome_;
    std::unique_ptr<test::PostgresServer> server_;

    // The server of the tests that leave it running as it is, with an empty
    // office database.
    test::PostgresServer *officeServer()
    {
        // Started at the first use and then kept, so that the tests don't each pay for a server
        // start. A server that could not start is returned as well; callers check running() and
        // show error().
        if (!server_)
            server_ = std::make_unique<test::PostgresServer>();
        QString error;
        // The statements run in the postgres database because PostgreSQL does not drop the
        // database a session is connected to. FORCE ends sessions left over from earlier tests,
        // which would otherwise block the drop. As every test and data row that calls this begins
        // with no tables, the first connect() has to create them.
        if (server_->running() &&
            !server_->runSql(QStringLiteral("postgres"),
                             QStringLiteral("DROP DATABASE IF EXISTS office WITH (FORCE); CREATE DATABASE office"),
                             &error))
            qWarning("%s", qPrintable(error));
        return server_.get();
    }

    // A server of the test's own (stopped, started, its logins changed).
    std::unique_ptr<test::PostgresServer> startServer()
    {
        // The caller owns the server, so it goes away with the test. One that is not running is
        // returned before any SQL is tried, and its error() stays for the caller's QVERIFY2.
        auto server = std::make_unique<test::PostgresServer>();
        if (!server->running())
            return server;
        QString error;
        if (!server->runSql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE office"), &error))
            qWarning("%s", qPrintable(error));
        return server;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The key that protects passwords is the test's own.
        oldConfigHome_ = qgetenv("XDG_CONFIG_HOME");
        // Has to happen before the first password is read or written, since the settings tests
        // protect and read back secrets with the key kept under this folder.
        qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
        // Queued signals carry copies of their arguments, and Qt can make them only for registered
        // types. SenderLog gets JournalState this way when a sender emits from another thread.
        qRegisterMetaType<JournalState>();
    }

    void cleanupTestCase()
    {
        // The member would otherwise live until the test object is destroyed; the reset ends the
        // shared server before the environment is put back.
        server_.reset();
        if (oldConfigHome_.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfigHome_);
    }

    void passwordIsKeptProtected()
    {
        test::TempProgramDir dir;
        const QString ini = dir.file(QStringLiteral("sysset.ini"));
        // Set up by hand, in clear.
        dir.write(QStringLiteral("sysset.ini"), "[JOURNAL]\r\nHOST=db.office\r\nDATABASE=office\r\nUSER=desk\r\n"
                                                "PASSWORD=s3cret pass\r\n");
        // Reading is not free of side effects: a password found in clear is written back to the
        // file in protected form. The checks below therefore look at the file after this call,
        // while the returned settings still hold the clear text.
        const SharedJournalSettings read = readSharedJournalSettings(ini);
        QCOMPARE(read.Host, QStringLiteral("db.office"));
        // The file has no PORT key, so this is the default, PostgreSQL's usual port.
        QCOMPARE(read.Port, 5432);
        QCOMPARE(read.Password, QStringLiteral("s3cret pass"));
        const QString stored =
            PrivateProfile::readString(ini, QStringLiteral("JOURNAL"), QStringLiteral("PASSWORD"), QString(), 256);
        QVERIFY2(IsProtectedSecret(stored), qPrintable(stored));
        QVERIFY(!dir.read(QStringLiteral("sysset.ini")).contains("s3cret"));
        // This second read goes the other way from the first: it finds the marked value and has to
        // turn it back into the same password.
        QCOMPARE(readSharedJournalSettings(ini).Password, QStringLiteral("s3cret pass"));

        // Written by the program: protected from the start; other keys stay.
        SharedJournalSettings edited = read;
        edited.Port = 6543;
        edited.Password = QStringLiteral("other");
        QVERIFY(writeSharedJournalSettings(ini, edited));
        QVERIFY(!dir.read(QStringLiteral("sysset.ini")).contains("other"));
        const SharedJournalSettings again = readSharedJournalSettings(ini);
        QCOMPARE(again.Port, 6543);
        QCOMPARE(again.Password, QStringLiteral("other"));
        // Starting from the settings just read keeps the fields that were not edited, so the user
        // name survives the rewrite of port and password.
        QCOMPARE(again.User, QStringLiteral("desk"));

        // Another user's secret cannot be read: said, not used.
        PrivateProfile::writeString(ini, QStringLiteral("JOURNAL"), QStringLiteral("PASSWORD"),
                                    kProtectedMarker + QStringLiteral("AAAA"));
        // A value that has the marker but can't be unprotected must give an empty password and a
        // text in problem. The marked string itself must not be handed on as if it were the
        // password.
        QString problem;
        QVERIFY(readSharedJournalSettings(ini, &problem).Password.isEmpty());
        QVERIFY(!problem.isEmpty());
    }

    void twoDesksMakeOneRowPerCall_data()
    {
        // keyKind is a pattern whose %1 becomes the call's index. With 40 calls on each desk,
        // equal keys give 40 rows that name both desks, while calls without a key give 40 + 40 =
        // 80 rows and none with two desks.
        QTest::addColumn<QString>("keyKind");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("rowsOfBothDesks");
        // The same key on both desks: one row that names both.
        QTest::newRow("SIP Call-ID") << QStringLiteral("sip:%1@pbx.office") << 40 << 40;
        QTest::newRow("NCID date/time/line/number")
            << QStringLiteral("ncid:03022026 09%1 POTS 075580000000") << 40 << 40;
        // No identity from the line: each desk's call is its own.
        QTest::newRow("desk-local") << QString() << 80 << 0;
    }

    void twoDesksMakeOneRowPerCall()
    {
        QFETCH(QString, keyKind);
        QFETCH(int, rows);
        QFETCH(int, rowsOfBothDesks);
        test::PostgresServer *const server = officeServer();
        QVERIFY2(server->running(), qPrintable(server->error()));
        QTemporaryDir folder;
        const QString pathA = folder.filePath(QStringLiteral("a.db"));
        const QString pathB = folder.filePath(QStringLiteral("b.db"));
        auto deskA = CallJournal::openFile(pathA);
        auto deskB = CallJournal::openFile(pathB);
        // Sharing is switched on before the first call is added, so that the calls count as unsent
        // and the sender finds them.
        deskA->setSharing(true);
        deskB->setSharing(true);
        // The empty pattern gives an empty key. The journal then has to make one of its own, and
        // the count of distinct keys further down shows that these differ between the desks.
        const auto keyOf = [&](int i) { return keyKind.isEmpty() ? QString() : keyKind.arg(i); };
        addCalls(*deskA, 0, 40, QStringLiteral("desk-a"), keyOf);
        {
            // A sender gets the path of the desk's file, not the journal object, and takes the
            // calls from there. Both senders end with this block, so nothing is being written any
            // more when the rows are counted.
            SharedJournalSender senderA(pathA, settingsFor(*server));
            SharedJournalSender senderB(pathB, settingsFor(*server));
            SenderLog logA(senderA);
            senderA.kick();
            // Desk B sees the calls while desk A is sending them.
            addCalls(*deskB, 0, 40, QStringLiteral("desk-b"), keyOf);
            senderB.kick();
            QTRY_COMPARE_WITH_TIMEOUT(deskA->unsentCount(), qint64(0), kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(deskB->unsentCount(), qint64(0), kWaitMs);
            // Waiting for the first 40 to be reported before marking them again keeps the two
            // rounds apart; the total of 80 below then proves that the second round was really
            // sent.
            QTRY_COMPARE_WITH_TIMEOUT(logA.sent, 40, kWaitMs);
            // Sending everything again changes nothing.
            QVERIFY(markAllUnsent(pathA));
            senderA.kick();
            QTRY_COMPARE_WITH_TIMEOUT(logA.sent, 80, kWaitMs);
            // Checked without a wait: by the time calls are reported as sent, they must already be
            // marked so in the desk's file.
            QCOMPARE(deskA->unsentCount(), qint64(0));
        }
        const RawPostgres pg(server->port(), kDatabase);
        QCOMPARE(pg.value(QStringLiteral("SELECT count(*) FROM calls")).toInt(), rows);
        QCOMPARE(pg.value(QStringLiteral("SELECT count(DISTINCT call_key) FROM calls")).toInt(), rows);
        // PostgreSQL arrays are equal only if the order of their elements is too, and either desk
        // may have reached the server first, so both orders are accepted.
        QCOMPARE(pg.value(QStringLiteral("SELECT count(*) FROM calls WHERE desks = '{desk-a,desk-b}'"
                                         " OR desks = '{desk-b,desk-a}'"))
                     .toInt(),
                 rowsOfBothDesks);
        // Desk A sent its calls twice. Had the second sending added the desk's name again, a
        // shared row would hold three names.
        QCOMPARE(pg.value(QStringLiteral("SELECT count(*) FROM calls WHERE cardinality(desks) > 2")).toInt(), 0);

        // The office's history, as the window reads it.
        SharedJournal office(settingsFor(*server));
        QCOMPARE(office.connect(), JournalState::Writable);
        QCOMPARE(office.count(), qint64(rows));
        QCOMPARE(office.desks(), (QStringList{QStringLiteral("desk-a"), QStringLiteral("desk-b")}));
        QCOMPARE(office.lines(), (QStringList{QStringLiteral("line-0"), QStringLiteral("line-1")}));
        JournalFilter onlyB;
        onlyB.Desk = QStringLiteral("desk-b");
        // The result is 40 for each kind of key: either the 40 shared rows, which name desk B as
        // well, or the 40 rows of its own.
        QCOMPARE(office.count(onlyB), qint64(40));
        JournalFilter number;
        number.Search = QStringLiteral("80000007");
        const QList<JournalCall> found = office.fetch(number, JournalOrder::Time, true, 0, 10);
        // The digits occur in call 7 alone, as 075580000007. That is one row if the desks share it
        // and two if each has its own.
        QCOMPARE(found.size(), rowsOfBothDesks > 0 ? 1 : 2);
        QCOMPARE(found.first().Remark, QStringLiteral("客户7"));
        if (rowsOfBothDesks > 0)
            QVERIFY2(found.first().Desk.contains(QStringLiteral("desk-a")) &&
                         found.first().Desk.contains(QStringLiteral("desk-b")),
                     qPrintable(found.first().Desk));
        // The calls run from 09:00 to 09:39, one a minute, so the whole history falls into hour 9.
        QCOMPARE(office.callsPerHour({}).at(9), rows);
    }

    void whatDesksKnowIsMerged_data()
    {
        // The numbers are cast to CallOutcome; as the row names tell, 0 is not told, 1 answered
        // and 2 missed. The expected outcome is 1 if either desk has it, otherwise 2 if either has
        // it. The remark comes from a desk that found the customer, and from the first to send if
        // both did.
        QTest::addColumn<int>("outcomeA");
        QTest::addColumn<bool>("foundA");
        QTest::addColumn<int>("outcomeB");
        QTest::addColumn<bool>("foundB");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("remark");
        // Answered on any desk is answered; a customer found on one desk names the call.
        QTest::newRow("missed here, answered there") << 2 << true << 1 << true << 1 << QStringLiteral("A");
        QTest::newRow("answered first") << 1 << true << 2 << true << 1 << QStringLiteral("A");
        QTest::newRow("not told, missed") << 0 << true << 2 << true << 2 << QStringLiteral("A");
        QTest::newRow("found on the second desk only") << 0 << false << 0 << true << 0 << QStringLiteral("B");
        QTest::newRow("found on the first desk only") << 0 << true << 0 << false << 0 << QStringLiteral("A");
    }

    void whatDesksKnowIsMerged()
    {
        QFETCH(int, outcomeA);
        QFETCH(bool, foundA);
        QFETCH(int, outcomeB);
        QFETCH(bool, foundB);
        QFETCH(int, outcome);
        QFETCH(QString, remark);
        test::PostgresServer *const server = officeServer();
        QVERIFY2(server->running(), qPrintable(server->error()));
        SharedJournal office(settingsFor(*server));
        QCOMPARE(office.connect(), JournalState::Writable);
        JournalCall a = callOf(1, QStringLiteral("desk-a"), QStringLiteral("sip:merge"));
        a.Outcome = CallOutcome(outcomeA);
        a.Found = foundA;
        a.Remark = QStringLiteral("A");
        // A copy, so that key, time and number are the same and the server must take it as the
        // same call; only what desk B knows differs.
        JournalCall b = a;
        b.Desk = QStringLiteral("desk-b");
        b.Outcome = CallOutcome(outcomeB);
        b.Found = foundB;
        b.Remark = QStringLiteral("B");
        QVERIFY(office.send({a}));
        // Two separate writes, with desk A first: the second has to merge into a row that already
        // exists, and the rows where both desks found the customer expect A because it came first.
        QVERIFY(office.send({b}));
        const QList<JournalCall> calls = office.fetch({}, JournalOrder::Time, true, 0, 10);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(int(calls.first().Outcome), outcome);
        QCOMPARE(calls.first().Remark, remark);
        QCOMPARE(calls.first().Found, foundA || foundB);
    }

    // The server stops and starts again while calls keep coming: every call
    // is there once afterwards, and the desk was told in between.
    void serverStoppedAndStartedWhileCallsArrive()
    {
        const auto server = startServer();
        QVERIFY2(server->running(), qPrintable(server->error()));
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("desk.db"));
        auto desk = CallJournal::openFile(path);
        desk->setSharing(true);
        const auto keyOf = [](int i) { return QStringLiteral("sip:call-%1").arg(i); };
        SharedJournalSender sender(path, settingsFor(*server));
        SenderLog log(sender);

        // A large batch on its way when the server stops: half written or not at all.
        addCalls(*desk, 0, 1500, QStringLiteral("desk-a"), keyOf);
        sender.kick();
        server->stop();
        addCalls(*desk, 1500, 1510, QStringLiteral("desk-a"), keyOf);
        sender.kick();
        QTRY_COMPARE_WITH_TIMEOUT(log.lastText(), SharedJournal::kAwayText, kWaitMs);
        // At least the ten calls added after the stop must still be waiting, however far the large
        // batch got.
        QVERIFY(desk->unsentCount() > 0);
        QVERIFY2(server->start(), qPrintable(server->error()));
        addCalls(*desk, 1510, 1520, QStringLiteral("desk-a"), keyOf);
        sender.kick();
        QTRY_COMPARE_WITH_TIMEOUT(desk->unsentCount(), qint64(0), kWaitMs);
        // The empty text is the notice that the journal works again, and it comes with the state
        // Writable. The unsent count can reach 0 before this signal has been delivered, hence a
        // wait of its own.
        QTRY_COMPARE_WITH_TIMEOUT(log.lastText(), QString(), kWaitMs);
        QCOMPARE(log.states.last().first, JournalState::Writable);

        const RawPostgres pg(server->port(), kDatabase);
        // 1500 before the stop, 10 during it and 10 after the start. Total and distinct keys are
        // both compared, so neither a lost nor a doubled call would go unnoticed.
        QCOMPARE(pg.value(QStringLiteral("SELECT count(*) FROM calls")).toInt(), 1520);
        QCOMPARE(pg.value(QStringLiteral("SELECT count(DISTINCT call_key) FROM calls")).toInt(), 1520);
        QCOMPARE(pg.value(QStringLiteral("SELECT count(*) FROM calls WHERE desks <> '{desk-a}'")).toInt(), 0);
    }

    // The connection is cut while the desk is connected: the write fails as
    // a whole, is said so, and goes through on a new connection.
    void connectionCutBetweenWrites()
    {
        test::PostgresServer *const server = officeServer();
        QVERIFY2(server->running(), qPrintable(server->error()));
        SharedJournal office(settingsFor(*server));
        QCOMPARE(office.connect(), JournalState::Writable);
        QVERIFY(office.send({callOf(1, QStringLiteral("desk-a"), QStringLiteral("sip:1"))}));
        // Ends the sessions on the server's side, picked by their application_name. The client
        // isn't told, so it finds out at its next write.
        QVERIFY(server->runSql(kDatabase, QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                                         " WHERE application_name = 'Quorix'")));
        QString error;
        // send() does not connect again by itself. It fails, leaves the journal Unusable, and the
        // caller has to call connect() before it sends the same call again.
        QVERIFY(!office.send({callOf(2, QStringLiteral("desk-a"), QStringLiteral("sip:2"))}, &error));
        QCOMPARE(error, SharedJournal::kAwayText);
        QCOMPARE(office.state(), JournalState::Unusable);
        QCOMPARE(office.connect(), JournalState::Writable);
        QVERIFY(office.send({callOf(2, QStringLiteral("desk-a"), QStringLiteral("sip:2"))}));
        QCOMPARE(office.count(), qint64(2));
    }

    void refusedLoginKeepsTheCalls_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong password") << QStringLiteral("wrong");
        QTest::newRow("no password") << QString();
    }

    void refusedLoginKeepsTheCalls()
    {
        QFETCH(QString, password);
        const auto server = startServer();
        QVERIFY2(server->running(), qPrintable(server->error()));
        QString error;
        // The role needs rights on the schema because the tables don't exist yet: the first login
        // that succeeds creates them as this role, and newer PostgreSQL versions don't let
        // ordinary roles create tables in public.
        QVERIFY2(server->runSql(kDatabase,
                                QStringLiteral("CREATE ROLE desk LOGIN PASSWORD 'right horse';"
                                               "GRANT ALL ON SCHEMA public TO desk;"),
                                &error),
                 qPrintable(error));
        QVERIFY2(server->requirePasswords(&error), qPrintable(error));

        SharedJournal refused(settingsFor(*server, QStringLiteral("desk"), password));
        QCOMPARE(refused.connect(), JournalState::Unusable);
        QCOMPARE(refused.error(), SharedJournal::kRefusedText);

        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("desk.db"));
        auto desk = CallJournal::openFile(path);
        desk->setSharing(true);
        addCalls(*desk, 0, 5, QStringLiteral("desk-a"), [](int i) { return QStringLiteral("sip:%1").arg(i); });
        {
            SharedJournalSender sender(path, settingsFor(*server, QStringLiteral("desk"), password));
            SenderLog log(sender);
            sender.kick();
            // One notice is expected for the refused login, with the same text whether the
            // password is wrong or absent. The five calls must still be unsent afterwards, since a
            // refusal must not use them up.
            QTRY_COMPARE_WITH_TIMEOUT(log.states.size(), qsizetype(1), kWaitMs);
            QCOMPARE(log.lastText(), SharedJournal::kRefusedText);
            QCOMPARE(desk->unsentCount(), qint64(5));
        }
        // Set right: the calls that waited go.
        SharedJournalSender sender(path, settingsFor(*server, QStringLiteral("desk"), QStringLiteral("right horse")));
        // A new sender on the same file stands for the corrected settings. The first one ended
        // with its block, so the two never work on the file together.
        sender.kick();
        QTRY_COMPARE_WITH_TIMEOUT(desk->unsentCount(), qint64(0), kWaitMs);
        const RawPostgres pg(server->port(), kDatabase);
        QCOMPARE(pg.value(QStringLiteral("SELECT count(*) FROM calls")).toInt(), 5);
    }

    void olderTablesAreUpgraded()
    {
        test::PostgresServer *const server = officeServer();
        QVERIFY2(server->running(), qPrintable(server->error()));
        QString error;
        // The tables are made before the program first connects, so connect() meets version 1 with
        // one call in it. That call has the key sip:old-1 and names only desk-old.
        QVERIFY2(server->runSql(kDatabase, QString::fromLatin1(kVersion1Tables), &error), qPrintable(error));
        SharedJournal office(settingsFor(*server));
        QCOMPARE(office.connect(), JournalState::Writable);
        const RawPostgres pg(server->port(), kDatabase);
        QCOMPARE(pg.value(QStringLiteral("SELECT max(version) FROM journal_schema")).toInt(),
                 SharedJournal::kSchemaVersion);
        // One row means that the upgrade changed the version in place; a second row beside the old
        // one would pass the max(version) check above.
        QCOMPARE(pg.value(QStringLiteral("SELECT count(*) FROM journal_schema")).toInt(), 1);
        QCOMPARE(pg.value(QStringLiteral("SELECT count(*) FROM pg_indexes WHERE tablename = 'calls' AND indexname IN"
                                         " ('calls_digits', 'calls_line', 'calls_desks')"))
                     .toInt(),
                 3);
        // The old call stays and is the same call when a desk sends it.
        QVERIFY(office.send({callOf(0, QStringLiteral("desk-a"), QStringLiteral("sip:old-1"))}));
        // The key matches the old row, so desk-a is added to it and the count stays at 1. The
        // desks list then names both, in alphabetical order.
        QCOMPARE(office.count(), qint64(1));
        JournalFilter deskA;
        deskA.Desk = QStringLiteral("desk-a");
        QCOMPARE(office.count(deskA), qint64(1));
        QCOMPARE(office.desks(), (QStringList{QStringLiteral("desk-a"), QStringLiteral("desk-old")}));

        // A second desk finds the tables up to date and changes nothing.
        SharedJournal second(settingsFor(*server));
        QCOMPARE(second.connect(), JournalState::Writable);
        QCOMPARE(pg.value(QStringLiteral("SELECT count(*) FROM journal_schema")).toInt(), 1);
    }

    void newerTablesAreOnlyRead()
    {
        test::PostgresServer *const server = officeServer();
        QVERIFY2(server->running(), qPrintable(server->error()));
        {
            // Lets the program make its current tables and store a call. The version is then
            // raised by one, which is all that makes them look newer.
            SharedJournal first(settingsFor(*server));
            QCOMPARE(first.connect(), JournalState::Writable);
            QVERIFY(first.send({callOf(1, QStringLiteral("desk-new"), QStringLiteral("sip:1"))}));
        }
        QVERIFY(server->runSql(
            kDatabase,
            QStringLiteral("UPDATE journal_schema SET version = %1").arg(SharedJournal::kSchemaVersion + 1)));
        SharedJournal office(settingsFor(*server));
        QCOMPARE(office.connect(), JournalState::ReadOnlyNewer);
        QCOMPARE(office.error(), SharedJournal::kNewerText);
        QString error;
        // Writes are refused with the reason in error, both for a new call and for a note, while
        // count() still reads the one call that is there.
        QVERIFY(!office.send({callOf(2, QStringLiteral("desk-a"), QStringLiteral("sip:2"))}, &error));
        QCOMPARE(error, SharedJournal::kNewerText);
        QVERIFY(!office.setNote(1, QStringLiteral("x"), &error));
        QCOMPARE(office.count(), qint64(1));

        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("desk.db"));
        auto desk = CallJournal::openFile(path);
        desk->setSharing(true);
        addCalls(*desk, 2, 4, QStringLiteral("desk-a"), [](int i) { return QStringLiteral("sip:%1").arg(i); });
        SharedJournalSender sender(path, settingsFor(*server));
        SenderLog log(sender);
        sender.kick();
        QTRY_COMPARE_WITH_TIMEOUT(log.states.size(), qsizetype(1), kWaitMs);
        QCOMPARE(log.states.first().first, JournalState::ReadOnlyNewer);
        QCOMPARE(log.lastText(), SharedJournal::kNewerText);
        // Tables that may only be read must not use up the desk's calls: both stay unsent, and the
        // version on the server is not lowered.
        QCOMPARE(desk->unsentCount(), qint64(2));
        const RawPostgres pg(server->port(), kDatabase);
        QCOMPARE(pg.value(QStringLiteral("SELECT max(version) FROM journal_schema")).toInt(),
                 SharedJournal::kSchemaVersion + 1);
    }

    // Two desks set up with [JOURNAL] on one server see one office history;
    // without the server each sees its own calls and is told why.
    void desksSeeOneOfficeHistory()
    {
        const auto server = startServer();
        QVERIFY2(server->running(), qPrintable(server->error()));
        const QByteArray ini =
            QStringLiteral("[JOURNAL]\r\nHOST=127.0.0.1\r\nPORT=%1\r\nDATABASE=office\r\nUSER=%2\r\n")
                .arg(server->port())
                .arg(test::PostgresServer::user())
                .toUtf8();
        // Each folder plays the program folder of one desk, with its own Phone.Log and journal;
        // the same sysset.ini points both at one server.
        QTemporaryDir deskA;
        QTemporaryDir deskB;
        test::writeFile(deskA.filePath(QStringLiteral("sysset.ini")), ini);
        test::writeFile(deskB.filePath(QStringLiteral("sysset.ini")), ini);
        // Desk A's calls from before it shared stay its own.
        test::writeFile(deskA.filePath(QStringLiteral("Phone.Log")), "2026-01-05 09:07:02-#-02584561234-#-old\r\n");
        JournalCallLogStore storeA(deskA.path());
        QCOMPARE(storeA.lastImport().Imported, 1);
        JournalCallLogStore storeB(deskB.path());
        QVERIFY(storeA.sharedSender());
        const QDateTime now = QDateTime::currentDateTime();
        QString error;
        // Times are offsets from a single now, so the call that both desks report has the same
        // time as well as the same key.
        const auto entry = [&](int second, const QString &number, const QString &key) {
            CallLogEntry e;
            e.Time = now.addSecs(second);
            e.Number = number;
            e.Remark = QStringLiteral("张三");
            e.Line = QStringLiteral("SIP");
            e.Found = true;
            e.CallKey = key;
            return e;
        };
        // One call on both desks, one on each alone.
        QVERIFY2(storeA.append(entry(0, QStringLiteral("075512345678"), QStringLiteral("sip:both")), &error),
                 qPrintable(error));
        QVERIFY2(storeB.append(entry(0, QStringLiteral("075512345678"), QStringLiteral("sip:both")), &error),
                 qPrintable(error));
        QVERIFY(storeA.append(entry(5, QStringLiteral("075500000001"), QStringLiteral("sip:a-only")), &error));
        QVERIFY(storeB.append(entry(9, QStringLiteral("075500000002"), QString()), &error));
        QTRY_COMPARE_WITH_TIMEOUT(storeA.journal()->unsentCount(), qint64(0), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(storeB.journal()->unsentCount(), qint64(0), kWaitMs);

        JournalView *historyA = storeA.historyJournal();
        QVERIFY(historyA != storeA.journal());
        QCOMPARE(historyA->state(), JournalState::Writable);
        // Three calls: the one on both desks, desk A's own and desk B's without a key. The
        // imported old call is not among them.
        QCOMPARE(historyA->count(), qint64(3));
        QCOMPARE(storeB.historyJournal()->count(), qint64(3));
        QVERIFY(storeA.historyNotice().isEmpty());
        // Both stores run on this computer and take its host name as the desk, so the office lists
        // a single desk.
        QCOMPARE(historyA->desks(), QStringList{QSysInfo::machineHostName()});
        // Each desk's own journal keeps its own calls.
        QCOMPARE(storeA.journal()->count(), qint64(3));

        server->stop();
        JournalView *away = storeA.historyJournal();
        // With the server away, the history falls back to the desk's own journal, and
        // historyNotice() gives the reason. The cast compares the two as the same base type.
        QCOMPARE(away, static_cast<JournalView *>(storeA.journal()));
        QVERIFY(storeA.historyNotice().startsWith(SharedJournal::kAwayText));
        // A call while the server is away: kept, and the desk is told once, on the call after.
        SenderLog log(*storeA.sharedSender());
        QVERIFY2(storeA.append(entry(20, QStringLiteral("075500000003"), QStringLiteral("sip:late")), &error),
                 qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(log.lastText(), SharedJournal::kAwayText, kWaitMs);
        // The false return carries the notice, not a loss: the call is stored all the same and is
        // among the six counted below. The wait above makes sure that the sender has found the
        // server away before this call comes.
        QVERIFY(!storeA.append(entry(21, QStringLiteral("075500000004"), QStringLiteral("sip:late2")), &error));
        QCOMPARE(error, SharedJournal::kAwayText);
        QVERIFY2(storeA.append(entry(22, QStringLiteral("075500000005"), QStringLiteral("sip:late3")), &error),
                 qPrintable(error));
        // The three from before plus late, late2 and late3.
        QCOMPARE(storeA.journal()->count(), qint64(6));
        QVERIFY(server->start());
        // Nothing here kicks the sender or adds a call after the start, so it has to find the
        // server again by its own retries.
        QTRY_COMPARE_WITH_TIMEOUT(storeA.journal()->unsentCount(), qint64(0), kWaitMs);
        // Six again, but made up differently: the three office calls from before and the three
        // that waited. The desk's own six hold the imported call where the office has desk B's.
        QCOMPARE(storeA.historyJournal()->count(), qint64(6));
    }
};

// Runs with a QCoreApplication, so no display is needed but there is an event loop for the queued
// signals. The include after it brings in the moc code for the class with Q_OBJECT declared in
// this source file.
QTEST_GUILESS_MAIN(SharedJournalTest)
#include "tst_sharedjournal.moc"
