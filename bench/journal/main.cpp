// The history over a journal of a million calls: how long the first screen
// and a search take and how much memory the window holds, beside reading
// Phone.Log whole.
#include "calllog/CallJournal.h"
#include "calllog/CallLog.h"
#include "calllog/CallLogStore.h"
#include "calllog/ui/HistoryForm.h"

#include "Measure.h"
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

// Fills the journal and Phone.Log of `dir` with `calls` calls over a year,
// one every 31 seconds. SQLite makes the rows itself: quick also in a
// sanitized build.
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
        const qint64 start = QDateTime(QDate(2025, 12, 1), QTime(8, 0)).toSecsSinceEpoch();
        ok = db.open() &&
             q.exec(QStringLiteral(
                        "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < %1)"
                        " INSERT INTO calls (time_utc, local_time, line, desk, number, dialled, digits, district,"
                        " found, remark, caller_name, outcome, ring_seconds, note)"
                        " SELECT %2 + i * 31, strftime('%Y-%m-%d %H:%M:%S', %2 + i * 31, 'unixepoch', 'localtime'),"
                        " 'L' || (i % 4), 'desk' || (i % 3), '139' || (10000000 + (i * 7919) % 90000000),"
                        " '139' || (10000000 + (i * 7919) % 90000000), '139' || (10000000 + (i * 7919) % 90000000),"
                        " '', 1, '客户' || (i % 20000) || ' 有限公司', '', i % 3, -1,"
                        " CASE WHEN i % 100 = 0 THEN '回电 ' || i ELSE '' END FROM s")
                        .arg(calls - 1)
                        .arg(start));
        // Phone.Log with the same calls, as the program writes it.
        QFile log(dir + QStringLiteral("Phone.Log"));
        if (ok && log.open(QIODevice::WriteOnly) &&
            q.exec(QStringLiteral("SELECT local_time, number, id FROM calls ORDER BY id"))) {
            const QByteArray customer = quorix::toGbk(QStringLiteral("客户"));
            const QByteArray company = quorix::toGbk(QStringLiteral(" 有限公司"));
            QByteArray lines;
            while (q.next()) {
                lines += q.value(0).toString().toLatin1() + "-#-" + q.value(1).toString().toLatin1() + "-#-" +
                         customer + QByteArray::number((q.value(2).toLongLong() - 1) % 20000) + company + "\r\n";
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
    quorix::JournalCallLogStore store(full);
    if (store.journal()->count() != calls)
        return 2;
    const double before = residentMb();
    quorix::THistoryForm form(store);
    quorix::bench::Figures first;
    quorix::bench::Figures counted;
    for (int run = 0; run < 5; ++run) {
        form.hide();
        const quorix::bench::Figures f = quorix::bench::measure(1, [&](int) {
            form.show();    // reads the first page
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
    const double fullMb = residentMb() - before;
    quorix::bench::print("history, first screen (5 opens)", first);
    quorix::bench::print("then the count of calls beneath it", counted);

    auto *search = form.findChild<QLineEdit *>(QStringLiteral("edtSearch"));
    const char *terms[][2] = {
        {"1391", "search \"1391\" (common digits)"}, {"13912345671", "search a whole number"},
        {"客户1234", "search a customer name"},      {"回电 5000", "search a note"},
        {"无此内容", "search for nothing found"},
    };
    for (const auto &term : terms) {
        quorix::bench::Figures count;
        const quorix::bench::Figures f = quorix::bench::measure(5, [&](int) {
            search->setText(QString::fromUtf8(term[0]));
            form.applyFilter(); // the first page of what is found
            form.repaint();
            count = quorix::bench::measure(1, [&](int) { QApplication::processEvents(); });
        });
        quorix::bench::print(term[1], f);
        quorix::bench::print("  and its count (last run)", count);
    }
    search->clear();
    form.applyFilter();

    const quorix::bench::Figures read =
        quorix::bench::measure(3, [&](int) { quorix::CCallLog(full).ReadCallRecords(); });
    quorix::bench::print("reading Phone.Log whole", read);
    std::printf("memory of the window: %.1f MB over an empty journal, %.1f MB over %d calls (%.1f MB more)\n", emptyMb,
                fullMb, calls, fullMb - emptyMb);
    return 0;
}
