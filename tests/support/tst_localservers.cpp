// The servers the tests start bind their ports themselves: a port somebody
// takes between its choice and the server's bind sends the server to another
// one, and the port the server reports is the one it holds.
#include "support/LocalServers.h"
#include "support/PostgresServer.h"
#include "support/SippProcess.h"

#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using namespace quorix;

class TestLocalServers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void takenPortIsLeftForAnother_data();
    void takenPortIsLeftForAnother();
};

void TestLocalServers::takenPortIsLeftForAnother_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("sipp") << QStringLiteral("sipp");
    QTest::newRow("nginx") << QStringLiteral("nginx");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void TestLocalServers::takenPortIsLeftForAnother()
{
    QFETCH(QString, server);
    // Somebody holds a port for UDP and TCP alike, and it is the first one
    // handed out to the server.
    QUdpSocket udp;
    QTcpServer tcp;
    for (int attempt = 0; attempt < 20 && !tcp.isListening(); ++attempt) {
        udp.close();
        QVERIFY(udp.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress));
        tcp.listen(QHostAddress(QHostAddress::LocalHost), udp.localPort());
    }
    QVERIFY(tcp.isListening());
    const quint16 taken = udp.localPort();
    int handedOut = 0;
    test::OverridePortChoice([&handedOut, taken] { return handedOut++ == 0 ? taken : quint16(0); });
    const auto restore = qScopeGuard([] { test::OverridePortChoice({}); });

    if (server == QLatin1String("sipp")) {
        test::SippProcess sipp;
        QVERIFY(sipp.start(QStringLiteral(QUORIX_SOURCE_DIR "/tests/callid/line/sip/scenarios/registrar.xml"), 0,
                           {QStringLiteral("-m"), QStringLiteral("1")}));
        QVERIFY2(sipp.isRunning(), qPrintable(sipp.report()));
        QVERIFY(sipp.port() != taken);
        QVERIFY(sipp.waitUntilListening(5000));
    } else if (server == QLatin1String("nginx")) {
        QTemporaryDir root;
        QFile page(root.filePath(QStringLiteral("page.txt")));
        QVERIFY(page.open(QIODevice::WriteOnly) && page.write("served by nginx") > 0);
        page.close();
        test::NginxServer nginx(root.path());
        QVERIFY2(nginx.start(), qPrintable(nginx.errorString()));
        QVERIFY(nginx.port() != taken);
        // The port it reports is nginx's own: it serves the page there.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, nginx.port());
        QVERIFY(client.waitForConnected(5000));
        client.write("GET /page.txt HTTP/1.0\r\n\r\n");
        QByteArray reply;
        while (client.waitForReadyRead(5000))
            reply += client.readAll();
        QVERIFY2(reply.contains("served by nginx"), reply.constData());
    } else {
        test::PostgresServer postgres;
        QVERIFY2(postgres.running(), qPrintable(postgres.error()));
        QVERIFY(postgres.port() != taken);
        QString error;
        QVERIFY2(postgres.runSql(QStringLiteral("postgres"), QStringLiteral("SELECT 1;"), &error), qPrintable(error));
    }
    QVERIFY(handedOut >= 2);
}

QTEST_GUILESS_MAIN(TestLocalServers)
#include "tst_localservers.moc"
