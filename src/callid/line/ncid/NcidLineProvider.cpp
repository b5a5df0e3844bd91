#include "callid/line/ncid/NcidLineProvider.h"

#include "platform/PrivateProfile.h"
#include "platform/ProgramDir.h"

#include <QLoggingCategory>
#include <QMap>
#include <QTcpSocket>

Q_LOGGING_CATEGORY(lcNcid, "quorix.ncid")

namespace quorix {

namespace {

const QString kSection = QStringLiteral("NCID");
constexpr int kConnectTimeoutMs = 10000;

// "*DATE*12012015*TIME*0028*LINE*POTS*NMBR*4075551212*MESG*NONE*NAME*JOHN*"
QMap<QString, QString> fieldPairs(const QString &text)
{
    QMap<QString, QString> fields;
    const QStringList parts = text.trimmed().split(QLatin1Char('*'));
    for (qsizetype i = 1; i + 1 < parts.size(); i += 2)
        fields.insert(parts.at(i).trimmed().toUpper(), parts.at(i + 1));
    return fields;
}

QString checkSettings(const QList<LineConfigField> &fields)
{
    for (const LineConfigField &f : fields) {
        if (f.key == QLatin1String("HOST") && (f.value.isEmpty() || f.value.contains(QLatin1Char(' '))))
            return QStringLiteral("请填写NCID服务器的地址");
        if (f.key == QLatin1String("PORT")) {
            bool ok = false;
            const int port = f.value.toInt(&ok);
            if (!ok || port < 1 || port > 65535)
                return QStringLiteral("端口必须是1到65535之间的数字");
        }
    }
    return QString();
}

} // namespace

NcidSettings NcidSettings::load()
{
    NcidSettings s;
    const QString file = lineSettingsFile();
    s.host = PrivateProfile::readString(file, kSection, QStringLiteral("HOST"), QString(), 256).trimmed();
    s.port = PrivateProfile::readInt(file, kSection, QStringLiteral("PORT"), s.port);
    return s;
}

NcidLineProvider::NcidLineProvider(QObject *parent) : LineProvider(parent)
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

void NcidLineProvider::setReconnectDelays(int firstMs, int mostMs)
{
    firstDelayMs_ = firstMs;
    mostDelayMs_ = mostMs;
    delayMs_ = firstMs;
}

LINEDEVCAPS NcidLineProvider::caps() const
{
    const NcidSettings s = open_ ? NcidSettings{host_, port_} : NcidSettings::load();
    LINEDEVCAPS c;
    c.LineName = QStringLiteral("NCID服务器 %1:%2").arg(s.host).arg(s.port);
    c.ProviderInfo = QStringLiteral("NCID (Network Caller ID) client");
    c.dwPermanentLineID = 0x4E434901;
    c.dwStringFormat = STRINGFORMAT_ASCII;
    c.dwNumAddresses = 1;
    c.dwBearerModes = LINEBEARERMODE_VOICE;
    c.dwAddressModes = LINEADDRESSMODE_ADDRESSID;
    c.dwMediaModes = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_UNKNOWN;
    return c;
}

bool NcidLineProvider::isConnected() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

qint32 NcidLineProvider::open()
{
    if (open_)
        return 0;
    const NcidSettings s = NcidSettings::load();
    if (s.host.isEmpty())
        return LINEERR_NODEVICE;
    if (s.port < 1 || s.port > 65535) {
        qCWarning(lcNcid, "PORT out of range: %d", s.port);
        return LINEERR_INVALPARAM;
    }
    host_ = s.host;
    port_ = s.port;
    open_ = true;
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
        socket_->disconnect(this);
        socket_->abort();
        socket_.release()->deleteLater();
    }
    endAllCalls(false);
    buffer_.clear();
}

void NcidLineProvider::connectNow()
{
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
    started_ = false;
    skipping_ = false;
    buffer_.clear();
    connectTimeout_.start(kConnectTimeoutMs);
    socket_->connectToHost(host_, quint16(port_));
}

void NcidLineProvider::onConnected()
{
    connectTimeout_.stop();
    socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    qCDebug(lcNcid, "connected to %s:%d", qPrintable(host_), port_);
}

void NcidLineProvider::onLost()
{
    if (!socket_)
        return;
    connectTimeout_.stop();
    // Signals of the old connection must not reach us any more.
    socket_->disconnect(this);
    socket_->abort();
    socket_.release()->deleteLater();
    // Without the server nobody will tell us when the calls end.
    endAllCalls(true);
    if (!open_)
        return;
    qCDebug(lcNcid, "connection to %s:%d lost; trying again in %d ms", qPrintable(host_), port_, delayMs_);
    reconnect_.start(delayMs_);
    delayMs_ = std::min(delayMs_ * 2, mostDelayMs_);
}

void NcidLineProvider::onReadyRead()
{
    while (socket_ && socket_->bytesAvailable() > 0) {
        buffer_.append(socket_->read(4096));
        qsizetype end;
        while ((end = buffer_.indexOf('\n')) >= 0) {
            QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            if (skipping_) {
                skipping_ = false;
                continue;
            }
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() > kMaxLineBytes) {
                qCWarning(lcNcid, "line longer than %d bytes skipped", kMaxLineBytes);
                continue;
            }
            handleLine(line);
            if (!socket_)
                return;
        }
        if (buffer_.size() > kMaxLineBytes) {
            qCWarning(lcNcid, "line longer than %d bytes skipped", kMaxLineBytes);
            buffer_.clear();
            skipping_ = true;
        }
    }
}

void NcidLineProvider::handleLine(const QByteArray &line)
{
    if (!started_) {
        // Banner, replayed log and options: none of it is a call happening now.
        if (line.startsWith("300")) {
            started_ = true;
            delayMs_ = firstDelayMs_;
            qCDebug(lcNcid, "server %s:%d ready", qPrintable(host_), port_);
        }
        return;
    }
    const QString text = decodeCallerText(line);
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return;
    const QString type = text.left(colon).trimmed();
    if (type != QLatin1String("CIDINFO") && type != QLatin1String("CID") && type != QLatin1String("HUP") &&
        type != QLatin1String("END"))
        return;
    const QMap<QString, QString> fields = fieldPairs(text.mid(colon + 1));
    const QString label = fields.value(QStringLiteral("LINE"), QStringLiteral("-"));

    if (type == QLatin1String("CIDINFO")) {
        bool ok = false;
        const int ring = fields.value(QStringLiteral("RING")).toInt(&ok);
        if (!ok)
            return;
        if (ring > 0)
            callOn(label);
        else
            endCall(label); // 0 answered, -1 not answered, -2 and lower: hung up
    } else if (type == QLatin1String("CID")) {
        const ActiveCall &call = callOn(label);
        Q_EMIT callerIdKnown(call.key, callerDigits(fields.value(QStringLiteral("NMBR"))),
                             fields.value(QStringLiteral("NAME")));
    } else {
        endCall(label);
    }
}

NcidLineProvider::ActiveCall &NcidLineProvider::callOn(const QString &label)
{
    auto it = calls_.find(label);
    if (it == calls_.end()) {
        ActiveCall call;
        call.key = nextKey_++;
        call.timer = new QTimer(this);
        call.timer->setSingleShot(true);
        connect(call.timer, &QTimer::timeout, this, [this, label] {
            qCDebug(lcNcid, "call on line %s: no more rings", qPrintable(label));
            endCall(label);
        });
        it = calls_.insert(label, call);
        Q_EMIT callOffered(call.key);
    }
    it->timer->start(callMs_);
    return *it;
}

void NcidLineProvider::endCall(const QString &label)
{
    const auto it = calls_.find(label);
    if (it == calls_.end())
        return;
    const quint32 key = it->key;
    it->timer->stop();
    it->timer->deleteLater();
    calls_.erase(it);
    Q_EMIT callEnded(key);
}

void NcidLineProvider::endAllCalls(bool report)
{
    const QStringList labels = calls_.keys();
    for (const QString &label : labels) {
        if (report) {
            endCall(label);
        } else {
            delete calls_.value(label).timer;
            calls_.remove(label);
        }
    }
}

qint32 NcidLineProvider::configDialog(QObject *owner)
{
    const NcidSettings s = NcidSettings::load();
    QList<LineConfigField> fields{
        {QStringLiteral("HOST"), QStringLiteral("服务器地址:"), s.host},
        {QStringLiteral("PORT"), QStringLiteral("端口:"), QString::number(s.port)},
    };
    switch (editLineSettings(owner, QStringLiteral("NCID服务器设置"), kSection, fields, checkSettings)) {
    case LineConfigOutcome::Unavailable:
        return LINEERR_OPERATIONUNAVAIL;
    case LineConfigOutcome::NotSaved:
        return LINEERR_INIFILECORRUPT;
    case LineConfigOutcome::Cancelled:
        return 0;
    case LineConfigOutcome::Saved:
        break;
    }
    if (open_) {
        // The calls of the old server end now; nothing else would end them.
        endAllCalls(true);
        close();
        return open();
    }
    return 0;
}

} // namespace quorix
