#pragma once

#include <chrono>
#include <cstddef>

// Loading a large library holds the dynamic linker's lock, which the main thread also takes
// to start a thread or to open the display's own libraries: a helper thread loading one
// while a window is being shown holds up its first frame. A program that shows a window
// defers such loads until that frame is on screen.
namespace core::startup {

// From now until firstFrameShown(), helper threads hold their loads back.
void deferLoadingUntilFirstFrame();
// The first frame is on screen: held loads go on, and later ones are not held.
void firstFrameShown();
bool loadingDeferred();

// Called by a helper thread before it loads a library: returns once loads may go on, at
// most after `limit` (a window that never shows holds nothing for ever). Returns at once on
// the main thread, which shows the frame.
void awaitLoading(std::chrono::milliseconds limit = std::chrono::seconds(2));
// Helper threads holding a load back now.
std::size_t loadsHeld();

} // namespace core::startup
