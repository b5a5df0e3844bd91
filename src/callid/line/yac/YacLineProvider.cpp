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

QString checkSettings(const QList<LineConfigField> &fields)
{
    for (const LineConfigField &f : fields) {
        if (f.key == QLatin1String("BIND") && QHostAddress(f.value).isNull())
            return QStringLiteral("监听地址无效: %1").arg(f.value);
        if (f.key == QLatin1String("PORT")) {
            bool ok = false;
            const int port = f.value.toInt(&ok);
            if (!ok || port < 1 || port > 65535)
                return QStringLiteral("端口必须是1到65535之间的数字");
        }
        if (f.key == QLatin1String("ALLOW") && !parseAllowList(f.value, nullptr))
            return QStringLiteral("允许的发送方地址无效: %1").arg(f.value);
    }
    return QString();
}

} // namespace

YacSettings YacSettings::load()
{
    YacSettings s;
    const QString file = lineSettingsFile();
    s.bind = PrivateProfile::readString(file, kSection, QStringLiteral("BIND"), s.bind, 256).trimmed();
    s.port = PrivateProfile::readInt(file, kSection, QStringLiteral("PORT"), s.port);
    s.enabled = PrivateProfile::readInt(file, kSection, QStringLiteral("ENABLED"), 1) != 0;
    s.allow = PrivateProfile::readString(file, kSection, QStringLiteral("ALLOW"), s.allow, 1024);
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

YacLineProvider::YacLineProvider(QObject *parent) : LineProvider(parent) {}

YacLineProvider::~YacLineProvider() { close(); }

LINEDEVCAPS YacLineProvider::caps() const
{
    const YacSettings s = YacSettings::load();
    LINEDEVCAPS c;
    const int port = isOpen() ? listeningPort() : s.port;
    c.LineName = QStringLiteral("YAC来电监听 %1:%2").arg(isOpen() ? bind_ : s.bind).arg(port);
    c.ProviderInfo = QStringLiteral("YAC (Yet Another Caller ID) listener");
    c.dwPermanentLineID = 0x59414301;
    c.dwStringFormat = STRINGFORMAT_ASCII;
    c.dwNumAddresses = 1;
    c.dwBearerModes = LINEBEARERMODE_VOICE;
    c.dwAddressModes = LINEADDRESSMODE_ADDRESSID;
    c.dwMediaModes = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_UNKNOWN;
    return c;
}

bool YacLineProvider::isOpen() const { return server_ != nullptr; }

quint16 YacLineProvider::listeningPort() const { return server_ ? server_->serverPort() : 0; }

qint32 YacLineProvider::open()
{
    if (isOpen())
        return 0;
    const YacSettings s = YacSettings::load();
    const QHostAddress address(s.bind);
    if (address.isNull()) {
        qCWarning(lcYac, "BIND is not an address: %s", qPrintable(s.bind));
        return LINEERR_INVALADDRESS;
    }
    if (s.port < 0 || s.port > 65535) {
        qCWarning(lcYac, "PORT out of range: %d", s.port);
        return LINEERR_INVALPARAM;
    }
    allow_.clear();
    if (!parseAllowList(s.allow, &allow_))
        qCWarning(lcYac, "ALLOW holds entries that are not addresses; they are skipped: %s", qPrintable(s.allow));

    auto server = std::make_unique<QTcpServer>();
    server->setMaxPendingConnections(kMaxConnections);
    if (!server->listen(address, quint16(s.port))) {
        qCWarning(lcYac, "cannot listen on %s:%d: %s", qPrintable(s.bind), s.port, qPrintable(server->errorString()));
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
    qDeleteAll(ringing_);
    ringing_.clear();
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
        connections_.insert(socket, QByteArray());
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
    auto it = connections_.find(socket);
    if (it == connections_.end())
        return;
    while (socket->bytesAvailable() > 0) {
        QByteArray &buffer = *it;
        buffer.append(socket->read(kMaxMessageBytes + 1 - buffer.size()));
        if (buffer.size() > kMaxMessageBytes) {
            qCWarning(lcYac, "message from %s longer than %d bytes; dropped",
                      qPrintable(socket->peerAddress().toString()), kMaxMessageBytes);
            drop(socket);
            return;
        }
        // A NUL ends a message; some senders write several before they close.
        qsizetype end;
        while ((end = buffer.indexOf('\0')) >= 0) {
            const QByteArray message = buffer.left(end);
            buffer.remove(0, end + 1);
            handleMessage(message);
            // Handling may have closed the line.
            it = connections_.find(socket);
            if (it == connections_.end())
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
    QByteArray rest = *it;
    if (socket->bytesAvailable() > 0)
        rest.append(socket->read(kMaxMessageBytes + 1 - rest.size()));
    drop(socket);
    if (rest.size() > kMaxMessageBytes) {
        qCWarning(lcYac, "message longer than %d bytes; dropped", kMaxMessageBytes);
        return;
    }
    if (!rest.isEmpty())
        handleMessage(rest);
}

void YacLineProvider::handleMessage(const QByteArray &message)
{
    QString text = decodeCallerText(message).trimmed();
    if (!text.startsWith(QLatin1String("@CALL"))) {
        qCDebug(lcYac, "ignored message: %s", qPrintable(text.left(80)));
        return;
    }
    text.remove(0, 5);
    const qsizetype tilde = text.indexOf(QLatin1Char('~'));
    if (tilde < 0) {
        qCDebug(lcYac, "call message without number: %s", qPrintable(text.left(80)));
        return;
    }
    const QString name = text.left(tilde).trimmed();
    const QByteArray number = callerDigits(text.mid(tilde + 1));
    const quint32 key = nextKey_++;
    qCDebug(lcYac, "call from %s (%s)", number.constData(), qPrintable(name));
    Q_EMIT callOffered(key);
    Q_EMIT callerIdKnown(key, number, name);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, key] {
        if (QTimer *t = ringing_.take(key))
            t->deleteLater();
        Q_EMIT callEnded(key);
    });
    ringing_.insert(key, timer);
    timer->start(callMs_);
}

qint32 YacLineProvider::configDialog(QObject *owner)
{
    const YacSettings s = YacSettings::load();
    QList<LineConfigField> fields{
        {QStringLiteral("BIND"), QStringLiteral("监听地址:"), s.bind},
        {QStringLiteral("PORT"), QStringLiteral("端口:"), QString::number(s.port)},
        {QStringLiteral("ALLOW"), QStringLiteral("允许的发送方:"), s.allow},
    };
    switch (editLineSettings(owner, QStringLiteral("YAC来电监听设置"), kSection, fields, checkSettings)) {
    case LineConfigOutcome::Unavailable:
        return LINEERR_OPERATIONUNAVAIL;
    case LineConfigOutcome::NotSaved:
        return LINEERR_INIFILECORRUPT;
    case LineConfigOutcome::Cancelled:
        return 0;
    case LineConfigOutcome::Saved:
        break;
    }
    // A line being watched moves to the new address at once.
    if (isOpen()) {
        // Calls announced on the old listener end now; nothing else would end them.
        const QList<quint32> keys = ringing_.keys();
        for (quint32 key : keys) {
            delete ringing_.take(key);
            Q_EMIT callEnded(key);
        }
        close();
        const qint32 rc = open();
        if (rc != 0) {
            Q_EMIT deviceFailed();
            return rc;
        }
    }
    return 0;
}

} // namespace quorix
