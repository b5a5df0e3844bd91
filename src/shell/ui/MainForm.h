#pragma once

#include "attribution/AreaCode.h"
#include "callid/CallControl.h"
#include "callid/CallNotifications.h"
#include "callid/CallerIdDecoder.h"
#include "callid/ModemControl.h"
#include "callid/TapiLine.h"
#include "callid/line/LineService.h"
#include "calllog/CallLogStore.h"
#include "platform/SerialPort.h"
#include "shell/CallSession.h"
#include "shell/DeviceSettings.h"

#include <QGroupBox>
#include <QIcon>
#include <QList>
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
struct MainFormParts {
    // The modem's serial port (MSComm1).
    std::unique_ptr<ISerialPort> SerialPort;
    // The telephony service behind the line list; none: no line is offered.
    std::unique_ptr<ILineService> LineService;
    // Pauses of the modem dialogue.
    std::optional<ModemTimings> Timings;
    // Whether the desktop has a notification area; without one the window
    // minimises instead of hiding, so it can always be reached again.
    std::function<bool()> TrayAvailable;
    // Shown while the attribution table loads.
    std::unique_ptr<ILoadingNotice> LoadingNotice;
    // Where the calls are kept; none: Phone.Log in the program folder.
    std::unique_ptr<CallLogStore> CallLog;
};

// The program's window: device choice, modem commands, line description, the
// three switches, monitoring into the notification area, and the receiver of
// the call notifications.
class TMainForm : public QWidget, public ICallControl {
    Q_OBJECT
public:
    // Builds the window and runs FormCreate.
    explicit TMainForm(MainFormParts parts = {}, QWidget *parent = nullptr);
    ~TMainForm() override;

    // Where the devices post their notifications.
    CallNotifier &Notifier() { return *Notifier_; }
    // The attribution table, loaded at start-up, for the caller windows.
    TAreaCode &AreaCode() { return AreaCode_; }
    const TAreaCode &AreaCode() const { return AreaCode_; }
    // DeviceKind being monitored; 0 before the first monitoring start.
    int ActiveDevice() const { return Session_->ActiveDevice(); }
    // The road of the calls, from the notifications to the call log.
    CCallSession &Session() { return *Session_; }
    CallLogStore &CallLog() { return *CallLog_; }
    // The telephony line; null before start-up made it and after closing.
    CTAPILine *TapiLine() const { return TapiLine_.get(); }

    // ICallControl: to the telephony line while it is monitored, else the modem.
    void DialNumber(const QString &number) override;
    void HangUp() override;
    void PickUp() override;
    bool CanDial() const override;
    bool CanHangUp() const override;
    bool CanPickUp() const override;

    // Handlers, named after their control and event.
    void RadioButton3Click();
    void RadioButton4Click();
    void GroupBox2Click();
    void GroupBox3Click();
    void ComboBox4Change();
    void ComboBox1Change();
    void btnLineCfgClick();
    void btnMonitorClick();
    void btnTestModemClick();
    void btnStartClick();
    void chkBootClick();
    void chkDelHeaderClick();
    void chkFskDTMFClick();
    void Image2Click();
    void Timer1Timer() { Session_->Timer1Timer(); }
    void Timer2Timer();

    // The call notifications, as the session handles them.
    void HandleIncomingCall(const IncomingCall &call) { Session_->HandleIncomingCall(call); }
    void HandleRinging(int deviceTag) { Session_->HandleRinging(deviceTag); }
    void HandleRingingStopped() { Session_->HandleRingingStopped(); }

    // PopupMenu1 commands.
    void A2Click();
    void H1Click();
    void U1Click();
    void L1Click();
    void A1Click();
    void N5Click();
    void S1Click();
    void N2Click();
    void X1Click();

    // The notification-area icon's state: the icon shown (0 resting) and
    // whether it is being animated.
    int TrayIconIndex() const { return TrayIconIndex_; }
    bool TrayIconAnimating() const;
    QSystemTrayIcon *TrayIcon() const { return TrayIcon1; }
    // Whether the monitored telephony line has lost its server.
    bool LineDown() const { return LineDown_; }

Q_SIGNALS:
    // FormClose has run; the program ends.
    void formClosed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildLayout();
    void BuildTray();
    void FormCreate();
    void FormClose();
    void InitTelephonyLine();
    void ProbeModem();
    void SelectStoredDevice(const DeviceSettingsValues &values);
    void SetLabel4Modem();
    void SetLabel4Line();
    void TellLineNotOpened();
    void GoToNotificationArea();
    void StartIconAnimation();
    void StopIconAnimation();
    void AdvanceIconAnimation();
    void LineServiceChanged(bool inService);
    void ShowLineService();
    void RefreshLineEntry();

    MainFormParts Parts_;
    CallNotifier *Notifier_ = nullptr;
    CCallerIdDecoder Decoder_;
    std::unique_ptr<ISerialPort> MSComm1;
    std::unique_ptr<CModemControl> Modem_;
    std::unique_ptr<CTAPILine> TapiLine_;
    TAreaCode AreaCode_;
    CDeviceSettings Settings_;
    CallLogStore *CallLog_ = nullptr;
    CCallSession *Session_ = nullptr;
    bool Closed_ = false;

    // Controls.
    QLabel *Label1 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Image2 = nullptr;
    TClickGroupBox *GroupBox3 = nullptr;
    QRadioButton *RadioButton4 = nullptr;
    QLabel *Label7 = nullptr;
    QComboBox *ComboBox4 = nullptr;
    QLabel *Label5 = nullptr;
    QComboBox *ComboBox6 = nullptr;
    QLabel *Label6 = nullptr;
    QComboBox *ComboBox5 = nullptr;
    QPushButton *btnTestModem = nullptr;
    TClickGroupBox *GroupBox2 = nullptr;
    QRadioButton *RadioButton3 = nullptr;
    QLabel *Image1 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QPushButton *btnLineCfg = nullptr;
    QListWidget *ListBox1 = nullptr;
    QCheckBox *chkBoot = nullptr;
    QCheckBox *chkDelHeader = nullptr;
    QCheckBox *chkFskDTMF = nullptr;
    QPushButton *btnMonitor = nullptr;
    QPushButton *btnStart = nullptr;

    // Components without a place on the screen.
    QSystemTrayIcon *TrayIcon1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QList<QIcon> ImageList1;
    QList<QIcon> ImageList2;
    QTimer *Timer2 = nullptr;
    QTimer *IconAnimation_ = nullptr;
    int TrayIconIndex_ = 0;
    QIcon LineDownIcon_;
    bool LineDown_ = false;
};

// Index of the entry whose text the list shows, -1 when the text was typed by
// hand or nothing is selected.
int SelectedIndex(const QComboBox *combo);

} // namespace quorix
