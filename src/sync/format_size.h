#pragma once
#include <QString>

// Byte count for display: powers of 1024 written "B", "KB", "MB", "GB" with one
// decimal and a point as separator ("512 B", "1.5 KB", "1024.0 KB", "5.0 GB").
QString format_size(qint64 size_bytes);
