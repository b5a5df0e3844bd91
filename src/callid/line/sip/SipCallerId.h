#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

struct sip_s;

namespace quorix {

// One identity a SIP request names: the display name as written (possibly
// quoted) and the number part of its URI (the user part of sip:/sips:, the
// number of tel:).
struct SipIdentity {
    QString display;
    QString number;
};

struct SipCaller {
    QByteArray number; // as sent (callerNumber); a withheld one is empty or a placeholder
    QString name;
};

// The caller of an INVITE: the first P-Asserted-Identity with digits, else the
// first Remote-Party-ID with digits, else the From identity.
SipCaller chooseSipCaller(const QList<SipIdentity> &asserted, const QList<SipIdentity> &remoteParty,
                          const SipIdentity &from);

// The caller of a request the SIP stack has parsed.
SipCaller sipCallerOf(const sip_s *sip);

// The caller of a whole SIP request as it came from the network; none when
// it is no request or does not parse.
std::optional<SipCaller> sipCallerOfMessage(const QByteArray &message);

// A display name without its quotes and escapes.
QString unquoteDisplayName(const QString &display);

// New calls a flood cannot exceed: a bucket of `burst` calls, refilled with one
// call every `refillMs`.
class CallRateLimiter {
public:
    CallRateLimiter(int burst, qint64 refillMs);
    // True when a call may start at nowMs (a monotonic time in ms); uses it up.
    bool take(qint64 nowMs);

private:
    int burst_;
    qint64 refillMs_;
    int tokens_;
    qint64 last_ = -1;
};

} // namespace quorix
