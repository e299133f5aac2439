#pragma once

// Between the vision library and the face detection module it opens on first use. Both are
// built together, so C++ types cross; the version guards against a stale module.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/Parallel.hpp"
#include "vision/FaceDetector.hpp"

namespace vision::plugin {

inline constexpr int kInterfaceVersion = 3;

// The application's image threads, lent to the module.
struct Host {
    int version = kInterfaceVersion;
    int (*workerCount)();
    void (*runChunks)(int chunks, const std::function<void(int)>& chunk);
    std::unique_ptr<gfx::detail::Task> (*runAsync)(std::function<void()> work);
    bool (*helpOnce)();
};

// The detection calls, on images already checked.
struct FaceDetection {
    int version;
    DetectionResult (*detectFaces)(const PixelBufferView& image, const DetectionOptions& options);
    DetectionResult (*detectLandmarks)(const PixelBufferView& image, std::vector<FaceObservation> faces,
                                       const std::string& modelPath);
    DetectionResult (*detectFaceLandmarks)(const PixelBufferView& image, const DetectionOptions& options,
                                           const std::string& modelPath);
    // The two halves of a load, each done once; run on two threads they take the time of the
    // longer. A search that needs one while it is under way waits for it.
    std::expected<void, VisionError> (*prepareDetector)();
    std::expected<void, VisionError> (*loadLandmarkModel)(const std::string& modelPath);
};

// The module's one entry, given the Host: its FaceDetection, or null when it was built for
// another interface.
inline constexpr const char* kEntryName = "pictora_face_detection";

} // namespace vision::plugin
