#pragma once

#include "callerinfo/CallerInfo.h"
#include "callid/CallNotifications.h"

#include <QObject>
#include <QStringList>

#include <functional>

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
    // The line that calls without a line of their own (the modem's) are
    // shown on; empty: none, as while only the modem is monitored.
    void SetUnnamedLine(const QString &line) { UnnamedLine_ = line; }

    // The lines with an announced call that has not ended, in order of the
    // calls' arrival, each named once.
    QStringList RingingLines() const;
    // How long a call whose device never tells its end counts as ringing.
    static constexpr int kUntoldCallMs = 30000;

    // The notification handlers.
    void HandleIncomingCall(const IncomingCall &call);
    void HandleRinging(int deviceTag);
    void HandleRingingStopped();
    // Repeats ring.wav every second while a line call rings.
    void onRingRepeat();

    // Shows a past or typed number (history, attribution query) without the
    // incoming-call sound.
    void ShowCallerDetails(const QString &number);

    // Runs before a caller is shown (a call, a number asked for), so that what
    // the caller window needs is there however early the first one comes.
    void SetBeforeShowing(std::function<void()> ready) { BeforeShowing_ = std::move(ready); }

Q_SIGNALS:
    // A line call rings (the icon animates) / no call rings any more.
    void ringingStarted();
    void ringingStopped();
    // The lines with a call ringing changed.
    void ringingLinesChanged(const QStringList &lines);

private:
    void CallEnded(const CallEnd &end);

    CallNotifier &Notifier_;
    CCallerInfo *CallerInfo_;
    QTimer *ringRepeatTimer_ = nullptr;
    bool DeleteHeader_ = false;
    QString UnnamedLine_;
    // One entry per announced call not yet ended: its line.
    QStringList AnnouncedCalls_;
    std::function<void()> BeforeShowing_;
};

} // namespace quorix
