/*
 * Runs the face detector on fixture pictures and checks boxes, confidences, landmarks and error
 * codes through its public calls. Pictures are decoded to pixels, handed over as views that borrow
 * them, and come back as a result holding either a list of faces or an error; an empty list counts
 * as success. The landmark model path is shared by the calls rather than passed to them, so the
 * test that changes it also puts a usable one back. The asynchronous call is driven through
 * hand-run queues, which makes its order of events repeatable.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cstdio>
#include <deque>
#include <fstream>
#include <thread>

#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "vision/FaceDetector.hpp"
#include "vision/tests/PngFixture.hpp"
#include "vision/tests/RegionBox.hpp"

namespace vision {
namespace {

using testing::fixturePath;
using testing::loadPng;

using testing::Box;
using testing::boxOf;

TEST(VisionFaceDetector, PortraitHasOneFaceWith65PointsInPlausiblePlaces) {
    Image image = loadPng(fixturePath("astronaut.png"));
    ASSERT_EQ(image.width, 512);
    auto faces = detectFaceLandmarks(image.view());
    ASSERT_TRUE(faces.has_value()) << faces.error().message;
    // Stops the test here when the count is wrong, because front() on an empty list is undefined.
    ASSERT_EQ(faces->size(), 1u);
    const FaceObservation& face = faces->front();
    EXPECT_GT(face.confidence, 0.5);
    EXPECT_LE(face.confidence, 1.0);
    // The astronaut's face sits in the upper middle of the picture (origin bottom-left).
    const NormalizedRect& b = face.boundingBox;
    // Box values are fractions of the picture, so these limits are loose on purpose: on 512
    // pixels, a width between 0.1 and 0.6 means about 51 to 307 pixels. With y measured upward, y
    // above 0.3 puts the lower edge of the box at least 153 pixels above the bottom.
    EXPECT_GT(b.width, 0.1);
    EXPECT_LT(b.width, 0.6);
    EXPECT_GT(b.x, 0.2);
    EXPECT_LT(b.x + b.width, 0.8);
    EXPECT_GT(b.y, 0.3);
    EXPECT_LE(b.y + b.height, 1.0);

    ASSERT_TRUE(face.landmarks.has_value());
    const FaceLandmarks& f = *face.landmarks;
    ASSERT_EQ(f.allPoints.pointCount(), 65u);
    // Landmarks are fractions of the face box, not of the picture. Brows, jaw and chin may reach a
    // little past the box, hence limits below 0 and above 1.
    for (auto& p : f.allPoints.normalizedPoints) {
        EXPECT_GT(p.x, -0.2);
        EXPECT_LT(p.x, 1.2);
        EXPECT_GT(p.y, -0.2);
        EXPECT_LT(p.y, 1.3);
    }
    Box leftEye = boxOf(f.leftEye), rightEye = boxOf(f.rightEye);
    Box nose = boxOf(f.nose), mouth = boxOf(f.outerLips), brow = boxOf(f.leftEyebrow);
    // Left and right are meant as seen in the picture, so the left eye has the smaller x. Since y
    // grows upward, the checks below run down the face from brow to eyes, nose, mouth and chin,
    // with y falling at every step.
    EXPECT_LT(leftEye.maxX, rightEye.minX);
    EXPECT_GT(brow.midY(), leftEye.midY());
    EXPECT_GT(leftEye.midY(), nose.midY());
    EXPECT_GT(rightEye.midY(), nose.midY());
    EXPECT_GT(nose.midY(), mouth.midY());
    // Contour point 5 is the chin, while points 0 and 10 are the ends of the jaw line, outside the
    // left and right eye. A contour stored in the opposite direction would fail the two checks on
    // x.
    EXPECT_GT(mouth.midY(), f.faceContour.normalizedPoints[5].y);
    EXPECT_LT(f.faceContour.normalizedPoints[0].x, leftEye.minX);
    EXPECT_GT(f.faceContour.normalizedPoints[10].x, rightEye.maxX);
}

TEST(VisionFaceDetector, PhotosWithoutAPersonHaveNoFace) {
    for (const char* name : {"coffee.png", "chelsea.png"}) {
        Image image = loadPng(fixturePath(name));
        // loadPng returns an empty image when it cannot read the file; without this check, a
        // missing fixture would show up as a detector error.
        ASSERT_GT(image.width, 0) << name;
        auto faces = detectFaceLandmarks(image.view());
        ASSERT_TRUE(faces.has_value()) << name;
        EXPECT_TRUE(faces->empty()) << name;
    }
}

TEST(VisionFaceDetector, FaceBoxesAgreeAcrossPixelFormatsAndStrides) {
    Image rgba = loadPng(fixturePath("astronaut.png"));
    // Gray copy inside a wider buffer, so rows are padded.
    const int stride = rgba.width + 13;
    // With 512 pixels to a row the stride is 525 bytes. Code that took the width for the stride
    // would slip 13 bytes further on every row and skew the face.
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(stride) * rgba.height, 0);
    for (int y = 0; y < rgba.height; ++y)
        for (int x = 0; x < rgba.width; ++x) {
            const std::uint8_t* p = &rgba.pixels[(static_cast<std::size_t>(y) * rgba.width + x) * 4];
            // The weights add up to 256 and 128 rounds to nearest, so white stays white: (256 *
            // 255 + 128) >> 8 is 255.
            gray[static_cast<std::size_t>(y) * stride + x] =
                static_cast<std::uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
        }
    // And a BGRA copy, read in its own channel order.
    Image bgra = rgba;
    // Only the bytes trade places; the view still says RGBA8. The offsets {2, 1, 0} passed below
    // tell the detector that red is at byte 2 and blue at byte 0.
    for (std::size_t i = 0; i < bgra.pixels.size(); i += 4) std::swap(bgra.pixels[i], bgra.pixels[i + 2]);
    DetectionOptions blueFirst;
    blueFirst.channelOffsets = {2, 1, 0};
    auto fromRgba = detectFaces(rgba.view());
    auto fromGray = detectFaces({gray.data(), rgba.width, rgba.height, stride, PixelFormat::Gray8});
    auto fromBgra = detectFaces(bgra.view(), blueFirst);
    ASSERT_TRUE(fromRgba && fromGray && fromBgra);
    ASSERT_EQ(fromRgba->size(), 1u);
    ASSERT_EQ(fromGray->size(), 1u);
    ASSERT_EQ(fromBgra->size(), 1u);
    // The gray copy's box may differ by a few units in the last place, but the BGRA copy must
    // match exactly, confidence included.
    EXPECT_DOUBLE_EQ(fromRgba->front().boundingBox.x, fromGray->front().boundingBox.x);
    EXPECT_DOUBLE_EQ(fromRgba->front().boundingBox.y, fromGray->front().boundingBox.y);
    EXPECT_EQ(fromRgba->front().boundingBox.x, fromBgra->front().boundingBox.x);
    EXPECT_EQ(fromRgba->front().confidence, fromBgra->front().confidence);
    // detectFaces stops at boxes; landmarks are left unset rather than empty.
    EXPECT_FALSE(fromRgba->front().landmarks.has_value());
}

TEST(VisionFaceDetector, OrientationAndMinimumFaceSizeAreHonoured) {
    Image upright = loadPng(fixturePath("astronaut.png"));
    ASSERT_GT(upright.width, 0);
    // Stored a quarter turn counter-clockwise, shown upright with EXIF 6 (turn clockwise).
    Image stored;
    stored.width = upright.height;
    stored.height = upright.width;
    stored.format = PixelFormat::RGBA8;
    stored.pixels.resize(upright.pixels.size());
    // The pixel at (x, y) moves to column y, row 511 - x. The top right corner (511, 0) thus lands
    // at the top left (0, 0), which is a quarter turn counter-clockwise.
    for (int y = 0; y < upright.height; ++y)
        for (int x = 0; x < upright.width; ++x)
            std::memcpy(&stored.pixels[(static_cast<std::size_t>(upright.width - 1 - x) * stored.width + y) * 4],
                        &upright.pixels[(static_cast<std::size_t>(y) * upright.width + x) * 4], 4);
    auto plain = detectFaces(upright.view());
    ASSERT_TRUE(plain && plain->size() == 1u);
    // The control for the next search: if the face were found lying down, finding it with the
    // orientation set would prove nothing.
    auto sideways = detectFaces(stored.view());
    ASSERT_TRUE(sideways);
    EXPECT_TRUE(sideways->empty()) << "the frontal detector misses a face lying on its side";
    DetectionOptions turned;
    turned.orientation = 6;
    auto found = detectFaces(stored.view(), turned);
    ASSERT_TRUE(found && found->size() == 1u);
    // The box is given in the coordinates of the upright picture, not of the stored pixels, so it
    // can be compared with the plain search directly.
    EXPECT_NEAR(found->front().boundingBox.x, plain->front().boundingBox.x, 0.03);
    EXPECT_NEAR(found->front().boundingBox.height, plain->front().boundingBox.height, 0.03);

    // The face fills about a third of the picture: kept at 0.15, dropped at 0.6.
    DetectionOptions small, large;
    small.minimumFaceSize = 0.15;
    large.minimumFaceSize = 0.6;
    auto kept = detectFaces(upright.view(), small);
    auto dropped = detectFaces(upright.view(), large);
    ASSERT_TRUE(kept && dropped);
    EXPECT_EQ(kept->size(), 1u);
    EXPECT_TRUE(dropped->empty());
}

// The portrait's side at which its face box is some 220 pixels wide.
constexpr int kSmallPortraitSide = 1250;

// A wide grey photo with the portrait twice, scaled to `sides`, side by side.
gfx::Bitmap portraitsSideBySide(int width, int height, std::initializer_list<int> sides) {
    auto portrait = gfx::loadImage(fixturePath("astronaut.png"));
    EXPECT_TRUE(portrait);
    gfx::Bitmap canvas(width, height, gfx::PixelLayout::grey8);
    // Clears whole rows by rowBytes, which may be more than the width.
    for (int y = 0; y < height; ++y) std::memset(canvas.row(y), 140, canvas.rowBytes());
    int left = 0;
    for (int side : sides) {
        const gfx::Bitmap one = gfx::resampled(portrait->bitmap(), side, side).converted(gfx::PixelLayout::grey8);
        // Portraits stand on the bottom edge: a side of 1250 on a canvas 2000 high starts at row
        // 750. One byte per pixel lets `left` and `side` serve as byte counts. No side may exceed
        // the height, and the sides with their gaps of 100 must fit the width; here 2000 + 100 +
        // 1250 is 3350 of 4000.
        for (int y = 0; y < side; ++y) std::memcpy(canvas.row(height - side + y) + left, one.row(y), side);
        left += side + 100;
    }
    return canvas;
}

TEST(VisionFaceDetector, FacesOfTwoHundredPixelsAreFoundInALargePhoto) {
    // The smaller portrait's face is some 220 pixels wide: searched at the size the
    // picture's longer side alone asks for, it is too small for the detector's window.
    const gfx::Bitmap photo = portraitsSideBySide(4000, 2000, {2000, kSmallPortraitSide});
    // The view only points into the photo's rows, so the photo must outlive both searches.
    const PixelBufferView view{photo.data(), photo.width(), photo.height(), static_cast<int>(photo.rowBytes()),
                               PixelFormat::Gray8};
    auto faces = detectFaces(view);
    ASSERT_TRUE(faces) << faces.error().message;
    ASSERT_EQ(faces->size(), 2u);
    std::vector<double> widths;
    // Turns fractions back into pixels: 220 of 4000 is stored as 0.055. Sorting puts the smaller
    // face first, whatever order the detector reports.
    for (const auto& face : *faces) widths.push_back(face.boundingBox.width * photo.width());
    std::sort(widths.begin(), widths.end());
    EXPECT_GT(widths[0], 200);
    // The upper limit tells the two faces apart: at side 2000 the same face is about 220 * 2000 /
    // 1250, or 352 pixels wide.
    EXPECT_LT(widths[0], 260);

    // Left to the picture's size alone, the smaller face is missed.
    DetectionOptions bySideOnly;
    bySideOnly.smallestFoundFace = 0;
    auto fewer = detectFaces(view, bySideOnly);
    ASSERT_TRUE(fewer);
    EXPECT_EQ(fewer->size(), 1u);
}

TEST(VisionFaceDetector, BadInputAndModelsAreErrors) {
    std::uint8_t pixel[4] = {};
    // In turn: no pixels, no width, and a stride of 4 bytes where two RGBA pixels need 8. They
    // must be refused before pixels are read, since the buffer holds just one.
    const PixelBufferView bad[] = {{nullptr, 1, 1, 4, PixelFormat::RGBA8},
                                   {pixel, 0, 1, 4, PixelFormat::RGBA8},
                                   {pixel, 2, 1, 4, PixelFormat::RGBA8}};
    for (const auto& view : bad) {
        auto r = detectFaceLandmarks(view);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, VisionError::Code::invalidImage);
    }
    DetectionOptions outside;
    // A four-byte pixel has offsets 0 to 3, so 4 would read into the next pixel.
    outside.channelOffsets = {2, 1, 4};
    auto badChannel = detectFaces({pixel, 1, 1, 4, PixelFormat::RGBA8}, outside);
    ASSERT_FALSE(badChannel.has_value());
    EXPECT_EQ(badChannel.error().code, VisionError::Code::invalidImage);

    Image image = loadPng(fixturePath("astronaut.png"));
    // Real faces are needed here, because landmark detection does not touch the model when the
    // list is empty.
    auto faces = detectFaces(image.view());
    ASSERT_TRUE(faces && faces->size() == 1);

    // Setting a path reports nothing by itself; the failure appears in the next detection that
    // needs the model. A file that is absent and one that cannot be parsed give different codes.
    setLandmarkModelPath("/nonexistent/landmarks.dat");
    auto missing = detectLandmarks(image.view(), *faces);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, VisionError::Code::modelMissing);
    EXPECT_NE(missing.error().message.find("/nonexistent/landmarks.dat"), std::string::npos);
    // Without faces the model is not needed.
    EXPECT_TRUE(detectLandmarks(image.view(), {}).has_value());

    const std::string junk = ::testing::TempDir() + "/not-a-model.dat";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // detector opens the file.
    std::ofstream(junk) << "this is not a landmark model";
    setLandmarkModelPath(junk);
    auto invalid = detectLandmarks(image.view(), *faces);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().code, VisionError::Code::modelInvalid);
    std::remove(junk.c_str());

    setLandmarkModelPath("");
    EXPECT_EQ(landmarkModelPath().empty(), false);
    // Earlier failures must not stick: with a usable path back in place, the same faces get their
    // landmarks.
    auto ok = detectLandmarks(image.view(), *faces);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->front().landmarks->allPoints.pointCount(), 65u);
}

// Executors that queue work, so the test decides when and on which thread it runs.
struct Queues {
    std::deque<std::function<void()>> background, main;
    // True only while runMain is inside a task, which lets a callback record whether it was called
    // from there.
    bool onMain = false;
    Executor backgroundExecutor() {
        // Both executors keep a pointer to this object, so it must stay in place and outlive them.
        return [this](std::function<void()> f) { background.push_back(std::move(f)); };
    }
    Executor mainExecutor() {
        return [this](std::function<void()> f) { main.push_back(std::move(f)); };
    }
    void runBackgroundOnAnotherThread() {
        while (!background.empty()) {
            // The task leaves the queue before it runs, so it may add more work, which this loop
            // then picks up.
            auto f = std::move(background.front());
            background.pop_front();
            // Joining at once means one task runs at a time and its additions to `main` are
            // visible afterwards, so the queues need no lock.
            std::thread(std::move(f)).join();
        }
    }
    void runMain() {
        while (!main.empty()) {
            auto f = std::move(main.front());
            main.pop_front();
            onMain = true;
            f();
            onMain = false;
        }
    }
};

TEST(VisionFaceDetector, AsyncDetectionCompletesExactlyOnceOnMain) {
    struct Case {
        const char* name;
        Image image;
        bool dropBackground;
        std::optional<std::size_t> faces; // nothing: an error is expected
    };
    Image portrait = loadPng(fixturePath("astronaut.png"));
    Case cases[] = {
        {"portrait", portrait, false, 1u},
        {"coffee", loadPng(fixturePath("coffee.png")), false, 0u},
        {"no pixels", Image{}, false, std::nullopt},
        {"background work dropped", portrait, true, std::nullopt},
    };
    for (Case& c : cases) {
        Queues q;
        int calls = 0;
        bool ranOnMain = false;
        DetectionResult result;
        // The callback writes to this iteration's locals by reference, so it has to run before the
        // iteration ends; runMain below sees to that.
        detectFaceLandmarksAsync(c.image, q.backgroundExecutor(), q.mainExecutor(),
                                 [&](DetectionResult r) {
                                     ++calls;
                                     ranOnMain = q.onMain;
                                     result = std::move(r);
                                 });
        EXPECT_EQ(calls, 0) << c.name << ": returns before the work runs";
        // Clearing destroys the queued work without running it, as an executor shutting down
        // might. The caller must still get its one answer, an error, by way of the main queue.
        if (c.dropBackground)
            q.background.clear();
        else
            q.runBackgroundOnAnotherThread();
        // Finished background work may only queue the answer; calling back from its own thread
        // would be counted here.
        EXPECT_EQ(calls, 0) << c.name;
        q.runMain();
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_TRUE(ranOnMain) << c.name;
        // Tests whether a count is expected, not whether it is above zero: the coffee picture
        // holds 0 and belongs in this branch.
        if (c.faces) {
            ASSERT_TRUE(result.has_value()) << c.name;
            EXPECT_EQ(result->size(), *c.faces) << c.name;
        } else {
            EXPECT_FALSE(result.has_value()) << c.name;
        }
    }
}

} // namespace
} // namespace vision
