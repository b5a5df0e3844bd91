/*
 * Runs real nginx and Python FTP servers as child processes on loopback ports, with their
 * configuration and logs in a temporary directory for each server. The two find their port in
 * different ways. The FTP script lets the system pick one and prints it, while nginx has to be
 * told, so a free port is probed first and the start is repeated if somebody else got it in
 * between. Whether nginx is up is decided from the sockets its process holds in /proc, not just
 * from a connection that succeeds. Requests and commands are read back from the logs the servers
 * write.
 */
#include "support/LocalServers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <filesystem>
#include <string>

namespace quorix::test {
namespace {

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// Asks politely first and kills only after five seconds. Does nothing for a process that is not
// running, so stop() can be called repeatedly and again by the destructor.
void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// A file that cannot be opened reads as empty, so logs can be polled before the server has created
// them.
QByteArray readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Arguments are the root, the rate (0 for no throttling), "1" to keep REST, and the command log.
// Port 0 lets the system choose, and the flush gets the number through the pipe at once instead of
// leaving it in Python's buffer. The log is reopened for each command, so a line is complete on
// disk before the command is carried out. For PASS only the command name is written.
const char kFtpScript[] = R"(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

root, rate, restart, log = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4]
authorizer = DummyAuthorizer()
authorizer.add_user("quorix", "s3cret", root, perm="elr")
authorizer.add_anonymous(root)

class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        with open(log, "a") as f:
            f.write((cmd if cmd == "PASS" else line) + "\n")
        return super().pre_process_command(line, cmd, arg)

Handler.authorizer = authorizer
if not restart:
    Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k != "REST"}
if rate:
    class Dtp(ThrottledDTPHandler):
        read_limit = rate
        write_limit = rate
    Handler.dtp_handler = Dtp
logging.basicConfig(level=logging.WARNING)
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.address[1], flush=True)
server.serve_forever()
)";

} // namespace

quint16 startPortPrintingScript(QProcess &process, const QStringList &arguments, QString *error)
{
    process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process.waitForStarted(5000)) {
        *error = QStringLiteral("python3: ") + process.errorString();
        return 0;
    }
    // Ends with a full line, the process's exit or the deadline. In the last two cases readLine()
    // may give nothing, the conversion fails and the error output is reported instead.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && !process.canReadLine() && process.state() == QProcess::Running)
        process.waitForReadyRead(100);
    bool ok = false;
    const auto port = quint16(process.readLine().trimmed().toUInt(&ok));
    if (ok && port != 0)
        return port;
    *error = QString::fromUtf8(process.readAllStandardError());
    return 0;
}

namespace {

std::function<quint16()> &portChoice()
{
    static std::function<quint16()> next;
    return next;
}

} // namespace

void OverridePortChoice(std::function<quint16()> next) { portChoice() = std::move(next); }

quint16 ChoosePort(const QString &address)
{
    if (portChoice()) {
        if (const quint16 port = portChoice()())
            return port;
    }
    // Bound without address sharing: a probe that allows sharing may be given
    // a port another sharing socket still holds (a line's stack, say), which
    // the server then cannot bind. Free for TCP as well, for either transport.
    const QHostAddress host(address);
    // The system picks a free UDP port, and the same number is then tried for TCP. If TCP is taken
    // there, the next round asks for another. Both probes close on return, which frees the port
    // for the server. After 50 failed rounds the result is 0.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QUdpSocket probe;
        if (!probe.bind(host, 0, QAbstractSocket::DontShareAddress))
            continue;
        QTcpServer tcp;
        if (tcp.listen(host, probe.localPort()))
            return probe.localPort();
    }
    return 0;
}

BoundPorts boundPorts(qint64 pid)
{
    // The process's sockets by inode, then the system's socket tables, whose
    // lines read "sl local_address rem_address st ... inode ...".
    QSet<QByteArray> inodes;
    try {
        std::error_code error;
        for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
            // "socket:[12345]" has 14 characters: 8 come before the inode and one after, so
            // substr(8, 5) gives "12345". Links to files and pipes are passed over, as is the
            // empty target of a link that could not be read.
            if (target.starts_with("socket:[") && target.ends_with(']'))
                inodes.insert(QByteArray::fromStdString(target.substr(8, target.size() - 9)));
        }
    } catch (const std::filesystem::filesystem_error &) {
        // The process ended while its descriptors were read.
    }
    BoundPorts ports;
    if (inodes.isEmpty())
        return ports;
    const auto scan = [&](const char *table, bool tcp) {
        // Read through the process's own entry, which shows the tables of the network namespace it
        // runs in.
        const QByteArray all = readText(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)));
        const QList<QByteArray> lines = all.split('\n');
        // Starts at 1 to skip the heading. The empty piece after the last newline has too few
        // fields and drops out below.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 10 || !inodes.contains(fields[9]))
                continue;
            if (tcp && fields[3] != "0A") // listening
                continue;
            bool ok = false;
            // The port is the hexadecimal part after the last colon: "0100007F:1F90" gives 1F90,
            // which is 8080. IPv6 addresses have the same form, only longer.
            const quint16 port = quint16(fields[1].mid(fields[1].lastIndexOf(':') + 1).toUInt(&ok, 16));
            QList<quint16> &list = tcp ? ports.tcp : ports.udp;
            // A server listening on both IPv4 and IPv6 appears in two tables, but its port is
            // listed once.
            if (ok && port != 0 && !list.contains(port))
                list.append(port);
        }
    };
    scan("tcp", true);
    scan("tcp6", true);
    scan("udp", false);
    scan("udp6", false);
    return ports;
}

NginxServer::NginxServer(const QString &root, int slowBytesPerSecond) : root_(root), slowRate_(slowBytesPerSecond) {}

NginxServer::~NginxServer() { stop(); }

bool NginxServer::start()
{
    const QString prefix = dir_.path() + QLatin1Char('/');
    QString tls;
    if (tls_) {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        // The key is written without a passphrase (-nodes), as nobody is there to type one when
        // nginx loads it.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-keyout"), prefix + QStringLiteral("tls.key"), QStringLiteral("-out"),
                       prefix + QStringLiteral("tls.crt")});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return error_ = QStringLiteral("openssl: ") + QString::fromLocal8Bit(openssl.readAll()), false;
        // Follows the port in the listen line: it ends that directive, adds the certificate and
        // leaves the last directive open for the semicolon already in the template. Without TLS it
        // is empty and that semicolon closes the listen line.
        tls = QStringLiteral(" ssl;\n    ssl_certificate %1tls.crt;\n    ssl_certificate_key %1tls.key").arg(prefix);
    }
    // Only a port that turned out to be taken leads to another round; other failures return at
    // once.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = ChoosePort();
        // With daemon and master_process off, nginx stays the one process started here. The socket
        // check and stop() depend on that, since both work on the process ID QProcess knows. The
        // temporary paths point into the server's own directory, so no system directories need to
        // be writable.
        const QString conf = QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
pid %1nginx.pid;
error_log %1error.log;
events { worker_connections 64; }
http {
  log_format requests '$request_method $uri $status "$http_range"';
  access_log %1access.log requests;
  client_body_temp_path %1body;
  proxy_temp_path %1proxy;
  fastcgi_temp_path %1fastcgi;
  uwsgi_temp_path %1uwsgi;
  scgi_temp_path %1scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:%2%5;
    root %3;
    location /slow/ { alias %3/; limit_rate %4; }
  }
}
)")
                                 .arg(prefix)
                                 .arg(port_)
                                 .arg(root_)
                                 .arg(slowRate_)
                                 .arg(tls);
        QFile file(prefix + QStringLiteral("nginx.conf"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(conf.toUtf8()) < 0)
            return error_ = file.errorString(), false;
        file.close();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("/usr/sbin/nginx"),
                       {QStringLiteral("-c"), file.fileName(), QStringLiteral("-p"), prefix, QStringLiteral("-e"),
                        prefix + QStringLiteral("error.log")});
        if (!process_.waitForStarted(5000))
            return error_ = QStringLiteral("nginx: ") + process_.errorString(), false;
        // Up once nginx itself holds the port; someone else may have taken
        // it since it was chosen, and then another port is tried.
        const QDeadlineTimer deadline(10000);
        bool taken = false;
        while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
            // Both are needed: a connection alone could be answered by another server on that
            // port, and the socket check alone does not show that connections succeed.
            if (boundPorts(process_.processId()).tcp.contains(port_) && accepts(port_))
                return true;
            // nginx retries a failed bind for a while before it exits, so the log is watched to
            // move on sooner.
            taken = readText(prefix + QStringLiteral("error.log")).contains("Address already in use");
            if (taken)
                break;
            QThread::msleep(50);
        }
        // Stopped before the log is read for the last time, so that the message is complete. An
        // exit between the loop's two checks can leave taken unset, hence the second look at the
        // text.
        stop();
        error_ = QString::fromUtf8(readText(prefix + QStringLiteral("error.log")));
        taken = taken || error_.contains(QLatin1String("Address already in use"));
        if (!taken)
            return false;
        // Otherwise the old message would make the next attempt look taken as well.
        QFile::remove(prefix + QStringLiteral("error.log"));
    }
    return false;
}

void NginxServer::stop() { stopProcess(process_); }

QString NginxServer::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2/").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port_);
}

QStringList NginxServer::requests() const
{
    // The log ends in a newline, and the empty part after it is not a request.
    return QString::fromUtf8(readText(dir_.filePath(QStringLiteral("access.log")))).split(u'\n', Qt::SkipEmptyParts);
}

FtpServer::FtpServer(const QString &root, Options options) : root_(root), options_(options) {}

FtpServer::~FtpServer() { stop(); }

bool FtpServer::start()
{
    const QString script = dir_.filePath(QStringLiteral("ftpd.py"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write(kFtpScript) < 0)
        return error_ = file.errorString(), false;
    file.close();
    // Debian's interpreter, which has the package's module.
    port_ = startPortPrintingScript(process_,
                                    {script, root_, QString::number(options_.bytesPerSecond),
                                     options_.restart ? QStringLiteral("1") : QStringLiteral("0"),
                                     dir_.filePath(QStringLiteral("commands.log"))},
                                    &error_);
    if (port_ != 0)
        return true;
    // A script that printed no port in time may still be running.
    stop();
    return false;
}

void FtpServer::stop() { stopProcess(process_); }

QStringList FtpServer::commands() const
{
    return QString::fromUtf8(readText(dir_.filePath(QStringLiteral("commands.log")))).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace quorix::test
