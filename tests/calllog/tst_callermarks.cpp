/*
 * Tests caller marks kept in Marks.csv: a mark set under one written form of a number is asked for
 * under another, CSV text is imported and exported, and the file is changed behind an object that
 * has already read it. A fresh program folder stands under each test row, and the marks objects
 * made without a path work on the Marks.csv in it. The tests check what the object answers and,
 * where the file format matters, the exact GBK bytes on disk.
 */
#include "calllog/CallerMarks.h"
#include "platform/Gbk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace quorix;

// Lets addColumn and QFETCH carry a CallerMark. The macro has to stand outside any namespace, so
// the type is named in full.
Q_DECLARE_METATYPE(quorix::CallerMark)

class TestCallerMarks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each data row, not just once per function, so no row sees the marks
    // of the row before.
    void init() { dir_ = std::make_unique<test::TempProgramDir>(); }
    void cleanup() { dir_.reset(); }
    void markReachesEveryForm_data();
    void markReachesEveryForm();
    void changeAndRemove();
    void importCountsBadLines_data();
    void importCountsBadLines();
    void importReadsUtf8AndGbk();
    void exportReadsBack();
    void unreadableFile();
    void numberWithoutDigits();
    void marksFollowTheFile_data();
    void marksFollowTheFile();
    void numberListedTwice();

private:
    std::unique_ptr<test::TempProgramDir> dir_;
};

void TestCallerMarks::markReachesEveryForm_data()
{
    QTest::addColumn<QString>("marked");
    QTest::addColumn<QString>("ringing");
    QTest::addColumn<CallerMark>("mark");
    QTest::newRow("+86 marked, plain rings") << "+86 139 0101 2345"
                                             << "13901012345" << CallerMark::Nuisance;
    QTest::newRow("plain marked, 86 rings") << "13901012345"
                                            << "8613901012345" << CallerMark::Nuisance;
    QTest::newRow("dialled marked, trunk 0 dropped rings") << "010-65881234"
                                                           << "1065881234" << CallerMark::Sales;
    QTest::newRow("another number") << "13901012345"
                                    << "13901012346" << CallerMark::None;
    QTest::newRow("a short number exactly") << "95555"
                                            << "95555" << CallerMark::Delivery;
    // 13910095555 ends in 95555, yet the short number must stay unmarked: numbers are not matched
    // by their last digits.
    QTest::newRow("no tail") << "13910095555"
                             << "95555" << CallerMark::None;
}

void TestCallerMarks::markReachesEveryForm()
{
    QFETCH(QString, marked);
    QFETCH(QString, ringing);
    QFETCH(CallerMark, mark);
    CallerMarks marks;
    QString error;
    // Setting None takes a mark away, so a row that expects None sets Blocked instead. The number
    // is then really listed, and None can only come from the two numbers being different.
    QVERIFY(marks.SetMark(marked, mark == CallerMark::None ? CallerMark::Blocked : mark, &error));
    QCOMPARE(marks.MarkOf(ringing, &error), mark);
    QCOMPARE(error, QString());
}

void TestCallerMarks::changeAndRemove()
{
    CallerMarks marks;
    QString error;
    QCOMPARE(marks.MarkOf(QStringLiteral("13901012345")), CallerMark::None); // no file yet
    QVERIFY(!QFile::exists(dir_->file(QStringLiteral("Marks.csv"))));
    QVERIFY(marks.SetMark(QStringLiteral("13901012345"), CallerMark::Sales, &error));
    // The same subscriber with 86 in front: the mark of the existing line changes from Sales to
    // Blocked and no second line appears. The next number, given as 2561256748, is listed with its
    // trunk 0 as 02561256748.
    QVERIFY(marks.SetMark(QStringLiteral("8613901012345"), CallerMark::Blocked, &error));
    QVERIFY(marks.SetMark(QStringLiteral("2561256748"), CallerMark::Delivery, &error));
    QCOMPARE(dir_->read(QStringLiteral("Marks.csv")),
             toGbk(QStringLiteral("号码,标记\r\n13901012345,屏蔽\r\n02561256748,快递\r\n")));
    // None removes the line, and a 0 typed before the mobile number still reaches it. The other
    // number keeps its mark.
    QVERIFY(marks.SetMark(QStringLiteral("013901012345"), CallerMark::None, &error));
    QCOMPARE(marks.MarkOf(QStringLiteral("13901012345")), CallerMark::None);
    QCOMPARE(marks.MarkOf(QStringLiteral("02561256748")), CallerMark::Delivery);
    QCOMPARE(error, QString());
}

void TestCallerMarks::importCountsBadLines_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("imported");
    QTest::addColumn<int>("bad");
    QTest::newRow("header and good lines")
        << QByteArray("号码,标记\n13901012345,骚扰\n+86 138 0013 8000,屏蔽\n") << 2 << 0;
    // The comma inside the quoted number does not split the field, the blanks around the quoted
    // mark are dropped, and the empty line counts neither as imported nor as bad.
    QTest::newRow("CR LF, quotes, blanks")
        << QByteArray("\"010-6588,1234\",\" 推销 \"\r\n\r\n\"95555\",快递\r\n") << 2 << 0;
    QTest::newRow("unknown mark") << QByteArray("13901012345,好人\n13901012346,骚扰\n") << 1 << 1;
    QTest::newRow("no mark column") << QByteArray("13901012345\n") << 0 << 1;
    QTest::newRow("no number") << QByteArray("张三,骚扰\n,屏蔽\n") << 0 << 2;
    QTest::newRow("empty") << QByteArray() << 0 << 0;
}

void TestCallerMarks::importCountsBadLines()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, imported);
    QFETCH(int, bad);
    CallerMarks marks;
    MarksImport result;
    QString error;
    // Bad lines do not make the import fail: it returns true even when no line could be used, and
    // the caller learns of them from BadLines.
    QVERIFY(marks.Import(csv, &result, &error));
    QCOMPARE(result.Imported, imported);
    QCOMPARE(result.BadLines, bad);
    QList<std::pair<QString, CallerMark>> all;
    QVERIFY(marks.All(&all, &error));
    QCOMPARE(all.size(), imported);
}

void TestCallerMarks::importReadsUtf8AndGbk()
{
    CallerMarks marks;
    MarksImport result;
    QString error;
    QVERIFY(marks.Import(toGbk(QStringLiteral("13901012345,骚扰\r\n")), &result, &error));
    // This text is UTF-8 with a byte order mark, the one before was GBK without. Both numbers are
    // marked afterwards, so a second import adds to the marks already there.
    QVERIFY(marks.Import(QByteArray("\xEF\xBB\xBF") + QStringLiteral("13800138000,推销\n").toUtf8(), &result, &error));
    QCOMPARE(result.BadLines, 0);
    QCOMPARE(marks.MarkOf(QStringLiteral("13901012345")), CallerMark::Nuisance);
    QCOMPARE(marks.MarkOf(QStringLiteral("13800138000")), CallerMark::Sales);
}

void TestCallerMarks::exportReadsBack()
{
    CallerMarks marks;
    QString error;
    QVERIFY(marks.SetMark(QStringLiteral("13901012345"), CallerMark::Nuisance, &error));
    QVERIFY(marks.SetMark(QStringLiteral("0014155552671"), CallerMark::Blocked, &error));
    const QString exported = dir_->file(QStringLiteral("export.csv"));
    QVERIFY(marks.ExportFile(exported, &error));

    test::TempProgramDir other;
    CallerMarks copy;
    MarksImport result;
    QVERIFY(copy.ImportFile(exported, &result, &error));
    QCOMPARE(result.Imported, 2);
    QCOMPARE(result.BadLines, 0);
    QCOMPARE(copy.MarkOf(QStringLiteral("+1 415 555 2671")), CallerMark::Blocked);
    QCOMPARE(copy.ExportCsv(&error), marks.ExportCsv(&error));
}

void TestCallerMarks::unreadableFile()
{
    // A folder where the file should be: neither readable nor writable.
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("Marks.csv")));
    CallerMarks marks;
    QString error;
    // None alone does not tell an unmarked number from an unreadable file; the error text does.
    QCOMPARE(marks.MarkOf(QStringLiteral("13901012345"), &error), CallerMark::None);
    QCOMPARE(error, CallerMarks::kFileError);
    error.clear();
    QVERIFY(!marks.SetMark(QStringLiteral("13901012345"), CallerMark::Sales, &error));
    QCOMPARE(error, CallerMarks::kFileError);
}

void TestCallerMarks::numberWithoutDigits()
{
    CallerMarks marks;
    QString error;
    QVERIFY(!marks.SetMark(QStringLiteral("P"), CallerMark::Blocked, &error));
    QCOMPARE(error, CallerMarks::kNoNumber);
    QCOMPARE(marks.MarkOf(QString()), CallerMark::None);
}

void TestCallerMarks::marksFollowTheFile_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<CallerMark>("after");
    QTest::newRow("replaced by another program") << "replace" << CallerMark::Sales;
    QTest::newRow("rewritten in place, same size") << "in place" << CallerMark::Sales;
    QTest::newRow("removed") << "remove" << CallerMark::None;
    QTest::newRow("marked from another window") << "other" << CallerMark::Delivery;
}

// The marks are read once and kept, yet a change of the file on disk, by
// another program or another window, is seen at the next call.
void TestCallerMarks::marksFollowTheFile()
{
    QFETCH(QString, change);
    QFETCH(CallerMark, after);
    CallerMarks marks;
    QString error;
    QVERIFY(marks.SetMark(QStringLiteral("13901012345"), CallerMark::Nuisance, &error));
    // This read matters: it makes the object hold the marks before the file changes, so the last
    // check shows whether a kept copy is given up.
    QCOMPARE(marks.MarkOf(QStringLiteral("13901012345")), CallerMark::Nuisance);
    const QString path = dir_->file(QStringLiteral("Marks.csv"));
    // Both marks are two characters, four bytes in GBK, so this text has the size of the file it
    // replaces: 11 bytes of header and 18 of the line, 29 in all. A change of size cannot give the
    // rewrite away.
    const QByteArray sales = toGbk(QStringLiteral("号码,标记\r\n13901012345,推销\r\n"));
    if (change == QLatin1String("replace")) {
        const QString other = path + QStringLiteral(".new");
        test::writeFile(other, sales);
        // QFile::rename does not replace an existing file, so the old one has to go first.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(other, path));
    } else if (change == QLatin1String("in place")) {
        QFile f(path);
        // ReadWrite does not cut the file to nothing, so it stays the same file with the same
        // size.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QCOMPARE(f.size(), sales.size());
        f.write(sales);
        f.close();
        // As a spreadsheet saves: later than the read, by a second.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Without the added second, the rewrite could carry the same time stamp as the version
        // already read. The access time is put back as it was.
        const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else {
        QVERIFY(CallerMarks(path).SetMark(QStringLiteral("13901012345"), CallerMark::Delivery, &error));
    }
    QCOMPARE(marks.MarkOf(QStringLiteral("13901012345"), &error), after);
    QCOMPARE(error, QString());
}

// A file written by hand may list a number twice: the first line counts, and
// taking that mark away leaves the second.
void TestCallerMarks::numberListedTwice()
{
    dir_->write(QStringLiteral("Marks.csv"),
                toGbk(QStringLiteral("号码,标记\r\n13901012345,骚扰\r\n13800138000,快递\r\n13901012345,推销\r\n")));
    CallerMarks marks;
    QString error;
    QCOMPARE(marks.MarkOf(QStringLiteral("13901012345")), CallerMark::Nuisance);
    // One removal takes one line: the first goes, the second then decides, and the line of the
    // other number stays as it was.
    QVERIFY(marks.SetMark(QStringLiteral("13901012345"), CallerMark::None, &error));
    QCOMPARE(marks.MarkOf(QStringLiteral("13901012345")), CallerMark::Sales);
    QCOMPARE(dir_->read(QStringLiteral("Marks.csv")),
             toGbk(QStringLiteral("号码,标记\r\n13800138000,快递\r\n13901012345,推销\r\n")));
}

QTEST_GUILESS_MAIN(TestCallerMarks)
#include "tst_callermarks.moc"
