/*
 * Picks the largest unit the size reaches and prints it to one decimal, except that plain bytes
 * stay whole.
 */
#include "sync/format_size.h"

QString format_size(qint64 size_bytes) {
    constexpr qint64 KB = 1024, MB = KB * 1024, GB = MB * 1024;
    // QString::number is locale-independent: the separator is always a point.
    if (size_bytes < KB) return QString::number(size_bytes) + QStringLiteral(" B");
    // The unit is chosen before rounding, so 1048575 bytes gives "1024.0 KB".
    if (size_bytes < MB) return QString::number(double(size_bytes) / KB, 'f', 1) + QStringLiteral(" KB");
    if (size_bytes < GB) return QString::number(double(size_bytes) / MB, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(size_bytes) / GB, 'f', 1) + QStringLiteral(" GB");
}
