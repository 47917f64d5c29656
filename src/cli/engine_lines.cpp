#include "cli/engine_lines.h"

#include <QRegularExpression>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int PIPE_BYTES = 1 << 20;  // room for the engine's lines while the report is busy
constexpr qsizetype MAX_LINE = 16 * 1024;
}  // namespace

EngineLines::EngineLines(bool forward, QObject* parent) : QObject(parent), forward_(forward) {
    std::fflush(stdout);
    out_fd_ = ::dup(STDOUT_FILENO);
    int fds[2];
    if (out_fd_ < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
        // Without the pipe, the engine's lines go where they always go.
        if (out_fd_ >= 0) ::close(out_fd_);
        out_fd_ = ::dup(STDOUT_FILENO);
        out_ = fdopen(out_fd_, "w");
        return;
    }
    ::fcntl(fds[0], F_SETPIPE_SZ, PIPE_BYTES);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(out_fd_, F_SETFD, FD_CLOEXEC);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    read_fd_ = fds[0];
    out_ = fdopen(out_fd_, "w");
    notifier_ = std::make_unique<QSocketNotifier>(read_fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &EngineLines::on_readable);
}

EngineLines::~EngineLines() {
    notifier_.reset();
    std::fflush(stdout);
    drain();
    if (!pending_.isEmpty()) handle_line(pending_);
    if (out_) std::fflush(out_);
    if (read_fd_ >= 0) {
        // Standard output goes back to where it was, for whatever prints at exit.
        ::dup2(out_fd_, STDOUT_FILENO);
        ::close(read_fd_);
    }
    if (out_) std::fclose(out_);
}

void EngineLines::on_readable() { drain(); }

void EngineLines::drain() {
    if (read_fd_ < 0) return;
    std::fflush(stdout);
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(read_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending_.append(buf, n);
        qsizetype nl;
        while ((nl = pending_.indexOf('\n')) >= 0) {
            handle_line(pending_.left(nl));
            pending_.remove(0, nl + 1);
        }
        if (pending_.size() > MAX_LINE) {  // a line without end: take it as it is
            handle_line(pending_);
            pending_.clear();
        }
    }
}

void EngineLines::handle_line(const QByteArray& raw) {
    const QString line = QString::fromUtf8(raw);
    static const QString PREFIX = QStringLiteral("  Download error (");
    if (line.startsWith(PREFIX)) {
        const qsizetype sep = line.lastIndexOf(QStringLiteral("): "));
        if (sep > PREFIX.size()) {
            const QString name = line.mid(PREFIX.size(), sep - PREFIX.size());
            reasons_.insert(name, line.mid(sep + 3).trimmed());
            if (reasons_.size() > 1000) reasons_.clear();  // stays small over a long day
        }
    }
    if (forward_) {
        const QByteArray safe = terminal_safe(line).toUtf8() + '\n';
        if (::write(STDERR_FILENO, safe.constData(), size_t(safe.size())) < 0) {
        }
    }
}

QString EngineLines::take_download_reason(const QString& filename) {
    drain();
    return reasons_.take(filename);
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
