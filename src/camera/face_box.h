#pragma once
// One face of a detection pass, as the camera view draws it and the manual
// assignment reads it. Box edges are pixel positions in the full camera frame.
#include <QList>
#include <QMetaType>
#include <QString>

struct FaceBox {
    int top = 0;
    int right = 0;
    int bottom = 0;
    int left = 0;
    QString status;  // "recognized", "unknown" or "passive"
    QString name;    // empty for an unidentified face
    QString uid;     // empty (none) for an unidentified face

    bool operator==(const FaceBox&) const = default;
};

// What a click on a face reports: the face's status, name and uid (empty: none).
struct ClickedFace {
    QString status;
    QString name;
    QString uid;

    bool operator==(const ClickedFace&) const = default;
};

Q_DECLARE_METATYPE(FaceBox)
Q_DECLARE_METATYPE(ClickedFace)
