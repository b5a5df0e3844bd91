/*
 * Tests spreadsheets and CSV files used as read-only databases. Python scripts write files the way
 * other programs do; the tests open them through a connect string, query them with SQL and compare
 * the rows as text. Files that can't be read have to give an error with the file's name and the
 * reason, and lower-level tests pass bytes straight to the format detection, the reader with its
 * limits and the CSV decoder. The last test replaces, damages, removes and restores a file under
 * an open connection, waiting for each new reading before it looks at the result.
 */
#include "SpreadsheetWriters.h"
#include "database/DatabaseErrorLog.h"
#include "database/DbConnection.h"
#include "database/DbQuery.h"
#include "database/Spreadsheet.h"
#include "database/SpreadsheetTables.h"
#include "platform/Error.h"
#include "platform/Gbk.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace quorix;
using namespace quorix::test;

namespace {

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *i : items)
        list.append(QString::fromUtf8(i));
    return list;
}

// Every row of the statement, its values joined by "|".
QStringList rows(DbConnection &connection, const QString &sql)
{
    DbQuery q(&connection);
    q.SetSql(sql);
    q.Open();
    QStringList out;
    // A statement without rows gives an empty list, as Eof already holds after First.
    for (q.First(); !q.Eof(); q.Next())
        out.append(q.RowTexts().join(QLatin1Char('|')));
    return out;
}

QString connectString(const QString &path) { return QStringLiteral("Provider=Spreadsheet;Data Source=") + path; }

// Python writes the text in the encoding named.
QString csv(const char *text, const char *encoding)
{
    // The text has to be a complete Python literal with its own quotes, as in 'hello'. Both
    // arguments go in with one arg call, so a "%2" inside the text would not be taken for the
    // encoding's place.
    return QStringLiteral("open(path, 'wb').write(%1.encode('%2'))\n")
        .arg(QString::fromUtf8(text), QString::fromLatin1(encoding));
}

} // namespace

class TestSpreadsheet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void readsFilesOfOtherPrograms_data();
    void readsFilesOfOtherPrograms();
    void unreadableFileNamed_data();
    void unreadableFileNamed();
    void encryptedCompoundFile();
    void limits_data();
    void limits();
    void csvDetection_data();
    void csvDetection();
    void replacedFileReadAgain();

private:
    bool write(const QString &module, const QString &script, const QString &path);
    std::unique_ptr<TempProgramDir> dir_;
};

void TestSpreadsheet::init() { dir_ = std::make_unique<TempProgramDir>(); }

void TestSpreadsheet::cleanup() { dir_.reset(); }

// False (the test skipped or failed) when the file could not be written.
bool TestSpreadsheet::write(const QString &module, const QString &script, const QString &path)
{
    QString why;
    if (writeWithPython(module, script, path, &why))
        return true;
    // A reason with "missing" in it skips the test; other reasons fail it. qSkip and qFail record
    // the outcome but don't leave the calling test, so callers have to check the result and return
    // themselves.
    if (why.contains(QLatin1String("missing")))
        QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
    else
        QTest::qFail(qPrintable(why), __FILE__, __LINE__);
    return false;
}

void TestSpreadsheet::readsFilesOfOtherPrograms_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("expected");

    // The expected texts fix the formats: a plain date stays 1990-05-17, one with a time of day
    // has 14:30:00 after it, and 13912345678 keeps its digits without an exponent. The empty date
    // of the third row shows as two bars side by side.
    QTest::newRow("openpyxl: numbers, dates, hidden sheet")
        << "openpyxl" << QString::fromUtf8(kOpenpyxlCustomers) << "客户资料.xlsx" << texts({"客户资料", "订单", "备注"})
        << "select * from 客户资料"
        << texts({"1|张三|7551234567|13912345678|1990-05-17|12.5",
                  "2|李四|0755-8888 9999|139 0101 2345|2024-03-05 14:30:00|100",
                  "3|王五|(010) 6552-1234 转 8001|13800138000||-3"});
    // The table starts at B2 and row 5 is blank, so rows 3, 4 and 6 are expected. The merged B3:B4
    // gives 甲公司 to both of its rows, the unset C6 comes back empty, and the parentheses in the
    // heading turn into underscores in the column name.
    QTest::newRow("openpyxl: heading not in A1, merged and empty cells")
        << "openpyxl"
        << QStringLiteral("wb = openpyxl.Workbook()\nws = wb.active\nws.title = '联系人'\n"
                          "ws['B2'] = '公司'\nws['C2'] = '联系人'\nws['D2'] = '联系电话(手机)'\n"
                          "ws['B3'] = '甲公司'\nws['C3'] = '甲1'\nws['D3'] = 13900000001\n"
                          "ws['C4'] = '甲2'\nws['D4'] = 13900000002\nws.merge_cells('B3:B4')\n"
                          "ws['B6'] = '乙公司'\nws['D6'] = '021-12345678'\nws['F9'] = None\nwb.save(path)\n")
        << "lx.xlsx" << texts({"联系人"}) << "select 公司, 联系人, 联系电话_手机_ from 联系人"
        << texts({"甲公司|甲1|13900000001", "甲公司|甲2|13900000002", "乙公司||021-12345678"});
    // Booleans and formula errors come back as the text a sheet shows, TRUE or #DIV/0!, and the
    // spaces around a phone number are kept.
    QTest::newRow("WPS layout: shared and inline strings, cached formulas")
        << "zipfile" << QString::fromUtf8(kWpsStyle) << "wps.xlsx" << texts({"客户", "Sheet_2"}) << "select * from 客户"
        << texts({"张三|7551234567|1990-04-17|2|TRUE", "李四| 0755-8888 9999 |2024-03-05|AB|FALSE",
                  "王五| 0755-8888 9999 ||#DIV/0!|"});
    QTest::newRow("odfpy: .ods with spans, repeats, notes")
        << "odf" << QString::fromUtf8(kOds) << "kh.ods" << texts({"客户", "备注"}) << "select * from 客户"
        << texts({"张三|7551234567|1990-05-17", "张三|13912345678|", "李四|0755-8888 9999|2024-03-05 14:30:00"});
    QTest::newRow("csv: GBK, quoted separator")
        << "codecs" << csv(kCsvGbk, "gbk") << "客户.csv" << texts({"客户"}) << "select * from 客户"
        << texts({"张三|7551234567", "李,四|0755-8888 9999"});
    QTest::newRow("csv: UTF-8 with BOM, semicolons, quoted line break")
        << "codecs" << csv(kCsvBom, "utf-8-sig") << "bom.csv" << texts({"bom"}) << "select * from bom"
        << texts({"张三|13912345678|说 \"你好\"\n第二行"});
    // The empty last value of 赵六 still gives a column, so the row has its separator bar.
    QTest::newRow("csv: UTF-8 without BOM, tabs") << "codecs" << csv(kCsvTabs, "utf-8") << "tab.csv" << texts({"tab"})
                                                  << "select * from tab" << texts({"王五|021-12345678", "赵六|"});
    // The first character is U+20000, which GBK has no code for and GB18030 writes in four bytes.
    // It lies outside the 16-bit range, so it also takes two code units in a QString.
    QTest::newRow("csv: GB18030 beyond GBK")
        << "codecs" << csv(kCsvGb18030, "gb18030") << "gb.csv" << texts({"gb"}) << "select * from gb"
        << QStringList{QString::fromUtf8("\xF0\xA0\x80\x80明|13900000003")};
}

void TestSpreadsheet::readsFilesOfOtherPrograms()
{
    QFETCH(QString, module);
    QFETCH(QString, script);
    QFETCH(QString, file);
    QFETCH(QStringList, tables);
    QFETCH(QString, sql);
    QFETCH(QStringList, expected);
    if (!write(module, script, dir_->file(file)))
        return;
    DbConnection connection;
    // Relative to the program folder, as for SQLite.
    connection.Open(connectString(file));
    QCOMPARE(connection.TableNames(), tables);
    QCOMPARE(rows(connection, sql), expected);
    // The wizard lists the columns of a sheet.
    QVERIFY(!connection.ColumnNames(tables[0]).isEmpty());
    // Read only.
    QVERIFY_THROWS_EXCEPTION(Error, rows(connection, QStringLiteral("drop table ") + tables[0]));
}

void TestSpreadsheet::unreadableFileNamed_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");

    const QString customers = QString::fromUtf8(kOpenpyxlCustomers);
    // Half the bytes are cut off, and with them the zip directory, which stands at the end of the
    // file.
    QTest::newRow("damaged: cut short")
        << "openpyxl"
        << customers + QStringLiteral("data = open(path, 'rb').read()\nopen(path, 'wb').write(data[:len(data) // 2])\n")
        << "半个.xlsx"
        << "已损坏";
    // Info-ZIP's password encryption of the package's parts.
    QTest::newRow("encrypted with a password")
        << "openpyxl"
        << customers +
               QStringLiteral("import os, subprocess, tempfile, zipfile\nparts = tempfile.mkdtemp()\n"
                              "zipfile.ZipFile(path).extractall(parts)\nos.remove(path)\n"
                              "subprocess.check_call(['zip', '-q', '-r', '-P', 'secret', path, '.'], cwd=parts)\n")
        << "加密.xlsx"
        << "加密";
    // Only the row number grows, to 2000000 against the 1048576 rows an .xlsx sheet can have. The
    // file stays small, so the number itself has to be checked, not just the amount of data.
    QTest::newRow("oversize: row beyond any sheet")
        << "zipfile"
        << QString::fromUtf8(kWpsStyle)
               .replace(QStringLiteral("r=\"5\""), QStringLiteral("r=\"2000000\""))
               .replace(QStringLiteral("\"A5\""), QStringLiteral("\"A2000000\""))
        << "大.xlsx"
        << "行号超出范围";
    // The expected reason is the document type declaration itself, and the script is given no use
    // of the entity x: declaring it is enough for a refusal.
    QTest::newRow("entity declared in a part")
        << "zipfile"
        << QString::fromUtf8(kWpsStyle).replace(
               QStringLiteral("standalone=\"yes\"?><worksheet"),
               QStringLiteral("standalone=\"yes\"?><!DOCTYPE w [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><worksheet"))
        << "实体.xlsx"
        << "文档类型声明";
    QTest::newRow(".xls: asked to save it anew") << "xlwt" << QString::fromUtf8(kXls) << "旧.xls"
                                                 << "另存为 .xlsx";
    // The name says .xlsx but the content is plain text, so the content has to decide the format.
    QTest::newRow("not a spreadsheet") << "codecs" << csv("'hello'", "ascii") << "文本.xlsx"
                                       << "不是可识别的电子表格格式";
}

void TestSpreadsheet::unreadableFileNamed()
{
    QFETCH(QString, module);
    QFETCH(QString, script);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    if (!write(module, script, dir_->file(file)))
        return;
    DbConnection connection;
    try {
        // Here the path is absolute, unlike the bare file name in readsFilesOfOtherPrograms; the
        // message still has to contain the name.
        connection.Open(connectString(dir_->file(file)));
        // Reached only when Open didn't throw; QFAIL then records the failure and returns.
        QFAIL("opened");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(file), qPrintable(e.message()));
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
    }
}

void TestSpreadsheet::limits_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<SpreadsheetLimits>("limits");
    QTest::addColumn<QString>("reason");

    SpreadsheetLimits small;
    // The long field has 11 bytes, one more than allowed. The limits are set back to their
    // defaults before each further row, so that just one of them can be the cause of the error.
    small.MaxTextBytes = 10;
    QTest::newRow("text too long") << QByteArray("a,b\n12345678901,x\n") << small << "文字过长";
    small = {};
    // Three lines of two fields make 6 cells with the heading counted, one over the limit.
    small.MaxCells = 5;
    QTest::newRow("too many cells") << QByteArray("a,b\n1,2\n3,4\n") << small << "表格过大";
    small = {};
    small.MaxRows = 3;
    QTest::newRow("too many rows") << QByteArray("a\n1\n2\n3\n4\n") << small << "行号超出范围";
    small = {};
    // The heading alone has three columns, so the limit applies before there is a data row.
    small.MaxColumns = 2;
    QTest::newRow("too many columns") << QByteArray("a,b,c\n") << small << "列号超出范围";
    small = {};
    // The bytes "a,b,c\n" are 6 long, above the limit of 4.
    small.MaxFileBytes = 4;
    QTest::newRow("file too big") << QByteArray("a,b,c\n") << small << "文件过大";
}

void TestSpreadsheet::encryptedCompoundFile()
{
    // What an office suite writes for a password-protected .xlsx: a compound
    // file (its signature) holding a stream called EncryptedPackage.
    QByteArray bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // With the 8 bytes of the signature this fills 512 bytes, so the stream name begins exactly at
    // offset 512.
    bytes += QByteArray(504, '\0');
    const QString name = QStringLiteral("EncryptedPackage");
    // Stream names are stored as UTF-16, two bytes a character: 32 bytes for these 16 characters.
    bytes += QByteArray(reinterpret_cast<const char *>(name.utf16()), name.size() * 2);
    QCOMPARE(SniffSpreadsheet(bytes, QStringLiteral("kh.xlsx")), SpreadsheetFormat::Encrypted);
    Workbook book;
    QString error;
    // The format passed is Xlsx although the detection said Encrypted: the reader has to notice
    // the encryption by itself and not rely on the caller.
    QVERIFY(!ReadSpreadsheet(bytes, SpreadsheetFormat::Xlsx, QString(), &book, &error));
    QVERIFY2(error.contains(QStringLiteral("加密")), qPrintable(error));
    // The first 512 bytes hold the signature without the stream name. That is taken for an old
    // .xls, so the name is what tells the two apart.
    QCOMPARE(SniffSpreadsheet(bytes.left(512), QStringLiteral("kh.xls")), SpreadsheetFormat::Xls);
}

void TestSpreadsheet::limits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(SpreadsheetLimits, limits);
    QFETCH(QString, reason);
    Workbook book;
    QString error;
    QVERIFY(!ReadSpreadsheet(bytes, SpreadsheetFormat::Csv, QStringLiteral("t"), &book, &error, limits));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // A refused file leaves no partly read sheet in the workbook.
    QVERIFY(book.Sheets.empty());
    // Within the default limits the same bytes are a table.
    QVERIFY2(ReadSpreadsheet(bytes, SpreadsheetFormat::Csv, QStringLiteral("t"), &book, &error), qPrintable(error));
}

void TestSpreadsheet::csvDetection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("separator");

    const QString chinese = QString::fromUtf8("姓名;电话\n张三;0755");
    QTest::newRow("GBK") << toGbk(chinese) << chinese << QChar(u';');
    QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF") + chinese.toUtf8() << chinese << QChar(u';');
    // utf16() gives the machine's own byte order, so the bytes match the FF FE mark on a
    // little-endian machine.
    QTest::newRow("UTF-16LE BOM") << QByteArray("\xFF\xFE") +
                                         QByteArray(reinterpret_cast<const char *>(chinese.utf16()), chinese.size() * 2)
                                  << chinese << QChar(u';');
    // Counting blindly would find two semicolons against one comma; with the quoted part left out
    // only the comma remains.
    QTest::newRow("quoted separators do not count")
        << QByteArray("\"a;b;c\",d\n") << QStringLiteral("\"a;b;c\",d\n") << QChar(u',');
    // Two tabs stand against one comma in the line, so the tab wins.
    QTest::newRow("tabs") << QByteArray("a\tb,c\td\n") << QStringLiteral("a\tb,c\td\n") << QChar(u'\t');
    // The blank first line offers no separator, so the detection has to go on to the line after
    // it.
    QTest::newRow("leading blank line") << QByteArray("\r\na;b\n") << QStringLiteral("\r\na;b\n") << QChar(u';');
}

void TestSpreadsheet::csvDetection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QChar, separator);
    // The expected text has no byte order mark: decoding has to remove it, or it would become part
    // of the first column's name.
    QCOMPARE(DecodeCsvText(bytes), text);
    QCOMPARE(CsvSeparator(text), separator);
}

void TestSpreadsheet::replacedFileReadAgain()
{
    const QString path = dir_->file(QStringLiteral("客户.xlsx"));
    const QString next = dir_->file(QStringLiteral("next.xlsx"));
    if (!write(QStringLiteral("openpyxl"), QString::fromUtf8(kOpenpyxlCustomers), path))
        return;
    DbConnection connection;
    connection.Open(connectString(path));
    SpreadsheetTables *tables = connection.Spreadsheet();
    QVERIFY(tables);
    // Short, so that each change below is noticed quickly and the waits for a reading stay brief.
    tables->SetPollInterval(std::chrono::milliseconds(20));
    const QString find = QStringLiteral("select 姓名 from 客户资料 where 手机 = 13600000000");
    // The number isn't in the first file. Finding it later can therefore only come from a new
    // reading.
    QCOMPARE(rows(connection, find), QStringList());
    const auto version = connection.DataVersion();

    // The office suite saves: a new file renamed over the old one.
    QVERIFY(write(QStringLiteral("openpyxl"),
                  QString::fromUtf8(kOpenpyxlCustomers)
                      .replace(QStringLiteral("wb.save(path)"),
                               QStringLiteral("ws.append([4, '新客户', None, 13600000000])\nwb.save(path)")),
                  next));
    // The rename swaps the file in one step, so the poll can't see it half written. Both names are
    // in the same folder, as a rename can't cross file systems.
    QVERIFY(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()) == 0);
    // Without this wait the query could still be answered from the previous reading.
    QVERIFY(tables->WaitForReading(std::chrono::seconds(10)));
    QCOMPARE(rows(connection, find), texts({"新客户"}));
    // A new reading changes the version, which shows that the data behind the connection is no
    // longer the same.
    QVERIFY(connection.DataVersion() != version);

    // Damaged, then removed: reported once each, with the file's name; the
    // previous reading keeps answering.
    const DatabaseErrorLog log(dir_->path());
    // Counts how often the file's name appears in the log, which stands for the number of reports
    // as long as each names the file once.
    auto lines = [&] { return fromGbk(readFile(log.path())).count(QStringLiteral("客户.xlsx")); };
    // The bytes begin like a zip package, so the file is still taken for an .xlsx and fails only
    // when its content is read.
    writeFile(next, QByteArray("PK\x03\x04 not really"));
    QVERIFY(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()) == 0);
    QVERIFY(tables->WaitForReading(std::chrono::seconds(10)));
    QVERIFY2(tables->Problem().contains(QStringLiteral("客户.xlsx")), qPrintable(tables->Problem()));
    QCOMPARE(rows(connection, find), texts({"新客户"}));
    QCOMPARE(lines(), 1);
    // Saved again, still damaged the same way: not told again.
    writeFile(next, QByteArray("PK\x03\x04 not really"));
    QVERIFY(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()) == 0);
    QVERIFY(tables->WaitForReading(std::chrono::seconds(10)));
    QCOMPARE(lines(), 1);
    // A missing file is a different problem from a damaged one, so it is reported again and the
    // count goes from 1 to 2.
    QVERIFY(QFile::remove(path));
    QVERIFY(tables->WaitForReading(std::chrono::seconds(10)));
    QVERIFY2(tables->Problem().contains(QStringLiteral("不存在")), qPrintable(tables->Problem()));
    QCOMPARE(rows(connection, find), texts({"新客户"}));
    QCOMPARE(lines(), 2);

    // Back again: read, and the trouble is over.
    QVERIFY(write(QStringLiteral("openpyxl"), QString::fromUtf8(kOpenpyxlCustomers), path));
    QVERIFY(tables->WaitForReading(std::chrono::seconds(10)));
    // The restored file lacks the added customer. The empty result shows that the new reading has
    // taken over from the one kept during the trouble.
    QCOMPARE(rows(connection, find), QStringList());
    QCOMPARE(tables->Problem(), QString());
}

Q_DECLARE_METATYPE(quorix::SpreadsheetLimits)

QTEST_GUILESS_MAIN(TestSpreadsheet)
#include "tst_spreadsheet.moc"
