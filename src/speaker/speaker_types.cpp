/*
 * Makes speaker lists deliverable through signals queued between threads.
 */
#include "speaker/speaker_types.h"

#include "camera/frame.h"

void register_speaker_meta_types() {
    register_camera_meta_types();
    qRegisterMetaType<SpeakerRecords>("SpeakerRecords");
}
