/*
 * Runs CModemControl against a FakeModem over a real serial port: finding the modem's port,
 * starting and testing it, monitoring, dialling, rejecting, and losing the device. A Rig connects
 * the parts: bytes go from FakeModem through PosixSerialPort to CModemControl, which reads the
 * replies itself during a command dialogue and passes monitored text to the decoder; calls then
 * come out of the CallNotifier. Monitoring starts with StartModem and ends with ClosePort or the
 * loss of the device. Failures to start or test are returned as text, failures in later use come
 * by the failed signal.
 */
#include "callid/CallNotifications.h"
#include "callid/CallerIdDecoder.h"
#include "callid/ModemControl.h"
#include "platform/SerialPort.h"
#include "support/FakeModem.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace quorix;
using namespace quorix::test;
using namespace std::chrono_literals;

using Answer = FakeModem::Answer;
// Lets the enum stand in a table column and be read by QFETCH; the macro has to be outside any
// namespace.
Q_DECLARE_METATYPE(FakeModem::Answer)

namespace {

const QString kInitFailedStart = QStringLiteral("Modem初始化失败,请重新设置初始化指令.");
const QString kCallerIdNoAnswer = QStringLiteral("打开来显示功能失败.");
const QString kCallerIdRefused =
    QStringLiteral("无法打开来显示功能,请重新设置。\r\n\r\n如果重试所有指令都不成功，表明的Modem不支持来电显示.");

// The main window's side of the modem: a real port on COM1..COM8 as [PORTS]
// maps them (no system devices), the decoder, the notifier, the failures it is told.
// Pauses are longer than the real ones so a loaded machine still answers in time;
// a late modem answers well after them.
struct Rig {
    explicit Rig(const QList<QString> &devices)
    {
        setSystemSerialDevicesOverride([] { return QStringList(); });
        QByteArray ini = "[PORTS]\r\n";
        for (int n = 0; n < devices.size(); ++n)
            ini += "COM" + QByteArray::number(n + 1) + '=' + devices[n].toUtf8() + "\r\n";
        // Written after the port object is built, which works because the mapping is consulted
        // when a port is opened; unpluggedWhileMonitoring relies on that again when it replaces
        // the file.
        dir.write(QStringLiteral("sysset.ini"), ini);
        modem.SetTimings(ModemTimings{400, 400, 3000});
        QObject::connect(&notifier, &CallNotifier::incomingCall,
                         [this](const IncomingCall &call) { calls.append(call.Number); });
        QObject::connect(&notifier, &CallNotifier::ringing, [this](int tag) { rings.append(tag); });
        QObject::connect(&modem, &CModemControl::failed, [this](const QString &message) { failures.append(message); });
    }
    // The override is global to the process. A failed QCOMPARE returns from the test function, so
    // the destructor still takes the override back before the next test.
    ~Rig() { setSystemSerialDevicesOverride({}); }

    // The start's failure text, empty when it succeeded; a result that
    // contradicts its text comes back marked, so that no comparison passes.
    QString start(int portIndex, const QString &init = QStringLiteral("ATZ"),
                  const QString &callerId = QStringLiteral("AT#CID=1"))
    {
        QString error;
        if (modem.StartModem(portIndex, init, callerId, &error))
            return error.isEmpty() ? QString() : QStringLiteral("started, yet: ") + error;
        return error.isEmpty() ? QStringLiteral("failed without a text") : error;
    }

    // The probe run from the event loop; its outcome, -1 when none came.
    int findFromEventLoop()
    {
        // The spy has to exist before the start: when no port can be opened the outcome may come
        // within StartFindModemPort itself, which the isEmpty test below allows for.
        QSignalSpy found(&modem, &CModemControl::modemPortFound);
        modem.StartFindModemPort();
        if (found.isEmpty() && !found.wait(20000))
            return -1;
        // More than one outcome, or a probe still marked as running after its outcome, also counts
        // as -1.
        return found.size() == 1 && !modem.FindingModemPort() ? found[0][0].toInt() : -1;
    }
    int find(bool fromEventLoop) { return fromEventLoop ? findFromEventLoop() : modem.FindModemPort(); }

    // Order matters: modem works on port, decoder and notifier by reference and has to be
    // destroyed before them, and dir keeps the ini file as long as any of them lives.
    TempProgramDir dir;
    PosixSerialPort port;
    CCallerIdDecoder decoder;
    CallNotifier notifier;
    CModemControl modem{port, decoder, notifier};
    QList<QByteArray> calls;
    QList<int> rings;
    QStringList failures;
};

QString missing(int n) { return QStringLiteral("/dev/quorix-missing-%1").arg(n); }

} // namespace

// Each test builds its own Rig, so no open port or recorded call passes to the next. Where a
// FakeModem stands above the Rig, the Rig with its port is destroyed first, while the device still
// exists.
class TestModemControl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void findsTheModemOnCom3();
    void findPassesOverPortsThatDoNotSayOk_data();
    void findPassesOverPortsThatDoNotSayOk();
    void findFromEventLoopLetsItRun();
    void closingEndsTheProbe();
    void startModem_data();
    void startModem();
    void startModemOnOpenPortDoesNothing();
    void startModemOnMissingPort();
    void portInUse();
    void testModem_data();
    void testModem();
    void closingMonitoredPort();
    void callerIdBlockInPieces_data();
    void callerIdBlockInPieces();
    void ringTextIsNoCall();
    void dialHangUpPickUp();
    void rejectCall();
    void dialOnClosedPort();
    void unpluggedWhileMonitoring();
};

void TestModemControl::findsTheModemOnCom3()
{
    FakeModem fake;
    Rig rig({missing(1), missing(2), fake.devicePath()});
    // The result is the COM number, counted from 1; StartModem takes an index counted from 0.
    QCOMPARE(rig.modem.FindModemPort(), 3);
    QVERIFY(!rig.port.PortOpen());
    QCOMPARE(fake.commands(), QList<QByteArray>{"AT"});
    QVERIFY(rig.failures.isEmpty());
    // Closed for real: the device is free again.
    PosixSerialPort other;
    other.SetCommPort(3);
    other.SetPortOpen(true);
}

void TestModemControl::findPassesOverPortsThatDoNotSayOk_data()
{
    QTest::addColumn<bool>("fromEventLoop");
    QTest::addColumn<Answer>("first");
    QTest::addColumn<Answer>("second");
    QTest::addColumn<int>("expected");
    // The blocking probe and the one from the event loop find the same.
    for (const bool fromEventLoop : {false, true}) {
        const char *way = fromEventLoop ? "event loop" : "blocking";
        QTest::addRow("%s: echo without OK", way) << fromEventLoop << Answer::EchoOnly << Answer::Ok << 2;
        QTest::addRow("%s: ERROR", way) << fromEventLoop << Answer::Error << Answer::Ok << 2;
        QTest::addRow("%s: silent", way) << fromEventLoop << Answer::Nothing << Answer::Ok << 2;
        QTest::addRow("%s: OK too late", way) << fromEventLoop << Answer::Late << Answer::Ok << 2;
        QTest::addRow("%s: first port answers", way) << fromEventLoop << Answer::Ok << Answer::Ok << 1;
        QTest::addRow("%s: no modem at all", way) << fromEventLoop << Answer::EchoOnly << Answer::Nothing << 0;
    }
}

void TestModemControl::findPassesOverPortsThatDoNotSayOk()
{
    QFETCH(bool, fromEventLoop);
    QFETCH(Answer, first);
    QFETCH(Answer, second);
    QFETCH(int, expected);
    FakeModem one;
    FakeModem two;
    one.setDefaultAnswer(first);
    // Long after the pauses the Rig sets, so the OK comes when the probe has already given up on
    // this port and must not count.
    one.setLateDelay(2500ms);
    two.setDefaultAnswer(second);
    Rig rig({one.devicePath(), two.devicePath()});
    QCOMPARE(rig.find(fromEventLoop), expected);
    QVERIFY(!rig.port.PortOpen());
    QCOMPARE(one.commands(), QList<QByteArray>{"AT"});
    // The probe stops at the first OK, so the second port is not even written to when the first
    // one answers.
    QCOMPARE(two.commands().size(), expected == 1 ? 0 : 1);
}

// The window keeps answering while the ports are asked; what a port sends
// meanwhile is its answer, never a call.
void TestModemControl::findFromEventLoopLetsItRun()
{
    FakeModem mute;
    FakeModem fake;
    mute.setDefaultAnswer(Answer::Nothing);
    Rig rig({missing(1), mute.devicePath(), fake.devicePath()});
    QSignalSpy found(&rig.modem, &CModemControl::modemPortFound);
    rig.modem.StartFindModemPort();
    QVERIFY(rig.modem.FindingModemPort());
    QVERIFY(found.isEmpty());
    // The missing COM1 is passed over within the start itself, so COM2 is already open when it
    // returns.
    QVERIFY(rig.port.PortOpen());
    QCOMPARE(rig.port.CommPort(), 2);
    bool ranMeanwhile = false;
    // The timer can fire during the probe only if events are handled while it waits for an answer;
    // a blocking probe would leave ranMeanwhile false.
    QTimer::singleShot(0, [&] { ranMeanwhile = rig.modem.FindingModemPort(); });
    QVERIFY(mute.waitForCommands(1, 5s));
    // Sent after the AT has arrived, so it falls into the wait for an answer: a block without OK
    // makes the port a miss, and rig.calls must stay empty.
    mute.send(FakeModem::callerIdBlock("013800138000"));
    QVERIFY(found.wait(20000));
    QVERIFY(ranMeanwhile);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found[0][0].toInt(), 3);
    QVERIFY(!rig.modem.FindingModemPort());
    QVERIFY(!rig.port.PortOpen());
    QCOMPARE(mute.commands(), QList<QByteArray>{"AT"});
    QCOMPARE(fake.commands(), QList<QByteArray>{"AT"});
    QVERIFY(rig.calls.isEmpty());
    // A second start after the outcome probes again.
    QCOMPARE(rig.findFromEventLoop(), 3);
}

// Closing the port (the program ends) ends the probe: no more ports are
// opened and no outcome is told.
void TestModemControl::closingEndsTheProbe()
{
    FakeModem mute;
    FakeModem fake;
    // Keeps the probe waiting on COM1, so the close falls in the middle of it; the modem on COM2
    // would have said OK.
    mute.setDefaultAnswer(Answer::Nothing);
    Rig rig({mute.devicePath(), fake.devicePath()});
    QSignalSpy found(&rig.modem, &CModemControl::modemPortFound);
    rig.modem.StartFindModemPort();
    QVERIFY(rig.modem.FindingModemPort());
    rig.modem.ClosePort();
    QVERIFY(!rig.modem.FindingModemPort());
    QVERIFY(!rig.port.PortOpen());
    QVERIFY(!found.wait(1000)); // well past the probe's pause
    QVERIFY(fake.commands().isEmpty());
    // The port is free again.
    PosixSerialPort other;
    other.SetCommPort(1);
    other.SetPortOpen(true);
}

void TestModemControl::startModem_data()
{
    QTest::addColumn<QString>("init");
    QTest::addColumn<Answer>("initAnswer");
    QTest::addColumn<Answer>("callerIdAnswer");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QString>("failure");

    const QString atz = QStringLiteral("ATZ");
    const QList<QByteArray> both{"ATZ", "AT#CID=1"};
    // A failed initialisation ends the dialogue: the caller-ID command is not sent after it.
    const QList<QByteArray> initOnly{"ATZ"};
    QTest::newRow("success") << atz << Answer::Ok << Answer::Ok << true << both << QString();
    QTest::newRow("success without echo") << atz << Answer::Ok << Answer::Ok << false << both << QString();
    QTest::newRow("init ERROR") << atz << Answer::Error << Answer::Ok << true << initOnly << kInitFailedStart;
    QTest::newRow("init silent") << atz << Answer::Nothing << Answer::Ok << true << initOnly << kInitFailedStart;
    QTest::newRow("init echo only") << atz << Answer::EchoOnly << Answer::Ok << true << initOnly << kInitFailedStart;
    QTest::newRow("caller-ID ERROR") << atz << Answer::Ok << Answer::Error << true << both << kCallerIdRefused;
    QTest::newRow("caller-ID silent") << atz << Answer::Ok << Answer::Nothing << true << both << kCallerIdNoAnswer;
    // The OK is too late in this row and the next, but the echo decides the text: with it
    // something came in time that was not OK, so the modem counts as refusing; without it nothing
    // came, so it counts as silent.
    QTest::newRow("caller-ID late, echoed") << atz << Answer::Ok << Answer::Late << true << both << kCallerIdRefused;
    QTest::newRow("caller-ID late, no echo") << atz << Answer::Ok << Answer::Late << false << both << kCallerIdNoAnswer;
    // Lower case, double blanks and the blank at the end must reach the modem unchanged.
    QTest::newRow("hand-typed init sent as typed")
        << QStringLiteral("at&f e0 v1  S0=0 ") << Answer::Ok << Answer::Ok << true
        << QList<QByteArray>{"at&f e0 v1  S0=0 ", "AT#CID=1"} << QString();
}

void TestModemControl::startModem()
{
    QFETCH(QString, init);
    QFETCH(Answer, initAnswer);
    QFETCH(Answer, callerIdAnswer);
    QFETCH(bool, echo);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QString, failure);
    FakeModem fake;
    fake.setEcho(echo);
    fake.setLateDelay(3000ms);
    // left(2) follows the case of the row's command, AT or at. AT#CID=1 begins with AT as well, so
    // the rows need the answer set for AT#CID to hold for it instead.
    fake.answer(init.toLatin1().left(2), initAnswer);
    fake.answer("AT#CID", callerIdAnswer);
    Rig rig({missing(1), fake.devicePath()});

    // Index 1 is COM2, where the modem is; COM1 has no device, so an index off by one would show
    // as a failure.
    QCOMPARE(rig.start(1, init), failure);

    QVERIFY(rig.port.PortOpen()); // also after a failure
    QCOMPARE(fake.commands(), sent);
    QByteArray wire;
    for (const QByteArray &command : sent)
        wire += command + '\r';
    QCOMPARE(fake.received(), wire); // each command followed by one CR, nothing else
    QVERIFY(rig.failures.isEmpty());
    // Replies the dialogue read never reach the decoder; a late one is harmless.
    QTest::qWait(200);
    QVERIFY(rig.calls.isEmpty());
}

void TestModemControl::startModemOnOpenPortDoesNothing()
{
    FakeModem fake;
    Rig rig({fake.devicePath()});
    QCOMPARE(rig.start(0, QStringLiteral("ATZ"), QStringLiteral("AT+VCID=1")), QString());
    QVERIFY(rig.port.PortOpen());
    QVERIFY(fake.waitForCommands(2, 5s));
    // Cleared after both commands have arrived, so that any byte of the second start would show
    // below; it returns success without sending AT&F.
    fake.clearReceived();

    QCOMPARE(rig.start(0, QStringLiteral("AT&F")), QString());
    QTest::qWait(300);
    QCOMPARE(fake.received(), QByteArray());
    QVERIFY(rig.failures.isEmpty());
    QVERIFY(rig.port.PortOpen());
}

void TestModemControl::startModemOnMissingPort()
{
    Rig rig({missing(1)});
    QCOMPARE(rig.start(0), QStringLiteral("COM1 (%1): No such file or directory").arg(missing(1)));
    QVERIFY(!rig.port.PortOpen());

    QCOMPARE(rig.start(4), QStringLiteral("COM5: No such device"));
    QVERIFY(rig.failures.isEmpty());
}

void TestModemControl::portInUse()
{
    FakeModem held;
    FakeModem free;
    Rig rig({held.devicePath(), free.devicePath()});
    // A fresh port stands at COM1 without SetCommPort, which here is the device of held.
    PosixSerialPort otherProgram;
    otherProgram.SetPortOpen(true);

    // A busy port is passed over like a missing one, and nothing is written to the device its
    // owner is using.
    QCOMPARE(rig.modem.FindModemPort(), 2);
    QCOMPARE(held.received(), QByteArray());

    QCOMPARE(rig.start(0), QStringLiteral("COM1 (%1): Device or resource busy").arg(held.devicePath()));
    QVERIFY(!rig.port.PortOpen());
    QCOMPARE(held.received(), QByteArray());
}

void TestModemControl::testModem_data()
{
    QTest::addColumn<Answer>("initAnswer");
    QTest::addColumn<Answer>("callerIdAnswer");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QList<QByteArray>>("sent");
    const QList<QByteArray> both{"ATZ", "AT#CLS=8#CID=1"};
    const QList<QByteArray> initOnly{"ATZ"};
    QTest::newRow("success") << Answer::Ok << Answer::Ok << QString() << both;
    // Unlike StartModem, TestModem tells silence and ERROR apart for the initialisation too.
    QTest::newRow("init silent") << Answer::Nothing << Answer::Ok << QStringLiteral("初始化失败.") << initOnly;
    QTest::newRow("init ERROR") << Answer::Error << Answer::Ok << QStringLiteral("初始化失败,请重新设置初始化指令.")
                                << initOnly;
    QTest::newRow("caller-ID silent") << Answer::Ok << Answer::Nothing << kCallerIdNoAnswer << both;
    QTest::newRow("caller-ID ERROR") << Answer::Ok << Answer::Error << kCallerIdRefused << both;
}

void TestModemControl::testModem()
{
    QFETCH(Answer, initAnswer);
    QFETCH(Answer, callerIdAnswer);
    QFETCH(QString, failure);
    QFETCH(QList<QByteArray>, sent);
    FakeModem fake;
    fake.answer("ATZ", initAnswer);
    fake.answer("AT#CLS", callerIdAnswer);
    Rig rig({fake.devicePath()});

    QString error;
    QCOMPARE(rig.modem.TestModem(0, QStringLiteral("ATZ"), QStringLiteral("AT#CLS=8#CID=1"), &error),
             failure.isEmpty());
    QCOMPARE(error, failure);
    QCOMPARE(fake.commands(), sent);
    // Open until the result has been told.
    QVERIFY(rig.port.PortOpen());
    // TestModem leaves the port open also after a failure, so its caller has to close it.
    rig.modem.ClosePort();
    QVERIFY(!rig.modem.PortOpen());
    QVERIFY(rig.failures.isEmpty());
    PosixSerialPort other; // released for real
    other.SetPortOpen(true);
}

void TestModemControl::closingMonitoredPort()
{
    FakeModem fake;
    Rig rig({fake.devicePath()});
    QCOMPARE(rig.start(0), QString());
    QVERIFY(rig.port.PortOpen());
    fake.clearReceived();

    rig.modem.ClosePort();
    QVERIFY(!rig.port.PortOpen());
    QVERIFY(rig.failures.isEmpty());
    QCOMPARE(fake.received(), QByteArray());

    // No calls while closed.
    fake.send(FakeModem::callerIdBlock("5551234"));
    QVERIFY(fake.waitUntilSent(5s));
    QTest::qWait(300);
    QVERIFY(rig.calls.isEmpty());

    // The monitor button opens and initialises anew; the stale block was flushed.
    QCOMPARE(rig.start(0), QString());
    QCOMPARE(fake.commands(), (QList<QByteArray>{"ATZ", "AT#CID=1"}));
    // A number other than the one sent while closed, so a stale block that got through would be
    // seen as an extra or wrong call.
    fake.send(FakeModem::callerIdBlock("5550000"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.calls, QList<QByteArray>{"5550000"}, 5000);
}

void TestModemControl::callerIdBlockInPieces_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("whole block") << 1000;
    QTest::newRow("one character at a time") << 1;
    QTest::newRow("pieces of 5") << 5;
}

void TestModemControl::callerIdBlockInPieces()
{
    QFETCH(int, pieceSize);
    FakeModem fake;
    Rig rig({fake.devicePath()});
    QCOMPARE(rig.start(0), QString());
    QVERIFY(rig.failures.isEmpty());

    fake.sendInPieces(FakeModem::callerIdBlock("5551234"), pieceSize, 3ms);
    QTRY_COMPARE_WITH_TIMEOUT(rig.calls, QList<QByteArray>{"5551234"}, 10000);
    QVERIFY(fake.waitUntilSent(5s));
    // Time for a second call to show up, which the comparison above could not see once it had
    // matched.
    QTest::qWait(200);
    QCOMPARE(rig.calls.size(), 1);
    QVERIFY(rig.rings.isEmpty());
}

void TestModemControl::ringTextIsNoCall()
{
    FakeModem fake;
    Rig rig({fake.devicePath()});
    QCOMPARE(rig.start(0), QString());
    fake.send("\r\nRING\r\n");
    // Pieces of 3 tear the words apart: CR LF R, ING, CR LF CR, LF RI, NG CR, LF. Neither a piece
    // nor the joined text may count as a call.
    fake.sendInPieces("\r\nRING\r\n\r\nRING\r\n", 3, 5ms);
    QVERIFY(fake.waitUntilSent(5s));
    QTest::qWait(300);
    QVERIFY(rig.calls.isEmpty());
    QVERIFY(rig.rings.isEmpty()); // rings come from the ring-indicator line only
    fake.send(FakeModem::callerIdBlock("13912345678"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.calls, QList<QByteArray>{"13912345678"}, 5000);
}

void TestModemControl::dialHangUpPickUp()
{
    FakeModem fake;
    Rig rig({fake.devicePath()});
    QCOMPARE(rig.start(0), QString());
    fake.clearReceived();
    rig.modem.DialNumber(QStringLiteral("05513338888"));
    rig.modem.HangUp();
    rig.modem.PickUp();
    QVERIFY(fake.waitForCommands(3, 5s));
    QCOMPARE(fake.received(), QByteArray("ATDT05513338888\rH0\rH1\r"));

    // A line break would end the dial command and start another one.
    rig.modem.DialNumber(QStringLiteral("555\rATH"));
    QTest::qWait(200);
    // Still three: the number is refused as a whole, so not even the 555 before the line break is
    // dialled.
    QCOMPARE(fake.commands().size(), 3);
    QCOMPARE(rig.failures, QStringList{QStringLiteral("MODEM错误:号码中有不能拨出的控制字符.")});
}

void TestModemControl::rejectCall()
{
    FakeModem fake;
    Rig rig({fake.devicePath()});
    QCOMPARE(rig.start(0), QString());
    fake.send(FakeModem::callerIdBlock("13912345678"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.calls, QList<QByteArray>{"13912345678"}, 5000);
    fake.clearReceived();
    rig.modem.RejectCall();
    // Off hook at once, on hook after the pause, nothing else.
    QVERIFY(fake.waitForCommands(1, 5s));
    // Only the start is compared, because the on-hook command may have arrived as well by the time
    // this is read.
    QVERIFY(fake.received().startsWith("ATH1\r"));
    // The on-hook command comes from the event loop, after the pause.
    QTRY_COMPARE_WITH_TIMEOUT(fake.received(), QByteArray("ATH1\rATH0\r"), 5000);
    QVERIFY(rig.failures.isEmpty());
}

void TestModemControl::dialOnClosedPort()
{
    Rig rig({missing(1)});
    rig.modem.DialNumber(QStringLiteral("5551234"));
    rig.modem.HangUp();
    rig.modem.PickUp();
    // One failure for each of the three commands. The port was never opened, and the text names
    // COM1 without a device path.
    QCOMPARE(rig.failures, QStringList(3, QStringLiteral("MODEM错误:COM1: port is not open")));
}

void TestModemControl::unpluggedWhileMonitoring()
{
    // On the heap so that the device can be gone before its successor is created; the path is
    // copied because the failure text is compared after the unplug.
    auto fake = std::make_unique<FakeModem>();
    const QString device = fake->devicePath();
    Rig rig({device});
    QCOMPARE(rig.start(0), QString());
    QVERIFY(rig.port.PortOpen());

    fake->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(rig.failures.size(), 1, 5000);
    QCOMPARE(rig.failures[0], QStringLiteral("MODEM错误:COM1 (%1): No such device").arg(device));
    QVERIFY(!rig.port.PortOpen());
    // The loss must be told once, not again for each later attempt to read.
    QTest::qWait(300);
    QCOMPARE(rig.failures.size(), 1);

    // Plugged in again (a new device), the monitor button starts afresh.
    fake.reset();
    FakeModem again;
    // The new device may have another path, so COM1 is mapped anew. The start below sends its
    // commands only because the loss closed the port: on an open port StartModem does nothing.
    rig.dir.write(QStringLiteral("sysset.ini"), "[PORTS]\r\nCOM1=" + again.devicePath().toUtf8() + "\r\n");
    QCOMPARE(rig.start(0), QString());
    QCOMPARE(rig.failures.size(), 1);
    QVERIFY(rig.port.PortOpen());
    QCOMPARE(again.commands(), (QList<QByteArray>{"ATZ", "AT#CID=1"}));
}

QTEST_GUILESS_MAIN(TestModemControl)
#include "tst_modemcontrol.moc"
