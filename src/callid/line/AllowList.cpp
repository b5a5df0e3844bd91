/*
 * Parses a typed list of senders into address and prefix pairs once, then answers for a peer by
 * scanning them; entries and peers both pass through plainAddress, so an IPv4 peer reported in
 * mapped form by a dual-stack socket still matches.
 */
#include "callid/line/AllowList.h"

#include <QRegularExpression>

namespace quorix {

QHostAddress plainAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

AllowList::AllowList(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    for (const QString &entry : text.split(separators, Qt::SkipEmptyParts)) {
        QPair<QHostAddress, int> range;
        if (entry.contains(QLatin1Char('/'))) {
            range = QHostAddress::parseSubnet(entry);
        } else {
            range.first = QHostAddress(entry);
            range.second = range.first.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
        }
        if (range.first.isNull() || range.second < 0) {
            complete_ = false;
            continue;
        }
        range.first = plainAddress(range.first);
        ranges_.append(range);
    }
}

bool AllowList::allows(const QHostAddress &peer) const
{
    const QHostAddress p = plainAddress(peer);
    for (const auto &range : ranges_) {
        if (p.isInSubnet(range))
            return true;
    }
    // An empty list ends here too and admits nobody.
    return false;
}

QString allowListProblem(const QString &text)
{
    return AllowList(text).complete() ? QString() : QStringLiteral("允许的发送方地址无效: %1").arg(text);
}

} // namespace quorix
