// The picture pager's model against the local AI platform: a fourfold 4K
// picture saved and its address reused, the 20-poll limit for each job,
// the address kept by the picture asked for, every refusal and faulty
// completion to its state, sticker saves through a
// PNG file and requests that cannot start.

#include "QuorAITrainedFlow/results/share/ShareAvatarVM.hpp"
#include "QuorAITrainedFlow/tests/ShareSupport.hpp"
#include "QuorVestiroCore/tests/ShareResultLog.hpp"

#include "QuorVestiroCore/Core/WebImage.hpp"
#include "core/FileLocations.hpp"
#include "gfx/Codec.hpp"

#include <gtest/gtest.h>

namespace {

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;
using Kind = ShareAvatarState::Kind;
using Json = nlohmann::json;

// Lets a test decide whether the network seems reachable, so that going offline needs no change to
// the machine or the local server. It starts out online.
class TestShareAvatarVM : public ShareAvatarVM {
public:
    bool reachable = true;
    bool networkReachable() const override { return reachable; }
};

using AvatarShareLog = QuorVestiroCore::testing::ShareResultLog;

// Drives a 4K job by hand against the local platform. A test makes a view model, starts the job
// and waits for the platform's answer, lets the platform finish its work, and then releases the
// polls one at a time. The clock moves when the test moves it, so the number of polls is exact.
class ShareAvatarModelTest : public ShareTest {
protected:
    // Each call makes a new service that counts polls and keeps it in service_, so
    // pollOnce(service_) afterwards refers to the view model made last. The correlation id is
    // copied, so a test can clear it in the view model and leave the job as it was. Without a job,
    // the view model keeps its own items.
    std::shared_ptr<TestShareAvatarVM> makeShareVM(const std::shared_ptr<AIVestiroResult>& job, int index = 0) {
        auto vm = std::make_shared<TestShareAvatarVM>();
        service_ = pollCountingService();
        vm->webService = service_;
        vm->result = job;
        vm->corrId = job ? job->correlation : std::nullopt;
        vm->index = index;
        if (job)
            vm->items = pagerItems(*job);
        return vm;
    }

    // Starts a 4K job and waits until the platform has answered it.
    bool startAndAwaitApply(ShareAvatarVM& vm) {
        // Counted beforehand, because a test may start several jobs; the check is that this start
        // sent exactly one request. The poll timer appears once the request has been answered, so
        // it must be gone from an earlier job before this is called.
        const auto before = requestsTo(kSuperResPath).size();
        vm.startSuperResolution();
        return time_.runUntil([&] { return vm.fetchTimer != nullptr; }) &&
               requestsTo(kSuperResPath).size() == before + 1;
    }

    // The same path also answers for other kinds of job, so the polls are told apart by their
    // operation type.
    std::size_t superResPolls() const {
        std::size_t n = 0;
        for (const auto& r : requestsTo(kStatePath))
            n += r.queryValue("operation_type") == "super-res";
        return n;
    }

    // The service of the view model made last; a test with several view models polls through this
    // one.
    std::shared_ptr<PollCountingService> service_;
};

TEST_F(ShareAvatarModelTest, AFourfoldPictureIsSavedAndItsAddressIsReusedWithoutARequest) {
    auto job = finishedAvatarJob();
    ASSERT_TRUE(job);
    auto vm = makeShareVM(job);
    ASSERT_FALSE(vm->items->empty());
    // The item is shared with the view model, so the address the job stores in it can be read, and
    // later changed, from here.
    const auto item = vm->items->front();
    AvatarShareLog log(*vm);

    ASSERT_TRUE(startAndAwaitApply(*vm));
    // With the platform's work finished first, a single poll is enough, which the fetchCount of 1
    // further down relies on.
    ASSERT_TRUE(platform_->waitForIdle(*job->correlation, kServerWork));
    ASSERT_TRUE(pollOnce(service_));
    ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
    ASSERT_EQ(log.names, std::vector<std::string>{"superResDownloaded"});

    const auto request = requestsTo(kSuperResPath).at(0);
    EXPECT_EQ(request.headers.get("x-api-version"), "2");
    const auto body = Json::parse(request.body);
    // The request carries the path without its host. Adding 5 skips ".net/" itself, so an address
    // ending in ".net/a/b.png" gives "a/b.png".
    EXPECT_EQ(body["image_path"], item->url->substr(item->url->rfind(".net/") + 5));
    EXPECT_EQ(body["correlation_id"], *job->correlation);
    EXPECT_EQ(body["operation_type"], "super-res");

    // Four times the picture the job made.
    gfx::Image original;
    bool loaded = false;
    ASSERT_TRUE(QuorVestiroCore::loadWebImage(*item->url, [&](std::optional<gfx::Image> image) {
        // A failed load leaves an empty image, which the check after the wait catches; the
        // separate flag tells a load that failed from one still running.
        original = image.value_or(gfx::Image());
        loaded = true;
    }));
    ASSERT_TRUE(time_.runUntil([&] { return loaded; }));
    ASSERT_FALSE(original.empty());
    // Four times along each side, so sixteen times the pixels.
    EXPECT_EQ(log.images.at(0).pixelWidth(), original.pixelWidth() * 4);
    EXPECT_EQ(log.images.at(0).pixelHeight(), original.pixelHeight() * 4);
    ASSERT_TRUE(item->superResUrl);
    EXPECT_EQ(vm->fetchCount, 1);

    // The library may already hold pictures, so the save is measured against this count.
    const auto inLibrary = libraryCount();
    vm->saveImage(log.images.at(0));
    ASSERT_TRUE(time_.runUntil([&] { return log.names.size() == 2; }));
    EXPECT_EQ(log.names.back(), "savedToGallery");
    EXPECT_EQ(libraryCount(), inLibrary + 1);
    EXPECT_EQ(vm->changeRequest()->kind, photos::ChangeRequests::Request::Kind::image);

    // The same picture again: loaded from its known address, no job.
    vm->startSuperResolution();
    ASSERT_TRUE(time_.runUntil([&] { return log.names.size() == 3; }));
    EXPECT_EQ(log.names.back(), "superResDownloaded");
    // Still the one request from the first time, and no timer below: with a known address, neither
    // a job nor a poll is started.
    EXPECT_EQ(requestsTo(kSuperResPath).size(), 1u);
    EXPECT_FALSE(vm->fetchTimer);

    // A known address that is not a URL is a download error.
    item->superResUrl = "not a url";
    vm->startSuperResolution();
    // Checked without waiting, since the error is published before the call returns.
    EXPECT_EQ(log.names.back(), "error");
    EXPECT_EQ(vm->error, ShareAvatarError::downloadError);
}

// Runs two jobs on one view model, so that polls used up by the first would be missing from the
// second if the count carried over.
TEST_F(ShareAvatarModelTest, EachJobHasItsOwnTwentyPollsAndTheLimitEndsItWithAnError) {
    auto job = finishedAvatarJob();
    ASSERT_TRUE(job);
    platform_->setSuperResolutionNeverDone(true);
    // Its 4K work never ends, so the teardown does not wait for it.
    holding_ = true;
    auto vm = makeShareVM(job);
    AvatarShareLog log(*vm);

    // The first job: seven polls, then a poll that fails ends it.
    ASSERT_TRUE(startAndAwaitApply(*vm));
    // A shared allowance would have 13 of the 20 left after these, and fewer after the failing
    // one.
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(pollOnce(service_));
    server_->addFault("GET", kStatePath, devserver::Fault::respond(500));
    ASSERT_TRUE(pollOnce(service_));
    EXPECT_EQ(log.names, std::vector<std::string>{"error"});
    EXPECT_EQ(vm->error, ShareAvatarError::superResError);
    time_.runUntilIdle();
    // startAndAwaitApply() takes the timer's appearance as the sign of an answer, so the first
    // job's timer has to be gone before the second starts.
    EXPECT_FALSE(vm->fetchTimer);

    // The second job in a row gets twenty polls, not what the first left.
    vm->error = ShareAvatarError::none;
    // Leaves the first job's polls out of the count.
    const auto before = superResPolls();
    ASSERT_TRUE(startAndAwaitApply(*vm));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(pollOnce(service_)) << i;
    // The twentieth poll does not end the job yet: the one name logged is still the first job's
    // error.
    EXPECT_EQ(log.names.size(), 1u);
    // One more tick. It sends no poll, finds the limit reached and ends the job with an error, so
    // the count stays at 20.
    time_.advance(3.0);
    time_.runUntilIdle();
    EXPECT_EQ(superResPolls() - before, 20u);
    EXPECT_EQ(log.names, (std::vector<std::string>{"error", "error"}));
    EXPECT_EQ(vm->error, ShareAvatarError::superResError);
    EXPECT_EQ(vm->fetchCount, 0);
    // Time for ten more ticks at three seconds each; a timer still running would show up as
    // further polls.
    time_.advance(30.0);
    time_.runUntilIdle();
    EXPECT_EQ(superResPolls() - before, 20u);
}

TEST_F(ShareAvatarModelTest, RefusalsAndFaultyCompletionsEndInTheirStates) {
    auto job = finishedAvatarJob();
    ASSERT_TRUE(job);
    struct Case {
        const char* name;
        std::function<void()> script;
        std::vector<std::string> states;
        ShareAvatarError error;
        // -1 means the platform refuses the start, so there is nothing to poll. 1 means the first
        // poll brings the outcome. 21 means twenty polls without a result, and then the tick that
        // finds the limit reached.
        int ticks;  // polls before the outcome
    };
    // An answer with no addresses at all is not taken as an end: polling goes on up to the limit
    // and gives superResError. A null address, or a picture that cannot be loaded, ends the job at
    // the first poll with downloadError. The refused authorisation has a state of its own and
    // leaves the error at none.
    const Case cases[] = {
        {"request limit", [&] { platform_->refuseSuperResolution(429); }, {"error"}, ShareAvatarError::superResError, -1},
        {"invalid auth", [&] { platform_->refuseSuperResolution(401, "INVALID_AUTH_MESSAGE"); }, {"invalidAuth"},
         ShareAvatarError::none, -1},
        {"null address", [&] { platform_->setSuperResolutionNullURL(true); }, {"error"}, ShareAvatarError::downloadError, 1},
        {"picture that fails", [&] { platform_->setSuperResolutionBrokenPicture(true); }, {"error"},
         ShareAvatarError::downloadError, 1},
        {"no addresses", [&] { platform_->setSuperResolutionEmptyURLs(true); }, {"error"}, ShareAvatarError::superResError,
         21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        auto vm = makeShareVM(job);
        AvatarShareLog log(*vm);
        vm->startSuperResolution();
        if (c.ticks < 0) {
            ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
        } else {
            ASSERT_TRUE(time_.runUntil([&] { return vm->fetchTimer != nullptr; }));
            ASSERT_TRUE(platform_->waitForIdle(*job->correlation, kServerWork));
            // For 21 ticks this makes twenty polls. The last tick sends none, so there is no poll
            // to wait for and the clock is moved by hand below.
            for (int i = 0; i < std::min(c.ticks, 20); ++i)
                ASSERT_TRUE(pollOnce(service_));
            if (c.ticks > 20) {
                time_.advance(3.0);
                time_.runUntilIdle();
            }
            ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
        }
        EXPECT_EQ(log.names, c.states);
        EXPECT_EQ(vm->error, c.error);
        // The platform serves all the cases in turn, so its switches are put back before the next
        // one.
        platform_->setSuperResolutionNullURL(false);
        platform_->setSuperResolutionBrokenPicture(false);
        platform_->setSuperResolutionEmptyURLs(false);
        // A picture with a known address starts no job, so none is left behind here.
        vm->items->front()->superResUrl.reset();
    }
}

// Sets up a race on purpose: the first job's poll is on its way when a second job takes over, and
// its late answer must change nothing.
TEST_F(ShareAvatarModelTest, ACompletionOfAnEarlierJobIsIgnored) {
    auto job = finishedAvatarJob();
    ASSERT_TRUE(job);
    auto vm = makeShareVM(job);
    AvatarShareLog log(*vm);
    ASSERT_TRUE(startAndAwaitApply(*vm));
    ASSERT_TRUE(platform_->waitForIdle(*job->correlation, kServerWork));
    // Copied, as the view model replaces it when the second job is answered. The id is what tells
    // the two jobs apart.
    const auto first = *vm->lastImageId;
    // The first job's poll answers late, after a second job has started.
    platform_->delayReplies(std::chrono::milliseconds(1500));
    // Sends the first job's poll, whose answer is now held back, and the second job is started
    // before it arrives.
    time_.advance(3.0);
    vm->startSuperResolution();
    ASSERT_TRUE(time_.runUntil([&] { return vm->lastImageId != first; }));
    // Taken once the second job's id is in place, so the next reply counted reaches a view model
    // that has already moved on.
    const int answered = service_->stateReplies;
    ASSERT_TRUE(time_.runUntil([&] { return service_->stateReplies > answered; }));
    time_.runUntilIdle();
    // Neither a state nor an address: the late answer was dropped, not reported as an error.
    EXPECT_TRUE(log.names.empty());
    EXPECT_FALSE(vm->items->front()->superResUrl);
    // The second job's own completion is used.
    ASSERT_TRUE(platform_->waitForIdle(*job->correlation, kServerWork));
    ASSERT_TRUE(pollOnce(service_));
    ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
    EXPECT_EQ(log.names, std::vector<std::string>{"superResDownloaded"});
    // The stored address contains the second job's id, so it cannot have come from the first.
    EXPECT_NE(vm->items->front()->superResUrl->find(*vm->lastImageId), std::string::npos);
}

TEST_F(ShareAvatarModelTest, TheFourfoldAddressGoesToThePictureAskedForWhereverThePagerIs) {
    auto job = finishedAvatarJob();
    ASSERT_TRUE(job);
    auto vm = makeShareVM(job);
    // A second page showing the same picture.
    const auto asked = vm->items->at(0), centred = std::make_shared<ShareAvatarUrlItem>(*asked);
    // Two separate items with the same address. An address handed out by position, or by comparing
    // addresses, could reach the wrong one.
    vm->items->push_back(centred);
    AvatarShareLog log(*vm);
    ASSERT_TRUE(startAndAwaitApply(*vm));
    ASSERT_TRUE(platform_->waitForIdle(*job->correlation, kServerWork));
    // The user pages on while the job runs.
    vm->index = 1;
    ASSERT_TRUE(pollOnce(service_));
    ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
    ASSERT_EQ(log.names, std::vector<std::string>{"superResDownloaded"});
    ASSERT_TRUE(asked->superResUrl);
    EXPECT_NE(asked->superResUrl->find(*vm->lastImageId), std::string::npos);
    // The page now in view shows the same picture and still gets nothing, because it did not ask.
    EXPECT_FALSE(centred->superResUrl);

    // The centred picture's own 4K save asks for its own job.
    vm->startSuperResolution();
    ASSERT_TRUE(time_.runUntil([&] { return vm->fetchTimer != nullptr; }));
    // The first item's address is not borrowed for this one, so a second request goes out.
    EXPECT_EQ(requestsTo(kSuperResPath).size(), 2u);
}

TEST_F(ShareAvatarModelTest, RequestsThatCannotGoOutOrHaveNoIdsEndEarly) {
    auto job = finishedAvatarJob();
    ASSERT_TRUE(job);

    // Offline: noInternet, nothing sent.
    auto offline = makeShareVM(job);
    offline->reachable = false;
    AvatarShareLog offlineLog(*offline);
    offline->startSuperResolution();
    // Known as soon as the call returns. Being offline has its own state and leaves the error at
    // none.
    EXPECT_EQ(offlineLog.names, std::vector<std::string>{"noInternet"});
    EXPECT_EQ(offline->error, ShareAvatarError::none);

    // An index outside the pictures does nothing.
    for (int index : {-1, static_cast<int>(pagerItems(*job).size())}) {
        auto outside = makeShareVM(job, index);
        AvatarShareLog log(*outside);
        outside->startSuperResolution();
        time_.runUntilIdle();
        EXPECT_TRUE(log.names.empty());
    }
    // Covers the offline try as well as both indexes; the cases below do send requests, so the
    // check has to stand here.
    EXPECT_TRUE(requestsTo(kSuperResPath).empty());

    // Without a correlation id the request carries "", and the first tick ends the job.
    auto noId = makeShareVM(job);
    noId->corrId.reset();
    AvatarShareLog noIdLog(*noId);
    ASSERT_TRUE(startAndAwaitApply(*noId));
    EXPECT_EQ(Json::parse(requestsTo(kSuperResPath).back().body)["correlation_id"], "");
    // The first tick ends the job without asking the platform, as the poll count of 0 below
    // confirms. The state is "error", but the error value stays at none.
    time_.advance(3.0);
    time_.runUntilIdle();
    EXPECT_EQ(noIdLog.names, std::vector<std::string>{"error"});
    EXPECT_EQ(noId->error, ShareAvatarError::none);
    EXPECT_EQ(superResPolls(), 0u);

    // A picture without its own address keeps the path it had: here the
    // whole address of the result, which the platform takes as well.
    auto whole = makeShareVM(job);
    // A copy, taken before the item's address is cleared on the next line.
    const auto address = *whole->items->front()->url;
    whole->items->front()->url.reset();
    whole->image_path = address;
    AvatarShareLog wholeLog(*whole);
    ASSERT_TRUE(startAndAwaitApply(*whole));
    EXPECT_EQ(Json::parse(requestsTo(kSuperResPath).back().body)["image_path"], address);
    ASSERT_TRUE(platform_->waitForIdle(*job->correlation, kServerWork));
    ASSERT_TRUE(pollOnce(service_));
    ASSERT_TRUE(time_.runUntil([&] { return !wholeLog.names.empty(); }));
    EXPECT_EQ(wholeLog.names, std::vector<std::string>{"superResDownloaded"});
}

// Saves take one of two roads, chosen by the collection's name. Names containing "sticker" in
// lower case go through a PNG file; "ai_avatar_Sticker", with its capital, and a missing name take
// the ordinary road.
TEST_F(ShareAvatarModelTest, StickerCollectionsSaveThroughAPNGFile) {
    const gfx::Image picture =
        *gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "devserver/tests/fixtures/astronaut.png");
    const struct {
        std::optional<std::string> collection;
        bool throughFile;
    } cases[] = {
        {"ai_avatar_sticker_pack", true},
        {"sticker", true},
        {"ai_avatar_Sticker", false},
        {std::nullopt, false},
    };
    // The file the sticker road writes, in the documents folder. It is still there after the save,
    // so it is removed before each case; otherwise one case's file would answer for the next.
    const auto documents = core::documentsDirectory() / "savedImageAsPng.png";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collection.value_or("none"));
        std::filesystem::remove(documents);
        // Saving needs no work from the platform, so a finished result made by hand is enough.
        auto job = std::make_shared<AIVestiroResult>("Pack #1", c.collection, ResultState::endSuccess);
        auto vm = makeShareVM(job);
        AvatarShareLog log(*vm);
        const auto before = photos::PhotoLibrary::shared().pickerImageAssets();
        vm->saveImage(picture);
        ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
        EXPECT_EQ(log.names, std::vector<std::string>{"savedToGallery"});
        const auto after = photos::PhotoLibrary::shared().pickerImageAssets();
        // Both roads add exactly one picture to the library; they differ in how it gets there.
        ASSERT_EQ(after.size(), before.size() + 1);
        // Only ordinary saves leave an image creation request behind.
        EXPECT_EQ(vm->changeRequest().has_value(), !c.throughFile);
        EXPECT_EQ(std::filesystem::exists(documents), c.throughFile);
    }

    // Refused access: galleryPermError for both roads.
    authorizePhotos(photos::AuthorizationStatus::denied);
    // One collection for each road, since each has to report the refusal.
    for (const char* collection : {"sticker", "ai_avatar"}) {
        auto vm = makeShareVM(std::make_shared<AIVestiroResult>("Pack #1", collection, ResultState::endSuccess));
        AvatarShareLog log(*vm);
        vm->saveImage(picture);
        ASSERT_TRUE(time_.runUntil([&] { return !log.names.empty(); }));
        EXPECT_EQ(log.names, std::vector<std::string>{"galleryPermError"}) << collection;
    }
}

} // namespace
