#include "services/ServiceLog.hpp"

#include "services/Types.hpp"
#include "services/detail/JsonFile.hpp"

#include "core/AtomicFile.hpp"
#include "core/Date.hpp"
#include "core/FileLocations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace services {

namespace {

std::mutex& fileMutex() {
    static std::mutex m;
    return m;
}

// What the services keep is the user's alone.
std::filesystem::path ensure(const std::filesystem::path& dir) {
    (void)core::createDirectoryIfNeeded(dir);
    struct stat info {};
    if (::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0)
        ::chmod(dir.c_str(), info.st_mode & 0700);
    return dir;
}

// "<service>.jsonl", then "<service>.jsonl.1" and so on, older each.
std::filesystem::path generation(const std::filesystem::path& current, std::size_t age) {
    if (age == 0)
        return current;
    auto path = current;
    path += "." + std::to_string(age);
    return path;
}

// Under fileMutex. The oldest file goes, each other one takes the next age.
void rotate(const std::filesystem::path& current) {
    for (std::size_t age = ServiceLog::kKeptFiles - 1; age > 0; --age)
        ::rename(generation(current, age - 1).c_str(), generation(current, age).c_str());
}

int openForAppend(const std::filesystem::path& path) {
    // Read as well as appended: the last byte tells whether a line was left unended.
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Under fileMutex: the logs that lost their latest lines, with how many. A
// full disk fails every line, so a spell of failures is told once when it
// starts and once when a line gets through again.
// Never destroyed: a line lost while the process exits must not find it gone.
std::map<std::filesystem::path, std::size_t>& failingLogs() {
    static auto* logs = new std::map<std::filesystem::path, std::size_t>();
    return *logs;
}

// Set by ServiceLog::close(); constant-initialized, so it outlives every static.
std::atomic<bool> closed{false};

void lineLost(const std::filesystem::path& path, const char* why) {
    auto [it, first] = failingLogs().try_emplace(path, 0);
    ++it->second;
    if (first)
        std::fprintf(stderr, "services: cannot log to %s: %s; its lines are dropped until it works again\n",
                     path.c_str(), why);
}

void lineKept(const std::filesystem::path& path) {
    auto it = failingLogs().find(path);
    if (it == failingLogs().end())
        return;
    std::fprintf(stderr, "services: logging to %s again after %zu lost line%s\n", path.c_str(), it->second,
                 it->second == 1 ? "" : "s");
    failingLogs().erase(it);
}

} // namespace

core::Json toJson(const Parameters& parameters) {
    core::Json out = core::Json::object();
    for (const auto& [k, v] : parameters)
        out[k] = v;
    return out;
}

core::Json toJson(const ServiceError& error) {
    return {{"domain", error.domain}, {"code", error.code}, {"description", error.description}};
}

std::filesystem::path ServiceLog::directory() {
    return ensure(core::applicationSupportDirectory() / "ServiceLogs");
}

std::filesystem::path ServiceLog::file(std::string_view service) {
    return directory() / (std::string(service) + ".jsonl");
}

void ServiceLog::close() {
    std::lock_guard lock(fileMutex());
    closed = true;
}

void ServiceLog::append(std::string_view service, const core::Json& entry) {
    if (closed)
        return;
    core::Json line = core::Json::object();
    line["time"] = core::Date::now().iso8601String(true);
    line["service"] = std::string(service);
    if (entry.is_object())
        for (auto it = entry.begin(); it != entry.end(); ++it)
            line[it.key()] = it.value();
    // Invalid UTF-8 in a value must not lose the line.
    std::string text = line.dump(-1, ' ', false, core::Json::error_handler_t::replace);
    text += '\n';
    std::lock_guard lock(fileMutex());
    if (closed)
        return;
    const auto path = file(service);
    int fd = openForAppend(path);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size > 0 &&
        static_cast<std::uintmax_t>(info.st_size) + text.size() > kFileBytes) {
        ::close(fd);
        rotate(path);
        fd = openForAppend(path);
    }
    if (fd < 0) {
        lineLost(path, std::strerror(errno));
        return;
    }
    // A log an earlier version left readable to others becomes private.
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    // A line cut short before (a full disk, a writer killed mid-line) is
    // ended first, so that it does not swallow this one.
    char last = '\n';
    if (info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
        text.insert(text.begin(), '\n');
    const char* failure = nullptr;
    for (std::size_t written = 0; written < text.size();) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? std::strerror(errno) : "nothing written";
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems tell of a full disk only when the file is closed.
    if (::close(fd) != 0 && !failure && errno != EINTR)
        failure = std::strerror(errno);
    if (failure)
        lineLost(path, failure);
    else
        lineKept(path);
}

std::vector<core::Json> ServiceLog::read(std::string_view service) {
    std::vector<core::Json> lines;
    std::lock_guard lock(fileMutex());
    const auto current = file(service);
    for (std::size_t age = kKeptFiles; age-- > 0;) {
        std::ifstream in(generation(current, age), std::ios::binary);
        std::string text;
        while (std::getline(in, text))
            if (auto json = core::parseJson(text))
                lines.push_back(std::move(*json));
    }
    return lines;
}

std::filesystem::path stateDirectory() {
    return ensure(core::applicationSupportDirectory() / "ServiceState");
}

std::optional<core::Json> readState(std::string_view name) {
    std::lock_guard lock(fileMutex());
    return detail::readJsonObject(stateDirectory() / (std::string(name) + ".json"));
}

bool writeState(std::string_view name, const core::Json& state) {
    std::lock_guard lock(fileMutex());
    auto target = stateDirectory() / (std::string(name) + ".json");
    auto written =
        core::writeFileAtomically(target, state.dump(2, ' ', false, core::Json::error_handler_t::replace));
    if (!written)
        std::fprintf(stderr, "services: cannot keep %s: %s\n", target.c_str(), written.error().message().c_str());
    return written.has_value();
}

} // namespace services
