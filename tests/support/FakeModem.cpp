/*
 * Plays a modem on the master side of a pseudo-terminal. One thread does all the reading and
 * writing of the master and also closes it on unplug. Test calls only change state under mutex_
 * and, where the thread has to act, write to an eventfd that ends its poll. Input is split at CR
 * into commands, each matched against the rules, and the answers join test text in one queue
 * ordered by due time. The thread signals changed_ whenever input arrives, a queued piece is out
 * or the terminal is gone, which is what the waiting calls sleep on.
 */
#include "support/FakeModem.h"

#include <QtGlobal>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace quorix::test {

FakeModem::FakeModem()
{
    // Raw mode passes bytes through unaltered. With the usual terminal settings CR would be
    // translated, and text sent by the modem would be echoed back to it as if it were a command.
    termios raw = {};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    raw.c_cflag |= CREAD | CLOCAL;
    char name[256] = {};
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    devicePath_ = QString::fromLocal8Bit(name);
    // A write to a full terminal must fail rather than block, because run() writes with mutex_
    // held and every test call would hang with it.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, since run() uses the descriptors set up above.
    thread_ = std::thread(&FakeModem::run, this);
}

FakeModem::~FakeModem()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The thread may be in a poll without a timeout, so setting stop_ alone would leave join()
    // waiting.
    wake();
    thread_.join();
    if (master_ >= 0)
        ::close(master_);
    ::close(slave_);
    ::close(wakeFd_);
}

void FakeModem::wake()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
}

void FakeModem::answer(const QByteArray &prefix, Answer answer)
{
    std::lock_guard lock(mutex_);
    // Newest first, so that the first match in handleCommand is the rule added last.
    rules_.prepend({prefix.toUpper(), answer});
}

void FakeModem::setDefaultAnswer(Answer answer)
{
    std::lock_guard lock(mutex_);
    defaultAnswer_ = answer;
}

void FakeModem::setEcho(bool on)
{
    std::lock_guard lock(mutex_);
    echo_ = on;
}

void FakeModem::setLateDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(mutex_);
    lateDelay_ = delay;
}

QByteArray FakeModem::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

QList<QByteArray> FakeModem::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

bool FakeModem::waitForCommands(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

void FakeModem::clearReceived()
{
    std::lock_guard lock(mutex_);
    received_.clear();
    partial_.clear();
    commands_.clear();
}

void FakeModem::queue(Clock::time_point due, const QByteArray &bytes)
{
    // Searches from the back and stops behind entries due at the same time, so equal times keep
    // their order of queuing. With entries due at 0, 10 and 20 ms, a new one for 10 goes between
    // the old 10 and the 20.
    auto at = outgoing_.end();
    while (at != outgoing_.begin() && std::prev(at)->due > due)
        --at;
    outgoing_.insert(at, Outgoing{due, bytes});
}

void FakeModem::send(const QByteArray &text)
{
    {
        std::lock_guard lock(mutex_);
        queue(Clock::now(), text);
    }
    wake();
}

void FakeModem::sendInPieces(const QByteArray &text, int pieceSize, std::chrono::milliseconds gap)
{
    {
        std::lock_guard lock(mutex_);
        // Ten bytes in pieces of 4 with a gap of 50 ms become 4 bytes now, 4 after 50 ms and 2
        // after 100 ms.
        auto due = Clock::now();
        for (qsizetype at = 0; at < text.size(); at += pieceSize) {
            queue(due, text.mid(at, pieceSize));
            due += gap;
        }
    }
    wake();
}

QByteArray FakeModem::callerIdBlock(const QByteArray &number)
{
    return QByteArrayLiteral("\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = ") + number + QByteArrayLiteral("\r\n\r\n");
}

FakeModem::Clock::time_point FakeModem::lastWriteAt() const
{
    std::lock_guard lock(mutex_);
    return lastWriteAt_;
}

bool FakeModem::waitUntilSent(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Unplugging ends the wait too, with true, as the queue is dropped then.
    return changed_.wait_for(lock, timeout, [&] { return outgoing_.empty() || unplugged_; });
}

void FakeModem::unplug()
{
    std::unique_lock lock(mutex_);
    // Only a request: run() closes the master itself, since it may be polling that descriptor at
    // this moment. The wait below lasts until it has done so.
    unplugged_ = true;
    lock.unlock();
    wake();
    lock.lock();
    changed_.wait(lock, [&] { return master_ < 0; });
}

// Runs with mutex_ held.
void FakeModem::handleCommand(const QByteArray &command)
{
    commands_.append(command);
    Answer reply = defaultAnswer_;
    const QByteArray upper = command.toUpper();
    for (const auto &rule : std::as_const(rules_)) {
        if (upper.startsWith(rule.first)) {
            reply = rule.second;
            break;
        }
    }
    const auto now = Clock::now();
    // Queued before the reply with the same due time, so it also leaves first.
    if (echo_ && reply != Answer::Nothing)
        queue(now, command + '\r');
    switch (reply) {
    case Answer::Ok:
        queue(now, QByteArrayLiteral("\r\nOK\r\n"));
        break;
    case Answer::Error:
        queue(now, QByteArrayLiteral("\r\nERROR\r\n"));
        break;
    case Answer::Late:
        queue(now + lateDelay_, QByteArrayLiteral("\r\nOK\r\n"));
        break;
    case Answer::EchoOnly:
    case Answer::Nothing:
        break;
    }
}

void FakeModem::run()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (unplugged_ && master_ >= 0) {
            ::close(master_);
            master_ = -1;
            outgoing_.clear();
            changed_.notify_all();
        }
        // Send what is due.
        bool blocked = false;
        // The front is the earliest entry, so the loop can stop at the first one not yet due.
        while (master_ >= 0 && !outgoing_.empty() && outgoing_.front().due <= Clock::now()) {
            QByteArray &bytes = outgoing_.front().bytes;
            const ssize_t written = ::write(master_, bytes.constData(), size_t(bytes.size()));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                blocked = true; // terminal full: try again shortly
                break;
            }
            // After a partial write the rest stays at the front, and lastWriteAt_ moves only when
            // the whole piece is out.
            bytes.remove(0, written);
            if (bytes.isEmpty()) {
                lastWriteAt_ = Clock::now();
                outgoing_.pop_front();
                changed_.notify_all();
            }
        }
        // Without queued text, sleep until input or a wake. Otherwise sleep until the front entry
        // is due, rounded up: 0.4 ms left gives 1, where 0 would make the loop spin.
        int timeout = -1;
        if (blocked)
            timeout = 10;
        else if (!outgoing_.empty())
            timeout = qMax(
                0, int(std::chrono::ceil<std::chrono::milliseconds>(outgoing_.front().due - Clock::now()).count()));
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {master_, POLLIN, 0}};
        const nfds_t count = master_ >= 0 ? 2 : 1;
        // Released so that tests can queue text during the poll. A wake that falls between here
        // and the poll is not lost, as the eventfd stays readable until it is read.
        lock.unlock();
        ::poll(fds, count, timeout);
        lock.lock();
        if (fds[0].revents & POLLIN) {
            quint64 value = 0;
            [[maybe_unused]] const ssize_t ignored = ::read(wakeFd_, &value, sizeof value);
        }
        if (count == 2 && master_ >= 0 && (fds[1].revents & POLLIN)) {
            char buffer[1024];
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            for (ssize_t i = 0; i < got; ++i) {
                received_.append(buffer[i]);
                if (buffer[i] == '\r') {
                    // partial_ outlives a single read, so a command arriving in several chunks is
                    // still handled whole.
                    handleCommand(partial_);
                    partial_.clear();
                } else {
                    partial_.append(buffer[i]);
                }
            }
            if (got > 0)
                changed_.notify_all();
        }
    }
}

} // namespace quorix::test
