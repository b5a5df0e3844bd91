/*
 * Works out the number and name of a caller from a SIP request. sipCallerOfMessage() parses raw
 * bytes with sofia-sip and hands the request to sipCallerOf(), which gathers the identities in its
 * headers for chooseSipCaller() to pick from. CallRateLimiter stands apart: it is a token bucket
 * that limits how often something may happen, with the time supplied by its caller.
 */
#include "callid/line/sip/SipCallerId.h"

#include "callid/PhoneNumber.h"
#include "callid/line/LineProvider.h"

#include <sofia-sip/msg.h>
#include <sofia-sip/sip_extra.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>

#include <memory>

namespace quorix {

// Text not enclosed in quotes is only trimmed, its backslashes kept. Within quotes a backslash
// gives way to the character after it: "A \"B\"" becomes A "B".
QString unquoteDisplayName(const QString &display)
{
    const QString d = display.trimmed();
    if (d.size() < 2 || !d.startsWith(QLatin1Char('"')) || !d.endsWith(QLatin1Char('"')))
        return d;
    QString out;
    for (qsizetype i = 1; i + 1 < d.size(); ++i) {
        // A backslash right before the closing quote has nothing to escape and is kept.
        if (d.at(i) == QLatin1Char('\\') && i + 2 < d.size())
            ++i;
        out.append(d.at(i));
    }
    return out.trimmed();
}

SipCaller chooseSipCaller(const QList<SipIdentity> &asserted, const QList<SipIdentity> &remoteParty,
                          const SipIdentity &from)
{
    auto pick = [](const QList<SipIdentity> &ids, SipCaller *out) {
        for (const SipIdentity &id : ids) {
            // The first identity that tells a number.
            if (NormaliseNumber(callerNumber(id.number)).IsCallable()) {
                *out = SipCaller{callerNumber(id.number), unquoteDisplayName(id.display)};
                return true;
            }
        }
        return false;
    };
    SipCaller caller;
    // From is the last resort and is taken even when its number is not callable.
    if (!pick(asserted, &caller) && !pick(remoteParty, &caller))
        caller = SipCaller{callerNumber(from.number), unquoteDisplayName(from.display)};
    // Number and name may thus come from different headers.
    if (caller.name.isEmpty())
        caller.name = unquoteDisplayName(from.display);
    return caller;
}

namespace {

QString text(char const *s) { return s != nullptr ? decodeCallerText(QByteArray(s)) : QString(); }

SipIdentity identityOf(char const *display, url_t const *url)
{
    SipIdentity id;
    id.display = text(display);
    // A tel URL has no user@host form, so its number is looked for in both parts.
    if (url != nullptr)
        id.number = text(url->url_type == url_tel ? (url->url_host ? url->url_host : url->url_user) : url->url_user);
    return id;
}

} // namespace

SipCaller sipCallerOf(const sip_t *sip)
{
    QList<SipIdentity> asserted;
    for (auto *h = sip_p_asserted_identity(sip); h != nullptr; h = h->paid_next)
        asserted << identityOf(h->paid_display, h->paid_url);
    QList<SipIdentity> remoteParty;
    for (auto *h = sip_remote_party_id(sip); h != nullptr; h = h->rpid_next)
        remoteParty << identityOf(h->rpid_display, h->rpid_url);
    const SipIdentity from =
        sip->sip_from != nullptr ? identityOf(sip->sip_from->a_display, sip->sip_from->a_url) : SipIdentity{};
    return chooseSipCaller(asserted, remoteParty, from);
}

std::optional<SipCaller> sipCallerOfMessage(const QByteArray &message)
{
    // P-Asserted-Identity and Remote-Party-ID are parsed only with the extensions.
    static msg_mclass_t const *const mclass = sip_extend_mclass(nullptr);
    const std::unique_ptr<msg_t, decltype(&msg_destroy)> msg(msg_make(mclass, 0, message.constData(), message.size()),
                                                             &msg_destroy);
    const sip_t *sip = msg ? sip_object(msg.get()) : nullptr;
    // A response has no request line and names no new caller, so it gives nullopt like unreadable
    // input.
    if (sip == nullptr || sip->sip_request == nullptr)
        return std::nullopt;
    return sipCallerOf(sip);
}

CallRateLimiter::CallRateLimiter(int burst, qint64 refillMs) : burst_(burst), refillMs_(refillMs), tokens_(burst) {}

// With burst 3 and refillMs 1000, three calls at 0 ms pass and a fourth is refused; by 2500 ms two
// tokens are earned, and the next call passes.
bool CallRateLimiter::take(qint64 nowMs)
{
    if (last_ < 0)
        last_ = nowMs;
    if (refillMs_ > 0 && nowMs > last_) {
        const qint64 earned = (nowMs - last_) / refillMs_;
        if (earned > 0) {
            tokens_ = int(std::min<qint64>(burst_, tokens_ + earned));
            // Moves on by whole tokens only: in that example to 2000, so the remaining 500 ms
            // count towards the next token.
            last_ += earned * refillMs_;
        }
    }
    // A full bucket saves up no idle time; refilling is timed from the take that first leaves a
    // gap.
    if (tokens_ == burst_)
        last_ = nowMs;
    if (tokens_ <= 0)
        return false;
    --tokens_;
    return true;
}

} // namespace quorix
