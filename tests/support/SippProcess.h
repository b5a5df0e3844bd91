#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace quorix::test {

// One run of sipp (Debian package sip-tester) on 127.0.0.1 with a scenario
// file from the tests. Killed when it goes out of scope, also when a test fails.
class SippProcess {
public:
    SippProcess();
    ~SippProcess();
    SippProcess(const SippProcess &) = delete;
    SippProcess &operator=(const SippProcess &) = delete;

    // scenario: a file path; extra: further sipp arguments (target, -m, -key ...).
    // ownPort 0: a port sipp is seen to bind, another one tried when the port
    // chosen was taken before sipp could bind it; port() tells which. Returns
    // once sipp holds its port (or has ended: see exitCode and report).
    bool start(const QString &scenario, quint16 ownPort, const QStringList &extra,
               const QString &ownAddress = QStringLiteral("127.0.0.1"));
    quint16 port() const { return port_; }
    // Waits with the event loop running until sipp has bound its port.
    bool waitUntilListening(int ms);
    // Waits with the event loop running.
    bool waitForFinished(int ms);
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    int exitCode() const { return process_.exitCode(); }
    // What sipp printed, and the messages it sent and received.
    QString report();
    // The messages sent and received so far.
    QString messages() const;
    void kill();

    // A UDP port nobody uses on 127.0.0.1 now. For the line under test's own
    // port, or one that must stay unused; sipp takes its own with port 0.
    static quint16 freeUdpPort(const QString &address = QStringLiteral("127.0.0.1"));

private:
    bool launch(const QString &scenario, const QStringList &extra);
    bool holdsItsPort() const;

    QString earlyOutput_; // what a run that could not bind printed
    QTemporaryDir dir_;
    QString address_;
    quint16 port_ = 0;
    QProcess process_;
};

} // namespace quorix::test
