#pragma once

#include <string_view>

namespace ui {

inline constexpr std::string_view UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

// Ends the application on the main thread (hopping there when called
// elsewhere): it leaves the foreground as core::lifecycle::enterBackground()
// does, then posts "UIApplicationWillTerminateNotification", which the
// application's delegate hears as willTerminate. Once per process, or per
// Application::reset().
void terminateApplication();
bool isTerminating();

// SIGINT and SIGTERM terminate the application on the main queue; a second
// one ends the process. Call on the main thread before other threads start:
// they inherit the blocked signals.
void terminateOnSignals();

}  // namespace ui
