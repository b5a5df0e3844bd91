/*
 * Checks the vCard reader and the line folder by handing byte streams to vcard::parse and
 * comparing what the returned cards hold. qp and card assemble the streams, so that a table row
 * shows little more than the lines it is about. The tables cover decoding and unfolding, very long
 * continuations, type parameters and nested cards, while plain tests cover structured values and
 * card boundaries. nestedCards also runs its well-formed streams through python3-vobject as an
 * independent reader. foldingRoundTrip goes the other way: it folds a text, checks the lines and
 * parses them back. The tests share no state and can run in any order.
 */
#include "callerinfo/VCard.h"
#include "platform/Gbk.h"

#include <QProcess>
#include <QTest>

using namespace quorix;

namespace {

// Every byte as =XX, the way phones export quoted-printable values.
QByteArray qp(const QByteArray &bytes)
{
    // Byte 0x0A becomes "=0A": the padding keeps two digits. Without the cast, a byte from 0x80 up
    // would be negative where char is signed and give more than two characters.
    QByteArray out;
    for (const char c : bytes)
        out += '=' + QByteArray::number(static_cast<unsigned char>(c), 16).toUpper().rightJustified(2, '0');
    return out;
}

// A null pointer in the list becomes a null QString and "" an empty one; QString compares the two
// as equal.
QStringList words(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *w : list)
        out.append(w ? QString::fromUtf8(w) : QString());
    return out;
}

// The body has to bring its own final CRLF, otherwise END:VCARD would run into its last line.
// Since the result ends with CRLF too, a card can be placed in the body of another one.
QByteArray card(const QByteArray &body, const QByteArray &version = "3.0")
{
    return "BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + body + "END:VCARD\r\n";
}

} // namespace

// Qt Test calls a slot named X_data first and then runs X once for each row of that table, so the
// two names have to be kept in step.
class TestVCard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void values_data();
    void values();
    void longContinuations_data();
    void longContinuations();
    void parameters_data();
    void parameters();
    void structuredValues();
    void cardBoundaries();
    void nestedCards_data();
    void nestedCards();
    void foldingRoundTrip();
};

// Each row is a stream with one card, the property to look up in it and the text that property
// must decode to.
void TestVCard::values_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    const QString zhang = QStringLiteral("张三");
    // Unfolding removes the line break and exactly one blank or tab. Of the two blanks before
    // "and" one survives, while the single tab before "two" goes, which gives "andtwo".
    QTest::newRow("folded with blank and tab") << card("NOTE:line one\r\n  and\r\n\ttwo\r\n") << "NOTE"
                                               << "line one andtwo";
    QTest::newRow("LF line ends") << QByteArray("BEGIN:VCARD\nVERSION:3.0\nFN:Li\n Lei\nEND:VCARD\n") << "FN"
                                  << "LiLei";
    // With the C++ escapes resolved, the data reads a\,b\;c\nd\\e\Nf; both \n and \N have to
    // become a line feed.
    QTest::newRow("escaped characters") << card("NOTE:a\\,b\\;c\\nd\\\\e\\Nf\r\n") << "NOTE"
                                        << "a,b;c\nd\\e\nf";
    QTest::newRow("utf-8 by default") << card("FN:" + zhang.toUtf8() + "\r\n") << "FN" << zhang;
    // The soft break falls between the three bytes of the first character and the three of the
    // second. The '=' at the line's end must vanish together with the CRLF.
    QTest::newRow("2.1 quoted-printable utf-8 with soft line break")
        << card("FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0=\r\n=E4=B8=89\r\n", "2.1") << "FN" << zhang;
    QTest::newRow("2.1 quoted-printable GBK, bare encoding")
        << card("FN;CHARSET=GBK;QUOTED-PRINTABLE:" + qp(toGbk(zhang)) + "\r\n", "2.1") << "FN" << zhang;
    // Three physical lines make one value. The last piece, =3D1, decodes to "=1", and that '='
    // must not be taken for the start of another escape.
    QTest::newRow("2.1 quoted-printable GB2312 over three lines")
        << card("NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=GB2312:" + qp(toGbk(QStringLiteral("深圳"))) + "=\r\n" +
                    qp(toGbk(QStringLiteral("南山"))) + "=\r\n=3D1\r\n",
                "2.1")
        << "NOTE" << QStringLiteral("深圳南山=1");
    QTest::newRow("2.1 raw GBK bytes with charset")
        << card("FN;CHARSET=GBK:" + toGbk(zhang) + "\r\n", "2.1") << "FN" << zhang;
    // These bytes are not valid UTF-8, so without a CHARSET the reader is expected to fall back to
    // GBK.
    QTest::newRow("GBK bytes without charset")
        << card("FN:" + toGbk(QStringLiteral("李雷")) + "\r\n", "2.1") << "FN" << QStringLiteral("李雷");
    QTest::newRow("latin-1 charset") << card("FN;CHARSET=ISO-8859-1:Jos\xe9\r\n", "2.1") << "FN"
                                     << QStringLiteral("José");
    // The mark stands directly before BEGIN and must not become part of that word, or the card
    // would not be recognised.
    QTest::newRow("utf-8 byte order mark") << "\xEF\xBB\xBF" + card("FN:" + zhang.toUtf8() + "\r\n") << "FN" << zhang;
    {
        // The stream is built from the string's 16-bit units, two bytes each, in the byte order of
        // the host. The FF FE mark announces little-endian order.
        const QString text = QString::fromUtf8(card("FN:" + zhang.toUtf8() + "\r\n"));
        QByteArray utf16("\xFF\xFE");
        utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        QTest::newRow("utf-16 with byte order mark") << utf16 << "FN" << zhang;
    }
    // The property is looked up as TEL: the group in front of the dot is not part of its name.
    QTest::newRow("group prefix") << card("item1.TEL:0755-1234\r\n") << "TEL"
                                  << "0755-1234";
    // The colon in "a:b" is quoted and does not start the value. The value itself contains another
    // colon, which stays, as does the tel: scheme.
    QTest::newRow("colon inside a quoted parameter")
        << card("TEL;VALUE=uri;TYPE=\"a:b\":tel:+86-10-1\r\n", "4.0") << "TEL"
        << "tel:+86-10-1";
}

// Also the body of longContinuations, so a change to the column names here affects both tables.
void TestVCard::values()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const std::vector<vcard::Card> cards = vcard::parse(data);
    QCOMPARE(cards.size(), std::size_t(1));
    const vcard::Property *p = cards[0].first(name);
    // first() gives null when the card lacks the property; the check keeps the next line from
    // dereferencing it.
    QVERIFY(p);
    QCOMPARE(p->text(), expected);
}

void TestVCard::longContinuations_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // Large enough that quadratic work shows as a very slow test: rescanning from the first line
    // at every one of 20000 continuations adds up to about 200 million line visits.
    const int n = 20000;
    // Each repeated line holds =41, the letter A, and a soft break; =42 closes the value. The
    // result is 20000 times A and one B.
    QTest::newRow("quoted-printable over many soft breaks")
        << card("NOTE;ENCODING=QUOTED-PRINTABLE:" + QByteArray("=41=\r\n").repeated(n) + "=42\r\n", "2.1") << "NOTE"
        << QString(n, QLatin1Char('A')) + QLatin1Char('B');
    QTest::newRow("one-byte continuation lines")
        << card("NOTE;QUOTED-PRINTABLE:" + QByteArray("x=\r\n").repeated(n) + "y\r\n", "2.1") << "NOTE"
        << QString(n, QLatin1Char('x')) + QLatin1Char('y');
    // To see that the value has begun, the reader has to skip the quoted colon and find the one
    // after QUOTED-PRINTABLE.
    QTest::newRow("colon inside quotes ahead of the value")
        << card("NOTE;X-A=\"a:b\";QUOTED-PRINTABLE:" + QByteArray("x=\r\n").repeated(n) + "y\r\n", "2.1") << "NOTE"
        << QString(n, QLatin1Char('x')) + QLatin1Char('y');
    // The encoding's name whole only once a folded line is joined.
    QTest::newRow("encoding named across a fold")
        << card("NOTE;ENCODING=QUOTED-\r\n PRINTABLE:a=\r\n=41=\r\nb\r\n", "2.1") << "NOTE"
        << "aAb";
    // A head that never reaches its ':' swallows its continuations and is
    // dropped; the card goes on after it.
    QTest::newRow("no colon, many soft breaks")
        << card("X-JUNK;QUOTED-PRINTABLE=\r\n" + QByteArray("x=\r\n").repeated(n) + "x\r\nFN:After\r\n", "2.1") << "FN"
        << "After";
    // The ':' stands inside a quote that is not closed, so it does not end the head and the line
    // never gets a value.
    QTest::newRow("open quote, many soft breaks")
        << card("X-JUNK;QUOTED-PRINTABLE;X=\":=\r\n" + QByteArray("x=\r\n").repeated(n) + "x\r\nFN:After\r\n", "2.1")
        << "FN"
        << "After";
    // A trailing '=' outside quoted-printable is text: the lines stay apart.
    QTest::newRow("equals sign without quoted-printable")
        << card("NOTE:a=\r\n" + QByteArray("b=\r\n").repeated(n) + "FN:After\r\n", "2.1") << "NOTE"
        << "a=";
}

// The table has the same columns as values_data, so the same check applies unchanged.
void TestVCard::longContinuations() { values(); }

// The expected types are in lower case however the line writes them, while the group keeps its
// spelling, as ITEM2 shows.
void TestVCard::parameters_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QString>("group");

    // A bare parameter counts as a type here, except the encoding name: QUOTED-PRINTABLE must not
    // turn up in the list.
    QTest::newRow("2.1 bare types") << QByteArray("TEL;WORK;VOICE;QUOTED-PRINTABLE:1") << words({"work", "voice"})
                                    << "";
    QTest::newRow("3.0 comma list") << QByteArray("TEL;TYPE=WORK,VOICE:1") << words({"work", "voice"}) << "";
    QTest::newRow("3.0 repeated TYPE") << QByteArray("TEL;type=HOME;type=pref:1") << words({"home", "pref"}) << "";
    // The quoted text is one parameter value but two types, split at the comma. VALUE and PREF are
    // parameters of their own and add no type.
    QTest::newRow("4.0 quoted list") << QByteArray("TEL;VALUE=uri;TYPE=\"cell,voice\";PREF=1:tel:1")
                                     << words({"cell", "voice"}) << "";
    QTest::newRow("grouped") << QByteArray("ITEM2.TEL;TYPE=CELL:1") << words({"cell"}) << "ITEM2";
}

void TestVCard::parameters()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, types);
    QFETCH(QString, group);
    const std::vector<vcard::Card> cards = vcard::parse(card(line + "\r\n"));
    QCOMPARE(cards.size(), std::size_t(1));
    const vcard::Property *p = cards[0].first(QStringLiteral("TEL"));
    QVERIFY(p);
    QCOMPARE(p->types(), types);
    QCOMPARE(p->group, group);
}

// Splitting at ';' has to respect escapes: "1号\;东门" stays one component with a plain semicolon in
// it. The leading ';' of ADR yields an empty first component, so six separators make seven
// components.
void TestVCard::structuredValues()
{
    const std::vector<vcard::Card> cards =
        vcard::parse(card(QStringLiteral("ADR;TYPE=WORK:;A座;科技园路1号\\;东门;深圳;广东;518000;中国\r\n"
                                         "N:Li;Lei\\, Jr;;;\r\n")
                              .toUtf8()));
    QCOMPARE(cards.size(), std::size_t(1));
    QCOMPARE(cards[0].first(QStringLiteral("ADR"))->components(),
             (QStringList{QString(), QStringLiteral("A座"), QStringLiteral("科技园路1号;东门"), QStringLiteral("深圳"),
                          QStringLiteral("广东"), QStringLiteral("518000"), QStringLiteral("中国")}));
    // Empty components at the end are kept: the four separators of N make five entries, the last
    // three empty.
    QCOMPARE(cards[0].first(QStringLiteral("N"))->components(), (words({"Li", "Lei, Jr", "", "", ""})));
}

void TestVCard::cardBoundaries()
{
    // Covers what separates cards in a damaged stream. Text before the first BEGIN is ignored, the
    // card under AGENT is skipped along with its number, BEGIN and property names work in lower
    // case, and a card without END is still returned.
    const QByteArray data = "junk before\r\n"
                            "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:One\r\nAGENT:\r\n"
                            "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Agent\r\nTEL:999\r\nEND:VCARD\r\n"
                            "TEL:111\r\nEND:VCARD\r\n"
                            "\r\n"
                            "begin:vcard\r\nversion:3.0\r\nfn:Two\r\n" // left open by a cut-off export
                            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Three\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Four\r\nTEL:444"; // cut off at the end
    const std::vector<vcard::Card> cards = vcard::parse(data);
    // One, Two, Three and Four. Two never gets its END, yet it neither swallows Three nor is lost.
    QCOMPARE(cards.size(), std::size_t(4));
    QCOMPARE(cards[0].first(QStringLiteral("FN"))->text(), QStringLiteral("One"));
    QCOMPARE(cards[0].first(QStringLiteral("TEL"))->text(), QStringLiteral("111")); // not the agent's
    QCOMPARE(cards[1].first(QStringLiteral("FN"))->text(), QStringLiteral("Two"));
    QCOMPARE(cards[2].first(QStringLiteral("FN"))->text(), QStringLiteral("Three"));
    QCOMPARE(cards[3].first(QStringLiteral("TEL"))->text(), QStringLiteral("444"));
}

namespace {

// Each card as "name|tel,tel", in the order the cards begin.
QStringList summary(const std::vector<vcard::Card> &cards)
{
    QStringList out;
    for (const vcard::Card &c : cards) {
        QStringList tels;
        // Walks over all properties because first() would return one number alone, and a card may
        // hold numbers before and after a nested one, as in "P|1,3".
        for (const vcard::Property &p : c.properties) {
            if (p.name == QLatin1String("TEL"))
                tels << p.text();
        }
        const vcard::Property *fn = c.first(QStringLiteral("FN"));
        out << (fn ? fn->text() : QString()) + QLatin1Char('|') + tels.join(QLatin1Char(','));
    }
    return out;
}

// The same summary as python3-vobject reads the stream: a card inside a card
// is a component of its own there.
const char kVobjectSummary[] = R"(
import sys, vobject
def walk(c, out):
    fn = c.contents.get('fn')
    out.append((fn[0].value if fn else '') + '|' + ','.join(t.value for t in c.contents.get('tel', [])))
    for child in c.getChildren():
        if isinstance(child, vobject.base.Component) and child.name.upper() == 'VCARD':
            walk(child, out)
out = []
for comp in vobject.readComponents(sys.stdin.buffer.read().decode('utf-8'), transform=False):
    walk(comp, out)
sys.stdout.buffer.write('\n'.join(out).encode('utf-8'))
)";

} // namespace

// The expected lists follow the order of the BEGIN lines: a parent comes before its child,
// although the child ends first.
void TestVCard::nestedCards_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("cards");
    QTest::addColumn<bool>("wellFormed"); // every card ended: python3-vobject reads it too

    // After the child's END the stream is back in the parent, so this number belongs to 父 and the
    // child has none.
    QTest::newRow("the parent's number after its child")
        << card("FN:父\r\n" + card("FN:子\r\n") + "TEL:13912345678\r\n")
        << QStringList{QStringLiteral("父|13912345678"), QStringLiteral("子|")} << true;
    // The parent collects 1 and 3 around the child's 2; N begins after the parent has ended and is
    // an ordinary next card.
    QTest::newRow("numbers before, inside and after")
        << card("FN:P\r\nTEL:1\r\n" + card("FN:C\r\nTEL:2\r\n") + "TEL:3\r\n") + card("FN:N\r\nTEL:4\r\n")
        << QStringList{QStringLiteral("P|1,3"), QStringLiteral("C|2"), QStringLiteral("N|4")} << true;
    QTest::newRow("two levels deep") << card("FN:P\r\n" + card("FN:C\r\n" + card("FN:G\r\nTEL:3\r\n") + "TEL:2\r\n") +
                                             "TEL:1\r\n")
                                     << QStringList{QStringLiteral("P|1"), QStringLiteral("C|2"), QStringLiteral("G|3")}
                                     << true;
    QTest::newRow("two children") << card("FN:P\r\n" + card("FN:A\r\nTEL:2\r\n") + card("FN:B\r\nTEL:3\r\n") +
                                          "TEL:1\r\n")
                                  << QStringList{QStringLiteral("P|1"), QStringLiteral("A|2"), QStringLiteral("B|3")}
                                  << true;
    // Written out by hand because card() would add the END lines. Both open cards are kept with
    // what they have so far.
    QTest::newRow("a child left open at the end")
        << QByteArray("BEGIN:VCARD\r\nFN:P\r\nTEL:1\r\nBEGIN:VCARD\r\nFN:C\r\nTEL:2\r\n")
        << QStringList{QStringLiteral("P|1"), QStringLiteral("C|2")} << false;
    // A stray END, at the start or between two cards, has to be passed over without closing or
    // dropping anything.
    QTest::newRow("an END with no card open")
        << "END:VCARD\r\n" + card("FN:A\r\nTEL:1\r\n") + "END:VCARD\r\n" + card("FN:B\r\nTEL:2\r\n")
        << QStringList{QStringLiteral("A|1"), QStringLiteral("B|2")} << false;
    // Marked false to leave Python out: the script lists nested VCARD components, whereas the
    // parser is expected to leave out the agent's card and the one inside it.
    QTest::newRow("an agent's card and a card inside it stay skipped")
        << card("FN:P\r\nAGENT:\r\n" + card("FN:Agent\r\n" + card("FN:Deep\r\nTEL:8\r\n") + "TEL:9\r\n") + "TEL:1\r\n",
                "2.1")
        << QStringList{QStringLiteral("P|1")} << false;
}

void TestVCard::nestedCards()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, cards);
    QFETCH(bool, wellFormed);
    // The parser's own result is checked for every row; the comparison with Python below is an
    // addition for well-formed streams.
    QCOMPARE(summary(vcard::parse(data)), cards);

    if (!wellFormed)
        return;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kVobjectSummary)});
    QVERIFY2(python.waitForStarted(10000), qPrintable(python.errorString()));
    python.write(data);
    // The script reads standard input to its end, so without closing the channel it would wait
    // until the timeout.
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(30000));
    // Read before the exit code is checked, because a missing module also ends Python with an
    // error and should skip the row, not fail it.
    const QByteArray errors = python.readAllStandardError();
    if (errors.contains("No module named 'vobject'"))
        QSKIP("python3-vobject is not installed (scripts/install-deps.sh installs it)");
    QVERIFY2(python.exitCode() == 0, errors.constData());
    // The script joins the cards with line feeds and writes no final one, so the split gives
    // exactly one entry per card.
    QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n')), cards);
}

void TestVCard::foldingRoundTrip()
{
    // Mixes three-byte characters with a comma, a semicolon, a line feed and a backslash, which
    // need escaping, and has a run of 120 letters that cannot fit on one line.
    const QString text = QStringLiteral("深圳市南山区科技园路1号, A座; 10楼\n前台转分机 8001 \\ 张先生 ") +
                         QString(120, QLatin1Char('x')) + QStringLiteral("某某有限公司");
    const QByteArray folded = vcard::foldLine(QStringLiteral("NOTE:") + vcard::escapeText(text));
    QVERIFY(folded.endsWith("\r\n"));
    // The last CRLF is cut off first; otherwise the split would add an empty line at the end,
    // which would fail the leading-blank check below.
    const QList<QByteArray> lines = folded.chopped(2).split('\n');
    QVERIFY2(lines.size() > 2, folded.constData());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Splitting at the line feed leaves the CR on every line but the last, and it must not
        // count towards the length.
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        // The limit is in bytes, not characters, and includes the blank that starts a continuation
        // line.
        QVERIFY2(line.size() <= 75, line.constData());
        // The first line must not begin with a blank and every later one must, since that blank is
        // what marks a continuation.
        QCOMPARE(line.startsWith(' '), i > 0);
        QVERIFY(!QString::fromUtf8(line).contains(QChar(0xFFFD))); // no character cut in two
    }
    // card() puts END right behind the folded text, which works because foldLine ends its result
    // with CRLF.
    const std::vector<vcard::Card> cards = vcard::parse(card(folded));
    QCOMPARE(cards.size(), std::size_t(1));
    QCOMPARE(cards[0].first(QStringLiteral("NOTE"))->text(), text);
}

// QProcess needs an application object but no display, so the main without a GUI is enough.
QTEST_GUILESS_MAIN(TestVCard)
#include "tst_vcard.moc"
