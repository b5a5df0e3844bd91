#pragma once

#include "callid/line/LineProvider.h"

#include <QLoggingCategory>
#include <QMap>

#include <optional>

class QTimer;

namespace quorix {

// What sets one network line device apart from the others.
struct NetworkLineIdentity {
    QString section;             // its section of the settings file
    QString caption;             // of its settings dialog
    QString providerInfo;        // as its capabilities tell it
    quint32 permanentLineID;     // likewise
    const QLoggingCategory &log; // where its diagnostics go
};

// A line device that hears of calls over the network. Describes itself as a
// voice line, edits its settings and moves an open line to them at once, and
// keeps the calls it has announced until they end or are heard of no more.
class NetworkLineProvider : public LineProvider {
    Q_OBJECT
public:
    ~NetworkLineProvider() override;

    LINEDEVCAPS caps() const final;
    qint32 configDialog(QObject *owner) final;

protected:
    NetworkLineProvider(const NetworkLineIdentity &identity, QObject *parent);

    // The name the list of lines shows.
    virtual QString lineName() const = 0;
    // The settings the dialog edits, with their values now.
    virtual QList<LineConfigField> settingsFields() const = 0;
    // What is wrong with an edited value other than PORT; empty when nothing.
    virtual QString checkField(const LineConfigField &field) const;
    // Opens again once new settings of an open line are saved.
    virtual qint32 reopen() { return open(); }

    // A port from the settings file within lowest..65535; a warning when not.
    bool portInRange(int port, int lowest) const;

    // A call rings on a phone line and is over when silenceMs pass without
    // another ring there. Returns its key; a new call is offered first.
    quint32 ringCall(const QString &label, int silenceMs);
    // A call that no later message names: offered now, over after lengthMs.
    quint32 offerCall(int lengthMs);
    // Ends the call on a phone line, if one rings there.
    void endCallOn(const QString &label);
    // Ends every call; without report they simply go (the line is closing).
    void endAllCalls(bool report);

    const NetworkLineIdentity identity_;

private:
    struct Call {
        std::optional<QString> label;
        QTimer *timer = nullptr;
    };

    QString checkSettings(const QList<LineConfigField> &fields) const;
    quint32 startCall(const std::optional<QString> &label, int ms);
    void endCall(quint32 key);

    QMap<quint32, Call> calls_; // by key, in order of offering
    quint32 nextKey_ = 1;
};

} // namespace quorix
