#include "attribution/AreaCode.h"
#include "platform/Gbk.h"

#include <QFile>
#include <QTest>

#include <cstring>

using namespace quorix;

// The area.dat the build generates and ships next to the program.
class TestAreaData : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void recordsAreCanonicalAndSorted();
    void knownNumbers_data();
    void knownNumbers();
    void shownAsDialled_data();
    void shownAsDialled();

private:
    QByteArray content_;
    TAreaCode table_;
};

void TestAreaData::initTestCase()
{
    const QString path = QStringLiteral(QUORIX_BIN_DIR "/area.dat");
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    content_ = file.readAll();
    LoadAreaFile(table_, path);
}

void TestAreaData::recordsAreCanonicalAndSorted()
{
    QVERIFY(content_.endsWith("\r\n"));
    QList<QByteArray> lines = content_.split('\n');
    lines.removeLast(); // after the final line end
    QVERIFY2(lines.size() > 100000, QByteArray::number(lines.size()).constData());
    QCOMPARE(table_.Count(), lines.size());

    QByteArray previous;
    for (const QByteArray &line : lines) {
        QVERIFY2(line.size() >= 11 && line.at(8) == '\r' && line.endsWith('\r'), line.constData());
        const QByteArray field = line.left(8);
        const QByteArray code = field.trimmed();
        QCOMPARE(field, code.leftJustified(8, ' '));
        QVERIFY2(code.startsWith('0') && code.size() >= 2, line.constData());
        for (char c : code)
            QVERIFY2(c >= '0' && c <= '9', line.constData());
        const QByteArray district = line.mid(9, line.size() - 10);
        QVERIFY2(!district.isEmpty() && district.size() <= 49, line.constData());
        for (char c : district)
            QVERIFY2(static_cast<unsigned char>(c) > ' ', line.constData());
        QVERIFY2(!fromGbk(district).contains(QChar(0xFFFD)), line.constData());
        QVERIFY2(district != toGbk(QStringLiteral("中国")), line.constData());
        // By code length, then by code.
        QVERIFY2(previous.size() < code.size() || (previous.size() == code.size() && previous < code),
                 code.constData());
        previous = code;
    }
}

void TestAreaData::knownNumbers_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QString>("district");
    QTest::newRow("Beijing fixed line") << QByteArray("1062345678") << QStringLiteral("北京市");
    QTest::newRow("Shanghai fixed line") << QByteArray("2162345678") << QStringLiteral("上海市");
    QTest::newRow("Guangzhou fixed line") << QByteArray("2087654321") << QStringLiteral("广东省广州市");
    QTest::newRow("Shenzhen fixed line") << QByteArray("75512345678") << QStringLiteral("广东省深圳市");
    QTest::newRow("Hangzhou fixed line") << QByteArray("57112345678") << QStringLiteral("浙江省杭州市");
    QTest::newRow("Beijing mobile 138") << QByteArray("13800138000") << QStringLiteral("北京市");
    QTest::newRow("Beijing mobile 186") << QByteArray("18612345678") << QStringLiteral("北京市");
    QTest::newRow("Wuxi mobile") << QByteArray("13400000000") << QStringLiteral("江苏省无锡市");
    QTest::newRow("Nanning mobile") << QByteArray("13300000000") << QStringLiteral("广西南宁市");
    QTest::newRow("known only as China") << QByteArray("17400000000") << QString();
    QTest::newRow("199 block known only as China") << QByteArray("19912345678") << QString();
}

void TestAreaData::knownNumbers()
{
    QFETCH(QByteArray, number);
    QFETCH(QString, district);
    const TAreaCodeCell *cell = table_.Find(number);
    QCOMPARE(cell ? fromGbk(cell->district()) : QString(), district);
}

void TestAreaData::shownAsDialled_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QString>("shown");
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
    const TAreaCodeCell *cell = table_.Find(number);
    QVERIFY(cell);
    QCOMPARE(NumberWithDistrict(QString::fromLatin1(number), *cell), shown);
}

QTEST_GUILESS_MAIN(TestAreaData)
#include "tst_areadata.moc"
