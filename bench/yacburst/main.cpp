// Calls per second through the YAC listener: a gateway on loopback sends a
// burst of calls, each over a connection of its own, one right after the
// other; timed from the first connection to the last record in the Phone.Log
// (listener, line service, telephony line, caller lookup over an address book,
// call log). Then how long a real call takes to pop up while hostile senders
// hold connections open, idle or writing a byte at a time, and connect again
// once closed: from its connection to the caller window, each call in turn.
//   bench_yacburst [calls per burst] [bursts] [idle] [slow] [real calls]
//   (default: 1000 3 1000 64 20)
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
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Connections that say nothing, or "@CALL" and then a byte every 200 ms,
// from a thread of their own; each one closed connects again.
class HostileSenders {
public:
    HostileSenders(quint16 port, int idle, int slow) : port_(port), idle_(idle), slow_(slow)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~HostileSenders()
    {
        stop_ = true;
        thread_.join();
    }
    int reconnects() const { return reconnects_; }

private:
    int connectOne() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        static_cast<void>(::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to));
        return fd;
    }
    void run()
    {
        const int n = idle_ + slow_;
        std::vector<int> fds(size_t(n), -1);
        std::vector<bool> greeted(size_t(n), false);
        QElapsedTimer sinceByte;
        sinceByte.start();
        while (!stop_) {
            for (int i = 0; i < n; ++i) {
                if (fds[size_t(i)] < 0) {
                    fds[size_t(i)] = connectOne();
                    greeted[size_t(i)] = false;
                }
            }
            std::vector<pollfd> polls(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                polls[size_t(i)] = {fds[size_t(i)], POLLIN, 0};
            ::poll(polls.data(), nfds_t(n), 50);
            const bool byteDue = sinceByte.elapsed() >= 200;
            for (int i = 0; i < n; ++i) {
                int &fd = fds[size_t(i)];
                char buffer[64];
                if ((polls[size_t(i)].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                    ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                    ::close(fd);
                    fd = -1;
                    ++reconnects_;
                    continue;
                }
                if (i < idle_)
                    continue;
                const char *bytes = greeted[size_t(i)] ? "3" : "@CALL";
                if ((byteDue || !greeted[size_t(i)]) &&
                    ::send(fd, bytes, std::strlen(bytes), MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
                    greeted[size_t(i)] = true;
            }
            if (byteDue)
                sinceByte.restart();
        }
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    const quint16 port_;
    const int idle_;
    const int slow_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reconnects_{0};
    std::thread thread_;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int bursts = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const int idle = argc > 3 ? QByteArray(argv[3]).toInt() : 1000;
    const int slow = argc > 4 ? QByteArray(argv[4]).toInt() : 64;
    const int realCalls = argc > 5 ? QByteArray(argv[5]).toInt() : 20;
    if (calls < 1 || bursts < 1 || idle < 0 || slow < 0 || realCalls < 1) {
        std::fprintf(stderr, "usage: bench_yacburst [calls per burst] [bursts] [idle] [slow] [real calls]\n");
        return 2;
    }
    // Both ends of every hostile connection live in this process.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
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
    char what[96];
    std::snprintf(what, sizeof what, "YAC burst of %d calls to the Phone.Log", calls);
    bench::print(what, f);
    std::printf("%-52s %8.0f calls/s (mean), %8.0f calls/s (best)\n", "", calls / (f.mean / 1000.0),
                calls / (f.min / 1000.0));
    std::fflush(stdout);

    // Real calls, one at a time, behind hostile senders.
    std::vector<double> waits;
    int lost = 0;
    int reconnects = 0;
    {
        HostileSenders hostile(yac->listeningPort(), idle, slow);
        QDeadlineTimer settle(3000);
        while (yac->connectionCount() < std::min(YacLineProvider::kMaxConnections, idle + slow) && !settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        for (int i = 0; i < realCalls; ++i) {
            const qsizetype expected = shown + 1;
            QElapsedTimer wait;
            wait.start();
            test::YacBurst real(yac->listeningPort(), {"@CALL客户~1" + QByteArray::number(3900000000LL + i)});
            QDeadlineTimer deadline(60000);
            while (shown < expected && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (shown < expected)
                ++lost;
            else
                waits.push_back(double(wait.nsecsElapsed()) / 1e6);
            // The next call comes a little later, into a line full again.
            QDeadlineTimer pause(300);
            while (!pause.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        reconnects = hostile.reconnects();
    }
    line.Close();
    std::sort(waits.begin(), waits.end());
    std::snprintf(what, sizeof what, "real call behind %d idle and %d slow senders", idle, slow);
    if (!waits.empty())
        std::printf("%-52s median %8.2f ms   min %8.2f   max %8.2f  (%d calls, %d hostile reconnects)\n", what,
                    waits[waits.size() / 2], waits.front(), waits.back(), int(waits.size()), reconnects);
    if (lost != 0) {
        std::fprintf(stderr, "real calls lost behind hostile senders: %d\n", lost);
        return 1;
    }
    if (!complete || failed != 0 || !boxes.shown.isEmpty()) {
        std::fprintf(stderr, "calls lost: %s, sends failed: %d, boxes: %lld\n", complete ? "no" : "yes", failed,
                     qlonglong(boxes.shown.size()));
        return 1;
    }
    return 0;
}
