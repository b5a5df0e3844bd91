/*
 * Checks the desktop entry that SetAutoStart writes and removes in the autostart folder under
 * XDG_CONFIG_HOME, and the quoting that DesktopExecArgument gives the program path. That variable
 * points at a temporary folder for the run, which keeps the user's own autostart list out of it;
 * initTestCase sets it and cleanupTestCase puts the old value back. The tests share the folder and
 * the one entry name, so their order matters.
 */
#include "shell/AutoStart.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace quorix;

class tst_AutoStart : public QObject {
    Q_OBJECT

    QTemporaryDir config_;
    QByteArray oldConfigHome_;

private Q_SLOTS:
    void initTestCase()
    {
        oldConfigHome_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
    }
    void cleanupTestCase()
    {
        // qgetenv gives a null array for a variable that was not set, which differs from one set
        // to nothing; only the first is unset again.
        if (oldConfigHome_.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfigHome_);
    }

    void entryWrittenAndRemoved()
    {
        const QString entry = config_.filePath(QStringLiteral("autostart/Quorix.desktop"));
        QCOMPARE(AutoStartEntryFileName(QStringLiteral("Quorix")), entry);
        // Holds because Qt Test runs the slots in the order they are declared: execArgumentQuoting
        // leaves its entry behind and has to come later.
        QVERIFY(!QFile::exists(entry));

        QVERIFY(SetAutoStart(QStringLiteral("Quorix"), QStringLiteral("/opt/quorix/Quorix"), true));
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        QCOMPARE(lines.value(0), QByteArray("[Desktop Entry]"));
        QVERIFY(lines.contains("Type=Application"));
        QVERIFY(lines.contains("Name=Quorix"));
        QVERIFY(lines.contains("Exec=\"/opt/quorix/Quorix\""));
        f.close();

        // Adding again replaces the entry (a moved program file).
        QVERIFY(SetAutoStart(QStringLiteral("Quorix"), QStringLiteral("/srv/Quorix"), true));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("Exec=\"/srv/Quorix\"\n"));
        f.close();

        QVERIFY(SetAutoStart(QStringLiteral("Quorix"), QString(), false));
        QVERIFY(!QFile::exists(entry));
        // Removing what is not there succeeds.
        QVERIFY(SetAutoStart(QStringLiteral("Quorix"), QString(), false));
    }

    void unwritableListIsReported()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        const bool added = SetAutoStart(QStringLiteral("Quorix"), QStringLiteral("/opt/Quorix"), true);
        // Put back before the result is checked: a failing QVERIFY returns at once, and the tests
        // after it would then work in a folder already deleted.
        qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
        QVERIFY(!added);
    }

    void execArgumentQuoting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << QStringLiteral("/opt/Quorix") << QStringLiteral("\"/opt/Quorix\"");
        QTest::newRow("blank") << QStringLiteral("/home/a b/Quorix") << QStringLiteral("\"/home/a b/Quorix\"");
        QTest::newRow("chinese") << QStringLiteral("/home/张三/来电/Quorix")
                                 << QStringLiteral("\"/home/张三/来电/Quorix\"");
        // A single percent sign would start a field code in an Exec line, so %u in a path has to
        // be written %%u.
        QTest::newRow("field code") << QStringLiteral("/opt/100%u/Quorix") << QStringLiteral("\"/opt/100%%u/Quorix\"");
        // Two layers of escaping: quoting puts a backslash before $, ` and ", and the desktop
        // file's string rules then double that backslash. So $ is stored as \\$.
        QTest::newRow("shell characters") << QStringLiteral("/opt/$(rm)`x`\"q\"/Quorix")
                                          << QStringLiteral("\"/opt/\\\\$(rm)\\\\`x\\\\`\\\\\"q\\\\\"/Quorix\"");
        // The same two layers turn one backslash into two and then into four.
        QTest::newRow("backslash") << QStringLiteral("/opt/a\\b/Quorix")
                                   << QStringLiteral("\"/opt/a\\\\\\\\b/Quorix\"");
        // The line break is escaped by the string layer only, as one backslash and the letter n.
        QTest::newRow("line break") << QStringLiteral("/opt/a\nExec=evil/Quorix")
                                    << QStringLiteral("\"/opt/a\\nExec=evil/Quorix\"");
    }
    void execArgumentQuoting()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(DesktopExecArgument(path), exec);
        // The entry stays one Exec line whatever the path holds.
        QVERIFY(SetAutoStart(QStringLiteral("Quorix"), path, true));
        QFile f(AutoStartEntryFileName(QStringLiteral("Quorix")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // The search includes a real line break, so the text Exec=evil inside the last path, which
        // follows an escaped one, is not counted.
        QCOMPARE(text.count("\nExec="), 1);
        QVERIFY(text.contains("\nExec=" + exec.toUtf8() + '\n'));
    }
};

QTEST_GUILESS_MAIN(tst_AutoStart)
#include "tst_autostart.moc"
