#include "calllog/CallJournal.h"
#include "calllog/CallLog.h"
#include "calllog/CallLogStore.h"
#include "platform/Gbk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTest>
#include <QThread>

using namespace quorix;

namespace {

QDateTime local(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

CallLogEntry entry(const char *time, const QString &number, const QString &remark, const QString &line = QString(),
                   bool found = true)
{
    return CallLogEntry{local(time), number, remark, line, found, QString(), QString()};
}

// Runs statements on a journal file through a connection of its own.
class RawJournal {
public:
    explicit RawJournal(const QString &path) : name_(QStringLiteral("raw-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        db.open();
    }
    ~RawJournal()
    {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    RawJournal(const RawJournal &) = delete;
    RawJournal &operator=(const RawJournal &) = delete;

    QVariant value(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
    bool exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        return q.exec(sql);
    }

private:
    QString name_;
};

// A set of calls across days, hours, lines, desks and outcomes.
QList<JournalCall> knownCalls()
{
    struct Row {
        const char *time;
        const char *number;
        const char *remark;
        const char *line;
        const char *desk;
        CallOutcome outcome;
        const char *note;
    };
    const Row rows[] = {
        {"2026-03-01 09:15:00", "13800138000", "张三", "HOME", "front", CallOutcome::Answered, ""},
        {"2026-03-01 09:45:00", "02584561234", "李四", "SHOP", "front", CallOutcome::Missed, "回电: 报价"},
        {"2026-03-01 14:05:00", "13800138000", "张三", "HOME", "back", CallOutcome::Missed, ""},
        {"2026-03-02 09:00:00", "075512345678", "数据库中没有对应来电的通讯资料信息！", "SHOP", "back",
         CallOutcome::Unknown, "50% off"},
        {"2026-03-03 18:30:00", "13912345678", "王五", "HOME", "front", CallOutcome::Answered, "_x_"},
    };
    QList<JournalCall> calls;
    for (const Row &r : rows) {
        JournalCall c;
        c.Time = local(r.time).toUTC();
        c.LocalTime = QString::fromLatin1(r.time);
        c.Number = QString::fromLatin1(r.number);
        c.Remark = QString::fromUtf8(r.remark);
        c.Line = QString::fromLatin1(r.line);
        c.Desk = QString::fromLatin1(r.desk);
        c.Outcome = r.outcome;
        c.Note = QString::fromUtf8(r.note);
        c.Found = c.Remark.size() < 5;
        calls.append(c);
    }
    return calls;
}

QStringList numbersOf(const QList<JournalCall> &calls)
{
    QStringList numbers;
    for (const JournalCall &c : calls)
        numbers << c.Number;
    return numbers;
}

} // namespace

class TestCallJournal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A call goes to Phone.Log line for line as before and to the journal
    // with its details.
    void callGoesToPhoneLogAndJournal()
    {
        test::TempProgramDir dir;
        JournalCallLogStore store(dir.path());
        QString error;
        QVERIFY(store.append(
            entry("2026-03-21 14:05:09", QStringLiteral("13800138000"), QStringLiteral("张三"), QStringLiteral("SHOP")),
            &error));
        QCOMPARE(dir.read(QStringLiteral("Phone.Log")),
                 QByteArray("2026-03-21 14:05:09-#-13800138000-#-\xd5\xc5\xc8\xfd\r\n"));
        QVERIFY(QFile::exists(dir.file(QStringLiteral("CallJournal.db"))));
        CallJournal *journal = store.journal();
        QCOMPARE(journal->state(), JournalState::Writable);
        const QList<JournalCall> calls = journal->fetch({}, JournalOrder::Time, true, 0, 10);
        QCOMPARE(calls.size(), 1);
        const JournalCall &c = calls.first();
        QCOMPARE(c.Id, store.lastCallId());
        QCOMPARE(c.Time, local("2026-03-21 14:05:09"));
        QCOMPARE(c.Time.timeSpec(), Qt::UTC);
        QCOMPARE(c.LocalTime, QStringLiteral("2026-03-21 14:05:09"));
        QCOMPARE(c.Number, QStringLiteral("13800138000"));
        QCOMPARE(c.Remark, QStringLiteral("张三"));
        QCOMPARE(c.Line, QStringLiteral("SHOP"));
        QCOMPARE(c.Desk, QSysInfo::machineHostName());
        QVERIFY(c.Found);
        QCOMPARE(c.Outcome, CallOutcome::Unknown);
        QCOMPARE(RawJournal(journal->path()).value(QStringLiteral("PRAGMA journal_mode")).toString(),
                 QStringLiteral("wal"));
        QCOMPARE(RawJournal(journal->path()).value(QStringLiteral("SELECT version FROM journal_schema")).toInt(),
                 CallJournal::kSchemaVersion);

        // Clearing clears both.
        store.clear();
        QVERIFY(!QFile::exists(dir.file(QStringLiteral("Phone.Log"))));
        QCOMPARE(journal->count(), 0);
    }

    // An existing Phone.Log is read in once, damaged lines skipped and
    // counted; the file itself stays as it was.
    void phoneLogIsImportedOnce()
    {
        test::TempProgramDir dir;
        const QByteArray log =
            toGbk(QStringLiteral("2024-03-05 09:07:02-#-02584561234-#-张三\r\n"
                                 "garbage without separators\r\n"
                                 "2024-03-05 10:11:12-#-13912345678-#-数据库中没有对应来电的通讯资料信息！\r\n"
                                 "2024-13-45 99:00:00-#-13912345678-#-bad time\r\n"
                                 "\r\n"
                                 "2024-03-06 08:00:00-#-075512345678-#-a-#-b\r\n"
                                 "2024-03-06 08:00:01-#-only one separator\r\n"));
        dir.write(QStringLiteral("Phone.Log"), log);
        {
            JournalCallLogStore store(dir.path());
            QCOMPARE(store.lastImport().Imported, 3);
            QCOMPARE(store.lastImport().Skipped, 3);
            const QList<JournalCall> calls = store.journal()->fetch({}, JournalOrder::Time, false, 0, 10);
            QCOMPARE(numbersOf(calls), (QStringList{QStringLiteral("02584561234"), QStringLiteral("13912345678"),
                                                    QStringLiteral("075512345678")}));
            QVERIFY(calls.at(0).Found);
            QVERIFY(!calls.at(1).Found);
            QCOMPARE(calls.at(2).Remark, QStringLiteral("a-#-b"));
            QCOMPARE(calls.at(0).LocalTime, QStringLiteral("2024-03-05 09:07:02"));
            QVERIFY(store.append(entry("2026-03-21 14:05:09", QStringLiteral("1"), QString()), nullptr));
        }
        QCOMPARE(dir.read(QStringLiteral("Phone.Log")), log + "2026-03-21 14:05:09-#-1-#-\r\n");
        JournalCallLogStore again(dir.path());
        QCOMPARE(again.lastImport().Imported, 0);
        QCOMPARE(again.journal()->count(), 4);
    }

    // How a call ended goes to that call's row, and only to a call this store
    // wrote to this journal; the sent name and the district go in with the call.
    void outcomeGoesToItsOwnCall_data()
    {
        QTest::addColumn<CallOutcome>("outcome");
        QTest::addColumn<int>("ringSeconds");
        QTest::newRow("answered") << CallOutcome::Answered << 7;
        QTest::newRow("missed") << CallOutcome::Missed << 32;
        QTest::newRow("answered, ring time not told") << CallOutcome::Answered << -1;
        QTest::newRow("not told, rang") << CallOutcome::Unknown << 12;
    }
    void outcomeGoesToItsOwnCall()
    {
        QFETCH(CallOutcome, outcome);
        QFETCH(int, ringSeconds);
        test::TempProgramDir dir;
        JournalCallLogStore store(dir.path());
        QSignalSpy recorded(&store, &CallLogStore::outcomeRecorded);
        QList<qint64> ids;
        for (const char *number : {"13800138000", "02584561234", "13912345678"}) {
            CallLogEntry e = entry("2026-03-21 14:05:09", QString::fromLatin1(number), QStringLiteral("张三"),
                                   QStringLiteral("SIP分机 8001@pbx"));
            e.CallerName = QStringLiteral("Front Desk");
            e.District = QStringLiteral("北京市 中国移动");
            QVERIFY(store.append(e, nullptr));
            ids << store.lastCallId();
        }
        QString error;
        QVERIFY(store.setOutcome(ids.at(1), outcome, ringSeconds, &error));
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded.at(0).at(0).toLongLong(), ids.at(1));
        QCOMPARE(recorded.at(0).at(1).value<CallOutcome>(), outcome);
        // Told once: a second end of the same call changes nothing.
        QVERIFY(store.setOutcome(ids.at(1), CallOutcome::Missed, 99, &error));
        QCOMPARE(recorded.size(), 1);

        const QList<JournalCall> calls = store.journal()->fetch({}, JournalOrder::Number, false, 0, 10);
        QCOMPARE(calls.size(), 3);
        for (const JournalCall &c : calls) {
            QCOMPARE(c.CallerName, QStringLiteral("Front Desk"));
            QCOMPARE(c.District, QStringLiteral("北京市 中国移动"));
            if (c.Id == ids.at(1)) {
                QCOMPARE(c.Outcome, outcome);
                QCOMPARE(c.RingSeconds, ringSeconds);
            } else {
                QCOMPARE(c.Outcome, CallOutcome::Unknown);
                QCOMPARE(c.RingSeconds, -1);
            }
        }
        JournalFilter missed;
        missed.MissedOnly = true;
        QCOMPARE(store.journal()->count(missed), outcome == CallOutcome::Missed ? 1 : 0);

        // After a rebuild the ids name other calls: an end that comes late is
        // not written to whichever call now has its id.
        QVERIFY(store.rebuildJournal(&error));
        QVERIFY(store.setOutcome(ids.at(2), CallOutcome::Missed, 5, &error));
        for (const JournalCall &c : store.journal()->fetch({}, JournalOrder::Time, false, 0, 10))
            QCOMPARE(c.Outcome, CallOutcome::Unknown);
        QCOMPARE(recorded.size(), 1);
    }

    // A note is stored as written, whatever it holds, and is the number's
    // latest note afterwards.
    void notesAreStoredAsWritten_data()
    {
        QTest::addColumn<QString>("note");
        QTest::newRow("quotes") << QStringLiteral("他说 \"明天\" 再打 'ok'; DROP TABLE calls; --");
        QTest::newRow("line breaks") << QStringLiteral("一\r\n二\n三\r");
        QTest::newRow("10000 characters") << QString(10000, QChar(0x6CE8));
        QTest::newRow("separator and wildcards") << QStringLiteral("-#-%_\\");
        QTest::newRow("empty") << QString();
    }
    void notesAreStoredAsWritten()
    {
        QFETCH(QString, note);
        test::TempProgramDir dir;
        JournalCallLogStore store(dir.path());
        QVERIFY(
            store.append(entry("2026-03-21 14:05:09", QStringLiteral("13800138000"), QStringLiteral("张三")), nullptr));
        CallJournal *journal = store.journal();
        QString error;
        QVERIFY2(journal->setNote(store.lastCallId(), note, &error), qPrintable(error));
        QCOMPARE(journal->fetch({}, JournalOrder::Time, true, 0, 1).value(0).Note, note);
        QCOMPARE(journal->latestNote(QStringLiteral("13800138000")), note);
        // Phone.Log keeps its three fields only.
        QCOMPARE(CCallLog(dir.path()).ReadCallRecords().size(), 1);
    }

    // A journal that cannot be used loses no call: Phone.Log takes every
    // one, the user is told once, and the journal is rebuilt on request.
    void unusableJournalKeepsEveryCallInPhoneLog_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("not a database") << QStringLiteral("garbage");
        QTest::newRow("folder in its place") << QStringLiteral("folder");
        QTest::newRow("pages overwritten") << QStringLiteral("pages");
    }
    void unusableJournalKeepsEveryCallInPhoneLog()
    {
        QFETCH(QString, damage);
        test::TempProgramDir dir;
        const QString path = dir.file(QStringLiteral("CallJournal.db"));
        if (damage == QLatin1String("garbage")) {
            dir.write(QStringLiteral("CallJournal.db"), QByteArray(8192, '\x5a'));
        } else if (damage == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            {
                JournalCallLogStore store(dir.path());
                QList<JournalCall> many;
                for (int i = 0; i < 2000; ++i)
                    many.append(JournalCall{0, local("2026-03-01 09:00:00"), QString(), QString(), QString(),
                                            QStringLiteral("1390000%1").arg(i), QString(), QString(), true,
                                            QString(40, QLatin1Char('r')), QString(), CallOutcome::Unknown, -1,
                                            QString()});
                QVERIFY(store.journal()->addAll(many));
            }
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(4096 * 3);
            f.write(QByteArray(4096 * 4, '\xff'));
        }
        JournalCallLogStore store(dir.path());
        QCOMPARE(store.journal()->state(), JournalState::Unusable);
        QString error;
        QVERIFY(!store.append(entry("2026-03-21 14:05:09", QStringLiteral("1"), QStringLiteral("a")), &error));
        QCOMPARE(error, CallJournal::kUnusableText);
        error.clear();
        QVERIFY(store.append(entry("2026-03-21 14:06:00", QStringLiteral("2"), QStringLiteral("b")), &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(CCallLog(dir.path()).ReadCallRecords().size(), 2);

        QVERIFY2(store.rebuildJournal(&error), qPrintable(error));
        QCOMPARE(store.journal()->state(), JournalState::Writable);
        QCOMPARE(numbersOf(store.journal()->fetch({}, JournalOrder::Time, false, 0, 10)),
                 (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
        // The damaged file is kept aside, not deleted.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("CallJournal.db.damaged-*")}).size(), 1);
        QVERIFY(store.append(entry("2026-03-21 14:07:00", QStringLiteral("3"), QStringLiteral("c")), nullptr));
        QCOMPARE(store.journal()->count(), 3);
    }

    // Another program holds the journal locked: calls go to Phone.Log, the
    // user is told once; once the lock is gone the journal takes calls again.
    void lockedJournalIsToldOnce()
    {
        test::TempProgramDir dir;
        JournalCallLogStore store(dir.path());
        RawJournal other(store.journal()->path());
        QVERIFY(other.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QString error;
        QVERIFY(!store.append(entry("2026-03-21 14:05:09", QStringLiteral("1"), QStringLiteral("a")), &error));
        QCOMPARE(error, CallJournal::kUnusableText);
        QVERIFY(store.append(entry("2026-03-21 14:06:00", QStringLiteral("2"), QStringLiteral("b")), &error));
        QVERIFY(other.exec(QStringLiteral("COMMIT")));
        QVERIFY(store.append(entry("2026-03-21 14:07:00", QStringLiteral("3"), QStringLiteral("c")), &error));
        QCOMPARE(CCallLog(dir.path()).ReadCallRecords().size(), 3);
        QCOMPARE(numbersOf(store.journal()->fetch({}, JournalOrder::Time, true, 0, 10)),
                 QStringList{QStringLiteral("3")});
    }

    // A journal of a newer version is read, never written.
    void newerJournalIsReadOnly()
    {
        test::TempProgramDir dir;
        {
            JournalCallLogStore store(dir.path());
            QVERIFY(store.append(entry("2026-03-21 14:05:09", QStringLiteral("1"), QStringLiteral("a")), nullptr));
            QVERIFY(
                RawJournal(store.journal()->path())
                    .exec(
                        QStringLiteral("UPDATE journal_schema SET version = %1").arg(CallJournal::kSchemaVersion + 1)));
        }
        JournalCallLogStore store(dir.path());
        CallJournal *journal = store.journal();
        QCOMPARE(journal->state(), JournalState::ReadOnlyNewer);
        QCOMPARE(journal->error(), CallJournal::kNewerText);
        QCOMPARE(numbersOf(journal->fetch({}, JournalOrder::Time, true, 0, 10)), QStringList{QStringLiteral("1")});
        QString error;
        QVERIFY(!store.append(entry("2026-03-21 14:06:00", QStringLiteral("2"), QStringLiteral("b")), &error));
        QCOMPARE(error, CallJournal::kNewerText);
        QVERIFY(!journal->setNote(1, QStringLiteral("x"), &error));
        QCOMPARE(journal->count(), 1);
        QCOMPARE(CCallLog(dir.path()).ReadCallRecords().size(), 2);
    }

    // A journal of the version before is brought up to date on opening;
    // its calls stay and are not sent anywhere.
    void versionOneJournalIsUpgraded()
    {
        test::TempProgramDir dir;
        {
            RawJournal raw(dir.file(QStringLiteral("CallJournal.db")));
            const char *const version1[] = {
                "CREATE TABLE journal_schema (version INTEGER NOT NULL)",
                "CREATE TABLE journal_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                "CREATE TABLE calls (id INTEGER PRIMARY KEY, time_utc INTEGER NOT NULL, local_time TEXT NOT NULL,"
                " line TEXT NOT NULL DEFAULT '', desk TEXT NOT NULL DEFAULT '', number TEXT NOT NULL DEFAULT '',"
                " dialled TEXT NOT NULL DEFAULT '', digits TEXT NOT NULL DEFAULT '', district TEXT NOT NULL DEFAULT '',"
                " found INTEGER NOT NULL DEFAULT 0, remark TEXT NOT NULL DEFAULT '',"
                " caller_name TEXT NOT NULL DEFAULT '', outcome INTEGER NOT NULL DEFAULT 0,"
                " ring_seconds INTEGER NOT NULL DEFAULT -1, note TEXT NOT NULL DEFAULT '')",
                "INSERT INTO journal_schema (version) VALUES (1)",
                "INSERT INTO journal_meta (key, value) VALUES ('phone_log_imported', 'x')",
                "INSERT INTO calls (time_utc, local_time, desk, number, digits, remark)"
                " VALUES (1772413200, '2026-03-02 09:00:00', 'front', '13800138000', '13800138000', '张三')",
            };
            for (const char *statement : version1)
                QVERIFY2(raw.exec(QString::fromUtf8(statement)), statement);
        }
        JournalCallLogStore store(dir.path());
        CallJournal *journal = store.journal();
        QCOMPARE(journal->state(), JournalState::Writable);
        QCOMPARE(RawJournal(journal->path()).value(QStringLiteral("SELECT version FROM journal_schema")).toInt(),
                 CallJournal::kSchemaVersion);
        QCOMPARE(numbersOf(journal->fetch({}, JournalOrder::Time, true, 0, 10)),
                 QStringList{QStringLiteral("13800138000")});
        QCOMPARE(journal->unsentCount(), 0);
        QVERIFY(store.append(entry("2026-03-21 14:05:09", QStringLiteral("1"), QStringLiteral("a")), nullptr));
        QCOMPARE(journal->count(), 2);
        QCOMPARE(journal->callsInMonth(QStringLiteral("13800138000"), local("2026-03-10 10:00:00")), 1);
    }

    // With a shared journal, every call waits in the desk's journal until it
    // is sent, with the line's identity or one of the desk's own.
    void sharedCallsWaitUntilSent()
    {
        test::TempProgramDir dir;
        auto journal = CallJournal::openFile(dir.file(QStringLiteral("CallJournal.db")));
        JournalCall call = knownCalls().first();
        QVERIFY(journal->add(call));
        QCOMPARE(journal->unsentCount(), 0);

        journal->setSharing(true);
        call.CallKey = QStringLiteral("sip:abc@pbx");
        qint64 keyed = 0;
        QVERIFY(journal->add(call, &keyed));
        call.CallKey.clear();
        QVERIFY(journal->add(call));
        QVERIFY(journal->add(call));
        QList<JournalCall> waiting = journal->unsent(10);
        QCOMPARE(waiting.size(), 3);
        QCOMPARE(waiting.at(0).Id, keyed);
        QCOMPARE(waiting.at(0).CallKey, QStringLiteral("sip:abc@pbx"));
        QCOMPARE(waiting.at(0).Number, call.Number);
        QCOMPARE(waiting.at(0).Desk, call.Desk);
        // Calls without the line's identity are each their own.
        QVERIFY(waiting.at(1).CallKey.startsWith(QStringLiteral("desk:")));
        QVERIFY(waiting.at(1).CallKey != waiting.at(2).CallKey);
        QCOMPARE(journal->unsent(2).size(), 2);

        QVERIFY(journal->markSent({waiting.at(0).Id, waiting.at(1).Id}));
        QCOMPARE(journal->unsentCount(), 1);
        // What the desk learns later goes too.
        QVERIFY(journal->setOutcome(keyed, CallOutcome::Answered, 12));
        waiting = journal->unsent(10);
        QCOMPARE(waiting.size(), 2);
        QCOMPARE(waiting.at(0).Id, keyed);
        QCOMPARE(waiting.at(0).Outcome, CallOutcome::Answered);
        QCOMPARE(waiting.at(0).RingSeconds, 12);
        // Closed and opened again: still waiting.
        journal.reset();
        journal = CallJournal::openFile(dir.file(QStringLiteral("CallJournal.db")));
        QCOMPARE(journal->unsentCount(), 2);
    }

    // Search, ranges, lines, desks, missed calls and the orders of a view.
    void viewsOfTheJournal_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("desk");
        QTest::addColumn<bool>("missed");
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QStringList>("numbers");
        const QString a = QStringLiteral("13800138000"), b = QStringLiteral("02584561234"),
                      c = QStringLiteral("075512345678"), d = QStringLiteral("13912345678");
        const int time = int(JournalOrder::Time), number = int(JournalOrder::Number);
        QTest::newRow("all, newest first") << ""
                                           << ""
                                           << ""
                                           << ""
                                           << "" << false << time << true << QStringList{d, c, a, b, a};
        QTest::newRow("all, oldest first") << ""
                                           << ""
                                           << ""
                                           << ""
                                           << "" << false << time << false << QStringList{a, b, a, c, d};
        QTest::newRow("by number") << ""
                                   << ""
                                   << ""
                                   << ""
                                   << "" << false << number << false << QStringList{b, c, a, a, d};
        QTest::newRow("digits anywhere") << "1234"
                                         << ""
                                         << ""
                                         << ""
                                         << "" << false << time << true << QStringList{d, c, b};
        QTest::newRow("digits typed with blanks") << "138 0013"
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << "" << false << time << true << QStringList{a, a};
        QTest::newRow("customer name") << "李"
                                       << ""
                                       << ""
                                       << ""
                                       << "" << false << time << true << QStringList{b};
        QTest::newRow("note") << "报价"
                              << ""
                              << ""
                              << ""
                              << "" << false << time << true << QStringList{b};
        QTest::newRow("percent taken literally") << "50%"
                                                 << ""
                                                 << ""
                                                 << ""
                                                 << "" << false << time << true << QStringList{c};
        QTest::newRow("underscore taken literally") << "_x"
                                                    << ""
                                                    << ""
                                                    << ""
                                                    << "" << false << time << true << QStringList{d};
        QTest::newRow("one day") << ""
                                 << "2026-03-01 00:00:00"
                                 << "2026-03-02 00:00:00"
                                 << ""
                                 << "" << false << time << true << QStringList{a, b, a};
        QTest::newRow("from a time on") << ""
                                        << "2026-03-02 09:00:00"
                                        << ""
                                        << ""
                                        << "" << false << time << false << QStringList{c, d};
        QTest::newRow("line") << ""
                              << ""
                              << ""
                              << "SHOP"
                              << "" << false << time << true << QStringList{c, b};
        QTest::newRow("desk") << ""
                              << ""
                              << ""
                              << ""
                              << "back" << false << time << true << QStringList{c, a};
        QTest::newRow("missed") << ""
                                << ""
                                << ""
                                << ""
                                << "" << true << time << true << QStringList{a, b};
        QTest::newRow("missed on a line") << ""
                                          << ""
                                          << ""
                                          << "HOME"
                                          << "" << true << time << true << QStringList{a};
        QTest::newRow("nothing found") << "zzz"
                                       << ""
                                       << ""
                                       << ""
                                       << "" << false << time << true << QStringList{};
    }
    void viewsOfTheJournal()
    {
        QFETCH(QString, search);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, line);
        QFETCH(QString, desk);
        QFETCH(bool, missed);
        QFETCH(int, order);
        QFETCH(bool, descending);
        QFETCH(QStringList, numbers);
        auto journal = CallJournal::openMemory();
        QVERIFY(journal->addAll(knownCalls()));
        const JournalFilter filter{
            search, local(from.toLatin1().constData()), local(to.toLatin1().constData()), line, desk, missed};
        QCOMPARE(numbersOf(journal->fetch(filter, JournalOrder(order), descending, 0, 100)), numbers);
        QCOMPARE(journal->count(filter), numbers.size());
        // Page by page, the same calls.
        QStringList paged;
        for (int offset = 0; offset < 6; offset += 2)
            paged += numbersOf(journal->fetch(filter, JournalOrder(order), descending, offset, 2));
        QCOMPARE(paged, numbers);
    }

    void chartCountsMatchTheCalls()
    {
        auto journal = CallJournal::openMemory();
        QVERIFY(journal->addAll(knownCalls()));
        const QList<QPair<QString, int>> days = journal->callsPerDay({});
        QCOMPARE(days, (QList<QPair<QString, int>>{{QStringLiteral("2026-03-01"), 3},
                                                   {QStringLiteral("2026-03-02"), 1},
                                                   {QStringLiteral("2026-03-03"), 1}}));
        QList<int> hours(24, 0);
        hours[9] = 3;
        hours[14] = 1;
        hours[18] = 1;
        QCOMPARE(journal->callsPerHour({}), hours);
        JournalFilter missed;
        missed.MissedOnly = true;
        QCOMPARE(journal->callsPerDay(missed), (QList<QPair<QString, int>>{{QStringLiteral("2026-03-01"), 2}}));
        QCOMPARE(journal->lines(), (QStringList{QStringLiteral("HOME"), QStringLiteral("SHOP")}));
        QCOMPARE(journal->desks(), (QStringList{QStringLiteral("back"), QStringLiteral("front")}));
        QCOMPARE(journal->callsInMonth(QStringLiteral("13800138000"), local("2026-03-31 23:00:00")), 2);
        QCOMPARE(journal->callsInMonth(QStringLiteral("13800138000"), local("2026-04-01 00:00:00")), 0);
    }

    // A writer killed at any moment leaves a sound journal: every call it
    // said was written is there, whole.
    void killedWriterLeavesWholeCalls()
    {
        test::TempProgramDir dir;
        const QString path = dir.file(QStringLiteral("CallJournal.db"));
        QRandomGenerator random(20261216);
        QSet<qint64> acknowledged;
        for (int kill = 0; kill < 10; ++kill) {
            QProcess writer;
            writer.start(QStringLiteral(JOURNAL_WRITER), {path});
            QVERIFY(writer.waitForStarted(10000));
            QVERIFY2(writer.waitForReadyRead(30000), writer.readAllStandardError().constData());
            QThread::usleep(random.bounded(50000));
            writer.kill();
            QVERIFY(writer.waitForFinished(10000));
            for (const QByteArray &line : writer.readAllStandardOutput().split('\n'))
                if (line.size() > 0)
                    acknowledged.insert(line.toLongLong());
        }
        QVERIFY(acknowledged.size() > 10);
        auto journal = CallJournal::openFile(path);
        QCOMPARE(journal->state(), JournalState::Writable);
        QCOMPARE(RawJournal(path).value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        const QList<JournalCall> calls = journal->fetch({}, JournalOrder::Time, false, 0, 10000000);
        QSet<qint64> present;
        const QString note = QString(300, QChar(0x5F20));
        for (const JournalCall &c : calls) {
            present.insert(c.Id);
            QCOMPARE(c.Remark, QStringLiteral("客户") + c.Number);
            QCOMPARE(c.Note, note);
        }
        for (qint64 id : std::as_const(acknowledged))
            QVERIFY2(present.contains(id), qPrintable(QString::number(id)));
    }
};

QTEST_MAIN(TestCallJournal)
#include "tst_calljournal.moc"
