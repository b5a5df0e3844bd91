// The office's shared journal on a PostgreSQL server on loopback: how long
// the history's first screen and its searches take over a million calls (the
// same calls and terms as bench_journal's SQLite figures), and how quickly a
// desk's waiting calls are sent on.
#include "calllog/CallJournal.h"
#include "calllog/CallLogStore.h"
#include "calllog/SharedJournal.h"
#include "calllog/ui/HistoryForm.h"

#include "Measure.h"
#include "support/PostgresServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

// The calls bench_journal makes, one every 31 seconds over a year, in the
// shared journal's tables (made by the program first).
bool fill(quorix::test::PostgresServer &server, const quorix::SharedJournalSettings &settings, int calls)
{
    {
        // The inner block ends this journal's life before the bulk insert runs. Any state but
        // Writable stops the run, because the INSERT below needs the tables to be there.
        quorix::SharedJournal journal(settings);
        if (journal.connect() != quorix::JournalState::Writable) {
            std::fprintf(stderr, "%s\n", qPrintable(journal.error()));
            return false;
        }
    }
    // Local time as epoch seconds. Call i falls 31 * i seconds later, so the last of a million
    // comes about 358.8 days after the first.
    const qint64 start = QDateTime(QDate(2025, 12, 1), QTime(8, 0)).toSecsSinceEpoch();
    QString error;
    // generate_series includes both ends, hence calls - 1 for exactly that many rows. The bigint
    // cast keeps i * 7919 from overflowing (about 7.9 billion at the millionth call), and the
    // remainder plus 10000000 always has eight digits: i = 1 gives 13910007919. Every hundredth
    // call gets a note. ANALYZE gives the planner statistics on the new rows before searches are
    // timed.
    const bool ok = server.runSql(
        settings.Database,
        QStringLiteral(
            "INSERT INTO calls (call_key, time_utc, local_time, line, desks, number, dialled, digits, found, remark,"
            " outcome, note)"
            " SELECT 'sip:' || i, %2 + i * 31, to_char(to_timestamp(%2 + i * 31), 'YYYY-MM-DD HH24:MI:SS'),"
            " 'L' || (i % 4), ARRAY['desk' || (i % 3)], n, n, n, 1, '客户' || (i % 20000) || ' 有限公司', i % 3,"
            " CASE WHEN i % 100 = 0 THEN '回电 ' || i ELSE '' END"
            " FROM generate_series(0, %1) AS i, LATERAL (SELECT '139' || (10000000 + (i::bigint * 7919) % 90000000)"
            " AS n) AS d;"
            "ANALYZE calls;")
            .arg(calls - 1)
            .arg(start),
        &error);
    if (!ok)
        std::fprintf(stderr, "%s\n", qPrintable(error));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to precede QApplication, which picks its platform plugin when constructed; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The first argument is the number of calls filled in, the second the number of waiting calls
    // sent on at the end.
    const int calls = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 1000000;
    const int sent = argc > 2 ? QString::fromLatin1(argv[2]).toInt() : 20000;

    quorix::test::PostgresServer server;
    // CREATE DATABASE has to run from a database that already exists, here postgres.
    if (!server.running() || !server.runSql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE office"))) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", qPrintable(server.error()));
        return 1;
    }
    quorix::SharedJournalSettings settings;
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = server.port();
    settings.Database = QStringLiteral("office");
    settings.User = quorix::test::PostgresServer::user();

    QElapsedTimer fillTimer;
    fillTimer.start();
    if (!fill(server, settings, calls))
        return 1;
    std::printf("filling the shared journal with %d calls: %.1f s\n", calls, fillTimer.elapsed() / 1000.0);

    QTemporaryDir deskDir;
    const QString desk = deskDir.path() + QLatin1Char('/');
    QFile ini(desk + QStringLiteral("sysset.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    // The store is given only the directory, so these values must match the settings fill() used.
    ini.write(QStringLiteral("[JOURNAL]\r\nHOST=127.0.0.1\r\nPORT=%1\r\nDATABASE=office\r\nUSER=%2\r\n")
                  .arg(settings.Port)
                  .arg(settings.User)
                  .toUtf8());
    // Closing flushes QFile's buffer, so the settings are on disk before the store is made.
    ini.close();
    quorix::JournalCallLogStore store(desk);
    // Also proves that the store is looking at the journal just filled.
    if (store.historyJournal()->count() != calls)
        return 2;

    quorix::THistoryForm form(store);
    quorix::bench::Figures first;
    quorix::bench::Figures counted;
    for (int run = 0; run < 5; ++run) {
        form.hide();
        // Each run adds a fifth of its time to the mean, so the 5 here must match the loop. The
        // events left over are timed apart, in c.
        const quorix::bench::Figures f = quorix::bench::measure(1, [&](int) {
            form.show();    // connects, reads the first page
            form.repaint(); // first paint of the list
        });
        const quorix::bench::Figures c = quorix::bench::measure(1, [&](int) { QApplication::processEvents(); });
        first.mean += f.mean / 5;
        first.min = run == 0 ? f.min : std::min(first.min, f.min);
        first.max = std::max(first.max, f.max);
        counted.mean += c.mean / 5;
        counted.min = run == 0 ? c.min : std::min(counted.min, c.min);
        counted.max = std::max(counted.max, c.max);
    }
    quorix::bench::print("shared history, first screen (5 opens)", first);
    quorix::bench::print("then the count of calls beneath it", counted);

    auto *search = form.findChild<QLineEdit *>(QStringLiteral("edtSearch"));
    // In a million calls, about a ninth of the numbers begin with 1391, 550 remarks contain 客户1234
    // (with 12340 to 12349), and three notes contain 回电 5000 (5000, 50000, 500000).
    const char *terms[][2] = {
        {"1391", "search \"1391\" (common digits)"}, {"13912345671", "search a whole number"},
        {"客户1234", "search a customer name"},      {"回电 5000", "search a note"},
        {"无此内容", "search for nothing found"},
    };
    for (const auto &term : terms) {
        quorix::bench::Figures count;
        // The inner measurement runs inside the outer one, so f includes the count's time too.
        // applyFilter() is called directly because setting the same text again, from the second
        // run on, signals no change.
        const quorix::bench::Figures f = quorix::bench::measure(5, [&](int) {
            search->setText(QString::fromUtf8(term[0]));
            form.applyFilter();
            form.repaint();
            count = quorix::bench::measure(1, [&](int) { QApplication::processEvents(); });
        });
        quorix::bench::print(term[1], f);
        quorix::bench::print("  and its count (last run)", count);
    }
    form.hide();

    // A desk's calls that waited (the server was away) going on at once.
    QList<quorix::JournalCall> waiting;
    for (int i = 0; i < sent; ++i) {
        quorix::JournalCall c;
        c.Time = QDateTime(QDate(2026, 12, 1), QTime(8, 0)).addSecs(i);
        c.Number = QStringLiteral("138%1").arg(10000000 + i);
        c.Remark = QStringLiteral("客户");
        // These keys must differ from each other and from the filled calls' sip:0, sip:1 and so
        // on.
        c.CallKey = QStringLiteral("sip:waiting-%1").arg(i);
        waiting.append(c);
    }
    if (!store.journal()->addAll(waiting))
        return 3;
    QElapsedTimer sending;
    sending.start();
    // The clock covers only the sending, not the local insert. Events are handled while polling so
    // that work queued to this thread can run; after ten minutes the run gives up.
    store.sharedSender()->kick();
    while (store.journal()->unsentCount() > 0) {
        QApplication::processEvents();
        QThread::msleep(5);
        if (sending.elapsed() > 600000)
            return 4;
    }
    const double seconds = double(sending.nsecsElapsed()) / 1e9;
    std::printf("sending %d waiting calls on: %.2f s (%.0f calls/s)\n", sent, seconds, sent / seconds);
    return 0;
}
