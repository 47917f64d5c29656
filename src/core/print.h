#pragma once
#include <QString>
#include <string>

// Diagnostics: one line on standard output, flushed at once. Safe from any thread.
void print_line(const QString& line);
void print_line(const std::string& line);
// One line on standard error (failure hook, fatal set-up problems).
void print_error_line(const QString& line);
