// The pure parts of the updater: manifest, version numbers, addresses, entry
// names, the digest list and its signature.
#include "platform/Gbk.h"
#include "updater/UpdateManifest.h"
#include "updater/UpdateSignature.h"

#include <QTest>

using namespace quorix;
namespace sig = quorix::UpdateSignature;

Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<int>)

class TestUpdateManifest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void manifest()
    {
        const QByteArray ini = toGbk(QStringLiteral("; made by hand\r\n"
                                                    "[filesLIST]\r\n"
                                                    "File1 = Quorix\r\n"
                                                    "File2=数据\\area.dat\r\n"
                                                    "file1=Twice\r\n"
                                                    "no equals sign\r\n"
                                                    "File3=Update\r\n"
                                                    "[Other]\r\n"
                                                    "Quorix=9.9.9.9\r\n"
                                                    "[version info]\r\n"
                                                    "QUORIX=3.1.0.2\r\n"
                                                    "[FilesList]\r\n"
                                                    "Late=ignored\r\n"));
        const Manifest m = ParseManifest(ini);
        QCOMPARE(m.UpdateFiles, QStringList({QStringLiteral("File1=Quorix"), QStringLiteral("File2=数据\\area.dat"),
                                             QStringLiteral("File3=Update")}));
        QCOMPARE(m.NewVersion, QStringLiteral("3.1.0.2"));

        const Manifest empty = ParseManifest("[FilesList]\n[Version Info]\n");
        QVERIFY(empty.UpdateFiles.isEmpty());
        QVERIFY(empty.NewVersion.isEmpty());
    }

    void versionNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<double>>("number");
        QTest::newRow("1.2.0.7") << QStringLiteral("1.2.0.7") << std::optional<double>(1.2);
        QTest::newRow("1.10.0.0 reads 1.1") << QStringLiteral("1.10.0.0") << std::optional<double>(1.1);
        QTest::newRow("12.0.0.0 reads 12.") << QStringLiteral("12.0.0.0") << std::optional<double>(12.0);
        QTest::newRow("unknown") << QStringLiteral("65535.65535.65535.65535") << std::optional<double>(655.0);
        QTest::newRow("empty") << QString() << std::optional<double>();
        QTest::newRow("letters") << QStringLiteral("abc") << std::optional<double>();
        QTest::newRow("two points") << QStringLiteral("1..2") << std::optional<double>();
        QTest::newRow("inf") << QStringLiteral("inf") << std::optional<double>();
    }
    void versionNumber()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<double>, number);
        QCOMPARE(VersionNumber(text), number);
    }

    // The whole version orders sites (unlike the three-character number).
    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<std::optional<int>>("order");
        QTest::newRow("older") << "3.1.0.0"
                               << "3.2.0.0" << std::optional<int>(-1);
        QTest::newRow("newer") << "3.2.0.1"
                               << "3.2.0.0" << std::optional<int>(1);
        QTest::newRow("same") << "3.2.0.0"
                              << "3.2.0.0" << std::optional<int>(0);
        QTest::newRow("1.10 after 1.9") << "1.10.0.0"
                                        << "1.9.0.0" << std::optional<int>(1);
        QTest::newRow("missing parts are 0") << "3.2"
                                             << "3.2.0.0" << std::optional<int>(0);
        QTest::newRow("no version") << "3.2.0.0"
                                    << "" << std::optional<int>();
        QTest::newRow("letters") << "3.2.0.0"
                                 << "3.2.x.0" << std::optional<int>();
        QTest::newRow("five parts") << "3.2.0.0.1"
                                    << "3.2.0.0" << std::optional<int>();
        QTest::newRow("too long a number") << "99999999999.0.0.0"
                                           << "1.0.0.0" << std::optional<int>();
    }
    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(std::optional<int>, order);
        QCOMPARE(CompareVersionTexts(a, b), order);
        QCOMPARE(CompareVersionTexts(b, a), order ? std::optional<int>(-*order) : order);
    }

    void urlKind_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("kind");
        QTest::newRow("http") << QStringLiteral("http://h/download/Quorix") << int(UrlKind::Http);
        QTest::newRow("HTTP") << QStringLiteral("HTTP://h/download/Quorix") << int(UrlKind::Http);
        QTest::newRow("https") << QStringLiteral("https://h/download/Quorix") << int(UrlKind::Http);
        QTest::newRow("FTP") << QStringLiteral("FTP://h/download/Quorix") << int(UrlKind::Ftp);
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << int(UrlKind::Unknown);
        QTest::newRow("no scheme") << QStringLiteral("h/download/Quorix") << int(UrlKind::Unknown);
    }
    void urlKind()
    {
        QFETCH(QString, address);
        QFETCH(int, kind);
        QCOMPARE(int(GetUrlKind(address)), kind);
    }

    void ftpUrl_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("parts"); // user|password|ask|host|port|folder|file
        QTest::newRow("user and password, port")
            << QStringLiteral("ftp://bob:pw@files.example:2121/pub/quorix/download/Quorix")
            << QStringLiteral("bob|pw|0|files.example|2121|/pub/quorix/download|Quorix");
        QTest::newRow("user only") << QStringLiteral("ftp://bob@files.example/download/Quorix")
                                   << QStringLiteral("bob||1|files.example|21|/download|Quorix");
        QTest::newRow("anonymous") << QStringLiteral("FTP://files.example/download/Update")
                                   << QStringLiteral("anonymous|me@example|0|files.example|21|/download|Update");
        QTest::newRow("top folder") << QStringLiteral("ftp://h:99/x")
                                    << QStringLiteral("anonymous|me@example|0|h|99|/|x");
    }
    void ftpUrl()
    {
        QFETCH(QString, address);
        QFETCH(QString, parts);
        const FtpAddress a = ParseFtpUrl(address, QStringLiteral("me@example"));
        const QString ask = a.AskPassword ? QStringLiteral("1") : QStringLiteral("0");
        QCOMPARE((QStringList{a.User, a.Password, ask, a.Host, a.Port, a.Folder, a.FileName}).join(u'|'), parts);
    }

    void passwordsStayOutOfMessages_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ftp user and password") << QStringLiteral("ftp://bob:pw@h:2121/d/NetUpdate.ini")
                                               << QStringLiteral("ftp://bob@h:2121/d/NetUpdate.ini");
        QTest::newRow("http user and password")
            << QStringLiteral("https://bob:p:w@h/d/x") << QStringLiteral("https://bob@h/d/x");
        QTest::newRow("user only") << QStringLiteral("ftp://bob@h/d/x") << QStringLiteral("ftp://bob@h/d/x");
        QTest::newRow("@ in the path") << QStringLiteral("http://h:80/a@b") << QStringLiteral("http://h:80/a@b");
        QTest::newRow("port, no user") << QStringLiteral("http://h:8080/d/x") << QStringLiteral("http://h:8080/d/x");
    }
    void passwordsStayOutOfMessages()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(AddressWithoutPassword(address), shown);
    }

    void entryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("relativePath"); // empty: refused
        QTest::newRow("plain") << QStringLiteral("Quorix") << QStringLiteral("Quorix");
        QTest::newRow("one folder") << QStringLiteral("Help\\index.htm") << QStringLiteral("Help/index.htm");
        QTest::newRow("chinese") << QStringLiteral("数据\\号码.dat") << QStringLiteral("数据/号码.dat");
        QTest::newRow("dot dot folder") << QStringLiteral("..\\x") << QString();
        QTest::newRow("dot dot file") << QStringLiteral("..") << QString();
        QTest::newRow("dot folder") << QStringLiteral(".\\x") << QString();
        QTest::newRow("slash") << QStringLiteral("a/b") << QString();
        QTest::newRow("absolute slash") << QStringLiteral("/etc/passwd") << QString();
        QTest::newRow("absolute backslash") << QStringLiteral("\\x") << QString();
        QTest::newRow("drive") << QStringLiteral("C:\\x") << QString();
        QTest::newRow("two levels") << QStringLiteral("a\\b\\c") << QString();
        QTest::newRow("control character") << QStringLiteral("a\tb") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("empty file") << QStringLiteral("a\\") << QString();
        QTest::newRow("the update record") << QStringLiteral("Update.pending") << QString();
        QTest::newRow("the record's side file") << QStringLiteral(".Update.pending:new") << QString();
        QTest::newRow("the backup folder") << QStringLiteral("Bak") << QString();
        QTest::newRow("in the backup folder") << QStringLiteral("Bak\\Quorix") << QString();
        QTest::newRow("record's name in a folder")
            << QStringLiteral("Help\\Update.pending") << QStringLiteral("Help/Update.pending");
        QTest::newRow("other letter case") << QStringLiteral("bak\\x") << QStringLiteral("bak/x");
    }
    void entryNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, relativePath);
        QString reason;
        const std::optional<UpdateEntry> entry = ParseEntryName(name, &reason);
        if (relativePath.isEmpty()) {
            QVERIFY(!entry);
            QVERIFY(!reason.isEmpty());
        } else {
            QVERIFY(entry);
            QCOMPARE(entry->RelativePath(), relativePath);
            QCOMPARE(entry->Name, name);
        }
    }

    void digestList()
    {
        const QByteArray a = sig::Sha256("a");
        const QByteArray text = sig::FormatDigestList(
            {{QStringLiteral("Quorix"), a}, {QStringLiteral("数据\\area.dat"), sig::Sha256("b")}});
        QVERIFY(text.endsWith("  " + toGbk(QStringLiteral("数据\\area.dat")) + "\r\n"));
        const auto list = sig::ParseDigestList(text);
        QVERIFY(list);
        QCOMPARE(list->size(), 2);
        QCOMPARE(list->value(QStringLiteral("Quorix")).Digest, a);
        QCOMPARE(list->value(QStringLiteral("数据\\area.dat")).Digest, sig::Sha256("b"));
        // A list of an older publisher gives no sizes.
        QCOMPARE(list->value(QStringLiteral("Quorix")).Size, -1);

        qint64 published = 0;
        QVERIFY(sig::ParseDigestList(text, nullptr, &published));
        QCOMPARE(published, -1);

        // The publishing time: read back, never taken for a file.
        const QByteArray timed = sig::FormatDigestList({{QStringLiteral("Quorix"), a, 5}}, 1766000000);
        const auto timedList = sig::ParseDigestList(timed, nullptr, &published);
        QVERIFY(timedList);
        QCOMPARE(published, 1766000000);
        QCOMPARE(timedList->keys(), QStringList{QStringLiteral("Quorix")});
        QCOMPARE(timedList->value(QStringLiteral("Quorix")).Size, 5);

        QString reason;
        QVERIFY(!sig::ParseDigestList(timed + timed.left(timed.indexOf('\n') + 1), &reason)); // two times
        QVERIFY(!sig::ParseDigestList(text + text, &reason));                                 // a name twice
        QVERIFY(!sig::ParseDigestList("abc  Quorix\n", &reason));
        QVERIFY(!sig::ParseDigestList(a.toHex() + " Quorix\n", &reason));
        QVERIFY(!reason.isEmpty());
    }

    // Sizes stand in lines of the digests' shape, so that a reader that knows
    // no sizes takes them for files it never fetches.
    void digestListWithSizes()
    {
        const QByteArray a = sig::Sha256("a");
        const QByteArray text = sig::FormatDigestList(
            {{QStringLiteral("Quorix"), a, 763904}, {QStringLiteral("数据\\area.dat"), sig::Sha256("b"), 0}});
        QVERIFY(text.contains(QByteArray(58, '0') + "763904  Quorix:size\r\n"));
        const auto list = sig::ParseDigestList(text);
        QVERIFY(list);
        QCOMPARE(list->size(), 2);
        QCOMPARE(list->value(QStringLiteral("Quorix")).Digest, a);
        QCOMPARE(list->value(QStringLiteral("Quorix")).Size, 763904);
        QCOMPARE(list->value(QStringLiteral("数据\\area.dat")).Size, 0);
        // Every line has the shape an older reader accepts: 64 hex digits, two blanks, a name.
        for (const QByteArray &line : text.split('\n')) {
            if (line.isEmpty())
                continue;
            QCOMPARE(line.mid(64, 2), QByteArray("  "));
            QVERIFY(QByteArray::fromHex(line.left(64)).size() == 32);
        }

        QString reason;
        const QByteArray sizeOnly = QByteArray(64 - 1, '0') + "7  other:size\r\n";
        QVERIFY(!sig::ParseDigestList(text + sizeOnly, &reason));
        QVERIFY2(reason.contains(QStringLiteral("只有大小")), qPrintable(reason));
        const QByteArray hexSize = QByteArray(64 - 1, '0') + "f  Quorix:size\r\n";
        QVERIFY(!sig::ParseDigestList(a.toHex() + "  Quorix\r\n" + hexSize, &reason));
        const QByteArray twice = QByteArray(64 - 1, '0') + "1  Quorix:size\r\n";
        QVERIFY(!sig::ParseDigestList(text + twice, &reason));
        // More than a 64-bit size can hold.
        const QByteArray huge = QByteArray(64 - 19, '0') + "9999999999999999999  Quorix:size\r\n";
        QVERIFY(!sig::ParseDigestList(a.toHex() + "  Quorix\r\n" + huge, &reason));
    }

    void signature()
    {
        const auto [publicKey, secretKey] = sig::NewKeyPair();
        const auto [otherPublic, otherSecret] = sig::NewKeyPair();
        const QByteArray list = sig::FormatDigestList({{QStringLiteral("Quorix"), sig::Sha256("a")}});
        const QByteArray signature = sig::Sign(list, secretKey);
        QCOMPARE(signature.size(), sig::kSignatureBytes);
        QVERIFY(sig::Verify(list, signature, publicKey));

        QByteArray tampered = list;
        tampered[3] = tampered[3] == '0' ? '1' : '0';
        QVERIFY(!sig::Verify(tampered, signature, publicKey));
        QVERIFY(!sig::Verify(list, sig::Sign(list, otherSecret), publicKey));
        QVERIFY(!sig::Verify(list, signature.left(10), publicKey));

        QCOMPARE(sig::DecodeBase64("  " + publicKey.toBase64() + "\r\n", sig::kPublicKeyBytes), publicKey);
        QVERIFY(!sig::DecodeBase64(publicKey.toBase64().left(20), sig::kPublicKeyBytes));
        QVERIFY(!sig::DecodeBase64("not*base64", sig::kPublicKeyBytes));
    }
};

QTEST_GUILESS_MAIN(TestUpdateManifest)
#include "tst_updatemanifest.moc"
