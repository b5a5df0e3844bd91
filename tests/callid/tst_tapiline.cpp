/*
 * Drives a CTAPILine against a scripted line service and checks both directions: the calls the
 * line makes on the service, read from the service's text log, and the notifications that service
 * messages lead to. A typical test sets the scripted results, calls Initialize() and Open(), feeds
 * messages in with deliver(), and then compares the log, the line's state and its last error.
 * Notifications are posted through a CallNotifier and arrive only when the event loop runs, so
 * tests that expect them wait with QTRY_COMPARE_WITH_TIMEOUT. The service and the notifier are
 * declared before the line in each test, so that the line, which is given both, is destroyed
 * first.
 */
#include "callid/CallNotifications.h"
#include "callid/TapiLine.h"
#include "support/ScriptedLineService.h"
#include "support/TestSupport.h"

#include <QMap>
#include <QSignalSpy>
#include <QTest>

using namespace quorix;
using quorix::test::ScriptedLineService;

// Makes LINEDEVCAPS known to Qt's type system, as description_data() stores whole structures in a
// data column. The macro specializes a Qt template, so it stands at global scope and uses the
// qualified name.
Q_DECLARE_METATYPE(quorix::LINEDEVCAPS)

namespace {

// Records the notifications in arrival order.
struct NotificationLog {
    // The lambdas capture this and the connections have no context object, so they last as long as
    // the notifier. A log must therefore stay at its address while the notifier can still emit.
    explicit NotificationLog(CallNotifier &n)
    {
        QObject::connect(&n, &CallNotifier::ringing,
                         [this](int tag) { items << QStringLiteral("Ringing %1").arg(tag); });
        QObject::connect(&n, &CallNotifier::incomingCall, [this](const IncomingCall &c) {
            items << QStringLiteral("IncomingCall [%1]").arg(c.Caller.Dialled()); // the number as read
        });
        QObject::connect(&n, &CallNotifier::ringingStopped, [this] { items << QStringLiteral("RingingStopped"); });
    }
    QStringList items;
};

} // namespace

// Qt Test runs these slots in the order declared and takes the rows for a test from the slot of
// the same name with _data. Each test builds its own service, notifier and line, so no state
// passes from one to the next.
class TestTapiLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initializeNegotiatesEveryDevice();
    void startUp_data();
    void startUp();
    void devicesBeyondTheTenthAreNotOffered();
    void selectDeviceKeepsCurrentWhenOutOfRange();
    void incomingCallSequence();
    void overlappingCalls_data();
    void overlappingCalls();
    void twoLineObjectsEachGetTheirOwnMessages();
    void callerIdText_data();
    void callerIdText();
    void callerIdTogetherWithOtherItemsIgnored();
    void failedCallInfoPostsNothing();
    void operationsWithoutLineOrCallLeaveLastError();
    void openWhileOpenFails();
    void failedOutgoingCallClosesLine();
    void lineCloseReleasesCallButKeepsLine();
    void configDialogFailureKeepsCode();
    void destructorReleasesEverything();
    void errorTexts_data();
    void errorTexts();
    void everyAssignedCodeHasText();
    void description_data();
    void description();
};

// One device that fails version negotiation must neither fail Initialize() nor stop the devices
// after it. The failed device still counts in GetNumDevs() but is missing from the list offered.
void TestTapiLine::initializeNegotiatesEveryDevice()
{
    ScriptedLineService svc;
    svc.numDevs = 3;
    svc.negotiateErrors.insert(1, LINEERR_INCOMPATIBLEAPIVERSION);
    CallNotifier notifier;
    CTAPILine line(svc, notifier);
    // Before Initialize() the range is the line's own default; afterwards the upper end is the
    // version the service reported.
    QCOMPARE(line.GetLowAPIVersion(), 0x00010003u);
    QCOMPARE(line.GetHighAPIVersion(), 0x00030000u);

    QVERIFY(line.Initialize());
    QCOMPARE(svc.log.first(), QStringLiteral("init 电话API程序 24 1"));
    QCOMPARE(line.GetHighAPIVersion(), svc.serviceVersion);
    QCOMPARE(line.GetNumDevs(), 3u);
    // The log prints versions in hexadecimal, so 10003 is the low version checked above. The entry
    // for device 2 shows that negotiation went on after device 1 had failed.
    QVERIFY(svc.log.contains(QStringLiteral("negotiate 2 10003 20002")));
    QCOMPARE(line.GetMaxAPIVersion(), 0x00010006u);
    QCOMPARE(line.GetLineName(), QStringLiteral("线路0"));

    const QList<TapiLineEntry> entries = ListTapiLines(line);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].Name, QStringLiteral("线路0"));
    // Device numbers are those of the service, not positions in the list: position 1 holds device
    // 2. Callers have to pass on Device, not the row index.
    QCOMPARE(entries[0].Device, 0u);
    QCOMPARE(entries[1].Name, QStringLiteral("线路2"));
    QCOMPARE(entries[1].Device, 2u);
    // The entry after the failed device describes the device after it.
    QCOMPARE(DescribeTapiLine(line, entries[1].Device).first(), QStringLiteral("TAPI线路: #2"));
    QCOMPARE(line.GetAPIVersion(), 0x00010006u);
}

// "results" holds the answers to the successive initialization attempts, "told" the texts handed
// back to the caller, and "registered" the value StartTapiLine() returns.
void TestTapiLine::startUp_data()
{
    QTest::addColumn<QList<qint32>>("results");
    QTest::addColumn<quint32>("devices");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<int>("attempts");

    const QString fatal = QStringLiteral("致命的错误, TAPI版本协商失败");
    QTest::newRow("first attempt") << QList<qint32>{0} << 2u << true << QStringList{} << 1;
    // A success on the second attempt still hands back the text for the first failure.
    QTest::newRow("second attempt") << QList<qint32>{LINEERR_INCOMPATIBLEAPIVERSION, 0} << 2u << true
                                    << QStringList{QStringLiteral("指定的版本号不兼容")} << 2;
    // The first failure is told by its own text. After the second only the fatal text follows, so
    // the text for LINEERR_REINIT does not appear.
    QTest::newRow("both fail") << QList<qint32>{LINEERR_NOMEM, LINEERR_REINIT} << 2u << false
                               << QStringList{QStringLiteral("没有足够的内存用于所请求的动作"), fatal} << 2;
    // Initialization succeeds both times, but without devices the start counts as failed. There is
    // no error code to explain it, hence the text that code 0 gets.
    QTest::newRow("no devices") << QList<qint32>{0, 0} << 0u << false << QStringList{QStringLiteral("未知错误"), fatal}
                                << 2;
}

void TestTapiLine::startUp()
{
    QFETCH(QList<qint32>, results);
    QFETCH(quint32, devices);
    QFETCH(bool, registered);
    QFETCH(QStringList, told);
    QFETCH(int, attempts);

    // Set up before the line exists, so that a message box opened at any point of the start would
    // be recorded.
    test::RecordingMessageBoxes recorder;
    ScriptedLineService svc;
    svc.initResults = results;
    svc.numDevs = devices;
    CallNotifier notifier;
    CTAPILine line(svc, notifier);
    QStringList messages;
    QCOMPARE(StartTapiLine(line, &messages), registered);
    // The texts are returned; the line opens no box itself.
    QCOMPARE(messages, told);
    QVERIFY(recorder.shown.isEmpty());
    QCOMPARE(svc.attempts, attempts);
    // The first attempt names version 0x00030000, the second falls back to 0x00010004. The low end
    // of the range stays the same in both.
    QCOMPARE(svc.initVersions.first().first, 0x00030000u);
    // Rows with a single attempt have no second entry to look at.
    if (attempts == 2)
        QCOMPARE(svc.initVersions.at(1).first, 0x00010004u);
    QCOMPARE(line.GetLowAPIVersion(), 0x00010003u);
}

// The service reports twelve devices, numbered 0 to 11, and the line works with the first ten.
// Device 10 must not even be negotiated.
void TestTapiLine::devicesBeyondTheTenthAreNotOffered()
{
    ScriptedLineService svc;
    svc.numDevs = 12;
    CallNotifier notifier;
    CTAPILine line(svc, notifier);
    QVERIFY(line.Initialize());
    QVERIFY(!svc.log.contains(QStringLiteral("negotiate 10 10003 20002")));
    QCOMPARE(ListTapiLines(line).size(), 10);
    // Device 11 exists in the service but lies past the limit; the current device is then 9, the
    // last one offered.
    line.SelectDevice(11);
    QCOMPARE(line.GetCurrentDevice(), 9u);
}

// Numbers here are counted from zero, so with two devices 1 is the last valid one and 2 is out of
// range.
void TestTapiLine::selectDeviceKeepsCurrentWhenOutOfRange()
{
    ScriptedLineService svc;
    CallNotifier notifier;
    CTAPILine line(svc, notifier);
    QVERIFY(line.Initialize());
    QVERIFY(line.SelectDevice(1));
    QCOMPARE(line.GetCurrentDevice(), 1u);
    // An out-of-range number is not reported as a failure: the call returns true and device 1
    // stays selected. The last capability read in the log is for device 1 too.
    QVERIFY(line.SelectDevice(2));
    QCOMPARE(line.GetCurrentDevice(), 1u);
    QCOMPARE(svc.log.last(), QStringLiteral("caps 1 10005"));

    // A failed read keeps the description of the device described before.
    svc.capsResult = LINEERR_NODRIVER;
    // The device number changes although the read fails, so after a failure GetCurrentDevice()
    // says 0 while GetLineName() still names device 1.
    QVERIFY(!line.SelectDevice(0));
    QCOMPARE(line.GetCurrentDevice(), 0u);
    QCOMPARE(line.GetLineName(), QStringLiteral("线路1"));
    QCOMPARE(line.TakeLastError(), LINEERR_NODRIVER);
    // Taking the error also clears it; GetLastError() is the variant used where the code has to
    // stay.
    QCOMPARE(line.TakeLastError(), 0);
}

// Follows one call from its first message to the idle state. Handle 300 is the open line and 9 the
// call; a message goes to one or the other depending on its kind.
void TestTapiLine::incomingCallSequence()
{
    ScriptedLineService svc;
    // Stored with a trunk 0 in front; the log built from Dialled() shows 13800138000 without it.
    svc.callInfo.CallerID = "013800138000";
    CallNotifier notifier;
    NotificationLog log(notifier);
    CTAPILine line(svc, notifier);
    QVERIFY(line.Initialize());
    QVERIFY(line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    QCOMPARE(svc.log.last(), QStringLiteral("open 77 0 10004 0 i 4 10"));

    svc.deliver(300, LINE_APPNEWCALL, 0, 9, LINECALLPRIVILEGE_OWNER);
    svc.deliver(9, LINE_CALLSTATE, LINECALLSTATE_OFFERING);
    QCOMPARE(line.GetCalls(), QList<HCALL>{9});
    svc.deliver(9, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID);
    // The message only says that a caller ID has become available. The line has to ask the service
    // for the call's data itself.
    QCOMPARE(svc.log.last(), QStringLiteral("callinfo 9"));
    svc.deliver(9, LINE_CALLSTATE, LINECALLSTATE_CONNECTED);
    svc.deliver(9, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED);
    // When the other side hangs up, the line drops the call on its own, without a request from the
    // caller.
    QCOMPARE(svc.log.last(), QStringLiteral("drop 9 0"));
    svc.deliver(300, LINE_REPLY, 6, 0);
    // The handle goes back to the service at IDLE and not at the disconnect, where the drop was
    // still the last entry in the log.
    svc.deliver(9, LINE_CALLSTATE, LINECALLSTATE_IDLE);
    QCOMPARE(svc.log.last(), QStringLiteral("dealloc 9"));
    QVERIFY(line.GetCalls().isEmpty());

    // Posted, never delivered inside the callback.
    QVERIFY(log.items.isEmpty());
    // Waits for the count first and compares the order afterwards, so a wrong order is reported as
    // a difference in content and not as a timeout.
    QTRY_COMPARE_WITH_TIMEOUT(log.items.size(), 5, 5000);
    QCOMPARE(log.items, (QStringList{QStringLiteral("Ringing 0"), QStringLiteral("Ringing 0"),
                                     QStringLiteral("IncomingCall [13800138000]"), QStringLiteral("RingingStopped"),
                                     QStringLiteral("RingingStopped")}));
    QCOMPARE(line.GetLastError(), 0);

    // After the idle state nothing is left to drop.
    QVERIFY(!line.Drop());
}

// Two calls on one line (an NCID server watching two phone lines, a phone
// system with two trunks): every message names its call, and each caller is
// reported with its own number and line, whatever the order of the messages.
void TestTapiLine::overlappingCalls_data()
{
    // Each step of a script is an action followed by the letter of the call: "cidA" delivers the
    // caller ID of call A. "reported" lists number@label in the order expected.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("reported");
    const QStringList both{QStringLiteral("13800000001@HOME"), QStringLiteral("13900000002@SHOP")};
    const QStringList reversed{both[1], both[0]};
    auto s = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    QTest::newRow("A's caller ID while B rings") << s("offerA offerB cidA cidB idleA idleB") << both;
    QTest::newRow("B's caller ID first") << s("offerA offerB cidB cidA idleB idleA") << reversed;
    QTest::newRow("A gone before B's caller ID") << s("offerA offerB cidA idleA cidB idleB") << both;
    // A ends before its caller ID arrives, so only B is reported. The row after the next but one
    // mirrors neither case: there the caller ID comes first.
    QTest::newRow("A gone before B's, idle first") << s("offerA offerB idleA cidB idleB") << QStringList{both[1]};
    QTest::newRow("B gone before A's caller ID") << s("offerA offerB discB idleB cidA idleA") << QStringList{both[0]};
    // A caller ID for a call that has not been offered yet must still be reported, and the later
    // offer must not report it again.
    QTest::newRow("caller ID before the offer") << s("cidA offerA offerB cidB idleB idleA") << both;
    QTest::newRow("B offered after A's caller ID") << s("offerA cidA offerB idleA cidB idleB") << both;
    QTest::newRow("hang-ups on both") << s("offerA offerB cidA cidB discA discB idleB idleA") << both;
}

void TestTapiLine::overlappingCalls()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, reported);
    ScriptedLineService svc;
    // The scripted call data is stored by these handles, so a line that asks about the wrong call
    // would report the other number and label.
    const QMap<QChar, HCALL> calls{{QLatin1Char('A'), 9}, {QLatin1Char('B'), 10}};
    svc.callInfos[9].CallerID = "13800000001";
    svc.callInfos[9].LineLabel = QStringLiteral("HOME");
    svc.callInfos[10].CallerID = "13900000002";
    svc.callInfos[10].LineLabel = QStringLiteral("SHOP");
    CallNotifier notifier;
    QStringList seen;
    // The slot writes to the local list by reference. That holds because notifications are
    // delivered only while this function runs the event loop.
    connect(&notifier, &CallNotifier::incomingCall, this,
            [&seen](const IncomingCall &c) { seen << QString::fromLatin1(c.Number) + QLatin1Char('@') + c.Line; });
    CTAPILine line(svc, notifier);
    QVERIFY(line.Initialize());
    QVERIFY(line.Open(LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_INTERACTIVEVOICE));
    for (const QString &step : script) {
        // The last character picks the call and the rest is the action: "offerB" gives handle 10
        // and "offer".
        const HCALL call = calls.value(step.back());
        const QString what = step.chopped(1);
        if (what == QLatin1String("offer")) {
            svc.deliver(300, LINE_APPNEWCALL, 0, call, LINECALLPRIVILEGE_MONITOR);
            svc.deliver(call, LINE_CALLSTATE, LINECALLSTATE_OFFERING);
        } else if (what == QLatin1String("cid")) {
            svc.deliver(call, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID);
        } else if (what == QLatin1String("disc")) {
            svc.deliver(call, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED);
            // Checked right after the message, while the entry is still the last one: the drop
            // must name the call that was disconnected, not the other one.
            QCOMPARE(svc.log.last(), QStringLiteral("drop %1 0").arg(call));
        } else {
            // Any word other than the three above must be "idle", so a misspelt step fails the
            // test and does not pass unnoticed.
            QCOMPARE(what, QStringLiteral("idle"));
            svc.deliver(call, LINE_CALLSTATE, LINECALLSTATE_IDLE);
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), reported.size(), 5000);
    QCOMPARE(seen, reported);
    // Each call's handle was given back once, when that call ended.
    QCOMPARE(svc.log.filter(QStringLiteral("dealloc")).size(), 2);
    // Two releases in all and one of them for call 9 rule out a double release of 9 that hides a
    // missing one for 10. "dealloc 9" does not match "dealloc 10".
    QCOMPARE(svc.log.filter(QStringLiteral("dealloc 9")).size(), 1);
    QVERIFY(line.GetCalls().isEmpty());
    QCOMPARE(line.GetLastError(), 0);
}

// Two line objects on two devices: a message reaches the object whose line it
// is on, never the other one.
void TestTapiLine::twoLineObjectsEachGetTheirOwnMessages()
{
    // Both services use call handle 9 below, so the handle alone cannot tell whose message it is.
    ScriptedLineService first;
    ScriptedLineService second;
    first.callInfo.CallerID = "13800000001";
    second.callInfo.CallerID = "13900000002";
    CallNotifier firstNotifier;
    CallNotifier secondNotifier;
    QSignalSpy firstCalls(&firstNotifier, &CallNotifier::incomingCall);
    QSignalSpy secondCalls(&secondNotifier, &CallNotifier::incomingCall);
    CTAPILine a(first, firstNotifier);
    CTAPILine b(second, secondNotifier);
    QVERIFY(a.Initialize() && a.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    QVERIFY(b.Initialize() && b.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    // The second service speaks first, which would expose a line that sends messages to whichever
    // object was created first.
    second.deliver(9, LINE_CALLSTATE, LINECALLSTATE_OFFERING);
    second.deliver(9, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID);
    first.deliver(9, LINE_CALLSTATE, LINECALLSTATE_OFFERING);
    first.deliver(9, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID);
    // Waiting for the sum ends the wait even if both calls reach the same notifier; the next
    // comparison then shows the mix-up at once.
    QTRY_COMPARE_WITH_TIMEOUT(firstCalls.size() + secondCalls.size(), 2, 5000);
    QCOMPARE(firstCalls.size(), 1);
    QCOMPARE(firstCalls.at(0).at(0).value<IncomingCall>().Number, QByteArray("13800000001"));
    QCOMPARE(secondCalls.at(0).at(0).value<IncomingCall>().Number, QByteArray("13900000002"));
    // A call without a line label of its own carries the name of its line.
    QCOMPARE(secondCalls.at(0).at(0).value<IncomingCall>().Line, QStringLiteral("线路0"));
}

// "reported" is the raw number the notification carries, "dialled" the text shown for the caller,
// and "callable" tells whether it can be rung back.
void TestTapiLine::callerIdText_data()
{
    QTest::addColumn<QByteArray>("callerId");
    QTest::addColumn<QByteArray>("reported");
    QTest::addColumn<QString>("dialled");
    QTest::addColumn<bool>("callable");
    // The caller ID goes on as the service gave it and is read once, with
    // the call: "00" and "+" are the international prefix, the caller stays foreign.
    QTest::newRow("00 before the number")
        << QByteArray("0013800138000") << QByteArray("0013800138000") << QStringLiteral("0013800138000") << true;
    // The raw number keeps its "+"; only the shown form writes the prefix as 00.
    QTest::newRow("+") << QByteArray("+14155552671") << QByteArray("+14155552671") << QStringLiteral("0014155552671")
                       << true;
    QTest::newRow("only zeros") << QByteArray("0000") << QByteArray("0000") << QStringLiteral("0000") << false;
    // An empty caller ID still leads to a notification, with an empty number that is not callable.
    QTest::newRow("empty") << QByteArray() << QByteArray() << QString() << false;
    QTest::newRow("trunk 0 and inner zeros")
        << QByteArray("01080001000") << QByteArray("01080001000") << QStringLiteral("01080001000") << true;
    // The explicit length of 12 covers nine digits, the zero byte and "zz"; without it the array
    // would end at the zero byte and the row would test nothing. Reading stops at that byte. A
    // digit directly after \0 in the literal would become part of the escape.
    QTest::newRow("zero-terminated") << QByteArray("075512345\0zz", 12) << QByteArray("075512345")
                                     << QStringLiteral("075512345") << true;
}

void TestTapiLine::callerIdText()
{
    QFETCH(QByteArray, callerId);
    QFETCH(QByteArray, reported);
    QFETCH(QString, dialled);
    QFETCH(bool, callable);
    ScriptedLineService svc;
    svc.callInfo.CallerID = callerId;
    CallNotifier notifier;
    QSignalSpy spy(&notifier, &CallNotifier::incomingCall);
    CTAPILine line(svc, notifier);
    QVERIFY(line.Initialize());
    QVERIFY(line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    svc.deliver(9, LINE_CALLSTATE, LINECALLSTATE_OFFERING);
    svc.deliver(9, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID);
    // Each row expects exactly one call, including those whose number cannot be rung back.
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);
    const IncomingCall call = spy.at(0).at(0).value<IncomingCall>();
    QCOMPARE(call.Number, reported);
    QCOMPARE(call.Caller.Shown(), dialled);
    QCOMPARE(call.Caller.IsCallable(), callable);
}

// The line reacts to the caller ID flag only when it arrives alone. Combined with another bit, or
// with that bit by itself, the message is ignored and the service is not even asked for the call's
// data.
void TestTapiLine::callerIdTogetherWithOtherItemsIgnored()
{
    ScriptedLineService svc;
    svc.callInfo.CallerID = "13800138000";
    CallNotifier notifier;
    QSignalSpy spy(&notifier, &CallNotifier::incomingCall);
    CTAPILine line(svc, notifier);
    QVERIFY(line.Initialize());
    QVERIFY(line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    svc.deliver(9, LINE_CALLSTATE, LINECALLSTATE_OFFERING);
    svc.deliver(9, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID | 0x4000);
    svc.deliver(9, LINE_CALLINFO, 0x4000);
    QVERIFY(!svc.log.join(QLatin1Char('\n')).contains(QStringLiteral("callinfo")));
    // A marker afterwards proves nothing else was queued before it.
    notifier.PostRingingStopped();
    // Connecting after the post still works, because the notification is delivered only once the
    // event loop runs inside the wait below.
    QSignalSpy stopped(&notifier, &CallNotifier::ringingStopped);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 5000);
    QCOMPARE(spy.size(), 0);
}

// When the service refuses the call data there is no number to report, so no notification goes
// out. The failure inside the message handler also leaves the last error at 0.
void TestTapiLine::failedCallInfoPostsNothing()
{
    ScriptedLineService svc;
    svc.callInfoResult = LINEERR_INVALCALLHANDLE;
    CallNotifier notifier;
    QSignalSpy spy(&notifier, &CallNotifier::incomingCall);
    CTAPILine line(svc, notifier);
    QVERIFY(line.Initialize());
    QVERIFY(line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    svc.deliver(9, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID);
    // Acts as a marker again: once it has arrived, a call queued before it would have arrived too.
    notifier.PostRingingStopped();
    QSignalSpy stopped(&notifier, &CallNotifier::ringingStopped);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 5000);
    QCOMPARE(spy.size(), 0);
    QCOMPARE(line.GetLastError(), 0);
}

// A failed Open() leaves the handle at 0 and keeps the service's code.
void TestTapiLine::operationsWithoutLineOrCallLeaveLastError()
{
    ScriptedLineService svc;
    svc.openResult = LINEERR_ALLOCATED;
    CallNotifier notifier;
    CTAPILine line(svc, notifier);
    QVERIFY(line.Initialize());
    QVERIFY(!line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    QCOMPARE(line.GetLastError(), LINEERR_ALLOCATED);
    QCOMPARE(line.GetLine(), 0u);
    // The three requests below must be turned down before they reach the service, so the log may
    // not grow. They also leave the code from Open() in place, so false with an old code does not
    // mean a new service error.
    const int calls = svc.log.size();

    QVERIFY(!line.MakeCall(QStringLiteral("13800138000")));
    QVERIFY(!line.Close());
    QVERIFY(!line.Drop());
    QCOMPARE(line.GetLastError(), LINEERR_ALLOCATED);
    QCOMPARE(svc.log.size(), calls);
}

// A second Open() returns false without asking the service, so the last error stays 0 and the log
// holds one "open " entry.
void TestTapiLine::openWhileOpenFails()
{
    ScriptedLineService svc;
    CallNotifier notifier;
    CTAPILine line(svc, notifier);
    QVERIFY(line.Initialize());
    QVERIFY(line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    QVERIFY(!line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    QCOMPARE(line.GetLastError(), 0);
    QCOMPARE(svc.log.filter(QStringLiteral("open ")).size(), 1);

    // Close forgets the line even when the service complains.
    svc.closeResult = LINEERR_INVALLINEHANDLE;
    // Close() reports the service's refusal, yet the handle is 0 afterwards. If it were kept, the
    // Open() below would be turned down as a second one.
    QVERIFY(!line.Close());
    QCOMPARE(line.GetLine(), 0u);
    QCOMPARE(line.TakeLastError(), LINEERR_INVALLINEHANDLE);
    QVERIFY(line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
}

// The service accepts an outgoing call at first and tells its real outcome later in a reply that
// carries a request number.
void TestTapiLine::failedOutgoingCallClosesLine()
{
    ScriptedLineService svc;
    CallNotifier notifier;
    CTAPILine line(svc, notifier);
    QVERIFY(line.Initialize());
    QVERIFY(line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    QVERIFY(line.MakeCall(QString()));
    // An empty number is passed on to the service as it is; the two blanks in the entry have the
    // empty number between them.
    QCOMPARE(svc.log.last(), QStringLiteral("makecall 300  0"));
    QCOMPARE(line.GetOutgoingCall(), 400u);

    // A reply for some other request changes nothing.
    svc.deliver(300, LINE_REPLY, 99, LINEERR_OPERATIONFAILED);
    QCOMPARE(line.GetLine(), 300u);
    // Request 5 is the one this call waits for, and its failure closes the whole line. The codes
    // are negative 32-bit values, so the step through quint32 keeps a 64-bit parameter from being
    // filled with sign bits: 0x80000001 would otherwise arrive as 0xFFFFFFFF80000001.
    svc.deliver(300, LINE_REPLY, 5, quintptr(quint32(LINEERR_OPERATIONFAILED)));
    QCOMPARE(svc.log.last(), QStringLiteral("close 300"));
    QCOMPARE(line.GetLine(), 0u);

    // The closed line took its call with it.
    QCOMPARE(line.GetOutgoingCall(), 0u);
    QVERIFY(line.GetCalls().isEmpty());

    // A service that refuses answers with its code.
    QVERIFY(line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    QVERIFY(line.MakeCall(QStringLiteral("13800138000")));
    svc.dropResult = LINEERR_OPERATIONUNAVAIL;
    // Unlike the refusals without a line, this one comes from the service, so its code is stored.
    // It is taken before the next request so that the two checks do not mix.
    QVERIFY(!line.Drop());
    QCOMPARE(line.TakeLastError(), LINEERR_OPERATIONUNAVAIL);
    svc.makeCallResult = LINEERR_OPERATIONUNAVAIL;
    QVERIFY(!line.MakeCall(QStringLiteral("13800138000")));
    QCOMPARE(line.TakeLastError(), LINEERR_OPERATIONUNAVAIL);
}

// A LINE_CLOSE message gives the call handles back but keeps the line handle, whereas a failed
// outgoing call resets both.
void TestTapiLine::lineCloseReleasesCallButKeepsLine()
{
    ScriptedLineService svc;
    CallNotifier notifier;
    CTAPILine line(svc, notifier);
    QVERIFY(line.Initialize());
    QVERIFY(line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
    svc.deliver(9, LINE_CALLSTATE, LINECALLSTATE_OFFERING);
    svc.deliver(300, LINE_CLOSE, 0);
    QCOMPARE(svc.log.last(), QStringLiteral("dealloc 9"));
    QVERIFY(line.GetCalls().isEmpty());
    QCOMPARE(line.GetLine(), 300u);
}

// The dialog opens for the selected device, 1 here. The brackets in the log entry show that the
// empty text was passed on.
void TestTapiLine::configDialogFailureKeepsCode()
{
    ScriptedLineService svc;
    CallNotifier notifier;
    CTAPILine line(svc, notifier);
    QVERIFY(line.Initialize());
    line.SelectDevice(1);
    QVERIFY(line.ConfigDialog(nullptr, QString()));
    QCOMPARE(svc.log.last(), QStringLiteral("config 1 []"));
    svc.configResult = LINEERR_OPERATIONUNAVAIL;
    QVERIFY(!line.ConfigDialog(nullptr, QString()));
    // The stored code is signed while GetErrorText() takes it unsigned, hence the cast.
    QCOMPARE(CTAPILine::GetErrorText(quint32(line.TakeLastError())), QStringLiteral("服务提供者不支持此请求"));
    QCOMPARE(line.GetIcon(), QStringLiteral(":/line.png"));
}

void TestTapiLine::destructorReleasesEverything()
{
    ScriptedLineService svc;
    CallNotifier notifier;
    {
        // The inner block ends the line's life while the service and the notifier live on, which
        // the late messages below need.
        CTAPILine line(svc, notifier);
        QVERIFY(line.Initialize());
        QVERIFY(line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
        svc.deliver(9, LINE_CALLSTATE, LINECALLSTATE_OFFERING);
        // Clears the entries from setting up, so that the comparison sees only what the destructor
        // does.
        svc.log.clear();
    }
    // The order goes from the inside out: the call belongs to the line and the line to the
    // session, so the session is shut down last.
    QCOMPARE(svc.log,
             (QStringList{QStringLiteral("dealloc 9"), QStringLiteral("close 300"), QStringLiteral("shutdown 77")}));
    // A late message finds no line and is dropped.
    svc.deliver(9, LINE_CALLSTATE, LINECALLSTATE_IDLE);
    svc.deliver(9, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID);
    // Still the three entries from the destructor: neither late message led to a request.
    QCOMPARE(svc.log.size(), 3);
}

// Covers both ends of the code range, the codes inside it without a text, and values outside it.
// The plain 5 checks that the high bit counts and that 5 is not read as 0x80000005.
void TestTapiLine::errorTexts_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("text");
    const QString unknown = QStringLiteral("未知错误");
    QTest::newRow("first") << 0x80000001u << QStringLiteral("所要求得资源（如串行口）已经分配给另一个进程了");
    QTest::newRow("gap 04") << 0x80000004u << unknown;
    QTest::newRow("dial params") << 0x80000025u << unknown;
    QTest::newRow("gap 31") << 0x80000031u << unknown;
    QTest::newRow("zero") << 0u << unknown;
    QTest::newRow("past the end") << 0x80000057u << unknown;
    QTest::newRow("positive") << 5u << unknown;
    QTest::newRow("completion overrun") << 0x80000006u << QStringLiteral("Completion Overrun");
    QTest::newRow("invalcallhandle") << 0x80000018u << QStringLiteral("Invalid Call Handle");
    QTest::newRow("invalparam") << 0x80000032u << QStringLiteral("有一个参数已被确定为无效的");
    QTest::newRow("invaltimeout") << 0x8000003Bu << QStringLiteral("Invalid Time Out");
    QTest::newRow("structure too small") << 0x8000004Du << QStringLiteral("指定的结构太小而不能包含定长数据");
    QTest::newRow("target not found") << 0x8000004Eu << QStringLiteral("Target Not found");
    QTest::newRow("useruser") << 0x80000051u << QStringLiteral("UserUser Info Too Big");
    QTest::newRow("reinit") << 0x80000052u << QStringLiteral("Re-init");
    QTest::newRow("last") << 0x80000056u << QStringLiteral("No Multiple Instance");
}

void TestTapiLine::errorTexts()
{
    QFETCH(quint32, code);
    QFETCH(QString, text);
    QCOMPARE(CTAPILine::GetErrorText(code), text);
}

// The range 0x01 to 0x56 holds 86 codes. Three of them, 0x04, 0x25 and 0x31, have only the general
// text, as the rows above show, which leaves 83.
void TestTapiLine::everyAssignedCodeHasText()
{
    QSet<QString> texts;
    int known = 0;
    for (quint32 code = 0x80000001u; code <= 0x80000056u; ++code) {
        const QString t = CTAPILine::GetErrorText(code);
        if (t != QStringLiteral("未知错误")) {
            ++known;
            texts.insert(t);
        }
    }
    QCOMPARE(known, 83);
    // The same count for the distinct texts means that no two codes share one, so a shifted or
    // doubled table entry would show up.
    QCOMPARE(texts.size(), 83);
}

// The lines are compared exactly, with their leading tabs and in this order, so each change to the
// wording or sequence of the description has to be made here too.
void TestTapiLine::description_data()
{
    QTest::addColumn<LINEDEVCAPS>("caps");
    QTest::addColumn<QStringList>("lines");

    LINEDEVCAPS full;
    full.LineName = QStringLiteral("YAC来电监听 127.0.0.1:10629");
    full.ProviderInfo = QStringLiteral("Quorix");
    full.dwPermanentLineID = 7;
    full.dwStringFormat = STRINGFORMAT_UNICODE;
    full.dwNumAddresses = 1;
    full.dwMaxRate = 9600;
    // Each set bit gives one indented line below its heading: 0x3F has six bits and six bearer
    // modes follow, 0x3 gives two address modes, 0x37FE twelve media modes and 0x1F five tone
    // modes.
    full.dwBearerModes = 0x3F;
    full.dwAddressModes = 0x3;
    full.dwMediaModes = 0x37FE;
    full.dwGenerateToneMaxNumFreq = 2;
    full.dwGenerateToneModes = 0x1F;
    full.dwNumTerminals = 3;
    QTest::newRow("every bit") << full
                               << QStringList{QStringLiteral("TAPI线路: #0"),
                                              QStringLiteral("TAPI线路名称: YAC来电监听 127.0.0.1:10629"),
                                              QStringLiteral("TAPI服务提供商名称: Quorix"),
                                              QStringLiteral("TAPI转换信息: "),
                                              QStringLiteral("固定的线路标识: 7"),
                                              QStringLiteral("字符串格式: STRINGFORMAT_UNICODe"),
                                              QStringLiteral("与本线路相关联的地址数目: 1"),
                                              QStringLiteral("最大数据传输率: 9600"),
                                              QStringLiteral("支持的载荷模式:"),
                                              QStringLiteral("\tLINEBEARERMODE_VOICE"),
                                              QStringLiteral("\tLINEBEARERMODE_SPEECH"),
                                              QStringLiteral("\tLINEBEARERMODE_DATA"),
                                              QStringLiteral("\tLINEBEARERMODE_ALTSPEECHDATA"),
                                              QStringLiteral("\tLINEBEARERMODE_MULTIUSE"),
                                              QStringLiteral("\tLINEBEARERMODE_NONCALLSIGNALING"),
                                              QStringLiteral("支持的地址模式"),
                                              QStringLiteral("\tLINEADDRESSMODE_ADDRESSID"),
                                              QStringLiteral("\tLINEADDRESSMODE_DIALABLEADDR"),
                                              QStringLiteral("支持的媒体形式"),
                                              QStringLiteral("\tLINEMEDIAMODE_ADSI"),
                                              QStringLiteral("\tLINEMEDIAMODE_AUTOMATEDVOICE"),
                                              QStringLiteral("\tLINEMEDIAMODE_DATAMODEM"),
                                              QStringLiteral("\tLINEMEDIAMODE_DITAIGALDATA"),
                                              QStringLiteral("\tLINEMEDIAMODE_G3FAX"),
                                              QStringLiteral("\tLINEMEDIAMODE_G4FAX"),
                                              QStringLiteral("\tLINEMEDIAMODE_INTERACTIVEVOICE"),
                                              QStringLiteral("\tLINEMEDIAMODE_MIXED"),
                                              QStringLiteral("\tLINEMEDIAMODE_TDD"),
                                              QStringLiteral("\tLINEMEDIAMODE_TELETEX"),
                                              QStringLiteral("\tLINEMEDIAMODE_UNKNOWN"),
                                              QStringLiteral("\tLINEMEDIAMODE_VIDEOTEX"),
                                              QStringLiteral("是否支持Line Tone Generation: 是"),
                                              QStringLiteral("\tLINETONEMODE_BEEP"),
                                              QStringLiteral("\tLINETONEMODE_BILLING"),
                                              QStringLiteral("\tLINETONEMODE_BUSY"),
                                              QStringLiteral("\tLINETONEMODE_CUSTOM"),
                                              QStringLiteral("\tLINETONEMODE_RINGBACK"),
                                              QStringLiteral("是否支持语音呼叫: 是"),
                                              QStringLiteral("线路终端数目: 3")};

    LINEDEVCAPS bare;
    // A string format the description does not know leaves out its line altogether, so this row
    // goes from the line identifier straight to the number of addresses.
    bare.dwStringFormat = 9;
    // The voice bearer mode is set and the line about voice calls still says 否, so this bit alone
    // does not decide it. The heading for address modes stays even with nothing below it.
    bare.dwBearerModes = LINEBEARERMODE_VOICE;
    bare.dwMediaModes = LINEMEDIAMODE_DATAMODEM;
    QTest::newRow("bare, odd format") << bare
                                      << QStringList{QStringLiteral("TAPI线路: #0"),
                                                     QStringLiteral("TAPI线路名称: "),
                                                     QStringLiteral("TAPI服务提供商名称: "),
                                                     QStringLiteral("TAPI转换信息: "),
                                                     QStringLiteral("固定的线路标识: 0"),
                                                     QStringLiteral("与本线路相关联的地址数目: 0"),
                                                     QStringLiteral("最大数据传输率: 0"),
                                                     QStringLiteral("支持的载荷模式:"),
                                                     QStringLiteral("\tLINEBEARERMODE_VOICE"),
                                                     QStringLiteral("支持的地址模式"),
                                                     QStringLiteral("支持的媒体形式"),
                                                     QStringLiteral("\tLINEMEDIAMODE_DATAMODEM"),
                                                     QStringLiteral("是否支持Line Tone Generation: 否"),
                                                     QStringLiteral("是否支持语音呼叫: 否"),
                                                     QStringLiteral("线路终端数目: 0")};
}

void TestTapiLine::description()
{
    QFETCH(LINEDEVCAPS, caps);
    QFETCH(QStringList, lines);
    ScriptedLineService svc;
    // Replaces the scripted capabilities of device 0, the device described below.
    svc.caps.insert(0, caps);
    CallNotifier notifier;
    CTAPILine line(svc, notifier);
    QVERIFY(line.Initialize());
    QCOMPARE(DescribeTapiLine(line, 0u), lines);
    // Without a device the result is one line of explanation and not an empty list.
    QCOMPARE(DescribeTapiLine(line, std::nullopt), QStringList{QStringLiteral("没有有效的TAPI线路选中")});
}

// No widgets are needed, so a core application is enough; it still provides the event loop that
// the posted notifications depend on.
QTEST_GUILESS_MAIN(TestTapiLine)
#include "tst_tapiline.moc"
