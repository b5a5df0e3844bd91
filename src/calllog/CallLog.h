#pragma once

#include "platform/ProgramDir.h"

#include <QList>
#include <QString>

namespace quorix {

// One line of the call log.
struct CallLogRecord {
    QString Time;
    QString Number;
    QString Remark;
    bool operator==(const CallLogRecord &) const = default;
};

// The call log "Phone.Log", GBK text with CR LF in the program folder. Every
// operation opens, works on and closes the file.
class CCallLog {
public:
    explicit CCallLog(const QString &programDir = UserDataDir());

    static inline const QString kOpenError = QStringLiteral("日志文件无法打开或创建！");
    static constexpr qsizetype kMaxLineBytes = 511;

    // Appends "time-#-number-#-remark" with one write in append mode, after a
    // line end when the file's last line has none. Throws Error(kOpenError)
    // when the file can be neither opened nor created. A line break inside the
    // number or the remark is written as a blank: one record is always one line.
    void AppendCallRecord(const QString &number, const QString &remark) const;
    // The same with the time text given.
    void AppendCallRecord(const QString &time, const QString &number, const QString &remark) const;
    // Appends whole record lines (RecordLine) with one write: all of them or,
    // when the disk takes only part (full, read-only), none; throws
    // Error(kOpenError) or Error(WriteErrorText(reason)).
    void AppendRecordLines(const QByteArray &lines) const;
    // "日志文件写入失败：" and the system's reason (errno).
    static QString WriteErrorText(int systemError);

    // One record as written, CR LF included: fields cut at a GBK character so
    // that the line stays within kMaxLineBytes (the remark first).
    static QByteArray RecordLine(const QString &time, const QString &number, const QString &remark);

    // The whole log in file order. Throws Error(kOpenError) when it cannot be
    // opened (a missing file included); never creates it. A line longer than
    // 511 bytes is passed over. A line with fewer than two "-#-" separators
    // fills the fields in order and leaves the rest empty: no separator gives
    // only a time, one separator a time and a number.
    QList<CallLogRecord> ReadCallRecords() const;

    // Deletes the call log; a failed or pointless deletion is ignored.
    void DeleteCallLog() const;

    QString callLogPath() const;

    // The records of call log content, read as ReadCallRecords reads the file.
    static QList<CallLogRecord> ParseRecords(const QByteArray &data);

    // Splits one line (without its line end) into a record.
    static CallLogRecord ParseLine(const QByteArray &line);

private:
    QString programDir_;
};

} // namespace quorix
