#pragma once
// A small world for the Data Sync tests: the stand-in server with one account and
// two events, each serving real files of several types from a temporary folder,
// the account key in the fallback file, and a sync folder of the test's own.
#include "core/json_io.h"
#include "support/event_choice.h"
#include "support/test_support.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QFileDialog;
class QWidget;
class SyncApp;

namespace sync_env {

inline const char* KEY = "datasync-test-key-0f3a";
inline const char* EVENT_A = "1765500000001x100000000000000001";
inline const char* EVENT_A_NAME = "Messe Nord 2026";
inline const char* EVENT_B = "1765500000002x200000000000000002";
inline const char* EVENT_B_NAME = "Forum Süd";

// Uses the key file only (no credential store) and sets the German texts.
void prepare_process();

class Env {
public:
    Env();
    bool ok() const { return proxy && proxy->ok(); }

    QTemporaryDir root;
    std::unique_ptr<DevProxy> proxy;
    // The folders the server serves; a file written there is listed at the next cycle.
    QString server_dir(const QString& event_id, const QString& programme) const;
    // The sync folder the tests point the window at (created empty).
    QString sync_folder() const { return root.filePath("sync"); }
    // A fresh, empty sync folder of its own ("sync-1", "sync-2", ...).
    QString new_folder();

    // Relative paths of the files of each event, as the listing has them.
    QStringList files_of(const QString& event_id) const;

    // config.json with the server's proxy URL and the given members.
    void write_config(const ordered_json& members) const;
    ordered_json saved_config() const;

private:
    int _folder_no = 0;
};

// Files of several types for a programme folder: a photo, a PDF, a short video, a
// presentation with a picture and a document nobody can make a picture of.
void write_mixed_files(const QString& dir, int first_sample = 1);
// A file of filler bytes (for long, throttled downloads).
void write_big_file(const QString& path, qint64 bytes);

// The key file (or its absence).
void store_key(const QString& key = KEY);

// Picks `folder` in the folder picker.
void pick_folder(QFileDialog* picker, const QString& folder);

// True once every card of the window shows its final picture (thumbnail or type
// placeholder) and the gallery holds `n` cards.
bool all_cards_done(const SyncApp& app, int n);

// True while the window downloads `relative_path` and its card shows progress.
bool download_under_way(const SyncApp& app, const QString& relative_path);

// The meta file of the folder, parsed (null when missing or unreadable).
ordered_json read_meta(const QString& sync_folder);
// Files whose name marks an unfinished download, below the folder.
QStringList part_files(const QString& folder);

// The window as the launcher makes it (deleted when closed), 1280 × 860, shown.
QPointer<SyncApp> open_window(bool isolated = false, const QStringList& excluded = {});
// Closes the window and waits (at most 10 s) until it is deleted.
void close_window(QPointer<SyncApp>& app);
// True when a line of the window's log contains `text` (the log keeps escaped lines).
bool log_has(const SyncApp& app, const QString& text);

}  // namespace sync_env
