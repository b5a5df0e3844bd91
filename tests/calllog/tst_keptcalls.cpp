// Calls that Phone.Log or the journal cannot take when they come (a full
// disk, a read-only file or folder, a Phone.Log that cannot be written) are
// kept, told once, and written once they can be, each exactly once.
#include "calllog/CallJournal.h"
#include "calllog/CallLog.h"
#include "calllog/CallLogStore.h"
#include "calllog/JournalSpool.h"
#include "platform/Error.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

#include <memory>
#include <optional>

using namespace quorix;

namespace {

CallLogEntry callNumber(int i)
{
    return CallLogEntry{QDateTime::currentDateTime(),
                        QStringLiteral("1391%1").arg(i, 7, 10, QLatin1Char('0')),
                        QStringLiteral("客户%1").arg(i),
                        QString(),
                        true,
                        QString(),
                        QString()};
}

QStringList numbers(int from, int to)
{
    QStringList list;
    for (int i = from; i < to; ++i)
        list << callNumber(i).Number;
    return list;
}

QStringList phoneLogNumbers(const QString &dir)
{
    QStringList list;
    try {
        for (const CallLogRecord &r : CCallLog(dir).ReadCallRecords())
            list << r.Number;
    } catch (const Error &) {
    }
    return list;
}

// The journal's calls in the order they were added.
QStringList journalNumbers(CallJournal &journal)
{
    QList<JournalCall> calls = journal.fetch({}, JournalOrder::Time, false, 0, 100000);
    std::sort(calls.begin(), calls.end(), [](const JournalCall &a, const JournalCall &b) { return a.Id < b.Id; });
    QStringList list;
    for (const JournalCall &c : calls)
        list << c.Number;
    return list;
}

// Writes calls [from, to) and returns what the user was told.
QStringList callsTold(CallLogStore &store, int from, int to)
{
    QStringList told;
    for (int i = from; i < to; ++i) {
        QString error;
        if (!store.append(callNumber(i), &error))
            told << error;
    }
    return told;
}

} // namespace

class TestKeptCalls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fullDiskLosesNoCall_data()
    {
        QTest::addColumn<int>("before");
        QTest::newRow("full from the first call") << 0;
        QTest::newRow("fills up after 30 calls") << 30;
    }
    // The program folder's disk fills up: 100 calls come, the user hears of
    // it once and truthfully, and once there is room again every call is in
    // Phone.Log (in order) and in the journal, once.
    void fullDiskLosesNoCall()
    {
        QFETCH(int, before);
        test::SmallDisk disk(4 * 1024 * 1024);
        if (!disk.ok())
            QSKIP(qPrintable(disk.why()));
        const int total = before + 100;
        const int all = total + 50;
        {
            JournalCallLogStore store(disk.path());
            QCOMPARE(store.journal()->state(), JournalState::Writable);
            QCOMPARE(callsTold(store, 0, before), QStringList());
            QVERIFY(disk.fill());
            // Told as it starts and again only as it gets worse (Phone.Log's
            // last page, then the spool's, fill up too): a few notices, each
            // new, the last one saying where the calls are now.
            const QStringList told = callsTold(store, before, total);
            QVERIFY2(!told.isEmpty() && told.size() <= 3 &&
                         told.size() == QSet<QString>(told.begin(), told.end()).size(),
                     qPrintable(told.join(QLatin1Char('\n'))));
            QVERIFY2(told.last().contains(QStringLiteral("磁盘已满")), qPrintable(told.last()));
            // Neither Phone.Log nor the spool beside the journal takes them now: said so.
            QVERIFY2(told.last().contains(QStringLiteral("内存")), qPrintable(told.last()));
            QCOMPARE(callsTold(store, total, total + 50), QStringList());

            QVERIFY(disk.release());
            QTRY_COMPARE_WITH_TIMEOUT(store.waitingCalls(), 0, 15000);
            QTRY_COMPARE_WITH_TIMEOUT(phoneLogNumbers(disk.path()), numbers(0, all), 15000);
            QCOMPARE(journalNumbers(*store.journal()), numbers(0, all));
            // Working again: nothing more to tell.
            QCOMPARE(callsTold(store, all, all + 1), QStringList());
        }
        QVERIFY(!QFile::exists(disk.file(JournalSpool::kFileName)));
    }

    void readOnlyJournalCatchesUp_data()
    {
        QTest::addColumn<bool>("wholeFolder");
        QTest::newRow("journal file read-only") << false;
        QTest::newRow("program folder read-only") << true;
    }
    // A journal that cannot be written is said to be read-only (not usable,
    // not damaged); its calls are kept and go in, once, when it can be
    // written again.
    void readOnlyJournalCatchesUp()
    {
        QFETCH(bool, wholeFolder);
        test::SmallDisk disk(8 * 1024 * 1024);
        if (!disk.ok())
            QSKIP(qPrintable(disk.why()));
        {
            JournalCallLogStore first(disk.path());
            QCOMPARE(callsTold(first, 0, 1), QStringList());
        }
        std::optional<test::ReadOnlyFile> file;
        if (wholeFolder) {
            QVERIFY(disk.setReadOnly(true));
        } else {
            file.emplace(disk.file(CallJournal::kFileName));
            if (!file->ok())
                QSKIP(qPrintable(file->why()));
        }
        JournalCallLogStore store(disk.path());
        QCOMPARE(store.journal()->state(), JournalState::ReadOnly);
        QCOMPARE(store.journal()->error(), CallJournal::kReadOnlyText);
        const QStringList told = callsTold(store, 1, 51);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("只读")), qPrintable(told.first()));

        if (wholeFolder)
            QVERIFY(disk.setReadOnly(false));
        else
            QVERIFY(file->setWritable());
        QTRY_COMPARE_WITH_TIMEOUT(store.waitingCalls(), 0, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(phoneLogNumbers(disk.path()), numbers(0, 51), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(store.journal()->state(), JournalState::Writable, 5000);
        QCOMPARE(journalNumbers(*store.journal()), numbers(0, 51));
        QCOMPARE(callsTold(store, 51, 52), QStringList());
        QCOMPARE(store.journal()->count(), 52);
    }

    void unwritablePhoneLogIsToldOnce_data()
    {
        QTest::addColumn<bool>("withJournal");
        QTest::newRow("Phone.Log alone") << false;
        QTest::newRow("Phone.Log and the journal") << true;
    }
    // Phone.Log cannot be written (a folder in its place) over 100 calls: one
    // message, not one per call; the journal has every call; once Phone.Log
    // can be written, the calls it missed are written in their place.
    void unwritablePhoneLogIsToldOnce()
    {
        QFETCH(bool, withJournal);
        test::TempProgramDir dir;
        QVERIFY(QDir().mkpath(dir.file(QStringLiteral("Phone.Log"))));
        std::unique_ptr<CallLogStore> store;
        if (withJournal)
            store = std::make_unique<JournalCallLogStore>(dir.path());
        else
            store = std::make_unique<PhoneLogStore>(dir.path());
        const QStringList told = callsTold(*store, 0, 100);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith(CCallLog::kOpenError), qPrintable(told.first()));
        if (withJournal)
            QCOMPARE(journalNumbers(*store->journal()), numbers(0, 100));

        QVERIFY(QDir().rmdir(dir.file(QStringLiteral("Phone.Log"))));
        QCOMPARE(callsTold(*store, 100, 101), QStringList());
        QCOMPARE(phoneLogNumbers(dir.path()), numbers(0, 101));
        // A new outage is told again.
        QVERIFY(QFile::remove(dir.file(QStringLiteral("Phone.Log"))));
        QVERIFY(QDir().mkpath(dir.file(QStringLiteral("Phone.Log"))));
        QCOMPARE(callsTold(*store, 101, 103).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestKeptCalls)
#include "tst_keptcalls.moc"
