// Time from the last byte of a caller-ID block written by a modem to the caller
// information window on screen with the customer's record: the main window
// monitors a fake modem on a pseudo-terminal, over the demo database or the demo
// database grown to a given number of customers.
//   bench_calllatency [customers]    (default: the demo database as shipped)
#include "CallerBench.h"
#include "callerinfo/CallerLookup.h"
#include "callerinfo/ui/ShowInfoDlg.h"
#include "callid/PhoneNumber.h"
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
using namespace quorix::bench;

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

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int extra = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 0;

    test::TempProgramDir dir;
    if (!copyProgramFiles(dir, QStringLiteral(QUORIX_BIN_DIR "/")))
        return 1;
    if (extra > 0 && !growDatabase(dir.file(QStringLiteral("Customers.db")), extra))
        return 1;

    test::FakeModem modem;
    dir.write(QStringLiteral("sysset.ini"), monitorModemSettings(modem));
    setSystemSerialDevicesOverride([] { return QStringList(); });
    test::RecordingMessageBoxes boxes;

    // Twenty-one different customers: each call is a new number.
    int customers = 0;
    const QList<QPair<QString, QString>> callers =
        callingCustomers(dir.file(QStringLiteral("Customers.db")), 21, &customers);
    std::printf("customers: %d\n", customers);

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
            l.FindCaller(ParsePhoneNumber(callers.at(i).first));
            lookup.append(t.nsecsElapsed() / 1e6);
        }
    }

    auto report = [](const char *what, const QList<double> &v) {
        const Spread s = spread(v);
        std::printf("%-46s median %7.2f ms, worst %7.2f ms (%lld calls)\n", what, s.median, s.worst,
                    static_cast<long long>(v.size()));
    };
    report("last byte -> window shown with the record:", total);
    report("last byte -> call notification delivered:", decode);
    report("customer query alone:", lookup);
    form.reset();
    setSystemSerialDevicesOverride({});
    return boxes.shown.isEmpty() ? 0 : 4;
}
