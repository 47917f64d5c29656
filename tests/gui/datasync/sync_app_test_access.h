#pragma once
// What the Data Sync window's tests and benchmarks reach inside the window: the
// widgets they click and read, the state behind the gallery, filters, log and
// downloads, and the handlers they feed directly (a file list, a worker's report,
// a log line) where no person could produce that input through the widgets.
#include "gui/datasync/sync_app.h"
#include "support/data_sync_session_test_access.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class SyncAppTestAccess {
public:
    // --- widgets ---
    static QLabel* event_label(const SyncApp& w) { return w._event_label; }
    static GradientButton* settings_btn(const SyncApp& w) { return w._settings_btn; }
    static QWidget* sidebar(const SyncApp& w) { return w._sidebar; }
    static QPushButton* sidebar_toggle(const SyncApp& w) { return w._sidebar_toggle; }
    static QLineEdit* search_edit(const SyncApp& w) { return w._search_edit; }
    static QPushButton* search_icon_btn(const SyncApp& w) { return w._search_icon_btn; }
    static QWidget* prog_type_section(const SyncApp& w) { return w._prog_type_section; }
    static QScrollArea* gallery_scroll(const SyncApp& w) { return w._gallery_scroll; }
    static QWidget* gallery_container(const SyncApp& w) { return w.gallery_container; }
    static QVBoxLayout* gallery_layout(const SyncApp& w) { return w.gallery_layout; }
    static QWidget* loading_panel(const SyncApp& w) { return w._loading_panel; }
    static QLabel* spinner_label(const SyncApp& w) { return w._spinner_label; }
    static QLabel* loading_title(const SyncApp& w) { return w._loading_title; }
    static QLabel* loading_sub(const SyncApp& w) { return w._loading_sub; }
    static QLabel* file_count_label(const SyncApp& w) { return w._file_count_label; }
    static StatusDot* status_dot(const SyncApp& w) { return w._status_dot; }
    static QLabel* status_label(const SyncApp& w) { return w._status_label; }
    static QLabel* overall_label(const SyncApp& w) { return w._overall_label; }
    static QProgressBar* overall_progress(const SyncApp& w) { return w._overall_progress; }
    static QLabel* last_sync_label(const SyncApp& w) { return w._last_sync_label; }
    static GradientButton* sync_btn(const SyncApp& w) { return w._sync_btn; }
    static QPushButton* log_btn(const SyncApp& w) { return w._log_btn; }
    static QWidget* log_area(const SyncApp& w) { return w._log_area; }
    static QLabel* log_label(const SyncApp& w) { return w._log_label; }
    static const QMap<QString, QPushButton*>& filter_chips(const SyncApp& w) { return w._filter_chips; }
    static const QMap<QString, QPushButton*>& prog_type_chips(const SyncApp& w) { return w._prog_type_chips; }

    // --- state ---
    // Each entry: the record and its status, "synced", "pending" or "failed".
    static const auto& all_files(const SyncApp& w) { return w._sync.files().entries(); }
    // The event ids an isolated window refuses.
    static const QSet<QString>& excluded_event_id_set(const SyncApp& w) { return w._excluded_event_ids; }
    static const QHash<QString, QString>& failed_reasons(const SyncApp& w) { return w._sync.files().failed_reasons(); }
    static const QString& current_download_file(const SyncApp& w) { return w._sync.files().download().relative_path; }
    static GalleryCard* first_pending_card(const SyncApp& w) { return w._first_pending_card; }
    static const QSet<QString>& vip_set(const SyncApp& w) { return w._sync.files().vip_marks(); }
    static const QString& active_filter(const SyncApp& w) { return w._active_filter; }
    static const QString& active_prog_type(const SyncApp& w) { return w._active_prog_type; }
    static const QString& search_text(const SyncApp& w) { return w._search_text; }
    static bool sidebar_collapsed(const SyncApp& w) { return w._sidebar_collapsed; }
    // The log as kept: escaped rich-text lines, at most 50.
    static const QStringList& log_lines(const SyncApp& w) { return w._log_lines; }
    static const DataSyncSession& session(const SyncApp& w) { return w._sync; }

    // --- switches set before show() ---
    // Off for tests and benchmarks that feed the gallery themselves.
    static bool& auto_start_on_show(SyncApp& w) { return w._auto_start_on_show; }
    // The speed display's clock, in seconds.
    static std::function<double()>& clock(SyncApp& w) { return w._clock; }

    // --- handlers fed directly ---
    static void on_file_list(SyncApp& w, const QList<file_info>& to_download, const QList<file_info>& up_to_date) {
        DataSyncSessionTestAccess::listing(w._sync, to_download, up_to_date);
    }
    static void on_status(SyncApp& w, const QString& status) { w._on_status(status); }
    static void on_file_started(SyncApp& w, int idx, int total, const QString& filename, const QString& relative_path) {
        DataSyncSessionTestAccess::file_started(w._sync, idx, total, filename, relative_path);
    }
    static void on_sync_error(SyncApp& w, const QString& msg) { w._on_sync_error(msg); }
    static void append_log(SyncApp& w, const QString& msg, const QString& level = QStringLiteral("info")) {
        w._append_log(msg, level);
    }
    static void toggle_log(SyncApp& w) { w._toggle_log(); }
    static void set_sidebar_collapsed(SyncApp& w, bool collapsed) { w._set_sidebar_collapsed(collapsed); }
    static QString abbrev(const QString& name) { return SyncApp::_abbrev(name); }
};
