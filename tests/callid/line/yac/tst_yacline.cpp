/*
 * Runs the YAC listener against real TCP connections on the loopback address and checks what a
 * line application gets to see. Each test builds a YacFixture, opens device 0 through a
 * LineRecorder or a CTAPILine, reads the port the listener really got, and sends messages to it.
 * Results arrive through the event loop, so they are awaited with QTRY macros and compared as
 * lists of recorded events. Beyond the normal call, the tests cover refused, oversized, cut-off
 * and crowding senders, failed opens, the settings dialog and handles that are no longer valid.
 */
#include "callid/CallNotifications.h"
#include "callid/TapiLine.h"
#include "callid/line/LocalLineService.h"
#include "callid/line/yac/YacLineProvider.h"
#include "platform/PrivateProfile.h"
#include "support/LineTestSupport.h"
#include "support/TestSupport.h"
#include "support/YacSender.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace quorix;

namespace {

// A program folder with a sysset.ini, and a line service with the YAC listener as device 0.
struct YacFixture {
    // PORT=0 lets the system pick a free port, so tests do not clash with each other or with a
    // running listener. The real number is known after the open, from listeningPort().
    explicit YacFixture(const QByteArray &yacSection = "BIND=127.0.0.1\r\nPORT=0\r\n")
    {
        // The section text goes straight after the header, so each of its lines has to bring its
        // own line end.
        dir.write(QStringLiteral("sysset.ini"), "[YAC]\r\n" + yacSection);
        auto p = std::make_unique<YacLineProvider>();
        // Taken before the move, which leaves p null. The service owns the provider, so this
        // pointer is good for as long as the fixture's service is.
        yac = p.get();
        // Short times, so that a call ends and a silent sender is dropped well within the 5000 ms
        // the tests wait. Tests that need a call or a connection to last set 60000 instead.
        yac->setCallLength(300);
        yac->setSilenceTimeout(500);
        service.addProvider(std::move(p));
    }
    // Declared first and therefore destroyed last: the service and its provider are gone before
    // their program folder is.
    test::TempProgramDir dir;
    LocalLineService service;
    YacLineProvider *yac = nullptr;
};

// A sender: connects, writes, and closes its side.
void sendCall(quint16 port, const QByteArray &bytes)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(s.waitForConnected(5000));
    // Empty bytes give a sender that connects and closes without a word.
    if (!bytes.isEmpty()) {
        s.write(bytes);
        QVERIFY(s.waitForBytesWritten(5000));
    }
    s.disconnectFromHost();
    // disconnectFromHost can finish at once, and waitForDisconnected returns false on a socket
    // that is already unconnected, so the state is looked at first.
    if (s.state() != QAbstractSocket::UnconnectedState)
        QVERIFY(s.waitForDisconnected(5000));
}

quint16 freePort()
{
    // The system picks the port, and it is released when probe goes out of scope on return. It was
    // free at that moment but is not reserved. A result of 0 means the probe could not listen,
    // which callers check.
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.serverPort();
}

// Everything the recorder notes for one complete call, in order. Comparing the whole list also
// proves that no second call and no stray event came in. The first three entries are a call that
// still rings.
const QStringList kCallEvents{QStringLiteral("APPNEWCALL"), QStringLiteral("OFFERING"),
                              QStringLiteral("CALLERID 13800138000 张三"), QStringLiteral("DISCONNECTED"),
                              QStringLiteral("IDLE")};

} // namespace

// A slot ending in _data fills the rows for the slot of the same name without it, which then runs
// once for each row. Fixtures are locals, so no listener or settings carry over from one run to
// the next.
class TestYacLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void callArrivesAsMessageSequence_data();
    void callArrivesAsMessageSequence();
    void callReachesTheMainWindowThroughTheLine_data();
    void callReachesTheMainWindowThroughTheLine();
    void otherMessagesIgnored_data();
    void otherMessagesIgnored();
    void senderOutsideAllowRefused();
    void oversizedAndSilentSendersDropped();
    void severalMessagesOverOneKilobyte();
    void cutOffMessageIsNoCall();
    void waitingSenderIsServedNotDropped();
    void idleConnectionsDoNotKeepSendersOut();
    void idleAndSlowSendersDoNotHoldUpACall_data();
    void idleAndSlowSendersDoNotHoldUpACall();
    void listensOnlyWhileOpen();
    void failedOpenSaysWhy_data();
    void failedOpenSaysWhy();
    void deviceDescriptionAndRefusedOperations();
    void configDialogEditsSettingsAndMovesListener();
    void configDialogEndsTheRingingCall();
    void configDialogWithoutWindows();
    void serviceRejectsStaleHandles();
};

void TestYacLine::callArrivesAsMessageSequence_data()
{
    // A sender connects, writes its message and closes.
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("ended by the connection") << QByteArray("@CALL张三~13800138000");
    // The NUL is appended on its own because a QByteArray made from a literal stops at the first
    // NUL. The line break before it must not end up in the number: the expected events are the
    // same for both rows.
    QTest::newRow("ended by a NUL") << (QByteArray("@CALL张三~13800138000\r\n") + '\0');
}

void TestYacLine::callArrivesAsMessageSequence()
{
    QFETCH(QByteArray, message);
    YacFixture f;
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    // The configured 0 has been replaced by the port really in use.
    QVERIFY(f.yac->listeningPort() != 0);
    sendCall(f.yac->listeningPort(), message);
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kCallEvents, 5000);
    // A finished sender must give its place back, or the listener would fill up over time.
    QTRY_COMPARE_WITH_TIMEOUT(f.yac->connectionCount(), 0, 5000);
}

// The number reaches the call as the sender wrote it and is read there: a
// foreign caller stays foreign, a placeholder is no name.
void TestYacLine::callReachesTheMainWindowThroughTheLine_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("announced");
    // Expected results by row: 013800138000 loses its trunk 0 and becomes 13800138000;
    // +14155552671 gets 00 for the plus, with or without spaces between the groups; 0755-8888 9999
    // loses its dash and space but keeps the area code's 0.
    QTest::newRow("trunk 0") << QByteArray("@CALL张三~013800138000") << QStringLiteral("13800138000 张三");
    QTest::newRow("foreign") << QByteArray("@CALLJohn~+14155552671") << QStringLiteral("0014155552671 John");
    QTest::newRow("foreign grouped") << QByteArray("@CALLJohn~+1 415 555 2671") << QStringLiteral("0014155552671 John");
    // The placeholder gives an empty name, so what is left after the number is the separating
    // space added by the incomingCall handler.
    QTest::newRow("placeholder name") << QByteArray("@CALLNO NAME~0755-8888 9999") << QStringLiteral("075588889999 ");
}

void TestYacLine::callReachesTheMainWindowThroughTheLine()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, announced);
    YacFixture f;
    CallNotifier notifier;
    QStringList seen;
    // All three handlers append to one list, so the order between different signals is checked as
    // well as their contents.
    connect(&notifier, &CallNotifier::ringing, this,
            [&seen](int tag) { seen << QStringLiteral("Ringing %1").arg(tag); });
    connect(&notifier, &CallNotifier::incomingCall, this, [&seen](const IncomingCall &c) {
        seen << QStringLiteral("IncomingCall ") + c.Caller.Dialled() + QLatin1Char(' ') + c.Name;
    });
    connect(&notifier, &CallNotifier::ringingStopped, this, [&seen] { seen << QStringLiteral("RingingStopped"); });

    CTAPILine line(f.service, notifier);
    QVERIFY(StartTapiLine(line));
    const QList<TapiLineEntry> entries = ListTapiLines(line);
    QCOMPARE(entries.size(), 1);
    // The listing shows the port as configured, here 0. Once the device is selected below, the
    // name carries the port really in use.
    QCOMPARE(entries[0].Name, QStringLiteral("YAC来电监听 127.0.0.1:0"));
    line.Close();
    QVERIFY(line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    QVERIFY(line.SelectDevice(0));
    QCOMPARE(line.GetLineName(), QStringLiteral("YAC来电监听 127.0.0.1:%1").arg(f.yac->listeningPort()));

    sendCall(f.yac->listeningPort(), message);
    // One call raises ringing twice and ringingStopped twice, with the caller announced once in
    // between. Code connected to these signals has to put up with the repeats.
    const QStringList expected{QStringLiteral("Ringing 0"), QStringLiteral("Ringing 0"),
                               QStringLiteral("IncomingCall ") + announced, QStringLiteral("RingingStopped"),
                               QStringLiteral("RingingStopped")};
    QTRY_COMPARE_WITH_TIMEOUT(seen, expected, 5000);
    // The finished call must also be gone from the line's own list, not just reported as ended.
    QVERIFY(line.GetCalls().isEmpty());
    // Dropping the finished call was confirmed, not refused.
    QCOMPARE(line.GetLastError(), 0);
}

void TestYacLine::otherMessagesIgnored_data()
{
    QTest::addColumn<QByteArray>("message");
    // Does not begin with @CALL, the mark that the messages taken as calls in these tests carry.
    QTest::newRow("not a call") << QByteArray("Hello from the gateway");
    QTest::newRow("nothing written") << QByteArray();
}

// That nothing happens cannot be waited for, so a proper call follows the ignored one. The full
// event list must then equal that single call's.
void TestYacLine::otherMessagesIgnored()
{
    QFETCH(QByteArray, message);
    YacFixture f;
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    sendCall(f.yac->listeningPort(), message);
    QTRY_COMPARE_WITH_TIMEOUT(f.yac->connectionCount(), 0, 5000);
    // A proper call afterwards is the first thing reported.
    sendCall(f.yac->listeningPort(), "@CALL张三~13800138000");
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kCallEvents, 5000);
}

void TestYacLine::senderOutsideAllowRefused()
{
    YacFixture f("BIND=127.0.0.1\r\nPORT=0\r\nALLOW=10.0.0.0/8, 192.168.1.20\r\n");
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    QTcpSocket s;
    s.connectToHost(QHostAddress(QHostAddress::LocalHost), f.yac->listeningPort());
    // Connecting still works for a sender that is not allowed: the refusal shows as the connection
    // being closed afterwards.
    QVERIFY(s.waitForConnected(5000));
    s.write("@CALL张三~13800138000");
    QTRY_COMPARE_WITH_TIMEOUT(s.state(), QAbstractSocket::UnconnectedState, 5000);
    // The close alone does not prove silence, so a late event gets another 100 ms to show up.
    QTest::qWait(100);
    QCOMPARE(rec.events, QStringList());
}

void TestYacLine::oversizedAndSilentSendersDropped()
{
    YacFixture f;
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    const quint16 port = f.yac->listeningPort();

    QTcpSocket big;
    big.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(big.waitForConnected(5000));
    // 2065 bytes with no end in sight: 5 for @CALL, 2048 of filler and 12 for the number. A
    // message of about 420 bytes is still taken, as severalMessagesOverOneKilobyte shows.
    big.write("@CALL" + QByteArray(2048, 'x') + "~13800138000");
    QTRY_COMPARE_WITH_TIMEOUT(big.state(), QAbstractSocket::UnconnectedState, 5000);

    QTcpSocket silent;
    silent.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(silent.waitForConnected(5000));
    // A count of exactly 1 shows that the silent sender was taken in and that the big one no
    // longer holds a place.
    QTRY_COMPARE_WITH_TIMEOUT(f.yac->connectionCount(), 1, 5000);
    // Nothing is written, so the fixture's silence timeout of 500 is what closes this one.
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(f.yac->connectionCount(), 0);
    QCOMPARE(rec.events, QStringList());

    // Having dropped both, the listener must still take a normal call on the same port.
    sendCall(port, "@CALL张三~13800138000");
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kCallEvents, 5000);
}

void TestYacLine::severalMessagesOverOneKilobyte()
{
    YacFixture f;
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    // Four calls of 420 bytes each over one connection: the limit is a message's.
    QByteArray bytes;
    // The 400 spaces are only there for length and must be trimmed from the name. The last digit
    // is i, so the numbers run from 13800138000 to 13800138003 and show the order.
    for (int i = 0; i < 4; ++i)
        bytes += "@CALL" + QByteArray(400, ' ') + "张三~1380013800" + QByteArray::number(i) + '\0';
    QVERIFY(bytes.size() > 1600);
    sendCall(f.yac->listeningPort(), bytes);
    // Only the caller entries are compared. Each call also brings its own ringing and ending
    // events, and how those of different calls mix is left open.
    const QStringList expected{QStringLiteral("CALLERID 13800138000 张三"), QStringLiteral("CALLERID 13800138001 张三"),
                               QStringLiteral("CALLERID 13800138002 张三"),
                               QStringLiteral("CALLERID 13800138003 张三")};
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.filter(QStringLiteral("CALLERID")), expected, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(f.yac->connectionCount(), 0, 5000);
}

void TestYacLine::cutOffMessageIsNoCall()
{
    YacFixture f; // 500 ms for a message
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    const quint16 port = f.yac->listeningPort();
    // A slow sender: the end of its number is still to come when its time is up.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(slow.waitForConnected(5000));
    // Neither a NUL nor a close follows, so the listener cannot tell that the number is complete.
    // sendCall closes its side, and there the same kind of text counts as a finished message.
    slow.write("@CALL张三~1550");
    QVERIFY(slow.waitForBytesWritten(5000));
    QTRY_COMPARE_WITH_TIMEOUT(slow.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(f.yac->connectionCount(), 0);
    QCOMPARE(rec.events, QStringList());
    // A message ended by its NUL before the time is up counts; what follows unfinished does not.
    QTcpSocket partly;
    partly.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(partly.waitForConnected(5000));
    partly.write(QByteArray("@CALL张三~13800138000") + '\0' + "@CALL李四~010");
    QVERIFY(partly.waitForBytesWritten(5000));
    QTRY_COMPARE_WITH_TIMEOUT(partly.state(), QAbstractSocket::UnconnectedState, 5000);
    // Exactly one call's events: the first message counted, and the unfinished 010 made no second
    // call.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kCallEvents, 5000);
}

void TestYacLine::waitingSenderIsServedNotDropped()
{
    YacFixture f;
    // Set far beyond the test's length, so that a connection closed by the listener was closed to
    // make room and not because its time was up.
    f.yac->setSilenceTimeout(60000);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    const quint16 port = f.yac->listeningPort();
    // Every place is taken by a sender in the middle of its message.
    std::vector<std::unique_ptr<QTcpSocket>> busy;
    for (int i = 0; i < YacLineProvider::kMaxConnections; ++i) {
        busy.push_back(std::make_unique<QTcpSocket>());
        busy.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        QVERIFY(busy.back()->waitForConnected(5000));
        // Sender i has the number 1390000 followed by 1000 + i, so the first is 13900001000. A
        // call would thus show which sender it came from. With no NUL and the socket left open,
        // each message stays unfinished.
        busy.back()->write("@CALL张三~1390000" + QByteArray::number(1000 + i));
        QVERIFY(busy.back()->waitForBytesWritten(5000));
    }
    // Every place must really be taken before the next sender connects, or no one would have to
    // give way.
    QTRY_COMPARE_WITH_TIMEOUT(f.yac->connectionCount(), YacLineProvider::kMaxConnections, 5000);

    // Another sender waits; it is not taken and closed unread. The sender
    // whose message has been unfinished longest gives way to it, and its
    // bytes make no call.
    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(waiting.waitForConnected(5000));
    waiting.write("@CALL张三~13800138000");
    QVERIFY(waiting.waitForBytesWritten(5000));
    waiting.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.filter(QStringLiteral("CALLERID")),
                              QStringList{QStringLiteral("CALLERID 13800138000 张三")}, 5000);
    // The front socket connected and wrote first, so its message has been unfinished longest.
    QTRY_COMPARE_WITH_TIMEOUT(busy.front()->state(), QAbstractSocket::UnconnectedState, 5000);

    // Another busy sender finishes: its call.
    busy.back()->disconnectFromHost();
    // The sender just closed is the last one added, i = kMaxConnections - 1. Closing its side
    // ended its message, so its number follows the waiting sender's.
    const QStringList expected{
        QStringLiteral("CALLERID 13800138000 张三"),
        QStringLiteral("CALLERID 1390000%1 张三").arg(1000 + YacLineProvider::kMaxConnections - 1)};
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.filter(QStringLiteral("CALLERID")), expected, 5000);
    // Two are closed: the front one that gave way and the back one that finished. The others must
    // still hold their places.
    QCOMPARE(std::count_if(
                 busy.begin(), busy.end(),
                 [](const std::unique_ptr<QTcpSocket> &s) { return s->state() == QAbstractSocket::UnconnectedState; }),
             2);
}

void TestYacLine::idleConnectionsDoNotKeepSendersOut()
{
    YacFixture f;
    f.yac->setSilenceTimeout(60000);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    const quint16 port = f.yac->listeningPort();
    // These connect and write nothing at all, unlike the half-written messages in
    // waitingSenderIsServedNotDropped.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < YacLineProvider::kMaxConnections; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        QVERIFY(idle.back()->waitForConnected(5000));
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.yac->connectionCount(), YacLineProvider::kMaxConnections, 5000);

    // Long before the idle ones' time is up, a call comes through: the
    // connection silent longest makes room.
    sendCall(port, "@CALL张三~13800138000");
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kCallEvents, 10000);
    const auto closed = [&idle] {
        return std::count_if(idle.begin(), idle.end(), [](const std::unique_ptr<QTcpSocket> &s) {
            return s->state() == QAbstractSocket::UnconnectedState;
        });
    };
    // Room for one sender costs one connection, and it is the oldest. Closing more than that would
    // cut off others for no gain.
    QTRY_COMPARE_WITH_TIMEOUT(closed(), 1, 5000);
    QCOMPARE(idle.front()->state(), QAbstractSocket::UnconnectedState);
}

void TestYacLine::idleAndSlowSendersDoNotHoldUpACall_data()
{
    QTest::addColumn<int>("idle");
    QTest::addColumn<int>("slow");
    // The numbers are how many sockets of each kind to open. The last row opens 364, of which 0 to
    // 299 stay idle and 300 to 363 are slow.
    QTest::newRow("idle connections") << 300 << 0;
    QTest::newRow("slow senders") << 0 << 300;
    QTest::newRow("idle and slow") << 300 << 64;
}

// Hostile senders hold connections open, saying nothing or a byte at a time,
// and connect again once closed; a real call from a gateway still pops up
// at once.
void TestYacLine::idleAndSlowSendersDoNotHoldUpACall()
{
    QFETCH(int, idle);
    QFETCH(int, slow);
    YacFixture f;
    f.yac->setSilenceTimeout(60000);
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    const quint16 port = f.yac->listeningPort();

    // Declared before the sockets so that it outlives them: their disconnected handlers hold a
    // reference to it.
    bool keepUp = true;
    std::vector<std::unique_ptr<QTcpSocket>> hostile;
    for (int i = 0; i < idle + slow; ++i) {
        const bool isSlow = i >= idle;
        hostile.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket *s = hostile.back().get();
        connect(s, &QTcpSocket::connected, this, [s, isSlow] {
            if (isSlow)
                s->write("@CALL张三~1");
        });
        // A socket that the listener closes comes straight back, so the pressure does not ease
        // after the first round of closings.
        connect(s, &QTcpSocket::disconnected, this, [s, port, &keepUp] {
            if (keepUp)
                s->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        });
        s->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }
    QTimer trickle;
    // Every 100 ms each connected slow sender adds one more digit, so its number grows from 1 to
    // 13, 133 and so on without ever being ended. It is never silent for long, yet never has a
    // finished message either.
    connect(&trickle, &QTimer::timeout, this, [&hostile, idle] {
        for (size_t i = size_t(idle); i < hostile.size(); ++i) {
            if (hostile[i]->state() == QAbstractSocket::ConnectedState)
                hostile[i]->write("3");
        }
    });
    trickle.start(100);
    // The smaller of the two numbers, so the wait also holds if the listener has more places than
    // there are hostile sockets.
    QTRY_COMPARE_WITH_TIMEOUT(f.yac->connectionCount(), std::min(YacLineProvider::kMaxConnections, idle + slow), 10000);

    // A gateway, from a thread of its own, while the line is full.
    test::YacBurst gateway(port, {QByteArray("@CALL张三~13800138000")});
    // Asks for the one entry and not for the whole list, because the point here is how soon the
    // caller shows up. The 3000 ms is far below the 60000 of the silence timeout, so waiting that
    // out cannot pass.
    QTRY_VERIFY_WITH_TIMEOUT(rec.events.contains(QStringLiteral("CALLERID 13800138000 张三")), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(gateway.done(), 5000);
    QCOMPARE(gateway.failed(), 0);
    // The slow senders' unfinished numbers must not have become calls, even where their
    // connections were closed to make room.
    QCOMPARE(rec.events.filter(QStringLiteral("CALLERID")).size(), 1);
    // Destroying a connected socket emits disconnected, and the handler would then connect again
    // on a socket that is being torn down.
    keepUp = false;
    trickle.stop();
}

void TestYacLine::listensOnlyWhileOpen()
{
    YacFixture f(QByteArray("PORT=0\r\n"));
    test::LineRecorder rec(f.service);
    // Adding the provider to the service does not start the listener; opening the line does.
    QCOMPARE(f.yac->isOpen(), false);
    QCOMPARE(rec.open(0), 0);
    const quint16 port = f.yac->listeningPort();
    QVERIFY(port != 0);
    QCOMPARE(rec.close(), 0);
    QVERIFY(!f.yac->isOpen());

    QTcpSocket s;
    s.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // Refused, not merely unanswered: closing the line must release the port.
    QVERIFY(!s.waitForConnected(5000));
    QCOMPARE(s.error(), QAbstractSocket::ConnectionRefusedError);

    // Someone else on the port set: the open fails with the matching code.
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress(QHostAddress::LocalHost), 0));
    // The settings are read again at each open, so rewriting the file is enough and the same
    // service can be used. There is no BIND here, and the default address still clashes with a
    // listener on loopback.
    f.dir.write(QStringLiteral("sysset.ini"), "[YAC]\r\nPORT=" + QByteArray::number(squatter.serverPort()) + "\r\n");
    QCOMPARE(rec.open(0), LINEERR_ALLOCATED);
    QCOMPARE(CTAPILine::GetErrorText(quint32(LINEERR_ALLOCATED)),
             QStringLiteral("所要求得资源（如串行口）已经分配给另一个进程了"));
}

void TestYacLine::failedOpenSaysWhy_data()
{
    QTest::addColumn<QByteArray>("section"); // %1: a port another listener holds
    QTest::addColumn<qint32>("code");
    QTest::addColumn<QString>("text"); // %1: that port, %2: the system's words for it
    QTest::newRow("port in use") << QByteArray("BIND=127.0.0.1\r\nPORT=%1\r\n") << qint32(LINEERR_ALLOCATED)
                                 << QStringLiteral("无法在 127.0.0.1:%1 上监听: %2");
    QTest::newRow("port too large") << QByteArray("BIND=127.0.0.1\r\nPORT=70000\r\n") << qint32(LINEERR_INVALPARAM)
                                    << QStringLiteral("端口无效: 70000");
    // Ports out of range are refused and reported as written. Cut down to 16 bits, 70000 would
    // quietly have become 4464.
    QTest::newRow("port negative") << QByteArray("BIND=127.0.0.1\r\nPORT=-1\r\n") << qint32(LINEERR_INVALPARAM)
                                   << QStringLiteral("端口无效: -1");
    QTest::newRow("bind not an address") << QByteArray("BIND=127.0.0.300\r\nPORT=0\r\n") << qint32(LINEERR_INVALADDRESS)
                                         << QStringLiteral("监听地址无效: 127.0.0.300");
}

void TestYacLine::failedOpenSaysWhy()
{
    QFETCH(QByteArray, section);
    QFETCH(qint32, code);
    QFETCH(QString, text);
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const QString port = QString::number(squatter.serverPort());
    // What the system says to a second listener on that port.
    QTcpServer second;
    // This attempt has to fail. It supplies the system's own wording, which differs between
    // platforms and languages and so cannot be written into the rows.
    QVERIFY(!second.listen(QHostAddress(QHostAddress::LocalHost), squatter.serverPort()));
    YacFixture f(QByteArray(section).replace("%1", port.toLatin1()));
    test::LineRecorder rec(f.service);

    QCOMPARE(rec.open(0), code);
    QVERIFY(!f.yac->isOpen());
    // Uses replace and not arg because some rows have no markers, and arg warns when there is
    // nothing to fill in.
    const QString expected =
        QString(text).replace(QLatin1String("%1"), port).replace(QLatin1String("%2"), second.errorString());
    QCOMPARE(f.service.lineGetOpenErrorText(0), expected);
    // With an empty system text, the comparison above would not show that the reason is passed on.
    QVERIFY(!second.errorString().isEmpty());

    // Put right, the line opens and has nothing more to say.
    f.dir.write(QStringLiteral("sysset.ini"), "[YAC]\r\nBIND=127.0.0.1\r\nPORT=0\r\n");
    // The same service and provider recover without being rebuilt, and the text of the failed open
    // is cleared.
    QCOMPARE(rec.open(0), 0);
    QVERIFY(f.yac->isOpen());
    QCOMPARE(f.service.lineGetOpenErrorText(0), QString());
}

void TestYacLine::deviceDescriptionAndRefusedOperations()
{
    YacFixture f("ENABLED=1\r\n");
    test::LineRecorder rec(f.service);
    LINEDEVCAPS caps;
    QCOMPARE(f.service.lineGetDevCaps(rec.app, 0, LocalLineService::kHighestVersion, 0, &caps), 0);
    QCOMPARE(caps.LineName, QStringLiteral("YAC来电监听 127.0.0.1:10629"));
    QVERIFY(caps.dwBearerModes & LINEBEARERMODE_VOICE);
    QVERIFY(caps.dwMediaModes & LINEMEDIAMODE_INTERACTIVEVOICE);
    // The service has one device, so its ids end at 0.
    QCOMPARE(f.service.lineGetDevCaps(rec.app, 1, LocalLineService::kHighestVersion, 0, &caps), LINEERR_BADDEVICEID);

    // Changed before the open so that the test does not depend on port 10629 being free.
    f.dir.write(QStringLiteral("sysset.ini"), "[YAC]\r\nPORT=0\r\n");
    QCOMPARE(rec.open(0), 0);
    HCALL call = 0;
    // The listener only takes in calls, so dialling out is refused even on an open line.
    QCOMPARE(f.service.lineMakeCall(rec.line, &call, QStringLiteral("13800138000"), 0), LINEERR_OPERATIONUNAVAIL);

    // Dropping a call that still rings is not something the listener can do.
    f.yac->setCallLength(60000);
    sendCall(f.yac->listeningPort(), "@CALL张三~13800138000");
    QTRY_COMPARE_WITH_TIMEOUT(rec.calls.size(), 1, 5000);
    // The refusal is about a call that still rings, kept so by the long call length. Dropping a
    // finished one is confirmed, as callReachesTheMainWindowThroughTheLine checks.
    QCOMPARE(f.service.lineDrop(rec.calls[0], QByteArray()), LINEERR_OPERATIONUNAVAIL);
}

void TestYacLine::configDialogEditsSettingsAndMovesListener()
{
    YacFixture f;
    test::RecordingMessageBoxes boxes;
    test::ScriptedLineConfigDialogs dialogs;
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    const quint16 newPort = freePort();
    QVERIFY(newPort != 0);
    // Three rounds of typing for one dialog call. Port 70000 is refused; then newPort is typed
    // with a bad ALLOW, which is refused; the last round corrects ALLOW alone, and newPort is kept
    // from the round before.
    dialogs.answers << QMap<QString, QString>{{QStringLiteral("PORT"), QStringLiteral("70000")}}
                    << QMap<QString, QString>{{QStringLiteral("PORT"), QString::number(newPort)},
                                              {QStringLiteral("ALLOW"), QStringLiteral("127.0.0.1 bogus")}}
                    << QMap<QString, QString>{{QStringLiteral("ALLOW"), QStringLiteral(" 127.0.0.1, ::1 ")}};
    QCOMPARE(f.service.lineConfigDialog(0, nullptr, QString()), 0);

    QCOMPARE(dialogs.captions.size(), 3);
    QCOMPARE(dialogs.shown[0].value(QStringLiteral("BIND")), QStringLiteral("127.0.0.1"));
    QCOMPARE(dialogs.shown[0].value(QStringLiteral("PORT")), QStringLiteral("0"));
    QCOMPARE(dialogs.shown[0].value(QStringLiteral("ALLOW")), QStringLiteral("127.0.0.1"));
    // What was typed comes back for correction.
    QCOMPARE(dialogs.shown[2].value(QStringLiteral("ALLOW")), QStringLiteral("127.0.0.1 bogus"));
    QCOMPARE(dialogs.refusals, (QStringList{QStringLiteral("端口必须是1到65535之间的数字"),
                                            QStringLiteral("允许的发送方地址无效: 127.0.0.1 bogus")}));
    // Refusals go back through the dialogs object and must not open message boxes of their own.
    QVERIFY(boxes.shown.isEmpty());

    const QString ini = f.dir.file(QStringLiteral("sysset.ini"));
    QCOMPARE(PrivateProfile::readInt(ini, QStringLiteral("YAC"), QStringLiteral("PORT"), 0), int(newPort));
    // Spaces around the whole value are trimmed, while the comma and space inside stay as typed.
    QCOMPARE(PrivateProfile::readString(ini, QStringLiteral("YAC"), QStringLiteral("ALLOW"), QString(), 256),
             QStringLiteral("127.0.0.1, ::1"));
    // The line was open during the change and is not opened again: saving moved the listener to
    // the new port by itself.
    QCOMPARE(f.yac->listeningPort(), newPort);
    sendCall(newPort, "@CALL张三~13800138000");
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kCallEvents, 5000);

    // Cancel changes nothing.
    QCOMPARE(f.service.lineConfigDialog(0, nullptr, QString()), 0);
    // The scripted answers are used up, so this round counts as a cancel. It still returns 0, so
    // the return code does not tell a cancel from a save.
    QCOMPARE(f.yac->listeningPort(), newPort);
}

void TestYacLine::configDialogEndsTheRingingCall()
{
    YacFixture f;
    // Long enough that the call cannot end by itself while the test waits; its end must come from
    // the change of settings.
    f.yac->setCallLength(60000);
    test::ScriptedLineConfigDialogs dialogs;
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    sendCall(f.yac->listeningPort(), "@CALL张三~13800138000");
    // Wait for the ringing state first, so that the dialog really meets a call in progress.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kCallEvents.mid(0, 3), 5000);

    const quint16 newPort = freePort();
    QVERIFY(newPort != 0);
    dialogs.answers << QMap<QString, QString>{{QStringLiteral("PORT"), QString::number(newPort)}};
    QCOMPARE(f.service.lineConfigDialog(0, nullptr, QString()), 0);
    QCOMPARE(f.yac->listeningPort(), newPort);
    // Otherwise the call would ring on for ever.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, kCallEvents, 5000);
}

void TestYacLine::configDialogWithoutWindows()
{
    YacFixture f;
    // No dialogs object is set up in this test, so there is nothing to show the settings with and
    // the operation is reported as unavailable.
    QCOMPARE(f.service.lineConfigDialog(0, nullptr, QString()), LINEERR_OPERATIONUNAVAIL);
    // An unknown device class gets its own code even without dialogs, so the class is checked
    // before the dialogs are looked for.
    QCOMPARE(f.service.lineConfigDialog(0, nullptr, QStringLiteral("comm/datamodem")), LINEERR_INVALDEVICECLASS);
}

void TestYacLine::serviceRejectsStaleHandles()
{
    YacFixture f;
    test::LineRecorder rec(f.service);
    QCOMPARE(rec.open(0), 0);
    sendCall(f.yac->listeningPort(), "@CALL张三~13800138000");
    // All five events must be in before the handle is tried, because the call is released on the
    // last of them.
    QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 5, 5000);
    // The recorder released the call on its idle state.
    LINECALLINFO info;
    QCOMPARE(f.service.lineGetCallInfo(rec.calls[0], &info), LINEERR_INVALCALLHANDLE);
    QCOMPARE(f.service.lineDeallocateCall(rec.calls[0]), LINEERR_INVALCALLHANDLE);
    // Copied before the close so that the old value can be tried again afterwards.
    const HLINE line = rec.line;
    QCOMPARE(rec.close(), 0);
    QCOMPARE(f.service.lineClose(line), LINEERR_INVALLINEHANDLE);
    HLINE other = 0;
    // 999 is not a handle the service gave out, and the open is refused for that reason.
    QCOMPARE(f.service.lineOpen(999, 0, &other, LocalLineService::kHighestVersion, 0, 0, LINECALLPRIVILEGE_OWNER, 0),
             LINEERR_INVALAPPHANDLE);
    // The application handle outlives the closed line, so this open gets as far as the version,
    // which is one the service does not accept.
    QCOMPARE(f.service.lineOpen(rec.app, 0, &other, 0x00040000, 0, 0, LINECALLPRIVILEGE_OWNER, 0),
             LINEERR_INCOMPATIBLEAPIVERSION);
}

// Sockets and timers need an application object with an event loop but no windows, so this test
// can run without a display.
QTEST_GUILESS_MAIN(TestYacLine)
#include "tst_yacline.moc"
