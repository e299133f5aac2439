// The AI module's settings screen and its web page screen, opened directly
// (the history hides their button here): rows, events, pages, store links
// and the support mail.

#include "HistoryFixture.hpp"

#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/results/settings/SettingsVC.hpp"

#include "QuorVestiroCore/Feedback/FeedbackVC.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Views/QuorVestiroConstants.hpp"

#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/testing/ScreenshotAssertions.hpp"

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;

namespace {

// Undoes percent-encoding: "a%20b" becomes "a b". A percent sign with fewer than two characters
// after it is copied as it is, and a plus sign stays a plus. The two characters after a percent
// sign must be hex digits, as stoi throws when it finds no number.
std::string decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

// Opens the settings screen inside a navigation controller and judges it by its effects: the pages
// pushed or presented, the addresses the application opened and the events logged. Rows are
// addressed by tag, from 1 for sharing to 7 for the FAQ.
class ModuleSettingsTest : public HistoryTest {
protected:
    ModuleSettingsTest() {
        // The values are, in order, the store host, the share link, the support address and the
        // ids of the three apps behind the store buttons. The tests find each of them again in an
        // opened address or the share sheet.
        SettingsLinks::configure({"apps.example.test", "https://share.example.test/s/app", "help@example.test",
                                  "111", "222", "333"});
        QuorVestiroCore::VestiroDeepLinkRouter::setGlobalScheme(server_->url("/"));
    }
    // The links are static, so they are emptied again for the tests that follow.
    ~ModuleSettingsTest() override { SettingsLinks::configure({}); }

    // Builds a new screen and a new navigation controller on each call, replacing the previous
    // ones. A failed assertion in here leaves only this method, not the calling test.
    void open() {
        settings = std::dynamic_pointer_cast<SettingsVC>(ui::Storyboard::instantiate(kHistoryStoryboard, "SettingsVC"));
        ASSERT_TRUE(settings);
        nav = std::make_shared<QuorVestiroCore::VestiroBaseNC>(settings);
        driver.show(nav);
        driver.advance(0.5);
    }
    // Searches both stacks, since the rows are split between them, and gives null when no row has
    // the tag.
    std::shared_ptr<ui::View> rowView(int tag) {
        for (const auto& weak : {settings->generalStackView, settings->generalStackView2})
            if (auto stack = weak.lock())
                for (const auto& row : stack->arrangedSubviews())
                    if (row->tag() == tag)
                        return row;
        return nullptr;
    }
    // The title is the label tagged 11 among the row's direct subviews. The row itself must exist.
    std::string rowTitle(int tag) {
        for (const auto& sub : rowView(tag)->subviews())
            if (auto label = std::dynamic_pointer_cast<ui::Label>(sub); label && sub->tag() == 11)
                return label->text().value_or("");
        return {};
    }
    // Finds the button through its parent: the tag sits on the row, not on the button. The class
    // name is checked too, because a tag alone does not identify a row; 11, for one, is also used
    // by the title labels.
    void tapRow(int tag) {
        auto control = driver.find([&](const ui::View& v) {
            return dynamic_cast<const ui::Button*>(&v) && v.superview() && v.superview()->tag() == tag &&
                   v.superview()->className() == "SettingsRowView";
        });
        ASSERT_TRUE(control) << tag;
        ASSERT_TRUE(driver.tap(*control));
        driver.advance(1);
    }
    // The flush brings out events still waiting, so the list is complete up to this call. An event
    // without a ref shows up as an empty string instead of dropping out.
    std::vector<std::string> refs() {
        flushEvents();
        std::vector<std::string> out;
        for (const auto& params : loggedEvents("settingClick"))
            out.push_back(nlohmann::json::parse(params).value("ref", ""));
        return out;
    }
    // The application's list keeps growing during a test, so the tests look at its end or compare
    // its size.
    const std::vector<std::string>& opened() const { return ui::Application::shared().openedURLs(); }

    std::shared_ptr<SettingsVC> settings;
    std::shared_ptr<QuorVestiroCore::VestiroBaseNC> nav;
};

TEST_F(ModuleSettingsTest, RowsCarryTheirTitlesAndTheVersionLine) {
    open();
    std::vector<std::string> titles;
    for (int tag = 1; tag <= 7; ++tag)
        titles.push_back(rowTitle(tag));
    EXPECT_EQ(titles, (std::vector<std::string>{"Share with Friends", "Rate on the App Store", "Terms", "Privacy",
                                                "Support", "Feedback & Suggestions", "FAQ"}));
    EXPECT_EQ(settings->generalStackView.lock()->arrangedSubviews().size(), 4u);
    EXPECT_EQ(settings->generalStackView2.lock()->arrangedSubviews().size(), 3u);
    EXPECT_EQ(settings->lblVersion.lock()->text(), "Version 2.14.3");
    EXPECT_TRUE(nav->isNavigationBarHidden());
    // The appearance's own event first, then nothing more behind it.
    ASSERT_TRUE(waitForEvents("settingsOpen", 1));
    // Flushing once more gives a second, unwanted event the chance to arrive before the count is
    // checked.
    flushEvents();
    EXPECT_EQ(loggedEvents("settingsOpen").size(), 1u);
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-module-settings.png")));

    // Without a version in the bundle the line keeps its word and the trailing space. The screen
    // is opened anew so that its label is filled from the changed value.
    bundle_->setInfoValue("CFBundleShortVersionString", nullptr);
    open();
    EXPECT_EQ(settings->lblVersion.lock()->text(), "Version ");
}

// Goes through the page rows twice over, first without a configuration and then with a partial
// one, and checks the order of the logged events at the end.
TEST_F(ModuleSettingsTest, PageRowsOpenTheirPagesAndLogTheirTitles) {
    open();
    tapRow(3);
    auto web = std::dynamic_pointer_cast<SettingsWebVC>(nav->topViewController());
    ASSERT_TRUE(web);
    EXPECT_EQ(web->lblTitle.lock()->text(), "Terms");
    const auto terms = QuorVestiroCore::QuorVestiroConstants::Urls::terms();
    ASSERT_TRUE(web->webView.lock()->loadedURL());
    EXPECT_EQ(web->webView.lock()->loadedURL()->absoluteString(), terms) << "no constants: the default page";
    EXPECT_EQ(opened().back(), terms) << "the page goes to the desktop's browser";
    EXPECT_TRUE(nav->isNavigationBarHidden());
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-module-settings-web.png")));
    ASSERT_TRUE(driver.tap(*web->btnBack.lock()));
    driver.advance(1);
    EXPECT_EQ(nav->topViewController(), settings);

    QuorVestiroCore::VestiroConfig config;
    config.app_id = "987";
    // The first value serves the privacy row and the third the FAQ row. The others stay empty, so
    // Terms must still open its default page.
    config.constants = QuorVestiroCore::VestiroConfigConstants{"https://legal.example.test/p", std::nullopt,
                                                               "https://help.example.test/faq", std::nullopt};
    QuorVestiroCore::QuorVestiroCore::shared().setConfig(config);
    tapRow(4);
    EXPECT_EQ(opened().back(), "https://legal.example.test/p");
    // Each page row pushes a web page over the settings, so the test returns to the rows before
    // the next tap.
    nav->popToRootViewController(false);
    tapRow(7);
    EXPECT_EQ(opened().back(), "https://help.example.test/faq");
    nav->popToRootViewController(false);
    tapRow(3);
    EXPECT_EQ(opened().back(), terms) << "a missing field falls back alone";
    nav->popToRootViewController(false);
    tapRow(2);
    // The store address joins the configured host with the app_id set above.
    EXPECT_EQ(opened().back(), "itms-apps://apps.example.test/app/id987");

    // The share row presents the sheet and logs nothing.
    tapRow(1);
    auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(settings->presentedViewController());
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->activityItems().size(), 2u);
    EXPECT_EQ(std::get<std::string>(sheet->activityItems()[1]), "https://share.example.test/s/app");
    // Page rows log their titles, so Terms appears twice for its two taps, while the rate row logs
    // a short lowercase name. The share tap adds nothing.
    EXPECT_EQ(refs(), (std::vector<std::string>{"Terms", "Privacy", "FAQ", "Terms", "rate"}));
}

TEST_F(ModuleSettingsTest, RateWithoutConfigurationOpensNothingAndStoreButtonsOpenTheirApps) {
    open();
    const auto before = opened().size();
    tapRow(2);
    // Without an app id there is no address to open, yet the tap is still logged, as the list at
    // the end of the test shows.
    EXPECT_EQ(opened().size(), before);
    for (int tag : {11, 12, 13}) {
        ASSERT_TRUE(driver.tap("settings.app." + std::to_string(tag)));
        driver.advance(0.5);
    }
    // No app belongs to 14. The call must neither open an address nor log an event, which the last
    // three addresses and the list of refs confirm.
    settings->appsActionTapped(14);
    QuorAITrainedFlow::VestiroAIProfile profile;
    profile.modelId = "model-3";
    // The profile has to be in place before the tap, since the presented form is expected to hold
    // its model id.
    AITrainedFlowKeeper::shared().setVestiroAIProfile(profile);
    tapRow(6);
    auto form = std::dynamic_pointer_cast<QuorVestiroCore::FeedbackVC>(settings->presentedViewController());
    ASSERT_TRUE(form);
    auto input = std::dynamic_pointer_cast<QuorVestiroCore::FeedbackVMData>(form->data);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->aiModelId, "model-3") << "the form is for the trained model";
    const std::vector<std::string> last(opened().end() - 3, opened().end());
    EXPECT_EQ(last, (std::vector<std::string>{"itms-apps://apps.example.test/app/id111",
                                              "itms-apps://apps.example.test/app/id222",
                                              "itms-apps://apps.example.test/app/id333"}));
    EXPECT_EQ(refs(), (std::vector<std::string>{"rate", "tavelo", "pictora", "ombrelo", "feedback"}));
}

TEST_F(ModuleSettingsTest, TheSupportMailCarriesOptionalLinesOnlyWhenKnown) {
    // Reduces the mail to the first word of each line, so "AppVer: 2.14.3" becomes "AppVer:".
    // Empty lines are skipped. This checks which lines exist and in what order, without depending
    // on the device or the time.
    auto lines = [](const std::string& body) {
        std::vector<std::string> keys;
        std::size_t start = 0;
        while (start <= body.size()) {
            auto end = body.find('\n', start);
            auto line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!line.empty())
                keys.push_back(line.substr(0, line.find(' ')));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return keys;
    };
    // An empty user id counts as unknown, so its line is left out together with those of the
    // session ids and the model.
    const auto bare = SettingsVC::supportMailBody("");
    EXPECT_TRUE(bare.starts_with("\n\n\nMDevic: "));
    EXPECT_EQ(lines(bare), (std::vector<std::string>{"MDevic:", "AppVer:", "iosVer:", "TimStap:", "Lang:",
                                                     "-----------------------"}));

    auto& session = QuorVestiroCore::VestiroSessionKeeper::shared();
    session.pCorrelationId.set("photo-cid");
    session.vCorrelationId.set("video-cid");
    QuorAITrainedFlow::VestiroAIProfile profile;
    profile.modelId = "model-9";
    AITrainedFlowKeeper::shared().setVestiroAIProfile(profile);
    const auto full = SettingsVC::supportMailBody("user-1");
    EXPECT_EQ(lines(full), (std::vector<std::string>{"MDevic:", "AppVer:", "iosVer:", "TimStap:", "Lang:", "A:", "D:",
                                                     "F:", "H:", "-----------------------"}));
    // The line breaks on both sides pin the whole line, so a longer version text would not match.
    EXPECT_NE(full.find("\nAppVer: 2.14.3\n"), std::string::npos);
    EXPECT_NE(full.find("\nA: user-1\nD: photo-cid\nF: video-cid\nH: model-9\n"), std::string::npos);

    open();
    tapRow(5);
    const auto mail = opened().back();
    const std::string head = "mailto:help@example.test?subject=Vestiro%20iOS%20App%20Feedback&body=";
    ASSERT_TRUE(mail.starts_with(head)) << mail;
    // The body is percent-encoded in the address and has to be decoded first. The ten characters
    // compared are the three line breaks and the seven of "MDevic:".
    EXPECT_EQ(decoded(mail.substr(head.size())).substr(0, 10), "\n\n\nMDevic:");
    EXPECT_EQ(refs(), (std::vector<std::string>{"support"}));
}
