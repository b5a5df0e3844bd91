#pragma once

#include "platform/ProgramDir.h"

#include <QString>

namespace quorix {

// The monthly database error log "PhoneLog<yyyymm>.log" in the program folder:
// GBK text with CR LF, one line per failed statement.
class DatabaseErrorLog {
public:
    explicit DatabaseErrorLog(const QString &programDir = UserDataDir());

    // Appends "mm/dd/yyyy hh:nn:ss message" to this month's log, in one write
    // in append mode, so that the file only ever holds whole lines; a line
    // break inside the message is written as a blank. Never throws and never
    // reports a failure.
    void Append(const QString &message) const;

    QString path() const; // for the current month

private:
    QString programDir_;
};

} // namespace quorix
