#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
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

} // namespace quorix::bench
