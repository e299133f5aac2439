// An AI effect as a run makes it: the bundled settings, the local services
// server program and the application's wiring, from a tapped AI effect
// through the camera to the effect screen's result and the result screen's
// 4K save.

#include "RoadSupport.hpp"

#include "QuorAIEditorFlow/EffectScreen/EditEffectVC.hpp"
#include "QuorAIEditorFlow/Flow/QuorAIEditorFlow.hpp"
#include "QuorAIEditorFlow/Result/ShareEffectVC.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/Codec.hpp"
#include "media/Capture.hpp"
#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Runs one AI effect from the flow's start to a 4K file in the photo library, with a simulated
// front camera in place of hardware and a devserver answering the requests. The flow object and
// the edit keeper are process-wide, so both are reset before and after the test, and the screens
// are reached either through the flow or by casting the navigation's top controller. Waiting goes
// through a helper that moves the test clock, and each step waits for its screen before tapping.
// The views are weak pointers, locked at the moment of use.
class AIEffectScreensRoadTest : public roadtest::RoadTest {
protected:
    void SetUp() override {
        RoadTest::SetUp();
        // With the machine's own devices off, the camera added later in the test does not compete
        // with real hardware. TearDown turns them on again for tests that follow.
        media::CaptureDevice::setSystemDevicesEnabled(false);
        QuorAIEditorFlow::QuorAIEditorFlow::resetShared();
        QuorVestiroCore::VestiroEditKeeper::shared().reset();
    }
    void TearDown() override {
        QuorAIEditorFlow::QuorAIEditorFlow::resetShared();
        QuorVestiroCore::VestiroEditKeeper::shared().reset();
        media::CaptureDevice::removeSimulatedCameras();
        media::CaptureDevice::setSystemDevicesEnabled(true);
        // A test that stops before launching has no delegate or window, hence the guard. Taking
        // the root controller away lets the window release its screens before the clock is
        // drained.
        if (delegate_ && delegate_->window)
            delegate_->window->setRootViewController(nullptr);
        // Work still queued by the released screens runs here, while the base fixture is still set
        // up.
        clock.runUntilIdle();
        RoadTest::TearDown();
    }

    std::shared_ptr<ui::ViewController> top() const { return QuorUtils::topViewController(navigation); }
    // The clock moves 0.05 s before each look at the condition, so timers and animations it
    // depends on progress during the wait. Callers assert the result, as a timeout alone does not
    // fail the test.
    bool until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        return clock.runUntil([&] {
            clock.advance(0.05);
            return done();
        }, limit);
    }
    // A failed ASSERT in here leaves this helper but not the calling test, which goes on to its
    // own next assertion.
    void tapAlert(const std::string& title) {
        std::shared_ptr<ui::AlertController> alert;
        ASSERT_TRUE(until([&] { return (alert = std::dynamic_pointer_cast<ui::AlertController>(top())) != nullptr; }));
        auto button = alert->buttonFor(title);
        ASSERT_TRUE(button) << title;
        button->sendActions(ui::ControlEvent::touchUpInside);
        // A second for the answered alert to go away; otherwise the next call could take it for
        // the new one and look for its button there.
        clock.advance(1);
    }

    std::shared_ptr<ui::NavigationController> navigation;
};

TEST_F(AIEffectScreensRoadTest, ACameraPhotoBecomesAStylisedResultSavedIn4K) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    launch(startWithBundledSettings(server.address));
    auto portrait = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    ASSERT_TRUE(portrait);
    // A portrait frame: the square picture covers rows 420 to 1200, with light grey above it and
    // 488 rows of grey below.
    gfx::Bitmap frame(780, 1688, gfx::PixelLayout::bgra8Premultiplied);
    {
        // The canvas draws into the bitmap by reference, so its scope ends before the bitmap is
        // moved into the camera's image.
        gfx::Canvas canvas(frame);
        canvas.setFillColor(gfx::Color::white(0.85));
        canvas.fillRect({0, 0, 780, 1688});
        canvas.drawImage(*portrait, {0, 420, 780, 780});
    }
    media::CaptureDevice::addSimulatedCamera("Front", media::CaptureDevicePosition::front, gfx::Image(std::move(frame)));
    // Permission to add photos is stored beforehand, so the save at the end does not depend on
    // answering a permission prompt.
    core::UserDefaults::standard().set("photos.authorization.addOnly",
                                       core::PlistValue(static_cast<std::int64_t>(photos::AuthorizationStatus::authorized)));

    // The dashboard's place: a screen in a navigation stack.
    navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    delegate_->window->setRootViewController(navigation);
    delegate_->window->makeKeyAndVisible();
    QuorVestiroCore::VestiroDeeplink link;
    link.path = QuorVestiroCore::VestiroPathType::aiEffect;
    QuorAIEditorFlow::QuorAIEditorFlow::shared()->start(link, navigation->topViewController());
    tapAlert("Camera");
    tapAlert("OK");
    auto camera = QuorAIEditorFlow::QuorAIEditorFlow::shared()->cameraVC;
    ASSERT_TRUE(camera);
    // Being on top is not enough: the shutter is tapped once the session has delivered a frame to
    // take.
    ASSERT_TRUE(until([&] { return top() == camera && !camera->captureSession->latestFrame().empty(); }));
    camera->btnTakePhoto.lock()->sendActions(ui::ControlEvent::touchUpInside);

    std::shared_ptr<QuorAIEditorFlow::EditEffectVC> effect;
    ASSERT_TRUE(until([&] {
        return (effect = std::dynamic_pointer_cast<QuorAIEditorFlow::EditEffectVC>(navigation->topViewController())) != nullptr;
    }));
    // The result counts as ready when the main view shows, Save takes taps and the busy indicator
    // is gone. The longer limit leaves room for the upload and the effect job, and a failure
    // prints how many effects were offered.
    ASSERT_TRUE(until([&] {
        return !effect->mainView.lock()->isHidden() && effect->btnSave.lock()->isUserInteractionEnabled() &&
               effect->hudIndicatorMainView.lock()->isHidden();
    }, 180s)) << effect->viewModel()->effects.size();
    EXPECT_FALSE(effect->imgView.lock()->image().empty());

    effect->btnSave.lock()->sendActions(ui::ControlEvent::touchUpInside);
    std::shared_ptr<QuorAIEditorFlow::ShareEffectVC> result;
    ASSERT_TRUE(until([&] {
        return (result = std::dynamic_pointer_cast<QuorAIEditorFlow::ShareEffectVC>(navigation->topViewController())) != nullptr;
    }));
    ASSERT_TRUE(until([&] { return !result->imageView.lock()->image().empty(); }));
    result->btnSaveIn4k.lock()->sendActions(ui::ControlEvent::touchUpInside);
    // The flag turns true after the upscale and the save, so this wait also gets the longer limit.
    ASSERT_TRUE(until([&] { return result->imageSaved; }, 180s));
    EXPECT_TRUE(result->isSuperRes);
    auto saved = photos::PhotoLibrary::shared().pickerImageAssets();
    ASSERT_EQ(saved.size(), 1u);
    // The longer side is measured, so the check holds for upright and wide results alike.
    EXPECT_EQ(std::max(saved[0].pixelWidth, saved[0].pixelHeight), 3840);
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
