#pragma once

#include "callid/line/LineProvider.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMap>

#include <optional>

class QTimer;

namespace quorix {

// A port a line device listens on or connects to, as its settings dialog edits it.
SettingsKey portKey(const char *key, const char *defaultValue, const char *label);

// The refusal of an address to listen on that is not one; empty when it is.
QString listenAddressProblem(const QString &bind);

// What sets one network line device apart from the others.
struct NetworkLineIdentity {
    const SettingsSection &settings; // its section of the settings file
    QString caption;                 // of its settings dialog
    QString providerInfo;            // as its capabilities tell it
    quint32 permanentLineID;         // likewise
    const QLoggingCategory &log;     // where its diagnostics go
};

// A line device that hears of calls over the network. Describes itself as a
// voice line, edits its settings and moves an open line to them at once (one
// that cannot open with them has failed), and keeps the calls it has
// announced until they end or are heard of no more.
class NetworkLineProvider : public LineProvider {
    Q_OBJECT
public:
    ~NetworkLineProvider() override;

    LINEDEVCAPS caps() const final;
    qint32 configDialog(QObject *owner) final;

protected:
    NetworkLineProvider(const NetworkLineIdentity &identity, QObject *parent);

    // The name the list of lines shows, and what it tells of the line's state.
    virtual QString lineName() const = 0;
    virtual QString switchInfo() const { return QString(); }
    // The settings the dialog edits, with their values now.
    virtual QList<LineConfigField> settingsFields() const = 0;
    // What is wrong with edited values taken together, once each is fine on
    // its own; empty when nothing.
    virtual QString checkTogether(const QList<LineConfigField> &fields) const;

    // A port from the settings file within lowest..65535; a warning when not.
    bool portInRange(int port, int lowest) const;

    // A call rings on a phone line and is over when silenceMs pass without
    // another ring there. Returns its key; a new call is offered first.
    quint32 ringCall(const QString &label, int silenceMs);
    // A call that no later message names: offered now, over after lengthMs.
    quint32 offerCall(int lengthMs);
    // Ends the call on a phone line, if one rings there, with what the server
    // told of it. A call picked up is told when it is over, not when it was
    // picked up: how long it rang is then not known.
    void endCallOn(const QString &label, CallOutcome outcome = CallOutcome::Unknown);
    // Ends every call; without report they simply go (the line is closing).
    // A line that keeps calls of its own ends them here too.
    virtual void endAllCalls(bool report);

    const NetworkLineIdentity identity_;

private:
    struct Call {
        std::optional<QString> label;
        QTimer *timer = nullptr;
        QElapsedTimer offered;
        qint64 lastRingMs = -1; // since the offer; -1: no ring told
    };

    quint32 startCall(const std::optional<QString> &label, int ms);
    void endCall(quint32 key, CallOutcome outcome, int ringSeconds);

    QMap<quint32, Call> calls_; // by key, in order of offering
    quint32 nextKey_ = 1;
};

} // namespace quorix
