// The one translation unit that sees dlib.
#include "vision/FaceDetector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include <dlfcn.h>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/image_transforms/interpolation.h>

#include "vision/LandmarkLayout.hpp"

namespace vision {

namespace {

constexpr const char* kDefaultModelPath = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
constexpr const char* kModelEnvironmentVariable = "PICTORA_FACE_LANDMARK_MODEL";

using GrayImage = dlib::array2d<unsigned char>;

// dlib links the system BLAS. When that is OpenBLAS built with threads, it starts a worker
// per processor as it loads, and they spin waiting for work that never comes: the matrices
// here are tiny. As soon as this library is loaded (after OpenBLAS, which it depends on),
// BLAS is told to use one thread and its idle workers are stopped. Looked up by name, so
// another BLAS is left alone.
[[gnu::constructor]] void quietBlasThreads() {
    using SetThreads = void (*)(int);
    using Shutdown = int (*)();
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads")))
        set(1);
    if (auto shutdown = reinterpret_cast<Shutdown>(dlsym(RTLD_DEFAULT, "blas_thread_shutdown_")))
        shutdown();
}

VisionError error(VisionError::Code code, std::string message) {
    return VisionError{code, std::move(message)};
}

std::expected<void, VisionError> checkImage(const PixelBufferView& image) {
    if (!image.isValid())
        return std::unexpected(error(VisionError::Code::invalidImage,
                                     "image has no pixels or an inconsistent size"));
    return {};
}

GrayImage toGray(const PixelBufferView& image) {
    GrayImage gray(image.height, image.width);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.data + static_cast<std::size_t>(y) * image.stride;
        unsigned char* out = &gray[y][0];
        if (image.format == PixelFormat::Gray8) {
            std::copy(row, row + image.width, out);
            continue;
        }
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = row + 4 * x;
            // Rec. 601 luma in fixed point.
            out[x] = static_cast<unsigned char>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
        }
    }
    return gray;
}

// The stored pixels turned the way EXIF orientation `o` says they show.
GrayImage upright(const GrayImage& stored, int o) {
    if (o < 2 || o > 8) return GrayImage();
    const long w = stored.nc(), h = stored.nr();
    const bool swaps = o >= 5;
    const long uw = swaps ? h : w, uh = swaps ? w : h;
    GrayImage out(uh, uw);
    for (long y = 0; y < uh; ++y)
        for (long x = 0; x < uw; ++x) {
            long sx = x, sy = y;
            switch (o) {
            case 2: sx = w - 1 - x; sy = y; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = x; sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            }
            out[y][x] = stored[sy][sx];
        }
    return out;
}

double confidenceOf(double score) { return 1.0 / (1.0 + std::exp(-score)); }

const dlib::frontal_face_detector& detectorPrototype() {
    // Building the detector from its serialised form is slow, so it is built once.
    static const dlib::frontal_face_detector prototype = dlib::get_frontal_face_detector();
    return prototype;
}

dlib::frontal_face_detector& faceDetector() {
    // It keeps scratch state while scanning, so each thread scans with its own copy.
    thread_local dlib::frontal_face_detector detector = detectorPrototype();
    return detector;
}

std::mutex gModelMutex;
std::string gModelPathOverride;
std::map<std::string, std::shared_ptr<const dlib::shape_predictor>> gModels;

std::expected<std::shared_ptr<const dlib::shape_predictor>, VisionError> landmarkModel() {
    const std::string path = landmarkModelPath();
    std::lock_guard lock(gModelMutex);
    if (auto it = gModels.find(path); it != gModels.end()) return it->second;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::unexpected(error(VisionError::Code::modelMissing,
                                     "face landmark model not found: " + path));
    auto model = std::make_shared<dlib::shape_predictor>();
    try {
        dlib::deserialize(path) >> *model;
    } catch (const std::exception& e) {
        return std::unexpected(error(VisionError::Code::modelInvalid,
                                     "cannot read face landmark model " + path + ": " + e.what()));
    }
    if (model->num_parts() != 68)
        return std::unexpected(error(VisionError::Code::modelInvalid,
                                     "face landmark model " + path + " does not have 68 points"));
    gModels[path] = model;
    return model;
}

PixelRect pixelRectOf(const NormalizedRect& box, double width, double height) {
    return {box.x * width, height - (box.y + box.height) * height, box.width * width,
            box.height * height};
}

// `gray` is upright already.
std::vector<FaceObservation> findFaces(const GrayImage& gray, const DetectionOptions& options) {
    const long longer = std::max(gray.nc(), gray.nr());
    double scale = std::min(2.0, static_cast<double>(std::max(options.detectionSide, 80)) / longer);
    const double smallest = options.minimumFaceSize * std::min(gray.nc(), gray.nr());
    // The detector needs faces of about 80 pixels: no need to search larger than that makes
    // the smallest wanted face.
    if (smallest > 0) scale = std::min(scale, std::max(80.0 / smallest, 80.0 / longer));
    GrayImage scaledImage;
    const GrayImage* searched = &gray;
    if (std::abs(scale - 1.0) > 0.02) {
        scaledImage.set_size(std::max(1L, std::lround(gray.nr() * scale)),
                             std::max(1L, std::lround(gray.nc() * scale)));
        dlib::resize_image(gray, scaledImage);
        searched = &scaledImage;
    }
    const double sx = static_cast<double>(gray.nc()) / searched->nc();
    const double sy = static_cast<double>(gray.nr()) / searched->nr();

    const double minimum = std::clamp(options.minimumConfidence, 1e-6, 1.0 - 1e-6);
    std::vector<dlib::rect_detection> detections;
    faceDetector()(*searched, detections, std::log(minimum / (1.0 - minimum)));
    std::stable_sort(detections.begin(), detections.end(), [](const auto& a, const auto& b) {
        return a.detection_confidence > b.detection_confidence;
    });

    std::vector<FaceObservation> faces;
    for (const auto& d : detections) {
        // Clip to the image: the detector may report boxes reaching past the border.
        double left = std::max(0.0, d.rect.left() * sx);
        double top = std::max(0.0, d.rect.top() * sy);
        double right = std::min<double>(gray.nc(), (d.rect.right() + 1) * sx);
        double bottom = std::min<double>(gray.nr(), (d.rect.bottom() + 1) * sy);
        if (right <= left || bottom <= top) continue;
        if (smallest > 0 && right - left < smallest && bottom - top < smallest) continue;
        FaceObservation face;
        face.boundingBox = normalizedFaceBox({left, top, right - left, bottom - top},
                                             gray.nc(), gray.nr());
        face.confidence = confidenceOf(d.detection_confidence);
        faces.push_back(face);
    }
    return faces;
}

std::expected<std::vector<FaceObservation>, VisionError>
addLandmarks(const GrayImage& gray, std::vector<FaceObservation> faces) {
    if (faces.empty()) return faces;
    auto model = landmarkModel();
    if (!model) return std::unexpected(model.error());
    const double width = gray.nc(), height = gray.nr();
    for (FaceObservation& face : faces) {
        PixelRect box = pixelRectOf(face.boundingBox, width, height);
        if (box.width <= 0 || box.height <= 0) continue;
        dlib::rectangle rect(std::lround(box.x), std::lround(box.y),
                             std::lround(box.x + box.width) - 1, std::lround(box.y + box.height) - 1);
        dlib::full_object_detection shape = (**model)(gray, rect);
        if (shape.num_parts() != 68) continue;
        Points68 points;
        for (unsigned long i = 0; i < 68; ++i)
            points[i] = {shape.part(i).x() + 0.5, shape.part(i).y() + 0.5};
        face.landmarks = landmarksFrom68(points, box);
    }
    return faces;
}

template <class F>
auto guarded(F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& e) {
        return std::unexpected(error(VisionError::Code::internal, e.what()));
    }
}

} // namespace

std::expected<std::vector<FaceObservation>, VisionError>
detectFaces(const PixelBufferView& image, const DetectionOptions& options) {
    if (auto ok = checkImage(image); !ok) return std::unexpected(ok.error());
    return guarded([&]() -> std::expected<std::vector<FaceObservation>, VisionError> {
        GrayImage gray = toGray(image);
        GrayImage turned = upright(gray, options.orientation);
        return findFaces(turned.size() ? turned : gray, options);
    });
}

std::expected<std::vector<FaceObservation>, VisionError>
detectLandmarks(const PixelBufferView& image, std::vector<FaceObservation> faces) {
    if (auto ok = checkImage(image); !ok) return std::unexpected(ok.error());
    return guarded([&] { return addLandmarks(toGray(image), std::move(faces)); });
}

std::expected<std::vector<FaceObservation>, VisionError>
detectFaceLandmarks(const PixelBufferView& image, const DetectionOptions& options) {
    if (auto ok = checkImage(image); !ok) return std::unexpected(ok.error());
    return guarded([&] {
        GrayImage gray = toGray(image);
        GrayImage turned = upright(gray, options.orientation);
        const GrayImage& searched = turned.size() ? turned : gray;
        return addLandmarks(searched, findFaces(searched, options));
    });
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
    try {
        detectorPrototype();
    } catch (const std::exception& e) {
        return std::unexpected(error(VisionError::Code::internal, e.what()));
    }
    auto model = landmarkModel();
    if (!model) return std::unexpected(model.error());
    return {};
}

} // namespace vision
