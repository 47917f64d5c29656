#pragma once
// What the benchmarks measure of their own process, on Linux and on Windows: CPU
// time (user + system) of the process or of the calling thread, and resident memory.
#include <QFile>

#ifdef _WIN32
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32
#endif
#include <windows.h>
#include <psapi.h>
#else
#include <ctime>
#include <unistd.h>
#endif

namespace bench {

#ifdef _WIN32
inline double filetime_ms(const FILETIME& t) {
    return double((quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;  // 100 ns units
}
#else
inline double clock_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}
#endif

// CPU time of this process, all threads, in milliseconds.
inline double process_cpu_ms() {
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    return filetime_ms(kernel) + filetime_ms(user);
#else
    return clock_ms(CLOCK_PROCESS_CPUTIME_ID);
#endif
}

// CPU time of the calling thread in milliseconds.
inline double thread_cpu_ms() {
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return 0;
    return filetime_ms(kernel) + filetime_ms(user);
#else
    return clock_ms(CLOCK_THREAD_CPUTIME_ID);
#endif
}

// Resident memory of this process in KiB (the working set on Windows), 0 when unknown.
inline long rss_kib() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS c{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return 0;
    return long(c.WorkingSetSize / 1024);
#else
    // /proc files have no size: read to the end rather than asking atEnd().
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
#endif
}

inline double rss_mb() { return rss_kib() / 1024.0; }

// Writes the system's dirty pages out, so that one run's writeback does not slow
// down the next (Linux; Windows has no call for the whole system, nothing is done).
inline void flush_file_system() {
#ifndef _WIN32
    ::sync();
#endif
}

}  // namespace bench
