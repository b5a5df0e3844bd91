/*
 * Tests the setup of user data sources against a private ODBC configuration, so that the user's
 * own odbc.ini is not touched. The first step makes a small SQLite file through Qt's own driver;
 * the tests then add sources, look at the raw ini text and open that file through a source's name.
 * The sources added by one test stay in the ini for the following ones, so the tests use different
 * names.
 */
#include "database/ConnectionString.h"
#include "database/DbConnection.h"
#include "database/OdbcSetup.h"
#include "platform/Error.h"
#include "support/OdbcTestEnvironment.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace quorix;
using namespace Qt::StringLiterals;

// Adding user data sources through the ODBC installer into a private odbc.ini,
// and reaching the database through the name afterwards.
class TestOdbcSetup : public QObject {
    Q_OBJECT

    test::OdbcTestEnvironment odbc_;
    QTemporaryDir dir_;
    QString database_;

    // Gives an empty array when the file can't be opened, so a comparison also works before a
    // first source has been added.
    QByteArray userIni() const
    {
        QFile f(odbc_.userIniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping here skips the test functions of the whole class, as they depend on the driver
        // or on the database made below.
        if (!odbc_.available())
            QSKIP("SQLite3 ODBC driver not installed");
        database_ = dir_.filePath(QStringLiteral("kh.db"));
        {
            // The inner block ends the life of db and q before removeDatabase; Qt warns of a
            // connection still in use if either outlives it.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("make"));
            db.setDatabaseName(database_);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("create table Cust (ID integer, Name text, Tel text)")));
            QVERIFY(q.exec(QStringLiteral("insert into Cust values (1, '张伟', '075512345678')")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("make"));
    }

    void driversAreListed() { QVERIFY(OdbcDriverNames().contains(QStringLiteral("SQLite3"))); }

    void driverKeys_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("postgresql") << u"PostgreSQL Unicode"_s
                                    << QStringList{u"Servername"_s, u"Port"_s, u"Database"_s};
        QTest::newRow("mariadb") << u"MariaDB Unicode"_s << QStringList{u"Server"_s, u"Port"_s, u"Database"_s};
        QTest::newRow("sqlite") << u"SQLite3"_s << QStringList{u"Database"_s};
        // A driver without a key list of its own gets Server, Port and Database, the same as
        // MariaDB.
        QTest::newRow("other") << u"Firebird"_s << QStringList{u"Server"_s, u"Port"_s, u"Database"_s};
    }
    void driverKeys()
    {
        QFETCH(QString, driver);
        QFETCH(QStringList, keys);
        QCOMPARE(OdbcDriverKeys(driver), keys);
    }

    void addedSourceIsListedAndOpens()
    {
        // The spaces around the name are dropped: the section looked for below is [KhDb].
        AddUserDataSource(QStringLiteral(" KhDb "), QStringLiteral("SQLite3"),
                          {{QStringLiteral("Database"), database_}, {QStringLiteral("Timeout"), QString()}});
        const QByteArray ini = userIni();
        QVERIFY2(ini.contains("[KhDb]"), ini.constData());
        QVERIFY(!ini.contains("Timeout")); // empty values are left out
        // Takes the installer's names through the list text and back, so a name lost in either
        // conversion shows up too.
        QVERIFY(ParseDataSourceList(DataSourceListText(OdbcDataSourceNames())).contains(QStringLiteral("KhDb")));

        DbConnection c;
        // Only the source name is given, so the driver and the database path have to come from the
        // ini entry.
        c.Open(OdbcConnectString(QString(), QString(), QStringLiteral("KhDb")));
        QCOMPARE(c.ColumnNames(QStringLiteral("Cust")), QStringList({u"ID"_s, u"Name"_s, u"Tel"_s}));
    }

    void addingAgainReplacesTheOldKeys()
    {
        AddUserDataSource(QStringLiteral("Twice"), QStringLiteral("SQLite3"),
                          {{QStringLiteral("Database"), QStringLiteral("/nowhere.db")},
                           {QStringLiteral("StepAPI"), QStringLiteral("1")}});
        // This call leaves out StepAPI. If the new keys were merged into the old section,
        // StepAPI=1 would still be there; its absence shows that the section is replaced.
        AddUserDataSource(QStringLiteral("Twice"), QStringLiteral("SQLite3"),
                          {{QStringLiteral("Database"), database_}});
        const QByteArray ini = userIni();
        QCOMPARE(ini.count("[Twice]"), 1);
        QVERIFY(!ini.contains("StepAPI"));
        QVERIFY(!ini.contains("/nowhere.db"));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Two spaces count as an empty name, in line with the trimming of " KhDb ".
        QTest::newRow("empty name") << u"  "_s << u"SQLite3"_s << u"Database"_s << u"x"_s;
        QTest::newRow("bracket in name") << u"a]b"_s << u"SQLite3"_s << u"Database"_s << u"x"_s;
        QTest::newRow("chinese name") << u"客户库"_s << u"SQLite3"_s << u"Database"_s << u"x"_s;
        QTest::newRow("brace in name") << u"a{b"_s << u"SQLite3"_s << u"Database"_s << u"x"_s;
        QTest::newRow("no driver") << u"N1"_s << u""_s << u"Database"_s << u"x"_s;
        // Written as it is, this value would end its line and start a section of its own in the
        // ini.
        QTest::newRow("line break in value") << u"N2"_s << u"SQLite3"_s << u"Database"_s << u"x\n[Evil]"_s;
        QTest::newRow("equals in key") << u"N3"_s << u"SQLite3"_s << u"Data=base"_s << u"x"_s;
        QTest::newRow("password in clear") << u"N4"_s << u"SQLite3"_s << u"Password"_s << u"secret"_s;
        // The lower-case spelling is refused as well as "Password" above.
        QTest::newRow("pwd in clear") << u"N5"_s << u"SQLite3"_s << u"pwd"_s << u"secret"_s;
    }
    void refused()
    {
        QFETCH(QString, name);
        QFETCH(QString, driver);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // Taken before the call so that a refusal is shown to leave the file byte for byte as it
        // was: the checks have to come before the first write.
        const QByteArray before = userIni();
        QVERIFY_THROWS_EXCEPTION(Error, AddUserDataSource(name, driver, {{key, value}}));
        QCOMPARE(userIni(), before);
    }
};

QTEST_GUILESS_MAIN(TestOdbcSetup)
#include "tst_odbcsetup.moc"
