/*
 * Turns the events of a sync run into output on one stream, as terminal text, plain lines or JSON
 * objects. The event methods branch on the form: JSON goes out through emit_json, whole text lines
 * through line(), and the progress line through draw_progress. file_started sets the current
 * file's names and restarts the meter, progress feeds the meter, and the methods that end a file
 * or cycle clear the names, since a name still set makes line() redraw the progress line. One run
 * clock both stamps the JSON objects and spaces the progress output.
 */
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

// Falls back to 80 when the size cannot be read or is 20 columns or fewer.
int terminal_columns(FILE* out) {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
    if (h != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(h, &info)) {
        // Both window edges are inclusive: 0 to 119 is 120 columns.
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
    // A console without the flag is asked to turn it on, so this check can change the console's
    // mode; a refusal counts as no terminal.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) || SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return ::isatty(fd);
#endif
}

QString clock_now() { return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")); }
}  // namespace

// JSON is decided first, so is_terminal does not touch the console mode then. An unset TERM still
// allows the terminal form.
ReportForm choose_report_form(int fd, bool json) {
    if (json) return ReportForm::json;
    if (is_terminal(fd) && qgetenv("TERM") != "dumb") return ReportForm::terminal;
    return ReportForm::plain;
}

// Steps of 1000, two decimals below 10 and one from there on: 1536000 becomes 1.536 and prints as
// "1.54 MB", 12345678 as "12.3 MB". Anything beyond TB stays in TB.
QString human_bytes(double b) {
    static const char* units[] = {"B", "kB", "MB", "GB", "TB"};
    int u = 0;
    while (b >= 1000 && u < 4) b /= 1000, ++u;
    if (u == 0) return QStringLiteral("%1 B").arg(qint64(b));
    return QStringLiteral("%1 %2").arg(b, 0, 'f', b < 10 ? 2 : 1).arg(QLatin1String(units[u]));
}

// A negative value is the meter's "unknown" and prints as dashes. 3723 s gives h = 1, m = 62 % 60
// = 2, sec = 3, so "1:02:03".
QString human_duration(qint64 s) {
    if (s < 0) return QStringLiteral("–:––");
    const qint64 h = s / 3600, m = (s / 60) % 60, sec = s % 60;
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(sec, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(sec, 2, 10, QLatin1Char('0'));
}

// --- TransferMeter -----------------------------------------------------------------

void TransferMeter::start(qint64 total) {
    _clock.start();
    _total = total;
    _done = 0;
    _last_ms = 0;
    _last_bytes = 0;
    _speed = 0;
}

void TransferMeter::sample(qint64 done) {
    // elapsed() is undefined on a timer that was not started, hence the 0.
    const qint64 now = _clock.isValid() ? _clock.elapsed() : 0;
    _done = done;
    const qint64 dt = now - _last_ms;
    // Samples closer together update only _done; their bytes count in the next span that is long
    // enough. With _speed at 1000000 and 400000 new bytes in 200 ms, inst is 2000000 and the new
    // speed 0.7 * 1000000 + 0.3 * 2000000 = 1300000. The first speed is taken unsmoothed.
    if (dt >= 100) {  // speed from spans of at least 0.1 s, smoothed
        const double inst = double(done - _last_bytes) * 1000.0 / double(dt);
        _speed = _speed <= 0 ? inst : 0.7 * _speed + 0.3 * inst;
        _last_ms = now;
        _last_bytes = done;
    }
}

qint64 TransferMeter::seconds_left() const {
    if (_speed <= 1 || _total <= 0) return -1;
    // Rounded up, so 2500000 bytes left at 1000000 per second give 3. More bytes done than
    // announced count as 0 left.
    return qint64(std::ceil(double(std::max<qint64>(0, _total - _done)) / _speed));
}

// --- SyncReport ----------------------------------------------------------------------

SyncReport::SyncReport(FILE* out, ReportForm form, bool quiet) : _out(out), _form(form), _quiet(quiet) {}

qint64 SyncReport::run_ms() {
    if (!_run_clock.isValid()) _run_clock.start();
    return _run_clock.elapsed();
}

void SyncReport::emit_json(const ordered_json& event, qint64 t_ms) {
    ordered_json j = event;
    j["t_ms"] = t_ms >= 0 ? t_ms : run_ms();  // since the run's first event
    // No indent keeps the object on one line, non-ASCII text is escaped, and invalid UTF-8 is
    // replaced where dump would otherwise throw.
    const std::string s = j.dump(-1, ' ', true, ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(s.data(), 1, s.size(), _out);
    // A pipe is block-buffered, so without the flush a reader would get events late.
    std::fflush(_out);
}

void SyncReport::clear_progress() {
    if (!_progress_shown) return;
    // Back to the first column, then erase to the end of the line.
    std::fputs("\r\x1b[K", _out);
    _progress_shown = false;
}

void SyncReport::line(const QString& text) {
    if (_form == ReportForm::terminal) clear_progress();
    const std::string s = u8(text) + "\n";
    std::fwrite(s.data(), 1, s.size(), _out);
    // A non-empty _filename means a file is still running. Methods that end a file must clear it
    // before calling line(), or its progress would reappear under their message.
    if (_form == ReportForm::terminal && !_filename.isEmpty() && !_quiet) draw_progress();
    std::fflush(_out);
}

QString SyncReport::file_label() const {
    return terminal_safe(_relative_path.isEmpty() ? _filename : _relative_path);
}

void SyncReport::draw_progress() {
    QString bytes;
    // Also guards the division. The percentage is cut, not rounded: 999 of 1000 bytes shows 99%.
    if (_meter.total() > 0)
        bytes = QStringLiteral("%1 / %2 (%3%)")
                    .arg(human_bytes(double(_meter.done())), human_bytes(double(_meter.total())))
                    .arg(int(100.0 * double(_meter.done()) / double(_meter.total())));
    else
        bytes = human_bytes(double(_meter.done()));
    const QString speed = _meter.bytes_per_second() > 0 ? human_bytes(_meter.bytes_per_second()) + QStringLiteral("/s")
                                                        : QStringLiteral("–/s");
    const QString tail = QStringLiteral("  %1  %2  %3 left").arg(bytes, speed, human_duration(_meter.seconds_left()));
    const QString head = QStringLiteral("  [%1/%2] ").arg(_index).arg(_count);
    QString name = file_label();
    // One column stays free so that the text does not wrap; clear_progress erases a single row
    // only. With 80 columns, a head of 9 and a tail of 40, room is 30, and a longer name becomes
    // "…" plus its last 29 characters, which keeps the file name at the path's end.
    const int room = terminal_columns(_out) - 1 - int(head.size()) - int(tail.size());
    if (room < 8) name = QString();
    else if (name.size() > room) name = QStringLiteral("…") + name.right(room - 1);
    // The erase at the end removes what a longer previous line left behind.
    std::fputs(("\r" + head + name + tail + "\x1b[K").toUtf8().constData(), _out);
    _progress_shown = true;
    std::fflush(_out);
}

void SyncReport::run_started(const SyncSettings& s) {
    if (_form == ReportForm::json) {
        emit_json({{"event", "run_started"},
                   {"version", APP_VERSION},
                   {"event_id", u8(s.event_id)},
                   {"folder", u8(s.folder)},
                   {"mode", s.once ? "once" : "interval"},
                   {"interval_s", s.once ? 0 : s.interval}});
        return;
    }
    if (_quiet) return;
    line(QStringLiteral("orvi-sync %1: event %2 → %3 (%4)")
             .arg(QString::fromUtf8(APP_VERSION), terminal_safe(s.event_id), terminal_safe(s.folder),
                  s.once ? QStringLiteral("one cycle") : QStringLiteral("every %1 s").arg(s.interval)));
}

// Quiet silences the text forms only; JSON carries the notice regardless.
void SyncReport::notice(const QString& text) {
    if (_form == ReportForm::json) emit_json({{"event", "notice"}, {"message", u8(text)}});
    else if (!_quiet) line(text);
}

// The text forms show no status changes; their cycle line gives the outcome.
void SyncReport::status(const QString& status) {
    if (_form == ReportForm::json) emit_json({{"event", "status"}, {"status", u8(status)}});
}

void SyncReport::cycle_started(int cycle) {
    // Kept in every form, because file_started puts it into its own event.
    _cycle = cycle;
    if (_form == ReportForm::json) emit_json({{"event", "cycle_started"}, {"cycle", cycle}});
}

void SyncReport::file_list(int cycle, int to_download, int up_to_date) {
    if (_form == ReportForm::json) {
        emit_json({{"event", "file_list"}, {"cycle", cycle}, {"to_download", to_download}, {"up_to_date", up_to_date}});
        return;
    }
    // A cycle with nothing to download gets no list line in the text forms.
    if (_quiet || to_download == 0) return;
    line(QStringLiteral("[%1] Cycle %2: %3 to download, %4 up to date")
             .arg(clock_now())
             .arg(cycle)
             .arg(to_download)
             .arg(up_to_date));
}

void SyncReport::file_started(int index, int count, const QString& filename, const QString& rel, qint64 size) {
    _index = index;
    _count = count;
    _filename = filename;
    _relative_path = rel;
    _meter.start(size);
    if (_form == ReportForm::json) {
        emit_json({{"event", "file_started"},
                   {"cycle", _cycle},
                   {"index", index},
                   {"count", count},
                   {"name", u8(filename)},
                   {"path", u8(rel)},
                   {"size", size}});
        return;
    }
    if (_form == ReportForm::terminal && !_quiet) {
        // Taken right after start(), so the speed is still unknown and the first line shows
        // dashes. It is drawn without asking progress_due, so a new file appears at once.
        _meter.sample(0);
        draw_progress();
    }
}

void SyncReport::progress(qint64 done, qint64 total, const QString& rel) {
    // Reports for a file other than the current one are dropped, such as a late one after another
    // file has started.
    if (rel != _relative_path) return;
    // A differing total replaces the size given to file_started and restarts the meter, speed
    // included. A total of 0 or less keeps the known size.
    if (total > 0 && total != _meter.total()) _meter.start(total), _meter.sample(done);
    // Sampled before the rate check, so the speed also follows reports that print nothing.
    _meter.sample(done);
    if (_form == ReportForm::json) {
        if (!progress_due(JSON_PROGRESS_MS)) return;
        // Stamped with the moment the gap was measured at, so that the lines keep it.
        emit_json({{"event", "progress"},
                   {"path", u8(rel)},
                   {"bytes", done},
                   {"total", total},
                   {"bytes_per_s", _meter.bytes_per_second() > 0 ? ordered_json(qint64(_meter.bytes_per_second()))
                                                                 : ordered_json(nullptr)},
                   {"seconds_left", _meter.seconds_left() >= 0 ? ordered_json(_meter.seconds_left())
                                                               : ordered_json(nullptr)}},
                  _last_progress_ms);
        return;
    }
    // progress_due comes last because a true answer uses up the turn.
    if (_form == ReportForm::terminal && !_quiet && progress_due(TERMINAL_REDRAW_MS)) draw_progress();
}

bool SyncReport::progress_due(qint64 gap_ms) {
    // The run's clock, the one the JSON lines' t_ms come from: a clock of its own
    // read at another moment let two lines 249 ms apart pass a 250 ms gap.
    const qint64 now = run_ms();
    // The first call passes, as -1 means nothing was shown yet. With a gap of 250 and the last
    // output at 1000, 1249 is refused and 1250 passes.
    if (_last_progress_ms >= 0 && now - _last_progress_ms < gap_ms) return false;
    _last_progress_ms = now;
    return true;
}

void SyncReport::file_finished(const QString& rel, const QString& filename) {
    if (_form == ReportForm::json) {
        emit_json({{"event", "file_finished"}, {"index", _index}, {"count", _count}, {"name", u8(filename)},
                   {"path", u8(rel)}, {"size", _meter.total()}});
    } else if (_form == ReportForm::plain && !_quiet) {
        // Path and size go in through one arg() call, which fills both in a single pass; otherwise
        // a "%4" inside the path would be taken for the size's place.
        line(QStringLiteral("  [%1/%2] %3 (%4)")
                 .arg(_index)
                 .arg(_count)
                 .arg(terminal_safe(rel), human_bytes(double(_meter.total()))));
    }
    // Only if this file is still the current one; a file started since keeps its names. The
    // terminal form prints no line for a finished file, it just removes the progress.
    if (rel == _relative_path) _filename.clear(), _relative_path.clear();
    if (_form == ReportForm::terminal) clear_progress();
}

void SyncReport::file_failed(const QString& rel, const QString& filename, const QString& reason) {
    const QString why = reason.isEmpty() ? QStringLiteral("download failed") : reason;
    // Cleared before line() below, which would otherwise redraw the failed file's progress.
    if (rel == _relative_path) _filename.clear(), _relative_path.clear();
    if (_form == ReportForm::json) {
        emit_json({{"event", "file_failed"}, {"index", _index}, {"count", _count}, {"name", u8(filename)},
                   {"path", u8(rel)}, {"reason", u8(terminal_safe(why))}});
        return;
    }
    // Printed even when quiet, unlike a skipped file.
    line(QStringLiteral("  [%1/%2] FAILED %3: %4").arg(_index).arg(_count).arg(terminal_safe(rel), terminal_safe(why)));
}

void SyncReport::file_skipped(const QString& rel, const QString& filename) {
    if (rel == _relative_path) _filename.clear(), _relative_path.clear();
    if (_form == ReportForm::json) {
        emit_json({{"event", "file_skipped"}, {"index", _index}, {"count", _count}, {"name", u8(filename)},
                   {"path", u8(rel)}, {"reason", "being downloaded by another sync"}});
        return;
    }
    if (_form == ReportForm::terminal) clear_progress();
    if (_quiet) return;
    line(QStringLiteral("  [%1/%2] skipped %3: being downloaded by another sync")
             .arg(_index)
             .arg(_count)
             .arg(terminal_safe(rel)));
}

void SyncReport::cycle_finished(const CycleCounts& c, int pause_seconds) {
    _filename.clear();
    _relative_path.clear();
    if (_form == ReportForm::json) {
        ordered_json j{{"event", "cycle_finished"}, {"cycle", c.cycle},     {"status", u8(c.status)},
                       {"to_download", c.to_download}, {"downloaded", c.downloaded}, {"up_to_date", c.up_to_date},
                       {"failed", c.failed}, {"skipped", c.skipped}};
        if (!c.error.isEmpty()) j["error"] = u8(terminal_safe(c.error));
        if (pause_seconds > 0) j["next_cycle_in_s"] = pause_seconds;
        emit_json(j);
        return;
    }
    if (_form == ReportForm::terminal) clear_progress();
    // Quiet lets through only cycles that did not end as "current". A status other than "current"
    // or "offline" is worded as failed.
    const bool bad = c.status != QLatin1String("current");
    if (_quiet && !bad) return;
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
    // Appended after the counts are filled in, so percent signs in the error cannot be taken for
    // their places.
    if (!c.error.isEmpty()) text += QStringLiteral(" (%1)").arg(terminal_safe(c.error));
    if (pause_seconds > 0) text += QStringLiteral("; next cycle in %1 s").arg(pause_seconds);
    line(text);
}

void SyncReport::stopping(const QString& signal_name) {
    if (_form == ReportForm::json) {
        emit_json({{"event", "stopping"}, {"signal", u8(signal_name)}});
        return;
    }
    line(QStringLiteral("%1: stopping…").arg(signal_name));
}

void SyncReport::stopped(int exit_code, const QString& why) {
    // Enough to keep line() from redrawing progress below.
    _filename.clear();
    if (_form == ReportForm::json) {
        ordered_json j{{"event", "stopped"}, {"exit_code", exit_code}};
        if (!why.isEmpty()) j["reason"] = u8(why);
        emit_json(j);
        return;
    }
    if (_form == ReportForm::terminal) clear_progress();
    std::fflush(_out);
    // The text forms name only an interruption; other exit codes end without a line, while JSON
    // reports each.
    if (exit_code == EXIT_INTERRUPTED) line(QStringLiteral("Stopped: %1").arg(why));
}

// The text goes to standard error in every form, which leaves the JSON stream free of it. The JSON
// copy holds the unfiltered texts, with control characters escaped by the dump.
void SyncReport::config_failed(const QStringList& problems) {
    for (const QString& p : problems) {
        const QByteArray s = ("orvi-sync: " + terminal_safe(p) + "\n").toUtf8();
        std::fwrite(s.constData(), 1, size_t(s.size()), stderr);
    }
    std::fflush(stderr);
    if (_form == ReportForm::json) {
        ordered_json list = ordered_json::array();
        for (const QString& p : problems) list.push_back(u8(p));
        emit_json({{"event", "config_failed"}, {"exit_code", EXIT_CONFIG_FAILED}, {"problems", list}});
    }
}
