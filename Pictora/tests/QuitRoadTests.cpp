// The built program quit after the AI effects' gallery pick, in its window on a
// virtual display with the local services server program: closing the window
// and SIGTERM each end it at once. Where the program's taps land and what it
// logs after each is first measured on the same road in this process.

#include "AIEditorRoadSupport.hpp"
#include "Pictora/tests/ProgramSupport.hpp"
#include "ProgramWindow.hpp"

#include "devserver/tests/ProgramSupport.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/AlertController.hpp"
#include "ui/CollectionView.hpp"
#include "ui/testing/VirtualDisplay.hpp"


#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The analytics events the services logged under an XDG data folder, in order.
std::vector<std::string> loggedEvents(const fs::path& dataHome) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dataHome, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".jsonl" || it->path().parent_path().filename() != "ServiceLogs")
            continue;
        std::ifstream in(it->path());
        for (std::string line; std::getline(in, line);)
            if (auto json = core::parseJson(line); json && json->value("call", "") == "logEvent")
                names.push_back(json->value("name", ""));
    }
    return names;
}

// One tap of the road: where, and the events first logged after it.
struct Step {
    gfx::Point at;
    std::set<std::string> logged;
};

class QuitRoadTest : public roadtest::AIEditorRoadTest {
protected:
    void SetUp() override {
        AIEditorRoadTest::SetUp();
        writeHeadshot(320);
    }

    std::set<std::string> newEvents(std::set<std::string>& seen) {
        std::set<std::string> fresh;
        for (const auto& name : loggedEvents(dir_ / "XDG_DATA_HOME"))
            if (seen.insert(name).second)
                fresh.insert(name);
        return fresh;
    }

    // The first picture of the picker's grid, top left.
    static std::shared_ptr<ui::View> firstCell(const std::shared_ptr<ui::View>& view) {
        std::shared_ptr<ui::View> best;
        std::function<void(const std::shared_ptr<ui::View>&)> walk = [&](const std::shared_ptr<ui::View>& v) {
            if (v->isHidden())
                return;
            if (std::dynamic_pointer_cast<ui::CollectionViewCell>(v)) {
                const auto f = v->convert(v->bounds(), nullptr), b = best ? best->convert(best->bounds(), nullptr) : f;
                if (!best || f.minY() < b.minY() || (f.minY() == b.minY() && f.minX() < b.minX()))
                    best = v;
                return;
            }
            for (const auto& s : v->subviews())
                walk(s);
        };
        walk(view);
        return best;
    }

    // The program in a home of its own on `display`, in the state the road in
    // this process starts from (the onboarding seen, tracking and notifications
    // answered, photos allowed); its output goes to output.txt there.
    pid_t startProgram(const fs::path& home, const std::string& display) {
        fs::create_directories(home / "config/Pictora");
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(home / "config/Pictora/com.pictora.editor.json")
            << R"({"showOnboarding":{"bool":true},)"
            << R"("pictora.permission.tracking":{"int":2},"pictora.permission.notifications":{"int":2},)"
            << R"("photos.authorization.readWrite":{"int":3},"photos.authorization.addOnly":{"int":3}})";
        return programtest::startProgram(std::string(PICTORA_BINARY_DIR) + "/Pictora/Pictora", home,
                                         dir_ / "settings.json", display,
                                         {"PICTORA_PHOTO_LIBRARY=" + library().string()});
    }

    static std::string output(const fs::path& home) {
        std::ifstream in(home / "output.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace

TEST_F(QuitRoadTest, TheProgramQuitsAtOnceAfterTheAIEffectsGalleryPickWhetherItsWindowIsClosedOrItIsTerminated) {
    if (ui::testing::ensureDisplay().empty())
        GTEST_SKIP() << "no X display could be had";
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());

    // The road in this process: the dashboard's AI effects tile, the sheet's
    // Gallery, the picker's first photo, then the effect screen.
    auto home = launchToDashboard(startWithBundledSettings(server.address), [] {});
    ASSERT_TRUE(home);
    std::set<std::string> seen;
    const auto atDashboard = newEvents(seen);
    std::vector<Step> steps;
    tapFeedEntry(*home, "tool-ai-effects");
    auto sheet = presentedAs<ui::AlertController>();
    ASSERT_TRUE(sheet);
    steps.push_back({finger_->windowLocation, newEvents(seen)});
    tap(*sheet->buttonFor("Gallery"));
    auto picker = presentedAs<photos::PhotoPickerController>();
    ASSERT_TRUE(picker);
    steps.push_back({finger_->windowLocation, newEvents(seen)});
    auto cell = firstCell(picker->view());
    ASSERT_TRUE(cell);
    tap(*cell);
    ASSERT_TRUE(topAs<QuorAIEditorFlow::EditEffectVC>()) << "the pick did not reach the effect screen";
    std::set<std::string> afterPick;
    await([&] {
        const auto fresh = newEvents(seen);
        afterPick.insert(fresh.begin(), fresh.end());
        return !afterPick.empty();
    });
    ASSERT_FALSE(afterPick.empty()) << "nothing tells the pick from the program's log";
    steps.push_back({finger_->windowLocation, afterPick});

    // The program on the same road, each tap once the program logged what this process did before it;
    // first a run terminated on its dashboard, for how long a plain quit takes on this machine now.
    struct Ending {
        const char* name;
        bool closeWindow, road;
    };
    const Ending endings[] = {{"plain", false, false}, {"window closed", true, true}, {"SIGTERM", false, true}};
    std::optional<std::chrono::milliseconds> plainQuit;
    int run = 0;
    for (const auto& [name, closeWindow, road] : endings) {
        SCOPED_TRACE(name);
        ui::testing::XServer display;
        ASSERT_FALSE(display.name().empty()) << "no X server";
        const auto folder = dir_ / ("program" + std::to_string(++run));
        const pid_t pid = startProgram(folder, display.name());
        ASSERT_GT(pid, 0);
        int status = 0;
        bool exited = false;
        auto ended = [&] { return exited || (exited = waitpid(pid, &status, WNOHANG) == pid); };
        // The program is another process: its events are looked for in its files, at most
        // until the hang ceiling.
        auto waitFor = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = dispatch::testing::kHangCeiling) {
            for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
                if (done() || ended())
                    return done();
                std::this_thread::sleep_for(20ms);
            }
            return done();
        };
        auto logged = [&](const std::set<std::string>& names) {
            return [&folder, names] {
                auto events = loggedEvents(folder / "data");
                return std::ranges::all_of(names, [&](const std::string& n) { return std::ranges::count(events, n) > 0; });
            };
        };
        ASSERT_TRUE(waitFor([&] { return programwindow::windowShown(display.name().c_str()); })) << output(folder);
        // Some of the dashboard's events come with its timers, which this process ran on its own clock.
        waitFor(logged(atDashboard), 15s);
        const auto size = programwindow::windowSize(display.name().c_str(), "Pictora");
        ASSERT_TRUE(size);
        const double scale = size->first / window_->bounds().width();
        // How long the program's main thread has waited, runnable, for a processor (ns).
        auto keptWaiting = [pid] {
            std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
            unsigned long long ran = 0, waited = 0;
            in >> ran >> waited;
            return waited;
        };
        // Whatever moves in after the last event has come to rest where the
        // finger goes: the same pixels there over several looks. A look counts
        // only when the program was free to draw since the one before: on a busy
        // machine a program kept off the processor draws nothing new and would
        // look at rest in the middle of its animation.
        auto atRest = [&](int x, int y) {
            std::optional<std::size_t> last;
            int same = 0;
            auto lookedAt = std::chrono::steady_clock::now();
            auto waited = keptWaiting();
            bool rested = false;  // waitFor asks again once told yes
            return waitFor([&] {
                if (rested) return true;
                std::this_thread::sleep_for(150ms);
                const auto now = programwindow::pixelsAround(display.name().c_str(), "Pictora", x, y, 40);
                const auto at = std::chrono::steady_clock::now();
                const auto waitedNow = keptWaiting();
                const bool couldDraw =
                    (waitedNow - waited) * 2 < static_cast<unsigned long long>(std::chrono::nanoseconds(at - lookedAt).count());
                lookedAt = at;
                waited = waitedNow;
                same = now && now == last && couldDraw ? same + 1 : 0;
                last = now;
                return rested = same >= 3;
            });
        };
        for (const auto& step : road ? steps : std::vector<Step>{}) {
            const int x = static_cast<int>(step.at.x * scale), y = static_cast<int>(step.at.y * scale);
            ASSERT_TRUE(atRest(x, y)) << "what is under the finger never stops moving";
            ASSERT_TRUE(programwindow::click(display.name().c_str(), "Pictora", x, y));
            ASSERT_TRUE(waitFor(logged(step.logged))) << output(folder);
        }

        if (closeWindow)
            EXPECT_EQ(programwindow::closeWindows(display.name().c_str(), "Pictora"), 1);
        else
            kill(pid, SIGTERM);
        const auto asked = std::chrono::steady_clock::now();
        const bool quit = waitFor(ended);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        if (!quit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(quit) << "still running long after it was asked to quit: " << output(folder);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output(folder);
        if (!plainQuit)
            plainQuit = took;
        else
            EXPECT_LE(took, programtest::atOnce(*plainQuit))
                << "took " << took.count() << " ms to quit, a plain run " << plainQuit->count() << " ms";
    }
    EXPECT_EQ(server.stop(), 0);
}
