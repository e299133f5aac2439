#pragma once

// Timing of a project side against a peer side doing the same work in the same run:
// rounds alternate A B A B, so load from elsewhere on the machine falls on both alike,
// and the figure reported is the median of the per-round ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace bench {

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of every thread of this process.
inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Ends a child program: asked first, then killed after five seconds, since a player asked
// to stop can hang in its own exit (ffplay does, in its signal handler) and hold the table.
inline void endChild(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited == 500)
            ::kill(pid, SIGKILL);
        ::usleep(10'000);
    }
}

struct Pair {
    double project = 0, peer = 0, ratio = 0; // medians; seconds
};

// `a` and `b` each run once per round, in that order, after one untimed warm-up round.
// `between` (untimed) runs after each side with 0 for A and 1 for B.
template <class A, class B, class Between>
Pair interleaved(int rounds, A&& a, B&& b, Between&& between) {
    std::vector<double> ta, tb, ratios;
    for (int r = -1; r < rounds; ++r) {
        double t0 = wallSeconds();
        a();
        const double da = wallSeconds() - t0;
        between(0);
        t0 = wallSeconds();
        b();
        const double db = wallSeconds() - t0;
        between(1);
        if (r < 0)
            continue;
        ta.push_back(da), tb.push_back(db), ratios.push_back(da / db);
    }
    return {median(ta), median(tb), median(ratios)};
}

template <class A, class B>
Pair interleaved(int rounds, A&& a, B&& b) {
    return interleaved(rounds, a, b, [](int) {});
}

// One table row, read by scripts/bench: measure, project, peer, ratio, goal.
inline void row(const std::string& measure, const std::string& project, const std::string& peer,
                const std::string& ratio, const std::string& goal) {
    std::printf("row\t%s\t%s\t%s\t%s\t%s\n", measure.c_str(), project.c_str(), peer.c_str(), ratio.c_str(),
                goal.c_str());
    std::fflush(stdout);
}

inline std::string ms(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    return text;
}

inline std::string fixed(double value, const char* format = "%.2f") {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A folder of this run's own under the temporary folder, removed with everything in it.
struct TemporaryFolder {
    explicit TemporaryFolder(const std::string& prefix)
        : path(std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()))) {}
    ~TemporaryFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path path;
};

[[noreturn]] inline void fail(const std::string& message) {
    std::fprintf(stderr, "BENCHMARK CHECK FAILED: %s\n", message.c_str());
    std::fflush(stderr);
    std::exit(2);
}

} // namespace bench
