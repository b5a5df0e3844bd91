/*
 * Drives a real DeviceMonitor through fake modems, scripted line services and loopback sockets,
 * then checks what comes out: calls presented, blocked or logged, commands sent, numbers dialled,
 * devices opened and stored. Office writes the settings and contacts before a monitor is built,
 * and TwoLines adds a YAC and an NCID line on top of it. The path through a test is to move a line
 * service into DeviceMonitorParts, register lines where telephony devices take part, start with a
 * list of DeviceChoice, feed calls and compare. Calls that arrive by socket or serial port need
 * the event loop, so their results are awaited rather than read at once.
 */
#include "shell/DeviceMonitor.h"

#include "callid/line/LocalLineService.h"
#include "callid/line/SystemLineService.h"
#include "callid/line/ncid/NcidLineProvider.h"
#include "callid/line/yac/YacLineProvider.h"
#include "calllog/CallLog.h"
#include "platform/Error.h"
#include "support/FakeModem.h"
#include "support/RecordingSound.h"
#include "support/ScriptedLineService.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <memory>

using namespace quorix;
using namespace std::chrono_literals;

namespace {

// A program folder whose customers are an address book of one contact.
struct Office {
    explicit Office(const QByteArray &settings = QByteArray())
    {
        // The caller's settings go in front of the address book section, so they must be whole
        // sections ending in a line break; otherwise [ADDRBOOK] would run on from their last line.
        dir.write(QStringLiteral("sysset.ini"), settings + "[ADDRBOOK]\r\nPATH=contacts.vcf\r\n");
        dir.write(QStringLiteral("Quoria.ini"), "[QUERYTYPE]\r\nTYPE=1\r\n");
        dir.write(QStringLiteral("contacts.vcf"), QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三\r\n"
                                                                 "TEL;TYPE=CELL:13800138000\r\nEND:VCARD\r\n")
                                                      .toUtf8());
    }

    // Numbers in the log, sorted, so a test can compare them without depending on which of several
    // calls arrived first. QTRY_ macros call this repeatedly while calls are still on their way.
    static QStringList loggedNumbers()
    {
        QStringList numbers;
        // A log that cannot be read counts as empty, which lets a polling caller go on trying
        // instead of ending the test with an exception.
        try {
            for (const CallLogRecord &r : CCallLog().ReadCallRecords())
                numbers << r.Number;
        } catch (const Error &) {
        }
        numbers.sort();
        return numbers;
    }

    test::TempProgramDir dir;
    // Message boxes and sounds are recorded, so a test can assert that none was shown and that a
    // given sound file was not played.
    test::RecordingMessageBoxes boxes;
    test::RecordingSoundPlayer sound;
};

// A line service with the YAC listener (device 0) and the NCID client
// (device 1) of an office whose NCID server listens on loopback.
struct TwoLines {
    // The NCID port has to be known before sysset.ini is written, so listenNcid() runs inside the
    // initializer of office. The YAC port defaults to 0, which leaves the choice to the system; a
    // test passes a fixed port to provoke a conflict.
    explicit TwoLines(const QByteArray &yacPort = "0")
        : office("[YAC]\r\nBIND=127.0.0.1\r\nALLOW=127.0.0.1\r\nPORT=" + yacPort +
                 "\r\n[NCID]\r\nHOST=127.0.0.1\r\nPORT=" + QByteArray::number(listenNcid()) + "\r\n")
    {
        auto service = std::make_unique<LocalLineService>();
        auto yacProvider = std::make_unique<YacLineProvider>();
        // Ownership passes to the service, then through the parts to the monitor. The raw pointers
        // kept here are for looking at the providers only and are good for as long as the monitor
        // keeps its line service.
        yac = yacProvider.get();
        // The order of adding decides the device numbers the tests rely on: YAC becomes device 0,
        // NCID device 1.
        service->addProvider(std::move(yacProvider));
        auto ncidProvider = std::make_unique<NcidLineProvider>();
        ncid = ncidProvider.get();
        service->addProvider(std::move(ncidProvider));
        DeviceMonitorParts parts;
        parts.LineService = std::move(service);
        monitor = std::make_unique<DeviceMonitor>(std::move(parts), nullptr);
    }

    quint16 listenNcid()
    {
        // Given no port, listen() takes a free one from the system, so test runs side by side do
        // not collide; serverPort() then tells which one to put in the settings.
        ncidServer.listen(QHostAddress(QHostAddress::LocalHost));
        return ncidServer.serverPort();
    }

    // Both lines, as the line list offers them.
    QList<DeviceChoice> bothLines() const
    {
        QList<DeviceChoice> devices;
        for (const TapiLineEntry &entry : monitor->lines()) {
            DeviceChoice line;
            line.LineDevice = entry.Device;
            // The index is the row in the list, taken before the entry is appended: 0 for the
            // first line, 1 for the second. Kind keeps its default, which the tests expect to be a
            // telephony line.
            line.LineIndex = int(devices.size());
            devices << line;
        }
        return devices;
    }

    // The NCID server greets the client and reports one call.
    void ncidCall(const QByteArray &number)
    {
        // The connection is accepted and greeted on the first call only; later calls reuse the
        // same socket. A failing QVERIFY leaves just this helper, not the test that called it.
        if (!ncidClient) {
            QVERIFY(ncidServer.waitForNewConnection(10000));
            ncidClient.reset(ncidServer.nextPendingConnection());
            ncidClient->write("200 Server: ncidd (NCID) 1.14\r\n300 End of connection startup\r\n");
        }
        // write() only queues the bytes. They go out once the event loop runs, which happens in
        // the waiting QTRY_ macro of the calling test.
        ncidClient->write("CID: *DATE*12152026*TIME*1620*LINE*SHOP*NMBR*" + number + "*MESG*NONE*NAME*李四*\r\n");
    }

    void yacCall(const QByteArray &number)
    {
        QTcpSocket s;
        // The port is asked of the provider because the settings may say 0, and the real number
        // exists only once the line is open. So the monitor must have been started before this is
        // called.
        s.connectToHost(QHostAddress(QHostAddress::LocalHost), yac->listeningPort());
        QVERIFY(s.waitForConnected(5000));
        s.write("@CALL张三~" + number);
        // The socket is a local, so the bytes must have left it before the function returns. The
        // message carries the name before the tilde and the number after it.
        QVERIFY(s.waitForBytesWritten(5000));
        s.disconnectFromHost();
    }

    // Declared ahead of office because the constructor calls listenNcid() while initializing
    // office, and members are built in order of declaration. The same order reversed destroys
    // ncidClient and the monitor before the server; the client must go first, since a pending
    // connection is a child of its server and would otherwise be deleted twice.
    QTcpServer ncidServer;
    Office office;
    YacLineProvider *yac = nullptr;
    NcidLineProvider *ncid = nullptr;
    std::unique_ptr<DeviceMonitor> monitor;
    std::unique_ptr<QTcpSocket> ncidClient;
};

// A line device that can dial out and says where its calls went.
class DialingProvider final : public LineProvider {
public:
    // Keeps a reference to the caller's list, so that list must outlive the provider and the
    // monitor that comes to own it. Sharing one list between providers shows both the line used
    // and the order of dialling.
    DialingProvider(QString name, QStringList &dialled) : name_(std::move(name)), dialled_(dialled) {}
    LINEDEVCAPS caps() const override
    {
        LINEDEVCAPS c;
        c.LineName = name_;
        c.dwBearerModes = LINEBEARERMODE_VOICE;
        c.dwMediaModes = LINEMEDIAMODE_INTERACTIVEVOICE;
        // Announces that the line can place calls, which is what the CanDialBack checks look for.
        c.dwLineFeatures = LINEFEATURE_MAKECALL;
        return c;
    }
    qint32 open() override
    {
        open_ = true;
        return 0;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    qint32 configDialog(QObject *) override { return 0; }
    qint32 makeCall(const QString &number) override
    {
        // One entry reads "name number": dialling 5551 on 二号线 leaves "二号线 5551".
        dialled_ << name_ + QLatin1Char(' ') + number;
        return 1;
    }

private:
    QString name_;
    QStringList &dialled_;
    bool open_ = false;
};

} // namespace

// Qt Test runs the private slots in order of declaration and repeats a test for each row of the
// function with the same name plus _data. Tests build their own Office and monitor, so settings,
// log and stored devices do not carry over from one to the next.
class TestDeviceMonitor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // No serial device on this machine unless a test maps one.
        setSystemSerialDevicesOverride([] { return QStringList(); });
    }
    void cleanupTestCase() { setSystemSerialDevicesOverride({}); }

    // Dialling and hanging up go to the first device monitored; picking up
    // only to a modem, never to a telephony line.
    void callControlFollowsTheMonitoredDevice_data()
    {
        QTest::addColumn<int>("kind");
        // The kind travels as an int, so fetching and comparing it needs no metatype or printing
        // support for the enum.
        QTest::newRow("telephony line") << int(DeviceTelephonyLine);
        QTest::newRow("modem") << int(DeviceModem);
    }
    void callControlFollowsTheMonitoredDevice()
    {
        QFETCH(int, kind);
        test::FakeModem modem;
        Office office("[PORTS]\r\nCOM2=" + modem.devicePath().toLocal8Bit() + "\r\n");
        auto service = std::make_unique<test::ScriptedLineService>();
        // Kept before the service is moved away, so the test can still read the log of line
        // operations.
        test::ScriptedLineService *lines = service.get();
        lines->detail = test::ScriptedLineService::LogDetail::Brief;
        lines->caps[0].LineName = QStringLiteral("线路0");
        lines->caps[0].dwLineFeatures = LINEFEATURE_MAKECALL;
        lines->openedLine = 50;
        // The handle given to the outgoing call; it comes back below as "drop 60", which proves
        // that hanging up drops the very call that was dialled.
        lines->outgoingCall = 60;
        DeviceMonitorParts parts;
        parts.LineService = std::move(service);
        parts.Timings = ModemTimings{400, 400, 3000};
        DeviceMonitor monitor(std::move(parts), nullptr);
        QVERIFY(monitor.registerLines(nullptr));
        QCOMPARE(int(monitor.activeDevice()), int(DeviceNone));

        DeviceChoice device;
        // One choice serves both rows: the line fields count for the telephony line, the port and
        // command fields for the modem. PortIndex counts from zero, so 1 means COM2, the port
        // mapped to the fake modem above.
        device.Kind = DeviceKind(kind);
        device.LineDevice = 0;
        device.LineIndex = 0;
        device.PortIndex = 1;
        device.InitCommand = QStringLiteral("ATZ");
        device.CallerIdCommand = QStringLiteral("AT#CID=1");
        QSignalSpy failed(&monitor, &DeviceMonitor::deviceFailed);
        QVERIFY(monitor.start({device}));
        QCOMPARE(int(monitor.activeDevice()), kind);
        // Starting already opened a device and may have sent its setup commands. Both records are
        // emptied so that only dialling, hanging up and picking up are compared.
        lines->log.clear();
        modem.clearReceived();

        monitor.DialNumber(QStringLiteral("5551234"));
        monitor.HangUp();
        monitor.PickUp();
        if (kind == DeviceTelephonyLine) {
            // Exactly two entries for three requests: PickUp() leaves no trace on a telephony
            // line, and the modem, though mapped to a port, receives nothing.
            QCOMPARE(lines->log, QStringList({QStringLiteral("makecall 5551234"), QStringLiteral("drop 60")}));
            QVERIFY(monitor.CanDial());
            QVERIFY(!monitor.CanPickUp());
            QCOMPARE(modem.received(), QByteArray());
        } else {
            // Modem commands travel over the port and have to be waited for, unlike the scripted
            // log. The order matches the requests: dial, H0 from HangUp(), H1 from PickUp().
            QVERIFY(modem.waitForCommands(3, 5s));
            QCOMPARE(modem.commands(), QList<QByteArray>({"ATDT5551234", "H0", "H1"}));
            QVERIFY(monitor.CanDial());
            QVERIFY(monitor.CanPickUp());
            QVERIFY(lines->log.isEmpty());
        }
        QCOMPARE(failed.size(), 0);
        QVERIFY(office.boxes.shown.isEmpty());
    }

    // A caller marked 屏蔽 on the modem: nothing is shown or sounded, the call
    // is logged with its mark, and the modem picks up and hangs up only when
    // the user switched that on.
    void blockedCallerOnTheModem_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QList<QByteArray>>("commands");
        QTest::newRow("off by default") << QByteArray() << QList<QByteArray>();
        QTest::newRow("switched off") << QByteArray("[MARKS]\r\nHANGUP=0\r\n") << QList<QByteArray>();
        // Picking up comes first, then hanging up, so the list is ordered: ATH1, then ATH0.
        QTest::newRow("switched on") << QByteArray("[MARKS]\r\nHANGUP=1\r\n") << QList<QByteArray>({"ATH1", "ATH0"});
    }

    void blockedCallerOnTheModem()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QList<QByteArray>, commands);
        test::FakeModem modem;
        Office office(settings + "[PORTS]\r\nCOM2=" + modem.devicePath().toLocal8Bit() + "\r\n");
        // The mark is stored without a country code while the modem reports +8613912345678, so the
        // caller is blocked only if the number is normalized before the marks are searched.
        office.dir.write(QStringLiteral("Marks.csv"), QStringLiteral("号码,标记\r\n13912345678,屏蔽\r\n").toUtf8());
        DeviceMonitorParts parts;
        parts.LineService = std::make_unique<test::ScriptedLineService>();
        parts.Timings = ModemTimings{400, 400, 3000, 300};
        DeviceMonitor monitor(std::move(parts), nullptr);
        QSignalSpy presented(&monitor.session().CallerInfo(), &CCallerInfo::presented);
        QSignalSpy blocked(&monitor.session().CallerInfo(), &CCallerInfo::blocked);
        DeviceChoice device;
        device.Kind = DeviceModem;
        device.PortIndex = 1;
        device.InitCommand = QStringLiteral("ATZ");
        device.CallerIdCommand = QStringLiteral("AT#CID=1");
        QVERIFY(monitor.start({device}));
        // Drops the setup commands sent by start(), which would otherwise be taken for an answer
        // to the blocked call.
        modem.clearReceived();

        modem.send(test::FakeModem::callerIdBlock("+8613912345678"));
        QTRY_COMPARE_WITH_TIMEOUT(blocked.size(), 1, 5000);
        const QList<CallLogRecord> log = CCallLog().ReadCallRecords();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().Remark, QStringLiteral("屏蔽"));
        if (commands.isEmpty()) {
            // An empty list would match at once and prove nothing, so the test lets time pass with
            // the event loop running and then checks that still no command was sent.
            QTest::qWait(800);
            QCOMPARE(modem.commands(), commands);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(modem.commands(), commands, 5000);
        }
        // Checked last, after the waits above, so that a presentation arriving later than the
        // blocked signal is caught as well.
        QCOMPARE(presented.size(), 0);
        QVERIFY(!office.sound.played.contains(office.dir.file(QStringLiteral("coming.wav"))));
        QVERIFY(office.boxes.shown.isEmpty());
    }

    // The modem's number is read once where the call enters: "+1 …" stays a
    // foreign caller, "+86" finds the customer stored without it.
    void modemNumberIsReadWhereTheCallEnters_data()
    {
        QTest::addColumn<QByteArray>("reported");
        QTest::addColumn<QString>("shown");
        // The plus sign becomes 00, so +14155552671 is shown as 0014155552671. In the next rows
        // the blanks used for grouping are dropped, and a leading +86 disappears entirely, leaving
        // 13912345678.
        QTest::newRow("foreign") << QByteArray("+14155552671") << QStringLiteral("0014155552671");
        QTest::newRow("foreign, grouped") << QByteArray("+1 415 555 2671") << QStringLiteral("0014155552671");
        QTest::newRow("+86 mobile") << QByteArray("+86 139 1234 5678") << QStringLiteral("13912345678");
    }
    void modemNumberIsReadWhereTheCallEnters()
    {
        QFETCH(QByteArray, reported);
        QFETCH(QString, shown);
        test::FakeModem modem;
        Office office("[PORTS]\r\nCOM2=" + modem.devicePath().toLocal8Bit() + "\r\n");
        DeviceMonitorParts parts;
        parts.LineService = std::make_unique<test::ScriptedLineService>();
        parts.Timings = ModemTimings{400, 400, 3000, 300};
        DeviceMonitor monitor(std::move(parts), nullptr);
        QList<CallerPresentation> presented;
        connect(&monitor.session().CallerInfo(), &CCallerInfo::presented, this,
                [&](const CallerPresentation &p) { presented << p; });
        DeviceChoice device;
        device.Kind = DeviceModem;
        device.PortIndex = 1;
        device.InitCommand = QStringLiteral("ATZ");
        device.CallerIdCommand = QStringLiteral("AT#CID=1");
        QVERIFY(monitor.start({device}));
        modem.send(test::FakeModem::callerIdBlock(reported));
        QTRY_COMPARE_WITH_TIMEOUT(presented.size(), 1, 5000);
        QCOMPARE(presented.at(0).Number, shown);
        // value(0) yields an empty record when the log has none, so a missing entry fails the
        // comparison instead of reading past the end of the list.
        QCOMPARE(CCallLog().ReadCallRecords().value(0).Number, shown);
        // Both directions are tested: a number shown with 00 must be classed as international, and
        // one without it must not.
        QCOMPARE(presented.at(0).Caller.Kind == NumberKind::International, shown.startsWith(QLatin1String("00")));
        // The list filled by the lambda was declared after the monitor and is destroyed before it,
        // so the monitor is closed while the list still exists.
        monitor.close();
    }

    // Two line devices at once: each opens with a line object of its own, a
    // call on either takes the session's road, and stopping closes both.
    void twoLinesAtOnce()
    {
        TwoLines f;
        QVERIFY(f.monitor->registerLines(nullptr));
        const QList<DeviceChoice> devices = f.bothLines();
        QCOMPARE(devices.size(), 2);
        // The spies are in place before start(), which reports the outcome for each device before
        // it returns; the counts can therefore be read without waiting.
        QSignalSpy opened(f.monitor.get(), &DeviceMonitor::deviceOpened);
        QSignalSpy notOpened(f.monitor.get(), &DeviceMonitor::deviceNotOpened);
        QVERIFY(f.monitor->start(devices));
        QCOMPARE(opened.size(), 2);
        QCOMPARE(notOpened.size(), 0);
        QVERIFY(f.yac->isOpen());
        QVERIFY(f.ncid->isOpen());
        // Two separate objects, each holding its own device number. With a shared one, selecting
        // the second device would replace the first.
        QVERIFY(f.monitor->lineObject(0) != f.monitor->lineObject(1));
        QCOMPARE(f.monitor->lineObject(0)->GetCurrentDevice(), 0u);
        QCOMPARE(f.monitor->lineObject(1)->GetCurrentDevice(), 1u);

        QStringList lines;
        connect(&f.monitor->notifier(), &CallNotifier::incomingCall, this,
                [&](const IncomingCall &c) { lines << c.Line; });
        f.yacCall("13800138000");
        f.ncidCall("13912345678");
        // Waiting for the log covers both routes at once. Its numbers come back sorted, so it does
        // not matter whether the YAC or the NCID call gets through first.
        QTRY_COMPARE_WITH_TIMEOUT(Office::loggedNumbers(),
                                  QStringList({QStringLiteral("13800138000"), QStringLiteral("13912345678")}), 10000);
        QCOMPARE(lines.size(), 2);
        // SHOP is the LINE field of the NCID message, so the line named on a call is the one the
        // server reported, not the name of the provider.
        QVERIFY(lines.contains(QStringLiteral("SHOP")));

        QSignalSpy stopped(f.monitor.get(), &DeviceMonitor::monitoringStopped);
        f.monitor->stop();
        QCOMPARE(stopped.size(), 1);
        QVERIFY(!f.yac->isOpen());
        QVERIFY(!f.ncid->isOpen());
        // The server's end learns of the closed connection only through the event loop, hence the
        // wait, while isOpen() on the providers changes within stop().
        QTRY_COMPARE_WITH_TIMEOUT(f.ncidClient->state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(f.office.boxes.shown.isEmpty());
    }

    void dialBackOnTheCallsOwnLine();
    void modemAndTwoNcidLinesTogether();

    // One of two lines cannot open: it is reported by its name with the
    // system's words, the other is monitored all the same.
    void oneLineThatCannotOpenLeavesTheOther()
    {
        // Another program holds the YAC port on loopback.
        QTcpServer squatter;
        // Must be listening before TwoLines is built, because its port goes into the YAC settings,
        // and must stay alive until start() has tried to open that port.
        QVERIFY(squatter.listen(QHostAddress(QHostAddress::LocalHost), 0));
        TwoLines f(QByteArray::number(squatter.serverPort()));
        QVERIFY(f.monitor->registerLines(nullptr));
        const QList<DeviceChoice> devices = f.bothLines();
        QSignalSpy opened(f.monitor.get(), &DeviceMonitor::deviceOpened);
        QSignalSpy notOpened(f.monitor.get(), &DeviceMonitor::deviceNotOpened);
        QVERIFY(f.monitor->start(devices));

        QCOMPARE(notOpened.size(), 1);
        // LineDevice is optional. The fallback 99 matches neither device, so a missing value shows
        // up as a failed comparison.
        QCOMPARE(notOpened[0][0].value<DeviceChoice>().LineDevice.value_or(99), 0u);
        const QString message = notOpened[0][1].toString();
        const QString name = QStringLiteral("YAC来电监听 127.0.0.1:%1").arg(squatter.serverPort());
        // Only the beginning is compared: the line's name, then the system's text for a line
        // already allocated. Passing both strings to one arg() call replaces the markers together,
        // so a percent sign within the name cannot be taken for a marker.
        QVERIFY2(message.startsWith(QStringLiteral("来电设备“%1”无法打开，没有开始监控。\n\n%2")
                                        .arg(name, CTAPILine::GetErrorText(quint32(LINEERR_ALLOCATED)))),
                 qPrintable(message));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0][0].value<DeviceChoice>().LineDevice.value_or(99), 1u);
        QVERIFY(!f.yac->isOpen());
        QVERIFY(f.ncid->isOpen());
        // The first device is the chosen one, whether it opened or not.
        QCOMPARE(int(f.monitor->activeDevice()), int(DeviceTelephonyLine));

        // A call on the remaining line proves that it is really monitored, beyond merely being
        // open.
        f.ncidCall("13912345678");
        QTRY_COMPARE_WITH_TIMEOUT(Office::loggedNumbers(), QStringList{QStringLiteral("13912345678")}, 10000);
        f.monitor->stop();
        QVERIFY(!f.ncid->isOpen());
    }
};

// Dialling back goes to the line the call came in on; a call without a line
// device goes to the modem when it is monitored, else to the first device.
void TestDeviceMonitor::dialBackOnTheCallsOwnLine()
{
    Office office;
    // Declared before the monitor, so it outlives the providers that write to it through a
    // reference.
    QStringList dialled;
    auto service = std::make_unique<LocalLineService>();
    service->addProvider(std::make_unique<DialingProvider>(QStringLiteral("一号线"), dialled));
    service->addProvider(std::make_unique<DialingProvider>(QStringLiteral("二号线"), dialled));
    DeviceMonitorParts parts;
    parts.LineService = std::move(service);
    DeviceMonitor monitor(std::move(parts), nullptr);
    QVERIFY(monitor.registerLines(nullptr));
    QList<DeviceChoice> devices;
    for (const TapiLineEntry &entry : monitor.lines()) {
        DeviceChoice line;
        line.LineDevice = entry.Device;
        line.LineIndex = int(devices.size());
        devices << line;
    }
    QVERIFY(monitor.start(devices));
    // The first line object also describes lines: it may have another device selected.
    monitor.describeLine(1u);

    monitor.DialBack(QStringLiteral("5551"), 1);
    monitor.DialBack(QStringLiteral("5552"), 0);
    monitor.DialBack(QStringLiteral("5553"), -1);
    monitor.DialBack(QStringLiteral("5554"), 7);
    QCOMPARE(dialled, (QStringList{QStringLiteral("二号线 5551"), QStringLiteral("一号线 5552"),
                                   QStringLiteral("一号线 5553"), QStringLiteral("一号线 5554")}));
    QVERIFY(monitor.CanDialBack(0));
    QVERIFY(monitor.CanDialBack(1));
    // Both are stored: the first as the chosen line, the second in the list.
    QCOMPARE(CDeviceSettings().ReadMoreDevices(StoredDevice{DeviceTelephonyLine, 0, 0, 0}),
             (QList<StoredDevice>{StoredDevice{DeviceTelephonyLine, 1, 0, 0}}));
    monitor.stop();
}

// A modem on a serial port and an NCID server watching two phone lines,
// monitored together: callers overlap on all three; each call is presented on
// its own line with the name its line sent, logged once, and the lines that
// ring are known until their calls end.
void TestDeviceMonitor::modemAndTwoNcidLinesTogether()
{
    test::FakeModem modem;
    QTcpServer ncidServer;
    QVERIFY(ncidServer.listen(QHostAddress(QHostAddress::LocalHost)));
    // YAC is switched off so that the NCID client becomes device 0, the number the choice below
    // refers to.
    Office office("[PORTS]\r\nCOM2=" + modem.devicePath().toLocal8Bit() +
                  "\r\n[YAC]\r\nENABLED=0\r\n[NCID]\r\nHOST=127.0.0.1\r\nPORT=" +
                  QByteArray::number(ncidServer.serverPort()) + "\r\n");
    DeviceMonitorParts parts;
    parts.LineService = createStandardLineService();
    parts.Timings = ModemTimings{400, 400, 3000};
    DeviceMonitor monitor(std::move(parts), nullptr);
    QVERIFY(monitor.registerLines(nullptr));
    QCOMPARE(monitor.lines().size(), 2); // the NCID client and the SIP extension not yet set up
    QCOMPARE(monitor.lines().first().Name, QStringLiteral("NCID服务器 127.0.0.1:%1").arg(ncidServer.serverPort()));

    DeviceChoice ncid;
    ncid.LineDevice = 0;
    ncid.LineIndex = 0;
    DeviceChoice com2;
    com2.Kind = DeviceModem;
    com2.PortIndex = 1;
    com2.InitCommand = QStringLiteral("ATZ");
    com2.CallerIdCommand = QStringLiteral("AT#CID=1");
    QSignalSpy failed(&monitor, &DeviceMonitor::deviceFailed);
    // The order matters: the first device in the list is the one stored as chosen, the modem goes
    // into the list of further devices.
    QVERIFY(monitor.start({ncid, com2}));
    // Waits for the reset and the caller ID command, so the modem is set up before it reports a
    // call.
    QVERIFY(modem.waitForCommands(2, 5s));
    QCOMPARE(failed.size(), 0);

    QStringList presented;
    connect(&monitor.session().CallerInfo(), &CCallerInfo::presented, this, [&](const CallerPresentation &p) {
        // Joins number, line and sent name in one string, such as "13912345678 SHOP 李四", so a name
        // or line attached to the wrong caller shows up in a single comparison.
        presented << QStringLiteral("%1 %2 %3").arg(p.Number, p.Origin.Line, p.Origin.SentName);
    });
    QStringList ringing;
    connect(&monitor.session(), &CCallSession::ringingLinesChanged, this,
            [&](const QStringList &lines) { ringing = lines; });

    QVERIFY(ncidServer.waitForNewConnection(10000));
    std::unique_ptr<QTcpSocket> client(ncidServer.nextPendingConnection());
    // Both lines ring before either caller is known; only SHOP gets its caller now. HOME's number
    // is held back until the modem's call has come in between, which makes the calls overlap.
    client->write("200 Server: ncidd (NCID) 1.14\r\n300 End of connection startup\r\n"
                  "CIDINFO: *LINE*HOME*RING*1*TIME*1620*\r\nCIDINFO: *LINE*SHOP*RING*1*TIME*1620*\r\n"
                  "CID: *DATE*12152026*TIME*1620*LINE*SHOP*NMBR*13912345678*MESG*NONE*NAME*李四*\r\n");
    // Socket and serial port are independent sources, so each presentation is awaited before the
    // next call is sent. That fixes the order compared below.
    QTRY_COMPARE_WITH_TIMEOUT(presented.size(), 1, 10000);
    modem.send("\r\nRING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNAME = Wang Wu\r\nNMBR = 13700000001\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(presented.size(), 2, 10000);
    client->write("CID: *DATE*12152026*TIME*1620*LINE*HOME*NMBR*13800138000*MESG*NONE*NAME*张三*\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(presented.size(), 3, 10000);
    QCOMPARE(presented,
             (QStringList{QStringLiteral("13912345678 SHOP 李四"), QStringLiteral("13700000001 COM2 Wang Wu"),
                          QStringLiteral("13800138000 HOME 张三")}));
    // The order is that of the presented callers, not of the first rings: HOME was reported
    // ringing before SHOP, yet stands last because its caller came last.
    QCOMPARE(ringing, (QStringList{QStringLiteral("SHOP"), QStringLiteral("COM2"), QStringLiteral("HOME")}));
    QCOMPARE(Office::loggedNumbers(), (QStringList{QStringLiteral("13700000001"), QStringLiteral("13800138000"),
                                                   QStringLiteral("13912345678")}));

    // The shop's caller hangs up: only the others still ring.
    client->write("HUP: *DATE*12152026*TIME*1621*LINE*SHOP*NMBR*13912345678*MESG*NONE*NAME*李四*\r\n");
    // The message names line and number of the ended call; removing SHOP must leave the other two
    // in their order.
    QTRY_COMPARE_WITH_TIMEOUT(ringing, (QStringList{QStringLiteral("COM2"), QStringLiteral("HOME")}), 10000);

    // Both are stored: the NCID line as the chosen device, the modem with it.
    const DeviceSettingsValues first = CDeviceSettings().ReadAll();
    QCOMPARE(first.DevType, int(DeviceTelephonyLine));
    QCOMPARE(first.DevNum, 0);
    // The second field holds the device within its kind: the line device for a telephony line, the
    // port index for a modem. Here 1 is COM2.
    QCOMPARE(CDeviceSettings().ReadMoreDevices(StoredDevice{DeviceTelephonyLine, 0, 0, 0}),
             (QList<StoredDevice>{StoredDevice{DeviceModem, 1, 0, 0}}));
    QVERIFY(office.boxes.shown.isEmpty());
    // Closed while the lists captured by the lambdas still exist, since they are destroyed before
    // the monitor.
    monitor.close();
}

// Supplies main() with the application object that sockets and signals need. The moc output is
// included after it because a Q_OBJECT class defined in a source file has no header from which it
// could be built separately.
QTEST_MAIN(TestDeviceMonitor)
#include "tst_devicemonitor.moc"
