// Calls per second through the YAC listener: a gateway on loopback sends a
// burst of calls, each over a connection of its own, one right after the
// other; timed from the first connection to the last record in the Phone.Log
// (listener, line service, telephony line, caller lookup over an address book,
// call log).
//   bench_yacburst [calls per burst] [bursts]    (default: 1000 3)
#include "Measure.h"

#include "callid/CallNotifications.h"
#include "callid/TapiLine.h"
#include "callid/line/LocalLineService.h"
#include "callid/line/yac/YacLineProvider.h"
#include "calllog/CallLogStore.h"
#include "platform/Error.h"
#include "shell/CallSession.h"
#include "support/RecordingSound.h"
#include "support/TestSupport.h"
#include "support/YacSender.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace quorix;

namespace {

qsizetype loggedCalls()
{
    try {
        return CCallLog().ReadCallRecords().size();
    } catch (const Error &) {
        return 0;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int bursts = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    if (calls < 1 || bursts < 1) {
        std::fprintf(stderr, "usage: bench_yacburst [calls per burst] [bursts]\n");
        return 2;
    }

    test::TempProgramDir dir;
    test::RecordingMessageBoxes boxes;
    test::RecordingSoundPlayer sound;
    dir.write(QStringLiteral("sysset.ini"), "[YAC]\r\nBIND=127.0.0.1\r\nPORT=0\r\n[ADDRBOOK]\r\nPATH=contacts.vcf\r\n");
    dir.write(QStringLiteral("Quoria.ini"), "[QUERYTYPE]\r\nTYPE=1\r\n");
    dir.write(
        QStringLiteral("contacts.vcf"),
        QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三\r\nTEL;TYPE=CELL:13800138000\r\nEND:VCARD\r\n").toUtf8());

    LocalLineService service;
    auto provider = std::make_unique<YacLineProvider>();
    YacLineProvider *yac = provider.get();
    service.addProvider(std::move(provider));
    CallNotifier notifier;
    CTAPILine line(service, notifier);
    if (!StartTapiLine(line) || !line.SelectDevice(0) || !line.Open(LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM)) {
        std::fprintf(stderr, "the YAC line does not open\n");
        return 1;
    }
    PhoneLogStore callLog;
    CCallSession session(notifier, callLog, nullptr);

    // The record is written before Show returns, right after `shown`.
    qsizetype shown = 0;
    QObject::connect(&session.CallerInfo(), &CCallerInfo::shown, &app, [&shown] { ++shown; });
    QTimer tick; // wakes the loop below to look at the sender
    tick.start(20);

    bool complete = true;
    int failed = 0;
    const bench::Figures f = bench::measure(bursts, [&](int run) {
        QList<QByteArray> messages;
        for (int i = 0; i < calls; ++i)
            messages << "@CALL客户~1" + QByteArray::number(3000000000LL + qint64(run) * calls + i);
        const qsizetype expected = shown + calls;
        test::YacBurst burst(yac->listeningPort(), messages);
        QDeadlineTimer deadline(600000);
        while (!(burst.done() && shown >= expected) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        complete = complete && shown == expected && loggedCalls() == expected;
        failed += burst.failed();
    });
    line.Close();

    char what[96];
    std::snprintf(what, sizeof what, "YAC burst of %d calls to the Phone.Log", calls);
    bench::print(what, f);
    std::printf("%-52s %8.0f calls/s (mean), %8.0f calls/s (best)\n", "", calls / (f.mean / 1000.0),
                calls / (f.min / 1000.0));
    if (!complete || failed != 0 || !boxes.shown.isEmpty()) {
        std::fprintf(stderr, "calls lost: %s, sends failed: %d, boxes: %lld\n", complete ? "no" : "yes", failed,
                     qlonglong(boxes.shown.size()));
        return 1;
    }
    return 0;
}
