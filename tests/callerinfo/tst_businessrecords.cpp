/*
 * Checks how rows of business records are prepared for display, on plain string lists without a
 * database. DateColumn gives the index of the column that holds the dates, or -1.
 * ArrangeBusinessRecords puts the newest rows first and applies the user's choice of columns, with
 * their labels and order, to headers and rows alike.
 */
#include "callerinfo/BusinessRecords.h"

#include <QTest>

using namespace quorix;
using namespace Qt::StringLiterals;

class TestBusinessRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dateColumn_data();
    void dateColumn();
    void arranged_data();
    void arranged();
};

void TestBusinessRecords::dateColumn_data()
{
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<int>("expected");
    QTest::newRow("no dates") << QStringList{u"ID"_s, u"Item"_s}
                              << QList<QStringList>{{u"100"_s, u"茶叶"_s}, {u"101"_s, u"瓷器"_s}} << -1;
    // Shipped and OrderDate both hold dates. The name decides between them, so the answer is 2
    // although column 1 comes first.
    QTest::newRow("iso, named") << QStringList{u"ID"_s, u"Shipped"_s, u"OrderDate"_s}
                                << QList<QStringList>{{u"1"_s, u"2024-01-02"_s, u"2024-01-01 08:00:00"_s}} << 2;
    // The empty cell in the second row does not rule the column out, as its other value is a date.
    QTest::newRow("unnamed dates") << QStringList{u"ID"_s, u"Shipped"_s}
                                   << QList<QStringList>{{u"1"_s, u"2024/1/2"_s}, {u"2"_s, QString()}} << 1;
    // Access gives month, day and a two-digit year; 12/31/98 can be read with the month in front
    // and not with the day.
    QTest::newRow("Access text") << QStringList{u"订购日期"_s}
                                 << QList<QStringList>{{u"07/04/96 00:00:00"_s}, {u"12/31/98 00:00:00"_s}} << 0;
    // The name speaks of a time, but the value is a word and no date, so the column does not
    // count.
    QTest::newRow("a name is not enough") << QStringList{u"UpdateTime"_s} << QList<QStringList>{{u"昨天"_s}} << -1;
    QTest::newRow("all empty") << QStringList{u"Date"_s} << QList<QStringList>{{QString()}} << -1;
}

void TestBusinessRecords::dateColumn()
{
    QFETCH(QStringList, columns);
    QFETCH(QList<QStringList>, rows);
    QFETCH(int, expected);
    QCOMPARE(DateColumn(columns, rows), expected);
}

void TestBusinessRecords::arranged_data()
{
    QTest::addColumn<QList<BusinessColumn>>("shown");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("firstColumn"); // the first shown column, top to bottom
    const QList<BusinessColumn> none;
    // The dates run 2024-03-05, 2023-12-31 and 01/02/23, the last read as 2023, which gives 12,
    // 10, 11. Order 13 has no date and goes to the end.
    QTest::newRow("as the table has them, newest first")
        << none << QStringList{u"OrderID"_s, u"CustID"_s, u"Goods"_s, u"OrderDate"_s}
        << QStringList{u"12"_s, u"10"_s, u"11"_s, u"13"_s};
    // The third member of a BusinessColumn hides the column, here CustID. OrderID is not in the
    // list and follows behind the listed ones under its own name.
    QTest::newRow("labelled, ordered, hidden")
        << QList<BusinessColumn>{{u"OrderDate"_s, u"日期"_s, false},
                                 {u"CustID"_s, u"客户"_s, true},
                                 {u"Goods"_s, u"货品"_s, false}}
        << QStringList{u"日期"_s, u"货品"_s, u"OrderID"_s}
        << QStringList{u"2024-03-05"_s, u"2023-12-31"_s, u"01/02/23 00:00:00"_s, QString()};
    // The entry for Gone finds no column and is passed over. Goods has an empty label and shows
    // its column name, and the unlisted columns follow in table order.
    QTest::newRow("a column gone from the table")
        << QList<BusinessColumn>{{u"Gone"_s, u"旧列"_s, false}, {u"Goods"_s, QString(), false}}
        << QStringList{u"Goods"_s, u"OrderID"_s, u"CustID"_s, u"OrderDate"_s}
        << QStringList{u"墨盒"_s, u"打印纸"_s, u"硒鼓"_s, u"纸箱"_s};
}

void TestBusinessRecords::arranged()
{
    QFETCH(QList<BusinessColumn>, shown);
    QFETCH(QStringList, headers);
    QFETCH(QStringList, firstColumn);
    const QStringList columns{u"OrderID"_s, u"CustID"_s, u"Goods"_s, u"OrderDate"_s};
    const QList<QStringList> rows{{u"10"_s, u"1"_s, u"打印纸"_s, u"2023-12-31"_s},
                                  {u"11"_s, u"1"_s, u"硒鼓"_s, u"01/02/23 00:00:00"_s},
                                  {u"12"_s, u"1"_s, u"墨盒"_s, u"2024-03-05"_s},
                                  {u"13"_s, u"1"_s, u"纸箱"_s, QString()}};
    const BusinessRecords r = ArrangeBusinessRecords(columns, rows, shown);
    QCOMPARE(r.Headers, headers);
    QCOMPARE(r.Rows.size(), rows.size());
    QStringList first;
    for (const QStringList &row : r.Rows) {
        // Hiding or moving a column has to change the rows and the headers together, or values
        // would stand under the wrong header.
        QCOMPARE(row.size(), headers.size());
        first << row.value(0);
    }
    QCOMPARE(first, firstColumn);
}

QTEST_GUILESS_MAIN(TestBusinessRecords)
#include "tst_businessrecords.moc"
