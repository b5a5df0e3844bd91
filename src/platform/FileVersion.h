#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

namespace quorix {

// A program file's version: four 16-bit numbers, most significant first.
using VersionParts = std::array<quint16, 4>;

// Program files carry their version in an ELF note section of this name
// (note name "Quorix", type 1, four 16-bit numbers in the file's byte order),
// written at build time, so the version is read without running the file.
inline constexpr char kVersionNoteSection[] = ".note.quorix.version";

// The version note of a file; none for a missing, truncated or damaged file,
// one that is not ELF, or one without the note.
std::optional<VersionParts> ReadVersionNote(const QString &path);
// The same from the file's bytes.
std::optional<VersionParts> VersionNoteOf(const QByteArray &elf);

// Rewrites the numbers of an existing version note in place.
bool WriteVersionNote(const QString &path, const VersionParts &version);

// "%d.%d.%d.%d".
QString VersionText(const VersionParts &version);

// The version text of a file; a file without a readable note reads as
// 65535.65535.65535.65535. Never fails.
QString GetFileVersionText(const QString &path);

// "--version" among the arguments: prints "<programName> <version>" read from
// the running program file and returns true.
bool PrintVersionIfAsked(int argc, char *argv[], const char *programName);

} // namespace quorix
