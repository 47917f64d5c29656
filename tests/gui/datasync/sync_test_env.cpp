/*
 * Builds the world the Data Sync tests run in. One programme table drives both the files written
 * below a temporary root and the scenario JSON given to the proxy, so the listing and the disk
 * agree. Env writes the files first and then creates the proxy, whose URL write_config puts into
 * the saved config. The free functions work on a shown window or on a plain folder; several are
 * bare conditions, to be polled while the event loop runs.
 */
#include "sync_test_env.h"

#include "backend/token_store.h"
#include "core/config.h"
#include "core/i18n.h"
#include "fixtures.h"
#include "gui/datasync/gallery_card.h"
#include "gui/datasync/sync_app.h"
#include "gui/datasync/sync_app_test_access.h"
#include "gui/shell/gradient_button.h"
#include "sync/sync_meta.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace sync_env {

namespace {

using In = SyncAppTestAccess;

// One row names a folder on disk and its entry in the listing; `event` and `folder` are also path
// parts, so they must be valid file names.
struct Programme {
    const char* event;
    const char* folder;
    const char* title;
    const char* type;
};

const Programme PROGRAMMES[] = {
    {EVENT_A, "Keynote_1", "Eröffnung & Keynote", "Keynote"},
    {EVENT_A, "Panel_2", "Zukunft der Messen", "Panel Discussion"},
    {EVENT_B, "Workshop_3", "Daten im Alltag", "Workshop"},
};

// The "dir" built here must spell the same path as Env::server_dir, or the proxy would look where
// no files were written.
ordered_json scenario(const QString& root) {
    ordered_json events = ordered_json::object();
    for (const Programme& p : PROGRAMMES) {
        ordered_json folder = {{"dir", (root + "/server/" + p.event + "/" + p.folder).toStdString()},
                               {"program_folder", p.folder},
                               {"program_title", p.title},
                               {"program_type", p.type},
                               {"program_types", ordered_json::array({p.type})}};
        // The first access creates the event as null, and push_back turns the null "folders" into
        // an array, so the second programme of EVENT_A lands beside the first.
        events[p.event]["folders"].push_back(folder);
    }
    return {
        {"accounts", ordered_json::array({{{"account_key", KEY}, {"token_lifetime", 3600},
                                           {"events", ordered_json::array({EVENT_A, EVENT_B})}}})},
        {"events",
         {{EVENT_A, {{"_id", EVENT_A}, {"Event name (public)", EVENT_A_NAME}}},
          {EVENT_B, {{"_id", EVENT_B}, {"Event_Title", EVENT_B_NAME}}}}},
        {"stages",
         {{EVENT_A, ordered_json::array({{{"uid", "1765500000101x1"}, {"name", "Halle 1"}}})},
          {EVENT_B, ordered_json::array({{{"uid", "1765500000201x2"}, {"name", "Saal 2"}}})}}},
        {"sync", {{"url_lifetime", 3600}, {"events", events}}},
    };
}

}  // namespace

void prepare_process() {
    set_credential_store(std::make_unique<FailingCredentialStore>());
    set_language("de");
}

Env::Env() {
    QDir().mkpath(sync_folder());
    int sample = 1;
    for (const Programme& p : PROGRAMMES) {
        const QString dir = server_dir(p.event, p.folder);
        QDir().mkpath(dir);
        if (QString(p.folder) == "Keynote_1") {
            write_mixed_files(dir, sample++);
        } else {
            // Counting from 1 and wrapping after 6 picks the picture: Keynote_1 takes 1, Panel_2
            // then has 2 % 6 + 1 = 3 and Workshop_3 has 3 % 6 + 1 = 4.
            fixtures::write_image(dir + "/foto_" + p.folder + ".jpg",
                                  fixtures::sample_picture(samples_dir() + QString("/sample%1.jpg").arg(sample++ % 6 + 1), {}, 800));
        }
    }
    proxy = std::make_unique<DevProxy>(scenario(root.path()));
}

QString Env::server_dir(const QString& event_id, const QString& programme) const {
    return root.filePath("server/" + event_id + "/" + programme);
}

// Reads the disk at each call, so files a test added are included. Folders come in table order,
// names sorted within each; an unknown event gives an empty list.
QStringList Env::files_of(const QString& event_id) const {
    QStringList out;
    for (const Programme& p : PROGRAMMES) {
        if (event_id != p.event) continue;
        QDir dir(server_dir(p.event, p.folder));
        for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
            out << QString(p.folder) + "/" + name;
    }
    return out;
}

QString Env::new_folder() {
    const QString f = root.filePath(QString("sync-%1").arg(++_folder_no));
    QDir().mkpath(f);
    return f;
}

void Env::write_config(const ordered_json& members) const {
    ordered_json cfg = DEFAULT_CONFIG();
    cfg["proxy_url"] = proxy->proxy_url().toStdString();
    // Runs after the defaults and the proxy URL, so a given member replaces either, as a whole
    // value and not merged.
    for (auto it = members.begin(); it != members.end(); ++it) cfg[it.key()] = it.value();
    save_config(cfg);
}

ordered_json Env::saved_config() const { return load_config(); }

// `first_sample` goes into the file name as it is, without wrapping, so a sample picture of that
// number must exist.
void write_mixed_files(const QString& dir, int first_sample) {
    QDir().mkpath(dir);
    fixtures::write_image(dir + "/buehne.jpg",
                          fixtures::sample_picture(samples_dir() + QString("/sample%1.jpg").arg(first_sample), {}, 960));
    fixtures::write_test_pdf(dir + "/programm.pdf", 1);
    fixtures::write_test_video(dir + "/intro.avi", 30, 320, 180);
    fixtures::write_test_pptx(dir + "/folien.pptx", fixtures::sample_picture(samples_dir() + "/sample3.jpg", {}, 640));
    fixtures::write_filler_file(dir + "/notizen.docx", 4096);
}

void write_big_file(const QString& path, qint64 bytes) { fixtures::write_filler_file(path, bytes); }

void store_key(const QString& key) {
    // Deleting first means an empty key leaves no stored key at all.
    delete_token();
    if (!key.isEmpty()) store_token(key.toStdString());
}

void pick_folder(QFileDialog* picker, const QString& folder) {
    // Opened in the picker, nothing selected inside it, then its "Choose": the picker
    // answers with the folder it shows.
    picker->setDirectory(folder);
    // Qt's own dialog names its line edit this way; a native dialog has no such child, hence the
    // check.
    if (auto* name = picker->findChild<QLineEdit*>("fileNameEdit")) name->clear();
    for (auto* view : picker->findChildren<QAbstractItemView*>()) view->clearSelection();
    // Called by name because QFileDialog::accept is protected.
    QMetaObject::invokeMethod(picker, "accept");
}

bool all_cards_done(const SyncApp& app, int n) {
    if (app.gallery_building() || app.cards().size() != n) return false;
    for (GalleryCard* c : app.cards())
        if (c->thumb_state() != "thumbnail" && c->thumb_state() != "placeholder") return false;
    return true;
}

bool download_under_way(const SyncApp& app, const QString& relative_path) {
    GalleryCard* card = app.card_for(relative_path);
    // A card at 0 has started but received nothing countable yet, so it does not pass.
    return In::current_download_file(app) == relative_path && card && card->progress() > 0;
}

ordered_json read_meta(const QString& sync_folder) {
    try {
        return read_json_file(sync_folder + "/" + SYNC_META_FILE);
    } catch (const std::exception&) {
        return nullptr;
    }
}

QStringList part_files(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.endsWith(".orvi-part")) out << p;
    }
    return out;
}

// The window has no parent and deletes itself on close; the QPointer then turns null, which is
// what close_window waits for.
QPointer<SyncApp> open_window(bool isolated, const QStringList& excluded) {
    auto* app = new SyncApp(isolated, excluded);
    app->setAttribute(Qt::WA_DeleteOnClose);
    app->resize(1280, 860);
    app->show();
    return app;
}

void close_window(QPointer<SyncApp>& app) {
    if (app) app->close();
    // Waiting runs the event loop, which the deferred deletion needs. On a timeout the macro fails
    // the test but returns only from this function, not from the caller.
    QTRY_VERIFY_WITH_TIMEOUT(!app, 10000);
}

bool log_has(const SyncApp& app, const QString& text) {
    for (const QString& line : In::log_lines(app))
        if (line.contains(text.toHtmlEscaped())) return true;
    return false;
}

}  // namespace sync_env
