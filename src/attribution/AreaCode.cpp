#include "attribution/AreaCode.h"

#include "platform/Error.h"
#include "platform/Gbk.h"
#include "platform/ProgramDir.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <utility>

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
    std::vector<std::uint64_t>().swap(Keys);
    std::vector<std::uint16_t>().swap(Districts);
    std::vector<std::uint32_t>().swap(WideDistricts);
    WideDistrictIndex = false;
    std::vector<char>().swap(Prefixes);
    CommonPrefix = 0;
    DistrictText = QByteArray();
    DistrictStarts.assign(1, 0);
    std::vector<std::uint32_t>().swap(DistrictSlots);
    CountByLength.fill(0);
    for (auto &b : Buckets)
        std::vector<std::int32_t>().swap(b);
    Bucketed = false;
}

int TAreaCode::GroupStart(int length) const
{
    int start = 0;
    for (int k = 1; k < length; ++k)
        start += CountByLength[static_cast<std::size_t>(k)];
    return start;
}

int TAreaCode::CountOfLength(int length) const
{
    if (length < 1 || length > MaxCodeLength)
        return 0;
    return CountByLength[static_cast<std::size_t>(length)];
}

int TAreaCode::CodeLength(int index) const
{
    int end = 0;
    for (int k = 1; k <= MaxCodeLength; ++k) {
        end += CountByLength[static_cast<std::size_t>(k)];
        if (index < end)
            return k;
    }
    return 0;
}

QByteArray TAreaCode::Code(int index) const
{
    const int length = CodeLength(index);
    QByteArray code(length, Qt::Uninitialized);
    code[0] = PrefixOf(index);
    const std::uint64_t key = Keys[static_cast<std::size_t>(index)];
    for (int i = 1; i < length; ++i)
        code[i] = static_cast<char>((key >> (8 * (8 - i))) & 0xFF);
    return code;
}

QByteArray TAreaCode::District(int index) const
{
    const std::uint32_t d = DistrictOf(index);
    const std::uint32_t from = DistrictStarts[d];
    return DistrictText.mid(from, DistrictStarts[d + 1] - from);
}

TAreaCodeCell TAreaCode::Item(int index) const
{
    const QByteArray code = Code(index);
    const QByteArray district = District(index);
    return TAreaCodeCell(TAreaCodeCell::Checked{}, code.constData(), static_cast<int>(code.size()),
                         district.constData(), static_cast<int>(district.size()));
}

std::uint32_t TAreaCode::Intern(const char *district, int length)
{
    std::uint32_t hash = 2166136261u;
    for (int i = 0; i < length; ++i)
        hash = (hash ^ static_cast<unsigned char>(district[i])) * 16777619u;
    const std::size_t count = DistrictStarts.size() - 1;
    if (DistrictSlots.size() < 2 * (count + 1)) {
        // Grow and place every district again.
        std::vector<std::uint32_t> slots(std::max<std::size_t>(1024, DistrictSlots.size() * 2), 0);
        for (std::uint32_t d = 0; d < count; ++d) {
            std::uint32_t h = 2166136261u;
            for (std::uint32_t i = DistrictStarts[d]; i < DistrictStarts[d + 1]; ++i)
                h = (h ^ static_cast<unsigned char>(DistrictText[i])) * 16777619u;
            std::size_t at = h & (slots.size() - 1);
            while (slots[at] != 0)
                at = (at + 1) & (slots.size() - 1);
            slots[at] = d + 1;
        }
        DistrictSlots.swap(slots);
    }
    const std::size_t mask = DistrictSlots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = DistrictSlots[at];
        if (slot == 0) {
            DistrictText.append(district, length);
            DistrictStarts.push_back(static_cast<std::uint32_t>(DistrictText.size()));
            DistrictSlots[at] = static_cast<std::uint32_t>(count + 1);
            return static_cast<std::uint32_t>(count);
        }
        const std::uint32_t d = slot - 1;
        const std::uint32_t from = DistrictStarts[d];
        if (DistrictStarts[d + 1] - from == static_cast<std::uint32_t>(length) &&
            std::memcmp(DistrictText.constData() + from, district, static_cast<std::size_t>(length)) == 0)
            return d;
    }
}

void TAreaCode::InsertEntry(int at, char prefix, std::uint64_t key, std::uint32_t district)
{
    if (Keys.empty())
        CommonPrefix = prefix;
    else if (Prefixes.empty() && prefix != CommonPrefix)
        Prefixes.assign(Keys.size(), CommonPrefix);
    if (!Prefixes.empty())
        Prefixes.insert(Prefixes.begin() + at, prefix);
    Keys.insert(Keys.begin() + at, key);
    if (!WideDistrictIndex && district > 0xFFFF) {
        WideDistricts.assign(Districts.begin(), Districts.end());
        std::vector<std::uint16_t>().swap(Districts);
        WideDistrictIndex = true;
    }
    if (WideDistrictIndex)
        WideDistricts.insert(WideDistricts.begin() + at, district);
    else
        Districts.insert(Districts.begin() + at, static_cast<std::uint16_t>(district));
}

bool TAreaCode::LessAt(int index, char prefix, std::uint64_t key) const
{
    const auto a = static_cast<unsigned char>(PrefixOf(index));
    const auto b = static_cast<unsigned char>(prefix);
    return a != b ? a < b : Keys[static_cast<std::size_t>(index)] < key;
}

int TAreaCode::Add(const TAreaCodeCell &cell)
{
    const int start = GroupStart(cell.CodeLength);
    const std::uint64_t key = searchKey(cell);
    // In front of the first equal or greater code of its group.
    int lo = start;
    int n = CountByLength[static_cast<std::size_t>(cell.CodeLength)];
    while (n > 0) {
        const int half = n / 2;
        if (LessAt(lo + half, cell.Code[0], key)) {
            lo += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    InsertEntry(lo, cell.Code[0], key, Intern(cell.District, cell.DistrictLength));
    ++CountByLength[static_cast<std::size_t>(cell.CodeLength)];
    // Added entries are found by searching whole groups.
    Bucketed = false;
    return lo;
}

void TAreaCode::Assign(std::vector<TAreaCodeCell> cells)
{
    if (!std::is_sorted(cells.begin(), cells.end(), cellLess))
        std::stable_sort(cells.begin(), cells.end(), cellLess);
    Clear();
    Keys.reserve(cells.size());
    for (const TAreaCodeCell &cell : cells) {
        InsertEntry(static_cast<int>(Keys.size()), cell.Code[0], searchKey(cell),
                    Intern(cell.District, cell.DistrictLength));
        ++CountByLength[static_cast<std::size_t>(cell.CodeLength)];
    }
    BuildBuckets();
}

namespace {

// How many leading digits a group of codes `length` bytes long is bucketed by.
int bucketDigits(int length) { return std::min(3, length - 1); }

int powerOfTen(int n) { return n == 0 ? 1 : n == 1 ? 10 : n == 2 ? 100 : 1000; }

// The bucket of the first `digits` bytes of a packed key, or -1 when one of
// them is no ASCII digit.
int bucketOf(std::uint64_t key, int digits)
{
    int bucket = 0;
    for (int i = 0; i < digits; ++i) {
        const unsigned byte = static_cast<unsigned>((key >> (8 * (7 - i))) & 0xFF);
        if (byte - '0' > 9u)
            return -1;
        bucket = bucket * 10 + static_cast<int>(byte - '0');
    }
    return bucket;
}

bool digitsOnly(std::uint64_t key, int length)
{
    for (int i = 0; i < 8; ++i) {
        const unsigned byte = static_cast<unsigned>((key >> (8 * (7 - i))) & 0xFF);
        if (i < length - 1 ? byte - '0' > 9u : byte != 0)
            return false;
    }
    return true;
}

} // namespace

void TAreaCode::BuildBuckets()
{
    for (auto &b : Buckets)
        std::vector<std::int32_t>().swap(b);
    Bucketed = false;
    if (!Prefixes.empty())
        return;
    int start = 0;
    for (int length = 1; length <= MaxCodeLength; ++length) {
        const int count = CountByLength[static_cast<std::size_t>(length)];
        for (int i = start; i < start + count; ++i) {
            if (!digitsOnly(Keys[static_cast<std::size_t>(i)], length))
                return;
        }
        start += count;
    }
    start = 0;
    for (int length = 1; length <= MaxCodeLength; ++length) {
        const int count = CountByLength[static_cast<std::size_t>(length)];
        const int digits = bucketDigits(length);
        if (count > 0 && digits > 0) {
            std::vector<std::int32_t> &offsets = Buckets[static_cast<std::size_t>(length)];
            const int buckets = powerOfTen(digits);
            offsets.assign(static_cast<std::size_t>(buckets) + 1, count);
            // Keys are sorted, so buckets ascend; a bucket no key falls in
            // starts where the next one does.
            for (int i = count - 1; i >= 0; --i)
                offsets[static_cast<std::size_t>(bucketOf(Keys[static_cast<std::size_t>(start + i)], digits))] = i;
            for (int b = buckets - 1; b >= 0; --b)
                offsets[static_cast<std::size_t>(b)] =
                    std::min(offsets[static_cast<std::size_t>(b)], offsets[static_cast<std::size_t>(b) + 1]);
        }
        start += count;
    }
    Bucketed = true;
}

std::optional<AreaMatch> TAreaCode::Find(const char *number, int length) const
{
    if (length <= 0 || number == nullptr)
        return std::nullopt;
    const int longest = std::min(length, MaxCodeLength);
    // Digits beyond the eighth only matter to codes longer than nine bytes,
    // which cannot exist.
    const std::uint64_t numberKey = packDigits(number, std::min(longest - 1, 8));
    int end = Count();
    for (int k = MaxCodeLength; k > longest; --k)
        end -= CountByLength[static_cast<std::size_t>(k)];
    const std::uint64_t *keys = Keys.data();
    for (int codeLength = longest; codeLength >= 1; --codeLength) {
        const int count = CountByLength[static_cast<std::size_t>(codeLength)];
        const int start = end - count;
        end = start;
        if (count == 0)
            continue;
        const std::uint64_t wanted = keepBytes(numberKey, std::min(codeLength - 1, 8));
        if (Prefixes.empty()) {
            // Sorted by digits. With buckets, only the keys beginning with
            // the number's first digits are searched; else a group whose range
            // cannot hold the number is passed over (fixed-line numbers skip
            // the mobile blocks). Then a lower bound without branches to
            // mispredict.
            int from = start;
            int n = count;
            const int digits = bucketDigits(codeLength);
            if (Bucketed && digits > 0) {
                const int bucket = bucketOf(wanted, digits);
                if (bucket < 0)
                    continue;
                const std::vector<std::int32_t> &offsets = Buckets[static_cast<std::size_t>(codeLength)];
                from = start + offsets[static_cast<std::size_t>(bucket)];
                n = offsets[static_cast<std::size_t>(bucket) + 1] - offsets[static_cast<std::size_t>(bucket)];
                if (n == 0)
                    continue;
            } else if (wanted < keys[start] || wanted > keys[start + count - 1]) {
                continue;
            }
            const std::uint64_t *base = keys + from;
            for (; n > 1;) {
                const int half = n / 2;
                base = base[half] < wanted ? base + half : base;
                n -= half;
            }
            base += *base < wanted;
            if (base < keys + end + count && *base == wanted)
                return AreaMatch(this, static_cast<int>(base - keys));
            continue;
        }
        // Codes with different prefix bytes are not in digit order; search
        // the way the order was defined, whatever that finds.
        int lo = start;
        int hi = start + count - 1;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            if (keys[mid] == wanted)
                return AreaMatch(this, mid);
            if (keys[mid] > wanted)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
    }
    return std::nullopt;
}
QString NumberWithDistrict(const QString &number, const QByteArray &district)
{
    const QChar first = number.isEmpty() ? QChar() : number.front();
    const QChar second = number.size() < 2 ? QChar() : number.at(1);
    const bool mobile = first == QLatin1Char('1') && second >= QLatin1Char('3') && second <= QLatin1Char('9');
    const bool longDistance = first >= QLatin1Char('1') && first <= QLatin1Char('9') && !mobile;
    return (longDistance ? QStringLiteral("0") : QString()) + number + QLatin1Char('(') + fromGbk(district) +
           QLatin1Char(')');
}

QString AreaFilePath() { return ProgramDir() + QStringLiteral("area.dat"); }

// Reads area.dat content piece by piece, so that a file never needs to be in
// memory whole. Each record is noted as one 64-bit sort key (code length,
// digits four bits each, record number) and its district's number; at the end
// the keys are radix-sorted unless the file was in order already and turned
// into the table's keys in place. Codes that are not all digits after one
// shared prefix byte (never in area.dat) are kept as cells and sorted the
// general way instead.
class AreaFileReader {
public:
    static constexpr qsizetype FieldWidth = 8;

    // `size` is the content's length: room for as many records as it can
    // hold is reserved (only the part filled is ever touched), so the arrays
    // are never copied while they grow.
    AreaFileReader(TAreaCode &table, qint64 size) : table_(table)
    {
        table_.Clear();
        const auto most = static_cast<std::size_t>(std::min<qint64>(size / (FieldWidth + 1) + 1, RecordMask + 1));
        sortKeys_.reserve(most);
        districtOf_.reserve(most);
    }

    // Takes the complete records at the start of data[0, size) and returns how
    // many bytes they used; the rest comes again with more bytes behind it.
    // With `last`, the content ends at `size` and everything is used.
    qsizetype Feed(const char *data, qsizetype size, bool last)
    {
        qsizetype pos = 0;
        while (!stopped_) {
            if (afterRecord_) {
                while (pos < size && isBlank(static_cast<unsigned char>(data[pos])))
                    ++pos;
            }
            // A record needs its whole code field and at least one district byte.
            if (size - pos < FieldWidth)
                break;
            qsizetype districtStart = pos + FieldWidth;
            while (districtStart < size && isBlank(static_cast<unsigned char>(data[districtStart])))
                ++districtStart;
            if (districtStart == size)
                break;
            qsizetype districtEnd = districtStart;
            while (districtEnd < size && !isBlank(static_cast<unsigned char>(data[districtEnd])))
                ++districtEnd;
            if (districtEnd == size && !last)
                break;

            // The code ends at the first space after its first byte, the texts
            // at a NUL byte.
            const char *field = data + pos;
            qsizetype codeLength = 1;
            while (codeLength < FieldWidth && field[codeLength] != ' ')
                ++codeLength;
            codeLength = cStringLength(field, codeLength);
            const qsizetype districtLength = cStringLength(data + districtStart, districtEnd - districtStart);
            error_ = TAreaCodeCell::CheckLengths(codeLength, districtLength);
            if (!error_.isEmpty()) {
                stopped_ = true;
                break;
            }
            Take(field, static_cast<int>(codeLength), data + districtStart, static_cast<int>(districtLength));
            pos = districtEnd;
            afterRecord_ = true;
        }
        if (last)
            stopped_ = true;
        return stopped_ ? size : pos;
    }

    // A bad record ends the reading.
    bool Stopped() const { return stopped_; }

    // Builds the table; the records before a bad one stay in it.
    void Finish()
    {
        if (general_) {
            table_.Assign(std::move(cells_));
        } else {
            if (!sorted_)
                RadixSort();
            BuildTable();
        }
        if (!error_.isEmpty())
            throw Error(error_);
    }

private:
    static constexpr int RecordBits = 24;
    static constexpr std::uint64_t RecordMask = (std::uint64_t{1} << RecordBits) - 1;

    static qsizetype cStringLength(const char *bytes, qsizetype length)
    {
        const void *nul = std::memchr(bytes, 0, static_cast<std::size_t>(length));
        return nul ? static_cast<const char *>(nul) - bytes : length;
    }

    void Take(const char *code, int codeLength, const char *district, int districtLength)
    {
        if (general_) {
            cells_.emplace_back(TAreaCodeCell::Checked{}, code, codeLength, district, districtLength);
            return;
        }
        if (sortKeys_.empty())
            table_.CommonPrefix = code[0];
        std::uint64_t digits = 0;
        bool plain = code[0] == table_.CommonPrefix && sortKeys_.size() <= RecordMask;
        for (int i = 1; i < codeLength && plain; ++i) {
            const unsigned digit = static_cast<unsigned char>(code[i]) - unsigned{'0'};
            plain = digit <= 9;
            digits |= std::uint64_t{digit} << (4 * (8 - i));
        }
        const std::uint32_t number = plain ? table_.Intern(district, districtLength) : 0;
        if (!plain || number > 0xFFFF) {
            TakeGeneral();
            cells_.emplace_back(TAreaCodeCell::Checked{}, code, codeLength, district, districtLength);
            return;
        }
        const std::uint64_t key = (std::uint64_t(codeLength) << 60) | (digits << RecordBits) | sortKeys_.size();
        sorted_ = sorted_ && (sortKeys_.empty() || (sortKeys_.back() >> RecordBits) <= (key >> RecordBits));
        sortKeys_.push_back(key);
        districtOf_.push_back(static_cast<std::uint16_t>(number));
    }

    // From here on records are kept as cells; those taken so far become cells.
    void TakeGeneral()
    {
        general_ = true;
        cells_.reserve(sortKeys_.size() + 1);
        char code[TAreaCode::MaxCodeLength];
        for (std::size_t i = 0; i < sortKeys_.size(); ++i) {
            const int length = static_cast<int>(sortKeys_[i] >> 60);
            code[0] = table_.CommonPrefix;
            for (int k = 1; k < length; ++k)
                code[k] = static_cast<char>('0' + ((sortKeys_[i] >> (RecordBits + 4 * (8 - k))) & 0xF));
            const std::uint32_t d = districtOf_[i];
            const std::uint32_t from = table_.DistrictStarts[d];
            cells_.emplace_back(TAreaCodeCell::Checked{}, code, length, table_.DistrictText.constData() + from,
                                static_cast<int>(table_.DistrictStarts[d + 1] - from));
        }
        std::vector<std::uint64_t>().swap(sortKeys_);
        std::vector<std::uint16_t>().swap(districtOf_);
    }

    // By code length, then digits; the record numbers below them keep equal
    // codes in file order (each pass is stable).
    void RadixSort()
    {
        std::vector<std::uint64_t> other(sortKeys_.size());
        for (int shift = RecordBits; shift < 64; shift += 8) {
            std::array<std::size_t, 256> counts{};
            for (const std::uint64_t key : sortKeys_)
                ++counts[(key >> shift) & 0xFF];
            if (std::find(counts.begin(), counts.end(), sortKeys_.size()) != counts.end())
                continue; // every key has the same byte here
            std::size_t total = 0;
            for (std::size_t &c : counts)
                total += std::exchange(c, total);
            for (const std::uint64_t key : sortKeys_)
                other[counts[(key >> shift) & 0xFF]++] = key;
            sortKeys_.swap(other);
        }
    }

    void BuildTable()
    {
        // In file order already, the districts by record are the table's.
        std::vector<std::uint16_t> districts;
        if (!sorted_)
            districts.resize(sortKeys_.size());
        for (std::size_t i = 0; i < sortKeys_.size(); ++i) {
            const std::uint64_t key = sortKeys_[i];
            const int length = static_cast<int>(key >> 60);
            ++table_.CountByLength[static_cast<std::size_t>(length)];
            if (!sorted_)
                districts[i] = districtOf_[key & RecordMask];
            std::uint64_t bytes = 0;
            for (int k = 1; k < length; ++k)
                bytes |= std::uint64_t{'0' + ((key >> (RecordBits + 4 * (8 - k))) & 0xF)} << (8 * (8 - k));
            sortKeys_[i] = bytes;
        }
        if (!sorted_)
            districtOf_.swap(districts);
        table_.Keys = std::move(sortKeys_);
        table_.Districts = std::move(districtOf_);
        std::vector<std::uint32_t>().swap(table_.DistrictSlots);
        table_.BuildBuckets();
    }

    TAreaCode &table_;
    std::vector<std::uint64_t> sortKeys_;
    std::vector<std::uint16_t> districtOf_; // by record number
    std::vector<TAreaCodeCell> cells_;
    bool general_ = false;
    bool sorted_ = true;
    bool afterRecord_ = false;
    bool stopped_ = false;
    QString error_;
};

namespace {

// Longer files than this are refused as they always were.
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
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Error(QStringLiteral("电话号码归属查询数据无法打开！"));
    checkAreaDataSize(file.size());
    // Read in pieces: the table is nearly all the memory the load needs.
    constexpr qsizetype Piece = 128 * 1024;
    std::vector<char> buffer(static_cast<std::size_t>(Piece));
    qsizetype held = 0;
    AreaFileReader reader(table, file.size());
    for (;;) {
        if (buffer.size() - static_cast<std::size_t>(held) < static_cast<std::size_t>(Piece))
            buffer.resize(static_cast<std::size_t>(held + Piece));
        const qint64 got = file.read(buffer.data() + held, Piece);
        if (got < 0)
            throw Error(QStringLiteral("电话号码归属查询数据无法打开！"));
        held += got;
        const qsizetype used = reader.Feed(buffer.data(), held, got == 0);
        if (got == 0 || reader.Stopped())
            break;
        std::memmove(buffer.data(), buffer.data() + used, static_cast<std::size_t>(held - used));
        held -= used;
    }
    reader.Finish();
}

void LoadAreaData(TAreaCode &table, const QByteArray &content)
{
    checkAreaDataSize(content.size());
    AreaFileReader reader(table, content.size());
    reader.Feed(content.constData(), content.size(), true);
    reader.Finish();
}

} // namespace quorix
