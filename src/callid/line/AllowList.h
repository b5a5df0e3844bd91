#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

namespace quorix {

// The senders a line takes calls from: single addresses or subnets
// ("192.168.1.0/24"), separated by commas, semicolons or blanks.
class AllowList {
public:
    AllowList() = default; // allows nobody
    explicit AllowList(const QString &text);

    // False when an entry was not an address or subnet; such entries are skipped.
    bool complete() const { return complete_; }
    bool allows(const QHostAddress &peer) const;

private:
    QList<QPair<QHostAddress, int>> ranges_;
    bool complete_ = true;
};

// An IPv4 address in its IPv6-mapped form ("::ffff:10.0.0.1") as the IPv4 one.
QHostAddress plainAddress(const QHostAddress &address);

// The settings dialog's refusal of an allow list with an entry that is not an
// address or subnet; empty when there is none.
QString allowListProblem(const QString &text);

} // namespace quorix
