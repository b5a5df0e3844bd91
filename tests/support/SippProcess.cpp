/*
 * Starts sipp with a scenario and gathers what it prints and logs. start() picks a port, launches
 * the program and watches until it holds that port, choosing another one if the first was taken in
 * between. Waits for the port and for the end of the run go through QTest::qWaitFor, so the code
 * under test, living in the same thread, can answer meanwhile. Log files go to the object's
 * temporary folder, where report() and messages() read them.
 */
#include "support/SippProcess.h"

#include "support/LocalServers.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace quorix::test {

SippProcess::SippProcess() { process_.setProcessChannelMode(QProcess::MergedChannels); }

SippProcess::~SippProcess() { kill(); }

bool SippProcess::start(const QString &scenario, quint16 ownPort, const QStringList &extra, const QString &ownAddress)
{
    address_ = ownAddress;
    process_.setWorkingDirectory(dir_.path());
    // A port given by the caller is tried once; with 0, up to ten ports are tried.
    const bool choose = ownPort == 0;
    for (int attempt = 0; attempt < (choose ? 10 : 1); ++attempt) {
        port_ = choose ? freeUdpPort(ownAddress) : ownPort;
        if (port_ == 0 || !launch(scenario, extra))
            return false;
        // Until sipp holds its port: the line under test runs in this
        // thread's event loop, so it keeps running meanwhile.
        const bool settled = QTest::qWaitFor([this] { return holdsItsPort() || !isRunning(); }, 10000);
        // Still running after the full wait counts as started too, even if the port was not seen;
        // waitUntilListening() can check again.
        if (isRunning() || !settled)
            return true;
        process_.waitForFinished(1000);
        // Reading drains the process's buffer, so the text is kept in earlyOutput_ for report().
        const QString output = QString::fromLocal8Bit(process_.readAll());
        earlyOutput_ += output;
        // Taken between choosing it and sipp's binding it: another port.
        if (!choose || !(output.contains(QLatin1String("Address already in use")) ||
                         report().contains(QLatin1String("Address already in use"))))
            return true; // ended on its own: exitCode and report tell how
        // Old error logs would otherwise turn up in report() beside those of the next attempt.
        for (const QString &name : QDir(dir_.path()).entryList({QStringLiteral("*_errors.log")}))
            QFile::remove(dir_.filePath(name));
    }
    return false;
}

bool SippProcess::launch(const QString &scenario, const QStringList &extra)
{
    // -message_file fixes the name that messages() and report() open. With -timeout and
    // -timeout_error sipp ends itself with an error after 60 seconds, so a stuck scenario does not
    // run on. The extra arguments come last.
    QStringList args{QStringLiteral("-sf"),
                     scenario,
                     QStringLiteral("-i"),
                     address_,
                     QStringLiteral("-p"),
                     QString::number(port_),
                     QStringLiteral("-nostdin"),
                     QStringLiteral("-trace_msg"),
                     QStringLiteral("-message_file"),
                     dir_.filePath(QStringLiteral("messages.log")),
                     QStringLiteral("-trace_err"),
                     QStringLiteral("-timeout"),
                     QStringLiteral("60s"),
                     QStringLiteral("-timeout_error")};
    args << extra;
    process_.start(QStringLiteral("sipp"), args);
    return process_.waitForStarted(10000);
}

// Looks at the ports of sipp's own process, so the same port held by another program does not
// count. A process that is not running has no ID to ask about, hence the order.
bool SippProcess::holdsItsPort() const { return isRunning() && boundPorts(process_.processId()).holds(port_); }

bool SippProcess::waitUntilListening(int ms)
{
    // Its port (UDP or TCP, whichever it uses) is sipp's own.
    return QTest::qWaitFor([this] { return holdsItsPort() || !isRunning(); }, ms) && isRunning();
}

bool SippProcess::waitForFinished(int ms)
{
    // The line under test runs in this thread's event loop: keep it running.
    return QTest::qWaitFor([this] { return process_.state() == QProcess::NotRunning; }, ms);
}

QString SippProcess::report()
{
    // Output read here is not kept, so a second call repeats only earlyOutput_ and the log files.
    QString out = earlyOutput_ + QString::fromLocal8Bit(process_.readAll());
    QFile messages(dir_.filePath(QStringLiteral("messages.log")));
    if (messages.open(QIODevice::ReadOnly))
        out += QStringLiteral("\n--- messages ---\n") + QString::fromUtf8(messages.readAll());
    // sipp puts the scenario name and process ID into the name of its error log, so the file is
    // found by its ending.
    const QStringList errors = QDir(dir_.path()).entryList({QStringLiteral("*_errors.log")});
    for (const QString &name : errors) {
        QFile f(dir_.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            out += QStringLiteral("\n--- %1 ---\n").arg(name) + QString::fromUtf8(f.readAll());
    }
    return out;
}

QString SippProcess::messages() const
{
    // Reads the file afresh and consumes nothing, so it can be called repeatedly during a run; it
    // is empty until the file exists.
    QFile f(dir_.filePath(QStringLiteral("messages.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void SippProcess::kill()
{
    // Makes the call harmless before a start or after the end, as the destructor needs.
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(5000);
}

quint16 SippProcess::freeUdpPort(const QString &address) { return ChoosePort(address); }

} // namespace quorix::test
