/*
 * Runs the modem and the telephony lines behind one interface and routes call control to them.
 * registerLines() makes line object 0, which serves the line list and also watches the first line
 * device; start() adds further objects as needed and records each device it takes on in Watched_.
 * That list decides which line or modem a call's own device number reaches, while ActiveDevice_
 * decides where calls without such a match go. Modem and lines post to the shared notifier, which
 * feeds the session. stop() closes the devices but keeps the line objects for another start(),
 * whereas close() releases them.
 */
#include "shell/DeviceMonitor.h"

#include "calllog/CallerMarks.h"

#include <algorithm>
#include <exception>

namespace quorix {

DeviceMonitor::DeviceMonitor(DeviceMonitorParts parts, const TAreaCode *areaCodes, QObject *parent)
    : QObject(parent), LineService_(std::move(parts.LineService)), Notifier_(std::make_unique<CallNotifier>())
{
    SerialPort_ = parts.SerialPort ? std::move(parts.SerialPort) : std::make_unique<PosixSerialPort>();
    SerialPort_->setObjectName(QStringLiteral("MSComm1"));
    Modem_ = std::make_unique<CModemControl>(*SerialPort_, Decoder_, *Notifier_);
    if (parts.Timings)
        Modem_->SetTimings(*parts.Timings);
    connect(Modem_.get(), &CModemControl::modemPortFound, this, &DeviceMonitor::modemProbed);
    // The choice is looked up when the failure arrives, so the signal names the modem of the
    // latest start().
    connect(Modem_.get(), &CModemControl::failed, this,
            [this](const QString &message) { Q_EMIT deviceFailed(modemChoice(), message); });

    // The calls go to the store the monitor was given, or to Phone.Log and the
    // journal beside it, which is opened when it is first used, not on the way
    // to the window.
    CallLog_ = parts.CallLog ? std::move(parts.CallLog)
                             : std::make_unique<JournalCallLogStore>(UserDataDir(), nullptr,
                                                                     JournalCallLogStore::Opening::OnFirstUse);
    // The unique_ptr remains the owner although the session also gets a parent: members are
    // destroyed before the QObject base, and a destroyed child leaves its parent's list, so it is
    // deleted once.
    Session_ = std::make_unique<CCallSession>(*Notifier_, *CallLog_, areaCodes);
    // In the owner's tree, so that its timer can be found like the others.
    Session_->setParent(this);
    connect(Session_.get(), &CCallSession::ringingStarted, this, &DeviceMonitor::ringingStarted);
    connect(Session_.get(), &CCallSession::ringingStopped, this, &DeviceMonitor::ringingStopped);
    connect(Notifier_.get(), &CallNotifier::lineServiceChanged, this, &DeviceMonitor::onLineService);
    connect(Notifier_.get(), &CallNotifier::lineCapsChanged, this, &DeviceMonitor::lineCapsChanged);
    // A blocked caller on the modem (its calls come without a line name) is
    // picked up and hung up at once when the user asked for it.
    connect(&Session_->CallerInfo(), &CCallerInfo::blocked, this, [this](const QString &, const QString &line) {
        if (line.isEmpty() && Modem_->PortOpen() && HangUpBlockedCalls())
            Modem_->RejectCall();
    });
}

// Members go in reverse order of declaration: the line objects first, then session, log, modem and
// port, and last the notifier and line service they were built on. Reordering the fields in the
// header would break this.
DeviceMonitor::~DeviceMonitor() = default;

// ---- start-up -------------------------------------------------------------------------------

bool DeviceMonitor::registerLines(QStringList *messages)
{
    // Works once per set of line objects: a further call returns false until close() has emptied
    // the list.
    if (!LineService_ || !LineObjects_.empty())
        return false;
    try {
        // The object joins the list before it is started, so after a failed start lineObject(0)
        // still answers while lines() stays empty.
        LineObjects_.push_back(std::make_unique<CTAPILine>(*LineService_, *Notifier_));
        if (!StartTapiLine(*LineObjects_.front(), messages))
            return false;
        Lines_ = ListTapiLines(*LineObjects_.front());
        return true;
    } catch (const std::exception &e) {
        // Start-up goes on without a line list.
        qWarning("Quorix: telephony line start-up: %s", e.what());
    }
    return false;
}

void DeviceMonitor::startModemProbe() { Modem_->StartFindModemPort(); }

CTAPILine *DeviceMonitor::lineObject(int i) const
{
    return i >= 0 && size_t(i) < LineObjects_.size() ? LineObjects_[size_t(i)].get() : nullptr;
}

// ---- the line list --------------------------------------------------------------------------

QStringList DeviceMonitor::describeLine(std::optional<quint32> device)
{
    CTAPILine *line = lineObject(0);
    if (!line)
        return {QStringLiteral("没有有效的TAPI线路选中")};
    return DescribeTapiLine(*line, device);
}

QString DeviceMonitor::lineIcon() const
{
    const CTAPILine *line = lineObject(0);
    return line ? line->GetIcon() : QString();
}

bool DeviceMonitor::configureLine(std::optional<quint32> device, QString *error)
{
    CTAPILine *line = lineObject(0);
    // With no line object there is nothing to configure, which is not reported as an error.
    if (!line)
        return true;
    // No device given means the dialog is for the line object's current one.
    if (device && line->GetCurrentDevice() != *device)
        line->SelectDevice(*device);
    if (line->ConfigDialog(nullptr, QString()))
        return true;
    if (error)
        *error = CTAPILine::GetErrorText(quint32(line->TakeLastError()));
    return false;
}

std::optional<QString> DeviceMonitor::lineName(quint32 device)
{
    // This selects the device on line object 0 and does not put the earlier selection back;
    // startLine() therefore compares and selects again before it opens.
    CTAPILine *line = lineObject(0);
    if (!line || !line->SelectDevice(device))
        return std::nullopt;
    return line->GetLineName();
}

// ---- the modem test -------------------------------------------------------------------------

bool DeviceMonitor::testModem(const DeviceChoice &modem, QString *error)
{
    return Modem_->TestModem(modem.PortIndex, modem.InitCommand, modem.CallerIdCommand, error);
}

bool DeviceMonitor::modemPortOpen() const { return Modem_->PortOpen(); }

void DeviceMonitor::closeModemPort() { Modem_->ClosePort(); }

// ---- monitoring -----------------------------------------------------------------------------

CTAPILine *DeviceMonitor::ensureLineObject(int lineNumber)
{
    // Object 0 comes from registerLines() alone, which needs a line service, so past this check
    // LineService_ is not null. With one object present, lineNumber 2 adds objects 1 and 2.
    // Pointers handed out earlier stay valid when the vector grows, because it holds unique_ptrs.
    if (LineObjects_.empty())
        return nullptr;
    while (LineObjects_.size() <= size_t(lineNumber)) {
        // Another line object registers on its own, with the versions the first one
        // settled on; a failed registration shows when its line does not open.
        auto line = std::make_unique<CTAPILine>(*LineService_, *Notifier_);
        line->SetLowAPIVersion(LineObjects_.front()->GetLowAPIVersion());
        line->SetHighAPIVersion(LineObjects_.front()->GetHighAPIVersion());
        line->Initialize();
        LineObjects_.push_back(std::move(line));
    }
    return LineObjects_[size_t(lineNumber)].get();
}

// Opens one line anew and notes the outcome in `watched`. False is returned only when a line
// object exists but did not open, so the caller may then use watched->Line for the error text.
bool DeviceMonitor::startLine(const DeviceChoice &choice, int lineNumber, Watched *watched)
{
    CTAPILine *line = ensureLineObject(lineNumber);
    watched->Line = line;
    if (!line) {
        // Without a line service there is nothing to open; the choice counts as monitored.
        watched->Opened = true;
        return true;
    }
    line->Close();
    if (choice.LineDevice && line->GetCurrentDevice() != *choice.LineDevice)
        line->SelectDevice(*choice.LineDevice);
    watched->Opened = line->Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM);
    // A line opens in service; its device tells when its server is away.
    watched->InService = line->IsInService();
    return watched->Opened;
}

QString DeviceMonitor::nameOf(const DeviceChoice &choice, CTAPILine *line) const
{
    // The name from the settings wins; a modem without one is called after its port, counted from
    // 1, so PortIndex 2 gives "COM3".
    if (!choice.Name.isEmpty())
        return choice.Name;
    if (choice.Kind == DeviceModem)
        return QStringLiteral("COM%1").arg(choice.PortIndex + 1);
    return line ? line->GetLineName() : QString();
}

QString DeviceMonitor::lineNotOpenedText(const DeviceChoice &choice, CTAPILine &line) const
{
    // Meant to be called right after the failed Open(), as it reads the line object's last error.
    // The provider's reason follows on a line of its own when there is one.
    QString text = QStringLiteral("来电设备“%1”无法打开，没有开始监控。\n\n%2")
                       .arg(nameOf(choice, &line), CTAPILine::GetErrorText(quint32(line.TakeLastError())));
    const QString why = line.GetOpenErrorText();
    if (!why.isEmpty())
        text += QLatin1Char('\n') + why;
    return text;
}

bool DeviceMonitor::start(const QList<DeviceChoice> &devices)
{
    MonitoredChoices_ = devices;
    // Devices of the previous start() are forgotten here but not closed: a line that is not listed
    // again stays open, yet monitoredLine() no longer finds it.
    Watched_.clear();
    bool anyMonitored = false;
    bool modemStarted = false;
    // Counts telephony lines only. For the list modem, line, line the two lines get objects 0 and
    // 1.
    int lineNumber = 0;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const DeviceChoice &choice = devices[i];
        const bool first = i == 0;
        Watched watched;
        watched.Choice = choice;
        if (choice.Kind == DeviceTelephonyLine) {
            const bool opened = startLine(choice, lineNumber++, &watched);
            // Recorded before the signals go out, so a slot called directly that asks
            // CanDialBack() already finds the line.
            Watched_.append(watched);
            // The first device takes the call control even when it does not open. An empty list
            // leaves ActiveDevice_ as it was.
            if (first)
                ActiveDevice_ = DeviceTelephonyLine;
            if (opened) {
                anyMonitored = true;
                Q_EMIT deviceOpened(choice);
            } else {
                // Nothing is watched on it.
                Q_EMIT deviceNotOpened(choice, lineNotOpenedText(choice, *watched.Line));
            }
        } else if (choice.Kind == DeviceModem) {
            // A second modem gets no entry in Watched_, but it stays in MonitoredChoices_ and is
            // stored with the settings.
            if (modemStarted) {
                qWarning("Quorix: one serial port, one modem: %s is not monitored",
                         qPrintable(nameOf(choice, nullptr)));
                continue;
            }
            modemStarted = true;
            QString error;
            // A failed start still counts as monitoring: the port stays open.
            if (!Modem_->StartModem(choice.PortIndex, choice.InitCommand, choice.CallerIdCommand, &error))
                Q_EMIT deviceFailed(choice, error);
            // After a failed start both signals are sent, deviceFailed first and then
            // deviceOpened, and dialling back may still go to the modem.
            watched.Opened = true;
            Watched_.append(watched);
            if (first)
                ActiveDevice_ = DeviceModem;
            anyMonitored = true;
            Q_EMIT deviceOpened(choice);
        }
    }
    // Starting with an empty list leaves the stored devices untouched.
    if (!devices.isEmpty()) {
        QList<StoredDevice> more;
        for (qsizetype i = 1; i < devices.size(); ++i)
            more.append(Stored(devices[i]));
        Settings_.WriteDevices(Stored(devices.front()), more);
    }
    // With several devices, a modem call is shown as the modem's, like a line's.
    QString modemLine;
    // A line together with an unnamed modem on PortIndex 0 gives "COM1"; a modem alone gives an
    // empty name. The name is set on each start, so one from an earlier list does not linger.
    if (devices.size() > 1 && modemMonitored())
        modemLine = nameOf(modemChoice(), nullptr);
    Session_->SetUnnamedLine(modemLine);
    return anyMonitored;
}

// Any kind other than the modem is stored as a telephony line. For a line the position in the list
// is kept, not the device number. The caller ID command belongs in ModemSet1 and the init command
// in ModemSet2, the reverse of their order in StartModem().
StoredDevice DeviceMonitor::Stored(const DeviceChoice &choice)
{
    StoredDevice d;
    d.Kind = choice.Kind == DeviceModem ? DeviceModem : DeviceTelephonyLine;
    if (d.Kind == DeviceModem) {
        d.Index = choice.PortIndex;
        d.ModemSet1 = choice.CallerIdCommandIndex;
        d.ModemSet2 = choice.InitCommandIndex;
    } else {
        d.Index = choice.LineIndex;
    }
    return d;
}

void DeviceMonitor::stop()
{
    // An exception from the port is only logged, so that the lines below are still closed.
    try {
        // A port the probe asks is not monitored: the probe closes it itself.
        if (SerialPort_->PortOpen() && !probingModem())
            SerialPort_->SetPortOpen(false);
    } catch (const std::exception &e) {
        qWarning("Quorix: closing the serial port: %s", e.what());
    }
    for (const auto &line : LineObjects_)
        line->Close();
    // The entries stay but no longer count as open, so modemMonitored() and monitoredLine() stop
    // finding them. MonitoredChoices_ and ActiveDevice_ keep their values.
    for (Watched &watched : Watched_)
        watched.Opened = false;
    Q_EMIT monitoringStopped();
}

void DeviceMonitor::close()
{
    // Must come before stop(), which leaves the port alone while a probe is running.
    if (probingModem())
        Modem_->ClosePort(); // the probe ends without an outcome
    Session_->HandleRingingStopped();
    stop();
    // Watched_ holds plain pointers to the line objects, so it is emptied before they are
    // destroyed.
    Watched_.clear();
    LineObjects_.clear();
}

void DeviceMonitor::onLineService()
{
    // The notification does not say which line; each monitored line knows its state.
    for (Watched &watched : Watched_) {
        // Lines that are not open, and those whose state is already known, are passed over; one
        // notification may thus lead to several signals or to none.
        if (!watched.Line || !watched.Opened || watched.Line->IsInService() == watched.InService)
            continue;
        // The two states differ at this point, so flipping the stored one makes it match the line.
        watched.InService = !watched.InService;
        Q_EMIT lineServiceChanged(watched.Choice, watched.InService);
    }
}

CTAPILine *DeviceMonitor::monitoredLine(int device) const
{
    // Has to precede the cast below, which would turn -1 into 4294967295.
    if (device < 0)
        return nullptr;
    for (const Watched &watched : Watched_) {
        // Compares the device the line was opened on rather than the selected one, since
        // lineName() may have selected another on object 0.
        if (watched.Line && watched.Opened && watched.Line->GetLine() != 0 &&
            watched.Line->GetOpenDevice() == quint32(device))
            return watched.Line;
    }
    return nullptr;
}

bool DeviceMonitor::modemMonitored() const
{
    return std::any_of(Watched_.cbegin(), Watched_.cend(),
                       [](const Watched &w) { return w.Choice.Kind == DeviceModem && w.Opened; });
}

DeviceChoice DeviceMonitor::modemChoice() const
{
    // Searches the whole list of the last start(), which outlives stop(). Without a modem in it
    // the result is a default choice with PortIndex 0.
    for (const DeviceChoice &choice : MonitoredChoices_) {
        if (choice.Kind == DeviceModem)
            return choice;
    }
    DeviceChoice modem;
    modem.Kind = DeviceModem;
    return modem;
}

// ---- call control ---------------------------------------------------------------------------

void DeviceMonitor::DialNumber(const QString &number)
{
    // Line object 0 is the right one here: when the first device is a line, start() gave it that
    // object. Before the first start() ActiveDevice_ is DeviceNone, and the call goes to the
    // modem.
    if (ActiveDevice_ == DeviceTelephonyLine) {
        if (CTAPILine *line = lineObject(0))
            line->MakeCall(number);
        return;
    }
    Modem_->DialNumber(number);
}

void DeviceMonitor::HangUp()
{
    if (ActiveDevice_ == DeviceTelephonyLine) {
        if (CTAPILine *line = lineObject(0))
            line->Drop();
        return;
    }
    Modem_->HangUp();
}

void DeviceMonitor::PickUp()
{
    // A telephony line is never answered by the program.
    if (ActiveDevice_ == DeviceTelephonyLine)
        return;
    Modem_->PickUp();
}

bool DeviceMonitor::CanDial() const
{
    if (ActiveDevice_ == DeviceTelephonyLine) {
        const CTAPILine *line = lineObject(0);
        // The feature flags are read on each call, so the answer follows the line's state.
        return line && (line->GetLineFeatures() & LINEFEATURE_MAKECALL);
    }
    return true;
}

// The program hangs up only calls it made itself.
bool DeviceMonitor::CanHangUp() const { return CanDial(); }

bool DeviceMonitor::CanPickUp() const { return ActiveDevice_ != DeviceTelephonyLine; }

} // namespace quorix

namespace quorix {

// Tries the monitored line open on `device`, then the modem for a negative number, then the first
// device. If device 3 is not monitored, the number is dialled through the first device instead.
// HangUpOn() and CanDialBack() use the same order and must be changed together with this, or a
// call could be hung up on another device than it was dialled on.
void DeviceMonitor::DialBack(const QString &number, int device)
{
    if (CTAPILine *line = monitoredLine(device)) {
        line->MakeCall(number);
        return;
    }
    if (device < 0 && modemMonitored()) {
        Modem_->DialNumber(number);
        return;
    }
    DialNumber(number);
}

void DeviceMonitor::HangUpOn(int device)
{
    if (CTAPILine *line = monitoredLine(device)) {
        line->Drop();
        return;
    }
    // A number of 0 or more does not get here by way of the modem: it falls through to HangUp(),
    // which reaches the modem only when no line is the active device.
    if (device < 0 && modemMonitored()) {
        Modem_->HangUp();
        return;
    }
    HangUp();
}

bool DeviceMonitor::CanDialBack(int device) const
{
    if (const CTAPILine *line = monitoredLine(device))
        return (line->GetLineFeatures() & LINEFEATURE_MAKECALL) != 0;
    // A monitored modem counts as able to dial even if its start failed.
    if (device < 0 && modemMonitored())
        return true;
    return CanDial();
}

bool DeviceMonitor::CanHangUpOn(int device) const { return CanDialBack(device); }

} // namespace quorix
