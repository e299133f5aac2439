#pragma once

namespace ui {

// Tells the person of each user-defaults file that could not be read, and
// where it is (or where a damaged one was kept), as a notice (ui/Notices.hpp:
// shown once the first screen stands): those met so far in this run, and each later
// one. Once per run; the application calls it when it starts.
void showSettingsFileNotices();

} // namespace ui
