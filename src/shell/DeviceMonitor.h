#pragma once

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

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class TAreaCode;

// One device to monitor, as the settings keep it.
struct DeviceChoice {
    DeviceKind Kind = DeviceTelephonyLine;
    // What the device is called where it is chosen (the line's entry, the
    // port); empty: the line's own name, or "COM<n>".
    QString Name;

    // Telephony line: the line device (none: the line object's current one)
    // and the position of its entry in the line list (DEVNUM).
    std::optional<quint32> LineDevice;
    int LineIndex = -1;

    // Modem: the position of the port in COM1..COM8 (DEVNUM), the two commands
    // and their positions in their lists (-1: typed by hand).
    int PortIndex = 0;
    QString CallerIdCommand;
    QString InitCommand;
    int CallerIdCommandIndex = 0; // MODEMSET1
    int InitCommandIndex = 0;     // MODEMSET2
};

// What the monitor is given; each part left empty takes the real one.
struct DeviceMonitorParts {
    // The modem's serial port.
    std::unique_ptr<ISerialPort> SerialPort;
    // The telephony service; none: no line is offered.
    std::unique_ptr<ILineService> LineService;
    // Pauses of the modem dialogue.
    std::optional<ModemTimings> Timings;
    // Where the calls are kept; none: Phone.Log in the program folder.
    std::unique_ptr<CallLogStore> CallLog;
};

// Opens, watches and closes the telephone devices, without any window: the
// modem on its serial port and one line object per monitored line device, all
// posting to one call notifier whose calls take the session's road. Tells what
// happens by its signals and returns what went wrong with the system's texts;
// dialling, hanging up and picking up go to the first device monitored.
class DeviceMonitor : public QObject, public ICallControl {
    Q_OBJECT
public:
    // `areaCodes` gives the caller window its districts (may be null).
    explicit DeviceMonitor(DeviceMonitorParts parts, const TAreaCode *areaCodes, QObject *parent = nullptr);
    ~DeviceMonitor() override;

    // ---- start-up
    // Registers with the line service and lists its lines. The texts of a
    // failed version negotiation go to `messages`, in the order they are told.
    // False when no line is offered.
    bool registerLines(QStringList *messages);
    // The lines found by registerLines, in device order.
    const QList<TapiLineEntry> &lines() const { return Lines_; }
    // Whether a line object exists (a line service was given and the monitor
    // is not closed).
    bool hasLineObject() const { return !LineObjects_.empty(); }
    // Probes the ports for a modem from the event loop; modemProbed tells the
    // port number 1..8 of the first port a modem answers on, 0 when none. While
    // it runs the serial port is the probe's: a modem must not be started or
    // tested before the outcome (close() ends the probe without one).
    void startModemProbe();
    bool probingModem() const { return Modem_->FindingModemPort(); }

    // ---- the line list
    // The description of a line (none: no entry chosen).
    QStringList describeLine(std::optional<quint32> device);
    // The icon of the line last described or named, empty when it has none.
    QString lineIcon() const;
    // The line's own settings dialog; false with the system's text.
    bool configureLine(std::optional<quint32> device, QString *error);
    // The line's name as it is now (after its settings changed); none when
    // the device cannot be asked.
    std::optional<QString> lineName(quint32 device);

    // ---- the modem test, outside monitoring
    bool testModem(const DeviceChoice &modem, QString *error);
    bool modemPortOpen() const;
    void closeModemPort();

    // ---- monitoring
    // Opens the listed devices, each anew (a line is closed and opened again,
    // a modem whose port is open is left as it is); devices not listed stay as
    // they are. The i-th line device of the list is watched by the i-th line
    // object. The first device is stored as the chosen one and takes the call
    // control. A device that fails is reported (deviceNotOpened, deviceFailed);
    // returns whether any device of the list is monitored now (a modem counts
    // even when it failed: its port stays open).
    bool start(const QList<DeviceChoice> &devices);
    // Closes every device: the serial port and the lines.
    void stop();
    // The program ends: ringing stops, every device is closed and the line
    // objects are released.
    void close();

    // The devices of the last start.
    const QList<DeviceChoice> &monitored() const { return MonitoredChoices_; }
    // DeviceKind of the first device of the last start; DeviceNone before.
    DeviceKind activeDevice() const { return ActiveDevice_; }

    // ---- what the devices share
    CallNotifier &notifier() { return *Notifier_; }
    CCallSession &session() { return *Session_; }
    CallLogStore &callLog() { return *CallLog_; }
    const CDeviceSettings &settings() const { return Settings_; }
    // The line object watching the i-th line device (0 also answers for the
    // line list); null when there is none.
    CTAPILine *lineObject(int i = 0) const;

    // ICallControl: to the first device monitored; a telephony line dials and
    // hangs up only when it can make calls and is never picked up.
    void DialNumber(const QString &number) override;
    void HangUp() override;
    void PickUp() override;
    bool CanDial() const override;
    bool CanHangUp() const override;
    bool CanPickUp() const override;
    // A call's own line: the monitored line on `device`, or the modem when it
    // is monitored (device -1); otherwise the first device.
    void DialBack(const QString &number, int device) override;
    void HangUpOn(int device) override;
    bool CanDialBack(int device) const override;
    bool CanHangUpOn(int device) const override;

    // The monitored device's entry as sysset.ini keeps it.
    static StoredDevice Stored(const DeviceChoice &choice);

Q_SIGNALS:
    // The probe of startModemProbe is over: the modem's port number, 0 when none answered.
    void modemProbed(int port);
    // A device of the list is monitored now.
    void deviceOpened(const quorix::DeviceChoice &device);
    // A line could not be opened: nothing is watched on it. `message` names
    // the device and gives the system's and the provider's reasons.
    void deviceNotOpened(const quorix::DeviceChoice &device, const QString &message);
    // A monitored device failed but stays chosen (the modem's start, its
    // port going away, a dial through it).
    void deviceFailed(const quorix::DeviceChoice &device, const QString &message);
    // A monitored line lost what it takes its calls from, or has it back.
    void lineServiceChanged(const quorix::DeviceChoice &device, bool inService);
    // What a monitored line tells of itself changed: its description is stale.
    void lineCapsChanged();
    // stop() or close() has closed the devices.
    void monitoringStopped();
    // A line call rings / no call rings any more.
    void ringingStarted();
    void ringingStopped();

private:
    // One device of the last start and what is known of it.
    struct Watched {
        DeviceChoice Choice;
        CTAPILine *Line = nullptr; // null for the modem
        bool Opened = false;
        bool InService = true;
    };

    bool startLine(const DeviceChoice &choice, int lineNumber, Watched *watched);
    CTAPILine *ensureLineObject(int lineNumber);
    QString lineNotOpenedText(const DeviceChoice &choice, CTAPILine &line) const;
    QString nameOf(const DeviceChoice &choice, CTAPILine *line) const;
    void onLineService();
    DeviceChoice modemChoice() const;
    // The monitored, open line object on `device`; null when there is none.
    CTAPILine *monitoredLine(int device) const;
    bool modemMonitored() const;

    std::unique_ptr<ILineService> LineService_;
    std::unique_ptr<CallNotifier> Notifier_;
    CCallerIdDecoder Decoder_;
    std::unique_ptr<ISerialPort> SerialPort_;
    std::unique_ptr<CModemControl> Modem_;
    std::unique_ptr<CallLogStore> CallLog_;
    std::unique_ptr<CCallSession> Session_;
    // Line objects by position; the first is made at start-up.
    std::vector<std::unique_ptr<CTAPILine>> LineObjects_;
    QList<TapiLineEntry> Lines_;
    CDeviceSettings Settings_;
    QList<DeviceChoice> MonitoredChoices_;
    QList<Watched> Watched_;
    DeviceKind ActiveDevice_ = DeviceNone;
};

} // namespace quorix

Q_DECLARE_METATYPE(quorix::DeviceChoice)
