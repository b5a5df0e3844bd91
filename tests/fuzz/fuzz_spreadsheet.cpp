// The spreadsheet readers over any bytes: the first input byte picks the
// reader (.xlsx, .ods, .xls which is refused, .csv), the rest is the file. Whatever the bytes,
// reading ends with a workbook or an error, within the limits given, and a
// workbook's cells all lie inside its text store.
#include "FuzzInput.h"
#include "database/Spreadsheet.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const SpreadsheetFormat formats[] = {SpreadsheetFormat::Xlsx, SpreadsheetFormat::Ods, SpreadsheetFormat::Xls,
                                                SpreadsheetFormat::Csv};
    const SpreadsheetFormat format = formats[data[0] % 4];
    const QByteArray bytes = fuzz::bytes(data + 1, size - 1);
    SpreadsheetLimits limits;
    limits.MaxUncompressedBytes = 16 << 20;
    limits.MaxPartBytes = 8 << 20;
    limits.MaxCells = 200000;
    limits.MaxTextBytes = 4096;
    Workbook book;
    QString error;
    if (!ReadSpreadsheet(bytes, format, QStringLiteral("t"), &book, &error, limits)) {
        if (error.isEmpty() || !book.Sheets.empty())
            std::abort();
        return 0;
    }
    for (const Sheet &sheet : book.Sheets) {
        if (qsizetype(sheet.Cells.size()) != sheet.Rows * sheet.Columns.size())
            std::abort();
        for (const SheetCell &cell : sheet.Cells) {
            if (cell.Type == SheetCell::Kind::Text &&
                (cell.Offset + cell.Length > quint64(book.Text.size()) || cell.Length > quint64(limits.MaxTextBytes)))
                std::abort();
            book.DisplayText(cell);
        }
    }
    return 0;
}
