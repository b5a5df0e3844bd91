/*
 * Turns a registrar's answer into the seconds a registration lasts. Raw text is parsed into a
 * message first, then the parsed reply is searched for an expiry, and a contact's own expiry goes
 * through the digit parser. The grant that comes out lies within 0..kLongestGrantSeconds, whatever
 * number the peer wrote.
 */
#include "callid/line/sip/SipRegistrationReply.h"

#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>

#include <algorithm>
#include <memory>

namespace quorix {

std::optional<qint64> sipSeconds(QByteArrayView text, qint64 most)
{
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    // Characters are still checked once the value is past the bound, so a stray letter late in the
    // text gives none. With most at 604800, "99999999" stops growing at 999999 and comes out as
    // 604800; "-1" gives none.
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Digits beyond the bound change nothing: no overflow, however long.
        if (value <= most)
            value = value * 10 + (c - '0');
    }
    return std::min(value, most);
}

qint64 grantedSeconds(const sip_t *reply, const QByteArray &user, qint64 asked)
{
    const qint64 wanted = std::clamp<qint64>(asked, 0, kLongestGrantSeconds);
    if (reply == nullptr)
        return wanted;
    // The reply lists every contact of the extension; ours carries its user name.
    sip_contact_t const *ours = reply->sip_contact;
    // The user name is compared case-sensitively; without a match, ours stays on the first
    // contact.
    for (sip_contact_t const *m = ours; m != nullptr; m = m->m_next) {
        if (m->m_url->url_user != nullptr && user == m->m_url->url_user) {
            ours = m;
            break;
        }
    }
    // An expires that is no number falls through to the Expires header, while 0 is returned as a
    // grant of its own.
    if (ours != nullptr && ours->m_expires != nullptr) {
        if (const std::optional<qint64> s = sipSeconds(QByteArrayView(ours->m_expires), kLongestGrantSeconds))
            return *s;
    }
    // Compared before any conversion: the stack's count is unsigned and may be huge.
    if (reply->sip_expires != nullptr)
        return reply->sip_expires->ex_delta > sip_time_t(kLongestGrantSeconds) ? kLongestGrantSeconds
                                                                               : qint64(reply->sip_expires->ex_delta);
    return wanted;
}

std::optional<qint64> grantedSecondsOfMessage(const QByteArray &message, const QByteArray &user, qint64 asked)
{
    // The parsed reply lives in this message's memory, so msg has to last until the count is
    // worked out.
    const std::unique_ptr<msg_t, decltype(&msg_destroy)> msg(
        msg_make(sip_default_mclass(), 0, message.constData(), message.size()), &msg_destroy);
    const sip_t *sip = msg ? sip_object(msg.get()) : nullptr;
    if (sip == nullptr || sip->sip_status == nullptr)
        return std::nullopt;
    return grantedSeconds(sip, user, asked);
}

} // namespace quorix
