/*
 * Reads and rewrites a four-number version kept in an ELF note section. Both directions share
 * findVersionNumbers, which goes from the ELF header through the section table and the section
 * names to the note, checks its shape and returns the file offset of its numbers. Reading takes
 * eight bytes there, from a file or from memory through the same QIODevice code; writing puts
 * eight bytes back at the same place, in the byte order the header declares. A failed check comes
 * back as -1 and then as nullopt or false.
 */
#include "platform/FileVersion.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <cstring>

namespace quorix {
namespace {

constexpr quint32 kNoteType = 1;
const QByteArray kNoteName("Quorix", 7); // with its terminating zero

// Reads integers of an ELF file in its own byte order.
class ElfReader {
public:
    explicit ElfReader(QIODevice &file) : file_(file) {}

    // Must succeed before number() is used: it sets the byte order that number() reads by, and the
    // width that decides the header offsets.
    bool open()
    {
        const QByteArray ident = bytes(0, 16);
        // The literal is split because E is a hexadecimal digit and would otherwise join the \x7f
        // escape.
        if (ident.size() != 16 || !ident.startsWith("\x7f"
                                                    "ELF"))
            return false;
        wide_ = ident[4] == 2;
        if (!wide_ && ident[4] != 1)
            return false;
        bigEndian_ = ident[5] == 2;
        return bigEndian_ || ident[5] == 1;
    }

    bool wide() const { return wide_; }
    bool bigEndian() const { return bigEndian_; }

    // Offsets and sizes come from the file itself: anything is possible, so
    // they are compared without sums that could wrap.
    QByteArray bytes(quint64 offset, quint64 size)
    {
        const quint64 fileSize = quint64(file_.size());
        if (offset > fileSize || size > fileSize - offset || !file_.seek(qint64(offset)))
            return {};
        QByteArray data = file_.read(qint64(size));
        // A short read gives nothing at all, so a caller need only compare the length.
        return quint64(data.size()) == size ? data : QByteArray();
    }

    // An unsigned number of `width` bytes; false when it lies outside the file.
    bool number(quint64 offset, int width, quint64 &value)
    {
        const QByteArray data = bytes(offset, width);
        if (data.size() != width)
            return false;
        value = 0;
        for (int i = 0; i < width; ++i) {
            // Takes the most significant byte first: the little-endian bytes 34 12 are visited
            // from index 1 down to 0 and give 0x1234.
            const int index = bigEndian_ ? i : width - 1 - i;
            value = (value << 8) | quint8(data[index]);
        }
        return true;
    }

private:
    QIODevice &file_;
    bool wide_ = false;
    bool bigEndian_ = false;
};

// File offset of the note's four numbers, or -1.
qint64 findVersionNumbers(QIODevice &file, bool &bigEndian)
{
    ElfReader elf(file);
    if (!elf.open())
        return -1;
    bigEndian = elf.bigEndian();
    const bool w = elf.wide();
    quint64 shoff = 0, shentsize = 0, shnum = 0, shstrndx = 0;
    if (!elf.number(w ? 0x28 : 0x20, w ? 8 : 4, shoff) || !elf.number(w ? 0x3A : 0x2E, 2, shentsize) ||
        !elf.number(w ? 0x3C : 0x30, 2, shnum) || !elf.number(w ? 0x3E : 0x32, 2, shstrndx))
        return -1;
    // shstrndx must name a section in the table, and an entry must be at least as long as an ELF
    // section header, 64 or 40 bytes, or the fields read below could belong to the next entry.
    if (shoff == 0 || shnum == 0 || shstrndx >= shnum || shentsize < (w ? 64u : 40u))
        return -1;
    const int addrWidth = w ? 8 : 4;
    const quint64 offsetField = w ? 24 : 16;
    const quint64 sizeField = w ? 32 : 20;
    // At most 65535 headers of at most 65535 bytes: no product wraps, and a
    // table starting past the end of the file is no table.
    if (shoff > quint64(file.size()))
        return -1;
    auto section = [&](quint64 index, quint64 &name, quint64 &offset, quint64 &size) {
        const quint64 header = shoff + index * shentsize;
        return elf.number(header, 4, name) && elf.number(header + offsetField, addrWidth, offset) &&
               elf.number(header + sizeField, addrWidth, size);
    };
    quint64 strName = 0, strOffset = 0, strSize = 0;
    // The cap of 16 MiB keeps a damaged size field from loading most of a huge file as names.
    if (!section(shstrndx, strName, strOffset, strSize) || strSize > 1u << 24)
        return -1;
    const QByteArray names = elf.bytes(strOffset, strSize);
    if (names.isEmpty())
        return -1;
    for (quint64 i = 0; i < shnum; ++i) {
        quint64 name = 0, offset = 0, size = 0;
        if (!section(i, name, offset, size))
            return -1;
        // name is an offset into names. strcmp stops even in an unterminated last entry, since
        // QByteArray keeps a zero after its data.
        if (name >= quint64(names.size()) || std::strcmp(names.constData() + name, kVersionNoteSection) != 0)
            continue;
        quint64 namesz = 0, descsz = 0, type = 0;
        const quint64 note = offset;
        // A section reaching past the end of the file is damaged.
        if (note > quint64(file.size()) || size > quint64(file.size()) - note)
            return -1;
        // 28 bytes is the least this note takes: three 4-byte numbers, the 7-byte name padded to
        // 8, and 8 bytes of version.
        if (size < 12 + 8 + 8 || !elf.number(note, 4, namesz) || !elf.number(note + 4, 4, descsz) ||
            !elf.number(note + 8, 4, type))
            return -1;
        // The first section of this name decides: one that does not fit ends the search instead of
        // passing on to the next.
        if (namesz != quint64(kNoteName.size()) || descsz != 8 || type != kNoteType ||
            elf.bytes(note + 12, namesz) != kNoteName)
            return -1;
        // The note's start is inside the file, so these sums stay small.
        const quint64 desc = note + 12 + ((namesz + 3) & ~quint64(3));
        if (desc + 8 - note > size || elf.bytes(desc, 8).size() != 8)
            return -1;
        return qint64(desc);
    }
    return -1;
}

std::optional<VersionParts> readVersionNote(QIODevice &file)
{
    bool bigEndian = false;
    const qint64 at = findVersionNumbers(file, bigEndian);
    if (at < 0 || !file.seek(at))
        return std::nullopt;
    const QByteArray data = file.read(8);
    if (data.size() != 8)
        return std::nullopt;
    VersionParts version{};
    for (int i = 0; i < 4; ++i) {
        const quint8 a = quint8(data[2 * i]);
        const quint8 b = quint8(data[2 * i + 1]);
        version[i] = bigEndian ? quint16((a << 8) | b) : quint16((b << 8) | a);
    }
    return version;
}

} // namespace

std::optional<VersionParts> ReadVersionNote(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return readVersionNote(file);
}

std::optional<VersionParts> VersionNoteOf(const QByteArray &elf)
{
    QBuffer buffer;
    // setData has no effect on an open buffer, so it comes before open.
    buffer.setData(elf);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    return readVersionNote(buffer);
}

bool WriteVersionNote(const QString &path, const VersionParts &version)
{
    QFile file(path);
    // ReadWrite does not truncate, so the file's other bytes stay as they are.
    if (!file.open(QIODevice::ReadWrite))
        return false;
    bool bigEndian = false;
    const qint64 at = findVersionNumbers(file, bigEndian);
    if (at < 0 || !file.seek(at))
        return false;
    QByteArray data(8, '\0');
    for (int i = 0; i < 4; ++i) {
        const char hi = char(version[i] >> 8);
        const char lo = char(version[i] & 0xff);
        data[2 * i] = bigEndian ? hi : lo;
        data[2 * i + 1] = bigEndian ? lo : hi;
    }
    return file.write(data) == 8;
}

QString VersionText(const VersionParts &version)
{
    return QStringLiteral("%1.%2.%3.%4").arg(version[0]).arg(version[1]).arg(version[2]).arg(version[3]);
}

QString GetFileVersionText(const QString &path)
{
    return VersionText(ReadVersionNote(path).value_or(VersionParts{0xffff, 0xffff, 0xffff, 0xffff}));
}

bool PrintVersionIfAsked(int argc, char *argv[], const char *programName)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            // /proc/self/exe links to the running program's file, so the answer does not depend on
            // argv[0] or the current directory.
            const QByteArray text = GetFileVersionText(QStringLiteral("/proc/self/exe")).toLatin1();
            std::printf("%s %s\n", programName, text.constData());
            return true;
        }
    }
    return false;
}

} // namespace quorix
