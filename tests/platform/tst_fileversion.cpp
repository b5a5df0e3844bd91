// Version notes: the built programs carry the project's version; files
// without a readable note read as 65535.65535.65535.65535.
#include "platform/FileVersion.h"
#include "support/VersionedElf.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace quorix;

namespace {
const QString kUnknown = QStringLiteral("65535.65535.65535.65535");

// The file is closed, and so flushed, on return, before a reader opens the path. A failed open is
// not reported here: the path then names no file.
QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

// The ELF file with one 64-bit field of a section header (of MakeVersionedElf's
// layout: 1 the note, 2 the section names) set to `value`.
QByteArray withSectionField(QByteArray elf, int section, int field, quint64 value)
{
    const auto headers = qFromLittleEndian<quint64>(elf.constData() + 0x28);
    // A 64-bit ELF header holds the section table's offset at 0x28, and each section header takes
    // 64 bytes. `field` is a byte offset within one: 24 is the section's file offset, 32 its size.
    // Section 1, field 32 is thus written 96 bytes into the table.
    qToLittleEndian(value, elf.data() + headers + 64 * section + field);
    return elf;
}
} // namespace

// Checks the version reader from three sides: the built programs, damaged or noteless images, and
// a note written and read again. Each _data slot fills the rows that Qt Test runs its namesake
// with, and the images are made in memory, then put into a temporary folder of the test's own.
class TestFileVersion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void builtPrograms_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("Quorix") << QStringLiteral("Quorix");
        QTest::newRow("Update") << QStringLiteral("Update");
    }
    void builtPrograms()
    {
        QFETCH(QString, program);
        const QString path = QStringLiteral(QUORIX_BIN_DIR "/") + program;
        QCOMPARE(GetFileVersionText(path), QStringLiteral(QUORIX_VERSION_TEXT));

        QProcess run;
        run.start(path, {QStringLiteral("--version")});
        // Also false when the program could not be started; the exit code below means something
        // only after this has passed.
        QVERIFY(run.waitForFinished(60000));
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(QString::fromLatin1(run.readAllStandardOutput()),
                 program + QStringLiteral(" " QUORIX_VERSION_TEXT "\n"));
    }

    void unreadable_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray elf = test::MakeVersionedElf(VersionParts{1, 2, 0, 7}, QByteArray(4000, 'x'));
        QTest::newRow("no note") << test::MakeVersionedElf(std::nullopt, QByteArray(4000, 'x'));
        QTest::newRow("cut before the section headers") << elf.left(elf.size() - 100);
        QTest::newRow("cut in the middle") << elf.left(2000);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not ELF") << QByteArray("#!/bin/sh\necho hi\n");
        QByteArray damaged = elf;
        // 0x2F is the highest byte of the little-endian offset at 0x28, so the table seems to
        // start at 0x7F00000000000000 or beyond.
        damaged[0x2F] = char(0x7f); // section headers beyond the end of the file
        QTest::newRow("damaged header") << damaged;
        QByteArray wrongNote = elf;
        // Both names have six letters, so nothing in the file moves and only the name differs.
        wrongNote.replace("Quorix", "Qxxxxx");
        QTest::newRow("foreign note") << wrongNote;
        // Offsets and sizes near the top of 64 bits once made sums overflow.
        QTest::newRow("huge note size") << withSectionField(elf, 1, 32, 0x7FFFFFFFFFFFFFF0);
        QTest::newRow("huge note offset") << withSectionField(elf, 1, 24, 0x7FFFFFFFFFFFFFFF);
        QTest::newRow("huge names offset") << withSectionField(elf, 2, 24, 0x7FFFFFFFFFFFFFFF);
        QTest::newRow("section headers at the top") << [&] {
            QByteArray top = elf;
            // This is 256 below 2^64: adding four headers of 64 bytes wraps round to 0.
            qToLittleEndian(quint64(0xFFFFFFFFFFFFFF00), top.data() + 0x28);
            return top;
        }();
    }
    void unreadable()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = write(dir, QStringLiteral("Quorix"), bytes);
        QVERIFY(!ReadVersionNote(path));
        QVERIFY(!VersionNoteOf(bytes));
        QCOMPARE(GetFileVersionText(path), kUnknown);
        QCOMPARE(GetFileVersionText(dir.filePath(QStringLiteral("missing"))), kUnknown);
    }

    void readAndRewrite()
    {
        QTemporaryDir dir;
        const QString path = write(dir, QStringLiteral("Quorix"), test::MakeVersionedElf(VersionParts{1, 2, 0, 7}));
        QCOMPARE(GetFileVersionText(path), QStringLiteral("1.2.0.7"));
        QVERIFY(VersionNoteOf(test::MakeVersionedElf(VersionParts{1, 2, 0, 7})) == VersionParts({1, 2, 0, 7}));
        // 65534 is the highest part below the 65535 of the unknown version, and 300 needs more
        // than one byte.
        QVERIFY(WriteVersionNote(path, VersionParts{65534, 10, 300, 4}));
        QCOMPARE(GetFileVersionText(path), QStringLiteral("65534.10.300.4"));

        const QString plain = write(dir, QStringLiteral("plain"), test::MakeVersionedElf(std::nullopt));
        // Writing replaces a note that is there; it does not add one.
        QVERIFY(!WriteVersionNote(plain, VersionParts{1, 0, 0, 0}));
    }
};

QTEST_GUILESS_MAIN(TestFileVersion)
#include "tst_fileversion.moc"
