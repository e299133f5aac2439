// The AI effect screen against the local AI platform on the manual clock: a
// camera photo to a result that fades in, compare and its hint, save with the
// on-screen size, linked effects, taps on known and new effects, skin, cancel,
// warnings and their buttons.

#include "QuorAIEditorFlow/tests/EffectScreenFixture.hpp"

#include "QuorAIEditorFlow/EffectScreen/EditCollectionCell.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Links/VestiroDeepLinkRouter.hpp"

#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include "gfx/Codec.hpp"
#include "photos/ImagePickerController.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>
#include "ui/testing/ScreenshotAssertions.hpp"

namespace {

using namespace QuorAIEditorFlow;
using namespace QuorAIEditorFlow::testing;
using QuorVestiroCore::VestiroEditKeeper;
using QuorVestiroCore::VestiroSessionKeeper;
using Json = nlohmann::json;

class EffectScreenTests : public EffectScreenTest {
protected:
    std::shared_ptr<EditEffectVC> screen;

    bool hudShown() const { return !screen->hudIndicatorMainView.lock()->isHidden(); }
    bool resultShown() const { return !screen->mainView.lock()->isHidden(); }
    bool saveEnabled() const { return screen->btnSave.lock()->isUserInteractionEnabled(); }

    // Waits for the list and the first result on screen.
    void runToFirstResult() {
        ASSERT_TRUE(until([&] { return screen->viewModel()->gotEffectList; })) << "no effect list";
        ASSERT_TRUE(until([&] { return resultShown() && saveEnabled() && !hudShown(); })) << "no result shown";
    }

    void tapEffect(int index) {
        auto strip = screen->effectsCollectionView.lock();
        strip->scrollToItem(ui::IndexPath::forItem(index, 0), ui::ScrollPosition::centeredHorizontally, false);
        driver.settle();
        auto cell = strip->cellForItem(ui::IndexPath::forItem(index, 0));
        ASSERT_TRUE(cell) << index;
        ASSERT_TRUE(driver.tap(*cell)) << index;
        driver.settle();
    }

    std::size_t applies() const { return requestsTo(kApplyPath).size(); }

    // A failing apply is given up at the third answer of its state polls, one
    // every 20 s of the clock: the clock jumps from poll to poll, each sent
    // before the next, rather than running at the pace of the wall clock.
    void pollUntilTheApplyFails(std::size_t apply) {
        ASSERT_TRUE(until([&] { return applies() >= apply; }));
        for (int poll = 0; poll < 3 && !warning(); ++poll) {
            const auto before = requestsTo(kStatePath).size();
            driver.advance(20);
            ASSERT_TRUE(until([&] { return requestsTo(kStatePath).size() > before || warning(); })) << "poll " << poll;
        }
    }

    void tapWarningButton(bool first) {
        std::shared_ptr<QuorVestiroCore::QuorWarningVC> shown;
        ASSERT_TRUE(until([&] { return (shown = warning()) != nullptr; })) << "no warning";
        auto button = first ? shown->btnFirst.lock() : shown->btnSecond.lock();
        ASSERT_TRUE(button);
        button->sendActions(ui::ControlEvent::touchUpInside);
        driver.advance(1);
    }
};

TEST_F(EffectScreenTests, ACameraPhotoRunsToAResultThatFadesInComparesAndGoesToTheResultScreen) {
    screen = pushEffectScreen();
    // The overlay at once and the bar from 20 points.
    EXPECT_TRUE(hudShown());
    EXPECT_EQ(screen->cartoonProgressWidthConstraint, 20);
    EXPECT_FALSE(resultShown());
    EXPECT_FALSE(saveEnabled());
    EXPECT_EQ(loggedEvents("app_edit").size(), 1u);
    // The image area takes the photo's shape within the screen.
    EXPECT_NEAR(screen->imgWidthConstraint / screen->imgHeightConstraint, 1.0, 0.01);

    driver.advance(0.3);
    EXPECT_GT(screen->cartoonProgressWidthConstraint, 20);
    runToFirstResult();
    const auto& vm = *screen->viewModel();
    EXPECT_EQ(vm.selectedIndex, 0);
    EXPECT_EQ(applies(), 1u);
    auto clicked = loggedEvents("editItemClicked");
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(Json::parse(clicked[0])["itemId"], screen->variantId(0).value());
    EXPECT_EQ(VestiroEditKeeper::shared().itemIds.get(), std::vector<std::string>{*screen->variantId(0)});
    EXPECT_EQ(loggedEvents("creationFinished").size(), 1u);
    EXPECT_FALSE(screen->timerProgressBar && screen->timerProgressBar->isValid());
    EXPECT_EQ(screen->cartoonProgressWidthConstraint, screen->viewProgressContainer.lock()->frame().width());
    driver.advance(1);
    EXPECT_FALSE(screen->imgView.lock()->image().empty());
    EXPECT_TRUE(screen->errorImgView.lock()->isHidden());
    auto cell = std::dynamic_pointer_cast<EditCollectionCell>(
        screen->effectsCollectionView.lock()->cellForItem(ui::IndexPath::forItem(0, 0)));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->redrawView.lock()->isHidden());

    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-effect-result.png")));

    // Compare: the unedited photo while pressed, the hint gone for good.
    EXPECT_FALSE(screen->viewTapInfoContainer.lock()->isHidden());
    auto main = screen->mainView.lock();
    const auto centre = driver.frameInWindow(*main);
    driver.touch(ui::TouchPhase::began, {centre.midX(), centre.midY()});
    driver.advance(0.4);
    EXPECT_TRUE(main->isHidden());
    driver.touch(ui::TouchPhase::ended, {centre.midX(), centre.midY()});
    driver.settle();
    EXPECT_FALSE(main->isHidden());
    EXPECT_TRUE(screen->viewTapInfoContainer.lock()->isHidden());
    EXPECT_TRUE(VestiroSessionKeeper::shared().tapInfoSeen.get());

    // Save hands on the on-screen size of the image view.
    const auto bounds = screen->imgView.lock()->bounds();
    screen->btnSave.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.advance(1);
    auto result = std::dynamic_pointer_cast<ShareEffectVC>(navigation->topViewController());
    ASSERT_TRUE(result);
    auto record = std::dynamic_pointer_cast<ShareEffectVMData>(result->data);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->width, bounds.width());
    EXPECT_EQ(record->height, bounds.height());
    EXPECT_EQ(record->urlStr, vm.effectResults.at(0));
    EXPECT_EQ(record->corrId, vm.aiEffectResponse->data.correlation_id);
    EXPECT_EQ(record->itemId, screen->variantId(0));
    EXPECT_EQ(Json::parse(loggedEvents("editApply").at(0))["itemId"], *screen->variantId(0));
}

TEST_F(EffectScreenTests, ALinkedEffectIsAppliedOnceAndALinkMatchingNothingStays) {
    struct Case {
        const char* id;
        int tapped;
        bool cleared;
    };
    for (const Case c : {Case{"pencil_soft", -1, true}, Case{"nothing_like_it", 0, false}}) {
        SCOPED_TRACE(c.id);
        QuorVestiroCore::VestiroDeeplink link;
        link.path = QuorVestiroCore::VestiroPathType::aiEffect;
        link.id = c.id;
        QuorVestiroCore::VestiroDeepLinkRouter::shared().deeplinkParameters.set(link);
        screen = pushEffectScreen();
        ASSERT_TRUE(until([&] { return applies() > 0 && screen->viewModel()->gotEffectList; }));
        const auto& vm = *screen->viewModel();
        int expected = c.tapped;
        if (expected < 0)
            for (int i = 0; i < static_cast<int>(vm.effects.size()); ++i)
                if (screen->variantId(i) == c.id)
                    expected = i;
        EXPECT_EQ(vm.tappedIndex, expected);
        EXPECT_EQ(Json::parse(requestsTo(kApplyPath).back().body)["variant_id"], *screen->variantId(expected));
        EXPECT_EQ(QuorVestiroCore::VestiroDeepLinkRouter::shared().deeplinkParameters.get().has_value(), !c.cleared);
        if (c.cleared) {
            // The strip shows the linked effect whole.
            driver.settle();
            auto strip = screen->effectsCollectionView.lock();
            auto cell = strip->cellForItem(ui::IndexPath::forItem(expected, 0));
            ASSERT_TRUE(cell);
            const auto frame = driver.frameInWindow(*cell);
            EXPECT_GE(frame.minX(), 0);
            EXPECT_LE(frame.maxX(), driver.window()->bounds().width());
        }
        ASSERT_TRUE(until([&] { return resultShown() && !hudShown(); }));
        QuorVestiroCore::VestiroDeepLinkRouter::shared().deeplinkParameters.set(std::nullopt);
        server_->clearRequests();
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
    }
}

TEST_F(EffectScreenTests, TapsApplyNewEffectsRegenerateTheSameAndShowKnownResultsWithoutAJob) {
    screen = pushEffectScreen();
    runToFirstResult();
    auto& vm = *screen->viewModel();

    tapEffect(1);
    EXPECT_EQ(vm.tappedIndex, 1);
    EXPECT_EQ(vm.selectedIndex, 0);
    EXPECT_TRUE(hudShown());
    EXPECT_EQ(screen->cartoonProgressWidthConstraint, 20);
    ASSERT_TRUE(until([&] { return applies() == 2; }));
    ASSERT_TRUE(until([&] { return vm.selectedIndex == 1 && !hudShown(); }));
    EXPECT_EQ(loggedEvents("editItemClicked").size(), 2u);

    // The same effect again: a new job, logged as a regeneration only.
    tapEffect(1);
    ASSERT_TRUE(until([&] { return applies() == 3; }));
    EXPECT_EQ(loggedEvents("editItemRegenerate").size(), 1u);
    EXPECT_EQ(loggedEvents("editItemClicked").size(), 2u);
    ASSERT_TRUE(until([&] { return !hudShown(); }));

    // A known result comes back without a job, with save enabled.
    tapEffect(0);
    EXPECT_EQ(vm.tappedIndex, 0);
    EXPECT_EQ(vm.selectedIndex, 0);
    EXPECT_TRUE(saveEnabled());
    driver.advance(1);
    EXPECT_EQ(applies(), 3u);

    // A new photo drops every known result: the old effect is applied anew.
    VestiroEditKeeper::shared().editOrgImg.set(fixturePicture("astronaut.png"));
    screen->startProcess();
    EXPECT_TRUE(vm.effectResults.empty());
    EXPECT_TRUE(hudShown());
    ASSERT_TRUE(until([&] { return applies() == 4; }));
    EXPECT_EQ(Json::parse(requestsTo(kApplyPath).back().body)["variant_id"], *screen->variantId(0));
}

TEST_F(EffectScreenTests, TheSkinSwatchesGiveFourSkinTypesAndApplyReappliesTheEffect) {
    screen = pushEffectScreen();
    runToFirstResult();
    std::vector<std::string> sent;
    for (const auto& weakSwatch : {screen->btnSkin1, screen->btnSkin2, screen->btnSkin3, screen->btnSkin4}) {
        const auto before = applies();
        screen->btnChangeSkinView.lock()->sendActions(ui::ControlEvent::touchUpInside);
        driver.advance(0.2);
        EXPECT_TRUE(screen->changeSkinOpen);
        auto swatch = weakSwatch.lock();
        EXPECT_FALSE(swatch->isHidden());
        ASSERT_TRUE(driver.tap(*swatch));
        screen->btnChangeSkinApply.lock()->sendActions(ui::ControlEvent::touchUpInside);
        driver.advance(0.2);
        EXPECT_FALSE(screen->changeSkinOpen);
        ASSERT_TRUE(until([&] { return applies() == before + 1; }));
        sent.push_back(Json::parse(requestsTo(kApplyPath).back().body)["skin_color"]);
        ASSERT_TRUE(until([&] { return !hudShown(); }));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"porcelain skin", "caucasian skin", "moderate brown skin", "black skin"}));
}

TEST_F(EffectScreenTests, CancelStopsTheApplyAndEnablesSaveOnlyForAShownResult) {
    platform_->setHoldEffectResults(true);
    screen = pushEffectScreen();
    ASSERT_TRUE(until([&] { return applies() == 1; }));
    // The cancel button shows after 10 s.
    auto cancel = screen->hudCancelBtn.lock();
    EXPECT_TRUE(cancel->isHidden());
    driver.advance(10.1);
    EXPECT_FALSE(cancel->isHidden());
    cancel->sendActions(ui::ControlEvent::touchUpInside);
    driver.advance(0.1);
    EXPECT_FALSE(hudShown());
    EXPECT_FALSE(saveEnabled());
    EXPECT_FALSE(screen->timerProgressBar->isValid());
    auto cancelled = loggedEvents("editProcessCancel");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(Json::parse(cancelled[0])["itemId"], *screen->variantId(0));

    // With a result on screen the cancel of another apply leaves save on.
    platform_->setHoldEffectResults(false);
    tapEffect(0);
    ASSERT_TRUE(until([&] { return resultShown() && !hudShown(); }));
    platform_->setHoldEffectResults(true);
    tapEffect(1);
    driver.advance(10.1);
    screen->hudCancelBtn.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.advance(0.1);
    EXPECT_TRUE(saveEnabled());
    EXPECT_EQ(loggedEvents("editProcessCancel").size(), 2u);
    platform_->setHoldEffectResults(false);
}

TEST_F(EffectScreenTests, DiscardStopsTheJobAndLeavesWhileItsSecondButtonKeepsTheScreen) {
    platform_->setHoldEffectResults(true);
    screen = pushEffectScreen();
    ASSERT_TRUE(until([&] { return applies() == 1; }));
    screen->btnBack.lock()->sendActions(ui::ControlEvent::touchUpInside);
    tapWarningButton(false);
    EXPECT_EQ(navigation->topViewController(), screen);
    EXPECT_TRUE(hudShown());
    EXPECT_EQ(loggedEvents("editExitSeen").size(), 1u);

    screen->btnBack.lock()->sendActions(ui::ControlEvent::touchUpInside);
    tapWarningButton(true);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_EQ(loggedEvents("editExit").size(), 1u);
    EXPECT_FALSE(screen->timerProgressBar->isValid());
    EXPECT_FALSE(screen->hudTimer->isValid());
    EXPECT_FALSE(screen->viewModel()->fetchTimer && screen->viewModel()->fetchTimer->isValid());
    // Nothing of the job comes back over the dashboard.
    platform_->setHoldEffectResults(false);
    driver.advance(60);
    EXPECT_FALSE(warning());
}

// Back asks only when leaving would lose a result: a photo without a face
// made none, so it leaves at once; a result on screen is asked about.
TEST_F(EffectScreenTests, BackAsksBeforeLeavingOnlyWhenAResultWouldBeLost) {
    for (bool faceless : {true, false}) {
        SCOPED_TRACE(faceless ? "a photo without a face" : "a result on screen");
        const auto exits = loggedEvents("editExit").size(), asked = loggedEvents("editExitSeen").size();
        VestiroEditKeeper::shared().editOrgImg.set(fixturePicture(faceless ? "coffee.png" : "astronaut.png"));
        screen = pushEffectScreen();
        if (faceless) {
            std::shared_ptr<QuorVestiroCore::QuorWarningVC> shown;
            ASSERT_TRUE(until([&] { return (shown = warning()) != nullptr; }));
            EXPECT_EQ(shown->viewModel()->warningId, "noFace");
            ui::dismiss(shown, false, nullptr);
            driver.advance(0.5);
        } else {
            runToFirstResult();
        }
        screen->btnBack.lock()->sendActions(ui::ControlEvent::touchUpInside);
        driver.advance(1);
        if (faceless) {
            EXPECT_FALSE(warning());
            EXPECT_EQ(navigation->viewControllers().size(), 1u);
            EXPECT_EQ(loggedEvents("editExitSeen").size(), asked);
        } else {
            ASSERT_TRUE(warning());
            EXPECT_EQ(warning()->viewModel()->warningId, "discardEdit");
            tapWarningButton(true);
            EXPECT_EQ(navigation->viewControllers().size(), 1u);
        }
        EXPECT_EQ(loggedEvents("editExit").size(), exits + 1);
    }
}

TEST_F(EffectScreenTests, AFailedApplyWarnsAndItsButtonsRetryTheApplyOrLeave) {
    screen = pushEffectScreen();
    runToFirstResult();
    platform_->setInferenceError(true);
    tapEffect(1);
    pollUntilTheApplyFails(2);
    tapWarningButton(true);
    EXPECT_FALSE(warning());
    // After the list only the effect is applied again.
    EXPECT_TRUE(hudShown());
    EXPECT_EQ(requestsTo(kSignedUrlPath).size(), 1u);
    ASSERT_TRUE(until([&] { return applies() == 3; }));
    pollUntilTheApplyFails(3);
    tapWarningButton(false);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    platform_->setInferenceError(false);
}

TEST_F(EffectScreenTests, AnEmptyListSaysSoAndTryAgainAsksForTheListAgain) {
    server_->addFault("GET", "/ai/storage.net/effects/*",
                      devserver::Fault::respond(200, R"({"baseUrl": "http://127.0.0.1/", "effects": []})"));
    screen = pushEffectScreen();
    std::shared_ptr<QuorVestiroCore::QuorWarningVC> shown;
    ASSERT_TRUE(until([&] { return (shown = warning()) != nullptr; }));
    EXPECT_EQ(shown->lblDesc.lock()->text(), "No effects are available right now.");
    EXPECT_EQ(applies(), 0u);
    EXPECT_FALSE(hudShown());

    // Try Again asks for the list again rather than applying nothing.
    tapWarningButton(true);
    runToFirstResult();
    EXPECT_EQ(requestsTo(kSignedUrlPath).size(), 2u);
    EXPECT_EQ(applies(), 1u);
}

TEST_F(EffectScreenTests, AnEffectTappedInALongerListIsKeptInsideTheNextShorterOne) {
    screen = pushEffectScreen();
    runToFirstResult();
    auto& vm = *screen->viewModel();
    ASSERT_GE(vm.effects.size(), 3u);
    tapEffect(2);
    ASSERT_TRUE(until([&] { return applies() == 2 && resultShown() && !hudShown(); }));

    // The next photo's list offers one effect.
    const auto& first = vm.effects[0];
    const Json one = {{"baseUrl", vm.itemBaseUrlPath},
                      {"effects",
                       {{{"id", *first.id},
                         {"name", first.name.value_or("")},
                         {"thumbnail", first.thumbnail.value_or("")},
                         {"variants", {{{"id", *screen->variantId(0)}, {"name", "1"}}}}}}}};
    server_->addFault("GET", "/ai/storage.net/effects/*", devserver::Fault::respond(200, one.dump()));
    const auto variant = *screen->variantId(0);
    VestiroEditKeeper::shared().editOrgImg.set(fixturePicture("astronaut.png"));
    screen->startProcess();
    ASSERT_TRUE(until([&] { return applies() == 3 || warning() != nullptr; }));
    EXPECT_FALSE(warning());
    EXPECT_EQ(vm.tappedIndex, 0);
    EXPECT_EQ(Json::parse(requestsTo(kApplyPath).back().body)["variant_id"], variant);
    runToFirstResult();
}

// A tunnel up: the VPN test of the job refuses it.
class TunnelUp : public net::NetworkInterfaceProvider {
public:
    std::optional<std::vector<net::NetworkInterface>> interfaces() const override {
        net::NetworkInterface tunnel{"utun0"};
        tunnel.isUp = tunnel.isRunning = tunnel.hasAddress = true;
        return std::vector{tunnel};
    }
};

TEST_F(EffectScreenTests, AWarningBeforeTheListRestartsTheWholeJob) {
    net::setInterfaceProvider(std::make_shared<TunnelUp>());
    screen = pushEffectScreen();
    std::shared_ptr<QuorVestiroCore::QuorWarningVC> shown;
    ASSERT_TRUE(until([&] { return (shown = warning()) != nullptr; }));
    EXPECT_FALSE(hudShown());
    EXPECT_TRUE(requestsTo(kSignedUrlPath).empty());
    net::setInterfaceProvider(std::make_shared<OneInterfaceUp>());
    tapWarningButton(true);
    EXPECT_TRUE(hudShown());
    // A fresh bar from 20 points (a second of it has run), without the cancel timer.
    EXPECT_GE(screen->cartoonProgressWidthConstraint, 20);
    EXPECT_LT(screen->cartoonProgressWidthConstraint, 30);
    EXPECT_FALSE(screen->hudTimer && screen->hudTimer->isValid());
    runToFirstResult();
    EXPECT_EQ(requestsTo(kSignedUrlPath).size(), 1u);
}

TEST_F(EffectScreenTests, InvalidAuthOpensTheDateSettingsAndTheReturnAppliesAgain) {
    // Applies with a refused key.
    QuorVestiroCore::AIServiceHosts wrong = hosts();
    wrong.gatewayKey = "not-the-key";
    QuorVestiroCore::AIServiceHosts::setCurrent(wrong);
    std::vector<std::string> opened;
    ui::Application::shared().registerScheme("app-prefs", [&](const core::URL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });
    screen = pushEffectScreen();
    tapWarningButton(true);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "App-prefs:General&path=DATE_AND_TIME");
    EXPECT_TRUE(screen->appSettingsOppened);
    const auto asked = applies();
    // Seen right after the screen's own handling of the return, before the apply's answer
    // (a refusal, with this key) can come back and hide the overlay again.
    bool hudOnReturn = false;
    double barOnReturn = -1;
    auto& center = core::NotificationCenter::defaultCenter();
    const auto probe = center.addObserver(core::UIApplicationDidBecomeActiveNotification, nullptr,
                                          dispatch::DispatchQueue::main(), [&](const core::Notification&) {
                                              hudOnReturn = hudShown();
                                              barOnReturn = screen->cartoonProgressWidthConstraint;
                                          });
    core::lifecycle::resignActive();
    core::lifecycle::becomeActive();
    driver.settle();
    center.removeObserver(probe);
    EXPECT_FALSE(screen->appSettingsOppened);
    EXPECT_TRUE(hudOnReturn);
    EXPECT_EQ(barOnReturn, 20);
    ASSERT_TRUE(until([&] { return applies() > asked; }));
    EXPECT_EQ(requestsTo(kSignedUrlPath).size(), 1u);
    // Its second button leaves.
    tapWarningButton(false);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    ui::Application::shared().unregisterScheme("app-prefs");
}

TEST_F(EffectScreenTests, EachFailureStateHidesTheOverlayAndShowsItsWarning) {
    platform_->setHoldEffectResults(true);
    screen = pushEffectScreen();
    ASSERT_TRUE(until([&] { return applies() == 1; }));
    using S = EditEffectViewState;
    const std::pair<S, const char*> cases[] = {
        {S::vpnError, "vpnError"},           {S::restrictionError, "restrictionError"},
        {S::imageLoadError, "noFace"},      {S::noInternet, "noInternetAIEffect"},
        {S::dailyLimitFull, "aiEffectUseLimit"}, {S::noFaceFound, "noFace"},
        {S::error, "errorAIEffect"},          {S::invalidAuth, "invalidAuth"},
    };
    for (const auto& [state, id] : cases) {
        screen->showHud();
        screen->viewModel()->setState(state);
        std::shared_ptr<QuorVestiroCore::QuorWarningVC> shown;
        ASSERT_TRUE(until([&] { return (shown = warning()) != nullptr; })) << id;
        EXPECT_EQ(shown->viewModel()->warningId, id);
        EXPECT_FALSE(hudShown()) << id;
        EXPECT_FALSE(screen->hudTimer->isValid()) << id;
        EXPECT_FALSE(screen->timerProgressBar->isValid()) << id;
        ui::dismiss(shown, false, nullptr);
        driver.advance(0.5);
    }
    platform_->setHoldEffectResults(false);
}

TEST_F(EffectScreenTests, AResultThatComesWhenTheBarIsFullShowsAtTheNextTick) {
    platform_->setHoldEffectResults(true);
    auto service = countingService();
    screen = pushEffectScreen(nullptr, service);
    // The clock stops once the apply is sent: its polls are due 20, 40 and
    // 60 s later on the clock, however long the server takes.
    ASSERT_TRUE(until([&] { return service->appliesSent == 1; }));
    // Polls count from the apply's reply, so the clock waits for it.
    ASSERT_TRUE(driver.time().runUntil([&] { return service->applyReplies == 1; }));
    // Each poll sent is answered before the clock goes on: requests time out
    // on the manual clock, which must not outrun a slow server.
    const auto tick = [&] {
        driver.advance(0.03);
        ASSERT_TRUE(driver.time().runUntil([&] { return service->stateReplies == service->statePolls; }))
            << "poll " << int(service->statePolls);
        driver.runUntilIdle();
    };
    // About 57 s of ticks fill the bar from 20 points (before the third poll
    // would end the job); it waits full under the overlay.
    for (int n = 0; n < 1930; ++n)
        ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_EQ(int(service->statePolls), 2);
    const double track = screen->viewProgressContainer.lock()->frame().width();
    EXPECT_EQ(screen->cartoonProgressWidthConstraint, track);
    EXPECT_TRUE(hudShown());
    EXPECT_FALSE(resultShown());
    platform_->setHoldEffectResults(false);
    // The result is made in the server's real time: the clock moves on to
    // the third poll, due within seconds, once the server has it.
    ASSERT_TRUE(serverIdle());
    for (int n = 0; n < 200 && service->statePolls < 3; ++n)
        ASSERT_NO_FATAL_FAILURE(tick());
    ASSERT_EQ(int(service->statePolls), 3);
    ASSERT_TRUE(driver.time().runUntil([&] { return screen->progressBarValue == 20; }));
    driver.advance(0.031);
    EXPECT_TRUE(resultShown());
}

TEST_F(EffectScreenTests, APickedPhotoShowsWhenLoadedAndTheBarGoesOnFromItsWidth) {
    auto portrait = gfx::encodeJPEG(fixturePicture("astronaut.png"), 0.9);
    ASSERT_TRUE(portrait);
    std::ofstream(library_ / "portrait.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(portrait->data()), static_cast<std::streamsize>(portrait->size()));
    auto assets = photos::PhotoLibrary::shared().pickerImageAssets();
    ASSERT_EQ(assets.size(), 1u);
    VestiroEditKeeper::shared().editOrgImg.set(std::nullopt);
    screen = pushEffectScreen(std::make_shared<photos::ItemProvider>(assets[0].localIdentifier));
    // The overlay of the layout shows while the photo loads; no job yet.
    EXPECT_TRUE(hudShown());
    EXPECT_EQ(screen->cartoonProgressWidthConstraint, 0);
    ASSERT_TRUE(until([&] { return !screen->orgImageView.lock()->image().empty(); }));
    EXPECT_FALSE(screen->imgViewChangePhoto.lock()->image().empty());
    driver.advance(0.3);
    EXPECT_GT(screen->cartoonProgressWidthConstraint, 0);
    EXPECT_LT(screen->cartoonProgressWidthConstraint, 20);
    runToFirstResult();
}

} // namespace

namespace {

// An effect's name reads over the lightest thumbnail, in both appearances.
TEST(EffectCell, TheNameReadsOverAWhiteThumbnail) {
    ui::testing::Driver driver{ui::DeviceProfile{{200, 200}, 2, {}}};
    auto controller = std::make_shared<ui::ViewController>();
    driver.show(controller);
    auto cell = ui::View::make<QuorAIEditorFlow::EditCollectionCell>();
    cell->setFrame({20, 20, 80, 110});
    gfx::Bitmap white(160, 220, gfx::PixelLayout::rgb8);
    std::memset(white.data(), 0xFF, white.rowBytes() * static_cast<std::size_t>(white.height()));
    cell->imgView.lock()->setImage(ui::Image(gfx::Image(std::move(white), 2)));
    cell->lblTitle.lock()->setText("Oil painting");
    cell->redrawView.lock()->setHidden(true);
    controller->view()->addSubview(cell);
    driver.settle();
    const auto folder = std::filesystem::temp_directory_path() / ("effect-cell-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, folder / "effect-cell.png"));
    std::filesystem::remove_all(folder);
}

} // namespace

// The screen's art drawn ahead on another thread, as the flow does while the photo is
// picked, is only looked up when the screen is pushed and laid out: what it shows is
// the pixels drawn ahead.
TEST_F(EffectScreenTests, ArtDrawnAheadIsNotDrawnAgainInThePush) {
    std::map<std::string, gfx::Image> ahead;
    std::thread([&] {
        for (const auto& name : EditEffectVC::art())
            if (auto image = QuorVestiroCore::imageNamed(name))
                ahead[name] = *image;
    }).join();
    ASSERT_EQ(ahead.size(), EditEffectVC::art().size());
    navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    navigation->setNavigationBarHidden(true, false);
    driver.show(navigation);
    screen = std::dynamic_pointer_cast<EditEffectVC>(ui::Storyboard::instantiate("AIEffect", "EditEffectVC"));
    ASSERT_TRUE(screen);
    screen->data = std::make_shared<EditEffectViewData>(nullptr);
    navigation->pushViewController(screen, true);
    driver.window()->layoutIfNeeded();
    auto shows = [&](const std::optional<ui::Image>& image, const char* name) {
        return image && image->bitmap().sharesPixelsWith(ahead.at(name));
    };
    EXPECT_TRUE(shows(screen->btnBack.lock()->image(ui::ControlState::normal), "vestiro_left_arrow"));
    EXPECT_TRUE(shows(screen->errorImgView.lock()->image(), "vestiro_effectErrorImage"));
    EXPECT_TRUE(shows(screen->btnSkin3.lock()->backgroundImage(ui::ControlState::normal), "vestiro_skinType3"));
    EXPECT_TRUE(shows(screen->btnChangeSkinApply.lock()->backgroundImage(ui::ControlState::normal),
                      "vestiro_changeSkinBtnBgDisabled"));
}
