// A customer list kept as a spreadsheet (.xlsx written by libxlsxwriter, and
// the same rows as a GBK .csv), read through Provider=Spreadsheet with the
// queries the data-source wizard writes. Measures:
//   - first read: opening the connection (the whole file parsed into memory)
//     and the memory that reading holds;
//   - re-read: the file replaced on disk until the new reading is taken in
//     (done on the watcher's thread), and the first lookup after it, which
//     builds the phone-digits index again;
//   - lookup: one caller lookup on an open connection (goal <= 5 ms), also
//     while a re-read is under way.
//
//   bench_spreadsheet [rows] [lookups]

#include "Measure.h"
#include "callerinfo/CallerLookup.h"
#include "callid/PhoneNumber.h"
#include "database/SpreadsheetTables.h"
#include "datasource/DataSourceSettings.h"
#include "platform/Gbk.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace quorix;
using namespace quorix::bench;

namespace {

// Padding to eight digits keeps the number at eleven digits and distinct for each row: i = 42
// gives 13900000042.
QString mobileOf(int i) { return QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')); }
// A fixed line typed as a number: its trunk 0 lost.
double fixedOf(int i) { return 7550000000.0 + double(i) * 7; }

// changed is the index of the one row whose name gets an extra character; -1 matches no row. The
// phone numbers do not depend on it, so a rewritten file still answers the same lookups.
bool writeXlsx(const QString &path, int rows, int changed)
{
    const QByteArray name = QFile::encodeName(path);
    lxw_workbook *book = workbook_new(name.constData());
    lxw_worksheet *sheet = workbook_add_worksheet(book, "客户资料");
    lxw_format *date = workbook_add_format(book);
    format_set_num_format(date, "yyyy-mm-dd");
    const char *heads[] = {"编号", "姓名", "电话", "手机", "地址", "生日"};
    for (int c = 0; c < 6; ++c)
        worksheet_write_string(sheet, 0, lxw_col_t(c), heads[c], nullptr);
    // Row i goes to sheet row i + 1, as row 0 holds the heads.
    for (int i = 0; i < rows; ++i) {
        const lxw_row_t r = lxw_row_t(i + 1);
        worksheet_write_number(sheet, r, 0, i + 1, nullptr);
        worksheet_write_string(
            sheet, r, 1,
            (QStringLiteral("客户%1").arg(i) + (i == changed ? QStringLiteral("改") : QString())).toUtf8().constData(),
            nullptr);
        worksheet_write_number(sheet, r, 2, fixedOf(i), nullptr);
        worksheet_write_string(sheet, r, 3, mobileOf(i).toUtf8().constData(), nullptr);
        worksheet_write_string(sheet, r, 4, QStringLiteral("深圳市南山区科技园%1号").arg(i % 977).toUtf8().constData(),
                               nullptr);
        // The day stays within 1..28, so it is valid in every month: i = 100 gives 1980-05-17.
        lxw_datetime birthday{1960 + i % 40, 1 + i % 12, 1 + i % 28, 0, 0, 0};
        // A spreadsheet stores a date as a plain serial number; the cell format is what marks it
        // as a date.
        worksheet_write_datetime(sheet, r, 5, &birthday, date);
    }
    // Closing is what writes the file and frees the book, so its result tells whether the file was
    // made.
    return workbook_close(book) == LXW_NO_ERROR;
}

void writeCsv(const QString &path, int rows)
{
    QString text = QStringLiteral("编号,姓名,电话,手机,地址,生日\r\n");
    // The fixed number is cast to qint64 because arg() would print a double as 7.55e+09.
    for (int i = 0; i < rows; ++i)
        text += QStringLiteral("%1,客户%2,%3,%4,\"深圳市南山区科技园%5号\",1990-01-01\r\n")
                    .arg(i + 1)
                    .arg(i)
                    .arg(qint64(fixedOf(i)))
                    .arg(mobileOf(i))
                    .arg(i % 977);
    // The destructor closes and flushes the file on return, so a caller can rename it straight
    // afterwards.
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(toGbk(text));
}

CDataSourceSettings settingsFor(const QString &path, const QString &table)
{
    CDataSourceSettings s;
    s.Kind = DataSourceKind::Database;
    s.ConnectString = QStringLiteral("Provider=Spreadsheet;Data Source=") + path;
    // Both phone columns are searched, as lookups() asks for numbers from each in turn.
    s.CustomerQuery = CustomerQueryText({QStringLiteral("姓名"), QStringLiteral("地址"), QStringLiteral("生日")}, table,
                                        {QStringLiteral("电话"), QStringLiteral("手机")});
    s.FieldLabels = {QStringLiteral("姓名"), QStringLiteral("地址"), QStringLiteral("生日")};
    return s;
}

// Needs rows above zero, since the row is taken modulo rows. A miss ends the whole program, so the
// figures cover successful lookups only.
void lookups(const char *what, CCallerLookup &lookup, int rows, int runs)
{
    printAgainstGoal(what, 5, runs, [&](int i) {
        // The stride scatters the lookups over the table instead of walking neighbouring rows:
        // with 100000 rows, i = 1 asks for row 7919 and i = 13 for row 2947. The product is taken
        // in 64 bits so that it does not overflow.
        const int row = int((quint64(i) * 7919u) % quint64(rows));
        // Even runs put back the trunk 0 that the file lacks: i = 2 with 100000 rows asks for
        // 07550110866, stored as 7550110866.
        const QString number = i % 2 ? mobileOf(row) : QStringLiteral("0") + QString::number(qint64(fixedOf(row)));
        const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(number));
        if (r.Status != LookupStatus::Found) {
            std::fprintf(stderr, "not found: %s\n", qPrintable(number));
            std::exit(1);
        }
    });
}

// rewrite must replace the file at path with one holding the same phone numbers, because the
// lookups after the re-read end the program on a miss.
void run(const char *kind, const QString &path, const QString &table, int rows, int runs,
         const std::function<void()> &rewrite)
{
    std::printf("\n%s: %s, %lld bytes, %d rows\n", kind, qPrintable(path), QFile(path).size(), rows);
    // Taken before the timed openings, so the growth printed later includes memory they leave
    // resident.
    const double before = residentMegabytes();
    print("first read (open connection, whole file parsed)", measure(3, [&](int) {
              DbConnection c;
              c.Open(settingsFor(path, table).ConnectString);
          }));
    CCallerLookup lookup;
    QElapsedTimer t;
    t.start();
    lookup.OpenSource(settingsFor(path, table));
    std::printf("%-52s %8.2f ms\n", "open the source for lookups", double(t.nsecsElapsed()) / 1e6);
    SpreadsheetTables *tables = lookup.Connection().Spreadsheet();
    std::printf("%-52s %8.1f MB held by the reading, %.1f MB resident growth\n", "memory",
                double(tables->Current()->MemoryBytes()) / 1048576.0, residentMegabytes() - before);
    t.start();
    // Timed on its own so that building the index does not distort the lookup figures that follow.
    lookup.FindCaller(ParsePhoneNumber(mobileOf(1)));
    std::printf("%-52s %8.2f ms\n", "first lookup (builds the phone-digits index)", double(t.nsecsElapsed()) / 1e6);
    lookups("lookup on the open source", lookup, rows, runs);

    // Set before the file is replaced, so that waiting for the next poll adds little to the
    // re-read.
    tables->SetPollInterval(std::chrono::milliseconds(20));
    t.start();
    rewrite();
    const double written = double(t.nsecsElapsed()) / 1e6;
    // Lookups while the watcher reads the new file answer from the previous reading.
    int during = 0;
    std::thread waiter;
    printAgainstGoal("lookup while the file is read again", 5, 200, [&](int i) {
        const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(mobileOf((i * 31) % rows)));
        // Adds one for each number found; unlike in lookups(), a miss here does not end the
        // program.
        during += r.Status == LookupStatus::Found;
    });
    t.start();
    tables->WaitForReading(std::chrono::seconds(60));
    std::printf("%-52s %8.2f ms after writing (%.0f ms) and %d lookups\n", "re-read taken in",
                double(t.nsecsElapsed()) / 1e6, written, during);
    // Calls the parser directly on the replaced file, leaving out the watcher's polling and
    // hand-over.
    print("re-read: the file parsed (SpreadsheetTables::ReadFile)", measure(3, [&](int) {
              QString error;
              if (!SpreadsheetTables::ReadFile(path, &error))
                  std::fprintf(stderr, "%s\n", qPrintable(error));
          }));
    t.start();
    lookup.FindCaller(ParsePhoneNumber(mobileOf(2)));
    std::printf("%-52s %8.2f ms\n", "first lookup after the re-read (index rebuilt)", double(t.nsecsElapsed()) / 1e6);
    lookups("lookup after the re-read", lookup, rows, runs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 1000;
    QTemporaryDir dir;
    const QString xlsx = dir.filePath(QStringLiteral("客户资料.xlsx"));
    const QString csv = dir.filePath(QStringLiteral("客户资料.csv"));
    if (!writeXlsx(xlsx, rows, -1)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(xlsx));
        return 1;
    }
    writeCsv(csv, rows);
    run("xlsx (libxlsxwriter)", xlsx, QStringLiteral("客户资料"), rows, runs, [&] {
        const QString next = dir.filePath(QStringLiteral("next.xlsx"));
        // Marks row 5, so the new content differs from the first file.
        writeXlsx(next, rows, 5);
        // The new file is finished under another name in the same folder and then renamed over the
        // old one, so a poll meets either the whole old file or the whole new one, not a
        // half-written one.
        std::rename(QFile::encodeName(next).constData(), QFile::encodeName(xlsx).constData());
    });
    run("csv (GBK)", csv, QStringLiteral("客户资料"), rows, runs, [&] {
        const QString next = dir.filePath(QStringLiteral("next.csv"));
        // Writes the same bytes as the first CSV, so only file metadata such as the modification
        // time tells the two apart.
        writeCsv(next, rows);
        std::rename(QFile::encodeName(next).constData(), QFile::encodeName(csv).constData());
    });
    return 0;
}
