#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace quorix::test {

// nginx from Debian's nginx-light, in the foreground on a free loopback port,
// serving `root` (byte ranges and HEAD as any web server does). "/slow/" serves
// the same files throttled to `slowBytesPerSecond`. Stopped on destruction.
// Starts `python3 script args...` for a server that prints the port it
// listens on as its first line; the port, or 0 with `error` set (the process
// may still run: the caller stops it).
quint16 startPortPrintingScript(QProcess &process, const QStringList &arguments, QString *error);

class NginxServer {
public:
    explicit NginxServer(const QString &root, int slowBytesPerSecond = 20000);
    // Serve HTTPS with a self-signed certificate made by openssl (call before start).
    void useSelfSignedTls() { tls_ = true; }
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    bool start();
    void stop();
    QString errorString() const { return error_; }
    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>/" (https with TLS)
    QString url() const;
    // One line per request: method, path, status and the Range header ("-" when none).
    QStringList requests() const;

private:
    QString root_;
    int slowRate_;
    bool tls_ = false;
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};

// An FTP server (pyftpdlib from Debian's python3-pyftpdlib) on a free loopback
// port serving `root`: the user "quorix" with password "s3cret" and anonymous
// logins, restart (REST) and active mode. Optionally throttled, or without
// restart support. Stopped on destruction.
class FtpServer {
public:
    struct Options {
        int bytesPerSecond = 0; // 0: not throttled
        bool restart = true;
    };
    explicit FtpServer(const QString &root, Options options);
    explicit FtpServer(const QString &root) : FtpServer(root, Options{}) {}
    ~FtpServer();
    FtpServer(const FtpServer &) = delete;
    FtpServer &operator=(const FtpServer &) = delete;

    bool start();
    void stop();
    QString errorString() const { return error_; }
    quint16 port() const { return port_; }
    // The commands the server received, one per line (passwords left out).
    QStringList commands() const;

    static inline const QString User = QStringLiteral("quorix");
    static inline const QString Password = QStringLiteral("s3cret");

private:
    QString root_;
    Options options_;
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};

// The port a server started here (nginx, PostgreSQL, sipp) is given to try:
// one nobody holds on `address` at the moment, for UDP and TCP alike. The
// server binds it itself, so it may be taken by then: the server is started
// again on another one.
quint16 ChoosePort(const QString &address = QStringLiteral("127.0.0.1"));
// What ChoosePort hands out while set: each call asks `next`, and a 0 from it
// falls back to the usual choice. Empty: the usual choice. For the tests of
// these servers, to hand them a port somebody has taken.
void OverridePortChoice(std::function<quint16()> next);

// The ports a running process holds, as the system reports them: TCP ports
// it listens on and UDP ports it has bound, on any address. Empty when the
// process is gone.
struct BoundPorts {
    QList<quint16> tcp;
    QList<quint16> udp;
    bool holds(quint16 port) const { return tcp.contains(port) || udp.contains(port); }
};
BoundPorts boundPorts(qint64 pid);

} // namespace quorix::test
