// An Access file read through libmdb, with the queries in the form the
// data-source wizard writes: listing the tables and the columns, one caller
// lookup and one business query, each on a connection that is already open.
//
//   bench_accessfile [file.mdb] [runs]
//
// Also prints what opening costs, what the first call after another program
// has changed the file costs (the file is reopened then), and what reading
// every table whole costs.

#include "Measure.h"
#include "callerinfo/CallerLookup.h"
#include "callid/PhoneNumber.h"
#include "database/DbQuery.h"
#include "database/QueryRunner.h"
#include "datasource/DataSourceSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorix;
using namespace quorix::bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString source =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUORIX_SOURCE_DIR "/../shared/testdata/nwind.mdb");
    const int runs = argc > 2 ? std::atoi(argv[2]) : 50;

    // A copy, so that a change by "another program" can be made to it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.mdb"));
    if (!QFile::copy(source, path)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(source));
        return 1;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString connect = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + path;
    std::printf("file: %s (%lld bytes), %d runs each\n", qPrintable(source), QFile(path).size(), runs);

    print("open connection (header, catalog, table defs)", measure(runs, [&](int) {
              DbConnection c;
              c.Open(connect);
          }));

    CDataSourceSettings s;
    s.Kind = DataSourceKind::Database;
    s.ConnectString = connect;
    s.CustomerQuery = CustomerQueryText({QStringLiteral("CompanyName"), QStringLiteral("ContactName"),
                                         QStringLiteral("Address"), QStringLiteral("City")},
                                        QStringLiteral("Customers"), {QStringLiteral("Phone"), QStringLiteral("Fax")});
    s.BusinessQuery =
        CompleteBusinessQuery(BusinessQueryText(QStringLiteral("Orders"), QStringLiteral("Customers"),
                                                {{QStringLiteral("CustomerID"), QStringLiteral("CustomerID")}}),
                              s.CustomerQuery);
    s.FieldLabels = QStringList(4, QStringLiteral("x"));
    std::printf("customer query: %s\nbusiness query: %s\n", qPrintable(s.CustomerQuery), qPrintable(s.BusinessQuery));

    CCallerLookup lookup;
    lookup.OpenSource(s);
    DbConnection &conn = lookup.Connection();

    int tables = 0;
    print("list the tables", measure(runs, [&](int) { tables = int(conn.TableNames().size()); }));
    int columns = 0;
    print("list the columns of Customers",
          measure(runs, [&](int) { columns = int(conn.ColumnNames(QStringLiteral("Customers")).size()); }));
    int found = 0;
    print("caller lookup (FindCaller, 0074321)", measure(runs, [&](int) {
              const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(QStringLiteral("0074321")));
              found = r.Status == LookupStatus::Found ? int(r.Matches.size()) : 0;
          }));
    int orders = 0;
    QString error;
    print("business query (FindBusinessRecords, 0074321)", measure(runs, [&](int) {
              orders = lookup.FindBusinessRecords(QStringLiteral("0074321"), &error)
                           ? lookup.BusinessQuery().RecordCount()
                           : -1;
          }));
    std::printf("  %d tables, %d columns, %d customer(s) found, %d order(s)\n", tables, columns, found, orders);

    // What a copy of the whole file into SQLite would cost at each change:
    // every row and value of every table read once.
    print("read every table whole (for comparison)", measure(std::max(1, runs / 5), [&](int) {
              DbQuery all(&conn);
              for (const QString &table : conn.TableNames()) {
                  all.SetSql(QStringLiteral("select * from \"%1\"").arg(table));
                  all.Open();
              }
          }));

    // Another program writes the file: the next call reopens it first.
    print("caller lookup right after the file changed", measure(std::max(1, runs / 5), [&](int) {
              QFile f(path);
              f.open(QIODevice::ReadWrite);
              const QByteArray first = f.read(1);
              f.seek(0);
              f.write(first); // same bytes, new modification time
              f.close();
              lookup.FindCaller(ParsePhoneNumber(QStringLiteral("0074321")));
          }));
    return 0;
}
