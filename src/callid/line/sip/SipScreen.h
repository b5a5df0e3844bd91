#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace quorix {

// What the line looks at in a datagram before the SIP stack sees it.
struct SipRequestHead {
    bool isRequest = false; // a request line, "METHOD uri SIP/2.0"
    QByteArray method;      // as written
    QByteArray callId;      // empty when there is none
};

// The head of a datagram as it came from the network; no request when it does
// not start with a request line.
SipRequestHead sipRequestHead(const QByteArray &datagram);

// A final response to a request, made without the SIP stack: its Via, From,
// To (given toTag when it has no tag), Call-ID and CSeq lines, as they came.
// Empty when the request lacks one of Via, From, To, Call-ID or CSeq.
QByteArray sipStatelessResponse(const QByteArray &request, int status, const QByteArray &phrase,
                                const QByteArray &toTag);

// New calls a flood cannot exceed, counted per sender: each sender (address
// and port) has a bucket of `burst` calls refilled with one every `refillMs`,
// and the whole line one of `lineBurst` refilled every `lineRefillMs`, which
// one sender held to its own rate cannot empty. At most maxSenders are
// remembered; the one heard of longest ago is forgotten first.
class SenderRateLimiter {
public:
    SenderRateLimiter(int burst, qint64 refillMs, int lineBurst, qint64 lineRefillMs, int maxSenders);
    // True when the sender may start a call at nowMs (monotonic ms); uses it up.
    bool take(const QString &sender, qint64 nowMs);
    int senders() const { return int(senders_.size()); }

private:
    struct Bucket {
        int tokens = 0;
        qint64 last = -1;
        // Refilled up to nowMs with one token every refillMs, at most burst.
        void refill(int burst, qint64 refillMs, qint64 nowMs);
    };
    struct Sender {
        Bucket bucket;
        qint64 heardMs = 0;
    };

    int burst_;
    qint64 refillMs_;
    int lineBurst_;
    qint64 lineRefillMs_;
    int maxSenders_;
    Bucket line_;
    QHash<QString, Sender> senders_;
};

} // namespace quorix
