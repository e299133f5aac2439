// The AI effect editor's entry as a run reaches it: the bundled settings, the
// local services server program and the application's own wiring (its camera
// prompt, its warnings), up to the first screen of the face-illusion road.

#include "ShellSupport.hpp"

#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "QuorAIEditorFlow/Crop/ProCropVC.hpp"
#include "QuorAIEditorFlow/Flow/FlowHandOver.hpp"
#include "QuorAIEditorFlow/Flow/QuorAIEditorFlow.hpp"
#include "QuorAnalytics/Events/EventManager.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/Launch/PostLaunchHandler.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/Codec.hpp"
#include "media/Capture.hpp"
#include "services/Backend.hpp"
#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Permissions.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/Window.hpp"
#include "ui/controls/Button.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace Pictora;
using namespace std::chrono_literals;

namespace {

// Runs the application with its own delegate, settings and services, and puts shared objects back
// between tests. A test launches first, then sets navigation, on which top(), until() conditions
// and tapAlert() rely.
class AIEditorFlowRoadTest : public shelltest::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Each folder variable points into the test's own directory, so the run neither reads nor
        // changes the user's data. The base SetUp comes first, as dir_ belongs to it.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            setenv(name, (dir_ / name).c_str(), 1);
        // With the machine's cameras off, the outcome does not depend on the hardware: the flow
        // meets just the simulated camera that the test adds.
        media::CaptureDevice::setSystemDevicesEnabled(false);
        QuorAIEditorFlow::QuorAIEditorFlow::resetShared();
    }
    void TearDown() override {
        QuorAIEditorFlow::QuorAIEditorFlow::resetShared();
        media::CaptureDevice::removeSimulatedCameras();
        media::CaptureDevice::setSystemDevicesEnabled(true);
        // The delegate is released first and the pending work then run to its end, while the
        // shared objects that work may use still exist. Resetting them earlier could let a late
        // callback create them anew and carry state into the next test.
        delegate_.reset();
        clock.runUntilIdle();
        QuorAnalytics::AnalyticsManager::resetShared();
        QuorAnalytics::PostLaunchHandler::resetShared();
        QuorAnalytics::RemoteConfigManager::resetShared();
        QuorAnalytics::EventManager::resetShared();
        services::Backend::reset();
        unregisterMainStoryboard();
        ShellTest::TearDown();
        // Done last, so that the teardown above still works in the test's folders. The variables
        // are removed, not put back to earlier values.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            unsetenv(name);
    }

    // Keeps the bundled settings apart from the server address, writes them to a file of the
    // test's own and loads that through the application's usual path. The ASSERTs end this helper
    // alone, not the test that called it.
    void launchWithBundledSettings(const std::string& server) {
        std::ifstream bundled(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/settings.json");
        auto json = core::parseJson(std::string(std::istreambuf_iterator<char>(bundled), {}));
        ASSERT_TRUE(json);
        (*json)["server"] = server;
        auto file = dir_ / "settings.json";
        std::ofstream(file) << json->dump(2);
        setenv("PICTORA_CONFIG", file.c_str(), 1);
        auto settings = Settings::load();
        // Cleared before the result is checked, so a failed load does not leave the variable set
        // for later tests.
        unsetenv("PICTORA_CONFIG");
        ASSERT_TRUE(settings) << settings.error();
        // Settings are made current and applied before the delegate is built, since the launch
        // that follows depends on them.
        Settings::setCurrent(*settings);
        settings->apply();

        delegate_ = makeApplicationDelegate(*settings);
        ui::Application::shared().setDelegate(delegate_);
        // Follows the order of a real start: inactive, window, didFinishLaunching, then active.
        // The window has to be there before the launch call, and the launch error is checked
        // before activation.
        core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::inactive);
        delegate_->window = ui::Window::make(ui::Screen::main().bounds());
        delegate_->didFinishLaunching();
        ASSERT_FALSE(delegate_->launchError()) << *delegate_->launchError();
        core::lifecycle::becomeActive();
        // Start-up operations finish some time after the launch call, so the helper waits up to 20
        // s for them; a test thus begins with analytics and remote settings done.
        ASSERT_TRUE(clock.runUntil(
            [] { return QuorAnalytics::AnalyticsManager::shared().isStartupOperationsCompleted(); }, 20s));
    }

    std::shared_ptr<ui::ViewController> top() const { return QuorUtils::topViewController(navigation); }
    // Each check also moves the clock by 0.1, so animations and timers progress while the test
    // waits for work that is not driven by the clock. Gives false if the condition is not met
    // within 30 s.
    bool until(const std::function<bool()>& done) {
        return clock.runUntil([&] {
            clock.advance(0.1);
            return done();
        }, 30s);
    }
    void tapAlert(const std::string& title) {
        std::shared_ptr<ui::AlertController> alert;
        // The assignment inside the condition keeps the alert that was found, so the one tapped
        // below is the one that ended the wait.
        ASSERT_TRUE(until([&] { return (alert = std::dynamic_pointer_cast<ui::AlertController>(top())) != nullptr; }));
        auto button = alert->buttonFor(title);
        ASSERT_TRUE(button) << title;
        button->sendActions(ui::ControlEvent::touchUpInside);
        // Lets the alert close before returning; otherwise a second tapAlert could find the same
        // alert still on top.
        clock.advance(1);
    }

    // Held by the fixture for the whole test and released in TearDown before the shared objects
    // are reset.
    std::shared_ptr<AppDelegate> delegate_;
    std::shared_ptr<ui::NavigationController> navigation;
};

} // namespace

TEST_F(AIEditorFlowRoadTest, AFaceIllusionCameraPhotoIsAskedForCheckedAndPushedToTheCrop) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    launchWithBundledSettings(server.address);
    auto portrait = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    ASSERT_TRUE(portrait);
    // A tall frame with the portrait across the middle, where the square is.
    gfx::Bitmap frame(780, 1688, gfx::PixelLayout::bgra8Premultiplied);
    {
        // The inner block ends the canvas before the frame is moved into the camera's image below.
        gfx::Canvas canvas(frame);
        canvas.setFillColor(gfx::Color::white(0.85));
        canvas.fillRect({0, 0, 780, 1688});
        // The portrait fills the full width of 780 and runs from y = 420 to 1200, with light grey
        // above and below. Moving it would change what the square crop contains.
        canvas.drawImage(*portrait, {0, 420, 780, 780});
    }
    // Added before the flow starts, so that a front camera is there when the camera screen looks
    // for one.
    media::CaptureDevice::addSimulatedCamera("Front", media::CaptureDevicePosition::front, gfx::Image(std::move(frame)));

    // The dashboard's place: a screen in a navigation stack.
    navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    delegate_->window->setRootViewController(navigation);
    delegate_->window->makeKeyAndVisible();
    QuorVestiroCore::VestiroDeeplink link;
    link.path = QuorVestiroCore::VestiroPathType::faceIllusion;
    // The flow starts from the screen on top of the stack, as it would from a deep link, and has
    // to present its source question there.
    QuorAIEditorFlow::QuorAIEditorFlow::shared()->start(link, navigation->topViewController());

    tapAlert("Camera");
    // The application's own camera question.
    tapAlert("OK");
    // Shows that the answer to the application's question reached the permission store, not merely
    // that the alert closed.
    EXPECT_EQ(ui::Permissions::shared().status(ui::PermissionKind::camera), ui::AuthorizationStatus::authorized);
    auto camera = QuorAIEditorFlow::QuorAIEditorFlow::shared()->cameraVC;
    ASSERT_TRUE(camera);
    // Being on top is not enough: a photo needs a frame, so the wait also covers the first one
    // delivered. On failure the message shows the top screen and whether the session runs, or -1
    // without a session.
    ASSERT_TRUE(until([&] { return top() == camera && !camera->captureSession->latestFrame().empty(); }))
        << top()->className() << " " << (camera->captureSession ? camera->captureSession->isRunning() : -1);
    camera->btnTakePhoto.lock()->sendActions(ui::ControlEvent::touchUpInside);
    // The camera is shown over the stack and not pushed on it, so a second controller means that
    // the photo was accepted and the crop screen has arrived.
    ASSERT_TRUE(until([&] { return navigation->viewControllers().size() == 2; })) << top()->className();

    auto crop = std::dynamic_pointer_cast<QuorAIEditorFlow::ProCropVC>(navigation->topViewController());
    ASSERT_TRUE(crop);
    // The crop screen holds its data through a base type; the cast proves that the flow handed
    // over the crop's own kind, with the photo in it.
    auto data = std::dynamic_pointer_cast<QuorAIEditorFlow::ProCropViewData>(crop->data);
    ASSERT_TRUE(data && data->image);
    // The square under the frame, a face large enough.
    EXPECT_EQ(data->image->pixelWidth(), data->image->pixelHeight());
    // The camera has to stop once the photo is taken, or it would go on running behind the crop
    // screen.
    EXPECT_FALSE(camera->captureSession->isRunning());
    EXPECT_EQ(server.stop(), 0);
}
