/*
 * Drives a GLib main context by hand. iterate() goes through GLib's prepare, query, poll, check
 * and dispatch steps, and rearm() turns the descriptors and timeout of the last query into Qt
 * socket notifiers and a timer. Those lead back to onActivity(), which does both again. runUntil()
 * repeats iterate() in a blocking loop without Qt's event loop, and busy_ keeps runs from nesting.
 */
#include "callid/line/sip/GlibContextPump.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <algorithm>

#include <fcntl.h>

namespace quorix {

namespace {
// Sources that stay ready get the event loop back after this many rounds.
constexpr int kMaxRounds = 32;
} // namespace

GlibContextPump::GlibContextPump(GMainContext *context, QObject *parent)
    : QObject(parent), context_(g_main_context_ref(context))
{
    fds_.resize(8);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &GlibContextPump::onActivity);
}

GlibContextPump::~GlibContextPump()
{
    // The notifiers are created without a parent, so the two tables own them.
    qDeleteAll(readers_);
    qDeleteAll(writers_);
    g_main_context_unref(context_);
}

void GlibContextPump::kick()
{
    if (kicked_)
        return;
    kicked_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the run, so that a kick made during it is queued anew; kicks made
            // before it merge into one.
            kicked_ = false;
            onActivity();
        },
        Qt::QueuedConnection);
}

void GlibContextPump::runReady() { onActivity(); }

void GlibContextPump::onActivity()
{
    // A source's dispatch may reach us again (a kick, a nested run): one at a time.
    if (busy_) {
        kick();
        return;
    }
    iterate(0);
    rearm();
}

void GlibContextPump::runUntil(int ms, const std::function<bool()> &done)
{
    if (busy_)
        return;
    QDeadlineTimer deadline(ms);
    // Waits are cut to 50 ms so that done() is asked again even when no descriptor stirs.
    while (!done() && !deadline.hasExpired())
        iterate(int(std::min<qint64>(deadline.remainingTime(), 50)));
    rearm();
}

void GlibContextPump::iterate(int waitMs)
{
    // Fails while another thread owns the context; nothing is run then.
    if (!g_main_context_acquire(context_))
        return;
    busy_ = true;
    for (int round = 0; round < kMaxRounds; ++round) {
        gint priority = 0;
        g_main_context_prepare(context_, &priority);
        gint timeout = -1;
        gint n = 0;
        // The query returns how many entries it needs; if that exceeds the array, the array grows
        // and the query is repeated.
        while ((n = g_main_context_query(context_, priority, &timeout, fds_.data(), gint(fds_.size()))) >
               gint(fds_.size()))
            fds_.resize(size_t(n));
        fdCount_ = n;
        timeout_ = timeout;
        // Only the first round may wait. With waitMs 50, a timeout of -1 (none) waits up to 50 ms
        // and a timeout of 20 up to 20 ms; later rounds just look.
        const int wait = round == 0 ? (timeout < 0 ? waitMs : std::min(timeout, waitMs)) : 0;
        g_poll(fds_.data(), guint(n), wait);
        if (screen_) {
            for (gint i = 0; i < n; ++i) {
                GPollFD &p = fds_[size_t(i)];
                if ((p.revents & G_IO_IN) != 0 && !screen_(p.fd))
                    p.revents &= ~G_IO_IN;
            }
        }
        if (!g_main_context_check(context_, priority, fds_.data(), n))
            break;
        g_main_context_dispatch(context_);
        // More may be ready after the last round; the queued kick carries on once other Qt events
        // have had their turn.
        if (round == kMaxRounds - 1)
            kick();
    }
    busy_ = false;
    g_main_context_release(context_);
}

void GlibContextPump::rearm()
{
    QHash<int, QSocketNotifier *> readers;
    QHash<int, QSocketNotifier *> writers;
    auto take = [this](QHash<int, QSocketNotifier *> &from, QHash<int, QSocketNotifier *> &to, int fd,
                       QSocketNotifier::Type type) {
        // Notifiers still needed move to the new table, so what stays in the old one is no longer
        // wanted.
        QSocketNotifier *n = from.take(fd);
        if (n == nullptr) {
            n = new QSocketNotifier(fd, type);
            connect(n, &QSocketNotifier::activated, this, &GlibContextPump::onActivity);
        }
        n->setEnabled(true);
        to.insert(fd, n);
    };
    for (int i = 0; i < fdCount_; ++i) {
        const GPollFD &p = fds_[size_t(i)];
        // Libraries open sockets without close-on-exec; a child process
        // holding one would keep the port taken after the line has closed.
        const int flags = ::fcntl(p.fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            ::fcntl(p.fd, F_SETFD, flags | FD_CLOEXEC);
        if (p.events & (G_IO_IN | G_IO_PRI | G_IO_HUP | G_IO_ERR))
            take(readers_, readers, p.fd, QSocketNotifier::Read);
        if (p.events & G_IO_OUT)
            take(writers_, writers, p.fd, QSocketNotifier::Write);
    }
    // Notifiers of descriptors that are gone; one of them may be signalling now.
    for (QSocketNotifier *n : std::as_const(readers_)) {
        n->setEnabled(false);
        n->deleteLater();
    }
    for (QSocketNotifier *n : std::as_const(writers_)) {
        n->setEnabled(false);
        n->deleteLater();
    }
    readers_ = std::move(readers);
    writers_ = std::move(writers);
    // A timeout of 0 runs the context again on the next turn of the event loop; a negative one
    // means no source is waiting for time to pass.
    if (timeout_ >= 0)
        timer_.start(timeout_);
    else
        timer_.stop();
}

} // namespace quorix
