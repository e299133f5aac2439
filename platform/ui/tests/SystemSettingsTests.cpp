/*
 * Checks how settings addresses map to pages, which desktop program is chosen to show the date and
 * time, and how that choice makes the address openable on the shared Application. Program lookup
 * and launching are passed in as functions, so the choice and registration tests need no desktop
 * installed and start nothing. Only the last test looks at the real PATH and starts real
 * processes. The registration test resets the shared Application at both ends, so what it
 * registers does not reach other tests.
 */
#include <gtest/gtest.h>

#include "core/URL.hpp"
#include "ui/Application.hpp"
#include "ui/SystemSettings.hpp"

#include <set>

using namespace ui;

namespace {

// The set moves into the closure, so the lookup stays usable after the argument is gone.
ProgramLookup installed(std::set<std::string> programs) {
    return [programs = std::move(programs)](const std::string& name) { return programs.contains(name); };
}

// The parse result is dereferenced unchecked: pass only text that parses.
core::URL url(const char* text) { return *core::URL::parse(text); }

}  // namespace

TEST(SystemSettingsTest, AddressesNameTheirPage) {
    EXPECT_EQ(settingsPage(url("app-settings:")), SettingsPage::application);
    EXPECT_EQ(settingsPage(url("App-prefs:General&path=DATE_AND_TIME")), SettingsPage::dateAndTime);
    EXPECT_EQ(settingsPage(url("App-prefs:General&path=KEYBOARD")), std::nullopt);
    // The path has to match whole; a longer value that begins with DATE_AND_TIME names no page.
    EXPECT_EQ(settingsPage(url("App-prefs:General&path=DATE_AND_TIME_X")), std::nullopt);
    EXPECT_EQ(settingsPage(url("https://example.com/?path=DATE_AND_TIME")), std::nullopt);
}

TEST(SystemSettingsTest, TheCurrentDesktopsProgramIsPreferredForTheDateAndTime) {
    struct Case {
        const char* desktop;
        std::set<std::string> programs;
        std::optional<std::vector<std::string>> command;
    };
    using V = std::vector<std::string>;
    // In the KDE row both programs are installed and the desktop decides for systemsettings; with
    // an empty desktop name, whichever known program is installed serves.
    const Case cases[] = {
        {"GNOME", {"gnome-control-center"}, V{"gnome-control-center", "datetime"}},
        {"KDE", {"gnome-control-center", "systemsettings"}, V{"systemsettings", "kcm_clock"}},
        {"", {"systemsettings5"}, V{"systemsettings5", "kcm_clock"}},
        // The XFCE manager has no date page: another desktop's program is used when there is one.
        {"XFCE", {"xfce4-settings-manager"}, std::nullopt},
        {"XFCE", {"xfce4-settings-manager", "cinnamon-settings"}, V{"cinnamon-settings", "calendar"}},
        {"GNOME", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(dateAndTimeCommand(c.desktop, installed(c.programs)), c.command);
    }
}

TEST(SystemSettingsTest, TheDateAndTimeOpensOnlyWhereAProgramCanShowThem) {
    Application::reset();
    auto& app = Application::shared();
    std::vector<std::vector<std::string>> launched;
    auto launch = [&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return true;
    };
    EXPECT_FALSE(registerDateAndTimeSettings(app, "XFCE", installed({"xfce4-settings-manager"}), launch));
    EXPECT_FALSE(app.canOpenURL(url("App-prefs:General&path=DATE_AND_TIME")));

    EXPECT_TRUE(registerDateAndTimeSettings(app, "GNOME", installed({"gnome-control-center"}), launch));
    app.open(url("App-prefs:General&path=DATE_AND_TIME"));
    // This address has no page, so the list of launches below still holds one command.
    app.open(url("App-prefs:General&path=KEYBOARD"));
    // The application's own page is not the desktop's to show.
    EXPECT_FALSE(app.canOpenURL(url("app-settings:")));
    EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"gnome-control-center", "datetime"}}));
    Application::reset();
}

TEST(SystemSettingsTest, ProgramsAreFoundOnThePathAndStartedWithoutAShell) {
    EXPECT_TRUE(isProgramOnPath("sh"));
    EXPECT_FALSE(isProgramOnPath("no-such-settings-program-here"));
    // The lookup takes bare names: a path is refused even when it leads to a program.
    EXPECT_FALSE(isProgramOnPath("/bin/sh"));
    EXPECT_TRUE(launchDetached({"true", "$(exit 1)"}));
    EXPECT_FALSE(launchDetached({"no-such-settings-program-here"}));
    // An empty command names no program to start, so it fails.
    EXPECT_FALSE(launchDetached({}));
}
