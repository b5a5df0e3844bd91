#pragma once

#include "calllog/CallJournal.h"
#include "calllog/CallLog.h"
#include "calllog/JournalSpool.h"
#include "calllog/SharedJournal.h"
#include "platform/ProgramDir.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class QTimer;

namespace quorix {

// One call as it goes into the log: when it was shown, the number, the
// remark (the customer found, or why none was), and the line it came in on
// (empty when none); whether a customer matched, the name the line sent and
// the number's district as the caller window shows it.
struct CallLogEntry {
    QDateTime Time;
    QString Number;
    QString Remark;
    QString Line;
    bool Found = false;
    QString CallerName;
    QString District;
    // The line's own identity for the call (IncomingCall::CallKey); empty: none.
    QString CallKey{};
};

// Where the calls are kept. The call road writes to it, the history reads
// it; what lies behind (the Phone.Log file, a database) is the store's own.
class CallLogStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Writes one call. False, with the user's text in *error, when the user
    // has to hear of a problem: once when it starts (a call that could not be
    // written where it belongs says where it is kept instead), not at every
    // call while it lasts.
    virtual bool append(const CallLogEntry &entry, QString *error) = 0;

    // The calls shown from `from` up to (not including) `to`, in the order
    // they were written; an invalid bound leaves that side open. False, with
    // the user's text in *error, when the log cannot be read (also when none
    // has been written yet).
    virtual bool records(QList<CallLogRecord> *out, QString *error, const QDateTime &from = QDateTime(),
                         const QDateTime &to = QDateTime()) const = 0;

    // Removes every call; a log that is not there is already clear.
    virtual void clear() = 0;

    // The journal of the calls, when the store keeps one (null: none).
    virtual CallJournal *journal() { return nullptr; }
    // The journal's id of the call written last (0: none kept; below 0: the
    // call waits to go into the journal, setOutcome still finds it).
    virtual qint64 lastCallId() const { return 0; }
    // Records how the call `id` ended. False, with the user's text in *error,
    // when it could not be recorded.
    virtual bool setOutcome(qint64 id, CallOutcome outcome, int ringSeconds, QString *error);
    // The journal the history shows: the office's shared one where the desk
    // has one and it can be reached, else journal().
    virtual JournalView *historyJournal() { return journal(); }
    // Why the history shows another journal than the office's; empty: it does not.
    virtual QString historyNotice() const { return QString(); }

Q_SIGNALS:
    // A call was written, as a record would read it back.
    void recordAdded(const quorix::CallLogRecord &record);
    // How a call of the journal ended was recorded.
    void outcomeRecorded(qint64 id, quorix::CallOutcome outcome);
};

// The calls in "Phone.Log" in the program folder, line for line as it has
// always been written (the line is not part of its records).
class PhoneLogStore final : public CallLogStore {
    Q_OBJECT
public:
    explicit PhoneLogStore(const QString &programDir = UserDataDir(), QObject *parent = nullptr);

    // A call the file does not take waits in memory and is written, in its
    // place, before the next one or at the next try.
    bool append(const CallLogEntry &entry, QString *error) override;
    // Writes the call's line after those still waiting: true when the file
    // holds it now; false leaves it waiting, with the reason in *problem.
    bool write(const CallLogEntry &entry, QString *problem);
    // Calls still waiting for the file.
    qsizetype waiting() const { return waiting_.size(); }
    // How often waiting calls are tried again while no call comes.
    static constexpr int kRetryMs = 2000;
    bool records(QList<CallLogRecord> *out, QString *error, const QDateTime &from = QDateTime(),
                 const QDateTime &to = QDateTime()) const override;
    void clear() override;

    QString path() const { return file_.callLogPath(); }

private:
    // Writes what waits; false with the reason when the file does not take it.
    bool flush(QString *problem);

    CCallLog file_;
    QList<std::pair<CallLogRecord, QByteArray>> waiting_;
    QTimer *retry_;
    // The problem the user has heard of (empty: none).
    QString told_;
};

// Phone.Log as above, and beside it the call journal "CallJournal.db", filled
// once from an existing Phone.Log. Phone.Log is written first and stays the
// record of last resort: a journal that cannot be used loses no call.
// With [JOURNAL] in sysset.ini the calls go on from the journal to the
// office's shared journal, in the background, and the history shows that one.
class JournalCallLogStore final : public CallLogStore {
    Q_OBJECT
public:
    // When the journal is opened (and the calls waiting for the office sent
    // on): with the store, or when it is first used, which keeps the opening
    // of a database off a window's way to the screen.
    enum class Opening { AtOnce, OnFirstUse };

    explicit JournalCallLogStore(const QString &programDir = UserDataDir(), QObject *parent = nullptr,
                                 Opening opening = Opening::AtOnce);
    ~JournalCallLogStore() override;

    // Phone.Log, then the journal. A journal that another program holds, or
    // whose disk is full or read-only, does not hold up the call: the call
    // waits in CallJournal.spool beside it and goes in once it can. A
    // damaged journal is passed over until rebuilt. The user hears once what
    // failed and where the calls are kept.
    bool append(const CallLogEntry &entry, QString *error) override;
    // How long a call's write waits for another program that holds the journal.
    static constexpr int kCallBudgetMs = 50;
    // Calls waiting in the spool (0 without one).
    qsizetype waitingCalls() const;
    // Phone.Log's records, as PhoneLogStore reads them.
    bool records(QList<CallLogRecord> *out, QString *error, const QDateTime &from = QDateTime(),
                 const QDateTime &to = QDateTime()) const override;
    void clear() override;
    CallJournal *journal() override
    {
        ensureOpen();
        return journal_.get();
    }
    JournalView *historyJournal() override;
    QString historyNotice() const override { return historyNotice_; }
    // Sends the calls on to the office's journal; null without [JOURNAL].
    SharedJournalSender *sharedSender()
    {
        ensureOpen();
        return sender_.get();
    }

    QString phoneLogPath() const { return phoneLog_.path(); }
    // What reading Phone.Log into a new journal did.
    PhoneLogImport lastImport()
    {
        ensureOpen();
        return import_;
    }
    qint64 lastCallId() const override { return lastId_; }
    // The journal's own failure is told as append() tells it: once.
    bool setOutcome(qint64 id, CallOutcome outcome, int ringSeconds, QString *error) override;

    // Puts a journal that cannot be used aside (renamed, kept) and builds a
    // new one from Phone.Log. False, with the user's text, when that fails.
    bool rebuildJournal(QString *error);

private:
    void ensureOpen();
    void openJournal();
    void startSpool();
    // The user's text for a call that did not go where it belongs.
    QString problemText(bool logged, const QString &logProblem, bool journaled, bool kept, bool keptOnDisk) const;
    static constexpr qsizetype kMaxOpenCalls = 4096;
    void startSending();
    // What the office's journal says now (empty: all is well); told once by append.
    void setSharedProblem(const QString &text);

    PhoneLogStore phoneLog_;
    QString programDir_;
    bool opened_ = false;
    std::unique_ptr<CallJournal> journal_;
    PhoneLogImport import_;
    qint64 lastId_ = 0;
    // The calls written to this journal whose outcome may still come: after a
    // rebuild an id of the old journal would name another call.
    QSet<qint64> open_;
    bool told_ = false;
    // What the user has heard of: Phone.Log, the journal, calls in memory only.
    enum Told { LogTold = 1, JournalTold = 2, MemoryTold = 4 };
    int toldProblems_ = 0;
    std::unique_ptr<JournalSpool> spool_;
    // Why the calls in the spool wait.
    JournalFault keptFault_ = JournalFault::None;
    SharedJournalSettings shared_;
    std::unique_ptr<SharedJournalSender> sender_;
    std::unique_ptr<SharedJournal> sharedReader_;
    QString historyNotice_;
    QString sharedProblem_;
    bool sharedProblemTold_ = true;
};

} // namespace quorix
