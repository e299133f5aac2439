// The built program on a virtual display, ended the ways a desktop ends it: its
// window closed or destroyed, SIGTERM, SIGINT and its display going away. Each run
// must exit by itself with code 0, never abort, and leave its preferences written.
// Later starts while it runs end with a message rather than wait on it for ever or
// become a second application on its files.

#include "devserver/tests/ProgramSupport.hpp"
#include "Intruder.hpp"
#include "Pictora/App/SingleInstance.hpp"
#include "Pictora/tests/ProgramSupport.hpp"
#include "ScopedEnv.hpp"
#include "ui/testing/VirtualDisplay.hpp"
#include "ProgramWindow.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// A program's window and its end are waited for up to the one hang ceiling: a busy
// machine makes them slower, never wrong.
using dispatch::testing::kHangCeiling;

// A tmpfs of its own at `dir` while the object lives, as a small disk the data folder is
// on; mounting takes root (CAP_SYS_ADMIN), error() says why it could not be had.
class SmallDisk {
public:
    SmallDisk(const fs::path& dir, bool readOnly) : dir_(dir) {
        fs::create_directories(dir);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, "size=8m,mode=0700") != 0)
            error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (error_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const std::string& error() const { return error_; }

    // Written full to its last byte; how many bytes that took.
    std::size_t fill() const {
        const int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return 0;
        const std::string block(4096, 'x');
        std::size_t written = 0;
        for (std::size_t size = block.size(); size > 0;) {
            const ssize_t n = ::write(fd, block.data(), size);
            if (n > 0) written += static_cast<std::size_t>(n);
            else if (errno == ENOSPC) size /= 2;
            else if (errno != EINTR) break;
        }
        ::close(fd);
        return written;
    }

private:
    fs::path dir_;
    std::string error_;
};

enum class Ending { windowClosed, windowDestroyed, terminated, interrupted, displayLost };

// The ways files cannot be written that a quit must survive, each with the two usual endings.
struct Unwritable {
    const char* name;
    bool full; // else read-only
    Ending ending;
};
constexpr Unwritable kUnwritable[] = {
    {"full, SIGTERM", true, Ending::terminated},
    {"full, window closed", true, Ending::windowClosed},
    {"read-only, SIGTERM", false, Ending::terminated},
    {"read-only, window closed", false, Ending::windowClosed},
};

class AppExitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (ui::testing::ensureDisplay().empty()) GTEST_SKIP() << "no X display could be had";
        ASSERT_FALSE(server_.address.empty());
        root_ = fs::temp_directory_path() / ("pictora-exit-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        // The bundled settings, pointed at this test's server.
        std::ifstream in(fs::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/settings.json");
        auto settings = nlohmann::json::parse(in);
        settings["server"] = server_.address;
        std::ofstream(root_ / "settings.json") << settings.dump();
    }
    void TearDown() override {
        // A desktop tool a program started (xdg-mime) may still be writing there.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A fresh home; `seen` answers as a person who has been through the onboarding.
    fs::path home(int run, bool seen) {
        auto dir = root_ / ("home" + std::to_string(run));
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
        if (seen) {
            fs::create_directories(dir / "config/Pictora");
            std::ofstream(prefs(dir)) << R"({"appOpenedBefore":{"bool":true},"showOnboarding":{"bool":true}})";
        }
        return dir;
    }
    static fs::path prefs(const fs::path& home) { return home / "config/Pictora/com.pictora.editor.json"; }

    // Starts the program in `home` on `display` (see programtest::startProgram).
    pid_t start(const fs::path& home, const ui::testing::XServer& display, const std::vector<std::string>& extra = {},
                const std::vector<std::string>& arguments = {}, const std::string& outputName = "output.txt") {
        return programtest::startProgram(std::string(PICTORA_BINARY_DIR) + "/Pictora/Pictora", home,
                                         root_ / "settings.json", display.name(), extra, arguments, outputName);
    }

    // Whether the program shows its window on `display` while it runs (a hang ceiling guards the wait).
    static bool windowShows(pid_t pid, const ui::testing::XServer& display) {
        for (auto deadline = std::chrono::steady_clock::now() + kHangCeiling; std::chrono::steady_clock::now() < deadline;) {
            if (programwindow::windowShown(display.name().c_str())) return true;
            siginfo_t exited{};
            if (waitid(P_PID, pid, &exited, WEXITED | WNOHANG | WNOWAIT) == 0 && exited.si_pid == pid) return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Its wait status once it ends by itself within `limit`; -1 when it does not (it is killed then).
    static int ended(pid_t pid, std::chrono::milliseconds limit) {
        int status = 0;
        for (auto deadline = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(20ms)) {
            if (waitpid(pid, &status, WNOHANG) == pid) return status;
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }

    // Runs the program in `home` on an X server of its own (`display` when given),
    // lets it show its window and settle, ends it the given way and returns its wait
    // status (-1: it did not end by itself); tookToEnd_ is how long it took. Its display
    // is lost by stopping that server. A display shared with other tests' windows would
    // let the window looked for or closed be one of theirs.
    int run(const fs::path& home, Ending ending, ui::testing::XServer* display = nullptr) {
        std::optional<ui::testing::XServer> own;
        if (!display) display = &own.emplace();
        if (display->name().empty()) {
            ADD_FAILURE() << "no X server";
            return -1;
        }
        const pid_t pid = start(home, *display);
        if (pid < 0) return -1;
        // The window shows, then the launch goes on for a while (network, first screen).
        if (!windowShows(pid, *display)) {
            ADD_FAILURE() << "no window: " << output(home);
            return ended(pid, 0ms);
        }
        if (onceShown_) onceShown_(pid, home);
        int status = 0;
        for (auto settle = std::chrono::steady_clock::now() + 2500ms; std::chrono::steady_clock::now() < settle;) {
            if (waitpid(pid, &status, WNOHANG) == pid) return status;
            std::this_thread::sleep_for(50ms);
        }
        const char* name = display->name().c_str();
        switch (ending) {
        case Ending::windowClosed: EXPECT_EQ(programwindow::closeWindows(name, "Pictora"), 1); break;
        case Ending::windowDestroyed: EXPECT_EQ(programwindow::destroyWindows(name, "Pictora"), 1); break;
        case Ending::terminated: kill(pid, SIGTERM); break;
        case Ending::interrupted: kill(pid, SIGINT); break;
        case Ending::displayLost: display->stop(); break;
        }
        const auto asked = std::chrono::steady_clock::now();
        status = ended(pid, kHangCeiling);
        tookToEnd_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        return status;
    }

    // How long "at once" may be on this machine, from a terminated run's time to end.
    std::chrono::milliseconds quitTime(const fs::path& home) {
        expectEndedCleanly(home, run(home, Ending::terminated));
        return programtest::atOnce(tookToEnd_);
    }

    // It exited by itself with code 0, with no sanitizer report, and what it
    // had set is on disk, whole.
    void expectEndedCleanly(const fs::path& home, int status) {
        ASSERT_NE(status, -1) << "did not end: " << output(home);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                    : "exit code " + std::to_string(WEXITSTATUS(status)))
            << "\n" << output(home);
        EXPECT_EQ(output(home).find("Sanitizer"), std::string::npos) << output(home);
        std::ifstream in(prefs(home));
        auto saved = nlohmann::json::parse(in, nullptr, false);
        ASSERT_FALSE(saved.is_discarded()) << "preferences unreadable";
        EXPECT_EQ(saved.value("/appOpenedBefore/bool"_json_pointer, false), true);
    }

    static std::string output(const fs::path& home) { return text(home / "output.txt"); }
    static std::string text(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream read;
        read << in.rdbuf();
        return read.str();
    }

    // Whether the program comes to wait on a Unix socket (a hang ceiling guards the wait), as a start does for
    // the running one's answer.
    static bool waitsOnSocket(pid_t pid) {
        const auto wchan = "/proc/" + std::to_string(pid) + "/wchan";
        for (auto deadline = std::chrono::steady_clock::now() + kHangCeiling; std::chrono::steady_clock::now() < deadline;) {
            if (text(wchan).starts_with("unix_")) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Run on the program once its window shows, before it settles.
    std::function<void(pid_t, const fs::path&)> onceShown_;
    devservertest::RunningDevserver server_;
    fs::path root_;
    std::chrono::milliseconds tookToEnd_{};
};

TEST_F(AppExitTest, EndsCleanlyAndSavedHoweverItIsAskedToEnd) {
    struct Case {
        const char* name;
        bool onboarded;
        Ending ending;
        int runs;
    };
    // Each way the desktop ends it, on the dashboard and on the first run's onboarding.
    const Case cases[] = {
        {"window closed on the dashboard", true, Ending::windowClosed, 3},
        {"SIGTERM on the onboarding", false, Ending::terminated, 2},
        {"SIGTERM on the dashboard", true, Ending::terminated, 1},
        {"SIGINT on the dashboard", true, Ending::interrupted, 1},
    };
    int run = 0;
    for (const auto& c : cases) {
        for (int i = 0; i < c.runs; ++i) {
            SCOPED_TRACE(c.name);
            auto dir = home(++run, c.onboarded);
            expectEndedCleanly(dir, this->run(dir, c.ending));
        }
    }
}

// Its files can no longer be written once the window shows: the disk full (no file
// may grow, as RLIMIT_FSIZE makes it for the program alone, as root or not), or its
// folders read-only. Each quit still ends by itself with code 0, the preferences as
// they were before.
TEST_F(AppExitTest, EndsCleanlyWhenItsFilesCannotBeWritten) {
    // A file past the limit fails its write rather than stopping the program (as a
    // full disk does); the program inherits the signal ignored.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    const auto fullDisk = [](pid_t pid, const fs::path&) {
        rlimit limit{};
        ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit), 0) << std::strerror(errno);
        limit.rlim_cur = 0;
        EXPECT_EQ(::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
    };
    const auto writable = [](const fs::path& home, bool yes) {
        for (const char* sub : {"config", "data", "cache"}) {
            if (!fs::exists(home / sub)) continue;
            std::vector<fs::path> folders{home / sub};
            for (const auto& entry : fs::recursive_directory_iterator(home / sub))
                if (entry.is_directory()) folders.push_back(entry.path());
            for (const auto& folder : folders)
                fs::permissions(folder, fs::perms::owner_write, yes ? fs::perm_options::add : fs::perm_options::remove);
        }
    };
    const auto readOnly = [&](pid_t, const fs::path& home) { writable(home, false); };
    int run = 0;
    for (const auto& c : kUnwritable) {
        // Root writes whatever the permissions say.
        if (!c.full && ::geteuid() == 0) continue;
        SCOPED_TRACE(c.name);
        onceShown_ = c.full ? std::function<void(pid_t, const fs::path&)>(fullDisk) : readOnly;
        auto dir = home(++run, true);
        expectEndedCleanly(dir, this->run(dir, c.ending));
        writable(dir, true);
    }
    onceShown_ = nullptr;
    std::signal(SIGXFSZ, previous);
}

// The data folder on a small disk that is full, or read-only, from the start: every line
// the services log fails, also those the analytics hand over as the program ends. Each quit
// still ends by itself with code 0, the preferences written.
TEST_F(AppExitTest, EndsCleanlyWithItsDataFolderOnAFullOrReadOnlyDisk) {
    int run = 0;
    for (const auto& c : kUnwritable) {
        SCOPED_TRACE(c.name);
        auto dir = home(++run, true);
        SmallDisk disk(dir / "data", !c.full);
        if (!disk.error().empty())
            GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.error()
                         << "), so no data folder can be made full or read-only";
        if (c.full) ASSERT_GT(disk.fill(), 0u);
        expectEndedCleanly(dir, this->run(dir, c.ending));
        EXPECT_NE(output(dir).find("services: cannot log to"), std::string::npos)
            << "the services logged at all: " << output(dir);
    }
}

// A value in the preferences nested 40,000 deep (valid JSON, deeper than any the program
// writes): the program starts as on a first run, keeps the file aside as damaged, and
// ends cleanly.
TEST_F(AppExitTest, PreferencesNestedTooDeepAreKeptAsideAndTheProgramStarts) {
    auto dir = home(1, true);
    std::string nested = "{\"bool\":true}";
    std::string text = R"({"appOpenedBefore":{"bool":true},"showOnboarding":{"bool":true},"deep":)";
    constexpr int depth = 40'000;
    text.reserve(text.size() + depth * 13 + nested.size() + 2);
    for (int i = 0; i < depth; ++i) text += R"({"array":[)";
    text += nested;
    for (int i = 0; i < depth; ++i) text += "]}";
    text += "}";
    ASSERT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded());
    std::ofstream(prefs(dir)) << text;

    expectEndedCleanly(dir, run(dir, Ending::terminated));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(prefs(dir).parent_path()))
        if (entry.path().filename().string().starts_with(prefs(dir).filename().string() + ".unreadable-"))
            kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u) << output(dir);
    EXPECT_EQ(AppExitTest::text(kept.front()), text) << "the kept copy is the file as it was";
    EXPECT_NE(output(dir).find("is damaged; it is kept as " + kept.front().string()), std::string::npos) << output(dir);
    EXPECT_LT(fs::file_size(prefs(dir)), 4096u) << "written compact, without the deep value";
}

TEST_F(AppExitTest, EndsCleanlyAndSavedWhenItsDisplayGoesAway) {
    // The X server ends under it, as when the desktop session closes: on the
    // dashboard and on the first run's onboarding.
    int run = 0;
    const auto quit = quitTime(home(++run, true));
    for (bool onboarded : {true, false, true}) {
        SCOPED_TRACE(onboarded ? "on the dashboard" : "on the onboarding");
        ui::testing::XServer display;
        ASSERT_FALSE(display.name().empty()) << "no X server";
        auto dir = home(++run, onboarded);
        expectEndedCleanly(dir, this->run(dir, Ending::displayLost, &display));
        EXPECT_LE(tookToEnd_, quit);
    }
}

// Destroyed by another client with no window manager about (as xdotool's windowclose
// does, or a window manager that goes with its frame): it ends at once as when closed,
// and the next start on the same folder opens its window.
TEST_F(AppExitTest, AWindowDestroyedFromOutsideEndsItAndTheNextStartOpensItsWindow) {
    auto dir = home(1, true);
    expectEndedCleanly(dir, run(dir, Ending::windowDestroyed));
    const auto destroyed = tookToEnd_;
    const auto quit = quitTime(dir);
    EXPECT_LE(destroyed, quit) << output(dir);
}

// The running one stopped (SIGSTOP, a debugger): a later start gives up with a message
// rather than wait for it, opens no window, and a stop signal ends it during that wait.
TEST_F(AppExitTest, ALaterStartGivesUpOnAStoppedInstanceAndCanBeInterrupted) {
    ui::testing::XServer display;
    ASSERT_FALSE(display.name().empty()) << "no X server";
    auto dir = home(1, true);
    const pid_t first = start(dir, display);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(windowShows(first, display)) << output(dir);
    kill(first, SIGSTOP);
    const std::vector<std::string> link{"com.pictora.editor://pictora?showResult=1"};

    const int status = ended(start(dir, display, {}, link, "later.txt"), kHangCeiling);
    EXPECT_NE(status, -1) << "still waiting on the stopped one: " << text(dir / "later.txt");
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    EXPECT_NE(text(dir / "later.txt").find("is already running but did not answer"), std::string::npos)
        << text(dir / "later.txt");
    EXPECT_EQ(programwindow::countWindows(display.name().c_str(), "Pictora"), 1);

    const pid_t interrupted = start(dir, display, {}, link, "interrupted.txt");
    ASSERT_TRUE(waitsOnSocket(interrupted)) << text(dir / "interrupted.txt");
    kill(interrupted, SIGTERM);
    const int stopped = ended(interrupted, 3s);
    EXPECT_TRUE(stopped != -1 && WIFSIGNALED(stopped) && WTERMSIG(stopped) == SIGTERM)
        << stopped << ": " << text(dir / "interrupted.txt");

    // Continued, it goes on and ends as ever.
    kill(first, SIGCONT);
    kill(first, SIGTERM);
    expectEndedCleanly(dir, ended(first, kHangCeiling));
}

// Another local user holding the names later starts look for (with no runtime folder:
// the socket's folder in the shared temporary one, and the abstract name): a later
// start of this user still finds the application running on its data folder, and
// becomes no second one on the same files.
TEST_F(AppExitTest, AnotherUsersNamesNeverLetASecondApplicationOnTheSameDataFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user is played by root's child";
    ui::testing::XServer display;
    ASSERT_FALSE(display.name().empty()) << "no X server";
    auto dir = home(1, true);
    const auto shared = root_ / "tmp";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    ::chmod(root_.c_str(), 0755);
    const std::string id = "com.pictora.editor";
    std::string name;
    {
        shelltest::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
        name = Pictora::SingleInstance::rendezvousName(id);
    }
    Intruder intruder(shared / "settings", {}, dir / "nothing",
                      shared / ("pictora-" + std::to_string(::geteuid())) / (id + ".sock"), name);
    ASSERT_TRUE(intruder.ready());
    const std::vector<std::string> env{"XDG_RUNTIME_DIR", "TMPDIR=" + shared.string()};
    const pid_t first = start(dir, display, env);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(windowShows(first, display)) << output(dir);

    const int status = ended(start(dir, display, env, {id + "://pictora?showResult=1"}, "later.txt"), kHangCeiling);
    EXPECT_NE(status, -1) << "a second application runs: " << text(dir / "later.txt");
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    EXPECT_NE(text(dir / "later.txt").find("is already running for this data folder"), std::string::npos)
        << text(dir / "later.txt");
    EXPECT_EQ(programwindow::countWindows(display.name().c_str(), "Pictora"), 1);
    EXPECT_EQ(intruder.received(), "");

    kill(first, SIGTERM);
    expectEndedCleanly(dir, ended(first, kHangCeiling));
}

}  // namespace
