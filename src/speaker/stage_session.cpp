/*
 * Keeps the loader, poller and detection worker bound to one stage and client, and passes on what
 * they report. A load ends in _on_loaded or _on_failed, and both keep a poller going; a programme
 * change it reports starts the next load. Stage and client changes go through _rebind, which stops
 * the old threads before it loads again. Signals from threads may still be queued when their
 * sender is replaced, so slots compare a captured number or pointer with the present one before
 * they act.
 */
#include "speaker/stage_session.h"

#include "backend/bubble_client.h"
#include "core/config.h"
#include "core/retired_threads.h"
#include "face/face_engine.h"
#include "speaker/detection_worker.h"
#include "speaker/program_poller.h"
#include "speaker/speaker_loader.h"

// The types are registered before a worker can be connected, because queued signals need them.
StageSession::StageSession(QObject* parent) : QObject(parent) { register_speaker_meta_types(); }

StageSession::~StageSession() {
    // shut_down leaves a load in progress alone, so the loader is cancelled and retired separately
    // here.
    shut_down();
    if (_loader) _loader->cancel();
    retire_thread(_loader);
    _loader = nullptr;
}

QString StageSession::header_text() const {
    // With the event "Expo" and no stage id the text is "Expo"; with an id but no stage name it is
    // "Expo · ?".
    const QString event = _stage.event_name.isEmpty() ? QStringLiteral("—") : _stage.event_name;
    if (_stage.stage_id.isEmpty()) return event;
    return QStringLiteral("%1 · %2").arg(event, _stage_label());
}

QString StageSession::_stage_label() const {
    return _stage.stage_name.isEmpty() ? QStringLiteral("?") : _stage.stage_name;
}

bool StageSession::loading() const { return _loader && _loader->isRunning(); }

// --- client and stage ---------------------------------------------------------

void StageSession::set_client(std::shared_ptr<BubbleClient> client) {
    if (client == _bubble) return;
    // Evaluated before the client is replaced. Only objects built under the previous client call
    // for a rebind; at a first sign-in there are none, so the client is just stored and the caller
    // starts the load.
    const bool holds_old = _poller || _worker || _loader || _engine;
    _bubble = std::move(client);
    if (holds_old && has_stage() && _bubble) _rebind(true);
}

void StageSession::keep_stage(const StageChoice& choice) {
    // For the same ids only the names can differ, so the workers keep running. A different stage
    // may be recorded without a load only while nothing exists that refers to the old one.
    const bool same = choice.stage_id == _stage.stage_id && choice.event_id == _stage.event_id;
    const bool idle = !_poller && !_worker && !_loader && !_engine;
    if (same || idle) {
        _stage = choice;
        emit stage_changed();
        return;
    }
    choose_stage(choice);
}

void StageSession::choose_stage(const StageChoice& choice) {
    const bool had_stage = has_stage();
    _stage = choice;
    emit stage_changed();
    // A first choice with nothing running has nothing to tear down and goes straight to the load.
    if (!had_stage && !_poller && !_worker && !_loader && !_engine) {
        load_speakers();
        return;
    }
    _rebind(false);
}

void StageSession::_stop_detection_and_poller() {
    ++_binding_generation;  // a switch of the old stage or client reaches nobody
    if (_worker) {
        ++_worker_generation;  // whatever the old worker still reports is dropped
        _worker->stop();
        retire_thread(_worker);
        _worker = nullptr;
    }
    // Setting the pointer to null also silences signals of this poller that are still queued,
    // since their slots compare the sender with _poller.
    if (_poller) {
        _poller->stop();
        retire_thread(_poller);
        _poller = nullptr;
    }
}

void StageSession::_stop_workers() {
    _stop_detection_and_poller();
    if (_loader) {
        // cancel() cannot recall a done or failed signal that is already queued; the raised number
        // makes its slot ignore it.
        ++_load_generation;
        _loader->cancel();
        retire_thread(_loader);
        _loader = nullptr;
    }
}

void StageSession::_rebind(bool same_stage) {
    // Read before the workers stop, since detection_running() is false afterwards. A pending
    // resume counts as running: when detection runs on stage A and the operator picks B, then C
    // before B has loaded, the second call finds no worker but still the flag, and detection
    // resumes on C.
    const bool was_running = detection_running() || _resume_detection;
    _stop_workers();
    _resume_detection = false;
    // A client change keeps programme, speakers and engine, which still fit the stage; this lets
    // detection continue below without waiting for the load.
    if (!same_stage) {
        _current_program_id.clear();
        _current_program_name.clear();
        _speakers.clear();
        _engine.reset();
        emit program_reset();
    }
    if (!_bubble || !has_stage()) {
        emit detection_state_changed();
        return;
    }
    if (was_running) {
        if (same_stage && _engine) {
            start_detection();
            emit log_msg(QStringLiteral("Detection mit neuem Account-Key fortgesetzt."), QStringLiteral("success"));
        } else {
            _resume_detection = true;
            emit log_msg(QStringLiteral("Detection angehalten — wird auf Bühne %1 fortgesetzt, sobald die Speaker "
                                        "geladen sind.")
                             .arg(_stage_label()),
                         QStringLiteral("warning"));
        }
    }
    emit detection_state_changed();
    // No poller is started here: the end of this load does it, whether it succeeds or fails.
    load_speakers();
}

// --- loading ------------------------------------------------------------------

bool StageSession::load_speakers(bool rebuild) {
    if (!_bubble || !has_stage()) return false;
    // Forgetting earlier failures makes this load report its own failure in full, even with the
    // same message as before.
    _failed_program_id.clear();
    _pending_program_id.clear();
    _last_failure.clear();
    _start_load(rebuild, true, false);
    emit detection_state_changed();
    return true;
}

void StageSession::_start_load(bool rebuild, bool shown, bool quiet) {
    _load_quiet = quiet;
    if (_loader) {
        _loader->cancel();  // the newer load replaces it; its result would be dropped
        retire_thread(_loader);
    }
    // Both slots capture this number by value. If load 4 is replaced by load 5, a late result of 4
    // no longer equals _load_generation and is dropped.
    const quint64 generation = ++_load_generation;
    auto* l = new SpeakerLoader(_bubble, _stage.stage_id, _config, rebuild);
    connect(l, &SpeakerLoader::done, this,
            [this, generation](const SpeakerRecords& records, int count, const QString& program_id) {
                _on_loaded(generation, records, count, program_id);
            });
    connect(l, &SpeakerLoader::failed, this,
            [this, generation](const QString& message) { _on_failed(generation, message); });
    _loader = l;
    emit load_started(shown);
    // Started last, after the connections and the pointer are set, so that even a load that fails
    // at once is heard and _on_loaded can read from _loader.
    l->start();
}

void StageSession::_on_loaded(quint64 generation, const SpeakerRecords& records, int count,
                              const QString& program_id) {
    if (generation != _load_generation || !_loader) return;  // an older load, or one for another stage
    _current_program_id = program_id;
    _current_program_name = _loader->program_name();
    _failed_program_id.clear();
    _last_failure.clear();
    _speakers = records;
    _engine = _loader->engine();
    // A running worker gets the new engine without a restart.
    if (_worker) _worker->set_engine(_engine);
    // Emitted after the session's own fields are updated, so slots that query the session see the
    // new programme.
    emit speakers_loaded(records, count, program_id);
    // A running poller only needs the new id; otherwise a new one is created and takes it from
    // _current_program_id.
    if (_poller && _poller->isRunning())
        _poller->set_current(program_id);
    else
        start_poller();
    if (_resume_detection && _engine) {
        _resume_detection = false;
        if (start_detection())
            emit log_msg(QStringLiteral("Detection auf Bühne %1 fortgesetzt.").arg(_stage_label()),
                         QStringLiteral("success"));
    }
    emit detection_state_changed();
}

void StageSession::_on_failed(quint64 generation, const QString& message) {
    if (generation != _load_generation) return;
    // A retry of the same programme that fails the same way again changes nothing
    // on screen and adds no log line.
    const bool repeated = _load_quiet && message == _last_failure;
    _last_failure = message;
    // Example: P1 is loaded and the poller reports P2, so P2 is pending. Its load fails, P2
    // becomes the failed id and the poller is set back to P1. When it reports P2 again,
    // on_program_changed sees a retry and loads quietly. For a load not started by the poller the
    // pending id is empty, so the next report counts as new.
    _failed_program_id = _pending_program_id;
    if (!repeated) {
        if (_engine)
            emit log_msg(QStringLiteral("Programm nicht neu geladen — die bisherigen Speaker bleiben aktiv."),
                         QStringLiteral("warning"));
        emit load_failed(message);
    }
    if (_poller && _poller->isRunning()) {
        // The poller reports the programme again at its next poll, so the load is
        // retried until one succeeds.
        _poller->set_current(_current_program_id);
    } else {
        start_poller();  // also after a load that found no programme
    }
    if (_resume_detection && !_engine && !repeated)
        emit log_msg(QStringLiteral("Detection wartet auf ein Programm der Bühne %1.").arg(_stage_label()),
                     QStringLiteral("warning"));
    emit detection_state_changed();
}

// --- polling ------------------------------------------------------------------

void StageSession::start_poller() {
    // Replaces an existing poller instead of adding a second one.
    if (!_bubble || !has_stage()) return;
    if (_poller) {
        _poller->stop();
        retire_thread(_poller);
        _poller = nullptr;
    }
    // The configured milliseconds become seconds with a floor of 100 ms: 10000 gives 10.0 s, and
    // 50 gives 0.1 s, which prevents a zero or negative interval.
    const double ms = config_double(_config, "program_poll_interval_ms", 10000.0);
    auto* p = new ProgramPoller(_bubble, _stage.stage_id, std::max(ms, 100.0) / 1000.0);
    // Set before the thread starts, so it begins with the loaded programme as the known one.
    if (!_current_program_id.isEmpty()) p->set_current(_current_program_id);
    connect(p, &ProgramPoller::program_changed, this, [this, p](const QString& id) {
        if (p == _poller) on_program_changed(id);
    });
    connect(p, &ProgramPoller::no_program, this, [this, p] {
        if (p == _poller) on_no_program();
    });
    _poller = p;
    p->start();
}

void StageSession::on_program_changed(const QString& program_id) {
    const bool retry = !program_id.isEmpty() && program_id == _failed_program_id;
    if (!retry) {
        if (_current_program_id.isEmpty())
            emit log_msg(QStringLiteral("Programm gestartet — lade Speaker..."), QStringLiteral("success"));
        else
            emit log_msg(QStringLiteral("Programmwechsel erkannt — lade neues Programm..."),
                         QStringLiteral("warning"));
        emit program_changed(program_id);
        // The old engine stays in use until the new load succeeds, but its current speaker belongs
        // to the previous programme.
        if (_engine) _engine->clear_current_speaker();
    }
    // Remembered for _on_failed, which needs to know which programme this load was for.
    _pending_program_id = program_id;
    if (_bubble && has_stage()) _start_load(false, false, retry);
}

void StageSession::on_no_program() { emit no_program(); }

// --- detection ----------------------------------------------------------------

QString StageSession::start_blocked_reason() const {
    // The checks run from the most basic requirement to the last, so the text names the first one
    // that is missing.
    if (!_bubble) return QStringLiteral("Nicht mit dem orvi Server verbunden.");
    if (!has_stage()) return QStringLiteral("Keine Bühne ausgewählt.");
    if (!_engine) {
        if (loading()) return QStringLiteral("Speaker werden geladen…");
        return QStringLiteral("Keine Speaker für Bühne %1 geladen.").arg(_stage_label());
    }
    return {};
}

bool StageSession::detection_running() const { return _worker && _worker->isRunning(); }

void StageSession::set_detection_settings(const DetectionSettings& settings) {
    _settings = settings;
    if (_worker) {
        _worker->set_lip_detection(settings.lip_detection);
        _worker->set_lip_threshold(settings.lip_threshold);
    }
}

bool StageSession::start_detection(const DetectionSettings& settings) {
    // Stored first, so the settings are kept even when the start is blocked or detection already
    // runs.
    set_detection_settings(settings);
    return start_detection();
}

bool StageSession::start_detection() {
    if (detection_running()) return true;
    const QString reason = start_blocked_reason();
    if (!reason.isEmpty()) {
        emit log_msg(QStringLiteral("Detection nicht gestartet: %1").arg(reason), QStringLiteral("warning"));
        emit detection_state_changed();
        return false;
    }
    const DetectionSettings settings = _settings;
    _resume_detection = false;
    if (_worker) {
        ++_worker_generation;
        _worker->stop();
        retire_thread(_worker);  // a worker whose thread ended by itself
    }
    const quint64 generation = ++_worker_generation;
    // Two numbers give two lifetimes. A worker started with worker number 1 and binding 0 loses
    // its boxes after a plain Stop, which raises only the first to 2, while its speaker_found
    // still passes with 0. A stage or client change raises the binding too, and then both are
    // dropped.
    const quint64 binding = _binding_generation;
    auto* w = new DetectionWorker(_bubble, _stage.stage_id, settings.interval_ms, settings.lip_detection,
                                  settings.lip_threshold);
    // Given before the start, so the first pass already has an engine.
    w->set_engine(_engine);
    connect(w, &DetectionWorker::speaker_found, this,
            [this, binding](const QString& uid, const QString& name, double c) {
                // The backend has accepted this switch: shown also after a plain Stop.
                if (binding == _binding_generation) emit speaker_found(uid, name, c);
            });
    connect(w, &DetectionWorker::detections_ready, this, [this, generation](const QList<FaceBox>& boxes) {
        if (generation == _worker_generation) emit detections_ready(boxes);
    });
    connect(w, &DetectionWorker::unknown_detected, this, [this, generation](int n) {
        if (generation == _worker_generation) emit unknown_detected(n);
    });
    connect(w, &DetectionWorker::log_msg, this, [this, generation](const QString& m, const QString& l) {
        if (generation == _worker_generation) emit log_msg(m, l);
    });
    _worker = w;
    w->start();
    emit detection_state_changed();
    return true;
}

void StageSession::stop_detection() {
    // An explicit stop also withdraws a pending resume; otherwise the next finished load would
    // start detection again.
    _resume_detection = false;
    if (_worker) {
        ++_worker_generation;  // boxes and counts of a pass that ends after this are dropped
        _worker->stop();
        retire_thread(_worker);
        _worker = nullptr;
    }
    emit detection_state_changed();
}

void StageSession::push_frame(const cv::Mat& frame) {
    // Frames that arrive while no worker runs are dropped, not kept for a later start.
    if (detection_running()) _worker->push_frame(frame);
}

void StageSession::shut_down() {
    // Cleared so that a load finishing later does not bring detection back.
    _resume_detection = false;
    _stop_detection_and_poller();
}
