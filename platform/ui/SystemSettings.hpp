#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace core {
class URL;
}

namespace ui {

class Application;

// Settings pages the application may send the person to: its own page (in
// the window, ApplicationSettings.hpp) and the desktop's date and time.
enum class SettingsPage { application, dateAndTime };

// "app-settings:" names the application's own page; "app-prefs:" with
// "path=DATE_AND_TIME" among its parts the date and time.
inline constexpr const char* kApplicationSettingsScheme = "app-settings";
inline constexpr const char* kSystemPreferencesScheme = "app-prefs";

// The page an address of those schemes names; nothing for any other.
std::optional<SettingsPage> settingsPage(const core::URL& url);

// Whether a program of that name is on the PATH.
using ProgramLookup = std::function<bool(const std::string& program)>;
bool isProgramOnPath(const std::string& program);

// The command that opens the date and time in the desktop's settings program:
// the one of the current desktop (a colon-separated list as XDG_CURRENT_DESKTOP
// holds it) first, then any other found. Nothing when no program that has the
// page is found.
std::optional<std::vector<std::string>> dateAndTimeCommand(const std::string& currentDesktop,
                                                           const ProgramLookup& lookup);

// Runs a command without a shell and does not wait for it; false when it
// could not be started.
using CommandLauncher = std::function<bool(const std::vector<std::string>& argv)>;
bool launchDetached(const std::vector<std::string>& argv);

// Registers "app-prefs:" for the date and time when a settings program of this
// desktop can show them; otherwise it stays unregistered, so the application
// cannot open it. Defaults: XDG_CURRENT_DESKTOP, the PATH and launchDetached.
// Whether it was registered.
bool registerDateAndTimeSettings(Application& application, std::optional<std::string> currentDesktop = std::nullopt,
                                 ProgramLookup lookup = {}, CommandLauncher launch = {});

}  // namespace ui
