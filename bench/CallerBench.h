#pragma once

// What the caller benchmarks share: the demo program folder with a grown
// customer table, the customers that call, a fake modem set up for automatic
// monitoring, waiting on the event loop, and medians.
#include "support/FakeModem.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace quorix::bench {

// Runs the event loop until `done` (false when `ms` passed first), blocked
// between events as the program's own loop is.
inline bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    QTimer tick; // wakes the loop now and then to look at the deadline
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Adds `customers` customers after the demo ones.
inline bool growDatabase(const QString &path, int customers)
{
    bool ok = false;
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("grow"));
        db.setDatabaseName(path);
        if (!db.open())
            return false;
        QSqlQuery q(db);
        ok = q.exec(QStringLiteral("begin")) &&
             q.exec(QStringLiteral("with recursive n(i) as (select 1001 union all select i + 1 from n where i < %1) "
                                   "insert into Customer (ID, Name, Company, Address, Tel, Mobile, Fax, Remark) "
                                   "select i, '客户' || i, '公司' || (i % 5000), '地址' || i, "
                                   "'0' || (20 + i % 70) || '-' || printf('%08d', (i * 104729) % 100000000), "
                                   "'15' || printf('%09d', (i * 7919 + 12345) % 1000000000), NULL, NULL from n")
                        .arg(customers + 1000)) &&
             q.exec(QStringLiteral("commit"));
        if (!ok)
            std::fprintf(stderr, "growing the database: %s\n", qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("grow"));
    return ok;
}

// `count` customers with a mobile number, as (number, name), and how many customers there are.
inline QList<QPair<QString, QString>> callingCustomers(const QString &path, int count, int *total)
{
    QList<QPair<QString, QString>> callers;
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pick"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("select Mobile, Name from Customer where Mobile is not null order by ID limit %1")
                   .arg(count));
        while (q.next())
            callers.append({q.value(0).toString(), q.value(1).toString()});
        QSqlQuery all(db);
        all.exec(QStringLiteral("select count(*) from Customer"));
        all.next();
        *total = all.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pick"));
    return callers;
}

// The program folder of the shipped build: attribution, data source and demo database.
inline bool copyProgramFiles(const test::TempProgramDir &dir, const QString &binDir)
{
    for (const char *name : {"area.dat", "Quoria.ini", "Customers.db"}) {
        if (!QFile::copy(binDir + QLatin1String(name), dir.file(QLatin1String(name)))) {
            std::fprintf(stderr, "missing %s in %s\n", name, qPrintable(binDir));
            return false;
        }
    }
    return true;
}

// sysset.ini monitoring the modem on COM1 at start-up; the other ports have no device.
inline QByteArray monitorModemSettings(const test::FakeModem &modem)
{
    // The YAC listener on any free port, out of the way of anything else.
    QByteArray ini = "[DEVICESET]\r\nDEVTYPE=4\r\nDEVNUM=0\r\nMODEMSET1=0\r\nMODEMSET2=0\r\n[SYSTEM]\r\nAUTOSTART=1\r\n"
                     "[YAC]\r\nBIND=127.0.0.1\r\nPORT=0\r\n[PORTS]\r\nCOM1=" +
                     modem.devicePath().toLocal8Bit() + "\r\n";
    for (int port = 2; port <= 8; ++port)
        ini += "COM" + QByteArray::number(port) + "=/dev/null/none\r\n";
    return ini;
}

struct Spread {
    double median = 0, worst = 0;
};

inline Spread spread(QList<double> v)
{
    if (v.isEmpty())
        return {};
    std::sort(v.begin(), v.end());
    return {v.at(v.size() / 2), v.last()};
}

} // namespace quorix::bench
