/*
 * Checks the generated area.dat and carrier.dat from the build directory, both as raw records and
 * through the lookups built on them. Both files are loaded once before the tests into tables that
 * the tests then only read, so the tests do not depend on each other's order. Some tests compare
 * fixed sample numbers with expected texts; others walk the shipped records or the generator's
 * source files and work out the expected answer independently. Lookups take a number without its
 * leading 0, while the stored codes carry one, and the district comes back as GBK bytes that are
 * decoded before they are compared with text.
 */
#include "attribution/AreaCode.h"
#include "attribution/Attribution.h"
#include "callid/PhoneNumber.h"
#include "platform/Gbk.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

using namespace quorix;

// The area.dat the build generates and ships next to the program.
class TestAreaData : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before the test functions, and a failed check in it keeps them from
    // running, so they can rely on both tables being loaded.
    void initTestCase();
    void recordsAreCanonicalAndSorted();
    // Qt Test calls a slot ending in _data first and then runs the slot of the same name once for
    // each row it added.
    void anyRecordOrderMakesTheSameTable_data();
    void anyRecordOrderMakesTheSameTable();
    void knownNumbers_data();
    void knownNumbers();
    void newerGeocodingData_data();
    void newerGeocodingData();
    void mobileBlocksFollowNewerData();
    void shownAsDialled_data();
    void shownAsDialled();
    void networks_data();
    void networks();
    void networksFollowTheCarrierFile();
    void shownWithDistrictAndNetwork_data();
    void shownWithDistrictAndNetwork();

private:
    // Raw bytes of area.dat, kept so that the record format can be checked and the records
    // reordered without going through the loader.
    QByteArray content_;
    TAreaCode table_;
    // Same type as the district table: here the code is a number prefix and the district field
    // holds the network's name in GBK.
    TAreaCode networks_;
};

void TestAreaData::initTestCase()
{
    // QUORIX_BIN_DIR is a string literal joined to the file name at compile time, so the test
    // reads the build's own output whatever the working directory is.
    const QString path = QStringLiteral(QUORIX_BIN_DIR "/area.dat");
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    content_ = file.readAll();
    LoadAreaFile(table_, path);
    const QString networks = QStringLiteral(QUORIX_BIN_DIR "/carrier.dat");
    // The default call of LoadNetworkFile takes a missing file as no error, so the file's presence
    // is checked on its own before loading.
    QVERIFY2(QFile::exists(networks), qPrintable(networks));
    LoadNetworkFile(networks_, networks);
}

void TestAreaData::recordsAreCanonicalAndSorted()
{
    // The closing line end matters to the split below: it leaves one empty element at the end,
    // which removeLast drops. Without it, removeLast would drop a real record.
    QVERIFY(content_.endsWith("\r\n"));
    QList<QByteArray> lines = content_.split('\n');
    lines.removeLast(); // after the final line end
    // A lower bound on the record count keeps a truncated or nearly empty file from passing the
    // loop below with little to check.
    QVERIFY2(lines.size() > 100000, QByteArray::number(lines.size()).constData());
    // As many entries as lines means that the loader neither skipped nor merged a record.
    QCOMPARE(table_.Count(), lines.size());

    QByteArray previous;
    for (const QByteArray &line : lines) {
        // The shortest record is 11 bytes: 8 for the code field, a CR, one district byte and the
        // CR left over from the line end. The size is tested first because at(8) needs that many
        // bytes.
        QVERIFY2(line.size() >= 11 && line.at(8) == '\r' && line.endsWith('\r'), line.constData());
        const QByteArray field = line.left(8);
        const QByteArray code = field.trimmed();
        // Trimming and padding again must give back the same 8 bytes, so the code stands at the
        // left and is filled up with spaces: "0755" is stored as "0755" and four spaces.
        QCOMPARE(field, code.leftJustified(8, ' '));
        // The leading 0 must be followed by at least one digit. The reordering test relies on this
        // when it cuts off the first and last character of a code.
        QVERIFY2(code.startsWith('0') && code.size() >= 2, line.constData());
        for (char c : code)
            QVERIFY2(c >= '0' && c <= '9', line.constData());
        // The 10 bytes taken off are the code field, the CR after it and the CR at the end. A line
        // of 16 bytes therefore holds a district of 6 bytes, starting at offset 9.
        const QByteArray district = line.mid(9, line.size() - 10);
        // The limit counts GBK bytes, not characters; a Chinese character takes two bytes, so 49
        // bytes hold at most 24 of them.
        QVERIFY2(!district.isEmpty() && district.size() <= 49, line.constData());
        // The cast is needed because GBK bytes from 0x80 up would be negative where char is signed
        // and would then fail the comparison.
        for (char c : district)
            QVERIFY2(static_cast<unsigned char>(c) > ' ', line.constData());
        // U+FFFD is the replacement character that stands for undecodable bytes, so a district cut
        // in the middle of a character is caught here.
        QVERIFY2(!fromGbk(district).contains(QChar(0xFFFD)), line.constData());
        // An entry that says no more than the country's name is not allowed; numbers known only to
        // that extent must find nothing, as the sample rows below expect.
        QVERIFY2(district != toGbk(QStringLiteral("中国")), line.constData());
        // By code length, then by code.
        QVERIFY2(previous.size() < code.size() || (previous.size() == code.size() && previous < code),
                 code.constData());
        // The empty start value is shorter than any code, so the first record passes. The
        // comparison is strict, so a repeated code fails, and a longer code passes whatever its
        // digits: "0999" may come before "01000".
        previous = code;
    }
}

enum class RecordOrder { Shuffled, Reversed, ByDistrict, LongestCodesFirst };
// Lets the enum travel through QVariant, which addColumn and QFETCH use for test data.
Q_DECLARE_METATYPE(RecordOrder)

void TestAreaData::anyRecordOrderMakesTheSameTable_data()
{
    QTest::addColumn<RecordOrder>("order");
    QTest::newRow("shuffled") << RecordOrder::Shuffled;
    QTest::newRow("reversed") << RecordOrder::Reversed;
    QTest::newRow("grouped by district") << RecordOrder::ByDistrict;
    QTest::newRow("longest codes first") << RecordOrder::LongestCodesFirst;
}

// The shipped records in another order make the same table: every entry alike,
// and every number that begins with a code, or with all of a code but its last
// digit, gets the same entry.
void TestAreaData::anyRecordOrderMakesTheSameTable()
{
    QFETCH(RecordOrder, order);
    QList<QByteArray> lines = content_.split('\n');
    lines.removeLast(); // after the final line end
    // Cuts the code out of a record without its padding, so that sorting by size compares code
    // lengths and not the constant field width.
    auto field = [](const QByteArray &line) { return line.left(8).trimmed(); };
    switch (order) {
    case RecordOrder::Shuffled:
        // The fixed seed gives the same shuffle on each run with the same standard library, so a
        // failure can be repeated.
        std::shuffle(lines.begin(), lines.end(), QRandomGenerator(20261216));
        break;
    case RecordOrder::Reversed:
        std::reverse(lines.begin(), lines.end());
        break;
    case RecordOrder::ByDistrict:
        // Offset 9 is where the district starts. The sort is stable, so codes of one district keep
        // their shipped order while codes of different lengths get mixed.
        std::stable_sort(lines.begin(), lines.end(),
                         [](const QByteArray &a, const QByteArray &b) { return a.mid(9) < b.mid(9); });
        break;
    case RecordOrder::LongestCodesFirst:
        // Reverses the lengths only: within one length the stable sort leaves the codes ascending,
        // so this order differs from the plain reversal.
        std::stable_sort(lines.begin(), lines.end(),
                         [&](const QByteArray &a, const QByteArray &b) { return field(a).size() > field(b).size(); });
        break;
    }
    quorix::test::TempProgramDir dir;
    // Splitting at the line feed left each record's CR in place, so joining with line feeds and
    // adding a last one restores the exact line ends of the shipped file.
    dir.write(QStringLiteral("area.dat"), lines.join('\n') + '\n');
    TAreaCode table;
    LoadAreaFile(table, dir.file(QStringLiteral("area.dat")));

    // The loop below uses one index for both tables, so the counts must agree before it starts.
    QCOMPARE(table.Count(), table_.Count());
    QCOMPARE(table.DistrictCount(), table_.DistrictCount());
    for (int length = 1; length <= TAreaCode::MaxCodeLength; ++length)
        QCOMPARE(table.CountOfLength(length), table_.CountOfLength(length));
    // Turns a lookup into one comparable value. The matched code is part of it, so two tables that
    // reach the same district through different codes still count as different.
    auto answer = [](const TAreaCode &t, const QByteArray &number) {
        const std::optional<AreaMatch> match = t.Find(number);
        return match ? match->code() + ' ' + match->district() : QByteArray("<none>");
    };
    // The same index must give the same code in both tables, which means that the loader's order
    // does not depend on the order in the file.
    for (int i = 0; i < table.Count(); ++i) {
        const QByteArray code = table_.Code(i);
        QCOMPARE(table.Code(i), code);
        QCOMPARE(table.District(i), table_.District(i));
        // For "0755" the numbers are "7550000", which begins with the code, and "7599999", which
        // shares all but its last digit and so tests the fallback to a shorter code or to none. A
        // two-digit code leaves nothing before the nines, giving "99999".
        for (const QByteArray &number : {code.mid(1) + "0000", code.mid(1, code.size() - 2) + "99999"})
            QCOMPARE(answer(table, number), answer(table_, number));
    }
}

void TestAreaData::knownNumbers_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QString>("district");
    // Fixed lines are given without the trunk 0: this is 010 followed by 62345678.
    QTest::newRow("Beijing fixed line") << QByteArray("1062345678") << QStringLiteral("北京市");
    QTest::newRow("Shanghai fixed line") << QByteArray("2162345678") << QStringLiteral("上海市");
    QTest::newRow("Guangzhou fixed line") << QByteArray("2087654321") << QStringLiteral("广东省广州市");
    QTest::newRow("Shenzhen fixed line") << QByteArray("75512345678") << QStringLiteral("广东省深圳市");
    QTest::newRow("Hangzhou fixed line") << QByteArray("57112345678") << QStringLiteral("浙江省杭州市");
    QTest::newRow("Beijing mobile 138") << QByteArray("13800138000") << QStringLiteral("北京市");
    QTest::newRow("Beijing mobile 186") << QByteArray("18612345678") << QStringLiteral("北京市");
    QTest::newRow("Wuxi mobile") << QByteArray("13400000000") << QStringLiteral("江苏省无锡市");
    QTest::newRow("Nanning mobile") << QByteArray("13300000000") << QStringLiteral("广西南宁市");
    // An empty district stands for no match, here and in the row after it.
    QTest::newRow("known only as China") << QByteArray("17400000000") << QString();
    QTest::newRow("199 block known only as China") << QByteArray("19912345678") << QString();
}

void TestAreaData::knownNumbers()
{
    QFETCH(QByteArray, number);
    QFETCH(QString, district);
    const std::optional<AreaMatch> cell = table_.Find(number);
    // A failed lookup becomes an empty string, so one comparison serves both the rows with a
    // district and those without.
    QCOMPARE(cell ? fromGbk(cell->district()) : QString(), district);
}

// Blocks that only the newer geocoding file beside the generator
// (tools/areagen/data/zh-86.txt) attributes, one number each, and ranges that
// no libphonenumber data attributes yet.
void TestAreaData::newerGeocodingData_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QString>("district");
    const QString wuzhong = QStringLiteral("宁夏吴忠市");
    const QString yinchuan = QStringLiteral("宁夏银川市");
    const QString tianjin = QStringLiteral("天津市");
    // Neighbouring blocks that differ in the seventh digit alone have different districts, so a
    // lookup that stopped at a shorter prefix would fail some of these rows.
    QTest::newRow("1769530") << QByteArray("17695300001") << wuzhong;
    QTest::newRow("1769531") << QByteArray("17695311234") << wuzhong;
    QTest::newRow("1769532") << QByteArray("17695325678") << QStringLiteral("宁夏石嘴山市");
    QTest::newRow("1769533") << QByteArray("17695339999") << wuzhong;
    QTest::newRow("1769534") << QByteArray("17695340000") << wuzhong;
    QTest::newRow("1769535") << QByteArray("17695354321") << QStringLiteral("宁夏中卫市");
    QTest::newRow("1769536") << QByteArray("17695360000") << yinchuan;
    QTest::newRow("1769537") << QByteArray("17695371111") << yinchuan;
    QTest::newRow("1769538") << QByteArray("17695382222") << yinchuan;
    QTest::newRow("1769539") << QByteArray("17695399999") << yinchuan;
    QTest::newRow("176954") << QByteArray("17695400000") << tianjin;
    QTest::newRow("176955") << QByteArray("17695512345") << tianjin;
    QTest::newRow("176956") << QByteArray("17695623456") << tianjin;
    QTest::newRow("176957") << QByteArray("17695734567") << tianjin;
    QTest::newRow("176958") << QByteArray("17695845678") << tianjin;
    QTest::newRow("176959") << QByteArray("17695999999") << tianjin;
    // A national range, once wrongly given to Beijing as a whole.
    QTest::newRow("173 without data") << QByteArray("17312345678") << QString();
    // Each three-digit prefix gets eight more digits to make a full 11-digit mobile number, for
    // which no entry may be found.
    for (const char *prefix : {"166", "175", "191", "195", "196", "197", "198"})
        QTest::newRow(qPrintable(QStringLiteral("%1 without data").arg(QLatin1String(prefix))))
            << QByteArray(prefix).append("12345678") << QString();
}

void TestAreaData::newerGeocodingData()
{
    QFETCH(QByteArray, number);
    QFETCH(QString, district);
    const std::optional<AreaMatch> cell = table_.Find(number);
    QCOMPARE(cell ? fromGbk(cell->district()) : QString(), district);
}

// Every seven-digit mobile block that the newer file covers has that file's
// district (its longest matching prefix); no block keeps an older one.
void TestAreaData::mobileBlocksFollowNewerData()
{
    const QString path = QStringLiteral(QUORIX_SOURCE_DIR "/tools/areagen/data/zh-86.txt");
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    // The blocks run from 1300000 to 1999999, and a block's index is its number minus FirstBlock.
    constexpr int FirstBlock = 1300000;
    constexpr int BlockCount = 700000;
    constexpr int BlockDigits = 7;
    // Mobile prefixes by length, so that filling longer ones last lets them win.
    std::array<std::vector<std::pair<QByteArray, int>>, BlockDigits + 1> byLength;
    // A district's position in this list is its id; the hash finds the id again, so the 700000
    // blocks store small integers instead of strings.
    QList<QByteArray> districts; // GBK, as area.dat holds them
    QHash<QByteArray, int> districtIds;
    int prefixCount = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype bar = line.indexOf('|');
        // A missing bar gives -1 and fails here too; a bar beyond position 2 means that at least
        // one digit follows the country code.
        QVERIFY2(line.startsWith("86") && bar > 2, line.constData());
        // Counted before the filter, so the total checked after the loop includes fixed-line
        // prefixes.
        ++prefixCount;
        const QByteArray prefix = line.mid(2, bar - 2);
        // The size test comes first because at(1) needs two digits. The rest keeps the later array
        // writes in bounds: a prefix must start with 13 to 19 and be no longer than a block.
        // Beijing's "10" is dropped by its second digit.
        if (prefix.size() < 2 || prefix.size() > BlockDigits || prefix.at(0) != '1' || prefix.at(1) < '3')
            continue; // fixed line
        const QByteArray district = toGbk(QString::fromUtf8(line.mid(bar + 1)));
        const auto id = districtIds.constFind(district);
        const int index = id != districtIds.constEnd() ? *id : static_cast<int>(districts.size());
        if (id == districtIds.constEnd()) {
            districtIds.insert(district, index);
            districts.append(district);
        }
        byLength[static_cast<std::size_t>(prefix.size())].emplace_back(prefix, index);
    }
    QVERIFY(prefixCount > 100000);

    // -1 marks a block that the source file does not cover.
    std::vector<int> expected(BlockCount, -1);
    for (std::size_t length = 2; length <= BlockDigits; ++length) {
        // span is the number of blocks under a prefix of this length. For "138" it is 10000, first
        // is 1380000 - 1300000 = 80000, and the entries 80000 to 89999 are filled. The highest
        // two-digit prefix, "19", fills 600000 to 699999 and ends exactly at the array's end.
        int span = 1;
        for (std::size_t l = length; l < BlockDigits; ++l)
            span *= 10;
        for (const auto &[prefix, index] : byLength[length]) {
            const int first = prefix.toInt() * span - FirstBlock;
            std::fill_n(expected.begin() + first, span, index);
        }
    }

    int covered = 0;
    for (int i = 0; i < BlockCount; ++i) {
        if (expected[static_cast<std::size_t>(i)] < 0)
            continue;
        ++covered;
        // Four zeros complete the seven digits of the block to an 11-digit number.
        const QByteArray number = QByteArray::number(FirstBlock + i) + "0000";
        const std::optional<AreaMatch> cell = table_.Find(number);
        const QByteArray &district = districts.at(expected[static_cast<std::size_t>(i)]);
        if (!cell || cell->district() != district)
            QFAIL(qPrintable(QStringLiteral("%1: %2, the data says %3")
                                 .arg(QString::fromLatin1(number), cell ? fromGbk(cell->district()) : QString(),
                                      fromGbk(district))));
    }
    // Guards against a pass without substance: if few blocks were covered, the loop above would
    // have compared little.
    QVERIFY2(covered > 300000, QByteArray::number(covered).constData());
}

void TestAreaData::shownAsDialled_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QString>("shown");
    // The fixed-line rows expect the trunk 0 to be put back in front of the number; the mobile
    // rows expect the digits unchanged.
    QTest::newRow("Beijing fixed line") << QByteArray("1065881234") << QStringLiteral("01065881234(北京市)");
    QTest::newRow("Shanghai fixed line") << QByteArray("2165881234") << QStringLiteral("02165881234(上海市)");
    QTest::newRow("Shenzhen fixed line") << QByteArray("75512345678") << QStringLiteral("075512345678(广东省深圳市)");
    QTest::newRow("Beijing mobile 138") << QByteArray("13800138000") << QStringLiteral("13800138000(北京市)");
    QTest::newRow("Beijing mobile 186") << QByteArray("18612345678") << QStringLiteral("18612345678(北京市)");
    QTest::newRow("Wuxi mobile") << QByteArray("13400000000") << QStringLiteral("13400000000(江苏省无锡市)");
}

void TestAreaData::shownAsDialled()
{
    QFETCH(QByteArray, number);
    QFETCH(QString, shown);
    const std::optional<AreaMatch> cell = table_.Find(number);
    // QVERIFY returns from the test on failure, so the dereference below is reached only with a
    // match.
    QVERIFY(cell);
    QCOMPARE(NumberWithDistrict(QString::fromLatin1(number), *cell), shown);
}

// One number per network, the prefixes opened since 2016 included.
void TestAreaData::networks_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QString>("network");
    const QString mobile = QStringLiteral("中国移动");
    const QString unicom = QStringLiteral("中国联通");
    const QString telecom = QStringLiteral("中国电信");
    const QString broadnet = QStringLiteral("中国广电");
    QTest::newRow("138") << QByteArray("13800138000") << mobile;
    QTest::newRow("1340") << QByteArray("13400000000") << mobile;
    QTest::newRow("15x") << QByteArray("15012345678") << mobile;
    QTest::newRow("178") << QByteArray("17812345678") << mobile;
    QTest::newRow("195") << QByteArray("19512345678") << mobile;
    QTest::newRow("197") << QByteArray("19712345678") << mobile;
    QTest::newRow("198") << QByteArray("19812345678") << mobile;
    QTest::newRow("1703") << QByteArray("17031234567") << mobile;
    QTest::newRow("130") << QByteArray("13012345678") << unicom;
    QTest::newRow("156") << QByteArray("15612345678") << unicom;
    QTest::newRow("166") << QByteArray("16612345678") << unicom;
    QTest::newRow("175") << QByteArray("17512345678") << unicom;
    QTest::newRow("196") << QByteArray("19612345678") << unicom;
    QTest::newRow("1704") << QByteArray("17041234567") << unicom;
    QTest::newRow("133") << QByteArray("13312345678") << telecom;
    // 150 and 153 belong to different networks, so their common start 15 cannot decide this row.
    QTest::newRow("153 inside 15x") << QByteArray("15312345678") << telecom;
    QTest::newRow("173") << QByteArray("17312345678") << telecom;
    QTest::newRow("1700") << QByteArray("17001234567") << telecom;
    QTest::newRow("191") << QByteArray("19112345678") << telecom;
    QTest::newRow("193") << QByteArray("19312345678") << telecom;
    QTest::newRow("199") << QByteArray("19912345678") << telecom;
    QTest::newRow("192") << QByteArray("19212345678") << broadnet;
    QTest::newRow("161") << QByteArray("16112345678") << broadnet;
    QTest::newRow("no network for 140") << QByteArray("14012345678") << QString();
}

void TestAreaData::networks()
{
    QFETCH(QByteArray, number);
    QFETCH(QString, network);
    const std::optional<AreaMatch> cell = networks_.Find(number);
    // district() returns the network's name here, because carrier.dat uses the same record layout
    // as area.dat.
    QCOMPARE(cell ? fromGbk(cell->district()) : QString(), network);
}

// Every prefix of the libphonenumber carrier file is in the table, and a number
// behind it gets the network of the file's longest prefix of that number.
void TestAreaData::networksFollowTheCarrierFile()
{
    const QString path = QStringLiteral(QUORIX_SOURCE_DIR "/tools/areagen/data/carrier-zh-86.txt");
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    // Keyed by the prefix without the country code, so the size counts distinct prefixes.
    QHash<QByteArray, QString> prefixes;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype bar = line.indexOf('|');
        QVERIFY2(line.startsWith("86") && bar > 2, line.constData());
        prefixes.insert(line.mid(2, bar - 2), QString::fromUtf8(line.mid(bar + 1)).trimmed());
    }
    QVERIFY(prefixes.size() > 60);
    QCOMPARE(networks_.Count(), prefixes.size());
    for (auto it = prefixes.cbegin(); it != prefixes.cend(); ++it) {
        for (const char tail : {'0', '9'}) {
            // Fills the prefix up to 11 digits with zeros and then with nines, the lowest and
            // highest number behind it: "138" gives 13800000000 and 13899999999.
            const QByteArray number = it.key() + QByteArray(11 - it.key().size(), tail);
            QString expected;
            // Starts with the whole number and drops a digit at a time; value() gives an empty
            // string for an unknown prefix, so the first hit is the longest. The tail may complete
            // a longer prefix than the one being visited, whose network is then the expected one.
            for (qsizetype length = number.size(); length > 0 && expected.isEmpty(); --length)
                expected = prefixes.value(number.left(length));
            const std::optional<AreaMatch> cell = networks_.Find(number);
            QVERIFY2(cell, number.constData());
            QCOMPARE(fromGbk(cell->district()), expected);
        }
    }
}

// The caller window's number row with the shipped tables.
void TestAreaData::shownWithDistrictAndNetwork_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("shown");
    QTest::newRow("+86 mobile") << "8613800138000" << QStringLiteral("13800138000(北京市 中国移动)");
    QTest::newRow("0086 mobile") << "008613800138000" << QStringLiteral("13800138000(北京市 中国移动)");
    // Without a district the network is still named, and the text says that the place is unknown.
    QTest::newRow("mobile of a prefix without districts")
        << "19912345678" << QStringLiteral("19912345678(中国电信, 归属地未知)");
    QTest::newRow("Shenzhen fixed line, trunk 0 dropped")
        << "75512345678" << QStringLiteral("075512345678(广东省深圳市)");
    QTest::newRow("foreign") << "0014155552671" << QStringLiteral("0014155552671(国际来电)");
}

void TestAreaData::shownWithDistrictAndNetwork()
{
    QFETCH(QString, number);
    QFETCH(QString, shown);
    // The attributor is given the addresses of the shared tables, which outlive it as members of
    // the test object.
    const NumberAttributor attributor(&table_, &networks_);
    QCOMPARE(attributor.NumberText(ParsePhoneNumber(number)), shown);
    // These two answers do not depend on the row: an area code typed alone, with its 0, is
    // answered with its district.
    QCOMPARE(attributor.QueryAnswer(QStringLiteral("0755")), QStringLiteral("广东省深圳市"));
    QCOMPARE(attributor.QueryAnswer(QStringLiteral("010")), QStringLiteral("北京市"));
}

// Supplies a main() without a GUI. The moc output is included below because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestAreaData)
#include "tst_areadata.moc"
