#pragma once

#include "calllog/CallJournal.h"

#include <QString>
#include <QStringList>

namespace quorix {

// What a view of the journal shows, written out for a spreadsheet: every call
// of `filter` in the view's order, with the view's columns.
struct CallExportView {
    const JournalView *Journal = nullptr;
    JournalFilter Filter;
    JournalOrder Order = JournalOrder::Time;
    bool Descending = true;
};

// The column titles of an export.
QStringList callExportHeader();
// One call as the cells of an export row.
QStringList callExportRow(const JournalCall &call);

// UTF-8 with a byte order mark (a spreadsheet then reads the Chinese right),
// fields quoted where needed, CR LF line ends. The number of calls in
// *written. False, with the user's text in *error, when the file cannot be written.
bool exportCallsCsv(const CallExportView &view, const QString &path, qint64 *written, QString *error);
// The same as an Excel workbook of one sheet.
bool exportCallsXlsx(const CallExportView &view, const QString &path, qint64 *written, QString *error);

} // namespace quorix
