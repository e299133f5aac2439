// The face search shares its work between threads; it must find exactly what dlib's own
// detector finds on one thread, weak hits, their order and overlap pruning included.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>

#include "gfx/Image.hpp"
#include "gfx/Parallel.hpp"
#include "gfx/RuntimeModule.hpp"
#include "vision/FaceDetector.hpp"
#include "vision/LandmarkLayout.hpp"
#include "vision/tests/PngFixture.hpp"

namespace vision {
namespace {

// This program links dlib for the plain detector, and so BLAS: its workers start with the
// program, before the tests that need every thread to block stop signals.
[[gnu::constructor]] void quietLinkedBlas() { gfx::detail::quietBlasThreads(RTLD_DEFAULT); }

using testing::fixturePath;
using testing::loadPng;

struct GrayPicture {
    dlib::array2d<unsigned char> pixels;
    std::vector<std::uint8_t> packed;
};

// Rec. 601 luma of a part of a fixture, as the detector makes it.
GrayPicture grayOf(const Image& rgba, long left, long top, long width, long height) {
    GrayPicture gray;
    gray.pixels.set_size(height, width);
    gray.packed.resize(static_cast<std::size_t>(width * height));
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            const std::uint8_t* p = &rgba.pixels[(static_cast<std::size_t>(y + top) * rgba.width + x + left) * 4];
            const auto v = static_cast<unsigned char>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
            gray.pixels[y][x] = v;
            gray.packed[static_cast<std::size_t>(y * width + x)] = v;
        }
    return gray;
}

// dlib's detector on one thread, reported the way detectFaces reports faces; searching a copy
// of the picture that dlib resized to `searchedSide` on its longer side, when given.
std::vector<FaceObservation> plainDetector(dlib::array2d<unsigned char>& gray, double minimumConfidence,
                                           int searchedSide = 0) {
    static dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    dlib::array2d<unsigned char> scaled;
    double sx = 1, sy = 1;
    if (searchedSide > 0) {
        const double scale = double(searchedSide) / std::max(gray.nc(), gray.nr());
        scaled.set_size(std::lround(gray.nr() * scale), std::lround(gray.nc() * scale));
        dlib::resize_image(gray, scaled);
        sx = double(gray.nc()) / scaled.nc(), sy = double(gray.nr()) / scaled.nr();
    }
    std::vector<dlib::rect_detection> hits;
    detector(searchedSide > 0 ? scaled : gray, hits, std::log(minimumConfidence / (1 - minimumConfidence)));
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.detection_confidence > b.detection_confidence; });
    std::vector<FaceObservation> faces;
    const double width = gray.nc(), height = gray.nr();
    for (const auto& d : hits) {
        const double left = std::max(0.0, d.rect.left() * sx), top = std::max(0.0, d.rect.top() * sy);
        const double right = std::min(width, (d.rect.right() + 1) * sx);
        const double bottom = std::min(height, (d.rect.bottom() + 1) * sy);
        if (right <= left || bottom <= top) continue;
        FaceObservation face;
        face.boundingBox = normalizedFaceBox({left, top, right - left, bottom - top}, width, height);
        face.confidence = 1 / (1 + std::exp(-d.detection_confidence));
        faces.push_back(face);
    }
    return faces;
}

// The same faces, value for value, in the same order.
void expectSameFaces(const std::vector<FaceObservation>& found, const std::vector<FaceObservation>& expected) {
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found[i].confidence, expected[i].confidence) << i;
        EXPECT_EQ(found[i].boundingBox.x, expected[i].boundingBox.x) << i;
        EXPECT_EQ(found[i].boundingBox.y, expected[i].boundingBox.y) << i;
        EXPECT_EQ(found[i].boundingBox.width, expected[i].boundingBox.width) << i;
        EXPECT_EQ(found[i].boundingBox.height, expected[i].boundingBox.height) << i;
    }
}

TEST(VisionFaceScan, FindsWhatTheDetectorFindsOnOneThread) {
    struct Case {
        const char* name;
        long left, top, width, height; // part of the fixture searched
        double minimumConfidence;      // low ones let many weak, overlapping hits through
    };
    const Case cases[] = {
        {"astronaut.png", 0, 0, 512, 512, 0.6},
        {"astronaut.png", 0, 0, 512, 512, 0.05},
        {"astronaut.png", 0, 0, 400, 300, 0.02}, // not square, other pyramid sizes
        {"chelsea.png", 0, 0, 451, 300, 0.05},
        {"astronaut.png", 150, 40, 100, 90, 0.02}, // a single pyramid level
    };
    std::size_t mostHits = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.minimumConfidence));
        const Image rgba = loadPng(fixturePath(c.name));
        ASSERT_GE(rgba.width, c.left + c.width);
        ASSERT_GE(rgba.height, c.top + c.height);
        GrayPicture gray = grayOf(rgba, c.left, c.top, c.width, c.height);
        DetectionOptions options;
        options.detectionSide = int(std::max(c.width, c.height)); // searched as it is
        options.minimumConfidence = c.minimumConfidence;
        const auto found = detectFaces(
            {gray.packed.data(), int(c.width), int(c.height), int(c.width), PixelFormat::Gray8}, options);
        ASSERT_TRUE(found.has_value()) << found.error().message;
        const std::vector<FaceObservation> expected = plainDetector(gray.pixels, c.minimumConfidence);
        expectSameFaces(*found, expected);
        mostHits = std::max(mostHits, expected.size());
    }
    EXPECT_GE(mostHits, 3u) << "no case reached the ordering and pruning of several hits";
}

// The searched copy is scaled on the image threads; it must hold dlib's own bilinear values,
// down and up, where groups of four columns end early or late, so the search finds the same.
TEST(VisionFaceScan, ScaledCopyFindsWhatDlibsResizeFinds) {
    struct Case {
        const char* name;
        long width, height; // top-left part of the fixture
        int searchedSide;
    };
    const Case cases[] = {
        {"astronaut.png", 512, 512, 307}, {"astronaut.png", 511, 509, 421}, {"chelsea.png", 451, 300, 383},
        {"astronaut.png", 250, 230, 470}, // upsampled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.searchedSide));
        GrayPicture gray = grayOf(loadPng(fixturePath(c.name)), 0, 0, c.width, c.height);
        DetectionOptions options;
        options.detectionSide = c.searchedSide;
        options.minimumConfidence = 0.05; // many weak hits: any changed value shows in one
        const auto found = detectFaces(
            {gray.packed.data(), int(c.width), int(c.height), int(c.width), PixelFormat::Gray8}, options);
        ASSERT_TRUE(found.has_value()) << found.error().message;
        const std::vector<FaceObservation> expected = plainDetector(gray.pixels, 0.05, c.searchedSide);
        ASSERT_FALSE(expected.empty());
        expectSameFaces(*found, expected);
    }
}

// The stored pixels that show `upright` when turned the way EXIF `orientation` says, in
// `layout` (one, three or four bytes).
gfx::Bitmap storedFor(const Image& upright, int orientation, gfx::PixelLayout layout) {
    const bool swaps = orientation >= 5;
    const int w = swaps ? upright.height : upright.width, h = swaps ? upright.width : upright.height;
    gfx::Bitmap stored(w, h, layout);
    const int bytes = gfx::bytesPerPixel(layout);
    for (int y = 0; y < upright.height; ++y)
        for (int x = 0; x < upright.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            }
            const std::uint8_t* p = &upright.pixels[(static_cast<std::size_t>(y) * upright.width + x) * 4];
            std::uint8_t* q = stored.row(sy) + static_cast<std::size_t>(sx) * bytes;
            switch (layout) {
            case gfx::PixelLayout::bgra8Premultiplied: q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255; break;
            case gfx::PixelLayout::argb8PremultipliedFirst: q[0] = 255, q[1] = p[0], q[2] = p[1], q[3] = p[2]; break;
            case gfx::PixelLayout::rgba8PremultipliedLast: q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = 255; break;
            case gfx::PixelLayout::rgb8: q[0] = p[0], q[1] = p[1], q[2] = p[2]; break;
            default: q[0] = static_cast<std::uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8); break;
            }
        }
    return stored;
}

// A picture is searched in its own pixels, whatever their layout and orientation, with no
// gray copy of it made first; it must find exactly what a gray upright copy of it finds, and
// the same landmarks as the model reading that whole copy.
TEST(VisionFaceScan, PicturesSearchedInTheirOwnPixelsFindWhatAGrayUprightCopyFinds) {
    const Image small = loadPng(fixturePath("astronaut.png"));
    ASSERT_EQ(small.width, 512);
    // 1536 x 1200, the portrait three times its size, cut so that turning it shows.
    Image upright;
    upright.width = 3 * small.width, upright.height = 1200;
    upright.format = PixelFormat::RGBA8;
    upright.pixels.resize(static_cast<std::size_t>(upright.width) * upright.height * 4);
    for (int y = 0; y < upright.height; ++y)
        for (int x = 0; x < upright.width; ++x)
            std::memcpy(&upright.pixels[(static_cast<std::size_t>(y) * upright.width + x) * 4],
                        &small.pixels[(static_cast<std::size_t>(y / 3) * small.width + x / 3) * 4], 4);
    GrayPicture gray = grayOf(upright, 0, 0, upright.width, upright.height);
    constexpr int kSearched = 768;
    const std::vector<FaceObservation> expected = plainDetector(gray.pixels, 0.6, kSearched);
    ASSERT_EQ(expected.size(), 1u);
    dlib::shape_predictor model;
    dlib::deserialize(landmarkModelPath()) >> model;
    std::vector<FaceLandmarks> expectedLandmarks;
    for (const FaceObservation& face : expected) {
        const NormalizedRect& b = face.boundingBox;
        const PixelRect box{b.x * upright.width, (1 - b.y - b.height) * upright.height, b.width * upright.width,
                            b.height * upright.height};
        const dlib::full_object_detection shape =
            model(gray.pixels, dlib::rectangle(std::lround(box.x), std::lround(box.y), std::lround(box.x + box.width) - 1,
                                               std::lround(box.y + box.height) - 1));
        Points68 points;
        for (unsigned long i = 0; i < 68; ++i) points[i] = {shape.part(i).x() + 0.5, shape.part(i).y() + 0.5};
        expectedLandmarks.push_back(landmarksFrom68(points, box));
    }

    const std::pair<gfx::Orientation, int> orientations[] = {
        {gfx::Orientation::up, 1}, {gfx::Orientation::down, 3}, {gfx::Orientation::right, 6},
        {gfx::Orientation::leftMirrored, 5}, {gfx::Orientation::left, 8}};
    const gfx::PixelLayout layouts[] = {gfx::PixelLayout::bgra8Premultiplied, gfx::PixelLayout::rgba8PremultipliedLast,
                                        gfx::PixelLayout::argb8PremultipliedFirst, gfx::PixelLayout::grey8,
                                        gfx::PixelLayout::rgb8};
    for (const auto& [orientation, exif] : orientations)
        for (gfx::PixelLayout layout : layouts) {
            SCOPED_TRACE("EXIF " + std::to_string(exif) + ", layout " + std::to_string(static_cast<int>(layout)));
            const gfx::Image picture(storedFor(upright, exif, layout), 1, orientation);
            DetectionOptions options;
            options.detectionSide = kSearched;
            options.smallestFoundFace = 0;
            options.orientation = 1; // the picture's own orientation counts
            const auto found = detectFaceLandmarks(picture, options);
            ASSERT_TRUE(found.has_value()) << found.error().message;
            expectSameFaces(*found, expected);
            for (std::size_t i = 0; i < found->size(); ++i) {
                ASSERT_TRUE((*found)[i].landmarks.has_value());
                const auto& points = (*found)[i].landmarks->allPoints.normalizedPoints;
                const auto& wanted = expectedLandmarks[i].allPoints.normalizedPoints;
                ASSERT_EQ(points.size(), wanted.size());
                for (std::size_t k = 0; k < points.size(); ++k) {
                    EXPECT_DOUBLE_EQ(points[k].x, wanted[k].x) << k;
                    EXPECT_DOUBLE_EQ(points[k].y, wanted[k].y) << k;
                }
            }
        }
}

// Searches share the image threads. More of them at once than there are threads, some
// started from the image threads themselves, must each finish and find what a lone search
// finds; a search that waits for work no thread is free to run hangs here instead.
TEST(VisionFaceScan, ManySearchesAtOnceAllFinishAlike) {
    const Image small = loadPng(fixturePath("astronaut.png"));
    ASSERT_EQ(small.width, 512);
    // A 1536-pixel portrait, the size of a photo being set up.
    Image portrait;
    portrait.width = portrait.height = 3 * small.width;
    portrait.format = PixelFormat::RGBA8;
    portrait.pixels.resize(static_cast<std::size_t>(portrait.width) * portrait.height * 4);
    for (int y = 0; y < portrait.height; ++y)
        for (int x = 0; x < portrait.width; ++x)
            std::memcpy(&portrait.pixels[(static_cast<std::size_t>(y) * portrait.width + x) * 4],
                        &small.pixels[(static_cast<std::size_t>(y / 3) * small.width + x / 3) * 4], 4);
    DetectionOptions options;
    options.detectionSide = portrait.width;
    const auto lone = detectFaces(portrait.view(), options);
    ASSERT_TRUE(lone.has_value()) << lone.error().message;
    ASSERT_EQ(lone->size(), 1u);

    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        int finished = 0;
        std::vector<std::vector<FaceObservation>> found;
    };
    auto shared = std::make_shared<Shared>(); // outlives a hung search
    const int searches = std::max(12, 2 * gfx::detail::workerCount());
    auto search = [shared, view = portrait.view(), options] {
        auto faces = detectFaces(view, options);
        std::lock_guard lock(shared->mutex);
        shared->found.push_back(faces ? *faces : std::vector<FaceObservation>{});
        ++shared->finished;
        shared->changed.notify_all();
    };
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<gfx::detail::Task>> onPool;
    for (int i = 0; i < searches; ++i) {
        if (i % 3 == 2)
            onPool.push_back(gfx::detail::runAsync(search));
        else
            threads.emplace_back(search);
    }
    {
        std::unique_lock lock(shared->mutex);
        if (!shared->changed.wait_for(lock, std::chrono::minutes(3), [&] { return shared->finished == searches; })) {
            // The searches cannot be waited for or undone: end here rather than hang.
            std::fprintf(stderr, "only %d of %d face searches finished\n", shared->finished, searches);
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    for (auto& thread : threads) thread.join();
    for (auto& task : onPool) task->wait();
    for (const auto& faces : shared->found) {
        ASSERT_EQ(faces.size(), lone->size());
        EXPECT_EQ(faces[0].confidence, (*lone)[0].confidence);
        EXPECT_EQ(faces[0].boundingBox.x, (*lone)[0].boundingBox.x);
        EXPECT_EQ(faces[0].boundingBox.y, (*lone)[0].boundingBox.y);
        EXPECT_EQ(faces[0].boundingBox.width, (*lone)[0].boundingBox.width);
    }
}

} // namespace
} // namespace vision
