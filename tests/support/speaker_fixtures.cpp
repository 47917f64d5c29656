#include "support/speaker_fixtures.h"

#include "backend/token_store.h"
#include "core/config.h"
#include "core/paths.h"
#include "support/test_support.h"

#include <QDir>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

// Portraits of single people in the sample photos (one face each).
const Person ANNA{"sp-anna", "Anna Berger", "sample1.jpg", 225, 225, 518, 605};
const Person JANA{"sp-jana", "Jana Keller", "sample1.jpg", 679, 321, 518, 605};
const Person MIRA{"sp-mira", "Mira Aydın", "sample3.jpg", 843, 70, 622, 725};
const Person LEA{"sp-lea", "Lea Brandt", "sample2.jpg", 1322, 88, 432, 504};

namespace {

ordered_json photo(const Person& p) { return {{"file", p.file}, {"crop", {p.x, p.y, p.w, p.h}}}; }

// `{base}` stays unexpanded because the server picks its port only after it has been given the
// scenario. The file name must equal a key of the scenario's `photos` map.
ordered_json speaker(const Person& p) {
    return {{"uid", p.uid}, {"name", p.name}, {"photo_url", std::string("{base}/photos/") + p.uid + ".jpg"}};
}

cv::Mat portrait(const Person& p) {
    const cv::Mat img = cv::imread((samples_dir() + "/" + p.file).toStdString(), cv::IMREAD_COLOR);
    // Clipping to the image keeps img(r) from throwing on a crop past the edge: in a photo 1700
    // wide, LEA's crop from x 1322 would shrink from 432 to 378 columns.
    const cv::Rect r = cv::Rect(p.x, p.y, p.w, p.h) & cv::Rect(0, 0, img.cols, img.rows);
    return img(r).clone();
}

}  // namespace

ordered_json speaker_scenario(const std::string& current_program) {
    ordered_json sc = {
        {"samples_dir", samples_dir().toStdString()},
        {"accounts", {{{"account_key", TEST_KEY}, {"token_lifetime", 3600}, {"events", {EVENT_ID}}}}},
        {"events", {{EVENT_ID, {{"_id", EVENT_ID}, {"Event name (public)", "Testgipfel 2026"}}}}},
        {"stages", {{EVENT_ID, {{{"uid", STAGE_ID}, {"name", "Hauptbühne"}}}}}},
        {"stage_programs", ordered_json::object()},
        {"programs",
         {{PROG_MAIN, {{"_id", PROG_MAIN}, {"Program_name_public", "Eröffnung"}, {"Speakers", {ANNA.uid, JANA.uid, MIRA.uid}}}},
          {PROG_NEXT, {{"_id", PROG_NEXT}, {"Program name", "Panel <Zukunft>"}, {"Speakers", {LEA.uid, ANNA.uid}}}},
          {PROG_EMPTY, {{"_id", PROG_EMPTY}, {"Program name", "Pause"}, {"Speakers", ordered_json::array()}}},
          {PROG_NOFACE, {{"_id", PROG_NOFACE}, {"Speakers", {ANNA.uid, JANA.uid, "sp-wall"}}}}}},
        {"speakers",
         {{ANNA.uid, speaker(ANNA)},
          {JANA.uid, speaker(JANA)},
          {MIRA.uid, speaker(MIRA)},
          {LEA.uid, speaker(LEA)},
          {"sp-wall", {{"uid", "sp-wall"}, {"name", "Walter Wand"}, {"photo_url", "{base}/photos/sp-wall.jpg"}}}}},
        {"photos",
         {{std::string(ANNA.uid) + ".jpg", photo(ANNA)},
          {std::string(JANA.uid) + ".jpg", photo(JANA)},
          {std::string(MIRA.uid) + ".jpg", photo(MIRA)},
          {std::string(LEA.uid) + ".jpg", photo(LEA)},
          {"sp-wall.jpg", {{"file", "sample2.jpg"}, {"crop", {0, 0, 300, 300}}}}}}};
    // Without a current programme the stage has no entry at all, rather than one with an empty
    // uid.
    if (!current_program.empty()) sc["stage_programs"][STAGE_ID] = current_program;
    return sc;
}

cv::Mat stage_frame(const std::vector<std::pair<Person, int>>& people, int height) {
    std::vector<std::pair<cv::Mat, int>> portraits;
    // Portraits are pasted in list order, so where two overlap the later person covers the earlier
    // one.
    for (const auto& [person, cx] : people) portraits.emplace_back(portrait(person), cx);
    return stage_with(portraits, height);
}

bool write_video(const QString& path, const std::vector<cv::Mat>& frames, int repeat, double fps) {
    if (frames.empty()) return false;
    // The first frame fixes the picture size, so the other frames must have the same one. The
    // length is frames × repeat / fps: 3 frames repeated 25 times at 25 fps last 3 seconds.
    cv::VideoWriter w(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, frames.front().size());
    if (!w.isOpened()) return false;
    for (const auto& f : frames)
        for (int i = 0; i < repeat; ++i) w.write(f);
    return true;
}

std::vector<std::string> patched_speakers(const ordered_json& recorded) {
    std::vector<std::string> out;
    // Repeated requests for one speaker stay in the list, and a PATCH without a uid appears as an
    // empty string.
    for (const auto& r : recorded)
        if (r.value("method", std::string()) == "PATCH") out.push_back(r.value("speaker_uid", std::string()));
    return out;
}

int count_method(const ordered_json& recorded, const std::string& method) {
    int n = 0;
    for (const auto& r : recorded)
        if (r.value("method", std::string()) == method) ++n;
    return n;
}

void prepare_home(const QString& proxy_url, const ordered_json& extra, bool store_key) {
    // This comes before the token calls below, so that they meet the failing store and use the
    // fallback file.
    set_credential_store(std::make_unique<FailingCredentialStore>());
    QDir().mkpath(orvi_dir());
    ordered_json config = DEFAULT_CONFIG();
    config["proxy_url"] = proxy_url.toStdString();
    config["event_id"] = EVENT_ID;
    config["event_name"] = "Testgipfel 2026";
    config["stage_id"] = STAGE_ID;
    config["stage_name"] = "Hauptbühne";
    config["update_api_url"] = "http://127.0.0.1:9";  // update checks fail at once, without the internet
    // Extra values replace whole top-level entries, the defaults above included; nested objects
    // are not merged.
    for (auto it = extra.begin(); it != extra.end(); ++it) config[it.key()] = it.value();
    save_config(config);
    // A key stored by an earlier test function of the same process is removed first.
    delete_token();
    if (store_key) store_token(TEST_KEY);
}
