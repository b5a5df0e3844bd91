/*
 * Runs a private PostgreSQL cluster by driving the installed command line tools. The constructor
 * finds the tools, prepares the folder, runs initdb and then tries ports until start() succeeds or
 * fails for a reason other than a taken port. Every tool goes through runTool(), which switches
 * user when needed and returns the tool's output as the error text. An empty data_ means that no
 * cluster was set up, and start() and stop() then return at once.
 */
#include "support/PostgresServer.h"

#include "support/LocalServers.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace quorix::test {

namespace {

// The newest installed server version's tools.
QString serverBinaries()
{
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Sorts by number, newest first: as text, "9" would come before "16". Names that are not
    // numbers count as 0 and go last.
    std::sort(versions.begin(), versions.end(),
              [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &v : std::as_const(versions)) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(v);
        // A version folder without pg_ctl is passed over in favour of the next older one.
        if (QFile::exists(bin + QStringLiteral("pg_ctl")))
            return bin;
    }
    return {};
}

bool runningAsRoot() { return ::geteuid() == 0; }

} // namespace

PostgresServer::PostgresServer() : bin_(serverBinaries())
{
    if (bin_.isEmpty()) {
        error_ = QStringLiteral("PostgreSQL server not installed (package postgresql)");
        return;
    }
    if (!dir_.isValid()) {
        error_ = dir_.errorString();
        return;
    }
    // The temporary folder belongs to root here, and initdb, run as postgres, must be able to
    // create the cluster inside it.
    if (runningAsRoot()) {
        const passwd *pg = ::getpwnam("postgres");
        if (!pg || ::chown(QFile::encodeName(dir_.path()).constData(), pg->pw_uid, pg->pw_gid) != 0) {
            error_ = QStringLiteral("no user postgres to run the server as");
            return;
        }
    }
    // Set only once the folder is usable, since start() and stop() take a non-empty data_ as the
    // sign that there is a cluster to work on.
    data_ = dir_.filePath(QStringLiteral("data"));
    QString output;
    // Trust authentication lets runSql() connect without a password. --no-sync skips flushing to
    // disk, which a throw-away cluster can do without.
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data_, QStringLiteral("-U"), user(), QStringLiteral("-A"),
                  QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                  QStringLiteral("--no-sync")},
                 true, &output)) {
        error_ = QStringLiteral("initdb: ") + output;
        return;
    }
    // The server binds its port itself: one taken since it was chosen makes
    // it try another.
    for (int attempt = 0; attempt < 10; ++attempt) {
        port_ = ChoosePort();
        // Only a taken port is worth another round; any other failure would repeat, so it ends the
        // loop with its reason in error_.
        if (start() || !error_.contains(QLatin1String("Address already in use")))
            return;
        // pg_ctl appends to an existing log, and start() copies the log into error_. An old
        // "Address already in use" left there would make a later, different failure look like a
        // taken port.
        QFile::remove(dir_.filePath(QStringLiteral("server.log")));
    }
}

bool PostgresServer::start()
{
    if (data_.isEmpty())
        return false;
    QString output;
    // The Unix socket goes into the temporary folder, so it needs no access to the system's socket
    // folder. Turning fsync off trades durability for speed.
    const QString options =
        QStringLiteral("-p %1 -c listen_addresses=127.0.0.1 -k %2 -c fsync=off").arg(port_).arg(dir_.path());
    // -w makes pg_ctl wait until the server accepts connections, for 60 seconds at most. That is
    // below the 120 seconds runTool() allows, so pg_ctl reports a slow start itself.
    if (!runTool(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), data_, QStringLiteral("-l"), dir_.filePath(QStringLiteral("server.log")),
                  QStringLiteral("-o"), options, QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                  QStringLiteral("start")},
                 true, &output)) {
        // The server writes its own reason, such as a taken port, to the log and not to pg_ctl's
        // output. The constructor's search of error_ depends on it being added here.
        QFile log(dir_.filePath(QStringLiteral("server.log")));
        error_ = QStringLiteral("pg_ctl start: ") + output +
                 (log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString());
        stop(); // a half-started server goes too
        return false;
    }
    running_ = true;
    return true;
}

PostgresServer::~PostgresServer() { stop(); }

void PostgresServer::stop()
{
    // The server keeps postmaster.pid in its data folder while it runs, so without that file there
    // is nothing to stop. This also makes a second call harmless.
    if (data_.isEmpty() || !QFile::exists(data_ + QStringLiteral("/postmaster.pid")))
        return;
    QString output;
    // Immediate mode skips the clean shutdown, so the next start() recovers the data from the
    // write-ahead log.
    runTool(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), data_, QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
             QStringLiteral("stop")},
            true, &output);
    running_ = false;
}

bool PostgresServer::runTool(const QString &tool, const QStringList &arguments, bool asServerUser, QString *output,
                             const QByteArray &input) const
{
    QString program = bin_ + tool;
    QStringList args = arguments;
    // Prepending builds the command back to front. The result reads: runuser -u postgres --
    // /usr/lib/postgresql/16/bin/pg_ctl -D and so on.
    if (asServerUser && runningAsRoot()) {
        args.prepend(program);
        args.prepend(QStringLiteral("--"));
        args.prepend(QStringLiteral("postgres"));
        args.prepend(QStringLiteral("-u"));
        program = QStringLiteral("runuser");
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The C locale keeps messages untranslated, because the constructor looks for an English text
    // in them.
    env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    // The server user cannot read the test's own working folder.
    p.setWorkingDirectory(dir_.path());
    // Errors are printed to stderr; merging the channels brings them into *output.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        *output = p.errorString();
        return false;
    }
    if (!input.isEmpty())
        p.write(input);
    // Closing the channel signals end of input. Without it psql, which reads its script from
    // stdin, would wait for more until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        *output = QStringLiteral("timed out");
        return false;
    }
    *output = QString::fromUtf8(p.readAll());
    // After a crash the exit code means nothing, so a normal exit is required as well.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool PostgresServer::requirePasswords(QString *error)
{
    QFile hba(data_ + QStringLiteral("/pg_hba.conf"));
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = hba.errorString();
        return false;
    }
    hba.write("local all all trust\n");
    hba.write(QStringLiteral("host all %1 127.0.0.1/32 trust\n").arg(user()).toUtf8());
    hba.write("host all all 127.0.0.1/32 scram-sha-256\n");
    // Closing flushes the rules to disk, which must happen before the reload makes the server read
    // them.
    hba.close();
    QString output;
    const bool ok =
        runTool(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data_, QStringLiteral("reload")}, true, &output);
    if (!ok && error)
        *error = output;
    return ok;
}

bool PostgresServer::runSql(const QString &database, const QString &sql, QString *error) const
{
    QString output;
    // -X ignores any psqlrc of the user running the test. ON_ERROR_STOP makes psql stop at the
    // first failing statement and exit with an error; otherwise it would go on and report success.
    // Connecting as the superuser keeps this working after requirePasswords().
    const bool ok = runTool(QStringLiteral("psql"),
                            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                             QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("-p"), QString::number(port_), QStringLiteral("-U"), user(),
                             QStringLiteral("-d"), database, QStringLiteral("-f"), QStringLiteral("-")},
                            false, &output, sql.toUtf8());
    if (!ok && error)
        *error = output;
    return ok;
}

} // namespace quorix::test
