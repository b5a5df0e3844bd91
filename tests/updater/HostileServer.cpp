/*
 * Runs a Python web server whose answers can be cut short, slowed or held back. Both sides share a
 * temporary folder: rules go out through rules.json, which the script reads again for each
 * request, and stalled paths come back through stalled.log. Rules can therefore change while the
 * server runs, but a request already being answered keeps the rule it began with.
 */
#include "HostileServer.h"

#include "support/LocalServers.h"

#include <QDeadlineTimer>
#include <QFile>

namespace quorix::test {
namespace {

// Without a rule a file is sent whole, or 404 if missing. With one, the status is 200 even for a
// missing file, whose body is then all filler. An unreadable rules file counts as no rules. A
// stall is logged after the last byte is flushed, and each connection has its own thread, so a
// stalled one does not block others.
const char kScript[] = R"(
import http.server, json, os, sys, time
root, rules_path, events = sys.argv[1], sys.argv[2], sys.argv[3]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        try:
            with open(rules_path) as f:
                rules = json.load(f)
        except (OSError, ValueError):
            rules = {}
        path = os.path.join(root, self.path.lstrip("/"))
        data = None
        if os.path.isfile(path):
            with open(path, "rb") as f:
                data = f.read()
        rule = rules.get(self.path)
        if rule is None:
            if data is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(rule["length"]))
        self.end_headers()
        try:
            body = (data or b"")[:rule["send"]]
            rate = rule.get("rate", 0)
            if rate:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(1.0 / rate)
            else:
                self.wfile.write(body)
            left = rule["send"] - len(body)
            filler = b"x" * 65536
            while left > 0:
                n = min(left, len(filler))
                self.wfile.write(filler[:n])
                left -= n
            self.wfile.flush()
            if rule["stall"]:
                with open(events, "a") as f:
                    f.write(self.path + "\n")
                time.sleep(3600)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
)";

QByteArray readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

HostileServer::HostileServer(const QString &root) : root_(root) {}

HostileServer::~HostileServer() { stop(); }

bool HostileServer::start()
{
    const QString script = dir_.filePath(QStringLiteral("hostile.py"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write(kScript) < 0)
        return error_ = file.errorString(), false;
    // Closing writes out the buffered bytes before Python opens the script.
    file.close();
    writeRules();
    port_ = startPortPrintingScript(
        process_,
        {script, root_, dir_.filePath(QStringLiteral("rules.json")), dir_.filePath(QStringLiteral("stalled.log"))},
        &error_);
    // Port 0 is taken as failure, and a process that may still be running is stopped.
    if (port_ != 0)
        return true;
    stop();
    return false;
}

void HostileServer::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(5000);
}

QString HostileServer::url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

// With send 5, length 10 and stall true, five of ten promised bytes go out and the connection then
// hangs. The path is the request path with its leading '/', put in unescaped. A later rule for the
// same path wins, as Python's JSON reader keeps the last of equal keys.
void HostileServer::setRule(const QString &path, qint64 send, qint64 length, bool stall, int rate)
{
    rules_.append(QStringLiteral("\"%1\": {\"send\": %2, \"length\": %3, \"stall\": %4, \"rate\": %5}")
                      .arg(path)
                      .arg(send)
                      .arg(length)
                      .arg(stall ? QStringLiteral("true") : QStringLiteral("false"))
                      .arg(rate));
    writeRules();
}

// Requests that are already stalled stay so; only later ones see the change.
void HostileServer::clearRules()
{
    rules_.clear();
    writeRules();
    QFile::remove(dir_.filePath(QStringLiteral("stalled.log")));
}

void HostileServer::writeRules()
{
    QFile file(dir_.filePath(QStringLiteral("rules.json")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write((QLatin1Char('{') + rules_.join(QStringLiteral(", ")) + QLatin1Char('}')).toUtf8());
}

QStringList HostileServer::stalled() const
{
    // A log that does not exist yet gives an empty list.
    return QString::fromUtf8(readText(dir_.filePath(QStringLiteral("stalled.log")))).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace quorix::test
