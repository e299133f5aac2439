#include "MediaTestSupport.hpp"
#include "core/UserDefaults.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Testing.hpp"
#include "gfx/Codec.hpp"
#include "media/Capture.hpp"
#include "media/detail/LibAv.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

using namespace media;
using mediatest::TempDir;

namespace {

struct CameraFixture {
    CameraFixture() {
        core::UserDefaults::setStandard(core::UserDefaults(dir.path() / "defaults.json"));
        CaptureDevice::setSystemDevicesEnabled(false);
        CaptureDevice::removeSimulatedCameras();
    }
    ~CameraFixture() {
        CaptureDevice::removeSimulatedCameras();
        CaptureDevice::setSystemDevicesEnabled(true);
        core::UserDefaults::resetStandard();
    }
    void allow(bool allowed) {
        ui::Permissions::shared().setStatus(ui::PermissionKind::camera,
                                            allowed ? ui::AuthorizationStatus::authorized
                                                    : ui::AuthorizationStatus::denied);
    }

    dispatch::testing::ManualTime time;
    TempDir dir;
};

gfx::Image cat() {
    return *gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) /
                           "platform/gfx/tests/fixtures/chelsea.png");
}

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}

} // namespace

// The device library pulls in most of what a launch would load: nothing but a camera opens it.
TEST(CaptureTests, TheCameraLibraryIsLoadedOnFirstCameraUseOnly) {
    EXPECT_FALSE(mapped("libavdevice")) << "linked, or loaded before any camera was used";
    ASSERT_TRUE(media::detail::loadCameraFormats());
    EXPECT_TRUE(mapped("libavdevice"));
    EXPECT_NE(av_find_input_format("video4linux2"), nullptr);
    EXPECT_TRUE(media::detail::loadCameraFormats());
}

TEST(CaptureTests, NoCameraIsAnEmptyListNotAnError) {
    CameraFixture f;
    EXPECT_TRUE(CaptureDevice::devices().empty());
    EXPECT_FALSE(CaptureDevice::defaultDevice(CaptureDevicePosition::front));
    auto input = CaptureDeviceInput::make(nullptr);
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error().code, MediaError::Code::noDevice);
}

TEST(CaptureTests, ACameraFedByAPictureShowsItAndTakesPhotosOfIt) {
    CameraFixture f;
    f.allow(true);
    auto picture = cat();
    CaptureDevice::addSimulatedCamera("Front", CaptureDevicePosition::front, picture);
    CaptureDevice::addSimulatedCamera("Back", CaptureDevicePosition::back,
                                      gfx::Image(mediatest::solid(8, 8, gfx::Color::rgba(0, 1, 0))));
    auto front = CaptureDevice::defaultDevice(CaptureDevicePosition::front);
    ASSERT_TRUE(front);
    EXPECT_EQ(front->localizedName(), "Front");

    auto session = CaptureSession::make();
    auto input = CaptureDeviceInput::make(front);
    ASSERT_TRUE(input);
    ASSERT_TRUE(session->canAddInput(*input));
    session->addInput(*input);
    EXPECT_FALSE(session->canAddInput(*input));
    auto output = CapturePhotoOutput::make();
    ASSERT_TRUE(session->canAddOutput(output));
    session->addOutput(output);
    auto preview = CaptureVideoPreviewLayer::make(session);
    preview->setVideoGravity(PreviewGravity::resizeAspectFill);
    EXPECT_EQ(preview->contentsGravity(), ui::ContentsGravity::resizeAspectFill);

    dispatch::DispatchQueue::global().async([session] { session->startRunning(); });
    ASSERT_TRUE(f.time.runUntil([&] { return !preview->contents().empty(); }));
    EXPECT_TRUE(preview->contents().sharesPixelsWith(picture));

    std::optional<CapturePhoto> photo;
    output->capturePhoto({}, [&](std::optional<CapturePhoto> p, std::optional<MediaError>) { photo = p; });
    ASSERT_TRUE(f.time.runUntil([&] { return photo.has_value(); }));
    auto decoded = gfx::decodeImage(photo->fileDataRepresentation());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixelWidth(), picture.pixelWidth());
    auto a = *decoded->bitmap().colorAt(200, 150), b = *picture.bitmap().colorAt(200, 150);
    EXPECT_NEAR(a.red, b.red, 0.06);
    EXPECT_NEAR(a.green, b.green, 0.06);

    // Switching to the back camera in one configuration.
    session->beginConfiguration();
    session->removeInput(*input);
    session->addInput(*CaptureDeviceInput::make(CaptureDevice::defaultDevice(CaptureDevicePosition::back)));
    session->commitConfiguration();
    ASSERT_TRUE(f.time.runUntil([&] { return preview->contents().pixelWidth() == 8; }));
}

TEST(CaptureTests, WithoutAccessTheSessionShowsNothingAndPhotosFail) {
    CameraFixture f;
    f.allow(false);
    auto device = CaptureDevice::addSimulatedCamera("Front", CaptureDevicePosition::front, cat());
    auto session = CaptureSession::make();
    session->addInput(*CaptureDeviceInput::make(device));
    auto output = CapturePhotoOutput::make();
    session->addOutput(output);
    std::optional<MediaError> error;
    output->capturePhoto({}, [&](auto, std::optional<MediaError> e) { error = e; }); // not running yet
    session->startRunning();
    EXPECT_TRUE(session->isRunning());
    ASSERT_TRUE(f.time.runUntil([&] { return error.has_value(); }));
    error.reset();
    output->capturePhoto({}, [&](auto, std::optional<MediaError> e) { error = e; });
    ASSERT_TRUE(f.time.runUntil([&] { return error.has_value(); }));
    EXPECT_NE(error->message.find("not shown a picture"), std::string::npos);
    EXPECT_TRUE(session->latestFrame().empty());
}

TEST(CaptureTests, ACameraFedByAVideoPlaysItOnTheClock) {
    CameraFixture f;
    f.allow(true);
    ASSERT_TRUE(mediatest::writeCountingClip(f.dir.path() / "feed.mp4", 10, 10, 32, 32));
    auto device =
        CaptureDevice::addSimulatedCamera("Feed", CaptureDevicePosition::front, f.dir.path() / "feed.mp4");
    ASSERT_TRUE(device);
    EXPECT_FALSE(
        CaptureDevice::addSimulatedCamera("Bad", CaptureDevicePosition::back, f.dir.path() / "none.mp4"));
    auto session = CaptureSession::make();
    session->addInput(*CaptureDeviceInput::make(*device));
    std::vector<double> levels;
    session->addFrameObserver(
        [&](const gfx::Image& frame) { levels.push_back(mediatest::greyAt(frame, 8, 8)); });
    session->startRunning();
    ASSERT_TRUE(f.time.runUntil([&] { return !levels.empty(); }));
    f.time.advance(0.35);
    ASSERT_GE(levels.size(), 3u);
    EXPECT_GT(levels.back(), levels.front() + 0.2);
    session->stopRunning();
    auto seen = levels.size();
    f.time.advance(1);
    EXPECT_EQ(levels.size(), seen);
}

TEST(CaptureTests, PreviewRectsMapToTheShownPartOfTheFrame) {
    CameraFixture f;
    f.allow(true);
    // A 400 × 300 frame in a 200 × 200 layer.
    auto device = CaptureDevice::addSimulatedCamera("Front", CaptureDevicePosition::front,
                                                    gfx::Image(mediatest::solid(400, 300, gfx::Color::rgba(1, 0, 0))));
    auto session = CaptureSession::make();
    session->addInput(*CaptureDeviceInput::make(device));
    auto preview = CaptureVideoPreviewLayer::make(session);
    preview->setBounds({0, 0, 200, 200});
    session->startRunning();
    ASSERT_TRUE(f.time.runUntil([&] { return !session->latestFrame().empty(); }));

    struct Case {
        PreviewGravity gravity;
        gfx::Rect layer, expected;
    };
    const Case cases[] = {
        // Fill: the frame is shown 266.67 wide, a third of its width hangs out on each side.
        {PreviewGravity::resizeAspectFill, {0, 0, 200, 200}, {0.125, 0, 0.75, 1}},
        {PreviewGravity::resizeAspectFill, {50, 50, 100, 100}, {0.3125, 0.25, 0.375, 0.5}},
        // Fit: bands of 25 above and below.
        {PreviewGravity::resizeAspect, {0, 25, 200, 150}, {0, 0, 1, 1}},
        {PreviewGravity::resize, {100, 100, 100, 100}, {0.5, 0.5, 0.5, 0.5}},
    };
    for (const auto& c : cases) {
        preview->setVideoGravity(c.gravity);
        auto r = preview->metadataOutputRectConverted(c.layer);
        EXPECT_NEAR(r.origin.x, c.expected.origin.x, 1e-9);
        EXPECT_NEAR(r.origin.y, c.expected.origin.y, 1e-9);
        EXPECT_NEAR(r.size.width, c.expected.size.width, 1e-9);
        EXPECT_NEAR(r.size.height, c.expected.size.height, 1e-9);
    }
    session->stopRunning();
}
