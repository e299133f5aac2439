// The face-illusion screen against the local AI platform on the manual
// clock: arrival and the first result, the custom prompt through the bar, a
// refused prompt, re-cropping, a new photo from the picker, leaving through
// the discard warning and the cancel button.

#include "CropFixture.hpp"

#include "QuorAIEditorFlow/Illusion/EditIllusionVC.hpp"
#include "QuorAIEditorFlow/Share/ShareEffectVM.hpp"
#include "QuorAIEditorFlow/tests/JobFixture.hpp"

#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include "QuorUtils/UI/ViewHelpers.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/TextView.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include "ui/testing/ScreenshotAssertions.hpp"

using namespace editorflowtest;
using namespace QuorAIEditorFlow;
using QuorAIEditorFlow::testing::kServerWork;
using QuorVestiroCore::VestiroEditKeeper;
using Json = nlohmann::json;
using QuorAIEditorFlow::testing::kApplyPath;
using QuorAIEditorFlow::testing::kSignedUrlPath;

namespace {

// Takes the place of the share screen: it bears the class name ShareEffectVC and is registered
// under that name in the Share storyboard, so saving pushes it. It draws nothing and ignores state
// changes; the test reads only the data handed to it.
class ShareStandInVM : public QuorVestiroCore::VestiroBaseVM {};
class ShareStandIn : public QuorVestiroCore::VestiroBaseVC<ShareStandInVM> {
public:
    std::string className() const override { return "ShareEffectVC"; }
    void onStateChanged(const QuorVestiroCore::ViewState&) override {}
};

// Runs the illusion screen against a gateway and a platform registered on the fixture's own
// server. A test calls arrive() first, since screen is null until then, and mostly resultShown()
// next. Two clocks are in play: animations and timers follow the manual clock, while the server
// works in real time, which is what serverUntil() bridges.
class IllusionScreenTest : public CropFlowTest {
protected:
    IllusionScreenTest() {
        using namespace QuorAIEditorFlow::testing;
        // The provider, the hosts, the network object and the storyboard scene are process-wide,
        // so whatever is set here has to be undone in the destructor, or it would leak into the
        // next test.
        net::setInterfaceProvider(std::make_shared<OneInterfaceUp>());
        devserver::AIGatewayOptions gatewayOptions;
        // The same key goes to the gateway, the platform, the hosts and the network settings, so
        // all four must be changed together.
        gatewayOptions.apiKey = kGatewayKey;
        gateway_ = std::make_shared<devserver::AIGatewayService>(gatewayOptions);
        server_->registerService(gateway_);
        devserver::AIPlatformOptions options;
        options.platformKey = kPlatformKey;
        options.gatewayKey = kGatewayKey;
        platform_ = std::make_shared<devserver::AIPlatformService>(
            *server_, options, [gateway = gateway_](const std::string& channel, const nlohmann::json& event) {
                gateway->publish(channel, event);
            });
        server_->registerService(platform_);
        // Filled by position: three addresses, then the platform key, then the gateway key.
        // Swapping the two keys would still compile.
        QuorVestiroCore::AIServiceHosts::setCurrent({server_->url("/ai/platform"), server_->url("/ai/superres"),
                                                     server_->url("/ai/events"), kPlatformKey, kGatewayKey});
        QuorVestiroCore::VuvaviSettings settings;
        settings.mainEndpoint = server_->url("/ai/gateway/graphql");
        settings.realtimeEndpoint = server_->wsUrl("/ai/gateway/graphql/realtime");
        settings.hostValue = "127.0.0.1:" + std::to_string(server_->port());
        settings.authValue = kGatewayKey;
        QuorVestiroCore::VuvaviNetwork::setShared(std::make_shared<QuorVestiroCore::VuvaviNetwork>(settings));
        // This puts the custom prompt at index 0 of the effect list and shifts the illusions by
        // one: spiral_sunset is at 1 and checkers_classic at 2. The indices passed to tapEffect()
        // depend on it.
        QuorVestiroCore::VestiroSessionKeeper::shared().custom_prompt_config.set(
            QuorVestiroCore::IllusionCustomPrompt{true, "custom_prompt", "custom_prompt_default"});
        // The photo has to be in the keeper before arrive(), because the screen starts its job on
        // arrival without being handed a picture.
        auto& edit = VestiroEditKeeper::shared();
        edit.editOrgImg.set(portrait());
        edit.firstSelected.set(portrait());
        ui::Storyboard::registerScene("Share", "ShareEffectVC", [] { return std::make_shared<ShareStandIn>(); });
    }
    // The order matters. The job is cancelled first, then the window lets go of the screen and
    // pending work is drained, and only then is the last reference dropped. The server and the
    // global settings go last, so that nothing still running finds them gone. The screen may be
    // null if a test ended before arrive() created it.
    ~IllusionScreenTest() override {
        if (screen)
            screen->viewModel()->cancelApply();
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
        screen.reset();
        ui::Storyboard::unregister("Share");
        server_->stop();
        net::setInterfaceProvider(nullptr);
        QuorVestiroCore::VuvaviNetwork::setShared(nullptr);
        QuorVestiroCore::AIServiceHosts::setCurrent({});
    }

    // An empty controller lies under the screen, so that going back has somewhere to pop to. The
    // half second on the manual clock covers the animated push. The return type must stay void,
    // because ASSERT_TRUE returns without a value.
    void arrive() {
        nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        nav->setNavigationBarHidden(true, false);
        driver.show(nav);
        screen = std::dynamic_pointer_cast<EditIllusionVC>(ui::Storyboard::instantiate("FaceIllusion", "EditIllusionVC"));
        ASSERT_TRUE(screen);
        nav->pushViewController(screen, true);
        driver.advance(0.5);
    }
    // Waits in real time for the server, turning the manual clock a little.
    bool serverUntil(const std::function<bool()>& done) {
        // The deadline is in real time, as the manual clock would not limit a wait for the server.
        // Each round gives the condition up to 20 ms and then moves the manual clock by 10 ms, so
        // fifty rounds move the screen's timers by half a second. On a timeout it just returns
        // false, which is why callers wrap it in ASSERT_TRUE.
        const auto end = std::chrono::steady_clock::now() + kServerWork;
        while (std::chrono::steady_clock::now() < end) {
            if (driver.time().runUntil(done, std::chrono::milliseconds(20)))
                return true;
            driver.advance(0.01);
        }
        return false;
    }
    // All four conditions are needed together: the overlay is also hidden after a cancel or a
    // refused prompt. An earlier result still on screen can meet them too, so after a tap the
    // tests first wait for the new request or the new selection.
    bool resultShown() {
        return serverUntil([&] {
            auto image = screen->imgView.lock();
            auto area = screen->mainView.lock();
            return area && !area->isHidden() && image && !image->image().empty() &&
                   screen->btnSave.lock()->isUserInteractionEnabled() &&
                   screen->hudIndicatorMainView.lock()->isHidden();
        });
    }
    // Matches the path exactly and returns copies, so a count taken before an action stays a fixed
    // baseline while the server receives more. Tests take back() as the latest request.
    std::vector<devserver::Request> requestsTo(const std::string& path) const {
        std::vector<devserver::Request> found;
        for (const auto& r : server_->requests())
            if (r.path == path)
                found.push_back(r);
        return found;
    }
    std::shared_ptr<ui::ViewController> top() const { return QuorUtils::topViewController(nav); }
    // Gives an empty string both when the top controller is no warning and when the warning has no
    // id, so comparing with "" checks that no identified warning is up.
    std::string warningId() const {
        auto w = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(top());
        return w ? w->viewModel()->warningId.value_or("") : "";
    }
    // An event without an itemId gives an empty string, while text that is not JSON makes the
    // parser throw.
    std::string itemIdOf(const std::string& params) const { return Json::parse(params).value("itemId", ""); }
    // The index is the position in the view model's effects, with 0 for the custom prompt. The
    // layout is settled before the search, and a cell that can't be found gives false instead of a
    // tap.
    bool tapEffect(int index) {
        driver.settle();
        auto cell = driver.find("effect." + std::to_string(index));
        return cell && driver.tap(*cell);
    }

    std::shared_ptr<devserver::AIGatewayService> gateway_;
    std::shared_ptr<devserver::AIPlatformService> platform_;
    std::shared_ptr<ui::NavigationController> nav;
    // Owned by the test as well as by the navigation stack, so the view model and the timer can
    // still be read after the screen has been popped.
    std::shared_ptr<EditIllusionVC> screen;
};

} // namespace

TEST_F(IllusionScreenTest, ArrivalAppliesAnIllusionShowsTheResultAndSaveHandsItOn) {
    arrive();
    auto& vm = *screen->viewModel();
    // The overlay is up from the start, the result hidden, save off.
    EXPECT_FALSE(screen->hudIndicatorMainView.lock()->isHidden());
    EXPECT_TRUE(screen->mainView.lock()->isHidden());
    EXPECT_FALSE(screen->btnSave.lock()->isUserInteractionEnabled());
    ASSERT_TRUE(resultShown());
    // Logged events are read right after this, so they have to be flushed first.
    flushEvents();
    ASSERT_EQ(vm.effects.size(), 5u);
    EXPECT_EQ(vm.effects[0].id, "custom_prompt");
    // Without a prompt of the user's own the first illusion is applied.
    EXPECT_EQ(vm.tappedIndex, 1);
    EXPECT_EQ(vm.selectedIndex, 1);
    EXPECT_EQ(Json::parse(requestsTo(kApplyPath).at(0).body)["variant_id"], "spiral_sunset");
    EXPECT_TRUE(screen->errorImgView.lock()->isHidden());
    // The progress bar is full when its width constraint equals the width of its container.
    EXPECT_DOUBLE_EQ(screen->cartoonProgressWidthConstraint, screen->viewProgressContainer.lock()->frame().width());
    EXPECT_EQ(VestiroEditKeeper::shared().itemIds.get(), std::vector<std::string>{"spiral_sunset"});
    EXPECT_EQ(loggedEvents("app_edit").size(), 1u);
    EXPECT_EQ(loggedEvents("editOpen").size(), 1u);
    ASSERT_EQ(loggedEvents("editItemClicked").size(), 1u);
    EXPECT_EQ(itemIdOf(loggedEvents("editItemClicked")[0]), "spiral_sunset");
    ASSERT_EQ(loggedEvents("creationFinished").size(), 1u);
    EXPECT_EQ(Json::parse(loggedEvents("creationFinished")[0]).value("result", ""), "ok");

    driver.advance(1);   // the result has faded in
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-illusion.png")));

    // The compare hint goes for good with the first press.
    ASSERT_TRUE(ui::testing::Driver::isVisible(*screen->viewTapInfoContainer.lock()));
    // By the end of the half-second press the result is back on screen, which the check of
    // mainView below confirms.
    ASSERT_TRUE(driver.longPress(*screen->mainView.lock(), 0.5));
    EXPECT_FALSE(ui::testing::Driver::isVisible(*screen->viewTapInfoContainer.lock()));
    EXPECT_TRUE(QuorVestiroCore::VestiroSessionKeeper::shared().tapInfoSeen.get());
    EXPECT_TRUE(ui::testing::Driver::isVisible(*screen->mainView.lock()));

    ASSERT_TRUE(driver.tap(*screen->btnSave.lock()));
    driver.advance(1);
    auto share = std::dynamic_pointer_cast<ShareStandIn>(nav->topViewController());
    ASSERT_TRUE(share);
    auto data = std::dynamic_pointer_cast<ShareEffectVMData>(share->data);
    ASSERT_TRUE(data);
    // Results are kept by effect index, so 1 is the spiral that was applied on arrival.
    EXPECT_EQ(data->urlStr, vm.effectResults.at(1));
    // The effect and the item are different ids: "spiral" names the effect, "spiral_sunset" the
    // variant that was sent as variant_id.
    EXPECT_EQ(data->effectId, "spiral");
    EXPECT_EQ(data->itemId, "spiral_sunset");
    EXPECT_EQ(data->corrId, vm.aiEffectResponse->data.correlation_id);
    // The size on screen, not the picture's.
    EXPECT_DOUBLE_EQ(data->width, screen->imgView.lock()->bounds().width());
    EXPECT_DOUBLE_EQ(data->height, screen->imgView.lock()->bounds().height());
    ASSERT_TRUE(waitForEvents("editApply", 1));
    EXPECT_EQ(itemIdOf(loggedEvents("editApply").at(0)), "spiral_sunset");
}

TEST_F(IllusionScreenTest, TheCustomItemOpensTheBarAndSendingAppliesThePrompt) {
    arrive();
    ASSERT_TRUE(resultShown());
    // Arrival has already sent an apply of its own, so later checks compare with this count and
    // not with zero.
    const auto applies = requestsTo(kApplyPath).size();
    ASSERT_TRUE(tapEffect(0));
    driver.advance(0.1);
    auto bar = screen->keyboardView();
    // The bar is docked to the window as an accessory view, so the window is asked whether it is
    // open.
    EXPECT_EQ(driver.window()->dockedAccessoryView(), bar);
    EXPECT_TRUE(bar->inputTextView.lock()->isFirstResponder());
    EXPECT_TRUE(ui::testing::Driver::isVisible(*screen->disabledScreenView.lock()));
    EXPECT_FALSE(bar->placeholderLabel.lock()->isHidden());
    EXPECT_EQ(textOf(bar->numberOfLabel), "0 / 150");
    EXPECT_EQ(requestsTo(kApplyPath).size(), applies) << "no job on the tap";

    driver.typeText("a spiral staircase");
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-illusion-prompt.png")));
    ASSERT_TRUE(driver.tap(*bar->sendButton));
    EXPECT_FALSE(driver.window()->dockedAccessoryView());
    EXPECT_FALSE(ui::testing::Driver::isVisible(*screen->disabledScreenView.lock()));
    EXPECT_EQ(screen->viewModel()->customPrompt, "a spiral staircase");
    ASSERT_TRUE(serverUntil([&] { return requestsTo(kApplyPath).size() == applies + 1; }));
    EXPECT_EQ(Json::parse(requestsTo(kApplyPath).back().body)["prompt"], "a spiral staircase");
    ASSERT_TRUE(waitForEvents("keyboardDone", 1));
    EXPECT_EQ(Json::parse(loggedEvents("keyboardDone").at(0)).value("prompt", ""), "a spiral staircase");
    // The selection moves to the custom item before the result is checked, because the spiral's
    // earlier result could satisfy resultShown() by itself.
    ASSERT_TRUE(serverUntil([&] { return screen->viewModel()->selectedIndex == 0; }));
    ASSERT_TRUE(resultShown());

    // Opening it again brings the sent prompt back.
    ASSERT_TRUE(tapEffect(0));
    driver.advance(0.1);
    EXPECT_EQ(bar->inputTextView.lock()->text(), "a spiral staircase");
    EXPECT_TRUE(bar->placeholderLabel.lock()->isHidden());
    // The counter follows the restored text: "a spiral staircase" has 18 characters, spaces
    // included.
    EXPECT_EQ(textOf(bar->numberOfLabel), "18 / 150");
    // The dimming closes it without sending.
    driver.tap(gfx::Point{20, 120});
    EXPECT_FALSE(driver.window()->dockedAccessoryView());
    // Still the one event from the send above, so closing by the dimming logged no second one.
    EXPECT_EQ(loggedEvents("keyboardDone").size(), 1u);
}

// Escape closes the bar with its dimming, so the next click reaches what it is on.
TEST_F(IllusionScreenTest, EscapeClosesTheBarAndItsDimmingAndTheNextClickCounts) {
    arrive();
    ASSERT_TRUE(resultShown());
    ASSERT_TRUE(tapEffect(0));
    driver.advance(0.1);
    auto bar = screen->keyboardView();
    ASSERT_EQ(driver.window()->dockedAccessoryView(), bar);
    driver.typeText("a cat");
    // A true return means the key press was taken by something, here the bar.
    EXPECT_TRUE(driver.pressKey(ui::KeyCode::escape));
    EXPECT_FALSE(driver.window()->dockedAccessoryView());
    EXPECT_FALSE(ui::testing::Driver::isVisible(*screen->disabledScreenView.lock())) << "the dimming stayed";
    ASSERT_TRUE(tapEffect(0));
    driver.advance(0.1);
    EXPECT_EQ(driver.window()->dockedAccessoryView(), bar) << "the click after Escape went to the dimming";
    // The bar is refilled from the last prompt sent, not from the last text typed. Nothing has
    // been sent in this test, so it opens empty.
    EXPECT_EQ(bar->inputTextView.lock()->text(), "") << "the unsent prompt came back";
}

TEST_F(IllusionScreenTest, TheBarSendsNoBlankPrompt) {
    arrive();
    ASSERT_TRUE(resultShown());
    const auto applies = requestsTo(kApplyPath).size();
    auto bar = screen->keyboardView();
    // Both lambdas must return void, because the ASSERT macros leave the enclosing function with a
    // plain return. Here that is the lambda, not the test.
    auto openBar = [&] {
        ASSERT_TRUE(tapEffect(0));
        driver.advance(0.1);
        ASSERT_EQ(driver.window()->dockedAccessoryView(), bar);
    };
    auto closeBar = [&] {
        driver.tap(gfx::Point{20, 120});
        ASSERT_FALSE(driver.window()->dockedAccessoryView());
    };
    // Opened empty: send is off, and a tap on it sends nothing.
    openBar();
    EXPECT_FALSE(bar->sendButton->isEnabled());
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-illusion-prompt-empty.png")));
    // The return value is left unchecked on purpose: what matters is that no request and no event
    // follow, which the counts at the end of the test prove.
    driver.tap(*bar->sendButton);
    // White space alone is no prompt either.
    driver.typeText("   ");
    EXPECT_FALSE(bar->sendButton->isEnabled());
    driver.tap(*bar->sendButton);
    // The test doesn't settle whether a tap on the disabled button leaves the bar open, so it
    // closes the bar only if it is still docked. The same goes for opening it again further down.
    if (driver.window()->dockedAccessoryView())
        closeBar();
    // Typed, then closed unsent: it opens empty again, with send off again.
    openBar();
    driver.typeText("a cat");
    EXPECT_TRUE(bar->sendButton->isEnabled());
    closeBar();
    openBar();
    EXPECT_EQ(bar->inputTextView.lock()->text(), "");
    EXPECT_FALSE(bar->sendButton->isEnabled());
    driver.tap(*bar->sendButton);

    // A written prompt goes out, and it is the only apply since the result.
    if (!driver.window()->dockedAccessoryView())
        openBar();
    driver.typeText("a spiral staircase");
    ASSERT_TRUE(driver.tap(*bar->sendButton));
    // Waits for more than the baseline and not for exactly one more, so that a stray apply ends
    // the wait as well and is then caught by the exact count below.
    ASSERT_TRUE(serverUntil([&] { return requestsTo(kApplyPath).size() > applies; }));
    ASSERT_TRUE(resultShown());
    const auto sent = requestsTo(kApplyPath);
    ASSERT_EQ(sent.size(), applies + 1);
    EXPECT_EQ(Json::parse(sent.back().body)["prompt"], "a spiral staircase");
    ASSERT_TRUE(waitForEvents("keyboardDone", 1));
    // The three taps on the disabled button logged nothing; this one event belongs to the written
    // prompt.
    EXPECT_EQ(loggedEvents("keyboardDone").size(), 1u);
    EXPECT_EQ(screen->viewModel()->customPrompt, "a spiral staircase");
}

TEST_F(IllusionScreenTest, ARefusedPromptEndsInItsWarning) {
    arrive();
    ASSERT_TRUE(resultShown());
    ASSERT_TRUE(tapEffect(0));
    driver.advance(0.1);
    driver.typeText("Blood moon rising");
    ASSERT_TRUE(driver.tap(*screen->keyboardView()->sendButton));
    // The refusal comes from the server, so the warning has to be awaited in real time.
    ASSERT_TRUE(serverUntil([&] { return warningId() == "promptViolation"; }));
    EXPECT_TRUE(screen->hudIndicatorMainView.lock()->isHidden());
    ASSERT_TRUE(driver.tap("warningFirstButton"));
    driver.advance(1);
    // Dismissing the warning leads back to the illusion screen, which stays on the stack for
    // another try.
    EXPECT_EQ(top(), screen);
}

TEST_F(IllusionScreenTest, ReCroppingStartsAFreshJobWithTheCacheCleared) {
    arrive();
    ASSERT_TRUE(resultShown());
    // One signed URL per uploaded photo: the count of 2 further down shows that the cropped photo
    // was uploaded anew.
    ASSERT_EQ(requestsTo(kSignedUrlPath).size(), 1u);
    ASSERT_TRUE(driver.tap(*screen->viewCropPhoto.lock()));
    driver.advance(1);
    auto crop = std::dynamic_pointer_cast<ProCropVC>(screen->presentedViewController());
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->modalPresentationStyle, ui::ModalPresentationStyle::overFullScreen);
    ASSERT_TRUE(until([&] { return ui::testing::Driver::isVisible(*crop->mainView.lock()); }));
    ASSERT_TRUE(driver.tap(*crop->btnOk.lock()));
    driver.advance(1);
    EXPECT_FALSE(screen->presentedViewController());
    auto& vm = *screen->viewModel();
    // Read before any wait for the server: the old results and the effect list are dropped as soon
    // as the crop is confirmed, so none of them can be shown for the new photo.
    EXPECT_TRUE(vm.effectResults.empty());
    EXPECT_FALSE(vm.gotEffectList);
    EXPECT_EQ(screen->photoSequence->numOfGalleryImage, 1);
    EXPECT_FALSE(screen->hudIndicatorMainView.lock()->isHidden());
    // The second signed URL alone shows only that the upload has begun; the effect list must have
    // arrived as well before effects can be tapped.
    ASSERT_TRUE(serverUntil([&] { return requestsTo(kSignedUrlPath).size() == 2 && vm.gotEffectList; }));
    ASSERT_TRUE(resultShown());
    // The spiral was made for the old photo: tapping it again makes a new one.
    const auto applies = requestsTo(kApplyPath).size();
    // Item 2 has no result for the new photo yet, so this tap costs exactly one apply.
    ASSERT_TRUE(tapEffect(2));
    ASSERT_TRUE(serverUntil([&] { return requestsTo(kApplyPath).size() == applies + 1; }));
    ASSERT_TRUE(resultShown());
    const auto afterChecker = requestsTo(kApplyPath).size();
    // Item 1 was applied again by the fresh job, so its result is in the cache for the new photo.
    ASSERT_TRUE(tapEffect(1));
    ASSERT_TRUE(serverUntil([&] { return requestsTo(kApplyPath).size() == afterChecker; }));
    // A cached result is shown at once, with save on and no request.
    driver.advance(1);
    // The count is compared again after a second of manual time, because right after the tap it
    // would be unchanged even if a request were about to go out.
    EXPECT_EQ(requestsTo(kApplyPath).size(), afterChecker);
    EXPECT_EQ(vm.selectedIndex, 1);
}

TEST_F(IllusionScreenTest, ANewPhotoFromThePickerIsCheckedAndCropped) {
    auto bytes = gfx::encodePNG(portrait());
    ASSERT_TRUE(bytes);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the photo library is pointed at the folder.
    std::ofstream(library_ / "photo.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    // The shared library is created anew, then given the folder and the permission, all before the
    // screen exists, so the picker finds exactly this state.
    photos::PhotoLibrary::resetShared();
    photos::PhotoLibrary::shared().setFolder(library_);
    authorizePhotos(photos::AuthorizationStatus::authorized);
    arrive();
    ASSERT_TRUE(resultShown());
    ASSERT_TRUE(driver.tap(*screen->viewChangePhoto.lock()));
    driver.advance(1);
    auto sheet = std::dynamic_pointer_cast<ui::AlertController>(top());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(driver.tap(*sheet->buttonFor("Gallery")));
    driver.advance(1);
    auto picker = std::dynamic_pointer_cast<photos::PhotoPickerController>(top());
    ASSERT_TRUE(picker);
    // Picking the first photo is enough: the test presses no confirm button before the crop screen
    // comes up.
    picker->toggle(0);
    ASSERT_TRUE(serverUntil([&] { return std::dynamic_pointer_cast<ProCropVC>(top()) != nullptr; }));
    EXPECT_EQ(VestiroEditKeeper::shared().image_source.get(), "gallery");
    flushEvents();
    EXPECT_EQ(loggedEvents("openEditGallery").size(), 1u);
    EXPECT_EQ(loggedEvents("continueEditGallery").size(), 1u);
}

TEST_F(IllusionScreenTest, LeavingThroughTheDiscardWarningStopsTheJob) {
    // Set before arrival, so the very first job can't finish and the overlay is sure to be up when
    // back is tapped.
    platform_->setHoldEffectResults(true);
    arrive();
    auto& vm = *screen->viewModel();
    // The job must be under way with an image id before leaving; otherwise there would be nothing
    // running for the discard to stop.
    ASSERT_TRUE(serverUntil([&] { return vm.opContinues && vm.lastImageId.has_value(); }));
    // Back while the overlay is up: the warning, the overlay stays.
    ASSERT_TRUE(driver.tap(*screen->btnBack.lock()));
    driver.advance(0.5);
    EXPECT_EQ(warningId(), "discardEdit");
    EXPECT_FALSE(screen->hudIndicatorMainView.lock()->isHidden());
    EXPECT_TRUE(waitForEvents("editExitSeen", 1));
    ASSERT_TRUE(driver.tap("warningFirstButton"));
    driver.advance(1);
    // Only the empty controller that arrive() put at the bottom is left.
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_TRUE(waitForEvents("editExit", 1));
    EXPECT_FALSE(vm.opContinues);
    EXPECT_FALSE(screen->timerProgressBar->isValid());
    // Nothing of the job reaches the dashboard later.
    platform_->setHoldEffectResults(false);
    // With the results released, ninety seconds on the manual clock give any leftover timer or
    // poll the chance to fire.
    driver.advance(90);
    driver.runUntilIdle();
    // Both agree only if nothing has been presented over the controller that remains.
    EXPECT_EQ(top(), nav->topViewController());
    EXPECT_EQ(warningId(), "");
}

TEST_F(IllusionScreenTest, CancelComesAfterTenSecondsAndKeepsSaveForAnEarlierResult) {
    arrive();
    ASSERT_TRUE(resultShown());
    // Held only after the arrival's result is on screen, so the spiral stays as the earlier result
    // and just the next job hangs.
    platform_->setHoldEffectResults(true);
    ASSERT_TRUE(tapEffect(2));
    driver.advance(0.5);
    EXPECT_FALSE(screen->hudIndicatorMainView.lock()->isHidden());
    EXPECT_TRUE(screen->hudCancelBtn.lock()->isHidden());
    // Together with the half second above this makes 10.5 seconds since the tap, just past the ten
    // after which the cancel button appears.
    driver.advance(10);
    ASSERT_TRUE(ui::testing::Driver::isVisible(*screen->hudCancelBtn.lock()));
    ASSERT_TRUE(driver.tap(*screen->hudCancelBtn.lock()));
    driver.advance(0.5);
    EXPECT_TRUE(screen->hudIndicatorMainView.lock()->isHidden());
    EXPECT_FALSE(screen->viewModel()->opContinues);
    // The spiral's result is still on screen: save stays on.
    EXPECT_TRUE(screen->btnSave.lock()->isUserInteractionEnabled());
    ASSERT_TRUE(waitForEvents("editProcessCancel", 1));
    // The event names the item whose job was cancelled, not the spiral that is still on screen.
    EXPECT_EQ(itemIdOf(loggedEvents("editProcessCancel").at(0)), "checkers_classic");
    platform_->setHoldEffectResults(false);
}
