// The backend client, speaker loading and programme polling.
#include "backend/bubble_client.h"
#include "backend/token_store.h"
#include "face/face_engine.h"
#include "gui/shell/gradient_button.h"
#include "gui/shell/loading_overlay.h"
#include "gui/shell/status_dot.h"
#include "gui/shell/theme.h"
#include "gui/speaker/detection_worker.h"
#include "gui/speaker/orvi_speaker_app.h"
#include "gui/speaker/program_poller.h"
#include "gui/speaker/retired_workers.h"
#include "gui/speaker/speaker_avatar_row.h"
#include "gui/speaker/speaker_loader.h"

#include <QLabel>
#include <QLayoutItem>
#include <QVBoxLayout>

namespace {

QString status_style(const QString& colour) {
    return QStringLiteral("color: %1; font-size: 11px; background: transparent;").arg(colour);
}

}  // namespace

bool OrviSpeakerApp::_ensure_bubble() {
    if (bubble) return true;
    std::string key;
    try {
        key = get_token();
    } catch (const std::exception&) {
        _log(QStringLiteral("Kein Account-Key gespeichert — bitte zuerst einrichten."), QStringLiteral("error"));
        return false;
    }
    const QString proxy = json_text(config, "proxy_url");
    if (proxy.isEmpty() || proxy.contains(QStringLiteral("DEINE-API-ID"))) {
        _log(QStringLiteral("Proxy URL nicht konfiguriert."), QStringLiteral("error"));
        return false;
    }
    _log(QStringLiteral("Verbinde mit orvi Server..."));
    try {
        bubble = std::make_shared<BubbleClient>(proxy.toStdString(), key);
    } catch (const InvalidKeyError& e) {
        _log(QStringLiteral("Account-Key ungültig: %1").arg(QString::fromUtf8(e.what())), QStringLiteral("error"));
        return false;
    } catch (const std::exception& e) {
        _log(QStringLiteral("Verbindungsfehler: %1").arg(QString::fromUtf8(e.what()).left(80)), QStringLiteral("error"));
        return false;
    }
    bubble_dot->set_status(QStringLiteral("active"));
    _log(QStringLiteral("orvi Server verbunden — %1 Event(s) freigegeben").arg(bubble->allowed_events().size()),
         QStringLiteral("success"));
    return true;
}

SpeakerLoader* OrviSpeakerApp::_make_loader(bool rebuild) {
    // The previous loader may still run: it is kept until its thread ends, and its
    // result is still applied when it arrives (the last result wins).
    if (loader) {
        SpeakerLoader* old = loader;
        if (old->isRunning())
            connect(old, &QThread::finished, old, &QObject::deleteLater);
        else
            old->deleteLater();
    }
    auto* l = new SpeakerLoader(bubble, json_text(config, "stage_id"), config, rebuild);
    connect(l, &SpeakerLoader::done, this, [this, l](const SpeakerRecords& records, int count, const QString& pid) {
        _on_speakers_loaded(records, count, pid, l->engine());
    });
    connect(l, &SpeakerLoader::failed, this, [this](const QString& m) { _on_speakers_error(m); });
    loader = l;
    return l;
}

void OrviSpeakerApp::_load_speakers(bool rebuild) {
    if (!_ensure_bubble()) return;
    if (json_text(config, "stage_id").isEmpty()) {
        _log(QStringLiteral("Keine Bühne ausgewählt."), QStringLiteral("error"));
        return;
    }
    _show_loading(QStringLiteral("Lade Speaker"));
    const QString stage = json_text(config, "stage_name");
    _log(QStringLiteral("Lade Programm für Bühne %1...").arg(stage.isEmpty() ? QStringLiteral("?") : stage));
    speakers_status->setText(QStringLiteral("Lade..."));
    load_btn->setEnabled(false);
    _make_loader(rebuild)->start();
}

void OrviSpeakerApp::_on_speakers_loaded(const SpeakerRecords& records, int count, const QString& program_id,
                                         std::shared_ptr<FaceEngine> engine) {
    _hide_loading();
    _current_program_id = program_id;
    speakers = records;
    if (detection_worker) detection_worker->set_engine(engine);

    QString name;
    if (bubble) {
        if (const auto prog = bubble->get_program(program_id.toStdString()); prog && prog->is_object()) {
            name = json_text(*prog, "Program_name_public");
            if (name.isEmpty()) name = json_text(*prog, "Program name");
        }
    }
    if (name.isEmpty()) name = program_id.left(20);

    const int n = int(records.size());
    program_label->setText(name);
    speakers_status->setText(QStringLiteral("%1 Speaker · %2 encodings").arg(n).arg(count));
    speakers_status->setStyleSheet(status_style(ORVI_MUTED));
    load_btn->setEnabled(true);
    start_btn->setEnabled(true);
    speaker_count_label->setText(QString::number(n));

    QStringList names;
    for (const auto& r : records) names << json_text(r, "name");
    _log(QStringLiteral("Programm: %1").arg(name), QStringLiteral("success"));
    _log(QStringLiteral("%1 Speaker geladen: %2").arg(n).arg(names.join(QStringLiteral(", "))), QStringLiteral("success"));
    _log(QStringLiteral("%1 Face-Encodings bereit").arg(count));

    // Rebuild the list; the final stretch stays.
    _speaker_rows.clear();
    while (speaker_list_layout->count() > 1) {
        QLayoutItem* item = speaker_list_layout->takeAt(0);
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const auto& r : records) {
        const QString uid = json_text(r, "uid");
        auto* row = new SpeakerAvatarRow(uid, json_text(r, "name"), json_text(r, "photo_url"), speaker_list_widget);
        row->set_detected(std::nullopt);
        _speaker_rows.insert(uid, row);
        speaker_list_layout->insertWidget(speaker_list_layout->count() - 1, row);
    }

    if (!poller || !poller->isRunning())
        _start_poller();
    else
        poller->set_current(program_id);
}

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

void OrviSpeakerApp::_start_poller() {
    const QString stage = json_text(config, "stage_id");
    if (!bubble || stage.isEmpty()) return;
    const auto it = config.find("program_poll_interval_ms");
    const double ms = it != config.end() && it->is_number() ? it->get<double>() : 10000.0;
    retire_worker(poller);
    poller = new ProgramPoller(bubble, stage, ms / 1000.0);
    if (!_current_program_id.isEmpty()) poller->set_current(_current_program_id);
    connect(poller, &ProgramPoller::program_changed, this, [this](const QString& id) { _on_program_changed(id); });
    connect(poller, &ProgramPoller::no_program, this, [this] { _on_no_program(); });
    poller->start();
}

void OrviSpeakerApp::_on_program_changed(const QString&) {
    _log(QStringLiteral("Programmwechsel erkannt — lade neues Programm..."), QStringLiteral("warning"));
    program_label->setText(QStringLiteral("Lädt..."));
    _make_loader(false)->start();
    current_speaker_label->setText(QStringLiteral("—"));
    if (detection_worker) {
        if (const auto engine = detection_worker->engine()) engine->clear_current_speaker();
    }
}

void OrviSpeakerApp::_on_no_program() {
    program_label->setText(QStringLiteral("Kein Programm aktiv"));
    speakers_status->setText(QStringLiteral("⚠ Kein aktives Programm"));
    speakers_status->setStyleSheet(status_style(WARNING));
}
