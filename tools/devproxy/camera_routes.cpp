#include "devproxy.h"

// Routes of the live MJPEG camera stream.
//
// GET /camera.mjpg: multipart/x-mixed-replace JPEG frames at the scenario's
// frame rate, looping through scenes composed from the speakers' photos.
// Scenario:
//   "camera": {"width": 1280, "height": 720, "fps": 25, "jpeg_quality": 80,
//              "sway_px": 3,
//              "scenes": [{"photos": ["anna.jpg"], "seconds": 4},
//                         {"photos": ["anna.jpg", "ben.jpg"], "seconds": 4},
//                         {"photos": [], "seconds": 3}]}
// A photo is a name of the scenario's "photos" map (cut from the sample photos)
// or an inline {"file", "crop", "width"} object. Every distinct frame is
// composed and JPEG-encoded once; the stream then replays the encoded bytes.
// All clients see the same moment of the loop, like viewers of one camera.

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char* BOUNDARY = "orviframe";

struct EncodedLoop {
    std::string key;                 // the scenario's camera object it was made from
    std::vector<std::string> frames; // distinct encoded frames
    std::vector<int> timeline;       // frame number -> index into frames
    int fps = 25;
};

cv::Mat load_photo(DevProxy& dp, const ordered_json& sc, const ordered_json& ref) {
    ordered_json photo_spec;
    if (ref.is_string()) {
        const std::string name = ref.get<std::string>();
        if (!sc.contains("photos") || !sc["photos"].contains(name)) {
            DevProxy::say("camera: unknown photo " + name);
            return {};
        }
        photo_spec = sc["photos"][name];
    } else if (ref.is_object()) {
        photo_spec = ref;
    } else {
        return {};
    }
    std::string samples = sc.value("samples_dir", std::string());
    if (samples.empty()) {
        const char* env = std::getenv("ORVI_SAMPLES_DIR");
        samples = env ? env : dp.base_dir().string();
    }
    const fs::path file = dp.resolve(samples) / photo_spec.value("file", std::string());
    cv::Mat img = cv::imread(file.string(), cv::IMREAD_COLOR);
    if (img.empty()) {
        DevProxy::say("camera: cannot read " + file.filename().string());
        return {};
    }
    if (photo_spec.contains("crop") && photo_spec["crop"].is_array() && photo_spec["crop"].size() == 4) {
        cv::Rect r(photo_spec["crop"][0].get<int>(), photo_spec["crop"][1].get<int>(), photo_spec["crop"][2].get<int>(),
                   photo_spec["crop"][3].get<int>());
        r &= cv::Rect(0, 0, img.cols, img.rows);
        if (r.area() > 0) img = img(r).clone();
    }
    return img;
}

// The empty stage: a dark backdrop with a lighter floor.
cv::Mat stage(int w, int h) {
    cv::Mat bg(h, w, CV_8UC3);
    const int floor_y = h * 82 / 100;
    for (int y = 0; y < h; ++y) {
        const double t = double(y) / h;
        cv::Vec3b c = y < floor_y ? cv::Vec3b(uchar(58 - 30 * t), uchar(40 - 22 * t), uchar(30 - 16 * t))
                                  : cv::Vec3b(uchar(70 + 20 * t), uchar(78 + 20 * t), uchar(88 + 20 * t));
        bg.row(y).setTo(c);
    }
    // A lectern at the side, so the empty stage is recognisably a stage.
    const cv::Rect lectern(w * 80 / 100, h * 55 / 100, w * 9 / 100, floor_y - h * 55 / 100);
    cv::rectangle(bg, lectern, cv::Scalar(52, 44, 40), cv::FILLED);
    cv::rectangle(bg, cv::Rect(lectern.x - 6, lectern.y - 10, lectern.width + 12, 14), cv::Scalar(70, 60, 54),
                  cv::FILLED);
    return bg;
}

// Puts a photo on the stage, standing on the floor, its edges blended in.
void place(cv::Mat& canvas, const cv::Mat& photo, int centre_x, int height, int bottom_y) {
    if (photo.empty()) return;
    const int width = std::max(1, photo.cols * height / std::max(1, photo.rows));
    cv::Mat scaled;
    cv::resize(photo, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::Mat mask(height, width, CV_32F, cv::Scalar(0));
    const int feather = std::max(4, width / 14);
    cv::rectangle(mask, cv::Rect(feather, feather, width - 2 * feather, height - feather), cv::Scalar(1), cv::FILLED);
    cv::GaussianBlur(mask, mask, cv::Size(0, 0), feather / 2.0);
    const cv::Rect dst_rect(centre_x - width / 2, bottom_y - height, width, height);
    const cv::Rect clipped = dst_rect & cv::Rect(0, 0, canvas.cols, canvas.rows);
    for (int y = clipped.y; y < clipped.y + clipped.height; ++y) {
        for (int x = clipped.x; x < clipped.x + clipped.width; ++x) {
            const int sy = y - dst_rect.y;
            const int sx = x - dst_rect.x;
            const float a = mask.at<float>(sy, sx);
            cv::Vec3b& d = canvas.at<cv::Vec3b>(y, x);
            const cv::Vec3b s = scaled.at<cv::Vec3b>(sy, sx);
            for (int c = 0; c < 3; ++c) d[c] = cv::saturate_cast<uchar>(s[c] * a + d[c] * (1.0f - a));
        }
    }
}

std::shared_ptr<const EncodedLoop> build_loop(DevProxy& dp, const ordered_json& sc) {
    const ordered_json cam = sc.value("camera", ordered_json::object());
    auto loop = std::make_shared<EncodedLoop>();
    loop->key = cam.dump();
    const int w = std::clamp(cam.value("width", 1280), 16, 3840);
    const int h = std::clamp(cam.value("height", 720), 16, 2160);
    loop->fps = std::clamp(cam.value("fps", 25), 1, 60);
    const int quality = std::clamp(cam.value("jpeg_quality", 80), 10, 100);
    const int sway = std::clamp(cam.value("sway_px", 0), 0, 50);
    ordered_json scenes = cam.value("scenes", ordered_json::array());
    if (!scenes.is_array() || scenes.empty()) scenes = ordered_json::array({{{"photos", ordered_json::array()}, {"seconds", 1}}});

    const cv::Mat empty_stage = stage(w, h);
    const int floor_y = h * 92 / 100;
    // People in a scene sway a few pixels in a short cycle (four poses), so the
    // picture is alive and the mouth region changes between detection passes.
    const int poses = sway > 0 ? 4 : 1;
    const int frames_per_pose = std::max(1, loop->fps / 8);
    for (const auto& scene : scenes) {
        std::vector<cv::Mat> photos;
        for (const auto& ref : scene.value("photos", ordered_json::array())) {
            cv::Mat p = load_photo(dp, sc, ref);
            if (!p.empty()) photos.push_back(p);
        }
        const int n = int(photos.size());
        const int scene_poses = n > 0 ? poses : 1;
        const size_t first = loop->frames.size();
        for (int pose = 0; pose < scene_poses; ++pose) {
            cv::Mat canvas = empty_stage.clone();
            const int dy = int(std::lround(sway * std::sin(2 * std::numbers::pi * pose / scene_poses)));
            const int height = n <= 1 ? h * 78 / 100 : h * 70 / 100;
            for (int i = 0; i < n; ++i) {
                const int cx = w * (2 * i + 1) / (2 * n);
                place(canvas, photos[i], cx, height, floor_y + dy * (i % 2 == 0 ? 1 : -1));
            }
            std::vector<uchar> jpg;
            cv::imencode(".jpg", canvas, jpg, {cv::IMWRITE_JPEG_QUALITY, quality});
            loop->frames.emplace_back(jpg.begin(), jpg.end());
        }
        const int count = std::max(1, int(std::lround(scene.value("seconds", 4.0) * loop->fps)));
        for (int f = 0; f < count; ++f)
            loop->timeline.push_back(int(first) + (f / frames_per_pose) % scene_poses);
    }
    return loop;
}

// The encoded loop of the current scenario; rebuilt when its camera part changes.
std::shared_ptr<const EncodedLoop> current_loop(DevProxy& dp) {
    static std::mutex m;
    static std::shared_ptr<const EncodedLoop> cached;
    const ordered_json sc = dp.scenario_copy();
    const std::string key = sc.value("camera", ordered_json::object()).dump();
    std::lock_guard lock(m);
    if (!cached || cached->key != key) cached = build_loop(dp, sc);
    return cached;
}

std::string part_of(const std::string& jpeg) {
    std::string part = "--" + std::string(BOUNDARY) + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                       std::to_string(jpeg.size()) + "\r\n\r\n";
    part += jpeg;
    part += "\r\n";
    return part;
}

}  // namespace

void register_camera_routes(DevProxy& dp) {
    // Compose the frames at start-up so the first client is served at once.
    std::thread([&dp] { current_loop(dp); }).detach();

    dp.server.Get("/camera.mjpg", [&dp](const httplib::Request&, httplib::Response& res) {
        dp.count("camera_stream");
        auto loop = current_loop(dp);
        // Fault "drop_after_bytes": the connection ends after that many bytes (a
        // camera that goes away mid-stream).
        const std::optional<Fault> fault = DevProxy::current_fault();
        const long long drop = fault ? fault->drop_after_bytes : -1;
        const auto epoch = std::chrono::steady_clock::time_point{};  // shared clock of every client
        const auto period = std::chrono::nanoseconds(1'000'000'000LL / loop->fps);
        res.set_header("Cache-Control", "no-cache, no-store");
        res.set_header("Pragma", "no-cache");
        res.set_content_provider(
            std::string("multipart/x-mixed-replace; boundary=") + BOUNDARY,
            [loop, epoch, period, drop, next = std::chrono::steady_clock::time_point{}](size_t offset, httplib::DataSink& sink) mutable {
                if (drop >= 0 && static_cast<long long>(offset) >= drop) return false;
                const auto now = std::chrono::steady_clock::now();
                if (next.time_since_epoch().count() == 0) next = now;
                if (next > now) std::this_thread::sleep_until(next);
                const long long tick = (std::chrono::steady_clock::now() - epoch) / period;
                const int frame = loop->timeline[size_t(tick % (long long)loop->timeline.size())];
                std::string part = part_of(loop->frames[size_t(frame)]);
                if (drop >= 0) part.resize(size_t(std::min<long long>((long long)part.size(), drop - (long long)offset)));
                if (!sink.is_writable() || !sink.write(part.data(), part.size())) return false;
                next += period;
                // A client that fell far behind skips ahead instead of bursting.
                if (std::chrono::steady_clock::now() - next > 10 * period) next = std::chrono::steady_clock::now();
                return true;
            });
    });
}
