// The history over a journal of a million calls: how long opening (and
// upgrading) the journal, the first screen and searches of one, two and more
// characters take, and how much memory the window holds, beside reading
// Phone.Log whole. Wall times with the CPU time beside them: on a busy
// machine the CPU time tells more.
#include "calllog/CallJournal.h"
#include "calllog/CallLog.h"
#include "calllog/CallLogStore.h"
#include "calllog/ui/HistoryForm.h"

#include "platform/Gbk.h"
#include "platform/ProgramDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// Resident memory of this process in MB.
double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * 4096 / 1048576 : 0;
}

// CPU time of this process in ms: beside the wall time on a busy machine.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Wall and CPU times of several runs of the same thing.
struct Runs {
    std::vector<double> wall, cpu;
    template <typename F> void add(F run)
    {
        QElapsedTimer t;
        const double c = cpuMs();
        t.start();
        run();
        wall.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(cpuMs() - c);
    }
    void print(const char *what) const
    {
        std::printf("%-46s median %8.2f ms (min %8.2f, max %8.2f)  cpu %8.2f ms\n", what, median(wall),
                    *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
                    median(cpu));
    }
};

// Fills the journal and Phone.Log of `dir` with `calls` calls over a year,
// one every 31 seconds, as version 1 of the journal held them (no search
// index). SQLite makes the rows itself: quick also in a sanitized build.
bool fill(const QString &dir, int calls)
{
    {
        // Made through the store, so that it takes the (empty) Phone.Log as read in.
        quorix::JournalCallLogStore store(dir);
        if (store.journal()->state() != quorix::JournalState::Writable)
            return false;
    }
    const QString name = QStringLiteral("bench-fill");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dir + quorix::CallJournal::kFileName);
        QSqlQuery q(db);
        ok = db.open();
        for (const char *statement :
             {"DROP TRIGGER IF EXISTS calls_search_insert", "DROP TRIGGER IF EXISTS calls_search_delete",
              "DROP TRIGGER IF EXISTS calls_search_update", "DROP TABLE IF EXISTS calls_search_terms",
              "DROP TABLE IF EXISTS calls_search", "DROP VIEW IF EXISTS calls_search_text",
              "UPDATE journal_schema SET version = 1"})
            ok = ok && q.exec(QString::fromLatin1(statement));
        // Most calls from companies; one in 500 from a person with a
        // two-character name; a note on one in 100.
        const qint64 start = QDateTime(QDate(2025, 12, 1), QTime(8, 0)).toSecsSinceEpoch();
        ok = ok &&
             q.exec(QStringLiteral(
                        "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < %1)"
                        " INSERT INTO calls (time_utc, local_time, line, desk, number, dialled, digits, district,"
                        " found, remark, caller_name, outcome, ring_seconds, note)"
                        " SELECT %2 + i * 31, strftime('%Y-%m-%d %H:%M:%S', %2 + i * 31, 'unixepoch', 'localtime'),"
                        " 'L' || (i % 4), 'desk' || (i % 3), '139' || (10000000 + (i * 7919) % 90000000),"
                        " '139' || (10000000 + (i * 7919) % 90000000), '139' || (10000000 + (i * 7919) % 90000000),"
                        " '', 1, CASE WHEN i % 500 = 3 THEN substr('张三李四王五赵六陈伟刘芳张伟', (i / 500) % 7 * 2 + "
                        "1, 2)"
                        " ELSE '客户' || (i % 20000) || ' 有限公司' END, '', i % 3, -1,"
                        " CASE WHEN i % 100 = 0 THEN '回电 ' || i ELSE '' END FROM s")
                        .arg(calls - 1)
                        .arg(start));
        // Phone.Log with the same calls, as the program writes it.
        QFile log(dir + QStringLiteral("Phone.Log"));
        if (ok && log.open(QIODevice::WriteOnly) &&
            q.exec(QStringLiteral("SELECT local_time, number, remark FROM calls ORDER BY id"))) {
            QByteArray lines;
            while (q.next()) {
                lines += q.value(0).toString().toLatin1() + "-#-" + q.value(1).toString().toLatin1() + "-#-" +
                         quorix::toGbk(q.value(2).toString()) + "\r\n";
                if (lines.size() > (1 << 22)) {
                    log.write(lines);
                    lines.clear();
                }
            }
            log.write(lines);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int calls = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 1000000;
    const int runs = 5;

    QTemporaryDir emptyDir;
    QTemporaryDir fullDir;
    const QString empty = emptyDir.path() + QLatin1Char('/');
    const QString full = fullDir.path() + QLatin1Char('/');
    QElapsedTimer fillTimer;
    fillTimer.start();
    if (!fill(full, calls))
        return 1;
    std::printf("filling the journal and Phone.Log with %d calls: %.1f s\n", calls, fillTimer.elapsed() / 1000.0);

    // The same window over an empty journal, then over the full one.
    double emptyMb = 0;
    {
        quorix::JournalCallLogStore store(empty);
        const double before = residentMb();
        quorix::THistoryForm form(store);
        form.show();
        form.repaint();
        QApplication::processEvents();
        emptyMb = residentMb() - before;
    }
    const double beforeOpen = residentMb();
    // The journal as the last version left it: opening it upgrades it.
    Runs upgrade;
    std::unique_ptr<quorix::JournalCallLogStore> store;
    upgrade.add([&] { store = std::make_unique<quorix::JournalCallLogStore>(full); });
    if (store->journal()->count() != calls)
        return 2;
    upgrade.print("opening the journal (an upgrade of the old one)");
    std::unique_ptr<quorix::JournalCallLogStore> again;
    Runs reopen;
    for (int run = 0; run < 3; ++run)
        reopen.add([&] { again = std::make_unique<quorix::JournalCallLogStore>(full); });
    again.reset();
    reopen.print("opening it again");

    const double before = residentMb();
    quorix::THistoryForm form(*store);
    Runs first;
    Runs counted;
    for (int run = 0; run < runs; ++run) {
        form.hide();
        first.add([&] {
            form.show();    // reads the first page
            form.repaint(); // first paint of the list
        });
        counted.add([&] { QApplication::processEvents(); });
    }
    first.print("history, first screen");
    counted.print("  then the count of calls beneath it");

    auto *search = form.findChild<QLineEdit *>(QStringLiteral("edtSearch"));
    const char *terms[][2] = {
        {"7", "search 1 digit \"7\""},
        {"77", "search 2 digits \"77\""},
        {"779", "search 3 digits \"779\""},
        {"1391", "search \"1391\" (common digits)"},
        {"13912345671", "search a whole number"},
        {"张", "search 1 character \"张\""},
        {"张三", "search a 2-character name \"张三\""},
        {"客户1234", "search a customer name"},
        {"回电 5000", "search a note"},
        {"无此", "search 2 characters found nowhere"},
        {"无此内容", "search 4 characters found nowhere"},
    };
    for (const auto &term : terms) {
        Runs shown;
        Runs count;
        for (int run = 0; run < runs; ++run) {
            search->clear();
            form.applyFilter();
            QApplication::processEvents();
            shown.add([&] {
                search->setText(QString::fromUtf8(term[0]));
                form.applyFilter(); // the first page of what is found
                form.repaint();
            });
            count.add([&] { QApplication::processEvents(); });
        }
        shown.print(term[1]);
        count.print("  and its count");
    }
    search->clear();
    form.applyFilter();
    QApplication::processEvents();
    const double fullMb = residentMb() - before;

    Runs read;
    for (int run = 0; run < 3; ++run)
        read.add([&] { quorix::CCallLog(full).ReadCallRecords(); });
    read.print("reading Phone.Log whole");
    std::printf("memory of the window: %.1f MB over an empty journal, %.1f MB over %d calls (%.1f MB more);"
                " %.1f MB with the journal open\n",
                emptyMb, fullMb, calls, fullMb - emptyMb, before - beforeOpen + fullMb);
    return 0;
}
