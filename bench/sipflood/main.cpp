// The SIP line under an INVITE flood on loopback: a flooder sends INVITEs as
// fast as it can for a while, from an address that is not allowed, then from
// the allowed address (another port: the registrar's address spoofed), while
// the phone system rings the line with a real call every 2 s (sending
// each INVITE again until it rings, as phones do). Prints per flood the
// INVITEs sent and answered, the real calls that popped up out of those rung
// and the slowest of them, and the resident memory before, at its peak and
// after (right after, and once transactions of the flood have run out).
//   bench_sipflood [seconds per flood] [seconds after] [INVITEs per second]
//   (default: 20 40 8800; 0: as fast as the system takes them)
#include "Measure.h"

#include "callid/line/LocalLineService.h"
#include "callid/line/sip/SipLineProvider.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorix;

namespace {

QByteArray invite(quint16 linePort, const QByteArray &via, const QByteArray &id, const QByteArray &caller)
{
    const QByteArray target = "sip:8001@127.0.0.1:" + QByteArray::number(linePort);
    return "INVITE " + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + via + ";branch=z9hG4bK-" + id +
           "\r\nFrom: <sip:" + caller + "@127.0.0.1>;tag=f-" + id + "\r\nTo: <" + target + ">\r\nCall-ID: " + id +
           "\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// Sends INVITEs from `from` as fast as the system takes them, from a thread
// of its own, for `ms`.
class Flooder {
public:
    Flooder(const char *from, quint16 linePort, int ms, int rate)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &self.sin_addr);
        socklen_t length = sizeof self;
        if (::bind(fd_, reinterpret_cast<const sockaddr *>(&self), sizeof self) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&self), &length) != 0)
            return;
        const QByteArray via = QByteArray(from) + ':' + QByteArray::number(ntohs(self.sin_port));
        thread_ = std::thread([this, via, linePort, ms, rate] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(linePort);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QElapsedTimer t;
            t.start();
            char sink[2048];
            while (t.elapsed() < ms) {
                if (rate > 0 && sent_ > qint64(rate) * t.elapsed() / 1000) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                const QByteArray d = invite(linePort, via, "flood-" + QByteArray::number(sent_.load()), "666");
                if (::sendto(fd_, d.constData(), size_t(d.size()), 0, reinterpret_cast<const sockaddr *>(&to),
                             sizeof to) == d.size())
                    ++sent_;
                while (::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0)
                    ++answers_;
            }
        });
    }
    ~Flooder()
    {
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    void wait()
    {
        if (thread_.joinable())
            thread_.join();
    }
    long sent() const { return sent_; }
    long answers() const { return answers_; }

private:
    int fd_ = -1;
    std::atomic<long> sent_{0};
    std::atomic<long> answers_{0};
    std::thread thread_;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int floodSeconds = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    const int afterSeconds = argc > 2 ? QByteArray(argv[2]).toInt() : 40;
    const int rate = argc > 3 ? QByteArray(argv[3]).toInt() : 8800;
    if (floodSeconds < 1 || afterSeconds < 0 || rate < 0) {
        std::fprintf(stderr, "usage: bench_sipflood [seconds per flood] [seconds after] [INVITEs per second]\n");
        return 2;
    }

    // The line's port: one the system has just given out.
    quint16 linePort = 0;
    {
        QUdpSocket probe;
        probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
        linePort = probe.localPort();
    }
    test::TempProgramDir dir;
    dir.write(QStringLiteral("sysset.ini"), "[SIP]\r\nREGISTER=0\r\nUSER=8001\r\nBIND=127.0.0.1\r\nLOCALPORT=" +
                                                QByteArray::number(linePort) + "\r\nALLOW=127.0.0.1\r\n");
    LocalLineService service;
    auto provider = std::make_unique<SipLineProvider>();
    SipLineProvider *sip = provider.get();
    sip->setMaxRingTime(3000);
    service.addProvider(std::move(provider));
    if (sip->open() != 0) {
        std::fprintf(stderr, "the SIP line does not open on 127.0.0.1:%u\n", unsigned(linePort));
        return 1;
    }
    // The phone system: a real call every 2 s, its INVITE sent again every
    // 500 ms (up to 7 times) until it rings, cancelled once it rings.
    struct RealCall {
        QElapsedTimer since;
        int sends = 0;
        bool ringing = false;
        qint64 poppedMs = -1;
    };
    QHash<QByteArray, RealCall> real;
    QObject::connect(sip, &LineProvider::callerIdKnown, &app,
                     [&real](quint32, const QByteArray &, const QString &, const QString &, const QString &key) {
                         const auto it = real.find(key.mid(4).toLatin1());
                         if (it != real.end() && it->poppedMs < 0)
                             it->poppedMs = it->since.elapsed();
                     });
    QUdpSocket phone;
    phone.bind(QHostAddress(QHostAddress::LocalHost), 0);
    const QByteArray phoneVia = "127.0.0.1:" + QByteArray::number(phone.localPort());
    QObject::connect(&phone, &QUdpSocket::readyRead, &app, [&] {
        while (phone.hasPendingDatagrams()) {
            QByteArray d(qsizetype(phone.pendingDatagramSize()), '\0');
            d.truncate(qsizetype(std::max<qint64>(0, phone.readDatagram(d.data(), d.size()))));
            if (!d.startsWith("SIP/2.0 180"))
                continue;
            const qsizetype at = d.indexOf("Call-ID: ");
            const QByteArray id = d.mid(at + 9, d.indexOf('\r', at) - at - 9);
            const auto it = real.find(id);
            if (it == real.end() || it->ringing)
                continue;
            it->ringing = true;
            QByteArray cancel = invite(linePort, phoneVia, id, "13912345678");
            cancel.replace("INVITE sip:", "CANCEL sip:").replace("CSeq: 1 INVITE", "CSeq: 1 CANCEL");
            phone.writeDatagram(cancel, QHostAddress(QHostAddress::LocalHost), linePort);
        }
    });
    bool ringing = false;
    QElapsedTimer sinceRing;
    QTimer ring;
    QObject::connect(&ring, &QTimer::timeout, &app, [&] {
        if (ringing && (!sinceRing.isValid() || sinceRing.elapsed() >= 2000)) {
            sinceRing.restart();
            RealCall call;
            call.since.start();
            real.insert("real-" + QByteArray::number(real.size() + 1), call);
        }
        for (auto it = real.begin(); it != real.end(); ++it) {
            if (!it->ringing && it->sends < 7 && it->since.elapsed() >= 500LL * it->sends) {
                ++it->sends;
                phone.writeDatagram(invite(linePort, phoneVia, it.key(), "13912345678"),
                                    QHostAddress(QHostAddress::LocalHost), linePort);
            }
        }
    });
    ring.start(20);

    const auto runFor = [](int ms, double *peak) {
        QDeadlineTimer until(ms);
        while (!until.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            if (peak != nullptr)
                *peak = std::max(*peak, bench::residentMegabytes());
        }
    };
    runFor(1000, nullptr);
    std::printf("SIP line under an INVITE flood on loopback, %d s each (load: see uptime)\n", floodSeconds);
    for (const char *from : {"127.0.0.2", "127.0.0.1"}) {
        runFor(500, nullptr);
        const double before = bench::residentMegabytes();
        double peak = before;
        real.clear();
        ringing = true;
        sinceRing.invalidate();
        QElapsedTimer t;
        t.start();
        long sent = 0;
        long answers = 0;
        {
            Flooder flood(from, linePort, floodSeconds * 1000, rate);
            runFor(floodSeconds * 1000 + 200, &peak);
            flood.wait();
            sent = flood.sent();
            answers = flood.answers();
        }
        const double seconds = double(t.elapsed()) / 1000.0;
        ringing = false;
        runFor(4000, &peak);
        const double right = bench::residentMegabytes();
        runFor(afterSeconds * 1000, &peak);
        const double after = bench::residentMegabytes();
        int popped = 0;
        qint64 slowest = 0;
        for (const RealCall &call : std::as_const(real)) {
            if (call.poppedMs >= 0) {
                ++popped;
                slowest = std::max(slowest, call.poppedMs);
            }
        }
        std::printf("  flood from %-10s %9ld INVITEs (%7.0f/s), %6ld answered; real calls popped up %d of %d, "
                    "slowest after %lld ms\n",
                    from, sent, double(sent) / seconds, answers, popped, int(real.size()), qlonglong(slowest));
        std::printf("  %-21s resident MB: before %6.1f  peak %6.1f  after 4 s %6.1f  after %d s %6.1f\n", "", before,
                    peak, right, afterSeconds + 4, after);
        std::fflush(stdout);
    }
    sip->close();
    return 0;
}
