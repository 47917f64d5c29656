#pragma once
// Camera frames cross threads in queued signals as cv::Mat (8-bit BGR, three
// channels). Include this header instead of declaring the meta-type again.
#include <QMetaType>
#include <opencv2/core.hpp>

Q_DECLARE_METATYPE(cv::Mat)

// Registers cv::Mat, CameraDevice, FaceBox and QList<FaceBox> for queued
// connections. Cheap; safe to call more than once and from any thread.
void register_camera_meta_types();
