/*
 * Writes whole lines under one mutex that also guards the sink, so lines from several threads do
 * not mix and the sink cannot be replaced during a call.
 */
#include "core/print.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex& print_mutex() {
    static std::mutex m;
    return m;
}
PrintSink& print_sink() {
    static PrintSink sink;
    return sink;
}
}  // namespace

void set_print_sink(PrintSink sink) {
    std::lock_guard lock(print_mutex());
    print_sink() = std::move(sink);
}

void print_line(const std::string& line) {
    std::lock_guard lock(print_mutex());
    if (print_sink()) {
        // The mutex is not recursive, so print_error_line and set_print_sink are barred inside the
        // sink too.
        print_sink()(line);
        return;
    }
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
