#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

struct sip_s;

namespace quorix {

// The longest registration the extension believes a registrar grants; a
// registrar naming more is held to it.
inline constexpr qint64 kLongestGrantSeconds = 7 * 86400;

// A count of seconds as a peer wrote it (blanks around allowed), held to
// 0..most however many digits it has; none when it is no number.
std::optional<qint64> sipSeconds(QByteArrayView text, qint64 most);

// How long a registrar's 2xx to REGISTER keeps the contact of `user`: the
// expires of that contact, else of the first contact, else the Expires
// header, else what was asked. In seconds, 0..kLongestGrantSeconds.
qint64 grantedSeconds(const sip_s *reply, const QByteArray &user, qint64 asked);

// The same for a whole reply as it came from the network; none when it is
// no response or does not parse.
std::optional<qint64> grantedSecondsOfMessage(const QByteArray &message, const QByteArray &user, qint64 asked);

} // namespace quorix
