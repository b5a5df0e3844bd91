#pragma once

#include "callid/line/AllowList.h"
#include "callid/line/NetworkLineProvider.h"
#include "callid/line/sip/SipCallerId.h"
#include "callid/line/sip/SipScreen.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QTimer>

#include <memory>

namespace quorix {

// [SIP] in sysset.ini. No SERVER and REGISTER=1: no SIP line.
struct SipSettings {
    QString server;
    int port;
    QString transport; // lower case
    QString user;
    QString authUser; // empty: USER
    QString password; // clear text, restored from its protected form
    bool passwordUnreadable = false;
    bool registerLine;
    QString bind; // empty: every local address
    int localPort;
    int expires;
    QString allow;
    int ringTime;  // seconds a call may ring before it is taken as abandoned
    int keepAlive; // seconds between keep-alives toward the phone system; 0: none

    static SipSettings load();
    // The text of what is wrong, or empty.
    QString problem() const;
};

enum class SipRegistration {
    Closed,
    ListeningOnly,
    Registering,
    Registered,
    Refused,     // the registrar said no (wrong name or password); tried again later
    Unreachable, // no answer or a server failure; tried again later
};

// The monitoring extension: registers with the phone system like a desk phone
// and reports the calls it is offered, answering 180 and never 200 (a desk
// phone answers). Calls come only from the registrar, or, when only listening,
// from the senders in ALLOW; new calls and calls in progress are bounded.
class SipLineProvider final : public NetworkLineProvider {
    Q_OBJECT
public:
    static constexpr int kMaxMessageBytes = 16 * 1024;
    static constexpr int kMaxCallsInProgress = 8;
    // New calls per sender, and for the whole line.
    static constexpr int kCallBurst = 10;
    static constexpr int kCallRefillMs = 3000;
    // How long a hunt group's next step may take to ring this extension again.
    static constexpr int kNextStepMs = 1000;
    static constexpr int kLineCallBurst = 20;
    static constexpr int kLineCallRefillMs = 1000;
    static constexpr int kMaxSenders = 64;
    // Answers given without the SIP stack to requests it never sees.
    static constexpr int kReplyBurst = 50;
    static constexpr int kReplyRefillMs = 20;

    explicit SipLineProvider(QObject *parent = nullptr);
    ~SipLineProvider() override;

    qint32 open() override;
    void close() override;
    bool isOpen() const override;

    SipRegistration registration() const { return registration_; }
    // What the line's description shows about the registration.
    QString registrationText() const;
    // Calls not over yet: ringing, or cancelled and waiting for a next step.
    int callsInProgress() const { return int(calls_.size() + ending_.size()); }
    int callsRinging() const { return int(calls_.size()); }
    // Registration is tried again after firstMs, doubling up to mostMs.
    void setRetryDelays(int firstMs, int mostMs);
    // A registration granted for less than minMs would be refreshed more
    // often than every few seconds: it is let go and made again after minMs.
    // Longer grants, however much shorter than asked, are kept and refreshed.
    void setMinRefresh(int minMs) { minRefreshMs_ = minMs; }
    // A call nobody ends is over after maxRingMs rather than after RINGTIME.
    void setMaxRingTime(int ms) { ringTimeOverrideMs_ = ms; }
    // Keep-alives every ms rather than every KEEPALIVE seconds.
    void setKeepAliveInterval(int ms) { keepAliveOverrideMs_ = ms; }
    // The local address toward the phone system, for the contact when BIND
    // is empty (null when no route leads there).
    static QHostAddress addressToward(const QHostAddress &peer);

Q_SIGNALS:
    void registrationChanged(quorix::SipRegistration state);

private:
    struct Stack;
    struct Call {
        quint32 key = 0;
        QTimer *timer = nullptr;
        QElapsedTimer offered;
        // What the phone system's CANCEL said, until the call is over.
        CallOutcome outcome = CallOutcome::Unknown;
        qint64 rangMs = -1; // when cancelled: how long it had rung
        // What a phone system forking the call again repeats.
        QByteArray callId;
        QByteArray fromTag;
        quint32 cseq = 0;
        QHostAddress peer; // where its INVITE came from
    };

    QString lineName() const override;
    QString switchInfo() const override { return registrationText(); }
    QList<LineConfigField> settingsFields() const override;
    QString checkTogether(const QList<LineConfigField> &fields) const override;
    void endAllCalls(bool report) override;

    friend struct SipStackEvents;
    void handleEvent(int event, int status, const QByteArray &phrase, void *nh, void const *sip, void *tags);
    void onInvite(void *nh, void const *sip);
    void onCallState(void *nh, void *tags);
    void onRegisterReply(int status, const QByteArray &phrase, void *nh, void const *sip);
    void onRegistered(void const *sip);
    // A call of this extension rung again by the phone system's next step
    // (same Call-ID, From tag and CSeq): the new request takes the call over.
    // False when there is none.
    bool continueForkedCall(void *nh, void const *sip);
    // The call on nh was cancelled unanswered: its end waits for a next step.
    void holdEnd(void *nh);
    void reportEnd(const Call &call, bool report, CallOutcome outcome);
    void sendKeepAlive();
    // The ring time of the call on nh is over: this extension lets it go.
    void ringTimeOver(void *nh);
    void makeRoomForNewCall();
    void startRegistration();
    void registrationFailed(SipRegistration state, const QString &text);
    void setRegistration(SipRegistration state, const QString &text = QString());
    bool senderAllowed(const QHostAddress &peer) const;
    void refuse(void *nh, int status, const char *phrase, const QString &why);
    void onCancel(void *nh, void const *sip);
    // Datagrams are judged before the stack reads them, so that what is
    // refused costs a look, keeps no memory and can end no call.
    bool screenDatagrams(int fd);
    bool screenConnection(int fd);
    bool admitDatagram(const QByteArray &datagram, const QHostAddress &peer, quint16 port, QByteArray *reply);
    bool screensDatagrams() const { return settings_.transport == QLatin1String("udp"); }
    // Counts a refusal; true when it is to be traced.
    bool noteScreened();
    // Ends the call; one reported is told with its outcome, rung until now.
    void endCall(void *nh, bool report, CallOutcome outcome = CallOutcome::Unknown);

    std::unique_ptr<Stack> stack_;
    SipSettings settings_;
    SipRegistration registration_ = SipRegistration::Closed;
    QString registrationDetail_;
    AllowList allow_;
    QList<QHostAddress> registrar_;
    int registrarLookup_ = -1;
    QHash<void *, Call> calls_;
    // Calls cancelled unanswered, told over once the phone system's next
    // step has had time to ring this extension again.
    QList<Call> ending_;
    SenderRateLimiter limiter_{kCallBurst, kCallRefillMs, kLineCallBurst, kLineCallRefillMs, kMaxSenders};
    CallRateLimiter replies_{kReplyBurst, kReplyRefillMs};
    QByteArray screenBuffer_;
    quint64 screened_ = 0;
    QElapsedTimer clock_;
    QTimer retry_;
    QTimer refresh_; // when the registrar granted less than minRefreshMs_
    QTimer keepAlive_;
    int minRefreshMs_ = 10000;
    int keepAliveOverrideMs_ = -1;
    int firstDelayMs_ = 5000;
    int mostDelayMs_ = 300000;
    int delayMs_ = 5000;
    int maxRingMs_ = 60000;
    int ringTimeOverrideMs_ = -1;
    int authTries_ = 0;
    quint32 nextKey_ = 1;
    quint64 refused_ = 0;
    bool closing_ = false;
};

} // namespace quorix
