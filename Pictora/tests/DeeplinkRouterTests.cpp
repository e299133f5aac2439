/*
 * Drives the deeplink router against a small local server and a recording analytics sink. A link
 * passes a prefix check, its query is read, and it then leads to a shared picture decoded on a
 * work queue, a filter downloaded from the catalogue, or just a source and id for the events.
 * Results come back through the main queue, so the tests run that queue and wait before they look
 * at the router's state. Other tests cover leaving a flow, finding the previous screen and
 * returning to the root screen.
 */
#include "ShellSupport.hpp"

#include "devserver/Server.hpp"
#include "gfx/Codec.hpp"
#include "gfx/testing/Bitmaps.hpp"
#include "gfx/testing/Oversized.hpp"
#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/ViewController.hpp"
#include "ui/Window.hpp"
#include "dispatch/QueueGate.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <fstream>
#include <sstream>
#include <thread>

using namespace Pictora;
using shelltest::ShellTest;

namespace {

// One row on each level, so the entry taken from it is known in advance: Face, Smile, Soft. The
// different male and female icons show when the two are mixed up.
const char* kCatalogue = R"({
  "url_prefix": "http://127.0.0.1/icons/",
  "super_categories": [{
    "super_category_name": "Face", "gender": ["male", "female"], "super_category_id": "face",
    "subcategories": [{
      "subcategory_name": "Smile", "gender": ["male", "female"], "subcategory_id": "smile", "multiselect": false,
      "filters": [{"id": "smile_soft", "name": "Soft", "type": "face", "gender": ["female"], "variants": [],
                   "male_icon": "m.png", "female_icon": "f.png"}]
    }]
  }]
})";

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The router tells screens apart by their class name, so a bare controller with a chosen name can
// play any of them.
class NamedController : public ui::ViewController {
public:
    explicit NamedController(std::string name) : name_(std::move(name)) {}
    std::string className() const override { return name_; }

private:
    std::string name_;
};

class DeeplinkRouterTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        server = std::make_unique<devserver::Server>();
        // The id in the request picks the answer: an empty body, JSON whose list is a number, a
        // valid catalogue without rows, or for other ids the full catalogue. All come with status
        // 200, so a failure has to be noticed from the body.
        server->route("GET", "/pictora/pictora_filters.json", [this](const devserver::Request& request) {
            auto id = request.queryValue("filterIds").value_or("");
            if (id == "empty")
                return devserver::Response::json(200, "");
            if (id == "broken")
                return devserver::Response::json(200, R"({"super_categories": 5})");
            if (id == "none")
                return devserver::Response::json(200, R"({"super_categories": []})");
            return devserver::Response::json(200, kCatalogue);
        });
        router = std::make_unique<DeeplinkRouter>(
            DeeplinkRouter::Configuration{"com.pictora.editor", "https://pictora.example", server->url()});
        png = fileText(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/coffee.png");
    }
    void TearDown() override {
        // Queued work runs while the router and server still exist. Then the router goes before
        // the server it sends requests to, and the base fixture comes last.
        clock.runUntilIdle();
        router.reset();
        server.reset();
        ShellTest::TearDown();
    }
    bool downloadsDone(std::size_t count) {
        return server->waitForRequests(count, dispatch::testing::kHangCeiling) &&
               waitFor([&] { return !router->isDeeplinkActive || router->maleFilterParameters ||
                                    router->femaleFilterParameters; });
    }
    // Runs the main loop until the requests got their answers on the main queue.
    void settle(std::size_t requests) {
        // Shows only that the requests reached the server; the answers may still be on their way
        // back.
        ASSERT_TRUE(server->waitForRequests(requests, dispatch::testing::kHangCeiling));
        // Answers arrive on other threads and are then queued on the main one, so running the
        // queue alternates with short real sleeps. The 200 rounds of 5 ms take at least a second.
        // There is no early exit because several tests check that nothing happens, which gives no
        // signal to wait for.
        for (int i = 0; i < 200; ++i) {
            clock.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::unique_ptr<devserver::Server> server;
    std::unique_ptr<DeeplinkRouter> router;
    std::string png;
};

} // namespace

TEST_F(DeeplinkRouterTest, AcceptsOnlyLinksThatStartWithOurPrefixes) {
    struct Case {
        std::string link;
        // The host pictora.example.evil.test starts with the same text as ours but continues with
        // a dot where the router's prefix has a slash. In the case after it our scheme stands only
        // inside the query, and in xcom it is one character late; a match must begin at the first
        // character.
        bool accepted;
    } cases[] = {
        {"com.pictora.editor://open?from=push&id=7", true},
        {"https://pictora.example/open?from=web", true},
        {"https://pictora.example.evil.test/?from=x", false},
        {"https://evil.test/?next=com.pictora.editor://open", false},
        {"xcom.pictora.editor://open", false},
        {"https://pictora.exampl", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // A fresh router for each case, because an accepted link stays in sourceUrlString and
        // would make a later refusal look like an acceptance.
        DeeplinkRouter r({"com.pictora.editor", "https://pictora.example", server->url()});
        r.handle(c.link, false);
        EXPECT_EQ(r.sourceUrlString.has_value(), c.accepted) << c.link;
    }
    router->handle("com.pictora.editor://open?from=push&id=7", false);
    EXPECT_EQ(router->from, "push");
    EXPECT_EQ(router->id, "7");
    // The configuration holds the bare scheme and host; the router adds "://" to the one and "/"
    // to the other.
    EXPECT_EQ(router->scheme, "com.pictora.editor://");
    EXPECT_EQ(router->globalScheme, "https://pictora.example/");
}

TEST_F(DeeplinkRouterTest, RequestIpVersionLinksChangeNothing) {
    // Set beforehand so that a reset would show. Such a link is left before the clearing that even
    // a refused link causes.
    router->isShareImageActive = true;
    router->handle("com.pictora.editor://x?request_ip_version=4", true);
    EXPECT_TRUE(router->isShareImageActive);
    EXPECT_FALSE(router->didPreviousScreenSet);
    EXPECT_FALSE(router->sourceUrlString);
}

TEST_F(DeeplinkRouterTest, RefusedLinksStillClearPendingStateAndTheFirstLinkFixesTheLaunchFlag) {
    router->isShareImageActive = true;
    // An empty image is enough here: what counts is that the optional holds something before the
    // link and nothing after it.
    router->sharedImage = gfx::Image();
    router->handle("https://evil.test/", true);
    EXPECT_FALSE(router->isShareImageActive);
    EXPECT_FALSE(router->sharedImage);
    EXPECT_TRUE(router->didPreviousScreenSet);
    EXPECT_TRUE(router->isFromAppDidFinishLaunching);
    // The second link is accepted and says it didn't come from the launch, yet the flag keeps the
    // value from the first link, although that one was refused.
    router->handle("com.pictora.editor://open", false);
    EXPECT_TRUE(router->isFromAppDidFinishLaunching);
}

TEST_F(DeeplinkRouterTest, HandOverImageIsDecodedAndPublished) {
    std::vector<bool> published;
    // A subscriber gets the current value at once, which is why the list already holds false
    // before any picture is decoded.
    auto token = router->didSharedImageDone.sink([&](bool v) { published.push_back(v); });
    auto base64 = core::base64Encoded(png);
    // Makes sure the fixture is worth using: its base64 text must hold a + or a /, the characters
    // a query reader is most likely to spoil, for instance by turning + into a space.
    ASSERT_NE(base64.find_first_of("+/"), std::string::npos);
    router->handle("com.pictora.editor://share?imageData=" + base64, false);
    EXPECT_TRUE(router->isShareImageActive);
    // Decoded off the main queue: the link is handled before the image is there.
    EXPECT_FALSE(router->sharedImage);
    EXPECT_EQ(published, (std::vector<bool>{false}));
    ASSERT_TRUE(waitFor([&] { return router->sharedImage.has_value(); }));
    EXPECT_GT(router->sharedImage->size().width, 0);
    EXPECT_EQ(published, (std::vector<bool>{false, true}));
    EXPECT_FALSE(router->from);
    EXPECT_FALSE(router->id);
    EXPECT_FALSE(router->isDeeplinkActive);

    // A camera photo comes as the editor takes it, scaled off the main queue.
    auto photo = gfx::encodeJPEG(gfx::Image(gfx::Bitmap(2400, 3200, gfx::PixelLayout::rgb8)), 0.8);
    ASSERT_TRUE(photo);
    // Emptied so that the wait below can be ended only by the second picture.
    router->sharedImage.reset();
    router->handle("com.pictora.editor://share?imageData=" + core::base64Encoded(*photo), false);
    ASSERT_TRUE(waitFor([&] { return router->sharedImage.has_value(); }));
    EXPECT_EQ(router->sharedImage->pixelWidth(), 1600);
    EXPECT_NEAR(router->sharedImage->pixelHeight(), 2133, 1);
}

// A picture of megabytes rides in the link: the main queue reads the rest of the link
// and goes on while the picture is taken out of it elsewhere.
TEST_F(DeeplinkRouterTest, AHandedOverPictureIsTakenOutOfItsLinkWhileTheMainQueueGoesOn) {
    auto photo = gfx::encodeJPEG(gfx::Image(gfx::Bitmap(1200, 900, gfx::PixelLayout::rgb8)), 0.9);
    ASSERT_TRUE(photo);
    const auto base64 = core::base64Encoded(*photo);
    bool done = false;
    auto token = router->didSharedImageDone.sink([&](bool v) { done = v; });
    // Holds the queue that decodes pictures. Whatever is done before the release must therefore
    // have been done on the main queue.
    dispatch::testing::QueueGate held(router->imageWork);
    router->handle("com.pictora.editor://share?imageData=" + base64 + "&from=share", false);
    clock.runUntilIdle();
    EXPECT_TRUE(router->isShareImageActive);
    EXPECT_EQ(router->from, "share");
    EXPECT_FALSE(done);
    EXPECT_FALSE(router->sharedImage) << "the picture was decoded on the main queue";
    ASSERT_TRUE(router->sourceUrlString);
    // The link that is kept has the picture's text cut out but the item's name left in, so the
    // megabytes are not stored a second time and the other items still read as before.
    EXPECT_EQ(*router->sourceUrlString, "com.pictora.editor://share?imageData=&from=share");
    held.release();
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(router->sharedImage);
    EXPECT_EQ(router->sharedImage->pixelWidth(), 1200);
}

TEST(SplitImageData, CutsOutTheValueOfTheImageDataItemOnly) {
    struct Case {
        const char* link;
        const char* rest;
        // The value is returned as it stands in the link, so QU%2BJ stays encoded. Nothing is
        // returned when the item has no equals sign, when the name only begins with imageData, or
        // when the text comes after the # and so isn't part of the query.
        std::optional<std::string> value;
    } cases[] = {
        {"app://share?imageData=QUJD", "app://share?imageData=", "QUJD"},
        {"app://share?from=a&imageData=QU%2BJ&id=2#top", "app://share?from=a&imageData=&id=2#top", "QU%2BJ"},
        {"app://share?imageData", "app://share?imageData", std::nullopt},
        {"app://share?imageDataX=QUJD&x=imageData=1", "app://share?imageDataX=QUJD&x=imageData=1", std::nullopt},
        {"app://share#imageData=QUJD", "app://share#imageData=QUJD", std::nullopt},
        {"app://share?a=1#f&imageData=QUJD", "app://share?a=1#f&imageData=QUJD", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto split = splitImageData(c.link);
        EXPECT_EQ(split.link, c.rest);
        EXPECT_EQ(split.imageData, c.value);
        // The value taken is the one the link's parser finds.
        EXPECT_EQ(split.imageData.has_value(), queryItemValue(c.link, "imageData").has_value());
    }
}

// Each is told over the front screen, not only written to the console.
TEST_F(DeeplinkRouterTest, HandOverImagesThatCannotBeUsed) {
    const std::string notAPicture = "What was shared with Pictora is not a picture it can open. Share a photo instead.";
    struct Case {
        std::string payload;
        // Says whether didSharedImageDone still turns true. It does for a payload that was tried
        // and found unusable, so true means the attempt has ended, not that a picture exists; a
        // listener must look at sharedImage too. The payload over the length limit never gets that
        // far.
        bool publishes;
        std::string message;
    } cases[] = {
        {core::base64Encoded(png.substr(0, 60)) + "%0A", true, notAPicture},                // a line break
        {"not*base64", true, notAPicture},                                                   // outside the alphabet
        {core::base64Encoded(std::string("plain text, not an image")), true, notAPicture},  // data, no image
        {core::base64Encoded(png.substr(0, 200)), true, notAPicture},                       // a cut picture
        {"", true, notAPicture},                                                             // nothing at all
        {std::string(DeeplinkRouter::kMaxImageDataCharacters + 4, 'A'), false,              // over the limit
         "The shared picture is larger than Pictora can take. Share a smaller copy."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.substr(0, 40));
        auto home = std::make_shared<NamedController>("HomeVC");
        // The message is presented over the front screen, so each case needs a visible window with
        // a screen in it.
        auto window = ui::Window::make({{0, 0}, {390, 844}});
        window->setRootViewController(home);
        window->makeKeyAndVisible();
        DeeplinkRouter r({"com.pictora.editor", "", server->url()});
        int trues = 0;
        // Adding the bool counts only the true values; the false a subscriber gets at the start
        // adds nothing.
        auto token = r.didSharedImageDone.sink([&](bool v) { trues += v; });
        r.handle("com.pictora.editor://share?imageData=" + c.payload, false);
        EXPECT_TRUE(r.isShareImageActive);
        std::shared_ptr<ui::AlertController> alert;
        // The message may come only after work on another queue, so the test waits for it. Once it
        // is up, the checks below can read the final state.
        ASSERT_TRUE(waitFor([&] {
            alert = std::dynamic_pointer_cast<ui::AlertController>(home->presentedViewController());
            return alert != nullptr;
        }));
        EXPECT_EQ(alert->alertTitle, "The picture could not be opened");
        EXPECT_EQ(alert->message, c.message);
        EXPECT_FALSE(r.sharedImage);
        EXPECT_EQ(trues, c.publishes ? 1 : 0);
        // Lets go of this case's screen and the message over it before the next case puts up its
        // own window.
        window->setRootViewController(nullptr);
    }
}

TEST_F(DeeplinkRouterTest, AHandOverImageClaimingTooManyPixelsIsRefused) {
    auto small = gfx::encodePNG(gfx::testing::solidImage(8, 8, gfx::Color::rgba(1, 0, 0, 1)));
    // The picture is 8 by 8 but claims 16384 by 16384, or 268,435,456 pixels. Its text is far too
    // short for the length limit to catch, so the refusal has to come from the claimed size.
    auto bomb = gfx::testing::claimingSize(*small, 16384, 16384);
    bool published = false;
    auto token = router->didSharedImageDone.sink([&](bool v) { published = v; });
    router->handle("com.pictora.editor://share?imageData=" + core::base64Encoded(bomb), false);
    // The attempt is reported as ended even though it was refused, which gives the test something
    // to wait for before it checks that no picture was kept.
    ASSERT_TRUE(waitFor([&] { return published; }));
    EXPECT_FALSE(router->sharedImage);
}

TEST_F(DeeplinkRouterTest, ShowResultSetsTheFlagAndDownloadsNothing) {
    // The link also names a filter, which would start a download in an ordinary link; showResult
    // takes precedence.
    router->handle("com.pictora.editor://showResult?maleFilterId=a", false);
    EXPECT_TRUE(router->aiShowResultDeeplinked);
    EXPECT_FALSE(router->isDeeplinkActive);
    // Links without the product word stop before it.
    DeeplinkRouter other({"com.example.app", "", server->url()});
    other.handle("com.example.app://showResult", false);
    EXPECT_FALSE(other.aiShowResultDeeplinked);
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(DeeplinkRouterTest, SingleFemaleFilterDownloadsWithEncodedIdAndLanguage) {
    core::Locale::setCurrent(core::Locale("zh-Hant_TW"));
    std::vector<bool> snack;
    auto token = router->didSnackViewParamtersDone.sink([&](bool v) { snack.push_back(v); });
    // The id decodes to "smile soft&x=1+2", with the plus kept as a plus. It must be encoded again
    // for the request, or the & would end the id and x would become an item of its own.
    router->handle("com.pictora.editor://open?femaleFilterId=smile%20soft%26x%3D1+2&from=ad", false);
    EXPECT_TRUE(router->isDeeplinkActive);
    settle(1);
    auto request = server->requests().front();
    EXPECT_EQ(request.target, "/pictora/pictora_filters.json?filterIds=smile%20soft%26x%3D1%2B2");
    EXPECT_EQ(request.queryValue("filterIds"), "smile soft&x=1+2");
    EXPECT_FALSE(request.queryValue("x"));
    // The script part is dropped: zh-Hant_TW is sent as zh-TW.
    EXPECT_EQ(request.headers.get("X-Language"), "zh-TW");

    ASSERT_TRUE(router->femaleFilterParameters);
    // This id comes from the catalogue the server sent, not from the link, whose id was a
    // different text.
    EXPECT_EQ(router->femaleFilterParameters->filterId, "smile_soft");
    EXPECT_EQ(router->femaleFilterParameters->subCategoryId, "smile");
    EXPECT_EQ(router->femaleFilterParameters->superCategoryName, "Face");
    EXPECT_EQ(router->femaleFilterParameters->filterFemaleIconUrl, "f.png");
    EXPECT_EQ(router->femaleFilterParameters->urlPrefix, "http://127.0.0.1/icons/");
    EXPECT_TRUE(router->hasSingleGenderFilter());
    EXPECT_EQ(router->singleGenderIsFemale(), true);
    // The first value is the one given on subscribing, the second tells that the download has been
    // stored.
    EXPECT_EQ(snack, (std::vector<bool>{false, true}));
}

TEST_F(DeeplinkRouterTest, FailedDownloadsStoreNothingAndPublishFalse) {
    for (std::string id : {"empty", "broken", "none"}) {
        DeeplinkRouter r({"com.pictora.editor", "", server->url()});
        std::vector<bool> snack;
        auto token = r.didSnackViewParamtersDone.sink([&](bool v) { snack.push_back(v); });
        // The server counts requests from all the cases, so without this settle(1) would be
        // satisfied by the previous case's request.
        server->clearRequests();
        r.handle("com.pictora.editor://open?femaleFilterId=" + id, false);
        settle(1);
        EXPECT_FALSE(r.femaleFilterParameters) << id;
        EXPECT_FALSE(r.isDeeplinkActive) << id;
        // The second false is the signal of the failure. It repeats the starting value, so a
        // listener that reacted only to changes would miss it.
        EXPECT_EQ(snack, (std::vector<bool>{false, false})) << id;
    }
}

TEST_F(DeeplinkRouterTest, BothGendersDownloadTwiceAndNeverPublish) {
    int published = 0;
    auto token = router->didSnackViewParamtersDone.sink([&](bool) { ++published; });
    router->handle("com.pictora.editor://open?maleFilterId=a&femaleFilterId=b", false);
    settle(2);
    EXPECT_TRUE(router->maleFilterParameters);
    EXPECT_TRUE(router->femaleFilterParameters);
    // With both filters stored neither gender is the single one, so the question has no answer
    // rather than a default.
    EXPECT_FALSE(router->hasSingleGenderFilter());
    EXPECT_EQ(router->singleGenderIsFemale(), std::nullopt);
    // Counts every value, true or false, so a report of failure would be noticed as well.
    EXPECT_EQ(published, 1); // the initial value only
}

TEST_F(DeeplinkRouterTest, DownloadsFinishingAfterTheRouterIsGoneDoNothing) {
    router->handle("com.pictora.editor://open?maleFilterId=a", false);
    // The request is already under way when the router is destroyed. Its answer arrives during
    // settle and must not touch the router; the test passes if nothing crashes.
    router.reset();
    settle(1);
    SUCCEED();
}

TEST_F(DeeplinkRouterTest, DownloadsForALinkThatWasLeftOrReplacedAreDropped) {
    router->handle("com.pictora.editor://open?femaleFilterId=a", false);
    // The answer can be handled only when the main queue runs, which first happens in settle, so
    // the exit surely comes before it.
    router->exitDeeplink(DeeplinkExitReason::processBack);
    settle(1);
    EXPECT_FALSE(router->isDeeplinkActive) << "a flow the user left came back";
    EXPECT_FALSE(router->femaleFilterParameters);

    // Starts the count again, so that settle waits for the request of the second half.
    server->clearRequests();
    std::vector<bool> snack;
    auto token = router->didSnackViewParamtersDone.sink([&](bool v) { snack.push_back(v); });
    router->handle("com.pictora.editor://open?femaleFilterId=b", false);
    // The newer link names no filter and so sends no request. The single answer that arrives
    // belongs to the link before it and has to be dropped.
    router->handle("com.pictora.editor://open?from=ad", false);
    settle(1);
    EXPECT_FALSE(router->isDeeplinkActive) << "a link without a filter got the earlier link's";
    EXPECT_FALSE(router->femaleFilterParameters);
    EXPECT_EQ(std::count(snack.begin(), snack.end(), true), 0);
}

TEST_F(DeeplinkRouterTest, ExitsAndSuccessesLogAndClear) {
    router->handle("com.pictora.editor://open?from=mail&id=42", false);
    // A link without a filter doesn't make the flow active, so this exit logs nothing. That is why
    // only two events are expected below although three calls could have logged one.
    router->exitDeeplink(DeeplinkExitReason::filterApply);
    router->isDeeplinkActive = true;
    router->deeplinkParamaters = DeeplinkFilter{};
    router->exitDeeplink(DeeplinkExitReason::filterApply);
    EXPECT_FALSE(router->isDeeplinkActive);
    EXPECT_FALSE(router->deeplinkParamaters);
    router->deeplinkSucceeded();
    ASSERT_TRUE(waitFor([&] { return sink->of("event").size() == 2; }));
    auto events = sink->of("event");
    // Sorted by name so that the checks don't depend on the order in which the events reached the
    // sink.
    std::sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.name < b.name; });
    EXPECT_EQ(events[0].name, "deeplinkExit");
    EXPECT_EQ(events[0].parameters.at("reason"), "filterApply");
    EXPECT_EQ(events[0].parameters.at("from"), "mail");
    EXPECT_EQ(events[0].parameters.at("id"), "42");
    EXPECT_EQ(events[1].name, "deeplinkSuccess");
    EXPECT_EQ(events[1].parameters.at("from"), "mail");
    EXPECT_FALSE(events[1].parameters.contains("reason"));
}

TEST_F(DeeplinkRouterTest, EventParametersDropAbsentValues) {
    router->from = "f";
    // The router's own values win over those passed in. It has no id, so even the "old" one given
    // here disappears; the null entry is dropped, from is added and k passes through.
    auto params = router->eventParameters({{"id", "old"}, {"gone", nullptr}, {"k", 1}});
    EXPECT_EQ(params, (Parameters{{"from", "f"}, {"k", 1}}));
}

TEST_F(DeeplinkRouterTest, SharedImageFlowReportsThePreviousScreen) {
    auto window = ui::Window::make({{0, 0}, {390, 844}});
    window->setRootViewController(std::make_shared<NamedController>("HomeVC"));
    window->makeKeyAndVisible();
    auto root = window->rootViewController();
    // Each call starts the flow anew, which works out the previous screen again and also logs one
    // event.
    auto endpoint = [&] {
        router->startSharedImageFlow();
        return std::string(toString(router->previousScreen));
    };
    router->handle("com.pictora.editor://share", false);
    EXPECT_EQ(endpoint(), "closed"); // unchanged by an unknown screen
    for (auto [name, expected] : {std::pair{"OnbPageVC", "onboarding"}, std::pair{"FeedVC", "feed"},
                                  std::pair{"ReshapeVC", "edit"}, std::pair{"SettingsVC", "settings"},
                                  std::pair{"ShareFullVC", "share"}, std::pair{"AlbumVC", "photos"}}) {
        // The screen presented over the root counts as the front one, so replacing it is enough to
        // play each previous screen in turn.
        root->setPresentedViewController(std::make_shared<NamedController>(name));
        EXPECT_EQ(endpoint(), expected) << name;
    }
    EXPECT_TRUE(router->didShareImageFlowStarted);
    // One event for the unknown home screen and one for each of the six named ones.
    ASSERT_TRUE(waitFor([&] { return sink->of("event").size() == 7; }));
    EXPECT_EQ(sink->of("event").front().name, "shareWithOpen");

    // After a launch link the screen on top no longer matters.
    DeeplinkRouter launched({"com.pictora.editor", "", server->url()});
    // The true marks the link as the one the application was launched with, so there was no
    // earlier screen to report. While onboarding is due, the answer becomes closed instead.
    launched.handle("com.pictora.editor://share", true);
    launched.startSharedImageFlow();
    EXPECT_EQ(launched.previousScreen, DeeplinkRouter::ShareWithPreviousScreen::appNotOpen);
    GlobalKeeper::shared().showOnboarding = true;
    launched.startSharedImageFlow();
    EXPECT_EQ(launched.previousScreen, DeeplinkRouter::ShareWithPreviousScreen::closed);
}

TEST_F(DeeplinkRouterTest, LinksFromOtherThreadsAreHandledOnTheMainQueue) {
    // The thread has ended before the next line, so handle has returned there. The source is still
    // empty because the work was only queued for the main queue.
    std::thread([&] { router->handle("com.pictora.editor://open?from=t", false); }).join();
    EXPECT_FALSE(router->from);
    clock.runUntilIdle();
    EXPECT_EQ(router->from, "t");
}

TEST_F(DeeplinkRouterTest, QueryItemValues) {
    // The first of two equal names wins, names are compared with their case, and an item without
    // an equals sign counts as having no value. A + stays a plus instead of becoming a space.
    EXPECT_EQ(queryItemValue("a://b?x=1&x=2", "x"), "1");
    EXPECT_EQ(queryItemValue("a://b?x", "x"), std::nullopt);
    EXPECT_EQ(queryItemValue("a://b?X=1", "x"), std::nullopt);
    EXPECT_EQ(queryItemValue("a://b?x=a%2Bb+c", "x"), "a+b+c");
    EXPECT_EQ(queryItemValue("a://b", "x"), std::nullopt);
}

TEST_F(DeeplinkRouterTest, CatalogueEntryIsTheFirstFilterOfTheFirstRows) {
    auto editor = core::JSONDecoder{}.decode<Editor>(kCatalogue);
    ASSERT_TRUE(editor);
    auto entry = DeeplinkFilter::fromEditor(*editor);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->filterName, "Soft");
    EXPECT_EQ(entry->subcategoryName, "Smile");
    EXPECT_EQ(entry->superCategoryId, "face");
    EXPECT_EQ(entry->filterMaleIconUrl, "m.png");

    // Each copy is empty one level higher than the last: no filters, no subcategories, and finally
    // no super categories at all. Taking the first element blindly would fail on each of them.
    auto noFilters = *editor;
    noFilters.superCategories[0].subcategories[0].filters.clear();
    auto noRows = *editor;
    noRows.superCategories[0].subcategories.clear();
    for (const auto& empty : {noFilters, noRows, Editor{}})
        EXPECT_FALSE(DeeplinkFilter::fromEditor(empty));
}

TEST_F(DeeplinkRouterTest, ReturnToRootPopsTheVisibleStackOnTheMainQueueThenRunsTheClosure) {
    auto home = std::make_shared<NamedController>("HomeVC");
    auto album = std::make_shared<NamedController>("AlbumVC");
    auto editor = std::make_shared<NamedController>("EditorVC");
    auto navigation = std::make_shared<ui::NavigationController>(home);
    navigation->pushViewController(album, false);
    navigation->pushViewController(editor, false);
    auto window = ui::Window::make({{0, 0}, {390, 844}});
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();

    int ran = 0;
    router->returnToRoot([&] { ++ran; });
    // The call only queues its work, even from the main thread, so neither the stack nor the
    // counter has changed yet.
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(navigation->viewControllers().size(), 3u);
    clock.runUntilIdle();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(navigation->viewControllers(), (std::vector<std::shared_ptr<ui::ViewController>>{home}));

    // A dialog over the stack answers first: the return waits until it is gone.
    navigation->pushViewController(album, false);
    album->setPresentedViewController(std::make_shared<NamedController>("ExitAlertVC"));
    router->returnToRoot([&] { ++ran; });
    // Three seconds with the dialog still up change nothing: the screens stay and the closure is
    // held back, not run early.
    clock.advance(3);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
    album->setPresentedViewController(nullptr);
    // Once the dialog is gone, one more second is enough for the waiting return to go through
    // without a new call.
    clock.advance(1);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);

    // Without a visible screen the closure still runs.
    auto empty = std::make_shared<ui::NavigationController>();
    window->setRootViewController(empty);
    router->returnToRoot([&] { ++ran; });
    // The closure may be left out. This call must do no harm, and the count of 3 below comes from
    // the call before it.
    router->returnToRoot();
    clock.runUntilIdle();
    EXPECT_EQ(ran, 3);
}

TEST_F(DeeplinkRouterTest, TheConsoleSinkLogsTextThatIsNotUTF8) {
    // The console sink, as a run without a configured sink has, counting what passed through it.
    struct CountingConsoleSink : ConsoleAnalyticsSink {
        // Atomic because events are logged on another queue while the test reads the count on its
        // own thread.
        std::atomic<int> events{0};
        void logEvent(const std::string& name, const Parameters& parameters, bool flatten) override {
            // The text is written before the count goes up, so whoever sees the count can rely on
            // the output being there.
            ConsoleAnalyticsSink::logEvent(name, parameters, flatten);
            ++events;
        }
    };
    auto console = std::make_shared<CountingConsoleSink>();
    AnalyticsSink::setShared(console);
    // %FF decodes to a single byte that can't occur in UTF-8, while %C3%A9 is a valid two-byte
    // letter. The link is accepted and keeps the raw byte; only the log has to cope with it.
    router->handle("com.pictora.editor://open?from=%FF&id=%C3%A9", false);
    ASSERT_EQ(router->from, "\xFF");
    ::testing::internal::CaptureStderr();
    router->deeplinkSucceeded();
    waitFor([&] { return console->events > 0; });
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("deeplinkSuccess"), std::string::npos) << logged;
    // These three bytes are the UTF-8 form of U+FFFD, the replacement character.
    EXPECT_NE(logged.find("\xEF\xBF\xBD"), std::string::npos) << "the byte shows as a replacement character";
    EXPECT_NE(logged.find("\xC3\xA9"), std::string::npos) << "valid text stays as it is";
}
