// The update window, and an update end to end: the built programs, a site laid
// out by the publishing tool, served by nginx, installed by pressing "升级程序".
#include "platform/FileVersion.h"
#include "platform/UpdateFolder.h"
#include "support/LocalServers.h"
#include "support/TestSupport.h"
#include "updater/UpdateSignature.h"
#include "updater/ui/Frm_Main.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace quorix;
using quorix::test::readFile;
using quorix::test::writeFile;
namespace sig = quorix::UpdateSignature;

namespace {

// Returns an empty string on success, so callers compare the result with QString() and a failing
// run shows the tool's own output in the test report.
QString runTool(const QStringList &args)
{
    QProcess tool;
    // With both channels merged, the readAll() below also returns what the tool wrote to its error
    // output.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(QUORIX_PUBLISH_TOOL), args);
    // The wait gives up after 120000 ms, two minutes, and is also false when the tool could not be
    // started. The exit code is looked at only once the wait has succeeded.
    if (!tool.waitForFinished(120000) || tool.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromLocal8Bit(tool.readAll());
    return QString();
}

// QFile::copy does not overwrite, so the folder must not hold a file of this name yet. Returns
// false when either the copy or the permissions fail.
bool copyProgram(const QString &name, const QString &folder)
{
    const QString to = folder + QLatin1Char('/') + name;
    // The source's permissions are put on the copy because the copied program has to be
    // executable: the end-to-end test starts one and checks the executable bit of the other.
    return QFile::copy(QStringLiteral(QUORIX_BIN_DIR "/") + name, to) &&
           QFile::setPermissions(to, QFile::permissions(QStringLiteral(QUORIX_BIN_DIR "/") + name));
}

} // namespace

// Tests of the window against two temporary folders, one as the program folder and one as the
// cache. The simpler tests use the window alone with recorded message boxes; the later ones first
// write a key, an address and a served site, then press the update button and look at the boxes,
// the widgets and the files left in the program folder.
class TestFrmMain : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> program_;
    // Held by pointer so that init() can replace it; the assignment destroys the previous
    // QTemporaryDir, which removes that folder with its contents.
    std::unique_ptr<QTemporaryDir> cache_;

    // Builds and shows a window over the current program_ and cache_. Both paths are passed with a
    // trailing slash. Tests that need a key or an address write them under program_ before calling
    // this. The caller owns the window, and as a local it is gone before the next init() replaces
    // the folders.
    std::unique_ptr<TFrm_Main> makeWindow()
    {
        auto window = std::make_unique<TFrm_Main>(
            UpdaterSettings{program_->path() + QLatin1Char('/'), cache_->path() + QLatin1Char('/'), {}});
        window->show();
        return window;
    }

    // Looks a widget up by object name at any depth below w. The result is null when the name is
    // missing or the widget has another type, and most callers dereference it unchecked, so
    // renaming a widget in the window means changing these tests too. The widget stays owned by
    // its window.
    template <class T> static T *child(QWidget *w, const char *name) { return w->findChild<T *>(QLatin1String(name)); }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so files
    // written by one row are not seen by the next.
    void init()
    {
        program_ = std::make_unique<QTemporaryDir>();
        cache_ = std::make_unique<QTemporaryDir>();
    }

    void layoutAndTexts()
    {
        const auto w = makeWindow();
        QCOMPARE(w->windowTitle(), QStringLiteral("在线智能升级程序"));
        QCOMPARE(w->size(), QSize(434, 273));
        QCOMPARE(child<QLabel>(w.get(), "Panel1")->text(), QStringLiteral("欢迎使用升级程序"));
        // The status line is empty until an update has something to say; the failure and stop
        // tests check the texts it gets later.
        QCOMPARE(child<QLabel>(w.get(), "Label3")->text(), QString());
        QCOMPARE(child<QLabel>(w.get(), "Label1")->text(), QStringLiteral("当前进度"));
        QCOMPARE(child<QLabel>(w.get(), "Label2")->text(), QStringLiteral("整体进度"));
        QVERIFY(child<QLabel>(w.get(), "Image1"));
        // The two bars start at different places but share a right edge: 177 + 242 and 179 + 240
        // are both 419.
        QCOMPARE(child<QProgressBar>(w.get(), "PB_Cur")->geometry(), QRect(177, 102, 242, 17));
        QCOMPARE(child<QProgressBar>(w.get(), "PB_Whole")->geometry(), QRect(179, 143, 240, 18));
        auto *update = child<QPushButton>(w.get(), "btn_Update");
        auto *cancel = child<QPushButton>(w.get(), "Btn_Cancel");
        QCOMPARE(update->text(), QStringLiteral("升级程序"));
        QCOMPARE(cancel->text(), QStringLiteral("退出程序"));
        // Tab has to go straight from the update button to the leave button, with no other widget
        // between them in the focus chain.
        QCOMPARE(update->nextInFocusChain(), cancel);
        QVERIFY(update->isEnabled());
    }

    // Qt Test pairs this with leaving() by the _data suffix and runs that once per row.
    void leaving_data()
    {
        QTest::addColumn<MsgResult>("answer");
        QTest::addColumn<bool>("closed");
        QTest::newRow("Yes") << MsgResult::Yes << true;
        QTest::newRow("No") << MsgResult::No << false;
    }
    void leaving()
    {
        QFETCH(MsgResult, answer);
        QFETCH(bool, closed);
        // Declared before the window, so it is destroyed after it and is still there for whatever
        // the window does until its end.
        test::RecordingMessageBoxes boxes;
        boxes.answers = {answer};
        const auto w = makeWindow();
        child<QPushButton>(w.get(), "Btn_Cancel")->click();
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown[0].text, QStringLiteral("确认要退出程序吗？"));
        QCOMPARE(boxes.shown[0].buttons, MsgButtons::YesNo);
        // Yes has closed = true and expects an invisible window; No expects it still on the
        // screen.
        QCOMPARE(w->isVisible(), !closed);
    }

    // The update's two questions, as boxes, and what each button means to the update.
    void questions_data()
    {
        // Question and outcome are plain strings so that one table can cover two methods with
        // different results, a bool and a HalfFetchedChoice.
        QTest::addColumn<QString>("question");
        QTest::addColumn<MsgResult>("answer");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("same version, Yes") << "same version" << MsgResult::Yes << "fetch";
        QTest::newRow("same version, No") << "same version" << MsgResult::No << "leave";
        QTest::newRow("half fetched, Yes") << "half fetched" << MsgResult::Yes << "continue";
        QTest::newRow("half fetched, No") << "half fetched" << MsgResult::No << "start again";
        // Cancel appears only here, since the same-version box has just Yes and No. It must lead
        // to leaving, while No means fetching everything anew.
        QTest::newRow("half fetched, Cancel") << "half fetched" << MsgResult::Cancel << "leave";
    }
    void questions()
    {
        QFETCH(QString, question);
        QFETCH(MsgResult, answer);
        QFETCH(QString, outcome);
        test::RecordingMessageBoxes boxes;
        boxes.answers = {answer};
        const auto w = makeWindow();
        QString result;
        // Any text other than "same version" goes to the half-fetched question, so a new kind of
        // row needs its own branch.
        if (question == QStringLiteral("same version")) {
            result = w->AskFetchSameVersion() ? QStringLiteral("fetch") : QStringLiteral("leave");
        } else {
            // A value matching no case leaves result empty, and the comparison below then fails.
            switch (w->AskHalfFetched()) {
            case HalfFetchedChoice::Continue:
                result = QStringLiteral("continue");
                break;
            case HalfFetchedChoice::StartAgain:
                result = QStringLiteral("start again");
                break;
            case HalfFetchedChoice::Leave:
                result = QStringLiteral("leave");
                break;
            }
        }
        QCOMPARE(result, outcome);
        QCOMPARE(boxes.shown.size(), 1);
        const bool sameVersion = question == QStringLiteral("same version");
        QCOMPARE(boxes.shown[0].text, sameVersion ? QStringLiteral("系统已经是最新版本了，是否还要升级？")
                                                  : QStringLiteral("系统检查到原先文件未下载完毕，是否续传？"));
        QCOMPARE(boxes.shown[0].caption, QStringLiteral("系统提示"));
        QCOMPARE(boxes.shown[0].icon, MsgIcon::Question);
        QCOMPARE(boxes.shown[0].buttons, sameVersion ? MsgButtons::YesNo : MsgButtons::YesNoCancel);
    }

    // After a failure the window stays, says how it ended (not "请稍候") and
    // the button leaves again instead of offering to stop what no longer runs.
    void failedUpdateLeavesTheWindowOpen()
    {
        test::RecordingMessageBoxes boxes;
        const auto w = makeWindow(); // no site and no key: updates are not set up
        // click() calls the connected slot directly and the update runs inside it, so by the next
        // line the update has ended and its box is recorded.
        child<QPushButton>(w.get(), "btn_Update")->click();
        QVERIFY(w->isVisible());
        QCOMPARE(boxes.shown.size(), 1);
        // Only the start and the key file's path are compared, because the box says more than the
        // status line, which is checked below for the short sentence alone.
        QVERIFY2(boxes.shown[0].text.startsWith(QStringLiteral("在线升级还没有设置")), qPrintable(boxes.shown[0].text));
        QVERIFY2(boxes.shown[0].text.contains(QStringLiteral("SysData/UpdateKey.pub")),
                 qPrintable(boxes.shown[0].text));
        QCOMPARE(boxes.shown[0].caption, QStringLiteral("系统提示"));
        QCOMPARE(boxes.shown[0].icon, MsgIcon::Error);
        QCOMPARE(boxes.shown[0].buttons, MsgButtons::Ok);
        QVERIFY(child<QPushButton>(w.get(), "btn_Update")->isEnabled());
        QCOMPARE(child<QPushButton>(w.get(), "Btn_Cancel")->text(), QStringLiteral("退出程序"));
        QCOMPARE(child<QProgressBar>(w.get(), "PB_Whole")->value(), 0);
        QCOMPARE(child<QLabel>(w.get(), "Label3")->text(), QStringLiteral("在线升级还没有设置"));

        // Set only now, for the leave question. The recorder keeps the failure box as well, hence
        // last() below instead of an index of 0.
        boxes.answers = {MsgResult::No};
        child<QPushButton>(w.get(), "Btn_Cancel")->click();
        QCOMPARE(boxes.shown.last().text, QStringLiteral("确认要退出程序吗？"));
    }

    // An update from the built programs: the new Quorix is in place, runs and
    // says its new version; Bak holds the old one.
    void endToEnd()
    {
        QTemporaryDir keys;
        QTemporaryDir build;
        QTemporaryDir serverRoot;
        const QString secret = keys.filePath(QStringLiteral("update.key"));
        const QString pub = keys.filePath(QStringLiteral("UpdateKey.pub"));
        // The secret key stays in the temporary keys folder; only the public one is copied into
        // the installed folder.
        QCOMPARE(runTool({QStringLiteral("keygen"), secret, pub}), QString());

        // The installed folder, with the publisher's public key.
        const QString installed = program_->path();
        QVERIFY(copyProgram(QStringLiteral("Quorix"), installed));
        QVERIFY(copyProgram(QStringLiteral("Update"), installed));
        writeFile(installed + QStringLiteral("/SysData/UpdateKey.pub"), readFile(pub));
        // Read before the update replaces the file: the next version is derived from it, and the
        // copy in Bak must still show it at the end.
        const std::optional<VersionParts> current = ReadVersionNote(installed + QStringLiteral("/Quorix"));
        QVERIFY(current);

        // The next version's build: the same programs with a higher version.
        QVERIFY(copyProgram(QStringLiteral("Quorix"), build.path()));
        QVERIFY(copyProgram(QStringLiteral("Update"), build.path()));
        const VersionParts next{quint16((*current)[0] + 1), 0, 0, 0};
        // Both notes are written before the site is laid out, as the published files are taken
        // from this folder. They also make the build differ from the installed programs, without
        // which the byte comparisons below would prove nothing.
        QVERIFY(WriteVersionNote(build.filePath(QStringLiteral("Quorix")), next));
        QVERIFY(WriteVersionNote(build.filePath(QStringLiteral("Update")), next));
        // Lower bound for the publishing time, in whole seconds, so it has to be taken before the
        // tool runs.
        const qint64 publishing = QDateTime::currentSecsSinceEpoch();
        // The site goes into the subfolder quorix of the server root, which is why the address in
        // Update.ini ends in "quorix/".
        QCOMPARE(runTool({QStringLiteral("site"), build.path(), serverRoot.filePath(QStringLiteral("quorix")), secret}),
                 QString());

        // Started before Update.ini is written, since that file needs the address the running
        // server reports.
        test::NginxServer http(serverRoot.path());
        QVERIFY2(http.start(), qPrintable(http.errorString()));
        writeFile(installed + QStringLiteral("/SysData/Update.ini"),
                  "[WWW]\r\nURL=" + http.url().toUtf8() + "quorix/\r\n");

        test::RecordingMessageBoxes boxes;
        const auto w = makeWindow();
        child<QPushButton>(w.get(), "btn_Update")->click();
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown[0].text, QStringLiteral("恭喜，程序已经升级到最新版本"));
        QCOMPARE(boxes.shown[0].caption, QStringLiteral("系统提示"));
        QCOMPARE(boxes.shown[0].icon, MsgIcon::Information);
        QVERIFY(!w->isVisible());

        // Compared byte for byte with the build, so a truncated or half-replaced program fails
        // here.
        QCOMPARE(readFile(installed + QStringLiteral("/Quorix")), readFile(build.filePath(QStringLiteral("Quorix"))));
        QCOMPARE(readFile(installed + QStringLiteral("/Update")), readFile(build.filePath(QStringLiteral("Update"))));
        QCOMPARE(GetFileVersionText(installed + QStringLiteral("/Bak/Quorix")), VersionText(*current));
        QProcess quorix;
        quorix.start(installed + QStringLiteral("/Quorix"), {QStringLiteral("--version")});
        QVERIFY(quorix.waitForFinished(60000));
        QCOMPARE(QString::fromLatin1(quorix.readAllStandardOutput()),
                 QStringLiteral("Quorix ") + VersionText(next) + QLatin1Char('\n'));
        // Update is not run here, so its permission is checked separately.
        QVERIFY(QFileInfo(installed + QStringLiteral("/Update")).isExecutable());

        // The list says when it was published, and the folder keeps the site
        // it installed, so that neither an older one nor this one's
        // predecessors can be installed over it.
        qint64 published = -1;
        QVERIFY(sig::ParseDigestList(readFile(serverRoot.filePath(QStringLiteral("quorix/download/NetUpdate.sums"))),
                                     nullptr, &published));
        // Both bounds are inclusive because the times are whole seconds: a list published within
        // the second the test began still passes. The initial -1 would fail if the parser had left
        // it untouched.
        QVERIFY(published >= publishing && published <= QDateTime::currentSecsSinceEpoch());
        const InstalledSite site = LastInstalledSite(installed);
        QCOMPARE(site.Version, VersionText(next));
        QCOMPARE(site.Published, published);
    }

    void stopThroughTheWindow()
    {
        // This site is laid out by hand instead of by the publishing tool, with one file large
        // enough for the download to be caught midway.
        QTemporaryDir serverRoot;
        test::NginxServer http(serverRoot.path(), 20000);
        QVERIFY2(http.start(), qPrintable(http.errorString()));
        const auto [publicKey, secretKey] = sig::NewKeyPair();
        const QByteArray fresh(300000, 'n');
        const QByteArray manifest = "[FilesList]\r\nFile1=big.dat\r\n[Version Info]\r\nQuorix=2.0.0.0\r\n";
        // The list covers the manifest as well as the data file. Hashes and sizes are computed
        // from the same byte arrays that are written below, so changing a file's content needs no
        // other edit.
        const QByteArray list =
            sig::FormatDigestList({{QStringLiteral("big.dat"), sig::Sha256(fresh), fresh.size()},
                                   {QStringLiteral("NetUpdate.ini"), sig::Sha256(manifest), manifest.size()}});
        const QString download = serverRoot.filePath(QStringLiteral("download/"));
        writeFile(download + QStringLiteral("big.dat"), fresh);
        writeFile(download + QStringLiteral("NetUpdate.ini"), manifest);
        writeFile(download + sig::kDigestListName, list);
        // The signature is made over the exact bytes of the list written above, with the secret
        // key whose public half goes into the program folder.
        writeFile(download + sig::kSignatureName, sig::Sign(list, secretKey).toBase64());
        writeFile(program_->filePath(sig::kPublicKeyFile), publicKey.toBase64());
        writeFile(program_->filePath(QStringLiteral("SysData/Update.ini")),
                  "[WWW]\r\nURL=" + http.url().toUtf8() + "slow/\r\n");

        test::RecordingMessageBoxes boxes;
        const auto w = makeWindow();
        auto *bar = child<QProgressBar>(w.get(), "PB_Cur");
        QTimer press;
        press.setInterval(20);
        // Presses the button only while big.dat is under way: a maximum of 300000 singles it out
        // from the small files fetched around it, and a value above 1000 means that part of it has
        // arrived. At 20000 of 300000 it presses; at 0 it waits for the next tick.
        connect(&press, &QTimer::timeout, w.get(), [&] {
            if (bar->value() > 1000 && bar->maximum() == fresh.size()) {
                // Stopped before the click, so that no further tick presses the button again and
                // adds boxes to the two expected.
                press.stop();
                child<QPushButton>(w.get(), "Btn_Cancel")->click();
            }
        });
        // The timer must be running before the update begins, because the click below returns only
        // when the update has ended. Its ticks arrive while the update is handling events.
        press.start();
        child<QPushButton>(w.get(), "btn_Update")->click();
        QCOMPARE(boxes.shown.size(), 2);
        QCOMPARE(boxes.shown[0].text, QStringLiteral("文件还没有下载完毕，确认要中断吗？"));
        QCOMPARE(boxes.shown[1].text, QStringLiteral("升级过程中出现了错误了,错误信息如下：\r\r已被用户中断"));
        QVERIFY(w->isVisible());
        QVERIFY(child<QPushButton>(w.get(), "btn_Update")->isEnabled());
        // The stop is said on the status line as well, and nothing was left fetched.
        QCOMPARE(child<QLabel>(w.get(), "Label3")->text(), QStringLiteral("升级已被用户中断，原来的程序保持不变"));
        QCOMPARE(child<QPushButton>(w.get(), "Btn_Cancel")->text(), QStringLiteral("退出程序"));
        // Neither the final name nor the temporary one may be left behind by the interrupted
        // download.
        QVERIFY(!QFileInfo::exists(program_->filePath(QStringLiteral("big.dat"))));
        QVERIFY(!QFileInfo::exists(program_->filePath(QStringLiteral(".big.dat:new"))));
        QVERIFY(readFile(program_->filePath(QStringLiteral("Error.Log"))).contains("\r\n"));
    }
    // Update started by Quorix starts it again when it ends: after an update,
    // after a failed one, after leaving at once; monitoring again when Quorix
    // was. Started by hand, it starts nothing.
    void quorixStartsAgain_data()
    {
        QTest::addColumn<QString>("run"); // updated, failed, left
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("startedWith"); // empty: not started
        QTest::newRow("updated, was monitoring") << "updated"
                                                 << "--restart-monitoring"
                                                 << "started --monitor";
        QTest::newRow("update failed, was monitoring") << "failed"
                                                       << "--restart-monitoring"
                                                       << "started --monitor";
        // The trailing space belongs to the expected text: the script echoes "started $*", and
        // without arguments nothing follows the space.
        QTest::newRow("updated, was not monitoring") << "updated"
                                                     << "--restart"
                                                     << "started ";
        QTest::newRow("left without updating") << "left"
                                               << "--restart"
                                               << "started ";
        QTest::newRow("started by hand") << "updated" << QString() << QString();
    }
    void quorixStartsAgain()
    {
        QFETCH(QString, run);
        QFETCH(QString, argument);
        QFETCH(QString, startedWith);
        QTemporaryDir serverRoot;
        test::NginxServer http(serverRoot.path());
        QVERIFY2(http.start(), qPrintable(http.errorString()));
        // The script appends to this file, so a second start would leave two lines and fail the
        // exact comparison at the end. $* adds the arguments it was started with.
        const QString marker = program_->filePath(QStringLiteral("started.txt"));
        // A stand-in Quorix that notes its start.
        writeFile(program_->filePath(QStringLiteral("Quorix")),
                  "#!/bin/sh\necho \"started $*\" >> '" + marker.toUtf8() + "'\n");
        // The owner's execute bit is needed for the script to be started as a program.
        QVERIFY(QFile::setPermissions(program_->filePath(QStringLiteral("Quorix")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Key and address are written for all the runs. The "failed" run thus gets past the check
        // that updates are set up and fails on fetching the manifest, as nothing is laid out on
        // the server.
        const auto [publicKey, secretKey] = sig::NewKeyPair();
        writeFile(program_->filePath(sig::kPublicKeyFile), publicKey.toBase64());
        writeFile(program_->filePath(QStringLiteral("SysData/Update.ini")),
                  "[WWW]\r\nURL=" + http.url().toUtf8() + "\r\n");
        if (run == QStringLiteral("updated")) {
            const QByteArray area = "new area data";
            const QByteArray manifest = "[FilesList]\r\nFile1=area.dat\r\n[Version Info]\r\nQuorix=2.0.0.0\r\n";
            const QByteArray list =
                sig::FormatDigestList({{QStringLiteral("area.dat"), sig::Sha256(area), area.size()},
                                       {QStringLiteral("NetUpdate.ini"), sig::Sha256(manifest), manifest.size()}});
            const QString download = serverRoot.filePath(QStringLiteral("download/"));
            writeFile(download + QStringLiteral("area.dat"), area);
            writeFile(download + QStringLiteral("NetUpdate.ini"), manifest);
            writeFile(download + sig::kDigestListName, list);
            writeFile(download + sig::kSignatureName, sig::Sign(list, secretKey).toBase64());
        }

        QProcess update;
        update.setProcessChannelMode(QProcess::MergedChannels);
        // The first two arguments are the program folder and the cache folder, both with a
        // trailing slash.
        QStringList args{program_->path() + QLatin1Char('/'), cache_->path() + QLatin1Char('/')};
        if (run != QStringLiteral("left"))
            args << QStringLiteral("--press");
        // Without this check an empty string would still be passed on as an argument of its own.
        if (!argument.isEmpty())
            args << argument;
        update.start(QStringLiteral(UPDATE_PROGRAM), args);
        QVERIFY(update.waitForFinished(120000));
        const QString said = QString::fromUtf8(update.readAll());
        // The exit code means something only after a normal exit, so the status is tested first. A
        // failed update must end with 0 too; what the program printed is shown if it does not.
        QVERIFY2(update.exitStatus() == QProcess::NormalExit && update.exitCode() == 0, qPrintable(said));
        if (run == QStringLiteral("updated")) {
            QVERIFY2(said.contains(QStringLiteral("恭喜，程序已经升级到最新版本")), qPrintable(said));
            QCOMPARE(readFile(program_->filePath(QStringLiteral("area.dat"))), QByteArray("new area data"));
        } else if (run == QStringLiteral("failed")) {
            QVERIFY2(said.contains(QStringLiteral("获取升级配置文件失败")), qPrintable(said));
        }
        // That nothing starts cannot be waited for, so half a second is allowed for an unwanted
        // start to leave its mark.
        if (startedWith.isEmpty()) {
            QTest::qWait(500);
            QVERIFY(!QFileInfo::exists(marker));
            return;
        }
        // The script may still be starting when Update has ended, so the file is polled for up to
        // 20 seconds. Waiting for the newline avoids comparing a line that is not fully written.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(marker).endsWith('\n'), 20000);
        QCOMPARE(QString::fromUtf8(readFile(marker)), startedWith + QLatin1Char('\n'));
    }
};

// Provides main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestFrmMain)
#include "tst_frm_main.moc"
