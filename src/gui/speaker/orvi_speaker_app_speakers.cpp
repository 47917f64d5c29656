// The backend client, speaker loading and what the window shows of the programme.
// Loads, the poller and their results belong to the stage session.
#include "backend/bubble_client.h"
#include "backend/token_store.h"
#include "core/config.h"
#include "gui/camera/camera_view.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/loading_overlay.h"
#include "gui/shell/status_dot.h"
#include "gui/shell/theme.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/speaker_avatar_row.h"
#include "speaker/stage_session.h"

#include <QLabel>
#include <QLayoutItem>
#include <QVBoxLayout>

namespace {

QString status_style(const QString& colour) {
    return QStringLiteral("color: %1; font-size: 11px; background: transparent;").arg(colour);
}

}  // namespace

// Returns true once the session has a client: the one it already holds, or one built here from the
// stored key and the proxy URL. Each failure is logged and returns before set_client, so a later
// call starts again from the key.
bool OrviSpeakerApp::_ensure_bubble() {
    if (session->bubble()) return true;
    std::string key;
    try {
        key = get_token();
    } catch (const std::exception&) {
        _log(QStringLiteral("Kein Account-Key gespeichert — bitte zuerst einrichten."), QStringLiteral("error"));
        return false;
    }
    const QString proxy = config_string(config, "proxy_url");
    // An address that still contains this marker counts as empty, so no client is built from it.
    if (proxy.isEmpty() || proxy.contains(QStringLiteral("DEINE-API-ID"))) {
        _log(QStringLiteral("Proxy URL nicht konfiguriert."), QStringLiteral("error"));
        return false;
    }
    _log(QStringLiteral("Verbinde mit orvi Server..."));
    std::shared_ptr<BubbleClient> client;
    try {
        client = std::make_shared<BubbleClient>(proxy.toStdString(), key);
    } catch (const InvalidKeyError& e) {
        _log(QStringLiteral("Account-Key ungültig: %1").arg(QString::fromUtf8(e.what())), QStringLiteral("error"));
        return false;
    } catch (const std::exception& e) {
        _log(QStringLiteral("Verbindungsfehler: %1").arg(QString::fromUtf8(e.what()).left(80)), QStringLiteral("error"));
        return false;
    }
    session->set_client(client);
    bubble_dot->set_status(QStringLiteral("active"));
    _log(QStringLiteral("orvi Server verbunden — %1 Event(s) freigegeben").arg(client->allowed_events().size()),
         QStringLiteral("success"));
    return true;
}

// Checks for a client, then for a chosen stage, and leaves the loading itself to the session.
// `rebuild` is passed through unread.
void OrviSpeakerApp::_load_speakers(bool rebuild) {
    if (!_ensure_bubble()) return;
    if (config_string(config, "stage_id").isEmpty()) {
        _log(QStringLiteral("Keine Bühne ausgewählt."), QStringLiteral("error"));
        return;
    }
    // A stage the session already holds wins; the configured one only fills the gap.
    if (!session->has_stage())
        session->keep_stage({config_string(config, "event_id"), config_string(config, "event_name"),
                             config_string(config, "stage_id"), config_string(config, "stage_name")});
    session->set_config(config);
    session->load_speakers(rebuild);
}

// With `shown` false only the programme label changes. A shown load puts up the overlay and
// disables the button, so it must end in _on_speakers_loaded or _on_speakers_error, which undo
// both.
void OrviSpeakerApp::_on_load_started(bool shown) {
    if (!shown) {
        program_label->setText(QStringLiteral("Lädt..."));
        return;
    }
    _show_loading(QStringLiteral("Lade Speaker"));
    const QString stage = session->stage().stage_name;
    _log(QStringLiteral("Lade Programm für Bühne %1...").arg(stage.isEmpty() ? QStringLiteral("?") : stage));
    speakers_status->setText(QStringLiteral("Lade..."));
    speakers_status->setStyleSheet(status_style(ORVI_MUTED));
    load_btn->setEnabled(false);
}

// Replaces the records, labels and rows with those of the finished load. `count` counts face
// encodings, not speakers: 3 records with 7 encodings read "3 Speaker · 7 encodings".
void OrviSpeakerApp::_on_speakers_loaded(const SpeakerRecords& records, int count, const QString& program_id) {
    _hide_loading();
    speakers = records;

    // The name comes with the load (its programme record): no request from here.
    QString name = session->current_program_name();
    if (name.isEmpty()) name = program_id.left(20);

    const int n = int(records.size());
    program_label->setText(name);
    speakers_status->setText(QStringLiteral("%1 Speaker · %2 encodings").arg(n).arg(count));
    speakers_status->setStyleSheet(status_style(ORVI_MUTED));
    load_btn->setEnabled(true);
    speaker_count_label->setText(QString::number(n));

    QStringList names;
    for (const auto& r : records) names << json_text(r, "name");
    _log(QStringLiteral("Programm: %1").arg(name), QStringLiteral("success"));
    _log(QStringLiteral("%1 Speaker geladen: %2").arg(n).arg(names.join(QStringLiteral(", "))), QStringLiteral("success"));
    _log(QStringLiteral("%1 Face-Encodings bereit").arg(count));

    // Rebuild the list; the final stretch stays.
    _speaker_rows.clear();
    // takeAt(0) moves the rest up, so index 0 is right each time: with 4 rows the count runs 5, 4,
    // 3, 2, 1 and the stretch remains.
    while (speaker_list_layout->count() > 1) {
        QLayoutItem* item = speaker_list_layout->takeAt(0);
        // A taken item belongs to the caller but does not own its widget, so the row is released
        // separately, once control is back in the event loop.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const auto& r : records) {
        const QString uid = json_text(r, "uid");
        auto* row = new SpeakerAvatarRow(uid, json_text(r, "name"), json_text(r, "photo_url"), speaker_list_widget);
        // While detection runs a new row starts as not yet recognised and shows "?"; otherwise it
        // has no state and its badge stays hidden.
        row->set_detected(detection_running() ? std::optional<bool>(false) : std::nullopt);
        _speaker_rows.insert(uid, row);
        speaker_list_layout->insertWidget(speaker_list_layout->count() - 1, row);
    }
    _show_detection_state();
}

// The message doubles as a code: exactly NO_PROGRAM is a warning, other text is a failure whose
// first 60 characters go to the log. The records and rows stay in both cases.
void OrviSpeakerApp::_on_speakers_error(const QString& message) {
    _hide_loading();
    load_btn->setEnabled(true);
    if (message == QLatin1String("NO_PROGRAM")) {
        speakers_status->setText(QStringLiteral("⚠ Kein aktives Programm"));
        speakers_status->setStyleSheet(status_style(WARNING));
        program_label->setText(QStringLiteral("Kein Programm aktiv"));
        _log(QStringLiteral("Kein aktives Programm."), QStringLiteral("warning"));
        return;
    }
    speakers_status->setText(QStringLiteral("Fehler"));
    speakers_status->setStyleSheet(status_style(ERROR));
    _log(QStringLiteral("Fehler: %1").arg(message.left(60)), QStringLiteral("error"));
}

// Clears the records and the row map along with the labels, so no later lookup there meets a
// speaker of the old stage. The status line and the button are left alone.
void OrviSpeakerApp::_on_program_reset() {
    // Another stage: its programme is not known yet, the old one's speakers are gone.
    speakers.clear();
    _speaker_rows.clear();
    _current_uid.clear();
    while (speaker_list_layout->count() > 1) {
        QLayoutItem* item = speaker_list_layout->takeAt(0);
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    speaker_count_label->setText(QStringLiteral("0"));
    program_label->setText(QStringLiteral("—"));
    current_speaker_label->setText(QStringLiteral("—"));
    conf_label->setText(QString());
    camera_view->set_detections({});
}

// The argument is not needed: the name follows with the load. Until then the old rows stay.
void OrviSpeakerApp::_on_program_changed(const QString&) {
    // The session logged the change and started the load.
    program_label->setText(QStringLiteral("Lädt..."));
    current_speaker_label->setText(QStringLiteral("—"));
}

// Unlike _on_program_reset this keeps the records and rows, and unlike the NO_PROGRAM case above
// it neither logs nor touches the overlay and the button.
void OrviSpeakerApp::_on_no_program() {
    program_label->setText(QStringLiteral("Kein Programm aktiv"));
    speakers_status->setText(QStringLiteral("⚠ Kein aktives Programm"));
    speakers_status->setStyleSheet(status_style(WARNING));
}
