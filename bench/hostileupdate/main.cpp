// The updater against a hostile site on loopback: the largest memory and the
// time of one update for each way a site can misbehave. Each case runs in a
// child process of its own, so that its peak memory is its own.
//
//   bench_hostileupdate [NAME]     runs every case (or the one named) and prints the figures
//   bench_hostileupdate CASE URL   one case (used by the above)
#include "updater/UpdateSignature.h"
#include "updater/Updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace quorix;
using namespace std::chrono_literals;
namespace sig = quorix::UpdateSignature;

namespace {

// Serves <root>/<case>/download/ from files, except that:
//   /hugesums/download/NetUpdate.sums streams 1 GiB;
//   /bigfile/download/big.dat streams 200 MB (the signed big.dat has 5 bytes).
const char kServer[] = R"(
import http.server, os, sys
root = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def stream(self, size):
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        block = b"a" * 65536
        try:
            while size > 0:
                n = min(size, len(block))
                self.wfile.write(block[:n])
                size -= n
        except (BrokenPipeError, ConnectionResetError):
            pass
    def do_GET(self):
        if self.path == "/hugesums/download/NetUpdate.sums":
            return self.stream(1 << 30)
        if self.path == "/bigfile/download/big.dat":
            return self.stream(200 * 1000 * 1000)
        path = os.path.join(root, self.path.lstrip("/"))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        data = open(path, "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

// Stands in for the person at the update window: each question gets a fixed answer at once, so a
// run never waits for input. What the update reports is kept in failure and largest, which runCase
// prints afterwards.
class QuietView final : public IUpdateView {
public:
    void WorkBegin(qint64) override {}
    bool Work(qint64 done, qint64) override
    {
        // A maximum, not the last value, so a later small transfer doesn't hide an earlier big
        // one: 65536 followed by 5 leaves 65536.
        largest = std::max(largest, done);
        return true;
    }
    void WorkEnd() override {}
    void SetStatus(const QString &) override {}
    void SetCaption(const QString &) override {}
    void SetWholeRange(int) override {}
    void StepWhole() override {}
    QString AskFtpPassword() override { return {}; }
    bool AskFetchSameVersion() override { return true; }
    HalfFetchedChoice AskHalfFetched() override { return HalfFetchedChoice::StartAgain; }
    void ReportFailure(const QString &message) override { failure = message; }
    QString failure;
    qint64 largest = 0; // the most bytes one transfer took in
};

// Creates the parent folders first, since QFile::open does not, and replaces an existing file.
// Returns false if the file can't be opened or takes fewer bytes than given.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// One update against the site; prints peak memory, time and what the program folder holds.
int runCase(const QString &site, const QString &keyFile)
{
    // Both folders are new for this run and are deleted when the function returns, so no case sees
    // what another one left.
    QTemporaryDir program;
    QTemporaryDir cache;
    QFile key(keyFile);
    if (!key.open(QIODevice::ReadOnly))
        return 1;
    writeFile(program.filePath(sig::kPublicKeyFile), key.readAll());
    // Has to be in place before ReadSettings below. site ends in a slash and names the case, which
    // is how one server tells the cases apart.
    writeFile(program.filePath(QStringLiteral("SysData/Update.ini")), "[WWW]\r\nURL=" + site.toUtf8() + "\r\n");
    QuietView view;
    // QTemporaryDir::path() has no slash at its end, so one is added to each folder.
    CUpdater updater(UpdaterSettings{program.path() + QLatin1Char('/'), cache.path() + QLatin1Char('/'),
                                     TransferTimeouts{5000ms, 10s}},
                     view);
    updater.ReadSettings();
    QElapsedTimer timer;
    timer.start();
    QString error;
    const bool done = updater.RunUpdate(QStringLiteral("%S"), &error);
    const qint64 ms = timer.elapsed();
    // Hidden files are counted too. The sum includes the key and Update.ini written above, so it
    // is above zero even when nothing was fetched.
    qint64 written = 0;
    QDirIterator it(program.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        written += QFileInfo(it.next()).size();
    // ru_maxrss is the peak of the whole process so far, in kilobytes on Linux, hence the division
    // by 1024 for MB.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The message may come through the view or through error, so both are joined. It is cut to 100
    // characters, and carriage returns become spaces because they would send the terminal back to
    // the start of the line.
    std::printf("%8.1f MB peak  %8lld ms  %10lld bytes taken in  %6lld bytes left in the folder  %s: %s\n",
                double(usage.ru_maxrss) / 1024, ms, view.largest, written, done ? "completed" : "refused",
                qPrintable((view.failure + error).left(100).replace(QLatin1Char('\r'), QLatin1Char(' '))));
    // A refused update also ends with 0: the outcome is in the printed line, not in the exit code.
    return 0;
}

} // namespace

// Plays two parts: started by hand it prepares the site, runs the server and starts itself again
// for each case; started with three arguments it is such a child and runs one update.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Four counts the program's own name: then "case", the site's URL and the key file. The word
    // "case" itself is not checked.
    if (args.size() == 4)
        return runCase(args[2], args[3]);

    QTemporaryDir root;
    // A new pair for each run. The secret key stays in this process; the children are handed only
    // the file with the public one.
    const auto [publicKey, secretKey] = sig::NewKeyPair();
    const QString keyFile = root.filePath(QStringLiteral("key.pub"));
    writeFile(keyFile, publicKey.toBase64());
    // A genuine five-byte big.dat, signed; the site sends 200 MB in its place.
    const QByteArray manifest = "[FilesList]\r\nFile1=big.dat\r\n[Version Info]\r\nQuorix=2.0.0.0\r\n";
    // "small" has five bytes, matching the size listed for big.dat. The manifest is listed with
    // its real digest and size.
    const QByteArray list =
        sig::FormatDigestList({{QStringLiteral("big.dat"), sig::Sha256("small"), 5},
                               {QStringLiteral("NetUpdate.ini"), sig::Sha256(manifest), manifest.size()}});
    // Both cases get the same files. No big.dat is written, because the server answers that path
    // with its stream before looking on disk.
    for (const char *name : {"hugesums", "bigfile"}) {
        const QString download = root.filePath(QLatin1String(name) + QStringLiteral("/download/"));
        writeFile(download + QStringLiteral("NetUpdate.ini"), manifest);
        writeFile(download + sig::kDigestListName, list);
        // The signature covers the exact bytes of list, so the file written above must hold the
        // same bytes.
        writeFile(download + sig::kSignatureName, sig::Sign(list, secretKey).toBase64());
    }
    QFile script(root.filePath(QStringLiteral("server.py")));
    if (!script.open(QIODevice::WriteOnly) || script.write(kServer) < 0)
        return 1;
    // Closing flushes the script to disk before Python opens it.
    script.close();
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"), {script.fileName(), root.path()});
    // The server prints its port only once its socket is listening, so this first output also
    // tells that the children can connect.
    if (!server.waitForStarted() || !server.waitForReadyRead(10000))
        return 1;
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(QString::fromLatin1(server.readLine().trimmed()));

    // Each name must match a folder made above and a path the server's script treats specially.
    const struct {
        const char *name;
        const char *what;
    } cases[] = {{"hugesums", "1 GiB served as NetUpdate.sums"},
                 {"bigfile", "200 MB served for a signed 5-byte big.dat"}};
    // A case name as the first argument runs that case alone.
    for (const auto &c : cases) {
        // A name that matches neither case skips both, and the program still ends with 0.
        if (args.size() == 2 && args[1] != QLatin1String(c.name))
            continue;
        std::printf("%-44s ", c.what);
        // The label has no line end and the child writes to the same output, so without the flush
        // its figures could come out before the label.
        std::fflush(stdout);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Runs this same program with three arguments, which leads to runCase.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("case"), base + QLatin1String(c.name) + QLatin1Char('/'), keyFile});
        // Waits without a time limit, so that the cases run one after another and don't disturb
        // each other's times.
        child.waitForFinished(-1);
    }
    // The script serves forever and has to be killed; waiting then lets it end before root is
    // deleted.
    server.kill();
    server.waitForFinished();
    return 0;
}
