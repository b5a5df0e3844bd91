#pragma once

#include "callid/CallControl.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;

namespace quorix {

class ISerialPort;
class CCallerIdDecoder;
class CallNotifier;

// The pauses of the command dialogue. A reply counts only if it is waiting when
// the pause is over; the drain limit bounds the wait for the port to send.
struct ModemTimings {
    int initPauseMs = 150;    // after the initialisation command, the probe "AT" and between commands
    int commandPauseMs = 50;  // after the caller-ID command
    int drainLimitMs = 3000;  // a port that has not sent everything by then has failed
    int rejectPauseMs = 1000; // off hook this long before hanging up a rejected call
};

// The modem on the serial port: probes the ports for a modem, switches caller-ID
// reporting on, turns the port's events into call notifications, dials, hangs up
// and picks up. Owns nothing: the port, the decoder and the notifier belong to
// the main window. Connects itself to the port's event on construction.
// Shows nothing: failures are returned, or signalled when no call of the
// window's is waiting for them.
class CModemControl final : public QObject, public ICallControl {
    Q_OBJECT
public:
    CModemControl(ISerialPort &port, CCallerIdDecoder &decoder, CallNotifier &notifier, QObject *parent = nullptr);

    // Port number 1..8 of the first port whose modem answers "AT" with OK, or 0.
    // Leaves the port closed.
    int FindModemPort();
    // The same probe without blocking: each port is asked in turn and its
    // answer read when its pause is over, from the event loop; modemPortFound
    // tells the outcome. The port is the probe's until then (nothing else may
    // open it); ClosePort() ends the probe without an outcome.
    void StartFindModemPort();
    bool FindingModemPort() const { return probePort_ > 0; }
    // portIndex: the selected index of the port list (0 for COM1). Does nothing when
    // the port is already open. False with `error` when the port or the modem
    // failed; the port stays open all the same (the modem counts as monitored).
    bool StartModem(int portIndex, const QString &initCommand, const QString &callerIdCommand, QString *error);
    // The test: opens the closed port and sends the two commands as the start
    // does; false with `error` when the port or the modem failed. The port stays
    // open until ClosePort(), so that the result is told while it is open.
    bool TestModem(int portIndex, const QString &initCommand, const QString &callerIdCommand, QString *error);
    bool PortOpen() const;
    // Closes the port if it is open (the end of a test, also of monitoring).
    void ClosePort();
    // The port's event: received text to the decoder, rings and carrier changes.
    void MSComm1Comm(int commEvent);

    // The modem halves of the call control; a port failure is signalled (failed).
    void DialNumber(const QString &number) override;
    void HangUp() override;
    void PickUp() override;
    // Ends a ringing call unanswered: off hook ("ATH1"), then, after
    // rejectPauseMs, on hook again ("ATH0"), as call blockers do with voice
    // modems.
    void RejectCall();

    void SetTimings(const ModemTimings &timings) { timings_ = timings; }
    const ModemTimings &Timings() const { return timings_; }

Q_SIGNALS:
    // The port failed while no call of the window's waits for the outcome:
    // dialling, hanging up or picking up through the call control, or the
    // device went away while monitored. `message` is the text the user is told.
    void failed(const QString &message);
    // The probe started by StartFindModemPort is over: the port number of the
    // modem found, 0 when none answered; the port is closed.
    void modemPortFound(int port);

private:
    void openPort(int portIndex);
    void command(const QString &text, int pauseMs);
    void replyWait(int pauseMs);
    struct DialogueTexts;
    // Opens the port and sends the two commands as one dialogue; returns the
    // failure's text, or a null text on success. The port stays open.
    QString initialise(int portIndex, const QString &initCommand, const QString &callerIdCommand,
                       const DialogueTexts &texts);
    void drain();
    void sendModemCommand(const QByteArray &text);
    void onDeviceLost(const QString &message);
    // The probe of one port: opened and sent "AT" (false: the port cannot be
    // asked), then whether its answer says OK.
    bool askForModem(int port);
    bool answeredOk();
    void probeFrom(int port);
    void probeAnswer();
    void endProbe(int found);

    ISerialPort &port_;
    CCallerIdDecoder &decoder_;
    CallNotifier &notifier_;
    ModemTimings timings_;
    bool inDialogue_ = false; // the dialogue reads its replies itself
    int probePort_ = 0;       // the port the running probe asks, 0 when none runs
    QTimer *probePause_ = nullptr;
    QElapsedTimer probeDrain_; // since the pause ended, while the "AT" is still being sent
};

} // namespace quorix
