#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorix {

// One entry of the attribution table: a number prefix and its district.
// Code holds the long-distance prefix byte ("0") followed by the digits that
// are matched against the start of a number; District is GBK text.
class TAreaCodeCell {
public:
    // Both texts are taken as NUL-terminated byte strings (anything after a NUL
    // byte is dropped). Throws quorix::Error "TAreaCodeCell类Code字段过长" for a
    // code of 10 bytes or more, "TAreaCodeCell类Code字段为空" for an empty one,
    // and "TAreaCodeCell类District字段过长" for a district of 50 bytes or more.
    TAreaCodeCell(const QByteArray &code, const QByteArray &district);
    virtual ~TAreaCodeCell() = default;
    TAreaCodeCell(const TAreaCodeCell &) = default;
    TAreaCodeCell &operator=(const TAreaCodeCell &) = default;
    TAreaCodeCell(TAreaCodeCell &&) = default;
    TAreaCodeCell &operator=(TAreaCodeCell &&) = default;

    char Code[10];
    std::int32_t CodeLength;
    char District[50];
    std::int32_t DistrictLength;

    QByteArray code() const { return QByteArray(Code, CodeLength); }
    QByteArray district() const { return QByteArray(District, DistrictLength); }

    // The error text for these lengths (counted up to a NUL byte), or empty.
    static QString CheckLengths(qsizetype codeLength, qsizetype districtLength);

private:
    friend class AreaFileReader;
    friend class TAreaCode;
    struct Checked {};

public:
    // For the file reader only (its tag type is private): lengths already
    // checked and free of NUL bytes.
    TAreaCodeCell(Checked, const char *code, int codeLength, const char *district, int districtLength);

private:
    void Fill(const char *code, int codeLength, const char *district, int districtLength);
};

class TAreaCode;

// What a lookup found: one entry of the table, valid while the table is
// neither changed nor destroyed.
class AreaMatch {
public:
    int index() const { return index_; }
    int codeLength() const;
    QByteArray code() const;
    QByteArray district() const;

private:
    friend class TAreaCode;
    AreaMatch(const TAreaCode *table, int index) : table_(table), index_(index) {}
    const TAreaCode *table_;
    int index_;
};

// The attribution table: entries grouped by code length (ascending) and sorted
// by whole code (unsigned bytes) within a group; equal codes stand together.
// Entries are kept compact rather than as cells: the code's bytes after its
// prefix byte packed into one integer, and a small index into the districts,
// each of which is stored once. A table of 150,000 mobile blocks so needs
// about 1.5 MB, and a lookup searches one small array.
class TAreaCode {
public:
    static constexpr int MaxCodeLength = 10;

    TAreaCode() = default;

    void Clear();

    // Inserts one entry at its sorted place (in front of any equal code) and
    // returns its index.
    int Add(const TAreaCodeCell &cell);

    // Replaces the whole content with the given entries, sorted once: the same
    // table successive Add calls would build, in O(n log n) for any order.
    void Assign(std::vector<TAreaCodeCell> cells);

    // Longest-code-first lookup. The prefix byte of a code is never compared;
    // only codes no longer than the number (and at most 10 bytes) are tried.
    std::optional<AreaMatch> Find(const char *number, int length) const;
    std::optional<AreaMatch> Find(const QByteArray &number) const
    {
        return Find(number.constData(), static_cast<int>(number.size()));
    }

    // The first entry whose whole code, prefix byte included, is `code`.
    std::optional<AreaMatch> FindCode(const QByteArray &code) const;

    int Count() const { return static_cast<int>(DigitMode ? DigitKeys.size() : Keys.size()); }
    // The entry at `index` (0 <= index < Count()) as a cell of its own.
    TAreaCodeCell Item(int index) const;
    int CodeLength(int index) const;
    QByteArray Code(int index) const;
    QByteArray District(int index) const;
    // Number of entries whose code is `length` bytes long (1..10; 0 otherwise).
    int CountOfLength(int length) const;
    // How many different districts the entries name.
    int DistrictCount() const { return static_cast<int>(DistrictStarts.size()) - 1; }

private:
    friend class AreaFileReader;
    int GroupStart(int length) const;
    char PrefixOf(int index) const
    {
        return Prefixes.empty() ? CommonPrefix : Prefixes[static_cast<std::size_t>(index)];
    }
    std::uint32_t DistrictOf(int index) const
    {
        return WideDistrictIndex ? WideDistricts[static_cast<std::size_t>(index)]
                                 : Districts[static_cast<std::size_t>(index)];
    }
    // The district's number, stored once.
    std::uint32_t Intern(const char *district, int length);
    // The same with the district's first and last eight bytes already known.
    std::uint32_t Intern(const char *district, std::size_t length, const std::array<std::uint64_t, 2> &words);
    bool IsDistrict(std::uint32_t d, const char *district, std::size_t length,
                    const std::array<std::uint64_t, 2> &words) const;
    // Before a code is added: the first one sets the shared prefix byte; one
    // that is not all digits after it ends the digit keys.
    void NoteCode(char prefix, std::uint64_t key, int length);
    void LeaveDigitMode();
    // Where a code belongs in its length group: in front of any equal one.
    int LowerBound(char prefix, std::uint64_t key, int length) const;
    void InsertEntry(int at, char prefix, std::uint64_t key, int length, std::uint32_t district);
    void BuildBuckets();

    // Beside each entry in table order, its key, so that comparing two keys of
    // one length group compares the codes. While every code is ASCII digits
    // after one shared prefix byte (area.dat's always are), the digits four
    // bits each, first digit highest, zero-padded; else the bytes after the
    // prefix byte packed big-endian into eight bytes.
    bool DigitMode = true;
    std::vector<std::uint32_t> DigitKeys;
    std::vector<std::uint64_t> Keys;
    // The district of each entry: 16 bits while the table names at most 65,536
    // districts, 32 bits beyond (only one of the two is filled).
    std::vector<std::uint16_t> Districts;
    std::vector<std::uint32_t> WideDistricts;
    bool WideDistrictIndex = false;
    // Prefix bytes: one shared byte (area.dat's codes all begin with "0"), or
    // one per entry when they differ.
    char CommonPrefix = 0;
    std::vector<char> Prefixes;
    // District texts end to end; district d is DistrictText[DistrictStarts[d]
    // .. DistrictStarts[d + 1]). Found again through a small open hash table.
    QByteArray DistrictText;
    std::vector<std::uint32_t> DistrictStarts{0};
    std::vector<std::array<std::uint64_t, 2>> DistrictWords;     // first and last eight bytes of each
    std::vector<std::uint32_t> DistrictSlots;                    // district number + 1, 0 = free
    std::array<std::int32_t, MaxCodeLength + 1> CountByLength{}; // index 1..10 used
    // With digit keys: per length group, where the entries beginning with each value of their first
    // BucketDigits(length) digits start (10^n + 1 offsets), so that a lookup
    // searches a few hundred keys instead of the whole group.
    std::array<std::vector<std::int32_t>, MaxCodeLength + 1> Buckets;
    bool Bucketed = false;
};

inline int AreaMatch::codeLength() const { return table_->CodeLength(index_); }
inline QByteArray AreaMatch::code() const { return table_->Code(index_); }
inline QByteArray AreaMatch::district() const { return table_->District(index_); }

// Shown while the table loads: ShowNotice() before reading (it must paint at
// once), CloseNotice() afterwards, also when loading fails.
class ILoadingNotice {
public:
    virtual ~ILoadingNotice() = default;
    virtual void ShowNotice() = 0;
    virtual void CloseNotice() = 0;
};

// How a number the table knows is shown: the number as it is dialled, then
// the entry's district in round brackets, "01065881234(北京市)". Numbers come
// with their leading zeros taken off, so a long-distance fixed-line number gets
// back its trunk "0" in front of the area code. Mobile numbers (1 followed by
// 3 to 9; no area code begins so), numbers that keep a leading "0" and anything
// not starting with a digit are shown as they are.
QString NumberWithDistrict(const QString &number, const QByteArray &district);
inline QString NumberWithDistrict(const QString &number, const TAreaCodeCell &cell)
{
    return NumberWithDistrict(number, cell.district());
}
inline QString NumberWithDistrict(const QString &number, const AreaMatch &match)
{
    return NumberWithDistrict(number, match.district());
}

// ShippedDir() + "area.dat".
QString AreaFilePath();

// Clears the table and fills it from an area.dat file. A missing file is created
// empty. Throws quorix::Error "电话号码归属查询数据无法打开！" when the file cannot be
// opened or created, and the entry errors above for a bad record (entries read
// before that record stay in the table).
void LoadAreaFile(TAreaCode &table, const QString &fileName, ILoadingNotice *notice = nullptr);
// The same from area.dat content already in memory.
void LoadAreaData(TAreaCode &table, const QByteArray &content);
inline void LoadAreaFile(TAreaCode &table, ILoadingNotice *notice = nullptr)
{
    LoadAreaFile(table, AreaFilePath(), notice);
}

} // namespace quorix
