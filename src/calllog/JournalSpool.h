#pragma once

#include "calllog/CallJournal.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace quorix {

// The calls the journal did not take when they came (another program holds
// it, the disk is full or read-only), kept in order in a small file beside
// it and brought in from a thread of their own as soon as the journal takes
// them again: each exactly once, also across a crash or a restart, and never
// on the window's way. Calls kept while others wait go behind them.
class JournalSpool final : public QObject {
    Q_OBJECT
public:
    // Opens the journal the kept calls go into; called on the spool's own thread.
    using Opener = std::function<std::unique_ptr<CallJournal>()>;

    static inline const QString kFileName = QStringLiteral("CallJournal.spool");
    static constexpr int kBatch = 500;
    static constexpr int kFirstWaitMs = 100;
    static constexpr int kLongestWaitMs = 2000;

    // Calls left in `spoolPath` by an earlier run wait again at once.
    JournalSpool(const QString &spoolPath, Opener open, QObject *parent = nullptr);
    // Tries the journal a last time; what it still does not take stays in the file.
    ~JournalSpool() override;

    // Keeps a call (one line added to the file, no more: quick on the
    // window's thread); its ticket (above 0) names it for setOutcome.
    // *onDisk: whether the file holds every waiting call (false: the disk
    // refused, some are in memory only).
    qint64 keep(const JournalCall &call, bool *onDisk = nullptr);
    // How a kept call ended: still waiting, the call takes it; already in the journal, its row.
    void setOutcome(qint64 ticket, CallOutcome outcome, int ringSeconds);
    // Calls still waiting.
    qsizetype waiting() const { return waiting_.load(); }
    // Whether the last change of the waiting list reached the file.
    bool onDisk() const { return onDisk_.load(); }
    QString path() const { return path_; }
    // Tries the journal now instead of at the next turn.
    void retryNow();
    // Forgets the waiting calls (the user cleared the calls).
    void clear();

Q_SIGNALS:
    // Kept calls went into the journal.
    void added(int calls);
    // No call waits any more.
    void emptied();
    // The outcome of a kept call reached its row `id`.
    void outcomeRecorded(qint64 id, quorix::CallOutcome outcome);

private:
    struct Kept {
        QString Key; // the call's own key: added once
        qint64 Ticket = 0;
        JournalCall Call;
    };
    class Worker;

    // Under mutex_: adds a line to the file, or writes the whole list when
    // the file lacks some; whether the file holds the list now.
    bool addLineLocked(const QByteArray &line);
    // Under mutex_: writes the waiting list to the file (removes it when
    // empty); whether the file holds the list now.
    bool saveLocked();
    void load();

    QString path_;
    mutable QMutex mutex_;
    QList<Kept> kept_;
    // Kept calls already in the journal: their rows, for a late outcome.
    QHash<qint64, qint64> rows_;
    qint64 nextTicket_ = 1;
    std::atomic<qsizetype> waiting_{0};
    std::atomic<bool> onDisk_{true};
    QThread thread_;
    Worker *worker_;
};

} // namespace quorix
