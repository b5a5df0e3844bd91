/*
 * Checks how bytes from a sender become calls. Raw chunks go into a YacMessageReader, which cuts
 * them at NUL bytes and holds an unfinished rest; each message cut out goes to parseYacMessage,
 * which tells a call from other text and reads name and number. The chunks must be fed in order,
 * and finish comes once after the last, because a sender may close without ending its message. The
 * calls table runs this whole path, the kinds table the parser alone.
 */
#include "callid/line/yac/YacMessages.h"
#include "platform/Gbk.h"

#include <QTest>

using namespace quorix;

namespace {

// What one sender announces when it writes the chunks and closes: "name number"
// per call, "too long" where its data became unusable.
QStringList callsFrom(const QList<QByteArray> &chunks)
{
    QStringList calls;
    // Messages of the other kinds leave no trace in the result, so a row with an empty list means
    // that no call was read, not that nothing arrived.
    auto take = [&calls](const QByteArray &bytes) {
        const YacMessage m = parseYacMessage(bytes);
        if (m.kind == YacMessage::Kind::Call)
            calls << m.name + QLatin1Char(' ') + QString::fromLatin1(m.number);
    };
    YacMessageReader reader;
    for (const QByteArray &chunk : chunks) {
        const YacMessageReader::Fed fed = reader.feed(chunk);
        for (const QByteArray &m : fed.messages)
            take(m);
        // Checked after the messages of the same chunk, since those complete ahead of the overlong
        // one still count. finish is then not called, so the rest cannot add a call.
        if (fed.overlong)
            return calls << QStringLiteral("too long");
    }
    const QByteArray rest = reader.finish();
    if (!rest.isEmpty())
        take(rest);
    return calls;
}

const QString kCall = QStringLiteral("张三 13800138000");

} // namespace

class TestYacMessages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void calls_data();
    void calls();
    void kinds_data();
    void kinds();
};

void TestYacMessages::calls_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("utf-8") << QList<QByteArray>{"@CALL张三~13800138000"} << QStringList{kCall};
    QTest::newRow("gbk") << QList<QByteArray>{QByteArray("@CALL") + toGbk(QStringLiteral("张三")) + "~13800138000"}
                         << QStringList{kCall};
    QTest::newRow("nul-terminated, line end")
        << QList<QByteArray>{QByteArray("@CALL张三~13800138000\r\n") + '\0'} << QStringList{kCall};
    // The number goes on as the sender wrote it: it is read where the call enters.
    QTest::newRow("separators in number")
        << QList<QByteArray>{"@CALL 张三 ~138-0013-8000"} << QStringList{QStringLiteral("张三 138-0013-8000")};
    QTest::newRow("plain text") << QList<QByteArray>{"Hello from the gateway"} << QStringList{};
    QTest::newRow("call without number") << QList<QByteArray>{"@CALL张三"} << QStringList{};
    QTest::newRow("empty") << QList<QByteArray>{} << QStringList{};
    // Some senders write several before they close.
    QTest::newRow("several, each ended by a NUL")
        << QList<QByteArray>{QByteArray("@CALL张三~13800138000") + '\0' + "@CALL李四~010-8888" + '\0'}
        << QStringList{kCall, QStringLiteral("李四 010-8888")};
    // The first cut falls inside the three UTF-8 bytes of 张 (e5 bc, then a0), so the text can be
    // decoded only after the chunks are joined.
    QTest::newRow("cut anywhere") << QList<QByteArray>{"@CALL\xe5\xbc", "\xa0\xe4\xb8\x89~1380013", "8000"}
                                  << QStringList{kCall};
    QTest::newRow("longer than allowed") << QList<QByteArray>{"@CALL" + QByteArray(2048, 'x') + "~13800138000"}
                                         << QStringList{QStringLiteral("too long")};
    // 600 + 600 bytes with no NUL between them make 1200 waiting, over 1024 although neither read
    // is.
    QTest::newRow("too much waiting across reads")
        << QList<QByteArray>{QByteArray(600, 'x'), QByteArray(600, 'y')} << QStringList{QStringLiteral("too long")};
    // The limit is each message's: together they may be longer.
    const QByteArray padded = "@CALL" + QByteArray(400, ' ') + "张三~13800138000";
    QTest::newRow("several, over 1 KB together")
        << QList<QByteArray>{padded + '\0' + padded + '\0' + padded + '\0' + padded} << QStringList(4, kCall);
    // padded has 423 bytes (5 + 400 + 6 + 1 + 11), so the chunks hold 724, 134 and 413, and both
    // cuts leave a message that the next chunk has to complete.
    QTest::newRow("several, over 1 KB together, cut anywhere")
        << QList<QByteArray>{padded + '\0' + padded.left(300), padded.mid(300) + '\0' + padded.left(10), padded.mid(10)}
        << QStringList(3, kCall);
    // 23 is the length of the call itself: 5 for @CALL, 6 for the two characters, 1 for ~ and 11
    // digits. With the padding each message has exactly 1024 bytes, and the NUL behind it does not
    // count.
    QTest::newRow("as long as allowed, twice")
        << QList<QByteArray>{"@CALL张三~13800138000" + QByteArray(1024 - 23, ' ') + '\0' + "@CALL张三~13800138000" +
                             QByteArray(1024 - 23, ' ') + '\0'}
        << QStringList(2, kCall);
    // 1025 is one byte over the limit. 李四 behind it is not reported, as reading stops there.
    QTest::newRow("calls before an overlong one count")
        << QList<QByteArray>{QByteArray("@CALL张三~13800138000") + '\0' + QByteArray(1025, 'x') + '\0' +
                             "@CALL李四~010-8888"}
        << QStringList{kCall, QStringLiteral("too long")};
    QTest::newRow("as long as allowed") << QList<QByteArray>{"@CALL张三~13800138000" + QByteArray(1024 - 23, ' ')}
                                        << QStringList{kCall};
}

void TestYacMessages::calls()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, calls);
    QCOMPARE(callsFrom(chunks), calls);
}

void TestYacMessages::kinds_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("call") << QByteArray(" @CALL张三~13800138000\r\n") << int(YacMessage::Kind::Call)
                          << QStringLiteral("张三~13800138000");
    QTest::newRow("without number") << QByteArray("@CALL张三") << int(YacMessage::Kind::CallWithoutNumber)
                                    << QStringLiteral("张三");
    QTest::newRow("other") << QByteArray("Hello from the gateway\r\n") << int(YacMessage::Kind::Other)
                           << QStringLiteral("Hello from the gateway");
    // Kept whole, prefix included: only a recognised call has @CALL taken off its text.
    QTest::newRow("lower case is no call") << QByteArray("@call张三~13800138000") << int(YacMessage::Kind::Other)
                                           << QStringLiteral("@call张三~13800138000");
}

void TestYacMessages::kinds()
{
    QFETCH(QByteArray, message);
    QFETCH(int, kind);
    QFETCH(QString, text);
    const YacMessage m = parseYacMessage(message);
    QCOMPARE(int(m.kind), kind);
    QCOMPARE(m.text, text);
}

QTEST_APPLESS_MAIN(TestYacMessages)
#include "tst_yacmessages.moc"
