/*
 * Drives the camera screen as a user would, with simulated cameras feeding it pictures whose red
 * areas tell which camera, or which part of a frame, is seen. The fixture presents the screen and
 * waits for frames, the driver taps buttons and advances the clock, and a recorder set as the
 * delegate keeps the photos and gallery taps that the tests then check. A front camera must be
 * added before present() is called, since that waits for its frames.
 */
#include "FlowFixture.hpp"

#include "QuorAIEditorFlow/Camera/QuorCameraVC.hpp"

#include "ui/Presentation.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "ui/testing/ScreenshotAssertions.hpp"
#include "vision/testing/ModelLoadEvents.hpp"

using namespace editorflowtest;
using QuorAIEditorFlow::QuorCameraVC;

namespace {

class CameraScreenTest : public FlowTest {
protected:
    // The camera presented over a plain screen, its frames flowing.
    void present(bool dontCrop) {
        // Root and camera are built only when absent, so a second call shows the same screen
        // again, while a test that resets camera gets a new one.
        if (!root) {
            root = std::make_shared<ui::ViewController>();
            driver.show(root);
        }
        if (!camera) {
            camera = std::make_shared<QuorCameraVC>();
            camera->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
        }
        recorder->camera = camera;
        camera->delegate = recorder;
        // Set before the screen goes up, as it decides whether the square's views are hidden.
        camera->viewModel()->dontCrop = dontCrop;
        ASSERT_TRUE(ui::present(root, camera, true));
        driver.advance(1);
        // The session starts and delivers in its own time; shoot() needs a frame to be there.
        ASSERT_TRUE(waitFor([&] { return camera->captureSession && camera->captureSession->isRunning() &&
                                         !camera->captureSession->latestFrame().empty(); }));
    }
    bool shown() const { return root && root->presentedViewController() == camera; }
    // The second on the clock lets the photo be delivered and the screen close, so tests can check
    // both straight after.
    void shoot() {
        ASSERT_TRUE(driver.tap("btnTakePhoto"));
        driver.advance(1);
    }

    std::shared_ptr<ui::ViewController> root;
    std::shared_ptr<QuorCameraVC> camera;
    std::shared_ptr<CameraRecorder> recorder = std::make_shared<CameraRecorder>();
};

} // namespace

TEST_F(CameraScreenTest, TheSquareIsCutFromThePhotoAsThePreviewShowsIt) {
    // A 2x frame of the window's size, red exactly under the square.
    media::CaptureDevice::addSimulatedCamera("Front", media::CaptureDevicePosition::front,
                                             picture(10, 10, {0, 0, 0, 0}));
    // This first showing only serves to learn where the layout puts the square; its blank picture
    // is thrown away.
    present(false);
    const auto square = camera->imgRect;
    ASSERT_GT(square.width(), 100);
    EXPECT_EQ(square.width(), square.height());
    media::CaptureDevice::removeSimulatedCameras();
    // Window points to frame pixels: 780 × 1688 is 390 × 844 points doubled, so a square starting
    // at x 20 would be red from pixel 40.
    const gfx::Rect red{square.minX() * 2, square.minY() * 2, square.width() * 2, square.height() * 2};
    media::CaptureDevice::addSimulatedCamera("Front", media::CaptureDevicePosition::front, picture(780, 1688, red));
    // A fresh screen picks the camera up.
    camera.reset();
    // The reset drops only the test's pointer; the old screen stays up until root dismisses it.
    ui::dismiss(root, false);
    driver.advance(1);
    present(false);

    EXPECT_FALSE(driver.find("squareContrainer")->isHidden());
    shoot();
    ASSERT_EQ(recorder->photos.size(), 1u);
    EXPECT_FALSE(recorder->deliveredWhileShown);
    EXPECT_FALSE(shown());
    const auto& photo = recorder->photos[0];
    EXPECT_EQ(photo.scale(), 1);
    EXPECT_EQ(photo.orientation(), gfx::Orientation::up);
    EXPECT_NEAR(photo.pixelWidth(), red.width(), 1);
    EXPECT_NEAR(photo.pixelHeight(), red.height(), 1);
    // Two pixels in from each corner: enough slack for the one-pixel rounding, while a cut shifted
    // by three pixels would show a corner that isn't red.
    for (auto [x, y] : {std::pair{2, 2}, {photo.pixelWidth() - 3, 2}, {2, photo.pixelHeight() - 3},
                        {photo.pixelWidth() - 3, photo.pixelHeight() - 3}})
        EXPECT_TRUE(isRed(photo, x, y)) << x << "," << y;
    EXPECT_TRUE(waitForEvents("camCapture", 1));
    // One for each of the two showings.
    EXPECT_EQ(loggedEvents("camOpen").size(), 2u);
    // The camera is off once the screen has closed.
    EXPECT_FALSE(camera->captureSession->isRunning());
}

TEST_F(CameraScreenTest, WithoutCropTheWholeFrameComesUprightAndTheShutterWorksAgainNextTime) {
    // Stored sideways: the delivered photo is turned upright.
    auto sideways = picture(300, 200, {0, 0, 150, 200}).withOrientation(gfx::Orientation::right);
    media::CaptureDevice::addSimulatedCamera("Front", media::CaptureDevicePosition::front, sideways);
    present(true);
    for (const char* hidden : {"squareContrainer", "viewTopAlpha", "viewMiddleAlpha"})
        EXPECT_TRUE(driver.find(hidden)->isHidden()) << hidden;
    shoot();
    ASSERT_EQ(recorder->photos.size(), 1u);
    EXPECT_EQ(recorder->photos[0].orientation(), gfx::Orientation::up);
    // The product is compared because turning the photo upright swaps its sides: 200 × 300 and 300
    // × 200 both give 60000.
    EXPECT_EQ(recorder->photos[0].pixelWidth() * recorder->photos[0].pixelHeight(), 300 * 200);

    // Shown again: the shutter answers once more, the session runs again.
    present(true);
    EXPECT_TRUE(camera->btnTakePhoto.lock()->isUserInteractionEnabled());
    shoot();
    EXPECT_EQ(recorder->photos.size(), 2u);
}

TEST_F(CameraScreenTest, OpeningTheCameraStartsLoadingTheFaceDetector) {
    vision::testing::ModelLoadEvents events;
    camera = std::make_shared<QuorCameraVC>();
    EXPECT_EQ(events.requests(), 0);
    // Loading the view is enough to request the model; nothing is presented, and construction
    // alone requested none.
    camera->view();
    EXPECT_EQ(events.requests(), 1);
}

TEST_F(CameraScreenTest, CloseSendsNothingAndGalleryIsToldAfterTheScreenHasGone) {
    media::CaptureDevice::addSimulatedCamera("Front", media::CaptureDevicePosition::front,
                                             picture(100, 100, {0, 0, 50, 50}));
    present(false);
    ASSERT_TRUE(driver.tap("btnClose"));
    driver.advance(1);
    EXPECT_FALSE(shown());
    EXPECT_TRUE(recorder->photos.empty());
    EXPECT_EQ(recorder->galleryTaps, 0);
    EXPECT_FALSE(camera->captureSession->isRunning());

    // The same screen goes up again, hence the two camOpen events below.
    present(false);
    ASSERT_TRUE(driver.tap("btnGallery"));
    driver.advance(1);
    EXPECT_EQ(recorder->galleryTaps, 1);
    EXPECT_FALSE(recorder->deliveredWhileShown);
    EXPECT_TRUE(recorder->photos.empty());
    // Waiting for both openings gives the log time to fill before the lack of camCapture is
    // checked.
    EXPECT_TRUE(waitForEvents("camOpen", 2));
    EXPECT_TRUE(loggedEvents("camCapture").empty());
}

TEST_F(CameraScreenTest, FlipsGoBackAndForthAndAFailedFlipKeepsTheCamera) {
    media::CaptureDevice::addSimulatedCamera("Front", media::CaptureDevicePosition::front,
                                             picture(100, 100, {0, 0, 100, 100}));
    present(false);
    ASSERT_TRUE(camera->input);
    // No back camera yet: the front one stays in the session.
    ASSERT_TRUE(driver.tap("btnFrontBack"));
    driver.advance(1);
    EXPECT_EQ(camera->input->device()->position(), media::CaptureDevicePosition::front);
    EXPECT_EQ(camera->captureSession->inputs().size(), 1u);

    // The front picture is red all over and this one has no red, so the pixel at 50,50 tells whose
    // frames are arriving.
    media::CaptureDevice::addSimulatedCamera("Back", media::CaptureDevicePosition::back,
                                             picture(100, 100, {0, 0, 0, 0}));
    ASSERT_TRUE(driver.tap("btnFrontBack"));
    driver.advance(1);
    EXPECT_EQ(camera->input->device()->position(), media::CaptureDevicePosition::back);
    EXPECT_TRUE(waitFor([&] { return !isRed(camera->captureSession->latestFrame(), 50, 50); }));
    ASSERT_TRUE(driver.tap("btnFrontBack"));
    driver.advance(1);
    EXPECT_EQ(camera->input->device()->position(), media::CaptureDevicePosition::front);
    // The position the screen remembers must follow the device in use, and each flip must remove
    // the old input: still one here, not three.
    EXPECT_EQ(camera->cameraPosition, media::CaptureDevicePosition::front);
    EXPECT_EQ(camera->captureSession->inputs().size(), 1u);
}

TEST_F(CameraScreenTest, Screenshot) {
    auto photo = *gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "platform/vision/tests/fixtures/astronaut.png");
    media::CaptureDevice::addSimulatedCamera("Front", media::CaptureDevicePosition::front, photo);
    present(false);
    driver.settle();
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-editor-camera.png")));
}

// Presents by hand, as present() waits for a running session and a frame, which don't come without
// a camera.
TEST_F(CameraScreenTest, WithoutACameraTheScreenSaysSoAndOffersTheGallery) {
    // No camera of the machine's, and none simulated.
    root = std::make_shared<ui::ViewController>();
    driver.show(root);
    camera = std::make_shared<QuorCameraVC>();
    camera->delegate = recorder;
    recorder->camera = camera;
    ASSERT_TRUE(ui::present(root, camera, true));
    driver.advance(1);
    auto label = camera->lblNoCamera.lock();
    auto offer = camera->btnNoCameraGallery.lock();
    ASSERT_TRUE(label && offer);
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), "No camera was found on this computer.");
    EXPECT_FALSE(offer->isHidden());
    for (const auto& hidden : {camera->btnTakePhoto.lock(), camera->btnFrontBack.lock()})
        EXPECT_TRUE(hidden->isHidden()) << "no shutter without a camera";
    // Close stays, so the user can still leave.
    EXPECT_FALSE(camera->btnClose.lock()->isHidden());
    driver.settle();
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-editor-no-camera.png")));

    // The offer closes the screen and reaches the delegate as the usual gallery button does.
    ASSERT_TRUE(driver.tap("btnNoCameraGallery"));
    driver.advance(1);
    EXPECT_FALSE(shown());
    EXPECT_EQ(recorder->galleryTaps, 1);
}
