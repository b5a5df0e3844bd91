/*
 * Turns a query's raw rows into the table of business records to show. ArrangeBusinessRecords
 * settles the column order and labels, sorts whole rows by the column DateColumn picks, and only
 * then drops hidden columns. Dates are recognised from the cell text alone, so column choice and
 * sorting both rest on readDate.
 */
#include "callerinfo/BusinessRecords.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace quorix {
namespace {

// The forms dates take in the databases the program reads: ISO and Chinese
// ones, and the month-first text the Access reader gives.
std::optional<QDateTime> readDate(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || !t.front().isDigit())
        return std::nullopt;
    // A yy year is first read as 19yy: 03/04/21 gives 1921 and is moved to 2021 below, while
    // 03/04/75 stays 1975. The text 1921-03-04 begins with its year and keeps it.
    static const char *const formats[] = {
        "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd", "yyyy-M-d", "yyyy/MM/dd HH:mm:ss",
        "yyyy/MM/dd",          "yyyy/M/d",         "yyyy.MM.dd", "yyyyMMdd", "MM/dd/yy HH:mm:ss",
        "MM/dd/yyyy HH:mm:ss", "MM/dd/yy",         "MM/dd/yyyy", "M/d/yyyy", "M/d/yy",
    };
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    for (const char *format : formats) {
        if (dt.isValid())
            break;
        dt = QDateTime::fromString(t, QLatin1String(format));
    }
    if (!dt.isValid())
        return std::nullopt;
    // Two-digit years count from 1950.
    if (dt.date().year() < 1950 && !t.startsWith(QString::number(dt.date().year())))
        dt = dt.addYears(100);
    return dt;
}

// Blank cells are passed over, but one unreadable value rules the column out. A column with no
// filled cell, or a result without rows, gives false.
bool datesOnly(const QList<QStringList> &rows, int column)
{
    bool any = false;
    for (const QStringList &row : rows) {
        const QString v = row.value(column).trimmed();
        if (v.isEmpty())
            continue;
        if (!readDate(v))
            return false;
        any = true;
    }
    return any;
}

} // namespace

int DateColumn(const QStringList &columns, const QList<QStringList> &rows)
{
    static const QRegularExpression dateName(QStringLiteral("date|time|日期|时间"),
                                             QRegularExpression::CaseInsensitiveOption);
    int anyDates = -1;
    for (int c = 0; c < columns.size(); ++c) {
        if (!datesOnly(rows, c))
            continue;
        // A telling name counts only once the values have passed; otherwise the first column of
        // dates is the fallback.
        if (columns[c].contains(dateName))
            return c;
        if (anyDates < 0)
            anyDates = c;
    }
    return anyDates;
}

BusinessRecords ArrangeBusinessRecords(const QStringList &columns, const QList<QStringList> &rows,
                                       const QList<BusinessColumn> &shown)
{
    // Which source column goes where, under which label, and whether it shows.
    QList<int> order;
    QStringList labels;
    QList<bool> hidden;
    for (const BusinessColumn &c : shown) {
        const int at = int(columns.indexOf(c.Column));
        // Unknown names are skipped, and a column named twice keeps its first place and label.
        if (at < 0 || order.contains(at))
            continue;
        order.append(at);
        labels.append(c.Label.isEmpty() ? c.Column : c.Label);
        hidden.append(c.Hidden);
    }
    // With columns A, B, C and C, A named, order becomes 2, 0, 1.
    for (int c = 0; c < columns.size(); ++c) {
        if (!order.contains(c)) {
            order.append(c);
            labels.append(columns[c]);
            hidden.append(false);
        }
    }

    QList<QStringList> sorted = rows;
    // Found among the source columns, so a hidden date column still sorts the rows.
    const int dateColumn = DateColumn(columns, rows);
    if (dateColumn >= 0) {
        std::stable_sort(sorted.begin(), sorted.end(), [dateColumn](const QStringList &a, const QStringList &b) {
            const std::optional<QDateTime> da = readDate(a.value(dateColumn));
            const std::optional<QDateTime> db = readDate(b.value(dateColumn));
            // A dated row goes before an undated one; two undated rows compare equal, and the
            // stable sort keeps their order.
            if (!da || !db)
                return da.has_value() && !db.has_value();
            return *da > *db;
        });
    }

    BusinessRecords out;
    QList<int> kept;
    for (int i = 0; i < order.size(); ++i) {
        if (hidden[i])
            continue;
        kept.append(order[i]);
        out.Columns.append(columns[order[i]]);
        out.Headers.append(labels[i]);
    }
    for (const QStringList &row : std::as_const(sorted)) {
        QStringList cells;
        // A row shorter than the column list yields empty cells here.
        for (int c : std::as_const(kept))
            cells.append(row.value(c));
        out.Rows.append(cells);
    }
    return out;
}

} // namespace quorix
