/*
 * Runs a paced loop on its own thread that turns camera frames into face boxes and, when a lone
 * face qualifies, into a speaker change at the backend. Other threads leave the newest frame and
 * the engine behind separate locks; run picks both up and hands them to _run_pass, which publishes
 * its results as signals and calls _switch last. Mouth movement is judged against the previous
 * pass's frame, so that mode needs several passes before a switch.
 */
#include "speaker/detection_worker.h"

#include "backend/bubble_client.h"
#include "core/print.h"
#include "face/face_analysis.h"
#include "face/face_engine.h"

#include <QElapsedTimer>
#include <QTime>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

// A distance of 0.15 gives 0.75; from 0.6 upwards the result is 0 instead of negative.
double pass_confidence(double distance) { return std::max(0.0, 1.0 - distance / CONFIDENCE_DIVISOR); }

QString percent_text(double confidence) { return QStringLiteral("%1%").arg(qRound(confidence * 100.0)); }

DetectionWorker::DetectionWorker(std::shared_ptr<BubbleClient> _bubble, const QString& _stage_id, int interval_ms,
                                 bool lip_detection, double lip_threshold)
    : bubble(std::move(_bubble)), stage_id(_stage_id), interval(interval_ms / 1000.0) {
    register_camera_meta_types();
    _lip_detection = lip_detection;
    _lip_threshold = lip_threshold;
}

void DetectionWorker::push_frame(const cv::Mat& frame) {
    QMutexLocker lock(&_lock);
    frame.copyTo(_frame);  // into the slot's own buffer, which no pass reads
    _fresh = true;
}

std::vector<FaceDescriptor> DetectionWorker::get_unknown_faces() const {
    QMutexLocker lock(&_unknown_lock);
    return _unknown_encodings;
}

void DetectionWorker::stop() {
    _r = false;
    // The wait is limited, so it can return while a long pass is still running.
    wait(QDeadlineTimer(3000));
}

void DetectionWorker::set_engine(std::shared_ptr<FaceEngine> engine) {
    QMutexLocker lock(&_engine_lock);
    _engine = std::move(engine);
}

std::shared_ptr<FaceEngine> DetectionWorker::engine() const {
    QMutexLocker lock(&_engine_lock);
    return _engine;
}

void DetectionWorker::run() {
    // The run flag was set at construction: a stop() that came before the start holds.
    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> last_pass;
    const qint64 interval_ms = qint64(std::llround(interval * 1000.0));
    while (_r) {
        msleep(TICK_MS);
        if (!_r) break;
        // The interval counts from start to start: with 800 ms, a pass that took 300 ms is
        // followed by the next about 500 ms later. Without a previous pass there is no wait.
        if (last_pass && clock.elapsed() - *last_pass < interval_ms) continue;
        // This copy keeps the engine alive for the whole pass, even if set_engine replaces it
        // meanwhile.
        const std::shared_ptr<FaceEngine> engine = this->engine();
        if (!engine) continue;
        {
            // A new frame changes places with the previous pass's; without one the
            // pass runs on the newest frame again.
            QMutexLocker lock(&_lock);
            if (_fresh) {
                // Only the buffers change places under the lock, so push_frame never waits for a
                // pass. Clearing _fresh prevents the older frame from being swapped back.
                std::swap(_frame, _pass_frame);
                _fresh = false;
            }
        }
        if (_pass_frame.empty()) continue;
        // Set only once an engine and a frame exist, so waiting for them uses up no interval.
        last_pass = clock.elapsed();
        // A failure ends this pass only; the loop goes on with the next frame.
        try {
            _run_pass(_pass_frame, engine);
            _last_failure.clear();
        } catch (const std::exception& e) {
            const QString text = QString::fromUtf8(e.what()).simplified();
            print_line(QStringLiteral("  Detection pass error: %1").arg(text));
            // The console gets each failure, the window only a text that differs from the previous
            // pass's. A successful pass clears the memory, so the same failure is then reported
            // again.
            if (text != _last_failure) emit log_msg(QStringLiteral("Detection-Fehler: %1").arg(text.left(120)), "error");
            _last_failure = text;
        } catch (...) {
            print_line(QStringLiteral("  Detection pass error: unknown failure"));
            if (_last_failure != QStringLiteral("?"))
                emit log_msg(QStringLiteral("Detection-Fehler: unbekannter Fehler"), "error");
            _last_failure = QStringLiteral("?");
        }
        emit pass_done(++_passes);
    }
}

void DetectionWorker::_run_pass(const cv::Mat& frame, const std::shared_ptr<FaceEngine>& engine) {
    const std::vector<FoundFace> faces = analyze_frame(frame, PASS_SCALE);
    std::vector<FaceDescriptor> descriptors;
    descriptors.reserve(faces.size());
    for (const auto& f : faces) descriptors.push_back(f.descriptor);
    const auto matches = engine->match_faces(descriptors);

    QList<FaceBox> boxes;
    std::vector<FaceDescriptor> unknown;
    std::optional<int> best;
    double best_conf = 0.0;
    for (size_t i = 0; i < faces.size(); ++i) {
        const FoundFace& f = faces[i];
        FaceBox box;
        // Boxes return to full-frame pixels: an edge found at 100 in the half-size image lies at
        // 200.
        box.top = int(f.top / PASS_SCALE);
        box.right = int(f.right / PASS_SCALE);
        box.bottom = int(f.bottom / PASS_SCALE);
        box.left = int(f.left / PASS_SCALE);
        // A face without an entry in matches is treated as unknown.
        const auto& m = i < matches.size() ? matches[i] : std::nullopt;
        if (m && m->recognized) {
            const double conf = pass_confidence(m->distance);
            box.status = QStringLiteral("recognized");
            box.uid = QString::fromStdString(m->uid);
            box.name = QString::fromStdString(m->name);
            if (!best || conf > best_conf) {
                // The box is appended below, so the current size is the index it will get.
                best = int(boxes.size());
                best_conf = conf;
            }
        } else {
            box.status = QStringLiteral("unknown");
            unknown.push_back(f.descriptor);
        }
        boxes.append(box);
    }
    const int unknown_count = int(unknown.size());
    {
        QMutexLocker lock(&_unknown_lock);
        // Stored before unknown_detected goes out, so a receiver that asks for the faces does not
        // get an older pass's.
        _unknown_encodings = std::move(unknown);
    }
    const bool multi = boxes.size() > 1;

    bool speaking = true;
    if (!_lip_detection) {
        // Switching the mode on later therefore starts the count from zero.
        _speaking_streak = 0;
    } else if (!multi && _prev_det_frame.empty()) {
        speaking = false;  // the first pass has nothing to compare with
    } else if (!multi && best && !_prev_det_frame.empty()) {
        const bool moves = _mouth_moves(frame, boxes[*best]);
        _speaking_streak = moves ? _speaking_streak + 1 : 0;
        // Two moving passes in a row are needed: the first pass only supplies a frame, movement in
        // the second gives 1, in the third 2, and the switch may follow. One still pass resets the
        // count.
        speaking = _speaking_streak >= 2;
    }
    // Must come after _mouth_moves, which would otherwise compare the frame with itself. A real
    // copy is needed because the pass's buffer returns to the slot and is overwritten there.
    frame.copyTo(_prev_det_frame);  // into the same buffer while the size stays

    if (multi) {
        // With several faces nobody is chosen: all boxes turn passive but keep uid and name, and
        // no switch follows.
        QList<FaceBox> passive = boxes;
        for (auto& b : passive) b.status = QStringLiteral("passive");
        emit detections_ready(passive);
    } else {
        emit detections_ready(boxes);
    }
    emit unknown_detected(unknown_count);

    if (best && !multi && speaking) _switch(boxes[*best], best_conf, *engine);
}

bool DetectionWorker::_mouth_moves(const cv::Mat& frame, const FaceBox& face) const {
    try {
        const int h = face.bottom - face.top;
        // The mouth band starts at 62% of the face height: a face from 100 to 200 is compared from
        // 162 down.
        const int start = face.top + int(0.62 * h);
        if (!(start < face.bottom && face.left < face.right)) return false;
        const cv::Rect band(face.left, start, face.right - face.left, face.bottom - start);
        const cv::Rect cur_r = band & cv::Rect(0, 0, frame.cols, frame.rows);
        const cv::Rect prev_r = band & cv::Rect(0, 0, _prev_det_frame.cols, _prev_det_frame.rows);
        // Clipping to frames of different size can give unequal bands, which absdiff cannot
        // compare; that counts as no movement.
        if (cur_r.empty() || prev_r.empty() || cur_r.size() != prev_r.size()) return false;
        cv::Mat a, b;
        cv::cvtColor(frame(cur_r), a, cv::COLOR_BGR2GRAY);
        cv::cvtColor(_prev_det_frame(prev_r), b, cv::COLOR_BGR2GRAY);
        a.convertTo(a, CV_32F);
        b.convertTo(b, CV_32F);
        cv::Mat diff;
        cv::absdiff(a, b, diff);
        // The mean grey difference per pixel, on a scale of 0 to 255; reaching the threshold
        // exactly counts as movement.
        return cv::mean(diff)[0] >= _lip_threshold.load();
    } catch (...) {
        return false;
    }
}

void DetectionWorker::_switch(const FaceBox& best, double confidence, FaceEngine& engine) {
    DetectionResult result;
    result.speaker_uid = best.uid.toStdString();
    result.speaker_name = best.name.toStdString();
    result.confidence = confidence;
    result.face_count = 1;
    // Asked first, so a pass the engine turns down costs no backend call.
    if (!engine.should_update(result)) return;
    if (!_r) return;  // stopped meanwhile: the stage may no longer be the chosen one
    if (!bubble || !bubble->set_active_speaker(stage_id.toStdString(), best.uid.toStdString())) return;
    // Confirmed only after the backend accepted; a refused call leaves the engine unconfirmed and
    // sends no speaker_found.
    engine.confirm_update(best.uid.toStdString());
    emit speaker_found(best.uid, best.name, confidence);
    emit log_msg(QStringLiteral("[%1] %2 (%3)")
                     .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), best.name, percent_text(confidence)),
                 QStringLiteral("success"));
}
