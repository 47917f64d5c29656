#pragma once
// Shared pieces of the Speaker Detection tests: a backend scenario for
// orvi-devproxy with people cut from the sample photos, stage frames composed
// from the same people, and small helpers around the stand-in server.
#include "core/json_io.h"
#include "support/stage_frame.h"

#include <QString>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

// A person of the scenario: uid, name and the crop of a sample photo.
struct Person {
    const char* uid;
    const char* name;
    const char* file;
    int x, y, w, h;
};
extern const Person ANNA, JANA, MIRA, LEA;

inline const char* TEST_KEY = "speaker-test-key-7c3e9a41d2b84f60";
inline const char* EVENT_ID = "ev-1";
inline const char* STAGE_ID = "stage-1";
inline const char* PROG_MAIN = "prog-main";     // Anna, Jana, Mira
inline const char* PROG_NEXT = "prog-next";     // Lea, Anna
inline const char* PROG_EMPTY = "prog-empty";   // no speakers
inline const char* PROG_NOFACE = "prog-noface"; // Anna, Jana and a photo without a face

// The scenario: one account with event EVENT_ID and its stage STAGE_ID, whose
// current programme is `current_program` (empty: none).
ordered_json speaker_scenario(const std::string& current_program = PROG_MAIN);

// A 1280 × 720 stage frame with the people's portraits, each `height` pixels high,
// centred at the given x positions.
cv::Mat stage_frame(const std::vector<std::pair<Person, int>>& people, int height = 460);

// Writes the frames as a video file (MJPG in AVI) at `fps`, each frame repeated
// `repeat` times. Returns false when the writer cannot be opened.
bool write_video(const QString& path, const std::vector<cv::Mat>& frames, int repeat, double fps = 25.0);

// The PATCH requests of the stand-in server's record, as speaker uids in order.
std::vector<std::string> patched_speakers(const ordered_json& recorded);
int count_method(const ordered_json& recorded, const std::string& method);

// Writes config.json in the test's HOME with the proxy and the event and stage
// chosen; the account key is stored in the owner-only fallback file.
void prepare_home(const QString& proxy_url, const ordered_json& extra = ordered_json::object(), bool store_key = true);
