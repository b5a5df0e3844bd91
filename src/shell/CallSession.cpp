#include "shell/CallSession.h"

#include "callid/PhoneNumber.h"
#include "platform/ProgramDir.h"
#include "platform/Sound.h"

#include <QTimer>

namespace quorix {

CCallSession::CCallSession(CallNotifier &notifier, CallLogStore &log, const TAreaCode *areaCodes, QObject *parent)
    : QObject(parent), Notifier_(notifier), CallerInfo_(new CCallerInfo(log, areaCodes, this))
{
    connect(&Notifier_, &CallNotifier::incomingCall, this, &CCallSession::HandleIncomingCall);
    connect(&Notifier_, &CallNotifier::ringing, this, &CCallSession::HandleRinging);
    connect(&Notifier_, &CallNotifier::ringingStopped, this, &CCallSession::HandleRingingStopped);
    connect(&Notifier_, &CallNotifier::callEnded, this, &CCallSession::CallEnded);

    ringRepeatTimer_ = new QTimer(this);
    ringRepeatTimer_->setObjectName(QStringLiteral("Timer1"));
    ringRepeatTimer_->setInterval(1000);
    connect(ringRepeatTimer_, &QTimer::timeout, this, &CCallSession::onRingRepeat);
}

CCallSession::~CCallSession() = default;

void CCallSession::HandleIncomingCall(const IncomingCall &call)
{
    // The number was read where it entered; an exchange that puts a digit of
    // its own in front (DELHEADER) has it read without that digit.
    const PhoneNumber caller = DeleteHeader_ ? NormaliseNumber(call.Number, true) : call.Caller;
    if (!caller.IsCallable())
        return;
    const QString line = call.Line.isEmpty() ? UnnamedLine_ : call.Line;
    if (!line.isEmpty()) {
        AnnouncedCalls_.append(line);
        // A device that never tells the end of a call: the call is taken to be over after a while.
        if (call.Device < 0)
            QTimer::singleShot(kUntoldCallMs, this, [this, line] { CallEnded(CallEnd{line, 0, {}, -1}); });
        Q_EMIT ringingLinesChanged(RingingLines());
    }
    if (BeforeShowing_)
        BeforeShowing_();
    CallerInfo_->Show(caller, ShowReason::IncomingCall,
                      CallOrigin{line, call.Device, call.Name, call.Call, call.CallKey});
    Notifier_.PostRingingStopped();
}

void CCallSession::CallEnded(const CallEnd &reported)
{
    // Named as its announcement was shown.
    CallEnd end = reported;
    if (end.Line.isEmpty())
        end.Line = UnnamedLine_;
    if (AnnouncedCalls_.removeOne(end.Line))
        Q_EMIT ringingLinesChanged(RingingLines());
    CallerInfo_->CallEnded(end);
}

QStringList CCallSession::RingingLines() const
{
    QStringList lines = AnnouncedCalls_;
    lines.removeDuplicates();
    return lines;
}

void CCallSession::HandleRinging(int deviceTag)
{
    if (deviceTag == RingTagModem) {
        PlaySoundFile(ShippedDir() + QStringLiteral("ring.wav"));
        return;
    }
    if (!ringRepeatTimer_->isActive())
        ringRepeatTimer_->start();
    Q_EMIT ringingStarted();
}

void CCallSession::HandleRingingStopped()
{
    ringRepeatTimer_->stop();
    CallerInfo_->CallEnded();
    Q_EMIT ringingStopped();
}

void CCallSession::onRingRepeat() { PlaySoundFile(ShippedDir() + QStringLiteral("ring.wav")); }

void CCallSession::ShowCallerDetails(const QString &number)
{
    if (BeforeShowing_)
        BeforeShowing_();
    // A number picked in the history or typed into the query is read here.
    CallerInfo_->Show(ParsePhoneNumber(number), ShowReason::Details);
}

} // namespace quorix
