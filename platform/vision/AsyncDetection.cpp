/*
 * Runs face landmark detection on the caller's background executor and returns the result through
 * its main executor. The work shares one PendingDetection, so a result, an exception, a missing
 * executor and a task dropped unrun all end in the same finish, where the first call wins.
 */
#include <atomic>
#include <memory>

#include "vision/FaceDetector.hpp"

namespace vision {

namespace {

// Delivers the result once, through the main executor. If the background task is dropped
// unrun, the last owner's destructor still reports, so the caller is never left waiting.
class PendingDetection {
public:
    PendingDetection(Executor postToMain, std::function<void(DetectionResult)> completion)
        : postToMain_(std::move(postToMain)), completion_(std::move(completion)) {}

    ~PendingDetection() {
        finish(std::unexpected(
            VisionError{VisionError::Code::internal, "face detection was dropped before it ran"}));
    }

    void finish(DetectionResult result) {
        // The exchange lets one caller through, even across threads; after a normal finish the
        // destructor's call stops here.
        if (finished_.exchange(true)) return;
        // Without a main executor or a completion there is nowhere to deliver, and the result is
        // discarded.
        if (!postToMain_ || !completion_) return;
        postToMain_([completion = std::move(completion_), result = std::move(result)]() mutable {
            completion(std::move(result));
        });
    }

private:
    Executor postToMain_;
    std::function<void(DetectionResult)> completion_;
    std::atomic<bool> finished_{false};
};

} // namespace

void detectFaceLandmarksAsync(Image image, Executor runInBackground, Executor postToMain,
                              std::function<void(DetectionResult)> completion,
                              DetectionOptions options) {
    auto pending = std::make_shared<PendingDetection>(std::move(postToMain), std::move(completion));
    if (!runInBackground) {
        pending->finish(std::unexpected(
            VisionError{VisionError::Code::internal, "no background executor for face detection"}));
        return;
    }
    // Holding the image by shared pointer keeps the closure copyable and its copies cheap, and
    // keeps the pixels alive until the work has run.
    auto work = [pending, image = std::make_shared<Image>(std::move(image)), options] {
        DetectionResult result;
        try {
            result = detectFaceLandmarks(image->view(), options);
        } catch (const std::exception& e) {
            result = std::unexpected(VisionError{VisionError::Code::internal, e.what()});
        }
        pending->finish(std::move(result));
    };
    try {
        runInBackground(std::move(work));
    } catch (const std::exception& e) {
        // Has no effect if the work already reported before the executor threw.
        pending->finish(std::unexpected(VisionError{VisionError::Code::internal, e.what()}));
    }
}

} // namespace vision
