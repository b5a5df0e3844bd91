#include "database/AccessFile.h"

#include "platform/Error.h"

#include <QDate>
#include <QFile>
#include <QTime>
#include <QtEndian>

#include <mdbtools.h>
#include <sys/stat.h>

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

// Keeps where each value of the current row lies and whether it is null, for
// the columns SQLite asks for.
bool crack(MdbHandle *mdb, MdbTableDef *table, MdbField *fields, int row)
{
    int start = 0;
    size_t length = 0;
    if (mdb_find_row(mdb, row, &start, &length) != 0)
        return false;
    return mdb_crack_row(table, start & 0x1fff, length, fields) >= 0;
}

// Memo and OLE values longer than their row's room lie in separate pages
// ("long value" rows); the 12 bytes in the row say where and how long.
QByteArray longValue(MdbHandle *mdb, int start, int size)
{
    if (size < MDB_MEMO_OVERHEAD)
        return {};
    const quint32 header = quint32(mdb_get_int32(mdb->pg_buf, start));
    const quint32 length = header & 0x3fffffff;
    if (header & 0x80000000) // in the row itself
        return QByteArray(reinterpret_cast<const char *>(mdb->pg_buf) + start + MDB_MEMO_OVERHEAD,
                          size - MDB_MEMO_OVERHEAD);
    int pgRow = int(mdb_get_int32(mdb->pg_buf, start + 4));
    void *buf = nullptr;
    int rowStart = 0;
    size_t rowLength = 0;
    if (header & 0x40000000) { // one long-value row
        if (mdb_find_pg_row(mdb, pgRow, &buf, &rowStart, &rowLength) != 0)
            return {};
        return QByteArray(static_cast<const char *>(buf) + rowStart, qsizetype(rowLength));
    }
    if (header & 0xc0000000)
        return {};
    // A chain of long-value rows, each starting with the next one's address.
    QByteArray value;
    for (int guard = 0; pgRow && value.size() < qsizetype(length) && guard < 1 << 20; ++guard) {
        if (mdb_find_pg_row(mdb, pgRow, &buf, &rowStart, &rowLength) != 0 || rowLength < 4)
            break;
        value.append(static_cast<const char *>(buf) + rowStart + 4, qsizetype(rowLength) - 4);
        pgRow = int(mdb_get_int32(buf, rowStart));
    }
    value.truncate(qsizetype(length));
    return value;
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
    std::vector<MdbField> fields;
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
    MdbCatalogEntry *entry = mdb_get_catalogentry_by_name(impl->mdb.get(), table.constData());
    if (entry)
        impl->table.reset(mdb_read_table(entry));
    if (!impl->table || !mdb_read_columns(impl->table.get()) || impl->table->num_cols != columns) {
        *error = DamagedAccessFileText(file.Path(), QStringLiteral("表“%1”无法读取").arg(QString::fromUtf8(table)));
        return nullptr;
    }
    impl->fields.resize(impl->table->num_cols);
    return std::unique_ptr<AccessTableScan>(new AccessTableScan(std::move(impl)));
}

void AccessTableScan::Rewind() { mdb_rewind_table(d_->table.get()); }

AccessTableScan::Step AccessTableScan::Next(qint64 *address)
{
    MdbTableDef *table = d_->table.get();
    MdbHandle *mdb = d_->mdb.get();
    if (!mdb_fetch_row(table)) {
        // The scan also ends when a page of the table cannot be read: the
        // usage map then still names a page after the last one read.
        if (mdb_map_find_next(mdb, table->usage_map, unsigned(table->map_sz), table->cur_phys_pg) > 0)
            return Step::DamagedPage;
        return Step::End;
    }
    // mdb_fetch_row has checked the row and left its page in the buffer.
    if (!crack(mdb, table, d_->fields.data(), int(table->cur_row) - 1))
        return Step::DamagedRow;
    *address = qint64(table->cur_phys_pg) << 8 | qint64(table->cur_row - 1);
    return Step::Row;
}

AccessTableScan::Step AccessTableScan::At(qint64 address)
{
    MdbHandle *mdb = d_->mdb.get();
    if (mdb_read_pg(mdb, (unsigned long)(address >> 8)) != mdb->fmt->pg_size)
        return Step::DamagedPage;
    int start = 0;
    size_t length = 0;
    if (mdb_find_row(mdb, int(address & 0xff), &start, &length) != 0 || length == 0 || (start & 0x4000))
        return Step::Deleted;
    if (!crack(mdb, d_->table.get(), d_->fields.data(), int(address & 0xff)))
        return Step::DamagedRow;
    return Step::Row;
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
        const QByteArray raw = longValue(mdb, start, field.siz);
        return bytesValue(AccessValue::Kind::Text, textValue(mdb, raw.constData(), size_t(raw.size())));
    }
    case MDB_BINARY:
        return bytesValue(AccessValue::Kind::Blob, QByteArray(page + start, std::max(0, field.siz)));
    case MDB_OLE:
        return bytesValue(AccessValue::Kind::Blob, longValue(mdb, start, field.siz));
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
