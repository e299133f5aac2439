// The built program on a virtual display, ended the ways a desktop ends it: its
// window closed, SIGTERM, SIGINT and its display going away. Each run must exit
// by itself with code 0, never abort, and leave its preferences written.

#include "devserver/tests/ProgramSupport.hpp"
#include "Pictora/tests/ProgramSupport.hpp"
#include "ui/testing/VirtualDisplay.hpp"
#include "ProgramWindow.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>


namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Ending { windowClosed, terminated, interrupted, displayLost };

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
    void TearDown() override { fs::remove_all(root_); }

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

    // Runs the program in `home` on an X server of its own (`display` when given),
    // lets it show its window and settle, ends it the given way and returns its wait
    // status (-1: it did not end by itself). Its display is lost by stopping that
    // server. A display shared with other tests' windows would let the window
    // looked for or closed be one of theirs.
    int run(const fs::path& home, Ending ending, ui::testing::XServer* display = nullptr) {
        std::optional<ui::testing::XServer> own;
        if (!display) display = &own.emplace();
        if (display->name().empty()) {
            ADD_FAILURE() << "no X server";
            return -1;
        }
        const pid_t pid = programtest::startProgram(std::string(PICTORA_BINARY_DIR) + "/Pictora/Pictora", home,
                                                    root_ / "settings.json", display->name());
        if (pid < 0) return -1;

        int status = 0;
        auto ended = [&] { return waitpid(pid, &status, WNOHANG) == pid; };
        // The window shows, then the launch goes on for a while (network, first screen).
        auto deadline = std::chrono::steady_clock::now() + 30s;
        bool windowed = false;
        while (!ended() && std::chrono::steady_clock::now() < deadline) {
            if (programwindow::windowShown(display->name().c_str())) {
                windowed = true;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (!windowed) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "no window: " << output(home);
            return status;
        }
        for (auto settle = std::chrono::steady_clock::now() + 2500ms; std::chrono::steady_clock::now() < settle;) {
            if (ended()) return status;
            std::this_thread::sleep_for(50ms);
        }
        switch (ending) {
        case Ending::windowClosed: EXPECT_EQ(programwindow::closeWindows(display->name().c_str(), "Pictora"), 1); break;
        case Ending::terminated: kill(pid, SIGTERM); break;
        case Ending::interrupted: kill(pid, SIGINT); break;
        case Ending::displayLost: display->stop(); break;
        }
        for (deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            if (ended()) return status;
            std::this_thread::sleep_for(20ms);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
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

    static std::string output(const fs::path& home) {
        std::ifstream in(home / "output.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    devservertest::RunningDevserver server_;
    fs::path root_;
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

TEST_F(AppExitTest, EndsCleanlyAndSavedWhenItsDisplayGoesAway) {
    // The X server ends under it, as when the desktop session closes: on the
    // dashboard and on the first run's onboarding.
    int run = 0;
    for (bool onboarded : {true, false, true}) {
        SCOPED_TRACE(onboarded ? "on the dashboard" : "on the onboarding");
        ui::testing::XServer display;
        ASSERT_FALSE(display.name().empty()) << "no X server";
        auto dir = home(++run, onboarded);
        expectEndedCleanly(dir, this->run(dir, Ending::displayLost, &display));
    }
}

}  // namespace
