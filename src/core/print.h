#pragma once
#include <QString>

#include <functional>
#include <string>

// Diagnostics: one line on standard output, flushed at once. Safe from any thread.
void print_line(const QString& line);
void print_line(const std::string& line);
// One line on standard error (failure hook, fatal set-up problems).
void print_error_line(const QString& line);

// Where print_line's lines go instead of standard output; an empty function
// restores standard output. The sink is called under print_line's lock, from any
// thread, and must not print itself. (orvi-sync takes the engine's lines so.)
using PrintSink = std::function<void(const std::string& line)>;
void set_print_sink(PrintSink sink);
