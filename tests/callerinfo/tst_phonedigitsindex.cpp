/*
 * Checks that a customer lookup narrowed by the phone digits index gives the same rows, in the
 * same order, as the query run in full. Most tests fill a SQLite file from seeded random data or
 * open an Access sample, look numbers up through a DatabaseSource, and run the expanded full query
 * beside it on the same connection. A recording runner keeps the statement texts, and these show
 * which of the two ways was taken. Other tests change, remove or replace the file under an open
 * source, or destroy the source during a build, then check rows, build counts and the error log.
 * Over SQLite the index is built in the background, so a test prepares the source and waits for
 * the build before it demands a narrowed statement.
 */
#include "callerinfo/CallerLookup.h"
#include "callerinfo/DatabaseSource.h"
#include "callerinfo/PhoneDigitsIndex.h"
#include "callid/PhoneNumber.h"
#include "database/DatabaseErrorLog.h"
#include "database/DbQuery.h"
#include "database/QueryRunner.h"
#include "datasource/DataSourceSettings.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace quorix;
using namespace std::chrono_literals;

namespace {

// The macro must be a string literal, because it is joined to the path at compile time. The tests
// that need this file skip themselves when it is not there.
const QString kNwind = QStringLiteral(QUORIX_SOURCE_DIR "/../shared/testdata/nwind.mdb");
// A narrowed statement names its rows by id, and this piece of SQL gives it away. A query under
// test must not contain it itself, or a full run would be taken for a narrowed one.
const QString kNarrowed = QStringLiteral(".rowid in (");
// The conditions read Tel, Other and Fax. Mobile is selected but has no condition, and the
// business query tests rely on that difference.
const QString kCustomers = QStringLiteral("select ID, Name, Tel, Mobile from Cust b where  b.Tel like '%#NO#' or "
                                          "b.Other like '%#NO#' or b.Fax like '%#NO#' ");
// Only keeps a test that hangs from hanging for ever; no timing is tested.
constexpr std::chrono::milliseconds kBuildGuard = 120s;

// Runs the statements as the program does and keeps the last one.
class RecordingRunner final : public QueryRunner {
public:
    bool RunQuery(const QString &sql, DbQuery &query, QString *error) override
    {
        // Recorded before it runs, so a statement that fails is in the list too and the last entry
        // is the latest one tried.
        statements.append(sql);
        return QueryRunner::RunQuery(sql, query, error);
    }
    QStringList statements;
};

// The rows of the full query, as the lookup ran it before there was an index.
QList<QStringList> fullQueryRows(DbConnection &connection, const QString &query, const QString &number)
{
    // A query of its own, which does not go through the recording runner. A test can therefore
    // compare with the full rows first and still ask lastWasNarrowed() about the lookup before it.
    DbQuery q(&connection);
    q.SetSql(CCallerLookup::ExpandQuery(CCallerLookup::NumberMatchQuery(query, number), number));
    q.Open();
    QList<QStringList> rows;
    for (q.First(); !q.Eof(); q.Next())
        rows.append(q.RowTexts());
    return rows;
}

// One customer query over one connection, looked up through the index.
struct Lookup {
    Lookup(DbConnection &connection, const QString &query, const QString &businessQuery = QString())
        : customers(&connection), business(&connection),
          source(runner, customers, query, QStringList(8, QStringLiteral("x")), businessQuery)
    {}
    // Starts the index as the program does when it opens the source, and
    // waits until it is built.
    bool ready()
    {
        source.Prepare();
        // True does not mean that there is an index to use: the tests with a failing build or an
        // unsuitable table expect true here as well.
        return source.Index().WaitForBuilds(kBuildGuard);
    }
    QList<QStringList> find(const QString &number)
    {
        QList<CallerMatch> matches;
        CallerProblem problem;
        if (!source.Find(ParsePhoneNumber(number), &matches, &problem))
            qWarning("lookup failed: %s", qPrintable(problem.Text));
        QList<QStringList> rows;
        // These texts are compared with RowTexts() of the full query, so a match has to carry the
        // selected columns in the order of the select list.
        for (const CallerMatch &m : matches)
            rows.append(m.ItemTexts);
        return rows;
    }
    QList<QStringList> findBusiness(const QString &number)
    {
        QString error;
        // The call leaves its rows in the business query, which is then read from the first row
        // on. The customers query is not touched here.
        if (!source.FindBusinessRecords(number, business, &error))
            qWarning("business records failed: %s", qPrintable(error));
        QList<QStringList> rows;
        for (business.First(); !business.Eof(); business.Next())
            rows.append(business.RowTexts());
        return rows;
    }
    // Looks at the last statement recorded, whether it was for customers or for business records,
    // so ask right after the lookup in question. With nothing recorded the position is -1, value()
    // gives an empty string and the answer is false.
    bool lastWasNarrowed() const { return runner.statements.value(runner.statements.size() - 1).contains(kNarrowed); }

    // Members are built in the order they are declared and destroyed in reverse. The source is
    // handed the runner and the customer query, so both have to stand before it.
    RecordingRunner runner;
    DbQuery customers;
    DbQuery business;
    DatabaseSource source;
};

// Runs one statement outside the recording runner, so setting up tables or changing data does not
// count as the last lookup statement.
void exec(DbConnection &connection, const QString &sql)
{
    DbQuery q(&connection);
    q.SetSql(sql);
    q.Open();
}

QString digitsOf(const QString &text)
{
    QString d;
    for (const QChar c : text) {
        // isDigit() also accepts digits of other scripts, such as full-width ones; the second test
        // keeps 0 to 9 alone. "+86 (0)10 65881234" becomes "8601065881234", and a text without
        // digits becomes empty.
        if (c.isDigit() && c.unicode() < 128)
            d.append(c);
    }
    return d;
}

// Subscribers, each written in many ways, several times, and calls from them
// in the forms lines deliver; the same seed gives the same table.
class Generator {
public:
    // The constructor, stored() and call() draw from one random stream. The calls a test gets
    // therefore depend on the seed and on how many rows were filled before, and one more draw
    // anywhere shifts everything after it.
    explicit Generator(quint32 seed) : rng_(seed)
    {
        static const char *const areas[] = {"10", "20", "21", "22", "25", "311", "371", "512", "571", "755", "898"};
        for (int i = 0; i < 400; ++i) {
            // Eleven digits: a 1, a digit from 3 to 9, and nine more padded with zeros. A draw of
            // 0 for the first and 1012345 for the second gives 13001012345.
            mobiles_.append(
                QStringLiteral("1%1%2").arg(3 + pick(7)).arg(rng_.bounded(1000000000), 9, 10, QLatin1Char('0')));
            const QString area = QString::fromLatin1(areas[pick(std::size(areas))]);
            // A two-digit area gets eight local digits and a three-digit area seven, so area and
            // local number together make ten digits in both cases. The first local digit is 2 to
            // 9, so a local number does not begin with 0 or 1.
            const QString local = QStringLiteral("%1%2")
                                      .arg(2 + pick(8))
                                      .arg(rng_.bounded(area.size() == 2 ? 10000000 : 1000000),
                                           area.size() == 2 ? 7 : 6, 10, QLatin1Char('0'));
            fixed_.append({area, local});
        }
        // Two areas sharing one local number: a local call reaches both.
        fixed_.append({QStringLiteral("10"), QStringLiteral("65881234")});
        fixed_.append({QStringLiteral("21"), QStringLiteral("65881234")});
    }

    // Gives 0 to n - 1, so n must be at least 1.
    int pick(qsizetype n) { return int(rng_.bounded(quint32(n))); }

    // A stored value: text in one of the ways people write numbers, a
    // number, or something that is no phone number at all.
    QVariant stored()
    {
        // Out of ten values, on average one is NULL, one is junk, three are mobile numbers and
        // five are landline numbers.
        switch (pick(10)) {
        case 0:
            return QVariant(); // NULL
        case 1: {
            // Some of these have no digits, others are short numbers. Five of the short ones are
            // also in the list call() picks from, so a short call can meet a stored value that
            // equals it. The Chinese texts are why the choice is read as UTF-8.
            static const char *const junk[] = {"",    "无",   "n/a",   "--", "()",     "95555",
                                               "110", "1234", "10086", "+",  "转8001", "0"};
            return QString::fromUtf8(junk[pick(std::size(junk))]);
        }
        case 2:
        case 3:
        case 4:
            return mobileText(mobiles_[pick(mobiles_.size())]);
        default:
            const auto &[area, local] = fixed_[pick(fixed_.size())];
            return fixedText(area, local);
        }
    }

    QVariant mobileText(const QString &m)
    {
        switch (pick(11)) {
        case 0:
            // Eleven digits need the 64-bit type. The text columns turn the number into text when
            // it is inserted, while the column without a type keeps an integer.
            return m.toLongLong(); // a number, not a text
        case 1:
            return QLatin1Char('0') + m;
        case 2:
            return QStringLiteral("86") + m;
        case 3:
            return QStringLiteral("+86 ") + m;
        case 4:
            return QStringLiteral("0086") + m;
        case 5:
            // 13901012345 is written 139-0101-2345 here and with blanks in the next case.
            return m.left(3) + QLatin1Char('-') + m.mid(3, 4) + QLatin1Char('-') + m.mid(7);
        case 6:
            return m.left(3) + QLatin1Char(' ') + m.mid(3, 4) + QLatin1Char(' ') + m.mid(7);
        case 7:
            return QStringLiteral("(+86)") + m.left(3) + QLatin1Char('.') + m.mid(3);
        case 8:
            return m + QStringLiteral("-801"); // an extension: another number
        case 9:
            return m.mid(2); // the tail only: no match
        default:
            return m;
        }
    }

    QVariant fixedText(const QString &area, const QString &local)
    {
        // For area 10 and local number 65881234 the cases give, among others, 010-65881234,
        // (010)65881234, 861065881234, +86 (0)10 65881234 and 010.6588.1234.
        switch (pick(12)) {
        case 0:
            return QLatin1Char('0') + area + QLatin1Char('-') + local;
        case 1:
            return QStringLiteral("(0") + area + QLatin1Char(')') + local;
        case 2:
            return area + local;
        case 3:
            return QStringLiteral("86") + area + local;
        case 4:
            return QStringLiteral("+86 (0)") + area + QLatin1Char(' ') + local;
        case 5:
            return QStringLiteral("0086-") + area + QLatin1Char('-') + local;
        case 6:
            return local;
        case 7:
            // 01065881234 is stored as the number 1065881234.
            return (QLatin1Char('0') + area + local).toLongLong(); // loses its 0
        case 8:
            // The extension adds digits at the end: the value ends in 123 and no longer in the
            // subscriber's own digits.
            return QLatin1Char('0') + area + local + QStringLiteral("转123");
        case 9:
            return QLatin1Char('0') + area + QLatin1Char('.') + local.left(4) + QLatin1Char('.') + local.mid(4);
        case 10:
            // In a text column 1065881234 is stored as "1065881234.0". Its digits then end in an
            // extra 0, which a comparison of last digits has to cope with just as the full query
            // does.
            return (area + local).toDouble(); // a real: "….0" as text
        default:
            return QLatin1Char('0') + area + local;
        }
    }

    // A call: a known subscriber as a line delivers it, or a number nobody has.
    QString call()
    {
        // Out of twelve calls, on average three come from mobiles, three from landlines with their
        // area and two from landlines without it. The rest are short numbers, tails, foreign
        // numbers and random ones, one share each.
        switch (pick(12)) {
        case 0:
        case 1:
        case 2: {
            const QString &m = mobiles_[pick(mobiles_.size())];
            // The empty prefix stands twice, so that a third of these calls arrive as the bare
            // number.
            static const char *const prefixes[] = {"", "", "86", "0086", "+86 ", "0"};
            return QString::fromLatin1(prefixes[pick(std::size(prefixes))]) + m;
        }
        case 3:
        case 4:
        case 5: {
            const auto &[area, local] = fixed_[pick(fixed_.size())];
            static const char *const prefixes[] = {"0", "", "86", "0086", "860"};
            return QString::fromLatin1(prefixes[pick(std::size(prefixes))]) + area + local;
        }
        case 6:
        case 7:
            return fixed_[pick(fixed_.size())].second; // a local call
        case 8: {
            static const char *const shortOnes[] = {"110", "1234", "95555", "10086", "0", "86", "2", "801"};
            return QString::fromLatin1(shortOnes[pick(std::size(shortOnes))]);
        }
        case 9:
            return mobiles_[pick(mobiles_.size())].mid(2); // a tail
        case 10:
            return QStringLiteral("+44 20 7946 %1").arg(rng_.bounded(10000), 4, 10, QLatin1Char('0'));
        default:
            return QString::number(rng_.bounded(quint32(2000000000)));
        }
    }

private:
    QRandomGenerator rng_;
    QStringList mobiles_;
    QList<std::pair<QString, QString>> fixed_;
};

// The generated table: text columns, and one without a type that keeps
// numbers as numbers.
void fillCustomers(DbConnection &connection, Generator &g, int rows)
{
    DbQuery q(&connection);
    q.SetSql(QStringLiteral("create table Cust (ID integer primary key, Name text, Tel text, Mobile text, Fax text, "
                            "Other)"));
    q.Open();
    // Takes up the connection that DbConnection registered under this name, so the transaction and
    // the inserts run on it. The false keeps Qt from opening it here.
    QSqlDatabase db = QSqlDatabase::database(connection.connectionName(), false);
    // One transaction for the whole table. Without it SQLite would commit after each insert, which
    // is very slow for thousands of rows.
    QVERIFY(db.transaction());
    QSqlQuery insert(db);
    QVERIFY(insert.prepare(QStringLiteral("insert into Cust values (?, ?, ?, ?, ?, ?)")));
    // The IDs run from 1 to rows without a gap. Tests rely on this when they pick customers to
    // change or give orders to customers by number.
    for (int i = 1; i <= rows; ++i) {
        insert.addBindValue(i);
        insert.addBindValue(QStringLiteral("客户%1").arg(i));
        // The four values go to Tel, Mobile, Fax and Other, in the order of the create statement.
        for (int c = 0; c < 4; ++c)
            insert.addBindValue(g.stored());
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
    }
    QVERIFY(db.commit());
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. init() and cleanup() run around each of those rows, so no row sees the
// file or the connection of another.
class TestPhoneDigitsIndex : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void narrowsOnlyWhatItReads_data();
    void narrowsOnlyWhatItReads();
    void sameRowsAsFullQueryInSqlite_data();
    void sameRowsAsFullQueryInSqlite();
    void sameRowsAsFullQueryInAccessFile_data();
    void sameRowsAsFullQueryInAccessFile();
    void tablesTheIndexCannotNameRunInFull_data();
    void tablesTheIndexCannotNameRunInFull();
    void followsChangedSqliteFile();
    void lookupsRightAfterChangesGiveFullQueryRows_data();
    void lookupsRightAfterChangesGiveFullQueryRows();
    void sourceDestroyedWhileBuilding();
    void buildThatFailsIsReportedOnce_data();
    void buildThatFailsIsReportedOnce();
    void followsChangedAccessFile();
    void businessNarrowsOnlyWhatItReads_data();
    void businessNarrowsOnlyWhatItReads();
    void sameBusinessRowsAsFullQuery_data();
    void sameBusinessRowsAsFullQuery();

private:
    DbConnection &sqlite();
    std::unique_ptr<test::TempProgramDir> dir_;
    std::unique_ptr<DbConnection> connection_;
};

void TestPhoneDigitsIndex::init() { dir_ = std::make_unique<test::TempProgramDir>(); }

void TestPhoneDigitsIndex::cleanup()
{
    // The connection goes first: it holds a file in the directory open, and some systems refuse to
    // delete an open file.
    connection_.reset();
    dir_.reset();
}

DbConnection &TestPhoneDigitsIndex::sqlite()
{
    const QString path = dir_->file(QStringLiteral("customers.db"));
    // SQLite takes an empty file for a new database without tables. Opening for writing alone also
    // cuts off anything the file held.
    QFile(path).open(QIODevice::WriteOnly);
    connection_ = std::make_unique<DbConnection>();
    connection_->Open(QStringLiteral("Provider=SQLite;Data Source=") + path);
    // The reference is good until cleanup() or the next call of this method, as both replace or
    // drop the connection.
    return *connection_;
}

void TestPhoneDigitsIndex::narrowsOnlyWhatItReads_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("narrows");
    QTest::newRow("wizard form") << "select Name, Addr from Cust b where  b.Tel like '%#NO#' or b.Mobile like '%#NO#' "
                                 << true;
    // The placeholder in small letters and the closing semicolon must be accepted too.
    QTest::newRow("no alias, table named") << "SELECT * FROM Cust WHERE Cust.Tel LIKE '%#no#';" << true;
    QTest::newRow("bare column, as") << "select Name from Cust as c where Tel like '%#NO#'" << true;
    // SQLite accepts names in double quotes, square brackets and backquotes, and all three styles
    // are mixed here.
    QTest::newRow("quoted names") << "select \"Name\" from [Cust] x where \"x\".\"Tel\" like '%#NO#' OR `Fax` like "
                                     "'%#NO#'"
                                  << true;
    // From here on the queries must be refused. Refusing one costs speed alone, since it can still
    // run in full, while accepting one that was misread could lose rows.
    QTest::newRow("not like") << "select Name from Cust b where b.Tel not like '%#NO#'" << false;
    QTest::newRow("and") << "select Name from Cust b where b.Tel like '%#NO#' and b.Fax like '%#NO#'" << false;
    QTest::newRow("another condition") << "select Name from Cust b where b.Tel like '%#NO#' or b.ID = 3" << false;
    // This means the same as the accepted form without brackets, yet it is refused: a customer
    // query has to be a flat row of conditions joined by "or".
    QTest::newRow("brackets") << "select Name from Cust b where (b.Tel like '%#NO#' or b.Fax like '%#NO#')" << false;
    QTest::newRow("other table's column") << "select Name from Cust b where c.Tel like '%#NO#'" << false;
    // Once a table has an alias, SQL knows it by the alias alone, so Cust.Tel names nothing here.
    QTest::newRow("table named beside its alias") << "select Name from Cust b where Cust.Tel like '%#NO#'" << false;
    QTest::newRow("join") << "select Name from Cust b, Orders a where b.Tel like '%#NO#'" << false;
    QTest::newRow("subquery") << "select Name from Cust b where b.Tel like '%#NO#' or b.ID in (select 1)" << false;
    QTest::newRow("union") << "select Name from Cust b where b.Tel like '%#NO#' union select Name from Cust" << false;
    QTest::newRow("comment") << "select Name from Cust b where b.Tel like '%#NO#' -- or b.Fax like '%#NO#'" << false;
    QTest::newRow("order") << "select Name from Cust b where b.Tel like '%#NO#' order by Name" << false;
    QTest::newRow("schema") << "select Name from main.Cust b where b.Tel like '%#NO#'" << false;
    // A fixed pattern does not depend on the caller's number, so there is nothing to look up.
    QTest::newRow("plain like") << "select Name from Cust b where b.Tel like '%123'" << false;
    QTest::newRow("no condition") << "select Name from Cust" << false;
}

void TestPhoneDigitsIndex::narrowsOnlyWhatItReads()
{
    QFETCH(QString, query);
    QFETCH(bool, narrows);
    // No connection is given, so the answer comes from the text of the query alone. Whether the
    // table itself suits the index is a later question, tested in
    // tablesTheIndexCannotNameRunInFull().
    QCOMPARE(PhoneDigitsIndex(query).Narrows(), narrows);
}

void TestPhoneDigitsIndex::sameRowsAsFullQueryInSqlite_data()
{
    QTest::addColumn<QString>("query");
    // Qt Test wants exactly the declared type in each row, hence the u behind the seeds.
    QTest::addColumn<quint32>("seed");
    QTest::newRow("wizard form, three columns")
        << "select ID, Name, Tel, Mobile, Fax from Cust b where  b.Tel like '%#NO#' or b.Mobile like '%#NO#' or "
           "b.Fax like '%#NO#' "
        << 20261216u;
    // Other has no type and holds integers and reals as they were inserted, so the index must read
    // their digits the way the like condition sees them as text.
    QTest::newRow("numbers kept as numbers") << "select * from Cust where Other like '%#NO#' or Tel like '%#NO#'" << 7u;
    QTest::newRow("quoted, one column") << "select \"ID\", [Name] from \"Cust\" where \"Cust\".[Mobile] like '%#NO#'"
                                        << 99u;
}

// Random customers and calls: the index must never lose a row the full query
// finds, nor change their order.
void TestPhoneDigitsIndex::sameRowsAsFullQueryInSqlite()
{
    QFETCH(QString, query);
    QFETCH(quint32, seed);
    DbConnection &connection = sqlite();
    Generator g(seed);
    fillCustomers(connection, g, 3000);
    Lookup lookup(connection, query);
    QVERIFY(lookup.source.Index().Narrows());
    QVERIFY(lookup.ready());
    // Two empty lists are equal as well, so the comparison proves something only if enough calls
    // find somebody. These counters measure that.
    int found = 0;
    int several = 0;
    for (int i = 0; i < 400; ++i) {
        const QString number = g.call();
        const QList<QStringList> narrowed = lookup.find(number);
        // This holds for the numbers nobody has and for calls of one digit too: they must also run
        // a narrowed statement, not fall back to the full query.
        QVERIFY2(lookup.lastWasNarrowed(), qPrintable(number));
        QCOMPARE(narrowed, fullQueryRows(connection, query, number));
        found += narrowed.isEmpty() ? 0 : 1;
        several += narrowed.size() > 1 ? 1 : 0;
    }
    // The calls reach customers, some of them more than one.
    QVERIFY2(found > 100, qPrintable(QString::number(found)));
    QVERIFY2(several > 10, qPrintable(QString::number(several)));
    // 400 lookups over unchanged data share the one build made by ready().
    QCOMPARE(lookup.source.Index().Statistics().Builds, 1);
}

void TestPhoneDigitsIndex::sameRowsAsFullQueryInAccessFile_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("phones");
    QTest::newRow("customers, wizard form")
        << "select CompanyName, ContactName from Customers b where  b.Phone like '%#NO#' or b.Fax like '%#NO#' "
        << "select Phone, Fax from Customers";
    QTest::newRow("suppliers, no alias") << "select * from Suppliers where Phone like '%#NO#' or Fax like '%#NO#'"
                                         << "select Phone, Fax from Suppliers";
    QTest::newRow("employees") << "select LastName from Employees e where e.HomePhone like '%#NO#'"
                               << "select HomePhone from Employees";
}

// Every number of the sample, whole and cut down, and numbers nobody has.
void TestPhoneDigitsIndex::sameRowsAsFullQueryInAccessFile()
{
    QFETCH(QString, query);
    QFETCH(QString, phones);
    // The sample is not required for the test run, so a missing file skips the test and does not
    // fail it.
    if (!QFileInfo::exists(kNwind))
        QSKIP(qPrintable(QStringLiteral("the Northwind sample is missing: put nwind.mdb at %1").arg(kNwind)));
    connection_ = std::make_unique<DbConnection>();
    connection_->Open(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + kNwind);
    QStringList numbers{QStringLiteral("1234"), QStringLiteral("13901012345"), QStringLiteral("5554729")};
    DbQuery q(connection_.get());
    q.SetSql(phones);
    q.Open();
    for (q.First(); !q.Eof(); q.Next()) {
        for (const QString &value : q.RowTexts()) {
            // For 030-0074321 the digits are 0300074321. The list then gets the text itself,
            // 300074321 without the leading zero, the last seven digits 0074321, and 860300074321.
            // An empty phone field adds an empty text and a bare 86.
            const QString d = digitsOf(value);
            numbers << value << d.mid(1) << d.right(7) << QStringLiteral("86") + d;
        }
    }
    numbers.removeDuplicates();
    // ready() is not called on purpose: over an Access file the first lookup is already expected
    // to be narrowed.
    Lookup lookup(*connection_, query);
    int found = 0;
    for (const QString &number : std::as_const(numbers)) {
        const QList<QStringList> narrowed = lookup.find(number);
        // An empty phone field leaves a number without digits in the list. It has nothing to
        // narrow by, so either way is allowed for it, but its rows are still compared.
        QVERIFY2(lookup.lastWasNarrowed() || digitsOf(number).isEmpty(), qPrintable(number));
        QCOMPARE(narrowed, fullQueryRows(*connection_, query, number));
        found += narrowed.isEmpty() ? 0 : 1;
    }
    QVERIFY2(found > 10, qPrintable(QString::number(found)));
}

void TestPhoneDigitsIndex::tablesTheIndexCannotNameRunInFull_data()
{
    QTest::addColumn<QStringList>("schema");
    QTest::addColumn<QString>("query");
    // The rows a call from 65881234 must find; -1 means that the lookup itself must fail. In the
    // last case kMaxCandidates rows are added to the two that already match, which gives
    // kMaxCandidates + 2.
    QTest::addColumn<int>("rows");
    // A call from 65881234 matches customers 1 and 2, with and without the area code. The mobile
    // number and the NULL do not match.
    const QStringList fill{QStringLiteral("create table Cust (ID integer primary key, Tel text)"),
                           QStringLiteral("insert into Cust values (1, '010-65881234'), (2, '65881234'), "
                                          "(3, '13901012345'), (4, null)")};
    // A view has no row ids of its own by which a statement could name its rows.
    QTest::newRow("view") << (fill + QStringList{QStringLiteral("create view People as select * from Cust")})
                          << "select ID from People b where b.Tel like '%#NO#'" << 2;
    QTest::newRow("no rowid")
        << QStringList{QStringLiteral("create table Cust (ID integer primary key, Tel text) without rowid"), fill[1]}
        << "select ID from Cust b where b.Tel like '%#NO#'" << 2;
    // A column with this name hides SQLite's own row id. Both rows hold 7 in it, so naming rows by
    // it could not tell them apart.
    QTest::newRow("column called rowid")
        << QStringList{QStringLiteral("create table Cust (ID integer, Tel text, rowid integer)"),
                       QStringLiteral("insert into Cust values (1, '010-65881234', 7), (2, '65881234', 7)")}
        << "select ID from Cust b where b.Tel like '%#NO#'" << 2;
    // The table has no Phone column, so the full query fails as well and the lookup reports a
    // problem.
    QTest::newRow("unknown column") << fill << "select ID from Cust b where b.Phone like '%#NO#'" << -1;
    // More rows with the same last digits than a statement should name.
    QTest::newRow("too many alike") << (fill + QStringList{QStringLiteral(
                                                               "insert into Cust (Tel) with recursive n(i) as (select "
                                                               "1 union all select i + 1 from n where i < %1) "
                                                               "select '021-6588 1234' from n")
                                                               .arg(PhoneDigitsIndex::kMaxCandidates)})
                                    << "select ID from Cust b where b.Tel like '%#NO#'"
                                    << int(PhoneDigitsIndex::kMaxCandidates) + 2;
}

void TestPhoneDigitsIndex::tablesTheIndexCannotNameRunInFull()
{
    QFETCH(QStringList, schema);
    QFETCH(QString, query);
    QFETCH(int, rows);
    DbConnection &connection = sqlite();
    DbQuery q(&connection);
    for (const QString &sql : schema) {
        q.SetSql(sql);
        q.Open();
    }
    Lookup lookup(connection, query);
    QVERIFY(lookup.ready());
    QList<CallerMatch> matches;
    CallerProblem problem;
    const bool ok = lookup.source.Find(ParsePhoneNumber(u"65881234"), &matches, &problem);
    QCOMPARE(ok, rows >= 0);
    QCOMPARE(matches.size(), std::max(rows, 0));
    // Joins the statements of the whole lookup, so a narrowed attempt before the full query would
    // be noticed too.
    QVERIFY(!lookup.runner.statements.join(QLatin1Char('\n')).contains(kNarrowed));
    // Nothing failed: there is nothing to tell.
    QCOMPARE(lookup.source.Index().Statistics().FailedBuilds, 0);
}

void TestPhoneDigitsIndex::followsChangedSqliteFile()
{
    DbConnection &connection = sqlite();
    DbQuery q(&connection);
    for (const char *sql : {"create table Cust (ID integer primary key, Name text, Tel text)",
                            "insert into Cust values (1, 'a', '010-65881234'), (2, 'b', '13901012345')"}) {
        q.SetSql(QString::fromUtf8(sql));
        q.Open();
    }
    const QString query = QStringLiteral("select Name from Cust b where b.Tel like '%#NO#'");
    Lookup lookup(connection, query);
    QVERIFY(lookup.ready());
    QCOMPARE(lookup.find(QStringLiteral("13901012345")), QList<QStringList>{{QStringLiteral("b")}});
    QVERIFY(lookup.lastWasNarrowed());
    QCOMPARE(lookup.find(QStringLiteral("13800138000")), QList<QStringList>());
    // Both lookups were answered from the build that ready() waited for.
    QCOMPARE(lookup.source.Index().Statistics().Builds, 1);

    // Another program writes the file: a new customer, and b's new number.
    {
        DbConnection other;
        other.Open(QStringLiteral("Provider=SQLite;Data Source=") + dir_->file(QStringLiteral("customers.db")));
        DbQuery w(&other);
        for (const char *sql : {"insert into Cust values (3, 'c', '138-0013-8000')",
                                "update Cust set Tel = '+86 139 0101 2346' where ID = 2"}) {
            w.SetSql(QString::fromUtf8(sql));
            w.Open();
        }
    }
    // The index of the old data is not used: the full query answers until
    // the new one is built, then the index again.
    QCOMPARE(lookup.find(QStringLiteral("13800138000")), QList<QStringList>{{QStringLiteral("c")}});
    QVERIFY(!lookup.lastWasNarrowed());
    // Nothing here calls Prepare() again: the lookup above saw that the data had changed and
    // started the new build, which is what is waited for.
    QVERIFY(lookup.source.Index().WaitForBuilds(kBuildGuard));
    QCOMPARE(lookup.find(QStringLiteral("13901012346")), QList<QStringList>{{QStringLiteral("b")}});
    QCOMPARE(lookup.find(QStringLiteral("13901012345")), QList<QStringList>());
    QVERIFY(lookup.lastWasNarrowed());
    // One build for the old data and one for the new, although several lookups ran in between.
    QCOMPARE(lookup.source.Index().Statistics().Builds, 2);

    // This connection's own writes count too.
    q.SetSql(QStringLiteral("delete from Cust where ID = 3"));
    q.Open();
    QCOMPARE(lookup.find(QStringLiteral("13800138000")), QList<QStringList>());
    QVERIFY(!lookup.lastWasNarrowed());
    QVERIFY(lookup.source.Index().WaitForBuilds(kBuildGuard));
    // With customer 3 gone no row is left for this number, and the narrowed statement still runs
    // and returns nothing.
    QCOMPARE(lookup.find(QStringLiteral("13800138000")), QList<QStringList>());
    QVERIFY(lookup.lastWasNarrowed());
    QCOMPARE(lookup.source.Index().Statistics().Builds, 3);
}

void TestPhoneDigitsIndex::lookupsRightAfterChangesGiveFullQueryRows_data()
{
    QTest::addColumn<QString>("journal");
    QTest::newRow("rollback journal") << "delete";
    QTest::newRow("write-ahead log") << "wal";
}

// An office edits its customers all day: whatever another program has just
// written, the lookup gives what the full query gives, and the index
// catches up once the writing stops.
void TestPhoneDigitsIndex::lookupsRightAfterChangesGiveFullQueryRows()
{
    QFETCH(QString, journal);
    DbConnection &connection = sqlite();
    // Set before the table is filled. SQLite stores the write-ahead mode in the file, so the
    // second connection uses it too. In that mode new commits first go to a separate log, and the
    // main file can stay unchanged after a write.
    exec(connection, QStringLiteral("pragma journal_mode = ") + journal);
    Generator g(4242);
    fillCustomers(connection, g, 3000);
    const QString query = QStringLiteral("select ID, Name, Tel, Mobile from Cust b where b.Tel like '%#NO#' or "
                                         "b.Mobile like '%#NO#' or b.Other like '%#NO#'");
    Lookup lookup(connection, query);
    QVERIFY(lookup.ready());
    DbConnection other;
    other.Open(QStringLiteral("Provider=SQLite;Data Source=") + dir_->file(QStringLiteral("customers.db")));
    QSqlDatabase db = QSqlDatabase::database(other.connectionName(), false);
    QRandomGenerator rng(17);
    int narrowedAfterCatchUp = 0;
    for (int round = 0; round < 40; ++round) {
        // A few customers change their numbers, one is added, one leaves.
        QVERIFY(db.transaction());
        QSqlQuery w(db);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(w.prepare(QStringLiteral("update Cust set Tel = ?, Mobile = ? where ID = ?")));
            w.addBindValue(g.stored());
            w.addBindValue(g.stored());
            // Picks an ID from 1 to 3000. The customer may have been deleted in an earlier round;
            // the update then changes no row, which is no error.
            w.addBindValue(1 + rng.bounded(3000));
            QVERIFY2(w.exec(), qPrintable(w.lastError().text()));
        }
        // Without an ID SQLite gives the next free one, which starts at 3001. The new customers
        // are therefore outside the range the updates and deletes pick from.
        QVERIFY(w.prepare(QStringLiteral("insert into Cust (Name, Tel, Mobile) values ('新', ?, ?)")));
        w.addBindValue(g.stored());
        w.addBindValue(g.stored());
        QVERIFY2(w.exec(), qPrintable(w.lastError().text()));
        QVERIFY(w.exec(QStringLiteral("delete from Cust where ID = %1").arg(1 + rng.bounded(3000))));
        // Resets the last statement, so that none is still active when the transaction commits.
        w.finish();
        QVERIFY(db.commit());
        // There is no wait here, so a lookup may be narrowed or run in full. Only the rows have to
        // agree.
        for (int i = 0; i < 5; ++i) {
            const QString number = g.call();
            QCOMPARE(lookup.find(number), fullQueryRows(connection, query, number));
        }
        // True in rounds 7, 15, 23, 31 and 39. In the other rounds new writes may come while a
        // build is still running.
        if (round % 8 == 7) {
            QVERIFY(lookup.source.Index().WaitForBuilds(kBuildGuard));
            for (int i = 0; i < 5; ++i) {
                const QString number = g.call();
                QCOMPARE(lookup.find(number), fullQueryRows(connection, query, number));
                narrowedAfterCatchUp += lookup.lastWasNarrowed() ? 1 : 0;
            }
        }
    }
    // Once the writing stops, the index for the current data is there.
    QVERIFY(lookup.source.Index().WaitForBuilds(kBuildGuard));
    QCOMPARE(lookup.find(QStringLiteral("13800138000")),
             fullQueryRows(connection, query, QStringLiteral("13800138000")));
    QVERIFY(lookup.lastWasNarrowed());
    QVERIFY2(narrowedAfterCatchUp > 0, qPrintable(QString::number(narrowedAfterCatchUp)));
    QCOMPARE(lookup.source.Index().Statistics().FailedBuilds, 0);
}

// The source goes (settings changed, program closed) while its index is
// being built over a large table: the build stops, nothing is left behind.
void TestPhoneDigitsIndex::sourceDestroyedWhileBuilding()
{
    DbConnection &connection = sqlite();
    exec(connection, QStringLiteral("create table Cust (ID integer primary key, Name text, Tel text, Mobile text)"));
    // Customer i gets the phone 010- followed by 60000000 + i, and the mobile 139 followed by i in
    // eight digits. Customer 7 has 13900000007, the number looked up below.
    exec(connection, QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < 200000) "
                                    "insert into Cust select i, 'n' || i, '010-' || (60000000 + i), "
                                    "'139' || printf('%08d', i) from n"));
    const QString query = QStringLiteral("select Name from Cust b where b.Tel like '%#NO#' or b.Mobile like '%#NO#'");
    // These three stand outside the block because the observer uses them by reference and can
    // still be running while the Lookup is being destroyed.
    QSemaphore building;
    std::atomic<int> batchesAfterStop{0};
    std::atomic<bool> sawStop{false};
    {
        Lookup lookup(connection, query);
        // Set before Prepare(), so that the first batch of the build already meets it.
        lookup.source.Index().SetBatchObserver([&](const std::atomic<bool> &stop) {
            if (stop) {
                // The first call waits until the stop, so any further call arrives here. The count
                // must stay 0: no batch may be read after the build was told to stop.
                ++batchesAfterStop;
                return;
            }
            building.release();
            // Holds the build in the middle of the table until it is told to stop.
            stop.wait(false);
            sawStop = true;
        });
        // Called directly, not through ready(), which would wait for a build that the observer is
        // holding.
        lookup.source.Prepare();
        // Returns once the observer has been entered, so from here on the build is surely under
        // way and cannot finish by itself.
        QVERIFY(building.tryAcquire(1, int(kBuildGuard.count())));
        // The lookup meanwhile runs the full query.
        QCOMPARE(lookup.find(QStringLiteral("13900000007")), QList<QStringList>{{QStringLiteral("n7")}});
        QVERIFY(!lookup.lastWasNarrowed());
    }
    // Read straight after the block. It is set on the way out of the observer, so the destructor
    // must have both stopped the build and waited for it.
    QVERIFY(sawStop);
    QCOMPARE(batchesAfterStop.load(), 0);
}

void TestPhoneDigitsIndex::buildThatFailsIsReportedOnce_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("file removed") << false;
    QTest::newRow("another file put in its place") << true;
}

// The program's connection still reads the file it opened; a second
// connection cannot open that file any more: the build fails, says so in the
// database error log once, and the full query goes on answering.
void TestPhoneDigitsIndex::buildThatFailsIsReportedOnce()
{
    QFETCH(bool, replaced);
    DbConnection &connection = sqlite();
    exec(connection, QStringLiteral("create table Cust (ID integer primary key, Name text, Tel text)"));
    exec(connection, QStringLiteral("insert into Cust values (1, 'a', '010-65881234'), (2, 'b', '13901012345')"));
    const QString file = dir_->file(QStringLiteral("customers.db"));
    const QString query = QStringLiteral("select Name from Cust b where b.Tel like '%#NO#'");
    Lookup lookup(connection, query);
    // Removed before the first Prepare(), so the build itself meets the missing file. On Unix-like
    // systems the open connection goes on reading a file whose name is gone.
    QVERIFY(QFile::remove(file));
    if (replaced) {
        DbConnection other;
        // The new file holds the same number under another ID and name. If the index or the answer
        // came from it, the lookup would give "z", or would name row 7 that the opened file does
        // not have; "b" must come back.
        QFile(file).open(QIODevice::WriteOnly);
        other.Open(QStringLiteral("Provider=SQLite;Data Source=") + file);
        exec(other, QStringLiteral("create table Cust (ID integer primary key, Name text, Tel text)"));
        exec(other, QStringLiteral("insert into Cust values (7, 'z', '13901012345')"));
    }
    QVERIFY(lookup.ready());
    const QList<QStringList> b{{QStringLiteral("b")}};
    // Three lookups at an unchanged version must not start the build again, as the count of
    // failures below shows.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(lookup.find(QStringLiteral("13901012345")), b);
        QVERIFY(!lookup.lastWasNarrowed());
    }
    // The version moves (SQLite lets this connection write no more than a
    // table of its own to a moved file): the next build fails the same
    // way, and is not written again.
    exec(connection, QStringLiteral("create temp table Scratch (x)"));
    exec(connection, QStringLiteral("insert into Scratch values (1)"));
    // This lookup sees the moved version and starts the second build, still answering from the
    // full query.
    QCOMPARE(lookup.find(QStringLiteral("13901012345")), b);
    QVERIFY(lookup.source.Index().WaitForBuilds(kBuildGuard));
    QCOMPARE(lookup.find(QStringLiteral("13901012345")), b);
    QVERIFY(!lookup.lastWasNarrowed());
    const PhoneDigitsIndex::Figures f = lookup.source.Index().Statistics();
    QCOMPARE(f.Builds, 0);
    // One failure from ready() and one after the version moved.
    QCOMPARE(f.FailedBuilds, 2);
    QVERIFY2(f.LastFailure.contains(QFileInfo(file).fileName()), qPrintable(f.LastFailure));
    // The log is looked for in the temporary program directory, which is new for each row, so its
    // line count starts at zero.
    const QByteArray log = dir_->read(QFileInfo(DatabaseErrorLog().path()).fileName());
    // One line end means one entry, although two builds have failed.
    QCOMPARE(log.count("\r\n"), 1);
}

void TestPhoneDigitsIndex::followsChangedAccessFile()
{
    if (!QFileInfo::exists(kNwind))
        QSKIP(qPrintable(QStringLiteral("the Northwind sample is missing: put nwind.mdb at %1").arg(kNwind)));
    const QString file = dir_->file(QStringLiteral("customers.mdb"));
    QVERIFY(QFile::copy(kNwind, file));
    // The copy takes over the permissions of the sample, which may be read-only, and the test has
    // to write to it later.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    connection_ = std::make_unique<DbConnection>();
    connection_->Open(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file);
    const QString query = QStringLiteral("select CompanyName from Customers b where b.Phone like '%#NO#'");
    Lookup lookup(*connection_, query);
    const QList<QStringList> alfreds{{QStringLiteral("Alfreds Futterkiste")}};
    // 030-0074321 without its leading zero. As in the other Access test there is no wait before a
    // narrowed lookup is expected.
    QCOMPARE(lookup.find(QStringLiteral("300074321")), alfreds);
    QVERIFY(lookup.lastWasNarrowed());

    // Another program changes the last digit of the number in place.
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray all = f.readAll();
        // The number must be in the file exactly once, or the change below could hit a different
        // copy of the text.
        QCOMPARE(all.count("030-0074321"), 1);
        // The text has eleven characters, so offset 10 is its last digit, and 030-0074321 becomes
        // 030-0074329. Replacing one byte leaves the file's layout and size alone, so the size
        // cannot tell that something changed.
        QVERIFY(f.seek(all.indexOf("030-0074321") + 10));
        QCOMPARE(f.write("9"), qint64(1));
    }
    // The first lookup after the change must already give the new data, without a full query or a
    // wait in between as with SQLite.
    QCOMPARE(lookup.find(QStringLiteral("300074321")), QList<QStringList>());
    QCOMPARE(lookup.find(QStringLiteral("300074329")), alfreds);
    QVERIFY(lookup.lastWasNarrowed());
    // One build for each state of the file.
    QCOMPARE(lookup.source.Index().Statistics().Builds, 2);
}

void TestPhoneDigitsIndex::businessNarrowsOnlyWhatItReads_data()
{
    QTest::addColumn<QString>("business");
    QTest::addColumn<bool>("narrows");
    // Each pair names a column of the business table first and the customer column it relates to
    // second. CompleteBusinessQuery() then adds the conditions taken from the customer query.
    const QString wizard = BusinessQueryText(QStringLiteral("Orders"), QStringLiteral("Cust"),
                                             {{QStringLiteral("CustID"), QStringLiteral("ID")}});
    QTest::newRow("wizard form") << CompleteBusinessQuery(wizard, kCustomers) << true;
    QTest::newRow("two relations") << CompleteBusinessQuery(
                                          BusinessQueryText(QStringLiteral("Orders"), QStringLiteral("Cust"),
                                                            {{QStringLiteral("CustID"), QStringLiteral("ID")},
                                                             {QStringLiteral("CustName"), QStringLiteral("Name")}}),
                                          kCustomers)
                                   << true;
    QTest::newRow("relation the other way round")
        << "select a.* from Orders a, Cust b where b.ID = a.CustID and (b.Tel like '%#NO#' or b.Fax like '%#NO#')"
        << true;
    // The order of the two tables does not matter, as long as one is the table of the customer
    // query.
    QTest::newRow("customer table first")
        << "select a.* from Cust b, Orders a where a.CustID=b.ID and ( b.Tel like '%#NO#' )" << true;
    // Without a relation each matching customer would be paired with all the orders.
    QTest::newRow("no relation") << "select a.* from Orders a, Cust b where ( b.Tel like '%#NO#' )" << false;
    // Both sides belong to Orders, so nothing ties an order to a customer.
    QTest::newRow("relation inside one table")
        << "select a.* from Orders a, Cust b where a.CustID=a.OrderID and ( b.Tel like '%#NO#' )" << false;
    QTest::newRow("condition on the business table")
        << "select a.* from Orders a, Cust b where a.CustID=b.ID and ( a.Tel like '%#NO#' )" << false;
    // Cust has this column, but kCustomers puts no condition on it, so its digits are not in the
    // index.
    QTest::newRow("column the customer query does not read")
        << "select a.* from Orders a, Cust b where a.CustID=b.ID and ( b.Mobile like '%#NO#' )" << false;
    QTest::newRow("another customer table")
        << "select a.* from Orders a, People b where a.CustID=b.ID and ( b.Tel like '%#NO#' )" << false;
    // With "or" an order counts as soon as its relation holds, whatever the number is, so naming
    // the matching customers would lose rows.
    QTest::newRow("or beside the relation")
        << "select a.* from Orders a, Cust b where a.CustID=b.ID or ( b.Tel like '%#NO#' )" << false;
    QTest::newRow("another condition")
        << "select a.* from Orders a, Cust b where a.CustID=b.ID and a.Amount > 0 and ( b.Tel like '%#NO#' )" << false;
    // It means the same as the accepted form, but a join written this way is not read and runs in
    // full.
    QTest::newRow("join") << "select a.* from Orders a join Cust b on a.CustID=b.ID where ( b.Tel like '%#NO#' )"
                          << false;
    QTest::newRow("order") << CompleteBusinessQuery(wizard, kCustomers) + QStringLiteral(" order by a.OrderID")
                           << false;
    QTest::newRow("comment") << "select a.* from Orders a, Cust b where a.CustID=b.ID and ( b.Tel like '%#NO#' ) --"
                             << false;
    QTest::newRow("subquery") << "select a.* from Orders a, Cust b where a.CustID=b.ID and ( b.Tel like '%#NO#' or "
                                 "b.ID in (select 1) )"
                              << false;
    // The third table repeats each row once per customer, even though no condition mentions it.
    QTest::newRow("three tables")
        << "select a.* from Orders a, Cust b, Cust c where a.CustID=b.ID and ( b.Tel like '%#NO#' )" << false;
    QTest::newRow("none") << QString() << false;
}

void TestPhoneDigitsIndex::businessNarrowsOnlyWhatItReads()
{
    QFETCH(QString, business);
    QFETCH(bool, narrows);
    QCOMPARE(PhoneDigitsIndex(kCustomers, business).NarrowsBusiness(), narrows);
    // Whatever the business query looks like, a customer query without a phone condition gives no
    // digits to narrow it by.
    QVERIFY(!PhoneDigitsIndex(QStringLiteral("select Name from Cust"), business).NarrowsBusiness());
}

void TestPhoneDigitsIndex::sameBusinessRowsAsFullQuery_data()
{
    QTest::addColumn<QString>("orders");   // the relation column's declaration
    QTest::addColumn<QString>("value");    // an SQL expression for a customer's ID i, or null
    QTest::addColumn<QString>("customer"); // the customer column it relates to
    QTest::addColumn<QString>("extra");    // run after filling
    QTest::addColumn<bool>("narrowed");
    QTest::newRow("integer ID") << "CustID integer"
                                << "i"
                                << "ID" << QString() << true;
    // IDs 4, 5, 6 and 7 are written " 4", "5.0", "06" and "7". SQLite compares them with the
    // integer ID as numbers, so they all match, and the narrowed query must not lose those a
    // comparison of texts would miss.
    QTest::newRow("IDs written as text")
        << "CustID text"
        << "case i % 4 when 0 then ' ' || i when 1 then i || '.0' when 2 then '0' || i else '' || i end"
        << "ID" << QString() << true;
    // ID 3 is stored as the text "3", 4 as the real 4.0 and 5 as an integer, because a column
    // without a type keeps each value as it is.
    QTest::newRow("IDs without a type, some text") << "CustID"
                                                   << "case i % 3 when 0 then '' || i when 1 then i * 1.0 else i end"
                                                   << "ID" << QString() << true;
    // Codes 3, 4 and 5 are written "k3", "K4  " and "K5". Without regard to case the first and
    // last match K3 and K5, but the blanks count, so the second belongs to nobody.
    QTest::newRow("codes, no case, blanks after")
        << "CustCode text collate nocase"
        << "case i % 3 when 0 then 'k' || i when 1 then 'K' || i || '  ' else 'K' || i end"
        << "Code"
        << "create index CustCode on Cust(Code)" << true;
    // A fraction SQLite writes with 15 digits when it compares it as text.
    QTest::newRow("reals with a fraction") << "CustID real"
                                           << "case when i % 2 = 0 then i * 1.0 else i + 0.5 end"
                                           << "ID" << QString() << false;
    // Without an index on the codes SQLite reads the customers first: the
    // narrowed query would give the rows in another order.
    QTest::newRow("codes, customers read first") << "CustCode text collate nocase"
                                                 << "'k' || i"
                                                 << "Code" << QString() << false;
}

// Random customers and orders: the business rows of the narrowed query are
// those of the full query, row by row in the same order.
void TestPhoneDigitsIndex::sameBusinessRowsAsFullQuery()
{
    QFETCH(QString, orders);
    QFETCH(QString, value);
    QFETCH(QString, customer);
    QFETCH(QString, extra);
    QFETCH(bool, narrowed);
    DbConnection &connection = sqlite();
    Generator g(31337);
    fillCustomers(connection, g, 3000);
    exec(connection, QStringLiteral("alter table Cust add column Code text collate nocase"));
    // Customers 50, 100 and so on keep a NULL code, and no order can relate to them by it.
    exec(connection, QStringLiteral("update Cust set Code = 'K' || ID where ID % 50 <> 0"));
    // The column name is what stands before the first blank: "CustCode text collate nocase" gives
    // CustCode, and a bare CustID stays as it is.
    const QString column = orders.section(QLatin1Char(' '), 0, 0);
    // The 6000 orders filled in below get customer IDs from 0 to 3299: order 1 gets (7919 + 1) %
    // 3300 = 1320. An ID of 0 becomes NULL, and those above 3000 have no customer.
    exec(connection, QStringLiteral("create table Orders (OrderID integer primary key, %1, Product text)").arg(orders));
    // Orders of scattered customers, several for some; some of nobody, some without one.
    exec(connection, QStringLiteral("insert into Orders (%1, Product) select case when i = 0 then null else %2 end, "
                                    "'p' || k from (with recursive n(k) as (select 1 union all select k + 1 from n "
                                    "where k < 6000) select k, (k * 7919 + k * k % 97) % 3300 as i from n)")
                         .arg(column, value));
    if (!extra.isEmpty())
        exec(connection, extra);
    const QString business = CompleteBusinessQuery(
        BusinessQueryText(QStringLiteral("Orders"), QStringLiteral("Cust"), {{column, customer}}), kCustomers);
    Lookup lookup(connection, kCustomers, business);
    // True for the rows marked as not narrowed too: the text of their query is suitable, and it is
    // the data or the order SQLite reads in that later rules the index out.
    QVERIFY(lookup.source.Index().NarrowsBusiness());
    QVERIFY(lookup.ready());
    int found = 0;
    int several = 0;
    // Fewer calls where both run the full query.
    const int calls = narrowed ? 150 : 40;
    for (int i = 0; i < calls; ++i) {
        const QString number = g.call();
        const QList<QStringList> rows = lookup.findBusiness(number);
        // Checks both directions: a row marked as not narrowed must really run the full query,
        // even where the narrowed one would have given equal rows by chance.
        QCOMPARE(lookup.lastWasNarrowed(), narrowed && !digitsOf(number).isEmpty());
        QCOMPARE(rows, fullQueryRows(connection, business, number));
        found += rows.isEmpty() ? 0 : 1;
        several += rows.size() > 1 ? 1 : 0;
    }
    // With 150 calls more than 18 must find orders and more than 9 must find several; with 40
    // calls the limits are 5 and 2. This keeps the test from passing on empty lists.
    QVERIFY2(found > calls / 8, qPrintable(QString::number(found)));
    QVERIFY2(several > calls / 16, qPrintable(QString::number(several)));
}

// Runs the tests with a core application, without a window system. The class is declared in a
// source file, so the moc output for it has to be included below.
QTEST_GUILESS_MAIN(TestPhoneDigitsIndex)
#include "tst_phonedigitsindex.moc"
