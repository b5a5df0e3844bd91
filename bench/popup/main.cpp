// The caller window popping up on a real display: from a caller-ID block
// handed to the fake modem, which writes it on its pseudo-terminal at once (the
// stamp comes before its last byte, by the modem thread's wake-up), to the end of the
// caller window's first complete paint that shows the customer's record (the
// window's expose or update handled, its pixels handed to the display). The
// main window monitors the fake modem as at an automatic start. The first call
// of the program is given apart; then calls with the window left open, then
// calls with the window closed before each one.
//   DISPLAY=:n bench_popup [customers added] [calls]   (defaults: 1700 beside the demo's 300, 12)
#include "CallerBench.h"
#include "callerinfo/CallerInfo.h"
#include "callerinfo/ui/ShowInfoDlg.h"
#include "callid/CallNotifications.h"
#include "platform/SerialPort.h"
#include "shell/ui/MainForm.h"

#include <QApplication>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

using namespace quorix;
using namespace quorix::bench;

namespace {

// Processor time of the calling thread, in nanoseconds.
qint64 threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

qint64 now() { return std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1); }

// When the call's notification reached the main window's road.
struct ArrivalStamp : QObject {
    qint64 at = -1;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Type(CallEvent::IncomingCall))
            at = now();
        return false;
    }
};

bool bySecond(const std::pair<int, int> &a, const std::pair<int, int> &b) { return a.second < b.second; }

// Handles the paints of the caller windows itself, to stamp their end.
class PaintWatch : public QObject {
public:
    QString number, name;
    qint64 paintedAt = -1;  // steady-clock nanoseconds of the first complete paint with the record
    int paints = 0;         // exposes and updates of caller windows handled since reset()
    qint64 cpuAtPaint = -1; // the main thread's processor time then
    int wholePaints = 0;    // of them, those that painted the whole window (its own background too)

    void reset(const QString &n, const QString &who)
    {
        number = n;
        name = who;
        paintedAt = -1;
        paints = 0;
        wholePaints = 0;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint && qobject_cast<TShowInfoDlg *>(watched))
            ++wholePaints;
        if (type != QEvent::Expose && type != QEvent::UpdateRequest)
            return false;
        TShowInfoDlg *window = callerWindowOf(watched);
        if (!window)
            return false;
        // The window paints its widgets and flushes them to the display inside this.
        const bool handled = watched->event(event);
        ++paints;
        if (paintedAt < 0 && window->isVisible() && window->CallerNumber == number && window->CellText(3, 1) == name) {
            paintedAt = now();
            cpuAtPaint = threadCpu();
        }
        return handled;
    }

private:
    static TShowInfoDlg *callerWindowOf(QObject *watched)
    {
        for (TShowInfoDlg *w : ShowInfoDlgs()) {
            if (watched == w || (w->windowHandle() && watched == w->windowHandle()))
                return w;
        }
        return nullptr;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_popup needs an X display: start Xvfb and set DISPLAY\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const int customers = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 1700;
    const int calls = argc > 2 ? QString::fromLatin1(argv[2]).toInt() : 12;

    test::TempProgramDir dir;
    if (!copyProgramFiles(dir, QStringLiteral(QUORIX_BIN_DIR "/")))
        return 1;
    if (customers > 0 && !growDatabase(dir.file(QStringLiteral("Customers.db")), customers))
        return 1;
    test::FakeModem modem;
    dir.write(QStringLiteral("sysset.ini"), monitorModemSettings(modem));
    setSystemSerialDevicesOverride([] { return QStringList(); });
    test::RecordingMessageBoxes boxes;
    int total = 0;
    const QList<QPair<QString, QString>> callers =
        callingCustomers(dir.file(QStringLiteral("Customers.db")), 1 + 2 * calls, &total);
    if (callers.size() < 1 + 2 * calls) {
        std::fprintf(stderr, "too few customers with a mobile number\n");
        return 1;
    }
    std::printf("customers: %d, display %s\n", total, qgetenv("DISPLAY").constData());

    PaintWatch watch;
    app.installEventFilter(&watch);
    auto form = std::make_unique<TMainForm>();
    form->show();
    ArrivalStamp arrival;
    form->Monitor().notifier().installEventFilter(&arrival);
    qint64 presentedAt = -1, shownAt = -1;
    CCallerInfo &info = form->Monitor().session().CallerInfo();
    QObject::connect(&info, &CCallerInfo::presented, [&] { presentedAt = now(); });
    QObject::connect(&info, &CCallerInfo::shown, [&] { shownAt = now(); });
    if (!waitFor([&] { return modem.commands().contains("AT#CID=1"); }, 20000)) {
        std::fprintf(stderr, "monitoring did not start\n");
        return 2;
    }
    // What start-up left to do is done before the first call.
    QCoreApplication::processEvents();

    // Of the last call: the block written by the modem's thread, the notification delivered, the window filled, shown
    // (ms after the block was sent).
    struct {
        double written, arrived, filled, shown;
    } stages{};
    double cpu = 0; // the main thread's processor time from sending to the paint, of the last call
    // One call; the time from the block sent to the paint, in ms (< 0: not shown).
    auto call = [&](int i) -> double {
        const QString number = callers.at(i).first;
        watch.reset(number, callers.at(i).second);
        const qint64 cpuBefore = threadCpu();
        // Stamped before the modem's thread writes: what follows counts its wake-up too, never less.
        const qint64 sent = now();
        modem.send(test::FakeModem::callerIdBlock("0" + number.toLatin1()));
        if (!waitFor([&] { return watch.paintedAt >= 0; }, 20000))
            return -1;
        cpu = double(watch.cpuAtPaint - cpuBefore) / 1e6;
        const qint64 written = modem.lastWriteAt().time_since_epoch() / std::chrono::nanoseconds(1);
        stages = {double(written - sent) / 1e6, double(arrival.at - sent) / 1e6, double(presentedAt - sent) / 1e6,
                  double(shownAt - sent) / 1e6};
        return double(watch.paintedAt - sent) / 1e6;
    };
    // Paints that follow the complete one (a second paint of the same call) are counted too.
    auto settle = [&] {
        for (int seen = -1; seen != watch.paints;) {
            seen = watch.paints;
            waitFor([] { return false; }, 200);
        }
        return std::pair{watch.wholePaints, watch.paints};
    };

    int madeAhead = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        madeAhead += qobject_cast<TShowInfoDlg *>(w) ? 1 : 0;
    const double first = call(0);
    if (first < 0) {
        std::fprintf(stderr, "the first call was not shown (%s)\n", qPrintable(boxes.shown.value(0).text));
        return 3;
    }
    const auto firstStages = stages;
    const double firstCpu = cpu;
    const auto firstPaints = settle();
    QList<double> open, closed, openCpu, closedCpu;
    QList<std::pair<int, int>> openPaints, closedPaints;
    for (int i = 1; i <= calls; ++i) {
        const double ms = call(i);
        if (ms < 0)
            return 3;
        open.append(ms);
        openCpu.append(cpu);
        openPaints.append(settle());
    }
    for (int i = calls + 1; i <= 2 * calls; ++i) {
        CloseShowInfoDlgs();
        settle();
        const double ms = call(i);
        if (ms < 0)
            return 3;
        closed.append(ms);
        closedCpu.append(cpu);
        closedPaints.append(settle());
    }

    std::printf("%-44s %7.2f ms (whole window painted %d times, %d exposes and updates)\n",
                "first call (block sent -> painted):", first, firstPaints.first, firstPaints.second);
    std::printf("  caller windows made before it: %d\n", madeAhead);
    std::printf("  of it: block written %.2f ms, notification delivered %.2f ms, window filled %.2f ms, "
                "shown %.2f ms; main thread busy %.2f ms\n",
                firstStages.written, firstStages.arrived, firstStages.filled, firstStages.shown, firstCpu);
    auto report = [](const char *what, const QList<double> &v, const QList<std::pair<int, int>> &paints) {
        const Spread s = spread(v);
        const auto [fewest, most] = std::minmax_element(paints.begin(), paints.end());
        const auto [fewestEvents, mostEvents] = std::minmax_element(paints.begin(), paints.end(), bySecond);
        std::printf("%-44s median %6.2f ms, worst %6.2f ms (%lld calls; whole window painted %d..%d times, "
                    "%d..%d exposes and updates each)\n",
                    what, s.median, s.worst, static_cast<long long>(v.size()), fewest->first, most->first,
                    fewestEvents->second, mostEvents->second);
    };
    report("window left open, block sent -> painted:", open, openPaints);
    report("  main thread busy meanwhile:", openCpu, openPaints);
    report("window closed before, block sent -> painted:", closed, closedPaints);
    report("  main thread busy meanwhile:", closedCpu, closedPaints);
    std::printf("goal: worst <= 16 ms, first call included\n");
    form.reset();
    setSystemSerialDevicesOverride({});
    return boxes.shown.isEmpty() ? 0 : 4;
}
