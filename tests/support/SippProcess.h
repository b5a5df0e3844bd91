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
    bool start(const QString &scenario, quint16 ownPort, const QStringList &extra,
               const QString &ownAddress = QStringLiteral("127.0.0.1"));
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

    // A UDP port nobody uses on 127.0.0.1 now.
    static quint16 freeUdpPort();

private:
    QTemporaryDir dir_;
    QString address_;
    quint16 port_ = 0;
    QProcess process_;
};

} // namespace quorix::test
