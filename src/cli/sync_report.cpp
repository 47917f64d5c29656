#include "cli/sync_report.h"

#include "cli/engine_lines.h"
#include "core/version.h"

#include <QDateTime>

#include <cmath>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {
constexpr qint64 TERMINAL_REDRAW_MS = 200;  // at most 5 redraws per second
constexpr qint64 JSON_PROGRESS_MS = 250;    // at most 4 progress objects per second

std::string u8(const QString& s) { return s.toStdString(); }

int terminal_columns(FILE* out) {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
    if (h != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(h, &info)) {
        const int cols = info.srWindow.Right - info.srWindow.Left + 1;
        if (cols > 20) return cols;
    }
#else
    winsize ws{};
    if (::ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
#endif
    return 80;
}

// A console that understands the terminal form's control sequences.
bool is_terminal(int fd) {
#ifdef _WIN32
    if (!_isatty(fd)) return false;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) || SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return ::isatty(fd);
#endif
}

QString clock_now() { return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")); }
}  // namespace

ReportForm choose_report_form(int fd, bool json) {
    if (json) return ReportForm::json;
    if (is_terminal(fd) && qgetenv("TERM") != "dumb") return ReportForm::terminal;
    return ReportForm::plain;
}

QString human_bytes(double b) {
    static const char* units[] = {"B", "kB", "MB", "GB", "TB"};
    int u = 0;
    while (b >= 1000 && u < 4) b /= 1000, ++u;
    if (u == 0) return QStringLiteral("%1 B").arg(qint64(b));
    return QStringLiteral("%1 %2").arg(b, 0, 'f', b < 10 ? 2 : 1).arg(QLatin1String(units[u]));
}

QString human_duration(qint64 s) {
    if (s < 0) return QStringLiteral("–:––");
    const qint64 h = s / 3600, m = (s / 60) % 60, sec = s % 60;
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(sec, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(sec, 2, 10, QLatin1Char('0'));
}

// --- TransferMeter -----------------------------------------------------------------

void TransferMeter::start(qint64 total) {
    clock_.start();
    total_ = total;
    done_ = 0;
    last_ms_ = 0;
    last_bytes_ = 0;
    speed_ = 0;
}

void TransferMeter::sample(qint64 done) {
    const qint64 now = clock_.isValid() ? clock_.elapsed() : 0;
    done_ = done;
    const qint64 dt = now - last_ms_;
    if (dt >= 100) {  // speed from spans of at least 0.1 s, smoothed
        const double inst = double(done - last_bytes_) * 1000.0 / double(dt);
        speed_ = speed_ <= 0 ? inst : 0.7 * speed_ + 0.3 * inst;
        last_ms_ = now;
        last_bytes_ = done;
    }
}

qint64 TransferMeter::seconds_left() const {
    if (speed_ <= 1 || total_ <= 0) return -1;
    return qint64(std::ceil(double(std::max<qint64>(0, total_ - done_)) / speed_));
}

// --- SyncReport ----------------------------------------------------------------------

SyncReport::SyncReport(FILE* out, ReportForm form, bool quiet) : out_(out), form_(form), quiet_(quiet) {}

void SyncReport::emit_json(const ordered_json& event) {
    if (!run_clock_.isValid()) run_clock_.start();
    ordered_json j = event;
    j["t_ms"] = run_clock_.elapsed();  // since the run's first event
    const std::string s = j.dump(-1, ' ', true, ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(s.data(), 1, s.size(), out_);
    std::fflush(out_);
}

void SyncReport::clear_progress() {
    if (!progress_shown_) return;
    std::fputs("\r\x1b[K", out_);
    progress_shown_ = false;
}

void SyncReport::line(const QString& text) {
    if (form_ == ReportForm::terminal) clear_progress();
    const std::string s = u8(text) + "\n";
    std::fwrite(s.data(), 1, s.size(), out_);
    if (form_ == ReportForm::terminal && !filename_.isEmpty() && !quiet_) draw_progress();
    std::fflush(out_);
}

QString SyncReport::file_label() const {
    return terminal_safe(relative_path_.isEmpty() ? filename_ : relative_path_);
}

void SyncReport::draw_progress() {
    QString bytes;
    if (meter_.total() > 0)
        bytes = QStringLiteral("%1 / %2 (%3%)")
                    .arg(human_bytes(double(meter_.done())), human_bytes(double(meter_.total())))
                    .arg(int(100.0 * double(meter_.done()) / double(meter_.total())));
    else
        bytes = human_bytes(double(meter_.done()));
    const QString speed = meter_.bytes_per_second() > 0 ? human_bytes(meter_.bytes_per_second()) + QStringLiteral("/s")
                                                        : QStringLiteral("–/s");
    const QString tail = QStringLiteral("  %1  %2  %3 left").arg(bytes, speed, human_duration(meter_.seconds_left()));
    const QString head = QStringLiteral("  [%1/%2] ").arg(index_).arg(count_);
    QString name = file_label();
    const int room = terminal_columns(out_) - 1 - int(head.size()) - int(tail.size());
    if (room < 8) name = QString();
    else if (name.size() > room) name = QStringLiteral("…") + name.right(room - 1);
    std::fputs(("\r" + head + name + tail + "\x1b[K").toUtf8().constData(), out_);
    progress_shown_ = true;
    std::fflush(out_);
}

void SyncReport::run_started(const SyncSettings& s) {
    if (form_ == ReportForm::json) {
        emit_json({{"event", "run_started"},
                   {"version", APP_VERSION},
                   {"event_id", u8(s.event_id)},
                   {"folder", u8(s.folder)},
                   {"mode", s.once ? "once" : "interval"},
                   {"interval_s", s.once ? 0 : s.interval}});
        return;
    }
    if (quiet_) return;
    line(QStringLiteral("orvi-sync %1: event %2 → %3 (%4)")
             .arg(QString::fromUtf8(APP_VERSION), terminal_safe(s.event_id), terminal_safe(s.folder),
                  s.once ? QStringLiteral("one cycle") : QStringLiteral("every %1 s").arg(s.interval)));
}

void SyncReport::notice(const QString& text) {
    if (form_ == ReportForm::json) emit_json({{"event", "notice"}, {"message", u8(text)}});
    else if (!quiet_) line(text);
}

void SyncReport::status(const QString& status) {
    if (form_ == ReportForm::json) emit_json({{"event", "status"}, {"status", u8(status)}});
}

void SyncReport::cycle_started(int cycle) {
    cycle_ = cycle;
    if (form_ == ReportForm::json) emit_json({{"event", "cycle_started"}, {"cycle", cycle}});
}

void SyncReport::file_list(int cycle, int to_download, int up_to_date) {
    if (form_ == ReportForm::json) {
        emit_json({{"event", "file_list"}, {"cycle", cycle}, {"to_download", to_download}, {"up_to_date", up_to_date}});
        return;
    }
    if (quiet_ || to_download == 0) return;
    line(QStringLiteral("[%1] Cycle %2: %3 to download, %4 up to date")
             .arg(clock_now())
             .arg(cycle)
             .arg(to_download)
             .arg(up_to_date));
}

void SyncReport::file_started(int index, int count, const QString& filename, const QString& rel, qint64 size) {
    index_ = index;
    count_ = count;
    filename_ = filename;
    relative_path_ = rel;
    meter_.start(size);
    if (form_ == ReportForm::json) {
        emit_json({{"event", "file_started"},
                   {"cycle", cycle_},
                   {"index", index},
                   {"count", count},
                   {"name", u8(filename)},
                   {"path", u8(rel)},
                   {"size", size}});
        return;
    }
    if (form_ == ReportForm::terminal && !quiet_) {
        meter_.sample(0);
        draw_progress();
    }
}

void SyncReport::progress(qint64 done, qint64 total, const QString& rel) {
    if (rel != relative_path_) return;
    if (total > 0 && total != meter_.total()) meter_.start(total), meter_.sample(done);
    meter_.sample(done);
    if (form_ == ReportForm::json) {
        if (!progress_due(JSON_PROGRESS_MS)) return;
        emit_json({{"event", "progress"},
                   {"path", u8(rel)},
                   {"bytes", done},
                   {"total", total},
                   {"bytes_per_s", meter_.bytes_per_second() > 0 ? ordered_json(qint64(meter_.bytes_per_second()))
                                                                 : ordered_json(nullptr)},
                   {"seconds_left", meter_.seconds_left() >= 0 ? ordered_json(meter_.seconds_left())
                                                               : ordered_json(nullptr)}});
        return;
    }
    if (form_ == ReportForm::terminal && !quiet_ && progress_due(TERMINAL_REDRAW_MS)) draw_progress();
}

bool SyncReport::progress_due(qint64 gap_ms) {
    if (!progress_clock_.isValid()) progress_clock_.start();
    const qint64 now = progress_clock_.elapsed();
    if (last_progress_ms_ >= 0 && now - last_progress_ms_ < gap_ms) return false;
    last_progress_ms_ = now;
    return true;
}

void SyncReport::file_finished(const QString& rel, const QString& filename) {
    if (form_ == ReportForm::json) {
        emit_json({{"event", "file_finished"}, {"index", index_}, {"count", count_}, {"name", u8(filename)},
                   {"path", u8(rel)}, {"size", meter_.total()}});
    } else if (form_ == ReportForm::plain && !quiet_) {
        line(QStringLiteral("  [%1/%2] %3 (%4)")
                 .arg(index_)
                 .arg(count_)
                 .arg(terminal_safe(rel), human_bytes(double(meter_.total()))));
    }
    if (rel == relative_path_) filename_.clear(), relative_path_.clear();
    if (form_ == ReportForm::terminal) clear_progress();
}

void SyncReport::file_failed(const QString& rel, const QString& filename, const QString& reason) {
    const QString why = reason.isEmpty() ? QStringLiteral("download failed") : reason;
    if (rel == relative_path_) filename_.clear(), relative_path_.clear();
    if (form_ == ReportForm::json) {
        emit_json({{"event", "file_failed"}, {"index", index_}, {"count", count_}, {"name", u8(filename)},
                   {"path", u8(rel)}, {"reason", u8(terminal_safe(why))}});
        return;
    }
    line(QStringLiteral("  [%1/%2] FAILED %3: %4").arg(index_).arg(count_).arg(terminal_safe(rel), terminal_safe(why)));
}

void SyncReport::file_skipped(const QString& rel, const QString& filename) {
    if (rel == relative_path_) filename_.clear(), relative_path_.clear();
    if (form_ == ReportForm::json) {
        emit_json({{"event", "file_skipped"}, {"index", index_}, {"count", count_}, {"name", u8(filename)},
                   {"path", u8(rel)}, {"reason", "being downloaded by another sync"}});
        return;
    }
    if (form_ == ReportForm::terminal) clear_progress();
    if (quiet_) return;
    line(QStringLiteral("  [%1/%2] skipped %3: being downloaded by another sync")
             .arg(index_)
             .arg(count_)
             .arg(terminal_safe(rel)));
}

void SyncReport::cycle_finished(const CycleCounts& c, int pause_seconds) {
    filename_.clear();
    relative_path_.clear();
    if (form_ == ReportForm::json) {
        ordered_json j{{"event", "cycle_finished"}, {"cycle", c.cycle},     {"status", u8(c.status)},
                       {"to_download", c.to_download}, {"downloaded", c.downloaded}, {"up_to_date", c.up_to_date},
                       {"failed", c.failed}, {"skipped", c.skipped}};
        if (!c.error.isEmpty()) j["error"] = u8(terminal_safe(c.error));
        if (pause_seconds > 0) j["next_cycle_in_s"] = pause_seconds;
        emit_json(j);
        return;
    }
    if (form_ == ReportForm::terminal) clear_progress();
    const bool bad = c.status != QLatin1String("current");
    if (quiet_ && !bad) return;
    QString text = QStringLiteral("[%1] Cycle %2 %3: %4 downloaded, %5 up to date, %6 failed")
                       .arg(clock_now())
                       .arg(c.cycle)
                       .arg(c.status == QLatin1String("current") ? QStringLiteral("complete")
                            : c.status == QLatin1String("offline") ? QStringLiteral("offline")
                                                                   : QStringLiteral("failed"))
                       .arg(c.downloaded)
                       .arg(c.up_to_date)
                       .arg(c.failed);
    if (c.skipped > 0) text += QStringLiteral(", %1 skipped").arg(c.skipped);
    if (!c.error.isEmpty()) text += QStringLiteral(" (%1)").arg(terminal_safe(c.error));
    if (pause_seconds > 0) text += QStringLiteral("; next cycle in %1 s").arg(pause_seconds);
    line(text);
}

void SyncReport::stopping(const QString& signal_name) {
    if (form_ == ReportForm::json) {
        emit_json({{"event", "stopping"}, {"signal", u8(signal_name)}});
        return;
    }
    line(QStringLiteral("%1: stopping…").arg(signal_name));
}

void SyncReport::stopped(int exit_code, const QString& why) {
    filename_.clear();
    if (form_ == ReportForm::json) {
        ordered_json j{{"event", "stopped"}, {"exit_code", exit_code}};
        if (!why.isEmpty()) j["reason"] = u8(why);
        emit_json(j);
        return;
    }
    if (form_ == ReportForm::terminal) clear_progress();
    std::fflush(out_);
    if (exit_code == EXIT_INTERRUPTED) line(QStringLiteral("Stopped: %1").arg(why));
}

void SyncReport::config_failed(const QStringList& problems) {
    for (const QString& p : problems) {
        const QByteArray s = ("orvi-sync: " + terminal_safe(p) + "\n").toUtf8();
        std::fwrite(s.constData(), 1, size_t(s.size()), stderr);
    }
    std::fflush(stderr);
    if (form_ == ReportForm::json) {
        ordered_json list = ordered_json::array();
        for (const QString& p : problems) list.push_back(u8(p));
        emit_json({{"event", "config_failed"}, {"exit_code", EXIT_CONFIG_FAILED}, {"problems", list}});
    }
}
