/*
 * Turns the bytes of an .xlsx, .ods or delimited text file into a Workbook of tables whose names
 * and headings can stand bare in SQL. ReadSpreadsheet picks a reader, the reader fills RawSheets
 * with sparse rows and merges, and finish lays each one out as a dense grid. Text goes through
 * Collector into one buffer in the Workbook, and text cells hold an offset and length into it.
 * Limits are tested while reading; a breach throws Failure, which ReadSpreadsheet turns into a
 * message and an empty Workbook.
 */
#include "database/Spreadsheet.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTime>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace quorix {
namespace {

// Thrown inside the reader, caught by ReadSpreadsheet.
struct Failure {
    QString text;
};

// Being noreturn, it lets switch cases in ReadSpreadsheet end here without a break.
[[noreturn]] void fail(const QString &text) { throw Failure{text}; }

// A merged area; both corners belong to it, so B2:C4 is rows 1 to 3 and columns 1 to 2.
struct Merge {
    qint64 row1, column1, row2, column2; // zero-based, inclusive
};

// One row as the reader met it, with its non-empty cells in file order. A column may occur twice;
// finish lets the later value win.
struct RawRow {
    qint64 index = 0;
    std::vector<std::pair<qint64, SheetCell>> cells; // column, value
};

// A sheet before layout. Rows may have gaps, come out of order or share an index, because the
// readers append them as found.
struct RawSheet {
    QString name;
    bool hidden = false;
    std::vector<RawRow> rows;
    std::vector<Merge> merges;
};

// Collects cells into the workbook under the limits.
class Collector {
public:
    // The limits are kept by reference and must outlive the collector. The cell count starts at
    // zero for each collector.
    Collector(Workbook *workbook, const SpreadsheetLimits &limits) : book_(workbook), limits_(limits) {}

    // Copies the bytes to the end of the workbook's Text and returns where they lie. An offset
    // stays valid when the buffer grows and moves, which a pointer would not. Empty input gives an
    // Empty cell, so blank text counts as no value later on.
    SheetCell text(QByteArrayView utf8)
    {
        if (utf8.isEmpty())
            return {};
        if (utf8.size() > limits_.MaxTextBytes)
            fail(QStringLiteral("单元格文字过长（超过%1字节）").arg(limits_.MaxTextBytes));
        SheetCell cell;
        cell.Type = SheetCell::Kind::Text;
        cell.Offset = quint64(book_->Text.size());
        cell.Length = quint32(utf8.size());
        book_->Text.append(utf8);
        return cell;
    }
    // The temporary UTF-8 array lives until the inner call returns, and that call copies the
    // bytes.
    SheetCell text(const QString &s) { return text(QByteArrayView(s.toUtf8())); }

    // NaN and infinity become an Empty cell. The 9.0e18 bound keeps the cast within qint64, which
    // ends near 9.22e18: 3.0 becomes the Integer 3, while 2.5 and 1e19 stay Real.
    static SheetCell number(double value)
    {
        SheetCell cell;
        if (!std::isfinite(value))
            return cell;
        // A whole number is shown as one: no ".0", no exponent.
        if (value == std::floor(value) && std::fabs(value) < 9.0e18) {
            cell.Type = SheetCell::Kind::Integer;
            cell.Integer = qint64(value);
        } else {
            cell.Type = SheetCell::Kind::Real;
            cell.Real = value;
        }
        return cell;
    }

    // Adds to a running total, so the limit covers the sheets of a file together. Reaching
    // MaxCells exactly is allowed; one more fails.
    void count(qint64 cells)
    {
        cells_ += cells;
        if (cells_ > limits_.MaxCells)
            fail(QStringLiteral("表格过大（超过%1个单元格）").arg(limits_.MaxCells));
    }
    // Indexes are zero-based: with MaxRows at 100, rows 0 to 99 pass and 100 fails. Row number 0
    // in a file becomes -1 and fails too.
    void checkRow(qint64 row) const
    {
        if (row < 0 || row >= limits_.MaxRows)
            fail(QStringLiteral("行号超出范围（最多%1行）").arg(limits_.MaxRows));
    }
    void checkColumn(qint64 column) const
    {
        if (column < 0 || column >= limits_.MaxColumns)
            fail(QStringLiteral("列号超出范围（最多%1列）").arg(limits_.MaxColumns));
    }

    const SpreadsheetLimits &limits() const { return limits_; }
    Workbook *book() const { return book_; }

private:
    Workbook *book_;
    const SpreadsheetLimits &limits_;
    qint64 cells_ = 0;
};

// Base 26 without a zero digit, hence the c - 1 in both steps. Column 27 starts with c = 28: 27 %
// 26 is 1, giving B, then c becomes 27 / 26 = 1, giving A, so the result is AB.
QString columnLetters(qint64 column)
{
    QString letters;
    for (qint64 c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + char16_t((c - 1) % 26)));
    return letters;
}

} // namespace

// White space is trimmed and folded to single spaces first, so "Unit price (USD)" becomes
// "Unit_price__USD_". A leading digit gets a prefix: "2024" becomes "_2024". An empty name stays
// empty, and finish tests for that.
QString SqlSafeName(const QString &name)
{
    // The stored queries name tables and columns bare: ASCII that cannot
    // stand in a bare name becomes "_"; other characters SQL takes as letters.
    QString safe = name.simplified();
    for (QChar &c : safe) {
        // The range test comes first because std::isalnum is defined for values that fit an
        // unsigned char.
        const char16_t u = c.unicode();
        if (u < 0x80 && !(std::isalnum(int(u)) || u == u'_'))
            c = QLatin1Char('_');
    }
    if (!safe.isEmpty() && safe[0].isDigit())
        safe.prepend(QLatin1Char('_'));
    return safe;
}

namespace {

// Turns the collected rows into a table: the first row with a value names
// the columns, later rows with a value are records, merged areas show their
// first cell's value in every cell, columns without any value are left out.
Sheet finish(RawSheet &raw, Collector &collector)
{
    Sheet sheet;
    sheet.Name = SqlSafeName(raw.name);
    sheet.Hidden = raw.hidden;
    // A stable sort keeps rows of equal index in file order, so the later cell wins when they are
    // joined below. After this raw.rows must not change size, since used holds pointers into it.
    std::stable_sort(raw.rows.begin(), raw.rows.end(),
                     [](const RawRow &a, const RawRow &b) { return a.index < b.index; });
    std::vector<const RawRow *> used;
    // first and last narrow the table to the span of columns in use. An empty column between two
    // filled ones stays and is named by its letters.
    qint64 first = std::numeric_limits<qint64>::max();
    qint64 last = -1;
    for (RawRow &row : raw.rows) {
        bool any = false;
        for (const auto &[column, cell] : row.cells) {
            if (cell.Type == SheetCell::Kind::Empty)
                continue;
            any = true;
            first = std::min(first, column);
            last = std::max(last, column);
        }
        if (!any)
            continue;
        if (!used.empty() && used.back()->index == row.index) {
            // A row given twice: its cells together.
            auto *previous = const_cast<RawRow *>(used.back());
            previous->cells.insert(previous->cells.end(), row.cells.begin(), row.cells.end());
            continue;
        }
        used.push_back(&row);
    }
    // A sheet without values comes back with its name and hidden flag but no columns.
    if (used.empty())
        return sheet;
    const qint64 width = last - first + 1;
    // Counted before the allocation, so an oversized grid is refused before memory is taken.
    // Values in A1 and Z100 alone make 2 used rows of 26 columns, 52 cells.
    collector.count(qint64(used.size()) * width);
    // Row-major: used row r and sheet column c lie at r * width + c - first.
    std::vector<SheetCell> grid(size_t(qint64(used.size()) * width));
    for (size_t r = 0; r < used.size(); ++r) {
        for (const auto &[column, cell] : used[r]->cells) {
            if (cell.Type != SheetCell::Kind::Empty)
                grid[size_t(qint64(r) * width + column - first)] = cell;
        }
    }
    // Finds the first used row at or after the index; used is sorted and has no duplicates by now,
    // as the binary search needs.
    auto rowAt = [&](qint64 index) {
        return std::lower_bound(used.begin(), used.end(), index,
                                [](const RawRow *row, qint64 i) { return row->index < i; });
    };
    qint64 filled = 0;
    for (const Merge &m : raw.merges) {
        // The top left cell holds the value of the area. If its row is unused or its column lies
        // outside the grid, that cell is empty and there is nothing to spread.
        const auto top = rowAt(m.row1);
        if (top == used.end() || (*top)->index != m.row1 || m.column1 < first || m.column1 > last)
            continue;
        const SheetCell value = grid[size_t(qint64(top - used.begin()) * width + m.column1 - first)];
        if (value.Type == SheetCell::Kind::Empty)
            continue;
        // Walks used rows, not sheet rows, so blank rows inside an area are not brought back.
        // Cells with a value of their own keep it.
        for (auto it = top; it != used.end() && (*it)->index <= m.row2; ++it) {
            for (qint64 c = std::max(m.column1, first); c <= std::min(m.column2, last); ++c) {
                // Counts visited cells, filled or not, because many overlapping areas could repeat
                // work far beyond the size of the grid.
                if (++filled > collector.limits().MaxCells)
                    fail(QStringLiteral("合并单元格过多"));
                SheetCell &cell = grid[size_t(qint64(it - used.begin()) * width + c - first)];
                if (cell.Type == SheetCell::Kind::Empty)
                    cell = value;
            }
        }
    }
    // Merges are already spread here, so a heading "Size" merged over two columns is met twice and
    // yields "Size" and "Size_2".
    QSet<QString> taken;
    for (qint64 c = 0; c < width; ++c) {
        // A heading may be a number: 2024 passes through DisplayText and becomes "_2024". A blank
        // one takes the sheet's own letters, so with first = 2 and c = 1 it is "D".
        QString name = SqlSafeName(collector.book()->DisplayText(grid[size_t(c)]));
        if (name.isEmpty())
            name = columnLetters(first + c);
        // SQL names compare without case; a repeated heading gets a number.
        QString unique = name;
        // Counts on until the name is free, which also steps past a column whose heading is
        // literally "Size_2".
        for (int n = 2; taken.contains(unique.toLower()); ++n)
            unique = name + QStringLiteral("_%1").arg(n);
        taken.insert(unique.toLower());
        sheet.Columns.append(unique);
    }
    // The heading row is taken out of both the count and the cells, so record r, column c is at
    // Cells[r * width + c].
    sheet.Rows = qsizetype(used.size()) - 1;
    sheet.Cells.assign(grid.begin() + width, grid.end());
    return sheet;
}

// ---- zip ----

class ZipArchive {
public:
    ZipArchive(const QByteArray &bytes, const SpreadsheetLimits &limits) : limits_(limits)
    {
        zip_error_t error;
        zip_error_init(&error);
        // The buffer is lent to libzip without a copy, so bytes must outlive the archive. Opening
        // takes over the source when it succeeds; after a failure it still belongs to the caller
        // and has to be freed below.
        zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
        if (source)
            archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!archive_) {
            if (source)
                zip_source_free(source);
            // The reason is copied before zip_error_fini releases what the error holds.
            const QString reason = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            fail(QStringLiteral("不是完整的压缩包（%1），文件可能已损坏").arg(reason));
        }
        zip_error_fini(&error);
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        if (count < 0 || count > limits_.MaxEntries)
            fail(QStringLiteral("压缩包中的文件过多（%1个）").arg(count));
        // Names are keyed in lower case, so parts are found whatever their case. Of two entries
        // whose names match that way, the later one is found.
        for (zip_int64_t i = 0; i < count; ++i) {
            const char *name = zip_get_name(archive_, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
            if (name)
                names_.insert(QString::fromUtf8(name).toLower(), i);
        }
    }
    ~ZipArchive()
    {
        // zip_discard closes the archive without writing anything back.
        if (archive_)
            zip_discard(archive_);
    }
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    bool has(const QString &name) const { return names_.contains(name.toLower()); }

    // The part's bytes; none when the archive has no such part.
    std::optional<QByteArray> read(const QString &name)
    {
        const auto it = names_.constFind(name.toLower());
        if (it == names_.constEnd())
            return std::nullopt;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, zip_uint64_t(*it), 0, &st) != 0)
            fail(QStringLiteral("压缩包中的“%1”无法读取").arg(name));
        // st.valid tells which fields libzip filled in, so the method counts when its bit is set.
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            fail(QStringLiteral("文件已加密，请在办公软件中取消密码后再使用"));
        zip_file_t *file = zip_fopen_index(archive_, zip_uint64_t(*it), 0);
        if (!file)
            fail(QStringLiteral("压缩包中的“%1”无法读取：%2").arg(name, QString::fromUtf8(zip_strerror(archive_))));
        QByteArray data;
        char buffer[65536];
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
            if (n < 0) {
                // The error text belongs to the open file, so it is copied before zip_fclose.
                const QString reason = QString::fromUtf8(zip_file_strerror(file));
                zip_fclose(file);
                fail(QStringLiteral("压缩包中的“%1”已损坏：%2").arg(name, reason));
            }
            if (n == 0)
                break;
            // The limits apply to bytes actually unpacked, chunk by chunk, not to the size the
            // archive declares, so an entry that swells is stopped within one buffer of the limit.
            // total_ runs on across calls and covers the parts read from this archive together.
            total_ += n;
            if (data.size() + n > limits_.MaxPartBytes || total_ > limits_.MaxUncompressedBytes) {
                zip_fclose(file);
                fail(QStringLiteral("解压后过大（超过%1 MB）").arg(limits_.MaxPartBytes >> 20));
            }
            data.append(buffer, qsizetype(n));
        }
        zip_fclose(file);
        return data;
    }
    // For parts the workbook cannot do without; optional ones go through read and may be missing.
    QByteArray require(const QString &name)
    {
        std::optional<QByteArray> data = read(name);
        if (!data)
            fail(QStringLiteral("缺少“%1”，文件可能已损坏").arg(name));
        return *data;
    }

private:
    const SpreadsheetLimits &limits_;
    zip_t *archive_ = nullptr;
    QHash<QString, zip_int64_t> names_;
    qint64 total_ = 0;
};

// ---- XML ----

// Reads one part; a document type declaration is refused, so no entity of
// any kind is expanded and nothing outside the part is fetched.
class Xml : public QXmlStreamReader {
public:
    Xml(const QByteArray &data, QString part) : QXmlStreamReader(data), part_(std::move(part)) {}

    // Moves to the next token and returns false at the end of the document. Malformed XML throws
    // from check, so loops built on this need no error test of their own.
    bool next()
    {
        if (atEnd()) {
            check();
            return false;
        }
        readNext();
        if (tokenType() == DTD)
            fail(QStringLiteral("“%1”含有文档类型声明，不予读取").arg(part_));
        check();
        return tokenType() != EndDocument && tokenType() != Invalid;
    }
    void check() const
    {
        if (hasError())
            fail(QStringLiteral("“%1”不是有效的XML（第%2行：%3）").arg(part_).arg(lineNumber()).arg(errorString()));
    }
    // Compares local names, so a prefix is ignored and the first match wins. A missing attribute
    // gives an empty string, which toInt and toLongLong read as 0; callers build their defaults on
    // that.
    QString attr(QStringView name) const
    {
        // A const list: iterating a temporary one would copy it for every lookup.
        const QXmlStreamAttributes all = attributes();
        for (const QXmlStreamAttribute &a : all) {
            if (a.name() == name)
                return a.value().toString();
        }
        return {};
    }
    // Ignores the prefix as well, so a document may bind its namespaces to other prefixes than
    // usual.
    bool is(QStringView local) const { return name() == local; }

private:
    QString part_;
};

// OOXML writes characters XML cannot hold as "_xHHHH_".
QString unescapeOoxml(QString text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    static const QRegularExpression escaped(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    qsizetype done = 0;
    // Matches do not overlap, which makes an escaped underscore work: in "_x005F_x000D_" the first
    // match yields "_", the rest, "x000D_", has no leading underscore left, and the result is the
    // literal "_x000D_".
    QRegularExpressionMatchIterator it = escaped.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(done, m.capturedStart() - done);
        out += QChar(char16_t(m.captured(1).toUShort(nullptr, 16)));
        done = m.capturedEnd();
    }
    out += QStringView(text).mid(done);
    return out;
}

// Which of date, time the number format shows.
struct DateStyle {
    bool date = false;
    bool time = false;
};

// Covers format ids for which the file gives no code of its own. Id 14 gives a date, 45 a time and
// 22 both; an id not listed gives neither, and the cell is shown as a number.
DateStyle builtinDateStyle(int id)
{
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58))
        return {true, false};
    if (id == 22)
        return {true, true};
    if ((id >= 18 && id <= 21) || (id >= 32 && id <= 33) || (id >= 45 && id <= 47))
        return {false, true};
    return {};
}

// Boils the code down to its bare letters, then looks for those of dates and times. [h]:mm gives
// "h:mm", a time; yyyy"年"m gives "yyyym", a date; [Red]0 gives "0", neither.
DateStyle formatDateStyle(const QString &code)
{
    // Only the first section, without quoted text, escapes and [colour] or
    // [$-locale] brackets.
    QString plain;
    bool quoted = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (quoted) {
            // Semicolons and brackets inside quotes are literal, so they are swallowed here before
            // the tests below see them.
            continue;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            // Each of these three takes the next character as its argument, which must not be read
            // as a date letter.
            ++i;
        } else if (c == QLatin1Char('[')) {
            const qsizetype end = code.indexOf(QLatin1Char(']'), i);
            const QString inside = code.mid(i + 1, end < 0 ? -1 : end - i - 1).toLower();
            if (!inside.isEmpty() && (inside[0] == u'h' || inside[0] == u'm' || inside[0] == u's'))
                plain += inside; // elapsed time
            if (end < 0)
                break;
            i = end;
        } else if (c == QLatin1Char(';')) {
            break;
        } else {
            plain += c.toLower();
        }
    }
    DateStyle style;
    style.date = plain.contains(u'y') || plain.contains(u'd') || plain.contains(u'e');
    style.time = plain.contains(u'h') || plain.contains(u's');
    // m can mean month or minute, so it counts as a date when no other letter has settled the
    // matter and there are no digit placeholders.
    if (!style.date && !style.time && plain.contains(u'm') && !plain.contains(u'0') && !plain.contains(u'#'))
        style.date = true; // "mmm"
    return style;
}

// Gives an empty string for a serial outside the accepted range. Expects at least one flag of
// style to be set. In the 1900 system 45356.604166667 with both flags gives "2024-03-05 14:30:00".
QString dateText(double serial, bool date1904, DateStyle style)
{
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466)
        return {};
    qint64 days = qint64(std::floor(serial));
    qint64 seconds = qint64(std::llround((serial - double(days)) * 86400.0));
    // Rounding can reach a full day: a fraction of 0.999999 is 86399.9 seconds and rounds to
    // 86400. QTime::addSecs would wrap to midnight without moving the date, so the day is carried
    // here.
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    // The 1900 system counts a 29 February 1900 that never was.
    QDate base = date1904 ? QDate(1904, 1, 1) : (days < 61 ? QDate(1899, 12, 31) : QDate(1899, 12, 30));
    // In the 1900 system serial 59 counts from 31 December 1899 and gives 28 February 1900; serial
    // 61 counts from one day earlier and gives 1 March 1900.
    const QDate day = base.addDays(days);
    const QTime time = QTime(0, 0).addSecs(int(seconds));
    if (!style.date)
        return time.toString(QStringLiteral("HH:mm:ss"));
    if (!style.time)
        return day.toString(QStringLiteral("yyyy-MM-dd"));
    return day.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + time.toString(QStringLiteral("HH:mm:ss"));
}

// "2024-03-05", "2024-03-05T14:30:00[.5][Z]" as the user reads them.
QString isoDateText(const QString &iso)
{
    const qsizetype t = iso.indexOf(QLatin1Char('T'));
    if (t < 0)
        return iso;
    const QString day = iso.left(t);
    // Eight characters hold HH:mm:ss, so a fraction or zone after them is cut off and the time is
    // not converted. Midnight is dropped as well: "2024-03-05T00:00:00" gives "2024-03-05".
    QString time = iso.mid(t + 1, 8);
    if (time == QLatin1String("00:00:00") || time.isEmpty())
        return day;
    return day + QLatin1Char(' ') + time;
}

// "PT12H30M00S" as "12:30:00".
QString durationText(const QString &duration)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^-?P(?:\d+D)?T?(?:(\d+)H)?(?:(\d+)M)?(?:([\d.]+)S)?$)"));
    const QRegularExpressionMatch m = pattern.match(duration);
    // Text in another form is shown as it stands. Parts missing from a match read as 0, so "PT5M"
    // gives "00:05:00".
    if (!m.hasMatch())
        return duration;
    const int seconds = int(std::lround(m.captured(3).toDouble()));
    return QStringLiteral("%1:%2:%3")
        .arg(m.captured(1).toInt(), 2, 10, QLatin1Char('0'))
        .arg(m.captured(2).toInt(), 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

std::optional<double> parseNumber(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// "B12" as row 11, column 1; false when it is not a cell reference.
bool cellReference(QStringView ref, qint64 *row, qint64 *column)
{
    // Letters are base 26 digits from A = 1: "AB12" gives c = 1 * 26 + 2 = 28 and r = 12, stored
    // as column 27 and row 11. The outputs are written after the whole text has matched, so a
    // failure leaves them alone.
    qint64 c = 0, r = 0;
    qsizetype i = 0;
    for (; i < ref.size() && ref[i].isLetter() && ref[i].unicode() < 128; ++i) {
        c = c * 26 + (ref[i].toUpper().unicode() - u'A' + 1);
        // Tested at each step, which keeps long input from overflowing.
        if (c > (1 << 20))
            return false;
    }
    // Refuses references without letters or without digits, such as "12" or "B".
    if (i == 0 || i == ref.size())
        return false;
    for (; i < ref.size(); ++i) {
        if (!ref[i].isDigit() || ref[i].unicode() > 127)
            return false;
        r = r * 10 + (ref[i].unicode() - u'0');
        if (r > (1 << 24))
            return false;
    }
    if (r == 0)
        return false;
    *row = r - 1;
    *column = c - 1;
    return true;
}

std::optional<Merge> mergeRange(QStringView ref)
{
    const qsizetype colon = ref.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    Merge m{};
    if (!cellReference(ref.left(colon), &m.row1, &m.column1) || !cellReference(ref.mid(colon + 1), &m.row2, &m.column2))
        return std::nullopt;
    // Reversed corners are refused, so finish can rely on row1 <= row2 and column1 <= column2.
    if (m.row2 < m.row1 || m.column2 < m.column1)
        return std::nullopt;
    return m;
}

// ---- xlsx ----

QString joinPath(const QString &base, const QString &target)
{
    // A leading slash means the package root. Zip entry names carry none, so it is cut off to
    // match them.
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    QStringList parts = base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &p : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // At the root there is no folder to leave, and ".." is ignored. Base "xl/a" with
        // "../styles.xml" gives "xl/styles.xml".
        if (p == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (p != QLatin1String(".")) {
            parts.append(p);
        }
    }
    return parts.join(QLatin1Char('/'));
}

// A part at the root has the empty string as its folder; readXlsx tests for that to avoid a
// leading slash.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

struct Relationship {
    QString type; // the last part of its type URI
    QString target;
};

// Maps each Id to a target already resolved against base into a zip entry name. A missing part
// gives an empty map, not an error.
QHash<QString, Relationship> readRelationships(ZipArchive &zip, const QString &part, const QString &base)
{
    QHash<QString, Relationship> rels;
    const std::optional<QByteArray> data = zip.read(part);
    if (!data)
        return rels;
    Xml xml(*data, part);
    while (xml.next()) {
        if (xml.isStartElement() && xml.is(u"Relationship")) {
            const QString type = xml.attr(u"Type");
            rels.insert(xml.attr(u"Id"), Relationship{type.mid(type.lastIndexOf(QLatin1Char('/')) + 1),
                                                      joinPath(base, xml.attr(u"Target"))});
        }
    }
    return rels;
}

struct XlsxStyles {
    std::vector<DateStyle> cellStyles; // by the cell's "s"
};

// Builds the list that a cell's "s" indexes from 0. Without a styles part the list is empty, and
// numbers are shown plainly.
XlsxStyles readStyles(ZipArchive &zip, const QString &part)
{
    XlsxStyles styles;
    const std::optional<QByteArray> data = part.isEmpty() ? std::nullopt : zip.read(part);
    if (!data)
        return styles;
    QHash<int, QString> formats;
    Xml xml(*data, part);
    // xf elements also occur under cellStyleXfs; taking those in would shift the index of the real
    // cell styles.
    bool inCellXfs = false;
    while (xml.next()) {
        if (xml.isStartElement()) {
            if (xml.is(u"numFmt"))
                formats.insert(xml.attr(u"numFmtId").toInt(), xml.attr(u"formatCode"));
            else if (xml.is(u"cellXfs"))
                inCellXfs = true;
            else if (inCellXfs && xml.is(u"xf")) {
                const int id = xml.attr(u"numFmtId").toInt();
                // Custom codes stand before cellXfs in a styles part, so they are known here. A
                // code given in the file wins over the built-in meaning of its id.
                const auto custom = formats.constFind(id);
                styles.cellStyles.push_back(custom != formats.constEnd() ? formatDateStyle(*custom)
                                                                         : builtinDateStyle(id));
                if (qint64(styles.cellStyles.size()) > 1'000'000)
                    fail(QStringLiteral("样式过多"));
            }
        } else if (xml.isEndElement() && xml.is(u"cellXfs")) {
            inCellXfs = false;
        }
    }
    return styles;
}

// Stores the text of each entry once; cells that refer to it copy the small SheetCell and share
// the bytes.
std::vector<SheetCell> readSharedStrings(ZipArchive &zip, const QString &part, Collector &collector)
{
    std::vector<SheetCell> strings;
    const std::optional<QByteArray> data = part.isEmpty() ? std::nullopt : zip.read(part);
    if (!data)
        return strings;
    Xml xml(*data, part);
    QString text;
    // Depth inside rPh, a reading aid whose text would otherwise be mixed into the value.
    int phonetic = 0;
    bool inText = false;
    while (xml.next()) {
        if (xml.isStartElement()) {
            if (xml.is(u"si"))
                text.clear();
            else if (xml.is(u"rPh"))
                ++phonetic;
            else if (xml.is(u"t"))
                inText = true;
        } else if (xml.isEndElement()) {
            if (xml.is(u"si")) {
                // Pushed even when empty, because cells refer to strings by position and a gap
                // would move the later ones. The t parts of an entry with several formatted runs
                // have been joined in text.
                strings.push_back(collector.text(unescapeOoxml(text)));
                collector.count(1);
            } else if (xml.is(u"rPh")) {
                --phonetic;
            } else if (xml.is(u"t")) {
                inText = false;
            }
        } else if (xml.isCharacters() && inText && phonetic == 0) {
            text += xml.text();
            if (text.size() > collector.limits().MaxTextBytes)
                fail(QStringLiteral("单元格文字过长（超过%1字节）").arg(collector.limits().MaxTextBytes));
        }
    }
    return strings;
}

// Walks the sheet as a flat stream of tokens. Flags tell which element the characters belong to,
// and a cell is settled at its closing tag, when type, style and value are all known.
void readXlsxSheet(const QByteArray &data, const QString &part, const std::vector<SheetCell> &strings,
                   const XlsxStyles &styles, bool date1904, Collector &collector, RawSheet *sheet)
{
    Xml xml(data, part);
    qint64 row = -1, column = -1;
    QString type, value, inlineText;
    int style = 0;
    bool inValue = false, inInline = false, inCell = false, inText = false;
    int phonetic = 0;
    RawRow *current = nullptr;
    // current points into sheet->rows, which may move when it grows, so it is set anew after each
    // push. Column -1 makes a cell without a reference start at column 0.
    auto startRow = [&](qint64 index) {
        collector.checkRow(index);
        sheet->rows.push_back(RawRow{index, {}});
        current = &sheet->rows.back();
        row = index;
        column = -1;
    };
    while (xml.next()) {
        if (xml.isStartElement()) {
            if (xml.is(u"row")) {
                // Without "r" the row follows the previous one. "5" gives index 4; text that is
                // not a number reads as 0, gives -1 and is refused by checkRow.
                const QString r = xml.attr(u"r");
                startRow(r.isEmpty() ? row + 1 : r.toLongLong() - 1);
            } else if (xml.is(u"c")) {
                if (!current)
                    startRow(0);
                // Defaults for a cell without a reference: same row, next column, so after C3 it
                // lands in D3.
                qint64 r = row, c = column + 1;
                const QString ref = xml.attr(u"r");
                if (!ref.isEmpty() && !cellReference(ref, &r, &c))
                    fail(QStringLiteral("“%1”中的单元格位置“%2”无效").arg(part, ref));
                // A cell may name another row than the one around it. It then opens a further
                // entry for that row, and finish joins entries of equal index.
                if (r != row)
                    startRow(r);
                collector.checkColumn(c);
                column = c;
                type = xml.attr(u"t");
                style = xml.attr(u"s").toInt();
                value.clear();
                inlineText.clear();
                inCell = true;
            } else if (inCell && xml.is(u"v")) {
                inValue = true;
            } else if (inCell && xml.is(u"is")) {
                inInline = true;
            } else if (inInline && xml.is(u"rPh")) {
                ++phonetic;
            } else if (inInline && xml.is(u"t")) {
                inText = true;
            } else if (xml.is(u"mergeCell")) {
                // A range that cannot be read is passed over and does not fail the sheet.
                if (const std::optional<Merge> m = mergeRange(xml.attr(u"ref")))
                    sheet->merges.push_back(*m);
                if (qint64(sheet->merges.size()) > collector.limits().MaxCells)
                    fail(QStringLiteral("合并单元格过多"));
            }
        } else if (xml.isEndElement()) {
            if (xml.is(u"v")) {
                inValue = false;
            } else if (xml.is(u"is")) {
                inInline = false;
            } else if (xml.is(u"rPh")) {
                --phonetic;
            } else if (xml.is(u"t")) {
                inText = false;
            } else if (xml.is(u"c") && inCell) {
                inCell = false;
                SheetCell cell;
                if (type == QLatin1String("s")) {
                    bool ok = false;
                    // Positions start at 0, so an index equal to strings.size() is already one too
                    // many. An empty value fails as well.
                    const qulonglong index = value.trimmed().toULongLong(&ok);
                    if (!ok || index >= strings.size())
                        fail(QStringLiteral("“%1”引用了不存在的共享字符串").arg(part));
                    cell = strings[size_t(index)];
                } else if (type == QLatin1String("inlineStr")) {
                    cell = collector.text(unescapeOoxml(inlineText));
                } else if (type == QLatin1String("str") || type == QLatin1String("e")) {
                    // Formula text and error values such as #N/A are both kept as text.
                    cell = collector.text(unescapeOoxml(value));
                } else if (type == QLatin1String("b")) {
                    cell =
                        value.trimmed().isEmpty()
                            ? SheetCell()
                            : collector.text(QByteArrayView(value.trimmed() == QLatin1String("1") ? "TRUE" : "FALSE"));
                } else if (type == QLatin1String("d")) {
                    cell = collector.text(isoDateText(value.trimmed()));
                } else if (!value.trimmed().isEmpty()) {
                    const std::optional<double> number = parseNumber(value);
                    if (!number)
                        fail(QStringLiteral("“%1”中的数值“%2”无效").arg(part, value.left(40)));
                    // A style index outside the list counts as no date style. If dateText refuses
                    // the serial, the number itself is stored.
                    const DateStyle date = style >= 0 && size_t(style) < styles.cellStyles.size()
                                               ? styles.cellStyles[size_t(style)]
                                               : DateStyle();
                    const QString asDate = date.date || date.time ? dateText(*number, date1904, date) : QString();
                    cell = !asDate.isEmpty() ? collector.text(asDate) : Collector::number(*number);
                }
                // Cells with formatting but no value are dropped here and do not use up the cell
                // budget.
                if (cell.Type != SheetCell::Kind::Empty) {
                    collector.count(1);
                    current->cells.emplace_back(column, cell);
                }
            }
        } else if (xml.isCharacters()) {
            if (inValue)
                value += xml.text();
            else if (inInline && inText && phonetic == 0)
                inlineText += xml.text();
            // Tested as pieces arrive, in UTF-16 units; collector.text tests the UTF-8 length
            // again at the end.
            if (value.size() + inlineText.size() > collector.limits().MaxTextBytes)
                fail(QStringLiteral("单元格文字过长（超过%1字节）").arg(collector.limits().MaxTextBytes));
        }
    }
}

// Follows the package's own links, from the root to the workbook and from there to styles, strings
// and sheets. Sheets keep the order in which the workbook lists them.
void readXlsx(ZipArchive &zip, Collector &collector, std::vector<RawSheet> *sheets)
{
    // Stands when the root relationships are absent or name no officeDocument.
    QString workbookPart = QStringLiteral("xl/workbook.xml");
    for (const Relationship &r : readRelationships(zip, QStringLiteral("_rels/.rels"), QString())) {
        if (r.type == QLatin1String("officeDocument"))
            workbookPart = r.target;
    }
    const QByteArray workbook = zip.require(workbookPart);
    const QString base = folderOf(workbookPart);
    // The relationships of a part sit in a _rels folder beside it: xl/workbook.xml has
    // xl/_rels/workbook.xml.rels.
    const QHash<QString, Relationship> rels = readRelationships(
        zip,
        (base.isEmpty() ? QString() : base + QLatin1Char('/')) + QStringLiteral("_rels/") +
            workbookPart.mid(workbookPart.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral(".rels"),
        base);
    QString stylesPart, stringsPart;
    for (const Relationship &r : rels) {
        if (r.type == QLatin1String("styles"))
            stylesPart = r.target;
        else if (r.type == QLatin1String("sharedStrings"))
            stringsPart = r.target;
    }
    struct Entry {
        QString name;
        QString part;
        bool hidden;
    };
    std::vector<Entry> entries;
    bool date1904 = false;
    Xml xml(workbook, workbookPart);
    while (xml.next()) {
        if (!xml.isStartElement())
            continue;
        if (xml.is(u"workbookPr")) {
            const QString d = xml.attr(u"date1904");
            date1904 = d == QLatin1String("1") || d.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        } else if (xml.is(u"sheet")) {
            QString id;
            // The link is the attribute with local name id, whatever its prefix; sheetId is a
            // different name and is not taken.
            const QXmlStreamAttributes all = xml.attributes();
            for (const QXmlStreamAttribute &a : all) {
                if (a.name() == u"id")
                    id = a.value().toString();
            }
            const auto rel = rels.constFind(id);
            if (rel == rels.constEnd() || rel->type != QLatin1String("worksheet"))
                continue; // a chart sheet, or a sheet without its part
            // An absent state means visible; a value other than "visible" hides the sheet.
            const QString state = xml.attr(u"state");
            entries.push_back(
                Entry{xml.attr(u"name"), rel->target, !state.isEmpty() && state != QLatin1String("visible")});
        }
    }
    // Styles and strings are loaded once before the sheets, since cells refer to both by index.
    const XlsxStyles styles = readStyles(zip, stylesPart);
    const std::vector<SheetCell> strings = readSharedStrings(zip, stringsPart, collector);
    for (const Entry &e : entries) {
        RawSheet sheet;
        sheet.name = e.name;
        sheet.hidden = e.hidden;
        readXlsxSheet(zip.require(e.part), e.part, strings, styles, date1904, collector, &sheet);
        sheets->push_back(std::move(sheet));
    }
}

// ---- ods ----

// The text of one <text:p>, with its spaces, tabs and line breaks.
void readParagraph(Xml &xml, QString *text, qint64 maxBytes)
{
    // The caller has just read the start tag, so depth begins at 1 and the loop ends having
    // consumed the matching end tag. Text of nested spans is appended on the way.
    int depth = 1;
    int skipped = 0; // inside a note or a ruby annotation
    while (depth > 0 && xml.next()) {
        if (xml.isStartElement()) {
            ++depth;
            // Notes and ruby text are no part of the value. Further down, an s element without a
            // count reads as 0 and is clamped to one space; 1024 is the most one tag can add.
            if (xml.is(u"annotation") || xml.is(u"note") || xml.is(u"ruby-text"))
                ++skipped;
            else if (skipped)
                continue;
            else if (xml.is(u"s"))
                text->append(QString(std::clamp(xml.attr(u"c").toInt(), 1, 1024), QLatin1Char(' ')));
            else if (xml.is(u"tab"))
                text->append(QLatin1Char('\t'));
            else if (xml.is(u"line-break"))
                text->append(QLatin1Char('\n'));
        } else if (xml.isEndElement()) {
            --depth;
            if (xml.is(u"annotation") || xml.is(u"note") || xml.is(u"ruby-text"))
                --skipped;
        } else if (xml.isCharacters() && !skipped) {
            text->append(xml.text());
        }
        if (text->size() > maxBytes)
            fail(QStringLiteral("单元格文字过长（超过%1字节）").arg(maxBytes));
    }
}

void readOds(ZipArchive &zip, Collector &collector, std::vector<RawSheet> *sheets)
{
    // OpenDocument encrypts the entries itself and says so in the manifest, so the zip encryption
    // method tested in read does not show it.
    if (const std::optional<QByteArray> manifest = zip.read(QStringLiteral("META-INF/manifest.xml"))) {
        if (manifest->contains("encryption-data"))
            fail(QStringLiteral("文件已加密，请在办公软件中取消密码后再使用"));
    }
    const QByteArray content = zip.require(QStringLiteral("content.xml"));
    Xml xml(content, QStringLiteral("content.xml"));
    // Automatic styles stand before the tables in content.xml, so the hidden ones are known when
    // the first table starts.
    QSet<QString> hiddenStyles;
    QString styleName;
    RawSheet *sheet = nullptr;
    qint64 row = -1, column = 0;
    int tableDepth = 0;
    const qint64 maxText = collector.limits().MaxTextBytes;
    while (xml.next()) {
        if (xml.isStartElement()) {
            if (xml.is(u"style")) {
                // table-properties sits inside its style, so the last name seen is the one it
                // belongs to.
                styleName = xml.attr(u"name");
            } else if (xml.is(u"table-properties")) {
                if (xml.attr(u"display") == QLatin1String("false"))
                    hiddenStyles.insert(styleName);
            } else if (xml.is(u"table") && xml.namespaceUri().contains(u"table")) {
                if (tableDepth++ > 0)
                    continue; // a table inside a shape: not a sheet
                sheets->push_back(RawSheet{});
                sheet = &sheets->back();
                sheet->name = xml.attr(u"name");
                sheet->hidden = hiddenStyles.contains(xml.attr(u"style-name"));
                row = -1;
            } else if (sheet && tableDepth == 1 && xml.is(u"table-row")) {
                ++row;
                column = 0;
                // A missing attribute reads as 0 and is clamped to 1, so a plain row counts once.
                const qint64 repeat =
                    std::clamp(xml.attr(u"number-rows-repeated").toLongLong(), 1LL, collector.limits().MaxRows);
                sheet->rows.push_back(RawRow{row, {}});
                // Read the row's cells, then repeat the row if it holds any.
                RawRow &current = sheet->rows.back();
                // This loop reads through the row's end tag, so the outer loop does not see the
                // cells. Depth 2 marks a direct child of the row.
                int depth = 1;
                while (depth > 0 && xml.next()) {
                    if (xml.isEndElement()) {
                        --depth;
                        continue;
                    }
                    if (!xml.isStartElement())
                        continue;
                    ++depth;
                    // A covered cell lies under a merge but takes up its column; skipping it would
                    // shift the cells to its right.
                    if (depth != 2 || !(xml.is(u"table-cell") || xml.is(u"covered-table-cell"))) {
                        continue;
                    }
                    const qint64 repeatCells = std::clamp(xml.attr(u"number-columns-repeated").toLongLong(), 1LL,
                                                          collector.limits().MaxColumns);
                    // The attributes are copied now because reading the cell's content moves the
                    // reader past them.
                    const QString valueType = xml.attr(u"value-type");
                    const QString value = xml.attr(u"value");
                    const QString dateValue = xml.attr(u"date-value");
                    const QString timeValue = xml.attr(u"time-value");
                    const QString booleanValue = xml.attr(u"boolean-value");
                    const QString stringValue = xml.attr(u"string-value");
                    const qint64 spanColumns = std::clamp(xml.attr(u"number-columns-spanned").toLongLong(), 1LL,
                                                          collector.limits().MaxColumns);
                    const qint64 spanRows =
                        std::clamp(xml.attr(u"number-rows-spanned").toLongLong(), 1LL, collector.limits().MaxRows);
                    QString text;
                    bool firstParagraph = true;
                    int cellDepth = 1;
                    while (cellDepth > 0 && xml.next()) {
                        if (xml.isStartElement()) {
                            if (cellDepth == 1 && xml.is(u"p")) {
                                // Paragraphs are joined with line breaks. The flag decides, not
                                // whether text is empty, so an empty first paragraph keeps its
                                // break.
                                if (!firstParagraph)
                                    text += QLatin1Char('\n');
                                firstParagraph = false;
                                // The call consumes the end tag of the paragraph, so cellDepth
                                // stays as it is.
                                readParagraph(xml, &text, maxText);
                                continue;
                            }
                            ++cellDepth;
                        } else if (xml.isEndElement()) {
                            --cellDepth;
                        }
                    }
                    --depth; // the cell's end was read above
                    SheetCell cell;
                    if (valueType == QLatin1String("float")) {
                        if (const std::optional<double> n = parseNumber(value))
                            cell = Collector::number(*n);
                    } else if (valueType == QLatin1String("date")) {
                        cell = collector.text(isoDateText(dateValue));
                    } else if (valueType == QLatin1String("time")) {
                        cell = collector.text(durationText(timeValue));
                    } else if (valueType == QLatin1String("boolean")) {
                        cell = collector.text(QByteArrayView(booleanValue == QLatin1String("true") ? "TRUE" : "FALSE"));
                    } else if (valueType == QLatin1String("string") && !stringValue.isEmpty()) {
                        cell = collector.text(stringValue);
                    } else {
                        cell = collector.text(text); // what the cell shows: also percentages, currencies
                    }
                    if (cell.Type != SheetCell::Kind::Empty) {
                        if (spanColumns > 1 || spanRows > 1) {
                            if (qint64(sheet->merges.size()) >= collector.limits().MaxCells)
                                fail(QStringLiteral("合并单元格过多"));
                            // A span includes the cell itself: at row 4 with 3 rows spanned the
                            // area ends at row 4 + 3 - 1 = 6.
                            sheet->merges.push_back(Merge{row, column, row + spanRows - 1, column + spanColumns - 1});
                        }
                        // A cell at column 2 repeated 3 times fills columns 2, 3 and 4, and the
                        // next one starts at 5. Empty repeats store nothing and just move column
                        // on.
                        for (qint64 i = 0; i < repeatCells && column + i < collector.limits().MaxColumns; ++i) {
                            collector.count(1);
                            current.cells.emplace_back(column + i, cell);
                        }
                    }
                    column = std::min(column + repeatCells, collector.limits().MaxColumns);
                }
                if (!current.cells.empty()) {
                    // Tested for rows with values, so empty filler rows past the limit do not fail
                    // the sheet.
                    collector.checkRow(row);
                    // current refers into sheet->rows and could dangle after the next push_back,
                    // hence the copy.
                    const RawRow copy = current;
                    for (qint64 i = 1; i < repeat && row + 1 < collector.limits().MaxRows; ++i) {
                        collector.count(qint64(copy.cells.size()));
                        sheet->rows.push_back(RawRow{++row, copy.cells});
                    }
                } else {
                    // An empty row leaves no entry, but its repeats still advance the index: index
                    // 10 repeated 5 times moves row to 14, and the next row is 15.
                    sheet->rows.pop_back();
                    row += repeat - 1;
                }
            }
        } else if (xml.isEndElement() && xml.is(u"table") && xml.namespaceUri().contains(u"table")) {
            // Pairs with the increment at the start tag. Tables inside a sheet's cells do not
            // reach this line, as the row loop consumes them whole.
            --tableDepth;
        }
    }
}

// ---- csv ----

void readCsv(const QByteArray &bytes, const QString &name, Collector &collector, std::vector<RawSheet> *sheets)
{
    // Values stay text as written: 007 keeps its zeros, and no number or date is guessed.
    const QString text = DecodeCsvText(bytes);
    const QChar separator = CsvSeparator(text);
    RawSheet sheet;
    sheet.name = name;
    RawRow row{0, {}};
    qint64 column = 0;
    QString field;
    bool quoted = false, wasQuoted = false;
    auto endField = [&] {
        collector.checkColumn(column);
        // Spaces around a bare field are trimmed, while a quoted field keeps them.
        const SheetCell cell = collector.text(wasQuoted ? field : field.trimmed());
        if (cell.Type != SheetCell::Kind::Empty) {
            collector.count(1);
            row.cells.emplace_back(column, cell);
        }
        ++column;
        field.clear();
        wasQuoted = false;
    };
    // Ends the pending field too, so a line with two separators has three fields. A blank line
    // adds no row but still advances the index.
    auto endRow = [&] {
        endField();
        if (!row.cells.empty())
            sheet.rows.push_back(std::move(row));
        collector.checkRow(row.index + 1);
        // index is a plain integer and keeps its value after the move above; this assignment gives
        // row a fresh cell list.
        row = RawRow{row.index + 1, {}};
        column = 0;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote inside quotes stands for one: "a""b" reads as a"b.
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.trimmed().isEmpty() && !wasQuoted) {
            // A quote opens a quoted field when at most white space precedes it, and that is
            // discarded. After other text it is an ordinary character, so 5" stays as written.
            quoted = wasQuoted = true;
            field.clear();
        } else if (c == separator) {
            endField();
        } else if (c == QLatin1Char('\n')) {
            endRow();
        } else if (c == QLatin1Char('\r')) {
            // CR, LF and CRLF each end one row; the LF is skipped so that the pair does not count
            // twice.
            if (i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            endRow();
        } else {
            field += c;
        }
        if (field.size() > collector.limits().MaxTextBytes)
            fail(QStringLiteral("单元格文字过长（超过%1字节）").arg(collector.limits().MaxTextBytes));
    }
    // The last line may lack a line break. After a file that ends with one nothing is pending, and
    // no extra row is begun.
    if (!field.isEmpty() || wasQuoted || column > 0)
        endRow();
    sheets->push_back(std::move(sheet));
}

bool isCompoundFile(const QByteArray &bytes) { return bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }

// An encrypted workbook of the zip formats is a compound file holding these streams.
bool holdsEncryptedPackage(const QByteArray &bytes)
{
    // Stream names in a compound file are UTF-16, so the search is for the literal's raw bytes;
    // the - 2 drops its terminating zero. fromRawData does not copy, and the literal lives as long
    // as the program.
    static const QByteArray name = QByteArray::fromRawData(reinterpret_cast<const char *>(u"EncryptedPackage"),
                                                           qsizetype(sizeof u"EncryptedPackage" - 2));
    return bytes.contains(name);
}

} // namespace

QString Workbook::DisplayText(const SheetCell &cell) const
{
    switch (cell.Type) {
    case SheetCell::Kind::Empty:
        return {};
    case SheetCell::Kind::Text:
        return QString::fromUtf8(TextOf(cell));
    case SheetCell::Kind::Integer:
        return QString::number(cell.Integer);
    case SheetCell::Kind::Real:
        // Fifteen significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3. Very large or
        // small values take an exponent, as in 1e+20.
        return QString::number(cell.Real, 'g', 15);
    }
    return {};
}

// Counts reserved capacity, not used size, since that is what is held in memory. Names and
// headings are left out of the sum.
qsizetype Workbook::MemoryBytes() const
{
    qsizetype bytes = Text.capacity();
    for (const Sheet &s : Sheets)
        bytes += qsizetype(s.Cells.capacity() * sizeof(SheetCell));
    return bytes;
}

SpreadsheetFormat SniffSpreadsheet(const QByteArray &head, const QString &fileName)
{
    // Leading bytes outrank the name. For zip files the name picks Ods or Xlsx, but
    // ReadSpreadsheet treats both alike and goes by the contents. Delimited text has no signature,
    // so its extension decides.
    const QString lower = fileName.toLower();
    if (head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06"))
        return lower.endsWith(QLatin1String(".ods")) || lower.endsWith(QLatin1String(".ots")) ? SpreadsheetFormat::Ods
                                                                                              : SpreadsheetFormat::Xlsx;
    // The encrypted stream is found if its name lies within head; for Xls, ReadSpreadsheet
    // searches the whole file again.
    if (isCompoundFile(head))
        return holdsEncryptedPackage(head) ? SpreadsheetFormat::Encrypted : SpreadsheetFormat::Xls;
    if (lower.endsWith(QLatin1String(".csv")) || lower.endsWith(QLatin1String(".txt")) ||
        lower.endsWith(QLatin1String(".tsv")))
        return SpreadsheetFormat::Csv;
    return SpreadsheetFormat::Unknown;
}

QString DecodeCsvText(const QByteArray &bytes)
{
    // A byte order mark settles the encoding and is cut off, so that it does not end up in the
    // first heading.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(QByteArrayView(bytes).sliced(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        return utf16(QByteArrayView(bytes).sliced(2));
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Decoding happens on the conversion to QString, so hasError has to be asked afterwards. UTF-8
    // goes first because its strict form usually exposes text in another encoding.
    const QString asUtf8 = utf8(bytes);
    if (!utf8.hasError())
        return asUtf8;
    // Whether this converter exists depends on the Qt build; without it the system's local
    // encoding is the last resort.
    QStringDecoder gb18030("GB18030");
    if (gb18030.isValid())
        return gb18030(bytes);
    return QString::fromLocal8Bit(bytes);
}

// Counts separators outside quotes in the first line that has text. "a;b;c,d" has 2 semicolons and
// 1 comma, so the semicolon is chosen.
QChar CsvSeparator(QStringView text)
{
    int commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    bool seen = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == QLatin1Char(','))
            ++commas;
        else if (c == QLatin1Char(';'))
            ++semicolons;
        else if (c == QLatin1Char('\t'))
            ++tabs;
        else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // Blank lines at the top are passed over. A line break inside quotes does not reach
            // this branch, so a heading may span lines.
            if (seen || commas + semicolons + tabs > 0)
                break; // the first line with text decides
            continue;
        }
        seen = true;
    }
    // A comma wins ties and is the answer when no separator was found; a tab beats a semicolon on
    // equal counts.
    if (tabs > commas && tabs >= semicolons)
        return QLatin1Char('\t');
    if (semicolons > commas)
        return QLatin1Char(';');
    return QLatin1Char(',');
}

// On failure the workbook is left empty, error is set and the result is false; on success error is
// untouched. Exceptions other than Failure and bad_alloc pass through. csvTableName names the
// sheet for Csv input; the zip formats bring their own sheet names.
bool ReadSpreadsheet(const QByteArray &bytes, SpreadsheetFormat format, const QString &csvTableName, Workbook *workbook,
                     QString *error, const SpreadsheetLimits &limits)
{
    *workbook = Workbook();
    try {
        if (bytes.size() > limits.MaxFileBytes)
            fail(QStringLiteral("文件过大（超过%1 MB）").arg(limits.MaxFileBytes >> 20));
        Collector collector(workbook, limits);
        std::vector<RawSheet> raw;
        switch (format) {
        case SpreadsheetFormat::Xlsx:
        case SpreadsheetFormat::Ods: {
            // Catches a compound file passed as a zip format, so an encrypted workbook gets the
            // message about its password and not one about a damaged archive.
            if (isCompoundFile(bytes))
                fail(holdsEncryptedPackage(bytes) ? QStringLiteral("文件已加密，请在办公软件中取消密码后再使用")
                                                  : QStringLiteral("不是压缩包格式的工作簿"));
            // The archive lives in this block and is closed before layout begins.
            ZipArchive zip(bytes, limits);
            // What the package holds decides, whatever the file is called.
            if (zip.has(QStringLiteral("content.xml")) && !zip.has(QStringLiteral("[Content_Types].xml")))
                readOds(zip, collector, &raw);
            else
                readXlsx(zip, collector, &raw);
            break;
        }
        case SpreadsheetFormat::Xls:
            // Debian's reader of this format fails unsafely on damaged files;
            // a file that crashed the program would cost every call after it.
            if (holdsEncryptedPackage(bytes))
                fail(QStringLiteral("文件已加密，请在办公软件中取消密码后再使用"));
            fail(QStringLiteral("Excel 97-2003 工作簿 (.xls) 不能直接读取，请在办公软件中另存为 .xlsx 或 .csv"));
        case SpreadsheetFormat::Csv:
            readCsv(bytes, csvTableName, collector, &raw);
            break;
        case SpreadsheetFormat::Encrypted:
            fail(QStringLiteral("文件已加密，请在办公软件中取消密码后再使用"));
        case SpreadsheetFormat::Unknown:
            fail(QStringLiteral("不是可识别的电子表格格式（支持.xlsx、.ods、.csv）"));
        }
        // A fresh collector restarts the cell count. The grids also hold empty and merged cells,
        // so they get a budget of their own, shared by the sheets.
        Collector finishing(workbook, limits);
        for (RawSheet &sheet : raw)
            workbook->Sheets.push_back(finish(sheet, finishing));
        // Text grew by appending and may hold spare capacity, which squeeze gives back.
        workbook->Text.squeeze();
        return true;
    } catch (const Failure &f) {
        *workbook = Workbook();
        *error = f.text;
        return false;
    } catch (const std::bad_alloc &) {
        *workbook = Workbook();
        *error = QStringLiteral("内存不足，表格过大");
        return false;
    }
}

} // namespace quorix
