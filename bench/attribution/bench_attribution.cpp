// Attribution table figures on the shipped area.dat:
//   load time and peak memory, as shipped and with the records shuffled;
//   Find per lookup over a mix of mobile and fixed-line numbers;
//   the same numbers through libphonenumber's geocoder (parse + description).
//
//   bench_attribution [area.dat]

#include "attribution/AreaCode.h"
#include "platform/Gbk.h"

#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

using namespace quorix;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

long statusKb(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

struct Sample {
    double wallMs = 0;
    double cpuMs = 0;
    long peakKb = 0;
};

// One load in this process.
Sample loadOnce(const QString &path)
{
    Sample s;
    const long before = statusKb("VmRSS");
    TAreaCode table;
    const double cpu = cpuMs();
    const auto start = Clock::now();
    LoadAreaFile(table, path);
    s.wallMs = msSince(start);
    s.cpuMs = cpuMs() - cpu;
    s.peakKb = statusKb("VmHWM") - before;
    return s;
}

// One load in a fresh process, as at program start: nothing of the heap is
// reused, every page of the table is touched for the first time.
Sample coldLoad(const char *self, const QString &path)
{
    const std::string command = std::string(self) + " --load-once '" + path.toStdString() + "'";
    Sample s;
    if (std::FILE *child = popen(command.c_str(), "r")) {
        if (std::fscanf(child, "%lf %lf %ld", &s.wallMs, &s.cpuMs, &s.peakKb) != 3)
            s = Sample{};
        pclose(child);
    }
    return s;
}

template <typename F> Sample median(int runs, F &&run)
{
    std::vector<Sample> samples;
    for (int i = 0; i < runs; ++i)
        samples.push_back(run());
    auto pick = [&](auto field) {
        std::vector<double> v;
        for (const Sample &x : samples)
            v.push_back(static_cast<double>(x.*field));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {pick(&Sample::wallMs), pick(&Sample::cpuMs), static_cast<long>(pick(&Sample::peakKb))};
}

// What touching fresh memory costs on this machine, in ms per MiB.
double freshMemoryMsPerMiB()
{
    constexpr std::size_t Size = 32u << 20;
    const double cpu = cpuMs();
    std::vector<char> block(Size);
    volatile char sink = block[Size / 2];
    (void)sink;
    return (cpuMs() - cpu) / 32.0;
}

std::string loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed().toStdString() : std::string("?");
}

void printLoad(const char *what, int records, const Sample &cold, const Sample &warm)
{
    std::printf("%s: %d records; first load in a fresh process %.1f ms (CPU %.1f ms), peak +%.1f MiB; "
                "repeated in one process %.1f ms (CPU %.1f ms)\n",
                what, records, cold.wallMs, cold.cpuMs, static_cast<double>(cold.peakKb) / 1024.0, warm.wallMs,
                warm.cpuMs);
}

// Numbers as the program looks them up (leading zeros already removed):
// 70 % mobile, 30 % fixed line with a 7- or 8-digit subscriber number.
std::vector<QByteArray> makeNumbers(const TAreaCode &table, int count)
{
    QRandomGenerator random(20261215);
    std::vector<QByteArray> areaCodes;
    for (int i = 0; i < table.Count(); ++i) {
        const TAreaCodeCell &cell = table.Item(i);
        if (cell.CodeLength <= 4 && cell.Code[1] != '1')
            areaCodes.push_back(QByteArray(cell.Code + 1, cell.CodeLength - 1));
    }
    std::vector<QByteArray> numbers;
    numbers.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        QByteArray n;
        if (random.bounded(10) < 7) {
            n = "1" + QByteArray::number(random.bounded(3, 10));
            for (int k = 0; k < 9; ++k)
                n += char('0' + random.bounded(10));
        } else {
            n = random.bounded(20) == 0
                    ? QByteArray("10")
                    : areaCodes[static_cast<std::size_t>(random.bounded(static_cast<int>(areaCodes.size())))];
            const int digits = random.bounded(7, 9);
            n += char('2' + random.bounded(8));
            for (int k = 1; k < digits; ++k)
                n += char('0' + random.bounded(10));
        }
        numbers.push_back(n);
    }
    return numbers;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--load-once") == 0) {
        // At program start the same file functions have read the settings
        // before the table loads: an empty load runs their code once, the
        // table's memory stays untouched.
        {
            TAreaCode warm;
            LoadAreaFile(warm, QStringLiteral("/dev/null"));
        }
        const Sample s = loadOnce(QString::fromLocal8Bit(argv[2]));
        std::printf("%f %f %ld\n", s.wallMs, s.cpuMs, s.peakKb);
        return 0;
    }
    const QString shipped = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUORIX_BIN_DIR "/area.dat");
    QFile file(shipped);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(shipped));
        return 1;
    }
    const QByteArray content = file.readAll();
    file.close();

    // The same records in random order.
    QList<QByteArray> lines = content.split('\n');
    lines.removeAll(QByteArray());
    std::shuffle(lines.begin(), lines.end(), QRandomGenerator(7));
    QTemporaryDir dir;
    const QString shuffled = dir.filePath(QStringLiteral("area.dat"));
    {
        QFile out(shuffled);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        out.write(lines.join('\n') + '\n');
    }

    std::printf("area.dat: %s, %lld bytes, %lld records\n", qPrintable(shipped), static_cast<long long>(content.size()),
                static_cast<long long>(lines.size()));
    std::printf("machine: first touch of fresh memory costs %.1f ms CPU per MiB; load average %s\n",
                freshMemoryMsPerMiB(), loadAverage().c_str());
    for (const auto &[what, path] : {std::pair{"load as shipped", shipped}, std::pair{"load shuffled  ", shuffled}}) {
        const Sample cold = median(5, [&] { return coldLoad(argv[0], path); });
        const Sample warm = median(15, [&] { return loadOnce(path); });
        TAreaCode check;
        LoadAreaFile(check, path);
        printLoad(what, check.Count(), cold, warm);
    }

    TAreaCode table;
    LoadAreaFile(table, shipped);
    const std::vector<QByteArray> numbers = makeNumbers(table, 1000000);

    // Find over all numbers, several passes.
    constexpr int Passes = 5;
    std::size_t hits = 0;
    // Numbers side by side in one block, so that the loop measures the lookups
    // rather than a million scattered allocations.
    struct Packed {
        char digits[12];
        int length;
    };
    std::vector<Packed> packed(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        std::memcpy(packed[i].digits, numbers[i].constData(), static_cast<std::size_t>(numbers[i].size()));
        packed[i].length = static_cast<int>(numbers[i].size());
    }
    const auto findStart = Clock::now();
    const double findCpu = cpuMs();
    for (int pass = 0; pass < Passes; ++pass) {
        for (const Packed &n : packed)
            hits += table.Find(n.digits, n.length).has_value();
    }
    const double lookups = static_cast<double>(numbers.size()) * Passes;
    const double findCpuNs = (cpuMs() - findCpu) * 1e6 / lookups;
    const double findNs = msSince(findStart) * 1e6 / lookups;

    // libphonenumber on a slice of the same numbers, written as dialled at home.
    using namespace i18n::phonenumbers;
    const PhoneNumberUtil &util = *PhoneNumberUtil::GetInstance();
    PhoneNumberOfflineGeocoder geocoder;
    const icu::Locale zh("zh");
    constexpr std::size_t GeoCount = 100000;
    std::vector<std::string> dialled;
    for (std::size_t i = 0; i < GeoCount; ++i) {
        const QByteArray &n = numbers[i];
        const bool mobile = n.startsWith('1') && n.size() == 11;
        dialled.push_back((mobile ? QByteArray() : QByteArray("0")).append(n).toStdString());
    }
    {
        // Warm up: the geocoder loads its prefix tables on first use.
        PhoneNumber warm;
        util.Parse(dialled.front(), "CN", &warm);
        geocoder.GetDescriptionForNumber(warm, zh);
    }
    std::size_t geoChars = 0;
    const auto geoStart = Clock::now();
    const double geoCpu = cpuMs();
    for (const std::string &d : dialled) {
        PhoneNumber number;
        if (util.Parse(d, "CN", &number) == PhoneNumberUtil::NO_PARSING_ERROR)
            geoChars += geocoder.GetDescriptionForNumber(number, zh).size();
    }
    const double geoCpuNs = (cpuMs() - geoCpu) * 1e6 / static_cast<double>(GeoCount);
    const double geoNs = msSince(geoStart) * 1e6 / static_cast<double>(GeoCount);

    // How often the two agree. The geocoder's "中国" counts as no district; a
    // number it holds invalid (random subscriber digits) is counted apart.
    std::size_t same = 0;
    std::size_t invalid = 0;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < GeoCount; ++i) {
        PhoneNumber number;
        if (util.Parse(dialled[i], "CN", &number) != PhoneNumberUtil::NO_PARSING_ERROR || !util.IsValidNumber(number)) {
            ++invalid;
            continue;
        }
        std::string text = geocoder.GetDescriptionForNumber(number, zh);
        if (text == "中国")
            text.clear();
        const std::optional<AreaMatch> cell = table.Find(numbers[i]);
        const std::string ours = cell ? fromGbk(cell->district()).toStdString() : std::string();
        // The table may hold a district cut at a list separator.
        if (ours == text || (!ours.empty() && text.rfind(ours, 0) == 0)) {
            ++same;
        } else if (++differ <= 5) {
            std::printf("  differs: %s table [%s] geocoder [%s]\n", dialled[i].c_str(), ours.c_str(), text.c_str());
        }
    }

    std::printf("Find            : %.1f ns/lookup (CPU %.1f ns) over %zu numbers x %d (70%% mobile, 30%% fixed "
                "line), %zu hits\n",
                findNs, findCpuNs, numbers.size(), Passes, hits);
    std::printf("libphonenumber  : %.1f ns/lookup (CPU %.1f ns), Parse + GetDescriptionForNumber (zh), first %zu of "
                "the same numbers\n",
                geoNs, geoCpuNs, GeoCount);
    std::printf("ratio           : the table is %.0f times faster (CPU time; %.0f by the clock)\n",
                geoCpuNs / findCpuNs, geoNs / findNs);
    std::printf("agreement       : %zu of %zu valid numbers give the same district, %zu differ (%zu invalid "
                "numbers left out; %zu description bytes)\n",
                same, same + differ, differ, invalid, geoChars);
    return 0;
}
