#include "calllog/CallLogStore.h"

#include "platform/Error.h"

#include <QDir>
#include <QFile>

#include <utility>

namespace quorix {

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

} // namespace

// Phone.Log has no place for how a call ended: a store without a journal keeps nothing.
bool CallLogStore::setOutcome(qint64, CallOutcome, int, QString *) { return true; }

PhoneLogStore::PhoneLogStore(const QString &programDir, QObject *parent) : CallLogStore(parent), file_(programDir) {}

bool PhoneLogStore::append(const CallLogEntry &entry, QString *error)
{
    const QString time = entry.Time.toString(kTimeFormat);
    try {
        file_.AppendCallRecord(time, entry.Number, entry.Remark);
    } catch (const Error &e) {
        if (error)
            *error = e.message();
        return false;
    }
    Q_EMIT recordAdded(CallLogRecord{time, entry.Number, entry.Remark});
    return true;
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

void PhoneLogStore::clear() { file_.DeleteCallLog(); }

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
    startSending();
}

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
    journal_ = CallJournal::openFile(QDir(programDir_).filePath(CallJournal::kFileName));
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

bool JournalCallLogStore::append(const CallLogEntry &entry, QString *error)
{
    ensureOpen();
    lastId_ = 0;
    // A Phone.Log that cannot be written loses no call: the journal still
    // takes it, and the user hears of Phone.Log.
    QString logError;
    const bool logged = phoneLog_.append(entry, &logError);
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
    QString journalError;
    if (journal_->add(call, &lastId_, &journalError)) {
        told_ = false;
        // Calls that never hear their end are not kept for ever.
        if (open_.size() >= kMaxOpenCalls)
            open_.clear();
        open_.insert(lastId_);
        if (sender_)
            sender_->kick();
        if (!logged) {
            if (error)
                *error = logError;
            return false;
        }
        if (sharedProblemTold_)
            return true;
        // Kept here all the same; the user learns why the office does not see it yet.
        sharedProblemTold_ = true;
        if (error)
            *error = sharedProblem_;
        return false;
    }
    lastId_ = 0;
    if (!logged) {
        if (error)
            *error = logError;
        return false;
    }
    if (told_)
        return true;
    told_ = true;
    if (error)
        *error = journalError;
    return false;
}

bool JournalCallLogStore::setOutcome(qint64 id, CallOutcome outcome, int ringSeconds, QString *error)
{
    if (!open_.remove(id))
        return true;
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
    journal_->clear();
}

bool JournalCallLogStore::rebuildJournal(QString *error)
{
    ensureOpen();
    const QString path = journal_->path();
    // The sender's own connection must not follow the file put aside.
    sender_.reset();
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
    startSending();
    told_ = false;
    if (journal_->state() == JournalState::Writable)
        return true;
    if (error)
        *error = journal_->error();
    return false;
}

} // namespace quorix
