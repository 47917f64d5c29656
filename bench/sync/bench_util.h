#pragma once
// Small helpers of the sync benchmarks.
#include "../bench_process.h"

#include <QString>

#include <chrono>
#include <cstdio>

inline double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// CPU time of this process (all threads) in milliseconds: steadier than the
// wall clock on a machine that is busy with other work.
inline double cpu_ms() { return bench::process_cpu_ms(); }
using bench::rss_kib;

inline void figure(const char* name, const QString& value) {
    std::printf("%-48s %s\n", name, qPrintable(value));
    std::fflush(stdout);
}
