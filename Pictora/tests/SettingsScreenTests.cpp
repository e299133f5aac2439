/*
 * Drives the settings screen, its links to other apps, the support mail and the feedback form
 * through a headless screen driver. The fixture registers the storyboards before a test and
 * afterwards clears process-wide state such as the feedback API, the device identifier and the
 * network provider. Store loads and feedback sends are held by the tests, so a test decides when
 * and how each one is answered. Timed effects are checked by advancing the driver to just before
 * and just after the moment they are due.
 */
#include "ScreenSupport.hpp"

#include "Pictora/App/Settings.hpp"
#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Settings/CrossPromotion.hpp"
#include "Pictora/Settings/FeedbackVC.hpp"
#include "Pictora/Settings/SettingsVC.hpp"
#include "Pictora/Shell/Base/BaseButton.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "core/UserDefaults.hpp"
#include "net/Reachability.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Presentation.hpp"
#include "ui/controls/Button.hpp"
#include "ui/NavigationController.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "ui/StoreProductViewController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/TextView.hpp"

#include <gtest/gtest.h>

using namespace Pictora;

namespace {

class SettingsScreenTest : public screentest::ScreenTest {
protected:
    // The base fixture goes first. Clearing the current settings keeps those of one test from
    // reaching the next.
    void SetUp() override {
        ScreenTest::SetUp();
        Settings::setCurrent(std::nullopt);
        registerSettingsStoryboards();
    }
    // What is cleared here lives outside the fixture object and would outlast the test. A test
    // that sets another global has to add its reset here or undo it in its own body.
    void TearDown() override {
        ScreenTest::TearDown();
        unregisterSettingsStoryboards();
        ui::Storyboard::unregister("Main");
        FeedbackVC::setAPI(nullptr);
        setDeviceIdentifier(std::nullopt);
        net::setInterfaceProvider(nullptr);
        QuorVestiroCore::VestiroSessionKeeper::resetShared();
    }
    // The screen is shown and settled before it is handed out, so a test can present on it
    // straight away.
    std::shared_ptr<ui::ViewController> presenter() {
        auto screen = std::make_shared<ui::ViewController>();
        driver.show(screen);
        driver.settle();
        return screen;
    }
};

// Records what would be posted; answers when told.
class HeldAPI : public FeedbackAPI {
public:
    // Copies the body and leaves the completion unanswered. A second call replaces the held
    // completion, so just the latest send can still be answered.
    void send(const core::Json& body, std::function<void(bool)> completion) override {
        bodies.push_back(body);
        pending = std::move(completion);
    }
    std::vector<core::Json> bodies;
    // Empty until the first send; calling it before then throws std::bad_function_call.
    std::function<void(bool)> pending;
};

// Answers with an empty list rather than nullopt; the form then counts as offline.
class NoNetwork : public net::NetworkInterfaceProvider {
public:
    std::optional<std::vector<net::NetworkInterface>> interfaces() const override {
        return std::vector<net::NetworkInterface>{};
    }
};

} // namespace

TEST_F(SettingsScreenTest, AStoreSheetIsShownOnlyOnceLoadedElseTheStoreLinkOpens) {
    std::vector<ui::StoreProductParameters> asked;
    std::map<std::string, ui::StoreProductViewController::LoadCompletion> loads;
    // Keeps the completion under the item identifier instead of calling it, so a load stays
    // pending until the test answers it through the map.
    ui::StoreProductViewController::setLoader([&](const ui::StoreProductParameters& p, auto done) {
        asked.push_back(p);
        loads[p.itemIdentifier] = std::move(done);
    });
    auto screen = presenter();
    auto data = std::make_shared<CrossPromotionData>();
    // Two of the three apps get an identifier; the third has none, which the last step of the test
    // depends on.
    data->taveloId = "11";
    data->ombreloId = "12";
    auto promotion = std::make_shared<CrossPromotion>(screen, data);
    // The first argument is the provider token, while the item identifier comes from the data. The
    // second call lacks the token but still loads; the third has a token but no identifier, so two
    // requests are made and not three.
    promotion->loadTaveloProduct("11", "campaign");
    promotion->loadOmbreloProduct(std::nullopt, "campaign");
    promotion->loadVestiroProduct("13", "campaign");
    ASSERT_EQ(asked.size(), 2u) << "no identifier, no load";
    EXPECT_EQ(asked[0].providerToken, "11");
    EXPECT_EQ(asked[0].campaignToken, "campaign");
    EXPECT_FALSE(asked[1].providerToken) << "without a provider token neither token is sent";
    EXPECT_FALSE(asked[1].campaignToken);

    // Still loading: the store link.
    promotion->openApp(PromotedApp::tavelo);
    driver.settle();
    // The expected links take their host from the current settings, so the test does not pin the
    // host itself.
    const auto host = Settings::current().storeAndSupport.storeHost;
    EXPECT_EQ(ui::Application::shared().openedURLs().back(), "itms-apps://" + host + "/app/id11");
    EXPECT_EQ(screen->presentedViewController(), nullptr);

    // One load succeeds and the other fails. The two flags must then differ, and they decide
    // whether a later tap shows a sheet or opens a link.
    loads["11"](ui::StoreProductViewController::ProductPage{"Tavelo", *core::URL::parse("https://store.test/app/id11")});
    loads["12"](std::unexpected("offline"));
    driver.settle();
    EXPECT_TRUE(promotion->taveloLoaded);
    EXPECT_FALSE(promotion->ombreloLoaded);

    promotion->openApp(PromotedApp::tavelo);
    driver.advance(1);
    auto sheet = screen->presentedViewController();
    ASSERT_EQ(sheet, promotion->storeTaveloVC);
    EXPECT_EQ(promotion->storeTaveloVC->page()->title, "Tavelo");
    // Done closes it; the next tap shows the same sheet again.
    ASSERT_TRUE(driver.tap(*promotion->storeTaveloVC->doneButton()));
    driver.advance(1);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    promotion->openApp(PromotedApp::tavelo);
    driver.settle();
    EXPECT_EQ(screen->presentedViewController(), sheet);
    // Closed without animation, so that the next fallback starts with nothing presented.
    ui::dismiss(screen, false);
    driver.settle();

    // A link was already opened while the first load was pending, so the count is compared with
    // this value and not with a fixed number.
    const auto opened = ui::Application::shared().openedURLs().size();
    promotion->openApp(PromotedApp::ombrelo);
    driver.settle();
    EXPECT_EQ(ui::Application::shared().openedURLs().size(), opened + 1) << "a failed load falls back to the link";
    EXPECT_EQ(ui::Application::shared().openedURLs().back(), "itms-apps://" + host + "/app/id12");
    promotion->openApp(PromotedApp::vestiro);
    EXPECT_EQ(ui::Application::shared().openedURLs().back(), "itms-apps://" + host + "/app/id") << "no identifier";
}

TEST_F(SettingsScreenTest, TheSupportMailCarriesEachOptionalLineOnlyWhenItsValueExists) {
    auto screen = makeScreen<SettingsVC>();
    // Takes everything after the marker, whose length is the 6 added to its position, and decodes
    // it. The body must therefore be the last item of the query. A text that cannot be decoded
    // comes back empty and fails the checks.
    auto bodyOf = [&] {
        auto url = screen->makeSupportMailURL("help@example.com", "Pictora iOS App Feedback");
        EXPECT_TRUE(url);
        auto text = url->absoluteString();
        return core::removingPercentEncoding(text.substr(text.find("&body=") + 6)).value_or("");
    };
    // Starts from a fresh keeper. The H line is absent here only if no profile is stored, so the
    // profile written further down has to be removed again.
    QuorAITrainedFlow::AITrainedFlowKeeper::resetShared();
    auto bare = bodyOf();
    EXPECT_TRUE(bare.starts_with("\n\n\nMDevic: ")) << bare;
    // The leading newline ties each letter to the start of a line, so the same letters inside
    // another line cannot match.
    for (const char* line : {"\nA: ", "\nD: ", "\nF: ", "\nH: "})
        EXPECT_EQ(bare.find(line), std::string::npos) << line;
    EXPECT_TRUE(bare.ends_with("\nLang: en\n-----------------------")) << bare;

    // Three keepers feed four lines: user-1 gives A, photo-2 gives D, video-3 gives F and model-4
    // gives H. The final check also fixes their order, between the language and the closing rule.
    GlobalKeeper::shared().customUserId = "user-1";
    QuorVestiroCore::VestiroSessionKeeper::shared().pCorrelationId.set("photo-2");
    QuorVestiroCore::VestiroSessionKeeper::shared().vCorrelationId.set("video-3");
    // The profile as the AI avatar store writes it, read back as a later start finds it.
    QuorAITrainedFlow::VestiroAIProfile profile;
    profile.modelId = "model-4";
    profile.gender = "female";
    QuorAITrainedFlow::AITrainedFlowKeeper::shared().setVestiroAIProfile(profile);
    QuorAITrainedFlow::AITrainedFlowKeeper::resetShared();
    auto full = bodyOf();
    // The stored profile survives a reset of the shared keeper, so it is removed as soon as the
    // body has been built.
    QuorAITrainedFlow::AITrainedFlowKeeper::shared().setVestiroAIProfile(std::nullopt);
    EXPECT_NE(full.find("\nLang: en\nA: user-1\nD: photo-2\nF: video-3\nH: model-4\n-----------------------"),
              std::string::npos)
        << full;
}

TEST_F(SettingsScreenTest, TenTapsOnTheTitleOpenTheCorrelationIdDialog) {
    bool asked = false;
    // The scene's factory is the probe: the flag turns true when the dialog is built, whatever the
    // dialog then does.
    ui::Storyboard::registerScene("ExitAlertVC", "ExitAlertVC", [&] {
        asked = true;
        return std::make_shared<ui::ViewController>();
    });
    auto screen = makeScreen<SettingsVC>();
    driver.show(std::make_shared<ui::NavigationController>(screen));
    driver.settle();
    auto title = screen->lblTitle.lock();
    // Nine is the highest count that must do nothing. The second that follows gives a dialog time
    // to appear before its absence is checked.
    ASSERT_TRUE(driver.tap(*title, 9));
    driver.advance(1);
    EXPECT_FALSE(asked);
    ASSERT_TRUE(driver.tap(*title, 10));
    driver.advance(1);
    EXPECT_TRUE(asked);
    // The factory refers to a local of this test and TearDown does not remove this scene, so it
    // must go before the test returns.
    ui::Storyboard::unregister("ExitAlertVC");
}

TEST_F(SettingsScreenTest, OfflineTheFormSaysSoForAMomentAndSendsNothing) {
    auto api = std::make_shared<HeldAPI>();
    FeedbackVC::setAPI(api);
    net::setInterfaceProvider(std::make_shared<NoNetwork>());
    auto form = std::dynamic_pointer_cast<FeedbackVC>(ui::Storyboard::instantiate("Main", "FeedbackVC"));
    ASSERT_TRUE(form);
    driver.show(form);
    driver.settle();
    // Before the text is looked at: the placeholder too.
    form->sendFeedback();
    EXPECT_EQ(FormOverlay::shown(form->view()), "No internet connection");
    // The two steps bracket the notice: still there at 1.4 seconds, gone by 1.6.
    driver.advance(1.4);
    EXPECT_TRUE(FormOverlay::shown(form->view()));
    driver.advance(0.2);
    EXPECT_FALSE(FormOverlay::shown(form->view()));
    EXPECT_TRUE(api->bodies.empty());
    EXPECT_EQ(form->textView.lock()->text(), "Please type here");
}

TEST_F(SettingsScreenTest, TheFormsTextAndBodyFollowTheirRules) {
    auto api = std::make_shared<HeldAPI>();
    FeedbackVC::setAPI(api);
    // Set before the form is built. The same identifier decides the height of 200 and the device
    // name in the body sent below.
    setDeviceIdentifier("iPhone14,4");
    auto form = std::dynamic_pointer_cast<FeedbackVC>(ui::Storyboard::instantiate("Main", "FeedbackVC"));
    driver.show(form);
    driver.settle();
    EXPECT_EQ(form->textViewHeightConstraint.lock()->constant(), 200) << "a compact model";
    auto text = form->textView.lock();

    // A typed text equal to the placeholder sends nothing.
    ASSERT_TRUE(text->becomeFirstResponder());
    text->insertText("Please type here");
    form->sendFeedback();
    EXPECT_TRUE(api->bodies.empty());
    // Emptied, ending the editing puts the placeholder back.
    text->setText("");
    text->resignFirstResponder();
    EXPECT_EQ(text->text(), "Please type here");

    // The feedback sent is exactly "Nice", so beginning to edit must have taken the placeholder
    // out; otherwise the word would have joined it.
    ASSERT_TRUE(text->becomeFirstResponder());
    text->insertText("Nice");
    form->sendFeedback();
    // The first send has not been answered yet, so this one must be dropped.
    form->sendFeedback();
    ASSERT_EQ(api->bodies.size(), 1u) << "one send at a time";
    const auto& body = api->bodies[0];
    EXPECT_EQ(body["device"], "iPhone 13 mini");
    EXPECT_EQ(body["feedback"], "Nice");
    EXPECT_FALSE(body.contains("appVersion")) << "the test bundle has no version";
    EXPECT_TRUE(body.contains("timeStamp"));

    // Success shows the result after a delay of between 1.9 and 2.1 seconds, not at once.
    api->pending(true);
    driver.advance(1.9);
    EXPECT_TRUE(form->viewResult.lock()->isHidden());
    driver.advance(0.2);
    EXPECT_FALSE(form->viewResult.lock()->isHidden());

    // Only the beginning of the replacement counts: "a\nb" holds a break and still gives false.
    // The Unicode line separator and next-line characters count like \n and \r, and an empty
    // replacement, as in a deletion, is no break.
    for (const auto& [replacement, breaks] : std::vector<std::pair<std::string, bool>>{
             {"\n", true}, {"\r", true}, {"\u2028x", true}, {"\u0085", true}, {"a\nb", false}, {"", false}, {" ", false}})
        EXPECT_EQ(FeedbackVC::beginsWithLineBreak(replacement), breaks) << replacement;
}

TEST_F(SettingsScreenTest, RightToLeftLanguagesAlignTheHeadersRightAndTheCloseButtonLeft) {
    // The locale is switched before the screen is made, so the screen is built under a
    // right-to-left language.
    core::Locale::setCurrent(core::Locale("ar_EG"));
    auto screen = makeScreen<SettingsVC>();
    driver.show(std::make_shared<ui::NavigationController>(screen));
    driver.settle();
    for (const auto& label : {screen->lblGeneral.lock(), screen->lblSupport.lock(), screen->lblMoreApps.lock()})
        EXPECT_EQ(label->textAlignment(), gfx::TextAlignment::right);
    EXPECT_EQ(screen->btnClose.lock()->contentHorizontalAlignment(), ui::ContentHorizontalAlignment::left);
}
