// The face search shares its work between threads; it must find exactly what dlib's own
// detector finds on one thread, weak hits, their order and overlap pruning included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <dlib/image_processing/frontal_face_detector.h>

#include "vision/FaceDetector.hpp"
#include "vision/LandmarkLayout.hpp"
#include "vision/tests/PngFixture.hpp"

namespace vision {
namespace {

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

// dlib's detector on one thread, reported the way detectFaces reports faces.
std::vector<FaceObservation> plainDetector(dlib::array2d<unsigned char>& gray, double minimumConfidence) {
    static dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    std::vector<dlib::rect_detection> hits;
    detector(gray, hits, std::log(minimumConfidence / (1 - minimumConfidence)));
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.detection_confidence > b.detection_confidence; });
    std::vector<FaceObservation> faces;
    const double width = gray.nc(), height = gray.nr();
    for (const auto& d : hits) {
        const double left = std::max(0.0, double(d.rect.left())), top = std::max(0.0, double(d.rect.top()));
        const double right = std::min(width, double(d.rect.right() + 1));
        const double bottom = std::min(height, double(d.rect.bottom() + 1));
        if (right <= left || bottom <= top) continue;
        FaceObservation face;
        face.boundingBox = normalizedFaceBox({left, top, right - left, bottom - top}, width, height);
        face.confidence = 1 / (1 + std::exp(-d.detection_confidence));
        faces.push_back(face);
    }
    return faces;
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
        ASSERT_EQ(found->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ((*found)[i].confidence, expected[i].confidence) << i;
            EXPECT_EQ((*found)[i].boundingBox.x, expected[i].boundingBox.x) << i;
            EXPECT_EQ((*found)[i].boundingBox.y, expected[i].boundingBox.y) << i;
            EXPECT_EQ((*found)[i].boundingBox.width, expected[i].boundingBox.width) << i;
            EXPECT_EQ((*found)[i].boundingBox.height, expected[i].boundingBox.height) << i;
        }
        mostHits = std::max(mostHits, expected.size());
    }
    EXPECT_GE(mostHits, 3u) << "no case reached the ordering and pruning of several hits";
}

} // namespace
} // namespace vision
