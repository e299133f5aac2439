#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace core {
class URL;
}

namespace ui {

// Hands a link to the desktop ("xdg-open", without a shell); a link too long
// for a program argument travels as a stash link (LinkHandOver.hpp). False
// when nothing could be started, or when xdg-open failed within
// `awaitAnswer` (a program about to end waits for its answer). Every failure,
// also one xdg-open reports later, reaches the open-failure reporter on the
// main queue.
bool openWithDesktop(const core::URL& url, std::chrono::milliseconds awaitAnswer = {});
// The same for a file.
bool openFileWithDesktop(const std::filesystem::path& path);
// The same, with every failure told to `onFailure` (main queue) rather than
// to the open-failure reporter.
using OpenFailureReporter = std::function<void(const std::string& target, const std::string& reason)>;
bool openFileWithDesktop(const std::filesystem::path& path, OpenFailureReporter onFailure);

// Why xdg-open would open nothing for the file, known from the desktop's
// applications for its type before anything is started (which xdg-open would
// learn only after seconds); nothing when a program takes the type, or when
// another program than xdg-open opens things.
std::optional<std::string> desktopCannotOpen(const std::filesystem::path& path);

// Tells the open-failure reporter (below) of a failure found elsewhere.
void reportOpenFailure(const std::string& target, const std::string& reason);

// Tells the person why the desktop opened nothing: what was to be opened and
// why. The default prints the reason and shows it in an alert over the key
// window's front screen; nullptr restores it.
void setOpenFailureReporter(OpenFailureReporter reporter);

// Runs a program (searched on the PATH, without a shell) and does not wait
// for it; `onExit`, when given, gets its wait status on a thread of its own.
// False when it could not be started.
bool spawnDetached(const std::vector<std::string>& argv, std::function<void(int status)> onExit = nullptr);

// The program the desktop opens things with; tests name a stand-in. Returns the
// one it replaces.
std::string setDesktopOpenerProgram(std::string program);

} // namespace ui
