/*
 * Checks reading and writing of settings files made of sections and key=value lines, with text
 * stored as GBK. Reads go either through free functions given a file path or through a Snapshot,
 * which takes in the file when it is constructed and answers from memory. The tests work in
 * temporary folders: they lay down exact bytes, call the functions and compare values or the bytes
 * left behind. The last test differs, in that a separate process saves to the file and is killed
 * again and again, and what is left on disk must still be complete.
 */
#include "platform/PrivateProfile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

using namespace quorix;
namespace PP = quorix::PrivateProfile;

class TestPrivateProfile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void read_data();
    void read();
    void readIntForms_data();
    void readIntForms();
    void roomKeepsSizeMinusOne();
    void missingFileGivesDefaultsAndIsNotCreated();
    void snapshotReadsTheFileOnce();
    void write_data();
    void write();
    void writeCreatesFileAndSection();
    void writeNeutralisesLineBreaks();
    void writeFailsOnMissingDirectory();
    void killedWriterLeavesAWholeFile();
};

// Gathers the awkward cases in one file: a key given twice, a section given twice in different
// case, a line without an equals sign, GBK names and a last line without a line end. The snapshot
// test and the killed-writer test use it too, so changing a value here affects their expectations
// as well.
static const QByteArray kSample = "; settings\r\n"
                                  "[DeviceSet]\r\n"
                                  "DEVTYPE=4\r\n"
                                  "devnum = 2 \r\n"
                                  "garbage line without equals\r\n"
                                  "DEVTYPE=3\r\n"
                                  "\r\n"
                                  "[SYSTEM]\r\n"
                                  "AUTOSTART=abc\r\n"
                                  "[devICEset]\r\n"
                                  "MODEMSET1=7\r\n"
                                  "[\xb1\xb1\xbe\xa9]\r\n"
                                  "\xca\xd0=\xc9\xee\xdb\xda"; // no trailing newline

void TestPrivateProfile::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // DEVTYPE stands twice in its section, as 4 and then as 3. The first one counts, and the
    // garbage line between them does not end the section.
    QTest::newRow("case-insensitive names") << kSample << "deviceset"
                                            << "devtype"
                                            << "4";
    QTest::newRow("blanks around key and value") << kSample << "DEVICESET"
                                                 << "DEVNUM"
                                                 << "2";
    // MODEMSET1=7 stands only under the second [devICEset]. Sections whose names differ only in
    // case are the same section, but they are not merged, so the key counts as missing and the
    // default comes back.
    QTest::newRow("duplicate section: first wins") << kSample << "DEVICESET"
                                                   << "MODEMSET1"
                                                   << "dflt";
    QTest::newRow("missing key") << kSample << "SYSTEM"
                                 << "DELHEADER"
                                 << "dflt";
    QTest::newRow("missing section") << kSample << "NOPE"
                                     << "X"
                                     << "dflt";
    QTest::newRow("gbk names, no trailing newline")
        << kSample << QStringLiteral("北京") << QStringLiteral("市") << QStringLiteral("深圳");

    // One pair of surrounding quotes is no part of the value.
    const QByteArray quoted = "[ADDRBOOK]\r\n"
                              "PATH=\"/home/u/My Contacts.vcf\"\r\n"
                              "SINGLE='C:\\My Data'\r\n"
                              "BLANKS = \" a b \" \r\n"
                              "EMPTY=\"\"\r\n"
                              "OPEN=\"abc\r\n"
                              "MIXED=\"abc'\r\n"
                              "LONE=\"\r\n"
                              "INNER=a \"b\" c\r\n"
                              "TWICE=\"\"x\"\"\r\n";
    QTest::newRow("double quotes around a path with blanks") << quoted << "ADDRBOOK"
                                                             << "PATH"
                                                             << "/home/u/My Contacts.vcf";
    QTest::newRow("single quotes") << quoted << "ADDRBOOK"
                                   << "SINGLE"
                                   << "C:\\My Data";
    // The blanks outside the quotes go first, then the quotes, and nothing is trimmed after that.
    // In the other order the trailing blank on this line would hide the closing quote.
    QTest::newRow("blanks inside quotes kept") << quoted << "ADDRBOOK"
                                               << "BLANKS"
                                               << " a b ";
    // A key that is present with an empty value is not a missing key, so the default must not take
    // its place.
    QTest::newRow("empty quotes: empty, not the default") << quoted << "ADDRBOOK"
                                                          << "EMPTY"
                                                          << "";
    QTest::newRow("opening quote only: kept") << quoted << "ADDRBOOK"
                                              << "OPEN"
                                              << "\"abc";
    QTest::newRow("quotes that differ: kept") << quoted << "ADDRBOOK"
                                              << "MIXED"
                                              << "\"abc'";
    // One character cannot be both the opening and the closing quote, so it stays as the value.
    QTest::newRow("a lone quote: kept") << quoted << "ADDRBOOK"
                                        << "LONE"
                                        << "\"";
    QTest::newRow("quotes inside: kept") << quoted << "ADDRBOOK"
                                         << "INNER"
                                         << "a \"b\" c";
    // From ""x"" the outer pair goes and "x" remains, still with its own quotes.
    QTest::newRow("only one pair dropped") << quoted << "ADDRBOOK"
                                           << "TWICE"
                                           << "\"x\"";

    // Lines ended by CR alone read line by line.
    const QByteArray crOnly = "; settings\r[DEVICESET]\rDEVTYPE=4\rDEVNUM=2\r\r[SYSTEM]\rAUTOSTART=1";
    QTest::newRow("CR-only: first key") << crOnly << "DEVICESET"
                                        << "DEVTYPE"
                                        << "4";
    QTest::newRow("CR-only: later key") << crOnly << "DEVICESET"
                                        << "DEVNUM"
                                        << "2";
    QTest::newRow("CR-only: later section, no line end") << crOnly << "SYSTEM"
                                                         << "AUTOSTART"
                                                         << "1";
    // Line ends may be mixed within one file. Having seen LF in the first lines must not make the
    // reader take Y=2 and Z=3 as one line.
    QTest::newRow("CR-only after LF lines") << QByteArray("[A]\nX=1\nY=2\rZ=3\r") << "A"
                                            << "Z"
                                            << "3";
}

// Runs each row twice, through the function that takes a path and through a Snapshot, so the two
// ways of reading cannot drift apart. The default is fixed as dflt here, and rows that expect a
// missing key rely on that text.
void TestPrivateProfile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    test::TempProgramDir dir;
    dir.write(QStringLiteral("a.ini"), content);
    QCOMPARE(PP::readString(dir.file(QStringLiteral("a.ini")), section, key, QStringLiteral("dflt"), 256), expected);
    // A snapshot of the file reads the same.
    const PP::Snapshot snapshot(dir.file(QStringLiteral("a.ini")));
    QVERIFY(snapshot.fileExists());
    QCOMPARE(snapshot.readString(section, key, QStringLiteral("dflt"), 256), expected);
}

void TestPrivateProfile::readIntForms_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain") << QByteArray("2") << 2;
    // The key is there, so the result is 0 for text that is no number, not the default 99. The row
    // with an empty value follows the same rule.
    QTest::newRow("letters") << QByteArray("abc") << 0;
    QTest::newRow("negative") << QByteArray("-1") << -1;
    // Digits are read up to the first character that is not one, so 12ab gives 12.
    QTest::newRow("trailing text") << QByteArray("12ab") << 12;
    QTest::newRow("empty") << QByteArray("") << 0;
    // A value too large for int stops at the largest one, 2147483647, and does not wrap round.
    QTest::newRow("huge saturates") << QByteArray("99999999999999") << 2147483647;
    // The surrounding quotes are dropped before the number is read. Otherwise the leading quote
    // would make this 0, as letters do.
    QTest::newRow("in double quotes") << QByteArray("\"12\"") << 12;
    QTest::newRow("in single quotes") << QByteArray("'-3'") << -3;
}

void TestPrivateProfile::readIntForms()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    test::TempProgramDir dir;
    dir.write(QStringLiteral("a.ini"), "[S]\r\nK=" + value + "\r\n");
    QCOMPARE(PP::readInt(dir.file(QStringLiteral("a.ini")), QStringLiteral("S"), QStringLiteral("K"), 99), expected);
    // Only a key that is not in the file gives the default. The same file is used, so the result
    // cannot come from a missing file or section.
    QCOMPARE(PP::readInt(dir.file(QStringLiteral("a.ini")), QStringLiteral("S"), QStringLiteral("MISSING"), 99), 99);
}

void TestPrivateProfile::roomKeepsSizeMinusOne()
{
    test::TempProgramDir dir;
    dir.write(QStringLiteral("a.ini"), "[S]\r\nK=-1\r\nC=\xb1\xb1\xbe\xa9\r\n");
    const QString f = dir.file(QStringLiteral("a.ini"));
    // The last argument is a size of which one byte is not available for text. With size 2 one
    // byte is left, so -1 is cut to the minus sign alone.
    QCOMPARE(PP::readString(f, QStringLiteral("S"), QStringLiteral("K"), QString(), 2), QStringLiteral("-"));
    // Three bytes of room for a two-character GBK text: one character, never half of one.
    QCOMPARE(PP::readString(f, QStringLiteral("S"), QStringLiteral("C"), QString(), 4), QStringLiteral("北"));
    // The default is cut the same way.
    QCOMPARE(PP::readString(f, QStringLiteral("S"), QStringLiteral("X"), QStringLiteral("-1"), 2), QStringLiteral("-"));
}

void TestPrivateProfile::missingFileGivesDefaultsAndIsNotCreated()
{
    test::TempProgramDir dir;
    const QString f = dir.file(QStringLiteral("none.ini"));
    // A default of one character fits exactly into size 2, so it comes back whole.
    QCOMPARE(PP::readString(f, QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("3"), 2), QStringLiteral("3"));
    QCOMPARE(PP::readInt(f, QStringLiteral("S"), QStringLiteral("K"), 0), 0);
    QVERIFY(!QFile::exists(f));
}

void TestPrivateProfile::snapshotReadsTheFileOnce()
{
    test::TempProgramDir dir;
    const QString f = dir.file(QStringLiteral("a.ini"));
    dir.write(QStringLiteral("a.ini"), kSample);
    const PP::Snapshot snapshot(f);
    // With the file gone, the reads that follow can only be answered from what the constructor
    // took in.
    QVERIFY(QFile::remove(f));
    QCOMPARE(snapshot.readString(QStringLiteral("DEVICESET"), QStringLiteral("DEVNUM"), QString(), 256),
             QStringLiteral("2"));
    QCOMPARE(snapshot.readInt(QStringLiteral("deviceset"), QStringLiteral("DEVTYPE"), 0), 4);
    // AUTOSTART=abc is present and reads as 0, while the missing key in the next check gives its
    // default 9.
    QCOMPARE(snapshot.readInt(QStringLiteral("SYSTEM"), QStringLiteral("AUTOSTART"), 9), 0);
    QCOMPARE(snapshot.readInt(QStringLiteral("SYSTEM"), QStringLiteral("MISSING"), 9), 9);
    // Size 0 leaves no room at all, so the result is empty although DEVNUM has the value 2.
    QCOMPARE(snapshot.readString(QStringLiteral("DEVICESET"), QStringLiteral("DEVNUM"), QString(), 0), QString());

    // The file was removed above, so this snapshot is made of a file that does not exist. It still
    // answers, giving defaults cut to the size like any value: -1 with size 2 becomes the minus
    // sign.
    const PP::Snapshot missing(f);
    QVERIFY(!missing.fileExists());
    QCOMPARE(missing.readString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("-1"), 2),
             QStringLiteral("-"));
    QVERIFY(!QFile::exists(f));
}

void TestPrivateProfile::write_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    // The lookup ignores case, but the line keeps the spelling it had: writing KEY in section a
    // changes Key under [A].
    QTest::newRow("replace in place, keep comment and spelling")
        << QByteArray("; c\r\n[A]\r\nKey=1\r\nOther=2\r\n") << "a"
        << "KEY"
        << "9" << QByteArray("; c\r\n[A]\r\nKey=9\r\nOther=2\r\n");
    // The new line goes after the last line with content in the section, so the blank line goes on
    // separating it from [B].
    QTest::newRow("new key at end of its section, before blank line")
        << QByteArray("[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n") << "A"
        << "Z"
        << "3" << QByteArray("[A]\r\nX=1\r\nZ=3\r\n\r\n[B]\r\nY=2\r\n");
    // A write puts CR LF on every line, not just on the new ones. X=1 had no line end and gets one
    // first, otherwise [B] would be stuck to it.
    QTest::newRow("new section at end, LF-only file becomes CR LF")
        << QByteArray("[A]\nX=1") << "B"
        << "Y"
        << "2" << QByteArray("[A]\r\nX=1\r\n[B]\r\nY=2\r\n");
    // The first of the two is the one a read returns, so replacing it is what makes the new value
    // visible. The second line is left as it was.
    QTest::newRow("duplicate key: first replaced") << QByteArray("[A]\r\nX=1\r\nX=2\r\n") << "A"
                                                   << "X"
                                                   << "5" << QByteArray("[A]\r\nX=5\r\nX=2\r\n");
    // The two CRs in a row are an empty line and must come out as one, not be taken for a single
    // line end.
    QTest::newRow("CR-only file: new key in its section, lines kept apart")
        << QByteArray("[A]\rX=1\r\r[B]\rY=2\r") << "A"
        << "Z"
        << "3" << QByteArray("[A]\r\nX=1\r\nZ=3\r\n\r\n[B]\r\nY=2\r\n");
    QTest::newRow("CR-only file: replace in place") << QByteArray("[A]\rX=1\r[B]\rY=2") << "B"
                                                    << "Y"
                                                    << "5" << QByteArray("[A]\r\nX=1\r\n[B]\r\nY=5\r\n");
    // The quotes count as part of the old value here: they go with it and are not put round the
    // new one.
    QTest::newRow("quoted value replaced whole") << QByteArray("[A]\r\nP=\"a b\"\r\n") << "A"
                                                 << "P"
                                                 << "c" << QByteArray("[A]\r\nP=c\r\n");
    QTest::newRow("gbk value") << QByteArray("[A]\r\n") << "A"
                               << "C" << QStringLiteral("北京") << QByteArray("[A]\r\nC=\xb1\xb1\xbe\xa9\r\n");
}

void TestPrivateProfile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    test::TempProgramDir dir;
    dir.write(QStringLiteral("a.ini"), before);
    QVERIFY(PP::writeString(dir.file(QStringLiteral("a.ini")), section, key, value));
    // Compares the whole file byte for byte, so a lost comment, an extra blank line or a changed
    // line end fails the row too.
    QCOMPARE(dir.read(QStringLiteral("a.ini")), after);
}

void TestPrivateProfile::writeCreatesFileAndSection()
{
    test::TempProgramDir dir;
    const QString f = dir.file(QStringLiteral("sysset.ini"));
    QVERIFY(PP::writeString(f, QStringLiteral("DEVICESET"), QStringLiteral("DEVTYPE"), QStringLiteral("3")));
    // The second write must find the section the first one made and add to it, not open another
    // [DEVICESET].
    QVERIFY(PP::writeString(f, QStringLiteral("DEVICESET"), QStringLiteral("DEVNUM"), QStringLiteral("0")));
    QCOMPARE(dir.read(QStringLiteral("sysset.ini")), QByteArray("[DEVICESET]\r\nDEVTYPE=3\r\nDEVNUM=0\r\n"));
}

void TestPrivateProfile::writeNeutralisesLineBreaks()
{
    test::TempProgramDir dir;
    const QString f = dir.file(QStringLiteral("a.ini"));
    // Written as it stands, this value would open a section B holding Y=1. Each CR and each LF
    // becomes one blank instead, so CR LF gives the two blanks after x and the single LF gives one
    // before Y.
    QVERIFY(PP::writeString(f, QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("x\r\n[B]\nY=1")));
    QCOMPARE(PP::readString(f, QStringLiteral("B"), QStringLiteral("Y"), QStringLiteral("none"), 16),
             QStringLiteral("none"));
    QCOMPARE(PP::readString(f, QStringLiteral("A"), QStringLiteral("K"), QString(), 64), QStringLiteral("x  [B] Y=1"));
}

void TestPrivateProfile::writeFailsOnMissingDirectory()
{
    test::TempProgramDir dir;
    // The folder no/such does not exist, and the failure must be reported through the return
    // value.
    QVERIFY(!PP::writeString(dir.file(QStringLiteral("no/such/dir.ini")), QStringLiteral("A"), QStringLiteral("K"),
                             QStringLiteral("v")));
}

// The macro needs only the class declaration, so the definition of a test method may follow it.
QTEST_GUILESS_MAIN(TestPrivateProfile)
void TestPrivateProfile::killedWriterLeavesAWholeFile()
{
    test::TempProgramDir dir;
    const QString f = dir.file(QStringLiteral("sysset.ini"));
    dir.write(QStringLiteral("sysset.ini"), kSample);
    // The fixed seed gives the same series of delays on each run.
    QRandomGenerator random(20261215);
    qint64 lastCounter = -1;
    bool textSaved = false;
    for (int kill = 0; kill < 25; ++kill) {
        // Taken before the writer starts, so that a changed time can only come from this round's
        // writer.
        const QDateTime before = QFileInfo(f).lastModified();
        QProcess writer;
        // SETTINGS_WRITER must expand to a string literal, as QStringLiteral needs one. The writer
        // gets the path of the settings file as its only argument.
        writer.start(QStringLiteral(SETTINGS_WRITER), {f});
        QVERIFY2(writer.waitForStarted(10000), qPrintable(writer.errorString()));
        // Once it has saved, kill it at some moment of its saving.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(f).lastModified() != before, 30000);
        // Waits between 0 and 19999 microseconds, so that the kills hit different points of a
        // save.
        QThread::usleep(random.bounded(20000));
        // On Unix this sends SIGKILL, which the process cannot catch, so it gets no chance to
        // finish or tidy up.
        writer.kill();
        // The writer must be gone before the file is read. Otherwise it could still save during
        // the checks, or overlap with the writer of the next round.
        QVERIFY(writer.waitForFinished(10000));

        // The file is a whole save: every setting there, the counter never behind.
        const PP::Snapshot snapshot(f);
        QVERIFY(snapshot.fileExists());
        QCOMPARE(snapshot.readString(QStringLiteral("DeviceSet"), QStringLiteral("devnum"), QString(), 256),
                 QStringLiteral("2"));
        QCOMPARE(snapshot.readString(QStringLiteral("SYSTEM"), QStringLiteral("AUTOSTART"), QString(), 256),
                 QStringLiteral("abc"));
        // Without a COUNTER the result is -1, which equals the starting value of lastCounter and
        // passes. Once a counter has been seen, a missing or smaller one fails.
        const qint64 counter = snapshot.readInt(QStringLiteral("DeviceSet"), QStringLiteral("COUNTER"), -1);
        QVERIFY2(counter >= lastCounter, qPrintable(QString::number(counter)));
        lastCounter = counter;
        const QString text = snapshot.readString(QStringLiteral("备注"), QStringLiteral("TEXT"), QString(), 100000);
        // An empty text is accepted until one has been seen. From then on it must be there in
        // every round.
        textSaved = textSaved || !text.isEmpty();
        // Comparing with a string of the same length made of one character shows up any foreign or
        // broken character. The size of 100000 leaves ample room: 20000 of these characters take
        // 40000 bytes in GBK.
        QVERIFY2(!textSaved || (text.size() >= 20000 && text == QString(text.size(), QChar(0x5F20))),
                 qPrintable(QString::number(text.size())));
        // This pair is the last line of kSample, so it would be the first to go if the file were
        // cut short.
        QCOMPARE(snapshot.readString(QStringLiteral("北京"), QStringLiteral("市"), QString(), 256),
                 QStringLiteral("深圳"));
    }
    // Without this the test would also pass if the writer had not saved a counter in any round.
    QVERIFY(lastCounter > 0);
}

#include "tst_privateprofile.moc"
