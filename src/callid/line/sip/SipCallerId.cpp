#include "callid/line/sip/SipCallerId.h"

#include "callid/line/LineProvider.h"

namespace quorix {

QString unquoteDisplayName(const QString &display)
{
    const QString d = display.trimmed();
    if (d.size() < 2 || !d.startsWith(QLatin1Char('"')) || !d.endsWith(QLatin1Char('"')))
        return d;
    QString out;
    for (qsizetype i = 1; i + 1 < d.size(); ++i) {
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
            const QByteArray digits = callerDigits(id.number);
            if (!digits.isEmpty()) {
                *out = SipCaller{digits, unquoteDisplayName(id.display)};
                return true;
            }
        }
        return false;
    };
    SipCaller caller;
    if (!pick(asserted, &caller) && !pick(remoteParty, &caller))
        caller = SipCaller{callerDigits(from.number), unquoteDisplayName(from.display)};
    if (caller.name.isEmpty())
        caller.name = unquoteDisplayName(from.display);
    return caller;
}

CallRateLimiter::CallRateLimiter(int burst, qint64 refillMs) : burst_(burst), refillMs_(refillMs), tokens_(burst) {}

bool CallRateLimiter::take(qint64 nowMs)
{
    if (last_ < 0)
        last_ = nowMs;
    if (refillMs_ > 0 && nowMs > last_) {
        const qint64 earned = (nowMs - last_) / refillMs_;
        if (earned > 0) {
            tokens_ = int(std::min<qint64>(burst_, tokens_ + earned));
            last_ += earned * refillMs_;
        }
    }
    if (tokens_ == burst_)
        last_ = nowMs;
    if (tokens_ <= 0)
        return false;
    --tokens_;
    return true;
}

} // namespace quorix
