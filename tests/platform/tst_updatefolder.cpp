// The program folder as an update changes it: backups, fetched files beside
// the installed ones, installing with a record that undoes an interrupted
// install, links that are never followed, one update at a time.
#include "platform/Error.h"
#include "platform/UpdateFolder.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace quorix;
using quorix::test::readFile;
using quorix::test::writeFile;

namespace {} // namespace

// The cases share the folder that init() builds anew: a program file, a help page, and area.dat, a
// link to a file outside. That outside file is the probe: if an update ever wrote through the
// link, its text would no longer be "precious".
class TestUpdateFolder : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> outside_;
    QString dir_; // the program folder, with "/"

    QString prog(const QString &name) const { return dir_ + name; }
    QString victim() const { return outside_->filePath(QStringLiteral("victim.dat")); }

    // Lists what an unfinished update leaves behind: names with a colon and the pending-update
    // record. An empty list means the folder was tidied. Subfolders aren't searched, so a case
    // that writes to another folder must add it here.
    QStringList leftovers() const
    {
        QStringList found;
        for (const QString &folder : {dir_, dir_ + QStringLiteral("Help/"), dir_ + QStringLiteral("Bak/"),
                                      dir_ + QStringLiteral("Bak/Help/")}) {
            // Hidden and System bring in dot files and broken links, which entryList() would
            // otherwise pass over. A folder that doesn't exist, such as Bak before a backup, just
            // gives no names.
            for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System)) {
                if (name.contains(QLatin1Char(':')) || name == kPendingUpdateFile)
                    found.append(folder + name);
            }
        }
        return found;
    }

private Q_SLOTS:
    void init()
    {
        outside_ = std::make_unique<QTemporaryDir>();
        // The closing slash is needed because prog() joins folder and name without adding one.
        dir_ = outside_->filePath(QStringLiteral("program/"));
        QVERIFY(QDir().mkpath(dir_));
        writeFile(prog(QStringLiteral("Quorix")), "old program");
        writeFile(victim(), "precious");
        QVERIFY(QFile::link(victim(), prog(QStringLiteral("area.dat"))));
        writeFile(prog(QStringLiteral("Help/a.htm")), "old page");
    }

    // Deletes the program folder too, as it lies inside the temporary one.
    void cleanup() { outside_.reset(); }

    void setupProblem_data()
    {
        QTest::addColumn<QByteArray>("settings"); // empty: no file
        QTest::addColumn<QByteArray>("key");      // empty: no file
        QTest::addColumn<QStringList>("named");   // empty: set up
        const QByteArray site = "[WWW]\r\nURL=http://h/q/\r\n";
        QTest::newRow("both there") << site << QByteArray("a key") << QStringList();
        QTest::newRow("no settings file")
            << QByteArray() << QByteArray("a key") << QStringList{QStringLiteral("SysData/Update.ini")};
        // The semicolon turns the line into a comment, so the file is there but counts as having
        // no address.
        QTest::newRow("address commented out") << QByteArray("[WWW]\r\n;URL=http://h/q/\r\n") << QByteArray("a key")
                                               << QStringList{QStringLiteral("SysData/Update.ini")};
        QTest::newRow("no key") << site << QByteArray() << QStringList{QStringLiteral("SysData/UpdateKey.pub")};
        // A key file with nothing but white space is treated like a missing one.
        QTest::newRow("blank key") << site << QByteArray(" \r\n")
                                   << QStringList{QStringLiteral("SysData/UpdateKey.pub")};
    }
    void setupProblem()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, key);
        QFETCH(QStringList, named);
        if (!settings.isEmpty())
            writeFile(prog(QStringLiteral("SysData/Update.ini")), settings);
        if (!key.isEmpty())
            writeFile(prog(QStringLiteral("SysData/UpdateKey.pub")), key);
        const QString problem = UpdateSetupProblem(dir_);
        // Either both are empty or neither is: a row that names no file expects no problem at all.
        QCOMPARE(problem.isEmpty(), named.isEmpty());
        for (const QString &file : named)
            QVERIFY2(problem.contains(file), qPrintable(problem));
    }

    // A failure between two renames puts back at once what went in; a link
    // in place of a listed file comes back as the link.
    void failedInstallIsUndone()
    {
        // The order matters: a plain file, a link and a file in a subfolder come before the
        // failure, and new.dat, which has no old version, comes after it.
        const QStringList paths{QStringLiteral("Quorix"), QStringLiteral("area.dat"), QStringLiteral("Help/a.htm"),
                                QStringLiteral("new.dat")};
        {
            // The inner block destroys the folder object before the checks, so they see what
            // remains once the update is over.
            CUpdateFolder folder(dir_);
            folder.Begin(paths);
            folder.CreateBackupFolder();
            QList<CUpdateFolder::Installed> installs;
            for (const QString &path : paths) {
                // Backup() tells whether there was an old file. Install() gets that answer with
                // the path, so that undoing can tell a file to put back from one to remove.
                const bool existed = folder.Backup(path);
                QFile fetched;
                folder.CreateFetched(path, fetched);
                QVERIFY(fetched.write("new " + path.toUtf8()) > 0);
                fetched.close();
                installs.append({path, existed});
            }
            // The link itself is backed up, not the contents of the file it points to.
            QVERIFY(QFileInfo(prog(QStringLiteral("Bak/area.dat"))).isSymLink());
            QCOMPARE(readFile(prog(QStringLiteral("Bak/Help/a.htm"))), QByteArray("old page"));
            QStringList told;
            try {
                // Install() reports each path through this callback, and an exception from it
                // stops the install. Here that happens at the third of four paths.
                folder.Install(installs, [&](const QString &path) {
                    told.append(path);
                    if (path == QStringLiteral("Help/a.htm"))
                        throw Error(QStringLiteral("stopped here"));
                });
                QFAIL("the install went through");
            } catch (const Error &e) {
                // The caller gets the original error, not one about the undoing.
                QCOMPARE(e.message(), QStringLiteral("stopped here"));
            }
            QCOMPARE(told, paths.mid(0, 3));
        }
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), QByteArray("old program"));
        // Still a link and still to the same target; a copy of the contents would not do.
        QCOMPARE(QFileInfo(prog(QStringLiteral("area.dat"))).symLinkTarget(), victim());
        QCOMPARE(readFile(prog(QStringLiteral("Help/a.htm"))), QByteArray("old page"));
        QVERIFY(!QFileInfo::exists(prog(QStringLiteral("new.dat"))));
        QCOMPARE(readFile(victim()), QByteArray("precious"));
        QCOMPARE(leftovers(), QStringList());
    }

    void installAndAbandon()
    {
        CUpdateFolder folder(dir_);
        folder.Begin({QStringLiteral("area.dat"), QStringLiteral("Help/a.htm")});
        QFile fetched;
        folder.CreateFetched(QStringLiteral("area.dat"), fetched);
        fetched.write("new data");
        fetched.close();
        // The record must be on disk before Install() changes anything, or a crash halfway could
        // not be undone.
        QVERIFY(QFileInfo::exists(prog(kPendingUpdateFile)));
        // Only one of the two paths announced to Begin() is installed; the other was never fetched
        // and keeps its old page.
        folder.Install({{QStringLiteral("area.dat"), false}});
        QCOMPARE(readFile(prog(QStringLiteral("area.dat"))), QByteArray("new data"));
        // The new file takes the place of the link, so the link's target keeps its contents.
        QVERIFY(!QFileInfo(prog(QStringLiteral("area.dat"))).isSymLink());
        QCOMPARE(readFile(victim()), QByteArray("precious"));
        QCOMPARE(leftovers(), QStringList());

        // After a finished install the same object can begin another update.
        folder.Begin({QStringLiteral("Help/a.htm")});
        QFile again;
        folder.CreateFetched(QStringLiteral("Help/a.htm"), again);
        again.write("unwanted");
        again.close();
        // Giving up removes the fetched file and the record and leaves the installed page alone.
        folder.Abandon();
        QCOMPARE(readFile(prog(QStringLiteral("Help/a.htm"))), QByteArray("old page"));
        QCOMPARE(leftovers(), QStringList());
    }

    // One update at a time; the start of a program leaves a running one alone.
    void oneUpdateAtATime()
    {
        CUpdateFolder folder(dir_);
        folder.Begin({QStringLiteral("Quorix")});
        // The first object holds the folder as long as it lives, so the constructor of a second
        // one throws.
        QVERIFY_THROWS_EXCEPTION(Error, CUpdateFolder{dir_});
        const UpdateRestoreResult result = FinishInterruptedUpdate(dir_);
        QVERIFY(!result.Restored);
        QCOMPARE(result.Problem, QString());
        // The record belongs to the update still running. Had the call above carried it out or
        // deleted it, that update could no longer be undone.
        QVERIFY(QFileInfo::exists(prog(kPendingUpdateFile)));
    }

    void linkedFolders_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("path");
        QTest::newRow("Bak") << "Bak"
                             << "Quorix";
        QTest::newRow("a listed folder") << "Data"
                                         << "Data/x.dat";
    }
    void linkedFolders()
    {
        QFETCH(QString, link);
        QFETCH(QString, path);
        const QString elsewhere = outside_->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, prog(link)));
        CUpdateFolder folder(dir_);
        try {
            // Each row makes the call that would write through its link: Backup() writes into Bak,
            // and CreateFetched() writes beside the listed file.
            if (link == QStringLiteral("Bak")) {
                folder.Backup(path);
            } else {
                QFile fetched;
                folder.CreateFetched(path, fetched);
            }
            QFAIL("a write went through the link");
        } catch (const Error &e) {
            QVERIFY2(e.message().contains(link + QStringLiteral(" 是指向别处的链接")), qPrintable(e.message()));
        }
        // An error alone is not enough: nothing, not even a hidden file, may have been created
        // behind the link.
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A record that cannot be carried out is kept and said, never dropped.
    void unusableRecords_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("said");
        // The record is well formed, but init() makes no Bak folder, so there is nothing to
        // restore from and the message names Bak.
        QTest::newRow("no copy in Bak") << QByteArray("Quorix update in progress\nrestore Quorix\n") << "Bak";
        // From the program folder this path leads to the real victim.dat, so carrying out the line
        // would delete a file outside.
        QTest::newRow("a path out of the folder")
            << QByteArray("Quorix update in progress\nremove ../victim.dat\n") << "无法识别";
        QTest::newRow("not a record") << QByteArray("something else\n") << "无法识别";
    }
    void unusableRecords()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, said);
        writeFile(prog(kPendingUpdateFile), record);
        const UpdateRestoreResult result = FinishInterruptedUpdate(dir_);
        QVERIFY2(result.Problem.contains(said), qPrintable(result.Problem));
        QVERIFY(QFileInfo::exists(prog(kPendingUpdateFile)));
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), QByteArray("old program"));
        QCOMPARE(readFile(victim()), QByteArray("precious"));
        // An update does not start over such a record.
        QVERIFY_THROWS_EXCEPTION(Error, CUpdateFolder{dir_});
    }
};

QTEST_GUILESS_MAIN(TestUpdateFolder)
#include "tst_updatefolder.moc"
