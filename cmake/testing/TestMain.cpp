// The test programs' entry. Work queued on other threads (detection, image
// requests, downloads) may still run when the tests are done; an ordinary
// exit would destroy the statics it uses under it, so the program leaves
// without running destructors, after the leak check a sanitized run makes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace pictora_testing {

namespace {
constexpr const char* kFreshRun = "PICTORA_FRESH_RUN";
}

bool inFreshRun() { return std::getenv(kFreshRun) != nullptr; }

bool runAlone() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char* args[] = {self.data(), filter.data(), nullptr};
    std::vector<std::string> environment{std::string(kFreshRun) + "=1"};
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args, envp.data()) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace pictora_testing

// Fixtures point XDG_* and the like at their own folders while threads left by
// the code under test (a network worker loading its TLS library, a cache
// writer resolving its folder) call getenv. The C library's setenv may free
// the array such a reader is walking, so the test programs change the
// environment copy-on-write instead: each change publishes a new array, and
// every array and entry made stays alive until the program ends.
namespace {

std::mutex environmentMutex;

std::vector<char**>& keptArrays() {
    static auto* kept = new std::vector<char**>;
    return *kept;
}

bool validName(const char* name) {
    return name && *name && !std::strchr(name, '=');
}

bool entryNames(const char* entry, const char* name, std::size_t length) {
    return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

// A copy of the current array with `name` left out and `added` (if any) last.
void publish(const char* name, const char* added) {
    std::size_t length = std::strlen(name);
    std::size_t count = 0;
    for (char** e = environ; e && e[count]; ++count) {}
    auto** next = new char*[count + 2];
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (!entryNames(environ[i], name, length)) next[n++] = environ[i];
    if (added) next[n++] = const_cast<char*>(added);
    next[n] = nullptr;
    keptArrays().push_back(next);
    __atomic_store_n(&environ, next, __ATOMIC_RELEASE);
}

} // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite) noexcept {
    if (!validName(name)) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard lock(environmentMutex);
    if (!overwrite && std::getenv(name)) return 0;
    std::string entry = std::string(name) + "=" + value;
    char* kept = new char[entry.size() + 1];
    std::memcpy(kept, entry.c_str(), entry.size() + 1);
    publish(name, kept);
    return 0;
}

extern "C" int unsetenv(const char* name) noexcept {
    if (!validName(name)) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard lock(environmentMutex);
    publish(name, nullptr);
    return 0;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    if (__lsan_do_recoverable_leak_check() != 0 && result == 0)
        result = 23;
#endif
    std::fflush(nullptr);
    std::_Exit(result);
}
