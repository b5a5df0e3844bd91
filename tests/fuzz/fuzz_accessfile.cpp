// The Access reader over damaged copies of the Northwind sample: the input
// overwrites bytes of the sample's pages, then one table's definition is
// read and its rows row by row and value by value, as a lookup does.
// Whatever the damage, reading ends (a row, the end, or a damaged page or
// row) in bounded time and memory. The file is opened once, from the
// undamaged sample, so that each input costs a table scan and no more.
#include "FuzzInput.h"
#include "database/AccessFile.h"
#include "platform/Error.h"

#include <QFile>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace quorix;

namespace {

// The sample in a memory file that every input changes and then puts back.
struct Sample {
    QByteArray bytes;
    int fd = -1;
    std::unique_ptr<AccessFile> file;
    std::vector<AccessTableInfo> tables;
};

const Sample &sample()
{
    static const Sample s = [] {
        Sample s;
        QFile f(QStringLiteral(QUORIX_NWIND_MDB));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "the Northwind sample is missing: put nwind.mdb at %s\n", QUORIX_NWIND_MDB);
            return s;
        }
        s.bytes = f.readAll();
        s.fd = ::memfd_create("nwind.mdb", 0);
        if (s.fd < 0 || ::pwrite(s.fd, s.bytes.constData(), size_t(s.bytes.size()), 0) != s.bytes.size())
            std::abort();
        try {
            s.file = std::make_unique<AccessFile>(QStringLiteral("/proc/self/fd/%1").arg(s.fd));
            s.tables = s.file->ReadTables();
        } catch (const Error &e) {
            std::fprintf(stderr, "the Northwind sample cannot be read: %s\n", qPrintable(e.message()));
        }
        return s;
    }();
    return s;
}

struct Patch {
    qint64 offset;
    qint64 length;
};

// Input: a table number byte, then patches, each a page number and an
// offset in the page (two bytes each, little-endian) and a length byte,
// followed by that many bytes to write there.
std::vector<Patch> applyPatches(const Sample &s, const QByteArray &input, qint64 pageSize)
{
    std::vector<Patch> done;
    const qint64 pages = s.bytes.size() / pageSize;
    qsizetype at = 1;
    while (at + 5 <= input.size()) {
        const auto byte = [&](qsizetype i) { return qint64(quint8(input[i])); };
        const qint64 page = (byte(at) | byte(at + 1) << 8) % pages;
        const qint64 inPage = (byte(at + 2) | byte(at + 3) << 8) % pageSize;
        const qint64 length = std::min({byte(at + 4), qint64(input.size()) - (at + 5), pageSize - inPage});
        const qint64 offset = page * pageSize + inPage;
        if (::pwrite(s.fd, input.constData() + at + 5, size_t(length), offset) != length)
            std::abort();
        done.push_back({offset, length});
        at += 5 + length;
    }
    return done;
}

void readOneTable(const Sample &s, unsigned char which)
{
    const AccessTableInfo &table = s.tables[which % s.tables.size()];
    QString error;
    std::unique_ptr<AccessTableScan> scan = AccessTableScan::Open(*s.file, table.name, table.columns, &error);
    if (!scan)
        return;
    std::vector<qint64> addresses;
    qint64 address = 0;
    for (int rows = 0; rows < 500; ++rows) {
        if (scan->Next(&address) != AccessTableScan::Step::Row)
            break;
        addresses.push_back(address);
        for (int c = 0; c < scan->ColumnCount(); ++c) {
            const AccessValue v = scan->Value(c);
            if (v.bytes.size() > AccessTableScan::kMaxLongValueBytes * 4)
                std::abort(); // a text grows at most fourfold in UTF-8
        }
    }
    // Rows again by address, as an equality lookup visits them.
    for (size_t i = 0; i < addresses.size() && i < 20; ++i) {
        if (scan->At(addresses[i]) == AccessTableScan::Step::Row)
            scan->Value(0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Sample &s = sample();
    if (!s.file || s.tables.empty() || size == 0)
        return 0;
    const QByteArray input = fuzz::bytes(data, size);
    // Jet 3 files have pages of 2048 bytes, later ones 4096.
    const qint64 pageSize = s.bytes.at(0x14) == 0 ? 2048 : 4096;
    const std::vector<Patch> patches = applyPatches(s, input, pageSize);
    readOneTable(s, quint8(input[0]));
    for (const Patch &p : patches) {
        if (::pwrite(s.fd, s.bytes.constData() + p.offset, size_t(p.length), p.offset) != p.length)
            std::abort();
    }
    return 0;
}
