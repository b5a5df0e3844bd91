/*
 * Holds what network-based line providers share: settings checks, the settings dialog and the
 * bookkeeping of calls. Calls enter through ringCall or offerCall, both of which use startCall to
 * store the call, start its timer and emit callOffered. They leave through endCall, when the timer
 * runs out or an end is reported, or silently through endAllCalls. A ring length of -1 means that
 * none is known.
 */
#include "callid/line/NetworkLineProvider.h"

#include <QHostAddress>
#include <QTimer>

namespace quorix {

SettingsKey portKey(const char *key, const char *defaultValue, const char *label)
{
    return {.key = key,
            .defaultValue = defaultValue,
            .label = label,
            .min = 1,
            .max = 65535,
            .problem = "端口必须是1到65535之间的数字"};
}

// Returns an empty string when the address is usable. Only literal IP addresses parse, so a host
// name is reported as a problem.
QString listenAddressProblem(const QString &bind)
{
    return QHostAddress(bind).isNull() ? QStringLiteral("监听地址无效: %1").arg(bind) : QString();
}

NetworkLineProvider::NetworkLineProvider(const NetworkLineIdentity &identity, QObject *parent)
    : LineProvider(parent), identity_(identity)
{}

NetworkLineProvider::~NetworkLineProvider() = default;

LINEDEVCAPS NetworkLineProvider::caps() const
{
    LINEDEVCAPS c;
    c.LineName = lineName();
    c.ProviderInfo = identity_.providerInfo;
    c.SwitchInfo = switchInfo();
    c.dwPermanentLineID = identity_.permanentLineID;
    c.dwStringFormat = STRINGFORMAT_ASCII;
    c.dwNumAddresses = 1;
    c.dwBearerModes = LINEBEARERMODE_VOICE;
    c.dwAddressModes = LINEADDRESSMODE_ADDRESSID;
    c.dwMediaModes = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_UNKNOWN;
    return c;
}

// Accepts any combination; a provider whose fields depend on each other overrides this.
QString NetworkLineProvider::checkTogether(const QList<LineConfigField> &) const { return QString(); }

qint32 NetworkLineProvider::configDialog(QObject *owner)
{
    QList<LineConfigField> fields = settingsFields();
    const auto check = [this](const QList<LineConfigField> &edited) {
        // Each value on its own first, in the dialog's order, so the first wrong one is named.
        const QString problem = identity_.settings.check(edited);
        return problem.isEmpty() ? checkTogether(edited) : problem;
    };
    switch (editLineSettings(owner, identity_.caption, identity_.settings, fields, check)) {
    case LineConfigOutcome::Unavailable:
        return LINEERR_OPERATIONUNAVAIL;
    case LineConfigOutcome::NotSaved:
        return LINEERR_INIFILECORRUPT;
    case LineConfigOutcome::Cancelled:
        return 0;
    case LineConfigOutcome::Saved:
        break;
    }
    // A closed line needs nothing more, since the saved settings take effect when it is next
    // opened.
    if (!isOpen())
        return 0;
    // A line being watched moves to the new settings at once. Its calls end
    // now; nothing else would end them.
    endAllCalls(true);
    close();
    const qint32 rc = open();
    // The line was open before, so its users must hear that it stopped; the return value reaches
    // only whoever opened the dialog.
    if (rc != 0)
        Q_EMIT deviceFailed();
    return rc;
}

bool NetworkLineProvider::portInRange(int port, int lowest) const
{
    if (port >= lowest && port <= 65535)
        return true;
    qCWarning(identity_.log, "PORT out of range: %d", port);
    return false;
}

namespace {

// Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2.
int roundedSeconds(qint64 ms) { return int((ms + 500) / 1000); }

} // namespace

quint32 NetworkLineProvider::ringCall(const QString &label, int silenceMs)
{
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
        if (it->label == label) {
            // A further ring on the same label belongs to the running call and restarts its
            // silence timer. With rings at 0, 4000 and 8000 ms and a silence of 6000 ms, the call
            // ends at 14000 ms and is reported as having rung 8 seconds.
            it->timer->start(silenceMs);
            it->lastRingMs = it->offered.elapsed();
            return it.key();
        }
    }
    const quint32 key = startCall(label, silenceMs);
    calls_[key].lastRingMs = 0;
    return key;
}

// Has no label, so ringCall and endCallOn cannot match it. Its lastRingMs stays -1, and it ends
// after lengthMs with no ring length.
quint32 NetworkLineProvider::offerCall(int lengthMs) { return startCall(std::nullopt, lengthMs); }

quint32 NetworkLineProvider::startCall(const std::optional<QString> &label, int ms)
{
    const quint32 key = nextKey_++;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, key, label] {
        if (label)
            qCDebug(identity_.log, "call on line %s: no more rings", qPrintable(*label));
        // It rang until its last ring; whether anyone picked up is not told.
        const qint64 lastRing = calls_.value(key).lastRingMs;
        endCall(key, CallOutcome::Unknown, lastRing < 0 ? -1 : roundedSeconds(lastRing));
    });
    Call call{label, timer, {}, -1};
    call.offered.start();
    // Stored and timed before callOffered is emitted, so a handler that acts on the key at once
    // finds the call.
    calls_.insert(key, call);
    timer->start(ms);
    Q_EMIT callOffered(key);
    return key;
}

void NetworkLineProvider::endCall(quint32 key, CallOutcome outcome, int ringSeconds)
{
    const auto it = calls_.find(key);
    if (it == calls_.end())
        return;
    it->timer->stop();
    // This may run inside the timer's own timeout signal, where deleting it directly would destroy
    // the sender. The entry is erased before callEnded goes out, so handlers see the call as gone.
    it->timer->deleteLater();
    calls_.erase(it);
    Q_EMIT callEnded(key, outcome, ringSeconds);
}

void NetworkLineProvider::endCallOn(const QString &label, CallOutcome outcome)
{
    for (auto it = calls_.cbegin(); it != calls_.cend(); ++it) {
        if (it->label == label) {
            // Here the end itself is reported, so the ringing is measured up to now and not to the
            // last ring. An answered call gets -1.
            const int rang = outcome == CallOutcome::Answered ? -1 : roundedSeconds(it->offered.elapsed());
            endCall(it.key(), outcome, rang);
            // endCall has erased the entry, so the iterator must not be advanced.
            return;
        }
    }
}

void NetworkLineProvider::endAllCalls(bool report)
{
    // Works on a copy of the keys because both branches remove entries from calls_.
    const QList<quint32> keys = calls_.keys();
    for (quint32 key : keys) {
        if (report) {
            endCall(key, CallOutcome::Unknown, -1);
        } else {
            // Removes the call without emitting callEnded. The timer is destroyed at once, so this
            // branch must not run from a timer's own timeout.
            delete calls_.take(key).timer;
        }
    }
}

} // namespace quorix
