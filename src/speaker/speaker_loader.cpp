/*
 * Performs one load as a straight sequence on the worker thread: programme id, speaker records,
 * face descriptors, engine. The engine and the display name stay in the object behind one mutex,
 * while the records, the count and the id travel with the done signal. The cancel flag is read
 * again after each slow step, so an unwanted load ends early and silently.
 */
#include "speaker/speaker_loader.h"

#include "backend/bubble_client.h"
#include "core/config.h"
#include "face/face_engine.h"
#include "face/speaker_encodings.h"

SpeakerLoader::SpeakerLoader(std::shared_ptr<BubbleClient> _bubble, const QString& _stage_id,
                             const ordered_json& _config, bool _rebuild)
    : bubble(std::move(_bubble)), stage_id(_stage_id), config(_config), rebuild(_rebuild) {}

// Hands out a shared reference taken under the lock, so the engine can outlive this loader.
std::shared_ptr<FaceEngine> SpeakerLoader::engine() const {
    QMutexLocker lock(&_engine_lock);
    return _engine;
}

QString SpeakerLoader::program_name() const {
    QMutexLocker lock(&_engine_lock);
    return _program_name;
}

void SpeakerLoader::run() {
    try {
        if (_cancelled) return;
        const auto program_id = bubble->get_current_program_id(stage_id.toStdString());
        if (_cancelled) return;
        // A missing id and an empty one both count as no programme.
        if (!program_id || program_id->empty()) {
            emit failed(QStringLiteral("NO_PROGRAM"));
            return;
        }
        // The programme record read for its speakers also gives its name.
        std::optional<nlohmann::ordered_json> program;
        SpeakerRecords speakers = bubble->get_speakers_for_program(*program_id, &program);
        if (_cancelled) return;
        if (speakers.empty()) {
            emit failed(QStringLiteral("Keine Speaker im Programm."));
            return;
        }
        // Stops between photos once the load is no longer wanted.
        auto encodings = build_speaker_encodings(speakers, *program_id, rebuild, 0, &_cancelled);
        if (_cancelled) return;
        const int count = int(encodings.size());
        auto engine = std::make_shared<FaceEngine>(std::move(encodings),
                                                   config_double(config, "confidence_threshold", 0.55),
                                                   config_double(config, "cooldown_seconds", 2.0));
        {
            // Stored before done is emitted, so a slot handling that signal finds engine and name
            // in place.
            QMutexLocker lock(&_engine_lock);
            _engine = std::move(engine);
            if (program && program->is_object()) {
                _program_name = json_text(*program, "Program_name_public");
                if (_program_name.isEmpty()) _program_name = json_text(*program, "Program name");
            }
        }
        if (_cancelled) return;
        emit done(speakers, count, QString::fromStdString(*program_id));
    } catch (const std::exception& e) {
        // An exception leaving run() would terminate the process, so each one becomes a failed
        // signal.
        if (!_cancelled) emit failed(QString::fromUtf8(e.what()));
    } catch (...) {
        if (!_cancelled) emit failed(QStringLiteral("Unbekannter Fehler"));
    }
}
