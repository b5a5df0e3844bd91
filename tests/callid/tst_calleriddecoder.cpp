/*
 * Drives CCallerIdDecoder with the text a modem sends for caller ID and checks what comes out of
 * Feed: no call while the number line is incomplete, one call once it ends. The decoder keeps the
 * unfinished line, readable through ReceiveBuffer, and the state of the block between chunks, so
 * the order of Feed calls matters and the tests take a new decoder for each cut they try.
 * NormaliseNumber, which turns the raw field into a number to dial or show, is tested on its own;
 * the Caller of a decoded call is then checked for the same reading.
 */
#include "callid/CallerIdDecoder.h"
#include "callid/PhoneNumber.h"

#include <QTest>

#include <algorithm>

using namespace quorix;

namespace {

// 46 bytes: an empty line, three field lines, an empty line. The leading CR LF ends whatever text
// stood before the block, and the trailing one must not leave anything pending or bring a second
// call.
const QByteArray kBlock("\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 5551234\r\n\r\n");

// Feeds the chunks in order; returns every call with the index of its chunk.
QList<QPair<int, QByteArray>> feedAll(CCallerIdDecoder &d, const QList<QByteArray> &chunks)
{
    QList<QPair<int, QByteArray>> calls;
    for (int i = 0; i < chunks.size(); ++i) {
        if (const auto call = d.Feed(chunks[i]))
            calls.append({i, call->Number});
    }
    return calls;
}

} // namespace

// Qt Test runs x_data first to fill the table and then x once for each row; the decoders are
// locals, so no pending text passes from one row to the next.
class TestCallerIdDecoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void singleChunk_data();
    void singleChunk();
    void anyCutGivesTheSameCall_data();
    void anyCutGivesTheSameCall();
    void byteAtATimeWithNameContainingD();
    void pendingFragments_data();
    void pendingFragments();
    void garbageStaysBounded_data();
    void garbageStaysBounded();
    void bufferSurvivesBetweenChunks();
    void normalise_data();
    void normalise();
    void groupedNumberArrivesWhole_data();
    void groupedNumberArrivesWhole();
    void nameGoesWithItsNumber_data();
    void nameGoesWithItsNumber();
};

void TestCallerIdDecoder::singleChunk_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<bool>("hasCall");
    QTest::addColumn<QByteArray>("number");
    QTest::newRow("whole block") << kBlock << true << QByteArray("5551234");
    QTest::newRow("number line alone") << QByteArray("NMBR = 5551234\r\n") << true << QByteArray("5551234");
    QTest::newRow("lower case") << QByteArray("date = 0321\r\ntime = 1405\r\nnmbr = 5551234\r\n") << true
                                << QByteArray("5551234");
    // Value starts after '=' and its blanks, not at a fixed column.
    QTest::newRow("no blanks") << QByteArray("NMBR=5551234\r\n") << true << QByteArray("5551234");
    QTest::newRow("two blanks") << QByteArray("NMBR =  5551234\r\n") << true << QByteArray("5551234");
    // A lone CR or a lone LF ends a line too.
    QTest::newRow("CR only") << QByteArray("DATE = 0321\rTIME = 1405\rNMBR = 5551234\r") << true
                             << QByteArray("5551234");
    QTest::newRow("LF only") << QByteArray("DATE = 0321\nTIME = 1405\nNMBR = 5551234\n") << true
                             << QByteArray("5551234");
    // Name and message lines are skipped wherever they stand.
    QTest::newRow("name before number") << QByteArray(
                                               "DATE = 0321\r\nTIME = 1405\r\nNAME = DAVID\r\nNMBR = 5551234\r\n")
                                        << true << QByteArray("5551234");
    QTest::newRow("name first, no date") << QByteArray("NAME = JOHN\r\nNMBR = 5551234\r\n") << true
                                         << QByteArray("5551234");
    // The D and T here could be taken for the start of DATE or TIME by a search for first letters;
    // the name line has to be passed over as a line.
    QTest::newRow("name with D and T first, no date")
        << QByteArray("NAME = DAVID TAN\r\nNMBR = 5551234\r\n") << true << QByteArray("5551234");
    QTest::newRow("mesg and name") << QByteArray("MESG = 01\r\nDATE = 0321\r\nNAME = X\r\nNMBR = 77\r\n") << true
                                   << QByteArray("77");
    QTest::newRow("DDN_NMBR") << QByteArray("DATE = 0321\r\nDDN_NMBR = 5551234\r\n") << true << QByteArray("5551234");
    // One Feed gives one call: 999 is neither returned nor left in the buffer, which singleChunk
    // checks to be empty.
    QTest::newRow("two blocks: first only") << kBlock + QByteArray("NMBR = 999\r\n") << true << QByteArray("5551234");
    QTest::newRow("private number P") << QByteArray("NMBR = P\r\n") << true << QByteArray("P");
    QTest::newRow("empty number") << QByteArray("NMBR = \r\n") << true << QByteArray();
    QTest::newRow("RING") << QByteArray("\r\nRING\r\n") << false << QByteArray();
    QTest::newRow("OK") << QByteArray("\r\nOK\r\n") << false << QByteArray();
}

void TestCallerIdDecoder::singleChunk()
{
    QFETCH(QByteArray, chunk);
    QFETCH(bool, hasCall);
    QFETCH(QByteArray, number);
    CCallerIdDecoder d;
    const auto call = d.Feed(chunk);
    QCOMPARE(call.has_value(), hasCall);
    if (hasCall)
        QCOMPARE(call->Number, number);
    // Holds for each row, with or without a call, because each chunk ends in a line end and only
    // an unfinished line may stay pending.
    QVERIFY(d.ReceiveBuffer().isEmpty());
}

void TestCallerIdDecoder::anyCutGivesTheSameCall_data()
{
    // Text ahead of the block: modem chatter, or the start of a line that never
    // became one. A whole line that is no field line does not cost the block.
    QTest::addColumn<QByteArray>("junk");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("D") << QByteArray("D");
    QTest::newRow("N") << QByteArray("N");
    QTest::newRow("T") << QByteArray("T");
    QTest::newRow("NMB") << QByteArray("NMB");
    QTest::newRow("RING then NM") << QByteArray("RING\r\nNM");
    QTest::newRow("RING line") << QByteArray("\r\nRING\r\n");
    QTest::newRow("text ending in D") << QByteArray("ERROR D");
    QTest::newRow("DAT") << QByteArray("DAT");
    QTest::newRow("TIM") << QByteArray("TIM");
    QTest::newRow("DDN_NMB") << QByteArray("DDN_NMB");
    QTest::newRow("command echo") << QByteArray("AT#CID=1\r\nOK");
    QTest::newRow("name line") << QByteArray("NAME = DAVID");
}

void TestCallerIdDecoder::anyCutGivesTheSameCall()
{
    QFETCH(QByteArray, junk);
    const QByteArray text = junk + kBlock;
    // Index of the CR itself, as the number has seven characters. Without junk the number starts
    // at 35 and its CR is at 42.
    const qsizetype numberCr = text.indexOf("5551234\r") + 7;
    // Tries each pair of cuts with a <= b, including cuts at both ends and a == b, so empty chunks
    // are fed too. For the bare 46-byte block that is 47 * 48 / 2 = 1128 decoders.
    for (qsizetype a = 0; a <= text.size(); ++a) {
        for (qsizetype b = a; b <= text.size(); ++b) {
            CCallerIdDecoder d;
            const QList<QByteArray> chunks{text.left(a), text.mid(a, b - a), text.mid(b)};
            const auto calls = feedAll(d, chunks);
            QVERIFY2(calls.size() == 1, qPrintable(QStringLiteral("cut at %1 and %2").arg(a).arg(b)));
            QCOMPARE(calls[0].second, QByteArray("5551234"));
            // The call comes with the chunk that brings the number line's CR.
            const int expectedChunk = numberCr < a ? 0 : (numberCr < b ? 1 : 2);
            // Chunk 0 ends before index a, so with the CR at 42, a = 43 puts the call in chunk 0,
            // a = 42 and b = 43 in chunk 1, and b = 42 in chunk 2. A call held back until the LF
            // or the blank line would fail here.
            QCOMPARE(calls[0].first, expectedChunk);
            // When a cut falls between CR and LF, the LF starts the next chunk and has to pass as
            // an empty line.
            QVERIFY(d.ReceiveBuffer().isEmpty());
        }
    }
}

void TestCallerIdDecoder::byteAtATimeWithNameContainingD()
{
    // One byte at a time, after the date line the buffer runs empty; the
    // block must still continue instead of restarting at the D of the name.
    const QByteArray block("\r\nDATE = 0321\r\nTIME = 1405\r\nNAME = DAVID\r\nNMBR = 5551234\r\n");
    for (int cut = 1; cut < block.size(); ++cut) {
        CCallerIdDecoder d;
        const auto calls = feedAll(d, {block.left(cut), block.mid(cut)});
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].second, QByteArray("5551234"));
    }
    // The same block again with as many chunks as bytes; only the number of calls is checked, so a
    // name taken for a new start must neither lose the call nor double it.
    CCallerIdDecoder d;
    QList<QByteArray> bytes;
    for (char c : block)
        bytes.append(QByteArray(1, c));
    QCOMPARE(feedAll(d, bytes).size(), 1);
}

void TestCallerIdDecoder::pendingFragments_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("bufferAfterFirst");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QByteArray>("number");
    // A lone D may be the first letter of DATE, so it is kept, and the second chunk completes the
    // line.
    QTest::newRow("single D waits") << QByteArray("D") << QByteArray("D") << QByteArray("ATE = 0321\r\nNMBR = 42\r\n")
                                    << QByteArray("42");
    QTest::newRow("incomplete time line") << QByteArray("DATE = 0321\r\nTIME = 14") << QByteArray("TIME = 14")
                                          << QByteArray("05\r\nNMBR = 5551234\r\n") << QByteArray("5551234");
    QTest::newRow("ring text cleaned") << QByteArray("\r\nRING\r\n") << QByteArray() << QByteArray("NMBR = 1\r\n")
                                       << QByteArray("1");
}

void TestCallerIdDecoder::pendingFragments()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, bufferAfterFirst);
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, number);
    CCallerIdDecoder d;
    QVERIFY(!d.Feed(first));
    QCOMPARE(d.ReceiveBuffer(), bufferAfterFirst);
    const auto call = d.Feed(second);
    QVERIFY(call);
    QCOMPARE(call->Number, number);
}

void TestCallerIdDecoder::garbageStaysBounded_data()
{
    QTest::addColumn<QByteArray>("chunk");
    // The length is given because the bytes contain NULs, at which a QByteArray built from the
    // bare literal would stop. The NUL between NM and BR also breaks the field name, so no call
    // may come.
    QTest::newRow("NUL and 8-bit") << QByteArray("\0\xff\x80NM\0BR\r\n", 10);
    QTest::newRow("1 MB without line end") << QByteArray(1 << 20, 'D');
    QTest::newRow("field name then 1 MB") << QByteArray("NMBR = ") + QByteArray(1 << 20, '5');
    // 350000 lines of 3 bytes, about 1 MB, all complete: the bound must hold for skipped lines as
    // well as for one long line.
    QTest::newRow("1 MB of short lines") << QByteArray("X\r\n").repeated(350000);
    QTest::newRow("many skipped field lines") << QByteArray("DATE = 0321\r\n").repeated(100000);
}

void TestCallerIdDecoder::garbageStaysBounded()
{
    QFETCH(QByteArray, chunk);
    CCallerIdDecoder d;
    // Three rounds on one decoder, so what a round leaves behind meets the next one; the bound is
    // checked after each chunk rather than at the end.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!d.Feed(chunk));
        QVERIFY(d.ReceiveBuffer().size() <= CCallerIdDecoder::kMaxPendingLine);
    }
    // A real block still gets through afterwards.
    d.Feed(QByteArray("\r\n"));
    const auto call = d.Feed(kBlock);
    QVERIFY(call);
    QCOMPARE(call->Number, QByteArray("5551234"));
}

void TestCallerIdDecoder::bufferSurvivesBetweenChunks()
{
    // A fragment left from before joins the next block (the port may be closed
    // and reopened in between: the decoder does not care).
    CCallerIdDecoder d;
    QVERIFY(!d.Feed(QByteArray("NMB")));
    QCOMPARE(d.ReceiveBuffer(), QByteArray("NMB"));
    const auto call = d.Feed(QByteArray("R = 5551234\r\n"));
    QVERIFY(call);
    QCOMPARE(call->Number, QByteArray("5551234"));
}

void TestCallerIdDecoder::normalise_data()
{
    QTest::addColumn<QByteArray>("number");
    // When drop is set, leading zeros go first and then one digit more: 0010551 becomes 10551 and
    // then 0551. Without drop the zeros stay.
    QTest::addColumn<bool>("drop");
    QTest::addColumn<bool>("callable");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("extension");
    // "00" is the international prefix, as "+" is: the number stays foreign.
    QTest::newRow("leading zeros") << QByteArray("0010551") << false << true << "0010551"
                                   << "";
    QTest::newRow("drop after zeros") << QByteArray("0010551") << true << true << "0551"
                                      << "";
    // +86 goes together with its dash, while the + of another country becomes 00, as the next row
    // shows.
    QTest::newRow("dashes") << QByteArray("+86-13912345678") << false << true << "13912345678"
                            << "";
    QTest::newRow("blanks") << QByteArray("+1 415 555 2671") << false << true << "0014155552671"
                            << "";
    QTest::newRow("tabs, brackets, dots") << QByteArray("(0755)\t8888.9999") << false << true << "075588889999"
                                          << "";
    QTest::newRow("drop the first digit after a blank") << QByteArray("0 8555 123") << true << true << "555123"
                                                        << "";
    QTest::newRow("trailing blank") << QByteArray("5551234 ") << false << true << "5551234"
                                    << "";
    QTest::newRow("star before an extension") << QByteArray("5551234*99") << false << true << "5551234"
                                              << "99";
    QTest::newRow("a word before an extension") << QByteArray("13901012345 EXT 12") << false << true << "13901012345"
                                                << "12";
    QTest::newRow("separators and zeros only") << QByteArray("0-0 (0)") << false << false << "000"
                                               << "";
    QTest::newRow("all zeros") << QByteArray("000") << false << false << "000"
                               << "";
    QTest::newRow("empty") << QByteArray() << false << false << ""
                           << "";
    QTest::newRow("P: withheld") << QByteArray("P") << false << false << "私人号码"
                                 << "";
    QTest::newRow("O: out of area") << QByteArray("O") << false << false << "号码未知"
                                    << "";
    // Dropping would leave nothing to dial, so the digit is shown as it came and the number is not
    // callable.
    QTest::newRow("single digit dropped leaves nothing") << QByteArray("5") << true << false << "5"
                                                         << "";
    QTest::newRow("delheader example") << QByteArray("8555123") << true << true << "555123"
                                       << "";
    QTest::newRow("300 digits cut to 255") << QByteArray(300, '7') << false << true << QString(255, u'7') << "";
    // The cut at 255 comes before the test for a nonzero digit, so 1, 2 and 3 are gone and the 255
    // zeros left are not callable.
    QTest::newRow("digit only past 255") << QByteArray(255, '0') + QByteArray("123") << false << false
                                         << QString(255, u'0') << "";
    // The first three digits take two bytes each in GBK and the other eight are ASCII: 14 bytes
    // in, 11 digits out.
    QTest::newRow("full-width digits in GBK")
        << QByteArray("\xa3\xb1\xa3\xb3\xa3\xb9\x30\x31\x30\x31\x32\x33\x34\x35") << false << true << "13901012345"
        << "";
}

void TestCallerIdDecoder::normalise()
{
    QFETCH(QByteArray, number);
    QFETCH(bool, drop);
    QFETCH(bool, callable);
    QFETCH(QString, shown);
    QFETCH(QString, extension);
    const PhoneNumber n = NormaliseNumber(number, drop);
    QCOMPARE(n.IsCallable(), callable);
    QCOMPARE(n.Shown(), shown);
    QCOMPARE(n.Extension, extension);
}

// A number line grouped with blanks and separators reaches the session
// whole, however the block is cut, and the call carries it read: a foreign
// number stays foreign.
void TestCallerIdDecoder::groupedNumberArrivesWhole_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<bool>("callable");
    QTest::addColumn<QString>("dialled");
    QTest::newRow("foreign with blanks") << QByteArray("+1 415 555 2671") << true << "0014155552671";
    QTest::newRow("foreign without blanks") << QByteArray("+14155552671") << true << "0014155552671";
    // Both the country code and the bracketed trunk zero go, leaving the 11 digits of the mobile
    // number. In 0755-8888 9999 the zero stays, as no country code stands before it.
    QTest::newRow("+86 (0) mobile") << QByteArray("+86 (0)139 0101 2345") << true << "13901012345";
    QTest::newRow("00 and dashes") << QByteArray("00-852-2345-6789") << true << "0085223456789";
    QTest::newRow("long distance with a dash") << QByteArray("0755-8888 9999") << true << "075588889999";
    QTest::newRow("brackets and dots") << QByteArray("(010) 6588.1234") << true << "01065881234";
    QTest::newRow("plain") << QByteArray("5551234") << true << "5551234";
    QTest::newRow("out of area") << QByteArray("O") << false << "号码未知";
    QTest::newRow("private") << QByteArray("P") << false << "私人号码";
}

void TestCallerIdDecoder::groupedNumberArrivesWhole()
{
    QFETCH(QByteArray, field);
    QFETCH(bool, callable);
    QFETCH(QString, dialled);
    const QByteArray text = "\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = " + field + "\r\n";
    // Number must come out as the field was sent, blanks and signs included, at each cut from an
    // empty first chunk to an empty second one; the reading of it is checked on Caller below.
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        CCallerIdDecoder d;
        const auto calls = feedAll(d, {text.left(cut), text.mid(cut)});
        QVERIFY2(calls.size() == 1, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QCOMPARE(calls[0].second, field);
    }
    CCallerIdDecoder d;
    const std::optional<IncomingCall> call = d.Feed(text);
    QVERIFY(call);
    QCOMPARE(call->Caller.IsCallable(), callable);
    QCOMPARE(call->Caller.Shown(), dialled);
}

// The block's NAME comes with its call, as sent (case and GBK kept), however
// the block is cut; "O" and "P" say there is no name, and a name does not
// outlive its block.
void TestCallerIdDecoder::nameGoesWithItsNumber_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("name") << QList<QByteArray>{"\r\nDATE = 0321\r\nNAME = Wang Wu\r\nNMBR = 5551234\r\n"}
                          << QStringList{QStringLiteral("Wang Wu")};
    // Name is text decoded from the GBK bytes. In the row after this one the trail byte is 0x61,
    // the letter a: folding the case of the value would make it 0x41, a different character.
    QTest::newRow("GBK name") << QList<QByteArray>{"NAME = \xD5\xC5\xC8\xFD\r\nNMBR = 5551234\r\n"}
                              << QStringList{QStringLiteral("张三")};
    // A GBK character whose trail byte is a lower-case letter.
    QTest::newRow("lower-case trail byte")
        << QList<QByteArray>{"NAME = \xB0\x61\r\nNMBR = 5551234\r\n"} << QStringList{QString::fromUtf16(u"\u766E")};
    QTest::newRow("no name") << QList<QByteArray>{kBlock} << QStringList{QString()};
    QTest::newRow("out of area") << QList<QByteArray>{"NAME = O\r\nNMBR = 5551234\r\n"} << QStringList{QString()};
    QTest::newRow("private") << QList<QByteArray>{"NAME=P\r\nNMBR = 5551234\r\n"} << QStringList{QString()};
    // Two blocks through one decoder: ALICE belongs to the first call only, and the second has to
    // come with no name.
    QTest::newRow("next block without name") << QList<QByteArray>{"NAME = ALICE\r\nNMBR = 5551234\r\n", kBlock}
                                             << QStringList{QStringLiteral("ALICE"), QString()};
    // OK is no field line, so the block ends without a number and its name is dropped with it;
    // otherwise ALICE would be attached to the next caller.
    QTest::newRow("name of a block given up")
        << QList<QByteArray>{"NAME = ALICE\r\nOK\r\n", kBlock} << QStringList{QString()};
}

void TestCallerIdDecoder::nameGoesWithItsNumber()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QStringList, names);
    // The first block sets the range of cuts. With ALICE's block of 30 bytes the 46-byte kBlock
    // behind it is cut at 0 to 30 as well; the min below keeps a cut inside a shorter block.
    for (qsizetype cut = 0; cut <= blocks.first().size(); ++cut) {
        CCallerIdDecoder d;
        QStringList seen;
        for (const QByteArray &block : blocks) {
            const qsizetype at = std::min(cut, block.size());
            for (const QByteArray &chunk : {block.left(at), block.mid(at)}) {
                if (const auto call = d.Feed(chunk))
                    seen << call->Name;
            }
        }
        QVERIFY2(seen == names, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(seen.join(u'|'))));
    }
}

QTEST_GUILESS_MAIN(TestCallerIdDecoder)
#include "tst_calleriddecoder.moc"
