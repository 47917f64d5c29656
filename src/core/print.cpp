#include "core/print.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex& print_mutex() {
    static std::mutex m;
    return m;
}
}  // namespace

void print_line(const std::string& line) {
    std::lock_guard lock(print_mutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_line(const QString& line) { print_line(line.toStdString()); }

void print_error_line(const QString& line) {
    std::lock_guard lock(print_mutex());
    const std::string s = line.toStdString();
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
