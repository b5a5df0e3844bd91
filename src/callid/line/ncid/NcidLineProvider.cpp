/*
 * Keeps a TCP connection to an NCID server while the line is open and turns its messages into
 * rings, caller IDs and call ends. open() reads the settings and starts connectNow(); received
 * bytes go from onReadyRead() through the reader to handleEvent(), which leaves the keeping of
 * calls to the base class. A timeout, a socket error and a disconnect all lead to onLost(), which
 * drops the socket and schedules connectNow() again. A null socket_ means that no connection or
 * attempt exists, and open_ decides whether another attempt follows.
 */
#include "callid/line/ncid/NcidLineProvider.h"

#include "platform/ProgramDir.h"
#include "platform/SettingsTable.h"

#include <QLoggingCategory>
#include <QTcpSocket>

Q_LOGGING_CATEGORY(lcNcid, "quorix.ncid")

namespace quorix {

namespace {

constexpr int kConnectTimeoutMs = 10000;

QString hostProblem(const QString &host)
{
    return host.isEmpty() || host.contains(QLatin1Char(' ')) ? QStringLiteral("请填写NCID服务器的地址") : QString();
}

// The provider's identity holds a reference to this table, so it has to outlive every provider; a
// function-local static does.
const SettingsTable<NcidSettings> &ncidSettings()
{
    static const SettingsTable<NcidSettings> table(
        QStringLiteral("NCID"),
        {
            {&NcidSettings::host, {.key = "HOST", .label = "服务器地址:", .check = hostProblem}},
            {&NcidSettings::port, portKey("PORT", "3333", "端口:")},
        });
    return table;
}

} // namespace

NcidSettings NcidSettings::load() { return ncidSettings().read(SystemSettingsFile()); }

NcidLineProvider::NcidLineProvider(QObject *parent)
    : NetworkLineProvider({ncidSettings(), QStringLiteral("NCID服务器设置"),
                           QStringLiteral("NCID (Network Caller ID) client"), 0x4E434901, lcNcid()},
                          parent)
{
    reconnect_.setSingleShot(true);
    connect(&reconnect_, &QTimer::timeout, this, &NcidLineProvider::connectNow);
    connectTimeout_.setSingleShot(true);
    connect(&connectTimeout_, &QTimer::timeout, this, [this] {
        qCDebug(lcNcid, "no answer from %s:%d", qPrintable(host_), port_);
        onLost();
    });
}

NcidLineProvider::~NcidLineProvider() { close(); }

// Takes effect at the next loss; a reconnect timer already running keeps the delay it was started
// with.
void NcidLineProvider::setReconnectDelays(int firstMs, int mostMs)
{
    firstDelayMs_ = firstMs;
    mostDelayMs_ = mostMs;
    delayMs_ = firstMs;
}

// An open line shows the address it was opened with, even if the settings file has changed since.
QString NcidLineProvider::lineName() const
{
    const NcidSettings s = open_ ? NcidSettings{host_, port_} : NcidSettings::load();
    if (s.host.isEmpty())
        return QStringLiteral("NCID服务器 (未配置)");
    return QStringLiteral("NCID服务器 %1:%2").arg(s.host).arg(s.port);
}

bool NcidLineProvider::isConnected() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

// Success means only that the settings are usable: 0 is returned once the first attempt has
// started, not once the server has answered.
qint32 NcidLineProvider::open()
{
    if (open_)
        return 0;
    setOpenErrorText(QString());
    const NcidSettings s = NcidSettings::load();
    if (s.host.isEmpty()) {
        setOpenErrorText(QStringLiteral("没有填写NCID服务器的地址"));
        return LINEERR_NODEVICE;
    }
    if (!portInRange(s.port, 1)) {
        setOpenErrorText(QStringLiteral("端口无效: %1").arg(s.port));
        return LINEERR_INVALPARAM;
    }
    host_ = s.host;
    port_ = s.port;
    open_ = true;
    // In service before the server has answered; if the attempt fails, onLost() takes this back.
    setInService(true);
    delayMs_ = firstDelayMs_;
    // A server that is down now is tried again later; the line stays open.
    connectNow();
    return 0;
}

void NcidLineProvider::close()
{
    open_ = false;
    reconnect_.stop();
    connectTimeout_.stop();
    if (socket_) {
        // abort() can emit disconnected at once, which would run onLost() from in here; hence the
        // signals are cut first.
        socket_->disconnect(this);
        socket_->abort();
        // Deleted later because a listener may close the line while one of this socket's own
        // signals is still being delivered.
        socket_.release()->deleteLater();
    }
    endAllCalls(false);
    announcedOn_.clear();
    reader_ = NcidMessageReader();
}

void NcidLineProvider::connectNow()
{
    // Attempts never overlap: a second call does nothing until onLost() or close() has given up
    // the socket.
    if (!open_ || socket_)
        return;
    socket_ = std::make_unique<QTcpSocket>();
    socket_->setReadBufferSize(64 * 1024);
    connect(socket_.get(), &QTcpSocket::connected, this, &NcidLineProvider::onConnected);
    connect(socket_.get(), &QTcpSocket::readyRead, this, &NcidLineProvider::onReadyRead);
    connect(socket_.get(), &QTcpSocket::disconnected, this, &NcidLineProvider::onLost);
    connect(socket_.get(), &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        qCDebug(lcNcid, "connection to %s:%d: error %d", qPrintable(host_), port_, int(e));
        onLost();
    });
    // The server sends its banner and log anew on each connection, so the reader must wait for
    // "300" again and forget any half-received line.
    reader_ = NcidMessageReader();
    connectTimeout_.start(kConnectTimeoutMs);
    // The cast loses nothing, since open() has refused ports outside 1..65535.
    socket_->connectToHost(host_, quint16(port_));
}

void NcidLineProvider::onConnected()
{
    connectTimeout_.stop();
    socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Back in service, but delayMs_ stays as it is until Ready: a server that accepts connections
    // and drops them at once is still retried ever more slowly.
    setInService(true);
    qCDebug(lcNcid, "connected to %s:%d", qPrintable(host_), port_);
}

void NcidLineProvider::onLost()
{
    // One failure can be reported by more than one signal; the first report takes the socket, so a
    // single retry is scheduled.
    if (!socket_)
        return;
    connectTimeout_.stop();
    // Signals of the old connection must not reach us any more.
    socket_->disconnect(this);
    socket_->abort();
    socket_.release()->deleteLater();
    // Without the server nobody will tell us when the calls end.
    endAllCalls(true);
    // Checked only now because a listener told of the ended calls may have closed the line.
    if (!open_)
        return;
    qCDebug(lcNcid, "connection to %s:%d lost; trying again in %d ms", qPrintable(host_), port_, delayMs_);
    // Until it is back, the window must not look as if calls still arrive.
    setInService(false);
    reconnect_.start(delayMs_);
    // Doubled after use: with the default values the waits are 1000, 2000, 4000, 8000, 16000 and
    // 32000 ms, then 60000 ms from there on.
    delayMs_ = std::min(delayMs_ * 2, mostDelayMs_);
}

void NcidLineProvider::onReadyRead()
{
    while (socket_ && socket_->bytesAvailable() > 0) {
        const QList<NcidEvent> events = reader_.feed(socket_->read(4096));
        for (const NcidEvent &e : events) {
            handleEvent(e);
            // A listener told of the event may have closed the line; the rest of the batch then
            // belongs to a connection that is gone.
            if (!socket_)
                return;
        }
    }
}

void NcidLineProvider::handleEvent(const NcidEvent &e)
{
    switch (e.kind) {
    case NcidEvent::Kind::Ready:
        delayMs_ = firstDelayMs_;
        qCDebug(lcNcid, "server %s:%d ready", qPrintable(host_), port_);
        break;
    case NcidEvent::Kind::Ring:
        // Each ring starts the silence time afresh, so a call the server never ends is over
        // callMs_ after its last ring.
        ringCall(e.line, callMs_);
        break;
    case NcidEvent::Kind::CallerId: {
        quint32 key = ringCall(e.line, callMs_);
        // Another caller ID on a line is the line's next call: the one announced
        // there is over. Otherwise the second caller would take the first one's
        // call, and whoever reads the call later would see only the second.
        const auto announced = announcedOn_.constFind(e.line);
        // For example, a ring offers call 5 and the first caller ID records 5; a second caller ID
        // gets 5 again, so 5 is ended and ringCall() offers call 6.
        if (announced != announcedOn_.cend() && *announced == key) {
            endCallOn(e.line);
            key = ringCall(e.line, callMs_);
        }
        announcedOn_.insert(e.line, key);
        // "-" is the server's word for a line it does not name.
        Q_EMIT callerIdKnown(key, e.number, e.name, e.line == QLatin1String("-") ? QString() : e.line, e.callKey);
        break;
    }
    case NcidEvent::Kind::End:
        endCallOn(e.line, e.outcome);
        break;
    case NcidEvent::Kind::Overlong:
        qCWarning(lcNcid, "line longer than %d bytes skipped", int(NcidMessageReader::kMaxLineBytes));
        break;
    }
}

QList<LineConfigField> NcidLineProvider::settingsFields() const { return ncidSettings().fields(NcidSettings::load()); }

} // namespace quorix
