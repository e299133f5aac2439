#pragma once

#include <string>

namespace ui::testing {

// Makes sure this process can open desktop windows: keeps DISPLAY when the
// environment has one, else starts a private X server (Xvfb) that lives until
// the process ends. Returns the display's name, or an empty string when none
// could be had. Also asks SDL for its X11 driver unless told otherwise.
std::string ensureDisplay();

}  // namespace ui::testing
