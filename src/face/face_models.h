#pragma once
// The dlib model files: where they are found and their one-time loading.
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

inline constexpr const char* SHAPE_PREDICTOR_FILE = "shape_predictor_5_face_landmarks.dat";
inline constexpr const char* FACE_RECOGNITION_FILE = "dlib_face_recognition_resnet_model_v1.dat";

// Face detection or description was asked for while the model files are missing
// or unreadable. The message says which file and where it was looked for.
class FaceModelsUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FaceModelPaths {
    QString shape_predictor;
    QString face_recognition;
};

// Folders searched for the model files, in order: "<program folder>/models", then
// the install data folder "<prefix>/share/orvi-tools/models" (the prefix beside
// the program, then, except on Windows, the prefix the program was built for).
QStringList face_model_dirs();

// The first folder holding both files; none when they are missing. Only looks at
// the file system, so it is cheap enough for the GUI thread.
std::optional<FaceModelPaths> find_face_models();

// Why the face engine is unavailable (empty when both files were found).
QString face_models_problem();

// Loads the detector, the shape predictor and the recognition network once per
// process (the first caller blocks, the others wait for it; call it off the GUI
// thread). Prints one line when the models are missing or unreadable and returns
// false then, and at every later call, without trying again.
bool load_face_models();
