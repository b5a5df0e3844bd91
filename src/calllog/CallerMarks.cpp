#include "calllog/CallerMarks.h"

#include "callid/PhoneNumber.h"
#include "platform/Gbk.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramDir.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QStringDecoder>

#include <memory>
#include <sys/stat.h>
#include <thread>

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

// What a file looked like when it was read: a change of any of these is a
// new file (a save by another window replaces it under a new inode).
struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const QString &path)
{
    struct stat st {};
    FileStamp stamp;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = st.st_size;
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stamp.inode = st.st_ino;
    stamp.device = st.st_dev;
    return stamp;
}

// The marks of one file, read once and read again only when the file
// changed; shared by every CallerMarks of the process that names it.
struct MarksCache {
    QMutex mutex;
    bool loaded = false;
    FileStamp stamp;
    // File order; a removed number stays as a gap (None) until the next save.
    MarkList marks;
    // Each number's first place in `marks`: a lookup reads the file from its top.
    QHash<QString, qsizetype> index;
    qsizetype gaps = 0;
    bool twice = false; // some number is listed more than once

    void set(MarkList list)
    {
        marks = std::move(list);
        index.clear();
        gaps = 0;
        index.reserve(marks.size());
        // Backwards: a number listed twice keeps its first place.
        for (qsizetype i = marks.size() - 1; i >= 0; --i)
            index.insert(marks[i].first, i);
        twice = index.size() < marks.size();
    }
    void put(const QString &number, CallerMark mark)
    {
        const auto it = index.constFind(number);
        if (it != index.cend()) {
            const qsizetype at = *it;
            if (mark == CallerMark::None) {
                marks[at].second = CallerMark::None;
                index.erase(it);
                ++gaps;
                // A number the file lists twice (written by hand) is found at its next place.
                for (qsizetype i = at + 1; twice && i < marks.size(); ++i) {
                    if (marks[i].first == number && marks[i].second != CallerMark::None) {
                        index.insert(number, i);
                        break;
                    }
                }
            } else {
                marks[at].second = mark;
            }
            return;
        }
        if (mark == CallerMark::None)
            return;
        index.insert(number, marks.size());
        marks.append({number, mark});
    }
    // The marks as saved: without the gaps.
    MarkList saved() const
    {
        if (gaps == 0)
            return marks;
        MarkList list;
        list.reserve(marks.size() - gaps);
        for (const auto &m : marks) {
            if (m.second != CallerMark::None)
                list.append(m);
        }
        return list;
    }
};

std::shared_ptr<MarksCache> cacheFor(const QString &path)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<MarksCache>> caches;
    QMutexLocker lock(&mutex);
    std::shared_ptr<MarksCache> &cache = caches[path];
    if (!cache)
        cache = std::make_shared<MarksCache>();
    return cache;
}

// Brings the cache up to the file (under its mutex); a missing file holds no marks.
bool load(MarksCache &cache, const QString &path, QString *error)
{
    const FileStamp stamp = stampOf(path);
    if (cache.loaded && stamp == cache.stamp)
        return true;
    cache.loaded = false;
    if (!stamp.exists) {
        cache.set({});
        cache.loaded = true;
        cache.stamp = stamp;
        return true;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = CallerMarks::kFileError;
        return false;
    }
    cache.set(parse(decodeCsv(file.readAll()), nullptr));
    cache.loaded = true;
    cache.stamp = stamp;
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
    const auto cache = cacheFor(path());
    QMutexLocker lock(&cache->mutex);
    if (!load(*cache, path(), error))
        return CallerMark::None;
    const auto it = cache->index.constFind(n.Dialled());
    return it == cache->index.cend() ? CallerMark::None : cache->marks.at(*it).second;
}

void CallerMarks::Preload() const
{
    // The thread holds the cache itself: it outlives this object.
    std::thread([file = path(), cache = cacheFor(path())] {
        QMutexLocker lock(&cache->mutex);
        load(*cache, file, nullptr);
    }).detach();
}

bool CallerMarks::All(MarkList *out, QString *error) const
{
    out->clear();
    const auto cache = cacheFor(path());
    QMutexLocker lock(&cache->mutex);
    if (!load(*cache, path(), error))
        return false;
    *out = cache->saved();
    return true;
}

namespace {

// Saves the cache's marks; the cache then stands for the file written (or,
// when the write failed, is read again from the file next time).
bool saveCache(MarksCache &cache, const QString &path, QString *error)
{
    const MarkList marks = cache.saved();
    if (!writeFile(path, csv(marks), error)) {
        cache.loaded = false;
        return false;
    }
    if (cache.gaps > 0)
        cache.set(marks);
    cache.stamp = stampOf(path);
    return true;
}

} // namespace

bool CallerMarks::SetMark(const QString &number, CallerMark mark, QString *error)
{
    const PhoneNumber n = ParsePhoneNumber(number);
    if (n.Kind == NumberKind::Empty) {
        if (error)
            *error = kNoNumber;
        return false;
    }
    const auto cache = cacheFor(path());
    QMutexLocker lock(&cache->mutex);
    if (!load(*cache, path(), error))
        return false;
    cache->put(n.Dialled(), mark);
    return saveCache(*cache, path(), error);
}

bool CallerMarks::Import(const QByteArray &bytes, MarksImport *result, QString *error)
{
    MarksImport r;
    const MarkList imported = parse(decodeCsv(bytes), &r.BadLines);
    r.Imported = int(imported.size());
    if (result)
        *result = r;
    const auto cache = cacheFor(path());
    QMutexLocker lock(&cache->mutex);
    if (!load(*cache, path(), error))
        return false;
    // One pass, one save: each line finds its number through the index.
    for (const auto &[number, mark] : imported)
        cache->put(number, mark);
    return saveCache(*cache, path(), error);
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
    All(&marks, error);
    return csv(marks);
}

bool CallerMarks::ExportFile(const QString &fileName, QString *error) const
{
    MarkList marks;
    if (!All(&marks, error))
        return false;
    return writeFile(fileName, csv(marks), error);
}

} // namespace quorix
