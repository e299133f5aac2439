/*
 * Loads small pictures from a local server into views through a real cache and downloader, and
 * checks what setRemoteImage does to the view in each case: downloaded, cached, failed, reused or
 * gone. The fixture makes its cache and downloader the shared ones, since setRemoteImage is not
 * handed any. A test starts a load with set() and then runs the manual clock until the view has
 * been given an image. The server's request count tells a cached picture from a downloaded one.
 */
#include <gtest/gtest.h>

#include "gfx/testing/Bitmaps.hpp"

#include <chrono>
#include <filesystem>

#include "Pictora/Utilities/Images/RemoteImage.hpp"
#include "Pictora/Views/RemoteImageView.hpp"
#include "devserver/Server.hpp"
#include "dispatch/Testing.hpp"
#include "gfx/Codec.hpp"

using namespace std::chrono_literals;
using devserver::Fault;
using imagecache::ImageCacheType;
using Pictora::ImageContentMode;

namespace {

constexpr auto solid = gfx::testing::solidImage;

std::string png(const gfx::Image& image) {
    auto d = *gfx::encodePNG(image);
    return {d.begin(), d.end()};
}

// An image view that records what it is told.
class FakeImageView : public Pictora::RemoteImageTarget {
public:
    void setImage(std::optional<gfx::Image> i) override {
        image = std::move(i);
        ++imageSets;
        // Set while animate() runs its changes, so the image came in with the animation and not
        // beside it.
        if (inAnimation)
            animatedImage = true;
    }
    void setBackgroundColor(const gfx::Color& c) override { background = c; }
    void setContentMode(ImageContentMode m) override { mode = m; }
    // Runs the changes at once, so inAnimation is true just for the length of that call.
    void animate(double duration, const std::function<void()>& changes) override {
        durations.push_back(duration);
        inAnimation = true;
        changes();
        inAnimation = false;
    }

    std::optional<gfx::Image> image;
    // Counts clearing the image too, so a failure that clears and then shows the failure image
    // makes 2.
    int imageSets = 0;
    std::optional<gfx::Color> background;
    std::optional<ImageContentMode> mode;
    std::vector<double> durations;
    bool inAnimation = false;
    bool animatedImage = false;
};

// One corner pixel is enough because the test pictures are of a single colour. The view must
// already hold an image.
std::uint32_t shownRGB(const FakeImageView& view) {
    return view.image->bitmap().colorAt(0, 0)->rgbValue();
}

class RemoteImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run side by side out of each other's cache
        // folder.
        directory = std::filesystem::temp_directory_path() /
                    ("remote-image-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory);
        cache = std::make_shared<imagecache::ImageCache>(directory);
        downloader = std::make_shared<imagecache::ImageDownloader>();
        imagecache::ImageManager::setShared(std::make_shared<imagecache::ImageManager>(cache, downloader));
        server.serveStatic("/icons/red.png", png(solid(4, 4, gfx::Color::hex(0xFF0000))), "image/png");
        server.serveStatic("/icons/blue.png", png(solid(4, 4, gfx::Color::hex(0x0000FF))), "image/png");
        // Sent as a PNG but cannot be decoded, so the load fails on its content.
        server.serveStatic("/icons/broken.png", "not an image at all", "image/png");
    }
    void TearDown() override {
        // Downloads stop first, so that none of them queues a new disk write after the wait below.
        downloader->cancelAllDownloads();
        settle(); // no write lands in the folder while it is removed
        imagecache::ImageManager::setShared(nullptr);
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of the teardown.
        std::filesystem::remove_all(directory, ec);
    }

    // The download starts once the disk has been asked, on the main loop.
    std::optional<core::URL> url(const std::string& path) { return core::URL::parse(server.url(path)); }
    // An empty path stands for a view that has no URL at all.
    void set(const std::shared_ptr<FakeImageView>& view, const std::string& path,
             ImageCacheType type = ImageCacheType::all, std::optional<gfx::Image> failure = std::nullopt) {
        Pictora::setRemoteImage(view, path.empty() ? std::nullopt : url(path), gfx::Color::clear(), failure,
                                gfx::Color::hex(0x333333), type);
    }
    void settle() {
        // Disk writes run in order on the cache's queue; wait until they are done.
        bool done = false;
        // Nothing is stored under this key; the removal just queues behind the pending writes, and
        // its completion shows that they are done.
        cache->removeImage("settle", ImageCacheType::disk, [&] { done = true; });
        ASSERT_TRUE(time.runUntil([&] { return done; }));
    }

    // Declared first, so it is destroyed last and outlives the server, cache and downloader.
    dispatch::testing::ManualTime time;
    devserver::Server server;
    std::filesystem::path directory;
    std::shared_ptr<imagecache::ImageCache> cache;
    std::shared_ptr<imagecache::ImageDownloader> downloader;
};

} // namespace

TEST_F(RemoteImageTest, DownloadedInAnAnimationThenCachedAndShownAtOnce) {
    auto view = std::make_shared<FakeImageView>();
    view->image = solid(1, 1, gfx::Color::hex(0x00FF00)); // what it showed before
    set(view, "/icons/red.png");
    EXPECT_EQ(shownRGB(*view), 0x00FF00u); // nothing changes while loading
    ASSERT_TRUE(time.runUntil([&] { return view->imageSets > 0; }));
    EXPECT_EQ(shownRGB(*view), 0xFF0000u);
    EXPECT_TRUE(view->animatedImage);
    EXPECT_EQ(view->durations, std::vector<double>{0.2});
    EXPECT_EQ(view->mode, ImageContentMode::scaleAspectFill);
    EXPECT_EQ(view->background, gfx::Color::clear());
    // The view gets its image before the disk write is sure to be done, so the disk check below
    // has to wait.
    settle();
    // The cache files an image under the full text of its URL.
    const std::string key = url("/icons/red.png")->absoluteString();
    EXPECT_TRUE(cache->imageFromMemoryCache(key));
    EXPECT_TRUE(cache->diskImageDataExists(key));

    // Another view of the same URL: from memory, at once, without animation.
    auto other = std::make_shared<FakeImageView>();
    set(other, "/icons/red.png");
    // No clock run in between: an image in memory is set before setRemoteImage returns.
    ASSERT_TRUE(other->image);
    EXPECT_EQ(shownRGB(*other), 0xFF0000u);
    EXPECT_TRUE(other->durations.empty());
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(RemoteImageTest, DiskOnlyCacheTypeServesLaterViewsFromDisk) {
    auto view = std::make_shared<FakeImageView>();
    set(view, "/icons/blue.png", ImageCacheType::disk);
    ASSERT_TRUE(time.runUntil([&] { return view->imageSets > 0; }));
    settle();
    const std::string key = url("/icons/blue.png")->absoluteString();
    EXPECT_FALSE(cache->imageFromMemoryCache(key));
    EXPECT_TRUE(cache->diskImageDataExists(key));

    auto later = std::make_shared<FakeImageView>();
    set(later, "/icons/blue.png", ImageCacheType::disk);
    // Unlike a memory hit, the disk answer comes through the main loop, so the clock has to run.
    ASSERT_TRUE(time.runUntil([&] { return later->imageSets > 0; }));
    EXPECT_EQ(shownRGB(*later), 0x0000FFu);
    // Being late does not make it animate: the image came from the cache, and the request count
    // stays at 1.
    EXPECT_TRUE(later->durations.empty());
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(RemoteImageTest, FailuresShowTheFailureImageOnlyWhenGiven) {
    const gfx::Image placeholder = solid(2, 2, gfx::Color::hex(0xABCDEF));
    auto withFailure = std::make_shared<FakeImageView>();
    set(withFailure, "/icons/broken.png", ImageCacheType::all, placeholder);
    ASSERT_TRUE(time.runUntil([&] { return withFailure->imageSets > 0; }));
    // The wait above can end at the clearing, so the rest of the work runs before the count is
    // checked.
    time.runUntilIdle();
    EXPECT_EQ(withFailure->imageSets, 2); // cleared, then the failure image
    EXPECT_EQ(shownRGB(*withFailure), 0xABCDEFu);
    EXPECT_EQ(withFailure->mode, ImageContentMode::center);
    EXPECT_EQ(withFailure->background, gfx::Color::hex(0x333333));
    EXPECT_TRUE(withFailure->durations.empty());

    auto noURL = std::make_shared<FakeImageView>();
    set(noURL, "", ImageCacheType::all, placeholder);
    // No URL ends in the failure image as well, without a request to the server.
    ASSERT_TRUE(time.runUntil([&] { return noURL->imageSets > 0; }));
    EXPECT_EQ(noURL->mode, ImageContentMode::center);

    auto plain = std::make_shared<FakeImageView>();
    set(plain, "/icons/broken.png");
    // The same URL again: one transfer, and once it has failed the view is untouched.
    ASSERT_TRUE(time.runUntil([&] { return server.requestCount() >= 2; }));
    // Shares the transfer of the plain view but has a failure image, so its first change shows
    // that the shared load has ended.
    auto probe = std::make_shared<FakeImageView>();
    set(probe, "/icons/broken.png", ImageCacheType::all, placeholder);
    ASSERT_TRUE(time.runUntil([&] { return probe->imageSets > 0; }));
    time.runUntilIdle();
    // Without a failure image the view is not even cleared, and its content mode is left alone.
    EXPECT_EQ(plain->imageSets, 0);
    EXPECT_FALSE(plain->mode);
}

TEST_F(RemoteImageTest, AReusedViewDropsTheLateImage) {
    server.addFault("GET", "/icons/red.png", Fault::delayBy(300ms));
    auto cell = std::make_shared<FakeImageView>();
    set(cell, "/icons/red.png");
    // The red request has reached the server, so the next call replaces a load that is really
    // under way.
    ASSERT_TRUE(time.runUntil([&] { return server.requestCount() >= 1; }));
    set(cell, "/icons/blue.png");
    ASSERT_TRUE(time.runUntil([&] { return cell->imageSets > 0; }));
    EXPECT_EQ(shownRGB(*cell), 0x0000FFu);
    // The red transfer was cancelled; even a red image arriving from another
    // view's load does not reach this cell.
    auto other = std::make_shared<FakeImageView>();
    set(other, "/icons/red.png");
    ASSERT_TRUE(time.runUntil([&] { return other->imageSets > 0; }));
    time.runUntilIdle();
    // One set in all, the blue one: neither the cancelled load nor the other view's red image got
    // through.
    EXPECT_EQ(cell->imageSets, 1);
    EXPECT_EQ(shownRGB(*cell), 0x0000FFu);
}

TEST_F(RemoteImageTest, AViewThatGoesAwayGetsNothing) {
    server.addFault("GET", "/icons/red.png", Fault::delayBy(200ms));
    auto view = std::make_shared<FakeImageView>();
    set(view, "/icons/red.png");
    ASSERT_TRUE(time.runUntil([&] { return server.requestCount() >= 1; }));
    // This was the last reference, so the load itself must not keep the view alive.
    view.reset(); // its load is cancelled with it
    // Read without running the clock: the transfer is cancelled as the view is destroyed, not at a
    // later turn of the loop.
    EXPECT_EQ(downloader->currentDownloadCount(), 0u);
    auto next = std::make_shared<FakeImageView>();
    set(next, "/icons/blue.png");
    ASSERT_TRUE(time.runUntil([&] { return next->imageSets > 0; }));
}

TEST_F(RemoteImageTest, ARealImageViewShowsTheDownloadedImage) {
    auto view = ui::View::make<Pictora::RemoteImageView>(gfx::Rect{{0, 0}, {20, 20}});
    // Called directly because set() takes only the fake view.
    Pictora::setRemoteImage(view, url("/icons/red.png"), gfx::Color::clear(), std::nullopt, gfx::Color::hex(0x333333),
                            ImageCacheType::memory);
    EXPECT_TRUE(view->image().empty());
    ASSERT_TRUE(time.runUntil([&] { return !view->image().empty(); }));
    EXPECT_EQ(view->contentMode(), ui::ContentMode::scaleAspectFill);
    // The middle of the 20 by 20 view, drawn at scale 1; the 4 by 4 picture has to be scaled up to
    // fill it.
    auto pixel = view->snapshot(1, false).bitmap().colorAt(10, 10);
    ASSERT_TRUE(pixel);
    EXPECT_GT(pixel->red, 0.9);
    EXPECT_LT(pixel->blue, 0.1);
}
