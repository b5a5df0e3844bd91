// Mobile coverage of attribution tables: for each three-digit prefix 130..199,
// how many of its 10,000 seven-digit blocks (13000000000, 13000010000, ...)
// resolve to a district through TAreaCode::Find, one column per file.
//
//   bench_areacoverage [area.dat ...]     (default: the generated bin/area.dat)

#include "attribution/AreaCode.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <exception>
#include <vector>

using namespace quorix;

namespace {

// Loads each table named on the command line, or one default table, then probes them all with the
// same numbers and prints a row per prefix and a total row. Paths, tables and counters are
// parallel vectors, so index f means the same file throughout. Every file must load before the
// first row is printed, because one row spans all files.
constexpr int BlocksPerPrefix = 10000;

int coveredBlocks(const TAreaCode &table, int prefix)
{
    int covered = 0;
    // Prefix 130 and block 1 give 130 * 10000 + 1 = 1300001, and the appended zeros make the
    // eleven-digit number 13000010000.
    for (int block = 0; block < BlocksPerPrefix; ++block) {
        // Any number of the block; the last four digits never decide its district.
        const QByteArray number = QByteArray::number(prefix * BlocksPerPrefix + block) + "0000";
        if (table.Find(number))
            ++covered;
    }
    return covered;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<QString> paths;
    for (int i = 1; i < argc; ++i)
        paths.push_back(QString::fromLocal8Bit(argv[i]));
    if (paths.empty())
        paths.push_back(QStringLiteral(QUORIX_BIN_DIR "/area.dat"));

    std::vector<TAreaCode> tables(paths.size());
    for (std::size_t f = 0; f < paths.size(); ++f) {
        // The first file that throws ends the run with exit code 1, so no later column can shift
        // to another file's number.
        try {
            LoadAreaFile(tables[f], paths[f]);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(paths[f]), e.what());
            return 1;
        }
        std::printf("[%zu] %s: %d records\n", f + 1, qPrintable(QFileInfo(paths[f]).absoluteFilePath()),
                    tables[f].Count());
    }

    std::printf("\nprefix");
    for (std::size_t f = 0; f < paths.size(); ++f)
        std::printf("  [%zu] blocks     %%", f + 1);
    std::printf("\n");
    std::vector<long> totals(paths.size(), 0);
    std::vector<int> fullPrefixes(paths.size(), 0);
    std::vector<int> emptyPrefixes(paths.size(), 0);
    for (int prefix = 130; prefix <= 199; ++prefix) {
        std::printf("%6d", prefix);
        for (std::size_t f = 0; f < paths.size(); ++f) {
            const int covered = coveredBlocks(tables[f], prefix);
            totals[f] += covered;
            // Full and empty exclude each other: 2500 covered blocks print as 25.0 and count as
            // neither.
            fullPrefixes[f] += covered == BlocksPerPrefix ? 1 : 0;
            emptyPrefixes[f] += covered == 0 ? 1 : 0;
            std::printf("  %10d %5.1f", covered, 100.0 * covered / BlocksPerPrefix);
        }
        std::printf("\n");
    }
    std::printf("%6s", "total");
    // The 70.0 is the number of prefixes from 130 to 199 and has to change together with the loop
    // bounds above.
    for (std::size_t f = 0; f < paths.size(); ++f)
        std::printf("  %10ld %5.1f", totals[f], 100.0 * double(totals[f]) / (70.0 * BlocksPerPrefix));
    std::printf("\n");
    for (std::size_t f = 0; f < paths.size(); ++f)
        std::printf("[%zu] prefixes fully covered: %d, without any district: %d (of 70)\n", f + 1, fullPrefixes[f],
                    emptyPrefixes[f]);
    return 0;
}
