/*
 * Runs the modem control against an in-memory serial port and checks what port events lead to: a
 * posted notification, discarded text or nothing at all. Events are handled synchronously, but the
 * notifier's signals arrive only after deliver() flushes Qt's posted events, so tests look at
 * posted before and after that call. StartModem and FindModemPort instead hold a blocking
 * dialogue, answered through the port's reply hook or its inbound buffer.
 */
#include "callid/CallNotifications.h"
#include "callid/CallerIdDecoder.h"
#include "callid/ModemControl.h"
#include "support/FakeSerialPort.h"

#include <QElapsedTimer>
#include <QTest>

using namespace quorix;
using namespace quorix::test;

namespace {

// The modem control over an in-memory port, with what it posted.
struct Rig {
    Rig()
    {
        QObject::connect(&notifier, &CallNotifier::incomingCall, [this](const IncomingCall &call) {
            posted << QStringLiteral("call:") + QLatin1String(call.Number);
        });
        QObject::connect(&notifier, &CallNotifier::ringing,
                         [this](int tag) { posted << QStringLiteral("ring:%1").arg(tag); });
        QObject::connect(&modem, &CModemControl::failed, [this](const QString &message) { failures << message; });
    }
    QStringList deliver()
    {
        // Flushes pending posts without an event loop. The list is never cleared, so a second call
        // returns the earlier entries too.
        QCoreApplication::sendPostedEvents();
        return posted;
    }

    FakeSerialPort port;
    CCallerIdDecoder decoder;
    CallNotifier notifier;
    // Built from the three members above, so it must stay declared after them; it is also
    // destroyed before them.
    CModemControl modem{port, decoder, notifier};
    QStringList posted;
    QStringList failures;
};

QByteArray okTo(const QByteArray &) { return QByteArrayLiteral("\r\nOK\r\n"); }

} // namespace

class TestModemEvents : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ringIndicatorPostsRinging();
    void carrierDetectDiscardsWaitingText();
    void otherEventsDoNothing();
    void receivedTextIsPostedNotHandled();
    void receiveDuringDialogueIsLeftToTheDialogue();
    void portThatDoesNotDrain();
};

void TestModemEvents::ringIndicatorPostsRinging()
{
    Rig rig;
    rig.port.open = true;
    rig.port.inbound = "\r\nRI";
    rig.port.Raise(comEvRing);
    rig.port.Raise(comEvRing);
    QVERIFY(rig.posted.isEmpty()); // posted, never inside the event
    QCOMPARE(rig.deliver(), (QStringList{QStringLiteral("ring:4"), QStringLiteral("ring:4")}));
    QCOMPARE(rig.port.inbound, QByteArray("\r\nRI")); // the ring reads nothing
}

void TestModemEvents::carrierDetectDiscardsWaitingText()
{
    Rig rig;
    rig.port.open = true;
    rig.port.inbound = "NMBR = 555";
    rig.port.Raise(comEvCD); // carrier dropped: nothing
    QCOMPARE(rig.port.inbound, QByteArray("NMBR = 555"));

    rig.port.carrier = true;
    rig.port.Raise(comEvCD); // carrier up: the waiting text is read and thrown away
    QVERIFY(rig.port.inbound.isEmpty());
    QVERIFY(rig.decoder.ReceiveBuffer().isEmpty());
    // Had "NMBR = 555" survived the discard, this tail would complete it to 5551234 and post a
    // call.
    rig.port.Receive("1234\r\n");
    QVERIFY(rig.deliver().isEmpty());
}

void TestModemEvents::otherEventsDoNothing()
{
    Rig rig;
    rig.port.open = true;
    rig.port.inbound = "NMBR = 5551234\r\n";
    // These codes go straight to the handler. The buffer holds a complete number line, so an
    // unwanted read would show up in it.
    for (int commEvent : {0, 1, 3, 4, 7, 1001, 1006})
        rig.modem.MSComm1Comm(commEvent);
    QCOMPARE(rig.port.inbound, QByteArray("NMBR = 5551234\r\n"));
    QVERIFY(rig.deliver().isEmpty());
    QVERIFY(rig.failures.isEmpty());
}

void TestModemEvents::receivedTextIsPostedNotHandled()
{
    Rig rig;
    rig.port.open = true;
    // The chunks break inside a field name ("TI" + "ME") and inside the number ("555" + "1234"),
    // so text must be joined across events.
    rig.port.Receive("\r\nDATE = 0321\r\nTI");
    rig.port.Receive("ME = 1405\r\nNMBR = 555");
    QVERIFY(rig.deliver().isEmpty());
    rig.port.Receive("1234\r\n\r\n");
    QVERIFY(rig.posted.isEmpty());
    QCOMPARE(rig.deliver(), QStringList{QStringLiteral("call:5551234")});
}

void TestModemEvents::receiveDuringDialogueIsLeftToTheDialogue()
{
    // A port that raises its receive event while the reply is still awaited.
    Rig rig;
    rig.modem.SetTimings(ModemTimings{0, 0, 3000});
    // The reply goes into the inbound buffer, not the return value. If the event handler consumed
    // it there, StartModem would miss its OK.
    rig.port.reply = [&rig](const QByteArray &) {
        rig.port.inbound += "\r\nOK\r\n";
        rig.port.Raise(comEvReceive);
        return QByteArray();
    };
    QString error;
    QVERIFY2(rig.modem.StartModem(0, QStringLiteral("ATZ"), QStringLiteral("AT#CID=1"), &error),
             qPrintable(error)); // the dialogue still found its replies
    QCOMPARE(rig.port.written, QByteArray("ATZ\rAT#CID=1\r"));
}

void TestModemEvents::portThatDoesNotDrain()
{
    Rig rig;
    rig.port.reply = okTo;
    rig.port.stuckOutput = 3;
    QElapsedTimer waited;
    waited.start();
    QString error;
    // The port index counts from zero: 2 is reported as COM3.
    QVERIFY(!rig.modem.StartModem(2, QStringLiteral("ATZ"), QStringLiteral("AT#CID=1"), &error));
    QVERIFY(waited.elapsed() >= 2900); // gave up after the bound, not at once
    QCOMPARE(error, QStringLiteral("COM3: 端口在3秒内未能发出全部数据,串口无法发送."));
    // A failed start leaves the port open, hence the manual reset before probing.
    QVERIFY(rig.port.open);

    // The probe passes such a port over and goes on.
    rig.port.open = false;
    rig.port.existing = {5};
    rig.port.stuckOutput = 0;
    QCOMPARE(rig.modem.FindModemPort(), 5);
    rig.port.existing = {4, 5};
    rig.port.stuckOutput = 1;
    QCOMPARE(rig.modem.FindModemPort(), 0);
    // mid(1) skips the opening made by StartModem. The first probe opened 5, the second 4 and then
    // 5.
    QCOMPARE(rig.port.openings.mid(1), (QList<int>{5, 4, 5}));
    QVERIFY(!rig.port.open);
}

QTEST_GUILESS_MAIN(TestModemEvents)
#include "tst_modemevents.moc"
