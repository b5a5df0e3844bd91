#include "callid/CallNotifications.h"
#include "callid/TapiLine.h"
#include "callid/line/LocalLineService.h"
#include "callid/line/SystemLineService.h"
#include "callid/line/sip/SipLineProvider.h"
#include "platform/DataProtection.h"
#include "platform/PrivateProfile.h"
#include "support/LineTestSupport.h"
#include "support/SippProcess.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <memory>

using namespace quorix;

namespace {

const QString kScenarios = QStringLiteral(QUORIX_SOURCE_DIR "/tests/callid/line/sip/scenarios/");

// A program folder whose sysset.ini has the given [SIP] section, and a line
// service with the SIP extension as device 0.
struct SipFixture {
    explicit SipFixture(const QByteArray &section)
    {
        dir.write(QStringLiteral("sysset.ini"), "[SIP]\r\n" + section);
        auto p = std::make_unique<SipLineProvider>();
        sip = p.get();
        // Retries would disturb the scenarios; the tests that want them say so.
        sip->setRetryDelays(60000, 60000);
        service.addProvider(std::move(p));
    }
    test::TempProgramDir dir;
    LocalLineService service;
    SipLineProvider *sip = nullptr;
};

// Listening only, on 127.0.0.1:port, taking calls from 127.0.0.1.
QByteArray listeningSection(quint16 port)
{
    return "REGISTER=0\r\nBIND=127.0.0.1\r\nLOCALPORT=" + QByteArray::number(port) + "\r\nALLOW=127.0.0.1\r\n";
}

QByteArray registeringSection(quint16 localPort, quint16 registrarPort, const QString &password,
                              const QByteArray &transport = "udp")
{
    return "SERVER=127.0.0.1\r\nPORT=" + QByteArray::number(registrarPort) + "\r\nTRANSPORT=" + transport +
           "\r\nUSER=8001\r\nPASSWORD=" + password.toUtf8() +
           "\r\nBIND=127.0.0.1\r\nLOCALPORT=" + QByteArray::number(localPort) + "\r\nEXPIRES=300\r\n";
}

QStringList callEvents(const QString &callerId)
{
    return {QStringLiteral("APPNEWCALL"), QStringLiteral("OFFERING"), callerId, QStringLiteral("DISCONNECTED"),
            QStringLiteral("IDLE")};
}

// Rings the extension once from 127.0.0.1 and cancels after ringMs.
bool ringOnce(test::SippProcess &sipp, quint16 linePort, const QString &identity = QStringLiteral("X-Test: 1"),
              int ringMs = 300)
{
    return sipp.start(kScenarios + QStringLiteral("invite_cancel.xml"), test::SippProcess::freeUdpPort(),
                      {QStringLiteral("127.0.0.1:%1").arg(linePort), QStringLiteral("-s"), QStringLiteral("8001"),
                       QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-key"), QStringLiteral("caller"),
                       QStringLiteral("13800138000"), QStringLiteral("-key"), QStringLiteral("identity"), identity,
                       QStringLiteral("-key"), QStringLiteral("reason"), QStringLiteral("X-Test: 1"),
                       QStringLiteral("-d"), QString::number(ringMs)});
}

} // namespace

class TestSipLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void callerChoice_data();
    void callerChoice();
    void callRateLimiter();

    void registersWithDigestAndRefreshes_data();
    void registersWithDigestAndRefreshes();
    void refusedRegistration_data();
    void refusedRegistration();
    void unreachableRegistrarIsRetried();
    void hostileChallengesAreRetried_data();
    void hostileChallengesAreRetried();
    void shortExpiryIsRefreshedNoSooner();
    void zeroExpiryIsNotRegistered();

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

    void makeCallAndDropUnavailable();
    void configDialogStoresProtectedPassword();
    void standardServiceDevices_data();
    void standardServiceDevices();

private:
    QTemporaryDir config_;
    QByteArray oldConfigHome_;
};

void TestSipLine::initTestCase()
{
    // The protection key goes into a folder of the test's own.
    oldConfigHome_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
}

void TestSipLine::cleanupTestCase()
{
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
    QTest::newRow("asserted first") << QList<SipIdentity>{{QStringLiteral("\"张三\""),
                                                           QStringLiteral("+86-138-0013-8000")}}
                                    << QList<SipIdentity>{{QString(), QStringLiteral("555")}} << QStringLiteral("100")
                                    << QByteArray("+86-138-0013-8000") << QStringLiteral("张三");
    QTest::newRow("asserted without digits skipped")
        << QList<SipIdentity>{{QString(), QStringLiteral("anonymous")}, {QString(), QStringLiteral("075512345678")}}
        << none << QStringLiteral("100") << QByteArray("075512345678") << QStringLiteral("De\"sk");
    QTest::newRow("remote party next") << none
                                       << QList<SipIdentity>{{QStringLiteral("Li"), QStringLiteral("13900139000")}}
                                       << QStringLiteral("100") << QByteArray("13900139000") << QStringLiteral("Li");
    QTest::newRow("from last") << none << none << QStringLiteral("0755-8888") << QByteArray("0755-8888")
                               << QStringLiteral("De\"sk");
    QTest::newRow("withheld") << QList<SipIdentity>{{QString(), QStringLiteral("anonymous")}} << none
                              << QStringLiteral("anonymous") << QByteArray("anonymous") << QStringLiteral("De\"sk");
}

void TestSipLine::callerChoice()
{
    QFETCH(QList<SipIdentity>, asserted);
    QFETCH(QList<SipIdentity>, remoteParty);
    QFETCH(QString, fromUser);
    const SipCaller caller = chooseSipCaller(asserted, remoteParty, {QStringLiteral("\"De\\\"sk\""), fromUser});
    QTEST(caller.number, "number");
    QTEST(caller.name, "name");
}

void TestSipLine::callRateLimiter()
{
    CallRateLimiter limiter(3, 1000);
    QVERIFY(limiter.take(0));
    QVERIFY(limiter.take(1));
    QVERIFY(limiter.take(2));
    QVERIFY(!limiter.take(3));
    QVERIFY(!limiter.take(999));
    QVERIFY(limiter.take(1000));
    QVERIFY(!limiter.take(1500));
    // A quiet hour does not store more than the burst.
    QVERIFY(limiter.take(3600000));
    QVERIFY(limiter.take(3600001));
    QVERIFY(limiter.take(3600002));
    QVERIFY(!limiter.take(3600003));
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
    const quint16 registrarPort = test::SippProcess::freeUdpPort();
    const quint16 linePort = test::SippProcess::freeUdpPort();
    test::SippProcess registrar;
    QVERIFY(registrar.start(kScenarios + QStringLiteral("registrar.xml"), registrarPort,
                            {QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-t"),
                             transport == QLatin1String("tcp") ? QStringLiteral("t1") : QStringLiteral("u1")}));
    QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));

    SipFixture f(
        registeringSection(linePort, registrarPort, ProtectSecret(QStringLiteral("s3cret")), transport.toLatin1()));
    // The registrar grants 4 s, which the stack refreshes in time once allowed to.
    f.sip->setMinRefresh(2000);
    QVERIFY(f.dir.read(QStringLiteral("sysset.ini")).contains("PASSWORD=QXP1:"));
    QSignalSpy states(f.sip, &SipLineProvider::registrationChanged);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Registered, 10000);
    QCOMPARE(states.first().first().value<SipRegistration>(), SipRegistration::Registering);
    LINEDEVCAPS caps;
    QCOMPARE(f.service.lineGetDevCaps(rec.app, 0, LocalLineService::kHighestVersion, 0, &caps), 0);
    QCOMPARE(caps.LineName, QStringLiteral("SIP分机 8001@127.0.0.1"));
    QCOMPARE(caps.SwitchInfo, QStringLiteral("已注册"));
    if (transport == QLatin1String("udp")) {
        // Calls from the registrar ring.
        test::SippProcess phoneSystem;
        QVERIFY(ringOnce(phoneSystem, linePort));
        QTRY_COMPARE_WITH_TIMEOUT(rec.events, callEvents(QStringLiteral("CALLERID 13800138000 Front Desk")), 10000);
        QVERIFY(phoneSystem.waitForFinished(10000));
        QVERIFY2(phoneSystem.exitCode() == 0, qPrintable(phoneSystem.report()));
        rec.events.clear();
    }

    // The registrar granted 4 seconds: the registration is refreshed before they run out.
    QTRY_VERIFY_WITH_TIMEOUT(registrar.messages().count(QRegularExpression(QStringLiteral("^REGISTER sip:"),
                                                                           QRegularExpression::MultilineOption)) >= 3,
                             10000);
    QCOMPARE(f.sip->registration(), SipRegistration::Registered);

    // Closing the line unregisters: the scenario ends complete.
    QCOMPARE(rec.close(), 0);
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
    const quint16 registrarPort = test::SippProcess::freeUdpPort();
    test::SippProcess registrar;
    QVERIFY(registrar.start(kScenarios + QStringLiteral("registrar.xml"), registrarPort,
                            {QStringLiteral("-m"), QStringLiteral("1")}));
    QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));

    SipFixture f(registeringSection(test::SippProcess::freeUdpPort(), registrarPort, password));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Refused, 10000);
    QCOMPARE(f.sip->registrationText(), state);
    LINEDEVCAPS caps;
    QCOMPARE(f.service.lineGetDevCaps(rec.app, 0, LocalLineService::kHighestVersion, 0, &caps), 0);
    QCOMPARE(caps.SwitchInfo, state);
    // The line stays open and is tried again later, not at once.
    QTest::qWait(500);
    QCOMPARE(f.sip->registration(), SipRegistration::Refused);
    const bool sentCredentials = registrar.messages().contains(QStringLiteral("Authorization: Digest"));
    QCOMPARE(sentCredentials, !password.startsWith(QLatin1String("QXP1:")));
    QCOMPARE(rec.close(), 0);
    QCOMPARE(f.sip->registration(), SipRegistration::Closed);
}

void TestSipLine::unreachableRegistrarIsRetried()
{
    // Nobody listens on the registrar's port yet: the connection is refused at once.
    const quint16 registrarPort = test::SippProcess::freeUdpPort();
    SipFixture f(registeringSection(test::SippProcess::freeUdpPort(), registrarPort, QStringLiteral("s3cret"), "tcp"));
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
    test::SippProcess registrar;
    QVERIFY(registrar.start(kScenarios + QStringLiteral("registrar.xml"), registrarPort,
                            {QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-t"), QStringLiteral("t1")}));
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Registered, 10000);
    QCOMPARE(rec.close(), 0);
}

void TestSipLine::hostileChallengesAreRetried_data()
{
    QTest::addColumn<QString>("challenge"); // completed by the scenario with a counter and '"'
    QTest::newRow("Basic first") << QStringLiteral("Basic realm=\"quorix.test");
    QTest::newRow("stale again and again")
        << QStringLiteral("Digest realm=\"quorix.test\", algorithm=MD5, qop=\"auth\", stale=true, nonce=\"stale");
}

// A registrar that challenges the first attempt in a way that cannot succeed:
// the attempt fails with a trace, and a later one, tried after a delay,
// registers once the registrar behaves. The password never goes out in clear.
void TestSipLine::hostileChallengesAreRetried()
{
    QFETCH(QString, challenge);
    const quint16 registrarPort = test::SippProcess::freeUdpPort();
    test::SippProcess registrar;
    QVERIFY(registrar.start(
        kScenarios + QStringLiteral("registrar_hostile.xml"), registrarPort,
        {QStringLiteral("-m"), QStringLiteral("2"), QStringLiteral("-key"), QStringLiteral("challenge"), challenge}));
    QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));

    SipFixture f(
        registeringSection(test::SippProcess::freeUdpPort(), registrarPort, ProtectSecret(QStringLiteral("s3cret"))));
    f.sip->setRetryDelays(300, 1000);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^registration with 127.0.0.1: (401|904) .*; "
                                                                         "trying again in 300 ms$")));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Registered, 15000);
    QVERIFY(!registrar.messages().contains(QStringLiteral("Authorization: Basic")));
    QCOMPARE(rec.close(), 0);
}

namespace {

int registersIn(const QString &messages)
{
    return int(
        messages.count(QRegularExpression(QStringLiteral("^REGISTER sip:"), QRegularExpression::MultilineOption)));
}

} // namespace

// Granted one second, the extension does not register every second: it
// lets the registration go and registers again after the shortest refresh
// a phone makes.
void TestSipLine::shortExpiryIsRefreshedNoSooner()
{
    const quint16 registrarPort = test::SippProcess::freeUdpPort();
    test::SippProcess registrar;
    QVERIFY(registrar.start(kScenarios + QStringLiteral("registrar_expiry.xml"), registrarPort,
                            {QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-key"),
                             QStringLiteral("granted"), QStringLiteral("1")}));
    QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));
    SipFixture f(
        registeringSection(test::SippProcess::freeUdpPort(), registrarPort, ProtectSecret(QStringLiteral("s3cret"))));
    QTest::ignoreMessage(QtWarningMsg, "registration with 127.0.0.1: 200 OK, expires=1; registering again in 60 s");
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->registration(), SipRegistration::Unreachable, 10000);
    QCOMPARE(f.sip->registrationText(), QStringLiteral("无法注册: 200 OK, expires=1"));
    // The challenged one, the answer and the one that lets it go.
    QTRY_COMPARE_WITH_TIMEOUT(registersIn(registrar.messages()), 3, 5000);
    QTest::qWait(4000);
    QCOMPARE(registersIn(registrar.messages()), 3);
    QCOMPARE(f.sip->registration(), SipRegistration::Unreachable);
    QCOMPARE(rec.close(), 0);
}

// A 200 that grants no time at all is no registration: tried again later.
void TestSipLine::zeroExpiryIsNotRegistered()
{
    const quint16 registrarPort = test::SippProcess::freeUdpPort();
    test::SippProcess registrar;
    QVERIFY(registrar.start(kScenarios + QStringLiteral("registrar_expiry.xml"), registrarPort,
                            {QStringLiteral("-m"), QStringLiteral("2"), QStringLiteral("-key"),
                             QStringLiteral("granted"), QStringLiteral("0")}));
    QVERIFY2(registrar.waitUntilListening(10000), qPrintable(registrar.report()));
    SipFixture f(
        registeringSection(test::SippProcess::freeUdpPort(), registrarPort, ProtectSecret(QStringLiteral("s3cret"))));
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
    QVERIFY(seen.indexOf(SipRegistration::Registered) > seen.indexOf(SipRegistration::Unreachable));
    QCOMPARE(rec.close(), 0);
}

void TestSipLine::callRingsAndIsCancelled_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("callerId");

    const QString none = QStringLiteral("X-Test: 1");
    QTest::newRow("asserted identity") << QStringLiteral("P-Asserted-Identity: \"张三\" <sip:+8613912345678@127.0.0.1>")
                                       << none << QStringLiteral("CALLERID +8613912345678 张三");
    QTest::newRow("asserted tel identity") << QStringLiteral("P-Asserted-Identity: <tel:+86-755-8888-1234>") << none
                                           << QStringLiteral("CALLERID +86-755-8888-1234 Front Desk");
    QTest::newRow("remote party id")
        << QStringLiteral("Remote-Party-ID: \"Li\" <sip:075512345678@127.0.0.1>;party=calling;screen=yes") << none
        << QStringLiteral("CALLERID 075512345678 Li");
    QTest::newRow("from only") << none << none << QStringLiteral("CALLERID 13800138000 Front Desk");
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
    QVERIFY(phoneSystem.start(kScenarios + QStringLiteral("invite_cancel.xml"), test::SippProcess::freeUdpPort(),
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
    QVERIFY(!phoneSystem.messages().contains(
        QRegularExpression(QStringLiteral("SIP/2.0 200[^\\n]*\\n(?:[^\\n]+\\n)*CSeq: 1 INVITE"))));
    QCOMPARE(f.sip->callsInProgress(), 0);
}

void TestSipLine::callNobodyEndsIsOver()
{
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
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
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("ringMs");
    QTest::addColumn<CallOutcome>("outcome");

    // Another phone of the ring group answered: the phone system cancels the rest.
    QTest::newRow("completed elsewhere") << QStringLiteral("Reason: SIP;cause=200;text=\"Call completed elsewhere\"")
                                         << 1000 << CallOutcome::Answered;
    QTest::newRow("answered elsewhere, Q.850")
        << QStringLiteral("Reason: Q.850;cause=26") << 1000 << CallOutcome::Answered;
    QTest::newRow("completed elsewhere, text only")
        << QStringLiteral("Reason: SIP;text=\"Call Completed Elsewhere\"") << 1000 << CallOutcome::Answered;
    // The caller gave up.
    QTest::newRow("plain cancel") << QStringLiteral("X-Test: 1") << 1000 << CallOutcome::Missed;
    QTest::newRow("cancel for another reason")
        << QStringLiteral("Reason: SIP;cause=487;text=\"Request Terminated\"") << 1000 << CallOutcome::Missed;
    QTest::newRow("normal clearing") << QStringLiteral("Reason: Q.850;cause=16") << 1000 << CallOutcome::Missed;
    // Nobody ends it: over after the ring time, unanswered.
    QTest::newRow("abandoned") << QStringLiteral("X-Test: 1") << 5000 << CallOutcome::Missed;
}

// What the phone system's CANCEL says (or its silence) reaches the program's
// call notifications with the call's handle, and how long the call rang.
void TestSipLine::endTellsTheOutcome()
{
    QFETCH(QString, reason);
    QFETCH(int, ringMs);
    QFETCH(CallOutcome, outcome);
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    const bool abandoned = ringMs > 1000;
    if (abandoned) {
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
    QVERIFY(phoneSystem.start(
        kScenarios + QStringLiteral("invite_cancel.xml"), test::SippProcess::freeUdpPort(),
        {QStringLiteral("127.0.0.1:%1").arg(linePort), QStringLiteral("-s"), QStringLiteral("8001"),
         QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-key"), QStringLiteral("caller"),
         QStringLiteral("13800138000"), QStringLiteral("-key"), QStringLiteral("identity"), QStringLiteral("X-Test: 1"),
         QStringLiteral("-key"), QStringLiteral("reason"), reason, QStringLiteral("-d"), QString::number(ringMs)}));
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
    QCOMPARE(announced.size(), 1);
    const IncomingCall call = announced.at(0).at(0).value<IncomingCall>();
    const CallEnd end = ended.at(0).at(0).value<CallEnd>();
    QCOMPARE(call.Number, QByteArray("13800138000"));
    QVERIFY(call.Call != 0);
    QCOMPARE(end.Call, call.Call);
    QCOMPARE(end.Line, call.Line);
    QCOMPARE(end.Outcome, outcome);
    // It rang at least as long as the phone system let it (rounded to the second).
    QVERIFY2(end.RingSeconds >= 1, qPrintable(QString::number(end.RingSeconds)));
    if (abandoned)
        QTRY_VERIFY_WITH_TIMEOUT(phoneSystem.messages().contains(QStringLiteral("SIP/2.0 480")), 10000);
    phoneSystem.kill();
}

void TestSipLine::callerNumberIsReadWhereTheCallEnters_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("dialled");
    QTest::newRow("foreign in From") << QStringLiteral("+14155552671") << QStringLiteral("X-Test: 1")
                                     << QStringLiteral("0014155552671");
    QTest::newRow("foreign asserted") << QStringLiteral("8001")
                                      << QStringLiteral("P-Asserted-Identity: <tel:+1-415-555-2671>")
                                      << QStringLiteral("0014155552671");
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
    for (int call = 2; call <= 9; ++call)
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^call %1 rang 5 s and nobody ended it; it is over$").arg(call)));
    test::SippProcess phoneSystem;
    const int calls = SipLineProvider::kMaxCallsInProgress + 1;
    QVERIFY(
        phoneSystem.start(kScenarios + QStringLiteral("invite_abandoned.xml"), test::SippProcess::freeUdpPort(),
                          {QStringLiteral("127.0.0.1:%1").arg(linePort), QStringLiteral("-s"), QStringLiteral("8001"),
                           QStringLiteral("-m"), QString::number(calls), QStringLiteral("-r"), QStringLiteral("4"),
                           QStringLiteral("-l"), QString::number(calls)}));
    // The ninth call rings; the first is over to make room for it.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.count(QStringLiteral("OFFERING")), calls, 10000);
    QCOMPARE(rec.events.count(QStringLiteral("IDLE")), 1);
    QCOMPARE(f.sip->callsInProgress(), SipLineProvider::kMaxCallsInProgress);
    QVERIFY(std::any_of(rec.events.cbegin(), rec.events.cend(),
                        [](const QString &e) { return e.startsWith(QStringLiteral("CALLERID 13900000009")); }));
    // The rest are over once they have rung for the ring time.
    QTRY_COMPARE_WITH_TIMEOUT(f.sip->callsInProgress(), 0, 15000);
    QCOMPARE(rec.events.count(QStringLiteral("IDLE")), calls);
    QVERIFY(phoneSystem.waitForFinished(15000));
    QVERIFY2(phoneSystem.exitCode() == 0, qPrintable(phoneSystem.report().right(3000)));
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
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(child.waitForStarted(5000));
    QCOMPARE(rec.close(), 0);
    QUdpSocket probe;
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
    QTest::newRow("no registrar") << QByteArray("REGISTER=1\r\nUSER=8001\r\n") << qint32(LINEERR_INVALADDRESS)
                                  << QStringLiteral("请填写电话系统(注册服务器)的地址");
    QTest::newRow("bind not an address") << QByteArray("REGISTER=0\r\nBIND=127.0.0.300\r\n")
                                         << qint32(LINEERR_INVALADDRESS) << QStringLiteral("监听地址无效: 127.0.0.300");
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
    SipFixture f(QByteArray(section).replace("%1", port.toLatin1()));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), code);
    QCOMPARE(f.service.lineGetOpenErrorText(0), QString(text).replace(QLatin1String("%1"), port));
    // Put right, the line opens and has nothing more to say.
    squatter.close();
    f.dir.write(QStringLiteral("sysset.ini"), "[SIP]\r\n" + listeningSection(test::SippProcess::freeUdpPort()));
    QCOMPARE(rec.open(0), 0);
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
    QVERIFY(ringOnce(phoneSystem, linePort, QStringLiteral("X-Test: 1"), 5000));
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 3, 10000);

    // Saved settings move the line: the call on the old one is over.
    dialogs.answers << QMap<QString, QString>{{QStringLiteral("USER"), QStringLiteral("8002")}};
    QCOMPARE(f.service.lineConfigDialog(0, nullptr, QString()), 0);
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, callEvents(QStringLiteral("CALLERID 13800138000 Front Desk")), 10000);
    QVERIFY(f.sip->isOpen());
    QCOMPARE(f.sip->callsInProgress(), 0);
    QCOMPARE(f.sip->caps().LineName, QStringLiteral("SIP分机 8002@本机:%1").arg(linePort));

    // The reopened line takes the next call.
    phoneSystem.kill();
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
    QVERIFY(stranger.start(kScenarios + QStringLiteral("invite_forbidden.xml"), test::SippProcess::freeUdpPort(),
                           {QStringLiteral("127.0.0.1:%1").arg(linePort), QStringLiteral("-s"), QStringLiteral("8001"),
                            QStringLiteral("-m"), QStringLiteral("1")},
                           QStringLiteral("127.0.0.2")));
    QVERIFY(stranger.waitForFinished(15000));
    QVERIFY2(stranger.exitCode() == 0, qPrintable(stranger.report()));
    QVERIFY(stranger.messages().contains(QStringLiteral("SIP/2.0 403")));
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

    const QByteArray head = "INVITE sip:8001@127.0.0.1 SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-junk\r\n"
                            "From: <sip:13800138000@127.0.0.1>;tag=1\r\n"
                            "To: <sip:8001@127.0.0.1>\r\n"
                            "Call-ID: junk-1@127.0.0.1\r\n"
                            "CSeq: 1 INVITE\r\n";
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
    connect(&watch, &QTimer::timeout, this,
            [&] { mostInProgress = std::max(mostInProgress, f.sip->callsInProgress()); });
    watch.start(5);

    test::SippProcess flood;
    QVERIFY(flood.start(kScenarios + QStringLiteral("invite_burst.xml"), test::SippProcess::freeUdpPort(),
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
    QCOMPARE(rec.events.count(QStringLiteral("IDLE")), offered);
    // Every INVITE got its answer: rung, busy or not now.
    const QString messages = flood.messages();
    QCOMPARE(messages.count(QStringLiteral("SIP/2.0 180 Ringing")), int(offered));
    QVERIFY2(messages.count(QStringLiteral("SIP/2.0 486")) + messages.count(QStringLiteral("SIP/2.0 503")) >=
                 200 - int(offered),
             qPrintable(flood.report().right(3000)));

    // Once the flood is over, the next good call pops up again.
    rec.events.clear();
    QTest::qWait(SipLineProvider::kCallRefillMs + 100);
    test::SippProcess phoneSystem;
    QVERIFY(ringOnce(phoneSystem, linePort, QStringLiteral("P-Asserted-Identity: <sip:13912345678@127.0.0.1>")));
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, callEvents(QStringLiteral("CALLERID 13912345678 Front Desk")), 10000);
}

void TestSipLine::makeCallAndDropUnavailable()
{
    const quint16 linePort = test::SippProcess::freeUdpPort();
    SipFixture f(listeningSection(linePort));
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    HCALL call = 0;
    QCOMPARE(f.service.lineMakeCall(rec.line, &call, QStringLiteral("13800138000"), 0), LINEERR_OPERATIONUNAVAIL);

    test::SippProcess phoneSystem;
    QVERIFY(ringOnce(phoneSystem, linePort, QStringLiteral("X-Test: 1"), 2000));
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 3, 10000);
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
    QMap<QString, QString> answer{{QStringLiteral("SERVER"), QStringLiteral("192.168.1.10")},
                                  {QStringLiteral("USER"), QStringLiteral("8002")},
                                  {QStringLiteral("PASSWORD"), QStringLiteral(" pa:ss word ")},
                                  {QStringLiteral("REGISTER"), QStringLiteral("2")}};
    dialogs.answers << answer;
    answer[QStringLiteral("REGISTER")] = QStringLiteral("1");
    dialogs.answers << answer;
    QCOMPARE(f.service.lineConfigDialog(0, nullptr, QString()), 0);

    QCOMPARE(dialogs.captions, (QStringList{QStringLiteral("SIP分机设置"), QStringLiteral("SIP分机设置")}));
    QCOMPARE(dialogs.shown.first().value(QStringLiteral("PASSWORD")), QStringLiteral("old"));
    QCOMPARE(dialogs.shown.first().value(QStringLiteral("AUTHUSER")), QString());
    QCOMPARE(dialogs.shown.first().value(QStringLiteral("LOCALPORT")), QStringLiteral("5060"));
    QCOMPARE(dialogs.refusals, QStringList{QStringLiteral("注册只能填1(注册为分机)或0(只监听)")});
    QVERIFY(boxes.shown.isEmpty());

    const QString file = f.dir.file(QStringLiteral("sysset.ini"));
    const QString stored =
        PrivateProfile::readString(file, QStringLiteral("SIP"), QStringLiteral("PASSWORD"), QString(), 256);
    QVERIFY(stored.startsWith(QStringLiteral("QXP1:")));
    QVERIFY(!f.dir.read(QStringLiteral("sysset.ini")).contains("pa:ss"));
    const SipSettings s = SipSettings::load();
    QCOMPARE(s.password, QStringLiteral(" pa:ss word "));
    QCOMPARE(s.server, QStringLiteral("192.168.1.10"));
    QCOMPARE(s.user, QStringLiteral("8002"));
    LINEDEVCAPS caps;
    test::LineRecorder rec(f.service);
    QCOMPARE(f.service.lineGetDevCaps(rec.app, 0, LocalLineService::kHighestVersion, 0, &caps), 0);
    QCOMPARE(caps.LineName, QStringLiteral("SIP分机 8002@192.168.1.10"));
}

void TestSipLine::standardServiceDevices_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("names");
    const QByteArray noYac = "[YAC]\r\nENABLED=0\r\n";
    // The SIP line is listed before it is set up, so that it can be set up from the window.
    const QString ncidUnset = QStringLiteral("NCID服务器 (未配置)");
    QTest::newRow("no SIP section") << noYac << QStringList{ncidUnset, QStringLiteral("SIP分机 (未配置)")};
    // A line set up comes before those that are not: it keeps its old position.
    QTest::newRow("server named") << noYac + "[SIP]\r\nSERVER=pbx.example\r\nUSER=8001\r\n"
                                  << QStringList{QStringLiteral("SIP分机 8001@pbx.example"), ncidUnset};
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
    const std::unique_ptr<LocalLineService> service = createStandardLineService();
    QStringList seen;
    for (quint32 i = 0; i < service->deviceCount(); ++i)
        seen << service->provider(i)->caps().LineName;
    QCOMPARE(seen, names);
}

QTEST_GUILESS_MAIN(TestSipLine)
#include "tst_sipline.moc"
