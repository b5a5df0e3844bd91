#include "shell/MissedCalls.h"

#include "calllog/CallLogStore.h"
#include "platform/PrivateProfile.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>

using namespace quorix;

namespace {

// "minutes outcome": a call shown that many minutes after the history was
// opened (before it, when negative), then ended so.
struct Call {
    int minutes;
    CallOutcome outcome;
};

const QDateTime kOpened = QDateTime(QDate(2026, 12, 16), QTime(9, 0));

} // namespace

Q_DECLARE_METATYPE(QList<Call>)

class TestMissedCalls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The count is of the calls that rang out since the history was last
    // opened; it lasts over a restart and opening the history clears it.
    void countSinceTheHistoryWasOpened_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QList<Call>>("calls");
        QTest::addColumn<int>("missed");
        QTest::newRow("never opened: every missed call")
            << false << QList<Call>{{-60, CallOutcome::Missed}, {-30, CallOutcome::Answered}, {5, CallOutcome::Missed}}
            << 2;
        QTest::newRow("missed before opening were seen")
            << true << QList<Call>{{-60, CallOutcome::Missed}, {5, CallOutcome::Missed}, {6, CallOutcome::Missed}} << 2;
        QTest::newRow("answered and not told are not missed")
            << true << QList<Call>{{1, CallOutcome::Answered}, {2, CallOutcome::Unknown}, {3, CallOutcome::Missed}}
            << 1;
        QTest::newRow("nothing missed") << true << QList<Call>{{1, CallOutcome::Answered}} << 0;
    }
    void countSinceTheHistoryWasOpened()
    {
        QFETCH(bool, opened);
        QFETCH(QList<Call>, calls);
        QFETCH(int, missed);
        test::TempProgramDir dir;
        const QString settings = dir.file(QStringLiteral("sysset.ini"));
        test::FixedClock clock(kOpened);
        JournalCallLogStore store(dir.path());
        MissedCalls count(store, settings);
        QSignalSpy changed(&count, &MissedCalls::changed);
        if (opened)
            QVERIFY(count.historyOpened());
        for (const Call &call : calls) {
            QVERIFY(store.append(CallLogEntry{kOpened.addSecs(call.minutes * 60), QStringLiteral("13800138000"),
                                              QString(), QStringLiteral("HOME"), false, QString(), QString()},
                                 nullptr));
            QString error;
            QVERIFY(store.setOutcome(store.lastCallId(), call.outcome, 10, &error));
        }
        QCOMPARE(count.count(), missed);
        QCOMPARE(changed.isEmpty() ? 0 : changed.last().at(0).toInt(), missed);

        // Started again: the same count, from when the history was opened last.
        MissedCalls restarted(store, settings);
        QCOMPARE(restarted.count(), missed);
        if (opened) {
            const QDateTime kept = QDateTime::fromString(
                PrivateProfile::readString(settings, QStringLiteral("HISTORY"), QStringLiteral("SEEN"), {}, 64),
                Qt::ISODate);
            QCOMPARE(kept, kOpened);
        }

        // Opened now: nothing is new.
        clock.time = kOpened.addSecs(3600);
        QVERIFY(restarted.historyOpened());
        QCOMPARE(restarted.count(), 0);
        QCOMPARE(MissedCalls(store, settings).count(), 0);
    }

    // A settings file that cannot keep the time is told; the count starts
    // again from now all the same.
    void timeThatCannotBeKeptIsTold()
    {
        test::TempProgramDir dir;
        test::FixedClock clock(kOpened);
        JournalCallLogStore store(dir.path());
        QVERIFY(store.append(CallLogEntry{kOpened.addSecs(-60), QStringLiteral("13800138000"), QString(), QString(),
                                          false, QString(), QString()},
                             nullptr));
        QVERIFY(store.setOutcome(store.lastCallId(), CallOutcome::Missed, 30, nullptr));
        MissedCalls count(store, dir.file(QStringLiteral("no such folder/sysset.ini")));
        QCOMPARE(count.count(), 1);
        QVERIFY(!count.historyOpened());
        QCOMPARE(count.count(), 0);
    }

    // Without a journal nothing is counted.
    void noJournalNoCount()
    {
        test::TempProgramDir dir;
        PhoneLogStore store(dir.path());
        MissedCalls count(store, dir.file(QStringLiteral("sysset.ini")));
        QVERIFY(store.append(
            CallLogEntry{kOpened, QStringLiteral("13800138000"), QString(), QString(), false, QString(), QString()},
            nullptr));
        QCOMPARE(count.count(), 0);
        QVERIFY(count.historyOpened());
        QCOMPARE(count.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMissedCalls)
#include "tst_missedcalls.moc"
