/*
 * Runs the modem through the serial port in two ways: command dialogues that send a command, pause
 * and read the reply themselves, and event handling that passes received text to the decoder and
 * rings to the notifier. The flag inDialogue_ decides between them: while it is set, receive
 * events leave the bytes in the port for the dialogue. The probe exists in a blocking form and in
 * a form stepped by a timer, which share askForModem and answeredOk. Port failures inside a
 * dialogue travel as exceptions and become a result or a text before they leave this class.
 */
#include "callid/ModemControl.h"

#include <QTimer>

#include "callid/CallNotifications.h"
#include "callid/CallerIdDecoder.h"
#include "platform/Error.h"
#include "platform/Gbk.h"
#include "platform/SerialPort.h"

#include <QElapsedTimer>
#include <QThread>

#include <exception>

namespace quorix {
namespace {

const QString kModemErrorPrefix = QStringLiteral("MODEM错误:");

const QString kInitFailedStart = QStringLiteral("Modem初始化失败,请重新设置初始化指令.");
const QString kInitNoAnswer = QStringLiteral("初始化失败.");
const QString kInitRefused = QStringLiteral("初始化失败,请重新设置初始化指令.");
const QString kCallerIdNoAnswer = QStringLiteral("打开来显示功能失败.");
const QString kCallerIdRefused =
    QStringLiteral("无法打开来显示功能,请重新设置。\r\n\r\n如果重试所有指令都不成功，表明的Modem不支持来电显示.");

constexpr char kCR = '\r';

// Looks for OK anywhere in the reply, so an echoed command or line ends around it do no harm.
bool positive(const QByteArray &reply) { return reply.contains("OK"); }

// Sets a flag for the length of a command dialogue.
class DialogueScope {
public:
    explicit DialogueScope(bool &flag) : flag_(flag) { flag_ = true; }
    // Runs on an exception too, so a failed dialogue does not leave receive events ignored. It
    // clears the flag instead of restoring an earlier value, so scopes must not be nested.
    ~DialogueScope() { flag_ = false; }
    DialogueScope(const DialogueScope &) = delete;
    DialogueScope &operator=(const DialogueScope &) = delete;

private:
    bool &flag_;
};

} // namespace

CModemControl::CModemControl(ISerialPort &port, CCallerIdDecoder &decoder, CallNotifier &notifier, QObject *parent)
    : QObject(parent), port_(port), decoder_(decoder), notifier_(notifier)
{
    connect(&port_, &ISerialPort::OnComm, this, &CModemControl::MSComm1Comm);
    // The failure's box must not open inside the port's own notification.
    connect(&port_, &ISerialPort::DeviceLost, this, &CModemControl::onDeviceLost, Qt::QueuedConnection);
}

// Blocks the calling thread, polling every millisecond, and returns at once when nothing is left
// to send. With the default limit of 3000 ms the error text says 3 seconds.
void CModemControl::drain()
{
    QElapsedTimer waited;
    waited.start();
    while (port_.OutBufferCount() > 0) {
        if (waited.elapsed() >= timings_.drainLimitMs)
            throw Error(
                CommPortName(port_.CommPort()) +
                QStringLiteral(": 端口在%1秒内未能发出全部数据,串口无法发送.").arg(timings_.drainLimitMs / 1000.0));
        QThread::msleep(1);
    }
}

void CModemControl::replyWait(int pauseMs)
{
    // The pause comes first and is the time the modem has to answer; drain() adds to it only if
    // the port is still sending.
    QThread::msleep(static_cast<unsigned long>(pauseMs));
    drain();
}

void CModemControl::command(const QString &text, int pauseMs)
{
    port_.Output(toGbk(text) + kCR);
    replyWait(pauseMs);
}

void CModemControl::openPort(int portIndex)
{
    // List indexes start at 0 and port numbers at 1, so index 2 opens port 3.
    port_.SetCommPort(portIndex + 1);
    port_.SetPortOpen(true);
}

bool CModemControl::askForModem(int port)
{
    try {
        // The port may still be open from the previous number probed; it is closed before the
        // number changes.
        if (port_.PortOpen())
            port_.SetPortOpen(false);
        port_.SetCommPort(port);
        port_.SetPortOpen(true);
        port_.Output(toGbk(QStringLiteral("AT")) + kCR);
        return true;
    } catch (const std::exception &) {
        return false; // missing or busy: not a modem (nothing may leave the event loop's step)
    }
}

bool CModemControl::answeredOk()
{
    try {
        drain();
        // "OK" is two bytes long, so a shorter reply cannot contain it and is not read.
        return port_.InBufferCount() >= 2 && positive(port_.Input());
    } catch (const std::exception &) {
        return false; // mute: not a modem
    }
}

int CModemControl::FindModemPort()
{
    int found = 0;
    {
        DialogueScope dialogue(inDialogue_);
        // Only a port that could be opened costs the pause: with the default 150 ms, four such
        // silent ports take at least 600 ms.
        for (int n = kFirstCommPort; n <= kLastCommPort && found == 0; ++n) {
            if (!askForModem(n))
                continue;
            QThread::msleep(static_cast<unsigned long>(timings_.initPauseMs));
            if (answeredOk())
                found = n;
        }
        // Closed while the dialogue flag is still set, so a receive event raised by closing does
        // not reach the decoder.
        if (port_.PortOpen())
            port_.SetPortOpen(false);
    }
    return found;
}

void CModemControl::StartFindModemPort()
{
    // A second request joins the running probe; one modemPortFound answers both.
    if (FindingModemPort())
        return;
    if (!probePause_) {
        probePause_ = new QTimer(this);
        probePause_->setSingleShot(true);
        connect(probePause_, &QTimer::timeout, this, &CModemControl::probeAnswer);
    }
    // The flag must stay set across returns to the event loop, so it is set by hand here and
    // cleared in endProbe() or ClosePort(). If no port can be opened, modemPortFound(0) is emitted
    // before this method returns, so receivers must be connected beforehand.
    inDialogue_ = true;
    probeFrom(kFirstCommPort);
}

void CModemControl::probeFrom(int port)
{
    for (int n = port; n <= kLastCommPort; ++n) {
        if (askForModem(n)) {
            probePort_ = n;
            // Each port gets its own send limit; probeAnswer() starts this clock only if bytes are
            // still unsent when the pause ends.
            probeDrain_.invalidate();
            probePause_->start(timings_.initPauseMs);
            return;
        }
    }
    endProbe(0);
}

void CModemControl::probeAnswer()
{
    // The answer counts once the "AT" is out, as in the blocking probe; the
    // event loop runs while the port still sends.
    if (port_.PortOpen() && port_.OutBufferCount() > 0) {
        if (!probeDrain_.isValid())
            probeDrain_.start();
        if (probeDrain_.elapsed() < timings_.drainLimitMs) {
            probePause_->start(1);
            return;
        }
    }
    // A port closed in the meantime counts as no answer. If port 3 is silent, the probe goes on
    // from 4; after the last port the outcome is 0.
    if (port_.PortOpen() && answeredOk())
        endProbe(probePort_);
    else if (probePort_ < kLastCommPort)
        probeFrom(probePort_ + 1);
    else
        endProbe(0);
}

void CModemControl::endProbe(int found)
{
    // The state is reset and the port closed before the signal, so a receiver may start a monitor
    // or another probe straight away. The port number arrives by value and survives the reset.
    probePort_ = 0;
    inDialogue_ = false;
    if (port_.PortOpen())
        port_.SetPortOpen(false);
    Q_EMIT modemPortFound(found);
}

// The start and the test say their failures differently, and only the start
// pauses between the two commands.
struct CModemControl::DialogueTexts {
    // These are references, so the texts must outlive the dialogue; the callers pass constants of
    // this file.
    const QString &initNoAnswer;
    const QString &initRefused;
    bool pauseBetweenCommands;
};

QString CModemControl::initialise(int portIndex, const QString &initCommand, const QString &callerIdCommand,
                                  const DialogueTexts &texts)
{
    DialogueScope dialogue(inDialogue_);
    try {
        openPort(portIndex);
        command(initCommand, timings_.initPauseMs);
        // One byte or none counts as no answer, while "ERROR" is long enough but lacks OK and
        // counts as a refusal.
        if (port_.InBufferCount() < 2)
            throw Error(texts.initNoAnswer);
        if (!positive(port_.Input()))
            throw Error(texts.initRefused);
        // With the default timings a start thus takes at least 150 + 150 + 50 = 350 ms and a test
        // 200 ms, all of it blocking the caller.
        if (texts.pauseBetweenCommands)
            replyWait(timings_.initPauseMs);
        command(callerIdCommand, timings_.commandPauseMs);
        if (port_.InBufferCount() < 2)
            throw Error(kCallerIdNoAnswer);
        if (!positive(port_.Input()))
            throw Error(kCallerIdRefused);
    } catch (const Error &error) {
        return error.message();
    }
    return QString();
}

bool CModemControl::StartModem(int portIndex, const QString &initCommand, const QString &callerIdCommand,
                               QString *error)
{
    // No command is sent to an open port, even if the last start failed; ClosePort() must come
    // first to repeat the dialogue.
    if (port_.PortOpen())
        return true;
    const QString failure =
        initialise(portIndex, initCommand, callerIdCommand, DialogueTexts{kInitFailedStart, kInitFailedStart, true});
    // Success is a null text, not merely an empty one.
    if (failure.isNull())
        return true;
    *error = failure;
    return false;
}

bool CModemControl::TestModem(int portIndex, const QString &initCommand, const QString &callerIdCommand, QString *error)
{
    const QString failure =
        initialise(portIndex, initCommand, callerIdCommand, DialogueTexts{kInitNoAnswer, kInitRefused, false});
    if (failure.isNull())
        return true;
    *error = failure;
    return false;
}

bool CModemControl::PortOpen() const { return port_.PortOpen(); }

void CModemControl::ClosePort()
{
    if (FindingModemPort()) {
        // Without stopping the timer, probeAnswer() would still run and report an outcome for a
        // probe that was ended.
        probePause_->stop();
        probePort_ = 0;
        inDialogue_ = false;
    }
    if (port_.PortOpen())
        port_.SetPortOpen(false);
}

void CModemControl::MSComm1Comm(int commEvent)
{
    switch (commEvent) {
    case comEvReceive: {
        if (inDialogue_)
            return; // the reply belongs to the command being sent
        // Most chunks complete no call; the decoder keeps the partial block until its number line
        // arrives.
        if (std::optional<IncomingCall> call = decoder_.Feed(port_.Input()))
            notifier_.PostIncomingCall(*call);
        break;
    }
    case comEvRing:
        notifier_.PostRinging(RingTagModem);
        break;
    case comEvCD:
        if (port_.CDHolding()) {
            try {
                drain();
            } catch (const Error &) {
                // Discard what is there all the same.
            }
            // Text waiting when the carrier comes up is read and dropped, so the decoder does not
            // see it.
            port_.Input();
        }
        break;
    default:
        break;
    }
}

// Does not wait for the reply. It arrives later as a receive event, and the decoder passes over a
// line such as OK.
void CModemControl::sendModemCommand(const QByteArray &text)
{
    try {
        port_.Output(text + kCR);
    } catch (const Error &error) {
        Q_EMIT failed(kModemErrorPrefix + error.message());
    }
}

void CModemControl::DialNumber(const QString &number)
{
    // A line break inside the number would end the dial command and start another.
    for (QChar c : number) {
        // The whole number is checked before anything is sent, so a refused one never dials its
        // first digits.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            Q_EMIT failed(kModemErrorPrefix + QStringLiteral("号码中有不能拨出的控制字符."));
            return;
        }
    }
    sendModemCommand(QByteArrayLiteral("ATDT") + toGbk(number));
}

void CModemControl::HangUp() { sendModemCommand(QByteArrayLiteral("H0")); }

void CModemControl::PickUp() { sendModemCommand(QByteArrayLiteral("H1")); }

void CModemControl::RejectCall()
{
    sendModemCommand(QByteArrayLiteral("ATH1"));
    // Being bound to this object, the second command is dropped if the object is destroyed during
    // the pause. It is scheduled even when sending the first one failed.
    QTimer::singleShot(timings_.rejectPauseMs, this, [this] { sendModemCommand(QByteArrayLiteral("ATH0")); });
}

void CModemControl::onDeviceLost(const QString &message) { Q_EMIT failed(kModemErrorPrefix + message); }

} // namespace quorix
