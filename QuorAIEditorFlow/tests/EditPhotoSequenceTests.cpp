/*
 * Runs EditPhotoSequence, the photo change inside an editor screen, from its source sheet to the
 * callback that takes the new photo. A minimal EditorScreen owns the sequence and records what
 * comes back: restarts on the aiEffect road, images for the crop on the faceIllusion road, and the
 * ids of warnings whose first button was tapped. Photos come from a simulated camera or from a
 * library folder filled by the test, and results are read from the shared VestiroEditKeeper.
 * Cameras and library photos have to be set up before the sheet is used to choose them.
 */
#include "FlowFixture.hpp"

#include "QuorAIEditorFlow/Flow/EditPhotoSequence.hpp"

#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include "QuorUtils/UI/ViewHelpers.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/controls/Button.hpp"

#include <fstream>

using namespace editorflowtest;
using namespace QuorVestiroCore;
using QuorAIEditorFlow::EditPhotoSequence;

namespace {

class EditorVM : public VestiroBaseVM {};

// An editor screen as far as its photo change goes.
class EditorScreen : public VestiroBaseVC<EditorVM>, public QuorWarningDelegate {
public:
    std::string className() const override { return "EditorScreen"; }
    void onStateChanged(const ViewState&) override {}
    void firstButtonClicked(const std::optional<std::string>& id) override { firstButtons.push_back(id.value_or("")); }

    std::shared_ptr<EditPhotoSequence> sequence;
    std::vector<std::string> firstButtons;
    int restarts = 0;
    std::vector<gfx::Image> crops;
};

// Reads from the source tree under PICTORA_SOURCE_DIR, so the vision fixtures must be in place
// there when the tests run.
gfx::Image fixture(const char* name) {
    return *gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "platform/vision/tests/fixtures" / name);
}

class EditPhotoSequenceTest : public FlowTest {
protected:
    void show(EditPhotoSequence::Road road) {
        screen = std::make_shared<EditorScreen>();
        screen->sequence = std::make_shared<EditPhotoSequence>(road, screen);
        // The screen owns the sequence and the sequence owns these callbacks; capturing the screen
        // strongly would close a cycle and keep both alive.
        std::weak_ptr<EditorScreen> weak = screen;
        screen->sequence->restartProcess = [weak] {
            if (auto s = weak.lock())
                ++s->restarts;
        };
        screen->sequence->openCrop = [weak](const gfx::Image& image) {
            if (auto s = weak.lock())
                s->crops.push_back(image);
        };
        driver.show(std::make_shared<ui::NavigationController>(screen));
        driver.advance(1);
    }
    std::shared_ptr<ui::ViewController> top() const { return QuorUtils::topViewController(screen); }
    // Void because gtest's ASSERT macros return from the enclosing function without a value. The
    // sheet has to be the top controller before its button is looked up.
    void choose(const std::string& title) {
        screen->sequence->presentSourceSheet();
        driver.advance(1);
        auto sheet = std::dynamic_pointer_cast<ui::AlertController>(top());
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(driver.tap(*sheet->buttonFor(title)));
        driver.advance(1);
    }
    void shoot() {
        // The session starts without a frame, so the button is tapped only once latestFrame() has
        // something to take.
        ASSERT_TRUE(waitFor([&] {
            auto camera = screen->sequence->cameraVC;
            return camera && camera->captureSession && !camera->captureSession->latestFrame().empty();
        }));
        ASSERT_TRUE(driver.tap("btnTakePhoto"));
        driver.advance(1);
    }
    void addPhoto(const gfx::Image& image) {
        auto bytes = gfx::encodePNG(image);
        ASSERT_TRUE(bytes);
        // The stream is a temporary, closed and flushed at the end of this statement, so the file
        // is complete before the library is reset and given the folder again.
        std::ofstream(library_ / "photo.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        photos::PhotoLibrary::resetShared();
        photos::PhotoLibrary::shared().setFolder(library_);
    }
    bool until(const std::function<bool()>& done) {
        // At most 400 rounds, which is 20 seconds on the driver's clock, each also leaving up to
        // 20 ms for background work to finish.
        for (int i = 0; i < 400; ++i) {
            driver.advance(0.05);
            if (driver.time().runUntil(done, std::chrono::milliseconds(20)))
                return true;
        }
        return false;
    }
    std::shared_ptr<photos::PhotoPickerController> picker() const {
        return std::dynamic_pointer_cast<photos::PhotoPickerController>(top());
    }
    std::string warningId() const {
        // A top controller that is no warning and a warning without an id both give "", which
        // matches none of the expected ids.
        auto w = std::dynamic_pointer_cast<QuorWarningVC>(top());
        return w ? w->viewModel()->warningId.value_or("") : "";
    }

    std::shared_ptr<EditorScreen> screen;
};

} // namespace

TEST_F(EditPhotoSequenceTest, TheEffectScreenCapsEveryNewPhotoRenewsTheIdAndRestarts) {
    media::CaptureDevice::addSimulatedCamera("Front", media::CaptureDevicePosition::front,
                                             gfx::resampled(fixture("astronaut.png"), 3024, 4032));
    // The path says faceIllusion while the road is aiEffect, so the dontCrop check below shows
    // that the camera's framing follows the path and not the road.
    VestiroEventsKeeper::shared().path.set(VestiroPathType::faceIllusion);
    show(EditPhotoSequence::Road::aiEffect);
    choose("Camera");
    EXPECT_FALSE(screen->sequence->cameraVC->viewModel()->dontCrop) << "framed by the current path";
    shoot();
    ASSERT_EQ(screen->restarts, 1);
    auto& edit = VestiroEditKeeper::shared();
    // The square of a 3024-wide frame, capped all the same.
    const auto first = edit.editOrgImg.get();
    ASSERT_TRUE(first);
    // The square alone would be 3024 × 3024, about 9.1 million pixels, so passing this check takes
    // a real reduction.
    EXPECT_LE(first->pixelWidth() * first->pixelHeight(), 1'000'000);
    EXPECT_EQ(edit.image_source.get(), "cam");
    const auto cameraId = edit.imgId.get();
    ASSERT_TRUE(cameraId);

    // A cancelled picker, then a picked one.
    addPhoto(gfx::resampled(fixture("coffee.png"), 1600, 1200));
    choose("Gallery");
    ASSERT_TRUE(picker());
    picker()->cancel();
    // The cancelled picker must be gone before the sheet is presented again from the same screen.
    ASSERT_TRUE(until([&] { return top() == screen; }));
    choose("Gallery");
    picker()->toggle(0);
    ASSERT_TRUE(until([&] { return screen->restarts == 2; }));
    EXPECT_EQ(edit.image_source.get(), "gallery");
    // 1600 × 1200 is 1.92 million pixels; the factor √(1/1.92) ≈ 0.7217 gives 1154.7 × 866.0, cut
    // to whole pixels. 1154 × 866 is 999,364, while 1155 × 866 would pass the million.
    EXPECT_EQ(edit.editOrgImg.get()->size(), (gfx::Size{1154, 866}));
    EXPECT_EQ(edit.firstSelected.get()->size(), (gfx::Size{1154, 866}));
    EXPECT_NE(edit.imgId.get(), cameraId);
    EXPECT_TRUE(screen->crops.empty());

    ASSERT_TRUE(waitForEvents("continueEditGallery", 1));
    EXPECT_EQ(loggedEvents("openEditGallery").size(), 2u);
    EXPECT_EQ(loggedEvents("cancelEditGallery").size(), 1u);
    EXPECT_NE(loggedEvents("continueEditGallery")[0].find("\"numImage\":0"), std::string::npos);
    // Changing a photo logs the EditGallery events; galleryOpen belongs to the flow that starts an
    // editor.
    EXPECT_TRUE(loggedEvents("galleryOpen").empty());
    EXPECT_EQ(calls().calls("recording", "occludeSensitiveView").size(), 2u);
}

TEST_F(EditPhotoSequenceTest, TheIllusionScreenChecksTheFaceAndAnswersItsOwnWarnings) {
    media::CaptureDevice::addSimulatedCamera("Front", media::CaptureDevicePosition::front, fixture("chelsea.png"));
    VestiroEventsKeeper::shared().path.set(VestiroPathType::faceIllusion);
    show(EditPhotoSequence::Road::faceIllusion);
    choose("Camera");
    shoot();
    EXPECT_EQ(warningId(), "noFace");
    ASSERT_TRUE(driver.tap("warningFirstButton"));
    driver.advance(1);
    // The warning hands its own id to the screen, which is how one delegate method can tell
    // several warnings apart.
    EXPECT_EQ(screen->firstButtons, std::vector<std::string>{"noFace"});

    addPhoto(fixture("astronaut.png"));
    choose("Gallery");
    picker()->toggle(0);
    // The face check finishes in the background, so the crop callback is awaited and not expected
    // right after the pick.
    ASSERT_TRUE(until([&] { return !screen->crops.empty(); }));
    EXPECT_EQ(screen->crops[0].pixelWidth(), 512);
    EXPECT_EQ(VestiroEditKeeper::shared().image_source.get(), "gallery");
    // On this road a photo with a face goes to openCrop, and the process is not restarted.
    EXPECT_EQ(screen->restarts, 0);

    ui::Permissions::shared().setStatus(ui::PermissionKind::camera, ui::AuthorizationStatus::denied);
    choose("Camera");
    EXPECT_EQ(warningId(), "cameraNotAllowed");
    ASSERT_TRUE(driver.tap("warningFirstButton"));
    driver.advance(1);
    EXPECT_EQ(screen->firstButtons.back(), "cameraNotAllowed");
}
