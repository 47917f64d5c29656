#pragma once
// Values that the Speaker Detection workers hand to the window in queued signals.
#include "core/json_io.h"

#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>
#include <vector>

// The backend's speaker objects of one programme (uid, name, photo_url are read).
using SpeakerRecords = std::vector<nlohmann::ordered_json>;

Q_DECLARE_METATYPE(SpeakerRecords)

// A text field of a backend record or of the configuration; empty when missing or not text.
inline QString json_text(const nlohmann::ordered_json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Registers SpeakerRecords, the camera frame, FaceBox and the camera records for
// queued connections. Safe to call more than once.
void register_speaker_meta_types();
