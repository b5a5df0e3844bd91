/*
 * Checks how COM numbers map to device paths and how a PosixSerialPort behaves on such a path,
 * mostly against a FakeModem. The mapping comes from the [PORTS] keys of a sysset.ini in a
 * TempProgramDir and from a list of system devices, which a case can replace through
 * setSystemSerialDevicesOverride(). The port cases then open by number and compare error texts,
 * terminal flags or the bytes that passed. Received data and the loss of a device are reported by
 * signals, so the cases wait for them with QTRY macros, which keep the event loop running.
 */
#include "platform/Error.h"
#include "platform/SerialPort.h"
#include "support/FakeModem.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <termios.h>

using namespace quorix;
using namespace quorix::test;
using namespace std::chrono_literals;

namespace {

// Runs `action` and returns the text of the quorix::Error it throws (null if none).
template <typename F> QString errorOf(F &&action)
{
    try {
        action();
    } catch (const Error &error) {
        return error.message();
    }
    // Null, not just empty: callers use isNull() to tell that nothing was thrown.
    return QString();
}

} // namespace

class TestSerialPort : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function and each data row, even a failed one, so a
    // replaced device list can't reach the next case.
    void cleanup() { setSystemSerialDevicesOverride({}); }

    void portDevices_data();
    void portDevices();
    void systemDeviceOrder();
    void openErrors();
    void exclusiveUntilClosed();
    void lineSettings();
    void receivesInArrivalOrder();
    void unpluggedWhileOpen();
};

void TestSerialPort::portDevices_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<QStringList>("expected"); // COM1..COM8

    const QStringList none;
    // Stands for a port without a device; QCOMPARE takes a null and an empty QString as equal.
    const QString e;
    const QStringList sys = {QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyUSB0"),
                             QStringLiteral("/dev/ttyS0")};
    QTest::newRow("system devices in order")
        << QByteArray() << sys << QStringList{sys[0], sys[1], sys[2], e, e, e, e, e};
    // COM2 takes ttyACM0 and COM4 takes rfcomm0, which the system list doesn't hold. The devices
    // left, ttyUSB0 and ttyS0, go in order to the lowest ports without a key, COM1 and COM3.
    QTest::newRow("keys first, the rest take what keys left")
        << QByteArray("[PORTS]\r\nCOM2=/dev/ttyACM0\r\nCOM4=/dev/rfcomm0\r\n") << sys
        << QStringList{sys[1], sys[0], sys[2], QStringLiteral("/dev/rfcomm0"), e, e, e, e};
    // Lower-case names and blanks around the equals sign still match.
    QTest::newRow("names without regard to case") << QByteArray("[ports]\r\ncom3 = /dev/ttyUSB7\r\n") << none
                                                  << QStringList{e, e, QStringLiteral("/dev/ttyUSB7"), e, e, e, e, e};
    QTest::newRow("other sections do not count")
        << QByteArray("[SYSSET]\r\nCOM1=/dev/ttyS4\r\n") << none << QStringList{e, e, e, e, e, e, e, e};
}

void TestSerialPort::portDevices()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, system);
    QFETCH(QStringList, expected);
    TempProgramDir dir;
    if (!ini.isEmpty())
        dir.write(QStringLiteral("sysset.ini"), ini);
    // The list is captured by value because the override stays set until cleanup(), after this
    // function's locals are gone.
    setSystemSerialDevicesOverride([system] { return system; });
    QStringList got;
    for (int n = 1; n <= 8; ++n)
        got << CommPortDevice(n);
    QCOMPARE(got, expected);
    // Ports run from 1 to 8; a number on either side gives an empty path, not an error.
    QCOMPARE(CommPortDevice(0), QString());
    QCOMPARE(CommPortDevice(9), QString());
}

void TestSerialPort::systemDeviceOrder()
{
    TempProgramDir root;
    QDir(root.path()).mkpath(QStringLiteral("dev"));
    // ttyACM has no number, and tty0 and ptmx are no serial devices: all three must be missing
    // from the result.
    for (const char *name : {"ttyS0", "ttyS1", "ttyS10", "ttyACM10", "ttyACM2", "ttyACM", "ttyUSB0", "tty0", "ptmx"})
        root.write(QStringLiteral("dev/") + QLatin1String(name), QByteArray());
    // Only ttyS1 and ttyS10 have a UART behind them.
    for (const auto &[name, type] : {std::pair{"ttyS0", "0\n"}, {"ttyS1", "4\n"}, {"ttyS10", "4\n"}}) {
        QDir(root.path()).mkpath(QStringLiteral("sys/") + QLatin1String(name));
        root.write(QStringLiteral("sys/%1/type").arg(QLatin1String(name)), type);
    }
    const QString dev = root.path() + QStringLiteral("dev");
    const QStringList devices = ListSerialDevices(dev, root.path() + QStringLiteral("sys"));
    // ACM devices come first, then USB, then the built-in ports. Within a kind the number decides,
    // not the text, so ttyACM2 stands before ttyACM10. ttyS0 drops out because its type is 0.
    QCOMPARE(devices, (QStringList{dev + QStringLiteral("/ttyACM2"), dev + QStringLiteral("/ttyACM10"),
                                   dev + QStringLiteral("/ttyUSB0"), dev + QStringLiteral("/ttyS1"),
                                   dev + QStringLiteral("/ttyS10")}));

    // A key naming a device through a link keeps it from the ports without a key.
    QVERIFY(QFile::link(dev + QStringLiteral("/ttyACM10"), root.file(QStringLiteral("by-id-modem"))));
    root.write(QStringLiteral("sysset.ini"),
               "[PORTS]\r\nCOM3=" + root.file(QStringLiteral("by-id-modem")).toUtf8() + "\r\n");
    setSystemSerialDevicesOverride([devices] { return devices; });
    // COM3 uses up devices[1] through the link, so ports 1, 2 and 4 get devices 0, 2 and 3. COM3
    // itself reports the path as the key gives it, not the link's target.
    QCOMPARE(CommPortDevice(1), devices[0]);
    QCOMPARE(CommPortDevice(2), devices[2]);
    QCOMPARE(CommPortDevice(3), root.file(QStringLiteral("by-id-modem")));
    QCOMPARE(CommPortDevice(4), devices[3]);
}

void TestSerialPort::openErrors()
{
    TempProgramDir dir;
    dir.write(QStringLiteral("plain.txt"), "not a terminal");
    dir.write(QStringLiteral("sysset.ini"), "[PORTS]\r\nCOM1=/dev/quorix-no-such-port\r\nCOM2=" +
                                                dir.file(QStringLiteral("plain.txt")).toUtf8() + "\r\n");
    // With an empty list, real ports of the machine running the test can't turn up on COM5.
    setSystemSerialDevicesOverride([] { return QStringList(); });
    PosixSerialPort port;

    port.SetCommPort(1);
    QCOMPARE(errorOf([&] { port.SetPortOpen(true); }),
             QStringLiteral("COM1 (/dev/quorix-no-such-port): No such file or directory"));
    QVERIFY(!port.PortOpen());
    port.SetCommPort(2);
    // The file exists, so this is not a missing device: it is refused because terminal calls don't
    // work on a plain file.
    QCOMPARE(errorOf([&] { port.SetPortOpen(true); }),
             QStringLiteral("COM2 (%1): Inappropriate ioctl for device").arg(dir.file(QStringLiteral("plain.txt"))));
    port.SetCommPort(5);
    QCOMPARE(errorOf([&] { port.SetPortOpen(true); }), QStringLiteral("COM5: No such device"));
    QVERIFY(!port.PortOpen());

    // On a closed port only sending is an error. The counts are 0, input is empty, no carrier is
    // seen, and closing again does nothing.
    QCOMPARE(errorOf([&] { port.Output("AT\r"); }), QStringLiteral("COM5: port is not open"));
    QCOMPARE(port.InBufferCount(), 0);
    QCOMPARE(port.OutBufferCount(), 0);
    QCOMPARE(port.Input(), QByteArray());
    QVERIFY(!port.CDHolding());
    QVERIFY(errorOf([&] { port.SetPortOpen(false); }).isNull());
}

void TestSerialPort::exclusiveUntilClosed()
{
    FakeModem modem;
    TempProgramDir dir;
    dir.write(QStringLiteral("sysset.ini"), "[PORTS]\r\nCOM1=" + modem.devicePath().toUtf8() + "\r\n");
    PosixSerialPort first;
    PosixSerialPort second;
    // No SetCommPort() call is needed, since a new port starts on COM1.
    first.SetPortOpen(true);
    QCOMPARE(first.DevicePath(), modem.devicePath());

    QCOMPARE(errorOf([&] { second.SetPortOpen(true); }),
             QStringLiteral("COM1 (%1): Device or resource busy").arg(modem.devicePath()));
    QVERIFY(!second.PortOpen());
    // While open, a port refuses both a new number and a second open, and keeps the number it has.
    QVERIFY(!errorOf([&] { first.SetCommPort(2); }).isNull());
    QCOMPARE(first.CommPort(), 1);
    QVERIFY(!errorOf([&] { first.SetPortOpen(true); }).isNull());

    // Closing must give up the exclusive hold. The second port object is used again here, so its
    // failed open may not leave it unusable.
    first.SetPortOpen(false);
    second.SetPortOpen(true);
    QVERIFY(second.PortOpen());
}

void TestSerialPort::lineSettings()
{
    FakeModem modem;
    TempProgramDir dir;
    dir.write(QStringLiteral("sysset.ini"), "[PORTS]\r\nCOM1=" + modem.devicePath().toUtf8() + "\r\n");
    // Leave the terminal cooked, as another program might have.
    termios cooked = {};
    QCOMPARE(tcgetattr(modem.terminalFd(), &cooked), 0);
    // These flags are set on purpose: the checks for zero below would prove little if the terminal
    // had started without them.
    cooked.c_lflag |= ICANON | ECHO;
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_oflag |= OPOST;
    cooked.c_cflag |= PARENB;
    cfsetspeed(&cooked, B115200);
    QCOMPARE(tcsetattr(modem.terminalFd(), TCSANOW, &cooked), 0);

    PosixSerialPort port;
    port.SetPortOpen(true);
    termios tio = {};
    // Read through the modem's descriptor for the same terminal, so this shows what opening the
    // port has set.
    QCOMPARE(tcgetattr(modem.terminalFd(), &tio), 0);
    QCOMPARE(cfgetispeed(&tio), speed_t(B9600));
    QCOMPARE(cfgetospeed(&tio), speed_t(B9600));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    // Together with CS8 this means eight data bits, no parity, one stop bit and no hardware flow
    // control.
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (ICRNL | IXON | IXOFF), tcflag_t(0));
    QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));

    // Raw both ways: CR and bytes above 0x7f pass unchanged.
    const QByteArray bytes("AT\r\n\x80\xff\x03\r", 8);
    port.Output(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(modem.received(), bytes, 5000);
}

void TestSerialPort::receivesInArrivalOrder()
{
    FakeModem modem;
    TempProgramDir dir;
    dir.write(QStringLiteral("sysset.ini"), "[PORTS]\r\nCOM6=" + modem.devicePath().toUtf8() + "\r\n");
    PosixSerialPort port;
    port.SetCommPort(6);
    port.SetPortOpen(true);
    QByteArray got;
    int events = 0;
    // Each event takes all that has arrived and appends it, so a lost, doubled or swapped piece
    // would make the final comparison fail.
    connect(&port, &ISerialPort::OnComm, this, [&](int commEvent) {
        QCOMPARE(commEvent, int(comEvReceive));
        QCOMPARE(port.CommEvent(), int(comEvReceive));
        ++events;
        got += port.Input();
    });
    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text += QByteArray::number(i) + ',';
    modem.sendInPieces(text, 7, 2ms);
    QTRY_COMPARE_WITH_TIMEOUT(got, text, 10000);
    // The number of events isn't fixed, because pieces that arrive close together may be read as
    // one.
    QVERIFY(events >= 1);

    // Without a handler the characters wait, counted, until read.
    disconnect(&port, &ISerialPort::OnComm, this, nullptr);
    modem.send("\r\nOK\r\n");
    // Two line ends of two characters each plus OK make 6.
    QTRY_COMPARE_WITH_TIMEOUT(port.InBufferCount(), 6, 5000);
    QCOMPARE(port.Input(), QByteArray("\r\nOK\r\n"));
    QCOMPARE(port.InBufferCount(), 0);
    port.Output("ATZ\r");
    QTRY_COMPARE_WITH_TIMEOUT(port.OutBufferCount(), 0, 5000);
    QVERIFY(modem.waitForCommands(1, 5s));
    // The modem lists a command without its closing CR.
    QCOMPARE(modem.commands(), QList<QByteArray>{"ATZ"});
}

void TestSerialPort::unpluggedWhileOpen()
{
    FakeModem modem;
    TempProgramDir dir;
    dir.write(QStringLiteral("sysset.ini"), "[PORTS]\r\nCOM1=" + modem.devicePath().toUtf8() + "\r\n");
    PosixSerialPort port;
    port.SetPortOpen(true);
    int events = 0;
    // Reads like a normal handler, but the modem sends nothing in this case, so the counter must
    // stay 0 even when the device goes away.
    connect(&port, &ISerialPort::OnComm, this, [&] {
        ++events;
        port.Input();
    });
    QSignalSpy lost(&port, &ISerialPort::DeviceLost);

    modem.unplug();
    // The port finds the loss by itself, with no call made on it, and closes before the checks
    // below.
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 5000);
    QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("COM1 (%1): No such device").arg(modem.devicePath()));
    QVERIFY(!port.PortOpen());
    // The dead device raises nothing more: no event storm, no second report.
    QTest::qWait(500);
    QCOMPARE(lost.size(), 1);
    QCOMPARE(events, 0);
    QCOMPARE(errorOf([&] { port.Output("ATDT1\r"); }), QStringLiteral("COM1: port is not open"));
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
