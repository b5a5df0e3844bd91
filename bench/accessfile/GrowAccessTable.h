#pragma once

#include <QByteArray>
#include <QString>

namespace quorix::bench {

// Large Access customer files for the benchmarks, made from a small one (the
// Northwind sample): nothing here writes .mdb files otherwise.
//
// The copy's table keeps its own rows and gets copies of them in turn, with
// two phone columns rewritten to numbers no other generated row has. The new
// rows go on data pages appended to the file; the table's usage map becomes
// one of the second kind (bitmap pages, also appended), since an inline map
// covers too few pages; the row count in the table's definition is set. The
// table's indexes are left as they are: readers that walk the usage map (this
// program's and libmdb's) see every row, Jet itself would want a repair.
//
// Jet 3 files only (2 KB pages, one-byte row offsets: rows under 256 bytes),
// as the sample is one; others are refused.
struct GrowRequest {
    QString source;
    QString target; // overwritten
    QByteArray table;
    int rows = 0;               // in all, the table's own included
    QByteArray fixedLineColumn; // gets GrownFixedLine(i)
    QByteArray mobileColumn;    // gets GrownMobile(i)
};

struct GrownTable {
    int ownRows = 0; // the table's rows in the source, first in the copy
    int rows = 0;
    int dataPages = 0; // appended
    int mapPages = 0;  // appended bitmap pages
};

// The numbers of generated row i (0 is the first after the table's own rows):
// distinct for i below ten million, also in their last seven digits.
// A fixed line with a two-digit area code and a dash: "0AA-BBBBBBBB".
QByteArray GrownFixedLine(int i);
// A mobile number: "13XXXXXXXXX".
QByteArray GrownMobile(int i);

// Writes the copy. Empty when done, else what stopped it.
QString GrowAccessTable(const GrowRequest &request, GrownTable *grown);

// Reads the copy's table back through the program's own reader (every row,
// every value) and compares it with the source's rows and the generated
// numbers; also reads some rows by address, and walks the table with libmdb's
// own row walk (the one its export tool takes) for the phone values. Empty
// when all agree, else the first difference.
QString CheckGrownTable(const GrowRequest &request, const GrownTable &grown);

} // namespace quorix::bench
