#pragma once

namespace ui {

// Tells the person in an alert over the front screen of each user-defaults
// file that could not be read, and where it is (or where a damaged one was
// kept): those met so far in this run, and each later one. Once per run; the
// application calls it when it starts.
void showSettingsFileNotices();

} // namespace ui
