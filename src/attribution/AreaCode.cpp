#include "attribution/AreaCode.h"

#include "platform/Error.h"
#include "platform/Gbk.h"
#include "platform/ProgramDir.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace quorix {
namespace {

// Length of a byte string up to its first NUL.
qsizetype cStringLength(const QByteArray &bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return nul < 0 ? bytes.size() : nul;
}

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Entries order by code length, then by whole code in unsigned byte order.
bool cellLess(const TAreaCodeCell &a, const TAreaCodeCell &b)
{
    if (a.CodeLength != b.CodeLength)
        return a.CodeLength < b.CodeLength;
    return std::memcmp(a.Code, b.Code, static_cast<std::size_t>(a.CodeLength)) < 0;
}

// Up to eight bytes packed big-endian and zero-padded: comparing two packed
// values compares the bytes in unsigned order. Codes hold no NUL byte, so a
// NUL in the number ends the comparison exactly as a byte-wise one would.
std::uint64_t packDigits(const char *bytes, int count)
{
    std::uint64_t key = 0;
    for (int i = 0; i < 8; ++i)
        key = (key << 8) | (i < count ? static_cast<unsigned char>(bytes[i]) : 0u);
    return key;
}

std::uint64_t searchKey(const TAreaCodeCell &cell) { return packDigits(cell.Code + 1, cell.CodeLength - 1); }

// The first `count` (0..8) bytes of a packed value.
std::uint64_t keepBytes(std::uint64_t key, int count)
{
    return count == 0 ? 0 : key & (~std::uint64_t{0} << (8 * (8 - count)));
}

// Calls ShowNotice on construction and CloseNotice on every way out.
class NoticeGuard {
public:
    explicit NoticeGuard(ILoadingNotice *notice) : notice_(notice)
    {
        if (notice_)
            notice_->ShowNotice();
    }
    ~NoticeGuard()
    {
        if (notice_)
            notice_->CloseNotice();
    }
    NoticeGuard(const NoticeGuard &) = delete;
    NoticeGuard &operator=(const NoticeGuard &) = delete;

private:
    ILoadingNotice *notice_;
};

} // namespace

QString TAreaCodeCell::CheckLengths(qsizetype codeLength, qsizetype districtLength)
{
    if (codeLength >= static_cast<qsizetype>(sizeof(Code)))
        return QStringLiteral("TAreaCodeCell类Code字段过长");
    // A code without bytes would belong to no length group.
    if (codeLength == 0)
        return QStringLiteral("TAreaCodeCell类Code字段为空");
    if (districtLength >= static_cast<qsizetype>(sizeof(District)))
        return QStringLiteral("TAreaCodeCell类District字段过长");
    return QString();
}

TAreaCodeCell::TAreaCodeCell(const QByteArray &code, const QByteArray &district)
{
    const qsizetype codeLength = cStringLength(code);
    const qsizetype districtLength = cStringLength(district);
    const QString error = CheckLengths(codeLength, districtLength);
    if (!error.isEmpty())
        throw Error(error);
    Fill(code.constData(), static_cast<int>(codeLength), district.constData(), static_cast<int>(districtLength));
}

TAreaCodeCell::TAreaCodeCell(Checked, const char *code, int codeLength, const char *district, int districtLength)
{
    Fill(code, codeLength, district, districtLength);
}

void TAreaCodeCell::Fill(const char *code, int codeLength, const char *district, int districtLength)
{
    CodeLength = codeLength;
    std::memset(Code, 0, sizeof(Code));
    std::memcpy(Code, code, static_cast<std::size_t>(codeLength));
    DistrictLength = districtLength;
    std::memset(District, 0, sizeof(District));
    std::memcpy(District, district, static_cast<std::size_t>(districtLength));
}

void TAreaCode::Clear()
{
    Items.clear();
    Items.shrink_to_fit();
    SearchKeys.clear();
    SearchKeys.shrink_to_fit();
    CountByLength.fill(0);
    SamePrefixByte = true;
}

int TAreaCode::GroupStart(int length) const
{
    int start = 0;
    for (int k = 1; k < length; ++k)
        start += CountByLength[static_cast<std::size_t>(k)];
    return start;
}

const TAreaCodeCell *TAreaCode::FindCode(const QByteArray &code) const
{
    const int length = static_cast<int>(code.size());
    if (length < 1 || length > MaxCodeLength)
        return nullptr;
    const auto begin = Items.begin() + GroupStart(length);
    const auto end = begin + CountByLength[static_cast<std::size_t>(length)];
    const auto it = std::lower_bound(begin, end, code,
                                     [](const TAreaCodeCell &cell, const QByteArray &c) { return cell.code() < c; });
    return it != end && it->code() == code ? &*it : nullptr;
}

int TAreaCode::CountOfLength(int length) const
{
    if (length < 1 || length > MaxCodeLength)
        return 0;
    return CountByLength[static_cast<std::size_t>(length)];
}

int TAreaCode::Add(const TAreaCodeCell &cell)
{
    const int start = GroupStart(cell.CodeLength);
    const auto first = Items.begin() + start;
    const auto last = first + CountByLength[static_cast<std::size_t>(cell.CodeLength)];
    // In front of the first equal or greater code of its group.
    const auto at = std::lower_bound(first, last, cell, cellLess);
    const auto index = at - Items.begin();
    SamePrefixByte = SamePrefixByte && (Items.empty() || cell.Code[0] == Items.front().Code[0]);
    Items.insert(at, cell);
    SearchKeys.insert(SearchKeys.begin() + index, searchKey(cell));
    ++CountByLength[static_cast<std::size_t>(cell.CodeLength)];
    return static_cast<int>(index);
}

void TAreaCode::Assign(std::vector<TAreaCodeCell> cells)
{
    if (!std::is_sorted(cells.begin(), cells.end(), cellLess))
        std::stable_sort(cells.begin(), cells.end(), cellLess);
    Items = std::move(cells);
    RebuildIndex();
}

void TAreaCode::RebuildIndex()
{
    CountByLength.fill(0);
    SearchKeys.clear();
    SearchKeys.reserve(Items.size());
    SamePrefixByte = true;
    for (const TAreaCodeCell &cell : Items) {
        ++CountByLength[static_cast<std::size_t>(cell.CodeLength)];
        SearchKeys.push_back(searchKey(cell));
        SamePrefixByte = SamePrefixByte && cell.Code[0] == Items.front().Code[0];
    }
}

const TAreaCodeCell *TAreaCode::Find(const char *number, int length) const
{
    if (length <= 0 || number == nullptr)
        return nullptr;
    const int longest = std::min(length, MaxCodeLength);
    // Digits beyond the eighth only matter to codes longer than nine bytes,
    // which cannot exist.
    const std::uint64_t numberKey = packDigits(number, std::min(longest - 1, 8));
    int end = static_cast<int>(Items.size());
    for (int k = MaxCodeLength; k > longest; --k)
        end -= CountByLength[static_cast<std::size_t>(k)];
    for (int codeLength = longest; codeLength >= 1; --codeLength) {
        const int count = CountByLength[static_cast<std::size_t>(codeLength)];
        const int start = end - count;
        end = start;
        if (count == 0)
            continue;
        const std::uint64_t wanted = keepBytes(numberKey, std::min(codeLength - 1, 8));
        const std::uint64_t *keys = SearchKeys.data();
        if (SamePrefixByte) {
            // Sorted by digits: a group whose range cannot hold the number is
            // passed over (fixed-line numbers skip the mobile blocks), else a
            // lower bound without branches to mispredict.
            if (wanted < keys[start] || wanted > keys[start + count - 1])
                continue;
            const std::uint64_t *base = keys + start;
            for (int n = count; n > 1;) {
                const int half = n / 2;
                base = base[half] < wanted ? base + half : base;
                n -= half;
            }
            base += *base < wanted;
            if (base < keys + start + count && *base == wanted)
                return &Items[static_cast<std::size_t>(base - keys)];
            continue;
        }
        // Codes with different prefix bytes are not in digit order; search
        // the way the order was defined, whatever that finds.
        int lo = start;
        int hi = start + count - 1;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            if (keys[mid] == wanted)
                return &Items[static_cast<std::size_t>(mid)];
            if (keys[mid] > wanted)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
    }
    return nullptr;
}

QString NumberWithDistrict(const QString &number, const TAreaCodeCell &cell)
{
    const QChar first = number.isEmpty() ? QChar() : number.front();
    const QChar second = number.size() < 2 ? QChar() : number.at(1);
    const bool mobile = first == QLatin1Char('1') && second >= QLatin1Char('3') && second <= QLatin1Char('9');
    const bool longDistance = first >= QLatin1Char('1') && first <= QLatin1Char('9') && !mobile;
    return (longDistance ? QStringLiteral("0") : QString()) + number + QLatin1Char('(') + fromGbk(cell.district()) +
           QLatin1Char(')');
}

QString AreaFilePath() { return ProgramDir() + QStringLiteral("area.dat"); }

// Reads area.dat content in two passes: first every record is checked and noted
// as a 16-byte sort key holding the place of its code field; then the keys are
// sorted (unless the file is in order already) and the entries are built once,
// in their final order. Nothing is moved after it is built, and the only memory
// besides the content and the table is the key array.
class AreaFileReader {
public:
    static constexpr qsizetype FieldWidth = 8;

    static void Load(TAreaCode &table, const QByteArray &content)
    {
        std::vector<Record> records;
        records.reserve(static_cast<std::size_t>(std::count(content.cbegin(), content.cend(), '\n') + 1));
        const QString error = Scan(content, records);

        if (!std::is_sorted(records.begin(), records.end()))
            std::sort(records.begin(), records.end());
        const char *data = content.constData();
        const qsizetype size = content.size();
        table.Items.reserve(records.size());
        for (const Record &r : records) {
            const Span district = DistrictAfter(data, size, r.codeOffset + FieldWidth);
            table.Items.emplace_back(TAreaCodeCell::Checked{}, data + r.codeOffset, r.codeLength(),
                                     data + district.offset,
                                     static_cast<int>(cStringLength(data + district.offset, district.length)));
        }
        std::vector<Record>().swap(records);
        table.RebuildIndex();
        // The records before a bad one stay in the table.
        if (!error.isEmpty())
            throw Error(error);
    }

private:
    struct Record {
        std::uint64_t head; // the code (a code field holds at most 8 bytes)
        std::uint32_t length;
        std::uint32_t codeOffset;

        int codeLength() const { return static_cast<int>(length); }
        // By code length, then code; equal codes keep their file order.
        bool operator<(const Record &o) const
        {
            if (length != o.length)
                return length < o.length;
            if (head != o.head)
                return head < o.head;
            return codeOffset < o.codeOffset;
        }
    };
    struct Span {
        qsizetype offset;
        qsizetype length;
    };

    static qsizetype cStringLength(const char *bytes, qsizetype length)
    {
        const void *nul = std::memchr(bytes, 0, static_cast<std::size_t>(length));
        return nul ? static_cast<const char *>(nul) - bytes : length;
    }

    // The district after a code field: whitespace skipped, then a run of
    // non-whitespace bytes (empty at the end of the content).
    static Span DistrictAfter(const char *data, qsizetype size, qsizetype pos)
    {
        while (pos < size && isBlank(static_cast<unsigned char>(data[pos])))
            ++pos;
        const qsizetype start = pos;
        while (pos < size && !isBlank(static_cast<unsigned char>(data[pos])))
            ++pos;
        return {start, pos - start};
    }

    // Records in file order up to the end of the content, or up to the first bad
    // one, whose error text is returned.
    static QString Scan(const QByteArray &content, std::vector<Record> &records)
    {
        const char *data = content.constData();
        const qsizetype size = content.size();
        qsizetype pos = 0;
        while (pos < size) {
            // A record needs its whole code field and at least one district byte.
            if (size - pos < FieldWidth)
                break;
            const qsizetype fieldOffset = pos;
            const Span district = DistrictAfter(data, size, fieldOffset + FieldWidth);
            if (district.length == 0)
                break;
            pos = district.offset + district.length;
            while (pos < size && isBlank(static_cast<unsigned char>(data[pos])))
                ++pos;

            // The code ends at the first space after its first byte, the texts
            // at a NUL byte.
            const char *field = data + fieldOffset;
            qsizetype codeLength = 1;
            while (codeLength < FieldWidth && field[codeLength] != ' ')
                ++codeLength;
            codeLength = cStringLength(field, codeLength);
            const QString error =
                TAreaCodeCell::CheckLengths(codeLength, cStringLength(data + district.offset, district.length));
            if (!error.isEmpty())
                return error;
            records.push_back({packDigits(field, static_cast<int>(codeLength)), static_cast<std::uint32_t>(codeLength),
                               static_cast<std::uint32_t>(fieldOffset)});
        }
        return QString();
    }
};

namespace {

// Record places are kept in 32 bits; no real table comes near that size.
void checkAreaDataSize(qint64 size)
{
    if (size >= qint64{0xFFFFFFFF})
        throw Error(QStringLiteral("电话号码归属查询数据过大！"));
}

} // namespace

void LoadAreaFile(TAreaCode &table, const QString &fileName, ILoadingNotice *notice)
{
    NoticeGuard guard(notice);

    QFile file(fileName);
    // A missing file is created empty; an existing one only needs to be readable.
    if (!QFileInfo::exists(fileName)) {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            throw Error(QStringLiteral("电话号码归属查询数据无法打开！"));
        file.close();
    }
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("电话号码归属查询数据无法打开！"));
    checkAreaDataSize(file.size());
    // Mapped rather than copied: the table is all the memory the load needs to
    // fill. The mapping ends when the file closes, after the entries are built.
    const qint64 size = file.size();
    const uchar *mapped = size > 0 ? file.map(0, size) : nullptr;
    const QByteArray content =
        mapped ? QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), size) : file.readAll();
    LoadAreaData(table, content);
}

void LoadAreaData(TAreaCode &table, const QByteArray &content)
{
    checkAreaDataSize(content.size());
    table.Clear();
    AreaFileReader::Load(table, content);
}

} // namespace quorix
