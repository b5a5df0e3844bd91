#pragma once

#include "callerinfo/CallerInfo.h"
#include "callid/CallControl.h"
#include "callid/CallNotifications.h"
#include "shell/DeviceSettings.h"

#include <QObject>

class QTimer;

namespace quorix {

class CallLogStore;
class CModemControl;
class CTAPILine;
class TAreaCode;

// The road of a call from the devices to the call log, without any window:
// the three call notifications, the ring sound, the normalised number, the
// caller information (lookup, sound, log) and the way back to the device that
// is monitored for dialling, picking up and hanging up. The main window owns
// the devices and tells the session which one it monitors; windows observe.
class CCallSession : public QObject, public ICallControl {
    Q_OBJECT
public:
    // The session takes the notifications `notifier` delivers and writes the
    // calls to `log`. `modem` may be null (no modem to dial with); `areaCodes`
    // gives districts (may be null).
    CCallSession(CallNotifier &notifier, CallLogStore &log, CModemControl *modem, const TAreaCode *areaCodes,
                 QObject *parent = nullptr);
    ~CCallSession() override;

    CCallerInfo &CallerInfo() { return *CallerInfo_; }

    // The telephony line, once start-up has made it; null before and after.
    void SetTapiLine(CTAPILine *line) { TapiLine_ = line; }
    // DeviceKind being monitored; DeviceNone before the first monitoring start.
    void SetActiveDevice(DeviceKind device) { ActiveDevice_ = device; }
    DeviceKind ActiveDevice() const { return ActiveDevice_; }
    // Whether the first digit of a reported number is dropped (DELHEADER).
    void SetDeleteHeader(bool on) { DeleteHeader_ = on; }

    // The notification handlers.
    void HandleIncomingCall(const IncomingCall &call);
    void HandleRinging(int deviceTag);
    void HandleRingingStopped();
    // Timer1: repeats ring.wav every second while a line call rings.
    void Timer1Timer();

    // Shows a past or typed number (history, attribution query) without the
    // incoming-call sound.
    void ShowCallerDetails(const QString &number);

    // ICallControl: to the telephony line while it is monitored, else the modem.
    void DialNumber(const QString &number) override;
    void HangUp() override;
    void PickUp() override;
    bool CanDial() const override;
    bool CanHangUp() const override;
    bool CanPickUp() const override;

Q_SIGNALS:
    // A line call rings (the icon animates) / no call rings any more.
    void ringingStarted();
    void ringingStopped();

private:
    CallNotifier &Notifier_;
    CModemControl *Modem_;
    CTAPILine *TapiLine_ = nullptr;
    CCallerInfo *CallerInfo_;
    QTimer *Timer1 = nullptr;
    DeviceKind ActiveDevice_ = DeviceNone;
    bool DeleteHeader_ = false;
};

} // namespace quorix
