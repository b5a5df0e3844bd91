/*
 * Appends database error messages to a file named after the current month, worked out at each
 * call, so the first message of a new month starts a new file.
 */
#include "database/DatabaseErrorLog.h"

#include "platform/Clock.h"
#include "platform/Gbk.h"

#include <QFile>

namespace quorix {

DatabaseErrorLog::DatabaseErrorLog(const QString &programDir) : programDir_(programDir)
{
    if (!programDir_.isEmpty() && !programDir_.endsWith(QLatin1Char('/')))
        programDir_.append(QLatin1Char('/'));
}

QString DatabaseErrorLog::path() const
{
    return programDir_ + QStringLiteral("PhoneLog") + currentDateTime().toString(QStringLiteral("yyyyMM")) +
           QStringLiteral(".log");
}

void DatabaseErrorLog::Append(const QString &message) const
{
    QFile f(path());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    // Breaks are replaced after conversion: in GBK no byte of a two-byte character equals CR or
    // LF.
    QByteArray text = toGbk(message);
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    f.write(toGbk(currentDateTime().toString(QStringLiteral("MM/dd/yyyy hh:mm:ss "))) + text + "\r\n");
}

} // namespace quorix
