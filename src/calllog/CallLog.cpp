#include "calllog/CallLog.h"

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Gbk.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcCallLog, "quorix.calllog")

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

QByteArray CCallLog::RecordLine(const QString &time, const QString &number, const QString &remark)
{
    // The reader takes lines of up to kMaxLineBytes; a longer field (a long
    // customer name) is cut at a character, the remark before the number.
    const QByteArray head = toGbk(time) + kSeparator;
    QByteArray numberBytes = oneLine(number);
    QByteArray remarkBytes = oneLine(remark);
    const qsizetype room = kMaxLineBytes - head.size() - kSeparator.size();
    numberBytes = truncateGbk(numberBytes, room);
    remarkBytes = truncateGbk(remarkBytes, room - numberBytes.size());
    return head + numberBytes + kSeparator + remarkBytes + "\r\n";
}

void CCallLog::AppendCallRecord(const QString &number, const QString &remark) const
{
    AppendCallRecord(currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), number, remark);
}

void CCallLog::AppendCallRecord(const QString &time, const QString &number, const QString &remark) const
{
    AppendRecordLines(RecordLine(time, number, remark));
}

QString CCallLog::WriteErrorText(int systemError)
{
    QString reason;
    switch (systemError) {
    case ENOSPC:
        reason = QStringLiteral("磁盘已满");
        break;
    case EDQUOT:
        reason = QStringLiteral("超出磁盘配额");
        break;
    case EROFS:
        reason = QStringLiteral("磁盘是只读的");
        break;
    case EACCES:
    case EPERM:
        reason = QStringLiteral("没有写入权限");
        break;
    default:
        reason = QString::fromLocal8Bit(std::strerror(systemError));
    }
    return QStringLiteral("日志文件写入失败：%1！").arg(reason);
}

void CCallLog::AppendRecordLines(const QByteArray &lines) const
{
    const QString path = callLogPath();
    QFile f(path);
    // Append mode and one write of the whole line: whatever stops the program,
    // the file holds whole lines, and another writer's lines are not overwritten.
    if (!f.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        throw Error(kOpenError);
    QByteArray bytes = lines;
    // A last line left without its line end (cut off, or written by hand)
    // would take this record in. The write itself goes to the end whatever
    // was read (append mode).
    const qint64 before = f.size();
    char last = '\n';
    if (before > 0 && f.seek(before - 1))
        f.getChar(&last);
    if (last != '\n')
        bytes.prepend("\r\n");
    const int fd = f.handle();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int why = n < 0 ? errno : ENOSPC;
        // Part of a line would read as a damaged record: the file goes back to whole lines.
        if (done > 0 && ::ftruncate(fd, before) != 0)
            qCWarning(lcCallLog, "Phone.Log: a cut line could not be taken back: %s", std::strerror(errno));
        throw Error(WriteErrorText(why));
    }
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
        if (length > kMaxLineBytes) {
            // Not a record this program writes; the ones after it still count.
            qCWarning(lcCallLog, "Phone.Log: line of %lld bytes at byte %lld passed over", qlonglong(length),
                      qlonglong(start));
        } else if (!(lastWithoutLf && length == 0)) {
            records.append(ParseLine(data.mid(start, length)));
        }
        start = end + 1;
    }
    return records;
}

void CCallLog::DeleteCallLog() const { QFile::remove(callLogPath()); }

} // namespace quorix
