#pragma once
// One speaker load on its own thread: the stage's current programme, its speakers,
// their face descriptors (with the face cache) and a face engine built from them.
#include "core/json_io.h"
#include "speaker/speaker_types.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

class BubbleClient;
class FaceEngine;

class SpeakerLoader : public QThread {
    Q_OBJECT
public:
    SpeakerLoader(std::shared_ptr<BubbleClient> bubble, const QString& stage_id, const ordered_json& config,
                  bool rebuild = false);

    const std::shared_ptr<BubbleClient> bubble;
    const QString stage_id;
    const ordered_json config;
    const bool rebuild;

    // The engine of a successful run; none before (and after a failed run).
    std::shared_ptr<FaceEngine> engine() const;
    // The programme's display name read by a successful run ("Program_name_public",
    // else "Program name"); empty when the record had none or could not be read.
    QString program_name() const;
    // Any thread: the load is no longer wanted. It makes no further request that it
    // can avoid, begins no further photo download or encoding, and emits nothing.
    void cancel() { _cancelled = true; }
    bool cancelled() const { return _cancelled; }

signals:
    // Speaker records, the number of speakers with at least one descriptor, the programme id.
    void done(const SpeakerRecords& speakers, int count, const QString& program_id);
    void failed(const QString& message);

protected:
    void run() override;

private:
    mutable QMutex _engine_lock;
    std::shared_ptr<FaceEngine> _engine;
    QString _program_name;
    std::atomic<bool> _cancelled{false};
};
