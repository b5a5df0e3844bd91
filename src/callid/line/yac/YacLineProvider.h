#pragma once

#include "callid/line/AllowList.h"
#include "callid/line/NetworkLineProvider.h"
#include "callid/line/yac/YacMessages.h"

#include <QElapsedTimer>
#include <QHash>

#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace quorix {

// [YAC] in sysset.ini.
struct YacSettings {
    QString bind;
    int port;
    bool enabled;
    QString allow;

    static YacSettings load();
};

// The YAC listener: caller-ID servers, phone systems and gateways connect and
// write "@CALL<name>~<number>". Listens only while the line is open and only
// takes messages from the senders in ALLOW.
//
// At most kMaxConnections are served at once. Further senders wait, never
// taken and closed unread: those accepted already in order of arrival, the
// rest in the system's listen queue, since the listener stops accepting while
// kMaxConnections or more wait. Each is served once a connection ends, or sees
// its connection fail. So that connections which write nothing, or write
// slowly, cannot keep a real sender waiting (a sender writes its message at
// once), when another sender waits a connection gives way: first one that has
// been without an unfinished message for kIdleGraceMs, else one whose message
// has been unfinished for kSlowGraceMs.
class YacLineProvider final : public NetworkLineProvider {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 256;
    static constexpr int kIdleGraceMs = 100;
    static constexpr int kSlowGraceMs = 500;
    // What a waiting sender may write before it is served (more than one
    // message may hold, so its message shows as too long).
    static constexpr qint64 kWaitingBufferBytes = 64 * 1024;
    static constexpr int kListenBacklog = 1024;

    explicit YacLineProvider(QObject *parent = nullptr);
    ~YacLineProvider() override;

    qint32 open() override;
    void close() override;
    bool isOpen() const override;

    // The port listened on while open (PORT=0 picks a free one).
    quint16 listeningPort() const;
    int connectionCount() const { return int(connections_.size()); }
    // How long a sender may take for a message (from its connection or its
    // last message) before it is closed, and how long an announced call rings
    // before it is over. A message left unfinished then is dropped.
    void setSilenceTimeout(int ms) { silenceMs_ = ms; }
    void setCallLength(int ms) { callMs_ = ms; }

private:
    QString lineName() const override;
    QList<LineConfigField> settingsFields() const override;

    struct Waiting {
        QTcpSocket *socket;
        QString peer;
    };
    struct Connection {
        QString peer;
        YacMessageReader reader;
        QTimer *timer = nullptr; // the time for a message; the socket's child
        QElapsedTimer heard;     // since the connection or its last bytes
        QElapsedTimer message;   // since the connection or its last finished message
    };

    void acceptConnections();
    void serveWaiting();
    void serve(QTcpSocket *socket, const QString &peer);
    void serveSoon(int ms = 0);
    bool makeRoomForWaiting();
    QTcpSocket *connectionToGiveWay(qint64 *waitMs) const;
    bool consume(QTcpSocket *socket);
    void readFrom(QTcpSocket *socket);
    void finish(QTcpSocket *socket);
    void timedOut(QTcpSocket *socket);
    void drop(QTcpSocket *socket);
    void handleMessage(const QByteArray &message);

    std::unique_ptr<QTcpServer> server_;
    QHash<QTcpSocket *, Connection> connections_;
    QList<Waiting> waiting_; // in order of arrival
    QTimer *serveTimer_ = nullptr;
    AllowList allow_;
    QString bind_;
    int silenceMs_ = 5000;
    int callMs_ = 3000;
    quint64 gaveWay_ = 0; // connections closed for a waiting sender
};

} // namespace quorix
