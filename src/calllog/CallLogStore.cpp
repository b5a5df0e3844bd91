#include "calllog/CallLogStore.h"

#include "platform/Error.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <utility>

namespace quorix {

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

} // namespace

// Phone.Log has no place for how a call ended: a store without a journal keeps nothing.
bool CallLogStore::setOutcome(qint64, CallOutcome, int, QString *) { return true; }

PhoneLogStore::PhoneLogStore(const QString &programDir, QObject *parent)
    : CallLogStore(parent), file_(programDir), retry_(new QTimer(this))
{
    retry_->setInterval(kRetryMs);
    connect(retry_, &QTimer::timeout, this, [this] {
        QString problem;
        if (flush(&problem))
            told_.clear();
    });
}

bool PhoneLogStore::flush(QString *problem)
{
    if (waiting_.isEmpty())
        return true;
    QByteArray lines;
    for (const auto &w : std::as_const(waiting_))
        lines += w.second;
    try {
        file_.AppendRecordLines(lines);
    } catch (const Error &e) {
        if (problem)
            *problem = e.message();
        if (!retry_->isActive())
            retry_->start();
        return false;
    }
    retry_->stop();
    const auto written = std::exchange(waiting_, {});
    for (const auto &w : written)
        Q_EMIT recordAdded(w.first);
    return true;
}

bool PhoneLogStore::write(const CallLogEntry &entry, QString *problem)
{
    const QString time = entry.Time.toString(kTimeFormat);
    waiting_.append(
        {CallLogRecord{time, entry.Number, entry.Remark}, CCallLog::RecordLine(time, entry.Number, entry.Remark)});
    return flush(problem);
}

bool PhoneLogStore::append(const CallLogEntry &entry, QString *error)
{
    QString problem;
    if (write(entry, &problem)) {
        told_.clear();
        return true;
    }
    if (problem == told_)
        return true;
    told_ = problem;
    if (error)
        *error = problem +
                 QStringLiteral(" 来电暂存在内存中，日志文件可以写入后自动补写；在此之前退出程序，这些来电将丢失。");
    return false;
}

bool PhoneLogStore::records(QList<CallLogRecord> *out, QString *error, const QDateTime &from, const QDateTime &to) const
{
    QList<CallLogRecord> all;
    try {
        all = file_.ReadCallRecords();
    } catch (const Error &e) {
        if (error)
            *error = e.message();
        return false;
    }
    if (!from.isValid() && !to.isValid()) {
        *out = std::move(all);
        return true;
    }
    out->clear();
    for (CallLogRecord &r : all) {
        // A line whose time cannot be read belongs to no range.
        const QDateTime t = QDateTime::fromString(r.Time, kTimeFormat);
        if (!t.isValid() || (from.isValid() && t < from) || (to.isValid() && t >= to))
            continue;
        out->append(std::move(r));
    }
    return true;
}

void PhoneLogStore::clear()
{
    // What still waited for the file goes too: the user cleared the calls.
    waiting_.clear();
    retry_->stop();
    file_.DeleteCallLog();
}

namespace {
// The running program's own data folder goes with its settings folder (the
// same folder, unless the program is a system install); any other folder
// holds its own sysset.ini.
QString settingsFileFor(const QString &dataDir)
{
    if (QDir(dataDir) == QDir(UserDataDir()))
        return SystemSettingsFile();
    return QDir(dataDir).filePath(QStringLiteral("sysset.ini"));
}
} // namespace

JournalCallLogStore::JournalCallLogStore(const QString &programDir, QObject *parent, Opening opening)
    : CallLogStore(parent), phoneLog_(programDir), programDir_(programDir)
{
    // A call written to Phone.Log is news whatever the journal does.
    connect(&phoneLog_, &CallLogStore::recordAdded, this, &CallLogStore::recordAdded);
    QString settingsProblem;
    shared_ = readSharedJournalSettings(settingsFileFor(programDir), &settingsProblem);
    setSharedProblem(settingsProblem);
    if (opening == Opening::AtOnce)
        ensureOpen();
}

void JournalCallLogStore::ensureOpen()
{
    if (std::exchange(opened_, true))
        return;
    openJournal();
    startSpool();
    startSending();
}

void JournalCallLogStore::startSpool()
{
    // A damaged journal takes nothing until it is rebuilt from Phone.Log, which holds its calls.
    if (spool_ || (journal_->state() != JournalState::Writable && journal_->state() != JournalState::ReadOnly))
        return;
    const QString path = journal_->path();
    const bool sharing = shared_.configured();
    spool_ = std::make_unique<JournalSpool>(QDir(programDir_).filePath(JournalSpool::kFileName), [path, sharing] {
        // Off the window's thread: a held file may be waited for a while.
        auto journal = CallJournal::openFile(path, 1000);
        journal->setSharing(sharing);
        return journal;
    });
    connect(spool_.get(), &JournalSpool::added, this, [this] {
        if (sender_)
            sender_->kick();
    });
    connect(spool_.get(), &JournalSpool::emptied, this, [this] {
        keptFault_ = JournalFault::None;
        toldProblems_ &= ~JournalTold;
        // The file takes calls again: so does the window's own connection.
        if (journal_ && journal_->state() == JournalState::ReadOnly)
            journal_->reopen();
    });
    connect(spool_.get(), &JournalSpool::outcomeRecorded, this, &CallLogStore::outcomeRecorded);
}

qsizetype JournalCallLogStore::waitingCalls() const { return spool_ ? spool_->waiting() : 0; }

JournalCallLogStore::~JournalCallLogStore() = default;

void JournalCallLogStore::startSending()
{
    if (!shared_.configured())
        return;
    sender_ = std::make_unique<SharedJournalSender>(journal_->path(), shared_);
    connect(sender_.get(), &SharedJournalSender::stateChanged, this,
            [this](JournalState, const QString &text) { setSharedProblem(text); });
    // What waited from the last time goes first.
    sender_->kick();
}

void JournalCallLogStore::setSharedProblem(const QString &text)
{
    if (text == sharedProblem_)
        return;
    sharedProblem_ = text;
    sharedProblemTold_ = text.isEmpty();
}

JournalView *JournalCallLogStore::historyJournal()
{
    ensureOpen();
    historyNotice_.clear();
    // A damaged journal of the desk's own is shown, to be rebuilt: it keeps the calls that wait.
    if (!shared_.configured() || journal_->state() == JournalState::Unusable)
        return journal_.get();
    if (!sharedReader_)
        sharedReader_ = std::make_unique<SharedJournal>(shared_);
    if (sharedReader_->connect() != JournalState::Unusable)
        return sharedReader_.get();
    // The office's journal is away: this desk's calls at least.
    historyNotice_ = sharedReader_->error() + QStringLiteral(" 现在显示本机的来电记录。");
    return journal_.get();
}

void JournalCallLogStore::openJournal()
{
    // Calls on the window's way wait for another program only a moment; the spool takes them then.
    journal_ = CallJournal::openFile(QDir(programDir_).filePath(CallJournal::kFileName), kCallBudgetMs);
    import_ = {};
    open_.clear();
    if (journal_->state() == JournalState::Writable && !journal_->phoneLogImported()) {
        QFile log(phoneLog_.path());
        QByteArray content;
        if (log.open(QIODevice::ReadOnly))
            content = log.readAll();
        journal_->importPhoneLogOnce(content, &import_);
    }
    // The desk's calls from before stay the desk's; the office gets what comes from now on.
    journal_->setSharing(shared_.configured());
}

namespace {

QString faultText(JournalFault fault)
{
    switch (fault) {
    case JournalFault::Busy:
        return QStringLiteral("来电记录库正被其他程序占用。");
    case JournalFault::ReadOnly:
        return QStringLiteral("来电记录库是只读的（文件或文件夹不能写入）。");
    case JournalFault::Full:
        return QStringLiteral("磁盘已满，来电记录库无法写入。");
    case JournalFault::None:
    case JournalFault::Other:
        break;
    }
    return QStringLiteral("来电记录库无法写入。");
}

// Whether the journal will take calls again by itself: they are kept meanwhile.
bool passing(JournalFault fault)
{
    return fault == JournalFault::Busy || fault == JournalFault::ReadOnly || fault == JournalFault::Full;
}

} // namespace

QString JournalCallLogStore::problemText(bool logged, const QString &logProblem, bool journaled, bool kept,
                                         bool keptOnDisk) const
{
    if (journaled) // Phone.Log alone failed
        return logProblem + QStringLiteral(" 来电已记入来电记录库，另暂存在内存中，Phone.Log 可以写入后自动补写。");
    if (!kept) {
        // A damaged journal or one of a newer version: Phone.Log is the record.
        const QString journalText =
            journal_->state() == JournalState::Writable ? CallJournal::kUnusableText : journal_->error();
        if (logged)
            return journalText;
        return logProblem + QStringLiteral(" 来电记录库也不能使用。来电暂存在内存中，Phone.Log 可以写入后自动补写；"
                                           "在此之前退出程序，这些来电将丢失。");
    }
    const QString why = faultText(keptFault_);
    const QString spool = JournalSpool::kFileName;
    if (logged && keptOnDisk)
        return why + QStringLiteral("来电已记入 Phone.Log，并暂存在 %1，记录库可以写入后自动补记。").arg(spool);
    if (logged)
        return why + QStringLiteral("来电已记入 Phone.Log，另暂存在内存中（%1 也无法写入），记录库可以写入后自动补记；"
                                    "在此之前退出程序，这些来电只留在 Phone.Log 中。")
                         .arg(spool);
    if (keptOnDisk)
        return logProblem + QLatin1Char(' ') + why +
               QStringLiteral("来电暂存在 %1，可以写入后自动补记到来电记录库和 Phone.Log。").arg(spool);
    return logProblem + QLatin1Char(' ') + why +
           QStringLiteral("来电暂存在内存中，可以写入后自动补记；在此之前退出程序，这些来电将丢失。");
}

bool JournalCallLogStore::append(const CallLogEntry &entry, QString *error)
{
    ensureOpen();
    lastId_ = 0;
    // Phone.Log first; a call it does not take waits for it in memory, and
    // the journal still takes it.
    QString logProblem;
    const bool logged = phoneLog_.write(entry, &logProblem);
    JournalCall call;
    call.Time = entry.Time;
    call.LocalTime = entry.Time.toString(kTimeFormat);
    call.Number = entry.Number;
    call.Remark = entry.Remark;
    call.Line = entry.Line;
    call.Found = entry.Found;
    call.CallerName = entry.CallerName;
    call.District = entry.District;
    call.CallKey = entry.CallKey;
    // A read-only journal made writable again takes calls again.
    if (journal_->state() == JournalState::ReadOnly && CallJournal::writableFile(journal_->path()))
        journal_->reopen();
    bool journaled = false;
    bool kept = false;
    bool keptOnDisk = true;
    const bool waiting = spool_ && spool_->waiting() > 0;
    if (journal_->state() == JournalState::Writable && !waiting) {
        // A moment at most (kCallBudgetMs): the window waits for this.
        journaled = journal_->add(call, &lastId_, nullptr);
        if (!journaled && passing(journal_->lastFault()))
            keptFault_ = journal_->lastFault();
        else if (!journaled)
            lastId_ = 0;
    } else if (journal_->state() == JournalState::ReadOnly) {
        keptFault_ = JournalFault::ReadOnly;
    }
    // Behind the calls that wait already, in their order.
    if (!journaled && spool_ && (waiting || passing(keptFault_))) {
        if (keptFault_ == JournalFault::None)
            keptFault_ = JournalFault::Busy;
        lastId_ = -spool_->keep(call, &keptOnDisk);
        kept = true;
    }
    if (journaled) {
        told_ = false;
        // Calls that never hear their end are not kept for ever.
        if (open_.size() >= kMaxOpenCalls)
            open_.clear();
        open_.insert(lastId_);
        if (sender_)
            sender_->kick();
    } else if (kept) {
        if (open_.size() >= kMaxOpenCalls)
            open_.clear();
        open_.insert(lastId_);
    }
    // Told once as it starts; a problem that ended is told again when it comes back.
    int now = 0;
    if (!logged)
        now |= LogTold;
    if (!journaled)
        now |= JournalTold;
    if ((kept && !keptOnDisk) || (!logged && !journaled && !kept))
        now |= MemoryTold;
    toldProblems_ &= now;
    const bool news = (now & ~toldProblems_) != 0;
    toldProblems_ |= now;
    if (news) {
        if (error)
            *error = problemText(logged, logProblem, journaled, kept, keptOnDisk);
        return false;
    }
    if (!journaled || sharedProblemTold_)
        return true;
    // Kept here all the same; the user learns why the office does not see it yet.
    sharedProblemTold_ = true;
    if (error)
        *error = sharedProblem_;
    return false;
}

bool JournalCallLogStore::setOutcome(qint64 id, CallOutcome outcome, int ringSeconds, QString *error)
{
    if (!open_.remove(id))
        return true;
    if (id < 0) {
        // Still in the spool, or brought in from it: the spool knows where.
        if (spool_)
            spool_->setOutcome(-id, outcome, ringSeconds);
        return true;
    }
    QString journalError;
    if (journal_->setOutcome(id, outcome, ringSeconds, &journalError)) {
        told_ = false;
        // The office hears the outcome too.
        if (sender_)
            sender_->kick();
        Q_EMIT outcomeRecorded(id, outcome);
        return true;
    }
    if (told_)
        return true;
    told_ = true;
    if (error)
        *error = journalError;
    return false;
}

bool JournalCallLogStore::records(QList<CallLogRecord> *out, QString *error, const QDateTime &from,
                                  const QDateTime &to) const
{
    return phoneLog_.records(out, error, from, to);
}

void JournalCallLogStore::clear()
{
    ensureOpen();
    phoneLog_.clear();
    if (spool_)
        spool_->clear();
    journal_->clear();
}

bool JournalCallLogStore::rebuildJournal(QString *error)
{
    ensureOpen();
    const QString path = journal_->path();
    // The sender's and the spool's own connections must not follow the file put aside.
    sender_.reset();
    spool_.reset();
    journal_.reset();
    if (QFile::exists(path)) {
        const QString aside = path + QStringLiteral(".damaged-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
        if (!QDir().rename(path, aside)) {
            openJournal();
            startSending();
            if (error)
                *error = CallJournal::kUnusableText;
            return false;
        }
        // What the write-ahead log held belongs to the file put aside.
        QFile::rename(path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
    }
    openJournal();
    startSpool();
    startSending();
    told_ = false;
    toldProblems_ = 0;
    if (journal_->state() == JournalState::Writable)
        return true;
    if (error)
        *error = journal_->error();
    return false;
}

} // namespace quorix
