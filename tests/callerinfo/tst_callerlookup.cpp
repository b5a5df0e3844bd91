/*
 * Follows a call through CCallerLookup: the stored query with its #NO# mark becomes a statement,
 * the statement runs, and the rows come back as matches or business records. One SQLite database
 * is filled in initTestCase and only read afterwards; many tests run on it twice, directly and
 * through ODBC, and skip the second where the driver is missing. Each test gets its own program
 * directory and a fixed clock, on which the name of the log file depends. The remaining tests
 * cover the text and captions shown for a call, the address book, and how failures are reported.
 */
#include "attribution/AreaCode.h"
#include "callerinfo/CallerLookup.h"
#include "callid/PhoneNumber.h"
#include "database/DbQuery.h"
#include "database/QueryRunner.h"
#include "platform/Error.h"
#include "platform/Gbk.h"
#include "support/OdbcTestEnvironment.h"
#include "support/TestSupport.h"

#include <QAbstractItemModel>
#include <QDate>
#include <QFile>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace quorix;

// Lets the enumeration serve as a column type in findCaller_data and be fetched again with QFETCH.
Q_DECLARE_METATYPE(quorix::LookupStatus)

namespace {

// A runner that fails in a way the database does not: the lookup's own net.
class ThrowingRunner final : public QueryRunner {
public:
    // Throws a standard exception instead of returning false with a text, so the failure reaches
    // the lookup by a path that ordinary statement errors do not take.
    bool RunQuery(const QString &, DbQuery &, QString *) override { throw std::runtime_error("no handles left"); }
};

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *i : items)
        list.append(QString::fromUtf8(i));
    return list;
}

// Stored numbers around the ten-digit caller 2161234567.
const char *const kFixture[] = {
    "create table Cust (ID integer primary key, Name text, Addr text, Tel text, Mobile text)",
    "create table Orders (OrderID integer, CustID integer, Item text)",
    "insert into Cust values (1, '甲', '北京', '2161234567', NULL)",    // equal
    "insert into Cust values (2, '乙', '上海', '+862161234567', NULL)", // country prefix
    "insert into Cust values (3, '丙', NULL, NULL, '0-2161234567')",    // dash, mobile column
    "insert into Cust values (4, '丁', '广州', '0 2161234567', '139')", // blank
    "insert into Cust values (5, '戊', '深圳', '21612345678', NULL)",   // one more digit behind
    "insert into Cust values (6, '己', '杭州', '161234567', NULL)",     // only the last nine
    "insert into Cust values (7, '庚', '南京', NULL, '13800138000')",
    "insert into Cust values (8, '辛', '无号', NULL, NULL)", // no phone at all
    "insert into Orders values (100, 1, '茶叶')",
    "insert into Orders values (101, 3, '瓷器')",
    "insert into Orders values (102, 7, '丝绸')",
    "insert into Orders values (103, 1, '纸张')",
    // One Beijing number as people write it, a Shanghai one with the same
    // local part, and the local part alone.
    "create table Book (Name text, Tel text, Fax text)",
    "insert into Book values ('dash', '010-65881234', NULL)",
    "insert into Book values ('brackets', '(010)65881234', NULL)",
    "insert into Book values ('blank', '010 65881234', NULL)",
    "insert into Book values ('plain', '01065881234', NULL)",
    "insert into Book values ('plus86', '+86 10 65881234', NULL)",
    "insert into Book values ('0086', '0086 10 65881234', NULL)",
    "insert into Book values ('dots', NULL, '010.6588.1234')",
    "insert into Book values ('shanghai', '021-65881234', NULL)",
    "insert into Book values ('local', '65881234', NULL)",
    "insert into Book values ('longer', '010-658812345', NULL)",
    "insert into Orders values (104, 0, 'x')",
};

// The mark stands in two comparisons, so a hit in either column is enough, and the % in front lets
// other characters precede the number.
const QString kCustomerQuery =
    QStringLiteral("select Name, Addr from Cust b where  b.Tel like '%#NO#' or b.Mobile like '%#NO#' ");
// The brackets hold the two number comparisons together. Without them, and binds tighter than or,
// and a hit in Mobile would bring in every order regardless of CustID.
const QString kBusinessQuery = QStringLiteral(
    "select a.* from Orders a,Cust b where  a.CustID=b.ID and  (  b.Tel like '%#NO#' or b.Mobile like '%#NO#'  )");

} // namespace

class TestCallerLookup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void expandQuery_data();
    void expandQuery();
    void numberText_data();
    void numberText();
    void callTimeText();
    void captions_data();
    void captions();
    void findCaller_data();
    void findCaller();
    void numberMatchQuery_data();
    void numberMatchQuery();
    void localNumberPatterns();
    void storedFormsAgreeWithSameSubscriber_data();
    void storedFormsAgreeWithSameSubscriber();
    void numbersAsPeopleWriteThem_data();
    void numbersAsPeopleWriteThem();
    void kindThreeEqualsKindTwo_data();
    void kindThreeEqualsKindTwo();
    void businessRecords_data();
    void businessRecords();
    void failingCustomerQuery_data();
    void failingCustomerQuery();
    void unexpectedErrorInTheLookup();
    void openSourceCarriesDriverText();
    void noSource();
    void addressBook();

private:
    CDataSourceSettings databaseSettings(const QString &provider, const QString &customerQuery,
                                         const QStringList &labels) const;
    void addProviderRows();

    // Made once in initTestCase and kept for all tests, because the data source registered with it
    // is used by each odbc row.
    std::unique_ptr<test::OdbcTestEnvironment> odbc_;
    QTemporaryDir dataDir_;
    QString dbPath_;
    // Replaced before each test and each data row, so log files, settings and databases written
    // there do not carry over.
    std::unique_ptr<test::TempProgramDir> dir_;
    std::unique_ptr<test::FixedClock> clock_;
};

void TestCallerLookup::initTestCase()
{
    odbc_ = std::make_unique<test::OdbcTestEnvironment>();
    dbPath_ = dataDir_.filePath(QStringLiteral("cust.db"));
    // An empty file is a valid empty SQLite database; creating it first means the connection opens
    // a file that exists.
    QFile(dbPath_).open(QIODevice::WriteOnly);
    DbConnection conn;
    conn.Open(QStringLiteral("Provider=SQLite;Data Source=") + dbPath_);
    DbQuery q(&conn);
    // The statements run in the order of the list, which creates each table before the rows that
    // go into it. Open also serves for statements that return no rows.
    for (const char *sql : kFixture) {
        q.SetSql(QString::fromUtf8(sql));
        q.Open();
    }
    // The name has to agree with the Data Source in the odbc connect string of databaseSettings.
    odbc_->addSqliteDataSource(QStringLiteral("QuorixCustomers"), dbPath_);
}

void TestCallerLookup::init()
{
    dir_ = std::make_unique<test::TempProgramDir>();
    // The month of this date gives the log its name: the failure tests read PhoneLog202403.log.
    clock_ = std::make_unique<test::FixedClock>(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)));
}

void TestCallerLookup::cleanup()
{
    clock_.reset();
    dir_.reset();
}

// Builds settings for the shared database. "odbc" goes through the registered data source, and
// other values open the file directly. The business query is the same in each case; a test that
// needs another one sets it afterwards.
CDataSourceSettings TestCallerLookup::databaseSettings(const QString &provider, const QString &customerQuery,
                                                       const QStringList &labels) const
{
    CDataSourceSettings s;
    s.Kind = DataSourceKind::Database;
    s.ConnectString =
        provider == QLatin1String("odbc")
            ? QStringLiteral(
                  "Provider=MSDASQL.1;Persist Security Info=False;User ID=;Password=;Data Source=QuorixCustomers")
            : QStringLiteral("Provider=SQLite;Data Source=") + dbPath_;
    s.CustomerQuery = customerQuery;
    s.BusinessQuery = kBusinessQuery;
    s.FieldLabels = labels;
    return s;
}

// Gives a test one row for each way to the database. The test has to call SKIP_WITHOUT_ODBC
// itself, since the odbc row is added whether or not the driver is there.
void TestCallerLookup::addProviderRows()
{
    QTest::addColumn<QString>("provider");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("odbc") << "odbc";
}

// A macro and not a function, because QSKIP returns from the function it is written in; inside a
// helper it would leave the helper and the test would go on. It expands to an if without braces,
// so no else may follow it.
#define SKIP_WITHOUT_ODBC(provider)                                                                                    \
    if ((provider) == QLatin1String("odbc") && !odbc_->available())                                                    \
    QSKIP("SQLite3 ODBC driver not installed")

void TestCallerLookup::expandQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("expanded");
    QTest::newRow("wizard form") << kCustomerQuery << "2161234567"
                                 << "select Name, Addr from Cust b where  b.Tel like '%2161234567' or b.Mobile like "
                                    "'%2161234567' ";
    // The mark is found in any mixture of case, and each occurrence is replaced.
    QTest::newRow("small letters and mixed case") << "a='#no#' b='#No#'"
                                                  << "12"
                                                  << "a='12' b='12'";
    // What is left is like '%', which holds for any value that is not null. The findCaller row
    // with an empty number rests on this.
    QTest::newRow("empty number") << "x like '%#NO#'"
                                  << ""
                                  << "x like '%'";
    QTest::newRow("only digits are put in") << "x='#NO#'"
                                            << "0755-8888 9999"
                                            << "x='075588889999'";
    // The digits of the text are three ones, and the quotes are dropped with the rest, so the
    // literal closes where the query closes it.
    QTest::newRow("quotes cannot end the literal") << "x='#NO#'"
                                                   << "1' or '1'='1"
                                                   << "x='111'";
    // The second # opens the mark and the fifth character closes it. That closing # is used up and
    // cannot open another mark with the NO# behind it, so #, 1 and NO# remain.
    QTest::newRow("no rescanning") << "##NO#NO#"
                                   << "1"
                                   << "#1NO#";
    // The number is reduced to its digits before it goes in, so the mark inside it is gone and
    // cannot be replaced in turn.
    QTest::newRow("placeholder-like number") << "#NO#"
                                             << "1#NO#2"
                                             << "12";
    QTest::newRow("no placeholder") << "select 1"
                                    << "5"
                                    << "select 1";
}

void TestCallerLookup::expandQuery()
{
    QFETCH(QString, query);
    QFETCH(QString, number);
    QFETCH(QString, expanded);
    QCOMPARE(CCallerLookup::ExpandQuery(query, number), expanded);
}

void TestCallerLookup::numberText_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("withoutTables"); // the number as dialled, nothing known of it
    // The table matches a code's digits behind its "0" against the start of the
    // national number; the networks come after the district.
    QTest::newRow("8 characters: not looked up") << "21612345"
                                                 << "21612345"
                                                 << "21612345";
    // One digit more than the row above and the table is asked: 216123456 becomes 0216123456,
    // which starts with 021.
    QTest::newRow("9 characters: looked up, shown as dialled")
        << "216123456" << QStringLiteral("0216123456(上海)") << "0216123456";
    // Both 075 and 0755 begin 075588889999. The longer code is the closer one, so the answer is 深圳
    // and not 广东.
    QTest::newRow("longest code wins") << "75588889999" << QStringLiteral("075588889999(深圳)") << "075588889999";
    // Two tables work together here: 013800138000 starts with 01380013 in the district table and
    // with 0138 among the networks, and the names appear in that order.
    QTest::newRow("mobile with its network")
        << "13800138000" << QStringLiteral("13800138000(北京移动 中国移动)") << "13800138000";
    QTest::newRow("+86 mobile") << "8613800138000" << QStringLiteral("13800138000(北京移动 中国移动)") << "13800138000";
    QTest::newRow("0086 mobile") << "008613800138000" << QStringLiteral("13800138000(北京移动 中国移动)")
                                 << "13800138000";
    // No district code fits 019212345678 but the network 0192 does, so the text says outright that
    // the place is not known.
    QTest::newRow("network without district")
        << "19212345678" << QStringLiteral("19212345678(中国广电, 归属地未知)") << "19212345678";
    QTest::newRow("86 fixed line") << "8675588889999" << QStringLiteral("075588889999(深圳)") << "075588889999";
    // The 00 in front is enough to call the number foreign, so the remark appears without any
    // table as well.
    QTest::newRow("foreign") << "0014155552671" << QStringLiteral("0014155552671(国际来电)")
                             << QStringLiteral("0014155552671(国际来电)");
    // What follows 转 is an extension: it is kept out of the number that is looked up and is shown
    // behind the district. Blanks and dashes leave the number.
    QTest::newRow("extension beside the number")
        << QStringLiteral("0755-8888 9999 转 123") << QStringLiteral("075588889999(深圳) 分机 123")
        << QStringLiteral("075588889999 分机 123");
    // The + is shown as 00 and the bracketed 0 is left out: 0044, then 20 7946 0958.
    QTest::newRow("+44 (0)") << "+44 (0)20 7946 0958" << QStringLiteral("00442079460958(国际来电)")
                             << QStringLiteral("00442079460958(国际来电)");
    // Twelve digits are looked up, but no code begins them, so the number stands alone without
    // empty brackets.
    QTest::newRow("unknown prefix") << "099912345678"
                                    << "099912345678"
                                    << "099912345678";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestCallerLookup::numberText()
{
    QFETCH(QString, number);
    QFETCH(QString, text);
    QFETCH(QString, withoutTables);
    TAreaCode table;
    table.Add(TAreaCodeCell("021", toGbk(QStringLiteral("上海"))));
    table.Add(TAreaCodeCell("075", toGbk(QStringLiteral("广东"))));
    table.Add(TAreaCodeCell("0755", toGbk(QStringLiteral("深圳"))));
    table.Add(TAreaCodeCell("01380013", toGbk(QStringLiteral("北京移动"))));
    TAreaCode networks;
    networks.Add(TAreaCodeCell("0138", toGbk(QStringLiteral("中国移动"))));
    networks.Add(TAreaCodeCell("0192", toGbk(QStringLiteral("中国广电"))));
    CCallerLookup lookup(nullptr, &table);
    lookup.SetNetworks(&networks);
    QCOMPARE(lookup.NumberText(ParsePhoneNumber(number)), text);
    CCallerLookup withoutTable;
    // Set to null outright, so that this lookup has no networks whatever it starts with.
    withoutTable.SetNetworks(nullptr);
    QCOMPARE(withoutTable.NumberText(ParsePhoneNumber(number)), withoutTables);
}

// Month, day and hour are padded to two digits and the hour runs to 23, as 07:08:09 and 23:59:00
// show.
void TestCallerLookup::callTimeText()
{
    QCOMPARE(CCallerLookup::CallTimeText(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))),
             QStringLiteral("2024-03-05 07:08:09"));
    QCOMPARE(CCallerLookup::CallTimeText(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 0))),
             QStringLiteral("1999-12-31 23:59:00"));
}

void TestCallerLookup::captions_data()
{
    // Kept as an int so that a row can carry 7, a value the settings should not contain, and see
    // that it is treated like no source.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("captions");
    const QStringList head = texts({"项    目", "来电号码", "来电时间"});
    QTest::newRow("database with labels") << 2 << texts({"姓名", "地址"}) << head + texts({"姓名", "地址"});
    QTest::newRow("database without labels") << 3 << QStringList() << head;
    // The address book brings its own eight captions and needs no labels from the settings; with
    // the three in front that makes the eleven the addressBook test counts.
    QTest::newRow("address book") << 1 << QStringList()
                                  << head + texts({"客户姓名", "家庭地址", "公司地址", "公司名称", "性    别",
                                                   "生    日", "邮件地址", "附    注"});
    // Without a source the label x is not used, and the captions for number and time are empty
    // texts, so the list still has three entries.
    QTest::newRow("no source") << 0 << texts({"x"}) << texts({"项    目", "", ""});
    QTest::newRow("unknown kind") << 7 << texts({"x"}) << texts({"项    目", "", ""});
}

void TestCallerLookup::captions()
{
    QFETCH(int, kind);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, captions);
    // The settings are those of a database in every row. Just the kind changes, so the captions
    // can differ for no other reason than kind and labels.
    CDataSourceSettings s = databaseSettings(QStringLiteral("sqlite"), kCustomerQuery, labels);
    s.Kind = DataSourceKind(kind);
    CCallerLookup lookup;
    lookup.OpenSource(s);
    QCOMPARE(lookup.Captions(), captions);
    QCOMPARE(CCallerLookup::kValueHeader, QStringLiteral("资    料"));
}

void TestCallerLookup::findCaller_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("number");
    QTest::addColumn<LookupStatus>("status");
    QTest::addColumn<QStringList>("firstItems");
    QTest::addColumn<QStringList>("names"); // first item of every match, in order
    // Every case is added once per provider, with the provider in front of its name, since both
    // ways to the database must give the same texts and the same matches.
    for (const char *provider : {"sqlite", "odbc"}) {
        const QString p = QString::fromUtf8(provider);
        const QByteArray tag = QByteArray(provider) + ": ";
        // Rows 1 to 4 hold the number itself, with +86, with 0- in the Mobile column, and with a 0
        // and a blank. Row 5 has a digit behind the number and row 6 lacks its first digit, so
        // both stay out.
        QTest::newRow(tag + "suffix match") << p << kCustomerQuery << "2161234567" << LookupStatus::Found
                                            << texts({"甲", "北京"}) << texts({"甲", "乙", "丙", "丁"});
        // 庚 has no Tel, and the null must come out as an empty text in its place, not be left out,
        // or later items would move up under the wrong caption.
        QTest::newRow(tag + "null value gives empty text")
            << p << QStringLiteral("select Name, Tel from Cust b where b.Mobile like '%#NO#'") << "13800138000"
            << LookupStatus::Found << texts({"庚", ""}) << texts({"庚"});
        QTest::newRow(tag + "number with a non-digit") << p << kCustomerQuery << "216-123-4567" << LookupStatus::Found
                                                       << texts({"甲", "北京"}) << texts({"甲", "乙", "丙", "丁"});
        // The comparison ends as like '%', which null does not satisfy: 辛 has neither Tel nor
        // Mobile and is the one customer missing from the list.
        QTest::newRow(tag + "empty number: every phone that is not null")
            << p << kCustomerQuery << "" << LookupStatus::Found << texts({"甲", "北京"})
            << texts({"甲", "乙", "丙", "丁", "戊", "己", "庚"});
        QTest::newRow(tag + "no match") << p << kCustomerQuery << "5550000" << LookupStatus::NoneFound << QStringList()
                                        << QStringList();
        // A comparison with = takes the bare digits, so it finds 13800138000 because it is stored
        // exactly so. The integer ID comes back as the text 7.
        QTest::newRow(tag + "placeholder twice, small letters")
            << p << QStringLiteral("select Name, ID from Cust where Mobile = '#no#' or Tel = '#NO#'") << "13800138000"
            << LookupStatus::Found << texts({"庚", "7"}) << texts({"庚"});
        // The test gives one label, yet all four columns are returned. 丙 is absent because its
        // number is in Mobile, which this query does not compare.
        QTest::newRow(tag + "more columns than labels")
            << p << QStringLiteral("select Name, Addr, Tel, Mobile from Cust b where b.Tel like '%#NO#'")
            << "2161234567" << LookupStatus::Found << texts({"甲", "北京", "2161234567", ""})
            << texts({"甲", "乙", "丁"});
    }
}

void TestCallerLookup::findCaller()
{
    QFETCH(QString, provider);
    QFETCH(QString, query);
    QFETCH(QString, number);
    QFETCH(LookupStatus, status);
    QFETCH(QStringList, firstItems);
    QFETCH(QStringList, names);
    SKIP_WITHOUT_ODBC(provider);
    CCallerLookup lookup;
    lookup.OpenSource(databaseSettings(provider, query, texts({"姓名"})));
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(number));
    QCOMPARE(r.Status, status);
    QStringList got;
    for (const CallerMatch &m : r.Matches) {
        got.append(m.ItemTexts.value(0));
        // Entry ids belong to address book contacts; the addressBook test expects one there.
        QVERIFY(m.EntryId.isEmpty());
    }
    QCOMPARE(got, names);
    // Rows that expect no match leave firstItems empty, and there is no first match to compare.
    if (!firstItems.isEmpty())
        QCOMPARE(r.Matches.value(0).ItemTexts, firstItems);
    QCOMPARE(r.Problem.Text, QString());
    QCOMPARE(lookup.NoMatchText(), QStringLiteral("数据库中没有对应来电的通讯资料信息！"));
    // The matches stay valid once the query is closed.
    lookup.CustomerQuery().Close();
    QCOMPARE(r.Matches.size(), names.size());
}

void TestCallerLookup::numberMatchQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("runs");
    // The last two digits of the number go in as they are; the reduced value
    // is compared with the subscriber's forms.
    const QString reduced = QStringLiteral("replace(replace(replace(replace(replace(replace(%1,'-',''),' ',''),'(',''),"
                                           "')',''),'+',''),'.','')");
    // Builds the condition expected for one column: the ending by like, joined by and with the
    // comparison of the reduced value. In '%%2' the first percent sign remains as the wildcard of
    // SQL and %2 is filled in. All four texts go into a single arg call, since a chained call
    // would search the inserted text for place marks again.
    auto tel = [&](const char *column, const char *last, const QString &comparison) {
        const QString c = QString::fromUtf8(column);
        return QStringLiteral("(%1 like '%%2' and %3%4)").arg(c, QLatin1String(last), reduced.arg(c), comparison);
    };
    // Seven forms of one subscriber: the number bare, with 0, 86, 860, 0086 and 00860 in front,
    // and last the local part, for entries written without an area code.
    const QString beijing = QStringLiteral(
        " in "
        "('1065881234','01065881234','861065881234','8601065881234','00861065881234','008601065881234','65881234')");
    // Both conditions are passed in one arg call. They contain '%34', which a second, chained arg
    // would take for a place mark.
    QTest::newRow("wizard form") << kCustomerQuery << "1065881234"
                                 << QStringLiteral("select Name, Addr from Cust b where  %1 or %2 ")
                                        .arg(tel("b.Tel", "34", beijing), tel("b.Mobile", "34", beijing));
    // One digit has no second to last, so the ending is just 5, and the list holds nothing but the
    // number itself. No prefixes are tried for something this short.
    QTest::newRow("business form") << kBusinessQuery << "5"
                                   << QStringLiteral("select a.* from Orders a,Cust b where  a.CustID=b.ID and  (  %1 "
                                                     "or %2  )")
                                          .arg(tel("b.Tel", "5", QStringLiteral(" in ('5')")),
                                               tel("b.Mobile", "5", QStringLiteral(" in ('5')")));
    // A mobile number has no area code, so there is no local part and the list has six forms
    // instead of seven.
    const QString mobile = QStringLiteral(" in ('13901012345','013901012345','8613901012345','86013901012345',"
                                          "'008613901012345','0086013901012345')");
    // The not moves in front of the whole bracket. Left beside like, it would turn round the first
    // half of the condition and not the comparison of the reduced value.
    QTest::newRow("any case, not like, quoted and Chinese names")
        << QStringLiteral(
               "select * from T where \"Tel No\" LIKE'%#no#' and [b].[Fax] not like '%#NO#' or 电话 like '%#NO#'")
        << "+86 139-0101-2345"
        << QStringLiteral("select * from T where %1 and not %2 or %3")
               .arg(tel("\"Tel No\"", "45", mobile), tel("[b].[Fax]", "45", mobile), tel("电话", "45", mobile));
    // With no digits the ending is like '%' and the mark itself stays in the second half, where
    // ExpandQuery turns it into like '%' as well.
    QTest::newRow("empty number")
        << "select * from T where Tel like '%#NO#'"
        << "" << QStringLiteral("select * from T where %1").arg(tel("Tel", "", QStringLiteral(" like '%#NO#'")));
    // Four shapes that must pass through unchanged: an equality, a wildcard behind the mark, a
    // function call where a column name is expected, and text between the wildcard and the mark.
    // The exact wording of a hand-written query decides whether it is rewritten.
    QTest::newRow("other comparisons stay") << QStringLiteral("select * from T where Tel = '#NO#' or Fax like '#NO#%' "
                                                              "or trim(Tel) like '%#NO#' or Tel like '%x#NO#'")
                                            << "1065881234"
                                            << QStringLiteral("select * from T where Tel = '#NO#' or Fax like '#NO#%' "
                                                              "or trim(Tel) like '%#NO#' or Tel like '%x#NO#'");
    QTest::newRow("no placeholder") << "select 1"
                                    << "1"
                                    << "select 1";
}

void TestCallerLookup::numberMatchQuery()
{
    QFETCH(QString, query);
    QFETCH(QString, number);
    QFETCH(QString, runs);
    QCOMPARE(CCallerLookup::NumberMatchQuery(query, number), runs);
}

void TestCallerLookup::localNumberPatterns()
{
    // A local call: its number alone, or behind one of the area codes, with
    // or without the trunk 0 or the country code; nothing else.
    const PhoneNumber call = ParsePhoneNumber(u"65881234");
    QCOMPARE(CCallerLookup::StoredForms(call), QStringList{QStringLiteral("65881234")});
    const QStringList patterns = CCallerLookup::StoredPatterns(call);
    QCOMPARE(patterns.size(), 45);
    // In SQL an underscore stands for exactly one character, so 02_65881234 fits 02165881234 and
    // 02565881234 but nothing longer or shorter.
    QVERIFY(patterns.contains(QStringLiteral("1065881234")));
    QVERIFY(patterns.contains(QStringLiteral("02_65881234")));
    QVERIFY(patterns.contains(QStringLiteral("09__65881234")));
    QVERIFY(patterns.contains(QStringLiteral("00869__65881234")));
    // A percent sign would let any digits stand in front of the local number, and a longer foreign
    // or unrelated number could then match.
    for (const QString &p : patterns)
        QVERIFY2(!p.contains(QLatin1Char('%')) && p.endsWith(QStringLiteral("65881234")), qPrintable(p));
    // With the area code known, the fixed list of forms covers the number and no patterns are
    // needed.
    QVERIFY(CCallerLookup::StoredPatterns(ParsePhoneNumber(u"1065881234")).isEmpty());
}

// A stored value matches in SQL exactly when SameSubscriber says it reaches
// the caller: the query and the number reading never disagree.
void TestCallerLookup::storedFormsAgreeWithSameSubscriber_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("same");
    const QString mobile = QStringLiteral("13901012345");
    QTest::newRow("mobile, plain") << mobile << "139 0101 2345" << true;
    QTest::newRow("mobile, trunk 0") << mobile << "0139-0101-2345" << true;
    QTest::newRow("mobile, +86") << mobile << "+86 139 0101 2345" << true;
    QTest::newRow("mobile, 86 0 (exported address book)") << mobile << "86 0 139 0101 2345" << true;
    QTest::newRow("mobile, 860 without blanks") << mobile << "86013901012345" << true;
    QTest::newRow("mobile, +86 (0)") << mobile << "+86 (0)139 0101 2345" << true;
    QTest::newRow("mobile, 0086 0") << mobile << "0086 0 139 0101 2345" << true;
    // The 0 is the trunk prefix when it follows the country code. In front of 86 it makes the text
    // a different number, so the same digits in another order do not match.
    QTest::newRow("mobile, 0 before 86 is another number") << mobile << "0 86 139 0101 2345" << false;
    // The stored value ends with the whole mobile number but has 99 in front, which is no known
    // prefix; comparing endings alone would accept it.
    QTest::newRow("mobile, longer tail") << mobile << "9913901012345" << false;
    // From here the prefixes are on the caller's side too, so both numbers have to be brought to
    // the same form before they are compared.
    QTest::newRow("call 860, stored plain") << "86013901012345" << mobile << true;
    QTest::newRow("call 0086 0, stored 86 0") << "0086013901012345"
                                              << "86 0 13901012345" << true;
    QTest::newRow("fixed line, 86 0") << "1065881234"
                                      << "86 0 10 6588 1234" << true;
    QTest::newRow("fixed line, 0086 (0)") << "1065881234"
                                          << "0086 (0)10 65881234" << true;
    QTest::newRow("400, +86") << "4008108888"
                              << "+86 400 810 8888" << true;
    // A 400 number has no area code and takes no trunk 0: +86 in front is accepted, while 86 0 and
    // a single 0 are not.
    QTest::newRow("400, 86 0 is another number") << "4008108888"
                                                 << "86 0 400 810 8888" << false;
    QTest::newRow("400, trunk 0 is another number") << "4008108888"
                                                    << "0400-810-8888" << false;
    QTest::newRow("foreign, +1") << "0014155552671"
                                 << "+1 415 555 2671" << true;
}

// Checks one expected answer twice, first with SameSubscriber and then by running the rewritten
// query on a table that holds just the stored value. A change to the number rules on one side
// alone makes one of the two fail.
void TestCallerLookup::storedFormsAgreeWithSameSubscriber()
{
    QFETCH(QString, call);
    QFETCH(QString, stored);
    QFETCH(bool, same);
    QCOMPARE(SameSubscriber(ParsePhoneNumber(call), ParsePhoneNumber(stored)), same);

    const QString path = dir_->file(QStringLiteral("forms.db"));
    QFile(path).open(QIODevice::WriteOnly);
    DbConnection conn;
    conn.Open(QStringLiteral("Provider=SQLite;Data Source=") + path);
    DbQuery q(&conn);
    q.SetSql(QStringLiteral("create table T (Tel text)"));
    q.Open();
    // The stored text goes into the statement as it is, which works because no row contains a
    // quote.
    q.SetSql(QStringLiteral("insert into T values ('%1')").arg(stored));
    q.Open();
    // The statement runs without ExpandQuery, as a number with digits leaves no mark behind.
    // count(*) returns one row even when nothing matches, so there is a field to read in both
    // cases.
    q.SetSql(CCallerLookup::NumberMatchQuery(QStringLiteral("select count(*) from T where Tel like '%#NO#'"), call));
    q.Open();
    QCOMPARE(q.FieldText(0), same ? QStringLiteral("1") : QStringLiteral("0"));
}

void TestCallerLookup::numbersAsPeopleWriteThem_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("names");
    for (const char *provider : {"sqlite", "odbc"}) {
        const QString p = QString::fromUtf8(provider);
        const QByteArray tag = QByteArray(provider) + ": ";
        // The local entry is found with the rest, since 65881234 may well be the Beijing number
        // without its code. Shanghai has another code, and longer goes on behind the number.
        QTest::newRow(tag + "Beijing long distance")
            << p << "1065881234" << texts({"dash", "brackets", "blank", "plain", "plus86", "0086", "dots", "local"});
        QTest::newRow(tag + "Shanghai is not Beijing") << p << "2165881234" << texts({"shanghai", "local"});
        // With no area code in the call, every area is possible and Shanghai joins the list. The
        // entry longer stays out, because its last eight digits are 58812345.
        QTest::newRow(tag + "local finds every form")
            << p << "65881234"
            << texts({"dash", "brackets", "blank", "plain", "plus86", "0086", "dots", "shanghai", "local"});
        QTest::newRow(tag + "with the country code")
            << p << "861065881234" << texts({"dash", "brackets", "blank", "plain", "plus86", "0086", "dots", "local"});
        QTest::newRow(tag + "call from Beijing, stored as a local number")
            << p << "01065881234" << texts({"dash", "brackets", "blank", "plain", "plus86", "0086", "dots", "local"});
        // Extensions and short service numbers are the ending of many entries, so they must equal
        // a whole stored number to count.
        QTest::newRow(tag + "extension is no tail") << p << "1234" << QStringList();
        QTest::newRow(tag + "service number is no tail") << p << "81234" << QStringList();
        QTest::newRow(tag + "tail of nine digits") << p << "065881234" << QStringList();
        // Differs from the Beijing number in its last digit alone.
        QTest::newRow(tag + "nothing after the number") << p << "1065881235" << QStringList();
    }
}

void TestCallerLookup::numbersAsPeopleWriteThem()
{
    QFETCH(QString, provider);
    QFETCH(QString, number);
    QFETCH(QStringList, names);
    SKIP_WITHOUT_ODBC(provider);
    CDataSourceSettings s = databaseSettings(
        provider, QStringLiteral("select Name from Book b where  b.Tel like '%#NO#' or b.Fax like '%#NO#' "), {});
    // CustID 0 occurs in a single order, so joining the tables yields each matching entry of Book
    // once, and the names can be compared with those of the customer query.
    s.BusinessQuery = QStringLiteral("select b.Name from Orders a,Book b where  a.CustID=0 and  (  b.Tel like '%#NO#' "
                                     "or b.Fax like '%#NO#'  )");
    CCallerLookup lookup;
    lookup.OpenSource(s);
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(number));
    QCOMPARE(r.Status, names.isEmpty() ? LookupStatus::NoneFound : LookupStatus::Found);
    QStringList got;
    for (const CallerMatch &m : r.Matches)
        got.append(m.ItemTexts.value(0));
    QCOMPARE(got, names);
    // The business records go by the same rule.
    QString error;
    QVERIFY(lookup.FindBusinessRecords(number, &error));
    QStringList related;
    DbQuery &q = lookup.BusinessQuery();
    // First has to come before the loop to set the query on its first row; on an empty result Eof
    // is true at once and the list stays empty.
    for (q.First(); !q.Eof(); q.Next())
        related.append(q.FieldText(0));
    QCOMPARE(related, names);
    QCOMPARE(error, QString());
}

void TestCallerLookup::kindThreeEqualsKindTwo_data() { addProviderRows(); }

void TestCallerLookup::kindThreeEqualsKindTwo()
{
    QFETCH(QString, provider);
    SKIP_WITHOUT_ODBC(provider);
    CDataSourceSettings s = databaseSettings(provider, kCustomerQuery, texts({"姓名", "地址"}));
    CCallerLookup two;
    two.OpenSource(s);
    // Only the kind is changed between the two lookups, so any difference in captions, texts or
    // matches would come from the kind.
    s.Kind = DataSourceKind::Velmar;
    CCallerLookup three;
    three.OpenSource(s);
    QCOMPARE(three.Captions(), two.Captions());
    QCOMPARE(three.NoMatchText(), two.NoMatchText());
    const CallerLookupResult a = two.FindCaller(ParsePhoneNumber(QStringLiteral("2161234567")));
    const CallerLookupResult b = three.FindCaller(ParsePhoneNumber(QStringLiteral("2161234567")));
    QCOMPARE(b.Status, a.Status);
    // The sizes are compared first, as the loop below indexes both lists by the length of one.
    QCOMPARE(b.Matches.size(), a.Matches.size());
    for (qsizetype i = 0; i < a.Matches.size(); ++i)
        QCOMPARE(b.Matches[i].ItemTexts, a.Matches[i].ItemTexts);

    // FIELDNUM 0 with a two-column query: three rows, the values are still there.
    s.FieldLabels.clear();
    // The missing labels shorten the captions to the three in front, but the items come from the
    // columns of the query and are both there.
    CCallerLookup noLabels;
    noLabels.OpenSource(s);
    QCOMPARE(noLabels.Captions().size(), 3);
    QCOMPARE(noLabels.FindCaller(ParsePhoneNumber(QStringLiteral("2161234567"))).Matches.value(0).ItemTexts,
             texts({"甲", "北京"}));
}

void TestCallerLookup::businessRecords_data() { addProviderRows(); }

void TestCallerLookup::businessRecords()
{
    QFETCH(QString, provider);
    SKIP_WITHOUT_ODBC(provider);
    CCallerLookup lookup;
    lookup.OpenSource(databaseSettings(provider, kCustomerQuery, texts({"姓名"})));
    QString error;
    QVERIFY(lookup.FindBusinessRecords(QStringLiteral("2161234567"), &error));
    QVERIFY(lookup.BusinessQuery().IsOpen());
    QAbstractItemModel *m = lookup.BusinessModel();
    QCOMPARE(m->columnCount(), 3);
    QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("OrderID"));
    QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Item"));
    QStringList items;
    for (int r = 0; r < m->rowCount(); ++r)
        items.append(m->index(r, 2).data().toString());
    // The query has no order by, so the items are sorted before they are compared. Two orders
    // belong to 甲 and one to 丙, whose number is in Mobile; the order of 庚 must not appear.
    items.sort();
    QCOMPARE(items, (QStringList{QStringLiteral("瓷器"), QStringLiteral("纸张"), QStringLiteral("茶叶")}));
    // The customer query is untouched by the business query.
    QVERIFY(lookup.FindCaller(ParsePhoneNumber(QStringLiteral("13800138000"))).Status == LookupStatus::Found);
    // The model still has its rows after a customer lookup for another number, so the two queries
    // do not share a result.
    QCOMPARE(m->rowCount(), 3);
    QCOMPARE(error, QString());
}

void TestCallerLookup::failingCustomerQuery_data() { addProviderRows(); }

void TestCallerLookup::failingCustomerQuery()
{
    QFETCH(QString, provider);
    SKIP_WITHOUT_ODBC(provider);
    CCallerLookup lookup;
    CDataSourceSettings s =
        databaseSettings(provider, QStringLiteral("select Name from NoSuchTable where T='#NO#'"), texts({"姓名"}));
    s.BusinessQuery = QStringLiteral("select * from NoSuchOrders");
    lookup.OpenSource(s);
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(QStringLiteral("2161234567")));
    QCOMPARE(r.Status, LookupStatus::Failed);
    QVERIFY(r.Matches.isEmpty());
    QCOMPARE(r.Problem.Kind, ProblemKind::StatementFailed);
    // The caller of the lookup gets a general text, while the text of the database, which names
    // the table, goes to the log.
    QCOMPARE(r.Problem.Text, QStringLiteral("数据库操作失败!"));
    QByteArray log = dir_->read(QStringLiteral("PhoneLog202403.log"));
    // One line end for one failed statement; after the business query fails as well, the count is
    // 2.
    QCOMPARE(log.count("\r\n"), 1);
    QVERIFY2(log.contains("NoSuchTable"), log.constData());

    QString error;
    QVERIFY(!lookup.FindBusinessRecords(QStringLiteral("2161234567"), &error));
    // A failed query is left closed, so no rows of an earlier call can be taken for its result.
    QVERIFY(!lookup.BusinessQuery().IsOpen());
    QCOMPARE(error, QStringLiteral("数据库操作失败!"));
    QCOMPARE(dir_->read(QStringLiteral("PhoneLog202403.log")).count("\r\n"), 2);
}

void TestCallerLookup::unexpectedErrorInTheLookup()
{
    // Declared before the lookup that keeps a pointer to it, so it is destroyed after the lookup.
    ThrowingRunner runner;
    CCallerLookup lookup(&runner);
    lookup.OpenSource(databaseSettings(QStringLiteral("sqlite"), kCustomerQuery, texts({"姓名"})));
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(QStringLiteral("2161234567")));
    QCOMPARE(r.Status, LookupStatus::Failed);
    QVERIFY(r.Matches.isEmpty());
    // An exception from the runner is caught inside FindCaller and comes back as SourceProblem,
    // with a text that lacks the exclamation mark of a failed statement. The two can therefore be
    // told apart by kind and by text.
    QCOMPARE(r.Problem.Kind, ProblemKind::SourceProblem);
    QCOMPARE(r.Problem.Text, QStringLiteral("数据库操作失败"));
    // What went wrong is kept where the database's own failures are.
    const QByteArray log = dir_->read(QStringLiteral("PhoneLog202403.log"));
    QCOMPARE(log.count("\r\n"), 1);
    QVERIFY2(log.contains("no handles left"), log.constData());
}

void TestCallerLookup::openSourceCarriesDriverText()
{
    CCallerLookup lookup;
    CDataSourceSettings s = databaseSettings(QStringLiteral("sqlite"), kCustomerQuery, {});
    s.ConnectString = QStringLiteral("Provider=MSDASQL.1;User ID=sa;Password=x;Data Source=NoSuchSource");
    try {
        lookup.OpenSource(s);
        // QFAIL returns and does not throw, so the catch below cannot swallow it.
        QFAIL("no error");
    } catch (const Error &e) {
        // The wording is that of the ODBC driver manager and does not depend on the SQLite driver,
        // so the test needs no skip.
        QVERIFY2(e.message().contains(QLatin1String("Data source name not found")), qPrintable(e.message()));
    }
    // A lookup on the closed source fails the way a failing query does.
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(QStringLiteral("2161234567")));
    QCOMPARE(r.Status, LookupStatus::Failed);
    QCOMPARE(r.Problem.Kind, ProblemKind::StatementFailed);
    QCOMPARE(r.Problem.Text, QStringLiteral("数据库操作失败!"));
}

// Having no source is a state of its own and not a failed search: the status is NoSource, no match
// text is offered, and nothing is reported as a problem to the user.
void TestCallerLookup::noSource()
{
    CCallerLookup lookup;
    CDataSourceSettings s;
    s.Kind = DataSourceKind::None;
    lookup.OpenSource(s);
    QCOMPARE(lookup.Captions(), texts({"项    目", "", ""}));
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(QStringLiteral("2161234567")));
    QCOMPARE(r.Status, LookupStatus::NoSource);
    QVERIFY(r.Matches.isEmpty());
    QCOMPARE(lookup.NoMatchText(), QString());
    QVERIFY(!lookup.Source().LooksUp());
    QVERIFY(!lookup.Source().HasContacts());
    // Its business query is empty: running it fails like any failing statement.
    QVERIFY(lookup.Source().HasBusinessRecords());
    QString error;
    QVERIFY(!lookup.FindBusinessRecords(QStringLiteral("1"), &error));
    QCOMPARE(error, QStringLiteral("数据库操作失败!"));
}

void TestCallerLookup::addressBook()
{
    // Names the vCard file in the settings of the program directory. Both files have to be written
    // before OpenSource and the lookup, which find the address book through them.
    dir_->write(QStringLiteral("sysset.ini"),
                "[ADDRBOOK]\r\nPATH=" + QFile::encodeName(dir_->file(QStringLiteral("book.vcf"))) + "\r\n");
    dir_->write(QStringLiteral("book.vcf"),
                QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:王五\r\nORG:五金公司\r\nEMAIL:w@example.com\r\n"
                               "GENDER:M\r\nNOTE:老客户\r\nADR;TYPE=HOME:;;长安街1号;北京;;100000;中国\r\n"
                               "TEL;TYPE=CELL:13912345678\r\nEND:VCARD\r\n")
                    .toUtf8());
    CDataSourceSettings s;
    s.Kind = DataSourceKind::AddressBook;
    CCallerLookup lookup;
    lookup.OpenSource(s);
    QVERIFY(lookup.Source().HasContacts());
    QVERIFY(!lookup.Source().HasBusinessRecords());
    QCOMPARE(lookup.Captions().size(), 11);
    const CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(QStringLiteral("13912345678")));
    QCOMPARE(r.Status, LookupStatus::Found);
    QCOMPARE(r.Matches.size(), 1);
    const QStringList items = r.Matches[0].ItemTexts;
    // The items follow the eight address book captions one for one, and a detail the card lacks,
    // here the company address and the birthday, keeps its place as an empty text.
    QCOMPARE(items.size(), 8);
    QCOMPARE(items[0], QStringLiteral("王五"));
    QVERIFY2(items[1].contains(QStringLiteral("长安街1号")), qPrintable(items[1])); // home address
    QCOMPARE(items[2], QString());                                                  // no business address
    QCOMPARE(items[3], QStringLiteral("五金公司"));
    // GENDER:M of the card is turned into the Chinese word for male.
    QCOMPARE(items[4], QStringLiteral("男"));
    QCOMPARE(items[5], QString());
    QCOMPARE(items[6], QStringLiteral("w@example.com"));
    QCOMPARE(items[7], QStringLiteral("老客户"));
    QVERIFY(!r.Matches[0].EntryId.isEmpty());

    const CallerLookupResult none = lookup.FindCaller(ParsePhoneNumber(QStringLiteral("88888888")));
    QCOMPARE(none.Status, LookupStatus::NoneFound);
    // The text speaks of the address book where a database source speaks of the database, so it
    // has to follow the kind of source.
    QCOMPARE(lookup.NoMatchText(), QStringLiteral("通讯簿中没有对应来电的通讯资料信息！"));
}

// No test shows a window, and the item model needs no widgets, so an application object without a
// GUI is enough.
QTEST_GUILESS_MAIN(TestCallerLookup)
#include "tst_callerlookup.moc"
