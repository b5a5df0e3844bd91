// What the SIP line reads of a datagram before its stack does, the answers
// it makes without the stack, and how it counts new calls per sender.
#include "callid/line/sip/SipScreen.h"

#include <QTest>

using namespace quorix;

namespace {
// Both tables use this request. It has two Via lines, to show that their order is kept, and a To
// without a tag, so that a response has to add one.
const QByteArray kInvite = "INVITE sip:8001@127.0.0.1 SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK-1;rport\r\n"
                           "Via: SIP/2.0/UDP 10.0.0.8:5060;branch=z9hG4bK-0\r\n"
                           "From: \"Front Desk\" <sip:13800138000@10.0.0.9>;tag=abc\r\n"
                           "To: <sip:8001@127.0.0.1>\r\n"
                           "Call-ID: c-1@10.0.0.9\r\n"
                           "CSeq: 7 INVITE\r\n"
                           "Content-Length: 0\r\n\r\n";
} // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills the rows first, and its
// namesake then runs once for each row.
class TestSipScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestHead_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("isRequest");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("callId");
        QTest::newRow("invite") << kInvite << true << QByteArray("INVITE") << QByteArray("c-1@10.0.0.9");
        // Three liberties at once: i stands for Call-ID, blanks surround the colon and the value,
        // and lines end in a bare newline. The expected c-2@h has no blanks left.
        QTest::newRow("compact call-id, bare line ends")
            << QByteArray("CANCEL sip:8001@h SIP/2.0\ni :  c-2@h \nCSeq: 1 CANCEL\n\n") << true << QByteArray("CANCEL")
            << QByteArray("c-2@h");
        // The blank line ends the headers, so a Call-ID after it is body text. The datagram still
        // counts as a request, with an empty callId.
        QTest::newRow("call-id in the body only")
            << QByteArray("BYE sip:8001@h SIP/2.0\r\nCSeq: 2 BYE\r\n\r\nCall-ID: x\r\n") << true << QByteArray("BYE")
            << QByteArray();
        QTest::newRow("response") << QByteArray("SIP/2.0 200 OK\r\nCall-ID: c-1\r\n\r\n") << false << QByteArray()
                                  << QByteArray();
        QTest::newRow("keep-alive") << QByteArray("\r\n\r\n") << false << QByteArray() << QByteArray();
        QTest::newRow("empty") << QByteArray() << false << QByteArray() << QByteArray();
        // The size has to be given because the data starts with a zero byte. Without it QByteArray
        // would stop there and this row would repeat the empty one.
        QTest::newRow("binary") << QByteArray("\x00\x01\xff INVITE SIP/2.0", 17) << false << QByteArray()
                                << QByteArray();
        QTest::newRow("no version") << QByteArray("INVITE sip:8001@h HTTP/1.1\r\n\r\n") << false << QByteArray()
                                    << QByteArray();
    }
    void requestHead()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, isRequest);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, callId);
        const SipRequestHead head = sipRequestHead(datagram);
        QCOMPARE(head.isRequest, isRequest);
        QCOMPARE(head.method, method);
        QCOMPARE(head.callId, callId);
    }

    void statelessResponse_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("response");
        // Both Via lines come back in the order of the request, and the To line gains ;tag=t1 from
        // the caller's last argument.
        QTest::newRow("every Via, in order; a tag for To")
            << kInvite
            << QByteArray("SIP/2.0 403 Forbidden\r\n"
                          "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK-1;rport\r\n"
                          "Via: SIP/2.0/UDP 10.0.0.8:5060;branch=z9hG4bK-0\r\n"
                          "From: \"Front Desk\" <sip:13800138000@10.0.0.9>;tag=abc\r\n"
                          "To: <sip:8001@127.0.0.1>;tag=t1\r\n"
                          "Call-ID: c-1@10.0.0.9\r\n"
                          "CSeq: 7 INVITE\r\n"
                          "Content-Length: 0\r\n\r\n");
        // Compact names come back written out, and the folded From becomes one line with a single
        // blank before ;tag=9. TAG=x is recognised despite its capitals, so t1 is not added.
        // Content-Length: 0 is there although the request had none.
        QTest::newRow("compact, folded, To with its tag")
            << QByteArray("OPTIONS sip:h SIP/2.0\r\nv: SIP/2.0/UDP h:1;branch=z9hG4bK-2\r\nf: <sip:a@h>\r\n ;tag=9\r\n"
                          "t: <sip:b@h>;TAG=x\r\ni: c-3\r\nCSeq: 1 OPTIONS\r\n\r\n")
            << QByteArray("SIP/2.0 403 Forbidden\r\nVia: SIP/2.0/UDP h:1;branch=z9hG4bK-2\r\nFrom: <sip:a@h> ;tag=9\r\n"
                          "To: <sip:b@h>;TAG=x\r\nCall-ID: c-3\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
        // An empty array means that nothing is to be sent. Without a Via the response has no route
        // back.
        QTest::newRow("no Via: no answer")
            << QByteArray("INVITE sip:h SIP/2.0\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c\r\n"
                          "CSeq: 1 INVITE\r\n\r\n")
            << QByteArray();
        QTest::newRow("no CSeq: no answer")
            << QByteArray("INVITE sip:h SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\n"
                          "Call-ID: c\r\n\r\n")
            << QByteArray();
    }
    void statelessResponse()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, response);
        QCOMPARE(sipStatelessResponse(request, 403, "Forbidden", "t1"), response);
    }

    // A sender over its own rate leaves the line to the others, and the line
    // as a whole stays bounded however many senders there are.
    void senderRateLimiter()
    {
        // Three calls per sender with one back every 1000 ms, five for the whole line with one
        // back every 500 ms, and four senders remembered. The test passes the time in, so it never
        // waits.
        SenderRateLimiter limiter(3, 1000, 5, 500, 4);
        qint64 now = 0;
        for (int i = 0; i < 3; ++i)
            QVERIFY(limiter.take(QStringLiteral("a"), now));
        // Refused calls must not use up the line's share. After three calls from a, two of the
        // five are left, and b gets both despite these fifty attempts.
        for (int i = 0; i < 50; ++i)
            QVERIFY(!limiter.take(QStringLiteral("a"), now));
        QVERIFY(limiter.take(QStringLiteral("b"), now));
        QVERIFY(limiter.take(QStringLiteral("b"), now));
        // The line's five are used up.
        QVERIFY(!limiter.take(QStringLiteral("c"), now));
        // 500 ms give the line one call back. It goes to c, so d is refused although d has not had
        // a call yet.
        now += 500;
        QVERIFY(limiter.take(QStringLiteral("c"), now));
        QVERIFY(!limiter.take(QStringLiteral("d"), now));
        // Refilled: the flooding sender one a second, the others in turn.
        now += 1000;
        QVERIFY(limiter.take(QStringLiteral("a"), now));
        // The 1000 ms gave the line two calls. The first went to a, which is now stopped by its
        // own rate, so the second is still there for d.
        QVERIFY(!limiter.take(QStringLiteral("a"), now));
        QVERIFY(limiter.take(QStringLiteral("d"), now));
        // Forgotten senders are the ones heard of longest ago; at most four are kept.
        for (int i = 0; i < 10; ++i)
            limiter.take(QStringLiteral("e%1").arg(i), now + i);
        QCOMPARE(limiter.senders(), 4);
    }
};

QTEST_GUILESS_MAIN(TestSipScreen)
#include "tst_sipscreen.moc"
