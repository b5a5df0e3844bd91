#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace quorix {

// The session's request to end the program (SIGTERM at logout or shutdown,
// SIGHUP when the terminal goes), delivered as a signal of the event loop
// instead of killing the process, so that it can end as its own exit command
// does. One instance at a time; while it lives the signals are caught.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the signals could not be caught (they then end the process as before).
    bool isCatching() const { return catching_; }

Q_SIGNALS:
    // `signalNumber` arrived; told from the event loop.
    void endRequested(int signalNumber);

private:
    void readPending();

    std::unique_ptr<QSocketNotifier> notifier_;
    bool catching_ = false;
};

} // namespace quorix
