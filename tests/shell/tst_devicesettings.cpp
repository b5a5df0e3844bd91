/*
 * Checks which device settings come out of sysset.ini and which bytes go into it, with a temporary
 * program folder for each case. Functions ending in _data fill a table, and Qt Test runs the
 * function of the same name once per row. Reading cases start from raw ini bytes and compare
 * values; writing cases compare the whole file, so key order and CRLF line ends count. The folder
 * is set up before a CDeviceSettings is built without a path, since the object is expected to find
 * the file there.
 */
#include "shell/DeviceSettings.h"
#include "support/TestSupport.h"

#include <QTest>

// QTest columns carry their values in a QVariant, which needs the type registered. The macro has
// to stand at global scope, so it comes before the using directive and names the type in full.
Q_DECLARE_METATYPE(quorix::StoredDevice)

using namespace quorix;

class TestDeviceSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void read_data();
    void read();
    void writeModemThenTelephonyKeepsModemCommands();
    void writeSwitches();
    void readOnlyFolderIsNotAnError();
    void readMoreDevices_data();
    void readMoreDevices();
    void writeDevices_data();
    void writeDevices();
};

namespace {

// The two trailing zeros are the modem fields, which describe() leaves out for a line.
StoredDevice line(int index) { return StoredDevice{DeviceTelephonyLine, index, 0, 0}; }
StoredDevice modem(int port, int set1 = 0, int set2 = 0) { return StoredDevice{DeviceModem, port, set1, set2}; }

QString describe(const QList<StoredDevice> &devices)
{
    QStringList out;
    for (const StoredDevice &d : devices)
        out << (d.Kind == DeviceModem ? QStringLiteral("modem %1 %2 %3").arg(d.Index).arg(d.ModemSet1).arg(d.ModemSet2)
                                      : QStringLiteral("line %1").arg(d.Index));
    return out.join(QStringLiteral(", "));
}

} // namespace

void TestDeviceSettings::read_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QList<int>>("expected"); // DevType DevNum ModemSet1 ModemSet2 AutoStart DelHeader IsDtmf
    QTest::newRow("no file") << QByteArray() << QList<int>{3, 0, 0, 0, 0, 0, 0};
    // Device numbers count from 0, so DEVNUM=2 means COM3.
    QTest::newRow("modem on COM3") << QByteArray("[DEVICESET]\r\nDEVTYPE=4\r\nDEVNUM=2\r\n")
                                   << QList<int>{4, 2, 0, 0, 0, 0, 0};
    QTest::newRow("modem without DEVNUM")
        << QByteArray("[DEVICESET]\r\nDEVTYPE=4\r\n") << QList<int>{4, 0, 0, 0, 0, 0, 0};
    QTest::newRow("DEVNUM=12 reads its first digit")
        << QByteArray("[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=12\r\n") << QList<int>{3, 1, 0, 0, 0, 0, 0};
    // A missing DEVTYPE gives 3, as in the first row, but one that is present and unreadable gives
    // 4.
    QTest::newRow("DEVTYPE=x is the modem")
        << QByteArray("[DEVICESET]\r\nDEVTYPE=x\r\n") << QList<int>{4, 0, 0, 0, 0, 0, 0};
    // The lower-case section and key also show that names are matched without regard to case.
    QTest::newRow("DEVTYPE=34 is the line")
        << QByteArray("[deviceset]\r\ndevtype=34\r\n") << QList<int>{3, 0, 0, 0, 0, 0, 0};
    QTest::newRow("-1 indexes read as 0")
        << QByteArray("[DEVICESET]\r\nDEVNUM=-1\r\nMODEMSET1=2\r\nMODEMSET2=-1\r\n") << QList<int>{3, 0, 2, 0, 0, 0, 0};
    // Switches are read as numbers and not reduced to 0 or 1: abc gives 0, while 2 stays 2.
    QTest::newRow("switches") << QByteArray("[SYSTEM]\r\nAUTOSTART=abc\r\nDELHEADER=2\r\nISDTMF=1\r\n")
                              << QList<int>{3, 0, 0, 0, 0, 2, 1};
}

void TestDeviceSettings::read()
{
    QFETCH(QByteArray, ini);
    QFETCH(QList<int>, expected);
    test::TempProgramDir dir;
    if (!ini.isEmpty())
        dir.write(QStringLiteral("sysset.ini"), ini);
    const DeviceSettingsValues v = CDeviceSettings().ReadAll();
    // The outer parentheses keep the commas of the braced list from being taken as separators
    // between macro arguments.
    QCOMPARE((QList<int>{v.DevType, v.DevNum, v.ModemSet1, v.ModemSet2, v.AutoStart, v.DelHeader, v.IsDtmf}), expected);
}

void TestDeviceSettings::writeModemThenTelephonyKeepsModemCommands()
{
    test::TempProgramDir dir;
    CDeviceSettings s;
    s.WriteModemDevice(2, 1, -1);
    // Only DEVTYPE and DEVNUM change here; the 1 and -1 stored by the modem call before it must
    // remain in the file.
    s.WriteTelephonyDevice(1);
    QCOMPARE(dir.read(QStringLiteral("sysset.ini")),
             QByteArray("[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=1\r\nMODEMSET1=1\r\nMODEMSET2=-1\r\n"));
    const DeviceSettingsValues v = s.ReadAll();
    QCOMPARE(v.DevType, 3);
    QCOMPARE(v.ModemSet1, 1);
    QCOMPARE(v.ModemSet2, 0); // "-1" after a hand-typed command selects the first entry
}

void TestDeviceSettings::writeSwitches()
{
    test::TempProgramDir dir;
    CDeviceSettings s;
    s.WriteSwitch(&DeviceSettingsValues::AutoStart, true);
    s.WriteSwitch(&DeviceSettingsValues::DelHeader, true);
    // Switching off stores 0 in the existing line and does not remove the key, so AUTOSTART stays
    // ahead of DELHEADER.
    s.WriteSwitch(&DeviceSettingsValues::AutoStart, false);
    QCOMPARE(dir.read(QStringLiteral("sysset.ini")), QByteArray("[SYSTEM]\r\nAUTOSTART=0\r\nDELHEADER=1\r\n"));
}

void TestDeviceSettings::readOnlyFolderIsNotAnError()
{
    test::TempProgramDir dir;
    // The folder "missing" is never created, so the write has nowhere to go, and the read that
    // follows falls back to the default type 3.
    CDeviceSettings s(dir.file(QStringLiteral("missing/sysset.ini")));
    s.WriteTelephonyDevice(0); // not reported
    QCOMPARE(s.ReadAll().DevType, 3);
}

// The devices monitored besides the first, as older and newer files hold them.
void TestDeviceSettings::readMoreDevices_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("expected");
    // Counts the entries within COUNT that ReadMoreDevices reports as passed over, not those lying
    // beyond it.
    QTest::addColumn<int>("skipped");
    const QByteArray first = "[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n";
    QTest::newRow("no file") << QByteArray() << QString() << 0;
    QTest::newRow("older file: one device") << first << QString() << 0;
    // The -1 of the second modem command stays -1 in this list, whereas ReadAll turns it into 0.
    QTest::newRow("modem and two lines")
        << first + "[MOREDEVICES]\r\nCOUNT=3\r\nDEVICE1=4,1,2,-1\r\nDEVICE2=3,2\r\nDEVICE3=3,1\r\n"
        << QStringLiteral("modem 1 2 -1, line 2, line 1") << 0;
    QTest::newRow("names compared without regard to case, blanks dropped")
        << first + "[moredevices]\r\ncount=1\r\ndevice1= 3 , 4 \r\n"
        << QStringLiteral("line 4") << 0;
    QTest::newRow("entries beyond COUNT are not read")
        << first + "[MOREDEVICES]\r\nCOUNT=1\r\nDEVICE1=3,1\r\nDEVICE2=3,2\r\n"
        << QStringLiteral("line 1") << 0;
    QTest::newRow("COUNT missing: none") << first + "[MOREDEVICES]\r\nDEVICE1=3,1\r\n" << QString() << 0;
    QTest::newRow("COUNT not a number") << first + "[MOREDEVICES]\r\nCOUNT=x\r\nDEVICE1=3,1\r\n" << QString() << 0;
    QTest::newRow("negative COUNT") << first + "[MOREDEVICES]\r\nCOUNT=-5\r\nDEVICE1=3,1\r\n" << QString() << 0;
    // Eight of the nine entries fail: no number, no index, a non-numeric index, kind 5, modem port
    // 9, index -1, a modem without its two commands, and an empty value. DEVICE9 must still be
    // reached.
    QTest::newRow("damaged entries are passed over")
        << first + "[MOREDEVICES]\r\nCOUNT=9\r\nDEVICE1=x\r\nDEVICE2=3,\r\nDEVICE3=3,abc\r\nDEVICE4=5,1\r\n"
                   "DEVICE5=4,9,0,0\r\nDEVICE6=3,-1\r\nDEVICE7=4,1\r\nDEVICE8=\r\nDEVICE9=3,3\r\n"
        << QStringLiteral("line 3") << 8;
    // DEVICE1 repeats the first device, DEVICE3 repeats DEVICE2, and DEVICE5 is a second modem
    // where one is the limit, which makes three skipped.
    QTest::newRow("the first device again, a line twice, a second modem")
        << first + "[MOREDEVICES]\r\nCOUNT=5\r\nDEVICE1=3,0\r\nDEVICE2=3,2\r\nDEVICE3=3,2\r\n"
                   "DEVICE4=4,0,0,0\r\nDEVICE5=4,3,1,1\r\n"
        << QStringLiteral("line 2, modem 0 0 0") << 3;
    // The limit replaces COUNT, and absent entries up to it count as passed over; with DEVICE1
    // valid, that leaves the limit less one.
    QTest::newRow("a huge COUNT reads a bounded list")
        << first + "[MOREDEVICES]\r\nCOUNT=2000000000\r\nDEVICE1=3,5\r\n"
        << QStringLiteral("line 5") << CDeviceSettings::kMaxMoreDevices - 1;
}

void TestDeviceSettings::readMoreDevices()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, expected);
    QFETCH(int, skipped);
    test::TempProgramDir dir;
    if (!ini.isEmpty())
        dir.write(QStringLiteral("sysset.ini"), ini);
    CDeviceSettings s;
    QStringList passedOver;
    // line(0) matches DEVTYPE=3 and DEVNUM=0 in the rows, so an entry 3,0 is recognised as the
    // first device again.
    QCOMPARE(describe(s.ReadMoreDevices(line(0), &passedOver)), expected);
    QCOMPARE(passedOver.size(), skipped);
    // The first device reads as it always has.
    QCOMPARE(s.ReadAll().DevType, int(DeviceTelephonyLine));
}

// The first device keeps its old keys; the others are listed after it, and a
// shorter list written later hides the longer one's tail.
void TestDeviceSettings::writeDevices_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<StoredDevice>("first");
    QTest::addColumn<QList<StoredDevice>>("more");
    QTest::addColumn<QByteArray>("after");
    // With no others and no earlier list, no MOREDEVICES section is created.
    QTest::newRow("one line: the file as one device writes it")
        << QByteArray() << line(1) << QList<StoredDevice>() << QByteArray("[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=1\r\n");
    QTest::newRow("modem first, two lines")
        << QByteArray() << modem(2, 1, -1) << QList<StoredDevice>{line(0), line(2)}
        << QByteArray("[DEVICESET]\r\nDEVTYPE=4\r\nDEVNUM=2\r\nMODEMSET1=1\r\nMODEMSET2=-1\r\n"
                      "[MOREDEVICES]\r\nCOUNT=2\r\nDEVICE1=3,0\r\nDEVICE2=3,2\r\n");
    // DEVICESET gets no MODEMSET keys when a line comes first; the modem carries its values in its
    // own entry, 4,3,2,1 being type, port and the two commands.
    QTest::newRow("line first, modem with it")
        << QByteArray() << line(0) << QList<StoredDevice>{modem(3, 2, 1)}
        << QByteArray("[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n[MOREDEVICES]\r\nCOUNT=1\r\nDEVICE1=4,3,2,1\r\n");
    // A section that already exists is kept with COUNT=0, and its old entries stay in place
    // unread.
    QTest::newRow("back to one device")
        << QByteArray("[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n[MOREDEVICES]\r\nCOUNT=2\r\nDEVICE1=3,1\r\n"
                      "DEVICE2=3,2\r\n")
        << line(2) << QList<StoredDevice>()
        << QByteArray("[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=2\r\n[MOREDEVICES]\r\nCOUNT=0\r\nDEVICE1=3,1\r\n"
                      "DEVICE2=3,2\r\n");
}

void TestDeviceSettings::writeDevices()
{
    QFETCH(QByteArray, before);
    QFETCH(StoredDevice, first);
    QFETCH(QList<StoredDevice>, more);
    QFETCH(QByteArray, after);
    test::TempProgramDir dir;
    if (!before.isEmpty())
        dir.write(QStringLiteral("sysset.ini"), before);
    CDeviceSettings s;
    s.WriteDevices(first, more);
    QCOMPARE(dir.read(QStringLiteral("sysset.ini")), after);
    // What was written reads back.
    QCOMPARE(describe(s.ReadMoreDevices(first)), describe(more));
}

// The tests need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestDeviceSettings)
#include "tst_devicesettings.moc"
