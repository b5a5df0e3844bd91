/*
 * Checks how typed text and phone numbers are turned into district and network answers, and how
 * carrier.dat is loaded when it is missing, sound or unreadable. The query and code tests use two
 * small tables filled in memory before the first test, so they need no shipped data. The file
 * tests each create a temporary program directory and load into a fresh table of their own,
 * leaving the shared ones untouched.
 */
#include "attribution/AreaCode.h"
#include "attribution/Attribution.h"
#include "callid/PhoneNumber.h"
#include "platform/Gbk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

using namespace quorix;

class TestAttribution : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void queryAnswer_data();
    void queryAnswer();
    void networkFile();
    void unreadableNetworkFile_data();
    void unreadableNetworkFile();
    void findCode();

private:
    // Holds 075 as well as 0755, so a lookup has a shorter and a longer code to choose between.
    TAreaCode districts_;
    // Holds 015 and 0153 with different networks, for the same reason.
    TAreaCode networks_;
};

void TestAttribution::initTestCase()
{
    // Only the first entry names std::pair; the element type is deduced from it as two char
    // pointers, and the other braced entries convert to that type. Mobile blocks carry a leading 0
    // like area codes, so 13800138000 is matched as 013800138000 and begins with 01380013.
    for (const auto &[code, district] : {std::pair{"010", "北京市"},
                                         {"0755", "广东省深圳市"},
                                         {"075", "广东省"},
                                         {"01380013", "北京市"},
                                         {"01581234", "广东省深圳市"}})
        districts_.Add(TAreaCodeCell(code, toGbk(QString::fromUtf8(district))));
    // Names go in as GBK, as in the district table, because answers are decoded from GBK bytes.
    for (const auto &[code, network] :
         {std::pair{"0138", "中国移动"}, {"015", "中国移动"}, {"0153", "中国电信"}, {"0199", "中国电信"}})
        networks_.Add(TAreaCodeCell(code, toGbk(QString::fromUtf8(network))));
}

// What the attribution query window answers for what is typed.
void TestAttribution::queryAnswer_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("answer");
    QTest::newRow("area code alone") << "0755" << QStringLiteral("广东省深圳市");
    QTest::newRow("two-digit area code alone") << "010" << QStringLiteral("北京市");
    // The 0 is what marks an area code: 755 gets the local answer although 0755 is in the table.
    QTest::newRow("area code without its 0 is a short number") << "755" << QStringLiteral("本地号码");
    QTest::newRow("unknown area code alone") << "0999" << QStringLiteral("本地号码");
    QTest::newRow("mobile: district and network") << "13800138000" << QStringLiteral("北京市 中国移动");
    QTest::newRow("+86 mobile") << "8613800138000" << QStringLiteral("北京市 中国移动");
    QTest::newRow("0086 mobile") << "008613800138000" << QStringLiteral("北京市 中国移动");
    // Of the network codes only 015 fits 015812345678, while the district comes from the longer
    // 01581234; the two tables are searched independently.
    QTest::newRow("longest network prefix") << "15812345678" << QStringLiteral("广东省深圳市 中国移动");
    QTest::newRow("network, no district") << "19912345678" << QStringLiteral("手机号码 (中国电信, 归属地未知)");
    // Both 015 and 0153 fit 015312345678. The longer code decides, so the answer names 0153's
    // network and not that of 015.
    QTest::newRow("network from the shorter prefix, no district")
        << "15312345678" << QStringLiteral("手机号码 (中国电信, 归属地未知)");
    // A mobile number found in neither table gets this request to report it, unlike short or local
    // numbers, which are simply called local.
    QTest::newRow("neither") << "14612345678" << QStringLiteral("系统中无此号码记录，请提交给软件作者");
    QTest::newRow("fixed line") << "075588889999" << QStringLiteral("广东省深圳市");
    // With 86 taken off, 1065881234 is left, and that begins with Beijing's code once the 0 is
    // added.
    QTest::newRow("86 fixed line") << "861065881234" << QStringLiteral("北京市");
    QTest::newRow("foreign") << "0014155552671" << QStringLiteral("国际来电");
    // Two leading zeros alone do not make a number foreign; with eight digits behind them it is
    // answered as local.
    QTest::newRow("zeros then 8 digits stay local") << "0065881234" << QStringLiteral("本地号码");
    QTest::newRow("empty") << "" << QStringLiteral("本地号码");
    QTest::newRow("+ typed") << "+1 (415) 555-2671" << QStringLiteral("国际来电");
    QTest::newRow("+44 (0)") << "+44 (0)20 7946 0958" << QStringLiteral("国际来电");
    // The punctuation and the extension after the 转 sign must not count as digits of the number.
    QTest::newRow("extension") << QStringLiteral("0755-8888 9999 转 123") << QStringLiteral("广东省深圳市");
    // Full-width digits must give the same answer as the ASCII digits of the same number.
    QTest::newRow("full-width") << QStringLiteral("１３８００１３８０００") << QStringLiteral("北京市 中国移动");
    // Service numbers are answered, never sent to the software's maker.
    QTest::newRow("400") << "400-812-3456" << QStringLiteral("全国统一服务号码");
    QTest::newRow("+86 800") << "+86 800 810 8888" << QStringLiteral("全国统一服务号码");
    QTest::newRow("110") << "110" << QStringLiteral("匪警");
    QTest::newRow("119") << "119" << QStringLiteral("火警");
    QTest::newRow("120") << "120" << QStringLiteral("急救中心");
    QTest::newRow("122") << "122" << QStringLiteral("交通事故报警");
    // A number with an answer of its own takes precedence over its range: 95588 names the bank,
    // while 95123 in the next row gets the general text for 95xxx. The rows for 10086 and 10050
    // show the same.
    QTest::newRow("95588") << "95588" << QStringLiteral("中国工商银行客服");
    QTest::newRow("another 95xxx") << "95123" << QStringLiteral("全国性服务号码");
    QTest::newRow("96xxx") << "96166" << QStringLiteral("地方服务号码");
    QTest::newRow("10086") << "10086" << QStringLiteral("中国移动客服");
    QTest::newRow("another 100xx") << "10050" << QStringLiteral("电信运营商服务号码");
    QTest::newRow("12345") << "12345" << QStringLiteral("政务服务便民热线");
    QTest::newRow("other short number") << "5678" << QStringLiteral("本地号码");
    QTest::newRow("local number") << "6588-1234" << QStringLiteral("本地号码");
}

void TestAttribution::queryAnswer()
{
    QFETCH(QString, typed);
    QFETCH(QString, answer);
    QCOMPARE(NumberAttributor(&districts_, &networks_).QueryAnswer(typed), answer);
}

void TestAttribution::networkFile()
{
    // The loads below name no path; they look for carrier.dat in this temporary directory, so it
    // has to exist first.
    test::TempProgramDir dir;
    TAreaCode table;
    // Missing: no networks, no error, no file made.
    LoadNetworkFile(table);
    QCOMPARE(table.Count(), 0);
    QVERIFY(!QFile::exists(dir.file(QStringLiteral("carrier.dat"))));
    // One record in the shipped layout: the code padded to 8 bytes, a CR, the GBK name and CR LF.
    dir.write(QStringLiteral("carrier.dat"), "0138    \r" + toGbk(QStringLiteral("中国移动")) + "\r\n");
    LoadNetworkFile(table);
    QCOMPARE(table.Count(), 1);
    // A null district table is accepted: the network is still found, and the place is given as
    // unknown.
    QCOMPARE(NumberAttributor(nullptr, &table).NumberText(ParsePhoneNumber(QStringLiteral("13800138000"))),
             QStringLiteral("13800138000(中国移动, 归属地未知)"));
}

// A carrier.dat that cannot be read gives the user's text and an empty
// table; a missing one is no error.
void TestAttribution::unreadableNetworkFile_data()
{
    QTest::addColumn<QString>("carrier"); // what stands at carrier.dat
    QTest::addColumn<int>("networks");
    QTest::addColumn<QString>("problem"); // after kNetworksUnreadable; empty: none
    QTest::newRow("missing") << "missing" << 0 << QString();
    QTest::newRow("sound") << "sound" << 2 << QString();
    // The record ahead of the damaged one is valid, yet 0 networks are expected: a failed load
    // must not keep what it read before the error.
    QTest::newRow("district far too long") << "damaged" << 0 << QStringLiteral("TAreaCodeCell类District字段过长");
    QTest::newRow("folder in its place") << "folder" << 0 << QStringLiteral("电话号码归属查询数据无法打开！");
}

void TestAttribution::unreadableNetworkFile()
{
    QFETCH(QString, carrier);
    QFETCH(int, networks);
    QFETCH(QString, problem);
    test::TempProgramDir dir;
    // Shared by the sound and the damaged file, so that the two differ in the second record alone.
    const QByteArray mobile = "0138    \r" + toGbk(QStringLiteral("中国移动")) + "\r\n";
    // The "missing" case matches none of these branches and leaves the directory without a
    // carrier.dat.
    if (carrier == QLatin1String("sound"))
        dir.write(QStringLiteral("carrier.dat"), mobile + "0133    \r" + toGbk(QStringLiteral("中国电信")) + "\r\n");
    else if (carrier == QLatin1String("damaged"))
        dir.write(QStringLiteral("carrier.dat"), mobile + "0133    \r" + QByteArray(300, 'x') + "\r\n");
    else if (carrier == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("carrier.dat")));
    TAreaCode table;
    if (problem.isEmpty()) {
        QCOMPARE(LoadNetworks(table), QString());
    } else {
        // Has to be registered before the call. It also makes the warning mandatory, since Qt Test
        // fails the test if no matching message arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("carrier\\.dat")));
        // The returned text is the general message followed by the particular cause, so both parts
        // are checked.
        QCOMPARE(LoadNetworks(table), kNetworksUnreadable + problem);
    }
    // Half a table would name some networks and not others.
    QCOMPARE(table.Count(), networks);
}

// FindCode wants the whole code, with its 0, and does not fall back to a shorter one: 0756 finds
// nothing although 075 is in the table. 075 itself gives the province and not the city stored
// under 0755. An empty code and an eleven-digit one give no match either.
void TestAttribution::findCode()
{
    QCOMPARE(districts_.FindCode("0755")->district(), toGbk(QStringLiteral("广东省深圳市")));
    QCOMPARE(districts_.FindCode("075")->district(), toGbk(QStringLiteral("广东省")));
    QVERIFY(!districts_.FindCode("0756"));
    QVERIFY(!districts_.FindCode(""));
    QVERIFY(!districts_.FindCode("01234567890"));
}

QTEST_GUILESS_MAIN(TestAttribution)
#include "tst_attribution.moc"
