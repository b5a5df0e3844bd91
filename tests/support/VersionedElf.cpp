/*
 * Builds a little-endian 64-bit ELF image in memory, front to back: header, payload, optional
 * note, section names, section headers. Offsets are remembered as the parts are appended, and the
 * header fields that depend on them are filled in last.
 */
#include "support/VersionedElf.h"

namespace quorix::test {
namespace {

// Overwrites bytes that must already exist, lowest first: 0x0102 in width 2 becomes 02 01.
void put(QByteArray &out, qsizetype at, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        out[at + i] = char((value >> (8 * i)) & 0xff);
}

void append(QByteArray &out, quint64 value, int width)
{
    const qsizetype at = out.size();
    out.resize(at + width);
    put(out, at, value, width);
}

void align(QByteArray &out, int to)
{
    while (out.size() % to)
        out.append('\0');
}

} // namespace

QByteArray MakeVersionedElf(const std::optional<std::array<quint16, 4>> &version, const QByteArray &payload)
{
    QByteArray out(64, '\0');
    out[0] = '\x7f';
    out[1] = 'E';
    out[2] = 'L';
    out[3] = 'F';
    out[4] = 2; // 64-bit
    out[5] = 1; // little endian
    out[6] = 1;
    put(out, 16, 2, 2);  // executable
    put(out, 18, 62, 2); // x86-64
    put(out, 20, 1, 4);
    put(out, 52, 64, 2);
    out += payload;
    align(out, 4);

    const qsizetype note = out.size();
    if (version) {
        append(out, 7, 4);
        append(out, 8, 4);
        append(out, 1, 4);
        // The name size of 7 counts one NUL; the second pads the name to a multiple of four.
        out.append("Quorix\0\0", 8);
        for (const quint16 part : *version)
            append(out, part, 2);
    }
    const qsizetype noteSize = out.size() - note;

    // The note's name starts at offset 1 and .shstrtab at 22; the 33 bytes take in the literal's
    // own closing NUL.
    const QByteArray names("\0.note.quorix.version\0.shstrtab\0", 33);
    const qsizetype strings = out.size();
    out += names;
    align(out, 8);

    const qsizetype headers = out.size();
    auto section = [&](quint32 name, quint32 type, quint64 offset, quint64 size) {
        append(out, name, 4);
        append(out, type, 4);
        append(out, 0, 8); // flags
        append(out, 0, 8); // address
        append(out, offset, 8);
        append(out, size, 8);
        append(out, 0, 4); // link
        append(out, 0, 4); // info
        append(out, 4, 8); // alignment
        append(out, 0, 8); // entry size
    };
    // ELF reserves section 0 as a null entry.
    section(0, 0, 0, 0);
    int count = 1;
    if (version) {
        section(1, 7, quint64(note), quint64(noteSize));
        ++count;
    }
    section(22, 3, quint64(strings), quint64(names.size()));
    ++count;

    // With a version and no payload, the note is at 64, the names at 92 and the headers at 128,
    // with 3 sections and name table index 2.
    put(out, 0x28, quint64(headers), 8);
    put(out, 0x3A, 64, 2);
    put(out, 0x3C, quint64(count), 2);
    put(out, 0x3E, quint64(count - 1), 2);
    return out;
}

} // namespace quorix::test
