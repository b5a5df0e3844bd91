/*
 * Keeps the number of calls missed since a stored moment and signals when it changes. That moment
 * is loaded at construction, moved to now by historyOpened and used as the lower bound by recount,
 * which asks the journal afresh each time.
 */
#include "shell/MissedCalls.h"

#include "platform/Clock.h"
#include "platform/PrivateProfile.h"

namespace quorix {

MissedCalls::MissedCalls(CallLogStore &log, const QString &settingsFile, QObject *parent)
    : QObject(parent), log_(log), settingsFile_(settingsFile)
{
    const QString seen = PrivateProfile::readString(settingsFile_, kSection, kSeenKey, QString(), 64);
    // Missing or malformed text gives an invalid time.
    seen_ = QDateTime::fromString(seen, Qt::ISODate);
    connect(&log_, &CallLogStore::outcomeRecorded, this, [this](qint64, CallOutcome outcome) {
        if (outcome == CallOutcome::Missed)
            recount();
    });
    // Nobody can be connected to changed yet, so an owner reads count() for the starting value.
    recount();
}

bool MissedCalls::historyOpened()
{
    seen_ = currentDateTime().toUTC();
    const bool kept = PrivateProfile::writeString(settingsFile_, kSection, kSeenKey, seen_.toString(Qt::ISODateWithMs));
    recount();
    return kept;
}

void MissedCalls::recount()
{
    int count = 0;
    if (const CallJournal *journal = log_.journal(); journal && journal->state() != JournalState::Unusable) {
        JournalFilter missed;
        missed.MissedOnly = true;
        missed.From = seen_;
        count = int(journal->count(missed));
    }
    if (count == count_)
        return;
    count_ = count;
    Q_EMIT changed(count_);
}

} // namespace quorix
