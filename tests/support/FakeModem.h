#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorix::test {

// A modem on a pseudo-terminal, on its own thread. Point a port at
// devicePath(); the modem answers each command (text up to CR) from a script,
// records what it received and sends text (caller-ID blocks) on demand.
class FakeModem {
public:
    enum class Answer {
        Ok,       // echo, then CR LF "OK" CR LF
        Error,    // echo, then CR LF "ERROR" CR LF
        EchoOnly, // the echo and nothing else
        Nothing,  // silence
        Late,     // echo at once, "OK" only after lateDelay
    };

    FakeModem();
    ~FakeModem();
    FakeModem(const FakeModem &) = delete;
    FakeModem &operator=(const FakeModem &) = delete;

    // The terminal device a serial port opens.
    QString devicePath() const { return devicePath_; }
    // A descriptor of that terminal held by the modem, to read or change its line settings.
    int terminalFd() const { return slave_; }

    // The answer to commands that begin with `prefix` (compared without regard to
    // case); the rule added last wins. Commands matching no rule get defaultAnswer.
    void answer(const QByteArray &prefix, Answer answer);
    void setDefaultAnswer(Answer answer);
    void setEcho(bool on);
    void setLateDelay(std::chrono::milliseconds delay);

    // Every byte received so far, and the commands completed by a CR (without it).
    QByteArray received() const;
    QList<QByteArray> commands() const;
    // Waits until at least `count` commands have come in.
    bool waitForCommands(int count, std::chrono::milliseconds timeout) const;
    void clearReceived();

    // Sends text now, or in pieces of `pieceSize` bytes `gap` apart.
    void send(const QByteArray &text);
    void sendInPieces(const QByteArray &text, int pieceSize, std::chrono::milliseconds gap);
    // A caller-ID block: DATE, TIME and NMBR lines between empty lines.
    static QByteArray callerIdBlock(const QByteArray &number);
    // True once everything queued for sending has been written.
    bool waitUntilSent(std::chrono::milliseconds timeout) const;
    // When the last piece queued was written to the terminal (the steady clock,
    // which is QElapsedTimer's monotonic clock).
    std::chrono::steady_clock::time_point lastWriteAt() const;

    // Pulls the plug: closes the terminal's controlling side, as a USB modem
    // that disappears; the port's side sees a hang-up.
    void unplug();

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastWriteAt_;
    struct Outgoing {
        Clock::time_point due;
        QByteArray bytes;
    };

    void run();
    void handleCommand(const QByteArray &command);
    void queue(Clock::time_point due, const QByteArray &bytes); // needs mutex_
    void wake();

    int master_ = -1;
    int slave_ = -1; // held so the terminal survives the port closing it
    int wakeFd_ = -1;
    QString devicePath_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    QList<QPair<QByteArray, Answer>> rules_;
    Answer defaultAnswer_ = Answer::Ok;
    bool echo_ = true;
    std::chrono::milliseconds lateDelay_{1500};
    QByteArray received_;
    QByteArray partial_;
    QList<QByteArray> commands_;
    std::deque<Outgoing> outgoing_;
    bool stop_ = false;
    bool unplugged_ = false;
    std::thread thread_;
};

} // namespace quorix::test
