#include "shell/DeviceSettings.h"
#include "support/TestSupport.h"

#include <QTest>

using namespace quorix;

class TestDeviceSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void read_data();
    void read();
    void writeModemThenTelephonyKeepsModemCommands();
    void writeSwitches();
    void readOnlyFolderIsNotAnError();
};

void TestDeviceSettings::read_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QList<int>>("expected"); // DevType DevNum ModemSet1 ModemSet2 AutoStart DelHeader IsDtmf
    QTest::newRow("no file") << QByteArray() << QList<int>{3, 0, 0, 0, 0, 0, 0};
    QTest::newRow("modem on COM3") << QByteArray("[DEVICESET]\r\nDEVTYPE=4\r\nDEVNUM=2\r\n")
                                   << QList<int>{4, 2, 0, 0, 0, 0, 0};
    QTest::newRow("modem without DEVNUM")
        << QByteArray("[DEVICESET]\r\nDEVTYPE=4\r\n") << QList<int>{4, 0, 0, 0, 0, 0, 0};
    QTest::newRow("DEVNUM=12 reads its first digit")
        << QByteArray("[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=12\r\n") << QList<int>{3, 1, 0, 0, 0, 0, 0};
    QTest::newRow("DEVTYPE=x is the modem")
        << QByteArray("[DEVICESET]\r\nDEVTYPE=x\r\n") << QList<int>{4, 0, 0, 0, 0, 0, 0};
    QTest::newRow("DEVTYPE=34 is the line")
        << QByteArray("[deviceset]\r\ndevtype=34\r\n") << QList<int>{3, 0, 0, 0, 0, 0, 0};
    QTest::newRow("-1 indexes read as 0")
        << QByteArray("[DEVICESET]\r\nDEVNUM=-1\r\nMODEMSET1=2\r\nMODEMSET2=-1\r\n") << QList<int>{3, 0, 2, 0, 0, 0, 0};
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
    QCOMPARE((QList<int>{v.DevType, v.DevNum, v.ModemSet1, v.ModemSet2, v.AutoStart, v.DelHeader, v.IsDtmf}), expected);
}

void TestDeviceSettings::writeModemThenTelephonyKeepsModemCommands()
{
    test::TempProgramDir dir;
    CDeviceSettings s;
    s.WriteModemDevice(2, 1, -1);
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
    s.WriteSwitch(&DeviceSettingsValues::AutoStart, false);
    QCOMPARE(dir.read(QStringLiteral("sysset.ini")), QByteArray("[SYSTEM]\r\nAUTOSTART=0\r\nDELHEADER=1\r\n"));
}

void TestDeviceSettings::readOnlyFolderIsNotAnError()
{
    test::TempProgramDir dir;
    CDeviceSettings s(dir.file(QStringLiteral("missing/sysset.ini")));
    s.WriteTelephonyDevice(0); // not reported
    QCOMPARE(s.ReadAll().DevType, 3);
}

QTEST_GUILESS_MAIN(TestDeviceSettings)
#include "tst_devicesettings.moc"
