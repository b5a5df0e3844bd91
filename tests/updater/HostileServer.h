#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace quorix::test {

// An HTTP server (Debian's python3) on a free loopback port serving `root`
// like any web server, except for the paths given a rule: for those it
// announces `length` bytes, sends the file's first `send` bytes (filled up
// with 'x' past its end) and then either stalls until it is stopped or closes
// the connection. With a rate, the file's bytes trickle at that many a second.
// Stopped on destruction.
class HostileServer {
public:
    explicit HostileServer(const QString &root);
    ~HostileServer();
    HostileServer(const HostileServer &) = delete;
    HostileServer &operator=(const HostileServer &) = delete;

    bool start();
    void stop();
    QString errorString() const { return error_; }
    // "http://127.0.0.1:<port>/"
    QString url() const;

    void setRule(const QString &path, qint64 send, qint64 length, bool stall, int rate = 0);
    // Also forgets what has stalled.
    void clearRules();
    // The paths whose answer has stalled since the rules were last cleared, in order.
    QStringList stalled() const;

private:
    void writeRules();

    QString root_;
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
    QStringList rules_;
};

} // namespace quorix::test
