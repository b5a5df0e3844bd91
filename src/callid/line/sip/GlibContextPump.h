#pragma once

#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

#include <glib.h>

class QSocketNotifier;

namespace quorix {

// Runs the sources of a private GLib main context from the Qt event loop:
// socket notifiers for its descriptors and a timer for its next timeout. The
// context can also be run on its own for a bounded time (shutting down) without
// running anything else of the program. The context's descriptors are not
// handed down to child processes the program starts.
class GlibContextPump final : public QObject {
    Q_OBJECT
public:
    // The context is referenced for the pump's lifetime.
    explicit GlibContextPump(GMainContext *context, QObject *parent = nullptr);
    ~GlibContextPump() override;
    GlibContextPump(const GlibContextPump &) = delete;
    GlibContextPump &operator=(const GlibContextPump &) = delete;

    // Runs what became ready, once control is back in the event loop.
    void kick();
    // Runs what is ready now and watches the context's descriptors from here on.
    void runReady();
    // Runs the context alone until done() or ms have passed.
    void runUntil(int ms, const std::function<bool()> &done);
    // Sees each readable descriptor before the context's sources do; false
    // when it has taken what was there and nothing is left for them.
    void setReadScreen(std::function<bool(int fd)> screen) { screen_ = std::move(screen); }

private:
    // Dispatches what is ready (waiting up to waitMs for the first); leaves
    // fds_/timeout_ describing what to wait for next.
    void iterate(int waitMs);
    void rearm();
    void onActivity();

    GMainContext *context_;
    std::vector<GPollFD> fds_;
    int fdCount_ = 0;
    int timeout_ = -1;
    bool busy_ = false;
    bool kicked_ = false;
    QHash<int, QSocketNotifier *> readers_;
    QHash<int, QSocketNotifier *> writers_;
    QTimer timer_;
    std::function<bool(int fd)> screen_;
};

} // namespace quorix
