#pragma once

#include "callerinfo/CallerInfo.h"
#include "callid/CallNotifications.h"

#include <QObject>

class QTimer;

namespace quorix {

class CallLogStore;
class TAreaCode;

// The road of a call from the devices to the call log, without any window:
// the three call notifications, the ring sound, the normalised number and the
// caller information (lookup, sound, log). The device monitor owns the
// devices; windows observe.
class CCallSession : public QObject {
    Q_OBJECT
public:
    // The session takes the notifications `notifier` delivers and writes the
    // calls to `log`. `areaCodes` gives districts (may be null).
    CCallSession(CallNotifier &notifier, CallLogStore &log, const TAreaCode *areaCodes, QObject *parent = nullptr);
    ~CCallSession() override;

    CCallerInfo &CallerInfo() { return *CallerInfo_; }

    // Whether the first digit of a reported number is dropped (DELHEADER).
    void SetDeleteHeader(bool on) { DeleteHeader_ = on; }

    // The notification handlers.
    void HandleIncomingCall(const IncomingCall &call);
    void HandleRinging(int deviceTag);
    void HandleRingingStopped();
    // Repeats ring.wav every second while a line call rings.
    void onRingRepeat();

    // Shows a past or typed number (history, attribution query) without the
    // incoming-call sound.
    void ShowCallerDetails(const QString &number);

Q_SIGNALS:
    // A line call rings (the icon animates) / no call rings any more.
    void ringingStarted();
    void ringingStopped();

private:
    CallNotifier &Notifier_;
    CCallerInfo *CallerInfo_;
    QTimer *ringRepeatTimer_ = nullptr;
    bool DeleteHeader_ = false;
};

} // namespace quorix
