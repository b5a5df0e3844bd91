// The caller of a SIP request read straight from its bytes, as the fuzz
// target reads it: the same choice the line makes on a real INVITE.
#include "callid/line/sip/SipCallerId.h"

#include <QTest>

using namespace quorix;

namespace {
// The start line and headers only, with no blank line, so a row can put an identity header between
// kHead and kEnd. The From here is what the reader falls back on when that header is absent or
// carries no display name.
const QByteArray kHead = "INVITE sip:8001@127.0.0.1 SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-1\r\n"
                         "From: \"Front Desk\" <sip:13800138000@127.0.0.1>;tag=1\r\n"
                         "To: <sip:8001@127.0.0.1>\r\n"
                         "Call-ID: c-1@127.0.0.1\r\n"
                         "CSeq: 1 INVITE\r\n";
// Ends the headers with the empty line, so it has to come last in every message built from kHead.
const QByteArray kEnd = "Content-Length: 0\r\n\r\n";
} // namespace

class TestSipCallerId : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void caller_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<QString>("name");
        QTest::newRow("from only") << kHead + kEnd << QByteArray("13800138000") << QStringLiteral("Front Desk");
        QTest::newRow("asserted identity")
            << kHead + "P-Asserted-Identity: \"张三\" <sip:+8613912345678@127.0.0.1>\r\n" + kEnd
            << QByteArray("+8613912345678") << QStringLiteral("张三");
        // The tel URI has no display name, so number and name come from different headers: the
        // number from the asserted identity with its dashes kept, the name from From.
        QTest::newRow("asserted tel identity") << kHead + "P-Asserted-Identity: <tel:+86-755-8888-1234>\r\n" + kEnd
                                               << QByteArray("+86-755-8888-1234") << QStringLiteral("Front Desk");
        QTest::newRow("remote party id")
            << kHead + "Remote-Party-ID: \"Li\" <sip:075512345678@127.0.0.1>;party=calling\r\n" + kEnd
            << QByteArray("075512345678") << QStringLiteral("Li");
    }
    void caller()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, number);
        QFETCH(QString, name);
        const std::optional<SipCaller> caller = sipCallerOfMessage(message);
        // QVERIFY leaves the method when it fails, so the optional is not dereferenced empty
        // below.
        QVERIFY(caller);
        QCOMPARE(caller->number, number);
        QCOMPARE(caller->name, name);
    }

    void notARequest_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("empty") << QByteArray();
        // The length is given because the data starts with a NUL byte: 3 control bytes, 7 letters
        // and 2 high bytes make 12. Without it the array would end before its first byte and
        // repeat the empty row.
        QTest::newRow("garbage") << QByteArray("\x00\x01\x02garbage\xff\xfe", 12);
        QTest::newRow("response") << QByteArray("SIP/2.0 200 OK\r\nCSeq: 1 REGISTER\r\n\r\n");
    }
    void notARequest()
    {
        QFETCH(QByteArray, message);
        QVERIFY(!sipCallerOfMessage(message));
    }
};

QTEST_GUILESS_MAIN(TestSipCallerId)
#include "tst_sipcallerid.moc"
