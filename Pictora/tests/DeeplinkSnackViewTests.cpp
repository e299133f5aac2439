/*
 * Checks the snack card that tells the user which photo a pending deeplink filter needs, and
 * fetches the filter's icon over a real request to a local test server. A test puts a link and a
 * filter record into the shared router, calls the card's configure, then compares the number of
 * completions, the sentence and the icon colour. The sentence is there as soon as configure
 * returns, while the icon arrives only as the fixture's clock is run. The router and the image
 * manager are shared objects, so each test depends on what it puts into them before configuring.
 */
#include "ShellSupport.hpp"

#include "Pictora/Views/DeeplinkSnackView.hpp"
#include "devserver/Server.hpp"
#include "gfx/Codec.hpp"
#include "imagecache/ImageManager.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace Pictora;
using shelltest::ShellTest;

namespace {

gfx::Image solid(gfx::Color color) {
    gfx::Bitmap bitmap(4, 4, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            bitmap.setColor(x, y, color);
    return gfx::Image(std::move(bitmap));
}

// The PNG bytes become a string because that is the form in which the server takes a response
// body.
std::string png(gfx::Color color) {
    auto data = *gfx::encodePNG(solid(color));
    return {data.begin(), data.end()};
}

class DeeplinkSnackViewTest : public ShellTest {
protected:
    // The base fixture comes first because it provides the folder used for the cache. The shared
    // image manager is in place before the card exists, so an icon load meets this cache and
    // downloader. Red is served for female and blue for male, which lets a test tell from one
    // pixel which icon was fetched.
    void SetUp() override {
        ShellTest::SetUp();
        ThemeChanger::loadColors(core::Bundle::main());
        cacheDir = dir_ / "images";
        cache = std::make_shared<imagecache::ImageCache>(cacheDir);
        downloader = std::make_shared<imagecache::ImageDownloader>();
        imagecache::ImageManager::setShared(std::make_shared<imagecache::ImageManager>(cache, downloader));
        server = std::make_unique<devserver::Server>();
        server->serveStatic("/icons/female.png", png(gfx::Color::hex(0xFF0000)), "image/png");
        server->serveStatic("/icons/male.png", png(gfx::Color::hex(0x0000FF)), "image/png");
        card = DeeplinkSnackView::loaded({0, 0, 340, 72});
        card->layoutIfNeeded();
    }
    // Downloads are cancelled before the card and the server go, so no load is left running
    // towards either. The base teardown comes last, after the cache has settled and the shared
    // manager has been taken away.
    void TearDown() override {
        downloader->cancelAllDownloads();
        card.reset();
        server.reset();
        // The cache's disk writes are done before its folder goes.
        bool done = false;
        // The key "settle" belongs to no image stored here. The removal is asked for only because
        // its callback marks the point at which the disk work queued before it has finished.
        cache->removeImage("settle", imagecache::ImageCacheType::disk, [&] { done = true; });
        clock.runUntil([&] { return done; });
        imagecache::ImageManager::setShared(nullptr);
        ShellTest::TearDown();
    }

    // Both icon names are filled in, so the gender is decided by the router field that receives
    // the record, not by the record itself. A prefix ending in "/icons/" and the name "female.png"
    // give the request path "/icons/female.png".
    DeeplinkFilter filter(std::optional<std::string> prefix, const std::string& name) {
        DeeplinkFilter f;
        f.urlPrefix = std::move(prefix);
        f.filterName = name;
        f.filterFemaleIconUrl = "female.png";
        f.filterMaleIconUrl = "male.png";
        return f;
    }
    // A link is pending as the router leaves it after handle().
    void pending(const std::string& query) {
        auto& router = DeeplinkRouter::shared();
        router.sourceUrlString = "com.pictora.editor://open?" + query;
        router.isDeeplinkActive = true;
    }
    // Returns how many times the completion ran before configure came back: 1 when it ran at once,
    // 0 when it was withheld. The counter is a local captured by reference, so the helper suits
    // only completions that run during the call.
    int configure() {
        int completions = 0;
        card->configure([&] { ++completions; });
        return completions;
    }
    // An empty image gives nullopt, which the tests use as "not arrived yet". One pixel is enough
    // because the served icons are a single colour, for example 0xFF0000 for the female one.
    std::optional<std::uint32_t> iconRGB() {
        const auto& image = card->filterIconImageView->image();
        if (image.empty())
            return std::nullopt;
        return image.bitmap().bitmap().colorAt(0, 0)->rgbValue();
    }
    std::string text() { return card->descriptionLabel->text().value_or(""); }

    std::filesystem::path cacheDir;
    std::shared_ptr<imagecache::ImageCache> cache;
    std::shared_ptr<imagecache::ImageDownloader> downloader;
    std::unique_ptr<devserver::Server> server;
    std::shared_ptr<DeeplinkSnackView> card;
};

} // namespace

TEST_F(DeeplinkSnackViewTest, LoadsItsContentToFollowTheCardsSize) {
    ASSERT_TRUE(card->contentView && card->filterIconImageView && card->descriptionLabel && card->okButton);
    EXPECT_EQ(card->contentView->superview(), card);
    EXPECT_EQ(card->contentView->frame(), card->bounds());
    card->setFrame({0, 0, 300, 90});
    card->layoutIfNeeded();
    EXPECT_EQ(card->contentView->frame(), (gfx::Rect{0, 0, 300, 90}));
    // Loading and laying out the card do not count as filling it; the flag turns true only after a
    // configure that had something to show.
    EXPECT_FALSE(card->didViewsLoad);
}

TEST_F(DeeplinkSnackViewTest, NothingToSayRunsTheCompletionAndFillsNothing) {
    auto& router = DeeplinkRouter::shared();
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"no active link", [&] { router.sourceUrlString = "com.pictora.editor://open?femaleFilterId=a"; }},
        {"active without a link", [&] { router.isDeeplinkActive = true; }},
        {"both genders",
         [&] {
             // A link naming both genders is treated as nothing to say, even though a male record
             // is ready.
             pending("maleFilterId=a&femaleFilterId=b");
             router.maleFilterParameters = filter("http://x/", "Both");
         }},
    };
    for (const auto& c : cases) {
        // The router outlives each case, so its four fields are cleared first; otherwise the
        // active flag of the second case would carry over.
        router.isDeeplinkActive = false;
        router.sourceUrlString.reset();
        router.maleFilterParameters.reset();
        router.femaleFilterParameters.reset();
        c.arrange();
        EXPECT_EQ(configure(), 1) << c.name;
        EXPECT_FALSE(card->didViewsLoad) << c.name;
        EXPECT_EQ(text(), "") << c.name;
    }
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(DeeplinkSnackViewTest, PendingDownloadWithholdsTheCompletionThenTheCardFillsOnce) {
    auto& router = DeeplinkRouter::shared();
    pending("femaleFilterId=glow");
    // The link names a filter but its record has not been delivered, so the card stays empty and
    // the completion is held back. The caller has to configure again once the record is there.
    EXPECT_EQ(configure(), 0);
    EXPECT_FALSE(card->didViewsLoad);

    router.femaleFilterParameters = filter(server->url("/icons/"), "Glow");
    EXPECT_EQ(configure(), 1);
    EXPECT_TRUE(card->didViewsLoad);
    EXPECT_EQ(text(), "Glow was made for women. Pick a photo of a woman to try it.");
    ASSERT_TRUE(clock.runUntil([&] { return iconRGB().has_value(); }));
    EXPECT_EQ(iconRGB(), 0xFF0000u);
    EXPECT_EQ(server->requests().front().target, "/icons/female.png");

    // Filled once: a later record changes nothing, the completion still runs.
    router.femaleFilterParameters = filter(server->url("/icons/"), "Other");
    EXPECT_EQ(configure(), 1);
    EXPECT_EQ(text(), "Glow was made for women. Pick a photo of a woman to try it.");
    // Running the clock until nothing is left gives an unwanted second icon request time to show
    // up before the count is taken.
    clock.runUntilIdle();
    EXPECT_EQ(server->requestCount(), 1u);
}

TEST_F(DeeplinkSnackViewTest, MaleFilterWithoutPrefixUsesTheIconTextAlone) {
    auto& router = DeeplinkRouter::shared();
    pending("maleFilterId=beard");
    auto record = filter(std::nullopt, "Beard");
    // With no prefix to join, the icon field itself has to hold the complete URL.
    record.filterMaleIconUrl = server->url("/icons/male.png");
    router.maleFilterParameters = record;
    EXPECT_EQ(configure(), 1);
    EXPECT_EQ(text(), "Beard was made for men. Pick a photo of a man to try it.");
    ASSERT_TRUE(clock.runUntil([&] { return iconRGB().has_value(); }));
    EXPECT_EQ(iconRGB(), 0x0000FFu);
}

TEST_F(DeeplinkSnackViewTest, UnusableIconLeavesTheSentenceWithoutAnIcon) {
    auto& router = DeeplinkRouter::shared();
    pending("femaleFilterId=glow");
    auto record = filter(server->url("/icons/"), "Glow");
    record.filterFemaleIconUrl = "missing.png";
    router.femaleFilterParameters = record;
    EXPECT_EQ(configure(), 1);
    EXPECT_TRUE(card->didViewsLoad);
    // This shows only that the request reached the server, not that its failure has returned to
    // the card, hence the second load below.
    ASSERT_TRUE(clock.runUntil([&] { return server->requestCount() == 1; }));
    // The failure has come back once a second load of the icon is answered: the
    // downloader hands results over in the order their loads were let in.
    bool answered = false;
    auto second = downloader->downloadImage(core::URL::parse(server->url("/icons/missing.png")),
                                            [&](auto, auto, auto, bool) { answered = true; });
    ASSERT_TRUE(clock.runUntil([&] { return answered; }));
    EXPECT_FALSE(iconRGB());
    EXPECT_EQ(text(), "Glow was made for women. Pick a photo of a woman to try it.");
}
