#pragma once

#include "calllog/CallLog.h"
#include "platform/ProgramDir.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

namespace quorix {

// One call as it goes into the log: when it was shown, the number, the
// remark (the customer found, or why none was), and the line it came in on
// (empty when none).
struct CallLogEntry {
    QDateTime Time;
    QString Number;
    QString Remark;
    QString Line;
};

// Where the calls are kept. The call road writes to it, the history reads
// it; what lies behind (the Phone.Log file, a database) is the store's own.
class CallLogStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Writes one call. False, with the user's text in *error, when it could
    // not be written.
    virtual bool append(const CallLogEntry &entry, QString *error) = 0;

    // The calls shown from `from` up to (not including) `to`, in the order
    // they were written; an invalid bound leaves that side open. False, with
    // the user's text in *error, when the log cannot be read (also when none
    // has been written yet).
    virtual bool records(QList<CallLogRecord> *out, QString *error, const QDateTime &from = QDateTime(),
                         const QDateTime &to = QDateTime()) const = 0;

    // Removes every call; a log that is not there is already clear.
    virtual void clear() = 0;

Q_SIGNALS:
    // A call was written, as a record would read it back.
    void recordAdded(const quorix::CallLogRecord &record);
};

// The calls in "Phone.Log" in the program folder, line for line as it has
// always been written (the line is not part of its records).
class PhoneLogStore final : public CallLogStore {
    Q_OBJECT
public:
    explicit PhoneLogStore(const QString &programDir = ProgramDir(), QObject *parent = nullptr);

    bool append(const CallLogEntry &entry, QString *error) override;
    bool records(QList<CallLogRecord> *out, QString *error, const QDateTime &from = QDateTime(),
                 const QDateTime &to = QDateTime()) const override;
    void clear() override;

    QString path() const { return file_.callLogPath(); }

private:
    CCallLog file_;
};

} // namespace quorix
