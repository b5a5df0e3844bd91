#include "callid/line/yac/YacLineProvider.h"

#include "platform/ProgramDir.h"
#include "platform/SettingsTable.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcYac, "quorix.yac")

namespace quorix {

namespace {

const SettingsTable<YacSettings> &yacSettings()
{
    static const SettingsTable<YacSettings> table(
        QStringLiteral("YAC"),
        {
            {&YacSettings::bind,
             {.key = "BIND", .defaultValue = "127.0.0.1", .label = "监听地址:", .check = listenAddressProblem}},
            {&YacSettings::port, portKey("PORT", "10629", "端口:")},
            {&YacSettings::enabled, {.key = "ENABLED", .defaultValue = "1"}},
            {&YacSettings::allow,
             {.key = "ALLOW",
              .defaultValue = "127.0.0.1",
              .label = "允许的发送方:",
              .size = 1024,
              .trimmed = false,
              .check = allowListProblem}},
        });
    return table;
}

} // namespace

YacSettings YacSettings::load() { return yacSettings().read(SystemSettingsFile()); }

YacLineProvider::YacLineProvider(QObject *parent)
    : NetworkLineProvider({yacSettings(), QStringLiteral("YAC来电监听设置"),
                           QStringLiteral("YAC (Yet Another Caller ID) listener"), 0x59414301, lcYac()},
                          parent),
      serveTimer_(new QTimer(this))
{
    // Serves the senders left waiting once a connection has ended.
    serveTimer_->setSingleShot(true);
    connect(serveTimer_, &QTimer::timeout, this, &YacLineProvider::serveWaiting);
}

YacLineProvider::~YacLineProvider() { close(); }

QString YacLineProvider::lineName() const
{
    const YacSettings s = YacSettings::load();
    const int port = isOpen() ? listeningPort() : s.port;
    return QStringLiteral("YAC来电监听 %1:%2").arg(isOpen() ? bind_ : s.bind).arg(port);
}

bool YacLineProvider::isOpen() const { return server_ != nullptr; }

quint16 YacLineProvider::listeningPort() const { return server_ ? server_->serverPort() : 0; }

qint32 YacLineProvider::open()
{
    if (isOpen())
        return 0;
    setOpenErrorText(QString());
    const YacSettings s = YacSettings::load();
    const QString bindProblem = listenAddressProblem(s.bind);
    if (!bindProblem.isEmpty()) {
        qCWarning(lcYac, "BIND is not an address: %s", qPrintable(s.bind));
        setOpenErrorText(bindProblem);
        return LINEERR_INVALADDRESS;
    }
    if (!portInRange(s.port, 0)) { // 0: any free port
        setOpenErrorText(QStringLiteral("端口无效: %1").arg(s.port));
        return LINEERR_INVALPARAM;
    }
    allow_ = AllowList(s.allow);
    if (!allow_.complete())
        qCWarning(lcYac, "ALLOW holds entries that are not addresses; they are skipped: %s", qPrintable(s.allow));

    auto server = std::make_unique<QTcpServer>();
    // Senders beyond those served and waiting wait in the system's queue; a
    // full queue makes a sender try again only after a second or more.
    server->setListenBacklogSize(kListenBacklog);
    if (!server->listen(QHostAddress(s.bind), quint16(s.port))) {
        qCWarning(lcYac, "cannot listen on %s:%d: %s", qPrintable(s.bind), s.port, qPrintable(server->errorString()));
        setOpenErrorText(QStringLiteral("无法在 %1:%2 上监听: %3").arg(s.bind).arg(s.port).arg(server->errorString()));
        return server->serverError() == QAbstractSocket::AddressInUseError ? LINEERR_ALLOCATED
                                                                           : LINEERR_RESOURCEUNAVAIL;
    }
    connect(server.get(), &QTcpServer::newConnection, this, &YacLineProvider::acceptConnections);
    server_ = std::move(server);
    bind_ = s.bind;
    qCDebug(lcYac, "listening on %s:%u", qPrintable(bind_), unsigned(listeningPort()));
    return 0;
}

void YacLineProvider::close()
{
    serveTimer_->stop();
    if (server_) {
        server_->close();
        server_.reset();
    }
    QList<QTcpSocket *> sockets = connections_.keys();
    connections_.clear();
    for (const Waiting &w : std::as_const(waiting_))
        sockets.append(w.socket);
    waiting_.clear();
    for (QTcpSocket *s : sockets) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    endAllCalls(false);
}

void YacLineProvider::acceptConnections()
{
    // Taken at once, while the sender's address is still known (a connection
    // that ends while it waits forgets it). What it writes meanwhile waits in
    // its socket.
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket *socket = server_->nextPendingConnection();
        const QHostAddress peer = socket->peerAddress();
        if (!allow_.allows(peer)) {
            qCWarning(lcYac, "refused sender %s (not in ALLOW)", qPrintable(peer.toString()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        socket->setReadBufferSize(kWaitingBufferBytes);
        waiting_.append(Waiting{socket, peer.toString()});
    }
    serveWaiting();
}

void YacLineProvider::serveWaiting()
{
    while (!waiting_.isEmpty()) {
        if (connections_.size() >= kMaxConnections && !makeRoomForWaiting())
            break;
        const Waiting w = waiting_.takeFirst();
        serve(w.socket, w.peer);
    }
    // Enough are waiting: the rest wait in the system's listen queue, and are
    // served or see their connection fail; none is taken only to be closed.
    if (server_) {
        if (waiting_.size() >= kMaxConnections)
            server_->pauseAccepting();
        else
            server_->resumeAccepting();
    }
}

void YacLineProvider::serve(QTcpSocket *socket, const QString &peer)
{
    Connection c;
    c.peer = peer;
    c.heard.start();
    c.message.start();
    c.timer = new QTimer(socket);
    c.timer->setSingleShot(true);
    connect(c.timer, &QTimer::timeout, this, [this, socket] { timedOut(socket); });
    c.timer->start(silenceMs_);
    connections_.insert(socket, c);
    socket->setReadBufferSize(0); // read as it comes from now on
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { finish(socket); });
    // Data may have come with the connection, or while it waited.
    readFrom(socket);
}

void YacLineProvider::serveSoon(int ms)
{
    if (server_ && !(serveTimer_->isActive() && serveTimer_->remainingTime() <= ms))
        serveTimer_->start(ms);
}

// The connection to close for a waiting sender, or none yet; then *waitMs
// tells when one may be.
QTcpSocket *YacLineProvider::connectionToGiveWay(qint64 *waitMs) const
{
    QTcpSocket *idlest = nullptr;
    qint64 longestIdle = -1;
    QTcpSocket *slowest = nullptr;
    qint64 longestMessage = -1;
    for (auto it = connections_.cbegin(); it != connections_.cend(); ++it) {
        if (it->reader.pending() == 0) {
            const qint64 silent = it->heard.nsecsElapsed();
            if (silent > longestIdle) {
                idlest = it.key();
                longestIdle = silent;
            }
        } else {
            const qint64 writing = it->message.nsecsElapsed();
            if (writing > longestMessage) {
                slowest = it.key();
                longestMessage = writing;
            }
        }
    }
    const qint64 idleLeft = idlest != nullptr ? kIdleGraceMs - longestIdle / 1000000 : -1;
    const qint64 slowLeft = slowest != nullptr ? kSlowGraceMs - longestMessage / 1000000 : -1;
    if (idlest != nullptr && idleLeft <= 0)
        return idlest;
    if (slowest != nullptr && slowLeft <= 0)
        return slowest;
    *waitMs = idlest == nullptr ? slowLeft : slowest == nullptr ? idleLeft : std::min(idleLeft, slowLeft);
    return nullptr;
}

bool YacLineProvider::makeRoomForWaiting()
{
    for (;;) {
        qint64 waitMs = 0;
        QTcpSocket *victim = connectionToGiveWay(&waitMs);
        if (victim == nullptr) {
            serveSoon(int(std::max<qint64>(waitMs, 1)));
            return false;
        }
        // What it has written and the loop has not read yet is handled first
        // (with a busy loop it may be there); then it is judged again.
        const qint64 before = connections_.value(victim).heard.nsecsElapsed();
        victim->waitForReadyRead(0);
        if (connections_.size() < kMaxConnections)
            return true;
        const auto it = connections_.constFind(victim);
        if (it == connections_.cend())
            continue;
        if (it->heard.nsecsElapsed() < before)
            continue; // it had more to say
        // Hostile senders come by the thousand: the first few are traced, then every hundredth.
        ++gaveWay_;
        if (gaveWay_ <= 10 || gaveWay_ % 100 == 0) {
            if (it->reader.pending() == 0)
                qCInfo(lcYac,
                       "closed connection of %s, without a message for %lld ms: another sender waits (%llu so far)",
                       qPrintable(it->peer), qlonglong(it->heard.elapsed()), static_cast<unsigned long long>(gaveWay_));
            else
                qCInfo(lcYac,
                       "closed connection of %s, its message unfinished after %lld ms (%lld bytes dropped): another "
                       "sender waits (%llu so far)",
                       qPrintable(it->peer), qlonglong(it->message.elapsed()), qlonglong(it->reader.pending()),
                       static_cast<unsigned long long>(gaveWay_));
        }
        drop(victim);
        return true;
    }
}

// Reads what the sender has written and hands on the messages it completes.
// False when the connection is no longer served.
bool YacLineProvider::consume(QTcpSocket *socket)
{
    while (socket->bytesAvailable() > 0) {
        auto it = connections_.find(socket);
        if (it == connections_.end())
            return false;
        it->heard.restart();
        const QString peer = it->peer;
        const YacMessageReader::Fed fed = it->reader.feed(socket->read(it->reader.room()));
        // A finished message starts the time for the next one.
        if (!fed.messages.isEmpty()) {
            it->timer->start(silenceMs_);
            it->message.restart();
        }
        for (const QByteArray &message : fed.messages) {
            handleMessage(message);
            // Handling may have closed the line.
            if (!connections_.contains(socket))
                return false;
        }
        if (fed.overlong) {
            qCWarning(lcYac, "message from %s longer than %d bytes; dropped with the rest of the connection",
                      qPrintable(peer), int(YacMessageReader::kMaxMessageBytes));
            drop(socket);
            return false;
        }
    }
    return connections_.contains(socket);
}

void YacLineProvider::readFrom(QTcpSocket *socket)
{
    if (consume(socket) && socket->state() != QAbstractSocket::ConnectedState)
        finish(socket);
}

void YacLineProvider::finish(QTcpSocket *socket)
{
    if (!consume(socket))
        return;
    // The end of the connection ends the last message.
    const QByteArray rest = connections_[socket].reader.finish();
    drop(socket);
    if (!rest.isEmpty())
        handleMessage(rest);
}

void YacLineProvider::timedOut(QTcpSocket *socket)
{
    if (!consume(socket))
        return;
    const qsizetype unfinished = connections_[socket].reader.pending();
    const QString peer = connections_[socket].peer;
    drop(socket);
    // Cut off, a message may lack the end of its number: it is no call.
    if (unfinished > 0)
        qCWarning(lcYac, "sender %s did not finish its message within %d ms; %lld bytes dropped", qPrintable(peer),
                  silenceMs_, qlonglong(unfinished));
    else
        qCDebug(lcYac, "sender %s silent for %d ms; closed", qPrintable(peer), silenceMs_);
}

void YacLineProvider::drop(QTcpSocket *socket)
{
    const auto it = connections_.find(socket);
    if (it != connections_.end()) {
        it->timer->stop();
        connections_.erase(it);
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    // A place is free for a sender left waiting; served from the loop, not
    // from inside the handling of this one.
    serveSoon();
}

void YacLineProvider::handleMessage(const QByteArray &bytes)
{
    const YacMessage message = parseYacMessage(bytes);
    switch (message.kind) {
    case YacMessage::Kind::Other:
        qCDebug(lcYac, "ignored message: %s", qPrintable(message.text.left(80)));
        return;
    case YacMessage::Kind::CallWithoutNumber:
        qCDebug(lcYac, "call message without number: %s", qPrintable(message.text.left(80)));
        return;
    case YacMessage::Kind::Call:
        break;
    }
    qCDebug(lcYac, "call from %s (%s)", message.number.constData(), qPrintable(message.name));
    const quint32 key = offerCall(callMs_);
    Q_EMIT callerIdKnown(key, message.number, message.name);
}

QList<LineConfigField> YacLineProvider::settingsFields() const { return yacSettings().fields(YacSettings::load()); }

} // namespace quorix
