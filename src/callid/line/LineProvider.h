#pragma once

#include "callid/line/LineConfigDialogs.h"
#include "callid/line/LineService.h"

#include <QObject>

namespace quorix {

// One line device behind the line service. A provider reports its calls by
// its own call keys; the service turns them into call handles and messages.
class LineProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Capabilities as the device describes itself now.
    virtual LINEDEVCAPS caps() const = 0;
    // Starts watching the line: 0 or a LINEERR code.
    virtual qint32 open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Shows the device's settings: 0 (also when cancelled) or a LINEERR code.
    virtual qint32 configDialog(QObject *owner) = 0;
    virtual QString icon() const { return QString(); }
    virtual qint32 makeCall(const QString &) { return LINEERR_OPERATIONUNAVAIL; }
    virtual qint32 drop(quint32) { return LINEERR_OPERATIONUNAVAIL; }
    // Why the last open failed, for the user; empty after a successful one.
    QString openErrorText() const { return openErrorText_; }
    bool inService() const { return inService_; }

Q_SIGNALS:
    // An incoming call is ringing.
    void callOffered(quint32 key);
    // The caller's number (8-bit digit text) and name are known; `lineLabel`
    // names the phone line where the device watches several; `callKey` is the
    // identity every desk sees for the call (empty: none).
    void callerIdKnown(quint32 key, const QByteArray &number, const QString &name, const QString &lineLabel = QString(),
                       const QString &callKey = QString());
    // The caller has gone; with what the device could tell: whether the call
    // was picked up, and how many seconds it rang first (-1: not told).
    void callEnded(quint32 key, quorix::CallOutcome outcome = quorix::CallOutcome::Unknown, int ringSeconds = -1);
    // The device stopped working while open; it is closed now.
    void deviceFailed();
    // While open: what the device takes its calls from went away (false) or
    // is back (true). Told on a change only; a line opens in service.
    void serviceChanged(bool inService);
    // What caps() tells changed (the state text of a registration, say).
    void capsChanged();

protected:
    void setOpenErrorText(const QString &text) { openErrorText_ = text; }
    // Tells a change of service; a provider calls it with true when it opens.
    void setInService(bool inService)
    {
        if (inService == inService_)
            return;
        inService_ = inService;
        Q_EMIT serviceChanged(inService);
    }

private:
    QString openErrorText_;
    bool inService_ = true;
};

// Caller texts from the network: UTF-8, or GBK when the bytes are not valid UTF-8.
QString decodeCallerText(const QByteArray &bytes);

// A reported number as it is handed on (UTF-8, blanks around it removed, at
// most 255 characters): the "+", separators and extension stay for the one
// reading of it where the call enters (NormaliseNumber).
QByteArray callerNumber(const QString &number);

enum class LineConfigOutcome { Saved, Cancelled, Unavailable, NotSaved };

// Shows a device's settings until `check` finds nothing wrong or the user
// cancels; blanks around values other than secrets are dropped first. Taken
// values are written to their section of the settings file.
LineConfigOutcome editLineSettings(QObject *owner, const QString &caption, const SettingsSection &section,
                                   QList<LineConfigField> &fields, const LineConfigCheck &check);

} // namespace quorix
