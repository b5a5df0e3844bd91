/*
 * Keeps calls the journal refused in a list and in a file of JSON lines, and moves them into the
 * journal from a worker thread. keep and setOutcome change list and file under mutex_, then post
 * work to the Worker. Its drain copies a batch under the mutex, hands it to the journal with the
 * mutex free, and takes the calls out of the list and the file only after the journal accepted
 * them. Each call carries its own key, passed with it to addKept and released through forgetKept
 * once the file no longer lists it. A refused try is repeated after a growing wait.
 */
#include "calllog/JournalSpool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcSpool, "quorix.calllog.spool")

namespace quorix {

namespace {

// The file is the program's own: a line of UTF-8 JSON per kept call, oldest
// first, and one for each outcome told while its call waited.
QJsonObject toJson(const QString &key, const JournalCall &c)
{
    // The seconds go in as text because a JSON number is a double; fromJson reads them back with
    // toLongLong. An invalid time is written as 0.
    return QJsonObject{
        {QStringLiteral("key"), key},
        {QStringLiteral("time"), QString::number(c.Time.isValid() ? c.Time.toSecsSinceEpoch() : 0)},
        {QStringLiteral("local"), c.LocalTime},
        {QStringLiteral("line"), c.Line},
        {QStringLiteral("desk"), c.Desk},
        {QStringLiteral("number"), c.Number},
        {QStringLiteral("dialled"), c.Dialled},
        {QStringLiteral("district"), c.District},
        {QStringLiteral("found"), c.Found},
        {QStringLiteral("remark"), c.Remark},
        {QStringLiteral("callerName"), c.CallerName},
        {QStringLiteral("outcome"), int(c.Outcome)},
        {QStringLiteral("ringSeconds"), c.RingSeconds},
        {QStringLiteral("note"), c.Note},
        {QStringLiteral("callKey"), c.CallKey},
    };
}

JournalCall fromJson(const QJsonObject &o)
{
    JournalCall c;
    const qint64 secs = o.value(QStringLiteral("time")).toString().toLongLong();
    // 0 stands for a call kept without a valid time, so Time stays invalid instead of becoming
    // 1970.
    if (secs > 0)
        c.Time = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
    c.LocalTime = o.value(QStringLiteral("local")).toString();
    c.Line = o.value(QStringLiteral("line")).toString();
    c.Desk = o.value(QStringLiteral("desk")).toString();
    c.Number = o.value(QStringLiteral("number")).toString();
    c.Dialled = o.value(QStringLiteral("dialled")).toString();
    c.District = o.value(QStringLiteral("district")).toString();
    c.Found = o.value(QStringLiteral("found")).toBool();
    c.Remark = o.value(QStringLiteral("remark")).toString();
    c.CallerName = o.value(QStringLiteral("callerName")).toString();
    c.Outcome = CallOutcome(o.value(QStringLiteral("outcome")).toInt());
    // A line without the field reads as -1, so it is not taken for a call that rang 0 seconds.
    c.RingSeconds = o.value(QStringLiteral("ringSeconds")).toInt(-1);
    c.Note = o.value(QStringLiteral("note")).toString();
    c.CallKey = o.value(QStringLiteral("callKey")).toString();
    return c;
}

// Rows of kept calls remembered for a late outcome.
constexpr qsizetype kMaxRows = 4096;

} // namespace

// Runs on thread_ once moved there. The journal connection is opened, used and closed on that
// thread, and the owner's kept_ and rows_ are touched under owner_.mutex_ alone.
class JournalSpool::Worker final : public QObject {
public:
    // The timer is a child of the worker so that moveToThread takes it along; a timer can be
    // started and stopped only on its own thread.
    Worker(JournalSpool &owner, Opener open) : owner_(owner), open_(std::move(open)), retry_(new QTimer(this))
    {
        retry_->setSingleShot(true);
        QObject::connect(retry_, &QTimer::timeout, this, [this] { drain(); });
    }

    // Soon, unless a turn is already set.
    void schedule()
    {
        if (!retry_->isActive())
            retry_->start(0);
    }

    void drain()
    {
        // Works batch by batch until the list is empty or the journal refuses. A refusal leaves
        // the batch in the list and the file and sets the timer.
        retry_->stop();
        for (;;) {
            QList<Kept> batch;
            {
                QMutexLocker lock(&owner_.mutex_);
                // A copy, so addKept runs without the lock and keep need not wait for the
                // database. It also preserves what was sent, to be compared later with what the
                // list holds by then.
                batch = owner_.kept_.mid(0, kBatch);
            }
            if (batch.isEmpty()) {
                waitMs_ = 0;
                lastFault_ = JournalFault::None;
                Q_EMIT owner_.emptied();
                return;
            }
            if (!ready()) {
                later();
                return;
            }
            QList<JournalCall> calls;
            QStringList keys;
            for (const Kept &k : std::as_const(batch)) {
                calls.append(k.Call);
                keys.append(k.Key);
            }
            QList<qint64> ids;
            if (!journal_->addKept(calls, keys, &ids)) {
                // Logged only when the fault differs from the last one: ten tries against a busy
                // journal give one line.
                if (std::exchange(lastFault_, journal_->lastFault()) != journal_->lastFault())
                    qCInfo(lcSpool, "kept calls wait for the journal (fault %d)", int(journal_->lastFault()));
                // Held or full: the same connection tries again; read-only or
                // anything else: the file is opened afresh.
                if (journal_->lastFault() != JournalFault::Busy && journal_->lastFault() != JournalFault::Full)
                    journal_.reset();
                later();
                return;
            }
            struct Outcome {
                qint64 Id;
                JournalCall Call;
                bool Changed; // came while the call was on its way: not in its row yet
            };
            QList<Outcome> outcomes;
            bool saved = false;
            {
                QMutexLocker lock(&owner_.mutex_);
                // Only drain and clear take calls out: the batch is still at
                // the front, unless the user cleared the calls meanwhile.
                for (qsizetype i = 0; i < batch.size(); ++i) {
                    // After clear and a new keep, the front of the list may hold a call that was
                    // not in this batch. The key tells them apart, and the new call stays.
                    if (owner_.kept_.isEmpty() || owner_.kept_.first().Key != batch.at(i).Key)
                        continue;
                    const Kept now = owner_.kept_.takeFirst();
                    // value gives 0 where the list of ids is shorter. Such a call has left the
                    // list but has no row for a late outcome to go to.
                    const qint64 id = ids.value(i);
                    if (id <= 0)
                        continue;
                    // Bounds the memory: at 4096 rows the whole table is dropped, and a late
                    // outcome for one of those tickets then finds no row.
                    if (owner_.rows_.size() >= kMaxRows)
                        owner_.rows_.clear();
                    owner_.rows_.insert(now.Ticket, id);
                    // Example: the batch went out with Unknown and setOutcome changed the waiting
                    // call to Missed during addKept. The row still says Unknown, so the outcome is
                    // written to it below.
                    const bool changed = now.Call.Outcome != batch.at(i).Call.Outcome ||
                                         now.Call.RingSeconds != batch.at(i).Call.RingSeconds;
                    if (changed || now.Call.Outcome != CallOutcome::Unknown)
                        outcomes.append({id, now.Call, changed});
                }
                owner_.waiting_ = owner_.kept_.size();
                // Saved under the same lock that shortened the list; otherwise a line appended by
                // keep in between could be lost in the rewrite.
                saved = owner_.saveLocked();
            }
            // Once the file no longer lists them, their keys are not needed; a
            // file that could not be rewritten still lists them.
            if (saved)
                journal_->forgetKept(keys);
            // Done with the lock released: the mutex is not recursive, and a directly connected
            // slot calling keep would block on it for good.
            for (const Outcome &o : std::as_const(outcomes)) {
                if (o.Changed && !journal_->setOutcome(o.Id, o.Call.Outcome, o.Call.RingSeconds))
                    continue;
                Q_EMIT owner_.outcomeRecorded(o.Id, o.Call.Outcome);
            }
            Q_EMIT owner_.added(int(std::count_if(ids.cbegin(), ids.cend(), [](qint64 id) { return id > 0; })));
        }
    }

    void recordOutcome(qint64 id, CallOutcome outcome, int ringSeconds)
    {
        if (ready() && journal_->setOutcome(id, outcome, ringSeconds))
            Q_EMIT owner_.outcomeRecorded(id, outcome);
        else
            qCWarning(lcSpool, "the outcome of call %lld could not be recorded", qlonglong(id));
    }

    void close()
    {
        retry_->stop();
        journal_.reset();
    }

private:
    bool ready()
    {
        // A writable journal is used as it is, a read-only one is kept until its file can be
        // written, and anything else, null included, is replaced by a fresh opening.
        if (journal_ && journal_->state() == JournalState::Writable)
            return true;
        // A read-only file is opened again only once it can be written (opening reads it through).
        if (journal_ && journal_->state() == JournalState::ReadOnly)
            return CallJournal::writableFile(journal_->path()) && journal_->reopen();
        journal_ = open_();
        return journal_ && journal_->state() == JournalState::Writable;
    }

    void later()
    {
        // Waits 100, 200, 400, 800, 1600 and then 2000 ms at a time. drain sets the wait back to 0
        // when the list is empty.
        waitMs_ = waitMs_ == 0 ? kFirstWaitMs : std::min(waitMs_ * 2, kLongestWaitMs);
        retry_->start(waitMs_);
    }

    JournalSpool &owner_;
    Opener open_;
    QTimer *retry_;
    std::unique_ptr<CallJournal> journal_;
    int waitMs_ = 0;
    JournalFault lastFault_ = JournalFault::None;
};

// The worker gets no parent, since an object with a parent cannot be moved to another thread. load
// comes before thread_.start, so it can fill kept_ without the lock.
JournalSpool::JournalSpool(const QString &spoolPath, Opener open, QObject *parent)
    : QObject(parent), path_(spoolPath), worker_(new Worker(*this, std::move(open)))
{
    qRegisterMetaType<CallOutcome>();
    load();
    thread_.setObjectName(QStringLiteral("journal spool"));
    worker_->moveToThread(&thread_);
    thread_.start();
    if (waiting_ > 0)
        retryNow();
}

JournalSpool::~JournalSpool()
{
    // Posted work runs in order, so outcomes queued earlier are recorded before this. The call
    // blocks until the worker is gone and must not come from the worker's own thread. close also
    // stops a timer that drain may just have set.
    Worker *worker = worker_;
    // A last try; the connection goes on the thread that made it.
    QMetaObject::invokeMethod(
        worker_,
        [worker] {
            worker->drain();
            worker->close();
            delete worker;
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void JournalSpool::load()
{
    // No file means nothing waits. Tickets are not stored: calls get new ones in file order, so a
    // ticket is good for one run of the program only.
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    int unreadable = 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        // A line that does not parse gives an empty object, so key and ended are both empty and it
        // is counted as unreadable.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString key = o.value(QStringLiteral("key")).toString();
        const QString ended = o.value(QStringLiteral("ended")).toString();
        if (!key.isEmpty()) {
            kept_.append(Kept{key, nextTicket_++, fromJson(o)});
        } else if (!ended.isEmpty()) {
            // How a call ended, told while it waited.
            for (Kept &k : kept_) {
                // The call's line was written before its ended line, so the call is already in
                // kept_. With two ended lines for one key, the later one wins.
                if (k.Key == ended) {
                    k.Call.Outcome = CallOutcome(o.value(QStringLiteral("outcome")).toInt());
                    k.Call.RingSeconds = o.value(QStringLiteral("ringSeconds")).toInt(-1);
                }
            }
        } else {
            ++unreadable; // a line cut off by a crash
        }
    }
    if (unreadable > 0)
        qCWarning(lcSpool, "%s: %d unreadable lines passed over", qPrintable(path_), unreadable);
    waiting_ = kept_.size();
}

namespace {

// Appends with one write; a disk that takes only part of it gets the file back as it was.
bool appendWhole(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat st {};
    // -1 when the size is unknown; the file is then not cut back.
    const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    const bool whole = done == bytes.size();
    // Example: at 900 bytes, a line of 120 gets 50 written before the disk is full; the file goes
    // back to 900. A piece left behind would run into the next line and spoil that one too.
    if (!whole && done > 0 && before >= 0 && ::ftruncate(fd, before) != 0)
        qCWarning(lcSpool, "%s: a cut line stays (it is passed over when read)", qPrintable(path));
    // close comes first so that the descriptor is released on failure as well; an error reported
    // by close counts as not written.
    return ::close(fd) == 0 && whole;
}

// The compact form has no line breaks and escapes those inside texts, so one object is one line,
// as load expects.
QByteArray lineOf(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'; }

} // namespace

// The caller must have changed kept_ already: when the file lacks something, the whole list is
// written and `line` itself is not used.
bool JournalSpool::addLineLocked(const QByteArray &line)
{
    // A file that missed a line is written whole again.
    const bool held = onDisk_ ? appendWhole(path_, line) : saveLocked();
    onDisk_ = held;
    return held;
}

bool JournalSpool::saveLocked()
{
    if (kept_.isEmpty()) {
        const bool gone = !QFile::exists(path_) || QFile::remove(path_);
        onDisk_ = gone;
        return gone;
    }
    QByteArray bytes;
    for (const Kept &k : std::as_const(kept_))
        bytes += lineOf(toJson(k.Key, k.Call));
    // A new file put in place of the old in one step: the old one or the new
    // one, never half of it.
    const QString next = path_ + QStringLiteral(".new");
    // appendWhole adds to a file that exists, so a leftover from an interrupted save would end up
    // in front of the new list.
    QFile::remove(next);
    const bool saved = appendWhole(next, bytes) &&
                       ::rename(QFile::encodeName(next).constData(), QFile::encodeName(path_).constData()) == 0;
    if (!saved)
        QFile::remove(next);
    onDisk_ = saved;
    return saved;
}

qint64 JournalSpool::keep(const JournalCall &call, bool *onDisk)
{
    qint64 ticket = 0;
    {
        QMutexLocker lock(&mutex_);
        ticket = nextTicket_++;
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Into the list before the file, because addLineLocked may write the whole list. A call
        // the disk refuses still waits in memory.
        kept_.append(Kept{key, ticket, call});
        waiting_ = kept_.size();
        const bool held = addLineLocked(lineOf(toJson(key, call)));
        if (onDisk)
            *onDisk = held;
    }
    retryNow();
    return ticket;
}

void JournalSpool::setOutcome(qint64 ticket, CallOutcome outcome, int ringSeconds)
{
    qint64 id = 0;
    {
        QMutexLocker lock(&mutex_);
        // drain moves a call from kept_ to rows_ under this same lock, so the outcome cannot slip
        // between the two.
        for (Kept &k : kept_) {
            if (k.Ticket == ticket) {
                k.Call.Outcome = outcome;
                k.Call.RingSeconds = ringSeconds;
                addLineLocked(lineOf(QJsonObject{{QStringLiteral("ended"), k.Key},
                                                 {QStringLiteral("outcome"), int(outcome)},
                                                 {QStringLiteral("ringSeconds"), ringSeconds}}));
                return;
            }
        }
        // take removes the entry, so a ticket passes on one late outcome; a second one, or an
        // unknown ticket, gives 0 and ends here.
        id = rows_.take(ticket);
    }
    if (id <= 0)
        return;
    Worker *worker = worker_;
    QMetaObject::invokeMethod(
        worker_, [worker, id, outcome, ringSeconds] { worker->recordOutcome(id, outcome, ringSeconds); },
        Qt::QueuedConnection);
}

void JournalSpool::clear()
{
    QMutexLocker lock(&mutex_);
    // A batch already on its way is not stopped; drain sees from the keys that its calls are gone
    // from the list.
    kept_.clear();
    waiting_ = 0;
    saveLocked();
}

void JournalSpool::retryNow()
{
    // Posted, because the timer belongs to the worker's thread; the caller returns at once.
    Worker *worker = worker_;
    QMetaObject::invokeMethod(
        worker_, [worker] { worker->schedule(); }, Qt::QueuedConnection);
}

} // namespace quorix
