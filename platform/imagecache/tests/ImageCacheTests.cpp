/*
 * Exercises the downloader, the memory and disk cache, the load slot and the shared manager
 * against a local test server and a real folder. The fixture encodes small pictures, serves them
 * under /img and gives each of its tests a fresh cache and downloader. The calls are asynchronous:
 * a test starts one, turns the run loop with time.runUntil until a callback has set a flag or
 * counter, and then checks what was delivered. The server's request count shows whether a transfer
 * took place or was shared, refused or spared.
 */
#include <gtest/gtest.h>

#include "gfx/testing/Bitmaps.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "devserver/Server.hpp"
#include "dispatch/RunLoop.hpp"
#include "dispatch/Testing.hpp"
#include "gfx/Codec.hpp"
#include "imagecache/ImageCache.hpp"
#include "imagecache/ImageDownloader.hpp"
#include "imagecache/ImageManager.hpp"
#include "net/TransferDeadline.hpp"
#include "net/URLError.hpp"

using namespace std::chrono_literals;
using namespace imagecache;
using devserver::Fault;
using devserver::Response;

namespace {

constexpr auto solid = gfx::testing::solidImage;

// Served bodies are strings while encoded and downloaded pictures are byte vectors, so both sides
// of a comparison are brought to one type here.
std::string bytes(const std::vector<std::uint8_t>& d) {
    return std::string(d.begin(), d.end());
}

// What one callback delivered, copied out so that it can be checked after the run loop returns.
// Both flags start false, so a result no callback has filled in fails the checks on them.
struct Result {
    std::optional<gfx::Image> image;
    std::optional<core::Data> data;
    std::optional<ImageError> error;
    bool finished = false;
    bool onMainThread = false;
};

class ImageCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time in separate
        // processes out of each other's files.
        directory = std::filesystem::temp_directory_path() /
                    ("imagecache-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an earlier run is removed before the cache
        // sees it.
        std::filesystem::remove_all(directory);
        png = bytes(*gfx::encodePNG(solid(6, 4, gfx::Color::hex(0xFF0000))));
        jpeg = bytes(*gfx::encodeJPEG(solid(8, 8, gfx::Color::hex(0x00FF00)), 0.9));
        webp = bytes(*gfx::encodeWebP(solid(5, 3, gfx::Color::hex(0x0000FF)), 1, true));
        server.serveStatic("/img/red.png", png, "image/png");
        server.serveStatic("/img/green.jpg", jpeg, "image/jpeg");
        server.serveStatic("/img/blue.webp", webp, "image/webp");
        server.serveStatic("/img/slow.png", png, "image/png");
        // The first 8 bytes are the PNG signature, so the reply starts like a PNG but has no valid
        // chunk after it.
        server.serveStatic("/img/corrupt.png", png.substr(0, 8) + std::string(200, 'x'), "image/png");
        // The first half of the JPEG's bytes: it begins properly and ends early.
        server.serveStatic("/img/cut.jpg", jpeg.substr(0, jpeg.size() / 2), "image/jpeg");
        server.serveStatic("/img/empty.png", "", "image/png");
        cache = std::make_shared<ImageCache>(directory);
        downloader = std::make_shared<ImageDownloader>();
    }
    void TearDown() override {
        // drainCache below turns the run loop again, and a download still under way could then
        // call back into locals of the finished test. Cancelling has to come first.
        downloader->cancelAllDownloads();
        drainCache(); // no write lands in the folder while it is removed
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(directory, ec);
    }

    std::optional<core::URL> url(const std::string& path) { return core::URL::parse(server.url(path)); }

    // The callback holds references to out and calls, so both must live until it has run or the
    // download is cancelled. It fills out before raising calls, so whoever waits for calls > 0
    // finds a complete result.
    DownloadTokenPtr download(const std::string& path, Result& out, std::atomic<int>& calls) {
        return downloader->downloadImage(url(path), [&](auto image, auto data, auto error, bool finished) {
            out = {image, data, error, finished, dispatch::isMainThread()};
            ++calls;
        });
    }

    // Uses EXPECT for the wait because ASSERT can't be used in a function that returns a value. If
    // the wait fails, the caller gets a default Result, with no picture and no error.
    Result downloadAndWait(const std::string& path) {
        Result r;
        std::atomic<int> calls = 0;
        download(path, r, calls);
        EXPECT_TRUE(time.runUntil([&] { return calls > 0; })) << path;
        return r;
    }

    // A failed ASSERT returns from this helper alone; the test that called it carries on.
    void drainCache() {
        bool done = false;
        // The disk queue runs in order: once this removal of nothing is done,
        // earlier writes are too.
        cache->removeImage("drain-marker", ImageCacheType::disk, [&] { done = true; });
        ASSERT_TRUE(time.runUntil([&] { return done; }));
    }

    // Members are built in this order and destroyed in reverse, so the clock exists before the
    // server, cache and downloader and outlives them.
    dispatch::testing::ManualTime time;
    devserver::Server server;
    std::filesystem::path directory;
    std::string png, jpeg, webp;
    std::shared_ptr<ImageCache> cache;
    std::shared_ptr<ImageDownloader> downloader;
};

} // namespace

TEST_F(ImageCacheTest, DownloadsDecodeEveryFormatOnTheMainQueueWithTheAcceptHeader) {
    struct Case {
        const char* path;
        int width;
        std::uint32_t rgb;
    };
    // The widths 6, 8 and 5 differ, so a picture delivered for the wrong path would show up as
    // well as a wrong decode.
    for (const Case& c : {Case{"/img/red.png", 6, 0xFF0000}, Case{"/img/green.jpg", 8, 0x00FF00},
                          Case{"/img/blue.webp", 5, 0x0000FF}}) {
        Result r = downloadAndWait(c.path);
        ASSERT_TRUE(r.image) << c.path;
        EXPECT_FALSE(r.error);
        EXPECT_TRUE(r.finished);
        EXPECT_TRUE(r.onMainThread);
        EXPECT_EQ(r.image->pixelWidth(), c.width);
        auto colour = r.image->bitmap().colorAt(1, 1)->rgbValue();
        // Compares red, green and blue one by one, since JPEG doesn't keep colours exact: 0x00FF00
        // may come back as 0x01FE00, which is off by 1 in two channels and passes.
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(int(colour >> shift & 0xff), int(c.rgb >> shift & 0xff), 3) << c.path;
        ASSERT_TRUE(r.data);
        // The data must be the bytes as served, not the decoded picture encoded again.
        EXPECT_EQ(bytes(*r.data), c.path == std::string("/img/red.png")     ? png
                                  : c.path == std::string("/img/green.jpg") ? jpeg
                                                                            : webp);
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& req : requests)
        EXPECT_EQ(req.headers.get("Accept"), "image/webp,image/*,*/*;q=0.8");
}

TEST_F(ImageCacheTest, FailuresAreReportedAsErrors) {
    struct Case {
        std::optional<core::URL> target;
        ImageError::Code code;
    };
    server.route("GET", "/img/missing.png",
                 [](const devserver::Request&) { return Response::error(404, "none"); });
    const Case cases[] = {{url("/img/corrupt.png"), ImageError::Code::badImageData},
                          {url("/img/cut.jpg"), ImageError::Code::badImageData},
                          {url("/img/empty.png"), ImageError::Code::emptyData},
                          {url("/img/missing.png"), ImageError::Code::badResponse},
                          {std::nullopt, ImageError::Code::invalidURL},
                          {core::URL::parse("ftp://127.0.0.1/x.png"), ImageError::Code::invalidURL}};
    for (const auto& c : cases) {
        // Empty until the callback runs, so has_value marks the end of the wait even though these
        // calls deliver neither picture nor data.
        std::optional<Result> r;
        downloader->downloadImage(c.target, [&](auto image, auto data, auto error, bool finished) {
            r = Result{image, data, error, finished, dispatch::isMainThread()};
        });
        ASSERT_TRUE(time.runUntil([&] { return r.has_value(); }));
        EXPECT_FALSE(r->image);
        EXPECT_FALSE(r->data);
        ASSERT_TRUE(r->error);
        EXPECT_EQ(r->error->code, c.code) << (c.target ? c.target->absoluteString() : "no URL");
        EXPECT_TRUE(r->onMainThread);
    }
    // The first four cases made one request each. The absent URL and the ftp one were turned down
    // without a request.
    EXPECT_EQ(server.requestCount(), 4u);
    // A server that is gone gives a network error.
    server.stop();
    Result gone = downloadAndWait("/img/red.png");
    ASSERT_TRUE(gone.error);
    EXPECT_EQ(gone.error->code, ImageError::Code::network);
}

TEST_F(ImageCacheTest, APictureWithoutEndIsAnErrorInSeconds) {
    // A gzip stream inflating to 4 GiB, 2 GiB of zeros with and without its length:
    // each is cut at the picture limit, or before it comes when announced longer.
    const Fault endless[] = {Fault::gzipBomb(4ull << 30, "image/png"), Fault::flood(2ull << 30, true, "image/png"),
                             Fault::flood(2ull << 30, false, "image/png")};
    // Each takes about as long as a reply of the picture limit on this machine now
    // (zeros, read whole and not a picture).
    server.addFault("GET", "/img/endless.png", Fault::flood(ImageDownloader::defaultMaximumImageBytes, true, "image/png"));
    // Timing a reply of exactly the limit gives a yardstick for this machine. The endless replies
    // are held to a bound derived from it, so a slow machine doesn't fail the test.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(downloadAndWait("/img/endless.png").error);
    const auto plainTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    for (const auto& fault : endless) {
        server.addFault("GET", "/img/endless.png", fault);
        start = std::chrono::steady_clock::now();
        Result r = downloadAndWait("/img/endless.png");
        EXPECT_TRUE(r.error);
        EXPECT_FALSE(r.image);
        EXPECT_LE(std::chrono::steady_clock::now() - start, dispatch::testing::atOnce(plainTook))
            << "a reply of the limit took " << plainTook.count() << " ms";
    }
}

TEST_F(ImageCacheTest, PicturesAreAskedForUnencodedAndAnEncodedOneIsRefusedUninflated) {
    auto start = std::chrono::steady_clock::now();
    Result plain = downloadAndWait("/img/red.png");
    const auto plainTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(plain.image);
    ASSERT_EQ(server.requests().size(), 1u);
    // nullopt means the header was not sent at all, which is different from sending it empty.
    EXPECT_EQ(server.requests().front().headers.get("Accept-Encoding"), std::nullopt);

    // Encoded although nothing was offered: an error as soon as its head is read,
    // nothing of it inflated.
    server.addFault("GET", "/img/bomb.png", Fault::gzipBomb(4ull << 30, "image/png"));
    start = std::chrono::steady_clock::now();
    Result bomb = downloadAndWait("/img/bomb.png");
    // The bound comes from fetching a picture of a few bytes; inflating 4 GiB first would take far
    // longer.
    EXPECT_LE(std::chrono::steady_clock::now() - start, dispatch::testing::atOnce(plainTook));
    EXPECT_FALSE(bomb.image);
    ASSERT_TRUE(bomb.error);
    EXPECT_EQ(bomb.error->code, ImageError::Code::network);
    // The code network covers several causes, and urlError tells them apart: badServerResponse
    // here, dataLengthExceedsMaximum for a reply that is too long.
    ASSERT_TRUE(bomb.error->urlError);
    EXPECT_EQ(bomb.error->urlError->code, net::URLError::Code::badServerResponse);
}

TEST_F(ImageCacheTest, AReplyLongerThanAPictureMayBeIsCutOffAsAnError) {
    // The limit is the exact size of red.png, so one byte more has to fail while red.png itself
    // still has to load.
    downloader->setMaximumImageBytes(png.size());
    // The first reply announces a length one byte over the limit, so it can be refused from its
    // head. The second sends 64 MiB without a length, so the excess shows only while the body is
    // being read.
    struct Case {
        const char* name;
        Fault fault;
    } cases[] = {
        {"announced", Fault::flood(png.size() + 1, true, "image/png")},
        {"until close", Fault::flood(64u << 20, false, "image/png")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.addFault("GET", "/img/long.png", c.fault);
        Result r = downloadAndWait("/img/long.png");
        EXPECT_FALSE(r.image);
        ASSERT_TRUE(r.error && r.error->urlError);
        EXPECT_EQ(r.error->urlError->code, net::URLError::Code::dataLengthExceedsMaximum);
    }
    // Exactly the limit is a picture.
    EXPECT_TRUE(downloadAndWait("/img/red.png").image);
    // The decoder gives its share back just after handing the picture on.
    EXPECT_TRUE(time.runUntil([&] { return downloader->heldBytes() == 0; }));
}

TEST_F(ImageCacheTest, DownloadsBeyondTheMemoryBudgetWaitTheirTurn) {
    // Room for one transfer: a fast picture asked for after a slow one comes after it.
    downloader->setMaximumImageBytes(1u << 20);
    // The picture limit and the budget are both 1 MiB. A transfer is counted at the full limit,
    // whatever its real size, so a single one uses up the budget and the rest wait.
    downloader->setMemoryBudget(1u << 20);
    server.addFault("GET", "/img/slow.png", Fault::delayBy(300ms));
    std::vector<std::string> order;
    // Makes a callback that records its name when the picture arrives. The name is captured by
    // value because the callback outlives this call; order is captured by reference so that the
    // callbacks fill the same list.
    auto note = [&](std::string name) {
        return [&order, name](auto image, auto, auto, bool) {
            EXPECT_TRUE(image) << name;
            order.push_back(name);
        };
    };
    downloader->downloadImage(url("/img/slow.png"), note("slow"));
    downloader->downloadImage(url("/img/green.jpg"), note("fast"));
    // A cancelled download gives its turn to the next.
    auto cancelled = downloader->downloadImage(url("/img/blue.webp"), note("cancelled"));
    downloader->downloadImage(url("/img/red.png"), note("last"));
    // Waiting downloads count as current too: four were asked for, although the held bytes below
    // are those of one.
    EXPECT_EQ(downloader->currentDownloadCount(), 4u);
    EXPECT_EQ(downloader->heldBytes(), 1u << 20);
    cancelled->cancel();
    // Waits for three names, not four, because the cancelled download must not call back. The
    // request count of 3 below shows that it didn't reach the server either.
    ASSERT_TRUE(time.runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"slow", "fast", "last"}));
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(downloader->currentDownloadCount(), 0u);
    EXPECT_TRUE(time.runUntil([&] { return downloader->heldBytes() == 0; }));

    // A budget wide enough lets them run side by side: the fast one no longer waits.
    downloader->setMemoryBudget(4u << 20);
    // The budget is now 4 MiB against a limit of 1 MiB a picture, so both downloads fit at once.
    // The list is emptied so that the wait below counts new arrivals only.
    order.clear();
    server.addFault("GET", "/img/slow.png", Fault::delayBy(300ms));
    downloader->downloadImage(url("/img/slow.png"), note("slow"));
    downloader->downloadImage(url("/img/green.jpg"), note("fast"));
    ASSERT_TRUE(time.runUntil([&] { return order.size() == 2; }));
    // The slow reply is held back 300 ms, so the fast one overtakes it although it was asked for
    // second.
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST_F(ImageCacheTest, APictureShownSmallIsDecodedSmallFromTheNetworkAndTheDisk) {
    // 1600 × 1200, left half red and right half blue, in each format.
    gfx::Bitmap halves(1600, 1200, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < halves.height(); ++y)
        for (int x = 0; x < halves.width(); ++x) {
            // Four bytes a pixel, in the order blue, green, red, alpha. At x = 799 they are 0, 0,
            // 255, 255, which is red; at x = 800 they are 255, 0, 0, 255, which is blue.
            auto* p = halves.row(y) + x * 4;
            p[0] = x < 800 ? 0 : 255, p[1] = 0, p[2] = x < 800 ? 255 : 0, p[3] = 255;
        }
    // True of this bitmap, as the loop gave each pixel an alpha of 255.
    halves.setOpaque(true);
    const gfx::Image large(std::move(halves));
    server.serveStatic("/img/large.jpg", bytes(*gfx::encodeJPEG(large, 0.9)), "image/jpeg");
    server.serveStatic("/img/large.png", bytes(*gfx::encodePNG(large)), "image/png");
    server.serveStatic("/img/large.webp", bytes(*gfx::encodeWebP(large, 0.9, false)), "image/webp");
    const DownloadOptions shown{gfx::Size{100, 100}};
    for (const char* path : {"/img/large.jpg", "/img/large.png", "/img/large.webp"}) {
        SCOPED_TRACE(path);
        std::optional<Result> r;
        downloader->downloadImage(url(path), shown, [&](auto image, auto data, auto error, bool finished) {
            // onMainThread is filled with a plain true because this test doesn't check the thread.
            r = Result{image, data, error, finished, true};
        });
        ASSERT_TRUE(time.runUntil([&] { return r.has_value(); }));
        ASSERT_TRUE(r->image) << r->error->message;
        auto check = [](const gfx::Image& image) {
            // Covers 100 × 100, keeps its shape, far from 1600 × 1200.
            EXPECT_GE(image.pixelHeight(), 100);
            // A 4:3 picture that covers 100 × 100 is at least 100 high and about 133 wide. The
            // upper bound leaves room for a decoder that shrinks in coarse steps: a quarter of
            // 1200 is 300.
            EXPECT_LE(image.pixelHeight(), 300);
            // Whole pixels can't hit 4:3 exactly: 134 × 100 gives 1.34 against 1.333, well within
            // 0.02.
            EXPECT_NEAR(double(image.pixelWidth()) / image.pixelHeight(), 4.0 / 3, 0.02);
            // Both samples lie two pixels in from their edge at half height, far from the middle,
            // where scaling and lossy coding mix red with blue.
            auto left = image.bitmap().colorAt(2, image.pixelHeight() / 2)->rgbValue();
            auto right = image.bitmap().colorAt(image.pixelWidth() - 3, image.pixelHeight() / 2)->rgbValue();
            // Red is in bits 16 to 23 of the value and blue in bits 0 to 7. The margin of 8 allows
            // for the lossy formats.
            EXPECT_NEAR(int(left >> 16 & 0xff), 255, 8);
            EXPECT_NEAR(int(right & 0xff), 255, 8);
        };
        check(*r->image);
        // The same bytes from the disk, asked for at that size, come out as small.
        const std::string key = *ImageManager(cache, downloader).cacheKey(url(path), shown);
        EXPECT_NE(key, url(path)->absoluteString());
        bool stored = false;
        // The data is the downloaded file, still 1600 × 1200. Storing it on disk only forces the
        // query below to read and decode it; a copy in memory would already be small and prove
        // nothing.
        cache->store(*r->image, r->data, key, ImageCacheType::disk, [&] { stored = true; });
        ASSERT_TRUE(time.runUntil([&] { return stored; }));
        std::optional<gfx::Image> back;
        cache->queryImage(key, gfx::DecodeOptions{gfx::Size{100, 100}}, [&](auto image, auto) {
            back = image;
            // A failed ASSERT leaves just this lambda. back then stays empty, so the wait below
            // fails too and ends the test.
            ASSERT_TRUE(image);
        });
        ASSERT_TRUE(time.runUntil([&] { return back.has_value(); }));
        check(*back);
    }
    // Full size when no size is asked for.
    Result whole = downloadAndWait("/img/large.png");
    ASSERT_TRUE(whole.image);
    EXPECT_EQ(whole.image->pixelWidth(), 1600);
}

TEST_F(ImageCacheTest, APictureTrickledPastItsDeadlineIsAnErrorInSeconds) {
    // A byte every 50 ms against a deadline shortened to 0.4 s.
    net::ScopedTransferDeadline hurried({0.4, 8 << 20});
    // At one byte every 50 ms the 200,000 bytes would take 10,000 seconds, so the transfer can't
    // finish before the deadline.
    server.addFault("GET", "/img/trickled.png", Fault::trickle(std::string(200'000, 'p'), 50ms, "image/png"));
    Result r = downloadAndWait("/img/trickled.png");
    EXPECT_TRUE(r.error);
    EXPECT_FALSE(r.image);
}

TEST_F(ImageCacheTest, CancelledRequestsAreNeverDeliveredAndOneTransferServesMany) {
    // The delay has to hold for each of the three transfers this test starts on the path, hence
    // always().
    server.addFault("GET", "/img/slow.png", Fault::delayBy(300ms).always());
    Result a, b, c;
    std::atomic<int> callsA = 0, callsB = 0, callsC = 0;
    auto tokenA = download("/img/slow.png", a, callsA);
    auto tokenB = download("/img/slow.png", b, callsB);
    // The second caller joined the transfer of the first, so two requests for one URL count as one
    // download.
    EXPECT_EQ(downloader->currentDownloadCount(), 1u);
    // B is still waiting on the shared transfer, so this must silence A without stopping it.
    tokenA->cancel();
    EXPECT_TRUE(tokenA->isCancelled());
    ASSERT_TRUE(time.runUntil([&] { return callsB > 0; }));
    EXPECT_TRUE(b.image);
    EXPECT_EQ(callsA, 0);
    EXPECT_EQ(server.requestCount(), 1u);

    // Cancelling the only caller stops the transfer; a later caller gets a new one.
    auto tokenC = download("/img/slow.png", c, callsC);
    // Waiting until the server has seen the second request makes sure that the cancel below meets
    // a transfer already under way.
    ASSERT_TRUE(server.waitForRequests(2, dispatch::testing::kHangCeiling));
    downloader->cancel(tokenC);
    EXPECT_EQ(downloader->currentDownloadCount(), 0u);
    Result d = downloadAndWait("/img/slow.png");
    EXPECT_TRUE(d.image);
    // Runs what is still queued, so a late callback for C would be counted before the check.
    time.runUntilIdle();
    EXPECT_EQ(callsC, 0);
}

TEST_F(ImageCacheTest, CacheHitWithoutASecondDownload) {
    Result r = downloadAndWait("/img/red.png");
    ASSERT_TRUE(r.image);
    const std::string key = url("/img/red.png")->absoluteString();
    bool stored = false;
    cache->store(*r.image, r.data, key, ImageCacheType::all, [&] { stored = true; });
    EXPECT_TRUE(cache->imageFromMemoryCache(key)); // in memory at once
    ASSERT_TRUE(time.runUntil([&] { return stored; }));
    EXPECT_EQ(bytes(*cache->diskImageData(key)), png); // the downloaded bytes, as they came

    std::optional<ImageCacheType> from;
    cache->queryImage(key, [&](auto image, ImageCacheType t) {
        EXPECT_TRUE(image);
        from = t;
    });
    ASSERT_TRUE(time.runUntil([&] { return from.has_value(); }));
    // The key is in both caches by now, and memory is answered first.
    EXPECT_EQ(*from, ImageCacheType::memory);

    // A fresh cache over the same directory (a new run) finds it on disk.
    ImageCache again(directory);
    // Emptied so that the next wait can't end on the answer of the query before.
    from.reset();
    std::optional<gfx::Image> found;
    again.queryImage(key, [&](auto image, ImageCacheType t) {
        found = image;
        from = t;
    });
    ASSERT_TRUE(time.runUntil([&] { return from.has_value(); }));
    EXPECT_EQ(*from, ImageCacheType::disk);
    ASSERT_TRUE(found);
    // PNG is lossless, so the picture decoded from disk must equal the downloaded one in each
    // pixel.
    EXPECT_EQ(found->bitmap(), r.image->bitmap());
    EXPECT_TRUE(again.imageFromMemoryCache(key)); // a disk hit is kept in memory
    // Still the one request from the start: neither query went to the server.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ImageCacheTest, DiskOnlyStore) {
    gfx::Bitmap opaque = solid(3, 3, gfx::Color::hex(0x123456)).bitmap();
    // Without data, store has to encode the picture itself, and this flag decides how: JPEG here,
    // PNG for the clear picture at the end.
    opaque.setOpaque(true);
    const gfx::Image image(std::move(opaque));
    bool stored = false;
    cache->store(image, std::nullopt, "https://example.invalid/a.png", ImageCacheType::disk,
                 [&] { stored = true; });
    ASSERT_TRUE(time.runUntil([&] { return stored; }));
    EXPECT_FALSE(cache->imageFromMemoryCache("https://example.invalid/a.png"));
    EXPECT_EQ(cache->memoryCount(), 0u);
    EXPECT_TRUE(cache->diskImageDataExists("https://example.invalid/a.png"));
    auto back = cache->imageFromDiskCache("https://example.invalid/a.png");
    ASSERT_TRUE(back); // an opaque image without data is kept as JPEG
    EXPECT_EQ(gfx::detectFormat(*cache->diskImageData("https://example.invalid/a.png")),
              gfx::ImageFormat::jpeg);
    // 0x12 is 18, so red is 18 / 255, about 0.071. The margin of 0.03 is between 7 and 8 steps of
    // 255 and absorbs the JPEG loss.
    EXPECT_NEAR(back->bitmap().colorAt(1, 1)->red, 0x12 / 255.0, 0.03);

    // Memory only leaves the disk alone.
    cache->store(image, std::nullopt, "memory-only", ImageCacheType::memory);
    // store was given no completion here. Draining the disk queue lets a mistaken write land
    // before its absence is checked.
    drainCache();
    EXPECT_TRUE(cache->imageFromMemoryCache("memory-only"));
    EXPECT_FALSE(cache->diskImageDataExists("memory-only"));

    // With alpha, PNG.
    cache->store(solid(2, 2, gfx::Color::clear()), std::nullopt, "clear", ImageCacheType::disk);
    drainCache();
    EXPECT_EQ(gfx::detectFormat(*cache->diskImageData("clear")), gfx::ImageFormat::png);
}

TEST_F(ImageCacheTest, ClearingBothCaches) {
    const gfx::Image image = solid(2, 2, gfx::Color::hex(0xFF00FF));
    cache->store(image, core::dataFromString(png), "a", ImageCacheType::all);
    cache->store(image, core::dataFromString(png), "b", ImageCacheType::all);
    drainCache();
    // A file the cache did not write. It must survive clearDisk, which removes the cache's own
    // files and not the whole folder.
    std::ofstream(directory / "notes.txt") << "not ours";
    cache->clearMemory();
    EXPECT_EQ(cache->memoryCount(), 0u);
    EXPECT_EQ(cache->memoryCost(), 0u);
    // clearMemory must not reach the disk, so the picture can still be read back from there.
    EXPECT_TRUE(cache->diskImageDataExists("a"));
    bool cleared = false;
    cache->clearDisk([&] { cleared = true; });
    ASSERT_TRUE(time.runUntil([&] { return cleared; }));
    EXPECT_FALSE(cache->diskImageDataExists("a"));
    EXPECT_FALSE(cache->diskImageDataExists("b"));
    EXPECT_FALSE(cache->imageFromCache("a"));
    EXPECT_TRUE(std::filesystem::exists(directory / "notes.txt"));

    cache->store(image, core::dataFromString(png), "c", ImageCacheType::all);
    drainCache();
    bool removed = false;
    cache->removeImage("c", ImageCacheType::all, [&] { removed = true; });
    ASSERT_TRUE(time.runUntil([&] { return removed; }));
    EXPECT_FALSE(cache->imageFromCache("c"));
}

TEST_F(ImageCacheTest, DiskWritesNeedNoFixedTemporaryNameAndClearingTakesLeftovers) {
    // Another writer of the same key (a second cache on the folder) holds what
    // a fixed temporary name would be; this write still lands whole.
    std::filesystem::create_directories(cache->cachePath("k").string() + ".part");
    cache->store(solid(2, 2, gfx::Color::hex(0xFF00FF)), core::dataFromString(png), "k", ImageCacheType::disk);
    drainCache();
    EXPECT_EQ(cache->diskImageData("k"), core::dataFromString(png));

    // A temporary file a killed writer left is the cache's to clear.
    const auto leftover = directory / ("." + cache->cachePath("k").filename().string() + ".tmp-abc123");
    // The unnamed stream closes at the end of the statement, so the file is written out before
    // clearDisk looks for it.
    std::ofstream(leftover) << "half";
    bool cleared = false;
    cache->clearDisk([&] { cleared = true; });
    ASSERT_TRUE(time.runUntil([&] { return cleared; }));
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_FALSE(cache->diskImageDataExists("k"));
}

TEST_F(ImageCacheTest, MemoryDropsTheLeastRecentlyUsedFirst) {
    const gfx::Image image = solid(10, 10, gfx::Color::hex(0x00FF00)); // 400 bytes
    // A picture costs 10 × 10 × 4 = 400, so the limit of 1000 has room for two (800) but not for
    // three (1200).
    cache->setMemoryCostLimit(1000);
    cache->store(image, std::nullopt, "a", ImageCacheType::memory);
    cache->store(image, std::nullopt, "b", ImageCacheType::memory);
    EXPECT_TRUE(cache->imageFromMemoryCache("a")); // a is now the more recent
    // This takes the cost to 1200, over the limit. b was used longest ago, so it goes, and 800 is
    // left.
    cache->store(image, std::nullopt, "c", ImageCacheType::memory);
    EXPECT_TRUE(cache->imageFromMemoryCache("a"));
    EXPECT_FALSE(cache->imageFromMemoryCache("b"));
    EXPECT_TRUE(cache->imageFromMemoryCache("c"));
    EXPECT_EQ(cache->memoryCost(), 800u);
    // Lowering the limit evicts at once, without waiting for the next store: 800 is over 500, and
    // one picture of 400 fits.
    cache->setMemoryCostLimit(500);
    EXPECT_EQ(cache->memoryCount(), 1u);
}

TEST_F(ImageCacheTest, KeysNeverBecomePaths) {
    const std::string key = "../../../etc/passwd";
    const auto path = cache->cachePath(key);
    // The key climbs three folders up, yet the file must sit directly in the cache's folder.
    EXPECT_EQ(path.parent_path(), directory);
    // The key has 19 characters and the name 64, so the name is derived from the key and doesn't
    // contain its slashes or dots as a path.
    EXPECT_EQ(path.filename().string().size(), 64u);
    EXPECT_NE(cache->cachePath("b"), cache->cachePath("a"));
}

TEST_F(ImageCacheTest, ALoadSlotCancelsTheLoadBeforeIt) {
    server.addFault("GET", "/img/slow.png", Fault::delayBy(300ms).always());
    LoadSlot slot;
    Result first, second;
    std::atomic<int> callsFirst = 0, callsSecond = 0;
    const auto one = slot.begin("first");
    slot.attach(one, download("/img/slow.png", first, callsFirst));
    // begin cancels the token of the load before it, which is why the download count below drops
    // to 0 with no explicit cancel.
    const auto two = slot.begin("second");
    EXPECT_FALSE(slot.isCurrent(one));
    EXPECT_TRUE(slot.isCurrent(two));
    EXPECT_EQ(slot.currentKey(), "second");
    EXPECT_EQ(downloader->currentDownloadCount(), 0u); // the first transfer was stopped
    slot.attach(two, download("/img/red.png", second, callsSecond));
    ASSERT_TRUE(time.runUntil([&] { return callsSecond > 0; }));
    // The second picture has arrived and the first callback has still not run, so a reused target
    // would not be handed the old picture.
    EXPECT_EQ(callsFirst, 0);
    // A token attached late for an old load is cancelled at once.
    Result late;
    std::atomic<int> callsLate = 0;
    auto token = download("/img/slow.png", late, callsLate);
    // The slot's ids are 1 for the first load and 2 for the second. Attaching with 1 while 2 is
    // current cancels this token and leaves the slot's own in place.
    slot.attach(one, token);
    EXPECT_TRUE(token->isCancelled());
}

TEST(ImageManagerTest, SharedManagerAndKeys) {
    auto cache =
        std::make_shared<ImageCache>(std::filesystem::temp_directory_path() / "imagecache-manager-test");
    auto downloader = std::make_shared<ImageDownloader>();
    ImageManager::setShared(std::make_shared<ImageManager>(cache, downloader));
    // The shared cache and the shared downloader are those of the shared manager, so replacing the
    // manager replaces all of them together.
    EXPECT_EQ(&ImageCache::shared(), cache.get());
    EXPECT_EQ(&ImageDownloader::shared(), downloader.get());
    EXPECT_EQ(ImageManager::shared().cacheKey(core::URL::parse("https://h.test/a.png?x=1")),
              "https://h.test/a.png?x=1");
    EXPECT_EQ(ImageManager::shared().cacheKey(std::nullopt), std::nullopt);
    // Asked for in lower case but sent as Accept, so the lookup doesn't depend on case.
    EXPECT_EQ(downloader->value("accept"), "image/webp,image/*,*/*;q=0.8");
    // Drops the test's manager. The default one is built at the next use, so the variable set
    // below is already in place when its folder is chosen.
    ImageManager::setShared(nullptr);
    const auto home =
        std::filesystem::temp_directory_path() / ("imagecache-xdg-" + std::to_string(::getpid()));
    ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
    EXPECT_EQ(ImageCache::shared().diskDirectory(), home / "Pictora" / "ImageCache");
    // The default manager built just above points into home. It is dropped before that folder is
    // removed, so a later user gets a new one built without the variable.
    ImageManager::setShared(nullptr);
    ::unsetenv("XDG_CACHE_HOME");
    std::filesystem::remove_all(home);
}
