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

// Pages of the desktop's settings the application may send the person to.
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

// The command that opens a page in the desktop's settings program: the one of
// the current desktop (a colon-separated list as XDG_CURRENT_DESKTOP holds it)
// first, then any other found. Nothing when no program that has the page is found.
std::optional<std::vector<std::string>> settingsCommand(SettingsPage page, const std::string& currentDesktop,
                                                        const ProgramLookup& lookup);

// Runs a command without a shell and does not wait for it; false when it
// could not be started.
using CommandLauncher = std::function<bool(const std::vector<std::string>& argv)>;
bool launchDetached(const std::vector<std::string>& argv);

// Registers a handler for each of the two schemes whose page a settings
// program of this desktop can show; a scheme without one stays unregistered,
// so the application cannot open it. Defaults: XDG_CURRENT_DESKTOP, the PATH
// and launchDetached. Returns the schemes registered.
std::vector<std::string> registerSystemSettingsSchemes(Application& application,
                                                       std::optional<std::string> currentDesktop = std::nullopt,
                                                       ProgramLookup lookup = {}, CommandLauncher launch = {});

}  // namespace ui
