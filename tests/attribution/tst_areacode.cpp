/*
 * Exercises the area code table and its loaders, from single cells through insertion order and
 * longest-code lookup to file layouts, malformed input and large generated files. Most tests build
 * a table by Add, Assign or loading, then check its order with verifyInvariants and its answers
 * with findDistrict. Files are written into a TempProgramDir, from which LoadAreaFile reads when
 * it gets no path, so that folder must exist before the load. The last test builds the same
 * records in four ways and demands matching tables.
 */
#include "attribution/AreaCode.h"
#include "platform/Error.h"
#include "platform/Gbk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <cstring>

using namespace quorix;
using quorix::test::TempProgramDir;

namespace {

// Literals in this source are UTF-8 while the table holds GBK bytes. The lengths differ: a Chinese
// character such as those used here takes 2 bytes in GBK, so "北京市" becomes 6 bytes.
QByteArray gbk(const char *utf8) { return toGbk(QString::fromUtf8(utf8)); }

// One record in the canonical layout: code padded to 8 bytes, CR, district, CR LF.
QByteArray record(const QByteArray &code, const QByteArray &district)
{
    // leftJustified pads but does not cut, so a code of more than 8 bytes would push the CR back.
    // "010" gets five spaces, the CR is byte 9 and the district starts at byte 10.
    return code.leftJustified(8, ' ') + '\r' + district + "\r\n";
}

// The error text a call throws, or an empty text when it does not throw.
template <typename F> QString errorOf(F &&f)
{
    // Any exception other than Error passes through and ends the calling test as an unexpected
    // exception.
    try {
        f();
    } catch (const Error &e) {
        return e.message();
    }
    return QString();
}

// The lookup written out plainly: the longest code no longer than the number
// (and at most 10 bytes) whose digits begin the number.
QByteArray referenceCode(const TAreaCode &table, const QByteArray &number)
{
    // The length counts the leading prefix byte, but mid(1) leaves that byte out of the
    // comparison. For "0755" and the number "7551", length 4 is tried and "755" begins the number,
    // so it matches; the number "755" starts at length 3 and misses it. A 1-byte code compares an
    // empty text and so matches any number that is not empty.
    for (int length = std::min<int>(number.size(), 10); length >= 1; --length) {
        for (int i = 0; i < table.Count(); ++i) {
            const QByteArray code = table.Item(i).code();
            if (code.size() == length && number.startsWith(code.mid(1)))
                return code;
        }
    }
    return QByteArray("<none>");
}

QByteArray findDistrict(const TAreaCode &table, const QByteArray &number)
{
    // A miss becomes a marker text, so that data rows can expect a miss in the same column as a
    // district.
    const std::optional<AreaMatch> cell = table.Find(number);
    return cell ? cell->district() : QByteArray("<none>");
}

// Grouped by length ascending, sorted by whole code within a group, counters
// agreeing with the groups.
void verifyInvariants(const TAreaCode &table)
{
    // A code with a length outside 1 to 10 would make this sum fall short of Count. The check
    // comes first because the walk below uses the counters to step through Item; a failing
    // QCOMPARE leaves this helper before that, though the calling test goes on.
    int total = 0;
    for (int k = 1; k <= 10; ++k)
        total += table.CountOfLength(k);
    QCOMPARE(total, table.Count());
    int index = 0;
    for (int k = 1; k <= 10; ++k) {
        for (int i = 0; i < table.CountOfLength(k); ++i, ++index)
            QCOMPARE(table.Item(index).CodeLength, k);
    }
    // Codes are compared only with a neighbour of the same length, since the length decides the
    // order between groups. Equal codes are allowed, hence "not greater" and not "less".
    for (int i = 1; i < table.Count(); ++i) {
        const TAreaCodeCell &a = table.Item(i - 1);
        const TAreaCodeCell &b = table.Item(i);
        if (a.CodeLength == b.CodeLength)
            QVERIFY2(std::memcmp(a.Code, b.Code, static_cast<std::size_t>(a.CodeLength)) <= 0, b.Code);
    }
}

// Keeps the calls in one list, so a test sees their order and number at once: a missing close, a
// second one or a close before the show all change the list.
struct RecordingNotice final : ILoadingNotice {
    void ShowNotice() override { events += QStringLiteral("show"); }
    void CloseNotice() override { events += QStringLiteral("close"); }
    QStringList events;
};

} // namespace

// QTest runs the private slots in the order declared here. A slot with a matching _data slot runs
// once for each of its rows. The class has no fields, so tests share no state and each builds its
// own table and folder.
class TestAreaCode : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cellLengthLimits_data();
    void cellLengthLimits();
    void cellStopsAtNul();

    void addKeepsOrderAndReturnsIndex();
    void bulkLoadMatchesSuccessiveAdd();

    void findLongestCodeFirst_data();
    void findLongestCodeFirst();
    void numberWithDistrict_data();
    void numberWithDistrict();

    void loadLayouts_data();
    void loadLayouts();
    void mobileBlockMatchesInAnyRecordOrder();
    void duplicatesStayTogether();
    void districtOf49And50Bytes();
    void missingFileIsCreatedEmpty();
    void unopenablePathRaisesError_data();
    void unopenablePathRaisesError();
    void noticeClosedAfterSuccessAndFailure();

    void badInput_data();
    void badInput();
    void tenMegabyteLine();
    void everyWayOfLoadingAgrees_data();
    void everyWayOfLoadingAgrees();
};

void TestAreaCode::cellLengthLimits_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("district");
    QTest::addColumn<QString>("error");
    const QString codeTooLong = QStringLiteral("TAreaCodeCell类Code字段过长");
    const QString districtTooLong = QStringLiteral("TAreaCodeCell类District字段过长");
    // The longest texts that pass are 9 and 49 bytes; one byte more throws. The row with both
    // fields too long fixes the order of the checks, as the code's message has to win.
    QTest::newRow("9-byte code") << QByteArray("013800138") << QByteArray("x") << QString();
    QTest::newRow("10-byte code") << QByteArray("0138001380") << QByteArray("x") << codeTooLong;
    QTest::newRow("49-byte district") << QByteArray("0755") << QByteArray(49, 'd') << QString();
    QTest::newRow("50-byte district") << QByteArray("0755") << QByteArray(50, 'd') << districtTooLong;
    QTest::newRow("both too long: code first") << QByteArray(12, '1') << QByteArray(60, 'd') << codeTooLong;
    QTest::newRow("empty code") << QByteArray() << QByteArray("x") << QStringLiteral("TAreaCodeCell类Code字段为空");
}

void TestAreaCode::cellLengthLimits()
{
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, district);
    QFETCH(QString, error);
    // A failing QCOMPARE inside the lambda returns from the lambda alone. The failure is recorded
    // all the same, and the comparison of the error text below still runs.
    QString thrown = errorOf([&] {
        const TAreaCodeCell cell(code, district);
        QCOMPARE(cell.code(), code);
        QCOMPARE(cell.district(), district);
        // The byte after the text has to be NUL even at the longest length, which is index 9 for a
        // code and 49 for a district. verifyInvariants relies on this when it hands Code to
        // QVERIFY2 as a C string.
        QCOMPARE(cell.Code[cell.CodeLength], '\0');
        QCOMPARE(cell.District[cell.DistrictLength], '\0');
    });
    QCOMPARE(thrown, error);
}

void TestAreaCode::cellStopsAtNul()
{
    // The fields are NUL-terminated strings: nothing after a NUL byte counts.
    const TAreaCodeCell cell(QByteArray("075\0"
                                        "5",
                                        5),
                             QByteArray("ab\0cd", 5));
    // The code literal above is split after \0, because "\05" in one piece would be read as a
    // single octal escape. Of its 5 bytes the first 3 count.
    QCOMPARE(cell.CodeLength, 3);
    QCOMPARE(cell.code(), QByteArray("075"));
    QCOMPARE(cell.DistrictLength, 2);
    QCOMPARE(cell.district(), QByteArray("ab"));
}

void TestAreaCode::addKeepsOrderAndReturnsIndex()
{
    TAreaCode table;
    const QList<QByteArray> codes{"0755", "010", "01380013", "0", "0311", "021", "0138", "010", "01390000", "0755"};
    for (const QByteArray &code : codes) {
        // The returned index must be where the cell really went. When the second "010" is added,
        // the table holds 0, 010, 021, 0138, 0311, 0755 and 01380013, and the new cell gets index
        // 1, in front of the older "010".
        const int index = table.Add(TAreaCodeCell(code, code + "-d"));
        QCOMPARE(table.Item(index).code(), code);
        // In front of any equal code already there.
        if (index > 0 && table.Item(index - 1).CodeLength == code.size())
            QVERIFY(std::memcmp(table.Item(index - 1).Code, code.constData(), code.size()) < 0);
        verifyInvariants(table);
    }
    QCOMPARE(table.Count(), codes.size());
    QCOMPARE(table.CountOfLength(1), 1);
    QCOMPARE(table.CountOfLength(3), 3);
    QCOMPARE(table.CountOfLength(4), 4);
    QCOMPARE(table.CountOfLength(8), 2);
    // Lengths outside the range of a code, below and above, count as zero entries.
    QCOMPARE(table.CountOfLength(0), 0);
    QCOMPARE(table.CountOfLength(11), 0);
    QCOMPARE(table.Item(0).code(), QByteArray("0"));
    QCOMPARE(table.Item(1).code(), QByteArray("010"));
    QCOMPARE(table.Item(2).code(), QByteArray("010"));

    // Clearing has to reset the counters by length together with the entries; the lookup
    // afterwards shows that no old group is still searched.
    table.Clear();
    QCOMPARE(table.Count(), 0);
    QCOMPARE(table.CountOfLength(4), 0);
    QVERIFY(!table.Find("75512345678", 11));
}

void TestAreaCode::bulkLoadMatchesSuccessiveAdd()
{
    // Random codes of every length a file can hold, with many repeats.
    QRandomGenerator random(4711);
    std::vector<TAreaCodeCell> cells;
    QByteArray file;
    for (int i = 0; i < 3000; ++i) {
        // The upper bound of bounded is exclusive, so lengths run from 1 to 8, and 8 bytes is what
        // the code field of a record holds.
        const int length = random.bounded(1, 9);
        // The digits after the prefix byte are 0, 1 or 2, so short codes repeat heavily: there are
        // 9 different codes of length 3 for some 375 records of that length.
        QByteArray code("0");
        for (int k = 1; k < length; ++k)
            code += char('0' + random.bounded(0, 3));
        cells.emplace_back(code, QByteArray::number(i));
        file += record(code, QByteArray::number(i));
    }
    TAreaCode byAdd;
    for (const TAreaCodeCell &cell : cells)
        byAdd.Add(cell);
    TAreaCode bulk;
    bulk.Assign(cells);
    TempProgramDir dir;
    dir.write(QStringLiteral("area.dat"), file);
    TAreaCode loaded;
    // Reads the area.dat written just above. The bytes and the cells describe the same records in
    // the same order.
    LoadAreaFile(loaded);

    for (const TAreaCode *table : {&bulk, &loaded}) {
        verifyInvariants(*table);
        QCOMPARE(table->Count(), byAdd.Count());
        for (int k = 1; k <= 10; ++k)
            QCOMPARE(table->CountOfLength(k), byAdd.CountOfLength(k));
        // Only codes are compared: Add puts a new cell in front of its equals, so among repeated
        // codes the districts stand in another order than after a bulk load.
        for (int i = 0; i < table->Count(); ++i)
            QCOMPARE(table->Item(i).code(), byAdd.Item(i).code());
    }

    // Every table finds the code the plain lookup finds (the district may be
    // that of any of equal codes).
    for (int i = 0; i < 2000; ++i) {
        // Lengths 0 to 11 include the empty number and numbers too short for the longer codes. The
        // digits come from the same three as those of the codes, which makes long matches common.
        QByteArray number;
        const int length = random.bounded(0, 12);
        for (int k = 0; k < length; ++k)
            number += char('0' + random.bounded(0, 3));
        const QByteArray expected = referenceCode(byAdd, number);
        for (const TAreaCode *table : {&byAdd, &bulk, &loaded}) {
            const std::optional<AreaMatch> found = table->Find(number);
            QCOMPARE(found ? found->code() : QByteArray("<none>"), expected);
        }
    }
}

void TestAreaCode::findLongestCodeFirst_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("district");
    QTest::newRow("mobile block beats its shorter prefix") << QByteArray("13800138000") << QByteArray("block");
    QTest::newRow("other block of the same prefix") << QByteArray("13812345678") << QByteArray("prefix138");
    QTest::newRow("fixed line") << QByteArray("75598765432") << QByteArray("shenzhen");
    QTest::newRow("longer code wins") << QByteArray("7551234") << QByteArray("shenzhen1");
    // A number must have at least as many bytes as the whole code, prefix byte included. "755" has
    // 3 against the 4 of "0755" and falls back to "0", while "7551" has 4 and matches.
    QTest::newRow("as long as the code's digits: no match") << QByteArray("755") << QByteArray("all");
    QTest::newRow("one longer than the digits: match") << QByteArray("7551") << QByteArray("shenzhen");
    // The digits equal those of "01380013", but the number has 7 bytes and the code 8, so the next
    // shorter code, "0138", answers.
    QTest::newRow("block needs 8 bytes") << QByteArray("1380013") << QByteArray("prefix138");
    QTest::newRow("unknown falls back to 1-byte code") << QByteArray("999999999") << QByteArray("all");
    QTest::newRow("empty number") << QByteArray() << QByteArray("<none>");
    QTest::newRow("9-byte code, long number") << QByteArray("1234567890123") << QByteArray("nine");
    // The prefix byte of a code is not matched against the number. No code here has digits that
    // begin with 0, so "0755" is passed over although it looks the same, and the 1-byte code
    // answers.
    QTest::newRow("number starting with the prefix byte") << QByteArray("075512345678") << QByteArray("all");
}

void TestAreaCode::findLongestCodeFirst()
{
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, district);
    TAreaCode table;
    table.Add(TAreaCodeCell("0", "all"));
    table.Add(TAreaCodeCell("0755", "shenzhen"));
    table.Add(TAreaCodeCell("075512", "shenzhen1"));
    table.Add(TAreaCodeCell("0138", "prefix138"));
    table.Add(TAreaCodeCell("01380013", "block"));
    table.Add(TAreaCodeCell("012345678", "nine"));
    QCOMPARE(findDistrict(table, number), district);
    // A negative length must count as a miss and not be taken as a huge unsigned size, even though
    // the 1-byte code would match any number that is not empty.
    QVERIFY(!table.Find(number.constData(), -1));
}

void TestAreaCode::numberWithDistrict_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("shown");
    // Only numbers that lost their trunk zero get it back.
    QTest::newRow("long distance") << "1065881234" << QStringLiteral("01065881234(区)");
    QTest::newRow("already with its zero") << "01065881234" << QStringLiteral("01065881234(区)");
    // Mobile numbers begin with 1 as well, so the first digit cannot decide alone: "1065881234"
    // gains a zero, while the numbers beginning with 13 and 19 stay as they are.
    QTest::newRow("mobile 13x") << "13800138000" << QStringLiteral("13800138000(区)");
    QTest::newRow("mobile 19x") << "19912345678" << QStringLiteral("19912345678(区)");
    QTest::newRow("not a digit") << "P12345678" << QStringLiteral("P12345678(区)");
    QTest::newRow("empty") << "" << QStringLiteral("(区)");
}

void TestAreaCode::numberWithDistrict()
{
    QFETCH(QString, number);
    QFETCH(QString, shown);
    // The district goes in as GBK bytes and the expected text is a QString, so the row passes only
    // when the bytes are decoded as GBK.
    QCOMPARE(NumberWithDistrict(number, TAreaCodeCell("010", gbk("区"))), shown);
}

void TestAreaCode::loadLayouts_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("district");
    const QByteArray bj = gbk("北京市");
    QTest::newRow("canonical") << record("010", bj) << QByteArray("1012345678") << bj;
    QTest::newRow("8-byte code without padding")
        << QByteArray("01380013\r" + bj + "\r\n") << QByteArray("13800138000") << bj;
    // The code field is a fixed 8 bytes. A code that fills it needs no separator, and the district
    // may start at byte 9.
    QTest::newRow("district right after a full code field")
        << QByteArray("01380013" + bj) << QByteArray("13800138000") << bj;
    // The end of the file ends a district just as whitespace does, so the last record is not lost.
    QTest::newRow("last record without line end")
        << QByteArray(record("021", "sh") + "010     \r" + bj) << QByteArray("1012345678") << bj;
    QTest::newRow("LF only and tabs") << QByteArray("010     \t" + bj + "\n021     \tsh\n") << QByteArray("2112345678")
                                      << QByteArray("sh");
    // Whitespace in front of a code is skipped before the 8 bytes are taken; otherwise the CR LF
    // pairs would be counted into the code field and shift what follows.
    QTest::newRow("blank lines between records") << QByteArray(record("010", bj) + "\r\n\r\n" + record("021", "sh"))
                                                 << QByteArray("2112345678") << QByteArray("sh");
}

void TestAreaCode::loadLayouts()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, district);
    TempProgramDir dir;
    dir.write(QStringLiteral("area.dat"), content);
    TAreaCode table;
    LoadAreaFile(table);
    QCOMPARE(findDistrict(table, number), district);
    verifyInvariants(table);
}

void TestAreaCode::mobileBlockMatchesInAnyRecordOrder()
{
    // The blocks 01380012 and 01380014 are direct neighbours of the wanted one, so a search that
    // ends one entry off gives "before" or "after". The short codes check that the fallback works
    // in each order too.
    QList<QByteArray> records{
        record("01380013", "block"), record("0138", "prefix"), record("010", "bj"), record("01380012", "before"),
        record("01380014", "after"), record("0755", "sz"),     record("0", "all")};
    // With a fixed seed, a run using the same standard library repeats the same 20 orders, so a
    // failure can be seen again.
    QRandomGenerator random(99);
    TempProgramDir dir;
    for (int round = 0; round < 20; ++round) {
        std::shuffle(records.begin(), records.end(), random);
        dir.write(QStringLiteral("area.dat"), records.join());
        TAreaCode table;
        LoadAreaFile(table);
        QCOMPARE(table.Count(), records.size());
        verifyInvariants(table);
        QCOMPARE(findDistrict(table, "13800138000"), QByteArray("block"));
        QCOMPARE(findDistrict(table, "13800149999"), QByteArray("after"));
        QCOMPARE(findDistrict(table, "13899999999"), QByteArray("prefix"));
        QCOMPARE(findDistrict(table, "75588888888"), QByteArray("sz"));
    }
}

void TestAreaCode::duplicatesStayTogether()
{
    TempProgramDir dir;
    dir.write(QStringLiteral("area.dat"),
              record("0755", "one") + record("010", "bj") + record("0756", "zh") + record("0755", "two"));
    TAreaCode table;
    LoadAreaFile(table);
    QCOMPARE(table.Count(), 4);
    verifyInvariants(table);
    QCOMPARE(table.Item(1).code(), QByteArray("0755"));
    QCOMPARE(table.Item(2).code(), QByteArray("0755"));
    // Sorted, the table is 010, 0755, 0755, 0756. Comparing sets demands that both districts are
    // kept but leaves their order open, and the lookup below accepts either.
    QCOMPARE(QSet<QByteArray>({table.Item(1).district(), table.Item(2).district()}), QSet<QByteArray>({"one", "two"}));
    const QByteArray found = findDistrict(table, "75512345678");
    QVERIFY2(found == "one" || found == "two", found.constData());
}

void TestAreaCode::districtOf49And50Bytes()
{
    TempProgramDir dir;
    // 24 GBK characters and one ASCII byte: 49 bytes; one more character: 51.
    const QByteArray longest = gbk("一二三四五六七八九十一二三四五六七八九十一二三四") + "x";
    QCOMPARE(longest.size(), 49);
    dir.write(QStringLiteral("area.dat"), record("010", longest) + record("021", "sh"));
    TAreaCode table;
    LoadAreaFile(table);
    QCOMPARE(findDistrict(table, "1012345678"), longest);

    dir.write(QStringLiteral("area.dat"),
              record("010", "bj") + record("021", "sh") + record("0755", longest + "y") + record("0756", "zh"));
    // The table still holds the two records of the first file at this point. The count of 2 below
    // therefore also shows that a load replaces the old entries: appending would give 4.
    QCOMPARE(errorOf([&] { LoadAreaFile(table); }), QStringLiteral("TAreaCodeCell类District字段过长"));
    // Loading stops at that record; the ones before it stay.
    QCOMPARE(table.Count(), 2);
    QCOMPARE(findDistrict(table, "2112345678"), QByteArray("sh"));
    // The record for 0756 stands after the bad one and so is not read. The table has no 1-byte
    // code, which leaves the number without a fallback.
    QCOMPARE(findDistrict(table, "75612345678"), QByteArray("<none>"));
}

void TestAreaCode::missingFileIsCreatedEmpty()
{
    TempProgramDir dir;
    TAreaCode table;
    // This entry must be gone after the load, although there is no file to read anything from.
    table.Add(TAreaCodeCell("010", "stale"));
    LoadAreaFile(table);
    QCOMPARE(table.Count(), 0);
    QVERIFY(!table.Find("1012345678", 10));
    QVERIFY(QFile::exists(dir.file(QStringLiteral("area.dat"))));
    QCOMPARE(dir.read(QStringLiteral("area.dat")), QByteArray());

    // A read-only table still loads.
    dir.write(QStringLiteral("area.dat"), record("010", "bj"));
    // The owner may now read but not write, so loading must not ask for write access to a file
    // that exists already.
    QFile::setPermissions(dir.file(QStringLiteral("area.dat")), QFile::ReadOwner);
    LoadAreaFile(table);
    QCOMPARE(findDistrict(table, "1012345678"), QByteArray("bj"));
}

void TestAreaCode::unopenablePathRaisesError_data()
{
    QTest::addColumn<QString>("name");
    // A missing file is created, but its folders are not: here the parents do not exist, so
    // creating fails as well. The test checks afterwards that "no" was not made.
    QTest::newRow("missing directory") << QStringLiteral("no/such/dir/area.dat");
    QTest::newRow("a directory") << QStringLiteral("folder");
    QTest::newRow("unreadable file") << QStringLiteral("locked.dat");
}

void TestAreaCode::unopenablePathRaisesError()
{
    QFETCH(QString, name);
    TempProgramDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    dir.write(QStringLiteral("locked.dat"), record("010", "bj"));
    QFile::setPermissions(dir.file(QStringLiteral("locked.dat")), QFileDevice::Permissions());
    // File permissions do not bind an account such as root. The row is tried with a plain open
    // first and skipped if that works; the temporary QFile closes itself at the end of the
    // condition.
    if (name == QLatin1String("locked.dat") && QFile(dir.file(name)).open(QIODevice::ReadOnly))
        QSKIP("running with rights that read any file");

    TAreaCode table;
    table.Add(TAreaCodeCell("010", "stale"));
    QCOMPARE(errorOf([&] { LoadAreaFile(table, dir.file(name)); }), QStringLiteral("电话号码归属查询数据无法打开！"));
    QVERIFY(!QFile::exists(dir.file(QStringLiteral("no"))));
}

void TestAreaCode::noticeClosedAfterSuccessAndFailure()
{
    TempProgramDir dir;
    TAreaCode table;
    RecordingNotice notice;
    dir.write(QStringLiteral("area.dat"), record("010", "bj"));
    LoadAreaFile(table, &notice);
    QCOMPARE(notice.events, QStringList({QStringLiteral("show"), QStringLiteral("close")}));

    // Emptied before each case, so that each comparison sees the events of one load.
    notice.events.clear();
    // The folder x does not exist, so this load fails at opening, before a record is read.
    QVERIFY(!errorOf([&] { LoadAreaFile(table, dir.file(QStringLiteral("x/area.dat")), &notice); }).isEmpty());
    QCOMPARE(notice.events, QStringList({QStringLiteral("show"), QStringLiteral("close")}));

    notice.events.clear();
    // This file opens, and the load fails on its 50-byte district. The notice must be closed on
    // this way out too.
    dir.write(QStringLiteral("area.dat"), record("010", QByteArray(50, 'd')));
    QVERIFY(!errorOf([&] { LoadAreaFile(table, &notice); }).isEmpty());
    QCOMPARE(notice.events, QStringList({QStringLiteral("show"), QStringLiteral("close")}));
}

void TestAreaCode::badInput_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("district");
    QTest::newRow("only whitespace") << QByteArray(" \r\n\t\v\f       \r\n   \r\n") << QString() << 0
                                     << QByteArray("1012345678") << QByteArray("<none>");
    // Four bytes are left where a code field needs 8. Such a rest at the end of the file is
    // dropped without an error.
    QTest::newRow("truncated code field") << QByteArray(record("010", "bj") + "0755") << QString() << 1
                                          << QByteArray("75512345678") << QByteArray("<none>");
    // The code field is complete but the file ends before a district starts, so the record is
    // dropped, again without an error.
    QTest::newRow("code field without district") << QByteArray(record("010", "bj") + "0755    \r\n") << QString() << 1
                                                 << QByteArray("1012345678") << QByteArray("bj");
    // The field takes 8 bytes whatever they are: "010", CR, "bj", CR and LF. Then "021" is read as
    // the district, and "sh" with its line end is too short to be another code. One record
    // results, and no code matches 2112345678.
    QTest::newRow("short unpadded record swallows the next") << QByteArray("010\rbj\r\n021     \rsh\r\n") << QString()
                                                             << 1 << QByteArray("2112345678") << QByteArray("<none>");
    // The field is still 8 bytes wide, but the text ends at the NUL, so the code is "07". Its one
    // digit, 7, begins the number.
    QTest::newRow("NUL inside a code") << QByteArray(QByteArray("07\0"
                                                                "5    \rsz\r\n",
                                                                13) +
                                                     record("010", "bj"))
                                       << QString() << 2 << QByteArray("7123456789") << QByteArray("sz");
    // Here the NUL comes first and leaves an empty code, which raises an error, unlike the cut
    // code in the row before. The record read ahead of it stays.
    QTest::newRow("NUL starting a code") << QByteArray(record("010", "bj") + QByteArray("\0"
                                                                                        "755    \rsz\r\n",
                                                                                        12))
                                         << QStringLiteral("TAreaCodeCell类Code字段为空") << 1
                                         << QByteArray("1012345678") << QByteArray("bj");
    QTest::newRow("NUL inside a district") << QByteArray(record("010", QByteArray("b\0j", 3))) << QString() << 1
                                           << QByteArray("1012345678") << QByteArray("b");
    // The first byte of these codes is 9 and not 0. As the lookup compares the digits after the
    // first byte, 755 still begins the number.
    QTest::newRow("codes without the 0 prefix byte, all alike")
        << QByteArray(record("9755", "sz") + record("910", "bj")) << QString() << 2 << QByteArray("75512345678")
        << QByteArray("sz");
    // Sorted by whole code the order is 0755, 5757, 9756, so the digits run 755, 757, 756 and are
    // not in order. A search that relied on sorted digits could go wrong here.
    QTest::newRow("codes with different prefix bytes")
        << QByteArray(record("9756", "x") + record("0755", "sz") + record("5757", "y")) << QString() << 3
        << QByteArray("75512345678") << QByteArray("sz");
    // The first 8 bytes form the code field, whose text ends at the NUL after two bytes; the other
    // 7 bytes hold no whitespace and make the district. The result is one odd record that the
    // number does not match.
    QTest::newRow("binary noise") << QByteArray("\xff\xfe\x00\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f\x80\x81", 15)
                                  << QString() << 1 << QByteArray("1234567890") << QByteArray("<none>");
    // Records out of order are sorted once all are read, also when a bad one
    // ends the reading; equal codes keep their file order.
    QTest::newRow("out of order, then a bad record")
        << QByteArray(record("0755", "sz") + record("010", "bj") + "0756    \r" + QByteArray(50, 'd') + "\r\n")
        << QStringLiteral("TAreaCodeCell类District字段过长") << 2 << QByteArray("75512345678") << QByteArray("sz");
    QTest::newRow("equal codes out of order, then a bad record")
        << QByteArray(record("0755", "one") + record("010", "bj") + record("0755", "two") +
                      QByteArray("\0"
                                 "756    \rzh\r\n",
                                 12))
        << QStringLiteral("TAreaCodeCell类Code字段为空") << 3 << QByteArray("75512345678") << QByteArray("one");
}

void TestAreaCode::badInput()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QFETCH(int, count);
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, district);
    TempProgramDir dir;
    dir.write(QStringLiteral("area.dat"), content);
    TAreaCode table;
    QCOMPARE(errorOf([&] { LoadAreaFile(table); }), error);
    QCOMPARE(table.Count(), count);
    // Checked after failed loads as well: a table cut short by a bad record must still be sorted
    // and have counters that agree.
    verifyInvariants(table);
    QCOMPARE(findDistrict(table, number), district);
}

void TestAreaCode::tenMegabyteLine()
{
    TempProgramDir dir;
    // The oversized district must raise the usual length error, whatever the length of the line,
    // and leave the record before it in place.
    dir.write(QStringLiteral("area.dat"),
              record("010", "bj") + "0755    \r" + QByteArray(10 * 1024 * 1024, 'x') + "\r\n");
    TAreaCode table;
    QCOMPARE(errorOf([&] { LoadAreaFile(table); }), QStringLiteral("TAreaCodeCell类District字段过长"));
    QCOMPARE(table.Count(), 1);

    // A line of digits and no whitespace at all: eight-byte codes and districts alternate.
    dir.write(QStringLiteral("area.dat"), QByteArray(10 * 1024 * 1024, '7'));
    // The first 8 bytes make the code 77777777. With no whitespace to end it, the rest of the 10
    // MiB is one district, far beyond 49 bytes, so not even the first record is kept.
    QCOMPARE(errorOf([&] { LoadAreaFile(table); }), QStringLiteral("TAreaCodeCell类District字段过长"));
    QCOMPARE(table.Count(), 0);
}

namespace {

// The same records in two forms: bytes for the loaders, cells for Assign and Add. Both must stay
// in the same order, since the order of equal codes depends on it.
struct GeneratedFile {
    QByteArray content;
    std::vector<TAreaCodeCell> cells; // in file order
};

// The numeric value of a shape is added to the random seed, so inserting or moving an entry
// changes the data made for the ones after it.
enum class Shape {
    MobileBlocksInOrder,
    Shuffled,
    ShuffledDistinct,
    ShuffledMobileBlocks,
    RepeatsOfOneDistrict,
    ConflictingRepeatLast,
    LetterAfterAThousand,
    OtherPrefixAfterAThousand,
    ManyDistricts,
    LongBlankRuns
};

// A code of `length` bytes: the prefix byte "0", then digits.
QByteArray randomCode(QRandomGenerator &random, int length, Shape shape)
{
    QByteArray code("0");
    for (int k = 1; k < length; ++k) {
        // The three leading digits are one of 1, 3 and 7, then any digit, then 0 or 5. That makes
        // 60 combinations, shared by thousands of codes that differ further on.
        if (shape == Shape::ShuffledDistinct && k <= 3) {
            // Few different leading digits: large groups that share them.
            code += k == 1   ? "137"[random.bounded(3)]
                    : k == 2 ? char('0' + random.bounded(10))
                             : "05"[random.bounded(2)];
        } else {
            // From the fourth byte on, the other shapes use three digits only, which gives many
            // repeats: 300 possible codes of length 4, for instance. ShuffledDistinct needs the
            // full ten digits to find enough different codes.
            code += char('0' + random.bounded(0, k < 3 || shape == Shape::ShuffledDistinct ? 10 : 3));
        }
    }
    return code;
}

// Records of every code length a file holds, with repeats, in the given shape.
GeneratedFile generateFile(Shape shape)
{
    QRandomGenerator random(20261216 + static_cast<int>(shape));
    GeneratedFile file;
    QList<QByteArray> codes;
    if (shape == Shape::ShuffledMobileBlocks) {
        // Every seven-digit block of a few prefixes, with gaps, and the codes
        // of the prefixes themselves: dense groups as in area.dat.
        for (int block = 1300000; block < 1400000; ++block) {
            // Leaves out one block in seven, the first being 1300001. Of the 100000 blocks 85714
            // stay, and the ten prefix codes make it 85724.
            if (block % 7 != 3)
                codes.append("0" + QByteArray::number(block));
        }
        for (int prefix = 130; prefix < 140; ++prefix)
            codes.append("0" + QByteArray::number(prefix));
    } else if (shape == Shape::ShuffledDistinct || shape == Shape::ConflictingRepeatLast) {
        // Codes of every length a code field holds, each once, the extremes too.
        QSet<QByteArray> seen{"0", "00000000", "09999999", "00000001", "0000000"};
        codes = QList<QByteArray>(seen.cbegin(), seen.cend());
        // The five codes above count towards the 30000. Lengths run from 2 to 8 because "0", the
        // sole code of length 1, is there already. The shape is passed as ShuffledDistinct for
        // both callers, so they draw from the same digits.
        while (codes.size() < 30000) {
            const QByteArray code = randomCode(random, random.bounded(2, 9), Shape::ShuffledDistinct);
            if (!seen.contains(code)) {
                seen.insert(code);
                codes.append(code);
            }
        }
    }
    std::shuffle(codes.begin(), codes.end(), random);
    // Shapes without a list of codes get 30000 records. ConflictingRepeatLast gets one more than
    // its list, 30001 in all, and that extra record is the repeat.
    const int count = shape == Shape::ManyDistricts ? 70000
                      : codes.isEmpty()             ? 30000
                                        : static_cast<int>(codes.size()) + (shape == Shape::ConflictingRepeatLast);
    for (int i = 0; i < count; ++i) {
        // Drawn even when the code comes from the list and the length is not used. Skipping the
        // draw there would shift the random sequence and change the districts that follow.
        const int length = shape == Shape::MobileBlocksInOrder ? 8 : random.bounded(1, 9);
        QByteArray code;
        if (shape == Shape::MobileBlocksInOrder) {
            // Rises by 3 with each record and ends at 1389997, so every code has seven digits
            // after the prefix byte, in ascending order and without repeats.
            code = "0" + QByteArray::number(1300000 + i * 3);
        } else if (i < codes.size()) {
            code = codes.at(i);
        } else if (shape == Shape::ConflictingRepeatLast) {
            code = file.cells.front().code(); // the same code as the first record, another district
        } else {
            code = randomCode(random, length, shape);
        }
        // A thousand ordinary codes come first, so a loader that judged the file by its beginning
        // would be proved wrong in the middle. The overwritten code is a random one, since these
        // shapes have no list.
        if (i == 1000 && shape == Shape::LetterAfterAThousand)
            code = "07a5";
        if (i == 1000 && shape == Shape::OtherPrefixAfterAThousand)
            code = "9755";
        // In RepeatsOfOneDistrict the district is worked out from the code, so repeats agree on
        // it. "another" cannot be equal to one of d0 to d399, so the last record of
        // ConflictingRepeatLast is sure to contradict the first.
        QByteArray district;
        if (shape == Shape::ManyDistricts)
            district = "d" + QByteArray::number(i);
        else if (shape == Shape::RepeatsOfOneDistrict) // the same code always names the same district
            district = "d" + QByteArray::number(qHash(code) % 400);
        else if (shape == Shape::ConflictingRepeatLast && i == count - 1)
            district = "another";
        else
            district = "d" + QByteArray::number(random.bounded(400));
        // The cell is made from the bare code and district. Padding and blank runs go into the
        // bytes alone and must not change the loaded table.
        file.cells.emplace_back(code, district);
        QByteArray gap("\r");
        QByteArray end("\r\n");
        // The shape is tested first, so other shapes draw no random number here. About one record
        // in a hundred gets a run of 1000 to 299999 bytes.
        if (shape == Shape::LongBlankRuns && random.bounded(100) == 0) {
            // Runs longer than a read piece, between field and district or after a record.
            QByteArray run(random.bounded(1000, 300000), ' ');
            // Overwrites a byte every 1 to 499 positions with one of the six whitespace bytes, so
            // that a run mixes line ends, tabs and spaces.
            for (int k = 0; k < run.size(); k += random.bounded(1, 500))
                run[k] = "\r\n\t\v\f "[random.bounded(6)];
            (random.bounded(2) ? gap : end) += run;
        }
        file.content += code.leftJustified(8, ' ') + gap + district + end;
    }
    return file;
}

// Added entries go in front of equal codes, so a table built by Add holds
// equal codes in another order: compare their codes only.
void verifySame(const TAreaCode &table, const TAreaCode &expected, bool districts = true)
{
    // Equal counts are required first because the loop below reads both tables with the same
    // index.
    QCOMPARE(table.Count(), expected.Count());
    for (int k = 1; k <= 10; ++k)
        QCOMPARE(table.CountOfLength(k), expected.CountOfLength(k));
    for (int i = 0; i < table.Count(); ++i) {
        QCOMPARE(table.Code(i), expected.Code(i));
        if (districts)
            QCOMPARE(table.District(i), expected.District(i));
    }
}

// Gives the code and not the district, as tables holding equal codes in another order agree on the
// code alone.
QByteArray findCode(const TAreaCode &table, const QByteArray &number)
{
    const std::optional<AreaMatch> match = table.Find(number);
    return match ? match->code() : QByteArray("<none>");
}

} // namespace

// Lets QTest store a Shape in a data column and QFETCH read it back. The macro specialises a Qt
// template and therefore has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Shape)

void TestAreaCode::everyWayOfLoadingAgrees_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::newRow("mobile blocks in order") << Shape::MobileBlocksInOrder;
    QTest::newRow("codes of every length, any order") << Shape::Shuffled;
    QTest::newRow("codes of every length each once, any order") << Shape::ShuffledDistinct;
    QTest::newRow("dense mobile blocks, any order") << Shape::ShuffledMobileBlocks;
    QTest::newRow("repeated codes naming one district, any order") << Shape::RepeatsOfOneDistrict;
    QTest::newRow("the last record repeats the first code, another district") << Shape::ConflictingRepeatLast;
    QTest::newRow("a letter in the 1001st code") << Shape::LetterAfterAThousand;
    QTest::newRow("another prefix byte in the 1001st code") << Shape::OtherPrefixAfterAThousand;
    QTest::newRow("70,000 districts") << Shape::ManyDistricts;
    QTest::newRow("blank runs longer than a read") << Shape::LongBlankRuns;
}

// A file read piece by piece, the same bytes in memory and the records given
// one by one make the same table, which answers every number alike.
void TestAreaCode::everyWayOfLoadingAgrees()
{
    QFETCH(Shape, shape);
    const GeneratedFile generated = generateFile(shape);
    TAreaCode expected;
    expected.Assign(generated.cells);
    TAreaCode byAdd;
    // Three shapes lie above this limit, with 30001, 70000 and 85724 records. For them byAdd stays
    // empty, and the test of its Count at the end leaves out the comparison.
    if (generated.cells.size() <= 30000) {
        for (const TAreaCodeCell &cell : generated.cells)
            byAdd.Add(cell);
        verifySame(byAdd, expected, false);
    }
    TempProgramDir dir;
    dir.write(QStringLiteral("area.dat"), generated.content);
    TAreaCode fromFile;
    LoadAreaFile(fromFile);
    TAreaCode fromMemory;
    LoadAreaData(fromMemory, generated.content);
    // Districts are compared here as well: both loads and Assign keep equal codes in file order,
    // so the tables must agree entry by entry.
    verifySame(fromFile, expected);
    verifySame(fromMemory, expected);
    verifyInvariants(fromFile);

    // Every code is found whole, as the first of its equals; a code one digit
    // longer or with another prefix byte is not.
    for (std::size_t i = 0; i < generated.cells.size(); i += 97) {
        const QByteArray code = generated.cells[i].code();
        for (const TAreaCode *table : {&fromFile, &expected}) {
            const std::optional<AreaMatch> whole = table->FindCode(code);
            QVERIFY(whole);
            QCOMPARE(whole->code(), code);
            // The entry before the match must have a different code. The test for index 0 comes
            // first so that Code is not asked for index -1.
            QVERIFY(whole->index() == 0 || table->Code(whole->index() - 1) != code);
        }
        // The longer code may happen to exist in the file, so the two tables are required to agree
        // and not to miss. With 8 bytes at most in a record, the longer one stays within the 9 a
        // cell holds.
        if (code.size() < 9)
            QCOMPARE(fromFile.FindCode(code + "5").has_value(), expected.FindCode(code + "5").has_value());
        // No generated code starts with x. FindCode has to compare the prefix byte too, whereas
        // Find ignores it.
        QVERIFY(!fromFile.FindCode("x" + code.mid(1)));
    }

    QRandomGenerator random(7);
    for (int i = 0; i < 3000; ++i) {
        QByteArray number;
        const int length = random.bounded(0, 13);
        for (int k = 0; k < length; ++k)
            number += char('0' + random.bounded(0, k < 3 ? 10 : 3));
        // Purely random numbers seldom reach the long codes, so every second number is built from
        // a real one. The code 01380013 gives 13800131234: its digits without the prefix byte,
        // then four more, which makes the number long enough for that code to match.
        if (i % 2 == 0 && i / 2 < static_cast<int>(generated.cells.size()))
            number = generated.cells[static_cast<std::size_t>(i) * 7 % generated.cells.size()].code().mid(1) + "1234";
        // The table built by Assign is the yardstick. Equal codes stand in the same order in the
        // loaded table, so even the district has to be the same.
        const QByteArray want = findDistrict(expected, number);
        QCOMPARE(findDistrict(fromFile, number), want);
        if (byAdd.Count() > 0)
            QCOMPARE(findCode(byAdd, number), findCode(expected, number));
    }
}

// Creates a QCoreApplication, so the tests run without a display. The .moc file included next
// carries the meta-object code of the Q_OBJECT class defined in this source; without it the
// program does not link.
QTEST_GUILESS_MAIN(TestAreaCode)
#include "tst_areacode.moc"
