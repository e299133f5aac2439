// The built program on a virtual display, its home feed on a content host that
// answers every picture with a gzip stream inflating to a gigabyte or a
// 49-megapixel picture: it must stay within a few hundred megabytes and end
// at once when asked, whatever its downloads are doing.

#include "Pictora/tests/ProgramSupport.hpp"
#include "ProgramWindow.hpp"
#include "devserver/Server.hpp"
#include "devserver/services/AnalyticsServices.hpp"
#include "devserver/services/HomeFeedContent.hpp"
#include "gfx/Codec.hpp"
#include "ui/testing/VirtualDisplay.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A 7000 × 7000 picture of two colours, as JPEG or PNG: small on the wire, 196 MB decoded whole.
std::string largePicture(gfx::ImageFormat format) {
    gfx::Bitmap bitmap(7000, 7000, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < bitmap.height(); ++y) {
        auto* row = bitmap.row(y);
        for (int x = 0; x < bitmap.width(); ++x) {
            const bool left = x < bitmap.width() / 2;
            row[x * 4 + 0] = left ? 0x20 : 0xd0;
            row[x * 4 + 1] = 0x80;
            row[x * 4 + 2] = left ? 0xd0 : 0x20;
            row[x * 4 + 3] = 0xff;
        }
    }
    bitmap.setOpaque(true);
    gfx::Image image(std::move(bitmap));
    auto bytes = format == gfx::ImageFormat::png ? gfx::encodePNG(image) : gfx::encodeJPEG(image, 0.8);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class FeedDownloadsProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (ui::testing::ensureDisplay().empty()) GTEST_SKIP() << "no X display could be had";
        root_ = fs::temp_directory_path() / ("pictora-feed-downloads-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(root_ / "config/Pictora");
        // Through the onboarding before: the dashboard and its feed come first.
        std::ofstream(root_ / "config/Pictora/com.pictora.editor.json")
            << R"({"appOpenedBefore":{"bool":true},"showOnboarding":{"bool":true}})";
        std::ifstream in(fs::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/settings.json");
        auto settings = nlohmann::json::parse(in);
        settings["server"] = server_.url();
        std::ofstream(root_ / "settings.json") << settings.dump();
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string output() const {
        std::ifstream in(root_ / "output.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::size_t pictureRequests() const {
        std::size_t count = 0;
        for (const auto& request : server_.requests())
            if (request.path.starts_with(devserver::HomeFeedContent::kPrefix) && request.path.ends_with(".jpg"))
                ++count;
        return count;
    }

    devserver::Server server_{devserver::ServerOptions{.threads = 4}};
    fs::path root_;
};

TEST_F(FeedDownloadsProgramTest, AFeedOfHostilePicturesStaysWithinBoundsAndQuitsAtOnce) {
    // The feed's first pictures are gzip streams that inflate to 1 GiB each
    // (a few kilobytes a megabyte on the wire, sent until the reader stops);
    // the rest are 49-megapixel JPEGs and PNGs.
    const std::string jpeg = largePicture(gfx::ImageFormat::jpeg), png = largePicture(gfx::ImageFormat::png);
    ASSERT_FALSE(jpeg.empty());
    ASSERT_FALSE(png.empty());
    server_.registerService(std::make_shared<devserver::AnalyticsServices>());
    std::atomic<bool> hostile{false};
    std::atomic<int> served{0};
    server_.route("GET", std::string(devserver::HomeFeedContent::kPrefix) + "*",
                  [&](const devserver::Request& request) {
                      if (!hostile || !request.path.ends_with(".jpg")) return devserver::Response::error(404, "none");
                      return devserver::Response::bytes(200, served++ % 2 ? png : jpeg, "image/jpeg");
                  });

    ui::testing::XServer display;
    ASSERT_FALSE(display.name().empty()) << "no X server";
    pid_t pid = -1;
    int status = 0;
    // The program's own peak (a spawned child's resource usage would count this
    // process's memory from before its exec).
    long peakKB = 0;
    auto ended = [&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("VmHWM:")) peakKB = std::max(peakKB, std::stol(line.substr(6)));
        return waitpid(pid, &status, WNOHANG) == pid;
    };
    auto start = [&] {
        pid = programtest::startProgram(std::string(PICTORA_BINARY_DIR) + "/Pictora/Pictora", root_,
                                        root_ / "settings.json", display.name());
        auto deadline = Clock::now() + dispatch::testing::kHangCeiling;
        while (pid > 0 && !ended() && !programwindow::windowShown(display.name().c_str()) && Clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
    };
    // Until `done` or the program ends, at most the hang ceiling.
    auto waitFor = [&](const std::function<bool()>& done) {
        for (auto deadline = Clock::now() + dispatch::testing::kHangCeiling; !done() && !ended() && Clock::now() < deadline;)
            std::this_thread::sleep_for(50ms);
        return done();
    };
    // Asked to end: whether it did before the hang ceiling, and how long it took.
    auto terminate = [&] {
        const auto asked = Clock::now();
        kill(pid, SIGTERM);
        bool gone = false;
        while (!(gone = ended()) && Clock::now() - asked < dispatch::testing::kHangCeiling)
            std::this_thread::sleep_for(10ms);
        if (!gone) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        return std::pair{gone, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked)};
    };

    // A plain run first, its feed answering nothing: how long a quit takes on this machine.
    // It is ended once its feed has asked for the pictures, as the hostile run is.
    start();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitFor([&] { return pictureRequests() >= 8; })) << output();
    ASSERT_FALSE(ended()) << "ended by itself: " << output();
    const auto [plainGone, plainQuit] = terminate();
    ASSERT_TRUE(plainGone) << output();
    const auto quitBound = programtest::atOnce(plainQuit);

    // The window, then the feed's pictures asked for and worked on for a while.
    hostile = true;
    server_.addFault("GET", std::string(devserver::HomeFeedContent::kPrefix) + "*",
                     devserver::Fault::gzipBomb(1ull << 30, "image/jpeg").times(8));
    peakKB = 0;
    const std::size_t plainRequests = pictureRequests();
    start();
    ASSERT_GT(pid, 0);
    // Every hostile answer it asked for sent, the large ones several times over: the
    // program has had them to inflate and decode, however slow the machine.
    EXPECT_TRUE(waitFor([&] { return pictureRequests() - plainRequests >= 8 && served >= 4; })) << output();
    ASSERT_FALSE(ended()) << "ended by itself: " << output();

    // Asked to end while pictures are still coming: gone as soon as a plain run.
    server_.addFault("GET", std::string(devserver::HomeFeedContent::kPrefix) + "*",
                     devserver::Fault::gzipBomb(1ull << 30, "image/jpeg").always());
    const auto [gone, took] = terminate();
    EXPECT_TRUE(gone);
    EXPECT_LE(took, quitBound) << took.count() << " ms; a plain run took " << plainQuit.count() << " ms\n"
                               << output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
    EXPECT_GT(peakKB, 0);
#if !defined(__SANITIZE_ADDRESS__) // the sanitizer's shadow and quarantine hold memory of their own
    EXPECT_LT(peakKB, 400l * 1024) << "peak " << peakKB / 1024 << " MB\n" << output();
#endif
}

} // namespace
