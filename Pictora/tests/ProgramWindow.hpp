#pragma once

// The program's top-level window on an X display, as the desktop sees it: found
// by its title, clicked and closed through X events.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace programwindow {

// Sends WM_DELETE_WINDOW, as a window manager's close button does, to the
// top-level windows titled `title` on `display`. How many were found.
int closeWindows(const char* display, const std::string& title);
// Destroys the top-level windows titled `title` on `display`, as any client may (no
// window manager asked). How many were found.
int destroyWindows(const char* display, const std::string& title);
// How many top-level windows titled `title` `display` has.
int countWindows(const char* display, const std::string& title);
// Whether a top-level window titled "Pictora" is mapped on `display`.
bool windowShown(const char* display);
// The pixel size of the window titled `title`.
std::optional<std::pair<int, int>> windowSize(const char* display, const std::string& title);
// A digest of what the window titled `title` shows within `half` pixels of
// (x, y), to tell whether it moves there; nothing when there is no such
// window or its pixels cannot be read.
std::optional<std::size_t> pixelsAround(const char* display, const std::string& title, int x, int y, int half);
// The pointer moved to (x, y) pixels of the window titled `title`, its first
// button pressed and released there. False when there is no such window.
bool click(const char* display, const std::string& title, int x, int y);

} // namespace programwindow
