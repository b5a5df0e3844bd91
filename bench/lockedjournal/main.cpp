// What a call's record costs the window's thread while another connection
// holds the call journal in a write transaction, beside a free journal: the
// reads the caller window makes (calls this month, latest note) and the
// write of the call, per call, over 200 calls; then how long after the lock
// ends all the calls that waited are in the journal.
#include "Measure.h"
#include "callid/PhoneNumber.h"
#include "calllog/CallJournal.h"
#include "calllog/CallLogStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace quorix;

namespace {

constexpr int kCalls = 200;

bench::Figures calls(JournalCallLogStore &store, int from)
{
    return bench::measure(kCalls, [&](int i) {
        const QString number = QStringLiteral("1390%1").arg(from + i, 7, 10, QLatin1Char('0'));
        const QDateTime now = QDateTime::currentDateTime();
        if (CallJournal *journal = store.journal(); journal->state() != JournalState::Unusable) {
            journal->callsInMonth(ParsePhoneNumber(number), now);
            journal->latestNote(ParsePhoneNumber(number));
        }
        store.append(CallLogEntry{now, number, QStringLiteral("客户"), QStringLiteral("甲线"), true, {}, {}}, nullptr);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    JournalCallLogStore store(dir.path());
    bench::print("per call, journal free", calls(store, 0));

    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
    other.setDatabaseName(store.journal()->path());
    if (!other.open())
        return 1;
    QSqlQuery hold(other);
    if (!hold.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return 2;
    bench::print("per call, journal held by another connection", calls(store, kCalls));
    std::printf("calls waiting in the spool: %lld\n", qlonglong(store.waitingCalls()));
    hold.exec(QStringLiteral("COMMIT"));
    QElapsedTimer t;
    t.start();
    while (store.waitingCalls() > 0 && t.elapsed() < 60000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    std::printf("%-52s %8.0f ms\n", "after the lock ended, all waiting calls in", double(t.elapsed()));
    std::printf("calls in the journal: %lld of %d\n", qlonglong(store.journal()->count()), 2 * kCalls);
    return 0;
}
