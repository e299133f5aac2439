// The result's 4K upscale and saving: the storage path, a 3840-pixel picture
// saved once, the 20-fetch limit and its carried count, a repeat that only
// downloads, failures to their states and a save without permission.

#include "QuorAIEditorFlow/EffectJob/EditEffectVM.hpp"
#include "QuorAIEditorFlow/Share/ShareEffectVM.hpp"
#include "QuorAIEditorFlow/tests/JobFixture.hpp"
#include "QuorVestiroCore/tests/ShareResultLog.hpp"

#include "imagecache/ImageManager.hpp"
#include "net/TransferDeadline.hpp"
#include "photos/PhotoLibrary.hpp"

#include <gtest/gtest.h>

namespace {

using namespace QuorAIEditorFlow;
using namespace QuorAIEditorFlow::testing;
using Kind = ShareEffectState::Kind;
using namespace std::chrono_literals;

// Replaces the reachability check with a flag, so a test can go offline without touching the real
// network state. It starts reachable.
class TestShareVM : public ShareEffectVM {
public:
    bool reachable = true;
    bool networkReachable() const override { return reachable; }
};

using ShareLog = QuorVestiroCore::testing::ShareResultLog;

// Adds a photo folder and an image cache of its own to JobTest. Both sit under dir_, so pictures
// saved or cached by one test are not found by the next.
class ShareEffectTest : public JobTest {
protected:
    ShareEffectTest() {
        // The library is shared by the whole process, so it is reset before its folder is set, and
        // the folder is created first.
        photos::PhotoLibrary::resetShared();
        library_ = dir_.path() / "Pictures";
        std::filesystem::create_directories(library_);
        photos::PhotoLibrary::shared().setFolder(library_);
        imagecache::ImageManager::setShared(std::make_shared<imagecache::ImageManager>(
            std::make_shared<imagecache::ImageCache>(dir_.path() / "ImageCache"),
            std::make_shared<imagecache::ImageDownloader>()));
    }
    // Runs before the members inherited from JobTest are destroyed, so the shared manager and
    // library are let go while dir_ still exists.
    ~ShareEffectTest() override {
        imagecache::ImageManager::setShared(nullptr);
        photos::PhotoLibrary::resetShared();
    }

    // Sets the add-only permission by writing the enum's number to the user defaults.
    void authorizePhotos(photos::AuthorizationStatus status) {
        core::UserDefaults::standard().set("photos.authorization.addOnly",
                                           core::PlistValue(static_cast<std::int64_t>(status)));
    }

    // The correlation id and result URL of a finished AI effect.
    std::pair<std::string, std::string> finishedEffect() {
        // Runs a whole effect job against the test server, waiting for each state before the next
        // call. The waits use EXPECT because gtest's ASSERT macros need a function returning void.
        auto job = std::make_shared<EditEffectVM>();
        job->bind();
        StateLog<EditEffectViewState> log(*job);
        job->requestUploadUrl();
        EXPECT_TRUE(time_.runUntil([&] { return log.has("gotEffects"); }));
        job->applyEffect();
        EXPECT_TRUE(time_.runUntil([&] { return log.has("gotEffectedImage"); }));
        return {job->aiEffectResponse->data.correlation_id.value_or(""), job->effectResults.at(0)};
    }

    // Each call replaces service_, so pollOnce(service_, 3) follows the view model made last.
    // prepareImagePath comes after urlStr is set, because the path is cut from that URL.
    std::shared_ptr<TestShareVM> makeVM(std::optional<std::string> corrId, std::optional<std::string> url) {
        auto vm = std::make_shared<TestShareVM>();
        service_ = countingService(std::nullopt);
        vm->webService = service_;
        vm->corrId = std::move(corrId);
        vm->urlStr = std::move(url);
        vm->prepareImagePath();
        return vm;
    }

    std::size_t libraryCount() const {
        return photos::PhotoLibrary::shared().pickerImageAssets().size();
    }

    std::filesystem::path library_;
    std::shared_ptr<CountingService> service_;
};

TEST_F(ShareEffectTest, TheStoragePathIsWhatFollowsTheLastNetSegment) {
    // The query stays part of the path, and with two ".net/" in the URL the last one counts. A URL
    // without it is kept whole, one ending in it gives an empty string, and no URL gives no path.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"https://media.example.net/results/a/b.jpg?expires=1&signature=s", "results/a/b.jpg?expires=1&signature=s"},
        {"https://a.net/x/b.net/y.jpg", "y.jpg"},
        {"https://media.example.com/results/b.jpg", "https://media.example.com/results/b.jpg"},
        {"https://media.example.net/", ""},
    };
    for (const auto& [url, path] : cases) {
        auto vm = std::make_shared<ShareEffectVM>();
        vm->urlStr = url;
        vm->prepareImagePath();
        EXPECT_EQ(vm->image_path, path) << url.value_or("nil");
    }
}

TEST_F(ShareEffectTest, AFinishedResultIsUpscaledTo3840PixelsAndSavedOnce) {
    authorizePhotos(photos::AuthorizationStatus::authorized);
    auto [cid, url] = finishedEffect();
    auto vm = makeVM(cid, url);
    ShareLog log(*vm);
    vm->startSuperResolution();
    // A second tap while the job runs starts nothing more.
    vm->startSuperResolution();
    // lastImageId is the sign that the job has been taken on, so polling is driven from here on.
    ASSERT_TRUE(time_.runUntil([&] { return vm->lastImageId.has_value(); }));
    ASSERT_TRUE(serverIdle());
    ASSERT_TRUE(pollOnce(service_, 3));
    ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
    ASSERT_EQ(log.names, std::vector<std::string>{"superResDownloaded"});

    // Two taps were made, so a single request shows that the second was ignored.
    auto request = requestsTo(kSuperResPath);
    ASSERT_EQ(request.size(), 1u);
    EXPECT_FALSE(request[0].headers.get("x-api-version"));
    auto body = nlohmann::json::parse(request[0].body);
    EXPECT_EQ(body["image_path"], url.substr(url.rfind(".net/") + 5));
    EXPECT_EQ(body["correlation_id"], cid);
    EXPECT_EQ(body["operation_type"], "super-res");
    EXPECT_EQ(requestsTo(kStatePath).at(0).queryValue("operation_type"), "super-res");
    const gfx::Image image = log.images.at(0);
    // The longer side is measured, so the check holds for upright and wide pictures alike.
    EXPECT_EQ(std::max(image.pixelWidth(), image.pixelHeight()), 3840);
    ASSERT_TRUE(vm->superResUrl);

    // Downloading does not save: the picture reaches the library through this separate call, whose
    // completion reports to the same log.
    vm->saveImageToPhotos(image, vm->saveCompletion());
    ASSERT_TRUE(time_.runUntil([&] { return log.names.size() == 2; }));
    EXPECT_EQ(log.names.back(), "savedToGallery");
    EXPECT_EQ(libraryCount(), 1u);

    // Another 4K tap sends no job: the same picture again, from the cache.
    vm->startSuperResolution();
    ASSERT_TRUE(time_.runUntil([&] { return log.names.size() == 3; }));
    EXPECT_EQ(log.names.back(), "superResDownloaded");
    // The count is still the one from the first run, which proves that the repeat took the
    // download path alone.
    EXPECT_EQ(requestsTo(kSuperResPath).size(), 1u);
    ASSERT_EQ(log.images.size(), 2u);
    EXPECT_EQ(log.images[1].pixelWidth(), log.images[0].pixelWidth());
}

// Traces the limit over two runs: 5 good fetches and 1 failed make 6, then 14 more after a restart
// make 20, and the next tick gives up.
TEST_F(ShareEffectTest, TwentyFetchesAtMostAndAnEarlierPollsCountCarriesOver) {
    platform_->setSuperResolutionNeverDone(true);
    auto [cid, url] = finishedEffect();
    auto vm = makeVM(cid, url);
    ShareLog log(*vm);
    vm->startSuperResolution();
    ASSERT_TRUE(time_.runUntil([&] { return vm->lastImageId.has_value(); }));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(pollOnce(service_, 3));
    // The fault hits one fetch. That sixth fetch still counts towards the limit, and it ends the
    // run with superResError.
    server_->addFault("GET", kStatePath, devserver::Fault::respond(500, R"({"error":{"message":"down"}})"));
    ASSERT_TRUE(pollOnce(service_, 3));
    EXPECT_EQ(log.names, std::vector<std::string>{"error"});
    EXPECT_EQ(vm->error, ShareEffectError::superResError);
    EXPECT_EQ(vm->fetchCount, 6);

    log.names.clear();
    vm->startSuperResolution();
    // lastImageId was already set by the first run, so a valid timer is what shows that the second
    // run is polling.
    ASSERT_TRUE(time_.runUntil([&] { return vm->fetchTimer && vm->fetchTimer->isValid(); }));
    for (int i = 0; i < 14; ++i)
        ASSERT_TRUE(pollOnce(service_, 3));
    // Reaching 20 is not yet a failure: the twentieth fetch is still made and its answer handled.
    EXPECT_TRUE(log.names.empty());
    EXPECT_EQ(vm->fetchCount, 20);
    // The following tick finds the limit used up, reports the error without fetching and sets the
    // count back to 0, so the next run starts with the full allowance.
    time_.advance(3);
    EXPECT_EQ(log.names, std::vector<std::string>{"error"});
    EXPECT_EQ(vm->fetchCount, 0);
    EXPECT_FALSE(vm->isBusy());
    EXPECT_EQ(requestsTo(kStatePath).size(), 20u);
}

// Each case has its own view model and log, so a cause left by one failure cannot show up in the
// next.
TEST_F(ShareEffectTest, FailuresGiveTheirStatesAndCauses) {
    auto [cid, url] = finishedEffect();

    // No network: nothing is sent.
    auto offline = makeVM(cid, url);
    ShareLog offlineLog(*offline);
    offline->reachable = false;
    offline->startSuperResolution();
    // Checked straight after the call with no waiting, so the state has to be reported before
    // startSuperResolution returns.
    EXPECT_EQ(offlineLog.names, std::vector<std::string>{"noInternet"});

    // An authentication refusal leaves the cause as it was.
    server_->addFault("POST", kSuperResPath,
                      devserver::Fault::respond(401, R"({"error":{"key":"INVALID_AUTH_MESSAGE","message":"m"}})"));
    auto refused = makeVM(cid, url);
    ShareLog refusedLog(*refused);
    refused->startSuperResolution();
    ASSERT_TRUE(time_.runUntil([&] { return !refusedLog.names.empty(); }));
    EXPECT_EQ(refusedLog.names, std::vector<std::string>{"invalidAuth"});
    EXPECT_EQ(refused->error, ShareEffectError::none);
    // This one request is the refused one, which also confirms that the offline attempt sent
    // nothing.
    EXPECT_TRUE(requestsTo(kSuperResPath).size() == 1);

    // Without a correlation id the request goes out with an empty one and
    // the first tick gives up without fetching.
    auto noId = makeVM(std::nullopt, url);
    ShareLog noIdLog(*noId);
    noId->startSuperResolution();
    ASSERT_TRUE(time_.runUntil([&] { return noId->lastImageId.has_value(); }));
    // The refused request is in the list too, so the newest one is read.
    EXPECT_EQ(nlohmann::json::parse(requestsTo(kSuperResPath).back().body)["correlation_id"], "");
    time_.advance(3);
    EXPECT_EQ(noIdLog.names, std::vector<std::string>{"error"});
    // The state is an error, yet the cause stays none: giving up for lack of an id sets no cause
    // of its own.
    EXPECT_EQ(noId->error, ShareEffectError::none);
    EXPECT_TRUE(requestsTo(kStatePath).empty());

    // A finished job naming no picture fails the download.
    platform_->setSuperResolutionNullURL(true);
    auto nullUrl = makeVM(cid, url);
    ShareLog nullLog(*nullUrl);
    nullUrl->startSuperResolution();
    ASSERT_TRUE(time_.runUntil([&] { return nullUrl->lastImageId.has_value(); }));
    ASSERT_TRUE(serverIdle());
    // The poll itself succeeds here. The failure comes afterwards, from having no picture to
    // fetch, hence downloadError and not superResError.
    ASSERT_TRUE(pollOnce(service_, 3));
    EXPECT_EQ(nullLog.names, std::vector<std::string>{"error"});
    EXPECT_EQ(nullUrl->error, ShareEffectError::downloadError);
    EXPECT_FALSE(nullUrl->isBusy());
}

// The job finishes normally and only its picture is slow, so the failure has to come from the
// transfer deadline and must leave the view model free for another try.
TEST_F(ShareEffectTest, AResultPictureTrickledPastItsDeadlineIsADownloadErrorInSeconds) {
    auto [cid, url] = finishedEffect();
    auto vm = makeVM(cid, url);
    ShareLog log(*vm);
    vm->startSuperResolution();
    ASSERT_TRUE(time_.runUntil([&] { return vm->lastImageId.has_value(); }));
    ASSERT_TRUE(serverIdle());
    // A byte every 50 ms against a deadline shortened to 0.4 s.
    net::ScopedTransferDeadline hurried({0.4, 8 << 20});
    // At one byte per 50 ms the 200,000 bytes would need 10,000 seconds. About eight bytes have
    // arrived when 0.4 seconds are over, so the deadline ends the transfer long before its end.
    server_->addFault("GET", "/ai/storage.net/results/*",
                      devserver::Fault::trickle(std::string(200'000, 'j'), 50ms, "image/jpeg"));
    ASSERT_TRUE(pollOnce(service_, 3));
    ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
    EXPECT_EQ(log.names, std::vector<std::string>{"error"});
    EXPECT_EQ(vm->error, ShareEffectError::downloadError);
    EXPECT_FALSE(vm->isBusy());
}

// Saving needs no finished job, so the id and URL are made up and a fixture picture stands for the
// result. The refusal must reach the log and leave the library empty.
TEST_F(ShareEffectTest, ASaveWithoutPermissionGivesGalleryPermError) {
    authorizePhotos(photos::AuthorizationStatus::denied);
    auto vm = makeVM("cid", "https://a.net/b.jpg");
    ShareLog log(*vm);
    vm->saveImageToPhotos(fixturePicture("astronaut.png"), vm->saveCompletion());
    ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
    EXPECT_EQ(log.names, std::vector<std::string>{"galleryPermError"});
    EXPECT_EQ(libraryCount(), 0u);
}

}  // namespace

// The poll belongs to its screen: once the view model is let go, it is gone
// with its timer and asks the server nothing more.
TEST_F(ShareEffectTest, AViewModelLetGoWhilePollingTakesItsPollWithIt) {
    platform_->setSuperResolutionNeverDone(true);
    auto [cid, url] = finishedEffect();
    auto vm = makeVM(cid, url);
    vm->startSuperResolution();
    ASSERT_TRUE(time_.runUntil([&] { return vm->fetchTimer && vm->fetchTimer->isValid(); }));
    ASSERT_TRUE(pollOnce(service_, 3));
    // A weak pointer watches the view model without keeping it alive. After the reset it expires
    // only if neither the timer nor work still under way holds on to it.
    const std::weak_ptr<TestShareVM> gone = vm;
    vm.reset();
    time_.runUntilIdle();
    EXPECT_TRUE(gone.expired());
    const auto asked = requestsTo(kStatePath).size();
    // Thirty seconds would cover ten ticks at the three-second pace, so a timer left behind would
    // raise the count.
    time_.advance(30);
    EXPECT_EQ(requestsTo(kStatePath).size(), asked);
}
