// FindCaller over one million customers in SQLite, with the customer query in
// the form the data-source wizard writes (a suffix match on every phone column).
//
//   bench_findcaller [customers] [lookups] [access file]
//
// Prints the time per lookup beside its goal (5 ms), through the index of the
// phone columns and, as the lookup ran before it, the full query; the index's
// build time (on its own thread) and size; the lookup right after another
// program changed the file (the full query, while the index is built anew)
// and once the index has caught up; the business records, narrowed and in
// full; and, to show what the full query's time is spent on, a bare scan of
// the table and the same lookup on one column only. Then the same for an
// Access file (the Northwind sample unless one is named).

#include "Measure.h"
#include "callerinfo/CallerLookup.h"
#include "callerinfo/DatabaseSource.h"
#include "callid/PhoneNumber.h"
#include "database/DbQuery.h"
#include "database/QueryRunner.h"
#include "datasource/DataSourceSettings.h"
#include "platform/ProgramDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quorix;
using namespace quorix::bench;

namespace {

// Fills a temporary SQLite database with computed customers and orders, then times CCallerLookup
// on it while its index is being built, once the index is ready, after a change to the file, and
// with the full query that goes round the index. The phone numbers follow from the row number, so
// main can work out numbers that exist without reading them back. The order of the steps in main
// is part of the measurement: the first lookup comes before the wait for the index, and the SQL
// index on Mobile is created only after the scans. An Access file goes through a shorter round at
// the end.
constexpr double kGoalMs = 5.0;

// Gives null when the lookup's source is of another class; waitForIndex and printIndex then do
// nothing.
DatabaseSource *databaseSource(CCallerLookup &lookup) { return dynamic_cast<DatabaseSource *>(&lookup.Source()); }

// Waits until the index's thread has built what was asked of it.
void waitForIndex(CCallerLookup &lookup)
{
    if (DatabaseSource *source = databaseSource(lookup))
        source->Index().WaitForBuilds(std::chrono::minutes(10));
}

// rssBefore is a residentMegabytes reading taken by the caller before the first lookup. The growth
// printed is that of the whole process since then, so it also holds what the lookups themselves
// allocated, not just the index.
void printIndex(CCallerLookup &lookup, double rssBefore)
{
    const DatabaseSource *source = databaseSource(lookup);
    if (!source)
        return;
    const PhoneDigitsIndex::Figures f = source->Index().Statistics();
    std::printf("  index: %s, business query %s, %lld phone entries, %lld business entries, %.1f MB, built %d "
                "time(s), last build %.1f ms, cpu %.1f ms%s%s; resident set grew %.1f MB\n",
                source->Index().Narrows() ? "narrows the query" : "cannot narrow this query",
                source->Index().NarrowsBusiness() ? "narrowed" : "in full", static_cast<long long>(f.Entries),
                static_cast<long long>(f.BusinessEntries), double(f.Bytes) / 1048576.0, f.Builds, f.BuildMilliseconds,
                f.BuildCpuMilliseconds, f.LastFailure.isEmpty() ? "" : ", failed: ", qPrintable(f.LastFailure),
                residentMegabytes() - rssBefore);
}

// Both figures are in milliseconds. A wall time well above the cpu time means that the run spent
// its time waiting rather than computing.
struct Sample {
    double wall = 0;
    double cpu = 0;
};

template <typename F> Sample timed(F run)
{
    QElapsedTimer t;
    const double c = threadCpuMs();
    t.start();
    run();
    // Values in braces are evaluated from left to right, so the wall clock is read before the
    // second cpu reading and does not include it.
    return Sample{double(t.nsecsElapsed()) / 1e6, threadCpuMs() - c};
}

// Needs at least one sample. Wall and cpu times are sorted apart, so the two medians may come from
// different runs. With an even count the upper of the two middle values is taken: four samples
// give index 2.
void printMedians(const char *what, std::vector<Sample> samples)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const Sample &s : samples) {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    const double median = wall[wall.size() / 2];
    const double cpuMedian = cpu[cpu.size() / 2];
    // The verdict has three steps: a wall median of 4 ms is met, 7 ms with a cpu median of 3 ms is
    // met in cpu time, and 7 ms with 6 ms of cpu is not met.
    std::printf("%-56s median %9.3f ms (min %8.3f max %8.3f), cpu %9.3f ms   goal <= %.0f ms: %s\n", what, median,
                wall.front(), wall.back(), cpuMedian, kGoalMs,
                median <= kGoalMs ? "met" : (cpuMedian <= kGoalMs ? "met in cpu time" : "NOT met"));
}

// The lookup as it ran before the index: the full query.
void printFullQuery(CCallerLookup &lookup, const QString &customerQuery, int runs,
                    const std::function<QString(int)> &number)
{
    // Calls the query runner directly instead of FindCaller, which is what keeps the index out of
    // this figure. NumberMatchQuery rewrites the query for the number first, and ExpandQuery then
    // works on its result. The rows land in the lookup's own customer query object, replacing
    // those of the lookup before.
    printAgainstGoal("full query, as FindCaller ran it before the index", kGoalMs, runs, [&](int i) {
        QString error;
        SharedQueryRunner().RunQuery(
            CCallerLookup::ExpandQuery(CCallerLookup::NumberMatchQuery(customerQuery, number(i)), number(i)),
            lookup.CustomerQuery(), &error);
    });
}

// The sample's customers, looked up by their phone numbers.
void benchAccess(const QString &file, int lookups)
{
    // A missing file only drops this section; the SQLite figures are already printed by then.
    if (!QFileInfo::exists(file)) {
        std::printf("\nAccess file %s missing: no Access figures\n", qPrintable(file));
        return;
    }
    CDataSourceSettings s;
    s.Kind = DataSourceKind::Database;
    s.ConnectString = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file;
    s.CustomerQuery = CustomerQueryText({QStringLiteral("CompanyName"), QStringLiteral("ContactName")},
                                        QStringLiteral("Customers"), {QStringLiteral("Phone"), QStringLiteral("Fax")});
    // One label for each of the two fields selected above.
    s.FieldLabels = QStringList(2, QStringLiteral("x"));
    CCallerLookup lookup;
    lookup.OpenSource(s);
    QStringList phones;
    {
        // The block ends this query before any timing starts. Rows without a phone are left out,
        // so that null values do not become numbers to look up.
        DbQuery q(&lookup.Connection());
        q.SetSql(QStringLiteral("select Phone from Customers where Phone is not null"));
        q.Open();
        for (q.First(); !q.Eof(); q.Next())
            phones.append(q.FieldText(0));
    }
    std::printf("\nAccess file %s: Customers, %lld with a phone\ncustomer query: %s\n", qPrintable(file),
                static_cast<long long>(phones.size()), qPrintable(s.CustomerQuery));
    // Wraps round when there are more lookups than phones: with 3 phones, lookup 4 uses phones[1].
    auto number = [&](int i) { return phones[i % phones.size()]; };
    // Taken after the phone list is filled, so that the list does not count as growth caused by
    // the index.
    const double rss = residentMegabytes();
    QElapsedTimer first;
    const double firstCpu = threadCpuMs();
    first.start();
    // The build happens inside this call, so printIndex can follow without the waitForIndex that
    // the SQLite part needs.
    lookup.FindCaller(ParsePhoneNumber(number(0)));
    std::printf("first FindCaller (builds the index on the caller's thread): %.2f ms, cpu %.2f ms\n",
                double(first.nsecsElapsed()) / 1e6, threadCpuMs() - firstCpu);
    printIndex(lookup, rss);
    int found = 0;
    printAgainstGoal("FindCaller through the index", kGoalMs, lookups, [&](int i) {
        found += lookup.FindCaller(ParsePhoneNumber(number(i))).Status == LookupStatus::Found;
    });
    std::printf("  lookups that found their customer: %d of %d\n", found, lookups);
    printFullQuery(lookup, s.CustomerQuery, lookups, number);
}

void exec(DbConnection &conn, const QString &sql)
{
    // Open is used for statements that return no rows as well; the query object lives only for
    // this one statement.
    DbQuery q(&conn);
    q.SetSql(sql);
    q.Open();
}

// The demo schema, filled by SQLite itself: mobile 13xxxxxxxxx unique per row,
// landline with area code and dash, fax on every tenth customer.
void fill(DbConnection &conn, int customers)
{
    exec(conn, QStringLiteral("create table Customer (ID integer primary key, Name text not null, Company text, "
                              "Address text, Tel text, Mobile text, Fax text, Remark text)"));
    exec(conn, QStringLiteral("create table Orders (OrderID integer primary key, CustID integer not null, "
                              "OrderDate text not null, Product text not null, Quantity integer not null, "
                              "Amount real not null)"));
    // Both inserts share one transaction, so SQLite commits once instead of once per statement.
    exec(conn, QStringLiteral("begin"));
    // Row 1 gets Tel 011-00007919, Mobile 13000000097 and no fax; row 10 gets fax 02000000010. 97
    // shares no factor with 1000000000, which keeps the mobiles unique up to that many rows. arg
    // replaces only the lowest marker, %1, so the printf formats inside the SQL stay as they are.
    // mobileOf and telOf in main repeat this arithmetic and must change with it.
    exec(conn, QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                              "insert into Customer select i, '客户' || i, '公司' || (i % 5000), '地址' || i, "
                              "'0' || (10 + i % 90) || '-' || printf('%08d', (i * 7919) % 100000000), "
                              "'13' || printf('%09d', i * 97 % 1000000000), "
                              "case when i % 10 = 0 then '0' || (10 + i % 90) || printf('%08d', i) end, null from n")
                   .arg(customers));
    // Makes half as many orders as customers. Adding 1 after the modulo keeps CustID within 1 to
    // customers: with a million customers, the first order goes to 1 * 7 % 1000000 + 1 = 8.
    exec(conn, QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                              "insert into Orders (CustID, OrderDate, Product, Quantity, Amount) "
                              "select i * 7 % %2 + 1, '2024-01-01', '打印纸', 1, 25.0 from n")
                   .arg(customers / 2)
                   .arg(customers));
    exec(conn, QStringLiteral("commit"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int customers = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int lookups = argc > 2 ? std::atoi(argv[2]) : 20;

    // Declared before the lookup, so it is destroyed after it and the folder is removed last.
    QTemporaryDir dir;
    // Has to come before the first Open: the connection string names bench.db without a folder,
    // and the file is created in this directory.
    setProgramDirOverride(dir.path());
    const QString connect = QStringLiteral("Provider=SQLite;Data Source=bench.db");
    QFile(dir.filePath(QStringLiteral("bench.db"))).open(QIODevice::WriteOnly); // an existing file is required

    QElapsedTimer build;
    build.start();
    {
        // The block ends the filling connection before the lookup opens the same file.
        DbConnection conn;
        conn.Open(connect);
        fill(conn, customers);
    }
    std::printf("customers: %d, built in %.1f s\n", customers, double(build.elapsed()) / 1000.0);

    const QStringList phones = {QStringLiteral("Tel"), QStringLiteral("Mobile"), QStringLiteral("Fax")};
    CDataSourceSettings s;
    s.Kind = DataSourceKind::Database;
    s.ConnectString = connect;
    s.CustomerQuery = CustomerQueryText({QStringLiteral("Name"), QStringLiteral("Company"), QStringLiteral("Address"),
                                         QStringLiteral("Tel"), QStringLiteral("Mobile"), QStringLiteral("Remark")},
                                        QStringLiteral("Customer"), phones);
    // Built from the finished customer query, so CustomerQuery must be set first. The pair joins
    // Orders.CustID to Customer.ID.
    s.BusinessQuery = CompleteBusinessQuery(BusinessQueryText(QStringLiteral("Orders"), QStringLiteral("Customer"),
                                                              {{QStringLiteral("CustID"), QStringLiteral("ID")}}),
                                            s.CustomerQuery);
    // One label for each of the six selected fields.
    s.FieldLabels = QStringList(6, QStringLiteral("x"));
    std::printf("customer query: %s\n", qPrintable(s.CustomerQuery));

    CCallerLookup lookup;
    lookup.OpenSource(s);
    auto mobileOf = [&](int i) {
        // Spreads the lookups over the table while staying within 1 to customers. With a million
        // customers, i = 0 gives id 48272, and 48272 * 97 = 4682384 is padded to 13004682384, the
        // Mobile that fill stored in that row. The cast to long long keeps the product from
        // overflowing an int at large i.
        const long long id = 1 + (long long)(i + 1) * 48271 % customers;
        return QStringLiteral("13%1").arg(id * 97 % 1000000000, 9, 10, QLatin1Char('0'));
    };
    // Opening the source started the index's build on its own thread: the
    // first lookup runs the full query meanwhile (and brings the file into
    // the page cache).
    const double rss = residentMegabytes();
    const Sample first = timed([&] { lookup.FindCaller(ParsePhoneNumber(mobileOf(0))); });
    std::printf("first FindCaller, index being built on its thread: %.1f ms, cpu %.1f ms\n", first.wall, first.cpu);
    // Measures only what is left of the build after the first lookup, not the whole build;
    // printIndex shows the build's own time.
    const Sample wait = timed([&] { waitForIndex(lookup); });
    std::printf("  index ready %.1f ms later\n", wait.wall);
    printIndex(lookup, rss);

    int found = 0;
    printAgainstGoal("FindCaller (wizard form, 3 phone columns), a mobile", kGoalMs, lookups, [&](int i) {
        found += lookup.FindCaller(ParsePhoneNumber(mobileOf(i))).Status == LookupStatus::Found;
    });
    std::printf("  lookups that found their customer: %d of %d\n", found, lookups);
    auto telOf = [&](int i) {
        // Picks the same customer as mobileOf, but leaves out the leading 0 and the dash that fill
        // writes: id 48272 is stored as 042-82265968 and looked up as 4282265968. A hit therefore
        // shows that the separator and the missing 0 are bridged.
        const long long id = 1 + (long long)(i + 1) * 48271 % customers;
        return QStringLiteral("%1%2").arg(10 + id % 90).arg(id * 7919 % 100000000, 8, 10, QLatin1Char('0'));
    };
    found = 0;
    printAgainstGoal("FindCaller, a fixed line without its trunk 0", kGoalMs, lookups, [&](int i) {
        found += lookup.FindCaller(ParsePhoneNumber(telOf(i))).Status == LookupStatus::Found;
    });
    std::printf("  lookups that found their customer: %d of %d\n", found, lookups);
    // The last eight digits are the subscriber number alone, as in 82265968 from 4282265968.
    printAgainstGoal("FindCaller, a local call (area-code patterns)", kGoalMs, lookups,
                     [&](int i) { lookup.FindCaller(ParsePhoneNumber(telOf(i).right(8))); });
    printAgainstGoal("FindCaller, number that matches nobody", kGoalMs, lookups,
                     [&](int i) { lookup.FindCaller(ParsePhoneNumber(QStringLiteral("99") + QString::number(i))); });
    printIndex(lookup, rss);
    // The full query runs a quarter as often, but at least once even when fewer than four lookups
    // are asked for.
    printFullQuery(lookup, s.CustomerQuery, std::max(1, lookups / 4), mobileOf);

    // The business records: the orders of the customers the number reaches.
    int businessRows = 0;
    // Not every customer has an order, so a lookup without rows is normal. With a million
    // customers the first number belongs to customer 48272, who has the order made from i =
    // 149753, as 149753 * 7 % 1000000 + 1 = 48272.
    printAgainstGoal("FindBusinessRecords through the index", kGoalMs, lookups, [&](int i) {
        QString error;
        lookup.FindBusinessRecords(mobileOf(i), &error);
        businessRows += lookup.BusinessQuery().RecordCount();
    });
    std::printf("  business rows found: %d in %d lookups\n", businessRows, lookups);
    printAgainstGoal(
        "business query in full, as FindBusinessRecords ran it before", kGoalMs, std::max(1, lookups / 4), [&](int i) {
            QString error;
            SharedQueryRunner().RunQuery(
                CCallerLookup::ExpandQuery(CCallerLookup::NumberMatchQuery(s.BusinessQuery, mobileOf(i)), mobileOf(i)),
                lookup.BusinessQuery(), &error);
        });

    // Another program changes the file between calls: the lookup right
    // after runs the full query while the index is built anew on its
    // thread (before, the lookup built it itself), then the index serves.
    {
        // A second connection to the same file plays the other program; the lookup keeps its own
        // connection open meanwhile.
        DbConnection writer;
        writer.Open(connect);
        std::vector<Sample> rightAfter;
        std::vector<Sample> businessRightAfter;
        std::vector<Sample> caughtUp;
        std::vector<Sample> afterCatchUp;
        std::vector<Sample> builds;
        // At least three changes, so that each median has a middle value; the default of 20
        // lookups gives five.
        const int changes = std::max(3, lookups / 4);
        for (int k = 0; k < changes; ++k) {
            // Touches only Remark, so the phone numbers looked up below stay valid. The change to
            // the file is what matters here, not its content.
            exec(writer, QStringLiteral("update Customer set Remark = 'changed %1' where ID = %2").arg(k).arg(k + 1));
            rightAfter.push_back(timed([&] { lookup.FindCaller(ParsePhoneNumber(mobileOf(k))); }));
            businessRightAfter.push_back(timed([&] {
                QString error;
                lookup.FindBusinessRecords(mobileOf(k), &error);
            }));
            // Must come after both lookups, which are meant to run while the index is still out of
            // date, and before Statistics, so that the figures read next belong to the build this
            // change caused.
            caughtUp.push_back(timed([&] { waitForIndex(lookup); }));
            const PhoneDigitsIndex::Figures f = databaseSource(lookup)->Index().Statistics();
            builds.push_back(Sample{f.BuildMilliseconds, f.BuildCpuMilliseconds});
            afterCatchUp.push_back(timed([&] { lookup.FindCaller(ParsePhoneNumber(mobileOf(k + 1))); }));
        }
        std::printf("\nanother program changes one customer between calls (%d times):\n", changes);
        printMedians("FindCaller right after the change (full query)", rightAfter);
        printMedians("FindBusinessRecords right after it (full query)", businessRightAfter);
        printMedians("index build on its own thread (was on the call)", builds);
        printMedians("  waited for it after those two lookups", caughtUp);
        printMedians("FindCaller once the index caught up", afterCatchUp);
    }

    // Where the time goes.
    DbConnection &conn = lookup.Connection();
    DbQuery q(&conn);
    // Sets the text and opens the query again in each run, so that every run executes the
    // statement instead of reading rows already fetched.
    auto run = [&](const QString &sql) {
        return measure(lookups, [&](int) {
            q.SetSql(sql);
            q.Open();
        });
    };
    // fill gives every row a non-empty address, so the count is 0 and each row has to be tested.
    print("bare scan: select count(*) ... where Address = ''",
          run(QStringLiteral("select count(*) from Customer where Address = ''")));
    // The number is that of customer 1. The leading % rules out a seek in an ordinary index, so
    // this reads the table to its end.
    print("one column: Mobile like '%number'",
          run(QStringLiteral("select Name from Customer b where b.Mobile like '%13000000097'")));
    print("one column as the lookup runs it: separators taken out, then the subscriber's forms",
          run(CCallerLookup::ExpandQuery(
              CCallerLookup::NumberMatchQuery(QStringLiteral("select Name from Customer b where b.Mobile like '%#NO#'"),
                                              QStringLiteral("13000000097")),
              QStringLiteral("13000000097"))));
    print("one column, a local number: separators taken out, then forms and area-code patterns",
          run(CCallerLookup::ExpandQuery(
              CCallerLookup::NumberMatchQuery(QStringLiteral("select Name from Customer b where b.Mobile like '%#NO#'"),
                                              QStringLiteral("65881234")),
              QStringLiteral("65881234"))));
    print("three columns, no match",
          run(QStringLiteral(
              "select Name from Customer b where b.Tel like '%1' or b.Mobile like '%1' or b.Fax like '%1'")));
    // Created only now, so that the scans above run on a table without it. The comparison below
    // uses = because an equality can seek in this index.
    exec(conn, QStringLiteral("create index CustomerMobile on Customer(Mobile)"));
    print("for comparison: Mobile = number with an index",
          run(QStringLiteral("select Name from Customer b where b.Mobile = '13000000097'")));

    benchAccess(argc > 3 ? QString::fromLocal8Bit(argv[3])
                         : QStringLiteral(QUORIX_SOURCE_DIR "/../shared/testdata/nwind.mdb"),
                lookups);
    // The exit code does not depend on the goals; whether they were met is only printed.
    return 0;
}
