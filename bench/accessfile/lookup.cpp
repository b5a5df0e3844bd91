// FindCaller over large Access customer files, grown from the Northwind
// sample by GrowAccessTable (its Customers table, Phone a fixed line and Fax a
// mobile on every generated row), with the customer query in the form the
// data-source wizard writes.
//
//   bench_accesslookup [customers,...] [lookups] [sample.mdb]
//
// For each size: the time to write and to check the file; then, beside the
// goal (5 ms), a mobile, a fixed line, a local call and a number of nobody;
// the index's build time and memory; the full query as the lookup ran before
// the index; and the first lookup after another program changed the file.
// Before timing, the lookups' matches are compared with the full query's.

#include "GrowAccessTable.h"
#include "Measure.h"
#include "callerinfo/CallerLookup.h"
#include "callerinfo/DatabaseSource.h"
#include "callid/PhoneNumber.h"
#include "database/DbQuery.h"
#include "database/QueryRunner.h"
#include "datasource/DataSourceSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <malloc.h>

using namespace quorix;
using namespace quorix::bench;

namespace {

constexpr double kGoalMs = 5.0;

void printLoad(const char *when)
{
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("load %s: %s", when, load.readAll().constData());
}

void printIndex(CCallerLookup &lookup, double rssBefore)
{
    const auto *source = dynamic_cast<const DatabaseSource *>(&lookup.Source());
    if (!source)
        return;
    const PhoneDigitsIndex::Figures &f = source->Index().Statistics();
    const double grown = residentMegabytes() - rssBefore;
    malloc_trim(0); // what the allocator keeps of freed memory, apart
    std::printf("  index: %s, %lld entries, %.1f MB, built %d time(s), last build %.1f ms; resident set grew %.1f MB "
                "(%.1f MB once freed memory is trimmed)\n",
                source->Index().Narrows() ? "narrows the query" : "cannot narrow this query",
                static_cast<long long>(f.Entries), double(f.Bytes) / 1048576.0, f.Builds, f.BuildMilliseconds, grown,
                residentMegabytes() - rssBefore);
}

QList<QStringList> fullQueryRows(CCallerLookup &lookup, const QString &customerQuery, const QString &number,
                                 QString *error)
{
    DbQuery q(&lookup.Connection());
    QList<QStringList> rows;
    if (!SharedQueryRunner().RunQuery(
            CCallerLookup::ExpandQuery(CCallerLookup::NumberMatchQuery(customerQuery, number), number), q, error))
        return rows;
    for (q.First(); !q.Eof(); q.Next())
        rows.append(q.RowTexts());
    return rows;
}

// Whether FindCaller gives exactly the full query's rows, in its order.
bool sameAsFullQuery(CCallerLookup &lookup, const QString &customerQuery, const QString &number, int *matches)
{
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(number));
    QString error;
    const QList<QStringList> full = fullQueryRows(lookup, customerQuery, number, &error);
    QList<QStringList> found;
    for (const CallerMatch &m : r.Matches)
        found.append(m.ItemTexts);
    *matches = int(found.size());
    if (r.Status == LookupStatus::Failed || !error.isEmpty()) {
        std::printf("  %s: lookup failed (%s) %s\n", qPrintable(number), qPrintable(r.Problem.Text), qPrintable(error));
        return false;
    }
    if (found != full) {
        std::printf("  %s: %lld match(es), the full query has %lld\n", qPrintable(number),
                    static_cast<long long>(found.size()), static_cast<long long>(full.size()));
        return false;
    }
    return true;
}

int benchSize(const QString &sample, const QString &folder, int customers, int lookups)
{
    GrowRequest request;
    request.source = sample;
    request.target = folder + QStringLiteral("/customers-%1.mdb").arg(customers);
    request.table = "Customers";
    request.rows = customers;
    request.fixedLineColumn = "Phone";
    request.mobileColumn = "Fax";
    GrownTable grown;
    QElapsedTimer t;
    t.start();
    const QString problem = GrowAccessTable(request, &grown);
    if (!problem.isEmpty()) {
        std::printf("cannot grow the table: %s\n", qPrintable(problem));
        return 1;
    }
    std::printf("\n== %d customers: written in %.1f s, %d data pages and %d bitmap pages appended, %.1f MB\n",
                customers, double(t.elapsed()) / 1000.0, grown.dataPages, grown.mapPages,
                double(QFileInfo(request.target).size()) / 1048576.0);
    t.restart();
    const QString wrong = CheckGrownTable(request, grown);
    if (!wrong.isEmpty()) {
        std::printf("the file does not read back as written: %s\n", qPrintable(wrong));
        return 1;
    }
    std::printf("read back: %d rows, every value as written (AccessTableScan), rows at their addresses, "
                "libmdb's row walk alike (%.1f s)\n",
                grown.rows, double(t.elapsed()) / 1000.0);
    malloc_trim(0); // the check's memory back to the system, so the resident set shows the index

    CDataSourceSettings s;
    s.Kind = DataSourceKind::Database;
    s.ConnectString = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + request.target;
    s.CustomerQuery = CustomerQueryText({QStringLiteral("CompanyName"), QStringLiteral("ContactName"),
                                         QStringLiteral("Address"), QStringLiteral("City")},
                                        QStringLiteral("Customers"), {QStringLiteral("Phone"), QStringLiteral("Fax")});
    s.FieldLabels = QStringList(4, QStringLiteral("x"));
    std::printf("customer query: %s\n", qPrintable(s.CustomerQuery));

    CCallerLookup lookup;
    t.restart();
    lookup.OpenSource(s);
    std::printf("open the connection: %.1f ms\n", double(t.nsecsElapsed()) / 1e6);
    const double rss = residentMegabytes();

    const int generated = grown.rows - grown.ownRows;
    auto row = [&](int i) { return int((qint64(i) + 1) * 48271 % generated); };
    auto mobileOf = [&](int i) { return QString::fromLatin1(GrownMobile(row(i))); };
    // Without the trunk 0 and the dash, as the line delivers it.
    auto fixedOf = [&](int i) { return QString::fromLatin1(GrownFixedLine(row(i)).mid(1)).remove(QLatin1Char('-')); };
    auto localOf = [&](int i) { return fixedOf(i).right(8); };
    auto nobodyOf = [&](int i) { return QString::fromLatin1(GrownMobile(generated + 1 + i * 13)); };

    t.restart();
    const double firstCpu = threadCpuMs();
    lookup.FindCaller(ParsePhoneNumber(mobileOf(0)));
    std::printf("first FindCaller (builds the index): %.1f ms, cpu %.1f ms\n", double(t.nsecsElapsed()) / 1e6,
                threadCpuMs() - firstCpu);
    printIndex(lookup, rss);

    struct Kind {
        const char *what;
        std::function<QString(int)> number;
        bool findsOne;
    };
    const Kind kinds[] = {
        {"FindCaller, a mobile (Fax column)", mobileOf, true},
        {"FindCaller, a fixed line without its trunk 0 (Phone)", fixedOf, true},
        {"FindCaller, a local call (area-code patterns)", localOf, false},
        {"FindCaller, a number of nobody", nobodyOf, false},
    };
    bool same = true;
    for (const Kind &k : kinds) {
        for (int i = 0; i < 3; ++i) {
            int matches = 0;
            same = sameAsFullQuery(lookup, s.CustomerQuery, k.number(i), &matches) && same;
            if (k.findsOne && matches != 1) {
                std::printf("  %s: %d match(es), one expected\n", qPrintable(k.number(i)), matches);
                same = false;
            }
        }
    }
    std::printf("matches equal the full query's (3 numbers of each kind): %s\n", same ? "yes" : "NO");

    for (const Kind &k : kinds) {
        int found = 0;
        printAgainstGoal(k.what, kGoalMs, lookups, [&](int i) {
            found += lookup.FindCaller(ParsePhoneNumber(k.number(i))).Status == LookupStatus::Found;
        });
        std::printf("  lookups that found a customer: %d of %d\n", found, lookups);
    }
    printIndex(lookup, rss);

    printAgainstGoal("full query, as FindCaller ran it before the index", kGoalMs, 3, [&](int i) {
        QString error;
        fullQueryRows(lookup, s.CustomerQuery, mobileOf(i), &error);
    });

    // Another program writes the file: the next lookup reads it anew and
    // builds the index again.
    printAgainstGoal("first FindCaller after the file changed", kGoalMs, 3, [&](int i) {
        QFile f(request.target);
        f.open(QIODevice::ReadWrite);
        const QByteArray first = f.read(1);
        f.seek(0);
        f.write(first); // same bytes, new modification time
        f.close();
        lookup.FindCaller(ParsePhoneNumber(mobileOf(i)));
    });
    printAgainstGoal("the lookup after that", kGoalMs, lookups,
                     [&](int i) { lookup.FindCaller(ParsePhoneNumber(mobileOf(i))); });
    printIndex(lookup, rss);
    return same ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString sizes = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("100000,1000000");
    const int lookups = argc > 2 ? std::atoi(argv[2]) : 20;
    const QString sample =
        argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral(QUORIX_SOURCE_DIR "/../shared/testdata/nwind.mdb");
    if (!QFileInfo::exists(sample)) {
        std::printf("no sample: put the Northwind file at %s\n", qPrintable(sample));
        return 1;
    }
    QTemporaryDir dir;
    printLoad("at start");
    int status = 0;
    for (const QString &size : sizes.split(QLatin1Char(','), Qt::SkipEmptyParts))
        status |= benchSize(sample, dir.path(), size.toInt(), lookups);
    printLoad("at end");
    return status;
}
