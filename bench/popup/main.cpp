// The caller window popping up on a real display: from the last byte of a
// caller-ID block written on the modem's pseudo-terminal to the end of the
// caller window's first complete paint that shows the customer's record (the
// window's expose or update handled, its pixels handed to the display). The
// main window monitors the fake modem as at an automatic start. The first call
// of the program is given apart; then calls with the window left open, then
// calls with the window closed before each one.
//   DISPLAY=:n bench_popup [customers] [calls]     (defaults: 2000, 12)
#include "CallerBench.h"
#include "callerinfo/ui/ShowInfoDlg.h"
#include "platform/SerialPort.h"
#include "shell/ui/MainForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>

using namespace quorix;
using namespace quorix::bench;

namespace {

// Handles the paints of the caller windows itself, to stamp their end.
class PaintWatch : public QObject {
public:
    QString number, name;
    qint64 paintedAt = -1; // steady-clock nanoseconds of the first complete paint with the record
    int paints = 0;        // paints of caller windows since reset()

    void reset(const QString &n, const QString &who)
    {
        number = n;
        name = who;
        paintedAt = -1;
        paints = 0;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Expose && type != QEvent::UpdateRequest)
            return false;
        TShowInfoDlg *window = callerWindowOf(watched);
        if (!window)
            return false;
        // The window paints its widgets and flushes them to the display inside this.
        const bool handled = watched->event(event);
        ++paints;
        if (paintedAt < 0 && window->isVisible() && window->CallerNumber == number && window->CellText(3, 1) == name)
            paintedAt = now();
        return handled;
    }

    static qint64 now() { return std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1); }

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
    const int customers = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 2000;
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
    if (!waitFor([&] { return modem.commands().contains("AT#CID=1"); }, 20000)) {
        std::fprintf(stderr, "monitoring did not start\n");
        return 2;
    }
    // What start-up left to do is done before the first call.
    QCoreApplication::processEvents();

    // One call; the time from the modem's last byte to the paint, in ms (< 0: not shown).
    auto call = [&](int i) -> double {
        const QString number = callers.at(i).first;
        watch.reset(number, callers.at(i).second);
        modem.send(test::FakeModem::callerIdBlock("0" + number.toLatin1()));
        if (!waitFor([&] { return watch.paintedAt >= 0; }, 20000))
            return -1;
        const qint64 sent = modem.lastWriteAt().time_since_epoch() / std::chrono::nanoseconds(1);
        return double(watch.paintedAt - sent) / 1e6;
    };
    // Paints that follow the complete one (a second paint of the same call) are counted too.
    auto settle = [&] {
        QElapsedTimer quiet;
        quiet.start();
        int seen = watch.paints;
        while (quiet.elapsed() < 200) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (watch.paints != seen) {
                seen = watch.paints;
                quiet.restart();
            }
        }
        return watch.paints;
    };

    const double first = call(0);
    if (first < 0) {
        std::fprintf(stderr, "the first call was not shown (%s)\n", qPrintable(boxes.shown.value(0).text));
        return 3;
    }
    const int firstPaints = settle();
    QList<double> open, closed;
    QList<int> openPaints, closedPaints;
    for (int i = 1; i <= calls; ++i) {
        const double ms = call(i);
        if (ms < 0)
            return 3;
        open.append(ms);
        openPaints.append(settle());
    }
    for (int i = calls + 1; i <= 2 * calls; ++i) {
        CloseShowInfoDlgs();
        settle();
        const double ms = call(i);
        if (ms < 0)
            return 3;
        closed.append(ms);
        closedPaints.append(settle());
    }

    std::printf("%-44s %7.2f ms (%d paints)\n", "first call (last byte -> painted):", first, firstPaints);
    auto report = [](const char *what, const QList<double> &v, const QList<int> &paints) {
        const Spread s = spread(v);
        std::printf("%-44s median %6.2f ms, worst %6.2f ms (%lld calls, %d..%d paints each)\n", what, s.median, s.worst,
                    static_cast<long long>(v.size()), *std::min_element(paints.begin(), paints.end()),
                    *std::max_element(paints.begin(), paints.end()));
    };
    report("window left open, last byte -> painted:", open, openPaints);
    report("window closed before, last byte -> painted:", closed, closedPaints);
    std::printf("goal: worst <= 16 ms, first call included\n");
    form.reset();
    setSystemSerialDevicesOverride({});
    return boxes.shown.isEmpty() ? 0 : 4;
}
