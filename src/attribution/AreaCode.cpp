#include "attribution/AreaCode.h"

#include "platform/Error.h"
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

// The code from its second byte against the start of the number: at most
// `count` bytes, unsigned, stopping early only at a NUL byte.
int compareDigits(const char *code, const char *number, int count)
{
    for (int i = 0; i < count; ++i) {
        const auto a = static_cast<unsigned char>(code[i]);
        const auto b = static_cast<unsigned char>(number[i]);
        if (a != b)
            return a < b ? -1 : 1;
        if (a == 0)
            return 0;
    }
    return 0;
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

TAreaCodeCell::TAreaCodeCell(const QByteArray &code, const QByteArray &district)
{
    const qsizetype codeLength = cStringLength(code);
    if (codeLength >= static_cast<qsizetype>(sizeof(Code)))
        throw Error(QStringLiteral("TAreaCodeCell类Code字段过长"));
    // A code without bytes would belong to no length group.
    if (codeLength == 0)
        throw Error(QStringLiteral("TAreaCodeCell类Code字段为空"));
    CodeLength = static_cast<std::int32_t>(codeLength);
    std::memset(Code, 0, sizeof(Code));
    std::memcpy(Code, code.constData(), static_cast<std::size_t>(codeLength));

    const qsizetype districtLength = cStringLength(district);
    if (districtLength >= static_cast<qsizetype>(sizeof(District)))
        throw Error(QStringLiteral("TAreaCodeCell类District字段过长"));
    DistrictLength = static_cast<std::int32_t>(districtLength);
    std::memset(District, 0, sizeof(District));
    std::memcpy(District, district.constData(), static_cast<std::size_t>(districtLength));
}

void TAreaCode::Clear()
{
    Items.clear();
    Items.shrink_to_fit();
    CountByLength.fill(0);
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

int TAreaCode::Add(const TAreaCodeCell &cell)
{
    const int start = GroupStart(cell.CodeLength);
    const auto first = Items.begin() + start;
    const auto last = first + CountByLength[static_cast<std::size_t>(cell.CodeLength)];
    // In front of the first equal or greater code of its group.
    const auto at = std::lower_bound(first, last, cell, cellLess);
    const auto inserted = Items.insert(at, cell);
    ++CountByLength[static_cast<std::size_t>(cell.CodeLength)];
    return static_cast<int>(inserted - Items.begin());
}

void TAreaCode::Assign(std::vector<TAreaCodeCell> cells)
{
    // A file written in order needs no sort at all.
    if (!std::is_sorted(cells.begin(), cells.end(), cellLess))
        std::stable_sort(cells.begin(), cells.end(), cellLess);
    Items = std::move(cells);
    CountByLength.fill(0);
    for (const TAreaCodeCell &cell : Items)
        ++CountByLength[static_cast<std::size_t>(cell.CodeLength)];
}

const TAreaCodeCell *TAreaCode::Find(const char *number, int length) const
{
    if (length <= 0 || number == nullptr)
        return nullptr;
    int end = static_cast<int>(Items.size());
    for (int k = MaxCodeLength; k > std::min(length, MaxCodeLength); --k)
        end -= CountByLength[static_cast<std::size_t>(k)];
    for (int codeLength = std::min(length, MaxCodeLength); codeLength >= 1; --codeLength) {
        const int count = CountByLength[static_cast<std::size_t>(codeLength)];
        const int start = end - count;
        end = start;
        if (count == 0)
            continue;
        int lo = start;
        int hi = start + count - 1;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            const TAreaCodeCell &cell = Items[static_cast<std::size_t>(mid)];
            const int c = compareDigits(cell.Code + 1, number, codeLength - 1);
            if (c == 0)
                return &cell;
            if (c > 0)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
    }
    return nullptr;
}

QString AreaFilePath() { return ProgramDir() + QStringLiteral("area.dat"); }

void ParseAreaRecords(const QByteArray &content, std::vector<TAreaCodeCell> &parsed)
{
    constexpr qsizetype FieldWidth = 8;
    const char *data = content.constData();
    const qsizetype size = content.size();
    qsizetype pos = 0;
    while (pos < size) {
        // A record needs its whole code field and at least one district byte.
        if (size - pos < FieldWidth)
            break;
        const char *field = data + pos;
        pos += FieldWidth;
        while (pos < size && isBlank(static_cast<unsigned char>(data[pos])))
            ++pos;
        const qsizetype districtStart = pos;
        while (pos < size && !isBlank(static_cast<unsigned char>(data[pos])))
            ++pos;
        if (pos == districtStart)
            break;
        const qsizetype districtEnd = pos;
        while (pos < size && isBlank(static_cast<unsigned char>(data[pos])))
            ++pos;

        // The code ends at the first space after its first byte.
        qsizetype codeLength = 1;
        while (codeLength < FieldWidth && field[codeLength] != ' ')
            ++codeLength;
        parsed.emplace_back(QByteArray::fromRawData(field, codeLength),
                            QByteArray::fromRawData(data + districtStart, districtEnd - districtStart));
    }
}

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
    table.Clear();
    const QByteArray content = file.readAll();
    file.close();

    std::vector<TAreaCodeCell> cells;
    // One record a line in a well-formed file; reserving avoids regrowing a large table.
    cells.reserve(static_cast<std::size_t>(std::count(content.cbegin(), content.cend(), '\n') + 1));
    try {
        ParseAreaRecords(content, cells);
    } catch (const Error &) {
        table.Assign(std::move(cells));
        throw;
    }
    table.Assign(std::move(cells));
}

} // namespace quorix
