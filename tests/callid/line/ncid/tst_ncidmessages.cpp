/*
 * Checks how NcidMessageReader turns the bytes of one NCID connection into events, without sockets
 * or an event loop. The rows hand over byte chunks, cut where a network might cut them; a helper
 * feeds them to one reader and writes its events as words, which are compared as a list. A second
 * test looks at the key a caller ID event carries. The reader reports nothing until it has seen
 * the 300 line, so the rows begin with it or show what happens before it.
 */
#include "callid/line/ncid/NcidMessages.h"

#include <QTest>

using namespace quorix;

namespace {

// The events of one connection fed the chunks, in words: "READY", "RING POTS",
// "CALLERID POTS 13800138000 张三", "END POTS", "OVERLONG".
QStringList eventsFrom(const QList<QByteArray> &chunks)
{
    // One reader for all chunks, because it has to remember a half line and whether start-up is
    // over from one feed to the next.
    NcidMessageReader reader;
    QStringList out;
    for (const QByteArray &chunk : chunks) {
        for (const NcidEvent &e : reader.feed(chunk)) {
            // There is no default case, so a compiler that checks enum switches can point here
            // when a kind is added.
            switch (e.kind) {
            case NcidEvent::Kind::Ready:
                out << QStringLiteral("READY");
                break;
            case NcidEvent::Kind::Ring:
                out << QStringLiteral("RING ") + e.line;
                break;
            case NcidEvent::Kind::CallerId:
                // The three values go in with one arg() call, so a percent sign in a name is not
                // taken for a place to fill.
                out << QStringLiteral("CALLERID %1 %2 %3").arg(e.line, QString::fromLatin1(e.number), e.name);
                break;
            case NcidEvent::Kind::End:
                out << QStringLiteral("END ") + e.line;
                break;
            case NcidEvent::Kind::Overlong:
                out << QStringLiteral("OVERLONG");
                break;
            }
        }
    }
    return out;
}

// Its CID line looks just like a live one and differs only in coming before the 300 line.
const QByteArray kGreeting = "200 Server: ncidd (NCID) 1.14\r\n"
                             "210 API: 1.14 Feature Set 1 2 3 4\r\n"
                             "254 Start of call log\r\n"
                             "CIDLOG: *DATE*12012015*TIME*0028*LINE*POTS*NMBR*4075551212*MESG*NONE*NAME*JOHN*\r\n"
                             "HUPLOG: *DATE*12012015*TIME*0105*LINE*POTS*NMBR*4075557777*MESG*NONE*NAME*SPAM*\r\n"
                             "CID: *DATE*12012015*TIME*0110*LINE*POTS*NMBR*4075550000*MESG*NONE*NAME*OLD*\r\n"
                             "250 End of call log\r\n"
                             "OPT: hangup-1\r\n"
                             "300 End of connection startup\r\n";
// The shortest start-up that makes the reader count what follows; it gives the READY event.
const QByteArray kStarted = "300 End of connection startup\r\n";
// Ends with CR LF, since the reader gets raw bytes and nobody adds the line end here.
const QByteArray kRing1 = "CIDINFO: *LINE*POTS*RING*1*TIME*16:20:05*\r\n";
const QByteArray kCid = "CID: *DATE*12152026*TIME*1620*LINE*POTS*NMBR*13800138000*MESG*NONE*NAME*张三*\r\n";

} // namespace

// Neither test keeps anything in the class, and every row starts with a new reader.
class TestNcidMessages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void events_data();
    void events();
    void callKey_data();
    void callKey();
};

void TestNcidMessages::events_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("events");

    const QString ready = QStringLiteral("READY");
    // The replayed log is history, not calls.
    QTest::newRow("greeting") << QList<QByteArray>{kGreeting} << QStringList{ready};
    // The first ring and caller ID are dropped, not kept for later: after READY only the ring sent
    // again shows up.
    QTest::newRow("nothing counts before start-up")
        << QList<QByteArray>{kRing1, kCid, kStarted, kRing1} << QStringList{ready, QStringLiteral("RING POTS")};
    // Three lines in a single chunk must give three events, in order.
    QTest::newRow("ring and caller ID") << QList<QByteArray>{kStarted + kRing1 + kCid}
                                        << QStringList{ready, QStringLiteral("RING POTS"),
                                                       QStringLiteral("CALLERID POTS 13800138000 张三")};

    // Shared by the rows that follow: counts -1, 0 and -2 as well as HUP and END all become the
    // same End event. The words made by the helper do not show the outcome.
    const QStringList ended{ready, QStringLiteral("END POTS")};
    QTest::newRow("not answered") << QList<QByteArray>{kStarted, "CIDINFO: *LINE*POTS*RING*-1*TIME*16:20:15*\r\n"}
                                  << ended;
    QTest::newRow("ringing stopped") << QList<QByteArray>{kStarted, "CIDINFO: *LINE*POTS*RING*0*TIME*16:20:15*\r\n"}
                                     << ended;
    QTest::newRow("hung up after answer")
        << QList<QByteArray>{kStarted, "CIDINFO: *LINE*POTS*RING*-2*TIME*16:20:15*\r\n"} << ended;
    QTest::newRow("server hangup")
        << QList<QByteArray>{kStarted, "HUP: *DATE*12152026*TIME*1620*LINE*POTS*NMBR*13800138000*MESG*NONE*NAME*X*\r\n"}
        << ended;
    QTest::newRow("end of call") << QList<QByteArray>{kStarted, "END: *HTYPE*BYE*DATE*12152026*LINE*POTS*\r\n"}
                                 << ended;

    // MSG gives no event. The name stays NO NAME, as the reader does not judge placeholders.
    QTest::newRow("message, then caller ID without ring announcement")
        << QList<QByteArray>{kStarted, "MSG: hello*\r\n",
                             "CID: *DATE*12152026*TIME*1620*LINE*-*NMBR*(0755)8888-1234*MESG*NONE*NAME*NO NAME*\r\n"}
        << QStringList{ready, QStringLiteral("CALLERID - (0755)8888-1234 NO NAME")};
    // A missing LINE field is reported as a dash, the same as a line the server itself names with
    // a dash.
    QTest::newRow("no line named") << QList<QByteArray>{kStarted, "CIDINFO: *RING*1*\r\n"}
                                   << QStringList{ready, QStringLiteral("RING -")};
    // Neither a ring nor an end can be told from x, so the line is dropped without an event.
    QTest::newRow("ring count not a number")
        << QList<QByteArray>{kStarted, "CIDINFO: *LINE*POTS*RING*x*\r\n"} << QStringList{ready};
    // The end names HOME although SHOP rang last: each event carries the line from its own
    // message.
    QTest::newRow("two lines") << QList<QByteArray>{kStarted, "CIDINFO: *LINE*HOME*RING*1*TIME*16:20:05*\r\n",
                                                    "CIDINFO: *LINE*SHOP*RING*1*TIME*16:20:05*\r\n",
                                                    "CIDINFO: *LINE*HOME*RING*-1*TIME*16:20:09*\r\n"}
                               << QStringList{ready, QStringLiteral("RING HOME"), QStringLiteral("RING SHOP"),
                                              QStringLiteral("END HOME")};
    // The cuts fall inside two field names and between CR and LF; the ring may appear only once,
    // when the last byte is in.
    QTest::newRow("cut anywhere") << QList<QByteArray>{kStarted + "CIDINFO: *LI", "NE*POTS*RI", "NG*1*\r", "\n"}
                                  << QStringList{ready, QStringLiteral("RING POTS")};
    QTest::newRow("line end without CR") << QList<QByteArray>{kStarted, "CIDINFO: *LINE*POTS*RING*1*\n"}
                                         << QStringList{ready, QStringLiteral("RING POTS")};

    // Overlong lines are skipped whole, whether they come at once or in pieces.
    QTest::newRow("overlong line at once")
        << QList<QByteArray>{kStarted, "CIDINFO: *LINE*POTS*RING*1*TIME*" + QByteArray(3000, '9') + "*\r\n", kRing1}
        << QStringList{ready, QStringLiteral("OVERLONG"), QStringLiteral("RING POTS")};
    // The length is exceeded before any line end has come. The rest, up to the line end in the
    // next chunk, must be dropped too, and the ring behind it in the same chunk must be read.
    QTest::newRow("overlong line in pieces")
        << QList<QByteArray>{kStarted, "CID: *LINE*POTS*NMBR*1" + QByteArray(1500, '3'), "*NAME*X*\r\n" + kRing1}
        << QStringList{ready, QStringLiteral("OVERLONG"), QStringLiteral("RING POTS")};
}

void TestNcidMessages::events()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, events);
    QCOMPARE(eventsFrom(chunks), events);
}

// The key is ncid: followed by date, time, line and number with a space between them. The number
// keeps its brackets and spaces, a missing line becomes a dash, and the name is left out.
void TestNcidMessages::callKey_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("key");
    // Every client of the server reads the same line: the same key.
    QTest::newRow("caller ID") << kCid << QStringLiteral("ncid:12152026 1620 POTS 13800138000");
    QTest::newRow("number as the server wrote it")
        << QByteArray("CID: *DATE*12152026*TIME*1621*LINE*HOME*NMBR*(0755) 1234-5678*MESG*NONE*NAME*X*\r\n")
        << QStringLiteral("ncid:12152026 1621 HOME (0755) 1234-5678");
    QTest::newRow("no line named") << QByteArray("CID: *DATE*12152026*TIME*1622*NMBR*PRIVATE*NAME*NO NAME*\r\n")
                                   << QStringLiteral("ncid:12152026 1622 - PRIVATE");
}

void TestNcidMessages::callKey()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, key);
    NcidMessageReader reader;
    // One feed gives both events: Ready at index 0, the caller ID at index 1.
    const QList<NcidEvent> events = reader.feed(kStarted + line);
    // Stops the test here if an event is missing, as at(1) on a shorter list would abort the
    // program.
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(1).kind, NcidEvent::Kind::CallerId);
    QCOMPARE(events.at(1).callKey, key);
}

// The reader answers within feed(), so no application object is needed.
QTEST_APPLESS_MAIN(TestNcidMessages)
#include "tst_ncidmessages.moc"
