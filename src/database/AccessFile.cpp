#include "database/AccessFile.h"

#include "platform/Error.h"

#include <QDate>
#include <QFile>
#include <QSet>
#include <QTime>
#include <QtEndian>

#include <mdbtools.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorix {
namespace {

struct MdbCloser {
    void operator()(MdbHandle *mdb) const { mdb_close(mdb); }
};
using MdbPtr = std::unique_ptr<MdbHandle, MdbCloser>;

struct TableDefFree {
    void operator()(MdbTableDef *table) const { mdb_free_tabledef(table); }
};
using TablePtr = std::unique_ptr<MdbTableDef, TableDefFree>;

// libmdb converts text to the encoding named by MDBICONV, and Jet 4 text as
// UCS-2 (which loses characters beyond the BMP). Text goes to SQLite as UTF-8,
// so the converter is set here: UTF-16 for Jet 4 and later, the file's code
// page for Jet 3 (MDB_JET3_CHARSET overrides it, as libmdb's tools allow).
bool convertToUtf8(MdbHandle *mdb)
{
    QByteArray from = "UTF-16LE";
    if (IS_JET3(mdb)) {
        const char *charset = std::getenv("MDB_JET3_CHARSET");
        from = charset && *charset ? QByteArray(charset) : "CP" + QByteArray::number(mdb->f->code_page);
    }
    iconv_t in = iconv_open("UTF-8", from.constData());
    if (in == iconv_t(-1) && IS_JET3(mdb))
        in = iconv_open("UTF-8", "CP1252"); // libmdb's own default for an unknown code page
    if (in == iconv_t(-1))
        return false;
    if (mdb->iconv_in != iconv_t(-1))
        iconv_close(mdb->iconv_in);
    mdb->iconv_in = in;
    return true;
}

constexpr unsigned kCatalogPage = 2; // the definition of MSysObjects
constexpr int kOffsetMask = 0x1fff;  // of a row's start; the bits above are flags
constexpr int kDeletedRow = 0x4000;
constexpr int kMovedRow = 0x8000; // the row holds the address of its content elsewhere

quint32 pageCount(MdbHandle *mdb, const struct stat &st) { return quint32(st.st_size / mdb->fmt->pg_size); }

QString truncatedText(quint32 pages) { return QStringLiteral("文件被截断，只剩%1页，其后的页已缺失").arg(pages); }

// The pages a usage map names. The first kind holds a first page and a
// bitmap; the second the numbers of bitmap pages, entry i's bitmap (after the
// page's 4-byte header) covering (page size - 4) * 8 pages from i times that
// on. libmdb reads a bitmap page anew for every page it gives, and reads past
// a map of the first kind shorter than its header: here each bitmap page is
// read once, and a map too short for its kind cannot be read.
class UsageMap {
public:
    UsageMap(MdbHandle *mdb, const MdbTableDef *table) : mdb_(mdb)
    {
        if (table->usage_map != nullptr)
            map_.assign(table->usage_map, table->usage_map + table->map_sz);
    }

    // The first page past `page` the map names, 0 past the last, -1 when the
    // map cannot be read. Pages only ever go up, so a walk ends.
    qint64 Next(quint32 page);

    // Whether the map names `page`.
    bool Names(quint32 page) { return page > 0 && Next(page - 1) == page; }

    // Whether a bitmap page lies at or past `pages`: the file was cut, not
    // damaged (and libmdb would end the program reading it).
    bool ReachesPast(quint32 pages) const
    {
        if (map_.empty() || map_[0] != 1)
            return false;
        for (size_t at = 1; at + 4 <= map_.size(); at += 4) {
            if (qFromLittleEndian<quint32>(map_.data() + at) >= pages)
                return true;
        }
        return false;
    }

private:
    // The bits of entry `entry`'s bitmap page; nullptr when it cannot be read.
    const unsigned char *bitmap(size_t entry, quint32 page);

    MdbHandle *mdb_;
    std::vector<unsigned char> map_;
    std::vector<QByteArray> bitmaps_; // by entry, read on first use
};

// The first bit set in `bits` (`count` bits, a multiple of 8) from `from` on,
// or -1.
qint64 firstSetBit(const unsigned char *bits, quint32 count, quint32 from)
{
    for (quint32 i = from; i < count;) {
        const unsigned byte = bits[i / 8];
        if (byte == 0) {
            i = (i / 8 + 1) * 8;
            continue;
        }
        if (byte & (1u << (i % 8)))
            return i;
        ++i;
    }
    return -1;
}

constexpr int kMapHeader = 5;        // kind, first page
constexpr int kBitmapPageHeader = 4; // of a bitmap page

const unsigned char *UsageMap::bitmap(size_t entry, quint32 page)
{
    if (bitmaps_.size() <= entry)
        bitmaps_.resize(entry + 1);
    QByteArray &bits = bitmaps_[entry];
    if (bits.isEmpty()) {
        if (mdb_read_alt_pg(mdb_, page) != mdb_->fmt->pg_size)
            return nullptr;
        bits = QByteArray(reinterpret_cast<const char *>(mdb_->alt_pg_buf), qsizetype(mdb_->fmt->pg_size));
    }
    return reinterpret_cast<const unsigned char *>(bits.constData()) + kBitmapPageHeader;
}

qint64 UsageMap::Next(quint32 page)
{
    if (map_.empty())
        return -1;
    if (map_[0] == 0) {
        if (map_.size() < size_t(kMapHeader))
            return -1;
        const quint32 first = qFromLittleEndian<quint32>(map_.data() + 1);
        const quint32 from = page >= first ? page - first + 1 : 0;
        const qint64 bit = firstSetBit(map_.data() + kMapHeader, quint32(map_.size() - kMapHeader) * 8, from);
        if (bit < 0)
            return 0;
        const qint64 next = qint64(first) + bit;
        return next > page && next <= qint64(0xffffffff) ? next : -1;
    }
    if (map_[0] != 1)
        return -1;
    const quint32 perPage = quint32(mdb_->fmt->pg_size - kBitmapPageHeader) * 8;
    const size_t entries = (map_.size() - 1) / 4;
    const quint64 start = quint64(page) + 1;
    quint32 from = quint32(start % perPage);
    for (size_t entry = size_t(start / perPage); entry < entries; ++entry, from = 0) {
        const quint32 mapPage = qFromLittleEndian<quint32>(map_.data() + 1 + 4 * entry);
        if (mapPage == 0)
            continue;
        const unsigned char *bits = bitmap(entry, mapPage);
        if (bits == nullptr)
            return -1;
        const qint64 bit = firstSetBit(bits, perPage, from);
        if (bit >= 0) {
            const qint64 next = qint64(entry) * perPage + bit;
            return next > page && next <= qint64(0xffffffff) ? next : -1;
        }
    }
    return 0;
}

// Reads `page` into the page buffer with one system call, where libmdb asks
// for the file's status, seeks and reads through a stream buffer. An
// encrypted file's pages go through libmdb, which decrypts them.
bool readPage(MdbHandle *mdb, quint32 page)
{
    const ssize_t size = mdb->fmt->pg_size;
    if (mdb->f->db_key != 0)
        return mdb_read_pg(mdb, page) == size;
    if (page != 0 && mdb->cur_pg == page)
        return true;
    if (::pread(fileno(mdb->f->stream), mdb->pg_buf, size_t(size), off_t(page) * size) != size) {
        mdb->cur_pg = 0; // the buffer holds no whole page
        return false;
    }
    mdb->cur_pg = page;
    mdb->cur_pos = 0;
    return true;
}

enum class PageCheck { Ok, Truncated, Damaged };

// Reads `page` into the page buffer and checks that it is a data page of the
// table whose definition is on `owner`.
PageCheck loadDataPage(MdbHandle *mdb, quint32 page, quint32 pages, unsigned long owner)
{
    if (page >= pages)
        return PageCheck::Truncated;
    if (!readPage(mdb, page))
        return PageCheck::Damaged;
    if (mdb->pg_buf[0] != MDB_PAGE_DATA || quint32(mdb_get_int32(mdb->pg_buf, 4)) != owner)
        return PageCheck::Damaged;
    const int rows = mdb_get_int16(mdb->pg_buf, mdb->fmt->row_count_offset);
    if (rows > (int(mdb->fmt->pg_size) - mdb->fmt->row_count_offset - 2) / 2)
        return PageCheck::Damaged;
    return PageCheck::Ok;
}

// Every page the catalog's usage map names must be one of its data pages.
QString checkCatalogPages(MdbHandle *mdb, quint32 pages)
{
    MdbCatalogEntry entry{};
    entry.mdb = mdb;
    entry.object_type = MDB_TABLE;
    entry.table_pg = kCatalogPage;
    qstrncpy(entry.object_name, "MSysObjects", sizeof entry.object_name);
    TablePtr table(mdb_read_table(&entry));
    if (!table)
        return QStringLiteral("表目录的定义无法读取");
    UsageMap map(mdb, table.get());
    if (map.ReachesPast(pages))
        return truncatedText(pages);
    quint32 page = 0;
    for (;;) {
        const qint64 next = map.Next(page);
        if (next < 0)
            return QStringLiteral("表目录的页表无法读取");
        if (next == 0)
            return {};
        page = quint32(next);
        switch (loadDataPage(mdb, page, pages, kCatalogPage)) {
        case PageCheck::Ok:
            break;
        case PageCheck::Truncated:
            return truncatedText(pages);
        case PageCheck::Damaged:
            return QStringLiteral("表目录的第%1页无法读取").arg(page);
        }
    }
}

MdbPtr openFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法打开Access数据库文件：%1（%2）").arg(path, file.errorString()));
    const QByteArray head = file.read(19);
    file.close();
    // Page 0 of every Jet and ACE file starts with this signature.
    const QByteArray signature = head.mid(4);
    if (head.size() < 19 || head[0] != 0 || (signature != "Standard Jet DB" && signature != "Standard ACE DB"))
        throw Error(QStringLiteral("不是Access数据库文件：%1").arg(path));

    MdbPtr mdb(mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS));
    if (!mdb)
        throw Error(DamagedAccessFileText(path, QStringLiteral("libmdb无法读取文件头，版本不明或文件不完整")));
    struct stat st {};
    if (::fstat(fileno(mdb->f->stream), &st) != 0 || st.st_size % mdb->fmt->pg_size != 0)
        throw Error(DamagedAccessFileText(path, QStringLiteral("文件长度不是%1字节页的整数倍").arg(mdb->fmt->pg_size)));
    if (!convertToUtf8(mdb.get()))
        throw Error(QStringLiteral("无法转换Access数据库文件的文字编码：%1").arg(path));
    // libmdb reads the catalog past pages it cannot read or that are not the
    // catalog's: tables would go missing without a word.
    const QString catalogProblem = checkCatalogPages(mdb.get(), pageCount(mdb.get(), st));
    if (!catalogProblem.isEmpty())
        throw Error(DamagedAccessFileText(path, catalogProblem));
    if (!mdb_read_catalog(mdb.get(), MDB_TABLE))
        throw Error(DamagedAccessFileText(path, QStringLiteral("libmdb无法读取表目录")));
    return mdb;
}

const char *declaredType(int type)
{
    switch (type) {
    case MDB_BOOL:
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
    case MDB_COMPLEX:
        return "INTEGER";
    case MDB_MONEY:
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_NUMERIC:
        return "REAL";
    case MDB_BINARY:
    case MDB_OLE:
        return "BLOB";
    default:
        return "TEXT";
    }
}

MdbColumn *columnAt(MdbTableDef *table, unsigned i)
{
    return static_cast<MdbColumn *>(g_ptr_array_index(table->columns, i));
}

// Days since 1899-12-30 with the time of day as the fraction (its magnitude,
// also before 1899).
QByteArray dateText(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6)
        return QByteArray::number(value);
    double whole = std::trunc(value);
    long long seconds = std::llround(std::fabs(value - whole) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        whole += 1;
    }
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
    if (seconds == 0)
        return date.toString(Qt::ISODate).toLatin1();
    const QTime time = QTime(0, 0).addSecs(int(seconds));
    return (date.toString(Qt::ISODate) + QLatin1Char(' ') + time.toString(Qt::ISODate)).toLatin1();
}

// A single as the shortest decimal that reads back as it, so 0.15 stays 0.15.
double singleValue(float value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    return std::strtod(text, nullptr);
}

// Memo and OLE values longer than their row's room lie in separate pages
// ("long value" rows); the 12 bytes in the row say where and how long. False
// when they lead nowhere, or round in a loop. A value is read up to
// kMaxLongValueBytes: the rest is cut off.
bool longValue(MdbHandle *mdb, int start, int size, QByteArray *value)
{
    value->clear();
    if (size < MDB_MEMO_OVERHEAD)
        return false;
    const quint32 header = quint32(mdb_get_int32(mdb->pg_buf, start));
    const qsizetype wanted = std::min<qsizetype>(header & 0x3fffffff, AccessTableScan::kMaxLongValueBytes);
    if (header & 0x80000000) { // in the row itself
        value->append(reinterpret_cast<const char *>(mdb->pg_buf) + start + MDB_MEMO_OVERHEAD,
                      std::min<qsizetype>(size - MDB_MEMO_OVERHEAD, wanted));
        return true;
    }
    int pgRow = int(mdb_get_int32(mdb->pg_buf, start + 4));
    void *buf = nullptr;
    int rowStart = 0;
    size_t rowLength = 0;
    if (header & 0x40000000) { // one long-value row
        if (mdb_find_pg_row(mdb, pgRow, &buf, &rowStart, &rowLength) != 0)
            return false;
        value->append(static_cast<const char *>(buf) + rowStart, std::min<qsizetype>(qsizetype(rowLength), wanted));
        return true;
    }
    // A chain of long-value rows, each starting with the next one's address;
    // each row is visited once at most, and each gives some of the value.
    QSet<int> visited;
    while (value->size() < wanted) {
        if (pgRow == 0 || visited.contains(pgRow))
            return false;
        visited.insert(pgRow);
        if (mdb_find_pg_row(mdb, pgRow, &buf, &rowStart, &rowLength) != 0 || rowLength <= 4)
            return false;
        value->append(static_cast<const char *>(buf) + rowStart + 4,
                      std::min<qsizetype>(qsizetype(rowLength) - 4, wanted - value->size()));
        pgRow = int(mdb_get_int32(buf, rowStart));
    }
    return true;
}

// Text in either stored form as UTF-8.
QByteArray textValue(MdbHandle *mdb, const char *bytes, size_t length)
{
    if (length == 0)
        return QByteArray("");
    // UTF-8 takes at most three bytes for each byte of either stored form.
    QByteArray text(qsizetype(length * 3 + 8), Qt::Uninitialized);
    const int n = mdb_unicode2ascii(mdb, bytes, length, text.data(), size_t(text.size()));
    text.truncate(n);
    return text;
}

AccessValue integerValue(qint64 v)
{
    AccessValue value;
    value.kind = AccessValue::Kind::Integer;
    value.integer = v;
    return value;
}

AccessValue realValue(double v)
{
    AccessValue value;
    value.kind = AccessValue::Kind::Real;
    value.real = v;
    return value;
}

AccessValue damagedValue()
{
    AccessValue value;
    value.kind = AccessValue::Kind::Damaged;
    return value;
}

AccessValue bytesValue(AccessValue::Kind kind, QByteArray bytes)
{
    AccessValue value;
    value.kind = kind;
    value.bytes = std::move(bytes);
    return value;
}

} // namespace

AccessFileStamp AccessFileStamp::Of(const QByteArray &localPath)
{
    AccessFileStamp s;
    struct stat st {};
    if (::stat(localPath.constData(), &st) != 0)
        return s;
    s.valid = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

QByteArray QuoteSqlName(const char *name)
{
    QByteArray quoted(name);
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

QString DamagedAccessFileText(const QString &path, const QString &reason)
{
    return QStringLiteral("Access数据库文件已损坏：%1（%2）").arg(path, reason);
}

struct AccessFile::Handle {
    MdbPtr mdb;
};

AccessFile::AccessFile(const QString &path) : path_(path), d_(std::make_unique<Handle>(Handle{openFile(path)})) {}

AccessFile::~AccessFile() = default;

std::vector<AccessTableInfo> AccessFile::ReadTables() const
{
    MdbHandle *mdb = d_->mdb.get();
    std::vector<AccessTableInfo> tables;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, i));
        // SQLite keeps names beginning with "sqlite_" for itself.
        if (!mdb_is_user_table(entry) || qstrnicmp(entry->object_name, "sqlite_", 7) == 0)
            continue;
        TablePtr table(mdb_read_table(entry));
        if (!table || !mdb_read_columns(table.get()))
            throw Error(DamagedAccessFileText(
                path_, QStringLiteral("表“%1”的定义无法读取").arg(QString::fromUtf8(entry->object_name))));
        if (table->num_cols == 0)
            continue;
        AccessTableInfo info;
        info.name = entry->object_name;
        info.rows = table->num_rows;
        info.columns = table->num_cols;
        info.schema = "CREATE TABLE x(";
        for (unsigned c = 0; c < table->num_cols; ++c) {
            const MdbColumn *col = columnAt(table.get(), c);
            if (c > 0)
                info.schema += ", ";
            const char *type = declaredType(col->col_type);
            info.schema += QuoteSqlName(col->name) + ' ' + type;
            info.columnNames.emplace_back(col->name);
            info.kinds += type[0] == 'I' || type[0] == 'R' ? 'n' : type[0] == 'B' ? 'b' : 't';
        }
        info.schema += ')';
        tables.push_back(std::move(info));
    }
    return tables;
}

struct AccessTableScan::Impl {
    MdbPtr mdb;
    TablePtr table;
    std::unique_ptr<UsageMap> map;
    bool mapReachesPast = false; // the file was cut
    std::vector<MdbField> fields;
    quint32 pages = 0; // in the file
    quint32 page = 0;  // the data page of the scan, 0 before the first
    int rows = 0;      // on that page
    int row = 0;       // the next row there to look at

    Step loadPage(quint32 number, int *rowCount);
    Step readRow(int number);
};

AccessTableScan::AccessTableScan(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}

AccessTableScan::~AccessTableScan() = default;

std::unique_ptr<AccessTableScan> AccessTableScan::Open(const AccessFile &file, const QByteArray &table,
                                                       unsigned columns, QString *error)
{
    auto impl = std::make_unique<Impl>();
    impl->mdb.reset(mdb_clone_handle(file.d_->mdb.get()));
    if (!impl->mdb || !convertToUtf8(impl->mdb.get())) {
        *error = QStringLiteral("无法读取Access数据库文件：%1").arg(file.Path());
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fileno(impl->mdb->f->stream), &st) != 0) {
        *error = QStringLiteral("无法读取Access数据库文件：%1").arg(file.Path());
        return nullptr;
    }
    impl->pages = pageCount(impl->mdb.get(), st);
    MdbCatalogEntry *entry = mdb_get_catalogentry_by_name(impl->mdb.get(), table.constData());
    if (entry && entry->table_pg >= impl->pages) {
        *error = DamagedAccessFileText(file.Path(), truncatedText(impl->pages));
        return nullptr;
    }
    if (entry)
        impl->table.reset(mdb_read_table(entry));
    if (!impl->table || !mdb_read_columns(impl->table.get()) || impl->table->num_cols != columns) {
        *error = DamagedAccessFileText(file.Path(), QStringLiteral("表“%1”无法读取").arg(QString::fromUtf8(table)));
        return nullptr;
    }
    impl->map = std::make_unique<UsageMap>(impl->mdb.get(), impl->table.get());
    impl->mapReachesPast = impl->map->ReachesPast(impl->pages);
    impl->fields.resize(impl->table->num_cols);
    return std::unique_ptr<AccessTableScan>(new AccessTableScan(std::move(impl)));
}

AccessTableScan::Step AccessTableScan::Impl::loadPage(quint32 number, int *rowCount)
{
    MdbHandle *h = mdb.get();
    switch (loadDataPage(h, number, pages, table->entry->table_pg)) {
    case PageCheck::Ok:
        *rowCount = mdb_get_int16(h->pg_buf, h->fmt->row_count_offset);
        return Step::Row;
    case PageCheck::Truncated:
        return Step::Truncated;
    case PageCheck::Damaged:
        break;
    }
    return Step::DamagedPage;
}

// Cracks row `number` of the page in the buffer. A moved row's content is on
// another data page of the table, which is then in the buffer.
AccessTableScan::Step AccessTableScan::Impl::readRow(int number)
{
    MdbHandle *h = mdb.get();
    int start = 0;
    size_t length = 0;
    if (mdb_find_row(h, number, &start, &length) != 0)
        return Step::DamagedRow;
    if (start & kDeletedRow)
        return Step::Deleted;
    if (start & kMovedRow) {
        if (length < 4)
            return Step::DamagedRow;
        const quint32 pgRow = quint32(mdb_get_int32(h->pg_buf, start & kOffsetMask));
        int targetRows = 0;
        const Step loaded = loadPage(pgRow >> 8, &targetRows);
        if (loaded != Step::Row)
            return loaded == Step::Truncated ? loaded : Step::DamagedRow;
        if (int(pgRow & 0xff) >= targetRows || mdb_find_row(h, int(pgRow & 0xff), &start, &length) != 0 ||
            (start & (kDeletedRow | kMovedRow)))
            return Step::DamagedRow;
    }
    if (length == 0)
        return Step::DamagedRow;
    return mdb_crack_row(table.get(), start & kOffsetMask, length, fields.data()) >= 0 ? Step::Row : Step::DamagedRow;
}

void AccessTableScan::Rewind()
{
    d_->page = 0;
    d_->rows = 0;
    d_->row = 0;
}

// libmdb's own walk passes over pages and rows it cannot read; this one stops
// there, so that a damaged table never looks like a shorter one.
AccessTableScan::Step AccessTableScan::Next(qint64 *address)
{
    Impl &d = *d_;
    MdbHandle *mdb = d.mdb.get();
    for (;;) {
        if (d.page == 0 || d.row >= d.rows) {
            if (d.mapReachesPast)
                return Step::Truncated;
            const qint64 next = d.map->Next(d.page);
            if (next < 0)
                return Step::DamagedPage;
            if (next == 0)
                return Step::End;
            d.page = quint32(next);
            d.row = 0;
            const Step loaded = d.loadPage(d.page, &d.rows);
            if (loaded != Step::Row)
                return loaded;
            continue;
        }
        // A moved row before may have left another page in the buffer.
        int rows = 0;
        if (mdb->cur_pg != d.page && d.loadPage(d.page, &rows) != Step::Row)
            return Step::DamagedPage;
        const int number = d.row++;
        const Step step = d.readRow(number);
        if (step == Step::Deleted)
            continue;
        if (step == Step::Row)
            *address = qint64(d.page) << 8 | number;
        return step;
    }
}

AccessTableScan::Step AccessTableScan::At(qint64 address)
{
    const quint32 page = quint32(address >> 8);
    const int number = int(address & 0xff);
    int rows = 0;
    const Step loaded = d_->loadPage(page, &rows);
    if (loaded != Step::Row)
        return loaded;
    if (number >= rows)
        return Step::Deleted;
    return d_->readRow(number);
}

bool AccessTableScan::Holds(qint64 address) const
{
    if (address < 0x100 || address > (qint64(0xffffffff) << 8 | 0xff))
        return false;
    const quint32 page = quint32(address >> 8);
    return page < d_->pages && d_->map->Names(page);
}

int AccessTableScan::ColumnCount() const { return int(d_->fields.size()); }

AccessValue AccessTableScan::Value(int column) const
{
    if (column < 0 || size_t(column) >= d_->fields.size())
        return {};
    MdbHandle *mdb = d_->mdb.get();
    const MdbField &field = d_->fields[size_t(column)];
    const MdbColumn *col = columnAt(d_->table.get(), unsigned(column));
    // A yes/no value is its null bit.
    if (col->col_type == MDB_BOOL)
        return integerValue(field.is_null ? 0 : 1);
    if (field.is_null)
        return {};
    const int start = field.start;
    const auto *page = reinterpret_cast<const char *>(mdb->pg_buf);
    switch (col->col_type) {
    case MDB_BYTE:
        return integerValue(mdb_get_byte(mdb->pg_buf, start));
    case MDB_INT:
        return integerValue(qint16(mdb_get_int16(mdb->pg_buf, start)));
    case MDB_LONGINT:
    case MDB_COMPLEX:
        return integerValue(qint32(mdb_get_int32(mdb->pg_buf, start)));
    case MDB_MONEY: // a 64-bit count of ten-thousandths
        return realValue(double(qFromLittleEndian<qint64>(page + start)) / 10000.0);
    case MDB_FLOAT:
        return realValue(singleValue(mdb_get_single(mdb->pg_buf, start)));
    case MDB_DOUBLE:
        return realValue(mdb_get_double(mdb->pg_buf, start));
    case MDB_NUMERIC: {
        char *text = mdb_numeric_to_string(mdb, start, col->col_scale, col->col_prec);
        const double number = std::strtod(text, nullptr);
        g_free(text);
        return realValue(number);
    }
    case MDB_DATETIME:
        return bytesValue(AccessValue::Kind::Text, dateText(mdb_get_double(mdb->pg_buf, start)));
    case MDB_TEXT:
        return bytesValue(AccessValue::Kind::Text, textValue(mdb, page + start, size_t(std::max(0, field.siz))));
    case MDB_MEMO: {
        QByteArray raw;
        if (!longValue(mdb, start, field.siz, &raw))
            return damagedValue();
        return bytesValue(AccessValue::Kind::Text, textValue(mdb, raw.constData(), size_t(raw.size())));
    }
    case MDB_BINARY:
        return bytesValue(AccessValue::Kind::Blob, QByteArray(page + start, std::max(0, field.siz)));
    case MDB_OLE: {
        QByteArray raw;
        if (!longValue(mdb, start, field.siz, &raw))
            return damagedValue();
        return bytesValue(AccessValue::Kind::Blob, raw);
    }
    case MDB_REPID: {
        char *text = mdb_uuid_to_string(mdb->pg_buf, start);
        QByteArray uuid(text);
        g_free(text);
        return bytesValue(AccessValue::Kind::Text, uuid);
    }
    default:
        return {};
    }
}

} // namespace quorix
