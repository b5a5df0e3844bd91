// Time from the last byte of a caller-ID block written by a modem to the caller
// information window on screen with the customer's record: the main window
// monitors a fake modem on a pseudo-terminal, over the demo database or the demo
// database grown to a given number of customers.
//   bench_calllatency [customers]    (default: the demo database as shipped)
#include "callerinfo/CallerLookup.h"
#include "callerinfo/ui/ShowInfoDlg.h"
#include "datasource/DataSourceSettings.h"
#include "platform/ProgramDir.h"
#include "platform/SerialPort.h"
#include "shell/ui/MainForm.h"
#include "support/FakeModem.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace quorix;

namespace {

QElapsedTimer clockSince;

struct ArrivalStamp : QObject {
    qint64 at = -1;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Type(CallEvent::IncomingCall))
            at = clockSince.nsecsElapsed();
        return false;
    }
};

bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool growDatabase(const QString &path, int customers)
{
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("grow"));
    db.setDatabaseName(path);
    if (!db.open())
        return false;
    QSqlQuery q(db);
    const bool ok =
        q.exec(QStringLiteral("begin")) &&
        q.exec(QStringLiteral("with recursive n(i) as (select 1001 union all select i + 1 from n where i < %1) "
                              "insert into Customer (ID, Name, Company, Address, Tel, Mobile, Fax, Remark) "
                              "select i, '客户' || i, '公司' || (i % 5000), '地址' || i, "
                              "'0' || (20 + i % 70) || '-' || printf('%08d', (i * 104729) % 100000000), "
                              "'15' || printf('%09d', (i * 7919 + 12345) % 1000000000), NULL, NULL from n")
                   .arg(customers + 1000)) &&
        q.exec(QStringLiteral("commit"));
    if (!ok)
        std::fprintf(stderr, "growing the database: %s\n", qPrintable(q.lastError().text()));
    q.finish();
    db.close();
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int extra = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 0;

    test::TempProgramDir dir;
    const QString bin = QStringLiteral(QUORIX_BIN_DIR "/");
    for (const char *name : {"area.dat", "Quoria.ini", "Customers.db"})
        QFile::copy(bin + QLatin1String(name), dir.file(QLatin1String(name)));
    if (extra > 0 && !growDatabase(dir.file(QStringLiteral("Customers.db")), extra))
        return 1;

    test::FakeModem modem;
    quint16 yacPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        yacPort = probe.serverPort();
    }
    QByteArray ini = "[DEVICESET]\r\nDEVTYPE=4\r\nDEVNUM=0\r\nMODEMSET1=0\r\nMODEMSET2=0\r\n[SYSTEM]\r\nAUTOSTART=1\r\n"
                     "[YAC]\r\nBIND=127.0.0.1\r\nPORT=" +
                     QByteArray::number(yacPort) + "\r\n[PORTS]\r\nCOM1=" + modem.devicePath().toLocal8Bit() + "\r\n";
    for (int port = 2; port <= 8; ++port)
        ini += "COM" + QByteArray::number(port) + "=/dev/null/none\r\n";
    dir.write(QStringLiteral("sysset.ini"), ini);
    setSystemSerialDevicesOverride([] { return QStringList(); });
    test::RecordingMessageBoxes boxes;

    // Twenty-one different customers: each call is a new number.
    QList<QPair<QString, QString>> callers;
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pick"));
        db.setDatabaseName(dir.file(QStringLiteral("Customers.db")));
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("select Mobile, Name from Customer where Mobile is not null order by ID limit 21"));
        while (q.next())
            callers.append({q.value(0).toString(), q.value(1).toString()});
        q.finish();
        QSqlQuery count(db);
        count.exec(QStringLiteral("select count(*) from Customer"));
        count.next();
        std::printf("customers: %d\n", count.value(0).toInt());
    }

    clockSince.start();
    auto form = std::make_unique<TMainForm>();
    form->show();
    ArrivalStamp stamp;
    form->Monitor().notifier().installEventFilter(&stamp);
    if (!waitFor([&] { return modem.commands().contains("AT#CID=1"); }, 20000)) {
        std::fprintf(stderr, "monitoring did not start\n");
        return 2;
    }
    waitFor([] { return false; }, 1000);

    QList<double> total;
    QList<double> decode;
    for (int i = 0; i < callers.size(); ++i) {
        const QString number = callers.at(i).first;
        stamp.at = -1;
        modem.send(test::FakeModem::callerIdBlock("0" + number.toLatin1()));
        modem.waitUntilSent(std::chrono::seconds(5));
        const qint64 sent = clockSince.nsecsElapsed();
        const bool shown = waitFor(
            [&] {
                const TShowInfoDlg *w = ShowInfoDlg();
                return w && w->isVisible() && w->CallerNumber == number && w->CellText(3, 1) == callers.at(i).second;
            },
            20000);
        const qint64 done = clockSince.nsecsElapsed();
        if (!shown) {
            std::fprintf(stderr, "call %d not shown (%s)\n", i, qPrintable(boxes.shown.value(0).text));
            return 3;
        }
        // The first call also makes the window and opens the database connection.
        if (i == 0) {
            std::printf("first call (window made, connection opened): %.1f ms\n", (done - sent) / 1e6);
            continue;
        }
        total.append((done - sent) / 1e6);
        decode.append((stamp.at - sent) / 1e6);
    }

    // The customer query alone, as the window runs it.
    QList<double> lookup;
    {
        CCallerLookup l;
        QStringList problems;
        l.OpenSource(ReadDataSourceSettings(&problems));
        for (const QString &problem : std::as_const(problems))
            std::fprintf(stderr, "data source: %s\n", qPrintable(problem));
        for (int i = 1; i < callers.size(); ++i) {
            QElapsedTimer t;
            t.start();
            l.FindCaller(callers.at(i).first);
            lookup.append(t.nsecsElapsed() / 1e6);
        }
    }

    auto report = [](const char *what, QList<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("%-46s median %7.2f ms, worst %7.2f ms (%lld calls)\n", what, v.at(v.size() / 2), v.last(),
                    static_cast<long long>(v.size()));
    };
    report("last byte -> window shown with the record:", total);
    report("last byte -> call notification delivered:", decode);
    report("customer query alone:", lookup);
    form.reset();
    setSystemSerialDevicesOverride({});
    return boxes.shown.isEmpty() ? 0 : 4;
}
