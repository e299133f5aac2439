/*
 * Checks the warnings from their catalogue of texts to the screens that show them, then the link
 * and feedback entry points of the core object. Most screen tests follow one path: a host screen
 * is shown, a warning is presented over it, the driver settles the layout, a button is tapped, and
 * time is advanced so that the dismissal can end before the delegate's record is read. The core
 * object, its config, the link router and the scene registry are shared by the whole process, so
 * tests that change the config or the registry put them back. Logged events are flushed before
 * they are counted.
 */
#include "ScreenFixture.hpp"

#include "QuorVestiroCore/Feedback/FeedbackVC.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/testing/ScreenshotAssertions.hpp"

using namespace QuorVestiroCore;
using namespace QuorVestiroCore::testing;

namespace {

// One expected row of the catalogue. An empty optional means the warning must lack that part: no
// icon, no title or no second button.
struct Shown {
    std::optional<std::string> icon, title;
    std::string text, btn1;
    std::optional<std::string> btn2;
};

// Records each button call as "which:id" together with whether the warning was still on screen at
// that moment, so a test can check the order of dismissal and call. Whether it claims to take the
// second button is chosen at construction.
class RecordingDelegate : public QuorWarningDelegate {
public:
    explicit RecordingDelegate(bool second) : second_(second) {}
    std::vector<std::string> calls;
    // Whether the warning was still presented when the call came.
    std::vector<bool> whilePresented;
    // Weak, so that recording does not itself keep the warning alive. The test sets it after
    // presenting, since the warning does not exist before then.
    std::weak_ptr<ui::ViewController> screen;

    void firstButtonClicked(const std::optional<std::string>& id) override { note("first", id); }
    bool implementsSecondButtonClicked() const override { return second_; }
    void secondButtonClicked(const std::optional<std::string>& id) override { note("second", id); }

private:
    void note(const std::string& which, const std::optional<std::string>& id) {
        calls.push_back(which + ":" + id.value_or("<none>"));
        auto s = screen.lock();
        // This is also false when no screen was set or it is already gone, so it proves a
        // dismissal only while the test holds the warning itself.
        whilePresented.push_back(s && s->presentingViewController());
    }
    bool second_;
};

class CountingUpdate : public ForceUpdateDelegate {
public:
    int requests = 0;
    void forceUpdateRequested() override { ++requests; }
};

class HostVM : public VestiroBaseVM {};
// The barest concrete screen: it ignores state changes and is there for the presenting methods it
// inherits from the base screen.
class HostVC : public VestiroBaseVC<HostVM> {
public:
    void onStateChanged(const ViewState&) override {}
};

class WarningTest : public ScreenCoreTest {
protected:
    std::shared_ptr<HostVC> showHost() {
        auto host = std::make_shared<HostVC>();
        driver.show(host);
        driver.settle();
        return host;
    }
    // Null both when nothing is presented and when the presented screen is of another class, so
    // one null check covers the two cases.
    std::shared_ptr<QuorWarningVC> shownWarning(const std::shared_ptr<ui::ViewController>& over) {
        return std::dynamic_pointer_cast<QuorWarningVC>(over->presentedViewController());
    }
    // A label without text reads as an empty string, so this cannot tell missing text from text
    // set to empty.
    static std::string labelText(const std::weak_ptr<ui::Label>& label) { return label.lock()->text().value_or(""); }
    static bool hidden(const std::shared_ptr<ui::View>& view) { return view->isHidden(); }
    std::vector<std::string> alertSeen() {
        // Events are flushed before they are read; otherwise ones still waiting would be missing
        // from the count.
        flushEvents();
        return loggedEvents("alertSeen");
    }
};

} // namespace

TEST(WarningCatalogue, EveryWarningShowsItsTextsIconAndButtons) {
    // The texts name the product through the shared config, so it is cleared first; a title left
    // in it would break the rows that expect "Vestiro".
    QuorVestiroCore::QuorVestiroCore::shared().setConfig(std::nullopt);
    const std::pair<QuorWarning, Shown> table[] = {
        {QuorWarning::forceUpdate, {"vestiro_forceUpdateIcon", "Update Required", "A new version of Vestiro is available. Update now to keep creating.", "Update Now", {}}},
        {QuorWarning::discardEdit, {{}, "Are you sure?", "If you leave now, all of your amazing edits will be lost.", "Discard Creations", "Keep Editing"}},
        {QuorWarning::somethingWrong, {{}, "Creation Failed", "Something went wrong when creating your artwork.", "Try Again", "Cancel"}},
        {QuorWarning::noInternet, {{}, "You are Offline", "Check your internet connection and try again.", "Try Again", "Cancel"}},
        {QuorWarning::galleryNotAllowed, {{}, "Vestiro needs to add to your photos", "Allow access to photos for a better experience", "Go to Settings", "Not Now"}},
        {QuorWarning::settingsNotification, {{}, "Notification Permission", "Allow notifications for a better experience", "Go to Settings", "Not Now"}},
        {QuorWarning::errorAIEffect, {{}, "Creation Failed", "Something went wrong when creating your artwork.", "Try Again", "Cancel"}},
        {QuorWarning::noInternetAIEffect, {{}, "You are Offline", "Check your internet connection and try again.", "Try Again", "Cancel"}},
        {QuorWarning::aiEffectUseLimit, {"vestiro_aiAvatarDailyLimit", "Daily Limit Reached", "You have used all of today's creations. Come back tomorrow for more.", "Ok, Got it", {}}},
        {QuorWarning::aiAvatarDailyLimit, {"vestiro_aiAvatarDailyLimit", "Daily Limit Reached", "You have used all of today's creations. Come back tomorrow for more.", "Ok, Got it", {}}},
        {QuorWarning::vpnError, {"vestiro_vpnIcon", "VPN Detected", "Turn off your VPN and try again.", "Try Again", {}}},
        {QuorWarning::restrictionError, {"vestiro_restrictionIcon", "Regional Restriction", "Vestiro's AI features are not available in your region yet.", "Ok, Got it", {}}},
        {QuorWarning::noFace, {"vestiro_faceTooFarErrorIcon", "Oops!", "There are no faces in the photo!", "Select Again", {}}},
        {QuorWarning::faceTooFar, {"vestiro_faceTooFarErrorIcon", "Oops!", "Faces in the photo are too far away!", "Select Again", {}}},
        {QuorWarning::cameraNotAllowed, {{}, "Enable Camera", "Allow camera access in Settings to take a photo.", "Open App Settings", "Cancel"}},
        {QuorWarning::promptViolation, {{}, {}, "Some of the keywords you've used appear to violate our Community Guidelines & NSFW Policy.", "I understand", {}}},
        {QuorWarning::faceswapCreating, {{}, "Still Creating", "Your previous creation is still in progress. Please wait until it is ready.", "Ok", {}}},
        {QuorWarning::historyDiscard, {{}, "Are you sure?", "After it is discarded, it can not be restored.", "Discard Creation", "Cancel"}},
        {QuorWarning::historyDelete, {{}, "Are you sure?", "After it is deleted, it can not be restored.", "Delete", "Cancel"}},
        {QuorWarning::invalidAuth, {"vestiro_invalidAuthIcon", "Session Expired", "Check your device's date and time settings, then try again.", "Go to Settings", "Cancel"}},
    };
    for (const auto& [warning, shown] : table) {
        // The raw value must lead back to the same warning, because callers can ask for a warning
        // by this text, and it is also the id the standard model carries.
        const std::string raw(rawValue(warning));
        EXPECT_EQ(quorWarningFromRawValue(raw), warning);
        EXPECT_EQ(iconName(warning), shown.icon) << raw;
        // A picture must load exactly when an icon is named. This catches a misspelt name or a
        // missing resource, which the name comparison above would let through.
        EXPECT_EQ(image(warning).has_value(), shown.icon.has_value()) << raw << ": the icon ships with the core";
        EXPECT_EQ(title(warning), shown.title) << raw;
        EXPECT_EQ(text(warning), shown.text) << raw;
        EXPECT_EQ(btn1Title(warning), shown.btn1) << raw;
        EXPECT_EQ(btn2Title(warning), shown.btn2) << raw;
        auto model = QuorWarningModelData::standard(warning);
        EXPECT_EQ(model->warningId, raw);
        EXPECT_EQ(model->title, shown.title);
    }
    // The lookup is exact: a different capital letter is enough to find nothing, and so is an
    // empty text.
    EXPECT_FALSE(quorWarningFromRawValue("NoInternet"));
    EXPECT_FALSE(quorWarningFromRawValue(""));

    // The product title takes the place of "Vestiro" in three texts only.
    VestiroConfig config;
    config.app_title = "Pictora";
    QuorVestiroCore::QuorVestiroCore::shared().setConfig(config);
    // The config is read when a text is asked for, so the new title shows without any warning
    // being made again.
    EXPECT_EQ(title(QuorWarning::galleryNotAllowed), "Pictora needs to add to your photos");
    EXPECT_EQ(text(QuorWarning::forceUpdate), "A new version of Pictora is available. Update now to keep creating.");
    EXPECT_EQ(text(QuorWarning::restrictionError), "Pictora's AI features are not available in your region yet.");
    // Cleared again so that the title does not leak into later tests, which expect the default
    // texts.
    QuorVestiroCore::QuorVestiroCore::shared().setConfig(std::nullopt);
}

TEST_F(WarningTest, AOneButtonWarningDismissesBeforeTellingItsDelegate) {
    auto host = showHost();
    // This delegate does take the second button, so the button hidden below is due to the warning
    // having no second title, not to the delegate.
    auto delegate = std::make_shared<RecordingDelegate>(true);
    host->showWarning(QuorWarning::promptViolation, delegate);
    auto warning = shownWarning(host);
    ASSERT_NE(warning, nullptr);
    delegate->screen = warning;
    driver.settle();
    EXPECT_TRUE(hidden(warning->lblTitle.lock()));
    EXPECT_TRUE(hidden(warning->imgView.lock()));
    EXPECT_EQ(labelText(warning->lblDesc), std::string(text(QuorWarning::promptViolation)));
    EXPECT_TRUE(hidden(warning->btnSecond.lock()));
    EXPECT_EQ(warning->btnFirst.lock()->currentTitle(), "I understand");
    EXPECT_EQ(alertSeen().size(), 1u);

    ASSERT_TRUE(driver.tap(*warning->btnFirst.lock()));
    // The tap only starts the dismissal. A delegate called now could try to present its next
    // screen while this one is still leaving.
    EXPECT_TRUE(delegate->calls.empty()) << "not before the dismissal ends";
    driver.advance(1);
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"first:promptViolation"});
    // The local pointer keeps the warning alive, so false here means it had really been dismissed
    // and not merely freed.
    EXPECT_EQ(delegate->whilePresented, std::vector<bool>{false});
    EXPECT_EQ(host->presentedViewController(), nullptr);
}

// A screen that answers its own warnings, as the flows' screens do.
class DelegateHostVC : public HostVC, public QuorWarningDelegate, public ForceUpdateDelegate {
public:
    // One counter serves both callbacks, since each pass of the test shows just one kind of
    // warning.
    int firstCalls = 0;
    void firstButtonClicked(const std::optional<std::string>&) override { ++firstCalls; }
    void forceUpdateRequested() override { ++firstCalls; }
};

TEST_F(WarningTest, AWarningLeftUpKeepsNeitherItsScreenNorItselfAlive) {
    for (bool forcedUpdate : {false, true}) {
        SCOPED_TRACE(forcedUpdate ? "forced update" : "warning");
        // These outlive the inner block, whose end drops the test's own strong pointers to the
        // host and the button. What still lives after that is held by the screens themselves.
        std::weak_ptr<DelegateHostVC> weakHost;
        std::weak_ptr<ui::ViewController> weakWarning;
        {
            auto host = std::make_shared<DelegateHostVC>();
            driver.show(host);
            driver.settle();
            auto show = [&] {
                if (forcedUpdate)
                    host->showForceUpdate(host);
                else
                    host->showWarning(QuorWarning::noInternet, host);
                driver.settle();
                auto shown = host->presentedViewController();
                auto update = std::dynamic_pointer_cast<QWForceUpdateVC>(shown);
                auto warning = std::dynamic_pointer_cast<QuorWarningVC>(shown);
                // The two kinds of warning are different classes, so both casts are tried; if
                // neither fits, the null result stops the test at its ASSERT.
                return update ? update->btnFirst.lock() : warning ? warning->btnFirst.lock() : nullptr;
            };
            auto button = show();
            ASSERT_NE(button, nullptr);
            // While both live, the screen still hears its warning's buttons.
            ASSERT_TRUE(driver.tap(*button));
            driver.advance(1);
            EXPECT_EQ(host->firstCalls, 1);

            // The tap has dismissed the ordinary warning, so it is shown a second time. The forced
            // update stays up after a tap and needs no second showing.
            if (!forcedUpdate) {
                ASSERT_NE(show(), nullptr);
            }
            weakHost = host;
            weakWarning = host->presentedViewController();
            // Without this check the expiry tests below would also pass if no warning had been up
            // at all.
            ASSERT_FALSE(weakWarning.expired());
        }
        // The screen goes while its warning is still up.
        driver.window()->setRootViewController(nullptr);
        // Work still queued may hold a reference for a moment, so it is run to the end before the
        // weak pointers are judged.
        driver.runUntilIdle();
        EXPECT_TRUE(weakHost.expired());
        EXPECT_TRUE(weakWarning.expired());
    }
}

TEST_F(WarningTest, TheSecondButtonReachesOnlyADelegateThatTakesIt) {
    auto host = showHost();
    // Both passes use the same host: the first warning has to be gone before the second can be
    // presented, which the null check after each tap confirms.
    for (bool takesSecond : {true, false}) {
        auto delegate = std::make_shared<RecordingDelegate>(takesSecond);
        host->showWarning(QuorWarning::discardEdit, delegate);
        auto warning = shownWarning(host);
        ASSERT_NE(warning, nullptr);
        driver.settle();
        EXPECT_FALSE(hidden(warning->btnSecond.lock()));
        EXPECT_EQ(warning->btnSecond.lock()->currentTitle(), "Keep Editing");
        ASSERT_TRUE(driver.tap(*warning->btnSecond.lock()));
        driver.advance(1);
        EXPECT_EQ(host->presentedViewController(), nullptr);
        // The warning closes in both cases. A delegate that does not take the second button is
        // simply not called, so its list stays empty.
        EXPECT_EQ(delegate->calls, takesSecond ? std::vector<std::string>{"second:discardEdit"} : std::vector<std::string>{});
    }
}

TEST_F(WarningTest, TheForceUpdateWarningStaysUpAndAsksAgainOnEveryTap) {
    auto host = showHost();
    auto delegate = std::make_shared<RecordingDelegate>(false);
    host->showWarning(QuorWarning::forceUpdate, delegate);
    auto warning = shownWarning(host);
    ASSERT_NE(warning, nullptr);
    driver.settle();
    // Two rounds, because one tap would not show that the button still works after it has been
    // used.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(driver.tap(*warning->btnFirst.lock()));
        driver.advance(1);
    }
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"first:forceUpdate", "first:forceUpdate"}));
    // The same object must still be presented; a warning that closed and was shown anew would be a
    // different pointer.
    EXPECT_EQ(shownWarning(host), warning);
}

TEST_F(WarningTest, AModelWithoutIdLogsNothingAndPassesNoIdFromEitherButton) {
    auto host = showHost();
    for (const char* which : {"first", "second"}) {
        auto delegate = std::make_shared<RecordingDelegate>(true);
        auto model = std::make_shared<QuorWarningModelData>(std::nullopt, std::nullopt, "Custom", "Adapted text", "Yes", "No");
        host->showWarning(model, delegate);
        auto warning = shownWarning(host);
        ASSERT_NE(warning, nullptr);
        driver.settle();
        EXPECT_EQ(labelText(warning->lblTitle), "Custom");
        ASSERT_TRUE(driver.tap(std::string(which) == "first" ? *warning->btnFirst.lock() : *warning->btnSecond.lock()));
        driver.advance(1);
        EXPECT_EQ(delegate->calls, std::vector<std::string>{std::string(which) + ":<none>"});
    }
    // Checked after both passes, so neither showing may have logged an event.
    EXPECT_TRUE(alertSeen().empty());
}

TEST_F(WarningTest, AlertSeenIsLoggedOnEveryAppearanceAndOtherInputLeavesTheSceneAlone) {
    auto host = showHost();
    host->showWarning(QuorWarning::noFace, nullptr);
    auto warning = shownWarning(host);
    ASSERT_NE(warning, nullptr);
    auto cover = std::make_shared<ui::ViewController>();
    // Covering the warning and uncovering it makes it appear a second time without being presented
    // again. That gives the two events expected below: one for the presentation and one for the
    // return.
    ui::present(warning, cover, false);
    ui::dismiss(cover, false);
    driver.settle();
    auto seen = alertSeen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find(R"("warningId":"noFace")"), std::string::npos);

    // Input of another kind: nothing is set, nothing is logged.
    ui::dismiss(warning, false);
    auto other = std::make_shared<QuorWarningVC>();
    // The wrong kind of model is handed over on purpose; the screen has to ignore it and not treat
    // it as warning data.
    other->data = std::make_shared<FeedbackVMData>("m-1");
    ui::present(host, other, false);
    driver.settle();
    EXPECT_FALSE(other->viewModel()->warningId);
    // The count covers the whole test, so still being 2 means that the last screen added no event.
    EXPECT_EQ(alertSeen().size(), 2u);
}

TEST_F(WarningTest, WarningsByIdGoOverTheVisibleScreenAndModelsOverTheCaller) {
    auto host = showHost();
    auto cover = std::make_shared<HostVC>();
    // The host now has a screen over it, so the visible screen and the calling screen differ, and
    // the test can tell which of them a warning chooses.
    ui::present(host, cover, false);
    driver.settle();

    // An unknown id, here with the wrong capital, is dropped without showing anything.
    QuorVestiroCore::QuorVestiroCore::shared().showWarning("NoInternet", nullptr);
    EXPECT_EQ(cover->presentedViewController(), nullptr);
    QuorVestiroCore::QuorVestiroCore::shared().showWarning("noInternet", nullptr);
    auto byId = shownWarning(cover);
    ASSERT_NE(byId, nullptr) << "over the visible screen, without animation";
    EXPECT_EQ(byId->modalPresentationStyle, ui::ModalPresentationStyle::overCurrentContext);
    // Read with no settling in between: a fade would still be under way at this point, so full
    // alpha shows there was no animation.
    EXPECT_EQ(byId->view()->alpha(), 1.0);
    EXPECT_EQ(labelText(byId->lblTitle), "You are Offline");
    EXPECT_EQ(byId->btnSecond.lock()->currentTitle(), "Cancel");
    ui::dismiss(byId, false);

    // The base screen's own: a warning by value over the visible screen too,
    // a ready model over the calling screen itself.
    host->showWarning(QuorWarning::vpnError, nullptr);
    // The host made the call, yet the warning has to turn up over the cover.
    ASSERT_NE(shownWarning(cover), nullptr);
    ui::dismiss(shownWarning(cover), false);
    cover->showWarning(QuorWarningModelData::standard(QuorWarning::historyDelete), nullptr);
    ASSERT_NE(shownWarning(cover), nullptr);
    ui::dismiss(shownWarning(cover), false);

    // A scene of another class shows nothing.
    ui::Storyboard::registerScene("QuorWarning", "QuorWarningVC", [] { return std::make_shared<HostVC>(); });
    QuorVestiroCore::QuorVestiroCore::shared().showWarning("noInternet", nullptr);
    host->showWarning(QuorWarning::noInternet, nullptr);
    EXPECT_EQ(cover->presentedViewController(), nullptr);
    // Registers the real scenes again; the replacement would otherwise stay for every later test
    // that shows a warning.
    registerCoreScenes();

    // Without a window there is nothing to show it over.
    driver.window()->setRootViewController(nullptr);
    // There is nothing to compare here: the call passes by returning without a crash.
    QuorVestiroCore::QuorVestiroCore::shared().showWarning("noInternet", nullptr);
}

TEST_F(WarningTest, TheForcedUpdateScreenAsksItsDelegateAndNeverCloses) {
    auto host = showHost();
    auto delegate = std::make_shared<CountingUpdate>();
    host->showForceUpdate(delegate);
    auto screen = std::dynamic_pointer_cast<QWForceUpdateVC>(host->presentedViewController());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->modalPresentationStyle, ui::ModalPresentationStyle::overCurrentContext);
    driver.settle();
    EXPECT_TRUE(screen->imgView.lock()->image());
    // Each tap must be passed on and none may close the screen, so three taps give three requests
    // and the same screen is still presented.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(driver.tap(*screen->btnFirst.lock()));
        driver.advance(1);
    }
    EXPECT_EQ(delegate->requests, 3);
    EXPECT_EQ(host->presentedViewController(), screen);
    auto seen = alertSeen();
    // One event for the one appearance, however many taps follow. It carries the same id as the
    // ordinary warning for a forced update.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find(R"("warningId":"forceUpdate")"), std::string::npos);
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-force-update.png")));
}

TEST_F(WarningTest, ScreenshotsOfAOneAndATwoButtonWarning) {
    auto host = showHost();
    host->showWarning(QuorWarning::vpnError, nullptr);
    driver.settle();
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-warning-one-button.png")));
    // The first warning is removed at once so that the second is presented over the bare host and
    // the two pictures do not overlap.
    ui::dismiss(host->presentedViewController(), false);
    host->showWarning(QuorWarning::discardEdit, nullptr);
    driver.settle();
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-warning-two-buttons.png")));
}

// ---------------------------------------------------------------- link entry points

TEST_F(WarningTest, LaunchOptionsHandOverOnlyALinkTextThatParses) {
    auto& core = QuorVestiroCore::QuorVestiroCore::shared();
    auto& router = VestiroDeepLinkRouter::shared();
    const VestiroDeeplink pending{VestiroPathType::aiMix, std::nullopt, std::nullopt, std::nullopt, "x",
                                  std::nullopt, std::nullopt};
    // A link is made pending first, so that "left alone" and "cleared" can be told apart below.
    router.deeplinkParameters.set(pending);

    EXPECT_FALSE(core.handleLaunchOptions(core::Json::object()));
    // A link that is not a text counts as no link: the call returns false and the pending one
    // stays.
    EXPECT_FALSE(core.handleLaunchOptions(core::Json{{"link", 42}}));
    EXPECT_EQ(router.deeplinkParameters.get(), pending) << "left as it was";

    EXPECT_TRUE(core.handleLaunchOptions(core::Json{{"link", "https://vestiro.app/open?path=aiEffect&op=createNew&correlation=c-1"}}));
    auto parsed = router.deeplinkParameters.get();
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path, VestiroPathType::aiEffect);
    EXPECT_EQ(parsed->correlation, "c-1");

    // Here a text is present but does not parse. The call returns false as before, but the pending
    // link is replaced by nothing, unlike the cases without a link text.
    EXPECT_FALSE(core.handleLaunchOptions(core::Json{{"link", "https://elsewhere.example/open?path=aiEffect"}}));
    EXPECT_FALSE(router.deeplinkParameters.get()) << "a text that is no AI link clears the pending one";
}

TEST_F(WarningTest, OpeningALinkMakesItPendingAndSaysWhichFlowOpensIt) {
    auto& core = QuorVestiroCore::QuorVestiroCore::shared();
    using P = VestiroPathType;
    using F = VestiroFlowOperation;
    // Each row pairs a link's path with the flow that should open it. An empty flow means that no
    // flow takes the link, as for feedback, cartoon2d and a link without a path.
    const std::pair<std::optional<P>, std::optional<F>> table[] = {
        {P::aiAvatar, F::aiTrained},    {P::faceSwapRoop, F::aiTrained}, {P::aiEffect, F::aiEditor},
        {P::feedback, std::nullopt},    {P::cartoon2d, std::nullopt},    {P::faceIllusion, F::aiEditor},
        {P::animateDiff, F::aiTrained}, {P::aiMix, F::aiTrained},        {P::aiMixVideo, F::aiTrained},
        {P::flux, F::aiTrained},        {std::nullopt, std::nullopt},
    };
    // Starts from a path that differs from the first row's, so the first check shows that opening
    // a link really writes it.
    VestiroEventsKeeper::shared().path.set(P::flux);
    for (const auto& [path, flow] : table) {
        VestiroDeeplink link{path, "col", std::nullopt, std::nullopt, "id-1", std::nullopt, std::nullopt};
        EXPECT_EQ(core.open(link), flow);
        // The last row has no path and follows flux, so the keeper must take over the empty value
        // too and not hold on to the old one.
        EXPECT_EQ(VestiroEventsKeeper::shared().path.get(), path);
        // The link becomes pending even where no flow is returned.
        EXPECT_EQ(VestiroDeepLinkRouter::shared().deeplinkParameters.get(), link);
    }
}

TEST_F(WarningTest, TheFeedbackFormOpensOverThePresenterWithItsModelId) {
    auto host = showHost();
    auto& core = QuorVestiroCore::QuorVestiroCore::shared();
    core.showFeedback(host, std::nullopt);
    auto form = std::dynamic_pointer_cast<FeedbackVC>(host->presentedViewController());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->modalPresentationStyle, ui::ModalPresentationStyle::popover);
    // Time is advanced so that the form has finished appearing before its model is read.
    driver.advance(1);
    EXPECT_FALSE(form->viewModel()->aiModelId);
    ui::dismiss(form, false);

    // The first form has been dismissed, so the same host can present again, and this form must
    // carry the id it was given.
    core.showFeedback(host, "model-7");
    form = std::dynamic_pointer_cast<FeedbackVC>(host->presentedViewController());
    ASSERT_NE(form, nullptr);
    driver.advance(1);
    EXPECT_EQ(form->viewModel()->aiModelId, "model-7");
}
