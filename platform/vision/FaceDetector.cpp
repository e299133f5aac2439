// The detection calls check their images here and go on to the face detection module,
// opened on the first of them (plugin/DlibFaceDetector.cpp says why).
#include "vision/FaceDetector.hpp"

#include <cstdlib>
#include <mutex>

#include "gfx/RuntimeModule.hpp"
#include "vision/plugin/FaceDetectionPlugin.hpp"

namespace vision {

namespace {

constexpr const char* kDefaultModelPath = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
constexpr const char* kModelEnvironmentVariable = "PICTORA_FACE_LANDMARK_MODEL";

VisionError error(VisionError::Code code, std::string message) { return VisionError{code, std::move(message)}; }

std::expected<void, VisionError> checkImage(const PixelBufferView& image) {
    if (!image.isValid())
        return std::unexpected(error(VisionError::Code::invalidImage, "image has no pixels or an inconsistent size"));
    return {};
}

std::expected<void, VisionError> checkImage(const PixelBufferView& image, const DetectionOptions& options) {
    if (auto ok = checkImage(image); !ok) return ok;
    if (image.format == PixelFormat::Gray8) return {};
    for (int offset : options.channelOffsets)
        if (offset < 0 || offset > 3)
            return std::unexpected(error(VisionError::Code::invalidImage, "a colour channel lies outside the pixel"));
    return {};
}

const plugin::Host kHost{
    plugin::kInterfaceVersion, gfx::detail::workerCount, gfx::detail::runChunks, gfx::detail::runAsync,
    gfx::detail::helpOnce,
};

// The module's calls, or the error every detection reports when it cannot be opened.
const std::expected<const plugin::FaceDetection*, VisionError>& detection() {
    static const auto opened = []() -> std::expected<const plugin::FaceDetection*, VisionError> {
        auto calls = gfx::detail::openModule(PICTORA_FACE_DETECTION_MODULE_NAME, PICTORA_FACE_DETECTION_MODULE,
                                             plugin::kEntryName, &kHost);
        if (!calls) return std::unexpected(error(VisionError::Code::internal, "face detection: " + calls.error()));
        return static_cast<const plugin::FaceDetection*>(*calls);
    }();
    return opened;
}

std::mutex gModelMutex;
std::string gModelPathOverride;

} // namespace

std::expected<std::vector<FaceObservation>, VisionError>
detectFaces(const PixelBufferView& image, const DetectionOptions& options) {
    if (auto ok = checkImage(image, options); !ok) return std::unexpected(ok.error());
    const auto& calls = detection();
    if (!calls) return std::unexpected(calls.error());
    return (*calls)->detectFaces(image, options);
}

std::expected<std::vector<FaceObservation>, VisionError>
detectLandmarks(const PixelBufferView& image, std::vector<FaceObservation> faces) {
    if (auto ok = checkImage(image); !ok) return std::unexpected(ok.error());
    if (faces.empty()) return faces;
    const auto& calls = detection();
    if (!calls) return std::unexpected(calls.error());
    return (*calls)->detectLandmarks(image, std::move(faces), landmarkModelPath());
}

std::expected<std::vector<FaceObservation>, VisionError>
detectFaceLandmarks(const PixelBufferView& image, const DetectionOptions& options) {
    if (auto ok = checkImage(image, options); !ok) return std::unexpected(ok.error());
    const auto& calls = detection();
    if (!calls) return std::unexpected(calls.error());
    return (*calls)->detectFaceLandmarks(image, options, landmarkModelPath());
}

void setLandmarkModelPath(std::string path) {
    std::lock_guard lock(gModelMutex);
    gModelPathOverride = std::move(path);
}

std::string landmarkModelPath() {
    {
        std::lock_guard lock(gModelMutex);
        if (!gModelPathOverride.empty()) return gModelPathOverride;
    }
    if (const char* env = std::getenv(kModelEnvironmentVariable); env && *env) return env;
    return kDefaultModelPath;
}

std::expected<void, VisionError> preloadModels() {
    const auto& calls = detection();
    if (!calls) return std::unexpected(calls.error());
    return (*calls)->preloadModels(landmarkModelPath());
}

} // namespace vision
