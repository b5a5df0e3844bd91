#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <utility>

namespace quorix {

// What the user said about a number. Kept as text ("骚扰" …) in the marks
// file, so the numbers below are never stored.
enum class CallerMark { None, Nuisance, Sales, Delivery, Blocked };

// "骚扰", "推销", "快递", "屏蔽"; empty for None.
QString MarkText(CallerMark mark);
// The mark a text names (blanks around it ignored); None for any other text.
CallerMark MarkFromText(QStringView text);
// The four marks, in the order they are offered.
QList<CallerMark> AllMarks();

// SettingsDir() + "Marks.csv".
QString MarksFilePath();

// Whether a modem picks up and at once hangs up a call from a number marked
// 屏蔽: HANGUP=1 in the [MARKS] section of sysset.ini; off otherwise.
bool HangUpBlockedCalls();
bool SetHangUpBlockedCalls(bool on);

// How a CSV import went.
struct MarksImport {
    int Imported = 0; // lines that set a mark
    int BadLines = 0; // lines with no number or no known mark (a header line is not counted)
};

// The marked numbers, in a small CSV file in the program folder ("号码,标记"
// lines, GBK like the other files there). Numbers are kept in the form they
// are dialled (DialledNumber), so +86, 0086 and the trunk 0 reach the same
// mark. The file is read once and kept in memory, shared by every CallerMarks
// of the process, and read again when it changes on disk; a change writes it
// whole. So the caller window and the history see each other's marks at once.
class CallerMarks {
public:
    // `fileName` empty: MarksFilePath() at each operation.
    explicit CallerMarks(QString fileName = QString()) : fileName_(std::move(fileName)) {}

    // The mark of the number; None when it has none, also when the file is
    // missing. A file that exists but cannot be read gives None with *error set.
    CallerMark MarkOf(const QString &number, QString *error = nullptr) const;

    // Reads the file into memory on a thread of its own (at start-up), so
    // that the first call does not wait for a large file.
    void Preload() const;

    // Every marked number (dialled form) with its mark, in file order.
    bool All(QList<std::pair<QString, CallerMark>> *out, QString *error) const;

    // Marks the number (None takes the mark away) and saves. False with the
    // user's text when the number has no digit or the file cannot be written.
    bool SetMark(const QString &number, CallerMark mark, QString *error);

    // Merges "number,mark" lines (UTF-8 or GBK, quoted fields allowed, an
    // optional header) into the marks and saves; a later line for the same
    // number wins. Bad lines are counted and skipped.
    bool Import(const QByteArray &csv, MarksImport *result, QString *error);
    bool ImportFile(const QString &path, MarksImport *result, QString *error);
    // The marks as CSV, header first, GBK, CR LF line ends.
    QByteArray ExportCsv(QString *error) const;
    bool ExportFile(const QString &path, QString *error) const;

    static inline const QString kFileError = QStringLiteral("号码标记文件无法打开或创建！");
    static inline const QString kNoNumber = QStringLiteral("号码中没有数字，无法标记。");

private:
    QString path() const;

    QString fileName_;
};

} // namespace quorix
