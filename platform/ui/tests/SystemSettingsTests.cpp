#include <gtest/gtest.h>

#include "core/URL.hpp"
#include "ui/Application.hpp"
#include "ui/SystemSettings.hpp"

#include <set>

using namespace ui;

namespace {

ProgramLookup installed(std::set<std::string> programs) {
    return [programs = std::move(programs)](const std::string& name) { return programs.contains(name); };
}

core::URL url(const char* text) { return *core::URL::parse(text); }

}  // namespace

TEST(SystemSettingsTest, AddressesNameTheirPage) {
    EXPECT_EQ(settingsPage(url("app-settings:")), SettingsPage::application);
    EXPECT_EQ(settingsPage(url("App-prefs:General&path=DATE_AND_TIME")), SettingsPage::dateAndTime);
    EXPECT_EQ(settingsPage(url("App-prefs:General&path=KEYBOARD")), std::nullopt);
    EXPECT_EQ(settingsPage(url("App-prefs:General&path=DATE_AND_TIME_X")), std::nullopt);
    EXPECT_EQ(settingsPage(url("https://example.com/?path=DATE_AND_TIME")), std::nullopt);
}

TEST(SystemSettingsTest, TheCurrentDesktopsProgramIsPreferredAndAPageItLacksIsLookedForElsewhere) {
    struct Case {
        const char* desktop;
        std::set<std::string> programs;
        SettingsPage page;
        std::optional<std::vector<std::string>> command;
    };
    using V = std::vector<std::string>;
    const Case cases[] = {
        {"GNOME", {"gnome-control-center"}, SettingsPage::dateAndTime, V{"gnome-control-center", "datetime"}},
        {"ubuntu:GNOME", {"gnome-control-center"}, SettingsPage::application, V{"gnome-control-center", "applications"}},
        {"KDE", {"gnome-control-center", "systemsettings"}, SettingsPage::dateAndTime, V{"systemsettings", "kcm_clock"}},
        {"", {"systemsettings5"}, SettingsPage::application, V{"systemsettings5", "kcm_notifications"}},
        // The XFCE manager has no date page: another desktop's program is used when there is one.
        {"XFCE", {"xfce4-settings-manager"}, SettingsPage::dateAndTime, std::nullopt},
        {"XFCE", {"xfce4-settings-manager", "cinnamon-settings"}, SettingsPage::dateAndTime,
         V{"cinnamon-settings", "calendar"}},
        {"GNOME", {}, SettingsPage::application, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(settingsCommand(c.page, c.desktop, installed(c.programs)), c.command);
    }
}

TEST(SystemSettingsTest, SchemesAreRegisteredOnlyForPagesAProgramCanShow) {
    Application::reset();
    auto& app = Application::shared();
    std::vector<std::vector<std::string>> launched;
    auto launch = [&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return true;
    };
    auto registered = registerSystemSettingsSchemes(app, "XFCE", installed({"xfce4-settings-manager"}), launch);
    EXPECT_EQ(registered, std::vector<std::string>{"app-settings"});
    EXPECT_TRUE(app.canOpenURL(url("app-settings:")));
    EXPECT_FALSE(app.canOpenURL(url("App-prefs:General&path=DATE_AND_TIME")));

    Application::reset();
    auto& fresh = Application::shared();
    registered = registerSystemSettingsSchemes(fresh, "GNOME", installed({"gnome-control-center"}), launch);
    EXPECT_EQ(registered, (std::vector<std::string>{"app-settings", "app-prefs"}));
    fresh.open(url("App-prefs:General&path=DATE_AND_TIME"));
    fresh.open(url("App-prefs:General&path=KEYBOARD"));
    fresh.open(url("app-settings:"));
    EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"gnome-control-center", "datetime"},
                                                               {"gnome-control-center", "applications"}}));
    EXPECT_TRUE(registerSystemSettingsSchemes(fresh, "GNOME", installed({}), launch).empty());
    Application::reset();
}

TEST(SystemSettingsTest, ProgramsAreFoundOnThePathAndStartedWithoutAShell) {
    EXPECT_TRUE(isProgramOnPath("sh"));
    EXPECT_FALSE(isProgramOnPath("no-such-settings-program-here"));
    EXPECT_FALSE(isProgramOnPath("/bin/sh"));
    EXPECT_TRUE(launchDetached({"true", "$(exit 1)"}));
    EXPECT_FALSE(launchDetached({"no-such-settings-program-here"}));
    EXPECT_FALSE(launchDetached({}));
}
