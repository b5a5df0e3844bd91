// An update killed at chosen points (SIGKILL, or SIGTERM as at logout): the
// folder then runs the old version or the new verified one, never a mix and
// never a byte the signed list did not vouch for, once the next start of
// Quorix or Update has finished; nothing outside the folder changes, also
// through links planted in it.
#include "HostileServer.h"
#include "platform/FileVersion.h"
#include "platform/Gbk.h"
#include "platform/UpdateFolder.h"
#include "support/VersionedElf.h"
#include "updater/UpdateSignature.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace quorix;
using quorix::test::readFile;
using quorix::test::writeFile;
namespace sig = quorix::UpdateSignature;

namespace {

// One file of the published version. The two names differ only in the separator: the manifest has
// Help\a.htm where the folder has Help/a.htm.
struct SiteFile {
    QString name; // as in the manifest
    QString path; // below the program folder
    QByteArray content;
};

} // namespace

// The server and the key pair last for the whole run; the three temporary folders held by pointer
// are made anew for each test. The program folder lies inside outside_, next to victim.dat, which
// a link in the program folder points at, so that a write through the link or beside the folder
// shows up.
class TestUpdateInterrupted : public QObject {
    Q_OBJECT

    QTemporaryDir serverRoot_;
    std::unique_ptr<test::HostileServer> server_;
    // Signs what publish() writes; each program folder gets only the public half.
    QByteArray secretKey_;
    QByteArray publicKey_;
    std::unique_ptr<QTemporaryDir> outside_;
    std::unique_ptr<QTemporaryDir> program_;
    std::unique_ptr<QTemporaryDir> cache_;
    // Order matters: publish() numbers the files in it, site_[0] is the main program, and the
    // points in killed_data() count on new.dat coming last.
    QList<SiteFile> site_;
    QByteArray oldMain_;

    QString prog(const QString &name) const { return program_->filePath(name); }
    QString victim() const { return outside_->filePath(QStringLiteral("victim.dat")); }
    // Ends in '/' because file names are appended to it directly.
    QString download() const { return serverRoot_.filePath(QStringLiteral("site/download/")); }

    // Writes site_ as a complete signed release. The digest list covers every file and the
    // manifest, and the signature covers the list, so a file with a changed byte no longer
    // matches. Files are stored under the last part of their name, Help\a.htm as a.htm, so those
    // parts must be unique. Calling it again replaces whatever a test put there.
    void publish()
    {
        QDir(download()).removeRecursively();
        QString manifestText = QStringLiteral("[FilesList]\r\n");
        QList<sig::NamedFile> digests;
        int n = 0;
        for (const SiteFile &f : std::as_const(site_)) {
            writeFile(download() + f.name.section(QLatin1Char('\\'), -1), f.content);
            manifestText += QStringLiteral("File%1=%2\r\n").arg(++n).arg(f.name);
            digests.append({f.name, sig::Sha256(f.content), f.content.size()});
        }
        manifestText += QStringLiteral("[Version Info]\r\nQuorix=2.0.0.0\r\n");
        // The digest is taken over the GBK bytes, exactly as they are written.
        const QByteArray manifest = toGbk(manifestText);
        digests.append({QStringLiteral("NetUpdate.ini"), sig::Sha256(manifest), manifest.size()});
        const QByteArray list = sig::FormatDigestList(digests);
        writeFile(download() + QStringLiteral("NetUpdate.ini"), manifest);
        writeFile(download() + sig::kDigestListName, list);
        writeFile(download() + sig::kSignatureName, sig::Sign(list, secretKey_).toBase64() + "\n");
    }

    // Starts the updater process; it ends by itself or by the given signal.
    bool startRunner(QProcess &runner, const QStringList &extra)
    {
        runner.setProcessChannelMode(QProcess::MergedChannels);
        runner.start(QStringLiteral(UPDATE_RUNNER),
                     QStringList{program_->path() + QLatin1Char('/'), cache_->path() + QLatin1Char('/')} + extra);
        return runner.waitForStarted(10000);
    }

    // A failed QCOMPARE in these helpers marks the test failed but returns only from the helper,
    // so the caller goes on. area.dat must still be the link, and new.dat, which the old version
    // lacks, must not exist.
    void verifyOldVersion() const
    {
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), oldMain_);
        QCOMPARE(QFileInfo(prog(QStringLiteral("area.dat"))).symLinkTarget(), victim());
        QCOMPARE(readFile(prog(QStringLiteral("Help/a.htm"))), QByteArray("old page"));
        QVERIFY(!QFileInfo::exists(prog(QStringLiteral("new.dat"))));
    }

    void verifyNewVersion() const
    {
        for (const SiteFile &f : site_) {
            // Reading follows links, so the content check alone would pass if the update had
            // written through area.dat into victim.dat.
            QVERIFY2(!QFileInfo(prog(f.path)).isSymLink(), qPrintable(f.path));
            QCOMPARE(readFile(prog(f.path)), f.content);
        }
    }

    void verifyNothingLeftBehind() const
    {
        // Hidden is needed for names such as .Quorix:new, which the check for ':' is to find, and
        // System for links whose target is gone.
        QDirIterator it(program_->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY2(!it.fileName().contains(QLatin1Char(':')), qPrintable(path));
            QVERIFY2(it.fileName() != kPendingUpdateFile, qPrintable(path));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        std::tie(publicKey_, secretKey_) = sig::NewKeyPair();
        server_ = std::make_unique<test::HostileServer>(serverRoot_.path());
        QVERIFY2(server_->start(), qPrintable(server_->errorString()));
    }

    void cleanupTestCase() { server_.reset(); }

    void init()
    {
        outside_ = std::make_unique<QTemporaryDir>();
        // Placed inside outside_ so that killed() can count the neighbours: this folder and
        // victim.dat, nothing more.
        program_ = std::make_unique<QTemporaryDir>(outside_->filePath(QStringLiteral("programXXXXXX")));
        cache_ = std::make_unique<QTemporaryDir>();
        writeFile(prog(sig::kPublicKeyFile), publicKey_.toBase64() + "\n");
        writeFile(prog(QStringLiteral("SysData/Update.ini")), "[WWW]\r\nURL=" + server_->url().toUtf8() + "site/\r\n");
        oldMain_ = test::MakeVersionedElf(VersionParts{1, 0, 0, 0}, QByteArray(6000, 'o'));
        writeFile(prog(QStringLiteral("Quorix")), oldMain_);
        writeFile(victim(), "precious");
        // The update has to replace this link by a file; writing through it would change
        // victim.dat.
        QVERIFY(QFile::link(victim(), prog(QStringLiteral("area.dat"))));
        writeFile(prog(QStringLiteral("Help/a.htm")), "old page");
        site_ = {{QStringLiteral("Quorix"), QStringLiteral("Quorix"),
                  test::MakeVersionedElf(VersionParts{2, 0, 0, 0}, QByteArray(200000, 'n'))},
                 {QStringLiteral("area.dat"), QStringLiteral("area.dat"), "new data"},
                 {QStringLiteral("Help\\a.htm"), QStringLiteral("Help/a.htm"), "new page"},
                 {QStringLiteral("new.dat"), QStringLiteral("new.dat"), "brand new"}};
        publish();
    }

    void cleanup()
    {
        server_->clearRules();
        cache_.reset();
        // Goes before outside_, which contains it.
        program_.reset();
        outside_.reset();
    }

    // Six points with two rows each make twelve cases. SIGKILL is paired with a start of Quorix
    // and SIGTERM with another update. The part before ':' picks the way to die: at a status text
    // handed to the runner, or from outside during a stall.
    void killed_data()
    {
        QTest::addColumn<QString>("point");
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("nextIsUpdate"); // false: Quorix starts next
        QTest::addColumn<bool>("installed");    // the point lies after the last file went in
        const struct {
            const char *name;
            const char *point;
            bool installed;
        } points[] = {
            {"before the backup", "status:正在备份旧版本文件", false},
            {"genuine file stalls mid-way", "stall:half", false},
            {"complete unsigned file, then a stall", "stall:unsigned", false},
            {"between two installs", "status:正在安装新版本文件a.htm", false},
            {"before the last install", "status:正在安装新版本文件new.dat", false},
            {"after the last install", "status:升级完成", true},
        };
        for (const auto &p : points) {
            QTest::addRow("%s, SIGKILL, then Quorix", p.name)
                << QString::fromUtf8(p.point) << int(SIGKILL) << false << p.installed;
            QTest::addRow("%s, SIGTERM, then Update", p.name)
                << QString::fromUtf8(p.point) << int(SIGTERM) << true << p.installed;
        }
    }
    // Runs one update into its death, checks the state it leaves, lets the next start finish the
    // work, and then checks the folder and its surroundings. The record must exist exactly when
    // the last file had not gone in.
    void killed()
    {
        QFETCH(QString, point);
        QFETCH(int, signal);
        QFETCH(bool, nextIsUpdate);
        QFETCH(bool, installed);
        const QString signalName = signal == SIGKILL ? QStringLiteral("KILL") : QStringLiteral("TERM");
        QStringList extra{QStringLiteral("--signal"), signalName};
        const QString quorixPath = QStringLiteral("/site/download/Quorix");
        const qint64 size = site_[0].content.size();
        if (point == QStringLiteral("stall:half")) {
            // The main program is 200320 bytes long here, so 100160 are sent and the rest stays
            // outstanding.
            server_->setRule(quorixPath, size / 2, size, true);
        } else if (point == QStringLiteral("stall:unsigned")) {
            // Five bytes are swapped for five others inside the payload, so the size still fits
            // the signed list and only the digest differs.
            QByteArray unsignedMain = site_[0].content;
            unsignedMain.replace(1000, 5, "EVIL!");
            writeFile(download() + QStringLiteral("Quorix"), unsignedMain);
            // Announces one byte more than it sends: the client is sent the complete wrong file
            // but not the end of the answer.
            server_->setRule(quorixPath, size, size + 1, true);
        } else {
            extra << QStringLiteral("--die-at-status") << point.mid(7);
        }

        QProcess runner;
        QVERIFY(startRunner(runner, extra));
        if (point.startsWith(QStringLiteral("stall:"))) {
            // Killed from outside while the server holds back the rest.
            QTRY_VERIFY_WITH_TIMEOUT(server_->stalled().contains(quorixPath), 60000);
            // The log entry shows that the server has sent its bytes, not that the client has
            // taken them in; this gives it time to.
            QTest::qWait(300);
            // While the transfer stalls, the installed program is the old one.
            QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), oldMain_);
            ::kill(pid_t(runner.processId()), signal);
        }
        QVERIFY(runner.waitForFinished(60000));
        const QByteArray said = runner.readAll();
        // CrashExit means that a signal ended the runner; had it finished normally, the case would
        // test nothing.
        QVERIFY2(runner.exitStatus() == QProcess::CrashExit, said.constData());
        server_->clearRules();
        // Puts the genuine main program back after the unsigned case, for the update that may
        // follow.
        publish();

        // Killed before the end, the record stays for the next start.
        QCOMPARE(QFileInfo::exists(prog(kPendingUpdateFile)), !installed);
        if (point.contains(QStringLiteral("a.htm"))) {
            // Half installed: without the restore this folder would run a mix.
            QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), site_[0].content);
            QCOMPARE(readFile(prog(QStringLiteral("Help/a.htm"))), QByteArray("old page"));
        }

        if (nextIsUpdate) {
            QProcess again;
            QVERIFY(startRunner(again, {}));
            QVERIFY(again.waitForFinished(60000));
            QVERIFY2(again.exitStatus() == QProcess::NormalExit && again.exitCode() == 0, again.readAll().constData());
            verifyNewVersion();
        } else {
            // Plays the next start of Quorix. Restored is false after the last install, when the
            // new version stays.
            const UpdateRestoreResult restored = FinishInterruptedUpdate(program_->path());
            QCOMPARE(restored.Problem, QString());
            QCOMPARE(restored.Restored, !installed);
            if (installed)
                verifyNewVersion();
            else
                verifyOldVersion();
        }
        verifyNothingLeftBehind();
        QCOMPARE(readFile(victim()), QByteArray("precious"));
        QCOMPARE(QDir(outside_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
    }

    // Every entry below the program folder: a file's bytes, a link's target.
    QMap<QString, QByteArray> folderContents() const
    {
        QMap<QString, QByteArray> contents;
        QDirIterator it(program_->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            const QString relative = QDir(program_->path()).relativeFilePath(path);
            // Asked first, because isFile() follows a link and would report the target's bytes as
            // the folder's own.
            if (info.isSymLink())
                contents.insert(relative, "-> " + QFile::encodeName(info.symLinkTarget()));
            else if (info.isFile())
                contents.insert(relative, readFile(path));
            else
                contents.insert(relative, "folder");
        }
        return contents;
    }

    // Killed between writing the record beside its name and renaming it: the
    // next start removes the half-made record and touches nothing else (an
    // older record it finds is undone as usual).
    void halfMadeRecordIsRemoved_data()
    {
        QTest::addColumn<QByteArray>("halfMade");
        QTest::addColumn<bool>("olderRecord");
        QTest::newRow("first record, nothing written yet") << QByteArray() << false;
        QTest::newRow("first record, half written") << QByteArray("Quorix update in progress\nfetched Quo") << false;
        QTest::newRow("first record, whole") << QByteArray("Quorix update in progress\nfetched Quorix\n") << false;
        QTest::newRow("record of the install, over the first one")
            << QByteArray("Quorix update in progress\nfetched Quorix\nrestore Quorix\n") << true;
    }
    // Takes the expected state before any record is written, so the later comparison demands that
    // the records and the partial download go and that the backup and the user's file stay.
    void halfMadeRecordIsRemoved()
    {
        QFETCH(QByteArray, halfMade);
        QFETCH(bool, olderRecord);
        const QString halfMadeName = QLatin1Char('.') + kPendingUpdateFile + QStringLiteral(":new");
        writeFile(prog(QStringLiteral("Bak/Quorix")), oldMain_);
        writeFile(prog(QStringLiteral("notes.txt")), "the user's own file");
        QMap<QString, QByteArray> expected = folderContents();
        // This older record has no restore line: its partial main program of 5000 bytes has to go,
        // and Restored is true although no installed file had changed.
        if (olderRecord) {
            writeFile(prog(kPendingUpdateFile), "Quorix update in progress\nfetched Quorix\n");
            writeFile(prog(QStringLiteral(".Quorix:new")), site_[0].content.left(5000));
        }
        // An empty halfMade still creates the file.
        writeFile(prog(halfMadeName), halfMade);

        const UpdateRestoreResult restored = FinishInterruptedUpdate(program_->path());
        QCOMPARE(restored.Problem, QString());
        QCOMPARE(restored.Restored, olderRecord);
        QCOMPARE(folderContents(), expected);
        verifyOldVersion();
        verifyNothingLeftBehind();
        QCOMPARE(readFile(victim()), QByteArray("precious"));
    }

    // While an update runs, the start of Quorix leaves its work alone.
    void runningUpdateIsLeftAlone()
    {
        // Holds the update in the download of the main program, with 1000 bytes sent, while this
        // process looks at the folder.
        server_->setRule(QStringLiteral("/site/download/Quorix"), 1000, site_[0].content.size(), true);
        QProcess runner;
        QVERIFY(startRunner(runner, {}));
        QTRY_VERIFY_WITH_TIMEOUT(server_->stalled().contains(QStringLiteral("/site/download/Quorix")), 60000);
        const UpdateRestoreResult restored = FinishInterruptedUpdate(program_->path());
        QVERIFY(!restored.Restored);
        QCOMPARE(restored.Problem, QString());
        QVERIFY(QFileInfo::exists(prog(kPendingUpdateFile)));
        QVERIFY(QFileInfo::exists(prog(QStringLiteral(".Quorix:new"))));
        runner.kill();
        // The update must be gone before the next call, which is now expected to undo it.
        runner.waitForFinished(10000);
        QCOMPARE(FinishInterruptedUpdate(program_->path()).Restored, true);
        verifyOldVersion();
        verifyNothingLeftBehind();
    }
};

// Needs no display: the main function creates a QCoreApplication, which is enough for QProcess.
QTEST_GUILESS_MAIN(TestUpdateInterrupted)
#include "tst_updateinterrupted.moc"
