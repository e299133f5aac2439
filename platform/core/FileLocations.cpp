#include "core/FileLocations.hpp"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace core {

namespace {

std::mutex& nameMutex() {
    static std::mutex m;
    return m;
}

std::string& nameStorage() {
    static std::string name = "Pictora";
    return name;
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdg(const char* variable, const char* fallback) {
    if (const char* v = std::getenv(variable); v && v[0] == '/')
        return v;
    return homeDirectory() / fallback;
}

std::filesystem::path ensured(std::filesystem::path p) {
    (void)createDirectoryIfNeeded(p);
    return p;
}

} // namespace

std::string applicationName() {
    std::lock_guard lock(nameMutex());
    return nameStorage();
}

void setApplicationName(std::string name) {
    std::lock_guard lock(nameMutex());
    nameStorage() = std::move(name);
}

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::filesystem::path applicationSupportDirectory() {
    return ensured(xdg("XDG_DATA_HOME", ".local/share") / applicationName());
}

std::filesystem::path documentsDirectory() {
    return ensured(xdg("XDG_DATA_HOME", ".local/share") / applicationName() / "Documents");
}

std::filesystem::path cachesDirectory() {
    return ensured(xdg("XDG_CACHE_HOME", ".cache") / applicationName());
}

std::filesystem::path preferencesDirectory() {
    return ensured(xdg("XDG_CONFIG_HOME", ".config") / applicationName());
}

std::filesystem::path temporaryDirectory() {
    std::filesystem::path base = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/')
        base = t;
    return ensured(base / (applicationName() + "-" + std::to_string(getuid())));
}

std::expected<void, std::error_code> createDirectoryIfNeeded(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return {};
    std::filesystem::create_directories(path, ec);
    if (ec)
        return std::unexpected(ec);
    return {};
}

} // namespace core
