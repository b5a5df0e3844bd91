/*
 * Tests the monthly database error log: the file names, the exact bytes of the lines, and that a
 * writer process killed midway leaves no partial line. One test moves a fixed clock across a month
 * end and compares both files; the other runs a separate writer program and then reads what it
 * left behind.
 */
#include "database/DatabaseErrorLog.h"
#include "platform/Gbk.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTest>

using namespace quorix;

class TestDatabaseErrorLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onePerMonth();
    void killedWriterLeavesWholeLines();
};

static QDateTime at(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

void TestDatabaseErrorLog::onePerMonth()
{
    test::TempProgramDir dir;
    test::FixedClock clock(at("2026-11-30T23:59:58"));
    DatabaseErrorLog log(dir.path());
    log.Append(QStringLiteral("no such table: Cust"));
    // Each of the two line break characters becomes a space, hence two spaces in the expected
    // text, and the entry stays on one line.
    log.Append(QStringLiteral("line\r\nbreak"));
    clock.time = at("2026-12-01T00:00:01");
    log.Append(QStringLiteral("错误"));
    QCOMPARE(dir.read(QStringLiteral("PhoneLog202611.log")),
             QByteArray("11/30/2026 23:59:58 no such table: Cust\r\n11/30/2026 23:59:58 line  break\r\n"));
    // The log is in GBK, where each of the two characters takes two bytes.
    QCOMPARE(dir.read(QStringLiteral("PhoneLog202612.log")), QByteArray("12/01/2026 00:00:01 \xb4\xed\xce\xf3\r\n"));
    // Never raises, even where nothing can be written.
    DatabaseErrorLog(dir.file(QStringLiteral("missing-folder"))).Append(QStringLiteral("x"));
}

// A program killed at any moment leaves whole lines in the log: each line goes
// out in one write.
void TestDatabaseErrorLog::killedWriterLeavesWholeLines()
{
    test::TempProgramDir dir;
    const QString path = DatabaseErrorLog(dir.path()).path();
    const QString error = test::KillWhileWriting(QStringLiteral(DATABASEERRORLOG_WRITER), dir.path(), path, 25);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QString text = QString(150, QChar(0x5F20));
    const QByteArray errors = dir.read(QFileInfo(path).fileName());
    QVERIFY(errors.endsWith("\r\n"));
    // Splitting at "\n" leaves "\r" on each piece and an empty piece at the end, which would fail
    // the check below.
    QList<QByteArray> lines = errors.split('\n');
    lines.removeLast(); // after the last line end
    for (const QByteArray &line : std::as_const(lines))
        QVERIFY2(fromGbk(line).endsWith(text + QLatin1Char('\r')), qPrintable(fromGbk(line)));
}

QTEST_GUILESS_MAIN(TestDatabaseErrorLog)
#include "tst_databaseerrorlog.moc"
