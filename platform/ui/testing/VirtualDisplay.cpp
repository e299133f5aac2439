#include "ui/testing/VirtualDisplay.hpp"

#include "dispatch/Testing.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <tuple>
#include <utility>
#include <unistd.h>
#include <vector>

namespace ui::testing {

namespace {
pid_t serverPid = 0;

void stopServer() {
    if (serverPid <= 0) return;
    kill(serverPid, SIGTERM);
    int status = 0;
    waitpid(serverPid, &status, 0);
    serverPid = 0;
}

// Starts Xvfb on a free display; its pid (0 when it failed) and the display's name.
std::pair<pid_t, std::string> spawnServer() {
    // The server picks a free display and names it on the pipe when it is ready, so
    // processes running at once never share (or pull down) one another's server. Without
    // -noreset it resets when its last client goes, refusing a window opened meanwhile.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                  "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Test programs leave with _Exit, past any exit handler: the server goes when
        // this process does. Its output goes nowhere, so nothing waits on it either.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        if (fds[1] == 3) fcntl(3, F_SETFD, 0);
        else dup2(fds[1], 3);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {};
    }
    // The server is an outside process: wait (in real time) for its display number. On a
    // busy machine its start takes long; only a hang is given up on.
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    while (poll(&ready, 1, static_cast<int>(dispatch::testing::kHangCeiling.count())) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        return {};
    }
    return {pid, ":" + number};
}

std::string startServer() {
    auto [pid, name] = spawnServer();
    if (pid <= 0) return {};
    serverPid = pid;
    std::atexit(stopServer);
    return name;
}
}  // namespace

std::string ensureDisplay() {
    static std::once_flag once;
    static std::string name;
    std::call_once(once, [] {
        setenv("SDL_VIDEODRIVER", "x11", 0);
        // Without a session bus, the desktop libraries start one on the fly by forking this
        // threaded process; a sanitized child can then hang on a lock another thread held.
        // An address no transport takes makes them go on without a bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
        const char* display = std::getenv("DISPLAY");
        if (display && *display) {
            name = display;
            return;
        }
        name = startServer();
        if (!name.empty()) setenv("DISPLAY", name.c_str(), 1);
    });
    return name;
}

XServer::XServer() { std::tie(pid_, name_) = spawnServer(); }

XServer::~XServer() { stop(SIGTERM); }

void XServer::stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
}

}  // namespace ui::testing
