#include "calllog/CallLog.h"

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Gbk.h"

#include <QFile>

namespace quorix {
namespace {

const QByteArray kSeparator("-#-");

QByteArray oneLine(const QString &text)
{
    QByteArray bytes = toGbk(text);
    bytes.replace('\r', ' ');
    bytes.replace('\n', ' ');
    return bytes;
}

} // namespace

CCallLog::CCallLog(const QString &programDir) : programDir_(programDir)
{
    if (!programDir_.isEmpty() && !programDir_.endsWith(QLatin1Char('/')))
        programDir_.append(QLatin1Char('/'));
}

QString CCallLog::callLogPath() const { return programDir_ + QStringLiteral("Phone.Log"); }

QString CCallLog::databaseErrorLogPath() const
{
    return programDir_ + QStringLiteral("PhoneLog") + currentDateTime().toString(QStringLiteral("yyyyMM")) +
           QStringLiteral(".log");
}

void CCallLog::AppendCallRecord(const QString &number, const QString &remark) const
{
    QFile f(callLogPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        throw Error(kOpenError);
    QByteArray line = toGbk(currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    line += kSeparator + oneLine(number) + kSeparator + oneLine(remark) + "\r\n";
    f.write(line);
}

CallLogRecord CCallLog::ParseLine(const QByteArray &line)
{
    CallLogRecord r;
    const qsizetype first = line.indexOf(kSeparator);
    if (first < 0) {
        r.Time = fromGbk(line);
        return r;
    }
    r.Time = fromGbk(line.left(first));
    const qsizetype rest = first + kSeparator.size();
    const qsizetype second = line.indexOf(kSeparator, rest);
    if (second < 0) {
        r.Number = fromGbk(line.mid(rest));
        return r;
    }
    r.Number = fromGbk(line.mid(rest, second - rest));
    r.Remark = fromGbk(line.mid(second + kSeparator.size()));
    return r;
}

QList<CallLogRecord> CCallLog::ReadCallRecords() const
{
    QFile f(callLogPath());
    if (!f.open(QIODevice::ReadOnly))
        throw Error(kOpenError);
    return ParseRecords(f.readAll());
}

QList<CallLogRecord> CCallLog::ParseRecords(const QByteArray &data)
{
    QList<CallLogRecord> records;
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        const bool lastWithoutLf = end < 0;
        if (lastWithoutLf)
            end = data.size();
        qsizetype lineEnd = end;
        while (lineEnd > start && data[lineEnd - 1] == '\r')
            --lineEnd;
        const qsizetype length = lineEnd - start;
        if (length > kMaxLineBytes)
            break;
        if (!(lastWithoutLf && length == 0))
            records.append(ParseLine(data.mid(start, length)));
        start = end + 1;
    }
    return records;
}

void CCallLog::DeleteCallLog() const { QFile::remove(callLogPath()); }

void CCallLog::AppendDatabaseError(const QString &message) const
{
    QFile f(databaseErrorLogPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QByteArray line = toGbk(currentDateTime().toString(QStringLiteral("MM/dd/yyyy hh:mm:ss ")));
    line += oneLine(message) + "\r\n";
    f.write(line);
}

} // namespace quorix
