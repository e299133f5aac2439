#include <gtest/gtest.h>

#include "core/UserDefaults.hpp"
#include "core/testing/TempDir.hpp"
#include "ui/AlertController.hpp"
#include "ui/Notices.hpp"
#include "ui/SettingsFileNotices.hpp"
#include "ui/controls/Button.hpp"
#include "ui/testing/Driver.hpp"

#include <algorithm>
#include <fstream>

using namespace ui;

// A damaged settings file met before the window shows, and one met later, are
// each told over the front screen with where the file was kept, one alert
// after the other, once the first screen after the launch screen stands: none
// over the launch screen, which goes with whatever it presents.
TEST(SettingsFileNotices, EachIsShownOverTheFirstScreenInTurn) {
    core::testing::TempDir dir;
    ::testing::internal::CaptureStderr();
    const auto early = dir.path() / "early.json";
    std::ofstream(early) << "{damaged";
    EXPECT_FALSE(core::UserDefaults(early).value("k"));
    ui::testing::Driver driver;
    auto launch = std::make_shared<ViewController>();
    driver.show(launch);
    showSettingsFileNotices();
    const auto later = dir.path() / "later.json";
    std::ofstream(later) << "[]";
    EXPECT_FALSE(core::UserDefaults(later).value("k"));
    (void)::testing::internal::GetCapturedStderr();
    for (int i = 0; i < 40; ++i) {
        driver.advance(0.5);
        ASSERT_FALSE(launch->presentedViewController()) << "shown over the launch screen";
    }

    auto screen = std::make_shared<ViewController>();
    driver.show(screen);
    firstScreenStands();

    // Earlier notices of this run come first.
    std::vector<std::string> shown;
    std::shared_ptr<AlertController> answered;
    for (int i = 0; i < 40; ++i) {
        driver.advance(0.5);
        auto alert = std::dynamic_pointer_cast<AlertController>(screen->presentedViewController());
        if (!alert || alert == answered)
            continue;
        answered = alert;
        EXPECT_EQ(alert->alertTitle, "Settings Not Read");
        EXPECT_FALSE(alert->presentedViewController()) << "an alert over an alert";
        shown.push_back(alert->message.value_or(""));
        alert->buttonFor("OK")->sendActions(ControlEvent::touchUpInside);
    }
    auto told = [&](const std::string& text) {
        return std::ranges::count_if(shown, [&](const std::string& m) { return m.find(text) != std::string::npos; });
    };
    EXPECT_EQ(told(early.string() + ".unreadable-"), 1) << ::testing::PrintToString(shown);
    EXPECT_EQ(told(later.string() + ".unreadable-"), 1) << ::testing::PrintToString(shown);
}
