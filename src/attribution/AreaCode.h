#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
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
    struct Checked {};

public:
    // For the file reader only (its tag type is private): lengths already
    // checked and free of NUL bytes.
    TAreaCodeCell(Checked, const char *code, int codeLength, const char *district, int districtLength);

private:
    void Fill(const char *code, int codeLength, const char *district, int districtLength);
};

// The attribution table: entries grouped by code length (ascending) and sorted
// by whole code (unsigned bytes) within a group; equal codes stand together.
// The entries live in one contiguous array owned by the table.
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
    // Returns nullptr when nothing matches; the entry stays owned by the table.
    const TAreaCodeCell *Find(const char *number, int length) const;
    const TAreaCodeCell *Find(const QByteArray &number) const
    {
        return Find(number.constData(), static_cast<int>(number.size()));
    }

    // The entry whose whole code, prefix byte included, is `code`; nullptr
    // when there is none.
    const TAreaCodeCell *FindCode(const QByteArray &code) const;

    int Count() const { return static_cast<int>(Items.size()); }
    const TAreaCodeCell &Item(int index) const { return Items[static_cast<std::size_t>(index)]; }
    // Number of entries whose code is `length` bytes long (1..10; 0 otherwise).
    int CountOfLength(int length) const;

private:
    friend class AreaFileReader;
    int GroupStart(int length) const;
    void RebuildIndex(); // counters and search keys from Items

    std::vector<TAreaCodeCell> Items;
    std::array<std::int32_t, MaxCodeLength + 1> CountByLength{}; // index 1..10 used
    // Beside each entry, the digits after its prefix byte packed big-endian into
    // eight bytes: a lookup compares these instead of touching the 80-byte
    // entries, so its binary searches stay within a small, cache-friendly array.
    std::vector<std::uint64_t> SearchKeys;
    // All codes begin with the same byte (as area.dat's all begin with "0"), so
    // each group is in digit order too.
    bool SamePrefixByte = true;
};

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
QString NumberWithDistrict(const QString &number, const TAreaCodeCell &cell);

// ProgramDir() + "area.dat".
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
