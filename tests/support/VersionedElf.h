#pragma once

#include <QByteArray>

#include <array>
#include <optional>

namespace quorix::test {

// A small ELF file: `payload`, then (when given) the program version note
// section, then the section headers, as the build writes them into programs.
QByteArray MakeVersionedElf(const std::optional<std::array<quint16, 4>> &version, const QByteArray &payload = {});

} // namespace quorix::test
