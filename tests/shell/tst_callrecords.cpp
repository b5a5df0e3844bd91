// Every call is a record, whatever another program does to the journal: the
// call road with the desk's real SQLite journal held by the sqlite3 program.
#include "shell/CallSession.h"

#include "calllog/CallJournal.h"
#include "calllog/CallLogStore.h"
#include "calllog/JournalSpool.h"
#include "support/RecordingSound.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace quorix;

namespace {

// The sqlite3 program holding a write transaction on a journal until released.
class JournalHolder {
public:
    JournalHolder(const QString &path, const QByteArray &begin) : path_(path)
    {
        const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        if (sqlite3.isEmpty())
            return;
        process_.start(sqlite3, {path});
        if (!process_.waitForStarted(5000))
            return;
        process_.write(begin + '\n');
    }
    ~JournalHolder()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    JournalHolder(const JournalHolder &) = delete;
    JournalHolder &operator=(const JournalHolder &) = delete;

    // Whether another connection is kept from writing right now.
    bool held() const
    {
        const QString name = QStringLiteral("probe");
        bool held = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path_);
            if (db.open()) {
                QSqlQuery q(db);
                q.exec(QStringLiteral("PRAGMA busy_timeout = 0"));
                held = !q.exec(QStringLiteral("BEGIN IMMEDIATE"));
                if (!held)
                    q.exec(QStringLiteral("ROLLBACK"));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return held;
    }
    bool release()
    {
        process_.write("COMMIT;\n.quit\n");
        process_.closeWriteChannel();
        return process_.waitForFinished(10000) && process_.exitCode() == 0;
    }
    bool running() const { return process_.state() == QProcess::Running; }

private:
    QString path_;
    QProcess process_;
};

// A program folder whose customers are an address book of one contact.
struct Office {
    Office()
    {
        dir.write(QStringLiteral("sysset.ini"), "[ADDRBOOK]\r\nPATH=contacts.vcf\r\n");
        dir.write(QStringLiteral("Quoria.ini"), "[QUERYTYPE]\r\nTYPE=1\r\n");
        dir.write(QStringLiteral("contacts.vcf"), QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三\r\n"
                                                                 "TEL;TYPE=CELL:13800138000\r\nEND:VCARD\r\n")
                                                      .toUtf8());
    }
    test::TempProgramDir dir;
    test::RecordingSoundPlayer sound;
};

QStringList journalNumbers(CallJournal &journal)
{
    QStringList numbers;
    for (const JournalCall &c : journal.fetch({}, JournalOrder::Time, false, 0, 100000))
        numbers << c.Number;
    return numbers;
}

} // namespace

class TestCallRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lockedJournalHoldsNoPopUpAndLosesNoCall_data()
    {
        QTest::addColumn<QByteArray>("begin");
        QTest::addColumn<bool>("restart");
        QTest::newRow("write transaction") << QByteArray("BEGIN IMMEDIATE;") << false;
        QTest::newRow("exclusive transaction") << QByteArray("BEGIN EXCLUSIVE;") << false;
        QTest::newRow("program restarted while held") << QByteArray("BEGIN IMMEDIATE;") << true;
    }
    // Another program holds the journal far longer than a call may take while
    // calls come in: every caller pops up while it still holds it, the
    // window's thread keeps turning between the calls, the user is told once
    // where the calls are kept, and afterwards each call is in the journal once.
    void lockedJournalHoldsNoPopUpAndLosesNoCall()
    {
        QFETCH(QByteArray, begin);
        QFETCH(bool, restart);
        constexpr int kCalls = 30;
        Office office;
        auto store = std::make_unique<JournalCallLogStore>(office.dir.path());
        QCOMPARE(store->journal()->state(), JournalState::Writable);
        const QString journalPath = store->journal()->path();

        CallNotifier notifier;
        auto session = std::make_unique<CCallSession>(notifier, *store, nullptr);
        QSignalSpy problems(&session->CallerInfo(), &CCallerInfo::problem);
        // How often the event loop came round between two pop-ups.
        int turns = 0;
        QList<int> turnsBetween;
        QTimer ticker;
        ticker.setInterval(5);
        connect(&ticker, &QTimer::timeout, this, [&] { ++turns; });
        connect(&session->CallerInfo(), &CCallerInfo::presented, this,
                [&](const CallerPresentation &) { turnsBetween << std::exchange(turns, 0); });
        QStringList expected;
        int toPost = 0;
        QTimer feeder;
        feeder.setInterval(60);
        connect(&feeder, &QTimer::timeout, this, [&] {
            const QByteArray number = "139" + QByteArray::number(10000000 + expected.size());
            expected << QString::fromLatin1(number);
            notifier.PostIncomingCall(IncomingCall(number, QString(), QStringLiteral("甲线"), 0));
            if (--toPost == 0)
                feeder.stop();
        });
        ticker.start();
        // The turns with the journal free, on this machine as loaded as it is now.
        auto medianTurns = [&] {
            QList<int> t = turnsBetween.mid(2);
            std::sort(t.begin(), t.end());
            return t.value(t.size() / 2);
        };
        toPost = 10;
        feeder.start();
        QTRY_COMPARE_WITH_TIMEOUT(turnsBetween.size(), 10, 30000);
        const int freeTurns = medianTurns();
        turnsBetween.clear();

        JournalHolder holder(journalPath, begin);
        QTRY_VERIFY2_WITH_TIMEOUT(holder.held(), "the sqlite3 program (Debian sqlite3) holds the journal", 10000);
        toPost = kCalls;
        feeder.start();
        QTRY_COMPARE_WITH_TIMEOUT(turnsBetween.size(), kCalls, 60000);
        // All while the other program still held the journal.
        QVERIFY(holder.running());
        QVERIFY(holder.held());
        // The first call waited its moment for the journal; the rest found the
        // calls waiting: the event loop turns about as often as with the journal free.
        const int heldTurns = medianTurns();
        QVERIFY2(heldTurns >= 2 && heldTurns * 2 >= freeTurns,
                 qPrintable(QStringLiteral("event loop turns between pop-ups: %1 with the journal held, %2 free")
                                .arg(heldTurns)
                                .arg(freeTurns)));
        QCOMPARE(problems.size(), 1);
        const QString told = problems.first().first().value<CallerProblem>().Text;
        QVERIFY2(told.contains(QStringLiteral("占用")) && told.contains(JournalSpool::kFileName), qPrintable(told));
        QVERIFY(QFile::exists(office.dir.file(JournalSpool::kFileName)));

        if (restart) {
            session.reset();
            store.reset();
        }
        QVERIFY(holder.release());
        if (restart)
            store = std::make_unique<JournalCallLogStore>(office.dir.path());
        QTRY_COMPARE_WITH_TIMEOUT(store->waitingCalls(), 0, 15000);
        QCOMPARE(journalNumbers(*store->journal()), expected);
        QVERIFY(!QFile::exists(office.dir.file(JournalSpool::kFileName)));
    }
};

QTEST_GUILESS_MAIN(TestCallRecords)
#include "tst_callrecords.moc"
