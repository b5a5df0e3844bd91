#include "callid/CallNotifications.h"

#include <QSignalSpy>
#include <QTest>

using namespace quorix;

class TestCallNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deliveredLaterInPostingOrder();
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

    QByteArray number("5551234");
    notifier.PostRinging(RingTagModem);
    notifier.PostIncomingCall(IncomingCall{number});
    number[0] = '9'; // the notification owns its copy
    notifier.PostRingingStopped();
    notifier.PostRinging(RingTagTelephonyLine);
    QVERIFY(seen.isEmpty()); // posted, never handled inside the poster's call
    QCoreApplication::sendPostedEvents();
    QCOMPARE(seen, QStringList({QStringLiteral("ring:4"), QStringLiteral("call:5551234"), QStringLiteral("stop"),
                                QStringLiteral("ring:0")}));
}

QTEST_GUILESS_MAIN(TestCallNotifications)
#include "tst_callnotifications.moc"
