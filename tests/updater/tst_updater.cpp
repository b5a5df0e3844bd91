// The updater against real servers on loopback: nginx for HTTP (ranges, HEAD,
// a throttled location), pyftpdlib for FTP (logins, SIZE, REST, active mode)
// and a Python server that stalls and sends too much.
#include "HostileServer.h"
#include "platform/FileVersion.h"
#include "platform/Gbk.h"
#include "support/LocalServers.h"
#include "support/RecordingUpdateView.h"
#include "support/TestSupport.h"
#include "support/VersionedElf.h"
#include "updater/UpdateSignature.h"
#include "updater/Updater.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <functional>

#include <algorithm>

using namespace quorix;
using quorix::test::readFile;
using quorix::test::writeFile;
using namespace std::chrono_literals;
namespace sig = quorix::UpdateSignature;

Q_DECLARE_METATYPE(std::optional<VersionParts>)
Q_DECLARE_METATYPE(quorix::HalfFetchedChoice)

namespace {

const QString kManifestFailed = QStringLiteral("获取升级配置文件失败，请梢候重试\r\r");
const QString kTransferFailed = QStringLiteral("升级过程中出现了错误了,错误信息如下：\r\r");
const QString kSameVersionQuestion = QStringLiteral("same version");
const QString kHalfFetchedQuestion = QStringLiteral("half fetched");

struct SiteFile {
    QString name; // as in the manifest
    QByteArray content;
};

QByteArray manifestFor(const QList<SiteFile> &files, const QString &version)
{
    QString text = QStringLiteral("[FilesList]\r\n");
    int n = 0;
    for (const SiteFile &f : files)
        text += QStringLiteral("File%1=%2\r\n").arg(++n).arg(f.name);
    if (!version.isEmpty())
        text += QStringLiteral("[Version Info]\r\nQuorix=%1\r\n").arg(version);
    return toGbk(text);
}

QByteArray program(const VersionParts &version, int size = 6000, char fill = 'p')
{
    return test::MakeVersionedElf(version, QByteArray(size, fill));
}

} // namespace

class TestUpdater : public QObject {
    Q_OBJECT

    QTemporaryDir serverRoot_;
    std::unique_ptr<test::NginxServer> http_;
    std::unique_ptr<test::FtpServer> ftp_;
    std::unique_ptr<test::HostileServer> hostile_;
    QByteArray publicKey_;
    QByteArray secretKey_;

    // The program folder sits in a folder of its own, so that what a file
    // named outside it would reach ("../x") is this test's alone.
    std::unique_ptr<QTemporaryDir> outside_;
    std::unique_ptr<QTemporaryDir> program_;
    std::unique_ptr<QTemporaryDir> cache_;
    std::unique_ptr<test::RecordingUpdateView> view_;
    QString error_; // what the last run() could not go on with
    // A whole transfer's time limit: this plus one second per minRate_ bytes.
    std::chrono::milliseconds deadline_ = 60s;
    qint64 minRate_ = 2048;
    // The publishing time publish() signs into the list; -1: none.
    qint64 published_ = -1;

    QString download() const { return serverRoot_.filePath(QStringLiteral("site/download/")); }
    QString prog(const QString &name) const { return program_->filePath(name); }

    // Lays out the site: the files under their file names, the manifest, the
    // digest list of `signedFiles` (default: the same files) and its signature.
    void publish(const QByteArray &manifest, const QList<SiteFile> &files,
                 std::optional<QList<SiteFile>> signedFiles = std::nullopt)
    {
        QDir(download()).removeRecursively();
        QDir().mkpath(download());
        for (const SiteFile &f : files)
            writeFile(download() + f.name.section(QLatin1Char('\\'), -1), f.content);
        QList<sig::NamedFile> digests;
        for (const SiteFile &f : signedFiles.value_or(files))
            digests.append({f.name, sig::Sha256(f.content), f.content.size()});
        digests.append({QStringLiteral("NetUpdate.ini"), sig::Sha256(manifest), manifest.size()});
        const QByteArray list = sig::FormatDigestList(digests, published_);
        writeFile(download() + QStringLiteral("NetUpdate.ini"), manifest);
        writeFile(download() + sig::kDigestListName, list);
        writeFile(download() + sig::kSignatureName, sig::Sign(list, secretKey_).toBase64() + "\n");
    }

    void publishFiles(const QList<SiteFile> &files, const QString &version)
    {
        publish(manifestFor(files, version), files);
    }

    void setSite(const QString &url)
    {
        writeFile(prog(QStringLiteral("SysData/Update.ini")), "[WWW]\r\nURL=" + url.toUtf8() + "\r\n");
    }

    std::unique_ptr<CUpdater> updater(std::chrono::seconds stall = 60s)
    {
        auto u = std::make_unique<CUpdater>(UpdaterSettings{program_->path() + QLatin1Char('/'),
                                                            cache_->path() + QLatin1Char('/'),
                                                            TransferTimeouts{5000ms, stall, deadline_, minRate_}},
                                            *view_);
        u->ReadSettings();
        return u;
    }

    bool run(std::chrono::seconds stall = 60s)
    {
        error_.clear();
        return updater(stall)->RunUpdate(QStringLiteral("正在下载新版本文件%S,请稍候..."), &error_);
    }

    // A completed update asked nothing and reported nothing.
    void verifyNothingTold() const
    {
        QCOMPARE(view_->questions, QStringList());
        QCOMPARE(view_->failures, QStringList());
        QCOMPARE(error_, QString());
    }

    // No fetched file, copy or update record stays in the program folder.
    void verifyNothingLeftBehind() const
    {
        QDirIterator it(program_->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY2(!it.fileName().contains(QLatin1Char(':')), qPrintable(path));
            QVERIFY2(it.fileName() != QStringLiteral("Update.pending"), qPrintable(path));
        }
    }

    QStringList errorLog() const
    {
        return fromGbk(readFile(prog(QStringLiteral("Error.Log")))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        std::tie(publicKey_, secretKey_) = sig::NewKeyPair();
        QVERIFY(!publicKey_.isEmpty());
        http_ = std::make_unique<test::NginxServer>(serverRoot_.path(), 20000);
        QVERIFY2(http_->start(), qPrintable(http_->errorString()));
        ftp_ = std::make_unique<test::FtpServer>(serverRoot_.path());
        QVERIFY2(ftp_->start(), qPrintable(ftp_->errorString()));
        hostile_ = std::make_unique<test::HostileServer>(serverRoot_.path());
        QVERIFY2(hostile_->start(), qPrintable(hostile_->errorString()));
    }

    void cleanupTestCase()
    {
        http_.reset();
        ftp_.reset();
        hostile_.reset();
    }

    void init()
    {
        outside_ = std::make_unique<QTemporaryDir>();
        program_ = std::make_unique<QTemporaryDir>(outside_->filePath(QStringLiteral("programXXXXXX")));
        cache_ = std::make_unique<QTemporaryDir>();
        view_ = std::make_unique<test::RecordingUpdateView>();
        deadline_ = 60s;
        minRate_ = 2048;
        published_ = -1;
        writeFile(prog(sig::kPublicKeyFile), publicKey_.toBase64() + "\n");
        setSite(http_->url() + QStringLiteral("site/"));
    }

    void cleanup()
    {
        hostile_->clearRules();
        view_.reset();
        cache_.reset();
        program_.reset();
        outside_.reset();
    }

    void siteAddress_data()
    {
        QTest::addColumn<QByteArray>("settings"); // empty: no settings file
        QTest::addColumn<QString>("downloadBase");
        QTest::newRow("no file") << QByteArray() << kDefaultSiteUrl + QStringLiteral("download/");
        QTest::newRow("key commented out")
            << QByteArray("[WWW]\r\n;URL=http://x/\r\n") << kDefaultSiteUrl + QStringLiteral("download/");
        QTest::newRow("with slash") << QByteArray("[www]\r\nurl=ftp://h/q/\r\n")
                                    << QStringLiteral("ftp://h/q/download/");
        QTest::newRow("without slash") << QByteArray("[WWW]\r\nURL=http://h/q\r\n")
                                       << QStringLiteral("http://h/qdownload/");
    }
    void siteAddress()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, downloadBase);
        QFile::remove(prog(QStringLiteral("SysData/Update.ini")));
        if (!settings.isEmpty())
            writeFile(prog(QStringLiteral("SysData/Update.ini")), settings);
        QCOMPARE(updater()->DownloadBase, downloadBase);
    }

    // Which listed program files are fetched, by installed and new version.
    void versionRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("installed"); // 0: none, 1: with the version below, 2: half transferred
        QTest::addColumn<std::optional<VersionParts>>("installedVersion");
        QTest::addColumn<QString>("newVersion");
        QTest::addColumn<bool>("fetchSame");
        QTest::addColumn<HalfFetchedChoice>("halfFetched");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<QString>("caption");

        const auto v = [](quint16 a, quint16 b, quint16 c, quint16 d) {
            return std::optional<VersionParts>(VersionParts{a, b, c, d});
        };
        const QString none;
        QTest::newRow("1.2.0.5 stays for 1.2.0.6")
            << "Quorix" << 1 << v(1, 2, 0, 5) << "1.2.0.6" << true << HalfFetchedChoice::Continue << none << false
            << "从旧版本( 1.2.0.5 )升级到新版本( 1.2.0.6 )";
        QTest::newRow("1.9.0.0 stays for 1.10.0.0")
            << "Quorix" << 1 << v(1, 9, 0, 0) << "1.10.0.0" << true << HalfFetchedChoice::Continue << none << false
            << "从旧版本( 1.9.0.0 )升级到新版本( 1.10.0.0 )";
        QTest::newRow("older is replaced")
            << "Quorix" << 1 << v(1, 1, 0, 0) << "1.2.0.0" << true << HalfFetchedChoice::Continue << none << true
            << "从旧版本( 1.1.0.0 )升级到新版本( 1.2.0.0 )";
        QTest::newRow("equal, fetched all the same")
            << "Quorix" << 1 << v(1, 2, 0, 0) << "1.2.0.0" << true << HalfFetchedChoice::Continue
            << kSameVersionQuestion << true << "从旧版本( 1.2.0.0 )升级到新版本( 1.2.0.0 )";
        QTest::newRow("equal, left as it is")
            << "Quorix" << 1 << v(1, 2, 0, 0) << "1.2.0.0" << false << HalfFetchedChoice::Continue
            << kSameVersionQuestion << false << "从旧版本( 1.2.0.0 )升级到新版本( 1.2.0.0 )";
        QTest::newRow("half transferred, continued")
            << "Quorix" << 2 << std::optional<VersionParts>() << "1.2.0.0" << true << HalfFetchedChoice::Continue
            << kHalfFetchedQuestion << true << "从旧版本升级到新版本( 1.2.0.0 )";
        QTest::newRow("half transferred, started again")
            << "Quorix" << 2 << std::optional<VersionParts>() << "1.2.0.0" << true << HalfFetchedChoice::StartAgain
            << kHalfFetchedQuestion << true << "从旧版本升级到新版本( 1.2.0.0 )";
        QTest::newRow("half transferred, left as it is")
            << "Quorix" << 2 << std::optional<VersionParts>() << "1.2.0.0" << true << HalfFetchedChoice::Leave
            << kHalfFetchedQuestion << false << "从旧版本升级到新版本( 1.2.0.0 )";
        QTest::newRow("not installed") << "Quorix" << 0 << std::optional<VersionParts>() << "1.2.0.0" << true
                                       << HalfFetchedChoice::Continue << none << true
                                       << "从旧版本升级到新版本( 1.2.0.0 )";
        QTest::newRow("Update compared with the same version")
            << "Update" << 1 << v(1, 3, 0, 0) << "1.2.0.0" << true << HalfFetchedChoice::Continue << none << false
            << "从旧版本升级到新版本( 1.2.0.0 )";
        QTest::newRow("other letter case: no comparison")
            << "quorix" << 1 << v(9, 0, 0, 0) << "1.2.0.0" << true << HalfFetchedChoice::Continue << none << true
            << "从旧版本升级到新版本( 1.2.0.0 )";
    }
    void versionRules()
    {
        QFETCH(QString, name);
        QFETCH(int, installed);
        QFETCH(std::optional<VersionParts>, installedVersion);
        QFETCH(QString, newVersion);
        QFETCH(bool, fetchSame);
        QFETCH(HalfFetchedChoice, halfFetched);
        QFETCH(QString, question);
        QFETCH(bool, fetched);
        QFETCH(QString, caption);

        const QByteArray fresh = program(VersionParts{7, 7, 7, 7}, 50000, 'n');
        QByteArray old;
        if (installed == 1)
            old = program(*installedVersion, 3000, 'o');
        if (installed == 2)
            old = fresh.left(20000); // the section headers at the end are missing
        if (installed)
            writeFile(prog(name), old);
        publishFiles({{name, fresh}}, newVersion);
        view_->fetchSameVersion = fetchSame;
        view_->halfFetched = halfFetched;
        const qsizetype before = http_->requests().size();

        QVERIFY(run());
        QCOMPARE(view_->caption, caption);
        QCOMPARE(view_->questions, question.isEmpty() ? QStringList() : QStringList{question});
        QCOMPARE(view_->failures, QStringList());
        QCOMPARE(readFile(prog(name)), fetched ? fresh : old);
        QCOMPARE(view_->wholeMaximum, 2 * 1 + 6);
        QCOMPARE(view_->wholeSteps, 2 * 1 + 3);
        if (installed)
            QCOMPARE(readFile(prog(QStringLiteral("Bak/")) + name), old);

        // A continued transfer asks for the rest from one byte before the end.
        const QStringList requests = http_->requests().mid(before);
        const QString get = QStringLiteral("GET /site/download/%1 ").arg(name);
        const QStringList gets = requests.filter(get);
        QCOMPARE(gets.size(), fetched ? 1 : 0);
        if (fetched && installed == 2 && halfFetched == HalfFetchedChoice::Continue) {
            QCOMPARE(gets.first(), get + QStringLiteral("206 \"bytes=%1-%2\"").arg(old.size() - 1).arg(fresh.size()));
            QCOMPARE(requests.filter(QStringLiteral("HEAD /site/download/%1 200").arg(name)).size(), 1);
        } else if (fetched) {
            QCOMPARE(gets.first(), get + QStringLiteral("200 \"-\""));
        }
    }

    // An older signed site served again changes nothing and says why: a site
    // is installed only when its version is not older than the installed
    // Quorix nor than the site last installed, nor, at the same version, its
    // list published earlier than that site's.
    void olderSiteIsRefused_data()
    {
        QTest::addColumn<QString>("installedMain"); // before both updates
        QTest::addColumn<QString>("first");         // the site installed first; empty: none
        QTest::addColumn<qint64>("firstTime");      // its publishing time; -1: none
        QTest::addColumn<bool>("firstListsMain");
        QTest::addColumn<QString>("second");
        QTest::addColumn<qint64>("secondTime");
        QTest::addColumn<QString>("refusal"); // empty: installed
        QTest::newRow("3.1 site after 3.2") << "3.1.0.0"
                                            << "3.2.0.0" << 2000LL << true << "3.1.0.0" << 1000LL
                                            << "升级网站上的版本（3.1.0.0）比已安装的 Quorix（3.2.0.0）旧";
        QTest::newRow("3.1 site after a 3.2 site of data files only")
            << "3.0.0.0"
            << "3.2.0.0" << 2000LL << false << "3.1.0.0" << 3000LL
            << "升级网站上的版本（3.1.0.0）比上次升级安装的版本（3.2.0.0）旧";
        QTest::newRow("3.1 site over a 3.2 installed otherwise")
            << "3.2.0.0" << QString() << -1LL << false << "3.1.0.0" << 1000LL
            << "升级网站上的版本（3.1.0.0）比已安装的 Quorix（3.2.0.0）旧";
        QTest::newRow("same version published earlier")
            << "3.0.0.0"
            << "3.2.0.0" << 2000LL << true << "3.2.0.0" << 1000LL << "比上次升级安装的同一版本（发布于 ";
        QTest::newRow("same version without a time after one with")
            << "3.0.0.0"
            << "3.2.0.0" << 2000LL << true << "3.2.0.0" << -1LL << "升级网站上的版本 3.2.0.0 没有写明发布时间";
        QTest::newRow("same version published later")
            << "3.0.0.0"
            << "3.2.0.0" << 2000LL << true << "3.2.0.0" << 3000LL << QString();
        QTest::newRow("same version, neither with a time")
            << "3.0.0.0"
            << "3.2.0.0" << -1LL << true << "3.2.0.0" << -1LL << QString();
        QTest::newRow("newer version published earlier")
            << "3.0.0.0"
            << "3.2.0.0" << 2000LL << true << "3.3.0.0" << 1000LL << QString();
        QTest::newRow("1.10 after 1.9") << "1.0.0.0"
                                        << "1.9.0.0" << 2000LL << true << "1.10.0.0" << 1000LL << QString();
    }
    void olderSiteIsRefused()
    {
        QFETCH(QString, installedMain);
        QFETCH(QString, first);
        QFETCH(qint64, firstTime);
        QFETCH(bool, firstListsMain);
        QFETCH(QString, second);
        QFETCH(qint64, secondTime);
        QFETCH(QString, refusal);
        const auto parts = [](const QString &text) {
            const QStringList p = text.split(QLatin1Char('.'));
            return VersionParts{quint16(p[0].toUInt()), quint16(p[1].toUInt()), quint16(p[2].toUInt()),
                                quint16(p[3].toUInt())};
        };
        writeFile(prog(QStringLiteral("Quorix")), program(parts(installedMain)));
        QByteArray data = "data as shipped";
        writeFile(prog(QStringLiteral("area.dat")), data);
        if (!first.isEmpty()) {
            QList<SiteFile> files{{QStringLiteral("area.dat"), "data of " + first.toUtf8()}};
            if (firstListsMain)
                files.prepend({QStringLiteral("Quorix"), program(parts(first), 7000, 'f')});
            published_ = firstTime;
            publishFiles(files, first);
            QVERIFY2(run(), qPrintable(view_->failures.join(u'|') + error_));
            data = files.last().content;
            QCOMPARE(readFile(prog(QStringLiteral("area.dat"))), data);
        }
        const QByteArray main = readFile(prog(QStringLiteral("Quorix")));

        view_ = std::make_unique<test::RecordingUpdateView>();
        published_ = secondTime;
        const QList<SiteFile> files{{QStringLiteral("Quorix"), program(parts(second), 8000, 's')},
                                    {QStringLiteral("area.dat"), "data of " + second.toUtf8()}};
        publishFiles(files, second);
        const qsizetype before = http_->requests().size();
        const bool completed = run();
        if (refusal.isEmpty()) {
            QVERIFY2(completed, qPrintable(view_->failures.join(u'|') + error_));
            QCOMPARE(readFile(prog(QStringLiteral("area.dat"))), files[1].content);
            return;
        }
        QVERIFY(!completed);
        QCOMPARE(view_->failures.size(), 1);
        QVERIFY2(view_->failures[0].contains(refusal), qPrintable(view_->failures[0]));
        QVERIFY2(view_->failures[0].contains(QStringLiteral("旧的升级网站不能把程序或数据换回旧版本")),
                 qPrintable(view_->failures[0]));
        QCOMPARE(view_->statuses.last(), QStringLiteral("升级网站上的版本比已安装的旧，程序没有改动"));
        QCOMPARE(readFile(prog(QStringLiteral("area.dat"))), data);
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), main);
        QCOMPARE(http_->requests().mid(before).filter(QStringLiteral("GET /site/download/area.dat")).size(), 0);
        QVERIFY(errorLog().constLast().contains(refusal));
        verifyNothingLeftBehind();
    }

    // Nothing is backed up or fetched when the manifest cannot be trusted.
    void manifestRefused_data()
    {
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("message");
        QTest::newRow("unreadable public key") << "bad key"
                                               << "升级签名公钥";
        QTest::newRow("bad signature") << "bad signature"
                                       << "升级文件清单的签名不对";
        QTest::newRow("manifest changed after signing") << "manifest changed"
                                                        << "升级配置文件与签名的文件清单不符";
        QTest::newRow("no version") << "no version"
                                    << "升级配置文件中没有新版本号";
        QTest::newRow("name leaving the folder") << "name:..\\x"
                                                 << "文件名不安全";
        // The update's own names: listed, they could never be installed.
        QTest::newRow("name of the update record") << "name:Update.pending"
                                                   << "Update.pending 是升级程序自己的升级记录";
        QTest::newRow("name of the record's side file") << "name:.Update.pending:new"
                                                        << "不允许\"/\"或\":\"";
        QTest::newRow("file in the backup folder") << "name:Bak\\x.dat"
                                                   << "Bak 是升级程序自己的备份文件夹";
        QTest::newRow("nothing published") << "404"
                                           << "HTTP 404";
    }
    void manifestRefused()
    {
        QFETCH(QString, breakage);
        QFETCH(QString, message);
        const QByteArray old = program(VersionParts{1, 0, 0, 0});
        writeFile(prog(QStringLiteral("Quorix")), old);
        const QList<SiteFile> files{{QStringLiteral("Quorix"), program(VersionParts{2, 0, 0, 0})},
                                    {QStringLiteral("area.dat"), "new data"}};
        if (breakage.startsWith(QStringLiteral("name:"))) {
            const QList<SiteFile> unsafe{files[0], {breakage.mid(5), "outside"}};
            publish(manifestFor(unsafe, QStringLiteral("2.0.0.0")), unsafe);
        } else if (breakage == QStringLiteral("no version")) {
            publish(manifestFor(files, QString()), files);
        } else {
            publishFiles(files, QStringLiteral("2.0.0.0"));
        }
        if (breakage == QStringLiteral("bad key"))
            writeFile(prog(sig::kPublicKeyFile), "not a key\n");
        if (breakage == QStringLiteral("bad signature")) {
            const QByteArray other = sig::NewKeyPair().second;
            writeFile(download() + sig::kSignatureName,
                      sig::Sign(readFile(download() + sig::kDigestListName), other).toBase64());
        }
        if (breakage == QStringLiteral("manifest changed"))
            writeFile(download() + QStringLiteral("NetUpdate.ini"), manifestFor(files, QStringLiteral("2.0.0.1")));
        if (breakage == QStringLiteral("404"))
            QDir(download()).removeRecursively();

        QVERIFY(!run());
        QCOMPARE(view_->failures.size(), 1);
        QVERIFY2(view_->failures[0].startsWith(kManifestFailed), qPrintable(view_->failures[0]));
        QVERIFY2(view_->failures[0].contains(message), qPrintable(view_->failures[0]));
        const QStringList log = errorLog();
        QCOMPARE(log.size(), 1);
        QVERIFY(log[0].contains(QStringLiteral(": 获取升级配置文件失败，错误信息如下:")));
        QVERIFY(log[0].contains(message));
        QCOMPARE(view_->statuses.last(), QStringLiteral("没有取得升级配置文件，程序没有改动"));
        QVERIFY(!QFileInfo::exists(prog(QStringLiteral("Bak"))));
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), old);
        QVERIFY(!QFileInfo::exists(prog(QStringLiteral("area.dat"))));
        QVERIFY(!QFileInfo::exists(program_->path() + QStringLiteral("/../x")));
    }

    // A file that fails its transfer or its check is not installed, and the
    // main program is put back from Bak.
    void fileRefused_data()
    {
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("message");
        QTest::newRow("tampered file") << "tampered"
                                       << "文件 area.dat 与签名的文件清单不符";
        QTest::newRow("file not in the signed list") << "unlisted"
                                                     << "签名的文件清单中没有 area.dat";
        QTest::newRow("file missing on the site") << "missing"
                                                  << "HTTP 404";
    }
    void fileRefused()
    {
        QFETCH(QString, breakage);
        QFETCH(QString, message);
        const QByteArray oldMain = program(VersionParts{1, 0, 0, 0});
        writeFile(prog(QStringLiteral("Quorix")), oldMain);
        writeFile(prog(QStringLiteral("area.dat")), "old data");
        const QList<SiteFile> files{{QStringLiteral("Quorix"), program(VersionParts{2, 0, 0, 0})},
                                    {QStringLiteral("area.dat"), "new data"}};
        if (breakage == QStringLiteral("unlisted"))
            publish(manifestFor(files, QStringLiteral("2.0.0.0")), files, QList<SiteFile>{files[0]});
        else
            publishFiles(files, QStringLiteral("2.0.0.0"));
        if (breakage == QStringLiteral("tampered"))
            writeFile(download() + QStringLiteral("area.dat"), "evil data");
        if (breakage == QStringLiteral("missing"))
            QFile::remove(download() + QStringLiteral("area.dat"));

        QVERIFY(!run());
        QCOMPARE(view_->failures.size(), 1);
        QVERIFY2(view_->failures[0].startsWith(kTransferFailed), qPrintable(view_->failures[0]));
        QVERIFY2(view_->failures[0].contains(message), qPrintable(view_->failures[0]));
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), oldMain);
        QCOMPARE(readFile(prog(QStringLiteral("area.dat"))), QByteArray("old data"));
        const QStringList log = errorLog();
        QCOMPARE(log.size(), 1);
        QVERIFY(log[0].contains(QStringLiteral(": 升级过程中出现了错误了,错误信息如下：")));
        QVERIFY(log[0].contains(message));
        QCOMPARE(view_->statuses.last(), QStringLiteral("升级没有完成，原来的程序保持不变"));
        verifyNothingLeftBehind();
    }

    void newFileFailingItsCheckIsRemoved()
    {
        const QList<SiteFile> files{{QStringLiteral("new.dat"), "good"}};
        publishFiles(files, QStringLiteral("2.0.0.0"));
        writeFile(download() + QStringLiteral("new.dat"), "evil");
        QVERIFY(!run());
        QVERIFY(!QFileInfo::exists(prog(QStringLiteral("new.dat"))));
    }

    void emptyFileList()
    {
        publishFiles({}, QStringLiteral("2.0.0.0"));
        QVERIFY(run());
        verifyNothingTold();
        QCOMPARE(view_->wholeSteps, 3);
        QVERIFY(QFileInfo(prog(QStringLiteral("Bak"))).isDir());
        // The manifest's local copy: the body followed by CR LF.
        QCOMPARE(readFile(cache_->filePath(QStringLiteral("NetUpdate.ini"))),
                 manifestFor({}, QStringLiteral("2.0.0.0")) + "\r\n");
    }

    void capitalScheme()
    {
        setSite(http_->url().toUpper() + QStringLiteral("site/"));
        publishFiles({{QStringLiteral("a.dat"), "A"}}, QStringLiteral("2.0.0.0"));
        QVERIFY(run());
        QCOMPARE(readFile(prog(QStringLiteral("a.dat"))), QByteArray("A"));
    }

    void folderEntriesStayInTheirFolder()
    {
        writeFile(prog(QStringLiteral("Help/index.htm")), "old page");
        publishFiles({{QStringLiteral("Help\\index.htm"), "new page"}, {QStringLiteral("数据\\号码.dat"), "numbers"}},
                     QStringLiteral("2.0.0.0"));
        QVERIFY(run());
        QCOMPARE(readFile(prog(QStringLiteral("Help/index.htm"))), QByteArray("new page"));
        QCOMPARE(readFile(prog(QStringLiteral("数据/号码.dat"))), QByteArray("numbers"));
        QCOMPARE(readFile(prog(QStringLiteral("Bak/Help/index.htm"))), QByteArray("old page"));
        QVERIFY(!QFileInfo::exists(prog(QStringLiteral("index.htm"))));
    }

    void longerOldFileIsReplacedExactly_data()
    {
        QTest::addColumn<bool>("overFtp");
        QTest::newRow("HTTP") << false;
        QTest::newRow("FTP") << true;
    }
    void longerOldFileIsReplacedExactly()
    {
        QFETCH(bool, overFtp);
        if (overFtp)
            setSite(QStringLiteral("ftp://quorix:s3cret@127.0.0.1:%1/site/").arg(ftp_->port()));
        writeFile(prog(QStringLiteral("area.dat")), QByteArray(100000, 'o'));
        publishFiles({{QStringLiteral("area.dat"), "short"}}, QStringLiteral("2.0.0.0"));
        QVERIFY(run());
        QCOMPARE(readFile(prog(QStringLiteral("area.dat"))), QByteArray("short"));
    }

    void executableModes()
    {
        writeFile(prog(QStringLiteral("Quorix")), program(VersionParts{1, 0, 0, 0}));
        QFile::setPermissions(prog(QStringLiteral("Quorix")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                  QFile::ReadGroup | QFile::ExeGroup);
        const QList<SiteFile> files{{QStringLiteral("Quorix"), program(VersionParts{2, 0, 0, 0})},
                                    {QStringLiteral("Update"), program(VersionParts{2, 0, 0, 0}, 100, 'u')},
                                    {QStringLiteral("area.dat"), "data"}};
        publishFiles(files, QStringLiteral("2.0.0.0"));
        QVERIFY(run());
        auto mode = [this](const char *name) {
            struct stat st {};
            ::stat(QFile::encodeName(prog(QLatin1String(name))).constData(), &st);
            return st.st_mode & 07777;
        };
        QCOMPARE(mode("Quorix"), 0750u);
        QCOMPARE(mode("Update"), 0755u);
        QCOMPARE(mode("area.dat") & 0111, 0u);
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), files[0].content);
    }

    // The running updater cannot be written in place; its replacement is
    // renamed over it and the running copy keeps the old file.
    void runningUpdaterIsReplacedByRename()
    {
        const QString updaterPath = prog(QStringLiteral("Update"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), updaterPath));
        QFile::setPermissions(updaterPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                               QFile::ExeGroup);
        const QByteArray old = readFile(updaterPath);
        QProcess running;
        running.start(updaterPath, {QStringLiteral("30")});
        QVERIFY(running.waitForStarted());
        // Writing into it fails, as on the original system.
        QFile inPlace(updaterPath);
        QVERIFY(!inPlace.open(QIODevice::WriteOnly | QIODevice::Append));

        const QByteArray fresh = program(VersionParts{2, 0, 0, 0}, 8000, 'u');
        publishFiles({{QStringLiteral("Update"), fresh}}, QStringLiteral("2.0.0.0"));
        const bool completed = run();
        running.kill();
        running.waitForFinished();
        QVERIFY(completed);
        // /bin/sleep has no version note; no continue question for the updater.
        verifyNothingTold();
        QCOMPARE(readFile(updaterPath), fresh);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(updaterPath).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0750u);
        QCOMPARE(readFile(prog(QStringLiteral("Bak/Update"))), old);
        QCOMPARE(QDir(program_->path()).entryList({QStringLiteral(".Update*")}, QDir::Hidden | QDir::Files),
                 QStringList());
    }

    void stopDuringHttpTransfer()
    {
        setSite(http_->url() + QStringLiteral("slow/site/"));
        const QByteArray oldMain = program(VersionParts{1, 0, 0, 0});
        writeFile(prog(QStringLiteral("Quorix")), oldMain);
        publishFiles({{QStringLiteral("Quorix"), program(VersionParts{2, 0, 0, 0}, 200000)}},
                     QStringLiteral("2.0.0.0"));
        view_->onWork = [](qint64 done) { return done < 5000; };
        QVERIFY(!run());
        QCOMPARE(view_->failures, QStringList{kTransferFailed + QStringLiteral("已被用户中断")});
        QCOMPARE(view_->statuses.last(), QStringLiteral("升级已被用户中断，原来的程序保持不变"));
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), oldMain);
        verifyNothingLeftBehind();
        const QStringList log = errorLog();
        QCOMPARE(log.size(), 1);
        QVERIFY(log[0].endsWith(QStringLiteral(": 升级过程中出现了错误了,错误信息如下：已被用户中断")));
    }

    // Over FTP a stop is reported and undone the same way.
    void stopDuringFtpTransfer()
    {
        test::FtpServer slow(serverRoot_.path(), test::FtpServer::Options{20000, true});
        QVERIFY2(slow.start(), qPrintable(slow.errorString()));
        setSite(QStringLiteral("ftp://127.0.0.1:%1/site/").arg(slow.port()));
        const QByteArray oldMain = program(VersionParts{1, 0, 0, 0});
        writeFile(prog(QStringLiteral("Quorix")), oldMain);
        publishFiles({{QStringLiteral("Quorix"), program(VersionParts{2, 0, 0, 0}, 200000)}},
                     QStringLiteral("2.0.0.0"));
        view_->onWork = [](qint64 done) { return done < 5000; };
        QVERIFY(!run());
        QCOMPARE(view_->failures, QStringList{kTransferFailed + QStringLiteral("已被用户中断")});
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), oldMain);
        QCOMPARE(errorLog().size(), 1);
    }

    void serverDiesMidTransfer()
    {
        test::NginxServer dying(serverRoot_.path(), 20000);
        QVERIFY2(dying.start(), qPrintable(dying.errorString()));
        setSite(dying.url() + QStringLiteral("slow/site/"));
        const QByteArray oldMain = program(VersionParts{1, 0, 0, 0});
        writeFile(prog(QStringLiteral("Quorix")), oldMain);
        publishFiles({{QStringLiteral("Quorix"), program(VersionParts{2, 0, 0, 0}, 200000)}},
                     QStringLiteral("2.0.0.0"));
        view_->onWork = [&dying](qint64 done) {
            if (done > 5000)
                dying.stop();
            return true;
        };
        QVERIFY(!run());
        QCOMPARE(view_->failures.size(), 1);
        QVERIFY(view_->failures[0].startsWith(kTransferFailed));
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), oldMain);
        QCOMPARE(errorLog().size(), 1);
    }

    // https addresses are checked against the system's certificates.
    void httpsWithUntrustedCertificateIsRefused()
    {
        test::NginxServer https(serverRoot_.path());
        https.useSelfSignedTls();
        QVERIFY2(https.start(), qPrintable(https.errorString()));
        setSite(https.url() + QStringLiteral("site/"));
        publishFiles({{QStringLiteral("a.dat"), "A"}}, QStringLiteral("2.0.0.0"));
        QVERIFY(!run());
        QCOMPARE(view_->failures.size(), 1);
        QVERIFY2(view_->failures[0].contains(QStringLiteral("certificate")), qPrintable(view_->failures[0]));
        QVERIFY(!QFileInfo::exists(prog(QStringLiteral("a.dat"))));
    }

    void silentServerTimesOut()
    {
        QTcpServer silent; // accepts connections (the kernel does) and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        setSite(QStringLiteral("http://127.0.0.1:%1/site/").arg(silent.serverPort()));
        QVERIFY(!run(1s));
        QCOMPARE(view_->failures.size(), 1);
        QVERIFY2(view_->failures[0].contains(QStringLiteral("服务器 1 秒没有传来数据")),
                 qPrintable(view_->failures[0]));
    }

    void ftpLogins_data()
    {
        QTest::addColumn<QString>("userPart");
        QTest::addColumn<QString>("typedPassword");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("passwordQuestions");
        QTest::newRow("user and password") << "quorix:s3cret@" << QString() << "quorix" << 0;
        // Once for the manifest, then once per file.
        QTest::newRow("user only") << "quorix@"
                                   << "s3cret"
                                   << "quorix" << 1 + 2;
        QTest::newRow("anonymous") << QString() << QString() << "anonymous" << 0;
    }
    void ftpLogins()
    {
        QFETCH(QString, userPart);
        QFETCH(QString, typedPassword);
        QFETCH(QString, user);
        QFETCH(int, passwordQuestions);
        setSite(QStringLiteral("FTP://") + userPart + QStringLiteral("127.0.0.1:%1/site/").arg(ftp_->port()));
        view_->password = typedPassword;
        writeFile(prog(QStringLiteral("Quorix")), program(VersionParts{1, 0, 0, 0}));
        const QList<SiteFile> files{{QStringLiteral("Quorix"), program(VersionParts{2, 0, 0, 0}, 70000)},
                                    {QStringLiteral("Help\\a.htm"), "page"}};
        publishFiles(files, QStringLiteral("2.0.0.0"));
        const qsizetype before = ftp_->commands().size();
        QVERIFY2(run(), qPrintable((view_->failures + QStringList{error_}).join(u'|')));
        verifyNothingTold();
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), files[0].content);
        QCOMPARE(readFile(prog(QStringLiteral("Help/a.htm"))), QByteArray("page"));
        QCOMPARE(view_->passwordQuestions, passwordQuestions);
        const QStringList commands = ftp_->commands().mid(before);
        QVERIFY(commands.contains(QStringLiteral("USER ") + user));
        QVERIFY(!commands.filter(QStringLiteral("PORT ")).isEmpty() ||
                !commands.filter(QStringLiteral("EPRT ")).isEmpty());
        QVERIFY(commands.filter(QStringLiteral("PASV")).isEmpty());
        QVERIFY(commands.contains(QStringLiteral("SIZE Quorix")));
        QVERIFY(commands.contains(QStringLiteral("TYPE I")));
    }

    void ftpWrongPasswordIsReported()
    {
        setSite(QStringLiteral("ftp://quorix:wrong@127.0.0.1:%1/site/").arg(ftp_->port()));
        publishFiles({}, QStringLiteral("2.0.0.0"));
        QVERIFY(!run());
        QCOMPARE(view_->failures.size(), 1);
        QVERIFY(view_->failures[0].startsWith(kManifestFailed));
        QVERIFY(!view_->failures[0].contains(QStringLiteral("wrong")));
    }

    void ftpContinues_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("server with restart") << true;
        QTest::newRow("server without restart") << false;
    }
    void ftpContinues()
    {
        QFETCH(bool, restart);
        test::FtpServer server(serverRoot_.path(), test::FtpServer::Options{0, restart});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        setSite(QStringLiteral("ftp://127.0.0.1:%1/site/").arg(server.port()));
        const QByteArray fresh = program(VersionParts{2, 0, 0, 0}, 60000, 'n');
        writeFile(prog(QStringLiteral("Quorix")), fresh.left(25000));
        publishFiles({{QStringLiteral("Quorix"), fresh}}, QStringLiteral("2.0.0.0"));
        view_->halfFetched = HalfFetchedChoice::Continue;
        QVERIFY(run());
        QCOMPARE(view_->questions, QStringList{kHalfFetchedQuestion});
        QCOMPARE(view_->failures, QStringList());
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), fresh);
        if (restart)
            QVERIFY(server.commands().contains(QStringLiteral("REST 25000")));
    }

    // A failure reported, and then the log cannot take it: both are told, in that order.
    void unwritableErrorLog()
    {
        writeFile(prog(sig::kPublicKeyFile), "not a key\n");
        QVERIFY(QDir(program_->path()).mkdir(QStringLiteral("Error.Log")));
        QVERIFY(!run());
        QCOMPARE(view_->failures.size(), 1);
        QVERIFY(view_->failures[0].startsWith(kManifestFailed));
        QVERIFY2(error_.startsWith(prog(QStringLiteral("Error.Log")) + QStringLiteral(": ")), qPrintable(error_));
    }

    void errorLogFormat()
    {
        const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
        test::FixedClock clock(when);
        writeFile(prog(sig::kPublicKeyFile), "not a key\n");
        QVERIFY(!run());
        QVERIFY(!run());
        const QByteArray bytes = readFile(prog(QStringLiteral("Error.Log")));
        const QLocale locale = QLocale::system();
        const QString stamp = locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                              locale.toString(when.time(), QLocale::LongFormat) + QStringLiteral(": ");
        const QString line =
            stamp +
            QStringLiteral("获取升级配置文件失败，错误信息如下:升级签名公钥 %1 无法读取（应为 Base64 的 32 字节）")
                .arg(prog(sig::kPublicKeyFile));
        QCOMPARE(bytes, toGbk(line + QStringLiteral("\r\n") + line + QStringLiteral("\r\n")));
    }
    // Without a site or a key the update says what to set up, not to retry,
    // and asks the site nothing.
    void notSetUp_data()
    {
        QTest::addColumn<bool>("site");
        QTest::addColumn<bool>("key");
        QTest::addColumn<QStringList>("named");
        QTest::newRow("no key") << true << false << QStringList{QStringLiteral("SysData/UpdateKey.pub")};
        QTest::newRow("no site") << false << true << QStringList{QStringLiteral("SysData/Update.ini")};
        QTest::newRow("neither") << false << false
                                 << QStringList{QStringLiteral("SysData/Update.ini"),
                                                QStringLiteral("SysData/UpdateKey.pub")};
    }
    void notSetUp()
    {
        QFETCH(bool, site);
        QFETCH(bool, key);
        QFETCH(QStringList, named);
        if (!site)
            writeFile(prog(QStringLiteral("SysData/Update.ini")), "[WWW]\r\n;URL=http://127.0.0.1:1/\r\n");
        if (!key)
            QFile::remove(prog(sig::kPublicKeyFile));
        publishFiles({{QStringLiteral("a.dat"), "A"}}, QStringLiteral("2.0.0.0"));
        const qsizetype before = http_->requests().size();
        QVERIFY(!run());
        QCOMPARE(view_->failures.size(), 1);
        const QString told = view_->failures[0];
        QVERIFY2(told.startsWith(QStringLiteral("在线升级还没有设置")), qPrintable(told));
        QVERIFY2(!told.contains(QStringLiteral("重试")), qPrintable(told));
        for (const QString &file : named)
            QVERIFY2(told.contains(file), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("README")), qPrintable(told));
        QCOMPARE(view_->statuses.last(), QStringLiteral("在线升级还没有设置"));
        QCOMPARE(http_->requests().size(), before);
        QVERIFY(!QFileInfo::exists(prog(QStringLiteral("Bak"))));
        QCOMPARE(errorLog().size(), 1);
    }

    // A site that stalls or sends too much: no byte of it reaches an installed
    // file, nothing is taken in past the signed size or the fixed caps, the
    // folder keeps the old version, and the message says what happened.
    void hostileSite_data()
    {
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<bool>("manifestStage");
        QTest::addColumn<QString>("message");
        QTest::newRow("stall mid-file") << "stall" << false << "传输停顿：服务器 2 秒没有传来数据";
        QTest::newRow("complete unsigned file, then a stall")
            << "unsigned then stall" << false << "传输停顿：服务器 2 秒没有传来数据";
        QTest::newRow("file larger than signed") << "oversize" << false << "已在此截断并拒绝安装";
        QTest::newRow("endless digest list") << "oversize list" << true << "超过 262144 字节";
        QTest::newRow("endless signature") << "oversize signature" << true << "超过 4096 字节";
        QTest::newRow("manifest larger than signed") << "oversize manifest" << true << "字节，已停止接收";
        // Never stalling, never done: given up when the file's time is up.
        QTest::newRow("file trickling at 2 bytes/s") << "trickle" << false << "传输超时：4.0";
        QTest::newRow("digest list trickling at 2 bytes/s") << "trickle list" << true << "传输超时：4.621 秒内没有传完";
    }
    void hostileSite()
    {
        QFETCH(QString, breakage);
        QFETCH(bool, manifestStage);
        QFETCH(QString, message);
        setSite(hostile_->url() + QStringLiteral("site/"));
        const QByteArray oldMain = program(VersionParts{1, 0, 0, 0});
        writeFile(prog(QStringLiteral("Quorix")), oldMain);
        const QByteArray fresh = program(VersionParts{2, 0, 0, 0}, 200000);
        const QList<SiteFile> files{{QStringLiteral("Quorix"), fresh}};
        const QByteArray manifest = manifestFor(files, QStringLiteral("2.0.0.0"));
        publish(manifest, files);
        const QString base = QStringLiteral("/site/download/");
        qint64 limit = fresh.size();
        if (breakage == QStringLiteral("stall")) {
            hostile_->setRule(base + QStringLiteral("Quorix"), fresh.size() / 2, fresh.size(), true);
        } else if (breakage == QStringLiteral("unsigned then stall")) {
            QByteArray unsignedMain = fresh;
            unsignedMain.replace(1000, 5, "EVIL!");
            writeFile(download() + QStringLiteral("Quorix"), unsignedMain);
            hostile_->setRule(base + QStringLiteral("Quorix"), fresh.size(), fresh.size() + 1, true);
        } else if (breakage == QStringLiteral("oversize")) {
            hostile_->setRule(base + QStringLiteral("Quorix"), fresh.size() + 5000000, fresh.size() + 5000000, false);
        } else if (breakage == QStringLiteral("oversize list")) {
            hostile_->setRule(base + sig::kDigestListName, 50000000, 50000000, false);
        } else if (breakage == QStringLiteral("oversize signature")) {
            hostile_->setRule(base + sig::kSignatureName, 5000000, 5000000, false);
        } else if (breakage == QStringLiteral("trickle")) {
            hostile_->setRule(base + QStringLiteral("Quorix"), fresh.size(), fresh.size(), false, 2);
        } else if (breakage == QStringLiteral("trickle list")) {
            const qint64 size = QFileInfo(download() + sig::kDigestListName).size();
            hostile_->setRule(base + sig::kDigestListName, size, size, false, 2);
        } else if (breakage == QStringLiteral("oversize manifest")) {
            hostile_->setRule(base + QStringLiteral("NetUpdate.ini"), manifest.size() + 100, manifest.size() + 100,
                              false);
        }
        if (breakage.startsWith(QStringLiteral("trickle"))) {
            // 2 s plus 1 s per 100,000 bytes: 4.0… s for the file, 4.621 s for the list's cap.
            deadline_ = 2s;
            minRate_ = 100000;
        }
        qint64 mostTaken = 0;
        bool oldWhileStalled = true;
        QElapsedTimer sinceStart;
        sinceStart.start();
        view_->onWork = [&](qint64 done) {
            // Without a time limit a trickle would go on for days; stopped
            // here, the test fails instead of waiting for it.
            if (sinceStart.elapsed() > 60000)
                return false;
            mostTaken = std::max(mostTaken, done);
            // While the server holds back the last byte, the installed program is the old one.
            if (done >= fresh.size())
                oldWhileStalled = oldWhileStalled && readFile(prog(QStringLiteral("Quorix"))) == oldMain;
            return true;
        };

        QVERIFY(!run(2s));
        QCOMPARE(view_->failures.size(), 1);
        QVERIFY2(view_->failures[0].startsWith(manifestStage ? kManifestFailed : kTransferFailed),
                 qPrintable(view_->failures[0]));
        QVERIFY2(view_->failures[0].contains(message), qPrintable(view_->failures[0]));
        QVERIFY2(!view_->failures[0].contains(QStringLiteral("没有连上")), qPrintable(view_->failures[0]));
        QVERIFY(!view_->statuses.last().contains(QStringLiteral("请稍候")));
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), oldMain);
        QVERIFY(oldWhileStalled);
        if (!manifestStage)
            QVERIFY2(mostTaken <= limit, qPrintable(QString::number(mostTaken)));
        verifyNothingLeftBehind();
    }

    // A fetched file the disk cannot take: the message names the file and
    // the system's reason, and the installed files stay as they were.
    void writeFailureSaysWhy_data()
    {
        QTest::addColumn<QString>("disk");
        QTest::addColumn<int>("error"); // whose text is the reason
        QTest::newRow("full disk") << "tmpfs" << ENOSPC;
        QTest::newRow("file size limit") << "rlimit" << EFBIG;
    }
    void writeFailureSaysWhy()
    {
        QFETCH(QString, disk);
        QFETCH(int, error);
        struct Undo {
            std::function<void()> undo;
            ~Undo()
            {
                if (undo)
                    undo();
            }
        } undo;
        if (disk == QStringLiteral("tmpfs")) {
            // The program folder on a small file system of its own.
            const QString folder = program_->path();
            if (QProcess::execute(QStringLiteral("mount"),
                                  {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                   QStringLiteral("size=256k"), QStringLiteral("tmpfs"), folder}) != 0)
                QSKIP("mounting a tmpfs needs root; the file size limit row shows the same");
            undo.undo = [folder] { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), folder}); };
            writeFile(prog(sig::kPublicKeyFile), publicKey_.toBase64() + "\n");
            setSite(http_->url() + QStringLiteral("site/"));
        }
        const QByteArray oldMain = program(VersionParts{1, 0, 0, 0});
        writeFile(prog(QStringLiteral("Quorix")), oldMain);
        const QList<SiteFile> files{{QStringLiteral("Quorix"), program(VersionParts{2, 0, 0, 0}, 600000)}};
        publishFiles(files, QStringLiteral("2.0.0.0"));
        if (disk == QStringLiteral("rlimit")) {
            // Writing past the limit fails with EFBIG once SIGXFSZ is ignored.
            rlimit before{};
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
            const sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
            rlimit small = before;
            small.rlim_cur = 100000;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            undo.undo = [before, handler] {
                ::setrlimit(RLIMIT_FSIZE, &before);
                ::signal(SIGXFSZ, handler);
            };
        }
        const bool completed = run();
        if (undo.undo && disk == QStringLiteral("rlimit"))
            std::exchange(undo.undo, nullptr)();

        QVERIFY(!completed);
        QCOMPARE(view_->failures.size(), 1);
        const QString told = view_->failures[0];
        QVERIFY2(told.startsWith(kTransferFailed), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("无法写入 %1").arg(program_->path())), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("（Quorix 的新版本）：") + QString::fromLocal8Bit(std::strerror(error))),
                 qPrintable(told));
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), oldMain);
        verifyNothingLeftBehind();
        const QStringList log = errorLog();
        QCOMPARE(log.size(), 1);
        QVERIFY(log[0].endsWith(QString(told).remove(QLatin1Char('\r'))));
    }

    // A list made before sizes were listed: the manifest is read (capped),
    // but no file whose size it does not give is fetched.
    void listWithoutSizes()
    {
        const QByteArray oldMain = program(VersionParts{1, 0, 0, 0});
        writeFile(prog(QStringLiteral("Quorix")), oldMain);
        const QList<SiteFile> files{{QStringLiteral("Quorix"), program(VersionParts{2, 0, 0, 0})}};
        const QByteArray manifest = manifestFor(files, QStringLiteral("2.0.0.0"));
        publish(manifest, files);
        const QByteArray list = sig::FormatDigestList({{QStringLiteral("Quorix"), sig::Sha256(files[0].content)},
                                                       {QStringLiteral("NetUpdate.ini"), sig::Sha256(manifest)}});
        writeFile(download() + sig::kDigestListName, list);
        writeFile(download() + sig::kSignatureName, sig::Sign(list, secretKey_).toBase64() + "\n");
        const qsizetype before = http_->requests().size();
        QVERIFY(!run());
        QCOMPARE(view_->failures.size(), 1);
        QVERIFY2(view_->failures[0].contains(QStringLiteral("签名的文件清单没有写明 Quorix 的大小")),
                 qPrintable(view_->failures[0]));
        QCOMPARE(http_->requests().mid(before).filter(QStringLiteral("GET /site/download/Quorix ")).size(), 0);
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), oldMain);
        verifyNothingLeftBehind();
    }

    // Links planted in the program folder lead no write out of it: a listed
    // file that is a link is replaced as the link (its target stays as it
    // was), and Bak or a listed folder that is a link stops the update.
    void plantedLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("refusal"); // empty: the update completes
        QTest::newRow("area.dat to a file outside") << "area.dat" << QString();
        QTest::newRow("Bak to a folder outside") << "Bak"
                                                 << "Bak 是指向别处的链接";
        QTest::newRow("listed folder to a folder outside") << "Help"
                                                           << "Help 是指向别处的链接";
    }
    void plantedLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, refusal);
        const QString victim = outside_->filePath(QStringLiteral("victim.dat"));
        const QString victimFolder = outside_->filePath(QStringLiteral("victims"));
        writeFile(victim, "precious");
        QVERIFY(QDir().mkpath(victimFolder));
        const QByteArray oldMain = program(VersionParts{1, 0, 0, 0});
        writeFile(prog(QStringLiteral("Quorix")), oldMain);
        QVERIFY(QFile::link(link == QStringLiteral("area.dat") ? victim : victimFolder, prog(link)));
        const QList<SiteFile> files{{QStringLiteral("Quorix"), program(VersionParts{2, 0, 0, 0})},
                                    {QStringLiteral("area.dat"), "new data"},
                                    {QStringLiteral("Help\\a.htm"), "page"}};
        publishFiles(files, QStringLiteral("2.0.0.0"));

        const bool completed = run();
        QCOMPARE(readFile(victim), QByteArray("precious"));
        QCOMPARE(QDir(victimFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(outside_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
        verifyNothingLeftBehind();
        if (!refusal.isEmpty()) {
            QVERIFY(!completed);
            QCOMPARE(view_->failures.size(), 1);
            QVERIFY2(view_->failures[0].contains(refusal), qPrintable(view_->failures[0]));
            QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), oldMain);
            QVERIFY(QFileInfo(prog(link)).isSymLink());
            return;
        }
        QVERIFY2(completed, qPrintable(view_->failures.join(u'|') + error_));
        const QFileInfo area(prog(QStringLiteral("area.dat")));
        QVERIFY(!area.isSymLink());
        QCOMPARE(readFile(area.filePath()), QByteArray("new data"));
        // Bak keeps the link itself, so that putting it back restores the link.
        QCOMPARE(QFileInfo(prog(QStringLiteral("Bak/area.dat"))).symLinkTarget(), victim);
        QCOMPARE(readFile(prog(QStringLiteral("Quorix"))), files[0].content);
    }
};

QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
