#include "calllog/CallerMarks.h"

#include "callid/PhoneNumber.h"
#include "platform/Gbk.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramDir.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace quorix {
namespace {

using MarkList = QList<std::pair<QString, CallerMark>>;

const QString kHeaderNumber = QStringLiteral("号码");
const QString kHeaderMark = QStringLiteral("标记");

// One CSV line into its fields: commas separate, double quotes enclose a
// field and "" stands for a quote inside one.
QStringList csvFields(QStringView line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields.append(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.append(field);
    return fields;
}

// UTF-8 when the bytes are (a BOM is dropped), GBK otherwise: what spreadsheet
// programs write.
QString decodeCsv(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? fromGbk(bytes) : text;
}

// The marks in a CSV text; bad lines counted in *bad.
MarkList parse(const QString &text, int *bad)
{
    MarkList marks;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        const QStringList fields = csvFields(line);
        if (fields.size() >= 2 && fields[0].trimmed() == kHeaderNumber && fields[1].trimmed() == kHeaderMark)
            continue;
        const PhoneNumber number = ParsePhoneNumber(fields[0]);
        const CallerMark mark = fields.size() >= 2 ? MarkFromText(fields[1]) : CallerMark::None;
        if (number.Kind == NumberKind::Empty || mark == CallerMark::None) {
            if (bad)
                ++*bad;
            continue;
        }
        marks.append({number.Dialled(), mark});
    }
    return marks;
}

void put(MarkList &marks, const QString &number, CallerMark mark)
{
    for (qsizetype i = 0; i < marks.size(); ++i) {
        if (marks[i].first == number) {
            if (mark == CallerMark::None)
                marks.removeAt(i);
            else
                marks[i].second = mark;
            return;
        }
    }
    if (mark != CallerMark::None)
        marks.append({number, mark});
}

// Reads the file; a missing file holds no marks.
bool read(const QString &path, MarkList *out, QString *error)
{
    out->clear();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = CallerMarks::kFileError;
        return false;
    }
    *out = parse(decodeCsv(file.readAll()), nullptr);
    return true;
}

QByteArray csv(const MarkList &marks)
{
    QString text = kHeaderNumber + QLatin1Char(',') + kHeaderMark + QStringLiteral("\r\n");
    for (const auto &[number, mark] : marks)
        text += number + QLatin1Char(',') + MarkText(mark) + QStringLiteral("\r\n");
    return toGbk(text);
}

bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = CallerMarks::kFileError;
        return false;
    }
    return true;
}

} // namespace

QString MarkText(CallerMark mark)
{
    switch (mark) {
    case CallerMark::Nuisance:
        return QStringLiteral("骚扰");
    case CallerMark::Sales:
        return QStringLiteral("推销");
    case CallerMark::Delivery:
        return QStringLiteral("快递");
    case CallerMark::Blocked:
        return QStringLiteral("屏蔽");
    case CallerMark::None:
        break;
    }
    return {};
}

CallerMark MarkFromText(QStringView text)
{
    const QStringView t = text.trimmed();
    for (const CallerMark mark : AllMarks()) {
        if (t == MarkText(mark))
            return mark;
    }
    return CallerMark::None;
}

QList<CallerMark> AllMarks()
{
    return {CallerMark::Nuisance, CallerMark::Sales, CallerMark::Delivery, CallerMark::Blocked};
}

QString MarksFilePath() { return SettingsDir() + QStringLiteral("Marks.csv"); }

bool HangUpBlockedCalls()
{
    return PrivateProfile::readInt(SystemSettingsFile(), QStringLiteral("MARKS"), QStringLiteral("HANGUP"), 0) == 1;
}

bool SetHangUpBlockedCalls(bool on)
{
    return PrivateProfile::writeString(SystemSettingsFile(), QStringLiteral("MARKS"), QStringLiteral("HANGUP"),
                                       on ? QStringLiteral("1") : QStringLiteral("0"));
}

QString CallerMarks::path() const { return fileName_.isEmpty() ? MarksFilePath() : fileName_; }

CallerMark CallerMarks::MarkOf(const QString &number, QString *error) const
{
    const PhoneNumber n = ParsePhoneNumber(number);
    if (n.Kind == NumberKind::Empty)
        return CallerMark::None;
    MarkList marks;
    if (!read(path(), &marks, error))
        return CallerMark::None;
    const QString key = n.Dialled();
    for (const auto &[marked, mark] : std::as_const(marks)) {
        if (marked == key)
            return mark;
    }
    return CallerMark::None;
}

bool CallerMarks::All(MarkList *out, QString *error) const { return read(path(), out, error); }

bool CallerMarks::save(const MarkList &marks, QString *error) const { return writeFile(path(), csv(marks), error); }

bool CallerMarks::SetMark(const QString &number, CallerMark mark, QString *error)
{
    const PhoneNumber n = ParsePhoneNumber(number);
    if (n.Kind == NumberKind::Empty) {
        if (error)
            *error = kNoNumber;
        return false;
    }
    MarkList marks;
    if (!read(path(), &marks, error))
        return false;
    put(marks, n.Dialled(), mark);
    return save(marks, error);
}

bool CallerMarks::Import(const QByteArray &bytes, MarksImport *result, QString *error)
{
    MarksImport r;
    const MarkList imported = parse(decodeCsv(bytes), &r.BadLines);
    r.Imported = int(imported.size());
    if (result)
        *result = r;
    MarkList marks;
    if (!read(path(), &marks, error))
        return false;
    for (const auto &[number, mark] : imported)
        put(marks, number, mark);
    return save(marks, error);
}

bool CallerMarks::ImportFile(const QString &fileName, MarksImport *result, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = kFileError;
        return false;
    }
    return Import(file.readAll(), result, error);
}

QByteArray CallerMarks::ExportCsv(QString *error) const
{
    MarkList marks;
    read(path(), &marks, error);
    return csv(marks);
}

bool CallerMarks::ExportFile(const QString &fileName, QString *error) const
{
    MarkList marks;
    if (!read(path(), &marks, error))
        return false;
    return writeFile(fileName, csv(marks), error);
}

} // namespace quorix
