// The detection calls check their images here and go on to the face detection module,
// loaded ahead of them or by the first (plugin/DlibFaceDetector.cpp says why).
#include "vision/FaceDetector.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "gfx/Image.hpp"
#include "gfx/RuntimeModule.hpp"
#include "vision/plugin/FaceDetectionPlugin.hpp"

namespace vision {

namespace {

constexpr const char* kDefaultModelPath = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
constexpr const char* kModelEnvironmentVariable = "PICTORA_FACE_LANDMARK_MODEL";

VisionError error(VisionError::Code code, std::string message) { return VisionError{code, std::move(message)}; }

// For callers without channel offsets: only the pixels and the size are checked.
std::expected<void, VisionError> checkImage(const PixelBufferView& image) {
    if (!image.isValid())
        return std::unexpected(error(VisionError::Code::invalidImage, "image has no pixels or an inconsistent size"));
    return {};
}

// Grey pixels have no channels, so their offsets are not looked at. Otherwise each must be a byte
// of a four-byte pixel, 0 to 3: {2, 1, 0} passes, while a 4 would read into the next pixel.
std::expected<void, VisionError> checkImage(const PixelBufferView& image, const DetectionOptions& options) {
    if (auto ok = checkImage(image); !ok) return ok;
    if (image.format == PixelFormat::Gray8) return {};
    for (int offset : options.channelOffsets)
        if (offset < 0 || offset > 3)
            return std::unexpected(error(VisionError::Code::invalidImage, "a colour channel lies outside the pixel"));
    return {};
}

// The module is given this object's address, so it has static storage. Through it the module is
// handed the program's own worker functions.
const plugin::Host kHost{
    plugin::kInterfaceVersion, gfx::detail::workerCount, gfx::detail::runChunks, gfx::detail::runAsync,
    gfx::detail::helpOnce,
};

// Guards the override below, which may be set on one thread while a detection on another reads it.
std::mutex gModelMutex;
std::string gModelPathOverride;

// The module's calls, or the error every detection reports when it cannot be opened.
using Calls = std::expected<const plugin::FaceDetection*, VisionError>;

// The module's entry comes back as an untyped pointer; the cast holds only while kEntryName yields
// a plugin::FaceDetection.
Calls openDetectionModule() {
    auto calls = gfx::detail::openModule(PICTORA_FACE_DETECTION_MODULE_NAME, PICTORA_FACE_DETECTION_MODULE,
                                         plugin::kEntryName, &kHost);
    if (!calls) return std::unexpected(error(VisionError::Code::internal, "face detection: " + calls.error()));
    return static_cast<const plugin::FaceDetection*>(*calls);
}

// The one load of the module, its detector and the landmark model. Never destroyed: the load
// may still be running on its own thread when the program ends.
class ModelLoader {
public:
    static ModelLoader& shared() {
        static ModelLoader* loader = new ModelLoader;
        return *loader;
    }

    void setObserver(std::function<void(testing::ModelLoadEvent)> observer) {
        std::lock_guard lock(mutex_);
        observer_ = std::move(observer);
    }

    ModelLoadState state() {
        std::lock_guard lock(mutex_);
        return state_;
    }

    // The observer hears of every request, but only the first start begins a load.
    void request() {
        tell(testing::ModelLoadEvent::requested);
        start();
    }

    // The module with its detector built, waiting for the load (started here if need be).
    const Calls& detector() {
        start();
        std::unique_lock lock(mutex_);
        // Ready means that the detector's outcome is known, good or bad; the landmark model may
        // still be loading.
        if (!detectorReady_) {
            auto observer = observer_;
            // The observer runs unlocked so that it may call back into the loader. A publish in
            // that gap is not missed, because the wait tests the flag before it sleeps.
            lock.unlock();
            if (observer) observer(testing::ModelLoadEvent::searchWaits);
            lock.lock();
            changed_.wait(lock, [&] { return detectorReady_; });
        }
        // The reference outlives the lock. That holds because calls_ is written once, before
        // detectorReady_ is seen as true, and the loader is never destroyed.
        return calls_;
    }

    // Starts nothing itself: with no load begun it would wait for good, so preloadModels calls
    // detection() first.
    void waitUntilLoaded() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return state_ == ModelLoadState::loaded || state_ == ModelLoadState::failed; });
    }

private:
    // Copies the observer under the lock and calls it outside, so an observer that asks for the
    // state does not deadlock.
    void tell(testing::ModelLoadEvent event) {
        std::function<void(testing::ModelLoadEvent)> observer;
        {
            std::lock_guard lock(mutex_);
            observer = observer_;
        }
        if (observer) observer(event);
    }

    void start() {
        {
            std::lock_guard lock(mutex_);
            // Test and change happen under one lock, so a single caller gets past. No later step
            // returns to notStarted, which means a failed load is not tried again.
            if (state_ != ModelLoadState::notStarted) return;
            state_ = ModelLoadState::loading;
        }
        // The path is fixed here for this load; a later override reaches the module through the
        // path each landmark call passes.
        std::string modelPath = landmarkModelPath();
        try {
            std::thread([this, modelPath] { load(modelPath); }).detach();
        } catch (const std::system_error&) {
            load(modelPath); // no thread to be had: the caller loads
        }
    }

    void load(const std::string& modelPath) {
        tell(testing::ModelLoadEvent::loadStarted);
        Calls calls = openDetectionModule();
        std::expected<void, VisionError> model;
        if (calls) {
            const plugin::FaceDetection* module = *calls;
            // The model loads beside the detector, so the load takes the longer of the two.
            std::optional<std::expected<void, VisionError>> loaded;
            // Stays unjoinable when no thread can be started; the model is then loaded below,
            // after the detector.
            std::thread beside;
            try {
                beside = std::thread([&] { loaded = module->loadLandmarkModel(modelPath); });
            } catch (const std::system_error&) {
            }
            // A failed build replaces the pointer in calls with the error, while `module` keeps
            // its own copy for the model load.
            if (auto built = module->prepareDetector(); !built) calls = std::unexpected(built.error());
            // Published before the join, so searches waiting for the detector need not wait for
            // the model as well.
            publishDetector(calls);
            if (beside.joinable())
                beside.join();
            else
                loaded = module->loadLandmarkModel(modelPath);
            // Set on either path by now: the join orders the other thread's write before this
            // read.
            model = *loaded;
        } else {
            // Waiting searches have to be woken for a failure too, and get the error from calls_.
            publishDetector(calls);
            model = std::unexpected(calls.error());
        }
        {
            std::lock_guard lock(mutex_);
            // Both parts count: a built detector with a missing model ends as failed, yet
            // detector() still hands out the module for plain face searches.
            state_ = calls && model ? ModelLoadState::loaded : ModelLoadState::failed;
        }
        changed_.notify_all();
        tell(testing::ModelLoadEvent::loadFinished);
    }

    void publishDetector(const Calls& calls) {
        {
            std::lock_guard lock(mutex_);
            calls_ = calls;
            detectorReady_ = true;
        }
        changed_.notify_all();
    }

    // Guards the observer, the state, the ready flag and calls_ until it is published.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void(testing::ModelLoadEvent)> observer_;
    ModelLoadState state_ = ModelLoadState::notStarted;
    bool detectorReady_ = false;
    // A placeholder that detector() does not return before publishDetector has replaced it.
    Calls calls_ = std::unexpected(VisionError{});
};

const Calls& detection() { return ModelLoader::shared().detector(); }

// The picture's pixels as the detector reads them, with `options` told how they lie, handed
// to `detect`: in place for one- and four-byte layouts, else a four-byte copy.
template <class Detect>
DetectionResult withPixelsOf(const gfx::Image& picture, DetectionOptions& options, Detect&& detect) {
    const gfx::Bitmap& stored = picture.bitmap();
    if (stored.empty())
        return std::unexpected(error(VisionError::Code::invalidImage, "the picture has no pixels"));
    // Overwrites the orientation the caller gave. `options` is the public function's own copy,
    // which its `detect` lambda also refers to, so the values set here reach the detection.
    options.orientation = gfx::exifValue(picture.orientation());
    // Serves for every four-byte layout; the offsets say where red, green and blue lie. For BGRA,
    // {2, 1, 0} means red in byte 2, green in byte 1 and blue in byte 0.
    PixelFormat format = PixelFormat::RGBA8Premultiplied;
    gfx::Bitmap converted;
    switch (stored.layout()) {
    case gfx::PixelLayout::grey8: format = PixelFormat::Gray8; break;
    case gfx::PixelLayout::bgra8Premultiplied: options.channelOffsets = {2, 1, 0}; break;
    case gfx::PixelLayout::rgba8PremultipliedLast: options.channelOffsets = {0, 1, 2}; break;
    case gfx::PixelLayout::argb8PremultipliedFirst: options.channelOffsets = {1, 2, 3}; break;
    default:
        converted = stored.converted(gfx::PixelLayout::rgba8PremultipliedLast);
        options.channelOffsets = {0, 1, 2};
        break;
    }
    // Only the default case fills `converted`. It lives outside the switch because the view merely
    // points at its pixels during the call.
    const gfx::Bitmap& pixels = converted.empty() ? stored : converted;
    return detect(PixelBufferView{pixels.data(), pixels.width(), pixels.height(), static_cast<int>(pixels.rowBytes()),
                                  format});
}

} // namespace

std::expected<std::vector<FaceObservation>, VisionError>
detectFaces(const PixelBufferView& image, const DetectionOptions& options) {
    // Checked before detection(), so a bad image neither starts the load nor waits for it.
    if (auto ok = checkImage(image, options); !ok) return std::unexpected(ok.error());
    const auto& calls = detection();
    if (!calls) return std::unexpected(calls.error());
    return (*calls)->detectFaces(image, options);
}

std::expected<std::vector<FaceObservation>, VisionError>
detectLandmarks(const PixelBufferView& image, std::vector<FaceObservation> faces) {
    if (auto ok = checkImage(image); !ok) return std::unexpected(ok.error());
    // With no faces there is nothing to mark, and the module is not needed.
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

// An empty path takes the override away again.
void setLandmarkModelPath(std::string path) {
    std::lock_guard lock(gModelMutex);
    gModelPathOverride = std::move(path);
}

// The override comes first, then the environment variable, then the default path. A variable set
// to an empty string counts as unset.
std::string landmarkModelPath() {
    {
        std::lock_guard lock(gModelMutex);
        if (!gModelPathOverride.empty()) return gModelPathOverride;
    }
    if (const char* env = std::getenv(kModelEnvironmentVariable); env && *env) return env;
    return kDefaultModelPath;
}

DetectionResult detectFaces(const gfx::Image& picture, DetectionOptions options) {
    return withPixelsOf(picture, options, [&](const PixelBufferView& view) { return detectFaces(view, options); });
}

DetectionResult detectFaceLandmarks(const gfx::Image& picture, DetectionOptions options) {
    return withPixelsOf(picture, options,
                        [&](const PixelBufferView& view) { return detectFaceLandmarks(view, options); });
}

ModelLoadState modelLoadState() { return ModelLoader::shared().state(); }

void preloadModelsInBackground() { ModelLoader::shared().request(); }

// Blocks until the load is over. The detector's error is returned at once; otherwise the last call
// reports how the model at the current path fared, which the load state alone does not tell.
std::expected<void, VisionError> preloadModels() {
    const auto& calls = detection();
    if (!calls) return std::unexpected(calls.error());
    ModelLoader::shared().waitUntilLoaded();
    return (*calls)->loadLandmarkModel(landmarkModelPath());
}

// Set it before the first request or detection to hear the whole load; events already told are not
// repeated.
void testing::setModelLoadObserver(std::function<void(ModelLoadEvent)> observer) {
    ModelLoader::shared().setObserver(std::move(observer));
}

} // namespace vision
