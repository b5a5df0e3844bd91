/*
 * Checks the call log kept in Phone.Log, where a record is one GBK line: time, number and remark
 * joined by -#- and closed by CR LF. Writer and reader are held to that format separately, by
 * comparing the bytes an append leaves on disk and by feeding hand-made bytes to the reader. Tests
 * work on a temporary folder or a small disk, and a fixed clock makes the time field predictable
 * where exact bytes or fields are compared. The last two tests disturb the writing itself, by
 * killing the writer and by filling the disk.
 */
#include "calllog/CallLog.h"
#include "platform/Error.h"
#include "platform/Gbk.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace quorix;

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data is not a
// test: it fills the rows for the slot of the same name, which then runs once per row.
class TestCallLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void appendWritesExactLine_data();
    void appendWritesExactLine();
    void appendStartsANewLine_data();
    void appendStartsANewLine();
    void roundTripInFileOrder();
    void readLines_data();
    void readLines();
    void missingLogRaisesAndIsNotCreated();
    void appendToUnwritableFolderRaises();
    void deleteIgnoresMissingFile();
    void killedWriterLeavesWholeLines();
    void fullDiskWritesWholeLinesOrNone_data();
    void fullDiskWritesWholeLinesOrNone();
};

// The strings passed in carry no zone, so Qt takes them as local time, and the log is expected to
// show the same hour and minute.
static QDateTime at(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

void TestCallLog::appendWritesExactLine_data()
{
    // The names and types given here have to match the QFETCH lines of the test, since Qt looks a
    // column up by its name at run time.
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("remark");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("name") << "13800138000" << QStringLiteral("张三")
                          << QByteArray("2026-03-21 14:05:09-#-13800138000-#-\xd5\xc5\xc8\xfd\r\n");
    // An empty field keeps its separators, so the positions of the other fields do not shift.
    QTest::newRow("empty remark") << "5551234" << QString() << QByteArray("2026-03-21 14:05:09-#-5551234-#-\r\n");
    QTest::newRow("empty number") << QString() << "x" << QByteArray("2026-03-21 14:05:09-#--#-x\r\n");
    // A line break inside a field would split the record: written as a blank.
    QTest::newRow("line breaks") << "55\r\n5"
                                 << "a\nb\rc" << QByteArray("2026-03-21 14:05:09-#-55  5-#-a b c\r\n");
    // The reader takes 511 bytes a line: a longer name is cut at a character.
    const QByteArray head("2026-03-21 14:05:09-#-13800138000-#-"); // 36 bytes
    // The GBK bytes of U+5F20, two per character, 600 in all. The rows below take as many of them
    // as should survive the cut.
    QByteArray zhang;
    for (int i = 0; i < 300; ++i)
        zhang += "\xd5\xc5";
    // After the 36 bytes of head, 475 of the 511 are left. That is an odd number, so 237 whole
    // characters (474 bytes) fit and the line ends at 510 instead of splitting a character.
    QTest::newRow("300-character name cut to 510 bytes")
        << "13800138000" << QString(300, QChar(0x5f20)) << head + zhang.left(474) + "\r\n";
    // The one-byte "a" makes the rest even: 36 + 1 + 474 = 511, so the limit itself can be
    // reached.
    QTest::newRow("cut to exactly 511 bytes")
        << "13800138000" << QStringLiteral("a") + QString(300, QChar(0x5f20)) << head + "a" + zhang.left(474) + "\r\n";
    // 36 + 475 = 511 bytes, the longest line that is not cut. The CR LF does not count towards the
    // limit.
    QTest::newRow("511 bytes kept whole")
        << "13800138000" << QString(475, QLatin1Char('r')) << head + QByteArray(475, 'r') + "\r\n";
    // Both separators are kept even when the number alone is too long: 19 bytes of time + 3 + 486
    // digits + 3 = 511, which leaves nothing for the remark.
    QTest::newRow("overlong number cut, remark dropped") << QString(600, QLatin1Char('1')) << "x"
                                                         << "2026-03-21 14:05:09-#-" + QByteArray(486, '1') + "-#-\r\n";
}

void TestCallLog::appendWritesExactLine()
{
    QFETCH(QString, number);
    QFETCH(QString, remark);
    QFETCH(QByteArray, line);
    test::TempProgramDir dir;
    test::FixedClock clock(at("2026-03-21T14:05:09"));
    CCallLog log(dir.path());
    log.AppendCallRecord(number, remark);
    QCOMPARE(dir.read(QStringLiteral("Phone.Log")), line);
    // Reading back exactly one record shows that the line was neither split by a break in a field
    // nor passed over as too long.
    QCOMPARE(log.ReadCallRecords().size(), 1);
}

void TestCallLog::appendStartsANewLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("records");
    const QByteArray line("2026-03-21 14:05:09-#-5551234-#-x\r\n");
    QTest::newRow("no file") << QByteArray() << line << 1;
    QTest::newRow("whole last line") << QByteArray("a-#-1-#-y\r\n") << "a-#-1-#-y\r\n" + line << 2;
    QTest::newRow("LF only") << QByteArray("a-#-1-#-y\n") << "a-#-1-#-y\n" + line << 2;
    // Without the added CR LF the new record would run on from the old one, and two calls would be
    // read as one.
    QTest::newRow("last line without line end") << QByteArray("a-#-1-#-y") << "a-#-1-#-y\r\n" + line << 2;
    // A lone CR does not end a line, so a full CR LF is still added after it.
    QTest::newRow("ends with CR") << QByteArray("a-#-1-#-y\r") << "a-#-1-#-y\r\r\n" + line << 2;
}

void TestCallLog::appendStartsANewLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, records);
    test::TempProgramDir dir;
    // An empty "before" stands for no file at all, so the append has to create it.
    if (!before.isEmpty())
        dir.write(QStringLiteral("Phone.Log"), before);
    test::FixedClock clock(at("2026-03-21T14:05:09"));
    CCallLog log(dir.path());
    log.AppendCallRecord(QStringLiteral("5551234"), QStringLiteral("x"));
    QCOMPARE(dir.read(QStringLiteral("Phone.Log")), after);
    const QList<CallLogRecord> got = log.ReadCallRecords();
    QCOMPARE(got.size(), records);
    QCOMPARE(got.last(),
             (CallLogRecord{QStringLiteral("2026-03-21 14:05:09"), QStringLiteral("5551234"), QStringLiteral("x")}));
}

void TestCallLog::roundTripInFileOrder()
{
    test::TempProgramDir dir;
    test::FixedClock clock(at("2026-12-01T08:00:00"));
    CCallLog log(dir.path());
    log.AppendCallRecord(QStringLiteral("1"), QStringLiteral("数据库中没有对应来电的通讯资料信息！"));
    // The clock moves on while the same log object is in use: 61 seconds turn 08:00:00 into
    // 08:01:01, so the time must be taken at each append.
    clock.time = clock.time.addSecs(61);
    // The remark contains the separator. Splitting stops after the second one, so the rest comes
    // back as part of the remark.
    log.AppendCallRecord(QStringLiteral("2"), QStringLiteral("a-#-b"));
    const QList<CallLogRecord> records = log.ReadCallRecords();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0], (CallLogRecord{QStringLiteral("2026-12-01 08:00:00"), QStringLiteral("1"),
                                        QStringLiteral("数据库中没有对应来电的通讯资料信息！")}));
    QCOMPARE(records[1],
             (CallLogRecord{QStringLiteral("2026-12-01 08:01:01"), QStringLiteral("2"), QStringLiteral("a-#-b")}));
}

void TestCallLog::readLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected"); // "time|number|remark" per record
    // The two empty-looking separators and one-letter fields take 8 bytes, so 503 bytes of remark
    // make 511, the longest line the reader takes.
    const QByteArray l511 = "t-#-n-#-" + QByteArray(511 - 8, 'r');
    QTest::newRow("511 bytes read") << l511 + "\r\n"
                                    << QStringList{QStringLiteral("t|n|") + QString(503, QLatin1Char('r'))};
    // A line the reader cannot take is passed over; the records after it count.
    QTest::newRow("512 bytes passed over") << "a-#-1-#-x\r\n" + l511 + "r\r\nb-#-2-#-y\r\n"
                                           << QStringList{QStringLiteral("a|1|x"), QStringLiteral("b|2|y")};
    // An overlong line that also ends the file gives no record and no error.
    QTest::newRow("512 bytes last, without LF") << "a-#-1-#-x\r\n" + l511 + "r" << QStringList{QStringLiteral("a|1|x")};
    QTest::newRow("last line without LF")
        << QByteArray("a-#-1-#-x\r\nb-#-2-#-y") << QStringList{QStringLiteral("a|1|x"), QStringLiteral("b|2|y")};
    QTest::newRow("LF only, several CR") << QByteArray("a-#-1-#-x\nb-#-2-#-y\r\r\n")
                                         << QStringList{QStringLiteral("a|1|x"), QStringLiteral("b|2|y")};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("empty line is a record") << QByteArray("\r\n") << QStringList{QStringLiteral("||")};
    QTest::newRow("one separator") << QByteArray("a-#-1\r\n") << QStringList{QStringLiteral("a|1|")};
    QTest::newRow("no separator") << QByteArray("garbage\r\n") << QStringList{QStringLiteral("garbage||")};
    // The length is passed because the text holds a NUL, at which the plain constructor would
    // stop: 8 bytes up to the remark, 3 of remark, 2 of line end. The stray lead byte becomes
    // U+FFFD and the NUL is kept.
    QTest::newRow("invalid GBK and NUL") << QByteArray("a-#-1-#-\xb1\0z\r\n", 13)
                                         << QStringList{QStringLiteral("a|1|\ufffd") + QChar(0) + QStringLiteral("z")};
    QTest::newRow("1 MB line passed over") << "a-#-1-#-x\r\n" + QByteArray(1 << 20, 'x') + "\r\nb-#-2-#-y\r\n"
                                           << QStringList{QStringLiteral("a|1|x"), QStringLiteral("b|2|y")};
}

void TestCallLog::readLines()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    test::TempProgramDir dir;
    // Written for empty content as well: an empty log gives no records, whereas a missing one
    // raises an error.
    dir.write(QStringLiteral("Phone.Log"), content);
    QStringList got;
    for (const CallLogRecord &r : CCallLog(dir.path()).ReadCallRecords())
        got << r.Time + QLatin1Char('|') + r.Number + QLatin1Char('|') + r.Remark;
    QCOMPARE(got, expected);
}

void TestCallLog::missingLogRaisesAndIsNotCreated()
{
    test::TempProgramDir dir;
    CCallLog log(dir.path());
    try {
        log.ReadCallRecords();
        QFAIL("no error raised");
    } catch (const Error &e) {
        QCOMPARE(e.message(), QStringLiteral("日志文件无法打开或创建！"));
    }
    // Trying to read must not leave an empty log behind, or the next read would succeed instead of
    // raising.
    QVERIFY(!QFile::exists(dir.file(QStringLiteral("Phone.Log"))));
}

void TestCallLog::appendToUnwritableFolderRaises()
{
    test::TempProgramDir dir;
    CCallLog log(dir.file(QStringLiteral("missing-folder")));
    QVERIFY_THROWS_EXCEPTION(Error, log.AppendCallRecord(QStringLiteral("1"), QString()));
}

void TestCallLog::deleteIgnoresMissingFile()
{
    test::TempProgramDir dir;
    CCallLog log(dir.path());
    log.DeleteCallLog();
    log.AppendCallRecord(QStringLiteral("1"), QString());
    log.DeleteCallLog();
    QVERIFY(!QFile::exists(dir.file(QStringLiteral("Phone.Log"))));
}

// A program killed at any moment leaves whole lines in the log: each line goes
// out in one write. The one cut the system makes is a kill landing between
// two pages of the file while a write crosses from one to the next: that line
// is cut exactly at the page boundary, and the next record still starts on a
// line of its own.
void TestCallLog::killedWriterLeavesWholeLines()
{
    test::TempProgramDir dir;
    const QString error =
        test::KillWhileWriting(QStringLiteral(CALLLOG_WRITER), dir.path(), dir.file(QStringLiteral("Phone.Log")), 25);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    constexpr qsizetype kPage = 4096;
    // 150 characters are 300 bytes, so a record takes 36 + 300 + 2 = 338 bytes. 4096 is not a
    // multiple of that, so writes regularly cross a page boundary, which is where a kill can cut
    // them.
    const QString remark = QString(150, QChar(0x5F20));
    const QRegularExpression record(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d-#-139\\d{8}-#-") +
                                    remark + QLatin1Char('$'));
    // Matches a record cut anywhere after its first separator.
    const QRegularExpression recordStart(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d-#-"));
    const QByteArray calls = dir.read(QStringLiteral("Phone.Log"));
    QVERIFY(calls.endsWith("\r\n") || calls.size() % kPage == 0);
    // Splitting the raw bytes is sound because the second byte of a GBK character is never below
    // 0x40, so a LF byte is always a real line end.
    QList<QByteArray> lines = calls.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast(); // after the last line end
    qsizetype offset = 0;
    int cut = 0;
    for (const QByteArray &line : std::as_const(lines)) {
        const qsizetype start = offset;
        offset += line.size() + 1;
        // The added 1 stands for the LF. A final line without one pushes offset one past the file
        // size: "ab" gives 3 > 2, while "ab" with CR LF gives 4, which is not above 4.
        const bool last = offset > calls.size();
        // Dropping the CR leaves the record's own bytes. For a cut record that CR came from the
        // next append, so the text ends exactly where the kill stopped it.
        const QByteArray text = last ? line : line.chopped(1);
        QVERIFY2(last || line.endsWith('\r'), line.constData());
        if (record.match(fromGbk(text)).hasMatch())
            continue;
        // Cut by a kill: where its bytes end is a page boundary, and what is
        // there is the start of a record.
        ++cut;
        QVERIFY2((start + text.size()) % kPage == 0, qPrintable(fromGbk(line)));
        QVERIFY2(recordStart.match(fromGbk(text)).hasMatch(), qPrintable(fromGbk(line)));
    }
    // At most one cut a kill.
    QVERIFY(cut <= 25);
    qInfo("%d of %lld lines cut by a kill at a page boundary", cut, qlonglong(lines.size()));
    // Cut lines count as records for the reader too, so the two totals must agree.
    QCOMPARE(CCallLog(dir.path()).ReadCallRecords().size(), lines.size());
}

void TestCallLog::fullDiskWritesWholeLinesOrNone_data()
{
    QTest::addColumn<int>("room");
    QTest::addColumn<bool>("fits");
    // The disk is full but for what is left in Phone.Log's last page.
    QTest::newRow("no room") << 0 << false;
    QTest::newRow("room for part of the line") << 20 << false;
    QTest::newRow("room for the whole line") << 200 << true;
}

// A disk that takes part of a record (a short write, then no space) leaves
// Phone.Log as it was, with whole lines, and says why; one with room takes it.
void TestCallLog::fullDiskWritesWholeLinesOrNone()
{
    QFETCH(int, room);
    QFETCH(bool, fits);
    // Without a small disk to fill, the test is skipped rather than failed.
    test::SmallDisk disk(256 * 1024);
    if (!disk.ok())
        QSKIP(qPrintable(disk.why()));
    // The file gets 4096 - room bytes, line end included, which leaves "room" bytes in its page.
    // It has to be written before fill() takes the rest of the disk.
    const QByteArray before = QByteArray(4096 - room - 2, 'x') + "\r\n";
    test::writeFile(disk.file(QStringLiteral("Phone.Log")), before);
    QVERIFY(disk.fill());
    const CCallLog log(disk.path());
    const QByteArray line = CCallLog::RecordLine(QStringLiteral("2026-03-21 14:05:09"), QStringLiteral("13800138000"),
                                                 QString(40, QChar(0x5F20)));
    // Keeps the rows meaningful: 36 bytes of head and 80 of remark are too many for 20 and fit in
    // 200.
    QVERIFY(line.size() > 20 && line.size() < 200);
    QString error;
    try {
        log.AppendRecordLines(line);
    } catch (const Error &e) {
        error = e.message();
    }
    if (fits) {
        QCOMPARE(error, QString());
        QCOMPARE(test::readFile(log.callLogPath()), before + line);
    } else {
        QCOMPARE(error, QStringLiteral("日志文件写入失败：磁盘已满！"));
        QCOMPARE(test::readFile(log.callLogPath()), before);
    }
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc output is included
// after it because a Q_OBJECT class defined in a .cpp needs its generated code in the same
// translation unit, below the class.
QTEST_GUILESS_MAIN(TestCallLog)
#include "tst_calllog.moc"
