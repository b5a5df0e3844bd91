#include "callid/line/yac/YacLineProvider.h"

#include "platform/PrivateProfile.h"
#include "platform/ProgramDir.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

Q_LOGGING_CATEGORY(lcYac, "quorix.yac")

namespace quorix {

namespace {

const QString kSection = QStringLiteral("YAC");

QHostAddress plainAddress(const QHostAddress &a)
{
    bool isV4 = false;
    const quint32 v4 = a.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : a;
}

} // namespace

YacSettings YacSettings::load()
{
    YacSettings s;
    const PrivateProfile::Snapshot file(SystemSettingsFile());
    s.bind = file.readString(kSection, QStringLiteral("BIND"), s.bind, 256).trimmed();
    s.port = file.readInt(kSection, QStringLiteral("PORT"), s.port);
    s.enabled = file.readInt(kSection, QStringLiteral("ENABLED"), 1) != 0;
    s.allow = file.readString(kSection, QStringLiteral("ALLOW"), s.allow, 1024);
    return s;
}

bool parseAllowList(const QString &text, QList<QPair<QHostAddress, int>> *out)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    bool ok = true;
    for (const QString &entry : text.split(separators, Qt::SkipEmptyParts)) {
        QPair<QHostAddress, int> range;
        if (entry.contains(QLatin1Char('/'))) {
            range = QHostAddress::parseSubnet(entry);
        } else {
            range.first = QHostAddress(entry);
            range.second = range.first.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
        }
        if (range.first.isNull() || range.second < 0) {
            ok = false;
            continue;
        }
        range.first = plainAddress(range.first);
        if (out != nullptr)
            out->append(range);
    }
    return ok;
}

YacLineProvider::YacLineProvider(QObject *parent)
    : NetworkLineProvider({kSection, QStringLiteral("YAC来电监听设置"),
                           QStringLiteral("YAC (Yet Another Caller ID) listener"), 0x59414301, lcYac()},
                          parent)
{}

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
    const QHostAddress address(s.bind);
    if (address.isNull()) {
        qCWarning(lcYac, "BIND is not an address: %s", qPrintable(s.bind));
        setOpenErrorText(QStringLiteral("监听地址无效: %1").arg(s.bind));
        return LINEERR_INVALADDRESS;
    }
    if (!portInRange(s.port, 0)) { // 0: any free port
        setOpenErrorText(QStringLiteral("端口无效: %1").arg(s.port));
        return LINEERR_INVALPARAM;
    }
    allow_.clear();
    if (!parseAllowList(s.allow, &allow_))
        qCWarning(lcYac, "ALLOW holds entries that are not addresses; they are skipped: %s", qPrintable(s.allow));

    auto server = std::make_unique<QTcpServer>();
    server->setMaxPendingConnections(kMaxConnections);
    if (!server->listen(address, quint16(s.port))) {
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
    if (server_) {
        server_->close();
        server_.reset();
    }
    const QList<QTcpSocket *> sockets = connections_.keys();
    connections_.clear();
    for (QTcpSocket *s : sockets) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    endAllCalls(false);
}

bool YacLineProvider::allowed(const QHostAddress &peer) const
{
    const QHostAddress p = plainAddress(peer);
    for (const auto &range : allow_) {
        if (p.isInSubnet(range))
            return true;
    }
    return false;
}

void YacLineProvider::acceptConnections()
{
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket *socket = server_->nextPendingConnection();
        const QHostAddress peer = socket->peerAddress();
        if (!allowed(peer)) {
            qCWarning(lcYac, "refused sender %s (not in ALLOW)", qPrintable(peer.toString()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (connections_.size() >= kMaxConnections) {
            qCWarning(lcYac, "refused sender %s: %d connections open", qPrintable(peer.toString()), kMaxConnections);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connections_.insert(socket, YacMessageReader());
        socket->setParent(this);
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, socket] {
            qCDebug(lcYac, "sender %s took too long; dropped", qPrintable(socket->peerAddress().toString()));
            finish(socket);
        });
        timer->start(silenceMs_);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { finish(socket); });
        // Data may have come with the connection.
        readFrom(socket);
    }
}

void YacLineProvider::readFrom(QTcpSocket *socket)
{
    while (socket->bytesAvailable() > 0) {
        const auto it = connections_.find(socket);
        if (it == connections_.end())
            return;
        const std::optional<QList<QByteArray>> messages = it->feed(socket->read(it->room()));
        if (!messages) {
            qCWarning(lcYac, "message from %s longer than %d bytes; dropped",
                      qPrintable(socket->peerAddress().toString()), int(YacMessageReader::kMaxMessageBytes));
            drop(socket);
            return;
        }
        for (const QByteArray &message : *messages) {
            handleMessage(message);
            // Handling may have closed the line.
            if (!connections_.contains(socket))
                return;
        }
    }
    if (socket->state() != QAbstractSocket::ConnectedState)
        finish(socket);
}

void YacLineProvider::drop(QTcpSocket *socket)
{
    connections_.remove(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void YacLineProvider::finish(QTcpSocket *socket)
{
    auto it = connections_.find(socket);
    if (it == connections_.end())
        return;
    // The end of the connection ends the last message.
    const std::optional<QByteArray> rest =
        it->finish(socket->bytesAvailable() > 0 ? socket->read(it->room()) : QByteArray());
    drop(socket);
    if (!rest) {
        qCWarning(lcYac, "message longer than %d bytes; dropped", int(YacMessageReader::kMaxMessageBytes));
        return;
    }
    if (!rest->isEmpty())
        handleMessage(*rest);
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

QList<LineConfigField> YacLineProvider::settingsFields() const
{
    const YacSettings s = YacSettings::load();
    return {
        {QStringLiteral("BIND"), QStringLiteral("监听地址:"), s.bind},
        {QStringLiteral("PORT"), QStringLiteral("端口:"), QString::number(s.port)},
        {QStringLiteral("ALLOW"), QStringLiteral("允许的发送方:"), s.allow},
    };
}

QString YacLineProvider::checkField(const LineConfigField &f) const
{
    if (f.key == QLatin1String("BIND") && QHostAddress(f.value).isNull())
        return QStringLiteral("监听地址无效: %1").arg(f.value);
    if (f.key == QLatin1String("ALLOW") && !parseAllowList(f.value, nullptr))
        return QStringLiteral("允许的发送方地址无效: %1").arg(f.value);
    return QString();
}

qint32 YacLineProvider::reopen()
{
    const qint32 rc = open();
    if (rc != 0)
        Q_EMIT deviceFailed();
    return rc;
}

} // namespace quorix
