// Start-up on a real display: from the start of the process to the main
// window's first expose handled (visible), and on to monitoring started by the
// automatic start (its one-second timer included). Ports: COM1 and COM2 are
// modems that do not answer, the monitored modem is on COM3, COM4..COM8 have
// no device. The ports probe and the opening of the customer data follow the
// window from the event loop. The parts are then timed alone: the attribution table's load and
// the ports probe as one blocking pass.
//   DISPLAY=:n bench_startup
#include "CallerBench.h"
#include "attribution/AreaCode.h"
#include "callerinfo/CallerInfo.h"
#include "callid/CallNotifications.h"
#include "callid/CallerIdDecoder.h"
#include "callid/ModemControl.h"
#include "callid/line/SystemLineService.h"
#include "platform/SerialPort.h"
#include "shell/ui/MainForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

#include <cstdio>
#include <ctime>

using namespace quorix;
using namespace quorix::bench;

namespace {

QElapsedTimer sinceStart;

// Stamps the end of the first expose of one window.
class ExposeWatch : public QObject {
public:
    QWidget *widget = nullptr;
    qint64 exposedAt = -1;
    std::clock_t cpuAtExpose = 0; // the processor time the process had used by then

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Expose || exposedAt >= 0 || !widget || watched != widget->windowHandle())
            return false;
        const bool handled = watched->event(event); // painted and flushed inside
        if (widget->windowHandle()->isExposed()) {
            exposedAt = sinceStart.nsecsElapsed();
            cpuAtExpose = std::clock();
        }
        return handled;
    }
};

double ms(qint64 ns) { return double(ns) / 1e6; }
double cpuMs(std::clock_t c) { return 1000.0 * double(c) / CLOCKS_PER_SEC; }

} // namespace

int main(int argc, char *argv[])
{
    sinceStart.start();
    // What the process used before main: loading and linking the libraries.
    const std::clock_t cpuAtMain = std::clock();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_startup needs an X display: start Xvfb and set DISPLAY\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const qint64 appMade = sinceStart.nsecsElapsed();
    const std::clock_t cpuAppMade = std::clock();

    test::TempProgramDir dir;
    if (!copyProgramFiles(dir, QStringLiteral(QUORIX_BIN_DIR "/")))
        return 1;
    test::FakeModem mute1, mute2, modem;
    mute1.setDefaultAnswer(test::FakeModem::Answer::Nothing);
    mute2.setDefaultAnswer(test::FakeModem::Answer::Nothing);
    QByteArray ini = monitorModemSettings(modem);
    ini.replace("DEVNUM=0", "DEVNUM=2");
    ini.replace("COM1=" + modem.devicePath().toLocal8Bit(), "COM1=" + mute1.devicePath().toLocal8Bit());
    ini.replace("COM2=/dev/null/none", "COM2=" + mute2.devicePath().toLocal8Bit());
    ini.replace("COM3=/dev/null/none", "COM3=" + modem.devicePath().toLocal8Bit());
    dir.write(QStringLiteral("sysset.ini"), ini);
    setSystemSerialDevicesOverride([] { return QStringList(); });
    test::RecordingMessageBoxes boxes;
    const qint64 setUp = sinceStart.nsecsElapsed();
    const std::clock_t cpuSetUp = std::clock();

    ExposeWatch watch;
    app.installEventFilter(&watch);
    MainFormParts parts;
    parts.LineService = createStandardLineService();
    auto form = std::make_unique<TMainForm>(std::move(parts));
    const qint64 made = sinceStart.nsecsElapsed();
    const std::clock_t cpuMade = std::clock();
    qint64 probed = -1, opened = -1;
    QObject::connect(&form->Monitor(), &DeviceMonitor::modemProbed, [&] { probed = sinceStart.nsecsElapsed(); });
    QObject::connect(&form->Monitor().session().CallerInfo(), &CCallerInfo::sourceOpened,
                     [&] { opened = sinceStart.nsecsElapsed(); });
    watch.widget = form.get();
    form->show();
    if (!waitFor([&] { return watch.exposedAt >= 0; }, 20000)) {
        std::fprintf(stderr, "the main window was not exposed\n");
        return 2;
    }
    if (!waitFor([&] { return modem.commands().contains("AT#CID=1"); }, 20000)) {
        std::fprintf(stderr, "monitoring did not start (%s)\n", qPrintable(boxes.shown.value(0).text));
        return 2;
    }
    const qint64 monitoring = sinceStart.nsecsElapsed();
    const QList<QByteArray> probeCommands = mute1.commands() + mute2.commands();
    form.reset();

    // The parts alone.
    QElapsedTimer t;
    TAreaCode table;
    t.start();
    LoadAreaFile(table);
    const qint64 attribution = t.nsecsElapsed();
    PosixSerialPort port;
    CCallerIdDecoder decoder;
    CallNotifier notifier;
    CModemControl control(port, decoder, notifier);
    t.restart();
    const int found = control.FindModemPort();
    const qint64 probe = t.nsecsElapsed();

    const qint64 own = setUp - appMade; // the benchmark's folder and modems, not the program's
    const std::clock_t ownCpu = cpuSetUp - cpuAppMade;
    // Each part with the processor time the process used in it: on a loaded
    // machine the wall time is mostly waiting for a processor.
    std::printf("%-58s %8.1f ms   processor %6.1f ms\n", "start -> application made (display connected):", ms(appMade),
                cpuMs(cpuAppMade - cpuAtMain));
    std::printf("%-58s %8.1f ms   processor %6.1f ms\n", "application -> main window made:", ms(made - setUp),
                cpuMs(cpuMade - cpuSetUp));
    std::printf("%-58s %8.1f ms   processor %6.1f ms\n",
                "main window made -> first expose painted:", ms(watch.exposedAt - made),
                cpuMs(watch.cpuAtExpose - cpuMade));
    std::printf("%-58s %8.1f ms   processor %6.1f ms   (goal <= 100 ms)\n",
                "start -> window visible, without the bench's set-up:", ms(watch.exposedAt - own),
                cpuMs(watch.cpuAtExpose - cpuAtMain - ownCpu));
    std::printf("%-58s %8.1f ms   (not in the figures above)\n",
                "  processor time before main (libraries loaded, linked):", cpuMs(cpuAtMain));
    std::printf("%-58s %8.1f ms\n", "  processor time used by then, all of it:", cpuMs(watch.cpuAtExpose));
    std::printf("%-58s %8.1f ms\n", "start -> ports probed (from the event loop):", ms(probed - own));
    std::printf("%-58s %8.1f ms\n", "start -> customer data opened ahead of the first call:", ms(opened - own));
    std::printf("%-58s %8.1f ms   (1000 ms of it the start timer)\n",
                "start -> monitoring started:", ms(monitoring - own));
    std::printf("%-58s %8.1f ms\n", "alone: attribution table loaded:", ms(attribution));
    std::printf("%-58s %8.1f ms   (found COM%d; mute ports were sent %lld commands)\n",
                "alone: ports probed in one blocking pass:", ms(probe), found,
                static_cast<long long>(probeCommands.size()));
    setSystemSerialDevicesOverride({});
    return boxes.shown.isEmpty() ? 0 : 4;
}
