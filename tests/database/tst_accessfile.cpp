#include "database/DbQuery.h"
#include "platform/Error.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace quorix;

namespace {

const QString kNwind = QStringLiteral(QUORIX_SOURCE_DIR "/../shared/testdata/nwind.mdb");

QString jetConnect(const QString &path)
{
    // As the connection wizard writes it; the password is not needed to read the file.
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + path +
           QStringLiteral(";Persist Security Info=False;Jet OLEDB:Database Password=NotNeeded");
}

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *i : items)
        list.append(QString::fromUtf8(i));
    return list;
}

QStringList rowTexts(DbConnection &conn, const QString &sql)
{
    DbQuery q(&conn);
    q.SetSql(sql);
    q.Open();
    return q.RowTexts();
}

QByteArray sha1(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

// Another program's change: bytes written in place, the file left open by no one.
void overwrite(const QString &path, qint64 offset, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(offset));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

qint64 offsetOf(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray all = f.readAll();
    // The sample file must hold it exactly once, or the change would not be the one meant.
    return all.count(bytes) == 1 ? all.indexOf(bytes) : -1;
}

} // namespace

class TestAccessFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void listsTablesAndColumns();
    void values_data();
    void values();
    void statementsTheWizardWrites_data();
    void statementsTheWizardWrites();
    void equalityLookups_data();
    void equalityLookups();
    void rowidLookups_data();
    void rowidLookups();
    void neverWritesTheFile();
    void changeSeenAtNextCall();
    void fileGoneAndBack();
    void textInTheFilesCodePage();
    void unreadableFiles_data();
    void unreadableFiles();
    void damagedCopies_data();
    void damagedCopies();
    void usageMapOfBitmapPages_data();
    void usageMapOfBitmapPages();

private:
    QString copy(const QString &name = QStringLiteral("nwind.mdb"));
    QTemporaryDir dir_;
};

void TestAccessFile::initTestCase()
{
    if (!QFileInfo(kNwind).isFile())
        QSKIP(qPrintable(QStringLiteral("the Northwind sample is missing: put nwind.mdb at %1").arg(kNwind)));
}

QString TestAccessFile::copy(const QString &name)
{
    const QString path = dir_.filePath(name);
    QFile::remove(path);
    if (!QFile::copy(kNwind, path) || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner))
        return {};
    return path;
}

void TestAccessFile::listsTablesAndColumns()
{
    DbConnection conn;
    conn.Open(jetConnect(kNwind));
    QVERIFY(conn.IsOpen());
    QCOMPARE(conn.TableNames(), texts({"Order Details", "Orders", "Products", "Shippers", "Categories", "Customers",
                                       "Employees", "Suppliers", "Umsätze"}));
    QCOMPARE(conn.ColumnNames(QStringLiteral("Customers")),
             texts({"CustomerID", "CompanyName", "ContactName", "ContactTitle", "Address", "City", "Region",
                    "PostalCode", "Country", "Phone", "Fax"}));
    QCOMPARE(conn.ColumnNames(QStringLiteral("Order Details")),
             texts({"OrderID", "ProductID", "UnitPrice", "Quantity", "Discount"}));
}

void TestAccessFile::values_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("row");
    QTest::newRow("whole number, text, dates, currency")
        << "select OrderID, CustomerID, OrderDate, ShippedDate, Freight from Orders where OrderID = 10331"
        << texts({"10331", "BONAP", "1994-11-16", "1994-11-21", "10.19"});
    QTest::newRow("null") << "select ShipRegion, ShipRegion is null, ShipPostalCode from Orders where OrderID = 10331"
                          << texts({"", "1", "13008"});
    QTest::newRow("western letters of the code page") << "select ShipAddress from Orders where OrderID = 10330"
                                                      << texts({"Carrera 52 con Ave. Bolívar #65-98 Llano Largo"});
    QTest::newRow("single as written")
        << "select Discount from [Order Details] where OrderID = 10250 and ProductID = 51" << texts({"0.15"});
    QTest::newRow("yes/no") << "select Discontinued from Products where ProductID in (1, 5) order by ProductID desc"
                            << texts({"1"});
    QTest::newRow("date before 1970") << "select BirthDate from Employees where EmployeeID = 1"
                                      << texts({"1948-12-08"});
    QTest::newRow("memo") << "select substr(Notes, 1, 18), length(Notes) > 100 from Employees where EmployeeID = 1"
                          << texts({"Education includes", "1"});
    QTest::newRow("ole object") << "select typeof(Picture), length(Picture) > 1000 from Categories where CategoryID = 1"
                                << texts({"blob", "1"});
    // Every picture whole: a chain of long-value rows each.
    QTest::newRow("ole objects over several pages")
        << "select count(*), min(length(Picture)), sum(length(Picture)) from Categories"
        << texts({"8", "10746", "85968"});
    QTest::newRow("table name with a non-ASCII letter") << "select count(*) from \"Umsätze\"" << texts({"830"});
    QTest::newRow("every row") << "select count(*), count(distinct CustomerID) from Orders" << texts({"830", "89"});
}

void TestAccessFile::values()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, row);
    DbConnection conn;
    conn.Open(jetConnect(kNwind));
    QCOMPARE(rowTexts(conn, sql), row);
}

void TestAccessFile::statementsTheWizardWrites_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("firstRow");
    QTest::addColumn<int>("rows");
    QTest::newRow("customer, alias and LIKE over two phone columns")
        << "select CompanyName, ContactName from Customers b where  b.Phone like '%0074321' or b.Fax like '%0074321' "
        << texts({"Alfreds Futterkiste", "Maria Anders"}) << 1;
    QTest::newRow("business records, joined")
        << "select a.* from Orders a,Customers b where  a.CustomerID=b.CustomerID and  (  b.Phone like '%0074321' or "
           "b.Fax like '%0074321'  ) order by a.OrderID"
        << QStringList() << 6;
    QTest::newRow("matches nobody") << "select CompanyName from Customers b where  b.Phone like '%99999999' "
                                    << QStringList() << 0;
}

void TestAccessFile::statementsTheWizardWrites()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, firstRow);
    QFETCH(int, rows);
    DbConnection conn;
    conn.Open(jetConnect(kNwind));
    DbQuery q(&conn);
    q.SetSql(sql);
    q.Open();
    QCOMPARE(q.RecordCount(), rows);
    if (!firstRow.isEmpty())
        QCOMPARE(q.RowTexts(), firstRow);
    if (sql.contains(QLatin1String("a.*"))) {
        QCOMPARE(q.FieldNames().size(), 14);
        QStringList ids;
        for (q.First(); !q.Eof(); q.Next())
            ids.append(q.FieldText(0) + QLatin1Char(' ') + q.FieldText(1));
        QCOMPARE(ids,
                 texts({"10643 ALFKI", "10692 ALFKI", "10702 ALFKI", "10835 ALFKI", "10952 ALFKI", "11011 ALFKI"}));
    }
}

// "column = value" reads through an index of the column; it must find what a
// scan finds, whatever SQLite's conversions between the two sides.
void TestAccessFile::equalityLookups_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("sameAsScan");
    QTest::newRow("text") << "from Orders where CustomerID = 'ALFKI'" << 6 << true;
    QTest::newRow("number") << "from Orders where OrderID = 10643" << 1 << true;
    QTest::newRow("currency") << "from Orders where Freight = 10.19" << 1 << true;
    QTest::newRow("date") << "from Orders where OrderDate = '1994-11-16'" << 2 << true;
    QTest::newRow("null equals nothing") << "from Orders where ShipRegion = NULL" << 0 << true;
    QTest::newRow("no such value") << "from Orders where CustomerID = 'XXXXX'" << 0 << true;
    QTest::newRow("letter case counts") << "from Orders where CustomerID = 'alfki'" << 0 << true;
    QTest::newRow("unless the statement says otherwise")
        << "from Orders where CustomerID = 'alfki' collate nocase" << 6 << true;
    QTest::newRow("join") << "from Orders a, Customers b where a.CustomerID = b.CustomerID" << 830 << true;
    QTest::newRow("join on numbers") << "from [Order Details] d, Products p where d.ProductID = p.ProductID and "
                                        "p.Discontinued = 1"
                                     << 228 << true;
    // SQLite converts the value to the column's kind first; the scan below,
    // which takes the column's kind away, would not.
    QTest::newRow("number column, text value") << "from Orders where OrderID = '10643'" << 1 << false;
    QTest::newRow("number column, real value") << "from Orders where OrderID = 10643.0" << 1 << false;
    QTest::newRow("text column, number value") << "from Customers where PostalCode = 12209" << 1 << false;
}

void TestAccessFile::equalityLookups()
{
    QFETCH(QString, where);
    QFETCH(int, count);
    QFETCH(bool, sameAsScan);
    DbConnection conn;
    conn.Open(jetConnect(kNwind));
    QCOMPARE(rowTexts(conn, QStringLiteral("select count(*) ") + where), QStringList(QString::number(count)));
    if (!sameAsScan)
        return;
    // A unary + keeps SQLite from handing the condition to the table: a plain scan.
    QString scanned = where;
    scanned.replace(QRegularExpression(QStringLiteral("(\\w+(\\.\\w+)?) = ")), QStringLiteral("+\\1 = "));
    QVERIFY(scanned != where);
    QCOMPARE(rowTexts(conn, QStringLiteral("select count(*) ") + scanned), QStringList(QString::number(count)));
}

// A rowid is the row's address: read straight from its page, and any value
// that is no row of the table gives no row, as a scan would, never an error.
void TestAccessFile::rowidLookups_data()
{
    QTest::addColumn<QString>("where"); // %1, %2: two customers' rowids; %3: an order's
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("sameAsScan");
    QTest::addColumn<bool>("byAddress"); // the plan reads the rows at their addresses
    QTest::newRow("one row") << "rowid = %1" << 1 << true << true;
    QTest::newRow("list") << "rowid in (%1, %2, %1)" << 2 << true << true;
    QTest::newRow("and a condition") << "rowid in (%1, %2) and CustomerID = 'ALFKI'" << 1 << true << true;
    QTest::newRow("next slot") << "rowid = %1 + 1" << 1 << true << true;
    QTest::newRow("text") << "rowid = '%1'" << 1 << false << true;
    QTest::newRow("real") << "rowid = %1.0" << 1 << true << true;
    QTest::newRow("another table's row") << "rowid = %3" << 0 << true << true;
    QTest::newRow("past the page's rows") << "rowid = (%1 | 255)" << 0 << true << true;
    QTest::newRow("zero") << "rowid = 0" << 0 << true << true;
    QTest::newRow("negative") << "rowid = -256" << 0 << true << true;
    QTest::newRow("page past the file") << "rowid = 1099511627775" << 0 << true << true;
    QTest::newRow("largest") << "rowid = 9223372036854775807" << 0 << true << true;
    QTest::newRow("null") << "rowid = null" << 0 << true << true;
}

void TestAccessFile::rowidLookups()
{
    QFETCH(QString, where);
    QFETCH(int, count);
    QFETCH(bool, sameAsScan);
    QFETCH(bool, byAddress);
    DbConnection conn;
    conn.Open(jetConnect(kNwind));
    const QString alfki =
        rowTexts(conn, QStringLiteral("select rowid from Customers where CustomerID = 'ALFKI'")).value(0);
    const QString anatr =
        rowTexts(conn, QStringLiteral("select rowid from Customers where CustomerID = 'ANATR'")).value(0);
    const QString order = rowTexts(conn, QStringLiteral("select rowid from Orders where OrderID = 10643")).value(0);
    QVERIFY(!alfki.isEmpty() && !anatr.isEmpty() && !order.isEmpty());
    const QString condition = QString(where)
                                  .replace(QStringLiteral("%1"), alfki)
                                  .replace(QStringLiteral("%2"), anatr)
                                  .replace(QStringLiteral("%3"), order);
    QCOMPARE(rowTexts(conn, QStringLiteral("select count(*) from Customers where ") + condition),
             QStringList(QString::number(count)));
    DbQuery plan(&conn);
    plan.SetSql(QStringLiteral("explain query plan select count(*) from Customers where ") + condition);
    plan.Open();
    QCOMPARE(plan.RowTexts().value(3).contains(QLatin1String("VIRTUAL TABLE INDEX -1:")), byAddress);
    // SQLite turns the text into a number for the rowid; the scan below takes that away.
    if (!sameAsScan)
        return;
    // A unary + keeps SQLite from handing the condition to the table: a plain scan.
    QString scanned = condition;
    scanned.replace(QStringLiteral("rowid"), QStringLiteral("+rowid"));
    QCOMPARE(rowTexts(conn, QStringLiteral("select count(*) from Customers where ") + scanned),
             QStringList(QString::number(count)));
}

void TestAccessFile::neverWritesTheFile()
{
    const QString path = copy();
    const QByteArray before = sha1(path);
    const QDateTime modified = QFileInfo(path).lastModified();
    {
        DbConnection conn;
        conn.Open(jetConnect(path));
        QCOMPARE(rowTexts(conn, QStringLiteral("select count(*) from Customers")), texts({"91"}));
        for (const char *sql : {"delete from Customers", "update Customers set Phone = ''",
                                "insert into Shippers values (9, 'x', 'y')", "drop table Customers"}) {
            DbQuery q(&conn);
            q.SetSql(QString::fromUtf8(sql));
            QVERIFY_THROWS_EXCEPTION(Error, q.Open());
        }
        QCOMPARE(rowTexts(conn, QStringLiteral("select count(*) from Customers")), texts({"91"}));
    }
    QCOMPARE(sha1(path), before);
    QCOMPARE(QFileInfo(path).lastModified(), modified);
}

void TestAccessFile::changeSeenAtNextCall()
{
    const QString path = copy();
    const qint64 phone = offsetOf(path, "030-0074321");
    QVERIFY(phone > 0);
    const QString sql = QStringLiteral("select Phone from Customers where CustomerID = 'ALFKI'");
    DbConnection conn;
    conn.Open(jetConnect(path));
    QCOMPARE(rowTexts(conn, sql), texts({"030-0074321"}));

    overwrite(path, phone + 10, "9");
    QCOMPARE(rowTexts(conn, sql), texts({"030-0074329"}));

    // A changed key: what was looked up by it before is not kept.
    const qint64 key = offsetOf(path, "ALFKIAlfreds FutterkisteMaria Anders");
    QVERIFY(key > 0);
    overwrite(path, key + 4, "X");
    QCOMPARE(rowTexts(conn, sql), QStringList());
    QCOMPARE(rowTexts(conn, QStringLiteral("select Phone from Customers where CustomerID = 'ALFKX'")),
             texts({"030-0074329"}));

    // Another file put in its place, as a copy over it or a rename does.
    QVERIFY(QFile::remove(path));
    QVERIFY(!copy().isEmpty());
    QCOMPARE(rowTexts(conn, sql), texts({"030-0074321"}));
}

void TestAccessFile::fileGoneAndBack()
{
    const QString path = copy();
    DbConnection conn;
    conn.Open(jetConnect(path));
    QVERIFY(QFile::rename(path, path + QStringLiteral(".away")));
    try {
        conn.TableNames();
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(path), qPrintable(e.message()));
    }
    QVERIFY(QFile::rename(path + QStringLiteral(".away"), path));
    QCOMPARE(rowTexts(conn, QStringLiteral("select count(*) from Shippers")), texts({"3"}));
}

// Jet 3 files keep text in the code page written in their header; a Chinese
// one says 936 (GBK). The copy gets that code page and a contact name in GBK.
void TestAccessFile::textInTheFilesCodePage()
{
    const QString path = copy();
    const qint64 name = offsetOf(path, "Maria Anders");
    QVERIFY(name > 0);
    const QByteArray chinese = QByteArray::fromHex("c2eac0f6d1c7b0b2b5c2cbb9"); // 玛丽亚安德斯 in GBK, 12 bytes
    overwrite(path, name, chinese);
    // The code page lies at 0x3c in the part of page 0 that is stored masked
    // (an XOR stream), so XOR-ing the stored bytes changes it from 1252 to 936.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.seek(0x3c));
    QByteArray codePage = f.read(2);
    f.close();
    const quint16 flip = 1252 ^ 936;
    codePage[0] = char(codePage[0] ^ char(flip & 0xff));
    codePage[1] = char(codePage[1] ^ char(flip >> 8));
    overwrite(path, 0x3c, codePage);

    DbConnection conn;
    conn.Open(jetConnect(path));
    QCOMPARE(rowTexts(conn, QStringLiteral("select ContactName, CompanyName from Customers b where b.Phone like "
                                           "'%0074321'")),
             texts({"玛丽亚安德斯", "Alfreds Futterkiste"}));
    QCOMPARE(rowTexts(conn, QStringLiteral("select CustomerID from Customers where ContactName = '玛丽亚安德斯'")),
             texts({"ALFKI"}));
}

void TestAccessFile::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("says");
    QFile f(kNwind);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    QTest::newRow("text file") << QByteArray("Name,Phone\r\nA,1\r\n") << "不是Access数据库文件";
    QTest::newRow("empty file") << QByteArray() << "不是Access数据库文件";
    QTest::newRow("other binary file") << QByteArray(8192, '\x01') << "不是Access数据库文件";
    QTest::newRow("cut inside a page") << whole.left(100000) << "已损坏";
    QTest::newRow("only the header page") << whole.left(2048) << "已损坏";
    QTest::newRow("cut after the catalog") << whole.left(2048 * 300) << "已损坏";
}

void TestAccessFile::unreadableFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, says);
    const QString path = dir_.filePath(QStringLiteral("bad.mdb"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // Either opening fails, or reading the tables does: with the reason and the file.
    try {
        DbConnection conn;
        conn.Open(jetConnect(path));
        for (const QString &table : conn.TableNames())
            rowTexts(conn, QStringLiteral("select * from \"%1\"").arg(table));
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(says), qPrintable(e.message()));
        QVERIFY2(e.message().contains(path), qPrintable(e.message()));
    }
}

// The sample's pages are 2048 bytes (a Jet 3 file). The damage is done the
// way a failing disk or a bad copy does it, to one page or at one place.
namespace {

constexpr qint64 kPage = 2048;

qint32 int32At(const QByteArray &file, qint64 offset) { return qFromLittleEndian<qint32>(file.constData() + offset); }

void setInt32At(QByteArray &file, qint64 offset, qint32 value) { qToLittleEndian<qint32>(value, file.data() + offset); }

// Where the row at a long-value address (page << 8 | row) starts in the file:
// a page's row offsets follow its row count at 8.
qint64 rowOffset(const QByteArray &file, qint32 pgRow)
{
    const qint64 page = qint64(pgRow >> 8) * kPage;
    if (pgRow <= 0 || page + kPage > file.size())
        return -1;
    const quint16 start = qFromLittleEndian<quint16>(file.constData() + page + 10 + 2 * (pgRow & 0xff));
    return page + (start & 0x1fff);
}

} // namespace

void TestAccessFile::damagedCopies_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("says");

    QFile f(kNwind);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    // The data page of Customers that holds ALFKI (one of its seven).
    const qint64 customers = whole.indexOf("ALFKIAlfreds Futterkiste") / kPage * kPage;
    QVERIFY(customers > 0);
    const QString count = QStringLiteral("select count(*) from Customers");
    const QStringList customersDamaged{QStringLiteral("已损坏"), QStringLiteral("Customers")};

    QByteArray zeroed = whole;
    zeroed.replace(customers, kPage, QByteArray(kPage, '\0'));
    QTest::newRow("zeroed data page") << zeroed << count << customersDamaged;

    QByteArray retyped = whole;
    retyped[customers] = '\x02'; // a data page now claims to be a table definition
    QTest::newRow("page-type byte") << retyped << count << customersDamaged;

    QByteArray otherOwner = whole;
    setInt32At(otherOwner, customers + 4, 23); // the page now says it belongs to Categories
    QTest::newRow("page of another table") << otherOwner << count << customersDamaged;

    QByteArray badOffset = whole;
    // The first row's offset points past the page.
    badOffset[customers + 10] = '\xff';
    badOffset[customers + 11] = '\x0f';
    QTest::newRow("row offset out of the page") << badOffset << count << customersDamaged;

    // Categories' first picture: a 12-byte field (length, first link) and a
    // chain of six long-value rows, each starting with the next one's address.
    constexpr qint64 pictureField = 67566;
    QCOMPARE(int32At(whole, pictureField), 10746);
    const qint32 firstLink = int32At(whole, pictureField + 4);
    const qint64 secondLink = rowOffset(whole, int32At(whole, rowOffset(whole, firstLink)));
    QVERIFY(secondLink > 0);
    const QString pictures = QStringLiteral("select CategoryName, Picture from Categories");
    const QStringList categoriesDamaged{QStringLiteral("已损坏"), QStringLiteral("Categories")};
    QByteArray looping = whole;
    setInt32At(looping, secondLink, firstLink); // the second link leads back to the first
    QTest::newRow("looping memo chain") << looping << pictures << categoriesDamaged;
    setInt32At(looping, pictureField, 0x3fffffff); // and the value says it is 1 GiB long
    QTest::newRow("looping 1 GiB memo chain") << looping << pictures << categoriesDamaged;
    QByteArray broken = whole;
    setInt32At(broken, secondLink, 0x7fff00); // the second link leads past the file's end
    QTest::newRow("memo chain leads nowhere") << broken << pictures << categoriesDamaged;

    // The catalog's last data page is page 713; those of "Umsätze" reach page 807.
    const QStringList truncated{QStringLiteral("已损坏"), QStringLiteral("截断")};
    QTest::newRow("cut inside the catalog") << whole.left(713 * kPage) << count << truncated;
    QTest::newRow("cut inside a table") << whole.left(790 * kPage) << QStringLiteral("select count(*) from \"Umsätze\"")
                                        << (truncated + QStringList{QStringLiteral("Umsätze")});
}

// A damaged file gives an error that names it and the table, never fewer rows
// or a shorter value, and reads in bounded time and memory.
void TestAccessFile::damagedCopies()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, sql);
    QFETCH(QStringList, says);
    const QString path = dir_.filePath(QStringLiteral("damaged.mdb"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(content), qint64(content.size()));
    }
    try {
        DbConnection conn;
        conn.Open(jetConnect(path));
        const QStringList row = rowTexts(conn, sql);
        QFAIL(qPrintable(QStringLiteral("no error; the first row: ") + row.join(QLatin1Char('|')).left(200)));
    } catch (const Error &e) {
        for (const QString &text : says)
            QVERIFY2(e.message().contains(text), qPrintable(e.message()));
        QVERIFY2(e.message().contains(path), qPrintable(e.message()));
    }
}

namespace {

// Every row of a statement, its values joined by "|".
QStringList allRows(DbConnection &conn, const QString &sql)
{
    DbQuery q(&conn);
    q.SetSql(sql);
    q.Open();
    QStringList rows;
    for (q.First(); !q.Eof(); q.Next())
        rows.append(q.RowTexts().join(QLatin1Char('|')));
    return rows;
}

} // namespace

// A large table's usage map names bitmap pages (the second kind) rather than
// holding a bitmap itself; the sample has none, so Customers' map is turned
// into one: the same pages, in a bitmap page appended to the file.
void TestAccessFile::usageMapOfBitmapPages_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("says"); // empty: reads as the sample

    QFile f(kNwind);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    // Customers' definition page, named by its data pages; its usage map is
    // the row whose address is at 35 of that page (a Jet 3 file).
    const qint64 dataPage = whole.indexOf("ALFKIAlfreds Futterkiste") / kPage * kPage;
    const qint64 definition = qint64(int32At(whole, dataPage + 4)) * kPage;
    const qint32 mapAddress = int32At(whole, definition + 35);
    QCOMPARE(mapAddress & 0xff, 0); // the first row on its page: it ends with the page
    const qint64 map = rowOffset(whole, mapAddress);
    const qint64 mapSize = (map / kPage + 1) * kPage - map;
    QCOMPARE(whole[map], '\0'); // an inline bitmap
    QCOMPARE(mapSize, qint64(133));
    // The pages the inline map names.
    std::vector<qint32> pages;
    const qint32 first = int32At(whole, map + 1);
    for (qint32 bit = 0; bit < (mapSize - 5) * 8; ++bit) {
        if (quint8(whole[map + 5 + bit / 8]) & (1 << (bit % 8)))
            pages.push_back(first + bit);
    }
    QCOMPARE(pages.size(), size_t(7));

    const qint32 appended = qint32(whole.size() / kPage);
    auto withBitmapPage = [&](qint32 entry, const std::vector<qint32> &named) {
        QByteArray bitmap(kPage, '\0');
        bitmap[0] = '\x05';
        bitmap[1] = '\x01';
        for (const qint32 page : named)
            bitmap[4 + page / 8] = char(quint8(bitmap[4 + page / 8]) | (1 << (page % 8)));
        QByteArray file = whole + bitmap;
        QByteArray reference(int(mapSize), '\0');
        reference[0] = '\x01';
        file.replace(map, mapSize, reference);
        setInt32At(file, map + 1, entry);
        return file;
    };
    QTest::newRow("one bitmap page") << withBitmapPage(appended, pages) << QStringList();
    QTest::newRow("bitmap page past the end")
        << withBitmapPage(appended + 1, pages)
        << QStringList{QStringLiteral("已损坏"), QStringLiteral("截断"), QStringLiteral("Customers")};
    std::vector<qint32> withDefinition = pages;
    withDefinition.push_back(qint32(definition / kPage));
    QTest::newRow("names its definition page") << withBitmapPage(appended, withDefinition)
                                               << QStringList{QStringLiteral("已损坏"), QStringLiteral("Customers")};
    QByteArray unknownKind = withBitmapPage(appended, pages);
    unknownKind[map] = '\x02';
    QTest::newRow("map of an unknown kind")
        << unknownKind << QStringList{QStringLiteral("已损坏"), QStringLiteral("Customers")};
    // The inline map cut to three bytes, shorter than its first page number.
    QByteArray shortMap = whole;
    shortMap[map] = '\0';
    const qint64 rowStart = map / kPage * kPage + 10; // the first row's offset
    const quint16 cut = quint16(kPage - 3);
    qToLittleEndian<quint16>(cut, shortMap.data() + rowStart);
    QTest::newRow("inline map shorter than its header")
        << shortMap << QStringList{QStringLiteral("已损坏"), QStringLiteral("Customers")};
}

void TestAccessFile::usageMapOfBitmapPages()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, says);
    const QString path = dir_.filePath(QStringLiteral("bitmap-pages.mdb"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(content), qint64(content.size()));
    }
    const QString everyRow = QStringLiteral("select rowid, * from Customers");
    try {
        DbConnection copy;
        copy.Open(jetConnect(path));
        const QStringList rows = allRows(copy, everyRow);
        QVERIFY2(says.isEmpty(), qPrintable(QStringLiteral("no error; %1 rows").arg(rows.size())));
        DbConnection sample;
        sample.Open(jetConnect(kNwind));
        QCOMPARE(rows, allRows(sample, everyRow));
        // Rows read at their addresses, and an address on no page of the table.
        const QString last = rows.last().section(QLatin1Char('|'), 0, 0);
        const QString sql = QStringLiteral("select CustomerID from Customers where rowid in (%1, %2, %3)");
        QCOMPARE(
            allRows(copy, sql.arg(rows.first().section(QLatin1Char('|'), 0, 0), last,
                                  QString::number((last.toLongLong() >> 8 << 8) + 256))),
            (QStringList{rows.first().section(QLatin1Char('|'), 1, 1), rows.last().section(QLatin1Char('|'), 1, 1)}));
    } catch (const Error &e) {
        QVERIFY2(!says.isEmpty(), qPrintable(e.message()));
        for (const QString &text : says)
            QVERIFY2(e.message().contains(text), qPrintable(e.message()));
        QVERIFY2(e.message().contains(path), qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestAccessFile)
#include "tst_accessfile.moc"
