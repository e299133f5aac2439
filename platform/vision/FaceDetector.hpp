#pragma once

#include <array>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "vision/FaceObservation.hpp"
#include "vision/Pixels.hpp"

namespace gfx {
class Image;
}

namespace vision {

struct VisionError {
    enum class Code {
        invalidImage,  // no pixels, or a size or stride that does not fit
        modelMissing,  // the landmark model file cannot be read
        modelInvalid,  // the file is not a landmark model
        internal,      // the detector failed in an unexpected way
    };
    Code code = Code::internal;
    std::string message;
};

struct DetectionOptions {
    // Faces are searched on a copy of the image scaled so its longer side is about this many
    // pixels (upsampled at most 2x), since the detector finds faces of at least 80 pixels.
    int detectionSide = 960;
    // Smallest accepted confidence (0...1). 0.5 is the detector's bare threshold, which lets
    // through the odd face-like texture; real faces score well above 0.6.
    double minimumConfidence = 0.6;
    // How the stored pixels are turned to show upright, as an EXIF value (1...8; anything else
    // counts as 1). Faces are searched in the upright picture and reported in its coordinates.
    int orientation = 1;
    // Faces smaller than this fraction of the upright picture's shorter side (in both width and
    // height) are left out; 0 keeps every face.
    double minimumFaceSize = 0;
    // Faces at least this many pixels wide or tall in the upright picture are found however
    // large the picture: the search then looks at a copy at least large enough for them to fill
    // the detector's 80-pixel window, whatever `detectionSide` says. 0 leaves it to
    // `detectionSide`.
    double smallestFoundFace = 200;
    // Where red, green and blue sit in each 4-byte pixel: {2, 1, 0} reads BGRA pixels as
    // they are, without a converted copy.
    std::array<int, 3> channelOffsets{0, 1, 2};
};

// Face rectangles, the most confident first.
std::expected<std::vector<FaceObservation>, VisionError>
detectFaces(const PixelBufferView& image, const DetectionOptions& options = {});

// The same faces with `landmarks` filled in from the 68-point model, mapped onto the
// 65-point layout of FaceLandmarks.
std::expected<std::vector<FaceObservation>, VisionError>
detectLandmarks(const PixelBufferView& image, std::vector<FaceObservation> faces);

// Faces and their landmarks in one go.
std::expected<std::vector<FaceObservation>, VisionError>
detectFaceLandmarks(const PixelBufferView& image, const DetectionOptions& options = {});

// The same for a picture as it shows: its orientation replaces `options.orientation`, and its
// pixels are read where they lie (converted first only in layouts of other than one or four
// bytes a pixel).
std::expected<std::vector<FaceObservation>, VisionError>
detectFaces(const gfx::Image& picture, DetectionOptions options = {});
std::expected<std::vector<FaceObservation>, VisionError>
detectFaceLandmarks(const gfx::Image& picture, DetectionOptions options = {});

// Where the 68-point landmark model is read from: the path set here, else the environment
// variable PICTORA_FACE_LANDMARK_MODEL, else the file Debian's libdlib-data installs.
// Passing an empty path goes back to that default. The model is loaded once per path.
void setLandmarkModelPath(std::string path);
std::string landmarkModelPath();

// The detection module, its face detector and the landmark model load once per process,
// together a second or more. Screens whose roads search faces start the load as they come up,
// so their first search does not wait for it; a search during the load waits for what it needs,
// and one with nothing started starts it.
enum class ModelLoadState { notStarted, loading, loaded, failed };
ModelLoadState modelLoadState();
// Starts the load on a thread of its own and returns; nothing when it is started already.
void preloadModelsInBackground();
// The load done (started here if need be), with the landmark model at today's path.
std::expected<void, VisionError> preloadModels();

// Asynchronous detection. `runInBackground` must run the work off the main thread;
// `postToMain` must run its task on the main thread. The completion runs exactly once,
// through `postToMain`: with the faces, with the error, or with an `internal` error when
// the background executor drops the work without running it.
using Executor = std::function<void(std::function<void()>)>;
using DetectionResult = std::expected<std::vector<FaceObservation>, VisionError>;

void detectFaceLandmarksAsync(Image image, Executor runInBackground, Executor postToMain,
                              std::function<void(DetectionResult)> completion,
                              DetectionOptions options = {});

namespace testing {
// What the load does, told to an observer on the thread where it happens: each call of
// preloadModelsInBackground, the load's start (which waits for the observer to return) and end,
// and each search that comes while it is under way and waits for it.
enum class ModelLoadEvent { requested, loadStarted, searchWaits, loadFinished };
void setModelLoadObserver(std::function<void(ModelLoadEvent)> observer);
} // namespace testing

} // namespace vision
