/*
 * Runs calls through the program's call handling without a window: a YAC or NCID message enters
 * over loopback, passes the line service and CTAPILine to a CallNotifier, and CCallSession looks
 * the caller up, signals what a window would show and writes the call to a log store. Some tests
 * skip the line and post straight to the notifier. Each test builds its own Office, a temporary
 * program folder with its settings and recorders. Results arrive through the event loop, so the
 * tests poll for the last effect of a call, mostly its log entry, before they check the earlier
 * ones.
 */
#include "shell/CallSession.h"

#include "attribution/AreaCode.h"
#include "attribution/Attribution.h"
#include "callid/TapiLine.h"
#include "callid/line/LocalLineService.h"
#include "callid/line/ncid/NcidLineProvider.h"
#include "callid/line/yac/YacLineProvider.h"
#include "calllog/CallLog.h"
#include "calllog/CallLogStore.h"
#include "calllog/JournalModel.h"
#include "platform/Error.h"
#include "platform/Gbk.h"
#include "support/CallBurst.h"
#include "support/RecordingSound.h"
#include "support/TestSupport.h"
#include "support/YacSender.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace quorix;

namespace {

// A program folder whose customers are an address book of one contact, and a
// line service whose one device is the YAC listener on a free loopback port.
struct Office {
    // The default settings take the customers from the address book; the tests of failing lookups
    // pass TYPE=2 with a ConnectString instead, so that a database is asked.
    explicit Office(const QByteArray &quoria = "[QUERYTYPE]\r\nTYPE=1\r\n")
    {
        // Port 0 lets the system pick a free port, so test runs side by side do not collide. The
        // port really used is read back from listeningPort().
        dir.write(QStringLiteral("sysset.ini"),
                  "[YAC]\r\nBIND=127.0.0.1\r\nPORT=0\r\n[ADDRBOOK]\r\nPATH=contacts.vcf\r\n");
        dir.write(QStringLiteral("Quoria.ini"), quoria);
        dir.write(QStringLiteral("contacts.vcf"), QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三\r\n"
                                                                 "TEL;TYPE=CELL:13800138000\r\nEND:VCARD\r\n")
                                                      .toUtf8());
        auto provider = std::make_unique<YacLineProvider>();
        // The plain pointer is taken before ownership goes to the service. It stays good only as
        // long as the service keeps the provider, and serves to ask for the port.
        yac = provider.get();
        service.addProvider(std::move(provider));
    }

    // Reads the log anew at each call, so that a polling check sees calls written since the last
    // look. A log that cannot be read counts as empty, which lets the polling go on until it can
    // be.
    QList<CallLogRecord> log() const
    {
        try {
            return CCallLog().ReadCallRecords();
        } catch (const Error &) {
            return {};
        }
    }

    // Has to stand before callLog, whose initializer uses dir.path(): members are built in the
    // order they are declared and destroyed in reverse, so the folder also outlives the store.
    test::TempProgramDir dir;
    test::RecordingMessageBoxes boxes;
    test::RecordingSoundPlayer sound;
    PhoneLogStore callLog{dir.path()};
    LocalLineService service;
    YacLineProvider *yac = nullptr;
};

// The telephony line on one of the office's devices, opened and followed by a
// call session, as the device monitor does.
struct Monitoring {
    // Without a store of its own a test logs to the office's phone log. The office, the store and
    // the district table are used by reference or pointer, so a test has to declare them before
    // its Monitoring.
    Monitoring(Office &office, quint32 device, CallLogStore *log = nullptr, const TAreaCode *areaCodes = nullptr)
        : line(office.service, notifier), session(notifier, log ? *log : office.callLog, areaCodes)
    {
        // Each step runs only if the one before it succeeded. The outcome is kept in a field
        // because a failing QVERIFY in a constructor would leave just the constructor, not the
        // test; the tests check it themselves.
        opened = StartTapiLine(line) && line.SelectDevice(device) &&
                 line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM);
    }
    // The line is closed while the notifier and the session still exist, since the members are
    // destroyed only after this body. Tests that already closed it come through here again, so
    // Close has to bear a second call.
    ~Monitoring() { line.Close(); }
    Monitoring(const Monitoring &) = delete;
    Monitoring &operator=(const Monitoring &) = delete;

    // Declared first because the line and the session are both built on it, and it is therefore
    // destroyed last.
    CallNotifier notifier;
    CTAPILine line;
    CCallSession session;
    bool opened = false;
};

// Adds a second device to the office: an NCID line whose server listens on
// `port` on loopback.
void addNcidLine(Office &office, quint16 port)
{
    // Appending keeps the YAC and ADDRBOOK sections, and the new section starts on a line of its
    // own because the text written by Office ends with a line break. Call this before building a
    // Monitoring, so that the provider is there when the line starts. It comes after the YAC
    // provider, which makes the NCID line device 1.
    QFile ini(office.dir.file(QStringLiteral("sysset.ini")));
    QVERIFY(ini.open(QIODevice::Append));
    ini.write("[NCID]\r\nHOST=127.0.0.1\r\nPORT=" + QByteArray::number(port) + "\r\n");
    ini.close();
    office.service.addProvider(std::make_unique<NcidLineProvider>());
}

// Sends one message over one connection. The bytes are flushed before the disconnect, so the
// message is on its way when this returns, but the listener still needs the event loop to handle
// it.
void sendYac(quint16 port, const QByteArray &message)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(s.waitForConnected(5000));
    s.write(message);
    QVERIFY(s.waitForBytesWritten(5000));
    s.disconnectFromHost();
}

} // namespace

class TestCallSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The whole road without a window: a YAC sender, the line service, the
    // telephony line, the notifications, the lookup, the sound and the log.
    void lineCallReachesThePhoneLogWithoutAWindow()
    {
        Office office;
        Monitoring m(office, 0);
        QVERIFY(m.opened);
        CCallSession &session = m.session;

        // What the window would be shown: the caller, before the sound and the log line.
        QStringList seen;
        // Each entry notes how many sounds and log lines existed when the signal came. "sounds=0
        // log=0" therefore pins the order: the caller is presented first, then the sound is played
        // and the call is logged.
        connect(&session.CallerInfo(), &CCallerInfo::presented, this, [&](const CallerPresentation &p) {
            seen << QStringLiteral("presented %1 %2 sounds=%3 log=%4")
                        .arg(p.Number, p.Matches.value(0).ItemTexts.value(0))
                        .arg(office.sound.played.filter(QStringLiteral("coming.wav")).size())
                        .arg(office.log().size());
        });
        connect(&session.CallerInfo(), &CCallerInfo::shown, this,
                [&](const QString &number) { seen << QStringLiteral("shown ") + number; });
        int ringingStarted = 0;
        connect(&session, &CCallSession::ringingStarted, this, [&] { ++ringingStarted; });

        // The name stands before the tilde and the number after it.
        sendYac(office.yac->listeningPort(), "@CALL张三~13800138000");
        // The log entry is the last effect of the call, so once it is there the signals and the
        // sound can be checked without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), 1, 5000);
        QCOMPARE(office.log().first().Number, QStringLiteral("13800138000"));
        QCOMPARE(office.log().first().Remark, QStringLiteral("张三"));
        QCOMPARE(seen, (QStringList{QStringLiteral("presented 13800138000 张三 sounds=0 log=0"),
                                    QStringLiteral("shown 13800138000")}));
        QVERIFY(office.sound.played.contains(office.dir.file(QStringLiteral("coming.wav"))));
        QVERIFY(ringingStarted >= 1);

        // The same caller again comes forward without a new lookup, and is
        // logged: every call counts.
        sendYac(office.yac->listeningPort(), "@CALL张三~13800138000");
        // The first call left two entries, "presented" and "shown". A new lookup would add
        // "presented" as the third, and the check below would fail on it.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, 5000);
        QCOMPARE(seen.last(), QStringLiteral("shown 13800138000"));
        // The "shown" signal does not mean that the call is already written, so the log gets its
        // own wait.
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), 2, 5000);
        QCOMPARE(office.log().at(1).Number, QStringLiteral("13800138000"));
        QCOMPARE(office.log().at(1).Remark, QStringLiteral("张三"));
        QCOMPARE(office.boxes.shown.size(), 0);
        m.line.Close();
    }

    // A gateway sends a burst of calls, each over a connection of its own,
    // without waiting: every one reaches the Phone.Log, once.
    void burstOfYacCallsIsLoggedWhole()
    {
        Office office;
        Monitoring m(office, 0);
        QVERIFY(m.opened);

        constexpr int kCalls = 1000;
        // Distinct numbers in ascending order, so the list can be compared directly with the
        // sorted log.
        const QStringList numbers = test::distinctNumbers(kCalls, 10000000);
        {
            // The burst lives in a block of its own: its sending has to finish without an error,
            // and the object is gone, before the log is counted. A lost call then cannot be put
            // down to a failed sender.
            test::YacBurst burst(office.yac->listeningPort(), test::yacCalls(numbers, QStringLiteral("客户")));
            QTRY_VERIFY_WITH_TIMEOUT(burst.done(), 120000);
            QVERIFY2(burst.failed() == 0, qPrintable(burst.firstError()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), kCalls, 60000);
        // Calls over separate connections may arrive in any order, so the numbers are compared
        // sorted. Equal lists of distinct numbers mean that none was lost and none written twice.
        QCOMPARE(test::sortedNumbers(office.log()), numbers);
        QCOMPARE(office.boxes.shown.size(), 0);
        m.line.Close();
    }

    // An NCID server of a phone system with many lines sends a burst of
    // calls in one go: every one reaches the Phone.Log, once.
    void burstOfNcidCallsIsLoggedWhole()
    {
        // Plays the NCID server. It has to listen before the Monitoring opens the line, and its
        // port, chosen by the system, has to be in sysset.ini by then.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost)));
        Office office;
        addNcidLine(office, server.serverPort());

        // Device 0 is the YAC listener that Office adds; the NCID line added after it is device 1.
        Monitoring m(office, 1);
        QVERIFY(m.opened);

        QVERIFY(server.waitForNewConnection(10000));
        // The socket is a child of the server but is owned here. Declared after the server, it is
        // deleted first and removes itself from the server's children, so it is not deleted twice.
        std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());
        constexpr int kCalls = 1000;
        // The startup lines and the calls go out in one write, so the reader has to cut the stream
        // into lines itself and gets no pause between startup and the first call.
        QByteArray burst = "200 Server: ncidd (NCID) 1.14\r\n300 End of connection startup\r\n";
        const QStringList numbers = test::distinctNumbers(kCalls, 20000000);
        // Each call names a line of its own, L0 to L999, and no hang-up follows, so the calls are
        // all open at the same time.
        for (int i = 0; i < kCalls; ++i)
            burst += "CID: *DATE*12152026*TIME*1620*LINE*L" + QByteArray::number(i) + "*NMBR*" + numbers[i].toLatin1() +
                     "*MESG*NONE*NAME*客户*\r\n";
        client->write(burst);
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), kCalls, 120000);
        QCOMPARE(test::sortedNumbers(office.log()), numbers);
        QCOMPARE(office.boxes.shown.size(), 0);
        m.line.Close();
    }

    // An NCID server watching two phone lines: both ring, their caller IDs
    // and hang-ups interleave in every order. Each caller is popped up and
    // logged once, with its own number and line.
    void overlappingCallsOnTwoNcidLines_data()
    {
        // The script is sent line by line as it stands; "logged" holds the expected numbers and
        // "lines" the expected line names, both in the order in which the callers become known.
        QTest::addColumn<QList<QByteArray>>("script");
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<QStringList>("lines");
        // Tells that a line rings, without a number. The caller is known only when the CID message
        // for the same line follows.
        const QByteArray ringHome = "CIDINFO: *LINE*HOME*RING*1*TIME*1620*";
        const QByteArray ringShop = "CIDINFO: *LINE*SHOP*RING*1*TIME*1620*";
        const QByteArray cidHome = "CID: *DATE*12152026*TIME*1620*LINE*HOME*NMBR*13800138000*MESG*NONE*NAME*张三*";
        const QByteArray cidShop = "CID: *DATE*12152026*TIME*1620*LINE*SHOP*NMBR*13912345678*MESG*NONE*NAME*李四*";
        const QByteArray cidShopSame = "CID: *DATE*12152026*TIME*1620*LINE*SHOP*NMBR*13800138000*MESG*NONE*NAME*张三*";
        const QByteArray endHome = "HUP: *DATE*12152026*TIME*1621*LINE*HOME*NMBR*13800138000*MESG*NONE*NAME*张三*";
        const QByteArray endShop = "HUP: *DATE*12152026*TIME*1621*LINE*SHOP*NMBR*13912345678*MESG*NONE*NAME*李四*";
        const QStringList both{QStringLiteral("13800138000"), QStringLiteral("13912345678")};
        const QStringList bothReversed{both[1], both[0]};
        const QStringList homeShop{QStringLiteral("HOME"), QStringLiteral("SHOP")};
        const QStringList shopHome{QStringLiteral("SHOP"), QStringLiteral("HOME")};
        QTest::newRow("caller IDs in ringing order")
            << QList<QByteArray>{ringHome, ringShop, cidHome, cidShop, endHome, endShop} << both << homeShop;
        // HOME rings first, but SHOP's caller ID comes first, so 13912345678 is expected first: a
        // call counts from its caller ID, not from its first ring.
        QTest::newRow("caller IDs reversed")
            << QList<QByteArray>{ringHome, ringShop, cidShop, cidHome, endShop, endHome} << bothReversed << shopHome;
        // The hang-up on HOME arrives while SHOP is still ringing without a number. It must end
        // only HOME's call, or the caller on SHOP would be lost.
        QTest::newRow("first caller gone before the second's ID")
            << QList<QByteArray>{ringHome, ringShop, cidHome, endHome, cidShop, endShop} << both << homeShop;
        QTest::newRow("second caller gone before the first's ID")
            << QList<QByteArray>{ringHome, ringShop, cidShop, endShop, cidHome, endHome} << bothReversed << shopHome;
        // Two calls, though the numbers are equal: two presentations and two log entries are
        // expected here, unlike the repeated call on the single YAC line, which is not presented
        // again.
        QTest::newRow("one number on both lines")
            << QList<QByteArray>{ringHome, ringShop, cidHome, cidShopSame, endHome, endShop}
            << QStringList{both[0], both[0]} << homeShop;
    }

    void overlappingCallsOnTwoNcidLines()
    {
        QFETCH(QList<QByteArray>, script);
        QFETCH(QStringList, logged);
        QFETCH(QStringList, lines);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost)));
        Office office;
        addNcidLine(office, server.serverPort());

        Monitoring m(office, 1);
        QVERIFY(m.opened);
        QStringList presented;
        connect(&m.session.CallerInfo(), &CCallerInfo::presented, this,
                [&](const CallerPresentation &p) { presented << p.Number; });
        QStringList seenLines;
        // The line name is taken from the notifier's own signal, which shows that each number was
        // paired with the right line before the session handled it.
        connect(&m.notifier, &CallNotifier::incomingCall, this, [&](const IncomingCall &c) { seenLines << c.Line; });

        QVERIFY(server.waitForNewConnection(10000));
        std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());
        QByteArray replay = "200 Server: ncidd (NCID) 1.14\r\n300 End of connection startup\r\n";
        for (const QByteArray &message : script)
            replay += message + "\r\n";
        // The write only fills the socket's buffer; the bytes go out while the polling check below
        // turns the event loop.
        client->write(replay);
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), logged.size(), 10000);
        // Compared in order, not sorted: the messages come over one connection, so the calls have
        // to keep the order of their caller IDs.
        QCOMPARE(presented, logged);
        QCOMPARE(seenLines, lines);
        QStringList numbers;
        for (const CallLogRecord &r : office.log())
            numbers << r.Number;
        QCOMPARE(numbers, logged);
        QCOMPARE(office.boxes.shown.size(), 0);
        m.line.Close();
    }

    // Calls ringing at once on two lines of an NCID server, also from one
    // number: each call's journal row gets the end told for that call, with
    // the name the line sent and the district the caller window shows.
    void journalRowsHearTheirOwnEnd_data()
    {
        QTest::addColumn<QList<QByteArray>>("script");
        // One text per journal row: number, line, name, district and outcome, with "rang" added
        // when the row has a ringing time.
        QTest::addColumn<QStringList>("rows");
        const QByteArray ringHome = "CIDINFO: *LINE*HOME*RING*1*TIME*1620*";
        const QByteArray ringShop = "CIDINFO: *LINE*SHOP*RING*1*TIME*1620*";
        const QByteArray cidHome = "CID: *DATE*12152026*TIME*1620*LINE*HOME*NMBR*13800138000*MESG*NONE*NAME*张三*";
        const QByteArray cidShop = "CID: *DATE*12152026*TIME*1620*LINE*SHOP*NMBR*13912345678*MESG*NONE*NAME*李四*";
        const QByteArray cidShopSame = "CID: *DATE*12152026*TIME*1620*LINE*SHOP*NMBR*13800138000*MESG*NONE*NAME*张三*";
        // The line's closing message when nobody picked up; the rows below expect it to give a
        // missed call. The -2 of the next helper gives an answered one.
        const auto unpicked = [](const char *line) { return "CIDINFO: *LINE*" + QByteArray(line) + "*RING*-1*"; };
        const auto picked = [](const char *line) { return "CIDINFO: *LINE*" + QByteArray(line) + "*RING*-2*"; };
        const QString home = QStringLiteral("13800138000 HOME 张三 北京市 中国移动 ");
        // This number has a network in carrier.dat but no entry in the district table, so the text
        // names the network and says that the place is unknown.
        const QString shop = QStringLiteral("13912345678 SHOP 李四 中国移动, 归属地未知 ");
        const QString shopSame = QStringLiteral("13800138000 SHOP 张三 北京市 中国移动 ");

        QTest::newRow("missed, then answered")
            << QList<QByteArray>{ringHome, ringShop, cidHome, cidShop, unpicked("HOME"), picked("SHOP")}
            << QStringList{home + QStringLiteral("missed rang"), shop + QStringLiteral("answered")};
        // No CIDINFO comes before these calls, yet the missed one is expected to have a ringing
        // time, so the caller ID alone is enough to start it. BYE gives answered and CANCEL
        // missed. SHOP ends first, but the rows stay in the order of the calls.
        QTest::newRow("ends in the other order")
            << QList<QByteArray>{cidHome, cidShop, "END: *HTYPE*BYE*CTYPE*IN*LINE*SHOP*",
                                 "END: *HTYPE*CANCEL*CTYPE*IN*LINE*HOME*"}
            << QStringList{home + QStringLiteral("missed rang"), shop + QStringLiteral("answered")};
        // Only the line tells these two calls apart. An end matched by number could land on the
        // wrong row and swap the outcomes.
        QTest::newRow("one number on both lines")
            << QList<QByteArray>{cidHome, cidShopSame, picked("HOME"), unpicked("SHOP")}
            << QStringList{home + QStringLiteral("answered"), shopSame + QStringLiteral("missed rang")};
        // A HUP does not say whether anyone picked up, so the outcome stays "not told", while the
        // ringing time is still recorded.
        QTest::newRow("an end that tells nothing")
            << QList<QByteArray>{cidHome, "HUP: *DATE*12152026*TIME*1621*LINE*HOME*NMBR*13800138000*"}
            << QStringList{home + QStringLiteral("not told rang")};
    }
    void journalRowsHearTheirOwnEnd()
    {
        QFETCH(QList<QByteArray>, script);
        QFETCH(QStringList, rows);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost)));
        Office office;
        // Each record is a prefix padded with blanks to eight characters, a carriage return, and
        // the network's name in GBK. The prefixes carry a leading 0, so 13800138000 falls under
        // 0138.
        office.dir.write(QStringLiteral("carrier.dat"), "0138    \r" + toGbk(QStringLiteral("中国移动")) +
                                                            "\r\n0139    \r" + toGbk(QStringLiteral("中国移动")) +
                                                            "\r\n");
        TAreaCode districts;
        // The key is the number with a leading 0, cut to eight digits: 013800138000 starts with
        // 01380013.
        districts.Add(TAreaCodeCell("01380013", toGbk(QStringLiteral("北京市"))));
        addNcidLine(office, server.serverPort());
        // This store writes a journal instead of the phone log, so office.log() is of no use here
        // and the test waits for the ends of the calls.
        JournalCallLogStore store(office.dir.path());
        Monitoring m(office, 1, &store, &districts);
        QVERIFY(m.opened);
        int ended = 0;
        connect(&m.notifier, &CallNotifier::callEnded, this, [&] { ++ended; });

        QVERIFY(server.waitForNewConnection(10000));
        std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());
        QByteArray replay = "200 Server: ncidd (NCID) 1.14\r\n300 End of connection startup\r\n";
        for (const QByteArray &message : script)
            replay += message + "\r\n";
        client->write(replay);
        // Each script ends each of its calls once, so the number of ends equals the number of
        // rows.
        QTRY_COMPARE_WITH_TIMEOUT(ended, rows.size(), 10000);

        QStringList written;
        for (const JournalCall &c : store.journal()->fetch({}, JournalOrder::Time, false, 0, 10)) {
            const QString outcome = c.Outcome == CallOutcome::Answered ? QStringLiteral("answered")
                                    : c.Outcome == CallOutcome::Missed ? QStringLiteral("missed")
                                                                       : QStringLiteral("not told");
            // The texts go in through one arg() call, which fills the places in a single pass, so
            // a percent sign in a value could not be taken for a place. %6 follows %5 directly
            // because " rang" brings its own blank.
            written << QStringLiteral("%1 %2 %3 %4 %5%6")
                           .arg(c.Number, c.Line, c.CallerName, c.District, outcome,
                                c.RingSeconds >= 0 ? QStringLiteral(" rang") : QString());
        }
        QCOMPARE(written, rows);
        QCOMPARE(office.boxes.shown.size(), 0);
        m.line.Close();
    }

    // A note typed on a call in the history is shown in the caller window the
    // next time the number rings, on whichever line; looking at the number
    // from the history shows it too.
    void noteOnACallIsShownWhenTheNumberRingsAgain()
    {
        Office office;
        JournalCallLogStore store(office.dir.path());
        CallNotifier notifier;
        CCallSession session(notifier, store, nullptr);
        QList<CallerPresentation> presented;
        connect(&session.CallerInfo(), &CCallerInfo::presented, this,
                [&](const CallerPresentation &p) { presented << p; });
        // Posted straight to the notifier: this test needs a lookup and a journal, but no
        // telephone line.
        notifier.PostIncomingCall(IncomingCall{"13800138000", QStringLiteral("张三"), QStringLiteral("HOME"), 0});
        QTRY_COMPARE_WITH_TIMEOUT(presented.size(), 1, 5000);
        QVERIFY(presented.at(0).Note.isEmpty());
        // Another caller comes in between, so the first number is no longer the one on show when
        // it rings again.
        notifier.PostIncomingCall(IncomingCall{"13912345678", QString(), QStringLiteral("HOME"), 0});
        QTRY_COMPARE_WITH_TIMEOUT(presented.size(), 2, 5000);

        // Typed in the history's list, on the call of 13800138000.
        JournalModel history;
        // The list works on the same journal the session writes to, so a note typed there can be
        // found by the next lookup.
        history.setView(store.journal(), {});
        QCOMPARE(history.rowCount(), 2);
        // The row is looked for instead of assumed, so the test does not depend on the order in
        // which the history sorts its calls.
        const int row = history.call(0).Number == QStringLiteral("13800138000") ? 0 : 1;
        // The line break is part of the test: the note has to come back whole, not cut after its
        // first line.
        const QString note = QStringLiteral("要报价\n周五前回电");
        QVERIFY(history.setData(history.index(row, JournalModel::NoteColumn), note));

        notifier.PostIncomingCall(IncomingCall{"13800138000", QStringLiteral("张三"), QStringLiteral("SHOP"), 0});
        QTRY_COMPARE_WITH_TIMEOUT(presented.size(), 3, 5000);
        QCOMPARE(presented.at(2).Number, QStringLiteral("13800138000"));
        QCOMPARE(presented.at(2).Note, note);
        // Counts the ringing call itself: the first call of this number and this one make 2. The
        // call of 13912345678 in between does not count.
        QCOMPARE(presented.at(2).CallsThisMonth, 2);
        // Details are presented before this call returns, so the result can be read without
        // waiting. The note has to be empty here because it belongs to the other number.
        session.ShowCallerDetails(QStringLiteral("13912345678"));
        QVERIFY(presented.last().Note.isEmpty());
        session.ShowCallerDetails(QStringLiteral("13800138000"));
        QCOMPARE(presented.last().Note, note);
        // The same subscriber with its country code: its month and its note.
        notifier.PostIncomingCall(IncomingCall{"+86 138 0013 8000", QString(), QStringLiteral("HOME"), 0});
        // Six presentations: three calls, two looks at the details, and this call.
        QTRY_COMPARE_WITH_TIMEOUT(presented.size(), 6, 5000);
        QCOMPARE(presented.last().Number, QStringLiteral("13800138000"));
        QCOMPARE(presented.last().Note, note);
        // Three calls of the number, the one with the country code included. Looking at its
        // details in between added nothing.
        QCOMPARE(presented.last().CallsThisMonth, 3);
    }

    // Details from the history are shown silently and write no call; an
    // unknown caller is logged with the no-match text.
    void detailsAreSilentAndUnknownCallersLogged()
    {
        Office office;
        CallNotifier notifier;
        CCallSession session(notifier, office.callLog, nullptr);
        QStringList presented;
        connect(&session.CallerInfo(), &CCallerInfo::presented, this,
                [&](const CallerPresentation &p) { presented << p.Number; });
        session.ShowCallerDetails(QStringLiteral("13800138000"));
        QCOMPARE(presented, QStringList{QStringLiteral("13800138000")});
        // The line sends no name, so the remark in the log can only come from the lookup.
        notifier.PostIncomingCall(IncomingCall{"13912345678"});
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), 1, 5000);
        QCOMPARE(office.log().at(0).Number, QStringLiteral("13912345678"));
        QCOMPARE(office.log().at(0).Remark, session.CallerInfo().Lookup().NoMatchText());
        // One sound for two presentations: the exact comparison shows that the look at the details
        // played nothing. In the same way, the single log entry above shows that it wrote nothing.
        QCOMPARE(office.sound.played, QStringList{office.dir.file(QStringLiteral("coming.wav"))});

        // The number on show rings: it is logged with its caller, the window is not refilled.
        session.ShowCallerDetails(QStringLiteral("13800138000"));
        notifier.PostIncomingCall(IncomingCall{"13800138000"});
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), 2, 5000);
        QCOMPARE(office.log().at(1).Number, QStringLiteral("13800138000"));
        QCOMPARE(office.log().at(1).Remark, QStringLiteral("张三"));
        // Three entries: the details, the unknown caller, and the details again. The ringing call
        // would be a fourth if it had filled the window anew, yet its remark above shows that the
        // customer's name was still at hand.
        QCOMPARE(presented, (QStringList{QStringLiteral("13800138000"), QStringLiteral("13912345678"),
                                         QStringLiteral("13800138000")}));
    }

    // A caller with the country code finds the customer stored without it; a
    // foreign caller keeps its international prefix; an extension finds nobody.
    void countryCodesAndForeignCallers()
    {
        Office office;
        CallNotifier notifier;
        CCallSession session(notifier, office.callLog, nullptr);
        QStringList shown;
        connect(&session.CallerInfo(), &CCallerInfo::presented, this,
                [&](const CallerPresentation &p) { shown << p.NumberText; });
        notifier.PostIncomingCall(IncomingCall{"+8613800138000"});
        // The plus sign turns into 00, so +14155552671 is logged as 0014155552671. Only China's
        // +86 is taken off.
        notifier.PostIncomingCall(IncomingCall{"+14155552671"});
        // The customer's number 13800138000 ends in these four digits. A lookup that compared only
        // the ends of numbers would wrongly find the contact.
        notifier.PostIncomingCall(IncomingCall{"8000"});
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), 3, 5000);
        QCOMPARE(office.log().at(0).Number, QStringLiteral("13800138000"));
        QCOMPARE(office.log().at(0).Remark, QStringLiteral("张三"));
        QCOMPARE(office.log().at(1).Number, QStringLiteral("0014155552671"));
        QCOMPARE(office.log().at(2).Number, QStringLiteral("8000"));
        QCOMPARE(office.log().at(2).Remark, session.CallerInfo().Lookup().NoMatchText());
        QCOMPARE(shown.value(0), QStringLiteral("13800138000"));
        // The note that the call is from abroad belongs to the displayed text only; the log entry
        // above holds the bare number.
        QCOMPARE(shown.value(1), QStringLiteral("0014155552671(国际来电)"));
    }

    // A carrier.dat that cannot be read costs the network names only: the
    // calls are shown and logged, and the user hears of it once, with the
    // first call, however often the source opens again.
    void unreadableNetworksToldOnce_data()
    {
        QTest::addColumn<QString>("carrier"); // what stands at carrier.dat
        QTest::addColumn<bool>("told");
        // No file at all is a normal state, not a failure: the names are left out and nothing is
        // reported.
        QTest::newRow("missing") << QStringLiteral("missing") << false;
        QTest::newRow("sound") << QStringLiteral("sound") << false;
        QTest::newRow("damaged") << QStringLiteral("damaged") << true;
        QTest::newRow("folder in its place") << QStringLiteral("folder") << true;
    }

    void unreadableNetworksToldOnce()
    {
        QFETCH(QString, carrier);
        QFETCH(bool, told);
        Office office;
        // One good record, used alone for the sound file and placed in front of the bad record for
        // the damaged one.
        const QByteArray mobile = "0138    \r" + toGbk(QStringLiteral("中国移动")) + "\r\n";
        if (carrier == QLatin1String("sound"))
            office.dir.write(QStringLiteral("carrier.dat"), mobile);
        else if (carrier == QLatin1String("damaged"))
            office.dir.write(QStringLiteral("carrier.dat"), mobile + "0133    \r" + QByteArray(300, 'x') + "\r\n");
        else if (carrier == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(office.dir.file(QStringLiteral("carrier.dat"))));
        CallNotifier notifier;
        CCallSession session(notifier, office.callLog, nullptr);
        QList<CallerProblem> problems;
        connect(&session.CallerInfo(), &CCallerInfo::problem, this,
                [&](const CallerProblem &problem) { problems << problem; });
        QStringList shown;
        connect(&session.CallerInfo(), &CCallerInfo::presented, this,
                [&](const CallerPresentation &p) { shown << p.NumberText; });
        notifier.PostIncomingCall(IncomingCall{"13800138000"});
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), 1, 5000);
        // Opening the source again gives the program a second chance to complain about the same
        // file, which is what makes the count of one report below meaningful.
        session.CallerInfo().ReopenSource();
        // A different number, so that the second call is presented as well and not just brought
        // forward.
        notifier.PostIncomingCall(IncomingCall{"13800138001"});
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), 2, 5000);
        QCOMPARE(shown.size(), 2);
        // With the damaged file the number stands alone, although its record 0138 is good and
        // comes first: a file that fails in part gives no names at all. With the sound file the
        // place is unknown because the session got no district table.
        QCOMPARE(shown[0], carrier == QLatin1String("sound") ? QStringLiteral("13800138000(中国移动, 归属地未知)")
                                                             : QStringLiteral("13800138000"));
        // The customer is found in each of the cases, whatever stands at carrier.dat.
        QCOMPARE(office.log().at(0).Remark, QStringLiteral("张三"));
        QCOMPARE(problems.size(), told ? 1 : 0);
        if (told) {
            QCOMPARE(problems[0].Kind, ProblemKind::Failure);
            QVERIFY2(problems[0].Text.startsWith(kNetworksUnreadable), qPrintable(problems[0].Text));
        }
        QVERIFY(office.boxes.shown.isEmpty());
    }

    // A source that cannot be opened is reported, nothing is shown, and the
    // next call tries again.
    void unopenableSourceIsReportedAndRetried()
    {
        // The file missing.db is never created, so opening the source has to fail instead of
        // making an empty database under that name.
        Office office("[QUERYTYPE]\r\nTYPE=2\r\n[DBSET]\r\nConnectString=Provider=SQLite;Data Source=missing.db\r\n");
        CallNotifier notifier;
        CCallSession session(notifier, office.callLog, nullptr);
        int presented = 0;
        connect(&session.CallerInfo(), &CCallerInfo::presented, this, [&] { ++presented; });
        QList<CallerProblem> problems;
        connect(&session.CallerInfo(), &CCallerInfo::problem, this,
                [&](const CallerProblem &problem) { problems << problem; });
        notifier.PostIncomingCall(IncomingCall{"13800138000"});
        QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 1, 5000);
        QCOMPARE(problems.first().Kind, ProblemKind::Failure);
        QVERIFY(problems.first().Text.contains(QStringLiteral("missing.db")));
        // The source must not count as open after a failed attempt; the next call then tries again
        // and brings a second report.
        QVERIFY(!session.CallerInfo().IsOpen());
        QCOMPARE(presented, 0);

        notifier.PostIncomingCall(IncomingCall{"13900000000"});
        QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 2, 5000);
        QCOMPARE(presented, 0);
        QVERIFY(office.boxes.shown.isEmpty());
    }

    // The customer database is out of reach: every call is in the log, with
    // a remark that says so, before its failure is reported (a box waits for a click).
    void callIsLoggedBeforeTheLookupFailureIsReported_data()
    {
        QTest::addColumn<QString>("source"); // what stands at customers.db
        QTest::addColumn<bool>("opens");     // the connection opens; the statement fails
        QTest::newRow("file missing") << QStringLiteral("missing") << false;
        QTest::newRow("folder in its place") << QStringLiteral("folder") << false;
        // SQLite does not read the file when the connection opens but at the first statement, so a
        // file full of rubbish opens and fails only then.
        QTest::newRow("corrupt file") << QStringLiteral("corrupt") << true;
        // An empty file is a valid SQLite database without tables. The connection opens, and the
        // statement fails because there is no Customer table.
        QTest::newRow("statement fails") << QStringLiteral("empty") << true;
    }

    void callIsLoggedBeforeTheLookupFailureIsReported()
    {
        QFETCH(QString, source);
        QFETCH(bool, opens);
        Office office(
            "[QUERYTYPE]\r\nTYPE=2\r\n[DBSET]\r\nConnectString=Provider=SQLite;Data Source=customers.db\r\n"
            "strSQL=select Name from Customer where Tel = '#NO#'\r\n[TABLESET]\r\nFIELDNUM=1\r\nFIELD0=Name\r\n");
        const QString db = office.dir.file(QStringLiteral("customers.db"));
        if (source == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(db));
        else if (source == QLatin1String("corrupt"))
            office.dir.write(QStringLiteral("customers.db"), QByteArray(4096, '\x5a'));
        else if (source == QLatin1String("empty"))
            office.dir.write(QStringLiteral("customers.db"), QByteArray()); // a database without tables

        QStringList order;
        QList<CallerProblem> problems;
        CallNotifier notifier;
        CCallSession session(notifier, office.callLog, nullptr);
        // Keeps the size of the log at the moment of each report, the only way to see afterwards
        // which of the two came first.
        connect(&session.CallerInfo(), &CCallerInfo::problem, this, [&](const CallerProblem &problem) {
            problems << problem;
            order << QStringLiteral("problem %1 with %2 in the log").arg(problem.Text).arg(office.log().size());
        });
        notifier.PostIncomingCall(IncomingCall{"13800138000"});
        // Posted without waiting for the first call, so a report made before its own call was
        // written, or after both, would show in the sizes noted above.
        notifier.PostIncomingCall(IncomingCall{"13900000000"});
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), 2, 5000);
        // Waits for at least two reports; the exact count is checked further down, where a third
        // report would fail at once instead of running into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(problems.size() >= 2, 5000);
        QCOMPARE(session.CallerInfo().IsOpen(), opens);

        const QList<CallLogRecord> log = office.log();
        QCOMPARE(log.at(0).Number, QStringLiteral("13800138000"));
        QCOMPARE(log.at(1).Number, QStringLiteral("13900000000"));
        // This remark keeps a failed lookup apart from a caller who was looked up and not found,
        // whose entry has the no-match text.
        for (const CallLogRecord &r : log)
            QCOMPARE(r.Remark, QStringLiteral("资料查询失败"));
        // One report per call, each only once that call was written; the
        // session itself opens no box.
        QCOMPARE(problems.size(), 2);
        // One entry in the log at the first report and two at the second: the second call is
        // handled only after the first has been both written and reported.
        QVERIFY2(order.at(0).endsWith(QLatin1String("with 1 in the log")), qPrintable(order.join(QLatin1Char('\n'))));
        QVERIFY2(order.at(1).endsWith(QLatin1String("with 2 in the log")), qPrintable(order.join(QLatin1Char('\n'))));
        QVERIFY(office.boxes.shown.isEmpty());
        if (opens) {
            // A statement that fails on an open connection has a kind and a fixed text of its own;
            // a source that does not open is a general failure whose text names the file.
            QCOMPARE(problems.at(0).Kind, ProblemKind::StatementFailed);
            QCOMPARE(problems.at(0).Text, QStringLiteral("数据库操作失败!"));
        } else {
            QCOMPARE(problems.at(0).Kind, ProblemKind::Failure);
            QVERIFY(problems.at(0).Text.contains(QStringLiteral("customers.db")));
        }
    }
};

QTEST_MAIN(TestCallSession)
#include "tst_callsession.moc"
