// The update window, and an update end to end: the built programs, a site laid
// out by the publishing tool, served by nginx, installed by pressing "升级程序".
#include "platform/FileVersion.h"
#include "support/LocalServers.h"
#include "support/TestSupport.h"
#include "updater/UpdateSignature.h"
#include "updater/ui/Frm_Main.h"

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
namespace sig = quorix::UpdateSignature;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(bytes);
}

QString runTool(const QStringList &args)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(QUORIX_PUBLISH_TOOL), args);
    if (!tool.waitForFinished(120000) || tool.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromLocal8Bit(tool.readAll());
    return QString();
}

bool copyProgram(const QString &name, const QString &folder)
{
    const QString to = folder + QLatin1Char('/') + name;
    return QFile::copy(QStringLiteral(QUORIX_BIN_DIR "/") + name, to) &&
           QFile::setPermissions(to, QFile::permissions(QStringLiteral(QUORIX_BIN_DIR "/") + name));
}

} // namespace

class TestFrmMain : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> program_;
    std::unique_ptr<QTemporaryDir> cache_;

    std::unique_ptr<TFrm_Main> makeWindow()
    {
        auto window = std::make_unique<TFrm_Main>(
            UpdaterSettings{program_->path() + QLatin1Char('/'), cache_->path() + QLatin1Char('/'), {}});
        window->show();
        return window;
    }

    template <class T> static T *child(QWidget *w, const char *name) { return w->findChild<T *>(QLatin1String(name)); }

private Q_SLOTS:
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
        QCOMPARE(child<QLabel>(w.get(), "Label3")->text(), QString());
        QCOMPARE(child<QLabel>(w.get(), "Label1")->text(), QStringLiteral("当前进度"));
        QCOMPARE(child<QLabel>(w.get(), "Label2")->text(), QStringLiteral("整体进度"));
        QVERIFY(child<QLabel>(w.get(), "Image1"));
        QCOMPARE(child<QProgressBar>(w.get(), "PB_Cur")->geometry(), QRect(177, 102, 242, 17));
        QCOMPARE(child<QProgressBar>(w.get(), "PB_Whole")->geometry(), QRect(179, 143, 240, 18));
        auto *update = child<QPushButton>(w.get(), "btn_Update");
        auto *cancel = child<QPushButton>(w.get(), "Btn_Cancel");
        QCOMPARE(update->text(), QStringLiteral("升级程序"));
        QCOMPARE(cancel->text(), QStringLiteral("退出程序"));
        QCOMPARE(update->nextInFocusChain(), cancel);
        QVERIFY(update->isEnabled());
    }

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
        test::RecordingMessageBoxes boxes;
        boxes.answers = {answer};
        const auto w = makeWindow();
        child<QPushButton>(w.get(), "Btn_Cancel")->click();
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown[0].text, QStringLiteral("确认要退出程序吗？"));
        QCOMPARE(boxes.shown[0].buttons, MsgButtons::YesNo);
        QCOMPARE(w->isVisible(), !closed);
    }

    // The update's two questions, as boxes, and what each button means to the update.
    void questions_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<MsgResult>("answer");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("same version, Yes") << "same version" << MsgResult::Yes << "fetch";
        QTest::newRow("same version, No") << "same version" << MsgResult::No << "leave";
        QTest::newRow("half fetched, Yes") << "half fetched" << MsgResult::Yes << "continue";
        QTest::newRow("half fetched, No") << "half fetched" << MsgResult::No << "start again";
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
        if (question == QStringLiteral("same version")) {
            result = w->AskFetchSameVersion() ? QStringLiteral("fetch") : QStringLiteral("leave");
        } else {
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

    void failedUpdateLeavesTheWindowOpen()
    {
        test::RecordingMessageBoxes boxes;
        const auto w = makeWindow(); // no public key: refused at once
        child<QPushButton>(w.get(), "btn_Update")->click();
        QVERIFY(w->isVisible());
        QCOMPARE(boxes.shown.size(), 1);
        QVERIFY(boxes.shown[0].text.startsWith(QStringLiteral("获取升级配置文件失败，请梢候重试\r\r")));
        QVERIFY2(boxes.shown[0].text.contains(QStringLiteral("没有升级签名公钥")), qPrintable(boxes.shown[0].text));
        QCOMPARE(boxes.shown[0].caption, QStringLiteral("系统提示"));
        QCOMPARE(boxes.shown[0].icon, MsgIcon::Error);
        QCOMPARE(boxes.shown[0].buttons, MsgButtons::Ok);
        QVERIFY(child<QPushButton>(w.get(), "btn_Update")->isEnabled());
        QCOMPARE(child<QPushButton>(w.get(), "Btn_Cancel")->text(), QStringLiteral("中断升级"));
        QCOMPARE(child<QProgressBar>(w.get(), "PB_Whole")->value(), 0);
        QCOMPARE(child<QLabel>(w.get(), "Label3")->text(), QStringLiteral("正在获取升级配置文件,请稍候..."));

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
        QCOMPARE(runTool({QStringLiteral("keygen"), secret, pub}), QString());

        // The installed folder, with the publisher's public key.
        const QString installed = program_->path();
        QVERIFY(copyProgram(QStringLiteral("Quorix"), installed));
        QVERIFY(copyProgram(QStringLiteral("Update"), installed));
        writeFile(installed + QStringLiteral("/SysData/UpdateKey.pub"), readFile(pub));
        const std::optional<VersionParts> current = ReadVersionNote(installed + QStringLiteral("/Quorix"));
        QVERIFY(current);

        // The next version's build: the same programs with a higher version.
        QVERIFY(copyProgram(QStringLiteral("Quorix"), build.path()));
        QVERIFY(copyProgram(QStringLiteral("Update"), build.path()));
        const VersionParts next{quint16((*current)[0] + 1), 0, 0, 0};
        QVERIFY(WriteVersionNote(build.filePath(QStringLiteral("Quorix")), next));
        QVERIFY(WriteVersionNote(build.filePath(QStringLiteral("Update")), next));
        QCOMPARE(runTool({QStringLiteral("site"), build.path(), serverRoot.filePath(QStringLiteral("quorix")), secret}),
                 QString());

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

        QCOMPARE(readFile(installed + QStringLiteral("/Quorix")), readFile(build.filePath(QStringLiteral("Quorix"))));
        QCOMPARE(readFile(installed + QStringLiteral("/Update")), readFile(build.filePath(QStringLiteral("Update"))));
        QCOMPARE(GetFileVersionText(installed + QStringLiteral("/Bak/Quorix")), VersionText(*current));
        QProcess quorix;
        quorix.start(installed + QStringLiteral("/Quorix"), {QStringLiteral("--version")});
        QVERIFY(quorix.waitForFinished(60000));
        QCOMPARE(QString::fromLatin1(quorix.readAllStandardOutput()),
                 QStringLiteral("Quorix ") + VersionText(next) + QLatin1Char('\n'));
        QVERIFY(QFileInfo(installed + QStringLiteral("/Update")).isExecutable());
    }

    void stopThroughTheWindow()
    {
        QTemporaryDir serverRoot;
        test::NginxServer http(serverRoot.path(), 20000);
        QVERIFY2(http.start(), qPrintable(http.errorString()));
        const auto [publicKey, secretKey] = sig::NewKeyPair();
        const QByteArray fresh(300000, 'n');
        const QByteArray manifest = "[FilesList]\r\nFile1=big.dat\r\n[Version Info]\r\nQuorix=2.0.0.0\r\n";
        const QByteArray list = sig::FormatDigestList({{QStringLiteral("big.dat"), sig::Sha256(fresh)},
                                                       {QStringLiteral("NetUpdate.ini"), sig::Sha256(manifest)}});
        const QString download = serverRoot.filePath(QStringLiteral("download/"));
        writeFile(download + QStringLiteral("big.dat"), fresh);
        writeFile(download + QStringLiteral("NetUpdate.ini"), manifest);
        writeFile(download + sig::kDigestListName, list);
        writeFile(download + sig::kSignatureName, sig::Sign(list, secretKey).toBase64());
        writeFile(program_->filePath(sig::kPublicKeyFile), publicKey.toBase64());
        writeFile(program_->filePath(QStringLiteral("SysData/Update.ini")),
                  "[WWW]\r\nURL=" + http.url().toUtf8() + "slow/\r\n");

        test::RecordingMessageBoxes boxes;
        const auto w = makeWindow();
        auto *bar = child<QProgressBar>(w.get(), "PB_Cur");
        QTimer press;
        press.setInterval(20);
        connect(&press, &QTimer::timeout, w.get(), [&] {
            if (bar->value() > 1000 && bar->maximum() == fresh.size()) {
                press.stop();
                child<QPushButton>(w.get(), "Btn_Cancel")->click();
            }
        });
        press.start();
        child<QPushButton>(w.get(), "btn_Update")->click();
        QCOMPARE(boxes.shown.size(), 2);
        QCOMPARE(boxes.shown[0].text, QStringLiteral("文件还没有下载完毕，确认要中断吗？"));
        QCOMPARE(boxes.shown[1].text, QStringLiteral("升级过程中出现了错误了,错误信息如下：\r\r已被用户中断"));
        QVERIFY(w->isVisible());
        QVERIFY(child<QPushButton>(w.get(), "btn_Update")->isEnabled());
        QVERIFY(readFile(program_->filePath(QStringLiteral("Error.Log"))).contains("\r\n"));
    }
};

QTEST_MAIN(TestFrmMain)
#include "tst_frm_main.moc"
