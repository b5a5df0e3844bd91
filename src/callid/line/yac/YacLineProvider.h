#pragma once

#include "callid/line/NetworkLineProvider.h"
#include "callid/line/yac/YacMessages.h"

#include <QHash>
#include <QHostAddress>
#include <QPair>

#include <memory>

class QTcpServer;
class QTcpSocket;

namespace quorix {

// [YAC] in sysset.ini.
struct YacSettings {
    QString bind = QStringLiteral("127.0.0.1");
    int port = 10629;
    bool enabled = true;
    QString allow = QStringLiteral("127.0.0.1");

    static YacSettings load();
};

// Sender addresses: single addresses or subnets ("192.168.1.0/24"), separated
// by commas, semicolons or blanks. Returns false when an entry is not one.
bool parseAllowList(const QString &text, QList<QPair<QHostAddress, int>> *out);

// The YAC listener: caller-ID servers, phone systems and gateways connect and
// write "@CALL<name>~<number>". Listens only while the line is open and only
// takes messages from the senders in ALLOW.
class YacLineProvider final : public NetworkLineProvider {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 16;

    explicit YacLineProvider(QObject *parent = nullptr);
    ~YacLineProvider() override;

    qint32 open() override;
    void close() override;
    bool isOpen() const override;

    // The port listened on while open (PORT=0 picks a free one).
    quint16 listeningPort() const;
    int connectionCount() const { return int(connections_.size()); }
    // How long a sender may stay without finishing its message, and how long
    // an announced call rings before it is over.
    void setSilenceTimeout(int ms) { silenceMs_ = ms; }
    void setCallLength(int ms) { callMs_ = ms; }

private:
    QString lineName() const override;
    QList<LineConfigField> settingsFields() const override;
    QString checkField(const LineConfigField &field) const override;
    qint32 reopen() override;

    void acceptConnections();
    void readFrom(QTcpSocket *socket);
    void finish(QTcpSocket *socket);
    void drop(QTcpSocket *socket);
    void handleMessage(const QByteArray &message);
    bool allowed(const QHostAddress &peer) const;

    std::unique_ptr<QTcpServer> server_;
    QHash<QTcpSocket *, YacMessageReader> connections_;
    QList<QPair<QHostAddress, int>> allow_;
    QString bind_;
    int silenceMs_ = 5000;
    int callMs_ = 3000;
};

} // namespace quorix
