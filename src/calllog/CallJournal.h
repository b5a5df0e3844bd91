#pragma once

#include "callid/CallOutcome.h"
#include "callid/PhoneNumber.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QSqlError;
class QSqlQuery;

namespace quorix {

// One call in the journal.
struct JournalCall {
    qint64 Id = 0;
    QDateTime Time;    // when it was shown (kept as UTC)
    QString LocalTime; // the same as shown on the desk, "yyyy-MM-dd hh:mm:ss"
    QString Line;
    QString Desk;    // host name of the desk that saw it
    QString Number;  // as received
    QString Dialled; // as dialled back
    QString District;
    bool Found = false; // a customer matched
    QString Remark;     // the name shown, or why none was
    QString CallerName; // the name the line sent
    CallOutcome Outcome = CallOutcome::Unknown;
    int RingSeconds = -1; // -1: not told
    QString Note;
    // The line's own identity for the call (a SIP Call-ID, an NCID server's
    // date, time, line and number), the same on every desk that saw it;
    // empty: the desk makes one. Read back by unsent() only.
    QString CallKey{};
    // How many changes of the call the shared journal has not heard yet, as
    // unsent() read them; 0 elsewhere.
    int Pending = 0;
    bool operator==(const JournalCall &) const = default;
};

// The call in the current row of `q`, whose first columns are id, time_utc,
// local_time, line, desk, number, dialled, district, found, remark,
// caller_name, outcome, ring_seconds and note, in this order.
JournalCall JournalCallOf(const QSqlQuery &q);
// The rows of `q` as (day, calls) and as calls per hour of the day: the day
// or the hour in the first column, the count in the second.
QList<QPair<QString, int>> CallsPerDayOf(QSqlQuery &q);
QList<int> CallsPerHourOf(QSqlQuery &q);

// Which calls a view of the journal takes.
struct JournalFilter {
    // Digits of the number, the customer's name or a note, anywhere in it.
    QString Search;
    QDateTime From; // invalid: open
    QDateTime To;   // not included; invalid: open
    QString Line;   // empty: every line
    QString Desk;   // empty: every desk
    bool MissedOnly = false;
    int Hour = -1; // 0-23: only calls in that hour of the day; -1: all day
};

// The order of a view; the time breaks ties, newest first.
enum class JournalOrder { Time, Number, Remark, Line, Desk, Outcome, Note };

// Whether the journal takes calls.
enum class JournalState {
    Writable,
    ReadOnlyNewer, // written by a newer version: read only
    Unusable,      // damaged, locked or not there
    ReadOnly,      // the file or its folder cannot be written (permissions, a read-only disk)
};

// Why the journal did not take a write: a passing condition (another program
// holds it, a read-only or full disk) or anything else.
enum class JournalFault { None, Busy, ReadOnly, Full, Other };

// What an import of Phone.Log did.
struct PhoneLogImport {
    int Imported = 0;
    int Skipped = 0; // damaged lines
};

// What the history window reads and edits of a journal, wherever it is kept.
class JournalView {
public:
    virtual ~JournalView() = default;
    virtual JournalState state() const = 0;
    // The user's text for a state other than Writable.
    virtual QString error() const = 0;
    virtual bool setNote(qint64 id, const QString &note, QString *error = nullptr) = 0;
    virtual qint64 count(const JournalFilter &filter = {}) const = 0;
    // Up to `limit` calls from `offset` in `order` (descending: newest, last first).
    virtual QList<JournalCall> fetch(const JournalFilter &filter, JournalOrder order, bool descending, qint64 offset,
                                     int limit) const = 0;
    // The calls of `filter` per local day ("yyyy-MM-dd") and per hour 0-23.
    virtual QList<QPair<QString, int>> callsPerDay(const JournalFilter &filter) const = 0;
    virtual QList<int> callsPerHour(const JournalFilter &filter) const = 0;
    // The lines and desks that calls came from, sorted.
    virtual QStringList lines() const = 0;
    virtual QStringList desks() const = 0;
};

// The call journal: every call with its details, kept in a database (an
// SQLite file on the desk, or a PostgreSQL database shared by an office). The
// schema carries its version; the program creates and upgrades it.
class CallJournal final : public JournalView {
public:
    ~CallJournal();
    CallJournal(const CallJournal &) = delete;
    CallJournal &operator=(const CallJournal &) = delete;

    static constexpr int kSchemaVersion = 3;
    static inline const QString kFileName = QStringLiteral("CallJournal.db");
    static inline const QString kUnusableText =
        QStringLiteral("来电记录库无法打开或已损坏，来电仍记入 Phone.Log。可在历史记录中从 Phone.Log 重建记录库。");
    static inline const QString kNewerText =
        QStringLiteral("来电记录库由较新版本的程序写入，本程序只能查看，不能写入；来电仍记入 Phone.Log。");
    static inline const QString kReadOnlyText =
        QStringLiteral("来电记录库是只读的（文件或文件夹不能写入），现在不能记入新来电；可以写入后自动补记。");
    // How long a write on the caller's way waits for another program that holds the journal.
    static constexpr int kDefaultBusyTimeoutMs = 3000;

    // The SQLite journal at `path`, created when missing (WAL mode). Never
    // null: a journal that cannot be used says so in state() and error().
    // `busyTimeoutMs`: how long a statement waits for another program that
    // holds the file (the opening itself waits kDefaultBusyTimeoutMs).
    static std::unique_ptr<CallJournal> openFile(const QString &path, int busyTimeoutMs = kDefaultBusyTimeoutMs);
    // A journal in memory, for a log that has no journal of its own.
    static std::unique_ptr<CallJournal> openMemory();

    JournalState state() const { return state_; }
    // The user's text for a state other than Writable.
    QString error() const { return error_; }
    QString path() const { return path_; }
    // Opens the file again (a read-only disk made writable, say): whether it takes calls now.
    bool reopen();
    // Why the last write failed (None after a write that worked).
    JournalFault lastFault() const { return fault_; }
    // Whether the file at `path` (or, when it is not there, its folder) can be written now.
    static bool writableFile(const QString &path);

    // Adds one call; its id in *id. False, with the reason in *error.
    bool add(const JournalCall &call, qint64 *id = nullptr, QString *error = nullptr);
    // Adds many calls in one transaction.
    bool addAll(const QList<JournalCall> &calls, QString *error = nullptr);
    bool setNote(qint64 id, const QString &note, QString *error = nullptr);
    bool setOutcome(qint64 id, CallOutcome outcome, int ringSeconds, QString *error = nullptr);
    // Removes every call.
    bool clear(QString *error = nullptr);

    // Adds calls that waited outside the journal, each under its own `keys`
    // entry, in one transaction: a call whose key is already in (added before
    // a crash took the waiting list's update) is not added again; its id is 0.
    bool addKept(const QList<JournalCall> &calls, const QStringList &keys, QList<qint64> *ids,
                 QString *error = nullptr);
    // The keys are no longer waiting anywhere: forgotten.
    bool forgetKept(const QStringList &keys);

    // Reads the calls of Phone.Log content into the journal, once: a journal
    // that was filled before takes nothing. Lines without a readable time or
    // without both separators are skipped and counted.
    bool importPhoneLogOnce(const QByteArray &phoneLog, PhoneLogImport *result, QString *error = nullptr);
    // Whether Phone.Log was read in already.
    bool phoneLogImported() const;

    qint64 count(const JournalFilter &filter = {}) const;
    // Up to `limit` calls from `offset` in `order` (descending: newest, last first).
    QList<JournalCall> fetch(const JournalFilter &filter, JournalOrder order, bool descending, qint64 offset,
                             int limit) const;
    // The calls of `filter` per local day ("yyyy-MM-dd") and per hour 0-23.
    QList<QPair<QString, int>> callsPerDay(const JournalFilter &filter) const;
    QList<int> callsPerHour(const JournalFilter &filter) const;
    // The lines and desks that calls came from, sorted.
    QStringList lines() const;
    QStringList desks() const;

    // Calls of this number's subscriber (SubscriberKey) in the local month of
    // `when`, and its latest note.
    int callsInMonth(const PhoneNumber &number, const QDateTime &when) const;
    QString latestNote(const PhoneNumber &number) const;

    // Calls added from now on wait to be sent to a shared journal (see
    // unsent()), and so does a call whose outcome changes.
    void setSharing(bool on) { sharing_ = on; }
    // Up to `limit` calls still to be sent, oldest first, with their CallKey.
    QList<JournalCall> unsent(int limit) const;
    qint64 unsentCount() const;
    // The calls, as unsent() read them, are in the shared journal now; one
    // that changed since waits for its next turn.
    bool markSent(const QList<JournalCall> &calls, QString *error = nullptr);

    // The key a stored number is compared and searched by: its subscriber's
    // dialled digits (SubscriberKey).
    static QString digitsOf(const QString &number);

private:
    // Gives calls written with an older key the dialled one, once.
    void rekeyNumbers();
    CallJournal();
    void openConnection();
    bool prepareSchema();
    // Brings a journal of an older version up to this one.
    // Adds the search index to a journal of version 2.
    bool upgradeSearch(int version);
    bool exec(const QString &sql, QString *error = nullptr);
    // Runs `statements` in one transaction: all of them or none.
    bool execAll(const QStringList &statements);
    // Inserts `calls` and runs `mark` (when given) in one transaction.
    bool insertAll(const QList<JournalCall> &calls, const QString &mark, QString *error);
    bool fail(QString *error, const QString &why);
    // The same, noting why the database refused.
    bool fail(QString *error, const QString &why, const QSqlError &cause);
    // Whether the search index makes reading all that `filter` takes quicker.
    bool narrows(const JournalFilter &filter) const;

    QString connection_;
    QString path_;
    JournalState state_ = JournalState::Unusable;
    QString error_;
    bool sharing_ = false;
    JournalFault fault_ = JournalFault::None;
    int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
    // Whether the search index is there and kept (an up-to-date schema).
    bool searchIndexed_ = false;
};

} // namespace quorix
