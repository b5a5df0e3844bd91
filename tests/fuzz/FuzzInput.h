#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace quorix::fuzz {

inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// Cuts an input into the chunks a reader gets: the first byte says how many
// of the next bytes (1 to 4) give chunk sizes, which are used in turn; a size
// byte of 0 means everything that is left. The rest of the input is the data.
inline QList<QByteArray> chunks(const std::uint8_t *data, std::size_t size)
{
    QList<QByteArray> out;
    if (size == 0)
        return out;
    const std::size_t sizeCount = std::size_t(data[0] % 4) + 1;
    if (size < 1 + sizeCount)
        return out;
    const std::uint8_t *sizes = data + 1;
    std::size_t pos = 1 + sizeCount;
    for (std::size_t turn = 0; pos < size; ++turn) {
        const std::size_t want = sizes[turn % sizeCount];
        const std::size_t take = want == 0 ? size - pos : std::min(want, size - pos);
        out.append(bytes(data + pos, take));
        pos += take;
    }
    return out;
}

// Splits off the first line (up to LF, which is dropped); the rest stays.
inline QByteArray takeLine(QByteArray &rest)
{
    const qsizetype lf = rest.indexOf('\n');
    const QByteArray line = lf < 0 ? rest : rest.left(lf);
    rest = lf < 0 ? QByteArray() : rest.mid(lf + 1);
    return line;
}

} // namespace quorix::fuzz
