#pragma once
// Another local user played by a child of a test run as root.

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Another local user ('nobody') who made this user's folders in the shared
// temporary folder first: open to all, a link where the filled settings go,
// and listeners on the single-instance socket and name that keep what they get.
class Intruder {
public:
    static constexpr uid_t kUid = 65534;

    Intruder(const std::filesystem::path& settingsFolder, const std::vector<std::string>& settingsNames,
             const std::filesystem::path& victimFile, const std::filesystem::path& socket, const std::string& name) {
        // Everything the child needs is made before the fork: it only makes system calls.
        std::vector<std::string> links;
        for (auto& n : settingsNames)
            links.push_back((settingsFolder / n).string());
        const std::string folder = settingsFolder.string(), socketFolder = socket.parent_path().string();
        sockaddr_un file{}, abstract{};
        file.sun_family = abstract.sun_family = AF_UNIX;
        std::memcpy(file.sun_path, socket.c_str(), socket.string().size() + 1);
        std::memcpy(abstract.sun_path, name.data(), name.size());
        const auto abstractLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        int ready[2], control[2], report[2];
        // Programs the test starts later inherit none of them, so the end of `control` ends the child.
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]), ::close(control[1]), ::close(report[0]);
            if (::setresgid(kUid, kUid, kUid) != 0 || ::setresuid(kUid, kUid, kUid) != 0)
                ::_exit(2);
            ::umask(0);
            ::mkdir(folder.c_str(), 0777);
            for (auto& l : links)
                ::symlink(victimFile.c_str(), l.c_str());
            ::mkdir(socketFolder.c_str(), 0777);
            int listeners[2] = {::socket(AF_UNIX, SOCK_STREAM, 0), ::socket(AF_UNIX, SOCK_STREAM, 0)};
            if (::bind(listeners[0], reinterpret_cast<sockaddr*>(&file), sizeof file) != 0 ||
                ::bind(listeners[1], reinterpret_cast<sockaddr*>(&abstract), abstractLength) != 0 ||
                ::listen(listeners[0], 4) != 0 || ::listen(listeners[1], 4) != 0)
                ::_exit(3);
            [[maybe_unused]] auto w = ::write(ready[1], "r", 1);
            for (;;) {
                pollfd fds[3] = {{control[0], POLLIN, 0}, {listeners[0], POLLIN, 0}, {listeners[1], POLLIN, 0}};
                if (::poll(fds, 3, -1) < 0)
                    continue;
                if (fds[0].revents)
                    ::_exit(0);
                for (int i = 1; i < 3; ++i) {
                    if (!fds[i].revents)
                        continue;
                    int client = ::accept(listeners[i - 1], nullptr, nullptr);
                    char buffer[4096];
                    for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;)
                        w = ::write(report[1], buffer, static_cast<std::size_t>(n));
                    w = ::send(client, "1", 1, MSG_NOSIGNAL);
                    ::close(client);
                }
            }
        }
        ::close(ready[1]), ::close(control[0]), ::close(report[1]);
        control_ = control[1];
        report_ = report[0];
        char byte = 0;
        ready_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~Intruder() { received(); }
    bool ready() const { return ready_; }

    // Ends it; what it received.
    std::string received() {
        std::string out;
        if (pid_ <= 0)
            return out;
        ::close(control_);
        char buffer[4096];
        for (ssize_t n; (n = ::read(report_, buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        ::close(report_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return out;
    }

private:
    pid_t pid_ = -1;
    int control_ = -1, report_ = -1;
    bool ready_ = false;
};
