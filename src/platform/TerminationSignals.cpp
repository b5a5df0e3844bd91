/*
 * Turns SIGTERM and SIGHUP into a Qt signal through a socket pair: the handler writes the signal
 * number as one byte, and a notifier on the other end has it read and emitted in the event loop.
 * Descriptors and earlier handlers are process-wide, so the destructor restores the handlers
 * before it closes the pair.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>

namespace quorix {
namespace {

// The handler may only write; the event loop reads the other end.
int wakeFds[2] = {-1, -1};
constexpr int kCaught[] = {SIGTERM, SIGHUP};
struct sigaction previous[std::size(kCaught)];

void onSignal(int signalNumber)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request to end: nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(wakeFds[0], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    // A second instance finds the descriptors taken and gets no notifier, so its destructor leaves
    // the first one's handlers alone.
    if (wakeFds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(wakeFds[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    catching_ = true;
    // sigaction stands before && so that it still runs for the second signal after the first has
    // failed.
    for (std::size_t i = 0; i < std::size(kCaught); ++i)
        catching_ = ::sigaction(kCaught[i], &action, &previous[i]) == 0 && catching_;
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier_)
        return;
    for (std::size_t i = 0; i < std::size(kCaught); ++i)
        ::sigaction(kCaught[i], &previous[i], nullptr);
    notifier_.reset();
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
    wakeFds[0] = wakeFds[1] = -1;
}

void TerminationSignals::readPending()
{
    unsigned char bytes[16];
    const ssize_t n = ::read(wakeFds[1], bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i)
        Q_EMIT endRequested(int(bytes[i]));
}

} // namespace quorix
