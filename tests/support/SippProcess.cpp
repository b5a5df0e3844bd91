#include "support/SippProcess.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

namespace quorix::test {

SippProcess::SippProcess() { process_.setProcessChannelMode(QProcess::MergedChannels); }

SippProcess::~SippProcess() { kill(); }

bool SippProcess::start(const QString &scenario, quint16 ownPort, const QStringList &extra, const QString &ownAddress)
{
    address_ = ownAddress;
    port_ = ownPort;
    process_.setWorkingDirectory(dir_.path());
    QStringList args{QStringLiteral("-sf"),
                     scenario,
                     QStringLiteral("-i"),
                     ownAddress,
                     QStringLiteral("-p"),
                     QString::number(ownPort),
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

bool SippProcess::waitUntilListening(int ms)
{
    // Its port (UDP or TCP, whichever it uses) can no longer be taken.
    const QHostAddress address(address_);
    return QTest::qWaitFor(
               [this, &address] {
                   QUdpSocket udp;
                   QTcpServer tcp;
                   return !udp.bind(address, port_) || !tcp.listen(address, port_) || !isRunning();
               },
               ms) &&
           isRunning();
}

bool SippProcess::waitForFinished(int ms)
{
    // The line under test runs in this thread's event loop: keep it running.
    return QTest::qWaitFor([this] { return process_.state() == QProcess::NotRunning; }, ms);
}

QString SippProcess::report()
{
    QString out = QString::fromLocal8Bit(process_.readAll());
    QFile messages(dir_.filePath(QStringLiteral("messages.log")));
    if (messages.open(QIODevice::ReadOnly))
        out += QStringLiteral("\n--- messages ---\n") + QString::fromUtf8(messages.readAll());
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
    QFile f(dir_.filePath(QStringLiteral("messages.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void SippProcess::kill()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(5000);
}

quint16 SippProcess::freeUdpPort()
{
    // Bound without address sharing: a probe that allows sharing may be given
    // a port another sharing socket still holds (a line's stack, say), which
    // sipp then cannot bind. Free for TCP as well, for either transport.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress))
            continue;
        QTcpServer tcp;
        if (tcp.listen(QHostAddress(QHostAddress::LocalHost), probe.localPort()))
            return probe.localPort();
    }
    return 0;
}

} // namespace quorix::test
