#pragma once

#include <string>

namespace ui {

// Notices for the person of what was met before anything showed (a file of theirs
// that could not be read): held until firstScreenStands(), then shown in an alert
// over the front screen, one at a time, each once the one before is answered. From
// any thread.
void postNotice(std::string title, std::string message);
// The application's first screen after its launch screen is in place: the notices
// show from now on. Later calls change nothing. On the main thread.
void firstScreenStands();

namespace detail {
// A fresh application holds no notices and waits for its first screen again.
void forgetNotices();
} // namespace detail

} // namespace ui
