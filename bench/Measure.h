#pragma once

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace quorix::bench {

struct Figures {
    double mean = 0, min = 0, max = 0;
};

// Runs `run(i)` for i = 0 .. runs-1 and returns the times in milliseconds.
template <typename F> Figures measure(int runs, F run)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        run(i);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    Figures f;
    for (double m : ms)
        f.mean += m;
    f.mean /= double(ms.size());
    f.min = *std::min_element(ms.begin(), ms.end());
    f.max = *std::max_element(ms.begin(), ms.end());
    return f;
}

inline void print(const char *what, const Figures &f)
{
    std::printf("%-52s mean %8.2f ms   min %8.2f   max %8.2f\n", what, f.mean, f.min, f.max);
}

// The processor time of this thread, in milliseconds.
inline double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The resident set of the process, in MB.
inline double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

struct Medians {
    double wall = 0, cpu = 0;
};

// Runs `run(i)` for i = 0 .. runs-1 and prints the median time beside the
// goal: wall time, and the processor time of this thread, which other work
// on a busy machine does not stretch.
template <typename F> Medians printAgainstGoal(const char *what, double goalMs, int runs, F run)
{
    std::vector<double> ms;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        const double c = threadCpuMs();
        t.start();
        run(i);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - c);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    const Medians m{ms[ms.size() / 2], cpu[cpu.size() / 2]};
    std::printf("%-56s median %9.3f ms (min %8.3f max %8.3f), cpu %9.3f ms   goal <= %.0f ms: %s\n", what, m.wall,
                ms.front(), ms.back(), m.cpu, goalMs,
                m.wall <= goalMs ? "met" : (m.cpu <= goalMs ? "met in cpu time" : "NOT met"));
    return m;
}

} // namespace quorix::bench
