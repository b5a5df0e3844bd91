/*
 * Takes connection strings through parsing, resolving, opening and querying, against real SQLite
 * files and, where the SQLite3 ODBC driver is installed, ODBC sources over the same files.
 * initTestCase builds a temporary folder with two databases of equal layout that differ in one
 * marker text, which tells a test which of them it reached. The string checks come first, then
 * ResolveConnectString, then DbConnection with DbQuery on top of it. The databases are shared by
 * the tests, so each test has to leave their rows as it found them. Expected failures arrive as
 * Error exceptions.
 */
#include "database/ConnectionString.h"
#include "database/DbQuery.h"
#include "database/OdbcSetup.h"
#include "platform/Error.h"
#include "support/OdbcTestEnvironment.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace quorix;

namespace {

// A small SQLite file with the kinds of values the grids show.
void makeSampleDatabase(const QString &path, const QString &marker)
{
    // A connection name of its own keeps this setup apart from Qt's default connection. It is
    // released at the end, so the second call can use it again.
    const QString name = QStringLiteral("sample-maker");
    {
        // The inner block ends the life of db and q before removeDatabase runs; Qt warns about a
        // connection still in use if a handle or query outlives it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // QVERIFY leaves the function with a plain return when it fails, so this helper has to
        // return void.
        QVERIFY(db.open());
        QSqlQuery q(db);
        // The order matters: the view and the inserts need their tables. The second customer has
        // NULL in a text and in a number column, to show how missing values are displayed, and the
        // one Orders row carries the marker.
        const QStringList statements = {
            QStringLiteral("create table Cust (ID integer primary key autoincrement, Name text, Tel text, "
                           "Credit real, Visits integer)"),
            QStringLiteral("create table Orders (OrderID integer, CustID integer, Item text)"),
            QStringLiteral("create view Names as select Name from Cust"),
            QStringLiteral("insert into Cust (Name, Tel, Credit, Visits) values ('张三', '010-12345678', 12.5, 3)"),
            QStringLiteral("insert into Cust (Name, Tel, Credit, Visits) values (NULL, '13800138000', NULL, 0)"),
            QStringLiteral("insert into Orders values (1, 1, '%1')").arg(marker),
        };
        for (const QString &s : statements)
            QVERIFY2(q.exec(s), qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(name);
}

QStringList texts(std::initializer_list<const char *> items)
{
    // The literals are decoded as UTF-8, so Chinese names in the expected lists compare correctly
    // with what the database returns.
    QStringList list;
    for (const char *i : items)
        list.append(QString::fromUtf8(i));
    return list;
}

// Callers mostly pass a bare name such as main.db, which is looked up in the temporary program
// folder.
QString sqliteConnect(const QString &path) { return QStringLiteral("Provider=SQLite;Data Source=") + path; }
QString odbcConnect(const QString &dsn, const QString &password = QString())
{
    // The password goes in exactly as given. A caller whose password holds a semicolon has to
    // bring the surrounding quotes itself, or the rest would be read as further keys.
    return QStringLiteral("Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Password=") + password +
           QStringLiteral(";Data Source=") + dsn;
}

} // namespace

class TestDatabase : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void parseConnectString_data();
    void parseConnectString();
    void odbcQuoting_data();
    void odbcQuoting();
    void resolve_data();
    void resolve();
    void resolveErrors_data();
    void resolveErrors();
    void queryGivesTextsAndModel_data();
    void queryGivesTextsAndModel();
    void failingStatementLeavesQueryClosed();
    void listsUserTablesAndColumns_data();
    void listsUserTablesAndColumns();
    void accessNameOverSqliteFileIsReadOnly();
    void secondConnectionReadsOnly();
    void tellsWhichFileItOpened_data();
    void tellsWhichFileItOpened();
    void openFailureCarriesDriverText_data();
    void openFailureCarriesDriverText();
    void odbcPasswordCannotAddKeyword();
    void listsOdbcDataSources();

private:
    // Both helpers are null until initTestCase has run.
    std::unique_ptr<test::OdbcTestEnvironment> odbc_;
    std::unique_ptr<test::TempProgramDir> dir_;
    // Full paths of the two sample files, for checks that need the file itself rather than a
    // connection string.
    QString mainDb_;
    QString otherDb_;
};

void TestDatabase::initTestCase()
{
    // Qt Test calls this once before the first test. The folder must exist before paths are taken
    // from it, and the files are filled before ODBC sources are pointed at them.
    odbc_ = std::make_unique<test::OdbcTestEnvironment>();
    dir_ = std::make_unique<test::TempProgramDir>();
    mainDb_ = dir_->file(QStringLiteral("main.db"));
    otherDb_ = dir_->file(QStringLiteral("other.db"));
    makeSampleDatabase(mainDb_, QStringLiteral("main"));
    makeSampleDatabase(otherDb_, QStringLiteral("other"));
    odbc_->addSqliteDataSource(QStringLiteral("QuorixMain"), mainDb_);
    odbc_->addSqliteDataSource(QStringLiteral("QuorixOther"), otherDb_);
}

void TestDatabase::parseConnectString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QString jet = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=D:\\data\\kh.mdb;"
                                       "Persist Security Info=False;Jet OLEDB:Database Password=pw");
    // The key is asked for in lower case while the text has Data Source: lookup ignores case.
    QTest::newRow("jet path") << jet << "data source"
                              << "D:\\data\\kh.mdb";
    QTest::newRow("key with colon and blanks") << jet << "Jet OLEDB:Database Password"
                                               << "pw";
    QTest::newRow("empty value") << "User ID=sa;Password=;Data Source=Sales"
                                 << "Password"
                                 << "";
    // Inside double quotes a semicolon is plain text and a doubled quote stands for one, so
    // "a;b""c" reads as a;b"c.
    QTest::newRow("double-quoted with ;") << "Password=\"a;b\"\"c\";Data Source=X"
                                          << "Password"
                                          << "a;b\"c";
    // Asks for the key after the quoted value, to show that parsing picks up again correctly
    // behind the closing quote.
    QTest::newRow("single-quoted") << "Password='x;y';Data Source=X"
                                   << "Data Source"
                                   << "X";
    QTest::newRow("blanks around") << " Provider = SQLite ; Data Source = a b.db "
                                   << "provider"
                                   << "SQLite";
    // Only the blanks at the ends of a value go; the one inside a b.db is part of the name.
    QTest::newRow("blanks inside kept") << "Data Source= a b.db ;"
                                        << "Data Source"
                                        << "a b.db";
    // A key that is not there gives empty text, not an error, so a caller cannot tell it from a
    // key with an empty value.
    QTest::newRow("absent") << "Provider=SQLite"
                            << "Data Source"
                            << "";
}

void TestDatabase::parseConnectString()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QCOMPARE(ConnectStringValue(text, key), value);
    // The recorded span covers the raw value, so it can be replaced in place.
    for (const ConnectItem &item : ParseConnectString(text)) {
        // Each round starts from a fresh copy, because a replacement of another length would shift
        // the spans of the items behind it. In Provider=SQLite the value starts at 9 and is 6
        // long, which gives Provider=NEW.
        QString replaced = text;
        replaced.replace(item.ValueStart, item.ValueLength, QStringLiteral("NEW"));
        QCOMPARE(ConnectStringValue(replaced, item.Key), QStringLiteral("NEW"));
    }
}

void TestDatabase::odbcQuoting_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "secret"
                           << "secret";
    QTest::newRow("empty") << ""
                           << "";
    // Braces are added only where the value needs them; without them the semicolon would end the
    // value and DSN=x would count as a keyword.
    QTest::newRow("semicolon") << "a;DSN=x"
                               << "{a;DSN=x}";
    // A single closing brace would end the braced value early, so a}b;c becomes {a}}b;c}.
    QTest::newRow("closing brace doubled") << "a}b;c"
                                           << "{a}}b;c}";
    QTest::newRow("leading blank") << " a"
                                   << "{ a}";
}

void TestDatabase::odbcQuoting()
{
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    QCOMPARE(OdbcQuote(value), quoted);
}

void TestDatabase::resolve_data()
{
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("options");
    // A leading @ in the database column marks a file in the temporary folder; resolve() replaces
    // it with the full path before comparing.
    QTest::newRow("sqlite relative to program folder") << "Provider=SQLite;Data Source=main.db"
                                                       << "QSQLITE"
                                                       << "@main.db"
                                                       << ""
                                                       << ""
                                                       << "";
    // The provider name matches in any case, and .\main.db with a Windows separator ends at the
    // same path as main.db.
    QTest::newRow("sqlite windows separators") << "Provider=sqlite;Data Source=.\\main.db"
                                               << "QSQLITE"
                                               << "@main.db"
                                               << ""
                                               << ""
                                               << "";
    QTest::newRow("odbc as the wizard writes it")
        << "Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Password=;Data Source=Sales"
        << "QODBC"
        << "Sales"
        << "sa"
        << ""
        << "";
    // Two kinds of quoting meet here. The double quotes of the connection string are taken off
    // first, giving p;DSN=x, and the result is then put in braces for ODBC, so DbTarget.Password
    // already holds the quoted form.
    QTest::newRow("odbc password quoted") << "Provider=MSDASQL.1;User ID=u;Password=\"p;DSN=x\";Data Source=Sales"
                                          << "QODBC"
                                          << "Sales"
                                          << "u"
                                          << "{p;DSN=x}"
                                          << "";
    // Without a Provider key the string is treated as ODBC and Data Source is taken as the source
    // name.
    QTest::newRow("no provider is odbc") << "Data Source=Sales"
                                         << "QODBC"
                                         << "Sales"
                                         << ""
                                         << ""
                                         << "";
    // The content of the file decides, not the provider name: main.db is SQLite, so the SQLite
    // driver is chosen, opened read-only, and the Access user and password are dropped.
    QTest::newRow("access name over an sqlite file")
        << "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=main.db;Jet OLEDB:Database Password=x"
        << "QSQLITE"
        << "@main.db"
        << ""
        << ""
        << "QSQLITE_OPEN_READONLY";
    QTest::newRow("access file: its tables attached to an in-memory database")
        << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=kh"
        << "QSQLITE"
        << ":memory:"
        << ""
        << ""
        << "";
}

void TestDatabase::resolve()
{
    QFETCH(QString, connect);
    QFETCH(QString, driver);
    QFETCH(QString, database);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, options);
    // Written before resolving because the Access row needs a file named kh to exist; a missing
    // file is an error, as the resolveErrors rows show.
    dir_->write(QStringLiteral("kh"), "Standard Jet DB"); // not an SQLite file
    const DbTarget t = ResolveConnectString(connect);
    QCOMPARE(t.Driver, driver);
    if (database.startsWith(QLatin1Char('@')))
        database = dir_->file(database.mid(1));
    QCOMPARE(t.DatabaseName, database);
    // AccessFile is set only when an Access file was recognised. The in-memory database name says
    // nothing about the source, so the path has to travel in this separate field.
    QCOMPARE(t.AccessFile, database == QLatin1String(":memory:") ? dir_->file(QStringLiteral("kh")) : QString());
    QCOMPARE(t.UserName, user);
    QCOMPARE(t.Password, password);
    // Options are compared only for rows that name some; an empty column means that the row makes
    // no statement about them.
    if (!options.isEmpty())
        QCOMPARE(t.Options, options);
}

void TestDatabase::resolveErrors_data()
{
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QString>("mentions");
    // The second column is a piece of text the message must contain, so that a user can see which
    // provider, file or source was meant.
    QTest::newRow("unknown provider names it") << "Provider=SQLOLEDB.1;Data Source=srv"
                                               << "SQLOLEDB.1";
    QTest::newRow("missing sqlite file names it") << "Provider=SQLite;Data Source=nope.db"
                                                  << "nope.db";
    QTest::newRow("missing access file names it") << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=D:\\data\\kh.mdb"
                                                  << "kh.mdb";
    QTest::newRow("empty string") << ""
                                  << "";
    // A name ending in .dsn points to a file DSN, which is refused instead of being passed on as a
    // source name.
    QTest::newRow("file dsn name") << "Provider=MSDASQL.1;Data Source=x.dsn"
                                   << "x.dsn";
}

void TestDatabase::resolveErrors()
{
    QFETCH(QString, connect);
    QFETCH(QString, mentions);
    try {
        ResolveConnectString(connect);
        // Reached only when nothing was thrown. An exception of another type is not caught below
        // and fails the test as well.
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY(!e.message().isEmpty());
        QVERIFY2(e.message().contains(mentions), qPrintable(e.message()));
    }
}

void TestDatabase::queryGivesTextsAndModel_data()
{
    QTest::addColumn<QString>("connect");
    // The same file is read through both drivers, and both must give identical texts.
    QTest::newRow("sqlite") << sqliteConnect(QStringLiteral("main.db"));
    QTest::newRow("odbc") << odbcConnect(QStringLiteral("QuorixMain"));
}

void TestDatabase::queryGivesTextsAndModel()
{
    QFETCH(QString, connect);
    // Only the ODBC row is skipped when its driver is missing; the SQLite row still runs.
    if (connect.contains(QLatin1String("MSDASQL")) && !odbc_->available())
        QSKIP("SQLite3 ODBC driver not installed");
    DbConnection conn;
    conn.Open(connect);
    QVERIFY(conn.IsOpen());
    DbQuery q(&conn);
    // A query that was never opened already counts as at its end, so a loop that runs until Eof
    // does nothing.
    QVERIFY(!q.IsOpen());
    QVERIFY(q.Eof());
    // The order by clause is needed because the checks below rely on which row comes first.
    q.SetSql(QStringLiteral("select ID, Name, Tel, Credit, Visits from Cust order by ID"));
    q.Open();
    QVERIFY(q.IsOpen());
    QCOMPARE(q.FieldNames(), texts({"ID", "Name", "Tel", "Credit", "Visits"}));
    // Open already stands on the first row, so no Next is needed before reading. 12.5 has to
    // appear without padding or rounding.
    QCOMPARE(q.RowTexts(), texts({"1", "张三", "010-12345678", "12.5", "3"}));
    q.Next();
    // NULL in Name and Credit reads as empty text, while the stored number 0 stays "0".
    QCOMPARE(q.RowTexts(), texts({"2", "", "13800138000", "", "0"}));
    q.Next();
    QVERIFY(q.Eof());
    // Reading past the last row gives empty text instead of failing, and First can still go back
    // from there.
    QCOMPARE(q.FieldText(0), QString());
    q.First();
    QCOMPARE(q.FieldText(1), QStringLiteral("张三"));

    // The model shows the whole result whatever row the cursor is on: index(1, 2) is the Tel of
    // the second customer while the query stands on the first.
    QAbstractItemModel *m = q.Model();
    QCOMPARE(m->rowCount(), 2);
    QCOMPARE(m->columnCount(), 5);
    QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Tel"));
    QCOMPARE(m->index(1, 2).data().toString(), QStringLiteral("13800138000"));
    QCOMPARE(m->index(1, 1).data().toString(), QString());

    q.Close();
    QVERIFY(!q.IsOpen());
    // The same model pointer stays usable after Close and just has no rows, so a view attached to
    // it need not be given a new one.
    QCOMPARE(m->rowCount(), 0);
}

void TestDatabase::failingStatementLeavesQueryClosed()
{
    DbConnection conn;
    conn.Open(sqliteConnect(QStringLiteral("main.db")));
    DbQuery q(&conn);
    // A successful query comes first so that there are two rows to lose; a failed Open must not
    // leave the old result showing under the new statement.
    q.SetSql(QStringLiteral("select * from Cust"));
    q.Open();
    q.SetSql(QStringLiteral("select * from NoSuchTable"));
    try {
        q.Open();
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(QLatin1String("NoSuchTable")), qPrintable(e.message()));
    }
    QVERIFY(!q.IsOpen());
    QCOMPARE(q.Model()->rowCount(), 0);

    // A query without a connection may be created and given a statement; the Error comes only with
    // Open.
    DbQuery unconnected;
    unconnected.SetSql(QStringLiteral("select 1"));
    QVERIFY_THROWS_EXCEPTION(Error, unconnected.Open());
}

// Borrows the rows of the query test, so a connection added there is covered here too.
void TestDatabase::listsUserTablesAndColumns_data() { queryGivesTextsAndModel_data(); }

void TestDatabase::listsUserTablesAndColumns()
{
    QFETCH(QString, connect);
    if (connect.contains(QLatin1String("MSDASQL")) && !odbc_->available())
        QSKIP("SQLite3 ODBC driver not installed");
    DbConnection conn;
    conn.Open(connect);
    QStringList tables = conn.TableNames();
    // Sorted because the order of table names is not part of what is promised. Column names are
    // compared unsorted below: they must come in the order of the create statement.
    tables.sort();
    // sqlite_sequence exists (autoincrement) but is the database's own; views are not tables.
    QCOMPARE(tables, texts({"Cust", "Orders"}));
    QCOMPARE(conn.ColumnNames(QStringLiteral("Orders")), texts({"OrderID", "CustID", "Item"}));
    conn.Close();
    QVERIFY(!conn.IsOpen());
    // After Close, asking for tables is an Error and not an empty list, which would look like a
    // database without tables.
    QVERIFY_THROWS_EXCEPTION(Error, conn.TableNames());
}

void TestDatabase::accessNameOverSqliteFileIsReadOnly()
{
    DbConnection conn;
    conn.Open(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False;Data Source=main.db;"
                             "User ID=Admin;Jet OLEDB:Database Password=x"));
    DbQuery q(&conn);
    q.SetSql(QStringLiteral("select Item from Orders"));
    q.Open();
    QCOMPARE(q.FieldText(0), QStringLiteral("main"));
    // DbQuery.Open runs any statement, not only a select. This one has to fail: other tests read
    // the same Orders row and would find it gone.
    q.SetSql(QStringLiteral("delete from Orders"));
    QVERIFY_THROWS_EXCEPTION(Error, q.Open());
}

// What a build beside the program's own connection opens: the same file,
// never written to.
void TestDatabase::secondConnectionReadsOnly()
{
    DbConnection conn;
    // Takes a plain file path, with no connection string to parse or resolve.
    conn.OpenSqliteFileForReading(mainDb_);
    DbQuery q(&conn);
    q.SetSql(QStringLiteral("select Item from Orders"));
    q.Open();
    QCOMPARE(q.FieldText(0), QStringLiteral("main"));
    q.SetSql(QStringLiteral("delete from Orders"));
    QVERIFY_THROWS_EXCEPTION(Error, q.Open());
    DbConnection missing;
    QVERIFY_THROWS_EXCEPTION(Error, missing.OpenSqliteFileForReading(dir_->file(QStringLiteral("none.db"))));
    // SQLite creates a missing file when it is opened for writing in the usual way, so besides the
    // Error the test checks that no empty none.db was left behind.
    QVERIFY(!QFile::exists(dir_->file(QStringLiteral("none.db"))));
}

void TestDatabase::tellsWhichFileItOpened_data()
{
    QTest::addColumn<QString>("connect");
    QTest::addColumn<bool>("file");
    QTest::newRow("SQLite") << sqliteConnect(QStringLiteral("main.db")) << true;
    QTest::newRow("SQLite file under an Access name")
        << QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=main.db") << true;
    // The source leads to an SQLite file, but the connection goes through ODBC and so reports no
    // file.
    QTest::newRow("ODBC") << odbcConnect(QStringLiteral("QuorixMain")) << false;
}

void TestDatabase::tellsWhichFileItOpened()
{
    QFETCH(QString, connect);
    QFETCH(bool, file);
    DbConnection conn;
    conn.Open(connect);
    QCOMPARE(conn.SqliteFile().has_value(), file);
    if (!file)
        return;
    const QFileInfo info(mainDb_);
    QCOMPARE(conn.SqliteFile()->Path, info.absoluteFilePath());
    // Device and inode together identify a file on disk, whatever its path or content. They are
    // read here directly from the system, to compare with what the connection recorded.
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(mainDb_).constData(), &st), 0);
    QCOMPARE(conn.SqliteFile()->Device, quint64(st.st_dev));
    QCOMPARE(conn.SqliteFile()->Inode, quint64(st.st_ino));
    // A file put in its place later is another file.
    const QString copy = dir_->file(QStringLiteral("copy.db"));
    // The copy has the same bytes but is a file of its own. Inode numbers are unique only within
    // one device, so a difference in either value is enough.
    QVERIFY(QFile::copy(mainDb_, copy));
    DbConnection other;
    other.Open(sqliteConnect(QStringLiteral("copy.db")));
    QVERIFY(other.SqliteFile()->Inode != conn.SqliteFile()->Inode ||
            other.SqliteFile()->Device != conn.SqliteFile()->Device);
    other.Close();
    QVERIFY(!other.SqliteFile());
    // QFile::copy does not overwrite, so a copy left here would make the next file row of this
    // test fail.
    QVERIFY(QFile::remove(copy));
}

void TestDatabase::openFailureCarriesDriverText_data()
{
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QString>("driverText");
    // The driver manager itself rejects an unknown source name, before any driver is loaded, so
    // this row needs no installed SQLite3 driver.
    QTest::newRow("unknown dsn") << odbcConnect(QStringLiteral("NoSuchSource")) << "Data source name not found";
    // A file that is neither SQLite nor Access.
    QTest::newRow("not an access file") << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=kh"
                                        << "不是Access数据库文件";
}

void TestDatabase::openFailureCarriesDriverText()
{
    QFETCH(QString, connect);
    QFETCH(QString, driverText);
    // Written again so that this test does not depend on resolve() having run. That test shows
    // that the content is enough for choosing a target; the refusal comes when the file is really
    // opened.
    dir_->write(QStringLiteral("kh"), "Standard Jet DB");
    DbConnection conn;
    try {
        conn.Open(connect);
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(driverText), qPrintable(e.message()));
    }
    // An Open that threw must leave the connection closed, not half open.
    QVERIFY(!conn.IsOpen());
}

void TestDatabase::odbcPasswordCannotAddKeyword()
{
    if (!odbc_->available())
        QSKIP("SQLite3 ODBC driver not installed");
    // The driver manager takes the last DSN keyword: unquoted, this password
    // would switch the connection to the other database.
    const QString password = QStringLiteral("\"x;DSN=QuorixOther\"");
    DbConnection conn;
    conn.Open(odbcConnect(QStringLiteral("QuorixMain"), password));
    DbQuery q(&conn);
    q.SetSql(QStringLiteral("select Item from Orders"));
    q.Open();
    // Both databases have the same tables, so the query would succeed on either; only the marker
    // shows that QuorixMain was reached.
    QCOMPARE(q.FieldText(0), QStringLiteral("main"));
}

void TestDatabase::listsOdbcDataSources()
{
    if (!odbc_->available())
        QSKIP("SQLite3 ODBC driver not installed");
    const QStringList names = OdbcDataSourceNames();
    // Looks for the two names instead of comparing the full list, which may hold other sources set
    // up on the machine.
    QVERIFY2(names.contains(QStringLiteral("QuorixMain")), qPrintable(names.join(QLatin1Char(','))));
    QVERIFY(names.contains(QStringLiteral("QuorixOther")));
}

// Runs with a QCoreApplication, so the tests need no display, although they read the model a grid
// would show.
QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
