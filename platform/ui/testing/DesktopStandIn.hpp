#pragma once

#include <string>

#include "ui/DesktopOpen.hpp"

namespace ui::testing {

// While alive, links and files handed to the desktop go to a stand-in that
// takes them. A real opener would start browsers and mail programs, and its
// "cannot open" alert, coming seconds later, would land over whatever screen
// the test (or the next one in the same program) has reached by then.
class DesktopStandIn {
public:
    DesktopStandIn() : was_(setDesktopOpenerProgram("true")) {}
    ~DesktopStandIn() { setDesktopOpenerProgram(was_); }
    DesktopStandIn(const DesktopStandIn&) = delete;
    DesktopStandIn& operator=(const DesktopStandIn&) = delete;

private:
    std::string was_;
};

}  // namespace ui::testing
