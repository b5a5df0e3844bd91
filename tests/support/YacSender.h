#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <thread>

namespace quorix::test {

// A busy YAC gateway on loopback: from a thread of its own, sends each message
// over a connection of its own, one right after the other (connect, write,
// close), with blocking system sockets, so that the receiving event loop is
// free the whole time. Waits for the thread when destroyed.
class YacBurst {
public:
    YacBurst(quint16 port, QList<QByteArray> messages);
    ~YacBurst();
    YacBurst(const YacBurst &) = delete;
    YacBurst &operator=(const YacBurst &) = delete;

    bool done() const { return done_; }
    // Messages that could not be sent: no connection, or not all written.
    int failed() const { return failed_; }
    // The first failure, for the report.
    QString firstError() const;

private:
    void run();

    const quint16 port_;
    const QList<QByteArray> messages_;
    std::atomic<bool> done_{false};
    std::atomic<int> failed_{0};
    std::atomic<bool> errorSet_{false};
    QString firstError_;
    std::thread thread_;
};

} // namespace quorix::test
