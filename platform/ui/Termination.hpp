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

// SIGINT, SIGTERM and SIGHUP terminate the application on the main queue; a second
// one ends the process. Call on the main thread before other threads start:
// they inherit the blocked signals.
void terminateOnSignals();
// Only blocks those signals, for a program with work to do before it starts any thread: a
// signal that comes meanwhile waits for terminateOnSignals().
void holdStopSignals();
// Unblocks them on this thread until the next holdStopSignals(), before terminateOnSignals():
// for a wait a stop signal ends the program in, as by default (one held meanwhile ends it now).
void releaseStopSignals();

// Lets the shared application go, from the main thread before the process
// exits: its delegate, scenes and windows are destroyed while everything they
// use still exists, not among the statics destroyed at exit.
void endApplication();

}  // namespace ui
