// Where the program's files are: the program folder's role decides whether
// settings and data stay beside the program or go to the user's XDG folders,
// and a user of an installed package starts with the shipped defaults.
#include "platform/ProgramDir.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace quorix;
using quorix::test::readFile;
using quorix::test::writeFile;

namespace {

// Sets an environment variable for the scope, then puts it back.
class ScopedEnv {
public:
    // The old value is read in the initialiser, before the body overwrites it. Only the pointer to
    // the name is kept, so the name must outlive the object, as a string literal does.
    ScopedEnv(const char *name, const QByteArray &value) : name_(name), previous_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // qgetenv gives a null array for a variable that is not set and an empty one for a
        // variable set to nothing. Testing for null keeps the two apart, so an unset variable is
        // unset again.
        if (previous_.isNull())
            qunsetenv(name_);
        else
            qputenv(name_, previous_);
    }
    // A copy would restore the variable a second time when it is destroyed, perhaps after someone
    // else has set it.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *name_;
    QByteArray previous_;
};

// Lets the data rows name a folder without its path, which depends on the temporary root. The
// method folder() turns the value into the path.
enum class Folder { Program, Shared, Config, Data };

} // namespace

// Makes Folder usable as a test column. It has to stand at global scope and before the first use
// in addColumn or QFETCH.
Q_DECLARE_METATYPE(Folder)

class TestProgramDir : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    // Held by pointer so that init() can set the variables and cleanup() can put them back, which
    // a plain member could not do between tests.
    std::unique_ptr<ScopedEnv> config_;
    std::unique_ptr<ScopedEnv> data_;

    QString at(const QString &rel) const { return root_.filePath(rel); }
    // These paths end in a slash. The tests append file names directly and compare the folders as
    // strings, so a layout without the closing slash would fail.
    QString programDir() const { return at(QStringLiteral("usr/lib/quorix/")); }
    QString sharedDir() const { return at(QStringLiteral("usr/share/quorix/")); }
    QString configDir() const { return at(QStringLiteral("home/config/Quorix/")); }
    QString dataDir() const { return at(QStringLiteral("home/data/Quorix/")); }

    QString folder(Folder f) const
    {
        switch (f) {
        case Folder::Program:
            return programDir();
        case Folder::Shared:
            return sharedDir();
        case Folder::Config:
            return configDir();
        case Folder::Data:
            return dataDir();
        }
        // Each enumerator returns above, so this is reached only with a value outside the
        // enumeration.
        return {};
    }

    // The package's shipped files, read-only as a package installs them.
    void shipDefaults() const
    {
        for (const char *name : {"area.dat", "sysset.ini", "Quoria.ini", "SysData/Update.ini", "Customers.db"}) {
            const QString file = sharedDir() + QLatin1String(name);
            writeFile(file, "shipped " + QByteArray(name));
            // QFile::copy carries permissions over, so read-only originals show whether the user's
            // copies are made writable afterwards.
            QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        }
    }

private Q_SLOTS:
    // Qt Test calls this before each test and each data row. Both XDG variables point into the
    // temporary root, so the folders of the user who runs the tests are not touched.
    void init()
    {
        QVERIFY(root_.isValid());
        config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", at(QStringLiteral("home/config")).toLocal8Bit());
        data_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", at(QStringLiteral("home/data")).toLocal8Bit());
        QVERIFY(QDir().mkpath(programDir()));
    }

    // Runs after each row, also after a failed one. The root folder itself stays for the next row,
    // and only what lies under usr and home is removed.
    void cleanup()
    {
        config_.reset();
        data_.reset();
        QDir(programDir()).removeRecursively();
        QDir(at(QStringLiteral("usr"))).removeRecursively();
        QDir(at(QStringLiteral("home"))).removeRecursively();
        // Takes back the override set by roleDecidesWhereFilesAre(), so that it does not carry
        // over to the next row.
        setProgramDirOverride(QString());
    }

    // The first three columns describe what is laid down, the other four what must come of it. The
    // values of a row follow the order of the columns.
    void roleDecidesWhereFilesAre_data()
    {
        QTest::addColumn<bool>("areaBeside");
        QTest::addColumn<bool>("areaShared");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<ProgramFolderRole>("role");
        QTest::addColumn<Folder>("shipped");
        QTest::addColumn<Folder>("settings");
        QTest::addColumn<Folder>("data");

        // A build's bin/ or the per-user install: everything beside the program.
        QTest::newRow("program folder with its files") << true << false << false << ProgramFolderRole::Portable
                                                       << Folder::Program << Folder::Program << Folder::Program;
        QTest::newRow("empty writable folder") << false << false << false << ProgramFolderRole::Portable
                                               << Folder::Program << Folder::Program << Folder::Program;
        // A program folder with its own files wins over a package beside it.
        QTest::newRow("own files beside a package") << true << true << false << ProgramFolderRole::Portable
                                                    << Folder::Program << Folder::Program << Folder::Program;
        // The package: lib/quorix and share/quorix, even for root, who may write anywhere.
        QTest::newRow("package") << false << true << false << ProgramFolderRole::System << Folder::Shared
                                 << Folder::Config << Folder::Data;
        QTest::newRow("package, read-only")
            << false << true << true << ProgramFolderRole::System << Folder::Shared << Folder::Config << Folder::Data;
        // A complete program folder put where the user cannot write (say /opt by root).
        QTest::newRow("read-only program folder")
            << true << false << true << ProgramFolderRole::System << Folder::Program << Folder::Config << Folder::Data;
    }

    void roleDecidesWhereFilesAre()
    {
        QFETCH(bool, areaBeside);
        QFETCH(bool, areaShared);
        QFETCH(bool, readOnly);
        QFETCH(ProgramFolderRole, role);
        // The place of area.dat is the only difference in files between the rows: beside the
        // program it marks a complete program folder, under share it marks a package.
        if (areaBeside)
            writeFile(programDir() + QStringLiteral("area.dat"), "beside");
        if (areaShared)
            writeFile(sharedDir() + QStringLiteral("area.dat"), "shared");
        if (readOnly) {
            // Permissions do not hold root back, so the folder would still count as writable. The
            // package row needs no skip, because there the role follows from the shared files and
            // not from the rights.
            if (::geteuid() == 0 && !areaShared)
                QSKIP("root writes to every folder; run the tests as another user for this case");
            // The folder can still be listed and entered, but nothing can be created in it.
            QFile::setPermissions(programDir(), QFile::ReadOwner | QFile::ExeOwner);
        }
        const ProgramLayout layout = LayoutOf(programDir());
        // The functions without a layout argument work on the override, so it must be set before
        // they are called.
        setProgramDirOverride(programDir());
        const QString settingsFile = SystemSettingsFile();
        const QString dataDir = UserDataDir();
        const QString shippedDir = ShippedDir();
        // The rights are put back before the first check, because a failing QCOMPARE leaves the
        // method at once and cleanup() could not empty a read-only folder. For the same reason the
        // results are collected above and compared only afterwards.
        QFile::setPermissions(programDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QCOMPARE(layout.Role, role);
        QCOMPARE(layout.ProgramDir, programDir());
        QFETCH(Folder, shipped);
        QFETCH(Folder, settings);
        QFETCH(Folder, data);
        QCOMPARE(layout.ShippedDir, folder(shipped));
        QCOMPARE(layout.SettingsDir, folder(settings));
        QCOMPARE(layout.DataDir, folder(data));

        // What the program uses follows the same decision, made once: files
        // do not move when the folder's rights change while it runs.
        QCOMPARE(settingsFile, folder(settings) + QStringLiteral("sysset.ini"));
        QCOMPARE(dataDir, folder(data));
        QCOMPARE(shippedDir, folder(shipped));
        // Asked again now that the folder is writable. For the read-only program folder a fresh
        // decision would give Portable, as in the first row, and the data folder would move beside
        // the program.
        QCOMPARE(UserDataDir(), folder(data));
        // Only a program folder of the user's own is updated by the program.
        QCOMPARE(SystemUpdateNotice(layout).isEmpty(), role == ProgramFolderRole::Portable);
    }

    void defaultXdgFolders()
    {
        // Without the variables the XDG defaults under HOME hold the files.
        const ScopedEnv home("HOME", at(QStringLiteral("home/user")).toLocal8Bit());
        // Unset, not set to an empty value. The cleanup() method restores what was there before
        // init(), so nothing needs putting back here.
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
        // With area.dat only under share the role is System, the one that uses the XDG folders.
        writeFile(sharedDir() + QStringLiteral("area.dat"), "shared");
        const ProgramLayout layout = LayoutOf(programDir());
        QCOMPARE(layout.SettingsDir, at(QStringLiteral("home/user/.config/Quorix/")));
        QCOMPARE(layout.DataDir, at(QStringLiteral("home/user/.local/share/Quorix/")));
    }

    void firstStartFillsTheUsersFolders()
    {
        shipDefaults();
        ProgramLayout layout = LayoutOf(programDir());
        QCOMPARE(layout.Role, ProgramFolderRole::System);
        // A setting the user already has stays as it is.
        writeFile(configDir() + QStringLiteral("sysset.ini"), "mine");

        QString error;
        QVERIFY2(PrepareUserFolders(layout, &error), qPrintable(error));
        // A file that already exists is left alone, while the missing ones beside it are still
        // filled in.
        QCOMPARE(readFile(configDir() + QStringLiteral("sysset.ini")), QByteArray("mine"));
        QCOMPARE(readFile(configDir() + QStringLiteral("Quoria.ini")), QByteArray("shipped Quoria.ini"));
        QCOMPARE(readFile(configDir() + QStringLiteral("SysData/Update.ini")),
                 QByteArray("shipped SysData/Update.ini"));
        QCOMPARE(readFile(dataDir() + QStringLiteral("Customers.db")), QByteArray("shipped Customers.db"));
        // The shipped area.dat is not copied to the user's data folder.
        QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("area.dat")));
        // The copies are the user's to change, and no one else's to read.
        for (const QString &copy :
             {configDir() + QStringLiteral("Quoria.ini"), dataDir() + QStringLiteral("Customers.db")}) {
            QFile file(copy);
            // Opening for writing fails if the copy has kept the read-only rights of the shipped
            // file.
            QVERIFY2(file.open(QIODevice::ReadWrite), qPrintable(copy));
            // The mask leaves only the read rights of group and others, and none of them may be
            // set.
            QCOMPARE(file.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        }
        QCOMPARE(QFileInfo(dataDir()).permissions() & (QFile::ReadOther | QFile::ExeOther), QFile::Permissions());
        // No file ending in .new may be left in the settings folder once the copying is done.
        QVERIFY(QDir(configDir()).entryList({QStringLiteral("*.new")}, QDir::Files).isEmpty());

        // Later starts leave what the user changed.
        writeFile(configDir() + QStringLiteral("Quoria.ini"), "changed");
        // The second call stands for a later start: it must succeed with the folders already
        // filled and must not copy over the change.
        QVERIFY2(PrepareUserFolders(layout, &error), qPrintable(error));
        QCOMPARE(readFile(configDir() + QStringLiteral("Quoria.ini")), QByteArray("changed"));
    }

    void firstStartReportsWhatItCannotDo()
    {
        shipDefaults();
        // XDG_CONFIG_HOME names a file: no settings folder can be made there.
        writeFile(at(QStringLiteral("home/blocked")), "a file");
        // Covers the value set by init() until the end of this method, so it is undone before
        // cleanup() restores the original. It must be set before LayoutOf(), which takes the
        // settings folder from the variable.
        const ScopedEnv config("XDG_CONFIG_HOME", at(QStringLiteral("home/blocked")).toLocal8Bit());
        const ProgramLayout layout = LayoutOf(programDir());
        QString error;
        QVERIFY(!PrepareUserFolders(layout, &error));
        // The message must name the path, so the user can see which folder could not be made.
        QVERIFY2(error.contains(at(QStringLiteral("home/blocked"))), qPrintable(error));
    }

    void portableFolderIsLeftAlone()
    {
        // With area.dat beside the program and a writable folder the role is Portable, and
        // PrepareUserFolders() has to succeed without creating anything.
        writeFile(programDir() + QStringLiteral("area.dat"), "beside");
        const ProgramLayout layout = LayoutOf(programDir());
        QString error;
        QVERIFY(PrepareUserFolders(layout, &error));
        QVERIFY(!QFileInfo::exists(configDir()));
        QVERIFY(!QFileInfo::exists(dataDir()));
        QCOMPARE(QDir(programDir()).entryList(QDir::Files), QStringList{QStringLiteral("area.dat")});
    }

    // The command in usr/bin is expected only when the files come from a package and the link
    // exists. The last row has the link but is a program folder, so the program itself is
    // expected.
    void desktopEntriesStartTheInstalledCommand_data()
    {
        QTest::addColumn<bool>("package");
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("expected");
        QTest::newRow("package with its command") << true << true << QStringLiteral("usr/bin/quorix");
        QTest::newRow("package without the command") << true << false << QStringLiteral("usr/lib/quorix/Quorix");
        QTest::newRow("program folder") << false << true << QStringLiteral("usr/lib/quorix/Quorix");
    }

    void desktopEntriesStartTheInstalledCommand()
    {
        QFETCH(bool, package);
        QFETCH(bool, link);
        QFETCH(QString, expected);
        writeFile(programDir() + QStringLiteral("Quorix"), "program");
        writeFile((package ? sharedDir() : programDir()) + QStringLiteral("area.dat"), "data");
        if (link) {
            QVERIFY(QDir().mkpath(at(QStringLiteral("usr/bin"))));
            // A relative link target is resolved from the folder of the link, so from usr/bin it
            // leads to usr/lib/quorix/Quorix.
            QVERIFY(QFile::link(QStringLiteral("../lib/quorix/Quorix"), at(QStringLiteral("usr/bin/quorix"))));
        }
        // For the package with a link, the expected path is the link itself and not the program it
        // leads to.
        QCOMPARE(InstalledProgramCommand(LayoutOf(programDir()), programDir() + QStringLiteral("Quorix")),
                 QDir::cleanPath(at(expected)));
    }
};

QTEST_GUILESS_MAIN(TestProgramDir)
#include "tst_programdir.moc"
