// Several devices monitored from the main window at once: lines set up in
// their dialogs from an empty sysset.ini, a fake modem on a pseudo-terminal and
// an NCID server on loopback watching several phone lines.
#include "callerinfo/ui/ShowInfoDlg.h"
#include "callid/line/SystemLineService.h"
#include "calllog/CallLog.h"
#include "platform/Error.h"
#include "platform/PrivateProfile.h"
#include "platform/SerialPort.h"
#include "shell/ui/MainForm.h"
#include "support/FakeModem.h"
#include "support/LineTestSupport.h"
#include "support/RecordingSound.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <chrono>
#include <memory>

using namespace quorix;
using namespace std::chrono_literals;

namespace {

class NoNotice final : public ILoadingNotice {
public:
    void ShowNotice() override {}
    void CloseNotice() override {}
};

const QByteArray kGreeting = "200 Server: ncidd (NCID) 1.14\r\n300 End of connection startup\r\n";

// A program folder whose customers are an address book of one contact. Its
// sysset.ini maps COM2 to `modemPath` and says nothing else.
struct Office {
    explicit Office(const QString &modemPath, const QByteArray &more = QByteArray())
    {
        dir.write(QStringLiteral("sysset.ini"), "[PORTS]\r\nCOM2=" + modemPath.toLocal8Bit() + "\r\n" + more);
        dir.write(QStringLiteral("Quoria.ini"), "[QUERYTYPE]\r\nTYPE=1\r\n");
        dir.write(QStringLiteral("contacts.vcf"), QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三\r\n"
                                                                 "TEL;TYPE=CELL:13800138000\r\nEND:VCARD\r\n")
                                                      .toUtf8());
        PrivateProfile::writeString(dir.file(QStringLiteral("sysset.ini")), QStringLiteral("ADDRBOOK"),
                                    QStringLiteral("PATH"), dir.file(QStringLiteral("contacts.vcf")));
    }

    QList<CallLogRecord> log() const
    {
        try {
            return CCallLog().ReadCallRecords();
        } catch (const Error &) {
            return {};
        }
    }

    test::TempProgramDir dir;
    test::RecordingMessageBoxes boxes;
    test::RecordingSoundPlayer sound;
};

std::unique_ptr<TMainForm> makeForm()
{
    MainFormParts parts;
    parts.LineService = createStandardLineService();
    parts.TrayAvailable = [] { return true; };
    parts.LoadingNotice = std::make_unique<NoNotice>();
    parts.Timings = ModemTimings{400, 400, 3000};
    auto form = std::make_unique<TMainForm>(std::move(parts));
    form->show();
    // The ports are probed from the event loop: what the window shows of it comes at its end.
    if (!QTest::qWaitFor([&form] { return !form->Monitor().probingModem(); }, 10000))
        qWarning("the ports probe did not end");
    return form;
}

template <class T> T *child(const TMainForm &form, const char *name)
{
    T *w = form.findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

QStringList entries(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

QListWidgetItem *moreDevice(const TMainForm &form, const QString &text)
{
    const auto items = child<QListWidget>(form, "ListMoreDevices")->findItems(text, Qt::MatchStartsWith);
    return items.isEmpty() ? nullptr : items.first();
}

// The caller window that shows `line`, null when none does.
TShowInfoDlg *windowOf(const QString &line)
{
    for (TShowInfoDlg *w : ShowInfoDlgs()) {
        if (w->Origin().Line == line && w->isVisible())
            return w;
    }
    return nullptr;
}

quint16 freeUdpPort(QUdpSocket &holder) { return holder.bind(QHostAddress::LocalHost, 0) ? holder.localPort() : 0; }

} // namespace

class TestMultiLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        setSystemSerialDevicesOverride([] { return QStringList(); });
    }
    void cleanupTestCase() { setSystemSerialDevicesOverride({}); }
    void cleanup() { DestroyShowInfoDlg(); }

    // From an empty sysset.ini the user sets up NCID and SIP in their dialogs
    // and monitors a modem and the NCID server's two lines with them. Callers
    // overlap on all of them: each gets a window of its own, titled with its
    // line, and one log line; the name a line sent shows for unknown callers.
    // The next start monitors the same devices.
    void setUpAndMonitorSeveralDevices()
    {
        test::FakeModem modem;
        QTcpServer ncidServer;
        QVERIFY(ncidServer.listen(QHostAddress(QHostAddress::LocalHost)));
        QUdpSocket extensionPort;
        const quint16 localPort = freeUdpPort(extensionPort);
        extensionPort.close();
        Office office(modem.devicePath(), "[YAC]\r\nBIND=127.0.0.1\r\nPORT=0\r\n");
        test::ScriptedLineConfigDialogs dialogs;

        std::unique_ptr<TMainForm> form = makeForm();
        auto *lines = child<QComboBox>(*form, "ComboBox1");
        QCOMPARE(entries(lines),
                 (QStringList{QStringLiteral("YAC来电监听 127.0.0.1:0"), QStringLiteral("NCID服务器 (未配置)"),
                              QStringLiteral("SIP分机 (未配置)")}));

        // NCID: chosen in the list and set up through "线路配置".
        lines->setCurrentIndex(1);
        form->onLineSelected();
        dialogs.answers << QMap<QString, QString>{{QStringLiteral("HOST"), QStringLiteral("127.0.0.1")},
                                                  {QStringLiteral("PORT"), QString::number(ncidServer.serverPort())}};
        child<QPushButton>(*form, "btnLineCfg")->click();
        QCOMPARE(dialogs.captions, QStringList{QStringLiteral("NCID服务器设置")});
        const QString ncidName = QStringLiteral("NCID服务器 127.0.0.1:%1").arg(ncidServer.serverPort());
        QCOMPARE(lines->itemText(1), ncidName);
        QVERIFY(moreDevice(*form, ncidName));

        // SIP likewise: an extension that listens for the phone system's calls without registering.
        lines->setCurrentIndex(2);
        form->onLineSelected();
        dialogs.answers << QMap<QString, QString>{{QStringLiteral("REGISTER"), QStringLiteral("0")},
                                                  {QStringLiteral("USER"), QStringLiteral("8001")},
                                                  {QStringLiteral("LOCALPORT"), QString::number(localPort)}};
        child<QPushButton>(*form, "btnLineCfg")->click();
        QCOMPARE(dialogs.refusals, QStringList());
        QCOMPARE(lines->itemText(2), QStringLiteral("SIP分机 8001@本机:%1").arg(localPort));

        // The NCID line first, the modem on COM2 and the SIP extension with it.
        lines->setCurrentIndex(1);
        child<QRadioButton>(*form, "RadioButton3")->click();
        moreDevice(*form, QStringLiteral("来电Modem"))->setCheckState(Qt::Checked);
        moreDevice(*form, QStringLiteral("SIP分机"))->setCheckState(Qt::Checked);
        // The first device ticked in the list as well is monitored once.
        moreDevice(*form, ncidName)->setCheckState(Qt::Checked);
        auto *port = child<QComboBox>(*form, "ComboBox4");
        QVERIFY(port->isEnabled());
        port->setCurrentIndex(1);
        QCOMPARE(form->ChosenDevices().size(), 3);
        modem.clearReceived();
        child<QPushButton>(*form, "btnMonitor")->click();
        QVERIFY(modem.waitForCommands(2, 5s));
        QVERIFY(ncidServer.waitForNewConnection(10000));
        std::unique_ptr<QTcpSocket> ncid(ncidServer.nextPendingConnection());
        QVERIFY(form->Monitor().lineObject(0)->GetLine() != 0);
        QVERIFY(form->Monitor().lineObject(1)->GetLine() != 0);
        QCOMPARE(form->Monitor().lineObject(1)->GetOpenDevice(), 2u);
        QVERIFY(office.boxes.shown.isEmpty());
        QVERIFY(form->isHidden());

        // Overlapping callers on the two NCID lines and the modem.
        ncid->write(kGreeting + "CIDINFO: *LINE*HOME*RING*1*TIME*1620*\r\nCIDINFO: *LINE*SHOP*RING*1*TIME*1620*\r\n"
                                "CID: *DATE*12152026*TIME*1620*LINE*SHOP*NMBR*13912345678*MESG*NONE*NAME*李四*\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(windowOf(QStringLiteral("SHOP")), 10000);
        modem.send("\r\nDATE = 0321\r\nTIME = 1405\r\nNAME = Wang Wu\r\nNMBR = 13700000001\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(windowOf(QStringLiteral("COM2")), 10000);
        ncid->write("CID: *DATE*12152026*TIME*1620*LINE*HOME*NMBR*13800138000*MESG*NONE*NAME*某某*\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(windowOf(QStringLiteral("HOME")), 10000);

        TShowInfoDlg *shop = windowOf(QStringLiteral("SHOP"));
        TShowInfoDlg *com2 = windowOf(QStringLiteral("COM2"));
        TShowInfoDlg *home = windowOf(QStringLiteral("HOME"));
        QCOMPARE(ShowInfoDlgs().size(), 3);
        QCOMPARE(shop->windowTitle(), QStringLiteral("来电 — 线路 SHOP"));
        QCOMPARE(shop->CellText(3, 1), QStringLiteral("李四 (来电显示)"));
        QCOMPARE(com2->windowTitle(), QStringLiteral("来电 — 线路 COM2"));
        QCOMPARE(com2->CellText(3, 1), QStringLiteral("Wang Wu (来电显示)"));
        QCOMPARE(home->windowTitle(), QStringLiteral("来电 — 线路 HOME"));
        QCOMPARE(home->CellText(3, 1), QStringLiteral("张三")); // the record wins over the name sent
        QStringList logged;
        for (const CallLogRecord &r : office.log())
            logged << r.Number + QLatin1Char(' ') + r.Remark;
        QCOMPARE(logged,
                 (QStringList{QStringLiteral("13912345678 李四 (来电显示)"),
                              QStringLiteral("13700000001 Wang Wu (来电显示)"), QStringLiteral("13800138000 张三")}));
        const QString tip = form->TrayIcon()->toolTip();
        QVERIFY2(tip.contains(QStringLiteral("来电: SHOP、COM2、HOME")), qPrintable(tip));

        // The shop's caller hangs up: the tooltip no longer lists the line; its window stays.
        ncid->write("HUP: *DATE*12152026*TIME*1621*LINE*SHOP*NMBR*13912345678*MESG*NONE*NAME*李四*\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(!form->TrayIcon()->toolTip().contains(QStringLiteral("SHOP")), 10000);
        QVERIFY(shop->isVisible());
        QVERIFY(office.boxes.shown.isEmpty());

        // The next start monitors the same devices.
        const QList<DeviceChoice> monitored = form->ChosenDevices();
        form.reset();
        DestroyShowInfoDlg();
        QCOMPARE(PrivateProfile::readString(office.dir.file(QStringLiteral("sysset.ini")),
                                            QStringLiteral("MOREDEVICES"), QStringLiteral("COUNT"), QString(), 8),
                 QStringLiteral("2"));
        form = makeForm();
        const QList<DeviceChoice> again = form->ChosenDevices();
        QCOMPARE(again.size(), 3);
        for (qsizetype i = 0; i < again.size(); ++i) {
            QCOMPARE(int(again[i].Kind), int(monitored[i].Kind));
            QCOMPARE(again[i].LineIndex, monitored[i].LineIndex);
            QCOMPARE(again[i].PortIndex, monitored[i].PortIndex);
        }
        form.reset();
    }

    // The stored list names a line no longer offered and holds a damaged
    // entry: both are passed over, the rest is chosen again.
    void storedListWithAGoneLine()
    {
        Office office(QStringLiteral("/dev/null/no-modem"),
                      "[YAC]\r\nENABLED=0\r\n[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n"
                      "[MOREDEVICES]\r\nCOUNT=3\r\nDEVICE1=3,7\r\nDEVICE2=4,9,0,0\r\nDEVICE3=3,1\r\n");
        std::unique_ptr<TMainForm> form = makeForm();
        const QList<DeviceChoice> devices = form->ChosenDevices();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices[0].LineIndex, 0);
        QCOMPARE(devices[1].LineIndex, 1);
        QCOMPARE(devices[1].Name, QStringLiteral("SIP分机 (未配置)"));
        QCOMPARE(moreDevice(*form, QStringLiteral("来电Modem"))->checkState(), Qt::Unchecked);
        QVERIFY(office.boxes.shown.isEmpty());
    }

    // A burst of calls on 16 lines of one NCID server: every call is logged
    // once, the windows stop at their bound, the rest is counted in them, and
    // the main window still answers.
    void burstOnSixteenLines()
    {
        QTcpServer ncidServer;
        QVERIFY(ncidServer.listen(QHostAddress(QHostAddress::LocalHost)));
        Office office(QStringLiteral("/dev/null/no-modem"), "[YAC]\r\nENABLED=0\r\n[NCID]\r\nHOST=127.0.0.1\r\nPORT=" +
                                                                QByteArray::number(ncidServer.serverPort()) + "\r\n");
        std::unique_ptr<TMainForm> form = makeForm();
        QCOMPARE(child<QComboBox>(*form, "ComboBox1")->currentIndex(), 0);
        child<QPushButton>(*form, "btnMonitor")->click();
        QVERIFY(ncidServer.waitForNewConnection(10000));
        std::unique_ptr<QTcpSocket> ncid(ncidServer.nextPendingConnection());

        constexpr int kCalls = 1000;
        constexpr int kLines = 16;

        QByteArray burst = kGreeting;
        for (int i = 0; i < kCalls; ++i)
            burst += "CID: *DATE*12152026*TIME*1620*LINE*L" + QByteArray::number(i % kLines) + "*NMBR*139" +
                     QByteArray::number(20000000 + i) + "*MESG*NONE*NAME*客户*\r\n";
        ncid->write(burst);
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), kCalls, 240000);

        const QList<TShowInfoDlg *> windows = ShowInfoDlgs();
        QCOMPARE(windows.size(), TShowInfoDlg::kMaxWindows);
        int counted = 0;
        for (const TShowInfoDlg *w : windows)
            counted += w->MoreCalls();
        // The calls on the lines without a window of their own: L8 to L15.
        int withoutWindow = 0;
        for (int i = 0; i < kCalls; ++i)
            withoutWindow += i % kLines >= TShowInfoDlg::kMaxWindows ? 1 : 0;
        QCOMPARE(counted, withoutWindow);
        QStringList numbers;
        for (const CallLogRecord &r : office.log())
            numbers << r.Number;
        numbers.removeDuplicates();
        QCOMPARE(numbers.size(), kCalls);
        QVERIFY(office.boxes.shown.isEmpty());

        // The main window answers: it comes back from the notification area.
        form->onChooseDevice();
        QTRY_VERIFY_WITH_TIMEOUT(form->isVisible(), 5000);
        form.reset();
    }
};

QTEST_MAIN(TestMultiLine)
#include "tst_multiline.moc"
