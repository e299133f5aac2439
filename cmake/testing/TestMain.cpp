// The test programs' entry. Work queued on other threads (detection, image
// requests, downloads) may still run when the tests are done; an ordinary
// exit would destroy the statics it uses under it, so the program leaves
// without running destructors, after the leak check a sanitized run makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
