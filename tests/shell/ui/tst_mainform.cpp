/*
 * Drives the main window as a user would and checks what it shows, stores, sends to a modem and
 * asks of the line service. A test prepares sysset.ini, data files or fake modems first, then
 * builds the window with make() or construct(), and then clicks controls found by object name.
 * Message boxes and sounds go to recorders, and line events mostly come from a scripted service
 * whose log tells what the window asked for. Messages pass through the event loop, so their
 * effects are polled for, not read at once.
 */
#include "callerinfo/ui/ShowInfoDlg.h"
#include "callid/TapiLine.h"
#include "callid/line/LineService.h"
#include "callid/line/LocalLineService.h"
#include "callid/line/sip/SipLineProvider.h"
#include "callid/line/yac/YacLineProvider.h"
#include "calllog/CallLog.h"
#include "calllog/CallLogStore.h"
#include "platform/Error.h"
#include "platform/Gbk.h"
#include "platform/PrivateProfile.h"
#include "platform/SerialPort.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MainFormImages.h"
#include "support/CallBurst.h"
#include "support/FakeModem.h"
#include "support/RecordingSound.h"
#include "support/ScriptedLineService.h"
#include "support/SippProcess.h"
#include "support/TestSupport.h"
#include "support/YacSender.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace quorix;
using namespace std::chrono_literals;

// Lets the modem's answers be columns of a test table; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(quorix::test::FakeModem::Answer)

namespace {

// Given to the window where the loading notice is not the subject, so reading the attribution
// table puts nothing on the screen.
class NoNotice final : public ILoadingNotice {
public:
    void ShowNotice() override {}
    void CloseNotice() override {}
};

// Counts the loading notices and runs `onShow` as one comes up.
class WatchingNotice final : public ILoadingNotice {
public:
    void ShowNotice() override
    {
        ++shown;
        // Calling an empty std::function throws, and most tests that count notices set no hook.
        if (onShow)
            onShow();
    }
    void CloseNotice() override { ++closed; }

    int shown = 0;
    int closed = 0;
    std::function<void()> onShow;
};

// The status line Label4 ends in seventeen blanks whatever it says, so comparisons with its whole
// text add them.
const QString kBlanks(17, QLatin1Char(' '));

} // namespace

// One window per test, made by the test itself. init() builds the folder, the box recorder and the
// sound recorder in that order, and cleanup() takes them down the other way round after the form.
// Controls are known by their object names alone, so renaming one in the form breaks the tests
// that look for it.
class tst_MainForm : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempProgramDir> dir_;
    // Takes the place of the user at message boxes: `shown` lists what was asked, `answers` is the
    // queue of replies, and `onShow` runs while a box is up. With the queue empty the question on
    // leaving counts as answered yes.
    std::unique_ptr<test::RecordingMessageBoxes> boxes_;
    std::unique_ptr<test::RecordingSoundPlayer> sound_;
    // One folder for the whole class, since XDG_CONFIG_HOME is set once. What one test leaves
    // there the next one finds, which is why switchesAreStored() removes the autostart entry
    // before it begins.
    QTemporaryDir config_;
    // Owned by the form; valid while form_ lives, and null when a test brings a real line service.
    test::ScriptedLineService *service_ = nullptr;
    std::unique_ptr<TMainForm> form_;
    // Asked through a lambda, so the form sees the value at the time it asks. Tests set it before
    // the window is made.
    bool trayAvailable_ = true;
    // Modem waiting times for construct(); unset leaves the form to its own. Tests against a fake
    // modem shorten them, so that a modem that stays silent does not hold the test up.
    std::optional<ModemTimings> timings_;

    // With a real line service instead of the scripted one (service_ stays null).
    void make(std::unique_ptr<ILineService> lineService)
    {
        // Cleared so that no test reaches for the scripted service of a window that has none.
        service_ = nullptr;
        MainFormParts parts;
        parts.LineService = std::move(lineService);
        parts.TrayAvailable = [this] { return trayAvailable_; };
        parts.LoadingNotice = std::make_unique<NoNotice>();
        form_ = std::make_unique<TMainForm>(std::move(parts));
        // Connected before show(), or the signal could be over before anyone counts it.
        QSignalSpy firstShown(form_.get(), &TMainForm::firstShown);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        QTRY_COMPARE(firstShown.size(), 1);
        // The ports are probed from the event loop: what the window shows of it comes at its end.
        QTRY_VERIFY_WITH_TIMEOUT(!form_->Monitor().probingModem(), 10000);
    }

    // Builds the window, shows it, and returns when start-up is over: the window exposed, its
    // first picture followed up, the port probe done. Settings and clicks after this do not race
    // with the start. Tests about the start itself use construct() and do their own waiting. A
    // check that fails in here returns from make() alone, not from the test.
    void make()
    {
        construct();
        QSignalSpy firstShown(form_.get(), &TMainForm::firstShown);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        // What follows the first picture (the attribution table) is done.
        QTRY_COMPARE(firstShown.size(), 1);
        // The ports are probed from the event loop: what the window shows of it comes at its end.
        QTRY_VERIFY_WITH_TIMEOUT(!form_->Monitor().probingModem(), 10000);
    }

    // The window made, not shown yet; `notice` shows the attribution table's
    // load (none: nothing shown).
    void construct(std::unique_ptr<ILoadingNotice> notice = {})
    {
        // Two lines; the log keeps what the window asks for.
        auto service = std::make_unique<test::ScriptedLineService>();
        // Tests compare whole entries such as "open 1 4 10" and "close 50", so the form of the log
        // is part of what they rely on.
        service->detail = test::ScriptedLineService::LogDetail::Brief;
        const QStringList names{QStringLiteral("YAC线路"), QStringLiteral("NCID线路")};
        for (quint32 i = 0; i < quint32(names.size()); ++i) {
            LINEDEVCAPS caps;
            caps.LineName = names[int(i)];
            caps.ProviderInfo = QStringLiteral("测试服务");
            caps.dwStringFormat = STRINGFORMAT_ASCII;
            caps.dwMediaModes = LINEMEDIAMODE_DATAMODEM;
            service->caps.insert(i, caps);
        }
        // Handles the service gives out: 50 for an opened line, 60 for a call the program makes.
        // Tests deliver events to 50 for the open line, to 51 for a line that is not open, and use
        // 70 for an incoming call.
        service->openedLine = 50;
        service->outgoingCall = 60;
        service->icon.clear();
        // Taken before the move below, which leaves `service` empty.
        service_ = service.get();
        MainFormParts parts;
        parts.LineService = std::move(service);
        parts.TrayAvailable = [this] { return trayAvailable_; };
        // Without a notice from the caller a silent one goes in.
        parts.LoadingNotice = notice ? std::move(notice) : std::make_unique<NoNotice>();
        parts.Timings = timings_;
        form_ = std::make_unique<TMainForm>(std::move(parts));
    }

    // Finds a control by object name and type. A wrong name or a type that does not fit ends the
    // run with the name told, so callers use the result without a null check.
    template <class T> T *child(const char *name) const
    {
        T *w = form_->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }

    QString ini(const char *section, const char *key) const
    {
        return PrivateProfile::readString(dir_->file(QStringLiteral("sysset.ini")), QLatin1String(section),
                                          QLatin1String(key), QStringLiteral("<none>"), 64);
    }

    // The number the caller window shows, empty while no caller window is shown.
    static QString shownNumber()
    {
        // No caller window made yet and a hidden one both give an empty text, so a test that
        // expects no call needs no case of its own.
        const TShowInfoDlg *caller = ShowInfoDlg();
        return caller && caller->isVisible() ? caller->CallerNumber : QString();
    }

    // Clicks four pixels in from the left edge at half height. On a check box or radio button that
    // hits the mark itself, where the middle of a wide control may lie beyond its text; on a group
    // box it hits the frame and not a control inside it.
    static void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2)); }

    // Sets the line as a user's choice. setCurrentIndex() alone does not send activated(), which
    // Qt keeps for choices made by hand, so the signal is sent here as well.
    void chooseLine(int index)
    {
        auto *combo = child<QComboBox>("ComboBox1");
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // No serial device on this machine unless a test maps one.
        setSystemSerialDevicesOverride([] { return QStringList(); });
        // Set before the first window is made, so autostart entries go to the temporary folder and
        // not to the user's own configuration.
        qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
    }
    void cleanupTestCase() { setSystemSerialDevicesOverride({}); }

    void init()
    {
        dir_ = std::make_unique<test::TempProgramDir>();
        boxes_ = std::make_unique<test::RecordingMessageBoxes>();
        sound_ = std::make_unique<test::RecordingSoundPlayer>();
        trayAvailable_ = true;
        timings_.reset();
    }
    void cleanup()
    {
        // The form goes first, as it was made over the recorders and the program folder and may
        // still need them while it is taken down.
        form_.reset();
        sound_.reset();
        boxes_.reset();
        dir_.reset();
    }

    void layoutAndTexts()
    {
        make();
        QCOMPARE(form_->windowTitle(), QStringLiteral("Quorix系列－来电显示V3.0"));
        QCOMPARE(child<QLabel>("Label1")->text(), QStringLiteral("请选择电话设备    "));
        QCOMPARE(child<QPushButton>("btnMonitor")->text(), QStringLiteral("监控(&S)"));
        QVERIFY(child<QPushButton>("btnMonitor")->isDefault());
        QCOMPARE(child<QPushButton>("btnStart")->text(), QStringLiteral("退出(&X)"));
        QCOMPARE(child<QPushButton>("btnTestModem")->text(), QStringLiteral("测试Modem"));
        QCOMPARE(child<QPushButton>("btnLineCfg")->toolTip(), QStringLiteral("线路配置"));
        QCOMPARE(child<QCheckBox>("chkDelHeader")->text(), QStringLiteral("汇线通,去来电首位     "));
        QCOMPARE(child<QComboBox>("ComboBox4")->count(), 8);
        QCOMPARE(child<QComboBox>("ComboBox4")->itemText(7), QStringLiteral("COM8"));
        QCOMPARE(child<QComboBox>("ComboBox5")->itemText(3), QStringLiteral("AT#CLS=8#CID=1"));
        QCOMPARE(child<QComboBox>("ComboBox6")->itemText(2), QStringLiteral("AT&F&C1&D2"));
        QCOMPARE(child<QComboBox>("ComboBox1")->count(), 2);
        QCOMPARE(child<QComboBox>("ComboBox1")->itemText(0), QStringLiteral("YAC线路"));
        // Gathers the rows of the description list into plain strings once; value() below then
        // gives an empty text for a missing row and the comparison fails with both texts told,
        // where an index past the end would stop the run.
        const QStringList description = [this] {
            QStringList lines;
            auto *list = child<QListWidget>("ListBox1");
            for (int i = 0; i < list->count(); ++i)
                lines << list->item(i)->text();
            return lines;
        }();
        QCOMPARE(description.value(0), QStringLiteral("TAPI线路: #0"));
        QCOMPARE(description.value(1), QStringLiteral("TAPI线路名称: YAC线路"));

        // The menu's order from top to bottom. The indexes used further down count in this list: 3
        // is the separator N4, 7 is M1, 9 is S1 and 12 is X1.
        const QStringList names{QStringLiteral("A2"), QStringLiteral("H1"), QStringLiteral("U1"), QStringLiteral("N4"),
                                QStringLiteral("L1"), QStringLiteral("A1"), QStringLiteral("N5"), QStringLiteral("M1"),
                                QStringLiteral("N3"), QStringLiteral("S1"), QStringLiteral("N2"), QStringLiteral("N1"),
                                QStringLiteral("X1")};
        const QList<QAction *> actions = child<QMenu>("PopupMenu1")->actions();
        // Has to come before the loop, which would otherwise run past the end of a shorter menu.
        QCOMPARE(actions.size(), names.size());
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(actions[i]->objectName(), names[i]);
        QCOMPARE(actions[7]->text(), QStringLiteral("号码标记(&K)"));
        QCOMPARE(actions[9]->text(), QStringLiteral("选择设备(&S)"));
        QCOMPARE(actions[12]->text(), QStringLiteral("退出(&X)"));
        QVERIFY(actions[3]->isSeparator());
        QCOMPARE(form_->TrayIcon()->toolTip(), QStringLiteral("Quorix系列－来电显示"));
        // The menu is reachable before monitoring starts.
        QVERIFY(form_->TrayIcon()->isVisible());
        QCOMPARE(form_->TrayIcon()->contextMenu(), child<QMenu>("PopupMenu1"));
    }

    void deviceChoice()
    {
        make();
        // The controls of the two devices in two lists: whichever device is chosen, one list must
        // be enabled and the other disabled as a whole.
        const QList<QWidget *> modemControls = {child<QWidget>("ComboBox4"), child<QWidget>("ComboBox5"),
                                                child<QWidget>("ComboBox6"), child<QWidget>("btnTestModem")};
        const QList<QWidget *> lineControls = {child<QWidget>("ComboBox1"), child<QWidget>("btnLineCfg"),
                                               child<QWidget>("ListBox1")};
        auto *label4 = child<QLabel>("Label4");
        auto *radio3 = child<QRadioButton>("RadioButton3");
        auto *radio4 = child<QRadioButton>("RadioButton4");

        // No settings: the telephony line.
        QVERIFY(radio3->isChecked());
        QVERIFY(!radio4->isChecked());
        for (QWidget *w : modemControls)
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        for (QWidget *w : lineControls)
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        QCOMPARE(label4->text(), QStringLiteral("TAPI来电设备: YAC线路") + kBlanks);

        click(radio4);
        QVERIFY(radio4->isChecked());
        QVERIFY(!radio3->isChecked());
        for (QWidget *w : modemControls)
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        for (QWidget *w : lineControls)
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QCOMPARE(label4->text(), QStringLiteral("Modem: COM1") + kBlanks);
        // List entries count from 0 and ports from 1, so index 2 is COM3 and index 4, chosen
        // further down, COM5.
        child<QComboBox>("ComboBox4")->setCurrentIndex(2);
        QCOMPARE(label4->text(), QStringLiteral("Modem: COM3") + kBlanks);

        // A click on the frame chooses its device.
        click(child<QWidget>("GroupBox2"));
        QVERIFY(radio3->isChecked());
        QVERIFY(!radio4->isChecked());
        QCOMPARE(label4->text(), QStringLiteral("TAPI来电设备: YAC线路") + kBlanks);
        chooseLine(1);
        QCOMPARE(label4->text(), QStringLiteral("TAPI来电设备: NCID线路") + kBlanks);
        QCOMPARE(child<QListWidget>("ListBox1")->item(1)->text(), QStringLiteral("TAPI线路名称: NCID线路"));
        // The port list speaks only for the modem.
        child<QComboBox>("ComboBox4")->setCurrentIndex(4);
        QCOMPARE(label4->text(), QStringLiteral("TAPI来电设备: NCID线路") + kBlanks);
        click(child<QWidget>("GroupBox3"));
        // The port picked while the line was chosen was kept, and shows up as soon as the modem is
        // chosen.
        QCOMPARE(label4->text(), QStringLiteral("Modem: COM5") + kBlanks);
        // Choosing changes nothing on disk.
        QVERIFY(!QFile::exists(dir_->file(QStringLiteral("sysset.ini"))));
    }

    void storedSettings_data()
    {
        // DEVNUM means a line or a port depending on DEVTYPE, hence two columns for it: with the
        // modem chosen it lands in `port`, with the line in `line`, and the other one stays 0.
        QTest::addColumn<QByteArray>("sysset");
        QTest::addColumn<bool>("lineChosen");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("callerIdCommand");
        QTest::addColumn<int>("initCommand");
        QTest::addColumn<bool>("boot");
        QTest::addColumn<bool>("delHeader");

        QTest::newRow("no file") << QByteArray() << true << 0 << 0 << 0 << 0 << false << false;
        QTest::newRow("modem on COM3") << QByteArray("[DEVICESET]\r\nDEVTYPE=4\r\nDEVNUM=2\r\n") << false << 0 << 2 << 0
                                       << 0 << false << false;
        QTest::newRow("modem without port")
            << QByteArray("[DEVICESET]\r\nDEVTYPE=4\r\n") << false << 0 << 0 << 0 << 0 << false << false;
        QTest::newRow("line 12 reads as 1")
            << QByteArray("[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=12\r\n") << true << 1 << 0 << 0 << 0 << false << false;
        // DEVTYPE=x is not the line's 3, so the modem is chosen and DEVNUM=1 means COM2.
        // MODEMSET2=-1, which is what a command typed by hand is stored as, comes back as the
        // first entry of the list.
        QTest::newRow("any other kind is the modem")
            << QByteArray("[DEVICESET]\r\nDEVTYPE=x\r\nDEVNUM=1\r\nMODEMSET1=2\r\nMODEMSET2=-1\r\n") << false << 0 << 1
            << 2 << 0 << false << false;
        // Text that is no number leaves the switch off, while DELHEADER=1 in the same section is
        // still read.
        QTest::newRow("AUTOSTART=abc") << QByteArray("[SYSTEM]\r\nAUTOSTART=abc\r\nDELHEADER=1\r\n") << true << 0 << 0
                                       << 0 << 0 << false << true;
        // The switch is on for 2 as well, not for 1 alone.
        QTest::newRow("AUTOSTART=2") << QByteArray("[SYSTEM]\r\nAUTOSTART=2\r\n") << true << 0 << 0 << 0 << 0 << true
                                     << false;
    }
    void storedSettings()
    {
        QFETCH(QByteArray, sysset);
        QFETCH(bool, lineChosen);
        // An empty column stands for no file at all, which is a case of its own and not the same
        // as an empty file.
        if (!sysset.isEmpty())
            dir_->write(QStringLiteral("sysset.ini"), sysset);
        make();
        QCOMPARE(child<QRadioButton>("RadioButton3")->isChecked(), lineChosen);
        QCOMPARE(child<QRadioButton>("RadioButton4")->isChecked(), !lineChosen);
        // Left out for the modem rows, where DEVNUM says nothing about the line.
        if (lineChosen)
            QTEST(child<QComboBox>("ComboBox1")->currentIndex(), "line");
        QTEST(child<QComboBox>("ComboBox4")->currentIndex(), "port");
        QTEST(child<QComboBox>("ComboBox5")->currentIndex(), "callerIdCommand");
        QTEST(child<QComboBox>("ComboBox6")->currentIndex(), "initCommand");
        QTEST(child<QCheckBox>("chkBoot")->isChecked(), "boot");
        QTEST(child<QCheckBox>("chkDelHeader")->isChecked(), "delHeader");
        QVERIFY(!child<QCheckBox>("chkFskDTMF")->isChecked());
        // Automatic monitoring only with the switch on.
        QTEST(child<QTimer>("Timer2")->isActive(), "boot");
        // Also holds for the row with the switch on: Timer2 is running but has not fired yet.
        QCOMPARE(int(form_->Monitor().activeDevice()), 0);
        QVERIFY(boxes_->shown.isEmpty());
        // Reading writes nothing.
        QCOMPARE(dir_->read(QStringLiteral("sysset.ini")), sysset);
    }

    void automaticMonitoringStartsAfterASecond()
    {
        dir_->write(QStringLiteral("sysset.ini"),
                    "[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=1\r\n[SYSTEM]\r\nAUTOSTART=1\r\n");
        make();
        QVERIFY(form_->isVisible());
        // The window going away is the outward sign that monitoring began; nobody clicked.
        QTRY_VERIFY_WITH_TIMEOUT(!form_->isVisible(), 5000);
        QCOMPARE(int(form_->Monitor().activeDevice()), int(DeviceTelephonyLine));
        // The first number is the line, here DEVNUM=1 from the settings.
        QVERIFY(service_->log.contains(QStringLiteral("open 1 4 10")));
        QVERIFY(form_->TrayIcon()->isVisible());
        // The timer has done its work once; left running, it would start monitoring again and
        // reopen the line.
        QVERIFY(!child<QTimer>("Timer2")->isActive());
    }

    void monitorTelephonyLine()
    {
        // Modem commands other than the first are stored beforehand, to see that monitoring a line
        // writes them back unchanged along with the device.
        dir_->write(QStringLiteral("sysset.ini"), "[DEVICESET]\r\nMODEMSET1=2\r\nMODEMSET2=1\r\n");
        make();
        chooseLine(1);
        // Drops what start-up asked of the service, so the comparison of the whole log covers the
        // click alone.
        service_->log.clear();
        click(child<QPushButton>("btnMonitor"));

        QCOMPARE(service_->log, QStringList({QStringLiteral("open 1 4 10")})); // nothing open yet to close
        QCOMPARE(int(form_->Monitor().activeDevice()), int(DeviceTelephonyLine));
        QCOMPARE(ini("DEVICESET", "DEVTYPE"), QStringLiteral("3"));
        QCOMPARE(ini("DEVICESET", "DEVNUM"), QStringLiteral("1"));
        QCOMPARE(ini("DEVICESET", "MODEMSET1"), QStringLiteral("2"));
        QCOMPARE(ini("DEVICESET", "MODEMSET2"), QStringLiteral("1"));
        QVERIFY(!form_->isVisible());
        QVERIFY(form_->TrayIcon()->isVisible());

        // "选择设备(&S)" brings the window back; monitoring goes on.
        child<QAction>("S1")->trigger();
        QVERIFY(form_->isVisible());
        QVERIFY(form_->TrayIcon()->isVisible()); // its menu stays at hand
        QCOMPARE(int(form_->Monitor().activeDevice()), int(DeviceTelephonyLine));
        // Pressing again reopens the line.
        service_->log.clear();
        click(child<QPushButton>("btnMonitor"));
        // The order counts: the open line, handle 50, is closed before the same line is opened
        // again.
        QCOMPARE(service_->log, QStringList({QStringLiteral("close 50"), QStringLiteral("open 1 4 10")}));
        QVERIFY(boxes_->shown.isEmpty());
    }

    void monitorModemWithoutModem_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("notification area") << true;
        QTest::newRow("no notification area") << false;
    }
    void monitorModemWithoutModem()
    {
        QFETCH(bool, tray);
        trayAvailable_ = tray;
        make();
        click(child<QRadioButton>("RadioButton4"));
        // Index 1 is COM2. No device is mapped to it and initTestCase() hides those of the
        // machine, so opening it is bound to fail.
        child<QComboBox>("ComboBox4")->setCurrentIndex(1);
        child<QComboBox>("ComboBox6")->setEditText(QStringLiteral("AT&F"));
        click(child<QPushButton>("btnMonitor"));

        QCOMPARE(boxes_->shown.size(), 1);
        QCOMPARE(boxes_->shown[0].caption, QStringLiteral("错误提示"));
        QCOMPARE(boxes_->shown[0].icon, MsgIcon::None);
        QCOMPARE(boxes_->shown[0].buttons, MsgButtons::Ok);
        QVERIFY2(boxes_->shown[0].text.contains(QStringLiteral("COM2")), qPrintable(boxes_->shown[0].text));
        // The modem counts as the active device and the choice is stored although the port did not
        // open; the window goes away as after a success. This is different from a line that fails
        // to open, where the window stays.
        QCOMPARE(int(form_->Monitor().activeDevice()), int(DeviceModem));
        QCOMPARE(ini("DEVICESET", "DEVTYPE"), QStringLiteral("4"));
        QCOMPARE(ini("DEVICESET", "DEVNUM"), QStringLiteral("1"));
        QCOMPARE(ini("DEVICESET", "MODEMSET1"), QStringLiteral("0"));
        // A command typed by hand is stored as no selection.
        QCOMPARE(ini("DEVICESET", "MODEMSET2"), QStringLiteral("-1"));
        if (tray) {
            QVERIFY(!form_->isVisible());
            QVERIFY(form_->TrayIcon()->isVisible());
        } else {
            // Minimised, never out of reach.
            QVERIFY(form_->isVisible());
            QVERIFY(form_->isMinimized());
            QVERIFY(!form_->TrayIcon()->isVisible());
        }
        // Dialling before the port could be opened tells the port's complaint.
        form_->Monitor().DialNumber(QStringLiteral("5551234"));
        QCOMPARE(boxes_->shown.size(), 2);
        QCOMPARE(boxes_->shown[1].text, QStringLiteral("MODEM错误:COM2: port is not open"));
        QCOMPARE(boxes_->shown[1].caption, QStringLiteral("错误提示"));
        QCOMPARE(boxes_->shown[1].icon, MsgIcon::None);
    }

    // The test button tells the outcome while the port is still open, then closes it.
    void testModemButton_data()
    {
        using Answer = test::FakeModem::Answer;
        // The answers to the initialisation command and to the caller-ID command are set apart,
        // because the button tells the two steps apart in its message.
        QTest::addColumn<Answer>("initAnswer");
        QTest::addColumn<Answer>("callerIdAnswer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        const QString failed = QStringLiteral("错误提示");
        QTest::newRow("success") << Answer::Ok << Answer::Ok << QStringLiteral("测试成功！") << QStringLiteral("提示");
        // No answer within the waiting time and an answer of ERROR get different texts: after
        // ERROR the user is asked to set another command.
        QTest::newRow("init silent") << Answer::Nothing << Answer::Ok << QStringLiteral("初始化失败.") << failed;
        QTest::newRow("init ERROR") << Answer::Error << Answer::Ok << QStringLiteral("初始化失败,请重新设置初始化指令.")
                                    << failed;
        QTest::newRow("caller-ID ERROR")
            << Answer::Ok << Answer::Error
            << QStringLiteral(
                   "无法打开来显示功能,请重新设置。\r\n\r\n如果重试所有指令都不成功，表明的Modem不支持来电显示.")
            << failed;
    }
    void testModemButton()
    {
        using Answer = test::FakeModem::Answer;
        QFETCH(Answer, initAnswer);
        QFETCH(Answer, callerIdAnswer);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        test::FakeModem modem;
        dir_->write(QStringLiteral("sysset.ini"), "[PORTS]\r\nCOM2=" + modem.devicePath().toLocal8Bit() + "\r\n");
        // Shortened so that the row with the silent modem ends soon.
        timings_ = ModemTimings{400, 400, 3000};
        make();
        click(child<QRadioButton>("RadioButton4"));
        // Nobody chose the port: the probe in make() found the modem on COM2, the one port mapped
        // here.
        QCOMPARE(child<QComboBox>("ComboBox4")->currentText(), QStringLiteral("COM2"));
        // Set after make(), so the probe has met a modem that answers normally. ATZ and AT#CID are
        // the beginnings of the two commands the button sends with the first entries of both
        // lists.
        modem.answer("ATZ", initAnswer);
        modem.answer("AT#CID", callerIdAnswer);
        bool portHeld = false;
        // Runs while the message box is up and tries to open the same port a second time. The
        // attempt has to throw, which shows that the outcome is told before the port is given
        // back.
        boxes_->onShow = [&portHeld](const MessageBoxRequest &) {
            PosixSerialPort other;
            other.SetCommPort(2);
            try {
                other.SetPortOpen(true);
            } catch (const std::exception &) {
                portHeld = true;
            }
        };
        click(child<QPushButton>("btnTestModem"));
        QCOMPARE(boxes_->shown.size(), 1);
        QCOMPARE(boxes_->shown[0].text, text);
        QCOMPARE(boxes_->shown[0].caption, caption);
        QCOMPARE(boxes_->shown[0].icon, MsgIcon::None);
        QCOMPARE(boxes_->shown[0].buttons, MsgButtons::Ok);
        QVERIFY(portHeld);
        // The hook refers to a local variable, and the recorder lives on until cleanup().
        boxes_->onShow = {};
        PosixSerialPort other;
        other.SetCommPort(2);
        // Opening would throw if the button had left the port open.
        other.SetPortOpen(true);
        QVERIFY(other.PortOpen());
    }

    // While the modem is monitored the test button tests nothing: it only
    // closes the port, so no call is reported until monitoring starts again.
    void testModemButtonWhileMonitoring()
    {
        test::FakeModem modem;
        dir_->write(QStringLiteral("sysset.ini"), "[PORTS]\r\nCOM2=" + modem.devicePath().toLocal8Bit() + "\r\n");
        timings_ = ModemTimings{400, 400, 3000};
        make();
        click(child<QRadioButton>("RadioButton4"));
        click(child<QPushButton>("btnMonitor"));
        QVERIFY2(boxes_->shown.isEmpty(), qPrintable(boxes_->shown.value(0).text));
        // The probe and the start of monitoring have sent their commands by now; without this the
        // check for an empty record could not speak for the test button.
        modem.clearReceived();

        click(child<QPushButton>("btnTestModem"));
        QVERIFY(boxes_->shown.isEmpty());
        QCOMPARE(modem.received(), QByteArray());
        PosixSerialPort other;
        other.SetCommPort(2);
        // Succeeds only because the click closed the port that monitoring held.
        other.SetPortOpen(true);
        QVERIFY(other.PortOpen());
    }

    void modemUnpluggedWhileMonitored()
    {
        auto modem = std::make_unique<test::FakeModem>();
        // Taken while the modem is still there, as the message has to name the device after it has
        // gone.
        const QString device = modem->devicePath();
        dir_->write(QStringLiteral("sysset.ini"), "[PORTS]\r\nCOM2=" + device.toLocal8Bit() + "\r\n");
        timings_ = ModemTimings{400, 400, 3000};
        make();
        click(child<QRadioButton>("RadioButton4"));
        click(child<QPushButton>("btnMonitor"));
        QVERIFY2(boxes_->shown.isEmpty(), qPrintable(boxes_->shown.value(0).text));

        modem->unplug();
        // The loss is noticed from the event loop, so the box is waited for. QTRY stops at the
        // first box; its text carries both the port name and the device behind it.
        QTRY_COMPARE_WITH_TIMEOUT(boxes_->shown.size(), 1, 5000);
        QCOMPARE(boxes_->shown[0].text, QStringLiteral("MODEM错误:COM2 (%1): No such device").arg(device));
        QCOMPARE(boxes_->shown[0].caption, QStringLiteral("错误提示"));
        QCOMPARE(boxes_->shown[0].icon, MsgIcon::None);
    }

    // The window shows before the ports are probed; monitoring or a test
    // asked for meanwhile waits for the probe's word, and the port it found
    // is shown unless the settings chose one.
    void probeDoesNotHoldUpTheWindow_data()
    {
        QTest::addColumn<QByteArray>("stored"); // sysset.ini's device settings
        QTest::addColumn<QString>("action");    // what is clicked while the probe runs
        QTest::addColumn<QString>("port");
        QTest::addColumn<QList<QByteArray>>("first");  // what the modem on COM2 received
        QTest::addColumn<QList<QByteArray>>("second"); // and the one on COM3
        // The probe sends a bare AT and nothing more; setting the modem up is left to monitoring
        // and to the test button.
        const QList<QByteArray> probed{"AT"};
        // COM1 stays silent and COM2 answers, so the probe ends there and COM3 receives nothing.
        // Monitoring then uses COM2, which shows the probe's AT followed by the two set-up
        // commands.
        QTest::newRow("monitor: the probe's port")
            << QByteArray() << QStringLiteral("btnMonitor") << QStringLiteral("COM2")
            << QList<QByteArray>{"AT", "ATZ", "AT#CID=1"} << QList<QByteArray>();
        // DEVNUM=2 is COM3. The probe still finds COM2, which gets its AT and no more, but the
        // stored choice wins and the set-up commands go to COM3.
        QTest::newRow("monitor: the stored port")
            << QByteArray("[DEVICESET]\r\nDEVTYPE=4\r\nDEVNUM=2\r\nMODEMSET1=0\r\nMODEMSET2=0\r\n")
            << QStringLiteral("btnMonitor") << QStringLiteral("COM3") << probed << QList<QByteArray>{"ATZ", "AT#CID=1"};
        QTest::newRow("test: the probe's port")
            << QByteArray() << QStringLiteral("btnTestModem") << QStringLiteral("COM2")
            << QList<QByteArray>{"AT", "ATZ", "AT#CID=1"} << QList<QByteArray>();
    }

    void probeDoesNotHoldUpTheWindow()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, action);
        QFETCH(QString, port);
        QFETCH(QList<QByteArray>, first);
        QFETCH(QList<QByteArray>, second);
        // The silent modem holds the probe at COM1 for a full waiting time, which gives the test
        // room to show the window and click while the probe is still running.
        test::FakeModem mute; // COM1 keeps the probe waiting for its answer
        test::FakeModem modem;
        test::FakeModem other;
        mute.setDefaultAnswer(test::FakeModem::Answer::Nothing);
        dir_->write(QStringLiteral("sysset.ini"), stored + "[PORTS]\r\nCOM1=" + mute.devicePath().toLocal8Bit() +
                                                      "\r\nCOM2=" + modem.devicePath().toLocal8Bit() +
                                                      "\r\nCOM3=" + other.devicePath().toLocal8Bit() + "\r\n");
        timings_ = ModemTimings{400, 400, 3000};
        // Built by hand and not with make(), which would wait until the probe is over.
        MainFormParts parts;
        parts.TrayAvailable = [] { return true; };
        parts.LoadingNotice = std::make_unique<NoNotice>();
        parts.Timings = timings_;
        form_ = std::make_unique<TMainForm>(std::move(parts));
        // Checked after each step from here to the click: if the probe had ended early, the test
        // would pass without having tried anything.
        QVERIFY(form_->Monitor().probingModem());
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        QVERIFY(form_->Monitor().probingModem());
        click(child<QRadioButton>("RadioButton4"));
        click(child<QPushButton>(action.toLatin1().constData()));
        QVERIFY(form_->Monitor().probingModem());
        // Neither a success nor a failure may be told while the probe has not spoken.
        QVERIFY(boxes_->shown.isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(!form_->Monitor().probingModem(), 10000);
        QCOMPARE(child<QComboBox>("ComboBox4")->currentText(), port);
        // The commands after the probe arrive one by one; waiting for the expected number first
        // makes the exact comparison below meaningful.
        QVERIFY(modem.waitForCommands(int(first.size()), 5s));
        QVERIFY(other.waitForCommands(int(second.size()), 5s));
        QCOMPARE(modem.commands(), first);
        QCOMPARE(other.commands(), second);
        // One AT from the probe and nothing after: the click did not go to the port being probed.
        QCOMPARE(mute.commands(), QList<QByteArray>{"AT"});
        if (action == QLatin1String("btnTestModem")) {
            QCOMPARE(boxes_->shown.size(), 1);
            QCOMPARE(boxes_->shown[0].text, QStringLiteral("测试成功！"));
        } else {
            QVERIFY2(boxes_->shown.isEmpty(), qPrintable(boxes_->shown.value(0).text));
            // The file counts ports from 0: COM2 ends in 2 and is stored as 1, COM3 as 2.
            QCOMPARE(ini("DEVICESET", "DEVNUM"), QString::number(port.back().digitValue() - 1));
        }
    }

    void monitorModemWithFakeModem()
    {
        test::FakeModem modem;
        dir_->write(QStringLiteral("sysset.ini"), "[PORTS]\r\nCOM2=" + modem.devicePath().toLocal8Bit() + "\r\n");
        make();
        // The probe found the modem and left the port closed.
        QCOMPARE(child<QComboBox>("ComboBox4")->currentText(), QStringLiteral("COM2"));
        QCOMPARE(modem.commands(), QList<QByteArray>({"AT"}));
        // Finding a modem sets the port list but does not change the device, which stays the line
        // when nothing is stored.
        QVERIFY(child<QRadioButton>("RadioButton3")->isChecked());

        click(child<QRadioButton>("RadioButton4"));
        // The second entry, sent as AT+VCID=1 below.
        child<QComboBox>("ComboBox5")->setCurrentIndex(1);
        click(child<QPushButton>("btnMonitor"));
        QVERIFY2(boxes_->shown.isEmpty(), qPrintable(boxes_->shown.value(0).text));
        // The whole record since the start: the probe's AT, then the initialisation, then the
        // caller-ID command. The order is fixed, as a reset after it would undo the caller-ID
        // setting.
        QCOMPARE(modem.commands(), QList<QByteArray>({"AT", "ATZ", "AT+VCID=1"}));
        QCOMPARE(ini("DEVICESET", "DEVTYPE"), QStringLiteral("4"));
        QCOMPARE(ini("DEVICESET", "DEVNUM"), QStringLiteral("1"));
        QCOMPARE(ini("DEVICESET", "MODEMSET1"), QStringLiteral("1"));
        QCOMPARE(ini("DEVICESET", "MODEMSET2"), QStringLiteral("0"));

        // A call: the number reaches the caller window.
        modem.send(test::FakeModem::callerIdBlock("013800138000"));
        // The reported 013800138000 is shown without the 0 in front of the mobile number.
        QTRY_COMPARE_WITH_TIMEOUT(shownNumber(), QStringLiteral("13800138000"), 5000);

        // Closing the window releases the port: another program may take it.
        QSignalSpy closed(form_.get(), &TMainForm::formClosed);
        child<QAction>("X1")->trigger(); // asked, and answered yes
        QCOMPARE(boxes_->shown.last().text, QStringLiteral("退出后将不再显示来电。确定退出吗？"));
        QCOMPARE(closed.size(), 1);
        PosixSerialPort other;
        other.SetCommPort(2);
        // Throws while the port is held, so getting past it shows the release. The form object
        // still exists here; the port must be free on closing, not just on destruction.
        other.SetPortOpen(true);
        QVERIFY(other.PortOpen());
        QVERIFY(!form_->Monitor().hasLineObject());
    }

    void incomingCall_data()
    {
        // `reported` is what the device delivers, `shown` what must reach the caller window after
        // the digits have been tidied.
        QTest::addColumn<QByteArray>("reported");
        QTest::addColumn<bool>("delHeader");
        QTest::addColumn<QString>("shown"); // empty: nothing shown

        QTest::newRow("as reported") << QByteArray("13800138000") << false << QStringLiteral("13800138000");
        // With the switch on, one digit goes from the front: 8555123 becomes 555123.
        QTest::newRow("first digit dropped") << QByteArray("8555123") << true << QStringLiteral("555123");
        // The zeros go before the one digit does: 0010551 becomes 10551 and then 0551. Taking the
        // first digit alone would leave 010551.
        QTest::newRow("leading zeros") << QByteArray("0010551") << true << QStringLiteral("0551");
        // Nothing is left once the zeros are gone, so there is no number to show.
        QTest::newRow("zeros only") << QByteArray("000") << false << QString();
        QTest::newRow("no digit at all") << QByteArray("P") << false << QString();
    }
    void incomingCall()
    {
        QFETCH(QByteArray, reported);
        QFETCH(bool, delHeader);
        QFETCH(QString, shown);
        make();
        auto *chk = child<QCheckBox>("chkDelHeader");
        if (delHeader) {
            // Switched by a click and not in the file, so storing the switch is covered too.
            click(chk);
            QVERIFY(chk->isChecked());
            QCOMPARE(ini("SYSTEM", "DELHEADER"), QStringLiteral("1"));
        }
        // A telephony-line call is ringing.
        form_->Monitor().notifier().PostRinging(RingTagTelephonyLine);
        QTRY_VERIFY(form_->TrayIconAnimating());
        form_->Monitor().notifier().PostIncomingCall(IncomingCall{reported});
        if (shown.isEmpty()) {
            // That nothing appears cannot be waited for, so the event loop gets 100 ms to deliver
            // the posted call before the look.
            QTest::qWait(100);
            QCOMPARE(shownNumber(), QString());
            // The ring indication goes on until the line reports the end.
            QVERIFY(form_->TrayIconAnimating());
            QVERIFY(child<QTimer>("Timer1")->isActive());
        } else {
            QTRY_COMPARE(shownNumber(), shown);
            // A number shown ends the ringing: the animation stops, Timer1 stops, and the icon is
            // back at its first picture.
            QTRY_VERIFY(!form_->TrayIconAnimating());
            QVERIFY(!child<QTimer>("Timer1")->isActive());
            QCOMPARE(form_->TrayIconIndex(), 0);
        }
    }

    void ringingModem()
    {
        make();
        form_->Monitor().notifier().PostRinging(RingTagModem);
        form_->Monitor().notifier().PostRinging(RingTagModem);
        // Two reported rings, two sounds: for the modem each ring is played as it is reported. The
        // timer and the animation belong to the line, where one report starts a ringing that lasts
        // until it is ended.
        QTRY_COMPARE(sound_->played.size(), 2);
        QCOMPARE(sound_->played[0], dir_->file(QStringLiteral("ring.wav")));
        QVERIFY(!form_->TrayIconAnimating());
        QVERIFY(!child<QTimer>("Timer1")->isActive());
        QCOMPARE(form_->TrayIconIndex(), 0);
    }

    void ringingTelephonyLine()
    {
        make();
        form_->Monitor().notifier().PostRinging(RingTagTelephonyLine);
        QTRY_VERIFY(form_->TrayIconAnimating());
        QVERIFY(child<QTimer>("Timer1")->isActive());
        // One second drives both the change of picture and the repeated sound checked below.
        QCOMPARE(child<QTimer>("Timer1")->interval(), 1000);
        // The icon steps through its two pictures; the sound repeats each second.
        QTRY_COMPARE_WITH_TIMEOUT(form_->TrayIconIndex(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(form_->TrayIconIndex(), 0, 5000);
        // A single report was posted, so a second sound can come from the repetition alone.
        QTRY_VERIFY_WITH_TIMEOUT(sound_->played.size() >= 2, 5000);
        QCOMPARE(sound_->played.last(), dir_->file(QStringLiteral("ring.wav")));

        form_->Monitor().notifier().PostRingingStopped();
        QTRY_VERIFY(!form_->TrayIconAnimating());
        QVERIFY(!child<QTimer>("Timer1")->isActive());
        QCOMPARE(form_->TrayIconIndex(), 0);
        const qsizetype played = sound_->played.size();
        // Longer than the timer's 1000 ms, so a timer still running would have played once more.
        QTest::qWait(1200);
        QCOMPARE(sound_->played.size(), played);
    }

    void telephonyLineCallEndToEnd()
    {
        make();
        click(child<QPushButton>("btnMonitor"));
        // Set before the events: the number is fetched from here when the line reports that the
        // caller ID has arrived.
        service_->callInfo.CallerID = "0013912345678";
        // The call, handle 70, is offered first and starts the ringing; its number follows in a
        // message of its own, and the window shows the caller when that comes.
        service_->deliver(70, LINE_CALLSTATE, LINECALLSTATE_OFFERING);
        QTRY_VERIFY(form_->TrayIconAnimating());
        service_->deliver(70, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID);
        // "00" before the number keeps it foreign, as on every line.
        QTRY_COMPARE(shownNumber(), QStringLiteral("0013912345678"));
        QTRY_VERIFY(!form_->TrayIconAnimating());
        QVERIFY(boxes_->shown.isEmpty());
    }

    void enterKey_data()
    {
        // `focus` names the control that holds the focus, `closes` whether Enter ends the program
        // there.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("closes");
        QTest::newRow("on the exit button") << QStringLiteral("btnStart") << true;
        QTest::newRow("on a check box") << QStringLiteral("chkFskDTMF") << false;
    }
    void enterKey()
    {
        QFETCH(QString, focus);
        QFETCH(bool, closes);
        make();
        QSignalSpy closed(form_.get(), &TMainForm::formClosed);
        // Looked up as a plain widget, since the rows name controls of different types.
        auto *w = form_->findChild<QWidget *>(focus);
        w->setFocus();
        QCOMPARE(form_->focusWidget(), w);
        // A focused button takes Enter; elsewhere the default button does.
        QTest::keyClick(w, Qt::Key_Return);
        QCOMPARE(closed.size(), closes ? 1 : 0);
        // From the check box, Enter reaches the default button btnMonitor, so the line is being
        // monitored afterwards; from the exit button nothing was started.
        QCOMPARE(int(form_->Monitor().activeDevice()), closes ? 0 : int(DeviceTelephonyLine));
    }

    void closeWhileMonitoringHides_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("notification area") << true;
        QTest::newRow("no notification area") << false;
    }
    void closeWhileMonitoringHides()
    {
        QFETCH(bool, tray);
        trayAvailable_ = tray;
        make();
        QSignalSpy closed(form_.get(), &TMainForm::formClosed);
        chooseLine(1);
        click(child<QPushButton>("btnMonitor"));
        // Monitoring has hidden or minimised the window; this brings it back, so that there is a
        // window to close.
        child<QAction>("S1")->trigger();
        QVERIFY(form_->isVisible());
        boxes_->shown.clear();

        // The window's close button: caller ID goes on from the notification area,
        // or, with none, only when the user says so.
        boxes_->answers << MsgResult::No;
        // Refused in both rows, for different reasons: with a notification area the window just
        // hides, without one the user is asked and says no.
        QVERIFY(!form_->close());
        QCOMPARE(closed.size(), 0);
        QCOMPARE(int(form_->Monitor().activeDevice()), int(DeviceTelephonyLine));
        if (tray) {
            QVERIFY(!form_->isVisible());
            QVERIFY(form_->TrayIcon()->isVisible());
            QVERIFY(boxes_->shown.isEmpty());
            // The reply is still in the queue, so no question was asked.
            QCOMPARE(boxes_->answers.size(), 1);
            // Left there, it would answer the next question in the place of the reply meant for
            // it.
            boxes_->answers.clear();
        } else {
            QCOMPARE(boxes_->shown.size(), 1);
            QCOMPARE(boxes_->shown[0].text, QStringLiteral("退出后将不再显示来电。确定退出吗？"));
            boxes_->shown.clear();
        }

        // "退出" asks once; no keeps it running, yes ends it.
        boxes_->answers << MsgResult::No;
        child<QAction>("X1")->trigger();
        QCOMPARE(boxes_->shown.size(), 1);
        QCOMPARE(boxes_->shown[0].buttons, MsgButtons::YesNo);
        QCOMPARE(boxes_->shown[0].caption, QStringLiteral("系统提示"));
        QCOMPARE(closed.size(), 0);
        boxes_->answers << MsgResult::Yes;
        child<QAction>("X1")->trigger();
        // One more box than before: each choice of the menu entry asks exactly once.
        QCOMPARE(boxes_->shown.size(), 2);
        QCOMPARE(closed.size(), 1);
        QVERIFY(!form_->TrayIcon()->isVisible());
    }

    void menuOnTheWindowToo()
    {
        trayAvailable_ = false;
        make();
        // Without a notification area the commands are still at hand.
        Q_EMIT form_->customContextMenuRequested(QPoint(10, 10));
        QTRY_VERIFY(child<QMenu>("PopupMenu1")->isVisible());
        // An open popup menu grabs the mouse and would get in the way of later clicks.
        child<QMenu>("PopupMenu1")->hide();
    }

    void closeBeforeMonitoringEnds()
    {
        make();
        QSignalSpy closed(form_.get(), &TMainForm::formClosed);
        // Nothing is monitored, so no calls are lost by leaving, and the window closes without a
        // question.
        QVERIFY(form_->close());
        QCOMPARE(closed.size(), 1);
        QVERIFY(boxes_->shown.isEmpty());
    }

    void secondStartBringsTheWindowForward()
    {
        dir_->write(QStringLiteral("sysset.ini"),
                    "[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=1\r\n[SYSTEM]\r\nAUTOSTART=1\r\n");
        make();
        // An automatic start puts the window away; that is the state in which a second start finds
        // the program.
        QTRY_VERIFY_WITH_TIMEOUT(!form_->isVisible(), 5000);
        form_->BringForward();
        QVERIFY(form_->isVisible());
        QVERIFY(!form_->isMinimized());
        // Coming forward shows the window and leaves the line alone.
        QCOMPARE(int(form_->Monitor().activeDevice()), int(DeviceTelephonyLine));
        QVERIFY(boxes_->shown.isEmpty());
    }

    void minimiseBeforeMonitoringKeepsTheTaskbarButton()
    {
        make();
        form_->showMinimized();
        // Time for a wrong hiding to happen. A minimised window still counts as visible for Qt, so
        // isVisible() turns false only if the form was really hidden.
        QTest::qWait(50);
        QVERIFY(form_->isVisible());
        QVERIFY(form_->TrayIcon()->isVisible());
    }

    void lineConfiguration()
    {
        make();
        chooseLine(1);
        click(child<QPushButton>("btnLineCfg"));
        // The dialog is asked for the chosen line, number 1, not for the first in the list.
        QVERIFY(service_->log.contains(QStringLiteral("config 1")));
        QVERIFY(boxes_->shown.isEmpty());
        // The same click with the service refusing: the error code is told in words, in one box.
        service_->configResult = LINEERR_OPERATIONFAILED;
        click(child<QPushButton>("btnLineCfg"));
        QCOMPARE(boxes_->shown.size(), 1);
        QCOMPARE(boxes_->shown[0].text, QStringLiteral("因不明原因，请求失败"));
        QCOMPARE(boxes_->shown[0].caption, QStringLiteral("错误提示"));
    }

    // New settings rename the line at once: list, description and status line.
    void lineSettingsShowAtOnce()
    {
        make();
        chooseLine(1);
        QVERIFY(child<QRadioButton>("RadioButton3")->isChecked());
        // Done in place of the settings dialog, as the scripted service opens none. The new name
        // has to be fetched again after the click.
        service_->caps[1].LineName = QStringLiteral("NCID服务器 10.0.0.9:4444");
        click(child<QPushButton>("btnLineCfg"));
        QCOMPARE(child<QComboBox>("ComboBox1")->itemText(1), QStringLiteral("NCID服务器 10.0.0.9:4444"));
        QCOMPARE(child<QComboBox>("ComboBox1")->itemText(0), QStringLiteral("YAC线路"));
        QCOMPARE(child<QListWidget>("ListBox1")->item(1)->text(),
                 QStringLiteral("TAPI线路名称: NCID服务器 10.0.0.9:4444"));
        QCOMPARE(child<QLabel>("Label4")->text(), QStringLiteral("TAPI来电设备: NCID服务器 10.0.0.9:4444") + kBlanks);
    }

    // The tray hint counts the calls missed since the history was last opened.
    void trayCountsMissedCallsUntilTheHistoryIsOpened()
    {
        const QDateTime start(QDate(2026, 12, 16), QTime(9, 0));
        // Holds the time still, so the moment stored on opening the history is known exactly.
        test::FixedClock clock(start);
        make();
        const QString hint = form_->TrayIcon()->toolTip();
        CallLogStore &log = form_->Monitor().callLog();
        // Logs a call and then its outcome, in this order, as the outcome is filed under the id
        // that append() has just given.
        const auto call = [&](int minutes, CallOutcome outcome) {
            QVERIFY(log.append(CallLogEntry{start.addSecs(minutes * 60), QStringLiteral("13800138000"), QString(),
                                            QStringLiteral("HOME"), false, QString(), QString()},
                               nullptr));
            QVERIFY(log.setOutcome(log.lastCallId(), outcome, 20, nullptr));
        };
        call(1, CallOutcome::Missed);
        // Checked without waiting for the event loop: the hint follows the log directly.
        QCOMPARE(form_->TrayIcon()->toolTip(), hint + QStringLiteral("\n未接来电: 1"));
        call(2, CallOutcome::Answered);
        call(3, CallOutcome::Missed);
        QCOMPARE(form_->TrayIcon()->toolTip(), hint + QStringLiteral("\n未接来电: 2"));

        // Ten minutes on: later than the calls at minutes 1 to 3, which count as seen once the
        // history opens, and earlier than the one at minute 11, which counts as new.
        clock.time = start.addSecs(600);
        child<QAction>("L1")->trigger();
        // The history window reads this form's log: it goes with the form.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("HistoryForm"))
                delete w;
        // With no missed calls the hint has no second line at all, not one with a 0.
        QCOMPARE(form_->TrayIcon()->toolTip(), hint);
        QCOMPARE(QDateTime::fromString(ini("HISTORY", "SEEN"), Qt::ISODate), clock.time);
        call(11, CallOutcome::Missed);
        QCOMPARE(form_->TrayIcon()->toolTip(), hint + QStringLiteral("\n未接来电: 1"));
    }

    // A line whose server goes away says so until the server is back: the
    // status line, the tray hint and the tray icon.
    void lineServerAwayAndBack()
    {
        make();
        chooseLine(1);
        click(child<QPushButton>("btnMonitor"));
        auto *label4 = child<QLabel>("Label4");
        const QString up = QStringLiteral("TAPI来电设备: NCID线路") + kBlanks;
        const QString hint = form_->TrayIcon()->toolTip();
        // An icon keeps its cacheKey when copied, so equal keys mean the same icon is back and
        // different keys that another one was put in.
        const qint64 restingIcon = form_->TrayIcon()->icon().cacheKey();
        QCOMPARE(label4->text(), up);
        QCOMPARE(hint, QStringLiteral("Quorix系列－来电显示"));

        // A message about a line that is not the open one changes nothing.
        service_->deliver(51, LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE);
        // The message has to have been delivered before its lack of effect means anything.
        QTest::qWait(50);
        QVERIFY(!form_->LineDown());

        service_->deliver(50, LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE);
        QTRY_VERIFY(form_->LineDown());
        QCOMPARE(label4->text(), QStringLiteral("TAPI来电设备: NCID线路 (连接中断)") + kBlanks);
        QCOMPARE(form_->TrayIcon()->toolTip(), hint + QStringLiteral("\n线路连接中断: NCID线路"));
        QVERIFY(form_->TrayIcon()->icon().cacheKey() != restingIcon);

        // A ringing call ends on the line-down icon while the server is away.
        form_->Monitor().notifier().PostRinging(RingTagTelephonyLine);
        QTRY_VERIFY(form_->TrayIconAnimating());
        form_->Monitor().notifier().PostRingingStopped();
        QTRY_VERIFY(!form_->TrayIconAnimating());
        // Not the resting icon: the end of a ringing must go back to what the line's state asks
        // for.
        QVERIFY(form_->TrayIcon()->icon().cacheKey() != restingIcon);

        service_->deliver(50, LINE_LINEDEVSTATE, LINEDEVSTATE_INSERVICE);
        QTRY_VERIFY(!form_->LineDown());
        QCOMPARE(label4->text(), up);
        QCOMPARE(form_->TrayIcon()->toolTip(), hint);
        QCOMPARE(form_->TrayIcon()->icon().cacheKey(), restingIcon);

        // Monitoring again starts from a line in service.
        service_->deliver(50, LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE);
        QTRY_VERIFY(form_->LineDown());
        child<QAction>("S1")->trigger();
        click(child<QPushButton>("btnMonitor"));
        // Checked at once, without waiting: pressing the button clears the state by itself, and no
        // message about the line being in service was delivered.
        QVERIFY(!form_->LineDown());
        QCOMPARE(label4->text(), up);
    }

    // The caller window offers dial, pick-up and hang-up only where the
    // monitored line can do them; the network lines cannot.
    void callerWindowButtonsFollowTheLine_data()
    {
        // What the line says it can do. Pick-up is not a column, because it stays disabled in both
        // rows.
        QTest::addColumn<quint32>("features");
        QTest::addColumn<bool>("canDial");
        QTest::newRow("line that only reports calls") << quint32(0) << false;
        QTest::newRow("line that can dial") << LINEFEATURE_MAKECALL << true;
    }
    void callerWindowButtonsFollowTheLine()
    {
        QFETCH(quint32, features);
        QFETCH(bool, canDial);
        make();
        // Changed on the running service before monitoring starts, as the buttons go by the line
        // that is monitored.
        service_->caps[0].dwLineFeatures = features;
        chooseLine(0);
        click(child<QPushButton>("btnMonitor"));
        service_->callInfo.CallerID = "13912345678";
        service_->deliver(70, LINE_CALLSTATE, LINECALLSTATE_OFFERING);
        service_->deliver(70, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID);
        QTRY_COMPARE(shownNumber(), QStringLiteral("13912345678"));
        TShowInfoDlg *caller = ShowInfoDlg();
        QCOMPARE(caller->findChild<QWidget *>(QStringLiteral("sbtnDial"))->isEnabled(), canDial);
        QCOMPARE(caller->findChild<QWidget *>(QStringLiteral("sbtnHangUp"))->isEnabled(), canDial);
        // Being able to place calls does not mean being able to take one.
        QVERIFY(!caller->findChild<QWidget *>(QStringLiteral("sbtnPickUp"))->isEnabled());
    }

    void switchesAreStored()
    {
        make();
        const QString entry = config_.filePath(QStringLiteral("autostart/Quorix.desktop"));
        // Removes what an earlier test may have left, so the entry read below was written by this
        // click.
        QFile::remove(entry);
        click(child<QCheckBox>("chkBoot"));
        QCOMPARE(ini("SYSTEM", "AUTOSTART"), QStringLiteral("1"));
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The path stands in quotes, so a program folder with blanks in its name still starts.
        QVERIFY(f.readAll().contains("Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
        f.close();
        click(child<QCheckBox>("chkBoot"));
        QCOMPARE(ini("SYSTEM", "AUTOSTART"), QStringLiteral("0"));
        QVERIFY(!QFile::exists(entry));

        click(child<QCheckBox>("chkFskDTMF"));
        QCOMPARE(ini("SYSTEM", "ISDTMF"), QStringLiteral("1"));
        click(child<QCheckBox>("chkDelHeader"));
        // On and off again: the second click stores 0 and does not take the key away.
        click(child<QCheckBox>("chkDelHeader"));
        QCOMPARE(ini("SYSTEM", "DELHEADER"), QStringLiteral("0"));
        // A switch writes its own key alone; the device is stored when monitoring starts.
        QCOMPARE(ini("DEVICESET", "DEVTYPE"), QStringLiteral("<none>"));
    }

    void damagedAttributionFileKeepsStartingUp_data()
    {
        // The bytes put between good entries of area.dat. Empty means there is a folder under that
        // name instead.
        QTest::addColumn<QByteArray>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("60-byte district") << QByteArray("0755    \r" + QByteArray(60, 'A') + "\r\n")
                                          << QStringLiteral("TAreaCodeCell类District字段过长");
        // Bytes of a broken copy: no blank or line end among them, so they are
        // read as one district far too long.
        QRandomGenerator random(16);
        QByteArray noise;
        while (noise.size() < 60) {
            // Drawn from a generator with a fixed seed, so the row has the same bytes on each run.
            // Blanks and line ends are passed over until there are 60 bytes.
            const char c = char(random.bounded(256));
            if (!QByteArrayView(" \t\r\n\v\f").contains(c))
                noise.append(c);
        }
        QTest::newRow("random bytes") << QByteArray("0755    \r" + noise + "\r\n")
                                      << QStringLiteral("TAreaCodeCell类District字段过长");
        // A folder where the file belongs.
        QTest::newRow("a folder") << QByteArray() << QStringLiteral("电话号码归属查询数据无法打开！");
    }

    // The damage is told without waiting for a click: an automatic start
    // monitors at its usual time, and the user is told all the same.
    void damagedAttributionFileKeepsStartingUp()
    {
        QFETCH(QByteArray, damage);
        QFETCH(QString, message);
        // The table holds its names in GBK, so both the file and the expected results use encoded
        // bytes.
        const QByteArray beijing = toGbk(QStringLiteral("北京"));
        const QByteArray shanghai = toGbk(QStringLiteral("上海"));
        // Two good entries stand ahead of the damage and one, 0571, behind it, so the checks
        // further down can tell how far loading came.
        if (damage.isEmpty())
            QVERIFY(QDir().mkpath(dir_->file(QStringLiteral("area.dat"))));
        else
            dir_->write(QStringLiteral("area.dat"), "010     \r" + beijing + "\r\n021     \r" + shanghai + "\r\n" +
                                                        damage + "0571    \r" + toGbk(QStringLiteral("杭州")) + "\r\n");
        dir_->write(QStringLiteral("sysset.ini"),
                    "[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=1\r\n[SYSTEM]\r\nAUTOSTART=1\r\n");
        // Not make(): the window is to be watched from its first showing to the automatic start,
        // without the waits in between.
        construct();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        // Monitored automatically, as without the damage, with nobody clicking anything.
        QTRY_VERIFY_WITH_TIMEOUT(!form_->isVisible(), 5000);
        QCOMPARE(int(form_->Monitor().activeDevice()), int(DeviceTelephonyLine));
        QVERIFY(service_->log.contains(QStringLiteral("open 1 4 10")));
        // The user is told once, in a notice that waits for nobody.
        QVERIFY(boxes_->shown.isEmpty());
        QList<QMessageBox *> notices;
        // The notice is a real message box and not one of the recorded ones, so it is looked for
        // among the windows on the screen.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w);
                box && box->objectName() == QLatin1String("attributionNotice"))
                notices << box;
        }
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices[0]->isVisible());
        // A modal box would stop the automatic start until somebody clicked it away.
        QVERIFY(!notices[0]->isModal());
        QVERIFY2(notices[0]->text().startsWith(message), qPrintable(notices[0]->text()));
        QVERIFY(notices[0]->text().contains(QStringLiteral("不显示归属地")));
        if (!damage.isEmpty()) {
            // The entries ahead of the damage still answer; loading ended there.
            std::optional<AreaMatch> cell = form_->AreaCode().Find(QByteArray("1012345678"));
            QVERIFY(cell);
            QCOMPARE(cell->district(), beijing);
            cell = form_->AreaCode().Find(QByteArray("2112345678"));
            QVERIFY(cell);
            QCOMPARE(cell->district(), shanghai);
            QVERIFY(!form_->AreaCode().Find(QByteArray("57112345678")));
        }
        // Start-up went on: lines listed, settings read, the stored line chosen.
        QCOMPARE(child<QComboBox>("ComboBox1")->count(), 2);
        QVERIFY(child<QRadioButton>("RadioButton3")->isChecked());
        QCOMPARE(child<QComboBox>("ComboBox1")->currentIndex(), 1);
        QVERIFY(child<QCheckBox>("chkBoot")->isChecked());
        // Closed with the program.
        QPointer<QMessageBox> notice = notices[0];
        form_.reset();
        QVERIFY(!notice);
    }

    // The attribution table is read once the window is on the screen; a
    // caller shown sooner gets the district all the same, however he comes.
    void firstCallerHasItsDistrict_data()
    {
        // How the first caller comes; the branches below go by this word.
        QTest::addColumn<QString>("way");
        QTest::newRow("a call before the window is shown") << QStringLiteral("call");
        QTest::newRow("a call as the window is shown") << QStringLiteral("call while showing");
        QTest::newRow("monitoring at once (restarted by the updater)") << QStringLiteral("monitor");
        QTest::newRow("a number from the history") << QStringLiteral("details");
    }
    void firstCallerHasItsDistrict()
    {
        QFETCH(QString, way);
        dir_->write(QStringLiteral("area.dat"), "010     \r" + toGbk(QStringLiteral("北京")) + "\r\n021     \r" +
                                                    toGbk(QStringLiteral("上海")) + "\r\n");
        dir_->write(QStringLiteral("sysset.ini"), "[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n");
        auto notice = std::make_unique<WatchingNotice>();
        // The form takes the notice over; this pointer reads its counters afterwards and is good
        // while the form lives.
        WatchingNotice *watching = notice.get();
        construct(std::move(notice));
        QStringList shown;
        connect(&form_->Monitor().session().CallerInfo(), &CCallerInfo::presented, this,
                [&shown](const CallerPresentation &p) { shown << p.NumberText; });
        if (way == QLatin1String("monitor")) {
            QSignalSpy firstShown(form_.get(), &TMainForm::firstShown);
            // Called directly, so monitoring starts before the window was ever shown and the table
            // has had no occasion to be read.
            form_->onAutoStartTimeout();
            QCOMPARE(int(form_->Monitor().activeDevice()), int(DeviceTelephonyLine));
            QVERIFY(service_->log.contains(QStringLiteral("open 0 4 10")));
            // Put away before its first picture: its icon and the rest come all the same.
            QTRY_COMPARE(firstShown.size(), 1);
            QVERIFY(!form_->windowIcon().isNull());
        }
        if (way == QLatin1String("call while showing"))
            form_->show();
        // A number from the history goes straight to the session; in the other ways the call is
        // posted and delivered by the event loop.
        if (way == QLatin1String("details"))
            form_->Monitor().session().ShowCallerDetails(QStringLiteral("02154321098"));
        else
            form_->Monitor().notifier().PostIncomingCall(IncomingCall{"02154321098"});
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 5000);
        // The code 021 in front of the number gives the district.
        QCOMPARE(shown.at(0), QStringLiteral("02154321098(上海)"));
        // Read once: the window shown afterwards reads it no more.
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        QTRY_VERIFY(!form_->windowIcon().isNull());
        // Not exactly one: the table may be read without the notice. What matters is that it does
        // not come twice and that each one shown was closed.
        QVERIFY(watching->shown <= 1);
        QCOMPARE(watching->closed, watching->shown);
        QVERIFY(boxes_->shown.isEmpty());
        form_->Monitor().notifier().PostIncomingCall(IncomingCall{"01065881234"});
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 5000);
        QCOMPARE(shown.at(1), QStringLiteral("01065881234(北京)"));
    }

    // What waits for the window's first picture comes once, right after it:
    // the loading notice over the window, then the window's icon.
    void tableAndIconFollowTheFirstPicture()
    {
        dir_->write(QStringLiteral("area.dat"), "010     \r" + toGbk(QStringLiteral("北京")) + "\r\n");
        auto notice = std::make_unique<WatchingNotice>();
        WatchingNotice *watching = notice.get();
        construct(std::move(notice));
        bool exposedAtNotice = false;
        // Notes whether the window was on the screen at the moment the notice came up; looking
        // afterwards would not tell the order.
        watching->onShow = [this, &exposedAtNotice] {
            exposedAtNotice = form_->windowHandle() && form_->windowHandle()->isExposed();
        };
        QSignalSpy firstShown(form_.get(), &TMainForm::firstShown);
        form_->show();
        QTRY_COMPARE(firstShown.size(), 1);
        QCOMPARE(watching->shown, 1);
        QCOMPARE(watching->closed, 1);
        QVERIFY(exposedAtNotice);
        QVERIFY(form_->AreaCode().Find(QByteArray("1065881234")));
        const QIcon icon = form_->windowIcon();
        QCOMPARE(icon.availableSizes().size(), 8);
        // Compared as images, since two icons built apart from each other have different keys even
        // when they look alike.
        QCOMPARE(icon.pixmap(32, 32).toImage(), ProgramIcon().pixmap(32, 32).toImage());
        // Shown again: nothing is read again.
        form_->hide();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        // Room for a second signal or a second reading to show itself before the counts are
        // compared.
        QTest::qWait(50);
        QCOMPARE(firstShown.size(), 1);
        QCOMPARE(watching->shown, 1);
    }

    // A gateway sends 1,000 calls back to back while the program monitors
    // from the notification area: each is popped up and logged once, and the
    // window answers at once afterwards. The longest stall of the event loop
    // is printed, not judged (a figure, not a limit).
    void burstOfCallsThroughTheWindow()
    {
        // A trace line a call would drown the figures.
        QLoggingCategory::setFilterRules(QStringLiteral("quorix.*.debug=false"));
        // The filter holds for the whole process, so it is taken back on leaving, also when a
        // check fails.
        const auto restoreRules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        QTcpServer probe;
        // Port 0 makes the system pick a free port. It is closed again before the program opens
        // it, and its number goes into the settings.
        QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
        const QByteArray port = QByteArray::number(probe.serverPort());
        probe.close();
        dir_->write(QStringLiteral("sysset.ini"),
                    "[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n[YAC]\r\nBIND=127.0.0.1\r\nALLOW=127.0.0.1\r\nPORT=" +
                        port + "\r\n");
        auto service = std::make_unique<LocalLineService>();
        auto yac = std::make_unique<YacLineProvider>();
        // The service owns the provider; the pointer serves to ask for its state and port.
        YacLineProvider *provider = yac.get();
        service->addProvider(std::move(yac));
        make(std::move(service));
        click(child<QPushButton>("btnMonitor"));
        QVERIFY(provider->isOpen());
        QVERIFY(!form_->isVisible());

        constexpr int kCalls = 1000;
        const QStringList numbers = test::distinctNumbers(kCalls, 20000000);
        const CCallLog log(dir_->path());
        QElapsedTimer sinceTick;
        QElapsedTimer clock;
        qint64 longestStall = 0;
        QTimer ticker;
        // The ticker is due every 10 ms, and each tick measures the time since the last one. A
        // busy event loop delivers it late, so the longest gap is the longest stall, with about 10
        // ms as the figure for an idle loop.
        connect(&ticker, &QTimer::timeout, this, [&] { longestStall = std::max(longestStall, sinceTick.restart()); });
        clock.start();
        sinceTick.start();
        ticker.start(10);
        {
            // Lives in a block of its own, so the senders are gone before the log is waited for.
            // The port is asked of the provider and not taken from the settings.
            test::YacBurst burst(provider->listeningPort(), test::yacCalls(numbers, QStringLiteral("客户")));
            QTRY_VERIFY_WITH_TIMEOUT(burst.done(), 120000);
            QVERIFY2(burst.failed() == 0, qPrintable(burst.firstError()));
        }
        // Phone.Log is there once the first call has been taken, which may come after the last byte was sent.
        const auto logged = [&log]() -> qsizetype {
            // A log that cannot be read yet counts as empty and the wait goes on.
            try {
                return log.ReadCallRecords().size();
            } catch (const Error &) {
                return 0;
            }
        };
        QTRY_COMPARE_WITH_TIMEOUT(logged(), qsizetype(kCalls), 120000);
        ticker.stop();
        qInfo("%d calls through the window in %lld ms; longest event-loop stall %lld ms", kCalls, clock.elapsed(),
              longestStall);
        // The count alone would also fit one call lost and another logged twice; comparing the
        // sorted numbers rules that out. `numbers` has to be in ascending order for this.
        QCOMPARE(test::sortedNumbers(log.ReadCallRecords()), numbers);
        // The calls are shown in the order they were sent, so the window ends on the last one.
        QTRY_COMPARE(shownNumber(), numbers.last());
        QVERIFY(boxes_->shown.isEmpty());

        // The window answers: the history lists every call, the window comes
        // back from the notification area, monitoring starts again on a click
        // and the next call is taken as usual.
        child<QAction>("L1")->trigger();
        QWidget *history = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("HistoryForm") && w->isVisible())
                history = w;
        QVERIFY(history);
        // The list reads its rows as they come into sight: all of them, read to the end.
        QAbstractItemModel *calls = history->findChild<QTableView *>(QStringLiteral("ListView1"))->model();
        // A model that loads in parts reports just the rows fetched so far, so rowCount() means
        // nothing before this loop is done.
        while (calls->canFetchMore(QModelIndex()))
            calls->fetchMore(QModelIndex());
        QCOMPARE(calls->rowCount(), kCalls);
        history->close();
        child<QAction>("S1")->trigger();
        QVERIFY(form_->isVisible());
        click(child<QPushButton>("btnMonitor"));
        QVERIFY(provider->isOpen());
        QVERIFY(!form_->isVisible());
        test::YacBurst(provider->listeningPort(), {"@CALL客户~13800138000"});
        // One more line than before, so the call after the burst was logged once.
        QTRY_COMPARE(log.ReadCallRecords().size(), kCalls + 1);
        QCOMPARE(shownNumber(), QStringLiteral("13800138000"));
    }

    void lineDescriptionFollowsTheLine_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QString>("state");
        QTest::newRow("registered") << QByteArray("s3cret") << QStringLiteral("已注册");
        QTest::newRow("password refused") << QByteArray("wrong") << QStringLiteral("注册被拒绝: 403 Forbidden");
    }

    // The description of the chosen line tells the line's state as it is now,
    // without choosing the line again: registered, or refused and why.
    void lineDescriptionFollowsTheLine()
    {
        QFETCH(QByteArray, password);
        QFETCH(QString, state);
        test::SippProcess registrar;
        // -m 1 ends the registrar after one registration, which is all that either row needs.
        QVERIFY(registrar.start(QStringLiteral(QUORIX_SOURCE_DIR "/tests/callid/line/sip/scenarios/registrar.xml"), 0,
                                {QStringLiteral("-m"), QStringLiteral("1")}));
        QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));
        const quint16 registrarPort = registrar.port();
        dir_->write(QStringLiteral("sysset.ini"),
                    "[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n[YAC]\r\nENABLED=0\r\n[SIP]\r\nSERVER=127.0.0.1\r\n"
                    "USER=8001\r\nBIND=127.0.0.1\r\nKEEPALIVE=0\r\nPASSWORD=" +
                        password + "\r\nPORT=" + QByteArray::number(registrarPort) +
                        "\r\nLOCALPORT=" + QByteArray::number(test::SippProcess::freeUdpPort()) + "\r\n");
        auto service = std::make_unique<LocalLineService>();
        auto sip = std::make_unique<SipLineProvider>();
        // A minute between attempts: a refused registration is not tried again while the test
        // looks at the message.
        sip->setRetryDelays(60000, 60000);
        sip->setMinRefresh(2000); // the registrar grants 4 s
        service->addProvider(std::move(sip));
        make(std::move(service));
        auto *list = child<QListWidget>("ListBox1");
        // Gives the text behind the label in the row that tells the line's state, or an empty text
        // when there is no such row. The label "TAPI转换信息: " is 10 characters long: 4 letters, 4
        // Chinese characters, the colon and a blank.
        const auto switchInfo = [list] {
            for (int i = 0; i < list->count(); ++i) {
                if (list->item(i)->text().startsWith(QStringLiteral("TAPI转换信息: ")))
                    return list->item(i)->text().mid(10);
            }
            return QString();
        };
        // The state before monitoring; it makes the change below visible.
        QCOMPARE(switchInfo(), QStringLiteral("未打开"));
        click(child<QPushButton>("btnMonitor"));
        QTRY_COMPARE_WITH_TIMEOUT(switchInfo(), state, 10000);
    }

    void busyListenerPortIsReported()
    {
        // Another program holds the YAC port on loopback.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress(QHostAddress::LocalHost), 0));
        const QByteArray port = QByteArray::number(squatter.serverPort());
        QTcpServer second;
        // Tries the taken port itself, to have the system's own words for the failure. The box is
        // compared with them below, whatever language the system speaks.
        QVERIFY(!second.listen(QHostAddress(QHostAddress::LocalHost), squatter.serverPort()));
        dir_->write(QStringLiteral("sysset.ini"),
                    "[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n[YAC]\r\nBIND=127.0.0.1\r\nPORT=" + port + "\r\n");
        auto service = std::make_unique<LocalLineService>();
        auto yac = std::make_unique<YacLineProvider>();
        YacLineProvider *provider = yac.get();
        service->addProvider(std::move(yac));
        make(std::move(service));
        QVERIFY(child<QRadioButton>("RadioButton3")->isChecked());
        // Kept while nothing has failed yet, for the status line names the device also when it
        // could not be opened.
        const QString device = child<QComboBox>("ComboBox1")->currentText();

        click(child<QPushButton>("btnMonitor"));
        QVERIFY(!provider->isOpen());
        // Told in a box with the system's words, and on the status line; the
        // window stays instead of going to the notification area.
        QCOMPARE(boxes_->shown.size(), 1);
        QCOMPARE(boxes_->shown[0].caption, QStringLiteral("错误提示"));
        QCOMPARE(boxes_->shown[0].icon, MsgIcon::Error);
        QVERIFY2(boxes_->shown[0].text.contains(CTAPILine::GetErrorText(quint32(LINEERR_ALLOCATED))),
                 qPrintable(boxes_->shown[0].text));
        QVERIFY2(boxes_->shown[0].text.contains(second.errorString()), qPrintable(boxes_->shown[0].text));
        QVERIFY(boxes_->shown[0].text.contains(QString::fromLatin1(port)));
        QCOMPARE(child<QLabel>("Label4")->text(), QStringLiteral("TAPI来电设备未能打开: ") + device + kBlanks);
        // Without an open line no call could be reported, so the window must not slip away as it
        // does after a good start.
        QVERIFY(form_->isVisible());

        // The port freed, monitoring starts as usual.
        squatter.close();
        click(child<QPushButton>("btnMonitor"));
        QVERIFY(provider->isOpen());
        // Still the one box from the first attempt: the second has nothing to complain of.
        QCOMPARE(boxes_->shown.size(), 1);
        // The first 10 characters are the label with its colon. After a failure the ninth would
        // already differ, as 未能打开 stands before the colon there.
        QCOMPARE(child<QLabel>("Label4")->text().left(10), QStringLiteral("TAPI来电设备: "));
        QVERIFY(!form_->isVisible());
        QVERIFY(form_->TrayIcon()->isVisible());
    }
};

QTEST_MAIN(tst_MainForm)
#include "tst_mainform.moc"
