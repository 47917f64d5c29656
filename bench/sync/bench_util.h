#pragma once
// Small helpers of the sync benchmarks.
#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <ctime>

inline double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// CPU time of this process (all threads) in milliseconds: steadier than the
// wall clock on a machine that is busy with other work.
inline double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Resident set size of this process in KiB (Linux), 0 when unknown.
inline long rss_kib() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

inline void figure(const char* name, const QString& value) {
    std::printf("%-48s %s\n", name, qPrintable(value));
    std::fflush(stdout);
}
