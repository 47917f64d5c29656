// AVFoundation bridge of the camera permission (built on macOS only).
#import <AVFoundation/AVFoundation.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

int av_camera_authorization_status() {
    if (NSClassFromString(@"AVCaptureDevice") == nil) return -1;
    return static_cast<int>([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeVideo]);
}

// Shows the system prompt; a background thread waits at most `wait_seconds` for
// the answer, which nobody uses (the camera search repeats until access is given).
void av_request_camera_access_in_background(int wait_seconds) {
    std::thread([wait_seconds] {
        struct Done {
            std::mutex m;
            std::condition_variable cv;
            bool answered = false;
        };
        auto done = std::make_shared<Done>();
        [AVCaptureDevice requestAccessForMediaType:AVMediaTypeVideo
                                 completionHandler:^(BOOL) {
                                   std::lock_guard<std::mutex> lock(done->m);
                                   done->answered = true;
                                   done->cv.notify_all();
                                 }];
        std::unique_lock<std::mutex> lock(done->m);
        done->cv.wait_for(lock, std::chrono::seconds(wait_seconds), [&] { return done->answered; });
    }).detach();
}
