/*
 * Prepares a repeatable camera environment for screen tests and puts the process-wide settings
 * back afterwards. The constructor works on the bundle made by the base fixture, and the
 * destructor winds down the screens before it touches the camera devices. Static helpers make and
 * probe two-colour pictures, so a test can tell which part of a photo survived. A separate
 * recorder is given to a camera screen as its delegate and keeps what it receives for later
 * assertions.
 */
#pragma once

#include "QuorVestiroCore/tests/ScreenFixture.hpp"

#include "QuorAIEditorFlow/Camera/QuorCameraVC.hpp"

#include "gfx/Canvas.hpp"
#include "media/Capture.hpp"
#include "ui/Permissions.hpp"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace editorflowtest {

// The screen fixture with simulated cameras only, camera access granted and
// the camera art copied into the test's main bundle.
class FlowTest : public QuorVestiroCore::testing::ScreenCoreTest {
protected:
    FlowTest() {
        media::CaptureDevice::setSystemDevicesEnabled(false);
        media::CaptureDevice::removeSimulatedCameras();
        ui::Permissions::shared().setStatus(ui::PermissionKind::camera, ui::AuthorizationStatus::authorized);
        const auto images = bundle_->resourcePath() / "Images";
        std::filesystem::create_directories(images);
        // Overwriting lets the copy succeed when a file of that name is already there; other copy
        // errors throw and fail the test.
        for (const char* name : {"vestiro_camClose", "vestiro_camGallery", "vestiro_camFrontBack",
                                 "vestiro_camTakePhoto", "vestiro_camOverlaySquare"})
            std::filesystem::copy_file(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/Images" /
                                           (std::string(name) + ".svg"),
                                       images / (std::string(name) + ".svg"),
                                       std::filesystem::copy_options::overwrite_existing);
        // Cleared after the copy, so a lookup cached earlier cannot stand in for the files just
        // placed.
        ui::Image::clearCache();
    }
    ~FlowTest() override {
        // Transitions a test left running end first.
        driver.advance(2);
        // Dropping the root controller and draining the pending work comes before the cameras go,
        // so no screen is left using a device while it is removed.
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
        media::CaptureDevice::removeSimulatedCameras();
        media::CaptureDevice::setSystemDevicesEnabled(true);
        ui::Image::clearCache();
    }

    // A picture of `w` × `h` pixels, blue with `red` filled red.
    static gfx::Image picture(int w, int h, gfx::Rect red) {
        gfx::Bitmap bitmap(w, h, gfx::PixelLayout::bgra8Premultiplied);
        {
            // The inner scope ends the canvas before the bitmap it draws on is moved into the
            // image.
            gfx::Canvas canvas(bitmap);
            canvas.setFillColor(gfx::Color::rgba(0, 0, 1));
            canvas.fillRect({0, 0, double(w), double(h)});
            canvas.setFillColor(gfx::Color::rgba(1, 0, 0));
            canvas.fillRect(red);
        }
        return gfx::Image(std::move(bitmap));
    }
    // The margins accept slightly blended or compressed red, while an even red and blue mix (0.5,
    // 0.5) fails. A point without a colour counts as not red.
    static bool isRed(const gfx::Image& image, int x, int y) {
        auto c = image.bitmap().colorAt(x, y);
        return c && c->red > 0.8 && c->blue < 0.2;
    }

    // Setting the variable to any value, even an empty one, selects the documentation folder;
    // otherwise the path lies in the test's own directory.
    std::filesystem::path screenshotPath(const std::string& name) const {
        return (std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots"
                                                          : dir_.path()) /
               name;
    }
};

// Records what a camera screen hands over, and whether the screen was still up then.
struct CameraRecorder : QuorAIEditorFlow::QuorCameraDelegate {
    // Weak, so the recorder does not keep the screen alive. The test must set it, or
    // deliveredWhileShown stays false.
    std::weak_ptr<ui::ViewController> camera;
    std::vector<gfx::Image> photos;
    int galleryTaps = 0;
    bool deliveredWhileShown = false;
    void cameraDidTapGallery() override {
        ++galleryTaps;
        note();
    }
    void cameraDidCapture(const gfx::Image& photo) override {
        photos.push_back(photo);
        note();
    }
    // Called for both kinds of delivery. The flag is never reset, so one delivery while the screen
    // is still presented marks the whole recording.
    void note() {
        if (auto c = camera.lock(); c && c->presentingViewController())
            deliveredWhileShown = true;
    }
};

} // namespace editorflowtest
