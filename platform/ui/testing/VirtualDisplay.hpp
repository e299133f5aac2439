#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>

namespace ui::testing {

// Makes sure this process can open desktop windows: keeps DISPLAY when the
// environment has one, else starts a private X server (Xvfb) that lives until
// the process ends. Returns the display's name, or an empty string when none
// could be had. Also asks SDL for its X11 driver unless told otherwise, and
// keeps the libraries from starting a session bus when the environment has none.
std::string ensureDisplay();

// An X server of the test's own (Xvfb), for a program that must see its
// display go away while it runs, as when the desktop session ends.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    // Empty when no server could be started.
    const std::string& name() const { return name_; }
    // Ends the server with the signal and waits for it.
    void stop(int signal = SIGKILL);

private:
    pid_t pid_ = 0;
    std::string name_;
};

}  // namespace ui::testing
