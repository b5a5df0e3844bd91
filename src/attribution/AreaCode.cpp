#include "attribution/AreaCode.h"

#include "platform/Error.h"
#include "platform/Gbk.h"
#include "platform/ProgramDir.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

namespace quorix {
namespace {

// Length of a byte string up to its first NUL.
qsizetype cStringLength(const QByteArray &bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return nul < 0 ? bytes.size() : nul;
}

constexpr std::array<bool, 256> blankBytes = [] {
    std::array<bool, 256> blank{};
    for (const unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'})
        blank[c] = true;
    return blank;
}();

bool isBlank(unsigned char c) { return blankBytes[c]; }

// Eight bytes as they lie in memory, the first lowest.
std::uint64_t load8(const char *bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// The digit key of a code of 1..8 bytes read from a code field (eight bytes
// readable), or nothing when a byte after the first is no ASCII digit.
std::optional<std::uint32_t> digitKey(const char *field, qsizetype length)
{
    // The bytes after the first, each in its own byte, the first of them lowest.
    const std::uint64_t mask = (length == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * length)) - 1) & ~0xFFull;
    const std::uint64_t word = load8(field) & mask;
    const bool digits = (word & 0xF0F0F0F0F0F0F0F0ull) == (0x3030303030303030ull & mask) &&
                        (((word & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0x1010101010101010ull) == 0;
    if (!digits)
        return std::nullopt;
    // Byte i holds digit i; digit i goes to bits 4 * (8 - i) of the key.
    std::uint64_t t = __builtin_bswap64(word & 0x0F0F0F0F0F0F0F0Full); // digit i now in byte 7 - i
    t = (t | (t >> 4)) & 0x00FF00FF00FF00FFull;
    t = (t | (t >> 8)) & 0x0000FFFF0000FFFFull;
    t = (t | (t >> 16)) & 0x00000000FFFFFFFFull; // digit i in bits 4 * (7 - i)
    return static_cast<std::uint32_t>(t << 4);
}

// A high bit in the lowest byte of `word` that is zero (bytes above it may be
// marked wrongly; only the lowest mark counts).
std::uint64_t zeroBytes(std::uint64_t word) { return (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull; }

// The same for the lowest byte below 0x21: a control byte or a space.
std::uint64_t lowBytes(std::uint64_t word) { return (word - 0x2121212121212121ull) & ~word & 0x8080808080808080ull; }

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

namespace {

// Digit keys: up to eight ASCII digits four bits each, the first highest,
// zero-padded. Within one code length they order as the digit strings do.
bool digitsOnly(std::uint64_t bytes, int digits)
{
    for (int i = 0; i < 8; ++i) {
        const unsigned byte = static_cast<unsigned>((bytes >> (8 * (7 - i))) & 0xFF);
        if (i < digits ? byte - '0' > 9u : byte != 0)
            return false;
    }
    return true;
}

std::uint32_t nibblesOf(std::uint64_t bytes, int digits)
{
    std::uint32_t nibbles = 0;
    for (int i = 0; i < digits; ++i)
        nibbles |= static_cast<std::uint32_t>(((bytes >> (8 * (7 - i))) & 0xFF) - '0') << (4 * (7 - i));
    return nibbles;
}

std::uint64_t bytesOf(std::uint32_t nibbles, int digits)
{
    std::uint64_t bytes = 0;
    for (int i = 0; i < digits; ++i)
        bytes |= std::uint64_t{'0' + ((nibbles >> (4 * (7 - i))) & 0xFu)} << (8 * (7 - i));
    return bytes;
}

// The first `count` (0..8) digits of a digit key.
std::uint32_t keepNibbles(std::uint32_t nibbles, int count)
{
    return count == 0 ? 0 : nibbles & (~std::uint32_t{0} << (4 * (8 - count)));
}

// How many leading digits a group of codes `length` bytes long is bucketed by.
int bucketDigits(int length) { return std::min(3, length - 1); }

int powerOfTen(int n) { return n == 0 ? 1 : n == 1 ? 10 : n == 2 ? 100 : 1000; }

int bucketOf(std::uint32_t nibbles, int digits)
{
    int bucket = 0;
    for (int i = 0; i < digits; ++i)
        bucket = bucket * 10 + static_cast<int>((nibbles >> (4 * (7 - i))) & 0xF);
    return bucket;
}

// Calls `f(index, length)` for every entry in table order.
template <typename Counts, typename F> void forEachLength(const Counts &countByLength, F &&f)
{
    int index = 0;
    for (int length = 1; length < static_cast<int>(countByLength.size()); ++length) {
        for (int i = 0; i < countByLength[static_cast<std::size_t>(length)]; ++i)
            f(index++, length);
    }
}

} // namespace

void TAreaCode::Clear()
{
    DigitMode = true;
    std::vector<std::uint32_t>().swap(DigitKeys);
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
    const std::uint64_t key = DigitMode ? bytesOf(DigitKeys[static_cast<std::size_t>(index)], length - 1)
                                        : Keys[static_cast<std::size_t>(index)];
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

namespace {

// For the districts' hash table: the length and the first and last eight
// bytes, mixed.
std::uint32_t districtHash(const char *text, std::size_t length)
{
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::memcpy(&head, text, std::min<std::size_t>(length, 8));
    if (length > 8)
        std::memcpy(&tail, text + length - 8, 8);
    std::uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ length) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::uint32_t>(h >> 32);
}

} // namespace

std::uint32_t TAreaCode::Intern(const char *district, int length)
{
    const std::uint32_t hash = districtHash(district, static_cast<std::size_t>(length));
    const std::size_t count = DistrictStarts.size() - 1;
    if (DistrictSlots.size() < 2 * (count + 1)) {
        // Grow and place every district again.
        std::vector<std::uint32_t> slots(std::max<std::size_t>(1024, DistrictSlots.size() * 2), 0);
        for (std::uint32_t d = 0; d < count; ++d) {
            const std::uint32_t h =
                districtHash(DistrictText.constData() + DistrictStarts[d], DistrictStarts[d + 1] - DistrictStarts[d]);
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

void TAreaCode::LeaveDigitMode()
{
    if (!DigitMode)
        return;
    Keys.resize(DigitKeys.size());
    forEachLength(CountByLength, [&](int index, int length) {
        Keys[static_cast<std::size_t>(index)] = bytesOf(DigitKeys[static_cast<std::size_t>(index)], length - 1);
    });
    std::vector<std::uint32_t>().swap(DigitKeys);
    DigitMode = false;
    for (auto &b : Buckets)
        std::vector<std::int32_t>().swap(b);
    Bucketed = false;
}

void TAreaCode::NoteCode(char prefix, std::uint64_t key, int length)
{
    if (Count() == 0 && Prefixes.empty())
        CommonPrefix = prefix;
    if (DigitMode && (prefix != CommonPrefix || !digitsOnly(key, length - 1)))
        LeaveDigitMode();
}

void TAreaCode::InsertEntry(int at, char prefix, std::uint64_t key, int length, std::uint32_t district)
{
    NoteCode(prefix, key, length);
    if (Prefixes.empty() && prefix != CommonPrefix)
        Prefixes.assign(static_cast<std::size_t>(Count()), CommonPrefix);
    if (!Prefixes.empty())
        Prefixes.insert(Prefixes.begin() + at, prefix);
    if (DigitMode)
        DigitKeys.insert(DigitKeys.begin() + at, nibblesOf(key, length - 1));
    else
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
    ++CountByLength[static_cast<std::size_t>(length)];
}

int TAreaCode::LowerBound(char prefix, std::uint64_t key, int length) const
{
    const auto p = static_cast<unsigned char>(prefix);
    const std::uint32_t digitKey = DigitMode ? nibblesOf(key, length - 1) : 0;
    auto less = [&](int index) {
        if (DigitMode)
            return DigitKeys[static_cast<std::size_t>(index)] < digitKey;
        const auto q = static_cast<unsigned char>(PrefixOf(index));
        return q != p ? q < p : Keys[static_cast<std::size_t>(index)] < key;
    };
    int lo = GroupStart(length);
    int n = CountByLength[static_cast<std::size_t>(length)];
    while (n > 0) {
        const int half = n / 2;
        if (less(lo + half)) {
            lo += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return lo;
}

std::optional<AreaMatch> TAreaCode::FindCode(const QByteArray &code) const
{
    const int length = static_cast<int>(code.size());
    if (length < 1 || length > MaxCodeLength || code.contains('\0'))
        return std::nullopt;
    const std::uint64_t key = packDigits(code.constData() + 1, length - 1);
    // Digit keys hold digit codes after the shared prefix byte only.
    if (DigitMode && (code[0] != CommonPrefix || !digitsOnly(key, length - 1)))
        return std::nullopt;
    const int at = LowerBound(code[0], key, length);
    if (at < GroupStart(length) + CountByLength[static_cast<std::size_t>(length)] && Code(at) == code)
        return AreaMatch(this, at);
    return std::nullopt;
}

int TAreaCode::Add(const TAreaCodeCell &cell)
{
    const std::uint64_t key = searchKey(cell);
    NoteCode(cell.Code[0], key, cell.CodeLength);
    // In front of the first equal or greater code of its group.
    const int lo = LowerBound(cell.Code[0], key, cell.CodeLength);
    InsertEntry(lo, cell.Code[0], key, cell.CodeLength, Intern(cell.District, cell.DistrictLength));
    // Added entries are found by searching whole groups.
    for (auto &b : Buckets)
        std::vector<std::int32_t>().swap(b);
    Bucketed = false;
    return lo;
}

void TAreaCode::Assign(std::vector<TAreaCodeCell> cells)
{
    if (!std::is_sorted(cells.begin(), cells.end(), cellLess))
        std::stable_sort(cells.begin(), cells.end(), cellLess);
    Clear();
    for (const TAreaCodeCell &cell : cells)
        NoteCode(cell.Code[0], searchKey(cell), cell.CodeLength);
    (DigitMode ? DigitKeys.reserve(cells.size()) : Keys.reserve(cells.size()));
    for (const TAreaCodeCell &cell : cells)
        InsertEntry(Count(), cell.Code[0], searchKey(cell), cell.CodeLength,
                    Intern(cell.District, cell.DistrictLength));
    BuildBuckets();
}

void TAreaCode::BuildBuckets()
{
    for (auto &b : Buckets)
        std::vector<std::int32_t>().swap(b);
    Bucketed = false;
    if (!DigitMode)
        return;
    int start = 0;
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
                offsets[static_cast<std::size_t>(bucketOf(DigitKeys[static_cast<std::size_t>(start + i)], digits))] = i;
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
    int end = Count();
    for (int k = MaxCodeLength; k > longest; --k)
        end -= CountByLength[static_cast<std::size_t>(k)];
    if (DigitMode) {
        // The number's leading digits; a code with more digits than that
        // cannot match.
        const int usable = std::min(longest - 1, 8);
        std::uint32_t numberKey = 0;
        int digits = 0;
        for (; digits < usable; ++digits) {
            const unsigned digit = static_cast<unsigned char>(number[digits]) - unsigned{'0'};
            if (digit > 9)
                break;
            numberKey |= digit << (4 * (7 - digits));
        }
        const std::uint32_t *keys = DigitKeys.data();
        for (int codeLength = longest; codeLength >= 1; --codeLength) {
            const int count = CountByLength[static_cast<std::size_t>(codeLength)];
            const int start = end - count;
            end = start;
            if (count == 0 || codeLength - 1 > digits)
                continue;
            const std::uint32_t wanted = keepNibbles(numberKey, codeLength - 1);
            // Only the keys that begin with the number's first digits are
            // searched, with a lower bound free of branches to mispredict.
            int from = start;
            int n = count;
            const int bucketed = bucketDigits(codeLength);
            if (Bucketed && bucketed > 0) {
                const std::vector<std::int32_t> &offsets = Buckets[static_cast<std::size_t>(codeLength)];
                const auto bucket = static_cast<std::size_t>(bucketOf(wanted, bucketed));
                from = start + offsets[bucket];
                n = offsets[bucket + 1] - offsets[bucket];
                if (n == 0)
                    continue;
            }
            const std::uint32_t *base = keys + from;
            for (; n > 1;) {
                const int half = n / 2;
                base = base[half] < wanted ? base + half : base;
                n -= half;
            }
            base += *base < wanted;
            if (base < keys + start + count && *base == wanted)
                return AreaMatch(this, static_cast<int>(base - keys));
        }
        return std::nullopt;
    }

    // Digits beyond the eighth only matter to codes longer than nine bytes,
    // which cannot exist.
    const std::uint64_t numberKey = packDigits(number, std::min(longest - 1, 8));
    const std::uint64_t *keys = Keys.data();
    for (int codeLength = longest; codeLength >= 1; --codeLength) {
        const int count = CountByLength[static_cast<std::size_t>(codeLength)];
        const int start = end - count;
        end = start;
        if (count == 0)
            continue;
        const std::uint64_t wanted = keepBytes(numberKey, std::min(codeLength - 1, 8));
        if (Prefixes.empty()) {
            // Sorted by their bytes: a lower bound.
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
                return AreaMatch(this, static_cast<int>(base - keys));
            continue;
        }
        // Codes with different prefix bytes are not in byte order; search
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
// memory whole. Records go straight into the table's arrays; while they come
// in table order (as the shipped file's do) that is all. From the first one
// out of order their code lengths are noted beside them, and the arrays are
// radix-sorted at the end. Codes that are not all digits after one shared prefix byte (never in
// area.dat) are kept as cells and sorted the general way instead.
class AreaFileReader {
public:
    static constexpr qsizetype FieldWidth = 8;

    // `size` is the content's length: room for as many records as it can
    // hold is reserved (only the part filled is ever touched), so the arrays
    // are never copied while they grow.
    AreaFileReader(TAreaCode &table, qint64 size)
        : table_(table), most_(static_cast<std::size_t>(std::min<qint64>(size / (FieldWidth + 1) + 1, MostRecords)))
    {
        table_.Clear();
        table_.DigitKeys.reserve(most_);
        table_.Districts.reserve(most_);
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
            // The district runs to the next blank; its text ends at a NUL.
            qsizetype districtEnd = districtStart;
            qsizetype districtLength = -1;
            for (;;) {
                // Eight bytes at a time while none is a control byte or a
                // space (district texts are GBK: bytes above 0x80).
                while (districtEnd + 8 <= size) {
                    const std::uint64_t low = lowBytes(load8(data + districtEnd));
                    if (low != 0) {
                        districtEnd += std::countr_zero(low) / 8;
                        break;
                    }
                    districtEnd += 8;
                }
                if (districtEnd >= size || isBlank(static_cast<unsigned char>(data[districtEnd])))
                    break;
                if (data[districtEnd] == '\0' && districtLength < 0)
                    districtLength = districtEnd - districtStart;
                ++districtEnd;
            }
            if (districtEnd == size && !last)
                break;
            if (districtLength < 0)
                districtLength = districtEnd - districtStart;

            // The code ends at the first space after its first byte, or at a
            // NUL byte.
            const char *field = data + pos;
            qsizetype codeLength = 0;
            if (field[0] != '\0') {
                // The first byte made neutral, so that nothing borrows from it.
                const std::uint64_t word = (load8(field) & ~std::uint64_t{0xFF}) | 'A';
                const std::uint64_t ends = zeroBytes(word) | zeroBytes(word ^ 0x2020202020202020ull);
                codeLength = ends == 0 ? FieldWidth : std::countr_zero(ends) / 8;
            }
            if (codeLength == 0 || codeLength >= TAreaCode::MaxCodeLength ||
                districtLength >= static_cast<qsizetype>(sizeof(TAreaCodeCell::District))) {
                error_ = TAreaCodeCell::CheckLengths(codeLength, districtLength);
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
        switch (mode_) {
        case Mode::InOrder:
            table_.BuildBuckets();
            break;
        case Mode::Sorting:
            RadixSort();
            BuildTable();
            break;
        case Mode::General:
            table_.Assign(std::move(cells_));
            break;
        }
        if (!error_.isEmpty())
            throw Error(error_);
    }

private:
    enum class Mode { InOrder, Sorting, General };
    // Records are counted in 32 bits.
    static constexpr std::size_t MostRecords = 0x7FFFFFFF;

    void Take(const char *code, int codeLength, const char *district, int districtLength)
    {
        if (mode_ == Mode::General) {
            cells_.emplace_back(TAreaCodeCell::Checked{}, code, codeLength, district, districtLength);
            return;
        }
        const std::size_t taken = table_.DigitKeys.size();
        if (taken == 0)
            table_.CommonPrefix = code[0];
        const std::optional<std::uint32_t> digits = digitKey(code, codeLength);
        const bool plain = digits && code[0] == table_.CommonPrefix && taken < MostRecords;
        // Neighbouring records often name the same district.
        if (plain && !(districtLength == lastDistrictLength_ &&
                       std::memcmp(district, lastDistrict_.data(), static_cast<std::size_t>(districtLength)) == 0)) {
            std::memcpy(lastDistrict_.data(), district, static_cast<std::size_t>(districtLength));
            lastDistrictLength_ = districtLength;
            lastNumber_ = table_.Intern(district, districtLength);
        }
        const std::uint32_t number = plain ? lastNumber_ : 0;
        if (!plain || number > 0xFFFF) {
            TakeGeneral();
            cells_.emplace_back(TAreaCodeCell::Checked{}, code, codeLength, district, districtLength);
            return;
        }
        if (mode_ == Mode::InOrder) {
            const std::uint64_t key = (std::uint64_t(codeLength) << 32) | *digits;
            if (key >= lastKey_) {
                lastKey_ = key;
                ++table_.CountByLength[static_cast<std::size_t>(codeLength)];
            } else {
                StartSorting();
            }
        }
        if (mode_ == Mode::Sorting)
            lengths_.push_back(static_cast<std::uint8_t>(codeLength));
        table_.DigitKeys.push_back(*digits);
        table_.Districts.push_back(static_cast<std::uint16_t>(number));
    }

    // From here on each record's code length is noted beside it.
    void StartSorting()
    {
        mode_ = Mode::Sorting;
        lengths_.reserve(most_);
        forEachLength(table_.CountByLength,
                      [&](int, int length) { lengths_.push_back(static_cast<std::uint8_t>(length)); });
        table_.CountByLength.fill(0);
    }

    // From here on records are kept as cells; those taken so far become cells,
    // in file order.
    void TakeGeneral()
    {
        if (mode_ == Mode::InOrder)
            StartSorting();
        mode_ = Mode::General;
        cells_.reserve(lengths_.size() + 1);
        char code[TAreaCode::MaxCodeLength];
        for (std::size_t i = 0; i < lengths_.size(); ++i) {
            const int length = lengths_[i];
            code[0] = table_.CommonPrefix;
            const std::uint64_t bytes = bytesOf(table_.DigitKeys[i], length - 1);
            for (int k = 1; k < length; ++k)
                code[k] = static_cast<char>((bytes >> (8 * (8 - k))) & 0xFF);
            const std::uint32_t d = table_.Districts[i];
            const std::uint32_t from = table_.DistrictStarts[d];
            cells_.emplace_back(TAreaCodeCell::Checked{}, code, length, table_.DistrictText.constData() + from,
                                static_cast<int>(table_.DistrictStarts[d + 1] - from));
        }
        std::vector<std::uint8_t>().swap(lengths_);
    }

    // By code length, then digits: a stable pass per byte of the digits from
    // the last, then one by length, so equal codes stay in file order.
    void RadixSort()
    {
        std::vector<std::uint32_t> &keys = table_.DigitKeys;
        std::vector<std::uint16_t> &districts = table_.Districts;
        const std::size_t n = keys.size();
        std::vector<std::uint32_t> otherKeys(n);
        std::vector<std::uint16_t> otherDistricts(n);
        std::vector<std::uint8_t> otherLengths(n);
        for (int pass = 0; pass <= 4; ++pass) {
            auto byteOf = [&](std::size_t i) -> unsigned {
                return pass < 4 ? (keys[i] >> (8 * pass)) & 0xFF : lengths_[i];
            };
            std::array<std::size_t, 256> counts{};
            for (std::size_t i = 0; i < n; ++i)
                ++counts[byteOf(i)];
            if (std::find(counts.begin(), counts.end(), n) != counts.end())
                continue; // every record has the same byte here
            std::size_t total = 0;
            for (std::size_t &c : counts)
                total += std::exchange(c, total);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t to = counts[byteOf(i)]++;
                otherKeys[to] = keys[i];
                otherDistricts[to] = districts[i];
                otherLengths[to] = lengths_[i];
            }
            keys.swap(otherKeys);
            districts.swap(otherDistricts);
            lengths_.swap(otherLengths);
        }
    }

    void BuildTable()
    {
        for (const std::uint8_t length : lengths_)
            ++table_.CountByLength[length];
        std::vector<std::uint8_t>().swap(lengths_);
        table_.BuildBuckets();
    }

    TAreaCode &table_;
    const std::size_t most_;
    Mode mode_ = Mode::InOrder;
    std::uint64_t lastKey_ = 0;         // code length and digits of the last record in order
    std::vector<std::uint8_t> lengths_; // by record, once sorting
    std::array<char, sizeof(TAreaCodeCell::District)> lastDistrict_{};
    int lastDistrictLength_ = -1;
    std::uint32_t lastNumber_ = 0;
    std::vector<TAreaCodeCell> cells_;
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
