// Launch to first frame: the application against a bare SDL window, each started as a fresh
// process with a probe preloaded that reports the first presented frame, interleaved in one
// run. The bare window takes the size the application's window had. Beside the times, the
// libraries each has mapped at its first frame.
//
// launch_bench APP BARE_WINDOW PROBE
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchTable.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 9;

struct Launch {
    double seconds = 0;
    int width = 0, height = 0;
    std::size_t libraries = 0;
};

std::size_t mappedLibraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);)
        if (const auto at = line.find('/'); at != std::string::npos && line.find(".so", at) != std::string::npos)
            files.insert(line.substr(at));
    return files.size();
}

// Starts the program with the probe preloaded and a fresh home, waits for its first frame,
// then closes it as the desktop does and waits for it to end.
Launch launch(const std::vector<std::string>& args, const fs::path& probe, const fs::path& home) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        bench::fail("pipe");
    // The write end is handed to the child under a number of its own, without close-on-exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    constexpr int kChildFd = 9;
    posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (!v.starts_with("HOME=") && !v.starts_with("XDG_") && !v.starts_with("LD_PRELOAD="))
            env.push_back(v);
    }
    env.push_back("PICTORA_PROBE_FD=" + std::to_string(kChildFd));
    env.push_back("LD_PRELOAD=" + probe.string());
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    std::vector<char*> envp, argv;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const double start = bench::wallSeconds();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0)
        bench::fail("could not start " + args[0]);
    Launch result;
    char line[64] = {};
    pollfd p{fds[0], POLLIN, 0};
    const bool ready = ::poll(&p, 1, 30'000) == 1 && ::read(fds[0], line, sizeof line - 1) > 0;
    result.seconds = bench::wallSeconds() - start;
    ::close(fds[0]);
    if (ready) {
        result.libraries = mappedLibraries(pid);
        std::sscanf(line, "%d %d", &result.width, &result.height);
    }
    bench::endChild(pid);
    if (!ready)
        bench::fail(args[0] + " showed no frame");
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: launch_bench APP BARE_WINDOW PROBE\n");
        return 64;
    }
    if (!std::getenv("DISPLAY"))
        bench::fail("no display (run under xvfb-run)");
    const fs::path app = fs::absolute(argv[1]), bare = fs::absolute(argv[2]), probe = fs::absolute(argv[3]);
    const fs::path home = fs::temp_directory_path() / ("launch_bench_" + std::to_string(::getpid()));
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);

    // The first launch makes the application's data; the window's size is taken from it.
    const Launch first = launch({app.string()}, probe, home);
    const std::vector<std::string> peer{bare.string(), std::to_string(first.width), std::to_string(first.height)};
    Launch ours, theirs;
    const auto pair = bench::interleaved(
        kRounds, [&] { ours = launch({app.string()}, probe, home); }, [&] { theirs = launch(peer, probe, home); });
    if (ours.width != theirs.width || ours.height != theirs.height)
        bench::fail("the windows differ in size");
    std::error_code ec;
    fs::remove_all(home, ec);
    bench::row("launch: to first frame vs bare SDL window " + std::to_string(ours.width) + "x" +
                   std::to_string(ours.height) + " [libraries " + std::to_string(ours.libraries) + " vs " +
                   std::to_string(theirs.libraries) + "]",
               bench::ms(pair.project), bench::ms(pair.peer), bench::fixed(pair.ratio), "<= 2.0");
    return 0;
}
