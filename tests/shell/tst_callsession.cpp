#include "shell/CallSession.h"

#include "callid/TapiLine.h"
#include "callid/line/LocalLineService.h"
#include "callid/line/yac/YacLineProvider.h"
#include "calllog/CallLog.h"
#include "platform/Error.h"
#include "support/RecordingSound.h"
#include "support/TestSupport.h"

#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace quorix;

namespace {

// A program folder whose customers are an address book of one contact, and a
// line service whose one device is the YAC listener on a free loopback port.
struct Office {
    explicit Office(const QByteArray &quoria = "[QUERYTYPE]\r\nTYPE=1\r\n")
    {
        dir.write(QStringLiteral("sysset.ini"),
                  "[YAC]\r\nBIND=127.0.0.1\r\nPORT=0\r\n[ADDRBOOK]\r\nPATH=contacts.vcf\r\n");
        dir.write(QStringLiteral("Quoria.ini"), quoria);
        dir.write(QStringLiteral("contacts.vcf"), QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三\r\n"
                                                                 "TEL;TYPE=CELL:13800138000\r\nEND:VCARD\r\n")
                                                      .toUtf8());
        auto provider = std::make_unique<YacLineProvider>();
        yac = provider.get();
        service.addProvider(std::move(provider));
    }

    QList<CallLogRecord> log() const
    {
        try {
            return CCallLog().ReadCallRecords();
        } catch (const Error &) {
            return {};
        }
    }

    test::TempProgramDir dir;
    test::RecordingMessageBoxes boxes;
    test::RecordingSoundPlayer sound;
    LocalLineService service;
    YacLineProvider *yac = nullptr;
};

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
        CallNotifier notifier;
        CTAPILine line(office.service, notifier);
        QVERIFY(StartTapiLine(line));
        QVERIFY(line.SelectDevice(0));
        QVERIFY(line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM));
        CCallSession session(notifier, nullptr, nullptr);
        session.SetTapiLine(&line);
        session.SetActiveDevice(DeviceTelephonyLine);

        // What the window would be shown: the caller, before the sound and the log line.
        QStringList seen;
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

        sendYac(office.yac->listeningPort(), "@CALL张三~13800138000");
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), 1, 5000);
        QCOMPARE(office.log().first().Number, QStringLiteral("13800138000"));
        QCOMPARE(office.log().first().Remark, QStringLiteral("张三"));
        QCOMPARE(seen, (QStringList{QStringLiteral("presented 13800138000 张三 sounds=0 log=0"),
                                    QStringLiteral("shown 13800138000")}));
        QVERIFY(office.sound.played.contains(office.dir.file(QStringLiteral("coming.wav"))));
        QVERIFY(ringingStarted >= 1);

        // The same caller again comes forward but is neither looked up nor logged again.
        sendYac(office.yac->listeningPort(), "@CALL张三~13800138000");
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, 5000);
        QCOMPARE(seen.last(), QStringLiteral("shown 13800138000"));
        QCOMPARE(office.log().size(), 1);
        QCOMPARE(office.boxes.shown.size(), 0);
        line.Close();
    }

    // Details from the history are shown silently and logged; an unknown
    // caller is logged with the no-match text.
    void detailsAreSilentAndUnknownCallersLogged()
    {
        Office office;
        CallNotifier notifier;
        CCallSession session(notifier, nullptr, nullptr);
        session.ShowCallerDetails(QStringLiteral("13800138000"));
        notifier.PostIncomingCall(IncomingCall{"13912345678"});
        QTRY_COMPARE_WITH_TIMEOUT(office.log().size(), 2, 5000);
        QCOMPARE(office.log().at(0).Remark, QStringLiteral("张三"));
        QCOMPARE(office.log().at(1).Number, QStringLiteral("13912345678"));
        QCOMPARE(office.log().at(1).Remark, session.CallerInfo().Lookup().NoMatchText());
        QCOMPARE(office.sound.played, QStringList{office.dir.file(QStringLiteral("coming.wav"))});
    }

    // A source that cannot be opened is reported, nothing is shown, and the
    // next call tries again.
    void unopenableSourceIsReportedAndRetried()
    {
        Office office("[QUERYTYPE]\r\nTYPE=2\r\n[DBSET]\r\nConnectString=Provider=SQLite;Data Source=missing.db\r\n");
        CallNotifier notifier;
        CCallSession session(notifier, nullptr, nullptr);
        int presented = 0;
        connect(&session.CallerInfo(), &CCallerInfo::presented, this, [&] { ++presented; });
        notifier.PostIncomingCall(IncomingCall{"13800138000"});
        QTRY_COMPARE_WITH_TIMEOUT(office.boxes.shown.size(), 1, 5000);
        QVERIFY(office.boxes.shown.first().text.contains(QStringLiteral("missing.db")));
        QVERIFY(!session.CallerInfo().IsOpen());
        QCOMPARE(presented, 0);

        notifier.PostIncomingCall(IncomingCall{"13900000000"});
        QTRY_COMPARE_WITH_TIMEOUT(office.boxes.shown.size(), 2, 5000);
        QCOMPARE(presented, 0);
    }
};

QTEST_MAIN(TestCallSession)
#include "tst_callsession.moc"
