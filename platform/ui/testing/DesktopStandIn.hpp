#pragma once

#include "ui/DesktopOpen.hpp"

namespace ui::testing {

// While alive, links and files handed to the desktop go to a stand-in that
// takes them. A real opener would start browsers and mail programs, and its
// "cannot open" alert, coming seconds later, would land over whatever screen
// the test (or the next one in the same program) has reached by then.
class DesktopStandIn {
public:
    DesktopStandIn() { setDesktopOpenerProgram("true"); }
    ~DesktopStandIn() { setDesktopOpenerProgram("xdg-open"); }
    DesktopStandIn(const DesktopStandIn&) = delete;
    DesktopStandIn& operator=(const DesktopStandIn&) = delete;
};

}  // namespace ui::testing
