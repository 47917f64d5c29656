#pragma once
// Values that the Speaker Detection workers hand to the window in queued signals.
#include <QMetaType>
#include <nlohmann/json.hpp>
#include <vector>

// The backend's speaker objects of one programme (uid, name, photo_url are read).
using SpeakerRecords = std::vector<nlohmann::ordered_json>;
Q_DECLARE_METATYPE(SpeakerRecords)

// Registers SpeakerRecords, the camera frame, FaceBox and the camera records for
// queued connections. Safe to call more than once.
void register_speaker_meta_types();
