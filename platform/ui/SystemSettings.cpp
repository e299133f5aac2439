/*
 * Recognizes settings addresses and ties the date and time page to whichever known settings
 * program is installed. At registration the desktop's name orders a fixed table of programs, a
 * lookup picks the first one present, and its command is stored in a scheme handler. The handler
 * later parses each address again and launches that command only for the date and time page. If no
 * program is found, no handler is registered.
 */
#include "ui/SystemSettings.hpp"

#include "core/URL.hpp"
#include "ui/Application.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace ui {

namespace {

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Keeps empty parts: "a::b" gives "a", "" and "b", and empty text gives one empty part. The loop
// ends because the last part sets start to size + 1.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A desktop's settings program and the arguments that open its date and time.
struct SettingsProgram {
    const char* desktop;  // as XDG_CURRENT_DESKTOP names it, lower case
    const char* program;
    std::vector<std::string> dateAndTime;
};

const std::vector<SettingsProgram>& programs() {
    // Order matters within a desktop: for "kde", systemsettings is tried before systemsettings5.
    static const std::vector<SettingsProgram> known{
        {"gnome", "gnome-control-center", {"datetime"}},
        {"kde", "systemsettings", {"kcm_clock"}},
        {"kde", "systemsettings5", {"kcm_clock"}},
        {"x-cinnamon", "cinnamon-settings", {"calendar"}},
    };
    return known;
}

}  // namespace

std::optional<SettingsPage> settingsPage(const core::URL& url) {
    auto scheme = url.scheme();
    if (!scheme)
        return std::nullopt;
    const auto name = lower(*scheme);
    if (name == kApplicationSettingsScheme)
        return SettingsPage::application;
    if (name != kSystemPreferencesScheme)
        return std::nullopt;
    const auto& text = url.absoluteString();
    const auto colon = text.find(':');
    // Parts must match whole and in this exact case: "app-prefs:root=General&path=DATE_AND_TIME"
    // splits into "root=General" and "path=DATE_AND_TIME", and the second one matches.
    for (const auto& part : split(text.substr(colon + 1), '&'))
        if (part == "path=DATE_AND_TIME")
            return SettingsPage::dateAndTime;
    return std::nullopt;
}

bool isProgramOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // A name with a slash is refused because it could lead outside the PATH folder; joining an
    // absolute path would even replace the folder altogether.
    if (!path || program.empty() || program.find('/') != std::string::npos)
        return false;
    for (const auto& folder : split(path, ':')) {
        // An empty PATH entry traditionally means the current directory; skipping it keeps
        // programs there from being found.
        if (folder.empty())
            continue;
        const auto candidate = std::filesystem::path(folder) / program;
        std::error_code ec;
        // The error_code overload makes an unreadable or absent folder count as "not here" instead
        // of throwing. Directories may carry the execute bit too, hence the regular file test.
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

std::optional<std::vector<std::string>> dateAndTimeCommand(const std::string& currentDesktop,
                                                           const ProgramLookup& lookup) {
    const auto desktops = split(lower(currentDesktop), ':');
    auto ofThisDesktop = [&](const SettingsProgram& p) { return std::ranges::find(desktops, p.desktop) != desktops.end(); };
    // Two passes put this desktop's programs first and keep the table's order within each group.
    // With "KDE" the order is systemsettings, systemsettings5, gnome-control-center,
    // cinnamon-settings.
    std::vector<const SettingsProgram*> order;
    for (const auto& p : programs())
        if (ofThisDesktop(p))
            order.push_back(&p);
    for (const auto& p : programs())
        if (!ofThisDesktop(p))
            order.push_back(&p);
    for (const auto* p : order) {
        if (!lookup || !lookup(p->program))
            continue;
        std::vector<std::string> command{p->program};
        command.insert(command.end(), p->dateAndTime.begin(), p->dateAndTime.end());
        return command;
    }
    return std::nullopt;
}

bool launchDetached(const std::vector<std::string>& argv) { return spawnDetached(argv); }

bool registerDateAndTimeSettings(Application& application, std::optional<std::string> currentDesktop,
                                 ProgramLookup lookup, CommandLauncher launch) {
    // Only an absent value falls back to the environment; an explicit empty string is kept and
    // matches no desktop.
    if (!currentDesktop) {
        const char* value = std::getenv("XDG_CURRENT_DESKTOP");
        currentDesktop = value ? value : "";
    }
    if (!lookup)
        lookup = isProgramOnPath;
    if (!launch)
        launch = launchDetached;
    auto command = dateAndTimeCommand(*currentDesktop, lookup);
    if (!command)
        return false;
    // The scheme's other pages are not ours to guess: only this one opens.
    application.registerScheme(kSystemPreferencesScheme, [command = *command, launch](const core::URL& url) {
        // An address naming no page gives nullopt, which compares unequal, so nothing is launched
        // and the handler returns false. The command was fixed at registration and is not looked
        // up again.
        return settingsPage(url) == SettingsPage::dateAndTime && launch(command);
    });
    return true;
}

}  // namespace ui
