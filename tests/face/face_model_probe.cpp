// Helper of test_face_engine: run from a copy in another folder, it reports what
// the face unit makes of the models it finds (or does not find) there.
#include "face/face_engine.h"
#include "face/face_models.h"

#include "core/print.h"

#include <QCoreApplication>
#include <opencv2/core.hpp>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool ok = load_face_models();
    print_line(std::string("probe: models ") + (ok ? "available" : "unavailable"));
    FaceEngine engine({});
    try {
        const DetectionResult r = engine.detect(cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 90, 90)));
        print_line("probe: detect ran, faces " + std::to_string(r.face_count));
    } catch (const FaceModelsUnavailable& e) {
        print_line(std::string("probe: detect refused: ") + e.what());
    }
    return 0;
}
