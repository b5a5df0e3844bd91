#pragma once

#include "attribution/AreaCode.h"
#include "shell/DeviceMonitor.h"
#include "shell/MissedCalls.h"

#include <QGroupBox>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QMessageBox;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;
class QTimer;

namespace quorix {

// A group box whose frame reacts to a click (the frame chooses its device).
class TClickGroupBox : public QGroupBox {
    Q_OBJECT
public:
    using QGroupBox::QGroupBox;
Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// What the main window talks to; each part left empty takes the real one.
// The devices' parts (serial port, line service, modem timings, call log)
// go on to the device monitor.
struct MainFormParts : DeviceMonitorParts {
    // Whether the desktop has a notification area; without one the window
    // minimises instead of hiding, so it can always be reached again.
    std::function<bool()> TrayAvailable;
    // Shown while the attribution table loads.
    std::unique_ptr<ILoadingNotice> LoadingNotice;
};

// The program's window: device choice, modem commands, line description, the
// three switches and monitoring into the notification area. The devices are
// the monitor's; the window maps its controls to a device choice and shows
// what the monitor tells.
class TMainForm : public QWidget {
    Q_OBJECT
public:
    // Builds the window and runs FormCreate.
    explicit TMainForm(MainFormParts parts = {}, QWidget *parent = nullptr);
    ~TMainForm() override;

    // The devices, the call notifications and the road of the calls.
    DeviceMonitor &Monitor() { return *Monitor_; }
    // The attribution table for the caller windows. It is read once the window
    // is on the screen, or here when asked for sooner.
    TAreaCode &AreaCode();

    // What the controls do.
    void onLineChosen();
    void onModemChosen();
    void onLineGroupClicked();
    void onModemGroupClicked();
    void onModemPortChanged();
    void onLineSelected();
    // The description list of the chosen line as the line tells it now.
    void RefreshLineDescription();
    void onConfigureLine();
    void onMonitor();
    void onTestModem();
    void onExit();
    void onAutoStartToggled();
    void onDeleteHeaderToggled();
    void onDtmfToggled();
    void onOpenHomePage();
    // With the start-up switch on, monitoring starts a moment after the window.
    void onAutoStartTimeout();

    // The notification-area menu's commands.
    void onAbout();
    void onHelp();
    void onUpdate();
    void onHistory();
    void onAddressBook();
    void onNumberLookup();
    void onMarks();
    void onChooseDevice();
    void onDataSource();
    void onQuit();
    // The session asks the program to end (logout, shutdown): it ends as
    // "退出" ends it, without asking.
    void EndOnRequest();

    // The notification-area icon's state: the icon shown (0 resting) and
    // whether it is being animated.
    int TrayIconIndex() const { return TrayIconIndex_; }
    bool TrayIconAnimating() const;
    QSystemTrayIcon *TrayIcon() const { return trayIcon; }
    // The window in front again, also from the notification area (a second
    // start of the program asks for it); monitoring goes on.
    void BringForward();
    // Whether the monitored telephony line has lost its server.
    bool LineDown() const { return LineDown_; }
    // The devices monitoring starts: the chosen one first, then those checked
    // in the list of devices monitored with it.
    QList<DeviceChoice> ChosenDevices() const;

Q_SIGNALS:
    // FormClose has run; the program ends.
    void formClosed();
    // The window has been painted on the screen for the first time and what
    // waited for that is done (its icon set, the attribution table read).
    void firstShown();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void BuildLayout();
    void BuildTray();
    void FormCreate();
    void FormClose();
    void AfterFirstPaint();
    void ScheduleAfterFirstPaint();
    // The missed calls, counted from the journal from the first time asked.
    MissedCalls &Missed();
    // Reads the attribution table unless it has been read; the notice is shown
    // only for the read at start-up.
    void LoadAttribution(bool withNotice = false);
    void InitTelephonyLine();
    void ProbeModem();
    void onModemProbed(int port);
    void SelectStoredDevice(const DeviceSettingsValues &values);
    void ShowChosenModem();
    void ShowChosenLine();
    DeviceChoice ChosenModem() const;
    DeviceChoice ChosenLine(int index) const;
    void FillMoreDevices();
    void SelectStoredMoreDevices(const DeviceSettingsValues &values);
    void UpdateModemControls();
    void ShowTrayToolTip();
    void TellLineNotOpened(const DeviceChoice &device, const QString &message);
    void TellDeviceFailed(const DeviceChoice &device, const QString &message);
    void GoToNotificationArea();
    void StartIconAnimation();
    void StopIconAnimation();
    void AdvanceIconAnimation();
    void LineServiceChanged(const DeviceChoice &device, bool inService);
    void ShowLineService();
    void RefreshLineEntry();

    MainFormParts Parts_;
    TAreaCode AreaCode_;
    DeviceMonitor *Monitor_ = nullptr;
    bool Closed_ = false;
    bool Quitting_ = false;          // "退出" was confirmed: closing ends the program
    bool TrayResident_ = false;      // monitoring from the notification area, the window put away
    bool ModemPortChosen_ = false;   // by the settings or the user: the probe's port is not shown
    bool MonitorAfterProbe_ = false; // monitoring with the modem waits for the probe
    bool TestAfterProbe_ = false;    // so does the modem test
    bool FirstPainted_ = false;
    bool AttributionLoaded_ = false; // or being loaded

    // Controls.
    QLabel *chooseDeviceLabel = nullptr;
    QLabel *deviceStatusLabel = nullptr;
    QLabel *homePageBanner = nullptr;
    TClickGroupBox *modemGroup = nullptr;
    QRadioButton *modemRadio = nullptr;
    QLabel *modemPortLabel = nullptr;
    QComboBox *modemPortCombo = nullptr;
    QLabel *modemInitLabel = nullptr;
    QComboBox *modemInitCombo = nullptr;
    QLabel *callerIdCommandLabel = nullptr;
    QComboBox *callerIdCommandCombo = nullptr;
    QPushButton *btnTestModem = nullptr;
    TClickGroupBox *lineGroup = nullptr;
    QRadioButton *lineRadio = nullptr;
    QLabel *lineIconLabel = nullptr;
    QComboBox *lineCombo = nullptr;
    QPushButton *btnLineCfg = nullptr;
    QListWidget *lineDescription = nullptr;
    QGroupBox *moreDevicesGroup = nullptr;
    QListWidget *moreDevicesList = nullptr;
    QCheckBox *chkBoot = nullptr;
    QCheckBox *chkDelHeader = nullptr;
    QCheckBox *chkFskDTMF = nullptr;
    QPushButton *btnMonitor = nullptr;
    QPushButton *exitButton = nullptr;

    // Components without a place on the screen.
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayMenu = nullptr;
    QList<QIcon> menuIcons;
    QList<QIcon> trayIconFrames;
    QTimer *autoStartTimer = nullptr;
    QTimer *IconAnimation_ = nullptr;
    int TrayIconIndex_ = 0;
    QIcon LineDownIcon_;
    bool LineDown_ = false;
    // The monitored lines that have lost their server, by name.
    QStringList LinesDown_;
    QStringList RingingLines_;
    MissedCalls *MissedCalls_ = nullptr;
    // Why the attribution table could not be read, shown until closed.
    QPointer<QMessageBox> AttributionNotice_;
};

// Index of the entry whose text the list shows, -1 when the text was typed by
// hand or nothing is selected.
int SelectedIndex(const QComboBox *combo);

} // namespace quorix
