/*
 * Carries device reports from the posting call to the notifier's own thread. Each Post method
 * wraps its arguments in a heap event and queues it on the notifier itself; when the event loop
 * delivers it, customEvent turns the event back into the matching signal.
 * QCoreApplication::postEvent may be called from another thread, so a device needs no lock here.
 * The event's type number is the only link between the two halves: a number must be posted with
 * the class that customEvent casts it to.
 */
#include "callid/CallNotifications.h"

#include <QCoreApplication>

namespace quorix {
namespace {

class IncomingCallEvent final : public QEvent {
public:
    explicit IncomingCallEvent(IncomingCall c) : QEvent(QEvent::Type(CallEvent::IncomingCall)), call(std::move(c)) {}
    IncomingCall call;
};

class RingingEvent final : public QEvent {
public:
    explicit RingingEvent(int t) : QEvent(QEvent::Type(CallEvent::Ringing)), tag(t) {}
    int tag;
};

class LineServiceEvent final : public QEvent {
public:
    explicit LineServiceEvent(bool up) : QEvent(QEvent::Type(CallEvent::LineService)), inService(up) {}
    bool inService;
};

class CallEndedEvent final : public QEvent {
public:
    explicit CallEndedEvent(CallEnd e) : QEvent(QEvent::Type(CallEvent::CallEnded)), end(std::move(e)) {}
    CallEnd end;
};

} // namespace

CallNotifier::CallNotifier(QObject *parent) : QObject(parent) {}

void CallNotifier::PostIncomingCall(const IncomingCall &call)
{
    // The event takes its own deep copy of the number.
    IncomingCall copy{QByteArray(call.Number.constData(), call.Number.size()), call.Name, call.Line, call.Device};
    copy.Call = call.Call;
    // The event queue takes ownership and deletes the event after delivery, so it must be on the
    // heap and not be touched after this call.
    QCoreApplication::postEvent(this, new IncomingCallEvent(std::move(copy)));
}

void CallNotifier::PostRinging(int deviceTag) { QCoreApplication::postEvent(this, new RingingEvent(deviceTag)); }

void CallNotifier::PostRingingStopped()
{
    // Nothing travels with this one, so a plain QEvent with the type number is enough.
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(CallEvent::RingingStopped)));
}

void CallNotifier::PostLineCapsChanged()
{
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(CallEvent::LineCaps)));
}

void CallNotifier::PostLineService(bool inService)
{
    QCoreApplication::postEvent(this, new LineServiceEvent(inService));
}

void CallNotifier::PostCallEnded(const CallEnd &end) { QCoreApplication::postEvent(this, new CallEndedEvent(end)); }

void CallNotifier::customEvent(QEvent *event)
{
    // The static casts below are unchecked; a new payload needs its event class, its Post method
    // and its case changed together.
    switch (static_cast<CallEvent>(event->type())) {
    case CallEvent::IncomingCall:
        Q_EMIT incomingCall(static_cast<IncomingCallEvent *>(event)->call);
        break;
    case CallEvent::Ringing:
        Q_EMIT ringing(static_cast<RingingEvent *>(event)->tag);
        break;
    case CallEvent::RingingStopped:
        Q_EMIT ringingStopped();
        break;
    case CallEvent::LineService:
        Q_EMIT lineServiceChanged(static_cast<LineServiceEvent *>(event)->inService);
        break;
    case CallEvent::LineCaps:
        Q_EMIT lineCapsChanged();
        break;
    case CallEvent::CallEnded:
        Q_EMIT callEnded(static_cast<CallEndedEvent *>(event)->end);
        break;
    default:
        QObject::customEvent(event);
    }
}

} // namespace quorix
