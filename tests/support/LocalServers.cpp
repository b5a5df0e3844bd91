#include "support/LocalServers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace quorix::test {
namespace {

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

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

QByteArray readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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

quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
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
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-keyout"), prefix + QStringLiteral("tls.key"), QStringLiteral("-out"),
                       prefix + QStringLiteral("tls.crt")});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return error_ = QStringLiteral("openssl: ") + QString::fromLocal8Bit(openssl.readAll()), false;
        tls = QStringLiteral(" ssl;\n    ssl_certificate %1tls.crt;\n    ssl_certificate_key %1tls.key").arg(prefix);
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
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
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && process_.state() == QProcess::Running && !accepts(port_))
            QThread::msleep(50);
        if (process_.state() == QProcess::Running && accepts(port_))
            return true;
        stop();
        error_ = QString::fromUtf8(readText(prefix + QStringLiteral("error.log")));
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
    stop();
    return false;
}

void FtpServer::stop() { stopProcess(process_); }

QStringList FtpServer::commands() const
{
    return QString::fromUtf8(readText(dir_.filePath(QStringLiteral("commands.log")))).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace quorix::test
