/*
 * Collects the lines the sync engine prints, from whichever thread prints them, and works through
 * them on the thread that owns the object. The print sink only appends to a list under a mutex and
 * queues one drain. The drain takes the whole batch, remembers the reason of each failed download
 * under its file name, and forwards the lines to standard error if asked.
 */
#include "cli/engine_lines.h"

#include "core/print.h"

#include <QMetaObject>
#include <QRegularExpression>

namespace {
constexpr size_t MAX_WAITING = 10000;  // lines kept while the main thread is busy
}  // namespace

EngineLines::EngineLines(bool forward, QObject* parent) : QObject(parent), _forward(forward) {
    set_print_sink([this](const std::string& line) {
        std::lock_guard lock(_mutex);
        if (_arrived.size() < MAX_WAITING) _arrived.push_back(line);
        // One queued call serves all lines that arrive before it runs. The flag is cleared under
        // the same lock that empties the list, so a later line queues a new call.
        if (!_drain_queued) {
            _drain_queued = true;
            QMetaObject::invokeMethod(this, &EngineLines::drain, Qt::QueuedConnection);
        }
    });
}

EngineLines::~EngineLines() {
    // Detach the sink before the last drain, since the sink captures this object.
    set_print_sink({});
    drain();
    std::fflush(stdout);
}

int EngineLines::out_fd() const { return fileno(stdout); }

void EngineLines::drain() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(_mutex);
        // Swapping keeps the lock short: printing threads do not wait while lines are written out.
        lines.swap(_arrived);
        _drain_queued = false;
    }
    for (const std::string& l : lines) handle_line(QString::fromStdString(l));
}

void EngineLines::handle_line(const QString& line) {
    static const QString PREFIX = QStringLiteral("  Download error (");
    if (line.startsWith(PREFIX)) {
        // The last "): " is taken, so a name that contains one stays whole. "  Download error
        // (a.mp4): HTTP 403" stores "HTTP 403" under "a.mp4"; an empty name is ignored.
        const qsizetype sep = line.lastIndexOf(QStringLiteral("): "));
        if (sep > PREFIX.size()) {
            const QString name = line.mid(PREFIX.size(), sep - PREFIX.size());
            _reasons.insert(name, line.mid(sep + 3).trimmed());
            if (_reasons.size() > 1000) _reasons.clear();  // stays small over a long day
        }
    }
    if (_forward) {
        const QByteArray safe = terminal_safe(line).toUtf8() + '\n';
        std::fwrite(safe.constData(), 1, size_t(safe.size()), stderr);
        std::fflush(stderr);
    }
}

QString EngineLines::take_download_reason(const QString& filename) {
    // The line with the reason may still be waiting for its queued drain, so handle it first.
    drain();
    return _reasons.take(filename);
}

QString terminal_safe(const QString& text) {
    QString s = text;
    static const QRegularExpression query(QStringLiteral("(https?://[^\\s?#]*)[?#]\\S*"),
                                          QRegularExpression::CaseInsensitiveOption);
    s.replace(query, QStringLiteral("\\1?…"));
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029 || u == 0x202e ||
            u == 0x202d || u == 0x200e || u == 0x200f)
            c = QLatin1Char('?');
    }
    return s;
}
