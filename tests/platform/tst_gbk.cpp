/*
 * Checks the conversion between QString and GBK bytes in both directions, and the cutting of GBK
 * bytes to a length limit. Each method with the _data suffix fills a table, and Qt Test runs the
 * method of the same name once per row, fetching columns by name. Rows compare exact bytes or
 * characters, so the tables are the statement of how bad input and cut characters are treated.
 */
#include "platform/Gbk.h"

#include <QTest>

using namespace quorix;

class TestGbk : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void unencodableBecomesQuestionMark();
    void invalidBytesBecomeReplacement_data();
    void invalidBytesBecomeReplacement();
    void truncateNeverSplitsACharacter_data();
    void truncateNeverSplitsACharacter();
};

void TestGbk::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("gbk");
    QTest::newRow("ascii") << QStringLiteral("NMBR = 5551234") << QByteArray("NMBR = 5551234");
    QTest::newRow("chinese") << QStringLiteral("北京市") << QByteArray("\xb1\xb1\xbe\xa9\xca\xd0");
    // The literal is split before the final b because a hex escape takes in every hex digit that
    // follows: \xdab would be one escape, not the byte 0xda and a letter.
    QTest::newRow("mixed") << QStringLiteral("a深圳b")
                           << QByteArray("a\xc9\xee\xdb\xda"
                                         "b");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestGbk::roundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, gbk);
    QCOMPARE(toGbk(text), gbk);
    QCOMPARE(fromGbk(gbk), text);
}

void TestGbk::unencodableBecomesQuestionMark()
{
    // U+1F600 takes two QChars, a surrogate pair, yet must give one question mark, not two.
    QCOMPARE(toGbk(QStringLiteral("x\U0001F600y")), QByteArray("x?y"));
    QCOMPARE(toGbk(QStringLiteral("\u0e01")), QByteArray("?")); // Thai
}

void TestGbk::invalidBytesBecomeReplacement_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("lone lead at end") << QByteArray("ab\xb1") << QStringLiteral("ab\ufffd");
    // Only the lead byte is replaced. The 0x20 is read again as a character of its own, so the
    // blank survives.
    QTest::newRow("lead + bad trail") << QByteArray("\xb1\x20z") << QStringLiteral("\ufffd z");
    // Unassigned pairs are one character each, so the characters after them
    // stay in step (and truncateGbk cuts where reading does).
    QTest::newRow("unassigned pair") << QByteArray("\xfd\xb1\xb1\xc2") << QStringLiteral("\ufffd甭");
    // The trail byte 0x40 is an ASCII @, but it belongs to the pair and must not show up in the
    // text.
    QTest::newRow("unassigned pair, ascii trail") << QByteArray("\xa1\x40z") << QStringLiteral("\ufffdz");
    QTest::newRow("0x80 and 0xff") << QByteArray("\x80\xff") << QStringLiteral("\ufffd\ufffd");
    // The length 3 is passed because the constructor would otherwise stop at the NUL and keep only
    // the a.
    QTest::newRow("nul kept") << QByteArray("a\0b", 3) << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
}

void TestGbk::invalidBytesBecomeReplacement()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(fromGbk(bytes), text);
}

void TestGbk::truncateNeverSplitsACharacter_data()
{
    QTest::addColumn<QByteArray>("gbk");
    QTest::addColumn<int>("max");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray city("\xb1\xb1\xbe\xa9\xca\xd0"); // 北京市
    QTest::newRow("fits") << city << 6 << city;
    // Five bytes hold two characters and half of the third, so the cut falls back to four.
    QTest::newRow("cut inside char") << city << 5 << city.left(4);
    QTest::newRow("cut on boundary") << city << 4 << city.left(4);
    QTest::newRow("ascii then char") << QByteArray("a\xb1\xb1") << 2 << QByteArray("a");
    QTest::newRow("zero") << city << 0 << QByteArray();
}

void TestGbk::truncateNeverSplitsACharacter()
{
    QFETCH(QByteArray, gbk);
    QFETCH(int, max);
    QFETCH(QByteArray, expected);
    QCOMPARE(truncateGbk(gbk, max), expected);
}

QTEST_GUILESS_MAIN(TestGbk)
#include "tst_gbk.moc"
