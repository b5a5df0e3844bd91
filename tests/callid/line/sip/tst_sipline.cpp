/*
 * Runs the SIP extension of the line service against real peers on loopback: SIPp scenarios, raw
 * UDP and TCP sockets and, where installed, a kamailio server. A typical test writes a [SIP]
 * section through SipFixture, opens device 0 with a LineRecorder or a CTAPILine, and compares the
 * recorded events and registration state with the messages the peer saw. The settings must be on
 * disk before the line is opened. The provider runs in the test's own thread, so it answers only
 * while the waiting macros or processEvents() turn the event loop. A few tests call the parsing
 * and rate functions directly.
 */
#include "callid/CallNotifications.h"
#include "callid/TapiLine.h"
#include "callid/line/LocalLineService.h"
#include "callid/line/SystemLineService.h"
#include "callid/line/sip/SipLineProvider.h"
#include "callid/line/sip/SipRegistrationReply.h"
#include "platform/DataProtection.h"
#include "platform/PrivateProfile.h"
#include "support/LineTestSupport.h"
#include "support/SippProcess.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <memory>

using namespace quorix;

namespace {

// QUORIX_SOURCE_DIR is a string literal joined to the path at compile time, so the scenarios are
// read from the source tree. The closing slash lets callers append a bare file name.
const QString kScenarios = QStringLiteral(QUORIX_SOURCE_DIR "/tests/callid/line/sip/scenarios/");

// A program folder whose sysset.ini has the given [SIP] section, and a line
// service with the SIP extension as device 0.
struct SipFixture {
    // The section is put straight behind the "[SIP]" line, so it has to consist of whole lines
    // ending in CRLF. Tests rely on that to append further keys to a section built by the helpers
    // below.
    explicit SipFixture(const QByteArray &section)
    {
        dir.write(QStringLiteral("sysset.ini"), "[SIP]\r\n" + section);
        auto p = std::make_unique<SipLineProvider>();
        // Taken before the move, because p is null once the provider has been handed to the
        // service. The service owns the provider from then on; this pointer only gives the tests
        // access to it.
        sip = p.get();
        // Retries would disturb the scenarios; the tests that want them say so.
        sip->setRetryDelays(60000, 60000);
        service.addProvider(std::move(p));
    }
    // Declared first and so destroyed last: the folder with sysset.ini is still there while the
    // service and its provider are taken down.
    test::TempProgramDir dir;
    LocalLineService service;
    SipLineProvider *sip = nullptr;
};

// Listening only, on 127.0.0.1:port, taking calls from 127.0.0.1.
QByteArray listeningSection(quint16 port)
{
    return "REGISTER=0\r\nBIND=127.0.0.1\r\nLOCALPORT=" + QByteArray::number(port) + "\r\nALLOW=127.0.0.1\r\n";
}

// The password goes into the file as given, either in plain text or as the result of
// ProtectSecret(); the tests use both. EXPIRES asks for 300 s, so a registrar that grants 30 or 12
// is granting less than asked. There is no ALLOW key here: the registrar's address is the one
// calls are expected from.
QByteArray registeringSection(quint16 localPort, quint16 registrarPort, const QString &password,
                              const QByteArray &transport = "udp")
{
    return "SERVER=127.0.0.1\r\nPORT=" + QByteArray::number(registrarPort) + "\r\nTRANSPORT=" + transport +
           "\r\nUSER=8001\r\nPASSWORD=" + password.toUtf8() +
           "\r\nBIND=127.0.0.1\r\nLOCALPORT=" + QByteArray::number(localPort) + "\r\nEXPIRES=300\r\n";
}

// The whole life of one call that is not answered here. The first three entries are there while it
// rings, which is why tests wait for a size of 3 to catch a call in progress, and the last two
// follow when it is over.
QStringList callEvents(const QString &callerId)
{
    return {QStringLiteral("APPNEWCALL"), QStringLiteral("OFFERING"), callerId, QStringLiteral("DISCONNECTED"),
            QStringLiteral("IDLE")};
}

// Rings the extension once from 127.0.0.1 and cancels after ringMs.
bool ringOnce(test::SippProcess &sipp, quint16 linePort, const QString &identity = QStringLiteral("X-Test: 1"),
              int ringMs = 300)
{
    // Only starts the caller and returns; the ringing goes on in the process, so the SippProcess
    // must outlive it. Option -m 1 makes SIPp stop after one call, each -key fills a named
    // placeholder of the scenario, and -d sets the length of its pause in ms. The X-Test header
    // fills a placeholder without saying anything about the caller or the reason.
    return sipp.start(kScenarios + QStringLiteral("invite_cancel.xml"), 0,
                      {QStringLiteral("127.0.0.1:%1").arg(linePort), QStringLiteral("-s"), QStringLiteral("8001"),
                       QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-key"), QStringLiteral("caller"),
                       QStringLiteral("13800138000"), QStringLiteral("-key"), QStringLiteral("identity"), identity,
                       QStringLiteral("-key"), QStringLiteral("reason"), QStringLiteral("X-Test: 1"),
                       QStringLiteral("-d"), QString::number(ringMs)});
}

// Kamailio (Debian package kamailio) on 127.0.0.1 with the tests' phone
// system; killed when it goes out of scope, also when a test fails.
class KamailioProcess {
public:
    // The module folder of Debian on x86-64. On another architecture the file checked by
    // installed() is not found there, and the test is skipped instead of failing.
    static QString modules() { return QStringLiteral("/usr/lib/x86_64-linux-gnu/kamailio/modules/"); }
    // Asks for the server and its registrar module, since the configuration needs both a program
    // to run and modules to load.
    static bool installed()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("kamailio"), {QStringLiteral("/usr/sbin")}).isEmpty() &&
               QFile::exists(modules() + QStringLiteral("registrar.so"));
    }
    // Waits after the kill so that the QProcess is not destroyed with its child still running. The
    // wait also comes before dir_ is removed, which holds the server's configuration, pid file and
    // run folder.
    ~KamailioProcess()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // Started on a port nobody used a moment ago; tried again on another
    // when that was taken in between. False when it never listened.
    bool start(quint16 deskPort)
    {
        QFile templ(kScenarios + QStringLiteral("kamailio_ringgroup.cfg"));
        if (!templ.open(QIODevice::ReadOnly))
            return false;
        // Read once and kept unchanged, because each attempt fills in a different port.
        const QByteArray config = templ.readAll();
        for (int attempt = 0; attempt < 3; ++attempt) {
            // The port is only known to have been free when it was asked for. Another program can
            // take it before kamailio binds it, and the loop exists for that case.
            port_ = test::SippProcess::freeUdpPort();
            QFile cfg(dir_.filePath(QStringLiteral("kamailio.cfg")));
            if (!cfg.open(QIODevice::WriteOnly))
                return false;
            // Works on a copy: replace() changes the array in place, and a second attempt needs
            // the @PORT@ marker again. Opening the file for writing has already emptied what the
            // attempt before left in it.
            cfg.write(QByteArray(config)
                          .replace("@PORT@", QByteArray::number(port_))
                          .replace("@DESK@", QByteArray::number(deskPort))
                          .replace("@MODULES@", modules().toUtf8()));
            // Closed before the start so that the buffered text is on disk when the server reads
            // it.
            cfg.close();
            // Error output joins standard output, so output() also returns the log that -E sends
            // to stderr.
            process_.setProcessChannelMode(QProcess::MergedChannels);
            // Option -D keeps the server from going into the background, so process_ is the server
            // itself and killing it ends it. Run folder and pid file are moved into the temporary
            // folder, so no rights on the system folders are needed.
            process_.start(QStringLiteral("kamailio"),
                           {QStringLiteral("-f"), cfg.fileName(), QStringLiteral("-D"), QStringLiteral("-E"),
                            QStringLiteral("-Y"), dir_.path(), QStringLiteral("-P"),
                            dir_.filePath(QStringLiteral("kamailio.pid"))});
            // Not tried again: a program that cannot be started has no trouble with its port, and
            // another port would not help.
            if (!process_.waitForStarted(5000))
                return false;
            // Asked until it answers (binding the port to see would be in its way).
            QUdpSocket probe;
            // Port 0 lets the system choose. The chosen port goes into the Via header below, which
            // is where the answer is sent.
            if (!probe.bind(QHostAddress(QHostAddress::LocalHost), 0))
                return false;
            const QByteArray options =
                "OPTIONS sip:127.0.0.1:" + QByteArray::number(port_) +
                " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + QByteArray::number(probe.localPort()) +
                ";branch=z9hG4bK-probe\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\n"
                "To: <sip:127.0.0.1>\r\nCall-ID: probe\r\nCSeq: 1 OPTIONS\r\n"
                "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
            QElapsedTimer waited;
            waited.start();
            // A datagram sent before the server listens is lost, so the request is repeated every
            // 200 ms at most. Any answer counts, whatever its status, as it proves that someone
            // listens. The loop ends early when the server exits, as it does when it cannot bind
            // its port, and after 10 s otherwise.
            while (process_.state() == QProcess::Running && waited.elapsed() < 10000) {
                probe.writeDatagram(options, QHostAddress(QHostAddress::LocalHost), port_);
                if (probe.waitForReadyRead(200))
                    return true;
            }
            // The process must be gone before the next attempt, because QProcess refuses to start
            // while it is still running.
            process_.kill();
            process_.waitForFinished(5000);
        }
        return false;
    }
    // Meaningful only after start() returned true; before any attempt it is 0, and after a failure
    // it is the last port tried.
    quint16 port() const { return port_; }
    // Takes what has been written since the last call, so a second call does not return the same
    // text again.
    QString output() { return QString::fromLocal8Bit(process_.readAll()); }

private:
    // Comes before process_ so that it is destroyed after it.
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};

// A phone system or a forger on loopback, speaking raw UDP: binds first, then
// keeps every datagram it hears.
struct UdpPeer {
    // Binding may fail, for instance where the loopback address is not available, so a test has to
    // check `bound` before it relies on the peer. The port is chosen by the system and read back
    // from the socket.
    explicit UdpPeer(const QString &address)
    {
        bound = socket.bind(QHostAddress(address), 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            // Reads until nothing is left: QUdpSocket does not signal readyRead again while a
            // datagram is still waiting, so reading only one per signal could leave the peer deaf.
            while (socket.hasPendingDatagrams()) {
                QByteArray datagram(qsizetype(socket.pendingDatagramSize()), '\0');
                const qint64 n = socket.readDatagram(datagram.data(), datagram.size());
                // A failed read gives -1 and is dropped. A datagram without content gives 0 and is
                // kept as an empty entry.
                if (n >= 0)
                    received << datagram.left(n);
            }
        });
    }
    // True only when the whole datagram was handed to the system. That says nothing about its
    // arrival; tests see that from the answers or the events.
    bool send(const QByteArray &datagram, quint16 port)
    {
        return socket.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port) == datagram.size();
    }
    // Compares the start of each datagram, so "SIP/2.0 487" is enough without the reason phrase.
    // An answer that is sent again counts again.
    int count(const QByteArray &statusLine) const
    {
        return int(std::count_if(received.cbegin(), received.cend(),
                                 [&statusLine](const QByteArray &d) { return d.startsWith(statusLine); }));
    }
    QUdpSocket socket;
    QList<QByteArray> received;
    bool bound = false;
};

// One request of a call; `via` is the sent-by of its Via ("127.0.0.1:5070").
QByteArray sipRequest(const QByteArray &method, quint16 linePort, const QByteArray &via, const QByteArray &id,
                      const QByteArray &extra = QByteArray())
{
    // The same `via` and `id` give the same branch, Call-ID, From tag and CSeq number. A CANCEL
    // built with the values of an INVITE therefore belongs to that INVITE's transaction, and a new
    // id makes a new call. `extra` is placed between two headers and must bring its own CRLF.
    const QByteArray target = "sip:8001@127.0.0.1:" + QByteArray::number(linePort);
    return method + ' ' + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + via + ";branch=z9hG4bK-" + id +
           "\r\nFrom: \"Front Desk\" <sip:13800138000@127.0.0.1>;tag=from-" + id + "\r\nTo: <" + target +
           ">\r\nCall-ID: " + id + "@127.0.0.1\r\nCSeq: 1 " + method + "\r\nContact: <sip:13800138000@" + via +
           ">\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

} // namespace

// Qt Test runs the private slots in the order declared and feeds each test from the slot of the
// same name ending in _data. The tests share nothing but the protection key's folder: each builds
// its own program folder, line and peers, so one can be run alone.
class TestSipLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void callerChoice_data();
    void callerChoice();
    void callRateLimiter();

    void grantReading_data();
    void grantReading();
    void registersWithDigestAndRefreshes_data();
    void registersWithDigestAndRefreshes();
    void refusedRegistration_data();
    void refusedRegistration();
    void unreachableRegistrarIsRetried();
    void hostileChallengesAreRetried_data();
    void hostileChallengesAreRetried();
    void shortExpiryIsRefreshedNoSooner();
    void zeroExpiryIsNotRegistered();
    void grantedExpiryIsKept_data();
    void grantedExpiryIsKept();
    void keepAliveOverUdp();
    void ringGroupOfARealPhoneSystem();

    void callRingsAndIsCancelled_data();
    void callRingsAndIsCancelled();
    void callNobodyEndsIsOver();
    void endTellsTheOutcome_data();
    void endTellsTheOutcome();
    void callerNumberIsReadWhereTheCallEnters_data();
    void callerNumberIsReadWhereTheCallEnters();
    void callKeyIsTheCallId();
    void abandonedCallsMakeRoom();
    void configDialogEndsTheRingingCall();
    void childProcessesDoNotKeepThePort();
    void failedOpenSaysWhy_data();
    void failedOpenSaysWhy();
    void senderNotAllowed_data();
    void senderNotAllowed();
    void malformedAndOversizedMessages();
    void burstOfInvitesIsBounded();
    void strangerOverTcpIsCutOff();
    void forgedCancelIsIgnored_data();
    void forgedCancelIsIgnored();
    void floodsDoNotKeepRealCallsOut_data();
    void floodsDoNotKeepRealCallsOut();

    void makeCallAndDropUnavailable();
    void configDialogStoresProtectedPassword();
    void standardServiceDevices_data();
    void standardServiceDevices();

private:
    QTemporaryDir config_;
    // Empty both when the variable was not set and when it was set to nothing; cleanupTestCase()
    // treats the two alike.
    QByteArray oldConfigHome_;
};

void TestSipLine::initTestCase()
{
    // The protection key goes into a folder of the test's own.
    oldConfigHome_ = qgetenv("XDG_CONFIG_HOME");
    // Has to be set before the first secret is protected and stay until the last test: a test
    // protects the password, and the provider reads it back from the file with the same key.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
}

void TestSipLine::cleanupTestCase()
{
    // Removed rather than set to an empty string when there was nothing to put back, since a
    // variable that is set but empty is not the same as one that is missing.
    if (oldConfigHome_.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfigHome_);
}

void TestSipLine::callerChoice_data()
{
    QTest::addColumn<QList<SipIdentity>>("asserted");
    QTest::addColumn<QList<SipIdentity>>("remoteParty");
    QTest::addColumn<QString>("fromUser");
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QString>("name");

    const QList<SipIdentity> none;
    // All three sources name a number here, and the asserted one wins. Its dashes stay as they
    // are, while the quotes around the display name are taken off.
    QTest::newRow("asserted first") << QList<SipIdentity>{{QStringLiteral("\"张三\""),
                                                           QStringLiteral("+86-138-0013-8000")}}
                                    << QList<SipIdentity>{{QString(), QStringLiteral("555")}} << QStringLiteral("100")
                                    << QByteArray("+86-138-0013-8000") << QStringLiteral("张三");
    // "anonymous" has no digit, so the second asserted identity is used before From is looked at
    // for a number. It has no display name, and the name is then taken from From on its own.
    QTest::newRow("asserted without digits skipped")
        << QList<SipIdentity>{{QString(), QStringLiteral("anonymous")}, {QString(), QStringLiteral("075512345678")}}
        << none << QStringLiteral("100") << QByteArray("075512345678") << QStringLiteral("De\"sk");
    QTest::newRow("remote party next") << none
                                       << QList<SipIdentity>{{QStringLiteral("Li"), QStringLiteral("13900139000")}}
                                       << QStringLiteral("100") << QByteArray("13900139000") << QStringLiteral("Li");
    QTest::newRow("from last") << none << none << QStringLiteral("0755-8888") << QByteArray("0755-8888")
                               << QStringLiteral("De\"sk");
    // No source has a digit. The choice then falls back on the user part of From as it stands, so
    // the caller is shown as "anonymous" and not as an empty number.
    QTest::newRow("withheld") << QList<SipIdentity>{{QString(), QStringLiteral("anonymous")}} << none
                              << QStringLiteral("anonymous") << QByteArray("anonymous") << QStringLiteral("De\"sk");
}

void TestSipLine::callerChoice()
{
    QFETCH(QList<SipIdentity>, asserted);
    QFETCH(QList<SipIdentity>, remoteParty);
    QFETCH(QString, fromUser);
    // Past the C++ escapes the display name is "De\"sk" in quotes, a SIP quoted string with an
    // escaped quote inside. Both the outer quotes and the backslash have to go, which leaves
    // De"sk, the name in the rows without another one.
    const SipCaller caller = chooseSipCaller(asserted, remoteParty, {QStringLiteral("\"De\\\"sk\""), fromUser});
    QTEST(caller.number, "number");
    QTEST(caller.name, "name");
}

void TestSipLine::callRateLimiter()
{
    // Three calls at once and one more for each 1000 ms. The time is passed in by the caller, so
    // the test covers an hour without waiting for it.
    CallRateLimiter limiter(3, 1000);
    QVERIFY(limiter.take(0));
    QVERIFY(limiter.take(1));
    QVERIFY(limiter.take(2));
    QVERIFY(!limiter.take(3));
    QVERIFY(!limiter.take(999));
    // One call is back 1000 ms after the start; the refusals at 3 and 999 have not put it off. It
    // is used up at once, so 1500 is refused again.
    QVERIFY(limiter.take(1000));
    QVERIFY(!limiter.take(1500));
    // A quiet hour does not store more than the burst.
    QVERIFY(limiter.take(3600000));
    // The hour since the last call would have refilled 3600. Only three are there: the calls at
    // 3600000, 3600001 and 3600002 go through and the next, a millisecond later, does not.
    QVERIFY(limiter.take(3600001));
    QVERIFY(limiter.take(3600002));
    QVERIFY(!limiter.take(3600003));
}

void TestSipLine::grantReading_data()
{
    QTest::addColumn<QByteArray>("headers"); // of a 200 to REGISTER
    QTest::addColumn<qint64>("granted");     // 600 asked

    // Has no line end, so a row can add a parameter or close the header itself.
    const QByteArray ours = "Contact: <sip:8001@10.0.0.5:5060>";
    QTest::newRow("capped") << ours + ";expires=30\r\n" << qint64(30);
    // The first contact belongs to another user and says 5. The reader has to find the one of user
    // 8001 in the same header and take its 45.
    QTest::newRow("our contact among others")
        << QByteArray("Contact: <sip:8002@10.0.0.9>;expires=5, <sip:8001@10.0.0.5:5060>;expires=45\r\n") << qint64(45);
    QTest::newRow("Expires header only") << ours + "\r\nExpires: 120\r\n" << qint64(120);
    // Without a Contact and without an Expires header the registrar has not objected to the 600 s
    // asked for, and they count as granted.
    QTest::newRow("nothing said: what was asked") << QByteArray() << qint64(600);
    QTest::newRow("zero") << ours + ";expires=0\r\n" << qint64(0);
    // Numbers no arithmetic may take as they are: held to a week.
    QTest::newRow("twenty digits") << ours + ";expires=99999999999999999999\r\n" << kLongestGrantSeconds;
    // This number is above 9223372036854775807, the largest a qint64 can hold, though it would
    // still fit an unsigned 64-bit number. It has to end at the limit and not turn negative on the
    // way.
    QTest::newRow("beyond 64 bits in Expires") << ours + "\r\nExpires: 12038999998313981572\r\n"
                                               << kLongestGrantSeconds;
    // 14 days of 86400 s each, an ordinary number for any integer type. It shows that the limit
    // applies to the value and not only to numbers that cannot be stored.
    QTest::newRow("two weeks") << ours + ";expires=1209600\r\n" << kLongestGrantSeconds;
    // Not a number: the Expires header, else what was asked.
    QTest::newRow("negative") << ours + ";expires=-5\r\nExpires: 90\r\n" << qint64(90);
    // Unlike the negative one, this reply has no Expires header to turn to, so the 600 s asked for
    // remain.
    QTest::newRow("words") << ours + ";expires=soon\r\n" << qint64(600);
}

// How long a registrar keeps the contact, read from its reply without
// overflow whatever it writes.
void TestSipLine::grantReading()
{
    QFETCH(QByteArray, headers);
    const QByteArray reply = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1\r\n"
                             "From: <sip:8001@pbx>;tag=a\r\nTo: <sip:8001@pbx>;tag=b\r\nCall-ID: r1\r\n"
                             "CSeq: 2 REGISTER\r\n" +
                             headers + "Content-Length: 0\r\n\r\n";
    // The -1 stands for a reply that could not be read. No row expects it, so such a failure shows
    // up as a wrong value.
    QTEST(grantedSecondsOfMessage(reply, "8001", 600).value_or(-1), "granted");
    // Blanks around the number and leading zeros are accepted, but a blank inside makes it no
    // number at all: "4 2" is neither 4 nor 42.
    QCOMPARE(sipSeconds("  0042 ", 100), std::optional<qint64>(42));
    QCOMPARE(sipSeconds("4 2", 100), std::optional<qint64>());
    // A request has no grant to read, whatever it asks for. The empty result differs from 0, which
    // is a reply that grants no time.
    QCOMPARE(grantedSecondsOfMessage("INVITE sip:8001@pbx SIP/2.0\r\n\r\n", "8001", 600), std::optional<qint64>());
}

void TestSipLine::registersWithDigestAndRefreshes_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("udp") << QStringLiteral("udp");
    QTest::newRow("tcp") << QStringLiteral("tcp");
}

void TestSipLine::registersWithDigestAndRefreshes()
{
    QFETCH(QString, transport);
    const quint16 linePort = test::SippProcess::freeUdpPort();
    test::SippProcess registrar;
    // SIPp takes u1 for one UDP socket and t1 for one TCP socket. With -m 1 the registrar ends
    // after a single call, which here spans the whole registration from the first REGISTER to the
    // last; its exit code is checked at the end for that reason.
    QVERIFY(registrar.start(kScenarios + QStringLiteral("registrar.xml"), 0,
                            {QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-t"),
                             transport == QLatin1String("tcp") ? QStringLiteral("t1") : QStringLiteral("u1")}));
    const quint16 registrarPort = registrar.port();
    QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));

    SipFixture f(
        registeringSection(linePort, registrarPort, ProtectSecret(QStringLiteral("s3cret")), transport.toLatin1()));
    // The registrar grants 4 s, which the stack refreshes in time once allowed to.
    f.sip->setMinRefresh(2000);
    // Makes sure the test runs with a protected password in the file. With plain text the digest
    // would succeed just as well and prove nothing about reading the secret back.
    QVERIFY(f.dir.read(QStringLiteral("sysset.ini")).contains("PASSWORD=QXP1:"));
    // Created before the line is opened, so that the very first change of state is caught too.
    QSignalSpy states(f.sip, &SipLineProvider::registrationChanged);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Registered, 10000);
    QCOMPARE(states.first().first().value<SipRegistration>(), SipRegistration::Registering);
    LINEDEVCAPS caps;
    // The device's texts follow the registration: the name is built from user and server, and the
    // switch text tells the state a user would see.
    QCOMPARE(f.service.lineGetDevCaps(rec.app, 0, LocalLineService::kHighestVersion, 0, &caps), 0);
    QCOMPARE(caps.LineName, QStringLiteral("SIP分机 8001@127.0.0.1"));
    QCOMPARE(caps.SwitchInfo, QStringLiteral("已注册"));
    // ringOnce() names no transport and SIPp then speaks UDP, so only the UDP row can be rung this
    // way.
    if (transport == QLatin1String("udp")) {
        // Calls from the registrar ring.
        test::SippProcess phoneSystem;
        QVERIFY(ringOnce(phoneSystem, linePort));
        QTRY_COMPARE_WITH_TIMEOUT(rec.events, callEvents(QStringLiteral("CALLERID 13800138000 Front Desk")), 10000);
        QVERIFY(phoneSystem.waitForFinished(10000));
        QVERIFY2(phoneSystem.exitCode() == 0, qPrintable(phoneSystem.report()));
        // Emptied so that the check at the end of the test sees only events that came after this
        // call, from the refresh and from closing.
        rec.events.clear();
    }

    // The registrar granted 4 seconds: the registration is refreshed before they run out.
    QTRY_VERIFY_WITH_TIMEOUT(registrar.messages().count(QRegularExpression(QStringLiteral("^REGISTER sip:"),
                                                                           QRegularExpression::MultilineOption)) >= 3,
                             10000);
    // Two REGISTERs are needed to get in, one that is challenged and one with the digest, so the
    // third is a refresh. It must leave the state alone: a line that dropped to Registering
    // meanwhile would show up here.
    QCOMPARE(f.sip->registration(), SipRegistration::Registered);

    // Closing the line unregisters: the scenario ends complete.
    QCOMPARE(rec.close(), 0);
    // The state is Closed as soon as close() returns. The farewell to the registrar is checked
    // separately, by the scenario's own exit code.
    QCOMPARE(f.sip->registration(), SipRegistration::Closed);
    QVERIFY(registrar.waitForFinished(10000));
    QVERIFY2(registrar.exitCode() == 0, qPrintable(registrar.report()));
    QVERIFY(rec.events.isEmpty());
}

void TestSipLine::refusedRegistration_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("state");
    QTest::newRow("wrong password") << QStringLiteral("wrong") << QStringLiteral("注册被拒绝: 403 Forbidden");
    // A password protected with another user's key is not sent at all.
    QTest::newRow("unreadable password") << QStringLiteral("QXP1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")
                                         << QStringLiteral("注册被拒绝: 401 Unauthorized");
}

void TestSipLine::refusedRegistration()
{
    QFETCH(QString, password);
    QFETCH(QString, state);
    test::SippProcess registrar;
    QVERIFY(
        registrar.start(kScenarios + QStringLiteral("registrar.xml"), 0, {QStringLiteral("-m"), QStringLiteral("1")}));
    const quint16 registrarPort = registrar.port();
    QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));

    // The password is passed on untouched in both rows. One is readable but wrong, so a digest is
    // sent and refused. The other carries the mark of a protected secret without being readable
    // with this test's key.
    SipFixture f(registeringSection(test::SippProcess::freeUdpPort(), registrarPort, password));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Refused, 10000);
    // The text ends with the registrar's own status line, which tells the two rows apart: 403
    // after a digest that did not match, 401 when the challenge was left unanswered.
    QCOMPARE(f.sip->registrationText(), state);
    LINEDEVCAPS caps;
    QCOMPARE(f.service.lineGetDevCaps(rec.app, 0, LocalLineService::kHighestVersion, 0, &caps), 0);
    QCOMPARE(caps.SwitchInfo, state);
    // The line stays open and is tried again later, not at once.
    QTest::qWait(500);
    // The fixture has set the retry delay to 60 s, so nothing may change the state within this
    // half second.
    QCOMPARE(f.sip->registration(), SipRegistration::Refused);
    const bool sentCredentials = registrar.messages().contains(QStringLiteral("Authorization: Digest"));
    // Both directions are checked at once: the wrong password must have produced a digest, and the
    // unreadable one must not have.
    QCOMPARE(sentCredentials, !password.startsWith(QLatin1String("QXP1:")));
    QCOMPARE(rec.close(), 0);
    QCOMPARE(f.sip->registration(), SipRegistration::Closed);
}

void TestSipLine::unreachableRegistrarIsRetried()
{
    // Nobody listens on the registrar's port yet: the connection is refused at
    // once. The port is held meanwhile, so that nobody else takes it.
    QTcpSocket holder;
    // Bound but not listening, so a TCP connection to the port is refused. DontShareAddress keeps
    // other programs from binding it as well while the line makes its vain attempts.
    QVERIFY(holder.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress));
    const quint16 registrarPort = holder.localPort();
    SipFixture f(registeringSection(test::SippProcess::freeUdpPort(), registrarPort, QStringLiteral("s3cret"), "tcp"));
    // Replaces the fixture's 60 s, as this test lives from the retries: the first after 200 ms,
    // later ones at most 800 ms apart. Both calls come before open(), so the first failure already
    // uses them.
    f.sip->setRetryDelays(200, 800);
    f.sip->setMinRefresh(2000); // the registrar grants 4 s
    QSignalSpy states(f.sip, &SipLineProvider::registrationChanged);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Unreachable, 10000);
    QVERIFY(f.sip->registrationText().startsWith(QStringLiteral("无法注册: ")));
    // Tried again, and again.
    QTRY_VERIFY_WITH_TIMEOUT(states.count() >= 5, 10000);

    // The server comes up: the next attempt registers.
    holder.close();
    test::SippProcess registrar;
    // Given the held port instead of 0, because the line goes on trying the address it was
    // configured with. The port is released just before this, and the retries in between simply
    // fail once more.
    QVERIFY(registrar.start(kScenarios + QStringLiteral("registrar.xml"), registrarPort,
                            {QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-t"), QStringLiteral("t1")}));
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Registered, 10000);
    QCOMPARE(rec.close(), 0);
}

void TestSipLine::hostileChallengesAreRetried_data()
{
    QTest::addColumn<QString>("challenge"); // completed by the scenario with a counter and '"'
    // A Basic answer would carry the password merely encoded, so the line must let the attempt
    // fail rather than reply to it. The quote left open is closed by the scenario.
    QTest::newRow("Basic first") << QStringLiteral("Basic realm=\"quorix.test");
    // stale=true tells a client that only its nonce was out of date and that it may repeat the
    // request with the new one. A registrar that says so every time would keep a trusting client
    // busy for ever, so the attempt has to end by itself.
    QTest::newRow("stale again and again")
        << QStringLiteral("Digest realm=\"quorix.test\", algorithm=MD5, qop=\"auth\", stale=true, nonce=\"stale");
}

// A registrar that challenges the first attempt in a way that cannot succeed:
// the attempt fails with a trace, and a later one, tried after a delay,
// registers once the registrar behaves. The password never goes out in clear.
void TestSipLine::hostileChallengesAreRetried()
{
    QFETCH(QString, challenge);
    test::SippProcess registrar;
    // Two calls: the attempt that fails and the later one that registers. The challenge is the
    // row's text, handed to the scenario as a keyword.
    QVERIFY(registrar.start(
        kScenarios + QStringLiteral("registrar_hostile.xml"), 0,
        {QStringLiteral("-m"), QStringLiteral("2"), QStringLiteral("-key"), QStringLiteral("challenge"), challenge}));
    const quint16 registrarPort = registrar.port();
    QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));

    SipFixture f(
        registeringSection(test::SippProcess::freeUdpPort(), registrarPort, ProtectSecret(QStringLiteral("s3cret"))));
    f.sip->setRetryDelays(300, 1000);
    // ignoreMessage() also fails the test when the message does not come, so this checks the trace
    // as well as hiding it. The 300 ms in the text is the first retry delay set above.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^registration with 127.0.0.1: (401|904) .*; "
                                                                         "trying again in 300 ms$")));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Registered, 15000);
    // Looks through everything the registrar received, the failed attempt included.
    QVERIFY(!registrar.messages().contains(QStringLiteral("Authorization: Basic")));
    QCOMPARE(rec.close(), 0);
}

namespace {

// Counts request lines only. The multiline option lets ^ match at each line start, and a "CSeq: 1
// REGISTER" header does not begin with the word. A request that is sent again counts again.
int registersIn(const QString &messages)
{
    return int(
        messages.count(QRegularExpression(QStringLiteral("^REGISTER sip:"), QRegularExpression::MultilineOption)));
}

} // namespace

// Granted one second, the extension does not register every second: it
// lets the registration go and registers again a few seconds later.
void TestSipLine::shortExpiryIsRefreshedNoSooner()
{
    test::SippProcess registrar;
    // The scenario is told to grant 1 s. setMinRefresh() is not called here, unlike in the tests
    // with a 4 s grant, so the provider's own lower bound decides that this is too short.
    QVERIFY(registrar.start(kScenarios + QStringLiteral("registrar_expiry.xml"), 0,
                            {QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-key"),
                             QStringLiteral("granted"), QStringLiteral("1")}));
    const quint16 registrarPort = registrar.port();
    QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));
    SipFixture f(
        registeringSection(test::SippProcess::freeUdpPort(), registrarPort, ProtectSecret(QStringLiteral("s3cret"))));
    QTest::ignoreMessage(QtWarningMsg, "registration with 127.0.0.1: 200 OK, expires=1; registering again in 10 s");
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    // A 200 was received, yet the state is Unreachable: a grant too short to be kept up counts as
    // a failed attempt, and the text shows the status and the expiry that led to it.
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Unreachable, 10000);
    QCOMPARE(f.sip->registrationText(), QStringLiteral("无法注册: 200 OK, expires=1"));
    // The challenged one, the answer and the one that lets it go.
    QTRY_COMPARE_WITH_TIMEOUT(registersIn(registrar.messages()), 3, 5000);
    // Well below the 10 s announced in the warning, so the count has to stand still. A line that
    // followed the one-second grant would have sent several more REGISTERs by now.
    QTest::qWait(4000);
    QCOMPARE(registersIn(registrar.messages()), 3);
    QCOMPARE(f.sip->registration(), SipRegistration::Unreachable);
    QCOMPARE(rec.close(), 0);
}

// A 200 that grants no time at all is no registration: tried again later.
void TestSipLine::zeroExpiryIsNotRegistered()
{
    test::SippProcess registrar;
    // The first call is the one that grants nothing; the second lets the later attempt succeed.
    QVERIFY(registrar.start(kScenarios + QStringLiteral("registrar_expiry.xml"), 0,
                            {QStringLiteral("-m"), QStringLiteral("2"), QStringLiteral("-key"),
                             QStringLiteral("granted"), QStringLiteral("0")}));
    const quint16 registrarPort = registrar.port();
    QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));
    SipFixture f(
        registeringSection(test::SippProcess::freeUdpPort(), registrarPort, ProtectSecret(QStringLiteral("s3cret"))));
    // Half a second is long enough to see the failed state and short enough for the test to wait
    // for the next attempt. The warning expected below names the same 500 ms.
    f.sip->setRetryDelays(500, 1000);
    QSignalSpy states(f.sip, &SipLineProvider::registrationChanged);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^registration with 127.0.0.1: 200 OK, "
                                                                         "expires=0; trying again in 500 ms$")));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Unreachable, 10000);
    QCOMPARE(f.sip->registrationText(), QStringLiteral("无法注册: 200 OK, expires=0"));
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Registered, 10000);
    // Before that failure the line never said it was registered.
    QList<SipRegistration> seen;
    for (const QList<QVariant> &state : std::as_const(states))
        seen << state.first().value<SipRegistration>();
    // indexOf() finds the first place of each state. For Registering, Unreachable, Registering,
    // Registered it compares 3 with 1. Had the line claimed to be registered on the zero grant,
    // that state would come first; had it never registered, its index would be -1, and either way
    // the check fails.
    QVERIFY(seen.indexOf(SipRegistration::Registered) > seen.indexOf(SipRegistration::Unreachable));
    QCOMPARE(rec.close(), 0);
}

void TestSipLine::grantedExpiryIsKept_data()
{
    QTest::addColumn<QString>("granted");
    QTest::addColumn<QByteArray>("bind");
    // Shorter than the granted time on purpose, 25 s for 30 and 10 s for 12, so a refresh that
    // came only after the registration had run out would be too late for the test.
    QTest::addColumn<int>("refreshWithinMs"); // 0: not waited for

    // Hosted phone systems cap the expiry; the refresh comes before it runs out.
    QTest::newRow("capped at 30 s") << QStringLiteral("30") << QByteArray("127.0.0.1") << 25000;
    QTest::newRow("capped at 12 s") << QStringLiteral("12") << QByteArray("127.0.0.1") << 10000;
    // A number no arithmetic may take as it is.
    QTest::newRow("enormous expiry") << QStringLiteral("99999999999999999999") << QByteArray("127.0.0.1") << 0;
    // Listening everywhere, the contact names the address toward the registrar.
    QTest::newRow("listening everywhere") << QStringLiteral("300") << QByteArray() << 0;
}

// A registration granted for less than asked, however much less, is kept:
// never let go (no expires=0), refreshed in time, calls still reach it.
void TestSipLine::grantedExpiryIsKept()
{
    QFETCH(QString, granted);
    QFETCH(QByteArray, bind);
    QFETCH(int, refreshWithinMs);
    test::SippProcess registrar;
    // Room for far more calls than the test needs, so the registrar does not end by itself while
    // the line is still registered.
    QVERIFY(registrar.start(
        kScenarios + QStringLiteral("registrar_grant.xml"), 0,
        {QStringLiteral("-m"), QStringLiteral("1000"), QStringLiteral("-key"), QStringLiteral("granted"), granted}));
    QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));
    const quint16 registrarPort = registrar.port();
    const quint16 linePort = test::SippProcess::freeUdpPort();
    QByteArray section = registeringSection(linePort, registrarPort, QStringLiteral("s3cret"));
    // Replacing with an empty value leaves "BIND=", which makes the line listen on all addresses.
    // For the other rows the same address is put back and nothing changes.
    section.replace("BIND=127.0.0.1", "BIND=" + bind);
    // Keep-alive requests are turned off so that the registrar hears nothing but REGISTERs while
    // they are counted.
    SipFixture f(section + "KEEPALIVE=0\r\n");
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Registered, 10000);
    // Letting go can be written as a parameter of the contact or as an Expires header, so both are
    // searched for. The usual "Expires: 300" does not match, because the 0 has to follow the
    // blanks directly and end the number.
    const QRegularExpression unregister(QStringLiteral("expires=0|Expires: *0\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (refreshWithinMs > 0) {
        // This registrar does not challenge, as the count of 1 in the other branch shows, so a
        // second REGISTER is already the refresh.
        QTRY_VERIFY_WITH_TIMEOUT(registersIn(registrar.messages()) >= 2, refreshWithinMs);
        QCOMPARE(f.sip->registration(), SipRegistration::Registered);
    } else {
        // An enormous expiry must not turn into a tiny or negative delay. That would show as
        // further REGISTERs within this second and a half.
        QTest::qWait(1500);
        QCOMPARE(registersIn(registrar.messages()), 1);
    }
    QVERIFY2(!registrar.messages().contains(unregister), qPrintable(registrar.messages()));
    if (bind.isEmpty()) {
        const QRegularExpression contact(QStringLiteral("^Contact: *<sip:8001@127\\.0\\.0\\.1:%1[;>]").arg(linePort),
                                         QRegularExpression::MultilineOption);
        QVERIFY2(registrar.messages().contains(contact), qPrintable(registrar.messages()));
        QCOMPARE(SipLineProvider::addressToward(QHostAddress(QHostAddress::LocalHost)),
                 QHostAddress(QHostAddress::LocalHost));
    }
    QCOMPARE(rec.close(), 0);
    // Closing the line lets it go.
    QVERIFY(registrar.messages().contains(unregister));
}

// Behind an address translation the way back is kept open over UDP by a
// small request the phone system answers itself.
void TestSipLine::keepAliveOverUdp()
{
    test::SippProcess registrar;
    QVERIFY(registrar.start(kScenarios + QStringLiteral("registrar_grant.xml"), 0,
                            {QStringLiteral("-m"), QStringLiteral("1000"), QStringLiteral("-key"),
                             QStringLiteral("granted"), QStringLiteral("300")}));
    QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));
    const quint16 registrarPort = registrar.port();
    SipFixture f(registeringSection(test::SippProcess::freeUdpPort(), registrarPort, QStringLiteral("s3cret")));
    // Half a second in place of the normal interval, set before the line opens so that the first
    // keep-alive already follows it.
    f.sip->setKeepAliveInterval(500);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Registered, 10000);
    // Starts at the request line addressed to the registrar and walks on header by header to
    // "Max-Forwards: 0". That value forbids passing the request on, so the first server it meets
    // has to answer it itself.
    const QRegularExpression keepAlive(QStringLiteral("^OPTIONS sip:127\\.0\\.0\\.1:%1[^\\n]*\\n(?:[^\\n]+\\n)*?"
                                                      "Max-Forwards: *0\\b")
                                           .arg(registrarPort),
                                       QRegularExpression::MultilineOption);
    QTRY_VERIFY_WITH_TIMEOUT(registrar.messages().count(keepAlive) >= 3, 10000);
    QCOMPARE(f.sip->registration(), SipRegistration::Registered);
    QCOMPARE(rec.close(), 0);
    // Nothing more once the line is closed.
    const qsizetype sent = registrar.messages().count(keepAlive);
    // More than two intervals of 500 ms, so a timer left running after the close would have sent
    // at least one more request.
    QTest::qWait(1200);
    QCOMPARE(registrar.messages().count(keepAlive), sent);
}

// A real phone system (kamailio) capping the registration at 30 s and
// ringing the extension with a desk phone that answers: the registration
// holds, the call pops up and is journalled as answered elsewhere.
void TestSipLine::ringGroupOfARealPhoneSystem()
{
    if (!KamailioProcess::installed())
        QSKIP("kamailio is not installed (scripts/install-deps.sh installs it)");
    test::SippProcess desk;
    // Started before the phone system, because the desk's port is written into the phone system's
    // configuration. The pause of 1500 ms is handed to the scenario through -d.
    QVERIFY(desk.start(kScenarios + QStringLiteral("desk_answers.xml"), 0,
                       {QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-d"), QStringLiteral("1500")}));
    QVERIFY2(desk.waitUntilListening(10000), qPrintable(desk.report()));
    const quint16 deskPort = desk.port();
    KamailioProcess phoneSystem;
    QVERIFY2(phoneSystem.start(deskPort), qPrintable(phoneSystem.output()));

    SipFixture f(registeringSection(test::SippProcess::freeUdpPort(), phoneSystem.port(), QStringLiteral("s3cret")));
    CallNotifier notifier;
    // The program's own notifications are watched here instead of the line events, as they carry
    // the number and the outcome the user gets to see.
    QSignalSpy announced(&notifier, &CallNotifier::incomingCall);
    QSignalSpy ended(&notifier, &CallNotifier::callEnded);
    // Takes references to the service and the notifier, and is declared after both, so it is
    // destroyed before either of them.
    CTAPILine line(f.service, notifier);
    QVERIFY(StartTapiLine(line));
    QVERIFY(line.SelectDevice(0));
    // Monitor privilege is enough, since the extension only watches calls and does not answer
    // them.
    QVERIFY(line.Open(LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_INTERACTIVEVOICE));
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Registered, 10000);
    // Held, not let go: the phone system finds the extension a moment later.
    QTest::qWait(1000);
    QCOMPARE(f.sip->registration(), SipRegistration::Registered);

    test::SippProcess caller;
    // Dials 8000, the ring group, and not the extension's own 8001. The phone system makes one
    // INVITE for the extension and one for the desk phone out of it.
    QVERIFY(caller.start(kScenarios + QStringLiteral("caller_answered.xml"), 0,
                         {QStringLiteral("127.0.0.1:%1").arg(phoneSystem.port()), QStringLiteral("-s"),
                          QStringLiteral("8000"), QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-key"),
                          QStringLiteral("caller"), QStringLiteral("13800138000")}));
    // The end is waited for first; by then the announcement must have come as well, and exactly
    // one of it.
    QTRY_VERIFY2_WITH_TIMEOUT(ended.size() == 1, qPrintable(caller.report().right(3000) + phoneSystem.output()), 15000);
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.at(0).at(0).value<IncomingCall>().Number, QByteArray("13800138000"));
    // The extension never took the call. It learns of the answer only from the way the phone
    // system ends its ringing.
    QCOMPARE(ended.at(0).at(0).value<CallEnd>().Outcome, CallOutcome::Answered);
    QVERIFY(caller.waitForFinished(15000));
    QVERIFY2(caller.exitCode() == 0, qPrintable(caller.report().right(3000)));
    QVERIFY(desk.waitForFinished(15000));
    QVERIFY2(desk.exitCode() == 0, qPrintable(desk.report().right(3000)));
    // Ringing and being cancelled must leave the registration untouched, so the extension can be
    // reached for the next call.
    QCOMPARE(f.sip->registration(), SipRegistration::Registered);
    line.Close();
}

void TestSipLine::callRingsAndIsCancelled_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("callerId");

    // The scenario has a place for an identity and one for a reason. This header fills either
    // without a meaning for the line, so a row changes only what it is about.
    const QString none = QStringLiteral("X-Test: 1");
    QTest::newRow("asserted identity") << QStringLiteral("P-Asserted-Identity: \"张三\" <sip:+8613912345678@127.0.0.1>")
                                       << none << QStringLiteral("CALLERID +8613912345678 张三");
    // A tel URI with no display name: the number is the asserted one, dashes included, and the
    // name is still that of From.
    QTest::newRow("asserted tel identity") << QStringLiteral("P-Asserted-Identity: <tel:+86-755-8888-1234>") << none
                                           << QStringLiteral("CALLERID +86-755-8888-1234 Front Desk");
    QTest::newRow("remote party id")
        << QStringLiteral("Remote-Party-ID: \"Li\" <sip:075512345678@127.0.0.1>;party=calling;screen=yes") << none
        << QStringLiteral("CALLERID 075512345678 Li");
    QTest::newRow("from only") << none << none << QStringLiteral("CALLERID 13800138000 Front Desk");
    // The line events are the same as for a call the caller gave up, since they have no place for
    // a reason. Its effect on the outcome is tested in endTellsTheOutcome().
    QTest::newRow("completed elsewhere") << QStringLiteral("P-Asserted-Identity: <sip:13912345678@127.0.0.1>")
                                         << QStringLiteral("Reason: SIP;cause=200;text=\"Call completed elsewhere\"")
                                         << QStringLiteral("CALLERID 13912345678 Front Desk");
}

void TestSipLine::callRingsAndIsCancelled()
{
    QFETCH(QString, identity);
    QFETCH(QString, reason);
    QFETCH(QString, callerId);
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QCOMPARE(f.sip->registration(), SipRegistration::ListeningOnly);

    test::SippProcess phoneSystem;
    // The pause of 1000 ms leaves time to look at the call while it rings, between the third event
    // and the CANCEL.
    QVERIFY(phoneSystem.start(kScenarios + QStringLiteral("invite_cancel.xml"), 0,
                              {QStringLiteral("127.0.0.1:%1").arg(linePort), QStringLiteral("-s"),
                               QStringLiteral("8001"), QStringLiteral("-m"), QStringLiteral("1"),
                               QStringLiteral("-key"), QStringLiteral("caller"), QStringLiteral("13800138000"),
                               QStringLiteral("-key"), QStringLiteral("identity"), identity, QStringLiteral("-key"),
                               QStringLiteral("reason"), reason, QStringLiteral("-d"), QStringLiteral("1000")}));
    // Ringing: offered and identified, not over yet.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 3, 10000);
    QCOMPARE(f.sip->callsInProgress(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, callEvents(callerId), 10000);
    QVERIFY(phoneSystem.waitForFinished(10000));
    // The scenario fails on a 200 to the INVITE; 180 was what it heard.
    QVERIFY2(phoneSystem.exitCode() == 0, qPrintable(phoneSystem.report()));
    QVERIFY(phoneSystem.messages().contains(QStringLiteral("SIP/2.0 180 Ringing")));
    // The CANCEL is rightly answered with a 200, so looking for "200" alone would fail. Only a 200
    // whose CSeq names the INVITE would mean that the extension had picked up.
    QVERIFY(!phoneSystem.messages().contains(
        QRegularExpression(QStringLiteral("SIP/2.0 200[^\\n]*\\n(?:[^\\n]+\\n)*CSeq: 1 INVITE"))));
    // The 180 offers only what the extension takes.
    const QRegularExpressionMatch allow =
        QRegularExpression(QStringLiteral("^Allow: *([^\\r\\n]*)"), QRegularExpression::MultilineOption)
            .match(phoneSystem.messages());
    QVERIFY2(allow.hasMatch(), qPrintable(phoneSystem.messages()));
    // Split, trimmed and sorted so that neither the order nor the blanks in the header matter. The
    // comparison is exact, so a method offered in addition fails the test as well as a missing
    // one.
    QStringList methods = allow.captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString &m : methods)
        m = m.trimmed();
    methods.sort();
    QCOMPARE(methods, (QStringList{QStringLiteral("ACK"), QStringLiteral("BYE"), QStringLiteral("CANCEL"),
                                   QStringLiteral("INVITE"), QStringLiteral("OPTIONS"), QStringLiteral("PRACK"),
                                   QStringLiteral("UPDATE")}));
    QCOMPARE(f.sip->callsInProgress(), 0);
}

void TestSipLine::callNobodyEndsIsOver()
{
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    // The caller would ring for 5000 ms, so the 500 ms limit must be what ends the call. No CANCEL
    // has arrived when the events are complete.
    f.sip->setMaxRingTime(500);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    test::SippProcess phoneSystem;
    QVERIFY(ringOnce(phoneSystem, linePort, QStringLiteral("X-Test: 1"), 5000));
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, callEvents(QStringLiteral("CALLERID 13800138000 Front Desk")), 10000);
    QCOMPARE(f.sip->callsInProgress(), 0);
    // The phone system hears that the extension is not available.
    QTRY_VERIFY_WITH_TIMEOUT(phoneSystem.messages().contains(QStringLiteral("SIP/2.0 480")), 10000);
}

void TestSipLine::endTellsTheOutcome_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("ringMs");
    QTest::addColumn<CallOutcome>("outcome");

    const QString cancel = QStringLiteral("invite_cancel.xml");
    const QString none = QStringLiteral("X-Test: 1");
    const QString elsewhere = QStringLiteral("Reason: SIP;cause=200;text=\"Call completed elsewhere\"");
    // Another phone of the ring group answered: the phone system cancels the rest.
    QTest::newRow("completed elsewhere") << cancel << none << elsewhere << 1000 << CallOutcome::Answered;
    // In Q.850, cause 26 means that the call was given to another of the phones that rang, which
    // is the same news as "completed elsewhere" without the words.
    QTest::newRow("answered elsewhere, Q.850")
        << cancel << none << QStringLiteral("Reason: Q.850;cause=26") << 1000 << CallOutcome::Answered;
    // Has no cause at all and writes the text with other capitals, so the words have to be
    // recognised without regard to case.
    QTest::newRow("completed elsewhere, text only")
        << cancel << none << QStringLiteral("Reason: SIP;text=\"Call Completed Elsewhere\"") << 1000
        << CallOutcome::Answered;
    // The caller gave up.
    QTest::newRow("plain cancel") << cancel << none << none << 1000 << CallOutcome::Missed;
    // A Reason header alone does not mean that somebody answered; 487 only repeats that the
    // request was ended.
    QTest::newRow("cancel for another reason")
        << cancel << none << QStringLiteral("Reason: SIP;cause=487;text=\"Request Terminated\"") << 1000
        << CallOutcome::Missed;
    // Cause 16 is the normal end of a call. It comes from the same Q.850 list as 26 above, so the
    // number and not the protocol name must decide.
    QTest::newRow("normal clearing") << cancel << none << QStringLiteral("Reason: Q.850;cause=16") << 1000
                                     << CallOutcome::Missed;
    // Nobody ends it within the ring time: this extension stops listening,
    // and whether someone picked up is not known here.
    QTest::newRow("abandoned") << cancel << none << none << 5000 << CallOutcome::Unknown;
    // The phone system does say "completed elsewhere", but only after 5000 ms, when the line has
    // already ended the call at its limit of 1500 ms. The outcome reported by then is Unknown and
    // is not corrected afterwards.
    QTest::newRow("ring group ringing longer, answered at the desk")
        << cancel << none << elsewhere << 5000 << CallOutcome::Unknown;
    // A hunt group rings this extension in two steps: one call, ended as the last step ends.
    QTest::newRow("hunt group forks again, answered")
        << QStringLiteral("invite_refork.xml") << none << elsewhere << 1000 << CallOutcome::Answered;
    QTest::newRow("hunt group forks again, given up")
        << QStringLiteral("invite_refork.xml") << none << none << 1000 << CallOutcome::Missed;
    // Session timers are the business of whoever answers.
    QTest::newRow("session timer of 30 s")
        << cancel << QStringLiteral("Supported: timer\r\nSession-Expires: 30;refresher=uac\r\nMin-SE: 30") << elsewhere
        << 1000 << CallOutcome::Answered;
}

// What the phone system's CANCEL says (or its silence) reaches the program's
// call notifications with the call's handle, and how long the call rang.
void TestSipLine::endTellsTheOutcome()
{
    QFETCH(QString, scenario);
    QFETCH(QString, identity);
    QFETCH(QString, reason);
    QFETCH(int, ringMs);
    QFETCH(CallOutcome, outcome);
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    // The rows use 1000 ms for calls the phone system ends and 5000 ms for those the line has to
    // end itself, so the ring time alone tells them apart.
    const bool abandoned = ringMs > 1000;
    if (abandoned) {
        // Set only for the abandoned rows; the others keep the provider's own limit and end by
        // CANCEL. The 1500 ms appear as "rang 1 s" in the warning, because the time is cut to
        // whole seconds.
        f.sip->setMaxRingTime(1500);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^call 1 rang 1 s and nobody ended it; it is over$")));
    }
    CallNotifier notifier;
    QSignalSpy announced(&notifier, &CallNotifier::incomingCall);
    QSignalSpy ended(&notifier, &CallNotifier::callEnded);
    CTAPILine line(f.service, notifier);
    QVERIFY(StartTapiLine(line));
    QVERIFY(line.SelectDevice(0));
    QVERIFY(line.Open(LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_INTERACTIVEVOICE));

    test::SippProcess phoneSystem;
    QVERIFY(phoneSystem.start(kScenarios + scenario, 0,
                              {QStringLiteral("127.0.0.1:%1").arg(linePort), QStringLiteral("-s"),
                               QStringLiteral("8001"), QStringLiteral("-m"), QStringLiteral("1"),
                               QStringLiteral("-key"), QStringLiteral("caller"), QStringLiteral("13800138000"),
                               QStringLiteral("-key"), QStringLiteral("identity"), identity, QStringLiteral("-key"),
                               QStringLiteral("reason"), reason, QStringLiteral("-d"), QString::number(ringMs)}));
    QTRY_VERIFY2_WITH_TIMEOUT(ended.size() == 1, qPrintable(phoneSystem.report().right(4000)), 10000);
    // Also holds for the hunt group rows, where two INVITEs reach the extension one after the
    // other: they must be announced as one call.
    QCOMPARE(announced.size(), 1);
    const IncomingCall call = announced.at(0).at(0).value<IncomingCall>();
    const CallEnd end = ended.at(0).at(0).value<CallEnd>();
    QCOMPARE(call.Number, QByteArray("13800138000"));
    QVERIFY(call.Call != 0);
    // The handle is what ties the end to the announcement, so it must be the same in both, and the
    // check before makes sure that it is not merely 0 twice.
    QCOMPARE(end.Call, call.Call);
    QCOMPARE(end.Line, call.Line);
    QCOMPARE(end.Outcome, outcome);
    // It rang at least as long as the phone system let it (rounded to the second).
    QVERIFY2(end.RingSeconds >= 1, qPrintable(QString::number(end.RingSeconds)));
    // Here the scenario is still in its pause, so its exit code is not waited for. The 480 in its
    // messages shows that the line turned the call down itself.
    if (abandoned) {
        QTRY_VERIFY_WITH_TIMEOUT(phoneSystem.messages().contains(QStringLiteral("SIP/2.0 480")), 10000);
    } else {
        // Every step of the call rang and was cancelled as the phone system asked.
        QVERIFY(phoneSystem.waitForFinished(10000));
        QVERIFY2(phoneSystem.exitCode() == 0, qPrintable(phoneSystem.report()));
        // Counted again now that the scenario has run to its end: a later step of a hunt group
        // could still have produced a second announcement or end.
        QCOMPARE(announced.size(), 1);
        QCOMPARE(ended.size(), 1);
    }
    // Needed for the abandoned rows, whose caller is still waiting out its 5000 ms; for the others
    // the process has already ended.
    phoneSystem.kill();
}

void TestSipLine::callerNumberIsReadWhereTheCallEnters_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("dialled");
    // The plus sign becomes the 00 of an international call: +14155552671 is dialled as
    // 0014155552671. Without the prefix the remaining 11 digits would begin with 1, just as a
    // Chinese mobile number does.
    QTest::newRow("foreign in From") << QStringLiteral("+14155552671") << QStringLiteral("X-Test: 1")
                                     << QStringLiteral("0014155552671");
    // From holds only the internal number 8001, so the asserted identity is what counts. Its
    // dashes are dropped for dialling, though they reach the call as sent.
    QTest::newRow("foreign asserted") << QStringLiteral("8001")
                                      << QStringLiteral("P-Asserted-Identity: <tel:+1-415-555-2671>")
                                      << QStringLiteral("0014155552671");
    // The home country code is taken off, so +8613912345678 is dialled as the plain 13912345678
    // and is not an international call.
    QTest::newRow("+86 asserted") << QStringLiteral("8001")
                                  << QStringLiteral("P-Asserted-Identity: <sip:+8613912345678@127.0.0.1>")
                                  << QStringLiteral("13912345678");
}

// The number the phone system sends reaches the call as sent and is read
// there once: "+1 …" stays a foreign caller, never a Chinese mobile.
void TestSipLine::callerNumberIsReadWhereTheCallEnters()
{
    QFETCH(QString, caller);
    QFETCH(QString, identity);
    QFETCH(QString, dialled);
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    CallNotifier notifier;
    QSignalSpy announced(&notifier, &CallNotifier::incomingCall);
    CTAPILine line(f.service, notifier);
    QVERIFY(StartTapiLine(line));
    QVERIFY(line.SelectDevice(0));
    QVERIFY(line.Open(LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_INTERACTIVEVOICE));

    test::SippProcess phoneSystem;
    QVERIFY(phoneSystem.start(kScenarios + QStringLiteral("invite_cancel.xml"), test::SippProcess::freeUdpPort(),
                              {QStringLiteral("127.0.0.1:%1").arg(linePort), QStringLiteral("-s"),
                               QStringLiteral("8001"), QStringLiteral("-m"), QStringLiteral("1"),
                               QStringLiteral("-key"), QStringLiteral("caller"), caller, QStringLiteral("-key"),
                               QStringLiteral("identity"), identity, QStringLiteral("-key"), QStringLiteral("reason"),
                               QStringLiteral("X-Test: 1"), QStringLiteral("-d"), QStringLiteral("200")}));
    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 1, 10000);
    const IncomingCall call = announced.at(0).at(0).value<IncomingCall>();
    QCOMPARE(call.Caller.Dialled(), dialled);
    // No column of its own is needed for the kind: of the numbers in the rows, exactly the foreign
    // ones are dialled with 00 in front.
    QCOMPARE(call.Caller.Kind == NumberKind::International, dialled.startsWith(QLatin1String("00")));
    phoneSystem.kill();
}

// The call's identity is the phone system's Call-ID: every desk its INVITE
// reaches names the call alike.
void TestSipLine::callKeyIsTheCallId()
{
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    QStringList keys;
    // Connected before the line opens, so the first call cannot be missed. Only the last argument,
    // the key, is of interest; the handle, number and names are covered by other tests.
    connect(f.sip, &LineProvider::callerIdKnown, f.sip,
            [&keys](quint32, const QByteArray &, const QString &, const QString &, const QString &callKey) {
                keys << callKey;
            });
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    test::SippProcess phoneSystem;
    QVERIFY(ringOnce(phoneSystem, linePort));
    QTRY_COMPARE_WITH_TIMEOUT(keys.size(), 1, 10000);
    QVERIFY(phoneSystem.waitForFinished(10000));
    const QRegularExpressionMatch callId =
        QRegularExpression(QStringLiteral("Call-ID: *([^\\r\\n]+)")).match(phoneSystem.messages());
    QVERIFY2(callId.hasMatch(), qPrintable(phoneSystem.messages()));
    QCOMPARE(keys.first(), QStringLiteral("sip:") + callId.captured(1).trimmed());
}

// Calls that nobody ends, as many as can ring at once: a new call still
// rings (the one that rang longest makes room), and each is over after the
// ring time. Every call shown is also ended.
void TestSipLine::abandonedCallsMakeRoom()
{
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    f.sip->setMaxRingTime(5000);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^8 calls ringing; call 1, ringing longest, "
                                                                         "is ended for a new one$")));
    // Call 1 is ended to make room and has its own message above, so the ring time runs out for
    // calls 2 to 9 only. Each expected message must come once, which checks that no call is
    // forgotten.
    for (int call = 2; call <= 9; ++call)
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^call %1 rang 5 s and nobody ended it; it is over$").arg(call)));
    test::SippProcess phoneSystem;
    // One more than can ring at once; with the 8 named in the warning that makes 9.
    const int calls = SipLineProvider::kMaxCallsInProgress + 1;
    // Four calls a second bring the ninth about 2 s after the first, well within the ring time of
    // 5 s. The first eight are then still ringing, and room has to be made. Option -l allows all
    // nine to be open at the same time.
    QVERIFY(
        phoneSystem.start(kScenarios + QStringLiteral("invite_abandoned.xml"), 0,
                          {QStringLiteral("127.0.0.1:%1").arg(linePort), QStringLiteral("-s"), QStringLiteral("8001"),
                           QStringLiteral("-m"), QString::number(calls), QStringLiteral("-r"), QStringLiteral("4"),
                           QStringLiteral("-l"), QString::number(calls)}));
    // The ninth call rings; the first is over to make room for it.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.count(QStringLiteral("OFFERING")), calls, 10000);
    // Exactly one call is over at this point, and the line is full again with the new one
    // included.
    QCOMPARE(rec.events.count(QStringLiteral("IDLE")), 1);
    QCOMPARE(f.sip->callsInProgress(), SipLineProvider::kMaxCallsInProgress);
    QVERIFY(std::any_of(rec.events.cbegin(), rec.events.cend(),
                        [](const QString &e) { return e.startsWith(QStringLiteral("CALLERID 13900000009")); }));
    // The rest are over once they have rung for the ring time.
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->callsInProgress(), 0, 15000);
    QCOMPARE(rec.events.count(QStringLiteral("IDLE")), calls);
    QVERIFY(phoneSystem.waitForFinished(15000));
    QVERIFY2(phoneSystem.exitCode() == 0, qPrintable(phoneSystem.report().right(3000)));
    // The caller hears the same 480 whether its call made room for another or rang out, so there
    // is one for each call.
    QCOMPARE(phoneSystem.messages().count(QStringLiteral("SIP/2.0 480")), calls);
}

void TestSipLine::childProcessesDoNotKeepThePort()
{
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    // A program started while the line is open (a viewer, the updater) outlives it.
    QProcess child;
    // On Unix a child inherits the open descriptors that are not marked to be closed on exec. A
    // listening socket passed on like that would keep the port taken after the line has closed it,
    // for as long as the child lives.
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(child.waitForStarted(5000));
    QCOMPARE(rec.close(), 0);
    QUdpSocket probe;
    // The result is kept and checked only after the child has been ended, since a failing QVERIFY
    // leaves the method at once and would skip the cleanup.
    const bool free = probe.bind(QHostAddress(QHostAddress::LocalHost), linePort);
    probe.close();
    child.kill();
    child.waitForFinished(5000);
    QVERIFY(free);
    QCOMPARE(rec.open(0), 0);
}

void TestSipLine::failedOpenSaysWhy_data()
{
    QTest::addColumn<QByteArray>("section"); // %1: a UDP port another program holds
    QTest::addColumn<qint32>("code");
    QTest::addColumn<QString>("text"); // %1 as above
    // Registering is asked for but no SERVER is given. The open fails with a text that tells the
    // user what to fill in, before any socket is needed.
    QTest::newRow("no registrar") << QByteArray("REGISTER=1\r\nUSER=8001\r\n") << qint32(LINEERR_INVALADDRESS)
                                  << QStringLiteral("请填写电话系统(注册服务器)的地址");
    // Looks like an IPv4 address, but its last part is above 255.
    QTest::newRow("bind not an address") << QByteArray("REGISTER=0\r\nBIND=127.0.0.300\r\n")
                                         << qint32(LINEERR_INVALADDRESS) << QStringLiteral("监听地址无效: 127.0.0.300");
    // The code says that the resource is taken, and the text names the full address so that the
    // user can see which port is meant.
    QTest::newRow("local port in use") << QByteArray("REGISTER=0\r\nBIND=127.0.0.1\r\nLOCALPORT=%1\r\n")
                                       << qint32(LINEERR_ALLOCATED)
                                       << QStringLiteral("无法在 sip:127.0.0.1:%1;transport=udp 上监听");
}

void TestSipLine::failedOpenSaysWhy()
{
    QFETCH(QByteArray, section);
    QFETCH(qint32, code);
    QFETCH(QString, text);
    QUdpSocket squatter;
    QVERIFY(squatter.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const QString port = QString::number(squatter.localPort());
    // The port number is put in for %1 in the row that has it; the others come through unchanged.
    // The array is copied first because replace() works in place.
    SipFixture f(QByteArray(section).replace("%1", port.toLatin1()));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), code);
    QCOMPARE(f.service.lineGetOpenErrorText(0), QString(text).replace(QLatin1String("%1"), port));
    // Put right, the line opens and has nothing more to say.
    squatter.close();
    // Written while the provider already exists, so opening must read the settings again instead
    // of using those it started with.
    f.dir.write(QStringLiteral("sysset.ini"), "[SIP]\r\n" + listeningSection(test::SippProcess::freeUdpPort()));
    QCOMPARE(rec.open(0), 0);
    // A successful open has to clear the old text, or the window would go on showing an error for
    // a line that works.
    QCOMPARE(f.service.lineGetOpenErrorText(0), QString());
}

void TestSipLine::configDialogEndsTheRingingCall()
{
    test::ScriptedLineConfigDialogs dialogs;
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    test::SippProcess phoneSystem;
    // The caller rings for 5000 ms, far longer than the dialog takes, so it is the saved settings
    // and not a CANCEL that end the call.
    QVERIFY(ringOnce(phoneSystem, linePort, QStringLiteral("X-Test: 1"), 5000));
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 3, 10000);

    // Saved settings move the line: the call on the old one is over.
    dialogs.answers << QMap<QString, QString>{{QStringLiteral("USER"), QStringLiteral("8002")}};
    QCOMPARE(f.service.lineConfigDialog(0, nullptr, QString()), 0);
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, callEvents(QStringLiteral("CALLERID 13800138000 Front Desk")), 10000);
    QVERIFY(f.sip->isOpen());
    QCOMPARE(f.sip->callsInProgress(), 0);
    // Without a registrar the name shows this computer and the local port. Only USER was changed
    // in the dialog, so the port is still the one the line had before.
    QCOMPARE(f.sip->caps().LineName, QStringLiteral("SIP分机 8002@本机:%1").arg(linePort));

    // The reopened line takes the next call.
    phoneSystem.kill();
    // The events of the first call are dropped after its caller has been ended, so the list below
    // can hold only the next call. That call is still addressed to 8001 and rings although the
    // user is now 8002.
    rec.events.clear();
    test::SippProcess next;
    QVERIFY(ringOnce(next, linePort));
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, callEvents(QStringLiteral("CALLERID 13800138000 Front Desk")), 10000);
}

void TestSipLine::senderNotAllowed_data()
{
    QTest::addColumn<bool>("registering");
    QTest::newRow("listening, sender not in ALLOW") << false;
    QTest::newRow("registered elsewhere") << true;
}

void TestSipLine::senderNotAllowed()
{
    QFETCH(bool, registering);
    const quint16 linePort = test::SippProcess::freeUdpPort();
    // Registering: the registrar is 127.0.0.1 (not answering); the call comes from 127.0.0.2.
    SipFixture f(registering ? registeringSection(linePort, test::SippProcess::freeUdpPort(), QStringLiteral("x"))
                             : listeningSection(linePort));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);

    test::SippProcess stranger;
    // The last argument makes SIPp send from 127.0.0.2. It is neither in ALLOW nor the registrar's
    // address, so both rows expect the same refusal.
    QVERIFY(stranger.start(kScenarios + QStringLiteral("invite_forbidden.xml"), 0,
                           {QStringLiteral("127.0.0.1:%1").arg(linePort), QStringLiteral("-s"), QStringLiteral("8001"),
                            QStringLiteral("-m"), QStringLiteral("1")},
                           QStringLiteral("127.0.0.2")));
    QVERIFY(stranger.waitForFinished(15000));
    QVERIFY2(stranger.exitCode() == 0, qPrintable(stranger.report()));
    QVERIFY(stranger.messages().contains(QStringLiteral("SIP/2.0 403")));
    // The refusal reaches the sender first; this leaves time for an event that would wrongly
    // follow it.
    QTest::qWait(200);
    QVERIFY(rec.events.isEmpty());
    QCOMPARE(f.sip->callsInProgress(), 0);
}

void TestSipLine::malformedAndOversizedMessages()
{
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);

    // A proper INVITE from the start line to the CSeq, without the closing empty line. The entries
    // built on it are spoiled only by what follows.
    const QByteArray head = "INVITE sip:8001@127.0.0.1 SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-junk\r\n"
                            "From: <sip:13800138000@127.0.0.1>;tag=1\r\n"
                            "To: <sip:8001@127.0.0.1>\r\n"
                            "Call-ID: junk-1@127.0.0.1\r\n"
                            "CSeq: 1 INVITE\r\n";
    // In order: bytes that are no text, with the length given because of the NUL at the start; a
    // request without a target; headers that cannot be read; a response nobody asked for; a length
    // of 99999 for a body of 3 bytes; a number of 20000 digits; and a header of 60000 bytes, which
    // still fits the 65507 a UDP datagram can carry over IPv4.
    const QList<QByteArray> junk{
        QByteArray("\x00\x01\x02garbage\xff\xfe", 12),
        QByteArray("INVITE\r\n\r\n"),
        QByteArray("INVITE sip:8001@127.0.0.1 SIP/2.0\r\nVia: nonsense\r\nCSeq: x INVITE\r\n\r\n"),
        QByteArray("SIP/2.0 200 OK\r\nCSeq: 1 REGISTER\r\n\r\n"),
        head + "Content-Length: 99999\r\n\r\nv=0",
        head + "P-Asserted-Identity: <sip:" + QByteArray(20000, '1') + "@127.0.0.1>\r\nContent-Length: 0\r\n\r\n",
        head + "X-Padding: " + QByteArray(60000, 'x') + "\r\nContent-Length: 0\r\n\r\n",
    };
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
    for (const QByteArray &datagram : junk)
        QVERIFY(sender.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), linePort) == datagram.size());
    QTest::qWait(500);
    QVERIFY2(rec.events.isEmpty(), qPrintable(rec.events.join(QLatin1Char('|'))));
    QCOMPARE(f.sip->callsInProgress(), 0);

    // The line still works.
    test::SippProcess phoneSystem;
    // Also shows that the junk has neither blocked the socket nor used up the calls the line may
    // take.
    QVERIFY(ringOnce(phoneSystem, linePort));
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, callEvents(QStringLiteral("CALLERID 13800138000 Front Desk")), 10000);
    QVERIFY(phoneSystem.waitForFinished(10000));
    QVERIFY2(phoneSystem.exitCode() == 0, qPrintable(phoneSystem.report()));
}

void TestSipLine::burstOfInvitesIsBounded()
{
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    int mostInProgress = 0;
    QTimer watch;
    // Samples the number of ringing calls every 5 ms, as the limit matters during the flood and
    // not only at its end. The timer fires only while the event loop runs, which is also when
    // calls can be added.
    connect(&watch, &QTimer::timeout, this, [&] { mostInProgress = std::max(mostInProgress, f.sip->callsRinging()); });
    watch.start(5);

    test::SippProcess flood;
    // 200 calls at 1000 a second, all allowed to be open together, arrive within about a fifth of
    // a second.
    QVERIFY(flood.start(kScenarios + QStringLiteral("invite_burst.xml"), 0,
                        {QStringLiteral("127.0.0.1:%1").arg(linePort), QStringLiteral("-s"), QStringLiteral("8001"),
                         QStringLiteral("-m"), QStringLiteral("200"), QStringLiteral("-r"), QStringLiteral("1000"),
                         QStringLiteral("-l"), QStringLiteral("200")}));
    QElapsedTimer floodTime;
    floodTime.start();
    QVERIFY2(flood.waitForFinished(60000), qPrintable(flood.report().right(6000)));
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->callsInProgress(), 0, 10000);
    watch.stop();

    const qsizetype offered = rec.events.count(QStringLiteral("OFFERING"));
    // The burst, and what the bucket refilled while the flood lasted.
    const qint64 refilled = floodTime.elapsed() / SipLineProvider::kCallRefillMs + 1;
    QVERIFY2(offered >= 1 && offered <= SipLineProvider::kCallBurst + refilled,
             qPrintable(QStringLiteral("%1 calls offered in %2 ms").arg(offered).arg(floodTime.elapsed())));
    QVERIFY(mostInProgress <= SipLineProvider::kMaxCallsInProgress);
    // Each call that was offered must also have ended, so none stays on the screen after the
    // flood.
    QCOMPARE(rec.events.count(QStringLiteral("IDLE")), offered);
    // Every INVITE got its answer: rung, busy or not now.
    const QString messages = flood.messages();
    QCOMPARE(messages.count(QStringLiteral("SIP/2.0 180 Ringing")), int(offered));
    // The calls that did not ring were answered busy or told to come later. It is a lower bound,
    // because an answer may be sent more than once.
    QVERIFY2(messages.count(QStringLiteral("SIP/2.0 486")) + messages.count(QStringLiteral("SIP/2.0 503")) >=
                 200 - int(offered),
             qPrintable(flood.report().right(3000)));

    // Once the flood is over, the next good call pops up again.
    rec.events.clear();
    // One refill interval and a little more, so that at least one call is available again even if
    // the flood took the last one.
    QTest::qWait(SipLineProvider::kCallRefillMs + 100);
    test::SippProcess phoneSystem;
    QVERIFY(ringOnce(phoneSystem, linePort, QStringLiteral("P-Asserted-Identity: <sip:13912345678@127.0.0.1>")));
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, callEvents(QStringLiteral("CALLERID 13912345678 Front Desk")), 10000);
}

// Over TCP a sender cannot pose as another: a connection from a host that is
// not allowed is closed before the stack reads a request from it.
void TestSipLine::strangerOverTcpIsCutOff()
{
    const quint16 linePort = test::SippProcess::freeUdpPort();
    // The key is appended to the section, which works because the helper ends each of its lines
    // with CRLF.
    SipFixture f(listeningSection(linePort) + "TRANSPORT=tcp\r\n");
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTcpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    stranger.connectToHost(QHostAddress(QHostAddress::LocalHost), linePort);
    // Connecting succeeds even for a stranger, as the system completes the connection before the
    // program sees who is calling. The line can only close it afterwards.
    QVERIFY(stranger.waitForConnected(5000));
    const QByteArray via = "127.0.0.2:" + QByteArray::number(stranger.localPort());
    // sipRequest() writes UDP into the Via header, so the transport is changed to match. The
    // request is then a proper one, and the cut can only be due to where it comes from.
    stranger.write(sipRequest("INVITE", linePort, via, "tcp-stranger").replace("SIP/2.0/UDP", "SIP/2.0/TCP"));
    QTRY_COMPARE_WITH_TIMEOUT(stranger.state(), QAbstractSocket::UnconnectedState, 5000);
    // Nothing at all is sent back, unlike over UDP, where a sender that is not allowed hears a
    // 403.
    QCOMPARE(stranger.readAll(), QByteArray());
    QVERIFY(rec.events.isEmpty());
    QCOMPARE(f.sip->callsInProgress(), 0);
}

void TestSipLine::forgedCancelIsIgnored_data()
{
    QTest::addColumn<QByteArray>("allow");
    QTest::addColumn<QString>("forger");
    QTest::newRow("forger outside ALLOW") << QByteArray("127.0.0.1") << QStringLiteral("127.0.0.2");
    QTest::newRow("forger in ALLOW, not the caller") << QByteArray("127.0.0.0/24") << QStringLiteral("127.0.0.3");
}

// Another host that copies the ringing call's branch, Call-ID and tags cannot
// end it, nor have it taken as answered elsewhere; the phone system still can.
void TestSipLine::forgedCancelIsIgnored()
{
    QFETCH(QByteArray, allow);
    QFETCH(QString, forger);
    UdpPeer phoneSystem(QStringLiteral("127.0.0.1"));
    UdpPeer stranger(forger);
    QVERIFY(phoneSystem.bound && stranger.bound);
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f("REGISTER=0\r\nBIND=127.0.0.1\r\nLOCALPORT=" + QByteArray::number(linePort) + "\r\nALLOW=" + allow +
                 "\r\n");
    test::LineRecorder rec(f.service);
    QList<CallOutcome> outcomes;
    connect(f.sip, &LineProvider::callEnded, this,
            [&outcomes](quint32, CallOutcome outcome, int) { outcomes << outcome; });
    QCOMPARE(rec.open(0), 0);

    const QByteArray via = "127.0.0.1:" + QByteArray::number(phoneSystem.socket.localPort());
    // Random, so the branch and Call-ID of one row cannot be taken for those of another or of an
    // earlier run.
    const QByteArray id = "forged-cancel-" + QByteArray::number(QRandomGenerator::global()->generate());
    QVERIFY(phoneSystem.send(sipRequest("INVITE", linePort, via, id), linePort));
    QTRY_COMPARE_WITH_TIMEOUT(phoneSystem.count("SIP/2.0 180"), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 3, 10000);

    // Built with the caller's own `via` and id, so it agrees with the INVITE in all that
    // identifies the transaction. The Reason would turn the call into an answered one if it were
    // believed.
    const QByteArray forged =
        sipRequest("CANCEL", linePort, via, id, "Reason: SIP;cause=200;text=\"Call completed elsewhere\"\r\n");
    for (int i = 0; i < 3; ++i)
        QVERIFY(stranger.send(forged, linePort));
    QTest::qWait(700);
    QCOMPARE(f.sip->callsInProgress(), 1);
    QCOMPARE(rec.events.size(), 3);
    QVERIFY(outcomes.isEmpty());
    // A 487 is the final answer to a cancelled INVITE, so its absence shows that the caller's
    // request is still open.
    QCOMPARE(phoneSystem.count("SIP/2.0 487"), 0);
    // The forger hears no 200; at most that it is not allowed.
    QCOMPARE(stranger.count("SIP/2.0 403"), int(stranger.received.size()));

    // The phone system's own CANCEL ends it: the caller gave up.
    QVERIFY(phoneSystem.send(sipRequest("CANCEL", linePort, via, id), linePort));
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, callEvents(QStringLiteral("CALLERID 13800138000 Front Desk")), 10000);
    // The peer sends no ACK, so the 487 is sent again until the transaction gives up.
    QTRY_VERIFY_WITH_TIMEOUT(phoneSystem.count("SIP/2.0 487") >= 1, 10000);
    // Exactly one outcome, and it is Missed: the real CANCEL gives no reason, and nothing of the
    // forged one has stuck to the call.
    QCOMPARE(outcomes, QList<CallOutcome>{CallOutcome::Missed});
}

void TestSipLine::floodsDoNotKeepRealCallsOut_data()
{
    QTest::addColumn<QString>("floodFrom");
    QTest::addColumn<QByteArray>("refusal");
    // A scanner, or a host spoofing an address that is not allowed.
    QTest::newRow("sender not allowed") << QStringLiteral("127.0.0.2") << QByteArray("SIP/2.0 403");
    // The allowed address (the registrar's) spoofed, from another port.
    QTest::newRow("allowed address spoofed") << QStringLiteral("127.0.0.1") << QByteArray("SIP/2.0 503");
}

// A flood of INVITEs, bounded in count and time, while real calls come from
// the phone system: each real call pops up, during the flood and after it;
// the flood is answered at a bounded rate, not once per INVITE, and pops up
// no more than its own share of calls.
void TestSipLine::floodsDoNotKeepRealCallsOut()
{
    QFETCH(QString, floodFrom);
    QFETCH(QByteArray, refusal);
    // Two limits, so that the test ends on a slow machine by time and on a fast one by count. The
    // loop usually leaves earlier, once the real call has been seen.
    constexpr int kFloodInvites = 20000;
    constexpr int kFloodMs = 20000;
    UdpPeer flooder(floodFrom);
    QVERIFY(flooder.bound);
    // Asks for 1 MiB, 1 << 20 bytes, so that the system is less likely to drop datagrams already
    // on the sending side when they are written in quick batches.
    flooder.socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 1 << 20);
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    // Nobody ends the flood's own calls, so each holds its place until the ring time is over. Two
    // seconds let those places come free during the test.
    f.sip->setMaxRingTime(2000);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);

    const QByteArray via = floodFrom.toLatin1() + ':' + QByteArray::number(flooder.socket.localPort());
    const QString realCall = QStringLiteral("CALLERID 13912345678 Front Desk");
    test::SippProcess phoneSystem;
    QElapsedTimer floodTime;
    floodTime.start();
    int sent = 0;
    bool rung = false;
    // Sends batches of 50 and then lets the event loop run. The line lives in the same thread, so
    // without processEvents() it would not read a single INVITE until the sending is over, and the
    // real call could not ring during it. The number in the id makes each INVITE a new call rather
    // than a repetition.
    while (sent < kFloodInvites && floodTime.elapsed() < kFloodMs) {
        for (int i = 0; i < 50 && sent < kFloodInvites; ++i, ++sent)
            flooder.send(sipRequest("INVITE", linePort, via, "flood-" + QByteArray::number(sent)), linePort);
        QCoreApplication::processEvents();
        // The real call rings once the flood is under way.
        if (!rung && sent >= 500) {
            // Begins only after 500 INVITEs, so the real caller meets a line whose allowance for
            // new calls has already been under pressure.
            QVERIFY(ringOnce(phoneSystem, linePort, QStringLiteral("P-Asserted-Identity: <sip:13912345678@127.0.0.1>"),
                             1500));
            rung = true;
        }
        // Leaves only when the real call has popped up and at least 2000 INVITEs are out, so that
        // the bounds below are measured against a flood of some size.
        if (rung && rec.events.contains(realCall) && sent >= 2000)
            break;
    }
    const qint64 floodMs = floodTime.elapsed();
    QVERIFY2(rec.events.contains(realCall),
             qPrintable(QStringLiteral("no real call after %1 INVITEs in %2 ms").arg(sent).arg(floodMs)));
    QVERIFY(phoneSystem.waitForFinished(15000));
    QVERIFY2(phoneSystem.exitCode() == 0, qPrintable(phoneSystem.report().right(3000)));

    // Answered at the rate of the stateless answers, not once per INVITE.
    QTest::qWait(300);
    const int refusals = flooder.count(refusal);
    const qint64 floodAndAfterMs = floodTime.elapsed();
    // The same reckoning as for the calls: the burst, the refills over the whole time and one for
    // the interval begun. The time includes the wait after the flood, as answers can still arrive
    // then. At least one refusal must come, or silence would pass for a bounded rate.
    QVERIFY2(refusals >= 1 &&
                 refusals <= SipLineProvider::kReplyBurst + floodAndAfterMs / SipLineProvider::kReplyRefillMs + 1,
             qPrintable(QStringLiteral("%1 refusals to %2 INVITEs in %3 ms").arg(refusals).arg(sent).arg(floodMs)));
    // The flood's INVITEs carry no asserted identity, so they show the number in From, while the
    // real call has a number of its own. That tells the two apart in the events.
    const qsizetype floodCalls = rec.events.count(QStringLiteral("CALLERID 13800138000 Front Desk"));
    QVERIFY2(floodCalls <= SipLineProvider::kCallBurst + floodAndAfterMs / SipLineProvider::kCallRefillMs + 1,
             qPrintable(QStringLiteral("%1 flood calls popped up").arg(floodCalls)));
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->callsInProgress(), 0, 10000);

    // After the flood the next call pops up too.
    rec.events.clear();
    test::SippProcess next;
    // A second process, since the first has finished its one call. The limits have to recover by
    // themselves once the flood has stopped.
    QVERIFY(ringOnce(next, linePort, QStringLiteral("P-Asserted-Identity: <sip:13912345678@127.0.0.1>")));
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, callEvents(realCall), 10000);
    QVERIFY(next.waitForFinished(10000));
    QVERIFY2(next.exitCode() == 0, qPrintable(next.report().right(3000)));
}

void TestSipLine::makeCallAndDropUnavailable()
{
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    HCALL call = 0;
    // The extension only listens for calls and cannot place one, and it says so with an error code
    // instead of pretending to dial.
    QCOMPARE(f.service.lineMakeCall(rec.line, &call, QStringLiteral("13800138000"), 0), LINEERR_OPERATIONUNAVAIL);

    test::SippProcess phoneSystem;
    QVERIFY(ringOnce(phoneSystem, linePort, QStringLiteral("X-Test: 1"), 2000));
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 3, 10000);
    // Dropping is refused as well. The program may not end a call that other phones can still
    // answer, so the call must go on ringing, as the next check shows.
    QCOMPARE(f.service.lineDrop(rec.calls.first(), QByteArray()), LINEERR_OPERATIONUNAVAIL);
    // Still ringing until the phone system cancels it.
    QCOMPARE(f.sip->callsInProgress(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 5, 10000);
    QVERIFY(phoneSystem.waitForFinished(10000));
    QCOMPARE(phoneSystem.exitCode(), 0);
}

void TestSipLine::configDialogStoresProtectedPassword()
{
    test::RecordingMessageBoxes boxes;
    test::ScriptedLineConfigDialogs dialogs;
    SipFixture f("SERVER=pbx.example\r\nUSER=8001\r\nPASSWORD=old\r\n");
    // The password has blanks at both ends and a colon inside, which a careless way of storing or
    // reading it would lose or cut. REGISTER is 2 here, neither of the two values allowed.
    QMap<QString, QString> answer{{QStringLiteral("SERVER"), QStringLiteral("192.168.1.10")},
                                  {QStringLiteral("USER"), QStringLiteral("8002")},
                                  {QStringLiteral("PASSWORD"), QStringLiteral(" pa:ss word ")},
                                  {QStringLiteral("REGISTER"), QStringLiteral("2")}};
    dialogs.answers << answer;
    // Changes only REGISTER for the second round. The first answer was copied into the list and
    // keeps its 2, so the dialog is refused once and then accepted.
    answer[QStringLiteral("REGISTER")] = QStringLiteral("1");
    dialogs.answers << answer;
    QCOMPARE(f.service.lineConfigDialog(0, nullptr, QString()), 0);

    // The caption appears twice because the dialog is shown again after the refusal, still within
    // the one lineConfigDialog() call.
    QCOMPARE(dialogs.captions, (QStringList{QStringLiteral("SIP分机设置"), QStringLiteral("SIP分机设置")}));
    QCOMPARE(dialogs.shown.first().value(QStringLiteral("PASSWORD")), QStringLiteral("old"));
    QCOMPARE(dialogs.shown.first().value(QStringLiteral("AUTHUSER")), QString());
    // Neither AUTHUSER nor LOCALPORT is in the file. The first is shown empty and the second with
    // the default a line would use.
    QCOMPARE(dialogs.shown.first().value(QStringLiteral("LOCALPORT")), QStringLiteral("5060"));
    QCOMPARE(dialogs.refusals, QStringList{QStringLiteral("注册只能填1(注册为分机)或0(只监听)")});
    // The refusal goes to the dialog itself, where the user can put it right, and not into a
    // message box of its own.
    QVERIFY(boxes.shown.isEmpty());

    const QString file = f.dir.file(QStringLiteral("sysset.ini"));
    // Reads the entry as it stands in the file, without the decoding that SipSettings::load()
    // does, to see what was really stored.
    const QString stored =
        PrivateProfile::readString(file, QStringLiteral("SIP"), QStringLiteral("PASSWORD"), QString(), 256);
    QVERIFY(stored.startsWith(QStringLiteral("QXP1:")));
    QVERIFY(!f.dir.read(QStringLiteral("sysset.ini")).contains("pa:ss"));
    // Loading gives back the very text that was typed, blanks and colon included, so the protected
    // form loses nothing on its way through the file.
    const SipSettings s = SipSettings::load();
    QCOMPARE(s.password, QStringLiteral(" pa:ss word "));
    QCOMPARE(s.server, QStringLiteral("192.168.1.10"));
    QCOMPARE(s.user, QStringLiteral("8002"));
    LINEDEVCAPS caps;
    test::LineRecorder rec(f.service);
    QCOMPARE(f.service.lineGetDevCaps(rec.app, 0, LocalLineService::kHighestVersion, 0, &caps), 0);
    // The name comes from the new settings although the line has not been opened in this test.
    QCOMPARE(caps.LineName, QStringLiteral("SIP分机 8002@192.168.1.10"));
}

void TestSipLine::standardServiceDevices_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("names");
    // The YAC listener is there unless it is turned off, as the last row shows by leaving this
    // section out. Turning it off keeps the other rows to the devices they are about.
    const QByteArray noYac = "[YAC]\r\nENABLED=0\r\n";
    // The SIP line is listed before it is set up, so that it can be set up from the window.
    const QString ncidUnset = QStringLiteral("NCID服务器 (未配置)");
    // With nothing set up, the two unconfigured devices keep their own order, the NCID server
    // before the SIP extension.
    QTest::newRow("no SIP section") << noYac << QStringList{ncidUnset, QStringLiteral("SIP分机 (未配置)")};
    // A line set up comes before those that are not: it keeps its old position.
    QTest::newRow("server named") << noYac + "[SIP]\r\nSERVER=pbx.example\r\nUSER=8001\r\n"
                                  << QStringList{QStringLiteral("SIP分机 8001@pbx.example"), ncidUnset};
    // REGISTER=0 counts as set up without a server, because listening needs none. The name then
    // shows this computer and the local port.
    QTest::newRow("listening only") << noYac + "[SIP]\r\nREGISTER=0\r\nUSER=8001\r\nLOCALPORT=5070\r\n"
                                    << QStringList{QStringLiteral("SIP分机 8001@本机:5070"), ncidUnset};
    QTest::newRow("YAC, SIP set up") << QByteArray("[SIP]\r\nSERVER=pbx.example\r\nUSER=8001\r\n")
                                     << QStringList{QStringLiteral("YAC来电监听 127.0.0.1:10629"),
                                                    QStringLiteral("SIP分机 8001@pbx.example"), ncidUnset};
}

void TestSipLine::standardServiceDevices()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, names);
    test::TempProgramDir dir;
    dir.write(QStringLiteral("sysset.ini"), ini);
    // Created after the file is written, because the order of the devices depends on which of them
    // are set up in it.
    const std::unique_ptr<LocalLineService> service = createStandardLineService();
    QStringList seen;
    for (quint32 i = 0; i < service->deviceCount(); ++i)
        seen << service->provider(i)->caps().LineName;
    // Compares the whole list, order included: programs address a line by its position, so a
    // device that moves would be taken for another one.
    QCOMPARE(seen, names);
}

// Runs on a QCoreApplication, which gives the sockets and timers their event loop without needing
// a display.
QTEST_GUILESS_MAIN(TestSipLine)
#include "tst_sipline.moc"
