/*
 * Checks that CallNotifier passes events on later and in order. A Post function only queues its
 * event; the matching signal goes out when posted events are dispatched, here through
 * sendPostedEvents. Both tests note the signals as text in one list, which must be empty after
 * posting and complete, in posting order across the different signals, after dispatching.
 */
#include "callid/CallNotifications.h"

#include <QSignalSpy>
#include <QTest>

using namespace quorix;

class TestCallNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deliveredLaterInPostingOrder();
    void callAndItsEndNameTheSameCall();
};

void TestCallNotifications::deliveredLaterInPostingOrder()
{
    CallNotifier notifier;
    QStringList seen;
    connect(&notifier, &CallNotifier::incomingCall, this,
            [&](const IncomingCall &c) { seen << QStringLiteral("call:") + QString::fromLatin1(c.Number); });
    connect(&notifier, &CallNotifier::ringing, this,
            [&](int tag) { seen << QStringLiteral("ring:") + QString::number(tag); });
    connect(&notifier, &CallNotifier::ringingStopped, this, [&] { seen << QStringLiteral("stop"); });

    // Altered below while its event still waits, so a notification that only referred to it would
    // deliver 9551234.
    QByteArray number("5551234");
    notifier.PostRinging(RingTagModem);
    notifier.PostIncomingCall(IncomingCall{number});
    number[0] = '9'; // the notification owns its copy
    notifier.PostRingingStopped();
    notifier.PostRinging(RingTagTelephonyLine);
    QVERIFY(seen.isEmpty()); // posted, never handled inside the poster's call
    QCoreApplication::sendPostedEvents();
    // The ring tags arrive as their numbers: 4 for RingTagModem and 0 for RingTagTelephonyLine.
    QCOMPARE(seen, QStringList({QStringLiteral("ring:4"), QStringLiteral("call:5551234"), QStringLiteral("stop"),
                                QStringLiteral("ring:0")}));
}

// The announcement and the end of a call carry its handle, and the end what
// the line told, whole and in posting order also for calls that overlap.
void TestCallNotifications::callAndItsEndNameTheSameCall()
{
    CallNotifier notifier;
    QStringList seen;
    connect(&notifier, &CallNotifier::incomingCall, this, [&](const IncomingCall &c) {
        seen << QStringLiteral("call %1 %2 %3").arg(QString::fromLatin1(c.Number), c.Line).arg(c.Call);
    });
    connect(&notifier, &CallNotifier::callEnded, this, [&](const CallEnd &e) {
        seen << QStringLiteral("end %1 %2 %3 %4").arg(e.Line).arg(e.Call).arg(int(e.Outcome)).arg(e.RingSeconds);
    });
    // Both calls come over the line SIP, so it takes the handles 7 and 9 to match an end with its
    // call.
    IncomingCall first{"13800138000", QString(), QStringLiteral("SIP"), 2};
    first.Call = 7;
    IncomingCall second{"13912345678", QString(), QStringLiteral("SIP"), 2};
    second.Call = 9;
    notifier.PostIncomingCall(first);
    notifier.PostIncomingCall(second);
    // Ended in the reverse order of their announcement: call 9 was answered after 4 seconds while
    // 7 rang on to 31.
    notifier.PostCallEnded(CallEnd{QStringLiteral("SIP"), 9, CallOutcome::Answered, 4});
    notifier.PostCallEnded(CallEnd{QStringLiteral("SIP"), 7, CallOutcome::Missed, 31});
    QVERIFY(seen.isEmpty());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(seen, (QStringList{QStringLiteral("call 13800138000 SIP 7"), QStringLiteral("call 13912345678 SIP 9"),
                                QStringLiteral("end SIP 9 1 4"), QStringLiteral("end SIP 7 2 31")}));
}

QTEST_GUILESS_MAIN(TestCallNotifications)
#include "tst_callnotifications.moc"
