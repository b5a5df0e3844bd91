/*
 * Makes a large table in a copy of a Jet 3 file by writing pages directly, then proves that
 * readers agree with what was written. GrowAccessTable copies the source, has readLayout ask
 * libmdb where the table, its phone columns and its usage map lie, and takes the table's rows
 * apart as Jet3Row templates. It builds data pages and bitmap pages in memory and writes them
 * after the old end of the file, then overwrites the map and the row count in place.
 * CheckGrownTable runs after it with the same request and the figures it filled in, and recomputes
 * each expected row from the source.
 */
#include "GrowAccessTable.h"

#include "database/AccessFile.h"

#include <QFile>
#include <QFileDevice>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <vector>

#include <mdbtools.h>

namespace quorix::bench {
namespace {

constexpr int kPageSize = 2048;     // Jet 3
constexpr int kRowCountOffset = 8;  // on a data page; the row offsets follow
constexpr int kOffsetMask = 0x1fff; // of a row's start; the bits above are flags
constexpr int kMaxRowsOnPage = 255; // a row's address keeps its number in one byte
constexpr int kMapPageHeader = 4;   // of a bitmap page of a usage map
// One bit per page: (2048 - 4) * 8 = 16352 pages for each bitmap page.
constexpr int kPagesPerMapPage = (kPageSize - kMapPageHeader) * 8;

// Deleters for libmdb's handles, so that each early return with an error releases them. A table is
// declared after its handle and so is freed before the handle closes.
struct MdbCloser {
    void operator()(MdbHandle *mdb) const { mdb_close(mdb); }
};
struct TableDefFree {
    void operator()(MdbTableDef *table) const { mdb_free_tabledef(table); }
};

// Jet stores its numbers low byte first. The four helpers take a byte position that need not be
// aligned and do not check it against the array's size.
quint16 get16(const QByteArray &bytes, qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }

quint32 get32(const QByteArray &bytes, qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }

void put16(QByteArray &bytes, qsizetype at, quint16 value) { qToLittleEndian(value, bytes.data() + at); }

void put32(QByteArray &bytes, qsizetype at, quint32 value) { qToLittleEndian(value, bytes.data() + at); }

// Row `number` of the page starting at `page` in `file`: its start and
// length (a row ends where the one before it starts) and flags.
struct RowSpan {
    int start = 0;
    int length = 0;
    int flags = 0;
};

// Row offsets are two bytes each and follow the two-byte row count. Rows fill the page from its
// end, so row 0 ends at 2048 and row n ends where row n - 1 starts: with starts 1898 and 1748, row
// 1 has length 1898 - 1748 = 150. The number must be below the page's row count.
RowSpan rowSpan(const QByteArray &file, qsizetype page, int number)
{
    const int entry = get16(file, page + kRowCountOffset + 2 + 2 * number);
    const int end = number == 0 ? kPageSize : get16(file, page + kRowCountOffset + 2 * number) & kOffsetMask;
    RowSpan span;
    span.start = entry & kOffsetMask;
    span.length = end - span.start;
    span.flags = entry & ~kOffsetMask;
    return span;
}

// A Jet 3 row under 256 bytes, taken apart:
//   column count (1), fixed columns, variable columns, end of the variable
//   data (1), the variable columns' offsets last column first (1 each),
//   their count (1), null mask (a bit per column, 1 = a value).
struct Jet3Row {
    int columns = 0;
    QByteArray fixed;
    std::vector<QByteArray> variable;
    QByteArray nullMask;

    // Works from the row's end, since only the tail has places that can be computed. For 100 bytes
    // with 11 columns the null mask takes 2 bytes, the variable count is at 97, and with 3
    // variable columns their offsets are at 96, 95 and 94 and the end of the data at 93. False
    // means the bytes do not fit this layout; out may then be partly filled.
    static bool Parse(const QByteArray &row, Jet3Row *out)
    {
        if (row.size() < 3 || row.size() >= 256)
            return false;
        out->columns = quint8(row[0]);
        const int mask = (out->columns + 7) / 8;
        const qsizetype countAt = row.size() - mask - 1;
        if (countAt < 1)
            return false;
        const int count = quint8(row[countAt]);
        if (countAt - 1 - count < 1)
            return false;
        // Offset i (i == count: the end of the variable data).
        auto offset = [&](int i) { return int(quint8(row[countAt - 1 - i])); };
        // Byte 0 is the column count, so the variable data cannot start before byte 1.
        if (offset(0) < 1)
            return false;
        out->fixed = row.mid(1, offset(0) - 1);
        out->variable.clear();
        for (int i = 0; i < count; ++i) {
            // Offsets may repeat (an empty value) but not go back, and the data must end before
            // the offset table starts.
            if (offset(i + 1) < offset(i) || offset(i + 1) > countAt - 1 - count)
                return false;
            out->variable.push_back(row.mid(offset(i), offset(i + 1) - offset(i)));
        }
        out->nullMask = row.right(mask);
        return true;
    }

    // Empty when it would not fit in 255 bytes.
    QByteArray Build() const
    {
        // The reverse of Parse: values are laid down in column order while their starts are noted,
        // then the starts are written backwards after the end offset.
        QByteArray row;
        row += char(columns);
        row += fixed;
        std::vector<int> offsets;
        for (const QByteArray &value : variable) {
            offsets.push_back(int(row.size()));
            row += value;
        }
        offsets.push_back(int(row.size()));
        const qsizetype total = row.size() + qsizetype(offsets.size()) + 1 + nullMask.size();
        // Below 256 bytes in all, each offset also fits the single byte it is stored in.
        if (total >= 256)
            return {};
        for (auto it = offsets.rbegin(); it != offsets.rend(); ++it)
            row += char(*it);
        row += char(variable.size());
        row += nullMask;
        return row;
    }

    // Takes both numbers of a column: its place among the variable columns, and its number among
    // all columns, which picks the null mask bit. Column 9 is bit 1 of mask byte 1. Setting the
    // bit matters when the template row had NULL there. Neither number is checked here; the caller
    // does that first.
    void Set(int variableColumn, int column, const QByteArray &value)
    {
        variable[size_t(variableColumn)] = value;
        nullMask[column / 8] = char(quint8(nullMask[column / 8]) | (1 << (column % 8)));
    }
};

// For each phone column, the Column number finds its null mask bit and the Variable number its
// value in Jet3Row::variable; -1 means not found.
struct Layout {
    quint32 tablePage = 0;
    int fixedLineColumn = -1, fixedLineVariable = -1;
    int mobileColumn = -1, mobileVariable = -1;
    std::vector<quint32> ownPages; // in the table's usage map
    quint32 mapPage = 0;           // the page and row holding the usage map
    int mapRow = 0;
    size_t mapSize = 0;
};

// What libmdb tells of the table: its definition's page, the columns, the
// pages of its usage map and where that map is kept.
QString readLayout(const GrowRequest &r, const QByteArray &file, Layout *layout)
{
    std::unique_ptr<MdbHandle, MdbCloser> mdb(mdb_open(QFile::encodeName(r.target).constData(), MDB_NOFLAGS));
    if (!mdb)
        return QStringLiteral("libmdb cannot open %1").arg(r.target);
    // The page arithmetic here rests on these constants, and encrypted pages could not be read or
    // written as plain bytes.
    if (mdb->f->jet_version != MDB_VER_JET3 || mdb->fmt->pg_size != kPageSize ||
        mdb->fmt->row_count_offset != kRowCountOffset || mdb->f->db_key != 0)
        return QStringLiteral("%1 is not an unencrypted Jet 3 file").arg(r.source);
    if (!mdb_read_catalog(mdb.get(), MDB_TABLE))
        return QStringLiteral("libmdb cannot read the catalog");
    MdbCatalogEntry *entry = mdb_get_catalogentry_by_name(mdb.get(), r.table.constData());
    if (!entry)
        return QStringLiteral("no table %1").arg(QString::fromUtf8(r.table));
    std::unique_ptr<MdbTableDef, TableDefFree> table(mdb_read_table(entry));
    if (!table || !mdb_read_columns(table.get()))
        return QStringLiteral("cannot read the definition of %1").arg(QString::fromUtf8(r.table));
    layout->tablePage = quint32(entry->table_pg);
    for (unsigned i = 0; i < table->num_cols; ++i) {
        const auto *col = static_cast<MdbColumn *>(g_ptr_array_index(table->columns, i));
        const QByteArray name(col->name);
        if (name != r.fixedLineColumn && name != r.mobileColumn)
            continue;
        // Jet3Row::Set replaces values in the variable part only, so a phone column kept in the
        // fixed part cannot be rewritten.
        if (col->is_fixed || col->col_type != MDB_TEXT)
            return QStringLiteral("column %1 is not a text column").arg(QString::fromUtf8(name));
        (name == r.fixedLineColumn ? layout->fixedLineColumn : layout->mobileColumn) = col->col_num;
        (name == r.fixedLineColumn ? layout->fixedLineVariable : layout->mobileVariable) = int(col->var_col_num);
    }
    if (layout->fixedLineColumn < 0 || layout->mobileColumn < 0)
        return QStringLiteral("the phone columns are not in %1").arg(QString::fromUtf8(r.table));
    // Five bytes are the least a map can have: its type byte and one four-byte number.
    if (table->usage_map == nullptr || table->map_sz < 5)
        return QStringLiteral("the usage map of %1 cannot be read").arg(QString::fromUtf8(r.table));
    // Each call looks for the next page after the given one, so the pages come out in ascending
    // order. Zero or a negative result ends the walk.
    for (quint32 page = 0;;) {
        const gint32 next = mdb_map_find_next(mdb.get(), table->usage_map, unsigned(table->map_sz), page);
        if (next <= 0)
            break;
        page = quint32(next);
        layout->ownPages.push_back(page);
    }
    // The definition points to the map with one number, the page in the upper 24 bits and the row
    // in the lowest byte: 0x1203 is row 3 of page 0x12.
    const quint32 mapAt = get32(file, qsizetype(layout->tablePage) * kPageSize + mdb->fmt->tab_usage_map_offset);
    layout->mapPage = mapAt >> 8;
    layout->mapRow = int(mapAt & 0xff);
    layout->mapSize = table->map_sz;
    return {};
}

} // namespace

// The factor 7919 has no common factor with 10, so the last seven digits do not repeat until i
// reaches ten million. For i = 1 this gives "011-00007919", for i = 20000 "030-58380000", where
// 158380000 has wrapped at eight digits. The product is taken in 64 bits because it soon exceeds
// an int.
QByteArray GrownFixedLine(int i)
{
    const qint64 n = qint64(i) * 7919 % 100000000;
    return '0' + QByteArray::number(10 + i % 90) + '-' + QByteArray::number(n).rightJustified(8, '0');
}

// Like GrownFixedLine, with a factor that has none in common with 10: i = 1 gives "13000000097".
// Padding to nine digits keeps each number eleven digits long.
QByteArray GrownMobile(int i)
{
    const qint64 n = qint64(i) * 97 % 1000000000;
    return "13" + QByteArray::number(n).rightJustified(9, '0');
}

QString GrowAccessTable(const GrowRequest &r, GrownTable *grown)
{
    // QFile::copy does not overwrite an existing file.
    QFile::remove(r.target);
    if (!QFile::copy(r.source, r.target))
        return QStringLiteral("cannot copy %1 to %2").arg(r.source, r.target);
    // The copy takes over the source's permissions, so a read-only sample would otherwise give a
    // copy that cannot be opened for writing.
    QFile::setPermissions(r.target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile out(r.target);
    if (!out.open(QIODevice::ReadWrite))
        return out.errorString();
    // The file as it was before growing. Later offsets are looked up in this array, and its size
    // is where the new pages start; the target itself stays a plain copy until the writes at the
    // end.
    QByteArray file = out.readAll();
    if (file.size() % kPageSize != 0)
        return QStringLiteral("%1 is not made of 2 KB pages").arg(r.source);

    Layout layout;
    const QString problem = readLayout(r, file, &layout);
    if (!problem.isEmpty())
        return problem;

    // The table's own rows, in the order a scan meets them.
    std::vector<Jet3Row> templates;
    for (const quint32 page : layout.ownPages) {
        const qsizetype at = qsizetype(page) * kPageSize;
        const int rows = get16(file, at + kRowCountOffset);
        for (int n = 0; n < rows; ++n) {
            const RowSpan span = rowSpan(file, at, n);
            // A deleted row still has its entry in the offset table, but a scan does not return
            // it, so it must not count as a template.
            if (span.flags & 0x4000) // deleted
                continue;
            Jet3Row row;
            // Any other flag means the entry does not simply hold the row's bytes. Such a row is
            // refused rather than skipped, or the templates would no longer match the rows a
            // reader sees.
            if (span.flags != 0 || !Jet3Row::Parse(file.mid(at + span.start, span.length), &row))
                return QStringLiteral("row %1 of page %2 is moved or cannot be taken apart").arg(n).arg(page);
            templates.push_back(row);
        }
    }
    if (templates.empty() || r.rows < int(templates.size()))
        return QStringLiteral("%1 has %2 rows; asked for %3")
            .arg(QString::fromUtf8(r.table))
            .arg(templates.size())
            .arg(r.rows);

    // The new data pages, after the last page of the file.
    const quint32 firstNew = quint32(file.size() / kPageSize);
    // Zero when exactly the table's own number of rows is asked for; then no data page is made,
    // but the map is still rewritten.
    const int extra = r.rows - int(templates.size());
    QByteArray pages;
    QByteArray page;
    int onPage = 0;
    int used = 0; // bytes the rows take, from the page's end
    // A fresh page names its owner at byte 4 by the page of the table's definition. The row count
    // and free space are left to endPage, as they are known only once the page is full.
    auto startPage = [&] {
        page = QByteArray(kPageSize, '\0');
        page[0] = 0x01; // a data page
        page[1] = 0x01;
        put32(page, 4, layout.tablePage);
        onPage = 0;
        used = 0;
    };
    // Free space is what lies between the offset table and the lowest row. Ten rows taking 1200
    // bytes leave 2048 - 8 - 2 - 20 - 1200 = 818.
    auto endPage = [&] {
        put16(page, kRowCountOffset, quint16(onPage));
        put16(page, 2, quint16(kPageSize - kRowCountOffset - 2 - 2 * onPage - used));
        pages += page;
    };
    startPage();
    for (int j = 0; j < extra; ++j) {
        // Templates are used in turn: with 3 own rows, new row 4 is a copy of own row 1.
        // CheckGrownTable repeats this choice, so the two must change together.
        Jet3Row row = templates[size_t(j) % templates.size()];
        // A stored row carries its own column counts, which may be lower than the definition
        // suggests; Set would then write outside the row's arrays.
        if (std::max(layout.fixedLineColumn, layout.mobileColumn) >= row.columns ||
            std::max(layout.fixedLineVariable, layout.mobileVariable) >= int(row.variable.size()))
            return QStringLiteral("a row of %1 lacks the phone columns").arg(QString::fromUtf8(r.table));
        row.Set(layout.fixedLineVariable, layout.fixedLineColumn, GrownFixedLine(j));
        row.Set(layout.mobileVariable, layout.mobileColumn, GrownMobile(j));
        const QByteArray bytes = row.Build();
        if (bytes.isEmpty())
            return QStringLiteral("a generated row would take 256 bytes or more");
        // Counts the new row's offset entry as well as its bytes, since offsets grow from the
        // front and rows from the back. Rows of 150 bytes take 152 each after the 10 bytes in
        // front, so 13 fit (1986 bytes) and the 14th starts a new page.
        if (onPage == kMaxRowsOnPage || kRowCountOffset + 2 + 2 * (onPage + 1) + used + int(bytes.size()) > kPageSize) {
            endPage();
            startPage();
        }
        // Each row goes directly below the one before it, without a gap, because readers take a
        // row's length from its neighbour's start.
        used += int(bytes.size());
        const int start = kPageSize - used;
        std::copy(bytes.begin(), bytes.end(), page.begin() + start);
        put16(page, kRowCountOffset + 2 + 2 * onPage, quint16(start));
        ++onPage;
    }
    // The last page is usually part full and still has to be closed; with no rows to add, the
    // empty page is dropped.
    if (onPage > 0)
        endPage();
    const quint32 dataPages = quint32(pages.size() / kPageSize);

    // The usage map: the table's own pages and the new ones, in bitmap pages
    // after the data pages; map entry i stands for pages from i * 16352 on.
    const quint32 lastPage = firstNew + dataPages - 1;
    // Entries are counted from page 0 of the file, not from the table's first page. A last page of
    // 40000 needs 40000 / 16352 + 1 = 3.
    const quint32 entries = lastPage / kPagesPerMapPage + 1;
    // The new map overwrites the old one in place and cannot grow: a type byte and four bytes per
    // entry, so a map of 69 bytes would hold 17 entries.
    if (layout.mapSize < 1 + 4 * size_t(entries))
        return QStringLiteral("the usage map has room for %1 bitmap pages, %2 are needed")
            .arg((layout.mapSize - 1) / 4)
            .arg(entries);
    std::vector<QByteArray> bitmaps(entries);
    // Sets the bit of page p, making the bitmap on first use. Page 16360 belongs to entry 1 as bit
    // 8, which is bit 0 of the byte after the first one behind the header.
    auto mark = [&](quint32 p) {
        QByteArray &bitmap = bitmaps[p / kPagesPerMapPage];
        if (bitmap.isEmpty()) {
            bitmap = QByteArray(kPageSize, '\0');
            bitmap[0] = 0x05; // a usage-map page
            bitmap[1] = 0x01;
        }
        const quint32 bit = p % kPagesPerMapPage;
        bitmap[kMapPageHeader + bit / 8] = char(quint8(bitmap[kMapPageHeader + bit / 8]) | (1 << (bit % 8)));
    };
    for (const quint32 p : layout.ownPages)
        mark(p);
    for (quint32 p = firstNew; p <= lastPage; ++p)
        mark(p);
    // As long as the old map, with unused entries zero, so that the other rows on its page stay
    // where they are.
    QByteArray map(qsizetype(layout.mapSize), '\0');
    map[0] = 0x01;
    // The bitmap pages come right after the data pages. They are not marked in the map themselves,
    // since they hold none of the table's rows.
    quint32 nextPage = lastPage + 1;
    int mapPages = 0;
    for (quint32 i = 0; i < entries; ++i) {
        // A stretch of 16352 pages without any of the table's pages gets no bitmap page, and its
        // entry stays 0.
        if (bitmaps[i].isEmpty())
            continue;
        // The number handed out must match the place where the bitmap is appended, so counting and
        // appending go in step.
        put32(map, 1 + 4 * qsizetype(i), nextPage++);
        pages += bitmaps[i];
        ++mapPages;
    }

    // Into the file: pages at the end, then the map and the row count.
    const qsizetype mapPageAt = qsizetype(layout.mapPage) * kPageSize;
    const RowSpan mapSpan = rowSpan(file, mapPageAt, layout.mapRow);
    // A last check before anything is changed: with another length, the write would spill into
    // neighbouring rows or leave part of the old map.
    if (size_t(mapSpan.length) != layout.mapSize)
        return QStringLiteral("the usage map is not where its table says");
    const qsizetype tableAt = qsizetype(layout.tablePage) * kPageSize;
    QByteArray count(4, '\0');
    put32(count, 0, quint32(r.rows));
    // The first changes to the target. The pages go in before the map that refers to them, and the
    // first seek or write that fails ends the chain. The flush brings out late errors and lets
    // other readers of the file see the result.
    if (!out.seek(file.size()) || out.write(pages) != pages.size() || !out.seek(mapPageAt + mapSpan.start) ||
        out.write(map) != map.size() || !out.seek(tableAt + 12) || out.write(count) != count.size() || !out.flush())
        return out.errorString();
    // Filled in only on success; the caller's figures are untouched when an error is returned.
    grown->ownRows = int(templates.size());
    grown->rows = r.rows;
    grown->dataPages = int(dataPages);
    grown->mapPages = mapPages;
    return {};
}

namespace {

// Compares the fields a kind does not use as well, so a value built for comparison must leave them
// as the reader does.
bool sameValue(const AccessValue &a, const AccessValue &b)
{
    return a.kind == b.kind && a.integer == b.integer && a.real == b.real && a.bytes == b.bytes;
}

QString describe(const AccessValue &v)
{
    switch (v.kind) {
    case AccessValue::Kind::Null:
        return QStringLiteral("NULL");
    case AccessValue::Kind::Integer:
        return QString::number(v.integer);
    case AccessValue::Kind::Real:
        return QString::number(v.real);
    case AccessValue::Kind::Damaged:
        return QStringLiteral("(damaged)");
    default:
        return QString::fromUtf8(v.bytes);
    }
}

// Every row of the table with its address.
QString readAll(const QString &path, const QByteArray &table, std::vector<std::vector<AccessValue>> *rows,
                std::vector<qint64> *addresses)
{
    // Opening a scan takes the column count, so it is looked up in the table list first. Rows are
    // appended to the output in scan order, and addresses may be null when they are not wanted.
    AccessFile file(path);
    unsigned columns = 0;
    for (const AccessTableInfo &t : file.ReadTables()) {
        if (t.name == table)
            columns = t.columns;
    }
    QString error;
    const std::unique_ptr<AccessTableScan> scan = AccessTableScan::Open(file, table, columns, &error);
    if (!scan)
        return error;
    for (;;) {
        qint64 address = 0;
        const AccessTableScan::Step step = scan->Next(&address);
        if (step == AccessTableScan::Step::End)
            return {};
        // Anything but a row or the regular end counts as a failure, so a scan cut short is not
        // mistaken for a smaller table.
        if (step != AccessTableScan::Step::Row)
            return QStringLiteral("the scan stopped after %1 rows (step %2)").arg(rows->size()).arg(int(step));
        std::vector<AccessValue> values;
        for (int c = 0; c < scan->ColumnCount(); ++c)
            values.push_back(scan->Value(c));
        rows->push_back(std::move(values));
        if (addresses)
            addresses->push_back(address);
    }
}

} // namespace

QString CheckGrownTable(const GrowRequest &r, const GrownTable &grown)
{
    std::vector<std::vector<AccessValue>> own;
    QString problem = readAll(r.source, r.table, &own, nullptr);
    if (!problem.isEmpty())
        return problem;
    // The program's reader and the generator's own row parsing must agree on the source before its
    // rows can serve as the expectation.
    if (int(own.size()) != grown.ownRows)
        return QStringLiteral("the source has %1 rows, the generator took %2").arg(own.size()).arg(grown.ownRows);
    // Positions in the reader's list of columns, which index the rows read back; the generator's
    // column numbers come from libmdb instead.
    int fixedLine = -1;
    int mobile = -1;
    double recorded = 0;
    {
        AccessFile file(r.target);
        for (const AccessTableInfo &t : file.ReadTables()) {
            if (t.name != r.table)
                continue;
            recorded = t.rows;
            for (size_t c = 0; c < t.columnNames.size(); ++c) {
                if (t.columnNames[c] == r.fixedLineColumn)
                    fixedLine = int(c);
                if (t.columnNames[c] == r.mobileColumn)
                    mobile = int(c);
            }
        }
    }
    if (recorded != r.rows)
        return QStringLiteral("the definition records %1 rows").arg(recorded);

    std::vector<std::vector<AccessValue>> rows;
    std::vector<qint64> addresses;
    problem = readAll(r.target, r.table, &rows, &addresses);
    if (!problem.isEmpty())
        return problem;
    if (int(rows.size()) != r.rows)
        return QStringLiteral("%1 rows read back, %2 written").arg(rows.size()).arg(r.rows);
    // What row k should hold. Own rows come first, because the new pages have higher numbers than
    // the old ones. With 91 own rows, row 100 is generated row 9: own row 9 with "019-00071271"
    // and "13000000873". The kind is set too, since the copied value may have been NULL.
    auto expected = [&](size_t k) {
        if (k < own.size())
            return own[k];
        const int j = int(k - own.size());
        std::vector<AccessValue> values = own[size_t(j) % own.size()];
        values[size_t(fixedLine)].kind = AccessValue::Kind::Text;
        values[size_t(fixedLine)].bytes = GrownFixedLine(j);
        values[size_t(mobile)].kind = AccessValue::Kind::Text;
        values[size_t(mobile)].bytes = GrownMobile(j);
        return values;
    };
    for (size_t k = 0; k < rows.size(); ++k) {
        const std::vector<AccessValue> want = expected(k);
        for (size_t c = 0; c < want.size(); ++c) {
            if (!sameValue(rows[k][c], want[c]))
                return QStringLiteral("row %1 column %2: read %3, written %4")
                    .arg(k)
                    .arg(c)
                    .arg(describe(rows[k][c]), describe(want[c]));
        }
    }

    // Reading by address: a spread of rows, and addresses of no row.
    AccessFile file(r.target);
    QString error;
    const std::unique_ptr<AccessTableScan> scan =
        AccessTableScan::Open(file, r.table, unsigned(rows.front().size()), &error);
    if (!scan)
        return error;
    // About a thousand rows however large the table is: 100000 rows give a step of 100. Below 997
    // rows the division gives 0, and the minimum of 1 keeps the loop moving.
    for (size_t k = 0; k < rows.size(); k += std::max<size_t>(1, rows.size() / 997)) {
        if (!scan->Holds(addresses[k]) || scan->At(addresses[k]) != AccessTableScan::Step::Row)
            return QStringLiteral("row %1 cannot be read at its address %2").arg(k).arg(addresses[k]);
        const std::vector<AccessValue> want = expected(k);
        for (size_t c = 0; c < want.size(); ++c) {
            if (!sameValue(scan->Value(int(c)), want[c]))
                return QStringLiteral("row %1 read at its address differs in column %2").arg(k).arg(c);
        }
    }
    // An address is the page number above one byte of row number. When rows were added, the page
    // after the last row's is the first bitmap page, which lies in the file but is not one of the
    // table's data pages.
    const qint64 pastLast = (addresses.back() >> 8) + 1;
    if (scan->Holds(pastLast << 8) || scan->Holds(qint64(2) << 8))
        return QStringLiteral("an address of another page reads as the table's");

    // libmdb's own walk over the table, the one its export tool takes: the
    // same rows with the same phone values.
    std::unique_ptr<MdbHandle, MdbCloser> mdb(mdb_open(QFile::encodeName(r.target).constData(), MDB_NOFLAGS));
    // A failure to open the file, read the catalog or find the table ends as a null table, which
    // the one check below reports.
    MdbCatalogEntry *entry = mdb && mdb_read_catalog(mdb.get(), MDB_TABLE)
                                 ? mdb_get_catalogentry_by_name(mdb.get(), r.table.constData())
                                 : nullptr;
    std::unique_ptr<MdbTableDef, TableDefFree> table(entry ? mdb_read_table(entry) : nullptr);
    if (!table || !mdb_read_columns(table.get()) || mdb_rewind_table(table.get()) != 0)
        return QStringLiteral("libmdb cannot read the table");
    std::vector<char> fixedText(MDB_BIND_SIZE), mobileText(MDB_BIND_SIZE);
    int fixedLength = 0;
    int mobileLength = 0;
    // libmdb counts bound columns from 1. Each fetch writes into these buffers and lengths, so
    // they have to live until the loop is over.
    mdb_bind_column(table.get(), fixedLine + 1, fixedText.data(), &fixedLength);
    mdb_bind_column(table.get(), mobile + 1, mobileText.data(), &mobileLength);
    size_t k = 0;
    for (; mdb_fetch_row(table.get()); ++k) {
        // The bound on k comes first, as libmdb may return more rows than were read before.
        if (k >= rows.size() || QByteArray(fixedText.data(), fixedLength) != rows[k][size_t(fixedLine)].bytes ||
            QByteArray(mobileText.data(), mobileLength) != rows[k][size_t(mobile)].bytes)
            return QStringLiteral("libmdb reads row %1 otherwise").arg(k);
    }
    // The loop compares only the rows it gets; this catches a walk that ended early.
    if (k != rows.size())
        return QStringLiteral("libmdb reads %1 rows").arg(k);
    return {};
}

} // namespace quorix::bench
