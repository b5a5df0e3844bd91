#include "calllog/CallLogStore.h"

#include "platform/Error.h"

namespace quorix {

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

} // namespace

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

} // namespace quorix
