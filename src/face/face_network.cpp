// The only library file that knows the network type: loads the models once per
// process and lends each detecting thread a detector and a network of its own
// from a pool that lends one per thread detecting at the same time and keeps
// only one idle between passes.
#include "face/face_analysis.h"
#include "face/face_models.h"
#include "face/face_net_type.h"

#include "core/print.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>
#include <dlib/opencv.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <mutex>

namespace {

// What one thread needs for a pass; neither part may be used by two threads at once.
struct Toolset {
    dlib::frontal_face_detector detector;
    face_net::anet_type net;
};

struct Models {
    dlib::shape_predictor shape_predictor;  // read-only after loading: shared
    QString network_file;                   // read again only when a further thread needs a network
    std::mutex mu;
    std::vector<std::unique_ptr<Toolset>> idle;
    size_t keep_idle = 1;  // raised while a ToolsetReservation lives
};

// Reads a model file. The file is opened by its full name (a wide one on Windows):
// dlib's own file overload takes a narrow name, which Windows reads in the ANSI
// code page, so a program in a folder such as "C:\Users\Łukasz" found its models
// and could not open them.
template <class Model>
void read_model(const QString& file, Model& model) {
    std::ifstream in(std::filesystem::path(file.toStdU16String()), std::ios::binary);
    if (!in) throw dlib::serialization_error("Unable to open " + file.toStdString() + " for reading.");
    dlib::deserialize(model, in);
}

std::unique_ptr<Toolset> new_toolset(const QString& network_file) {
    auto t = std::make_unique<Toolset>();
    t->detector = dlib::get_frontal_face_detector();
    read_model(network_file, t->net);
    return t;
}

Models* g_models = nullptr;  // set once by load_face_models, never freed before exit
std::once_flag g_load_once;

void load_once() {
    const auto paths = find_face_models();
    if (!paths) {
        print_line("  " + face_models_problem());
        return;
    }
    auto m = std::make_unique<Models>();
    try {
        read_model(paths->shape_predictor, m->shape_predictor);
        m->network_file = paths->face_recognition;
        m->idle.push_back(new_toolset(m->network_file));
    } catch (const std::exception& e) {
        print_line(QString("  Face models unreadable (%1) — face recognition unavailable.")
                       .arg(QString::fromStdString(e.what()).simplified()));
        return;
    }
    g_models = m.release();
}

// A toolset borrowed for one call; goes back to the pool afterwards.
class Lease {
public:
    explicit Lease(Models& m) : m_(m) {
        {
            std::lock_guard lock(m_.mu);
            if (!m_.idle.empty()) {
                t_ = std::move(m_.idle.back());
                m_.idle.pop_back();
                return;
            }
        }
        // Every toolset is busy on another thread: this thread gets its own. It is
        // read from the file rather than copied, so that no idle spare network
        // has to be kept in memory as the source of copies.
        t_ = new_toolset(m_.network_file);
    }
    ~Lease() {
        t_->net.clean();  // keep only the parameters while idle
        {
            std::lock_guard lock(m_.mu);
            // One idle toolset is kept for the next pass. A further one only existed
            // because passes overlapped; it is dropped (its network alone is ~26 MB)
            // and read again should passes overlap once more.
            if (m_.idle.size() < m_.keep_idle) m_.idle.push_back(std::move(t_));
        }
        t_.reset();
#ifdef __GLIBC__
        // A pass frees tens of MB of images, feature pyramids and activations in
        // this thread's heap; hand them back to the system instead of keeping them.
        malloc_trim(0);
#endif
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Toolset* operator->() { return t_.get(); }

private:
    Models& m_;
    std::unique_ptr<Toolset> t_;
};

Models& models() {
    if (!load_face_models()) throw FaceModelsUnavailable(face_models_problem().isEmpty()
                                                             ? "face models unreadable"
                                                             : face_models_problem().toStdString());
    return *g_models;
}

}  // namespace

ToolsetReservation::ToolsetReservation(int threads) {
    if (!load_face_models()) return;
    std::lock_guard lock(g_models->mu);
    g_models->keep_idle = size_t(std::max(1, threads));
}

ToolsetReservation::~ToolsetReservation() {
    if (!g_models) return;
    std::vector<std::unique_ptr<Toolset>> spare;
    {
        std::lock_guard lock(g_models->mu);
        g_models->keep_idle = 1;
        while (g_models->idle.size() > 1) {
            spare.push_back(std::move(g_models->idle.back()));
            g_models->idle.pop_back();
        }
    }
    spare.clear();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

bool load_face_models() {
    std::call_once(g_load_once, load_once);
    return g_models != nullptr;
}

std::vector<FoundFace> find_faces(const cv::Mat& input, bool clip_to_image) {
    if (input.empty()) return {};
    Models& m = models();

    cv::Mat bgr = input;
    if (input.type() == CV_8UC1) cv::cvtColor(input, bgr, cv::COLOR_GRAY2BGR);
    else if (input.type() == CV_8UC4) cv::cvtColor(input, bgr, cv::COLOR_BGRA2BGR);
    else if (input.type() != CV_8UC3) throw std::invalid_argument("image is not 8-bit with 1, 3 or 4 channels");

    // dlib reads the BGR bytes through this view in place and converts to RGB by
    // channel name wherever it copies pixels (upsampling, face chips).
    const dlib::cv_image<dlib::bgr_pixel> view(bgr);

    // Upsample once: the detector's own second argument only shifts its threshold.
    dlib::array2d<dlib::rgb_pixel> upsampled;
    dlib::pyramid_down<2> pyr;
    dlib::pyramid_up(view, upsampled, pyr);

    Lease tools(m);
    std::vector<dlib::rectangle> boxes;
    for (const dlib::rectangle& r : tools->detector(upsampled)) {
        dlib::rectangle box = pyr.rect_down(r);
        if (clip_to_image) {
            box.top() = std::max<long>(box.top(), 0);
            box.right() = std::min<long>(box.right(), bgr.cols);
            box.bottom() = std::min<long>(box.bottom(), bgr.rows);
            box.left() = std::max<long>(box.left(), 0);
        }
        boxes.push_back(box);
    }
    if (boxes.empty()) return {};

    // Each face aligned on its five landmarks into a 150 x 150 chip (RGB).
    std::vector<dlib::matrix<dlib::rgb_pixel>> chips(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        dlib::extract_image_chip(view, dlib::get_face_chip_details(m.shape_predictor(view, boxes[i]), 150, 0.25),
                                 chips[i]);
    const std::vector<dlib::matrix<float, 0, 1>> descriptors = tools->net(chips);

    std::vector<FoundFace> out;
    out.reserve(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        FoundFace f;
        f.top = int(boxes[i].top());
        f.right = int(boxes[i].right());
        f.bottom = int(boxes[i].bottom());
        f.left = int(boxes[i].left());
        for (long k = 0; k < 128; ++k) f.descriptor[size_t(k)] = double(descriptors[i](k));
        out.push_back(f);
    }
    return out;
}
