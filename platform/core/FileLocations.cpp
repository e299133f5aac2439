/*
 * Works out the per-user folders from the environment on each call and creates them on the way
 * out. The application name is the shared part of those paths and is guarded by a mutex, so it
 * should be set before folders are asked for: a later change leads to different ones. Ordinary
 * folders are created on a best-effort basis, while the temporary one must pass the ownership and
 * permission checks of privateDirectory or be replaced.
 */
#include "core/FileLocations.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

namespace {

std::mutex& nameMutex() {
    static std::mutex m;
    return m;
}

// Built on first use, so it is ready even for a call made during static initialisation. Callers
// must hold nameMutex().
std::string& nameStorage() {
    static std::string name = "Pictora";
    return name;
}

// A failure to create is dropped and the path still returned, so the caller meets the error on
// first using the folder.
std::filesystem::path ensured(std::filesystem::path p) {
    (void)createDirectoryIfNeeded(p);
    return p;
}

} // namespace

std::string applicationName() {
    // The copy is made under the lock; a reference would outlive it.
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

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdgBaseDirectory(const char* variable, const char* fallback) {
    // An empty variable fails the '/' test too and counts as unset.
    if (const char* v = std::getenv(variable); v && v[0] == '/')
        return v;
    return homeDirectory() / fallback;
}

std::filesystem::path applicationSupportDirectory() {
    return ensured(xdgBaseDirectory("XDG_DATA_HOME", ".local/share") / applicationName());
}

std::filesystem::path documentsDirectory() {
    return ensured(xdgBaseDirectory("XDG_DATA_HOME", ".local/share") / applicationName() / "Documents");
}

std::filesystem::path cachesDirectory() {
    return ensured(xdgBaseDirectory("XDG_CACHE_HOME", ".cache") / applicationName());
}

std::filesystem::path preferencesDirectory() {
    return ensured(xdgBaseDirectory("XDG_CONFIG_HOME", ".config") / applicationName());
}

std::filesystem::path temporaryDirectory() {
    std::filesystem::path base = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/')
        base = t;
    // The user id keeps users who share /tmp apart, as in "Pictora-1000".
    const auto wanted = base / (applicationName() + "-" + std::to_string(::geteuid()));
    // Tried on every call, so the usual folder is taken again once it passes the checks.
    auto folder = privateDirectory(wanted);
    if (folder)
        return *folder;
    // The name is someone else's: this process takes a folder of its own beside it, once.
    static std::mutex mutex;
    // Keyed by the wanted path, so another TMPDIR or name gets its own entry. The fallback path is
    // stored as well, so mkdtemp is not retried.
    static std::map<std::filesystem::path, std::filesystem::path> replacements;
    std::lock_guard lock(mutex);
    if (auto known = replacements.find(wanted); known != replacements.end())
        return known->second;
    // mkdtemp needs the six X's at the end and writes the chosen name over them in place.
    std::string pattern = wanted.string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        // A path below a device no one can make folders in: writing there fails, and
        // nothing lands where another user could read or replace it.
        std::fprintf(stderr, "%s; no temporary folder: %s\n", folder.error().c_str(), std::strerror(errno));
        pattern = "/dev/null/" + wanted.filename().string();
    } else {
        std::fprintf(stderr, "%s; using %s\n", folder.error().c_str(), pattern.c_str());
    }
    return replacements[wanted] = pattern;
}

std::expected<std::filesystem::path, std::string> privateDirectory(const std::filesystem::path& path) {
    auto failure = [&](const std::string& why) { return std::unexpected(path.string() + " " + why); };
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    // An existing entry is no failure yet; it has to pass the same checks below as a new folder.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return failure(std::string("cannot be made: ") + std::strerror(errno));
    // Opened without following a link, so what is checked is what is changed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failure(errno == ENOTDIR || errno == ELOOP ? "is not a folder"
                                                          : std::string("cannot be opened: ") + std::strerror(errno));
    struct stat info{};
    std::expected<std::filesystem::path, std::string> result = path;
    // The order matters: fchmod comes last, so a refused folder keeps its mode. 0755 is narrowed
    // to 0700, but 0775 is refused because the group may write. Failures are stored, not returned,
    // so that the descriptor is closed on each path.
    if (::fstat(fd, &info) != 0)
        result = failure(std::string("cannot be inspected: ") + std::strerror(errno));
    else if (!S_ISDIR(info.st_mode))
        result = failure("is not a folder");
    else if (info.st_uid != ::geteuid())
        result = failure("belongs to another user");
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        result = failure("may be written to by other users");
    else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        result = failure(std::string("cannot be made private: ") + std::strerror(errno));
    ::close(fd);
    return result;
}

std::expected<void, std::error_code> createDirectoryIfNeeded(const std::filesystem::path& path) {
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling link counts as existing.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return {};
    std::filesystem::create_directories(path, ec);
    if (ec)
        return std::unexpected(ec);
    return {};
}

} // namespace core
