#pragma once
// One discovery sweep on its own thread: every source is reported as soon as it
// has answered (camera_found), then cameras_done once.
#include "camera/camera_manager.h"

#include <QThread>
#include <optional>

class CameraDetectWorker : public QThread {
    Q_OBJECT
public:
    // Probes indices 0 … max_index − 1 and the configured streams. Without a
    // stream list, the worker reads "camera_streams" from the saved configuration.
    explicit CameraDetectWorker(int max_index = 4, std::optional<QList<StreamSource>> streams = std::nullopt,
                                QObject* parent = nullptr);
    CameraDetectWorker(int max_index, QObject* parent) : CameraDetectWorker(max_index, std::nullopt, parent) {}

    int max_index = 4;
    // Replaces the real probe (tests: fake sources, video files, local streams).
    void set_probe(CameraProbe probe) { _probe = std::move(probe); }

signals:
    void camera_found(const CameraDevice& device);
    void cameras_done();

protected:
    void run() override;

private:
    std::optional<QList<StreamSource>> _streams;
    CameraProbe _probe;
};
