/*
 * Writes the calls of a journal view to a CSV file or an Excel workbook. Both exports take the
 * titles from callExportHeader and each row from callExportRow, and fetch the calls through
 * forEachCall, which stops as soon as a row cannot be written. A view without a journal gives a
 * file with the titles alone.
 */
#include "calllog/CallExport.h"
#include "callid/PhoneNumber.h"

#include "calllog/JournalModel.h"

#include <QFile>
#include <QSaveFile>

#include <xlsxwriter.h>

#include <functional>

namespace quorix {

namespace {

constexpr int kExportPage = 5000;

const QString kWriteError = QStringLiteral("无法写入文件：%1");

// Calls every call of the view, a page at a time.
void forEachCall(const CallExportView &view, const std::function<bool(const JournalCall &)> &take)
{
    for (qint64 offset = 0;; offset += kExportPage) {
        const QList<JournalCall> page =
            view.Journal->fetch(view.Filter, view.Order, view.Descending, offset, kExportPage);
        for (const JournalCall &c : page)
            if (!take(c))
                return;
        // A short page is the last one. With exactly 10000 calls a third, empty page is fetched
        // before the loop ends.
        if (page.size() < kExportPage)
            return;
    }
}

// Quotes a field only when it holds a comma, a quote or a line break, doubling the quotes inside:
// a"b becomes "a""b".
QByteArray csvField(const QString &text)
{
    QByteArray field = text.toUtf8();
    if (field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r')) {
        field.replace("\"", "\"\"");
        field = '"' + field + '"';
    }
    return field;
}

} // namespace

QStringList callExportHeader()
{
    return {QStringLiteral("来电时间"), QStringLiteral("来电号码"), QStringLiteral("备注"),     QStringLiteral("线路"),
            QStringLiteral("座席"),     QStringLiteral("接听"),     QStringLiteral("响铃秒数"), QStringLiteral("记事")};
}

QStringList callExportRow(const JournalCall &c)
{
    // The cells follow the order of callExportHeader, so a column is added or moved in both. A
    // negative ring time means none is known and leaves its cell empty.
    return {c.LocalTime,
            c.Dialled.isEmpty() ? DialledNumber(c.Number) : c.Dialled,
            c.Remark,
            c.Line,
            c.Desk,
            JournalModel::outcomeText(c.Outcome),
            c.RingSeconds >= 0 ? QString::number(c.RingSeconds) : QString(),
            c.Note};
}

bool exportCallsCsv(const CallExportView &view, const QString &path, qint64 *written, QString *error)
{
    *written = 0;
    // QSaveFile writes to a temporary file and replaces path only in commit(); a return before
    // that leaves a file already there as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = kWriteError.arg(path);
        return false;
    }
    auto writeRow = [&file](const QStringList &cells) {
        QByteArray line;
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0)
                line += ',';
            line += csvField(cells.at(i));
        }
        line += "\r\n";
        return file.write(line) == line.size();
    };
    bool ok = file.write("\xEF\xBB\xBF") == 3 && writeRow(callExportHeader());
    if (ok && view.Journal) {
        forEachCall(view, [&](const JournalCall &c) {
            ok = writeRow(callExportRow(c));
            *written += ok ? 1 : 0;
            return ok;
        });
    }
    if (!ok || !file.commit()) {
        *error = kWriteError.arg(path);
        return false;
    }
    return true;
}

bool exportCallsXlsx(const CallExportView &view, const QString &path, qint64 *written, QString *error)
{
    *written = 0;
    const QByteArray name = QFile::encodeName(path);
    lxw_workbook_options options{};
    // Rows go to disk as they are written: a large journal needs little memory.
    options.constant_memory = LXW_TRUE;
    lxw_workbook *book = workbook_new_opt(name.constData(), &options);
    if (!book) {
        *error = kWriteError.arg(path);
        return false;
    }
    lxw_worksheet *sheet = workbook_add_worksheet(book, "来电记录");
    bool ok = sheet != nullptr;
    lxw_row_t row = 0;
    auto writeRow = [&](const QStringList &cells) {
        for (qsizetype i = 0; i < cells.size(); ++i) {
            // An empty cell is left out but keeps its column, as the column comes from i.
            if (cells.at(i).isEmpty())
                continue;
            const QByteArray text = cells.at(i).toUtf8();
            if (worksheet_write_string(sheet, row, lxw_col_t(i), text.constData(), nullptr) != LXW_NO_ERROR)
                return false;
        }
        // Moves on only after a whole row. In constant_memory mode a row that has been left can no
        // longer be written to, so rows must come in rising order.
        ++row;
        return true;
    };
    if (ok) {
        worksheet_set_column(sheet, 0, 0, 20, nullptr);
        worksheet_set_column(sheet, 1, 1, 16, nullptr);
        worksheet_set_column(sheet, 2, 2, 30, nullptr);
        ok = writeRow(callExportHeader());
    }
    if (ok && view.Journal) {
        forEachCall(view, [&](const JournalCall &c) {
            // A sheet holds 1,048,576 rows, the titles included.
            ok = row < LXW_ROW_MAX && writeRow(callExportRow(c));
            *written += ok ? 1 : 0;
            return ok;
        });
    }
    // Closing writes the file and frees the workbook, so it is done after a failed row as well;
    // neither book nor sheet may be used afterwards.
    const bool closed = workbook_close(book) == LXW_NO_ERROR;
    if (!ok || !closed) {
        // No partial workbook stays behind. *written still holds the rows taken before the
        // failure, so the return value decides.
        QFile::remove(path);
        *error = kWriteError.arg(path);
        return false;
    }
    return true;
}

} // namespace quorix
