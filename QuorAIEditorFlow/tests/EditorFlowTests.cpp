#include "FlowFixture.hpp"

#include "QuorAIEditorFlow/Flow/FlowHandOver.hpp"
#include "QuorAIEditorFlow/Flow/QuorAIEditorFlow.hpp"

#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"

#include <fstream>
#include "ui/testing/ScreenshotAssertions.hpp"
#include "vision/testing/ModelLoadEvents.hpp"

using namespace editorflowtest;
using namespace QuorVestiroCore;
using QuorAIEditorFlow::EditEffectViewData;
using QuorAIEditorFlow::ProCropViewData;
using Flow = QuorAIEditorFlow::QuorAIEditorFlow;

namespace {

// Stand-ins of the screens later work builds, as their scenes give them.
class StandInVM : public VestiroBaseVM {};
// Reports the scene's name as its class name, which lets the tests tell the effect screen from the
// crop, and keeps the view data it was given in the inherited data member.
class StandInScreen : public VestiroBaseVC<StandInVM> {
public:
    explicit StandInScreen(std::string name) : name_(std::move(name)) {}
    std::string className() const override { return name_; }
    void onStateChanged(const ViewState&) override {}

private:
    std::string name_;
};

gfx::Image portrait() {
    return *gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "platform/vision/tests/fixtures/astronaut.png");
}
gfx::Image cat() {
    return *gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "platform/vision/tests/fixtures/chelsea.png");
}

class EditorFlowTest : public FlowTest {
protected:
    // The dashboard is the root of the navigation controller and the screen every normal start is
    // made from, so a pushed screen is the second one on the stack.
    EditorFlowTest() {
        Flow::resetShared();
        // The module's own scenes first, so the stand-ins replace them.
        QuorAIEditorFlow::registerEditorFlowScenesOnce();
        ui::Storyboard::registerScene("AIEffect", "EditEffectVC",
                                      [] { return std::make_shared<StandInScreen>("EditEffectVC"); });
        ui::Storyboard::registerScene("Crop", "ProCropVC", [] { return std::make_shared<StandInScreen>("ProCropVC"); });
        dashboard = std::make_shared<StandInScreen>("Dashboard");
        nav = std::make_shared<ui::NavigationController>(dashboard);
        driver.show(nav);
    }
    ~EditorFlowTest() override {
        // The prompt and the scheme handler a test installs capture its local variables by
        // reference, so they must not outlive it in these shared objects.
        ui::Permissions::shared().setPrompt(nullptr);
        ui::Application::shared().unregisterScheme("app-settings");
        Flow::resetShared();
        ui::Storyboard::unregister("AIEffect");
        ui::Storyboard::unregister("Crop");
    }

    // Starts with a fixed id that can be found again in the router, then gives the sheet a second
    // to finish appearing.
    void start(VestiroPathType path) {
        VestiroDeeplink link;
        link.path = path;
        link.id = "variant-7";
        Flow::shared()->start(link, dashboard);
        driver.advance(1);
    }
    // Searches from the navigation controller: a presented sheet, picker, camera or warning comes
    // first, and with nothing presented the result is the last screen on the stack.
    std::shared_ptr<ui::ViewController> top() const { return QuorUtils::topViewController(nav); }
    std::shared_ptr<ui::AlertController> sheet() const { return std::dynamic_pointer_cast<ui::AlertController>(top()); }
    // Fails when no sheet is on top, so each call needs a start, or a warning's button that brings
    // the sheet back, before it.
    void choose(const std::string& title) {
        auto s = sheet();
        ASSERT_TRUE(s);
        ASSERT_TRUE(driver.tap(*s->buttonFor(title)));
        driver.advance(1);
    }
    std::shared_ptr<QuorWarningVC> warning() const { return std::dynamic_pointer_cast<QuorWarningVC>(top()); }
    std::string warningId() const {
        auto w = warning();
        return w ? w->viewModel()->warningId.value_or("") : "";
    }
    // The camera, shown and running, takes a photo.
    void shoot() {
        // The camera is created by the flow and its session needs time to deliver, so both the
        // pointer and a first frame are awaited before the tap.
        ASSERT_TRUE(waitFor([&] {
            auto camera = Flow::shared()->cameraVC;
            return camera && camera->captureSession && !camera->captureSession->latestFrame().empty();
        }));
        driver.advance(0.5);
        ASSERT_TRUE(driver.tap("btnTakePhoto"));
        driver.advance(1);
    }
    void addPhoto(const std::string& name, const gfx::Image& image) {
        // The name's ending picks the encoder: .png is stored without loss, any other name as JPEG
        // at quality 0.9.
        auto bytes = name.ends_with(".png") ? gfx::encodePNG(image) : gfx::encodeJPEG(image, 0.9);
        ASSERT_TRUE(bytes);
        std::ofstream(library_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        // The shared library is replaced after the file is written, so the picker does not work
        // with one set up before the photo existed.
        photos::PhotoLibrary::resetShared();
        photos::PhotoLibrary::shared().setFolder(library_);
    }
    // Picks the only photo of the picker and waits for the flow to act on it.
    void pickFirst() {
        auto picker = std::dynamic_pointer_cast<photos::PhotoPickerController>(top());
        ASSERT_TRUE(picker);
        ASSERT_FALSE(picker->listedAssets().empty());
        // Toggling one photo is enough to finish the picker. On the face illusion road the face
        // check may still be running when this returns, so those tests go on to wait for a screen
        // or a warning.
        picker->toggle(0);
        ASSERT_TRUE(until([&] { return top() != picker; }));
    }
    // Waits on the manual clock, giving background loads real time as well.
    bool until(const std::function<bool()>& done) {
        for (int i = 0; i < 400; ++i) {
            driver.advance(0.05);
            if (driver.time().runUntil(done, std::chrono::milliseconds(20)))
                return true;
        }
        return false;
    }
    std::shared_ptr<StandInScreen> pushed() const {
        return nav->viewControllers().size() > 1 ? std::dynamic_pointer_cast<StandInScreen>(nav->viewControllers().back())
                                                 : nullptr;
    }

    std::shared_ptr<StandInScreen> dashboard;
    std::shared_ptr<ui::NavigationController> nav;
};

} // namespace

TEST_F(EditorFlowTest, TheSheetOffersCameraGalleryAndCancelAndAStartOutsideANavigationShowsNothing) {
    // This screen sits in no navigation controller, so there is nothing to present on: the path is
    // recorded all the same, but no sheet appears.
    auto lone = std::make_shared<StandInScreen>("Lone");
    VestiroDeeplink link;
    link.path = VestiroPathType::aiEffect;
    Flow::shared()->start(link, lone);
    driver.advance(1);
    EXPECT_EQ(top(), nav->viewControllers().back());
    EXPECT_EQ(VestiroEventsKeeper::shared().path.get(), VestiroPathType::aiEffect);

    start(VestiroPathType::faceIllusion);
    EXPECT_EQ(VestiroDeepLinkRouter::shared().deeplinkParameters.get()->id, "variant-7");
    EXPECT_EQ(VestiroEventsKeeper::shared().path.get(), VestiroPathType::faceIllusion);
    ASSERT_TRUE(sheet());
    EXPECT_EQ(sheet()->preferredStyle(), ui::AlertControllerStyle::actionSheet);
    std::vector<std::string> titles;
    for (const auto& action : sheet()->orderedActions())
        titles.push_back(action->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Camera", "Gallery", "Cancel"}));
    EXPECT_EQ(sheet()->orderedActions().back()->style, ui::AlertActionStyle::cancel);
    driver.settle();
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-editor-source-sheet.png")));

    choose("Cancel");
    EXPECT_EQ(top(), nav->viewControllers().back());
    EXPECT_FALSE(pushed());
    // Opening the sheet does not count as opening the gallery; the event waits for that choice.
    EXPECT_TRUE(loggedEvents("galleryOpen").empty());
}

// Only the face illusion checks the chosen photo for a face: its road starts loading the detector.
TEST_F(EditorFlowTest, TheFaceIllusionRoadStartsLoadingTheFaceDetectorAndTheAIEffectRoadDoesNot) {
    // Has to exist before the first start so that it sees the requests of both roads.
    vision::testing::ModelLoadEvents events;
    start(VestiroPathType::aiEffect);
    EXPECT_EQ(events.requests(), 0);
    choose("Cancel");
    start(VestiroPathType::faceIllusion);
    // The count runs on from the first start, where it was 0, so this one request comes from the
    // face illusion start.
    EXPECT_EQ(events.requests(), 1);
    choose("Cancel");
}

TEST_F(EditorFlowTest, RefusedCameraAccessIsAskedLoggedAndWarnedWithALinkToTheSettings) {
    // With the status undetermined the flow has to ask; the prompt below refuses at once, so the
    // warning is up by the time choose() returns.
    ui::Permissions::shared().setStatus(ui::PermissionKind::camera, ui::AuthorizationStatus::notDetermined);
    int asked = 0;
    ui::Permissions::shared().setPrompt([&](ui::PermissionKind, std::function<void(bool)> answer) {
        ++asked;
        answer(false);
    });
    start(VestiroPathType::aiEffect);
    choose("Camera");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(warningId(), "cameraNotAllowed");
    // Events arrive with a delay, so the last one is awaited before any are counted.
    ASSERT_TRUE(waitForEvents("camAccessAnswer", 1));
    EXPECT_EQ(loggedEvents("camAccessView").size(), 1u);
    auto answers = loggedEvents("camAccessAnswer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find("\"result\":false"), std::string::npos);
    // No camera controller is made when access is refused.
    EXPECT_FALSE(Flow::shared()->cameraVC);

    std::vector<std::string> opened;
    // Catches the link in place of the system, so the test can read which address the warning's
    // button opened.
    ui::Application::shared().registerScheme("app-settings", [&](const core::URL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });
    ASSERT_TRUE(driver.tap("warningFirstButton"));
    driver.advance(1);
    EXPECT_EQ(opened, std::vector<std::string>{"app-settings:"});
    EXPECT_FALSE(pushed());
}

TEST_F(EditorFlowTest, AnAIEffectCameraPhotoIsCappedKeptAndPushedWithoutAProvider) {
    media::CaptureDevice::addSimulatedCamera("Front", media::CaptureDevicePosition::front,
                                             gfx::resampled(portrait(), 3024, 4032));
    start(VestiroPathType::aiEffect);
    choose("Camera");
    auto camera = Flow::shared()->cameraVC;
    ASSERT_TRUE(camera);
    // The effect road takes the whole frame, unlike the face illusion road checked at the end of
    // this test.
    EXPECT_TRUE(camera->viewModel()->dontCrop);
    shoot();

    auto screen = pushed();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->className(), "EditEffectVC");
    EXPECT_TRUE(nav->isNavigationBarHidden());
    auto data = std::dynamic_pointer_cast<EditEffectViewData>(screen->data);
    ASSERT_TRUE(data);
    // A camera photo travels through VestiroEditKeeper, so the view data carries no provider; a
    // gallery photo on the same road does the opposite.
    EXPECT_FALSE(data->itemProvider);
    auto& edit = VestiroEditKeeper::shared();
    ASSERT_TRUE(edit.firstSelected.get());
    // 3024 × 4032 is about 12.2 million pixels; the factor √(1/12.19) ≈ 0.2864 gives 866.0 ×
    // 1154.7, cut to 866 × 1154, which is 999,364 and so within a million.
    EXPECT_EQ(edit.firstSelected.get()->size(), (gfx::Size{866, 1154}));
    EXPECT_EQ(edit.editOrgImg.get()->size(), (gfx::Size{866, 1154}));
    EXPECT_EQ(edit.image_source.get(), "cam");
    EXPECT_TRUE(edit.imgId.get().has_value());

    // A second start reuses the camera with the new road's framing.
    start(VestiroPathType::faceIllusion);
    choose("Camera");
    // The controller is kept between starts, so dontCrop has to be set anew each time or the
    // previous road's framing would stay.
    EXPECT_EQ(Flow::shared()->cameraVC, camera);
    EXPECT_FALSE(camera->viewModel()->dontCrop);
}

TEST_F(EditorFlowTest, AFaceIllusionGalleryPhotoReachesTheCropFullSize) {
    // The portrait in the middle of a 4000 × 3000 photo.
    gfx::Bitmap wide(4000, 3000, gfx::PixelLayout::bgra8Premultiplied);
    {
        // The canvas lives only in this block, so drawing has ended before the bitmap is moved
        // into the image.
        gfx::Canvas canvas(wide);
        canvas.setFillColor(gfx::Color::white(0.9));
        canvas.fillRect({0, 0, 4000, 3000});
        // The square portrait fills the full height from x = 500 to 3500, leaving 500 pixels free
        // on each side.
        canvas.drawImage(portrait(), {500, 0, 3000, 3000});
    }
    addPhoto("portrait.jpg", gfx::Image(std::move(wide)));
    start(VestiroPathType::faceIllusion);
    // Taken before the choice, so the check at the end holds whatever id the shared keeper already
    // has.
    const auto idBefore = VestiroEditKeeper::shared().imgId.get();
    choose("Gallery");
    EXPECT_TRUE(waitForEvents("galleryOpen", 1));
    pickFirst();
    ASSERT_TRUE(until([&] { return pushed() != nullptr; }));
    auto screen = pushed();
    EXPECT_EQ(screen->className(), "ProCropVC");
    auto data = std::dynamic_pointer_cast<ProCropViewData>(screen->data);
    ASSERT_TRUE(data && data->image);
    // All 12 million pixels arrive: the cap of the effect road does not apply before the crop.
    EXPECT_EQ(data->image->pixelWidth(), 4000);
    EXPECT_EQ(data->image->pixelHeight(), 3000);
    EXPECT_EQ(VestiroEditKeeper::shared().image_source.get(), "gallery");
    EXPECT_EQ(VestiroEditKeeper::shared().imgId.get(), idBefore) << "the crop road makes no image id";
}

TEST_F(EditorFlowTest, AnAIEffectGalleryPhotoIsHandedOnAsItsProvider) {
    addPhoto("portrait.jpg", portrait());
    start(VestiroPathType::aiEffect);
    choose("Gallery");
    pickFirst();
    // Needs no further wait: this road has no face check, and the provider is passed on without
    // loading the image first.
    auto screen = pushed();
    ASSERT_TRUE(screen);
    auto data = std::dynamic_pointer_cast<EditEffectViewData>(screen->data);
    ASSERT_TRUE(data && data->itemProvider);
    EXPECT_TRUE(data->itemProvider->canLoadImage());
    EXPECT_EQ(VestiroEditKeeper::shared().image_source.get(), "gallery");
}

TEST_F(EditorFlowTest, ACatFromTheGalleryShowsNoFaceWhoseButtonBringsTheSheetBack) {
    addPhoto("cat.png", cat());
    start(VestiroPathType::faceIllusion);
    choose("Gallery");
    pickFirst();
    ASSERT_TRUE(until([&] { return warning() != nullptr; }));
    EXPECT_EQ(warningId(), "noFace");
    // The flow is the delegate of a gallery warning, so the button's answer returns to it and it
    // can offer the sheet again.
    EXPECT_EQ(warning()->delegate.lock(), Flow::shared());
    ASSERT_TRUE(driver.tap("warningFirstButton"));
    driver.advance(1);
    EXPECT_TRUE(sheet());
    EXPECT_FALSE(pushed());
}

// The warning of a face check whose detector failed asks for a photo again, as noFace does.
TEST_F(EditorFlowTest, AFailedFaceChecksWarningBringsTheSheetBack) {
    start(VestiroPathType::faceIllusion);
    choose("Cancel");
    ASSERT_FALSE(sheet());
    // Calls the delegate method directly with the warning's id, which is what the flow decides by:
    // cameraNotAllowed opens the settings, while noFace and somethingWrong ask for a photo again.
    Flow::shared()->firstButtonClicked(std::string(rawValue(QuorWarning::somethingWrong)));
    driver.advance(1);
    EXPECT_TRUE(sheet());
}

TEST_F(EditorFlowTest, ACatFromTheCameraShowsNoFaceThatOnlyCloses) {
    media::CaptureDevice::addSimulatedCamera("Front", media::CaptureDevicePosition::front, cat());
    start(VestiroPathType::faceIllusion);
    choose("Camera");
    shoot();
    ASSERT_TRUE(warning());
    EXPECT_EQ(warningId(), "noFace");
    // Without a delegate nobody hears the button, so the warning just closes and the dashboard is
    // back on top, with no sheet.
    EXPECT_FALSE(warning()->delegate.lock());
    ASSERT_TRUE(driver.tap("warningFirstButton"));
    driver.advance(1);
    EXPECT_EQ(top(), nav->viewControllers().back());
    EXPECT_FALSE(pushed());
}

TEST_F(EditorFlowTest, ACancelledPickerLogsNothingMoreAndPushesNothing) {
    addPhoto("portrait.jpg", portrait());
    start(VestiroPathType::aiEffect);
    choose("Gallery");
    auto picker = std::dynamic_pointer_cast<photos::PhotoPickerController>(top());
    ASSERT_TRUE(picker);
    // The flow holds on to the picker it presented while that is on screen.
    EXPECT_EQ(Flow::shared()->pickerController, picker);
    picker->cancel();
    driver.advance(1);
    EXPECT_EQ(top(), nav->viewControllers().back());
    EXPECT_FALSE(pushed());
    EXPECT_TRUE(waitForEvents("galleryOpen", 1));
    // The one event comes from opening the gallery; cancelling adds none.
    EXPECT_EQ(loggedEvents("galleryOpen").size(), 1u);
    // The source is written only once a photo has been chosen, so a cancelled picker leaves it
    // unset.
    EXPECT_FALSE(VestiroEditKeeper::shared().image_source.get());
}
