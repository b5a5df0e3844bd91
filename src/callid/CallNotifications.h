#pragma once

#include "callid/CallOutcome.h"
#include "callid/PhoneNumber.h"

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>

namespace quorix {

// One reported call: the caller's number exactly as the device reported it
// (8-bit text) and as it reads (read once, here, where it enters), the name
// the device sent with it (empty when none or a placeholder), the line
// it came in on (empty when the device has only the one) and the line device
// that reported it (-1: not a line device, the modem), and the line's handle
// of the call (0: none), which its end names again. The record owns its copies.
struct IncomingCall {
    IncomingCall() = default;
    IncomingCall(QByteArray number, QString name = QString(), QString line = QString(), int device = -1)
        : Number(std::move(number)), Caller(NormaliseNumber(Number)), Name(SentCallerName(name)), Line(std::move(line)),
          Device(device)
    {}

    QByteArray Number;
    PhoneNumber Caller;
    QString Name;
    QString Line;
    int Device = -1;
    quint32 Call = 0;
    // The line's own identity for the call, the same on every desk that sees
    // it (a SIP Call-ID, an NCID server's date, time, line and number); empty
    // when the device gives none.
    QString CallKey{};
};

// The end of a call whose caller was announced: its line and handle as the
// announcement named them, and what the line told of it.
struct CallEnd {
    QString Line;
    quint32 Call = 0;
    CallOutcome Outcome = CallOutcome::Unknown;
    int RingSeconds = -1; // from the offer to the answer or the end; -1: not told
};

// The event types of the call notifications; the numbers are fixed.
enum class CallEvent : int {
    IncomingCall = 0x8064,
    Ringing = 0x8065,
    RingingStopped = 0x8066,
    LineService = 0x8067,
    CallEnded = 0x8068,
    LineCaps = 0x8069,
};

// Device tags carried by Ringing.
enum RingingTag : int { RingTagTelephonyLine = 0, RingTagModem = 4 };

// The receiving end of the call notifications. Devices post; the notifier
// delivers later, in posting order, on the thread it lives on (the user-interface
// thread), never inside the poster's call.
class CallNotifier : public QObject {
    Q_OBJECT
public:
    explicit CallNotifier(QObject *parent = nullptr);

    void PostIncomingCall(const IncomingCall &call);
    void PostRinging(int deviceTag);
    void PostRingingStopped();
    // The telephony line's server went away (false) or is back (true).
    void PostLineService(bool inService);
    // What the telephony line tells of itself (its state text) changed.
    void PostLineCapsChanged();
    // A call whose caller was announced is over.
    void PostCallEnded(const CallEnd &end);

Q_SIGNALS:
    void incomingCall(const quorix::IncomingCall &call);
    void ringing(int deviceTag);
    void ringingStopped();
    void lineServiceChanged(bool inService);
    void lineCapsChanged();
    void callEnded(const quorix::CallEnd &end);

protected:
    void customEvent(QEvent *event) override;
};

} // namespace quorix

Q_DECLARE_METATYPE(quorix::IncomingCall)
Q_DECLARE_METATYPE(quorix::CallEnd)
