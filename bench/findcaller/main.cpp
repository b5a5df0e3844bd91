// FindCaller over one million customers in SQLite, with the customer query in
// the form the data-source wizard writes (a suffix match on every phone column).
//
//   bench_findcaller [customers] [lookups]
//
// Prints the time per lookup and, to show what that time is spent on, the time
// of a bare scan of the table and of the same lookup on one column only.

#include "Measure.h"
#include "callerinfo/CallerLookup.h"
#include "database/DbQuery.h"
#include "database/QueryRunner.h"
#include "datasource/DataSourceSettings.h"
#include "platform/ProgramDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorix;
using namespace quorix::bench;

namespace {

void exec(DbConnection &conn, const QString &sql)
{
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
    exec(conn, QStringLiteral("begin"));
    exec(conn, QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                              "insert into Customer select i, '客户' || i, '公司' || (i % 5000), '地址' || i, "
                              "'0' || (10 + i % 90) || '-' || printf('%08d', (i * 7919) % 100000000), "
                              "'13' || printf('%09d', i * 97 % 1000000000), "
                              "case when i % 10 = 0 then '0' || (10 + i % 90) || printf('%08d', i) end, null from n")
                   .arg(customers));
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

    QTemporaryDir dir;
    setProgramDirOverride(dir.path());
    const QString connect = QStringLiteral("Provider=SQLite;Data Source=bench.db");
    QFile(dir.filePath(QStringLiteral("bench.db"))).open(QIODevice::WriteOnly); // an existing file is required

    QElapsedTimer build;
    build.start();
    {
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
    s.BusinessQuery = CompleteBusinessQuery(BusinessQueryText(QStringLiteral("Orders"), QStringLiteral("Customer"),
                                                              {{QStringLiteral("CustID"), QStringLiteral("ID")}}),
                                            s.CustomerQuery);
    s.FieldLabels = QStringList(6, QStringLiteral("x"));
    std::printf("customer query: %s\n", qPrintable(s.CustomerQuery));

    CCallerLookup lookup;
    lookup.OpenSource(s);
    auto mobileOf = [&](int i) {
        const long long id = 1 + (long long)(i + 1) * 48271 % customers;
        return QStringLiteral("13%1").arg(id * 97 % 1000000000, 9, 10, QLatin1Char('0'));
    };
    // One warm-up lookup so that the file is in the page cache, as after the first call of a run.
    lookup.FindCaller(mobileOf(0));

    int found = 0;
    print("FindCaller (wizard form, 3 phone columns)",
          measure(lookups, [&](int i) { found += lookup.FindCaller(mobileOf(i)).Status == LookupStatus::Found; }));
    std::printf("  lookups that found their customer: %d of %d\n", found, lookups);
    print("FindCaller, number that matches nobody",
          measure(lookups, [&](int i) { lookup.FindCaller(QStringLiteral("99") + QString::number(i)); }));
    print("FindBusinessRecords (same condition, joined)", measure(std::max(1, lookups / 4), [&](int i) {
              QString error;
              lookup.FindBusinessRecords(mobileOf(i), &error);
          }));

    // Where the time goes.
    DbConnection &conn = lookup.Connection();
    DbQuery q(&conn);
    auto run = [&](const QString &sql) {
        return measure(lookups, [&](int) {
            q.SetSql(sql);
            q.Open();
        });
    };
    print("bare scan: select count(*) ... where Address = ''",
          run(QStringLiteral("select count(*) from Customer where Address = ''")));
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
    exec(conn, QStringLiteral("create index CustomerMobile on Customer(Mobile)"));
    print("for comparison: Mobile = number with an index",
          run(QStringLiteral("select Name from Customer b where b.Mobile = '13000000097'")));
    return 0;
}
