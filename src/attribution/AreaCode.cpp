#include "attribution/AreaCode.h"

#include "platform/Error.h"
#include "platform/Gbk.h"
#include "platform/ProgramDir.h"

#include <QFile>
#include <QFileInfo>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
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

// Has the system back [begin, begin + bytes) with memory in one call rather
// than page by page as it is first written, which costs about twice as much on
// a virtual machine. Only a hint: where it is not supported the pages come on
// first touch as always, so its outcome does not matter.
void backMemory(const void *begin, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t from = start & ~(page - 1);
    const std::uintptr_t to = (start + bytes + page - 1) & ~(page - 1);
    if (bytes > 0)
        (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)bytes;
#endif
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

// How many leading digits a group of `count` codes `length` bytes long is
// bucketed by: four for the mobile blocks, so that a lookup searches at most
// a thousand keys.
int bucketDigits(int length, int count) { return std::min(count >= 50000 ? 4 : 3, length - 1); }

int powerOfTen(int n)
{
    int power = 1;
    for (int i = 0; i < n; ++i)
        power *= 10;
    return power;
}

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
    std::vector<std::array<std::uint64_t, 2>>().swap(DistrictWords);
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

// Up to eight bytes as they lie in memory, the first lowest, zero-padded.
std::uint64_t loadUpTo8(const char *bytes, std::size_t length)
{
    if (length >= 8)
        return load8(bytes);
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (length >= 4) {
        // Two four-byte words that overlap where the length is below eight:
        // the bytes they share are the same, so or-ing keeps them.
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + length - 4, 4);
        if constexpr (std::endian::native == std::endian::big) {
            low = __builtin_bswap32(low);
            high = __builtin_bswap32(high);
        }
        return low | (std::uint64_t{high} << (8 * (length - 4)));
    }
    for (std::size_t i = 0; i < length; ++i)
        low |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    return low;
}

// A district's first and last eight bytes (the last zero when it has no more
// than eight): with its length, all of a district of up to 16 bytes, and what
// the districts' hash table mixes.
std::array<std::uint64_t, 2> districtWords(const char *text, std::size_t length)
{
    return {loadUpTo8(text, length), length > 8 ? load8(text + length - 8) : 0};
}

std::uint32_t districtHash(const std::array<std::uint64_t, 2> &words, std::size_t length)
{
    const std::uint64_t h = (words[0] ^ (words[1] * 0x9E3779B97F4A7C15ull) ^ length) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::uint32_t>(h >> 32);
}

} // namespace

inline bool TAreaCode::IsDistrict(std::uint32_t d, const char *district, std::size_t length,
                                  const std::array<std::uint64_t, 2> &words) const
{
    // Equal words and length settle it up to 16 bytes; longer ones compare
    // their middle too.
    const std::uint32_t from = DistrictStarts[d];
    return DistrictStarts[d + 1] - from == length && DistrictWords[d][0] == words[0] &&
           DistrictWords[d][1] == words[1] &&
           (length <= 16 || std::memcmp(DistrictText.constData() + from + 8, district + 8, length - 16) == 0);
}

std::uint32_t TAreaCode::Intern(const char *district, int length)
{
    const auto size = static_cast<std::size_t>(length);
    return Intern(district, size, districtWords(district, size));
}

std::uint32_t TAreaCode::Intern(const char *district, std::size_t size, const std::array<std::uint64_t, 2> &words)
{
    const auto length = static_cast<int>(size);
    const std::uint32_t hash = districtHash(words, size);
    const std::size_t count = DistrictStarts.size() - 1;
    if (DistrictSlots.size() < 2 * (count + 1)) {
        // Grow and place every district again.
        std::vector<std::uint32_t> slots(std::max<std::size_t>(1024, DistrictSlots.size() * 2), 0);
        for (std::uint32_t d = 0; d < count; ++d) {
            const std::uint32_t h = districtHash(DistrictWords[d], DistrictStarts[d + 1] - DistrictStarts[d]);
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
            DistrictWords.push_back(words);
            DistrictSlots[at] = static_cast<std::uint32_t>(count + 1);
            return static_cast<std::uint32_t>(count);
        }
        if (IsDistrict(slot - 1, district, size, words))
            return slot - 1;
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
        const int digits = bucketDigits(length, count);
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
            const int bucketed = bucketDigits(codeLength, count);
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

QString AreaFilePath() { return ShippedDir() + QStringLiteral("area.dat"); }

namespace {

// While records come out of order, a digit key carries its code length too: an
// 0xF nibble, which no digit has, after the code's last digit (a code of nine
// bytes has no room for one and needs none). Keys of one length still order as
// their codes do.
std::uint32_t sortKey(std::uint32_t digits, int length)
{
    const int count = length - 1;
    return count < 8 ? digits | (0xFu << (4 * (7 - count))) : digits;
}

int lengthOfSortKey(std::uint32_t key)
{
    if (key == 0)
        return 9;
    const int shift = std::countr_zero(key) & ~3;
    return ((key >> shift) & 0xF) == 0xF ? 8 - shift / 4 : 9;
}

std::uint32_t digitsOfSortKey(std::uint32_t key, int length)
{
    const int count = length - 1;
    return count < 8 ? key & ~(0xFu << (4 * (7 - count))) : key;
}

// Digits first .. first + count - 1 of a key as a decimal number.
int decimalDigits(std::uint32_t key, int first, int count)
{
    int value = 0;
    for (int i = first; i < first + count; ++i)
        value = value * 10 + static_cast<int>((key >> (4 * (7 - i))) & 0xF);
    return value;
}

// The first sorting step puts records in order of code length and up to three
// leading digits: a bucket each.
constexpr int FirstDigits = 3;
constexpr int FirstBuckets = 1 + 10 + 100 + 6 * 1000;

int firstBucketOf(std::uint32_t key)
{
    const int count = lengthOfSortKey(key) - 1;
    const auto d0 = static_cast<int>(key >> 28);
    const auto d1 = static_cast<int>((key >> 24) & 0xF);
    const auto d2 = static_cast<int>((key >> 20) & 0xF);
    if (count >= FirstDigits)
        return 111 + 1000 * (count - FirstDigits) + 100 * d0 + 10 * d1 + d2;
    return count == 2 ? 11 + 10 * d0 + d1 : count == 1 ? 1 + d0 : 0;
}

// Later steps sort a bucket by at most four more digits at a time.
constexpr int MostStepDigits = 4;
// Scratch words one sort needs: bucket starts and fill marks of the first
// step, then of the deepest nesting of later steps (4 digits, then the fifth).
constexpr std::size_t SortScratchWords = 2 * FirstBuckets + 1 + 2 * 10000 + 1 + 2 * 10 + 1;

// Moves keys[0, n) and their districts in place into the order of their
// buckets (0 <= bucketOf(key) < buckets); starts[0 .. buckets] receives where
// each bucket begins and ends. `next` is room for `buckets` words. Records of
// one bucket end up in no particular order.
template <typename BucketOf>
void distribute(std::uint32_t *keys, std::uint16_t *districts, std::uint32_t n, int buckets, std::uint32_t *starts,
                std::uint32_t *next, BucketOf bucketOf)
{
    const auto count = static_cast<std::size_t>(buckets);
    std::fill_n(starts, count + 1, 0u);
    for (std::uint32_t i = 0; i < n; ++i)
        ++starts[bucketOf(keys[i]) + 1];
    for (std::size_t b = 0; b < count; ++b)
        starts[b + 1] += starts[b];
    std::copy_n(starts, count, next);
    for (std::size_t b = 0; b < count; ++b) {
        // Each record taken out of the way goes straight to its own bucket.
        while (next[b] < starts[b + 1]) {
            std::uint32_t key = keys[next[b]];
            std::uint16_t district = districts[next[b]];
            for (auto c = static_cast<std::size_t>(bucketOf(key)); c != b;
                 c = static_cast<std::size_t>(bucketOf(key))) {
                const std::uint32_t to = next[c]++;
                std::swap(key, keys[to]);
                std::swap(district, districts[to]);
            }
            keys[next[b]] = key;
            districts[next[b]] = district;
            ++next[b];
        }
    }
}

// Sorts keys[0, n) of one code length, equal in their first `first` digits and
// with `count` more, by placing each record at the slot its digits number
// (`slots` is room for 10^count words). Dense groups, as mobile blocks are,
// need no comparisons so. False, with nothing moved, when two records have the
// same code: they are left to sortDigits.
bool placeDigits(std::uint32_t *keys, std::uint16_t *districts, std::uint32_t n, int first, int count,
                 std::uint32_t *slots)
{
    const auto size = static_cast<std::size_t>(powerOfTen(count));
    std::fill_n(slots, size, 0u);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t &slot = slots[decimalDigits(keys[i], first, count)];
        if (slot != 0)
            return false;
        slot = std::uint32_t{districts[i]} + 1;
    }
    // The digits after `first` counted up as nibbles, from all zeros.
    const int lowest = 4 * (7 - (first + count - 1));
    const std::uint32_t mask = ((std::uint32_t{1} << (4 * count)) - 1) << lowest;
    const std::uint32_t common = keys[0] & ~mask;
    std::uint32_t digits = 0;
    std::uint32_t to = 0;
    for (std::size_t v = 0; v < size; ++v) {
        if (slots[v] != 0) {
            keys[to] = common | (digits << lowest);
            districts[to] = static_cast<std::uint16_t>(slots[v] - 1);
            ++to;
        }
        // Decimal carry: a nibble that reaches ten wraps to zero.
        ++digits;
        for (int k = 0; k < count - 1 && ((digits >> (4 * k)) & 0xF) == 10; ++k)
            digits += 6u << (4 * k);
    }
    return true;
}

// Sorts keys[0, n) of one code length, equal in their digits before `first`,
// by digits first .. first + count - 1 (and their districts with them).
void sortDigits(std::uint32_t *keys, std::uint16_t *districts, std::uint32_t n, int first, int count,
                std::uint32_t *scratch)
{
    if (n <= 24) {
        for (std::uint32_t i = 1; i < n; ++i) {
            const std::uint32_t key = keys[i];
            const std::uint16_t district = districts[i];
            std::uint32_t j = i;
            for (; j > 0 && keys[j - 1] > key; --j) {
                keys[j] = keys[j - 1];
                districts[j] = districts[j - 1];
            }
            keys[j] = key;
            districts[j] = district;
        }
        return;
    }
    // No more buckets than about four times the records.
    int digits = std::min(count, MostStepDigits);
    while (digits > 1 && powerOfTen(digits) > 4 * static_cast<std::int64_t>(n))
        --digits;
    const int buckets = powerOfTen(digits);
    std::uint32_t *starts = scratch;
    distribute(keys, districts, n, buckets, starts, starts + buckets + 1,
               [&](std::uint32_t key) { return decimalDigits(key, first, digits); });
    if (digits == count)
        return;
    for (int b = 0; b < buckets; ++b) {
        const std::uint32_t from = starts[b];
        if (starts[b + 1] - from > 1)
            sortDigits(keys + from, districts + from, starts[b + 1] - from, first + digits, count - digits,
                       starts + 2 * buckets + 1);
    }
}

} // namespace

// Reads area.dat content piece by piece, so that a file never needs to be in
// memory whole. Records go straight into the table's arrays; while they come
// in table order (as the shipped file's do) that is all. From the first one out
// of order each key carries its code length as well, and the arrays are
// sorted in place at the end: no second copy of the table is ever touched,
// which on a fresh process costs more than the sorting itself. Sorting in
// place does not keep equal codes in file order, so when equal codes name
// different districts the content is read once more and sorted the stable
// way. Codes that are not all digits after one shared prefix byte (never in
// area.dat) are kept as cells and sorted the general way instead.
class AreaFileReader {
public:
    static constexpr qsizetype FieldWidth = 8;

    // `size` is the content's length: room for as many records as it can
    // hold is reserved (only the part filled is ever touched), so the arrays
    // are never copied while they grow.
    // `order` says how records out of order are sorted; Stable keeps equal
    // codes in file order.
    enum class Order { InPlace, Stable };

    AreaFileReader(TAreaCode &table, qint64 size, Order order)
        : table_(table), most_(static_cast<std::size_t>(std::min<qint64>(size / (FieldWidth + 1) + 1, MostRecords))),
          order_(order), size_(size)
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
            if (table_.DigitKeys.size() == backed_ && mode_ != Mode::General)
                BackRecords(fed_ + pos);
            Take(field, static_cast<int>(codeLength), data + districtStart, static_cast<int>(districtLength));
            pos = districtEnd;
            afterRecord_ = true;
        }
        if (last)
            stopped_ = true;
        const qsizetype used = stopped_ ? size : pos;
        fed_ += used;
        return used;
    }

    // A bad record ends the reading.
    bool Stopped() const { return stopped_; }

    // Builds the table; the records before a bad one stay in it. False when
    // the content has to be read again with Order::Stable (equal codes with
    // different districts came out of order). `scratch` is memory the sort
    // may use (already touched, so cheaper than fresh memory); it may be empty.
    bool Finish(std::span<std::uint32_t> scratch)
    {
        switch (mode_) {
        case Mode::InOrder:
            table_.BuildBuckets();
            break;
        case Mode::InPlace:
            if (!SortInPlace(scratch))
                return false;
            table_.BuildBuckets();
            break;
        case Mode::Stable:
            RadixSort();
            BuildTable();
            break;
        case Mode::General:
            table_.Assign(std::move(cells_));
            break;
        }
        if (!error_.isEmpty())
            throw Error(error_);
        return true;
    }

private:
    enum class Mode { InOrder, InPlace, Stable, General };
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
        if (plain) {
            const auto size = static_cast<std::size_t>(districtLength);
            const std::array<std::uint64_t, 2> words = districtWords(district, size);
            // Records in order often name the district of the one before;
            // while that fails (records out of order) the table is asked at once.
            const bool same = neighbours_ && table_.IsDistrict(lastNumber_, district, size, words);
            if (!same) {
                const std::uint32_t number = table_.Intern(district, size, words);
                neighbours_ = number == lastNumber_;
                lastNumber_ = number;
            }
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
        if (mode_ == Mode::Stable)
            lengths_.push_back(static_cast<std::uint8_t>(codeLength));
        table_.DigitKeys.push_back(mode_ == Mode::InPlace ? sortKey(*digits, codeLength) : *digits);
        table_.Districts.push_back(static_cast<std::uint16_t>(number));
    }

    // Before the record at `backed_` is taken, `read` bytes into the content:
    // memory for about as many records as the rest of the content holds at
    // the rate so far is backed at once.
    void BackRecords(qint64 read)
    {
        const std::size_t taken = table_.DigitKeys.size();
        std::size_t want = taken + 4096;
        if (taken > 0 && read > 0)
            want = std::max(want, static_cast<std::size_t>(static_cast<double>(taken) * static_cast<double>(size_) /
                                                           static_cast<double>(read)) +
                                      1024);
        want = std::min(want, most_);
        if (want <= taken)
            return;
        backMemory(table_.DigitKeys.data() + taken, (want - taken) * sizeof(std::uint32_t));
        backMemory(table_.Districts.data() + taken, (want - taken) * sizeof(std::uint16_t));
        backed_ = want;
    }

    // From here on each record's code length is kept: in its key, or noted
    // beside it for the stable sort.
    void StartSorting()
    {
        if (order_ == Order::InPlace) {
            mode_ = Mode::InPlace;
            forEachLength(table_.CountByLength, [&](int index, int length) {
                std::uint32_t &key = table_.DigitKeys[static_cast<std::size_t>(index)];
                key = sortKey(key, length);
            });
        } else {
            mode_ = Mode::Stable;
            lengths_.reserve(most_);
            forEachLength(table_.CountByLength,
                          [&](int, int length) { lengths_.push_back(static_cast<std::uint8_t>(length)); });
        }
        table_.CountByLength.fill(0);
    }

    // From here on records are kept as cells; those taken so far become cells,
    // in file order.
    void TakeGeneral()
    {
        if (mode_ == Mode::InOrder)
            StartSorting();
        const std::size_t taken = table_.DigitKeys.size();
        cells_.reserve(taken + 1);
        char code[TAreaCode::MaxCodeLength];
        for (std::size_t i = 0; i < taken; ++i) {
            std::uint32_t digits = table_.DigitKeys[i];
            int length = 0;
            if (mode_ == Mode::InPlace) {
                length = lengthOfSortKey(digits);
                digits = digitsOfSortKey(digits, length);
            } else {
                length = lengths_[i];
            }
            code[0] = table_.CommonPrefix;
            const std::uint64_t bytes = bytesOf(digits, length - 1);
            for (int k = 1; k < length; ++k)
                code[k] = static_cast<char>((bytes >> (8 * (8 - k))) & 0xFF);
            const std::uint32_t d = table_.Districts[i];
            const std::uint32_t from = table_.DistrictStarts[d];
            cells_.emplace_back(TAreaCodeCell::Checked{}, code, length, table_.DistrictText.constData() + from,
                                static_cast<int>(table_.DistrictStarts[d + 1] - from));
        }
        mode_ = Mode::General;
        std::vector<std::uint8_t>().swap(lengths_);
    }

    // Sorts the records by code length and digits in place, takes the code
    // lengths out of the keys and counts them. False, with the table cleared,
    // when equal codes name different districts: their file order is lost.
    bool SortInPlace(std::span<std::uint32_t> scratch)
    {
        std::vector<std::uint32_t> own;
        if (scratch.size() < SortScratchWords) {
            own.resize(SortScratchWords);
            scratch = own;
        }
        std::uint32_t *keys = table_.DigitKeys.data();
        std::uint16_t *districts = table_.Districts.data();
        const auto n = static_cast<std::uint32_t>(table_.DigitKeys.size());
        std::uint32_t *starts = scratch.data();
        distribute(keys, districts, n, FirstBuckets, starts, starts + FirstBuckets + 1, firstBucketOf);
        for (int b = 0; b < FirstBuckets; ++b) {
            const std::uint32_t from = starts[b];
            const std::uint32_t size = starts[b + 1] - from;
            const int count = size > 1 ? lengthOfSortKey(keys[from]) - 1 : 0;
            if (count <= FirstDigits)
                continue;
            std::uint32_t *rest = starts + 2 * FirstBuckets + 1;
            const int digits = count - FirstDigits;
            const bool dense = digits <= MostStepDigits && powerOfTen(digits) <= 4 * static_cast<std::int64_t>(size);
            if (!dense || !placeDigits(keys + from, districts + from, size, FirstDigits, digits, rest))
                sortDigits(keys + from, districts + from, size, FirstDigits, digits, rest);
        }
        std::uint32_t previous = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t key = keys[i];
            if (i > 0 && key == previous && districts[i] != districts[i - 1]) {
                table_.Clear();
                return false;
            }
            previous = key;
            const int length = lengthOfSortKey(key);
            ++table_.CountByLength[static_cast<std::size_t>(length)];
            keys[i] = digitsOfSortKey(key, length);
        }
        return true;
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
    const Order order_;
    const qint64 size_;
    qint64 fed_ = 0;         // bytes used by earlier Feed calls
    std::size_t backed_ = 0; // records the table's memory is backed for
    Mode mode_ = Mode::InOrder;
    std::uint64_t lastKey_ = 0;         // code length and digits of the last record in order
    std::vector<std::uint8_t> lengths_; // by record, once sorting
    std::uint32_t lastNumber_ = 0;      // district of the last record taken
    bool neighbours_ = false;           // whether it was the one before it too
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

namespace {

// Reads an open file from its current place; false when it has to be read
// again with Order::Stable.
bool readAreaFile(QFile &file, TAreaCode &table, AreaFileReader::Order order)
{
    // Read in pieces: the table is nearly all the memory the load needs. In
    // words rather than bytes, as the buffer is the sort's scratch afterwards.
    constexpr qsizetype Piece = 128 * 1024;
    constexpr qsizetype Word = sizeof(std::uint32_t);
    std::vector<std::uint32_t> buffer;
    buffer.reserve(static_cast<std::size_t>(Piece / Word));
    backMemory(buffer.data(), Piece);
    buffer.resize(static_cast<std::size_t>(Piece / Word));
    qsizetype held = 0;
    AreaFileReader reader(table, file.size(), order);
    for (;;) {
        if (static_cast<qsizetype>(buffer.size()) * Word - held < Piece)
            buffer.resize(static_cast<std::size_t>((held + Piece + Word - 1) / Word));
        char *bytes = reinterpret_cast<char *>(buffer.data());
        const qint64 got = file.read(bytes + held, Piece);
        if (got < 0)
            throw Error(QStringLiteral("电话号码归属查询数据无法打开！"));
        held += got;
        const qsizetype used = reader.Feed(bytes, held, got == 0);
        if (got == 0 || reader.Stopped())
            break;
        std::memmove(bytes, bytes + used, static_cast<std::size_t>(held - used));
        held -= used;
    }
    return reader.Finish(buffer);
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
    if (readAreaFile(file, table, AreaFileReader::Order::InPlace))
        return;
    if (!file.seek(0))
        throw Error(QStringLiteral("电话号码归属查询数据无法打开！"));
    readAreaFile(file, table, AreaFileReader::Order::Stable);
}

void LoadAreaData(TAreaCode &table, const QByteArray &content)
{
    checkAreaDataSize(content.size());
    for (const auto order : {AreaFileReader::Order::InPlace, AreaFileReader::Order::Stable}) {
        AreaFileReader reader(table, content.size(), order);
        reader.Feed(content.constData(), content.size(), true);
        if (reader.Finish({}))
            return;
    }
}

} // namespace quorix
