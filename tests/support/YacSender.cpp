/*
 * Sends the messages from a worker thread that starts in the constructor and is joined in the
 * destructor. A failed message is counted and the next one still goes out. The error text is a
 * plain string, written before done_ is set and read only after it, which keeps the two threads
 * apart.
 */
#include "support/YacSender.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorix::test {

// thread_ is declared last, so run() starts when the other members are already built.
YacBurst::YacBurst(quint16 port, QList<QByteArray> messages)
    : port_(port), messages_(std::move(messages)), thread_([this] { run(); })
{}

YacBurst::~YacBurst() { thread_.join(); }

QString YacBurst::firstError() const { return done_ ? firstError_ : QString(); }

void YacBurst::run()
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const QByteArray &message : messages_) {
        const char *failure = nullptr;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            failure = "socket";
        } else if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
            failure = "connect";
        } else {
            qsizetype sent = 0;
            while (sent < message.size()) {
                // A send may take only part of the message. MSG_NOSIGNAL turns a closed peer into
                // an EPIPE error instead of a SIGPIPE.
                const ssize_t n = ::send(fd, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    failure = "send";
                    break;
                }
                sent += n;
            }
        }
        if (failure != nullptr) {
            // Saved before building strings or closing can change errno.
            const int error = errno;
            ++failed_;
            if (!errorSet_.exchange(true))
                firstError_ =
                    QStringLiteral("%1: %2").arg(QLatin1String(failure), QString::fromLocal8Bit(std::strerror(error)));
        }
        if (fd >= 0)
            ::close(fd);
    }
    done_ = true;
}

} // namespace quorix::test
