#pragma once
// The Data Sync window: header, a collapsible sidebar with file-type and
// programme-type filters and a search, the gallery of the event's files grouped by
// programme, and a footer with counts, sync status, progress and a log.
//
// The window shows the state its DataSyncSession keeps of the event's files: a
// listing the session took in (files_listed) rebuilds the gallery through
// _on_file_list, the session's per-file reports update single cards, found by
// relative_path in _card_map; log lines arrive through _append_log (log_msg).
//
// Start-up and control: 500 ms after the window is first shown, _auto_start asks for
// a sync folder and an event when missing (an isolated window: an event no other
// window syncs), shows the files already on disk, signs in and starts a SyncWorker,
// whose signals drive the footer and the cards. Closing stops the worker within a
// bounded wait; a worker whose thread still runs is deleted when it ends.
//
// The code is split by concern: construction, log and VIP marks (sync_app.cpp),
// the gallery and its cards (_gallery), sidebar, filters and search (_filters),
// start-up, sync control and the worker's reports (_control).
#include "core/json_io.h"
#include "gui/shell/frameless_window.h"
#include "sync/file_info.h"
#include "datasync/data_sync_session.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class GalleryCard;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class GradientButton;
class StatusDot;
class SyncWorker;

// Columns and sizes of the gallery grid for one rebuild.
struct GridMetrics {
    int available_width = 0;
    int columns = 2;
    int card_width = 170;
    int thumb_height = 60;
    int card_height = 164;
    int row_height = 172;
};
// From the width of the gallery's viewport (and the window's, used when the viewport
// is still narrower than 252 px).
GridMetrics gallery_grid_metrics(int viewport_width, int window_width);

// Number key of a programme folder: the part after its last "_" (the whole name
// without "_") as an integer, 999999 when it is not one.
long long program_number_key(const QString& folder);

class SyncApp : public FramelessWindow {
    Q_OBJECT
public:
    explicit SyncApp(bool isolated = false, const QStringList& excluded_event_ids = {}, QWidget* parent = nullptr);
    ~SyncApp() override;

    // The window's own in-memory configuration.
    const ordered_json& config() const { return _config; }
    bool isolated() const { return _isolated; }
    const QStringList& excluded_event_ids() const { return _excluded_ids_list; }

    // The card of a file, or nullptr (cards are keyed by relative_path, so two files
    // with the same name in different programmes each have their own card).
    GalleryCard* card_for(const QString& relative_path) const { return _card_map.value(relative_path, nullptr); }
    // Every card of the current gallery in creation order (gallery order).
    const QList<GalleryCard*>& cards() const { return _cards; }
    // True while a rebuild is still creating cards (it runs in slices so the window stays live).
    bool gallery_building() const { return _build_pos < _build_queue.size(); }
    // Gallery rebuilds done since the window was made.
    int gallery_rebuilds() const { return _rebuilds; }
    const GridMetrics& grid() const { return _grid; }
    // The session's current worker (running, or about to after a restart), or nullptr.
    SyncWorker* sync_worker() const { return _sync.worker(); }

private:
    // Tests and benchmarks reach widgets, state and handlers through this class.
    friend class SyncAppTestAccess;

    // --- window state (names as the system calls them) ---
    ordered_json _config;
    bool _isolated = false;
    QSet<QString> _excluded_event_ids;
    QHash<QString, GalleryCard*> _card_map;  // relative_path -> card
    GalleryCard* _first_pending_card = nullptr;
    QString _active_filter = QStringLiteral("all");
    QString _active_prog_type = QStringLiteral("all");
    QString _search_text;
    QMap<QString, QPushButton*> _filter_chips;
    QMap<QString, QPushButton*> _prog_type_chips;
    QMap<QString, QPair<QString, QString>> _chip_labels;
    QMap<QString, QPair<QString, QString>> _prog_chip_labels;
    bool _sidebar_collapsed = false;
    QStringList _log_lines;

    // --- sync engine and its displays ---
    // Sign-in, the renewing sync client, the workers and the state of every file (the
    // gallery's entries); the backend client is made once and kept for the window's life.
    DataSyncSession _sync;
    int _last_card_pct = -1;
    double _speed_last_time = 0.0;  // seconds of _clock
    qint64 _speed_last_bytes = 0;
    double _speed_ema = 0.0;        // bytes per second; 0: no sample yet
    // Monotonic clock in seconds for the speed display (tests may replace it).
    std::function<double()> _clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    // Run the start-up sequence 500 ms after the first show. Tests and benchmarks
    // that feed the gallery themselves switch it off before show().
    bool _auto_start_on_show = true;
    bool _auto_start_scheduled = false;

    // --- widgets ---
    QWidget* _header = nullptr;
    QLabel* _event_label = nullptr;
    GradientButton* _settings_btn = nullptr;
    GradientButton* _home_btn = nullptr;
    QWidget* _sidebar = nullptr;
    QVBoxLayout* _sidebar_layout = nullptr;
    QLabel* _filter_title = nullptr;
    QPushButton* _sidebar_toggle = nullptr;
    QLineEdit* _search_edit = nullptr;
    QPushButton* _search_icon_btn = nullptr;
    QWidget* _prog_type_section = nullptr;
    QVBoxLayout* _prog_type_layout = nullptr;
    QScrollArea* _gallery_scroll = nullptr;
    QWidget* gallery_container = nullptr;
    QVBoxLayout* gallery_layout = nullptr;
    QWidget* _loading_panel = nullptr;
    QLabel* _spinner_label = nullptr;
    QLabel* _loading_title = nullptr;
    QLabel* _loading_sub = nullptr;
    QTimer _spinner_timer;
    int _spinner_idx = 0;
    QLabel* _file_count_label = nullptr;
    StatusDot* _status_dot = nullptr;
    QLabel* _status_label = nullptr;
    QLabel* _overall_label = nullptr;
    QProgressBar* _overall_progress = nullptr;
    QLabel* _last_sync_label = nullptr;
    GradientButton* _sync_btn = nullptr;
    QPushButton* _log_btn = nullptr;
    QWidget* _log_area = nullptr;
    QScrollArea* _log_scroll = nullptr;
    QLabel* _log_label = nullptr;

    static QString _abbrev(const QString& name);

private slots:
    // Rebuilds the gallery when the session's listing changed its files.
    void _on_file_list(const SyncFileStates::Listing& listing);
    // Shows the folder's local inventory before the first listing.
    void _show_local_files_immediately();
    void _scroll_to_first_pending();
    // Adds a line to the log (at most 50 kept); level "info", "success", "warning", "error".
    void _append_log(const QString& msg, const QString& level = QStringLiteral("info"));
    void _set_loading_status(const QString& title, const QString& sub = {});
    void _hide_loading();
    void _toggle_log();
    void _toggle_sidebar();
    void _expand_and_focus_search();
    void _set_sidebar_collapsed(bool collapsed);
    void _set_filter(const QString& key);
    void _set_prog_type(const QString& key);
    void _rebuild_prog_type_chips(const QStringList& types);
    void _on_search_changed(const QString& txt);
    void _jump_to_first_match();
    void _refresh_filter_view();
    bool _has_current_cards() const { return !_sync.files().empty(); }
    void _animate_spinner();
    // VIP marks (~/.orvi/vip_files.json, shared by all windows; see vip_marks.h),
    // kept by the session.
    void _load_vip();
    // Adds the window's marks that the file lacks (never removes another window's).
    void _save_vip();
    // Changes this one mark in the file and takes over the marks other windows set.
    void _on_vip_changed(const QString& rel_path, bool is_vip);
    // --- start-up and sync control ---
    // Folder, event, local files, sign-in, worker start.
    void _auto_start();
    // Event choice of an isolated window; true when one was chosen.
    bool _pick_isolated_event();
    // Runs the sync settings dialog on the window's configuration; saving restarts the sync.
    void _open_settings();
    // Signs the session in with the stored key when it has no backend client yet
    // (a failure is printed; the start that follows then says so).
    void _ensure_signed_in();
    // (Re)starts the sync engine with the current configuration.
    void _start_sync();
    // Sync button: wakes the running worker, or starts one.
    void _trigger_sync();
    void _on_status(const QString& status);
    void _on_file_started(int idx, int total, const QString& filename, const QString& relative_path);
    void _on_file_progress(qint64 downloaded, qint64 total, const QString& relative_path);
    // The file is complete at its final path: its card shows the thumbnail.
    void _on_file_finished(const QString& relative_path, const QString& filename);
    // The download failed: its entry and card show the reason until the next attempt.
    void _on_file_failed(const QString& relative_path, const QString& filename, const QString& reason);
    // Another writer has the file: it waits for a later cycle, not counted as failed.
    void _on_file_skipped(const QString& relative_path, const QString& filename);
    void _on_finished(int synced, int skipped);
    void _on_sync_error(const QString& msg);
    void _back_to_launcher();

signals:
    // A rebuild has created every card of the new gallery.
    void gallery_built();
    // A new sync worker was started (also on each restart).
    void sync_worker_started();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    QWidget* _build_header();
    QWidget* _build_sidebar();
    QWidget* _build_footer();
    QScrollArea* _build_gallery();
    QWidget* _build_loading_panel();
    QPushButton* _make_chip(const QString& key, bool prog_type);
    void _style_chip(QPushButton* chip, bool collapsed, bool prog_type);
    bool _entry_matches(const file_info& f) const;
    bool _filters_active() const;
    void _build_next_cards();
    void _finish_build();
    // The footer's file count from the entries: all, still to load, failed.
    void _show_file_count();

    // The gallery as built: groups of rows of entry slots.
    struct Cell {
        int entry = -1;                 // index into the session's file entries
        GalleryCard* card = nullptr;    // made in slices; nullptr until then (or on failure)
    };
    // Rows place their cards themselves (left to right, hidden cards leave no gap):
    // with fixed row and card sizes no layout pass over the whole gallery is needed
    // when cards are added or filtered.
    struct Row {
        QWidget* widget = nullptr;
        QList<Cell> cells;
    };
    struct Group {
        QFrame* frame = nullptr;
        QList<Row> rows;
    };
    QList<Group> _groups;
    void _place_row(Row& row);
    // Widgets of the previous gallery, hidden, deleted a few at a time between slices.
    QList<QPointer<QWidget>> _doomed;
    struct BuildItem {
        int group, row, cell;
    };
    QList<BuildItem> _build_queue;  // cells whose cards are still to be made, in gallery order
    int _build_pos = 0;
    QTimer _build_timer;
    bool _finished_build = true;
    int _restore_scroll = 0;
    bool _scroll_to_pending_after_build = false;
    QList<GalleryCard*> _cards;
    GridMetrics _grid;
    int _rebuilds = 0;
    QStringList _excluded_ids_list;
    // Stops the current worker (bounded) and lets go of it.
    void _stop_worker();
};
