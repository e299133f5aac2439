#include "Pictora/App/SingleInstance.hpp"

#include "dispatch/DispatchQueue.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Pictora {

namespace {

std::expected<sockaddr_un, std::string> address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto text = path.string();
    if (text.size() >= sizeof(addr.sun_path))
        return std::unexpected("socket path too long: " + text);
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

int connectTo(const std::filesystem::path& path) {
    auto addr = address(path);
    if (!addr)
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof(*addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        auto n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Desktop entry Exec quoting: double quotes with \ " ` $ escaped, and %% for %.
std::string quoteExec(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += "\\\\";
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::filesystem::path SingleInstance::socketPath(const std::string& bundleIdentifier) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::filesystem::path(runtime) / (bundleIdentifier + ".sock");
    auto dir = std::filesystem::temp_directory_path() / ("pictora-" + std::to_string(::getuid()));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    return dir / (bundleIdentifier + ".sock");
}

bool SingleInstance::sendToRunning(const std::filesystem::path& socket, const std::string& link) {
    int fd = connectTo(socket);
    if (fd < 0)
        return false;
    bool sent = link.size() <= kMaxLinkBytes && writeAll(fd, link.data(), link.size());
    ::shutdown(fd, SHUT_WR);
    // The running instance answers with one byte once it has the whole link.
    char ack = 0;
    bool acknowledged = sent && ::recv(fd, &ack, 1, 0) == 1 && ack == '1';
    ::close(fd);
    return acknowledged;
}

std::expected<std::unique_ptr<SingleInstance>, std::string>
SingleInstance::acquire(const std::filesystem::path& socket, std::function<void(const std::string&)> onLink) {
    auto addr = address(socket);
    if (!addr)
        return std::unexpected(addr.error());
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    instance->path_ = socket;
    instance->onLink_ = std::move(onLink);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(std::string("socket: ") + std::strerror(errno));
    auto old = ::umask(0077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof(*addr));
    if (bound != 0 && errno == EADDRINUSE) {
        int other = connectTo(socket);
        if (other >= 0) {
            ::close(other);
            ::umask(old);
            ::close(fd);
            return std::unexpected("another instance is running (" + socket.string() + ")");
        }
        // A socket left by an instance that did not exit cleanly.
        ::unlink(socket.c_str());
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof(*addr));
    }
    ::umask(old);
    if (bound != 0 || ::listen(fd, 8) != 0) {
        std::string message = std::strerror(errno);
        ::close(fd);
        return std::unexpected("cannot listen on " + socket.string() + ": " + message);
    }
    instance->listener_ = fd;
    if (::pipe2(instance->wake_, O_CLOEXEC) != 0) {
        ::close(fd);
        ::unlink(socket.c_str());
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    instance->thread_ = std::thread([raw = instance.get()] { raw->serve(); });
    return instance;
}

void SingleInstance::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Only the same user may hand links over.
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
            ::close(client);
            continue;
        }
        timeval timeout{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        std::string link;
        char buffer[65536];
        bool ok = true;
        for (;;) {
            auto n = ::recv(client, buffer, sizeof(buffer), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            link.append(buffer, static_cast<std::size_t>(n));
            if (link.size() > kMaxLinkBytes) {
                ok = false;
                break;
            }
        }
        if (ok) {
            writeAll(client, "1", 1);
            if (!link.empty() && onLink_)
                dispatch::DispatchQueue::main().async([callback = onLink_, link = std::move(link)] { callback(link); });
        }
        ::close(client);
    }
}

SingleInstance::~SingleInstance() {
    if (wake_[1] >= 0) {
        char byte = 0;
        [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
    }
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

namespace {

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

// $XDG_<name>_HOME, or the folder under $HOME the base directory rules give.
std::filesystem::path xdgHome(const char* variable, const char* fallback) {
    if (const char* xdg = std::getenv(variable); xdg && *xdg)
        return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / fallback;
    return {};
}

} // namespace

std::expected<std::filesystem::path, std::string> writeDesktopEntry(const std::string& bundleIdentifier,
                                                                    const std::string& displayName,
                                                                    const std::filesystem::path& executable) {
    const auto dataHome = xdgHome("XDG_DATA_HOME", ".local/share");
    if (dataHome.empty())
        return std::unexpected("neither XDG_DATA_HOME nor HOME is set");
    auto dir = dataHome / "applications";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
    auto file = dir / (bundleIdentifier + ".desktop");
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << displayName << "\n"
         << "Exec=" << quoteExec(std::filesystem::absolute(executable).string()) << " %u\n"
         << "Terminal=false\n"
         << "NoDisplay=true\n"
         << "MimeType=x-scheme-handler/" << bundleIdentifier << ";\n";
    // An entry as it stands is left alone: the desktop rereads changed entries.
    if (readWhole(file) == text.str())
        return file;
    auto temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text.str();
        if (!out)
            return std::unexpected("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, file, ec);
    if (ec)
        return std::unexpected("cannot write " + file.string() + ": " + ec.message());
    return file;
}

bool isDefaultSchemeHandler(const std::string& bundleIdentifier, const std::filesystem::path& desktopEntry) {
    const auto configHome = xdgHome("XDG_CONFIG_HOME", ".config");
    if (configHome.empty())
        return false;
    // The user's own choices, in the [Default Applications] group of mimeapps.list.
    std::istringstream lines(readWhole(configHome / "mimeapps.list"));
    const std::string key = "x-scheme-handler/" + bundleIdentifier + "=";
    bool defaults = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.front() == '[') {
            defaults = line == "[Default Applications]";
            continue;
        }
        if (!defaults || !line.starts_with(key))
            continue;
        // The first entry of the list is the default.
        const auto value = line.substr(key.size());
        return value.substr(0, value.find(';')) == desktopEntry.filename().string();
    }
    return false;
}

bool registerLinkHandler(const std::string& bundleIdentifier, const std::string& displayName,
                         const std::filesystem::path& executable) {
    auto entry = writeDesktopEntry(bundleIdentifier, displayName, executable);
    if (!entry) {
        std::fprintf(stderr, "Pictora: the link handler was not registered: %s\n", entry.error().c_str());
        return false;
    }
    // The desktop's tool is a shell script starting a dozen programs: asked only once.
    return isDefaultSchemeHandler(bundleIdentifier, *entry) || setDefaultSchemeHandler(bundleIdentifier, *entry);
}

bool setDefaultSchemeHandler(const std::string& bundleIdentifier, const std::filesystem::path& desktopEntry) {
    std::string name = desktopEntry.filename().string();
    std::string mime = "x-scheme-handler/" + bundleIdentifier;
    const char* argv[] = {"xdg-mime", "default", name.c_str(), mime.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-mime", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace Pictora
