/*
 * Runs the NCID line provider inside a LocalLineService against small servers on the loopback
 * address and compares what comes out with what was sent. A test writes NCID text to a server
 * socket, the provider turns it into calls, and a LineRecorder, or a CTAPILine with its
 * CallNotifier, collects what the service reports. The port travels through sysset.ini in a
 * temporary program directory, so it has to be known before the fixture is built. The servers live
 * in the test's own thread and accept connections only while a QTRY macro or qWait runs the event
 * loop. The last test needs no server: it lists the devices of the standard service.
 */
#include "callid/CallNotifications.h"
#include "callid/TapiLine.h"
#include "callid/line/LocalLineService.h"
#include "callid/line/SystemLineService.h"
#include "callid/line/ncid/NcidLineProvider.h"
#include "platform/PrivateProfile.h"
#include "support/LineTestSupport.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace quorix;

namespace {

// A small NCID server on 127.0.0.1: greets every client with the banner, a
// replayed log and the end of start-up, then sends what the test tells it.
class TinyNcidServer : public QObject {
public:
    // Port 0 lets the system pick a free port, which port() then tells. A failed listen shows only
    // as port() returning 0, so tests that ask for a given port compare port() with it afterwards.
    explicit TinyNcidServer(quint16 port = 0) { listen(port); }

    bool listen(quint16 port)
    {
        if (!server_.listen(QHostAddress(QHostAddress::LocalHost), port))
            return false;
        // With this as the context object the connection ends together with the server object, so
        // the lambda cannot run on a destroyed one.
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // Empties the whole queue of waiting connections; nextPendingConnection() returns null
            // when none is left.
            while (QTcpSocket *c = server_.nextPendingConnection()) {
                ++accepted;
                // The socket stays a child of server_, which deletes it. The list only borrows the
                // pointer and keeps it after the client has gone, so readers of the list check the
                // socket's state.
                clients_.append(c);
                c->write(greeting);
            }
        });
        return true;
    }
    quint16 port() const { return server_.serverPort(); }

    // Adds the line end itself, so callers pass a line without one; to send several lines in one
    // piece they put the CR LF between them only. Sockets no longer connected are passed over, so
    // a line sent before a client has connected is lost to it. Tests therefore wait for
    // connectedClients() first.
    void send(const QByteArray &line)
    {
        for (QTcpSocket *c : std::as_const(clients_)) {
            if (c->state() == QAbstractSocket::ConnectedState)
                c->write(line + "\r\n");
        }
    }
    // Counts the connections open now, so it falls again when a client leaves, unlike accepted.
    int connectedClients() const
    {
        int n = 0;
        for (QTcpSocket *c : clients_)
            n += c->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        return n;
    }
    // Goes away completely: clients dropped, port closed.
    void shutDown()
    {
        // QTcpServer::close() only stops listening; connections already made would live on, so
        // each socket is closed as well.
        for (QTcpSocket *c : std::as_const(clients_))
            c->close();
        server_.close();
    }

    // Connections taken since this object was made; it never goes down, so a value above 1 gives
    // away a client that connected again.
    int accepted = 0;
    // Written as soon as a client is accepted. Besides the CIDLOG and HUPLOG entries it holds an
    // ordinary CID line ahead of the 300 line: a client that counted it would report a call from
    // 4075550000, and the exact event lists below would no longer match.
    QByteArray greeting = "200 Server: ncidd (NCID) 1.14\r\n"
                          "210 API: 1.14 Feature Set 1 2 3 4\r\n"
                          "254 Start of call log\r\n"
                          "CIDLOG: *DATE*12012015*TIME*0028*LINE*POTS*NMBR*4075551212*MESG*NONE*NAME*JOHN*\r\n"
                          "HUPLOG: *DATE*12012015*TIME*0105*LINE*POTS*NMBR*4075557777*MESG*NONE*NAME*SPAM*\r\n"
                          "CID: *DATE*12012015*TIME*0110*LINE*POTS*NMBR*4075550000*MESG*NONE*NAME*OLD*\r\n"
                          "250 End of call log\r\n"
                          "OPT: hangup-1\r\n"
                          "300 End of connection startup\r\n";

private:
    QTcpServer server_;
    QList<QTcpSocket *> clients_;
};

// One provider in one service, set up for a server on the given port. The settings file is written
// first, then the provider is made, given short times and handed over.
struct NcidFixture {
    explicit NcidFixture(quint16 port)
    {
        dir.write(QStringLiteral("sysset.ini"),
                  "[NCID]\r\nHOST=127.0.0.1\r\nPORT=" + QByteArray::number(port) + "\r\n");
        auto p = std::make_unique<NcidLineProvider>();
        // Kept because the service owns the provider after addProvider(); the plain pointer stays
        // good as long as service does.
        ncid = p.get();
        // Short delays, so that a client finds a returning server well within the 5000 ms the
        // tests wait.
        ncid->setReconnectDelays(100, 400);
        // A call for which no end arrives is closed after this time without news. Tests that need
        // a call to go on ringing, or to be ended by something else, raise it to 60000.
        ncid->setCallTimeout(300);
        service.addProvider(std::move(p));
    }
    // Declared first and so destroyed last: the directory outlives the service and the provider
    // that read from it.
    test::TempProgramDir dir;
    LocalLineService service;
    NcidLineProvider *ncid = nullptr;
};

// No line end here, since send() adds it.
const QByteArray kRing1 = "CIDINFO: *LINE*POTS*RING*1*TIME*16:20:05*";
const QByteArray kCid = "CID: *DATE*12152026*TIME*1620*LINE*POTS*NMBR*13800138000*MESG*NONE*NAME*张三*";
// What the recorder holds once a ring and a caller ID have arrived and the call has not ended yet.
const QStringList kOpening{QStringLiteral("APPNEWCALL"), QStringLiteral("OFFERING"),
                           QStringLiteral("CALLERID 13800138000 张三")};
// The same call through to its end. It is built from kOpening, which must stay defined above it:
// objects in one source file are initialised in the order they are defined.
const QStringList kCall = kOpening + QStringList{QStringLiteral("DISCONNECTED"), QStringLiteral("IDLE")};

} // namespace

// QTest runs each slot as a test and feeds it the rows of the slot with the same name plus _data,
// if there is one. The class has no fields; servers and fixtures are locals of the test, so
// nothing carries over from one test or row to the next.
class TestNcidLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void callFromServer_data();
    void callFromServer();
    void endLinesTellTheOutcome_data();
    void endLinesTellTheOutcome();
    void callerNumberIsReadWhereTheCallEnters_data();
    void callerNumberIsReadWhereTheCallEnters();
    void callerIdWithoutRingAnnouncement();
    void callsOnTwoLinesAreBothReported();
    void nextCallerOnTheSameLineIsANewCall();
    void overlongLineSkipped();
    void serverClosingAndComingBack();
    void lineClosedStaysDisconnected();
    void badSettingsSayWhy_data();
    void badSettingsSayWhy();
    void serverDownAtOpenIsReported();
    void configDialogEditsServer();
    void configDialogEndsTheRingingCall();
    void standardServiceDevices_data();
    void standardServiceDevices();
};

// An empty ending means that no end line is sent and the call timeout has to close the call.
void TestNcidLine::callFromServer_data()
{
    QTest::addColumn<QByteArray>("ending");
    QTest::newRow("the server ends it") << QByteArray("CIDINFO: *LINE*POTS*RING*-1*TIME*16:20:15*");
    QTest::newRow("no end: rings stop") << QByteArray();
}

// Both rows must give the same events, whether the server ends the call or the 300 timeout from
// the fixture does.
void TestNcidLine::callFromServer()
{
    QFETCH(QByteArray, ending);
    TinyNcidServer server;
    NcidFixture f(server.port());
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectedClients(), 1, 5000);

    server.send(kRing1);
    server.send(kCid);
    // A second ring belongs to the call already announced: the exact comparisons below leave no
    // room for another APPNEWCALL.
    server.send("CIDINFO: *LINE*POTS*RING*2*TIME*16:20:10*");
    if (!ending.isEmpty()) {
        // Waits until the call has been reported in full, so the end line meets a call that is
        // known to be ringing.
        QTRY_COMPARE_WITH_TIMEOUT(rec.events, kOpening, 5000);
        server.send(ending);
    }
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kCall, 5000);
    // The connection stays up for the next call.
    QVERIFY(f.ncid->isConnected());
    // Still the first connection: isConnected() alone would also hold after a drop and a quick
    // reconnect.
    QCOMPARE(server.accepted, 1);
}

// Each row gives an end line, the outcome it must lead to and whether the ring time is known. The
// ring count carries the outcome for CIDINFO lines, HTYPE and CTYPE for END lines.
void TestNcidLine::endLinesTellTheOutcome_data()
{
    QTest::addColumn<QByteArray>("ending");
    QTest::addColumn<CallOutcome>("outcome");
    QTest::addColumn<bool>("ringTimeTold");

    // The parameter types turn the string literals into QByteArray. A data row takes only values
    // of exactly the column's type, so a bare literal would not do.
    const auto row = [](const char *name, const QByteArray &ending, CallOutcome outcome, bool told) {
        QTest::newRow(name) << ending << outcome << told;
    };
    row("gateway: ended without pickup", "CIDINFO: *LINE*POTS*RING*-1*TIME*16:20:15*", CallOutcome::Missed, true);
    // The end comes when the talk is over: when it was picked up is not told.
    row("gateway: ended after pickup", "CIDINFO: *LINE*POTS*RING*-2*TIME*16:20:15*", CallOutcome::Answered, false);
    // A count of 0 says that the ringing is over but not why, so the outcome stays Unknown while
    // the ring time is still told.
    row("modem: ringing stopped", "CIDINFO: *LINE*POTS*RING*0*TIME*16:20:15*", CallOutcome::Unknown, true);
    row("gateway: busy", "CIDINFO: *LINE*POTS*RING*-3*TIME*16:20:15*", CallOutcome::Unknown, true);
    // BYE ends a talk, so the call was answered, and as with count -2 the moment of pickup is not
    // told. CANCEL in a later row ends a call nobody took, which makes it Missed with a ring time.
    row("end after talking",
        "END: *HTYPE*BYE*DATE*12152026*TIME*1620*SCALL*12/15/2026 16:20:05*ECALL*12/15/2026 16:21:40*CTYPE*IN*"
        "LINE*POTS*NMBR*13800138000*NAME*张三*",
        CallOutcome::Answered, false);
    row("end: caller gave up",
        "END: *HTYPE*CANCEL*DATE*12152026*TIME*1620*SCALL*12/15/2026 16:20:05*ECALL*12/15/2026 16:20:25*CTYPE*IN*"
        "LINE*POTS*NMBR*13800138000*NAME*张三*",
        CallOutcome::Missed, true);
    // The same BYE as in the talking row, but CTYPE*OUT keeps it from counting as an answered
    // incoming call; it still ends the call on its line.
    row("end of an outgoing call", "END: *HTYPE*BYE*CTYPE*OUT*LINE*POTS*NMBR*02584561234*", CallOutcome::Unknown, true);
    row("server hung up on a listed caller",
        "HUP: *DATE*12152026*TIME*1620*LINE*POTS*NMBR*13800138000*MESG*NONE*NAME*张三*", CallOutcome::Unknown, true);
    // Without an end the call is over when the rings stop: it rang until its last ring.
    row("no end: rings stop", QByteArray(), CallOutcome::Unknown, true);
}

// What the server's end line tells reaches the program's call notifications,
// with the handle and line the caller was announced with.
void TestNcidLine::endLinesTellTheOutcome()
{
    QFETCH(QByteArray, ending);
    QFETCH(CallOutcome, outcome);
    QFETCH(bool, ringTimeTold);
    TinyNcidServer server;
    NcidFixture f(server.port());
    // Stands before the spies and the line, which refer to it, so it is destroyed after them.
    CallNotifier notifier;
    QSignalSpy announced(&notifier, &CallNotifier::incomingCall);
    QSignalSpy ended(&notifier, &CallNotifier::callEnded);
    CTAPILine line(f.service, notifier);
    QVERIFY(StartTapiLine(line));
    QVERIFY(line.SelectDevice(0));
    QVERIFY(line.Open(LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_INTERACTIVEVOICE));
    QTRY_COMPARE_WITH_TIMEOUT(server.connectedClients(), 1, 5000);

    server.send(kRing1);
    server.send(kCid);
    // The caller must have been announced before the end goes out, because the end is compared
    // with that announcement.
    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 1, 5000);
    if (!ending.isEmpty())
        server.send(ending);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
    const IncomingCall call = announced.at(0).at(0).value<IncomingCall>();
    const CallEnd end = ended.at(0).at(0).value<CallEnd>();
    QVERIFY(call.Call != 0);
    // The same handle in both signals is what lets a receiver match an end to its caller.
    QCOMPARE(end.Call, call.Call);
    QCOMPARE(end.Line, QStringLiteral("POTS"));
    QCOMPARE(end.Outcome, outcome);
    // Only the sign is compared, as the seconds depend on how fast the test runs. For count -2 the
    // row says false, so RingSeconds must be negative; for count -1 it must be 0 or more.
    QCOMPARE(end.RingSeconds >= 0, ringTimeTold);
    // Together with the line above this leaves -1 as the one value for a ring time that is not
    // told.
    QVERIFY(end.RingSeconds >= -1);
}

// The number as sent, and what is made of it: +14155552671 becomes 0014155552671, (0755)8888-1234
// loses its punctuation, and 010-12345678 x 12 loses its extension too. NO NAME and OUT-OF-AREA
// must come out as an empty name.
void TestNcidLine::callerNumberIsReadWhereTheCallEnters_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("dialled");
    QTest::addColumn<QString>("announcedName");
    QTest::newRow("foreign") << QByteArray("+14155552671") << QByteArray("John") << QStringLiteral("0014155552671")
                             << QStringLiteral("John");
    QTest::newRow("foreign, 00") << QByteArray("0014155552671") << QByteArray("NO NAME")
                                 << QStringLiteral("0014155552671") << QString();
    QTest::newRow("grouped, placeholder name")
        << QByteArray("(0755)8888-1234") << QByteArray("OUT-OF-AREA") << QStringLiteral("075588881234") << QString();
    QTest::newRow("extension") << QByteArray("010-12345678 x 12") << QByteArray("Li") << QStringLiteral("01012345678")
                               << QStringLiteral("Li");
}

// The number the server sends reaches the call as sent and is read there
// once: "+1 …" stays a foreign caller; the server's placeholders are no name.
void TestNcidLine::callerNumberIsReadWhereTheCallEnters()
{
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, name);
    QFETCH(QString, dialled);
    QFETCH(QString, announcedName);
    TinyNcidServer server;
    NcidFixture f(server.port());
    CallNotifier notifier;
    QSignalSpy announced(&notifier, &CallNotifier::incomingCall);
    CTAPILine line(f.service, notifier);
    QVERIFY(StartTapiLine(line));
    QVERIFY(line.SelectDevice(0));
    QVERIFY(line.Open(LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_INTERACTIVEVOICE));
    QTRY_COMPARE_WITH_TIMEOUT(server.connectedClients(), 1, 5000);

    server.send(kRing1);
    server.send("CID: *DATE*12152026*TIME*1620*LINE*POTS*NMBR*" + number + "*MESG*NONE*NAME*" + name + "*");
    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 1, 5000);
    const IncomingCall call = announced.at(0).at(0).value<IncomingCall>();
    // The bytes are kept as the server wrote them, brackets, plus sign and extension included;
    // only Caller holds the form that was read.
    QCOMPARE(call.Number, number);
    QCOMPARE(call.Caller.Dialled(), dialled);
    // In these rows a leading 00 marks exactly the foreign numbers: 0014155552671 does, while
    // 01012345678 begins with 01 and must not be International.
    QCOMPARE(call.Caller.Kind == NumberKind::International, dialled.startsWith(QLatin1String("00")));
    QCOMPARE(call.Name, announcedName);
}

// A caller ID alone has to open a call, with the line given as a bare dash. The MSG line before it
// leaves no event, and as no end is sent the 300 timeout supplies the last two.
void TestNcidLine::callerIdWithoutRingAnnouncement()
{
    TinyNcidServer server;
    NcidFixture f(server.port());
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectedClients(), 1, 5000);
    server.send("MSG: hello*");
    server.send("CID: *DATE*12152026*TIME*1620*LINE*-*NMBR*(0755)8888-1234*MESG*NONE*NAME*NO NAME*");
    // The recorder sits on the service, where number and name still are as sent, NO NAME included;
    // the empty name checked in the test before this one appears further on, at the CallNotifier.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events,
                              (QStringList{QStringLiteral("APPNEWCALL"), QStringLiteral("OFFERING"),
                                           QStringLiteral("CALLERID (0755)8888-1234 NO NAME"),
                                           QStringLiteral("DISCONNECTED"), QStringLiteral("IDLE")}),
                              5000);
}

void TestNcidLine::callsOnTwoLinesAreBothReported()
{
    TinyNcidServer server;
    NcidFixture f(server.port());
    // Keeps the SHOP call from timing out, so that the end line for HOME is the only thing that
    // can end a call here.
    f.ncid->setCallTimeout(60000);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectedClients(), 1, 5000);
    server.send("CIDINFO: *LINE*HOME*RING*1*TIME*16:20:05*");
    server.send("CIDINFO: *LINE*SHOP*RING*1*TIME*16:20:05*");
    server.send("CIDINFO: *LINE*HOME*RING*-1*TIME*16:20:09*");
    // Two events for each of the two openings and two for the one end make six.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 6, 5000);
    QCOMPARE(rec.calls.size(), 2);
    QCOMPARE(rec.events,
             (QStringList{QStringLiteral("APPNEWCALL"), QStringLiteral("OFFERING"), QStringLiteral("APPNEWCALL"),
                          QStringLiteral("OFFERING"), QStringLiteral("DISCONNECTED"), QStringLiteral("IDLE")}));
    // The call on the other line still rings.
    LINECALLINFO info;
    // Calls are listed in the order they came, so index 1 is SHOP. Its state is asked from the
    // service, since an end applied to the wrong line would give the very same event list.
    QCOMPARE(f.service.lineGetCallInfo(rec.calls[1], &info), 0);
    QCOMPARE(info.dwCallState, LINECALLSTATE_OFFERING);
}

// A second caller ID on a line, before the server ended the first call there,
// is the line's next call: both callers are read, each from a call of its own.
void TestNcidLine::nextCallerOnTheSameLineIsANewCall()
{
    TinyNcidServer server;
    NcidFixture f(server.port());
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectedClients(), 1, 5000);
    // In one piece, so both arrive before either call's messages are delivered.
    server.send(kRing1 + "\r\n" + kCid + "\r\n" +
                "CID: *DATE*12152026*TIME*1621*LINE*POTS*NMBR*13912345678*MESG*NONE*NAME*李四*");
    // Waits for the second caller ID and not for a number of events, so that the comparison below
    // shows the whole list if it differs.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.filter(QStringLiteral("CALLERID")).size(), 2, 5000);
    const QStringList nextCall{QStringLiteral("APPNEWCALL"), QStringLiteral("OFFERING"),
                               QStringLiteral("CALLERID 13912345678 李四")};
    // The first call is closed with DISCONNECTED and IDLE before the second is announced. The
    // second has no end yet, so the list stops at its caller ID.
    QCOMPARE(rec.events, kCall + nextCall);
    QCOMPARE(rec.calls.size(), 2);
}

// Sends a ring line with 3000 extra digits and a caller ID with a number of 1501 digits, then a
// normal call. Only the normal call may show, and the connection must survive the skipped lines.
void TestNcidLine::overlongLineSkipped()
{
    TinyNcidServer server;
    NcidFixture f(server.port());
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectedClients(), 1, 5000);
    server.send("CIDINFO: *LINE*POTS*RING*1*TIME*" + QByteArray(3000, '9') + "*");
    server.send("CID: *LINE*POTS*NMBR*1" + QByteArray(1500, '3') + "*NAME*X*");
    server.send(kRing1);
    server.send(kCid);
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kCall, 5000);
    QVERIFY(f.ncid->isConnected());
}

void TestNcidLine::serverClosingAndComingBack()
{
    auto server = std::make_unique<TinyNcidServer>();
    // Kept because the server object is destroyed further down and its successor must listen on
    // the same port.
    const quint16 port = server->port();
    NcidFixture f(port);
    // With the long timeout the call can end only because the connection was lost, not because the
    // rings stopped.
    f.ncid->setCallTimeout(60000);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server->connectedClients(), 1, 5000);
    server->send(kRing1);
    server->send(kCid);
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kOpening, 5000);

    // The server goes away in the middle of a call: the call ends, the line stays open.
    server->shutDown();
    // Deletes the server object with its sockets; the name server is empty until the new one is
    // made below.
    server.reset();
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kCall, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!f.ncid->isConnected(), 5000);
    // Losing the server is not closing the line: the provider stays open and goes on trying.
    QVERIFY(f.ncid->isOpen());
    // The window learns that no call can come now, once.
    QTRY_COMPARE_WITH_TIMEOUT(rec.states, QStringList{QStringLiteral("OUTOFSERVICE")}, 5000);
    QTest::qWait(300); // a few refused attempts
    // Unchanged after the further attempts, so each failed try is not reported as a new outage.
    QCOMPARE(rec.states, QStringList{QStringLiteral("OUTOFSERVICE")});

    // It comes back on the same port; the client finds it again and its log
    // replay is not taken for calls.
    server = std::make_unique<TinyNcidServer>(port);
    // Without the old port the client could not find the new server, and the waits below would
    // fail for a reason hard to see.
    QCOMPARE(server->port(), port);
    QTRY_COMPARE_WITH_TIMEOUT(server->connectedClients(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rec.states, QStringList({QStringLiteral("OUTOFSERVICE"), QStringLiteral("INSERVICE")}),
                              5000);
    // The call from before the outage is dropped from the record, so the new one can be compared
    // with kCall by itself.
    rec.events.clear();
    server->send(kRing1);
    server->send(kCid);
    server->send("CIDINFO: *LINE*POTS*RING*-1*TIME*16:20:15*");
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kCall, 5000);
    // The new object counts from zero, so 1 means that the client came back once and stayed.
    QCOMPARE(server->accepted, 1);
}

// Closing the line must drop the connection and stop the provider from looking for the server
// again.
void TestNcidLine::lineClosedStaysDisconnected()
{
    TinyNcidServer server;
    NcidFixture f(server.port());
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectedClients(), 1, 5000);
    QCOMPARE(rec.close(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectedClients(), 0, 5000);
    // Longer than both reconnect delays, 100 and 400, so a client still trying would have raised
    // accepted to 2 by now.
    QTest::qWait(500);
    QCOMPARE(server.accepted, 1);
    server.send(kRing1);
    QTest::qWait(100);
    QCOMPARE(rec.events, QStringList());
    // Closing is no outage.
    QCOMPARE(rec.states, QStringList());
}

// Opening succeeds although nobody listens: the failed connection is reported later as a line
// state, and the line returns to service once a server appears.
void TestNcidLine::serverDownAtOpenIsReported()
{
    quint16 port = 0;
    {
        // Takes a free port only to learn its number and gives it back at the end of the block, so
        // that nothing listens there when the line opens.
        TinyNcidServer gone;
        port = gone.port();
    }
    NcidFixture f(port);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(rec.states, QStringList{QStringLiteral("OUTOFSERVICE")}, 5000);
    // Nothing is reopened here; the provider's own retries must find this server.
    TinyNcidServer server(port);
    QCOMPARE(server.port(), port);
    QTRY_COMPARE_WITH_TIMEOUT(rec.states, QStringList({QStringLiteral("OUTOFSERVICE"), QStringLiteral("INSERVICE")}),
                              5000);
}

// A missing host gives LINEERR_NODEVICE, a port out of range LINEERR_INVALPARAM with the refused
// value in the text. 0 and 65536 lie just outside the valid 1 to 65535.
void TestNcidLine::badSettingsSayWhy_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<qint32>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("no host") << QByteArray("[NCID]\r\nPORT=3333\r\n") << qint32(LINEERR_NODEVICE)
                             << QStringLiteral("没有填写NCID服务器的地址");
    QTest::newRow("port zero") << QByteArray("[NCID]\r\nHOST=127.0.0.1\r\nPORT=0\r\n") << qint32(LINEERR_INVALPARAM)
                               << QStringLiteral("端口无效: 0");
    QTest::newRow("port too large") << QByteArray("[NCID]\r\nHOST=127.0.0.1\r\nPORT=65536\r\n")
                                    << qint32(LINEERR_INVALPARAM) << QStringLiteral("端口无效: 65536");
}

void TestNcidLine::badSettingsSayWhy()
{
    QFETCH(QByteArray, section);
    QFETCH(qint32, code);
    QFETCH(QString, text);
    TinyNcidServer server;
    NcidFixture f(server.port());
    // Replaces the good settings after the provider was made. That the bad ones are seen shows
    // that the file is read again when the line opens.
    f.dir.write(QStringLiteral("sysset.ini"), section);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), code);
    QCOMPARE(f.service.lineGetOpenErrorText(0), text);
    // Put right, the line opens and has nothing more to say.
    f.dir.write(QStringLiteral("sysset.ini"),
                "[NCID]\r\nHOST=127.0.0.1\r\nPORT=" + QByteArray::number(server.port()) + "\r\n");
    // The same recorder and device are used again: a failed open must leave nothing behind that
    // blocks the next one.
    QCOMPARE(rec.open(0), 0);
    QCOMPARE(f.service.lineGetOpenErrorText(0), QString());
    QTRY_COMPARE_WITH_TIMEOUT(server.connectedClients(), 1, 5000);
}

// Changes the server while the line is open. The dialog must refuse an empty host, save the second
// answer, and move the open line to the new server.
void TestNcidLine::configDialogEditsServer()
{
    TinyNcidServer first;
    TinyNcidServer second;
    NcidFixture f(first.port());
    test::RecordingMessageBoxes boxes;
    test::ScriptedLineConfigDialogs dialogs;
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(first.connectedClients(), 1, 5000);

    // The first answer is refused, so the dialog comes up again and takes the second. That makes
    // two captions and one refusal below.
    dialogs.answers << QMap<QString, QString>{{QStringLiteral("HOST"), QString()}}
                    << QMap<QString, QString>{{QStringLiteral("HOST"), QStringLiteral("127.0.0.1")},
                                              {QStringLiteral("PORT"), QString::number(second.port())}};
    QCOMPARE(f.service.lineConfigDialog(0, nullptr, QString()), 0);
    QCOMPARE(dialogs.captions.size(), 2);
    QCOMPARE(dialogs.shown[0].value(QStringLiteral("PORT")), QString::number(first.port()));
    QCOMPARE(dialogs.refusals, QStringList{QStringLiteral("请填写NCID服务器的地址")});
    // The refusal is shown by the dialog itself, not in a message box.
    QVERIFY(boxes.shown.isEmpty());
    QCOMPARE(PrivateProfile::readInt(f.dir.file(QStringLiteral("sysset.ini")), QStringLiteral("NCID"),
                                     QStringLiteral("PORT"), 0),
             int(second.port()));
    // The line was not closed and opened again by the test; the provider drops the old connection
    // and makes the new one by itself.
    QTRY_COMPARE_WITH_TIMEOUT(first.connectedClients(), 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(second.connectedClients(), 1, 5000);
    LINEDEVCAPS caps;
    QCOMPARE(f.service.lineGetDevCaps(rec.app, 0, LocalLineService::kHighestVersion, 0, &caps), 0);
    // The device name follows the saved settings, so the list shows the new port at once.
    QCOMPARE(caps.LineName, QStringLiteral("NCID服务器 127.0.0.1:%1").arg(second.port()));
}

void TestNcidLine::configDialogEndsTheRingingCall()
{
    TinyNcidServer first;
    TinyNcidServer second;
    NcidFixture f(first.port());
    // Without this the timeout could end the call and hide whether the change of server does.
    f.ncid->setCallTimeout(60000);
    test::ScriptedLineConfigDialogs dialogs;
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(first.connectedClients(), 1, 5000);
    first.send(kRing1);
    first.send(kCid);
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kOpening, 5000);

    dialogs.answers << QMap<QString, QString>{{QStringLiteral("PORT"), QString::number(second.port())}};
    QCOMPARE(f.service.lineConfigDialog(0, nullptr, QString()), 0);
    QTRY_COMPARE_WITH_TIMEOUT(second.connectedClients(), 1, 5000);
    // Otherwise the call would ring on for ever.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kCall, 5000);
}

// YAC is listed unless ENABLED=0, with a default address and port when nothing is set. NCID
// without a PORT shows 3333, and an empty HOST counts as not configured, just like a missing one.
void TestNcidLine::standardServiceDevices_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("names");
    // The NCID and SIP lines are listed before they are set up, so that they can be set up from the window.
    const QString sipUnset = QStringLiteral("SIP分机 (未配置)");
    QTest::newRow("no settings") << QByteArray()
                                 << QStringList{QStringLiteral("YAC来电监听 127.0.0.1:10629"),
                                                QStringLiteral("NCID服务器 (未配置)"), sipUnset};
    QTest::newRow("both") << QByteArray("[NCID]\r\nHOST=cid.example\r\n[YAC]\r\nPORT=2000\r\nBIND=0.0.0.0\r\n")
                          << QStringList{QStringLiteral("YAC来电监听 0.0.0.0:2000"),
                                         QStringLiteral("NCID服务器 cid.example:3333"), sipUnset};
    QTest::newRow("NCID only") << QByteArray("[YAC]\r\nENABLED=0\r\n[NCID]\r\nHOST=10.1.1.1\r\nPORT=3334\r\n")
                               << QStringList{QStringLiteral("NCID服务器 10.1.1.1:3334"), sipUnset};
    QTest::newRow("none") << QByteArray("[YAC]\r\nENABLED=0\r\n[NCID]\r\nHOST=\r\n")
                          << QStringList{QStringLiteral("NCID服务器 (未配置)"), sipUnset};
}

void TestNcidLine::standardServiceDevices()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, names);
    test::TempProgramDir dir;
    // Written before the service is created, so the settings are in place whenever it reads them.
    dir.write(QStringLiteral("sysset.ini"), ini);
    const std::unique_ptr<LocalLineService> service = createStandardLineService();
    // Opens no line here; it is needed for the application handle that lineGetDevCaps() takes.
    test::LineRecorder rec(*service);
    QStringList seen;
    for (quint32 i = 0; i < service->deviceCount(); ++i) {
        LINEDEVCAPS caps;
        QCOMPARE(service->lineGetDevCaps(rec.app, i, LocalLineService::kHighestVersion, 0, &caps), 0);
        seen << caps.LineName;
    }
    // Compares the order as well: device numbers are positions in this list, with YAC first if
    // present, then NCID, then SIP.
    QCOMPARE(seen, names);
}

// The sockets and timers need an event loop but no window, so a core application is enough.
QTEST_GUILESS_MAIN(TestNcidLine)
#include "tst_ncidline.moc"
