// Installs this build folder for a user whose home is a temporary folder, as
// scripts/install-user.sh does it for a real user, and runs what it installed.
#include "calllog/CallLog.h"
#include "shell/AutoStart.h"

#include "support/LocalServers.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace quorix;
using quorix::test::readFile;
using quorix::test::writeFile;

namespace {

// The script is taken from the source tree through a path fixed at build time, so the test does
// not depend on the folder it is started from.
const QString kScript = QStringLiteral(QUORIX_SOURCE_DIR "/scripts/install-user.sh");
const QStringList kIconSizes{QStringLiteral("16x16"),   QStringLiteral("22x22"),  QStringLiteral("24x24"),
                             QStringLiteral("32x32"),   QStringLiteral("48x48"),  QStringLiteral("64x64"),
                             QStringLiteral("128x128"), QStringLiteral("256x256")};

// The code stays -1 unless the script ends normally, so a crash or timeout cannot be mistaken for
// one of the exit codes 0, 1 and 2 that the tests expect.
struct Run {
    int exitCode = -1;
    QString output;
};

// The line of a desktop entry that starts with key + "=".
QByteArray entryLine(const QByteArray &entry, const QByteArray &key)
{
    // The "=" is part of the match, so asking for Name does not return Name[zh_CN]. The first
    // match in the file wins whatever group it stands in, and a missing key gives an empty array.
    for (const QByteArray &line : entry.split('\n'))
        if (line.startsWith(key + '='))
            return line;
    return {};
}

// The one TCP port a program listens on; 0 while there is none.
quint16 listeningPort(const QProcess &program)
{
    const QList<quint16> ports = test::boundPorts(program.processId()).tcp;
    // Several ports also give 0, so a caller waiting for a non-zero value keeps waiting and does
    // not pick one of them at random.
    return ports.size() == 1 ? ports.first() : 0;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and home_ lives as long as the object, so
// what one test leaves there is seen by the next. installUpgradeUninstall ends with a purge, and
// installIntoAFolderOfTheUsersChoice relies on that when it checks that the default folder does
// not exist.
class TestInstall : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

    // This is the XDG default below HOME; it holds for child processes because environment()
    // removes XDG_DATA_HOME.
    QString dataHome() const { return home_.filePath(QStringLiteral(".local/share")); }
    QString entryFile() const { return dataHome() + QStringLiteral("/applications/quorix.desktop"); }

    // Children keep the rest of the environment, such as PATH. Both XDG variables must go, because
    // a value inherited from the person running the test would lead the script away from the
    // temporary home and into real folders.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home_.path());
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        return env;
    }

    Run script(const QStringList &arguments) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        // With both channels merged, a failed check prints the script's error messages along with
        // its normal output.
        p.setProcessChannelMode(QProcess::MergedChannels);
        // Arguments go to bash as a list and not as one command line, so a folder name with blanks
        // or a dollar sign arrives as a single unchanged argument.
        p.start(QStringLiteral("bash"), QStringList{kScript} + arguments);
        Run run;
        // After five minutes the script is killed. The second wait lets the process end before its
        // status is read and the QProcess is destroyed.
        if (!p.waitForFinished(300000)) {
            p.kill();
            p.waitForFinished();
        }
        // An exit code has meaning only after a normal exit; a killed script therefore reports -1.
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.output = QString::fromLocal8Bit(p.readAll());
        return run;
    }

    // Installs from the existing build without compiling again. The extra arguments come last,
    // which lets refusals() pass a second --build-dir that overrides the first.
    Run install(const QStringList &extra = {}) const
    {
        return script(
            QStringList{QStringLiteral("--no-build"), QStringLiteral("--build-dir"), QStringLiteral(QUORIX_BUILD_DIR)} +
            extra);
    }

    // The shipped files of the source's data folder, relative to it.
    static QStringList shippedDataFiles()
    {
        // The expected files are listed from the source tree, so a data file added later is
        // checked without a change here. Hidden files are left out, because the filter does not
        // ask for them.
        const QDir data(QStringLiteral(QUORIX_SOURCE_DIR "/data"));
        QStringList files;
        QDirIterator it(data.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString rel = data.relativeFilePath(it.next());
            // Build scripts and the readme live among the data but are not expected in an
            // installation.
            if (rel.endsWith(QStringLiteral("CMakeLists.txt")) || rel.endsWith(QStringLiteral(".cmake")) ||
                rel.endsWith(QStringLiteral("README.md")))
                continue;
            files << rel;
        }
        return files;
    }

    // Takes the folder as an argument because it may be the default or one chosen by the user,
    // while the desktop entry and icons are expected under dataHome() in both cases. A failed
    // QVERIFY returns from this helper only; the calling test goes on but is still reported as
    // failed.
    void checkComplete(const QString &folder)
    {
        QStringList expected = shippedDataFiles();
        expected << QStringLiteral("Quorix") << QStringLiteral("Update") << QStringLiteral("area.dat")
                 << QStringLiteral("Customers.db");
        // These two checks guard the list itself. An empty or non-recursive listing would
        // otherwise let the loop below pass after looking at very little: the first covers the top
        // level, the second a subfolder.
        QVERIFY(expected.contains(QStringLiteral("sysset.ini")));
        QVERIFY(expected.contains(QStringLiteral("Quoria.CHM/abstract_index.htm")));
        for (const QString &rel : expected)
            QVERIFY2(QFileInfo(folder + QLatin1Char('/') + rel).isFile(), qPrintable(rel));
        for (const char *program : {"Quorix", "Update"})
            QVERIFY(QFileInfo(folder + QLatin1Char('/') + QLatin1String(program)).isExecutable());
        // Comparing sizes with the built copy shows up an empty or cut-off area.dat, which an
        // existence check would let through.
        QCOMPARE(QFileInfo(folder + QStringLiteral("/area.dat")).size(),
                 QFileInfo(QStringLiteral(QUORIX_BIN_DIR "/area.dat")).size());

        // The desktop entry and the icon, where the desktop looks for them.
        QVERIFY(QFile::exists(entryFile()));
        for (const QString &size : kIconSizes)
            QVERIFY2(QFile::exists(dataHome() + QStringLiteral("/icons/hicolor/") + size +
                                   QStringLiteral("/apps/quorix.png")),
                     qPrintable(size));
        QVERIFY(QFile::exists(dataHome() + QStringLiteral("/icons/hicolor/scalable/apps/quorix.svg")));
    }

    void checkEntry(const QString &folder)
    {
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), {entryFile()});
        // The wait also fails when the validator cannot be started, so the message names the
        // package that provides it.
        QVERIFY2(validate.waitForFinished(30000), "desktop-file-validate (package desktop-file-utils)");
        const QString complaints = QString::fromLocal8Bit(validate.readAll());
        // Any output counts as a failure, so a mere warning is caught even when the exit code is
        // 0.
        QVERIFY2(validate.exitCode() == 0 && complaints.trimmed().isEmpty(), qPrintable(complaints));

        const QByteArray entry = readFile(entryFile());
        QCOMPARE(entryLine(entry, "StartupWMClass"), QByteArray("StartupWMClass=Quorix"));
        QCOMPARE(entryLine(entry, "Name[zh_CN]"), QStringLiteral("Name[zh_CN]=Quorix来电显示").toUtf8());

        // "下次自动启动" writes the same Exec and Icon for the installed program.
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        // SetAutoStart runs inside this test process, where environment() has no effect. Pointing
        // XDG_CONFIG_HOME at a scratch folder keeps the entry out of the real user's autostart
        // folder and away from the one the uninstall step looks at.
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("probe-config")).toLocal8Bit());
        QVERIFY(SetAutoStart(QStringLiteral("Quorix"), folder + QStringLiteral("/Quorix"), true));
        const QByteArray autostart = readFile(AutoStartEntryFileName(QStringLiteral("Quorix")));
        qputenv("XDG_CONFIG_HOME", previous);
        // Two missing Exec lines would compare equal, so the line has to be there before the
        // comparison means anything.
        QVERIFY(!entryLine(entry, "Exec").isEmpty());
        QCOMPARE(entryLine(entry, "Exec"), entryLine(autostart, "Exec"));
        QCOMPARE(entryLine(entry, "Icon"), entryLine(autostart, "Icon"));
    }

private Q_SLOTS:
    // The steps share one folder and depend on their order: install, run, upgrade, uninstall,
    // install over the kept files, purge. Each checks what the one before it left behind.
    void installUpgradeUninstall()
    {
        const QString folder = dataHome() + QStringLiteral("/Quorix");
        Run run = install();
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        checkComplete(folder);
        checkEntry(folder);

        // The installed program starts from its folder and finds its files:
        // with the YAC line monitored from the start, a call shows the demo
        // customer of Customers.db and is written to Phone.Log.
        QByteArray ports = "[PORTS]\r\n";
        // /dev/null is not a folder, so no path below it can exist. Mapping COM1 to COM8 there
        // keeps the program away from real serial ports of the machine.
        for (int n = 1; n <= 8; ++n)
            ports += "COM" + QByteArray::number(n) + "=/dev/null/no-such-port\r\n";
        // PORT=0 lets the system choose a free port, so the test does not clash with another
        // program; BIND and ALLOW keep the listener on the local machine.
        const QByteArray settings = "[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n[SYSTEM]\r\nAUTOSTART=1\r\n"
                                    "[YAC]\r\nENABLED=1\r\nBIND=127.0.0.1\r\nALLOW=127.0.0.1\r\nPORT=0\r\n" +
                                    ports;
        // Replaces the shipped settings. The same bytes are compared after the upgrade and after
        // the reinstallation, so neither the script nor the running program may alter them.
        writeFile(folder + QStringLiteral("/sysset.ini"), settings);
        {
            QProcess quorix;
            QProcessEnvironment env = environment();
            // Qt's offscreen platform lets the graphical program run on a machine without a
            // display.
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            QDir().mkpath(home_.filePath(QStringLiteral("runtime")));
            // The runtime folder has to be accessible to its owner alone, which is what Qt and the
            // XDG rules expect of XDG_RUNTIME_DIR.
            QFile::setPermissions(home_.filePath(QStringLiteral("runtime")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.filePath(QStringLiteral("runtime")));
            quorix.setProcessEnvironment(env);
            // Starting in the home folder and not in the installation folder shows that the
            // program finds its files without help from the working directory.
            quorix.setWorkingDirectory(home_.path());
            quorix.setProcessChannelMode(QProcess::MergedChannels);
            quorix.start(folder + QStringLiteral("/Quorix"), {});
            QVERIFY2(quorix.waitForStarted(10000), qPrintable(quorix.errorString()));
            // The YAC listener takes any free port: the one the program listens on.
            quint16 port = 0;
            // The macro evaluates the condition repeatedly, so the assignment inside it leaves the
            // port found last for the code below.
            QTRY_VERIFY_WITH_TIMEOUT((port = listeningPort(quorix)) != 0, 20000);
            // False is returned only when no connection was made, that is, before anything was
            // sent. That is why the loop below can try again without producing a second call.
            auto call = [port] {
                QTcpSocket sender;
                sender.connectToHost(QHostAddress::LocalHost, port);
                if (!sender.waitForConnected(1000))
                    return false;
                // The message is the name, a tilde and the number in UTF-8, closed by a zero byte
                // that has to be appended explicitly.
                sender.write(QStringLiteral("@CALL张伟~13901012345").toUtf8() + '\0');
                sender.waitForBytesWritten(5000);
                sender.disconnectFromHost();
                return true;
            };
            auto logged = [&folder] {
                // The log may be absent or incomplete while the program is still writing. An
                // exception then means "not yet", and the caller polls again; two records would
                // never satisfy the check.
                try {
                    const QList<CallLogRecord> log = CCallLog(folder + QLatin1Char('/')).ReadCallRecords();
                    return log.size() == 1 && log.first().Remark == QStringLiteral("张伟");
                } catch (const std::exception &) {
                    return false;
                }
            };
            // Every call that reaches the program is logged: tried until the
            // first one goes through, and not once more.
            const QDeadlineTimer listening(20000);
            bool sent = false;
            while (!(sent = call()) && !listening.hasExpired())
                QTest::qWait(100);
            QVERIFY2(sent, qPrintable(QString::fromLocal8Bit(quorix.readAll())));
            QTRY_VERIFY_WITH_TIMEOUT(logged(), 15000);
            QCOMPARE(quorix.state(), QProcess::Running);
            // The program gets no chance to save anything on exit, so the record must already be
            // on disk. Waiting for its end matters because its files are read and replaced next.
            quorix.kill();
            quorix.waitForFinished(10000);
        }
        const QByteArray callLog = readFile(folder + QStringLiteral("/Phone.Log"));
        // An empty log would make the comparison after the upgrade pass without proving anything.
        QVERIFY(!callLog.isEmpty());
        // This log is made by the test and is in no list of shipped files; it must survive both
        // the upgrade and the plain uninstall.
        writeFile(folder + QStringLiteral("/PhoneLog202612.log"), "2026-12-15 db error\r\n");

        // A file the older version shipped and this one does not is taken away.
        writeFile(folder + QStringLiteral("/Quoria.CHM/retired_page.htm"), "old");
        // The manifest holds one path per line, relative to the folder. Adding a line makes the
        // extra page look like part of the previous installation, so the upgrade finds it in the
        // old list but not among the new files. Closing the file writes the line out before the
        // script reads it.
        QFile manifest(folder + QStringLiteral("/.quorix-files"));
        QVERIFY(manifest.open(QIODevice::Append));
        manifest.write("Quoria.CHM/retired_page.htm\n");
        manifest.close();

        // Upgrade: installing again keeps the user's settings, data and logs.
        run = install();
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        checkComplete(folder);
        QCOMPARE(readFile(folder + QStringLiteral("/sysset.ini")), settings);
        QCOMPARE(readFile(folder + QStringLiteral("/Phone.Log")), callLog);
        QVERIFY(QFile::exists(folder + QStringLiteral("/PhoneLog202612.log")));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/Quoria.CHM/retired_page.htm")));

        // Uninstall: the program, its entries and an autostart entry for it go;
        // settings, data and logs stay.
        const QString autostart = home_.filePath(QStringLiteral(".config/autostart/Quorix.desktop"));
        {
            const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
            // Unlike in checkEntry, the entry must land where the script will look, in
            // .config/autostart of the temporary home. For that XDG_CONFIG_HOME has to be unset
            // and HOME redirected in this process.
            qunsetenv("XDG_CONFIG_HOME");
            const QByteArray previousHome = qgetenv("HOME");
            qputenv("HOME", home_.path().toLocal8Bit());
            QVERIFY(SetAutoStart(QStringLiteral("Quorix"), folder + QStringLiteral("/Quorix"), true));
            qputenv("HOME", previousHome);
            // A null value means the variable was not set before; it is then left unset and not
            // turned into an empty one.
            if (!previous.isNull())
                qputenv("XDG_CONFIG_HOME", previous);
        }
        QVERIFY(QFile::exists(autostart));
        run = script({QStringLiteral("--uninstall")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        // Quoria.CHM and the manifest are in the list too, so neither a leftover folder nor a
        // leftover record of the installation passes.
        for (const char *gone : {"Quorix", "Update", "area.dat", "ring.wav", "Quoria.CHM", "desktop", ".quorix-files"})
            QVERIFY2(!QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(gone)), gone);
        // The first three were installed by the script, yet they may hold the user's changes and
        // therefore stay like the logs.
        for (const char *kept : {"sysset.ini", "Quoria.ini", "Customers.db", "Phone.Log", "PhoneLog202612.log"})
            QVERIFY2(QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(kept)), kept);
        QVERIFY(!QFile::exists(entryFile()));
        QVERIFY(!QFile::exists(autostart));
        for (const QString &size : kIconSizes)
            QVERIFY(!QFile::exists(dataHome() + QStringLiteral("/icons/hicolor/") + size +
                                   QStringLiteral("/apps/quorix.png")));

        // Installing again finds the kept settings; --purge then takes everything.
        run = install();
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QCOMPARE(readFile(folder + QStringLiteral("/sysset.ini")), settings);
        run = script({QStringLiteral("--uninstall"), QStringLiteral("--purge")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        // The folder itself must be gone, along with the settings, data and logs that the plain
        // uninstall kept.
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!QFile::exists(entryFile()));
    }

    void installIntoAFolderOfTheUsersChoice()
    {
        // Blanks and shell characters in the folder's name stay part of the path.
        const QString folder = home_.filePath(QStringLiteral("My Programs/Quorix $HOME 100%"));
        Run run = install({folder});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        checkComplete(folder);
        checkEntry(folder);
        // Nothing may go to the default place as well; the first test has purged its own
        // installation from there.
        QVERIFY(!QFileInfo::exists(dataHome() + QStringLiteral("/Quorix")));

        run = script({QStringLiteral("--uninstall"), folder});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Quorix")));
        // Without --purge the settings stay in a chosen folder too.
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/sysset.ini")));
        QVERIFY(!QFile::exists(entryFile()));
    }

    void installedAsAPackage()
    {
        // The package's files, as `cpack -G DEB` lays them out, under a root of
        // their own that the program cannot write to; a user whose home is empty.
        QTemporaryDir root;
        QTemporaryDir home;
        const QString usr = root.filePath(QStringLiteral("usr"));
        {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            // Installing the component straight from the build folder gives the package's file
            // layout without building a package or needing administrator rights.
            p.start(QStringLiteral("cmake"),
                    {QStringLiteral("--install"), QStringLiteral(QUORIX_BUILD_DIR), QStringLiteral("--component"),
                     QStringLiteral("package"), QStringLiteral("--prefix"), usr});
            QVERIFY(p.waitForFinished(120000));
            QVERIFY2(p.exitCode() == 0, p.readAll().constData());
        }
        // The list must match exactly, so the Update program, which the script installs, must not
        // appear here.
        QCOMPARE(QDir(usr + QStringLiteral("/lib/quorix")).entryList(QDir::Files),
                 QStringList{QStringLiteral("Quorix")});
        // The command is a link; its target is compared with the resolved path of the program, so
        // a link that leads elsewhere fails.
        QCOMPARE(QFileInfo(usr + QStringLiteral("/bin/quorix")).symLinkTarget(),
                 QFileInfo(usr + QStringLiteral("/lib/quorix/Quorix")).canonicalFilePath());
        for (const char *shipped : {"area.dat", "carrier.dat", "ring.wav", "coming.wav", "sysset.ini", "Quoria.ini",
                                    "SysData/Update.ini", "Customers.db", "Quoria.CHM/abstract_index.htm"})
            QVERIFY2(QFileInfo(usr + QStringLiteral("/share/quorix/") + QLatin1String(shipped)).isFile(), shipped);
        for (const char *file :
             {"share/man/man1/quorix.1.gz", "share/doc/quorix/copyright", "share/icons/hicolor/48x48/apps/quorix.png"})
            QVERIFY2(QFileInfo(usr + QLatin1Char('/') + QLatin1String(file)).isFile(), file);

        // Desktop entry and AppStream metadata as the desktop's own tools read them.
        const QString entry = usr + QStringLiteral("/share/applications/quorix.desktop");
        // The entry names the bare command, without a folder, so the desktop finds it through
        // PATH.
        QCOMPARE(entryLine(readFile(entry), "Exec"), QByteArray("Exec=quorix"));
        // --no-net stops the check from depending on a network connection. In the loop below the
        // exit code alone decides, and the output serves as the failure message.
        const QList<QStringList> validators{{QStringLiteral("desktop-file-validate"), entry},
                                            {QStringLiteral("appstreamcli"), QStringLiteral("validate"),
                                             QStringLiteral("--no-net"), QStringLiteral("--pedantic"),
                                             usr + QStringLiteral("/share/metainfo/com.example.quorix.metainfo.xml")}};
        for (const QStringList &command : validators) {
            QProcess validate;
            validate.setProcessChannelMode(QProcess::MergedChannels);
            validate.start(command.first(), command.mid(1));
            QVERIFY2(validate.waitForFinished(60000),
                     qPrintable(command.first() + QStringLiteral(" (packages desktop-file-utils, appstream)")));
            const QString said = QString::fromLocal8Bit(validate.readAll());
            QVERIFY2(validate.exitCode() == 0, qPrintable(command.first() + QLatin1Char(' ') + said));
        }

        // Started through its command, the program keeps the user's files in
        // the XDG folders: settings the user has stay, the rest come from the
        // shipped defaults; the call is found in the demo customers and named
        // from area.dat, and goes to the call log and journal.
        const QString config = home.filePath(QStringLiteral(".config/Quorix/"));
        const QString data = home.filePath(QStringLiteral(".local/share/Quorix/"));
        const QByteArray settings = "[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n[SYSTEM]\r\nAUTOSTART=1\r\n"
                                    "[YAC]\r\nENABLED=1\r\nBIND=127.0.0.1\r\nALLOW=127.0.0.1\r\nPORT=0\r\n"
                                    "[PORTS]\r\nCOM1=/dev/null/no-such-port\r\n";
        // Only this file exists before the first start. Quoria.ini, SysData/Update.ini and
        // Customers.db are left out on purpose, so that their later presence shows the program
        // created them.
        writeFile(config + QStringLiteral("sysset.ini"), settings);
        QStringList before;
        // Records the names of everything under the root, hidden entries included, for comparison
        // after the run. Both lists are sorted because the iterator promises no order.
        QDirIterator all(root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
        while (all.hasNext())
            before << all.next();
        before.sort();
        QProcess chmod;
        // Removing write permission makes the tree behave like a system folder for an ordinary
        // user. Permission bits do not stop root, so the comparison of the two listings still has
        // a purpose there.
        chmod.start(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a-w"), root.path()});
        QVERIFY(chmod.waitForFinished(30000) && chmod.exitCode() == 0);
        {
            QProcess quorix;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), home.path());
            env.remove(QStringLiteral("XDG_DATA_HOME"));
            env.remove(QStringLiteral("XDG_CONFIG_HOME"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            QDir().mkpath(home.filePath(QStringLiteral("runtime")));
            QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
            quorix.setProcessEnvironment(env);
            quorix.setWorkingDirectory(home.path());
            quorix.setProcessChannelMode(QProcess::MergedChannels);
            quorix.start(usr + QStringLiteral("/bin/quorix"), {});
            QVERIFY2(quorix.waitForStarted(10000), qPrintable(quorix.errorString()));
            // The YAC listener takes any free port: the one the program listens on.
            quint16 port = 0;
            QTRY_VERIFY_WITH_TIMEOUT((port = listeningPort(quorix)) != 0, 20000);
            auto call = [port] {
                QTcpSocket sender;
                sender.connectToHost(QHostAddress::LocalHost, port);
                if (!sender.waitForConnected(1000))
                    return false;
                // The name sent differs from the one expected in the log below, so the logged name
                // has to come from looking the number up among the customers.
                sender.write(QStringLiteral("@CALL来电者~13901012345").toUtf8() + '\0');
                sender.waitForBytesWritten(5000);
                sender.disconnectFromHost();
                return true;
            };
            // Asks the sqlite3 command for "found|district" of the logged calls. Its errors do not
            // go to standard output, so a table that is not there yet gives an empty string, and
            // the caller polls again.
            auto journal = [&data] {
                QProcess sqlite;
                sqlite.start(QStringLiteral("sqlite3"), {data + QStringLiteral("CallJournal.db"),
                                                         QStringLiteral("SELECT found || '|' || district FROM calls")});
                sqlite.waitForFinished(10000);
                return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
            };
            const QDeadlineTimer listening(20000);
            bool sent = false;
            while (!(sent = call()) && !listening.hasExpired())
                QTest::qWait(100);
            QVERIFY2(sent, qPrintable(QString::fromLocal8Bit(quorix.readAll())));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(data + QStringLiteral("Phone.Log")).size() > 0, 15000);
            QTRY_VERIFY_WITH_TIMEOUT(!journal().isEmpty(), 15000);
            // Found in the demo customers; a district from area.dat.
            QVERIFY2(journal().startsWith(QStringLiteral("1|")) && journal().size() > 2, qPrintable(journal()));
            QCOMPARE(quorix.state(), QProcess::Running);
            quorix.kill();
            quorix.waitForFinished(10000);
        }
        // Write permission must come back before root goes out of scope, or QTemporaryDir could
        // not delete the tree.
        chmod.start(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), root.path()});
        QVERIFY(chmod.waitForFinished(30000) && chmod.exitCode() == 0);

        const QList<CallLogRecord> log = CCallLog(data).ReadCallRecords();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().Remark, QStringLiteral("张伟"));
        // Only the beginning is compared, so the program may add lines after the user's settings
        // but may not change or reorder them.
        QCOMPARE(readFile(config + QStringLiteral("sysset.ini")).left(settings.size()), settings);
        // A settings file the user lacked must be an exact copy of the shipped default.
        QCOMPARE(readFile(config + QStringLiteral("Quoria.ini")),
                 readFile(usr + QStringLiteral("/share/quorix/Quoria.ini")));
        QVERIFY(QFileInfo::exists(config + QStringLiteral("SysData/Update.ini")));
        QVERIFY(QFileInfo::exists(data + QStringLiteral("Customers.db")));
        QStringList after;
        QDirIterator again(root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (again.hasNext())
            after << again.next();
        after.sort();
        // Equal lists show that the run neither created nor removed anything in the installed
        // tree; contents are not compared.
        QCOMPARE(after, before);
        // Settings belong in the config folder, so no second copy may turn up beside the data.
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral(".local/share/Quorix/sysset.ini"))));
    }

    void refusals()
    {
        // Uninstalling where nothing was installed touches nothing.
        const QString folder = home_.filePath(QStringLiteral("not-quorix"));
        QVERIFY(QDir().mkpath(folder));
        // A file with the program's name but no manifest beside it must not be taken for an
        // installation, even when --purge is given.
        writeFile(folder + QStringLiteral("/Quorix"), "mine");
        Run run = script({QStringLiteral("--uninstall"), QStringLiteral("--purge"), folder});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.output.contains(QStringLiteral("no Quorix installed")));
        QCOMPARE(readFile(folder + QStringLiteral("/Quorix")), QByteArray("mine"));

        // --purge without --uninstall is answered with 2, while the refusals before and after it
        // give 1.
        run = script({QStringLiteral("--purge")});
        QCOMPARE(run.exitCode, 2);
        // This --build-dir follows the one install() passes, and the path was never created, so
        // the script has to reject it.
        run = install({QStringLiteral("--build-dir"), home_.filePath(QStringLiteral("nothing"))});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.output.contains(QStringLiteral("not a Quorix build folder")));
    }
};

// The test itself needs no display; the graphical program runs as a separate process with its own
// platform setting.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
