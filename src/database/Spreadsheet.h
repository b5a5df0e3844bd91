#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace quorix {

// What a spreadsheet file is, told from its first bytes (and, for text, its name).
enum class SpreadsheetFormat {
    Xlsx,      // Office Open XML workbook (a zip holding xl/workbook.xml)
    Ods,       // OpenDocument spreadsheet (a zip holding content.xml)
    Xls,       // the older binary workbook: recognised, not read
    Csv,       // text, one table
    Encrypted, // a password-protected workbook: an encrypted package in a compound file
    Unknown,
};

SpreadsheetFormat SniffSpreadsheet(const QByteArray &head, const QString &fileName);

// One cell as the program shows it. Text lives in the workbook's text store.
struct SheetCell {
    enum class Kind : quint8 { Empty, Text, Integer, Real };
    union {
        qint64 Integer = 0;
        double Real;
        quint64 Offset; // Text: where its UTF-8 bytes start in Workbook::Text
    };
    quint32 Length = 0; // Text: how many bytes
    Kind Type = Kind::Empty;
};

// One sheet as a table: the first non-empty row names the columns, every
// later row with a value is a record. Cells are row by row.
struct Sheet {
    QString Name; // SqlSafeName of the sheet's name
    bool Hidden = false;
    QStringList Columns;
    qsizetype Rows = 0;
    std::vector<SheetCell> Cells;

    const SheetCell &At(qsizetype row, qsizetype column) const { return Cells[size_t(row * Columns.size() + column)]; }
};

struct Workbook {
    std::vector<Sheet> Sheets;
    QByteArray Text; // the UTF-8 bytes of every text cell

    QByteArrayView TextOf(const SheetCell &cell) const
    {
        return QByteArrayView(Text).sliced(qsizetype(cell.Offset), cell.Length);
    }
    // A cell as the user reads it: text as is, numbers without ".0" or exponent.
    QString DisplayText(const SheetCell &cell) const;
    qsizetype MemoryBytes() const;
};

// Bounds that keep a hostile file from taking the machine's memory or time.
struct SpreadsheetLimits {
    qint64 MaxFileBytes = 256LL << 20;       // the file itself
    qint64 MaxUncompressedBytes = 1LL << 30; // all parts of a zip together
    qint64 MaxPartBytes = 512LL << 20;       // one part of a zip
    qint64 MaxEntries = 10000;               // parts in a zip
    qint64 MaxRows = 1048576;                // row number in a sheet
    qint64 MaxColumns = 16384;               // column number in a sheet
    qint64 MaxCells = 20'000'000;            // cells of all tables together
    qint64 MaxTextBytes = 128 * 1024;        // one cell's text (UTF-8)
};

// Reads a whole workbook from its bytes. A CSV file is one table named
// `csvTableName`. False with `error` (naming what is wrong, not the file) when
// the bytes are not a readable workbook of that format or exceed `limits`.
bool ReadSpreadsheet(const QByteArray &bytes, SpreadsheetFormat format, const QString &csvTableName, Workbook *workbook,
                     QString *error, const SpreadsheetLimits &limits = {});

// A sheet's or heading's name as a table or column is called: the stored
// queries write names bare, so blanks and ASCII punctuation become "_" and a
// leading digit gets "_" in front ("联系电话(手机)" is "联系电话_手机_").
QString SqlSafeName(const QString &name);

// The text encoding a CSV file is written in: UTF-8 (with or without BOM),
// UTF-16 with BOM, else GB18030 (which reads GBK). For tests.
QString DecodeCsvText(const QByteArray &bytes);
// The separator of a CSV text: ',', ';' or '\t', whichever the first line
// holds most often outside quotes.
QChar CsvSeparator(QStringView text);

} // namespace quorix
