// The history screen driven as a person would: empty, sections by what is
// stored, running rows and videos, the minute check finishing a job, the more
// sheet with discard and delete, and the screens a row or a video opens.

#include "HistoryFixture.hpp"
#include "QuorAITrainedFlow/tests/StoreSupport.hpp"
#include "QuorAITrainedFlow/tests/UnwritableDefaults.hpp"

#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/results/history/HistoryVC.hpp"
#include "QuorAITrainedFlow/results/settings/SettingsVC.hpp"

#include "QuorVestiroCore/Records/AllPathsConfig.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/testing/ScreenshotAssertions.hpp"
#include "dispatch/Testing.hpp"

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;
using QuorVestiroCore::AIVestiroCategory;
using QuorVestiroCore::VestiroPathType;
using Keys = AITrainedFlowKeeper::Keys;
using ui::testing::Driver;

namespace {

// Where the history's destinations would be: records what they were handed.
class StandIn : public QuorVestiroCore::VestiroBaseVC<QuorVestiroCore::VestiroBaseVM> {
public:
    // One class serves all three destination scenes; the name given here is the scene name, so a
    // test can tell from topName which one was opened.
    explicit StandIn(std::string name) : name_(std::move(name)) {}
    std::string className() const override { return name_; }
    void onStateChanged(const QuorVestiroCore::ViewState&) override {}

private:
    std::string name_;
};

// The real service, counting the status and cancel requests it is asked to send.
class CountingService : public QuorVestiroCore::QuorAIService {
public:
    using QuorAIService::QuorAIService;
    // The count goes up before the real call, so it records what the screen asked for, even when
    // the request later fails.
    QuorUtils::RequestTask fetchResult(const QuorVestiroCore::VestiroResultParams& params,
                                       Completion<QuorVestiroCore::AIResultResponse> completion) override {
        ++statusRequests;
        return QuorAIService::fetchResult(params, std::move(completion));
    }
    // Counted on the way in like the status requests, so a zero here means that the screen never
    // tried to stop a job.
    QuorUtils::RequestTask discardOperation(const std::string& correlationId, const std::string& operationType,
                                            BoolCompletion completion) override {
        ++cancels;
        return QuorAIService::discardOperation(correlationId, operationType, std::move(completion));
    }
    int statusRequests = 0;
    int cancels = 0;
};

// A label that is gone and a label without text both read as an empty string, so a comparison with
// an expected wording fails cleanly and does not dereference null.
std::string textOf(const std::weak_ptr<ui::Label>& label) {
    auto l = label.lock();
    return l && l->text() ? *l->text() : std::string();
}

// Builds one result entry of a job. The address list is set even when it is empty, while images
// stays untouched, so a test that needs sized pictures has to fill that itself.
AIVestiroCategory category(std::vector<std::string> urls, std::optional<std::string> prompt = std::nullopt,
                           std::optional<std::string> collection = std::nullopt) {
    AIVestiroCategory c;
    c.image_urls = std::move(urls);
    c.prompt_id = std::move(prompt);
    c.collection_id = std::move(collection);
    return c;
}

} // namespace

// Puts the real history screen in a real navigation controller and moves time through driver. A
// test first fills the shared keepers, then calls open, and only then looks at rows or taps. Cells
// are fetched again by index after each change, because a reload may give a place in the list to
// another job.
class HistoryScreenTest : public HistoryTest {
protected:
    HistoryScreenTest() {
        for (auto [storyboard, scene] : {std::pair{kAvatarStoryboard, kPacksScene}, {kShareStoryboard, kShareVideoScene},
                                         {kAvatarStoryboard, kUploadPhotoScene}})
            ui::Storyboard::registerScene(storyboard, scene,
                                          [name = std::string(scene)] { return std::make_shared<StandIn>(name); });
    }

    // Jobs, path configuration and server faults must be in place before this call, because the
    // first load and the first status check happen while it runs. A second call in the same test
    // builds a fresh screen and replaces history, nav and service_. A failed assertion in here
    // ends only this helper, not the calling test.
    void open() {
        history = std::dynamic_pointer_cast<HistoryVC>(ui::Storyboard::instantiate(kHistoryStoryboard, kHistoryScene));
        ASSERT_TRUE(history);
        service_ = std::make_shared<CountingService>(nullptr, 2, hosts());
        // The counting service has to be in place before the push below; otherwise the first check
        // of a running job could go out uncounted.
        history->viewModel()->webService = service_;
        nav = std::make_shared<QuorVestiroCore::VestiroBaseNC>(std::make_shared<ui::ViewController>());
        driver.show(nav);
        // The history sits on top of a plain root, as it would in use, so later pushes and pops
        // leave it in the middle of a real stack.
        nav->pushViewController(history, false);
        driver.advance(0.5);
    }
    // A view that no longer exists counts as not visible, so expecting false holds both for a
    // hidden view and for one that was removed.
    bool visible(const std::weak_ptr<ui::View>& view) const {
        auto v = view.lock();
        return v && Driver::isVisible(*v);
    }
    // Lets labels, buttons and indicators be passed directly. Inside, the argument is a weak
    // pointer to the base view, for which the plain overload above wins, so this does not call
    // itself.
    template <class T> bool visible(const std::weak_ptr<T>& view) const {
        return visible(std::weak_ptr<ui::View>(view.lock()));
    }
    // Gives null when the table hands back no cell or one of another kind. The index is the place
    // in the list as it is now, so a cell fetched before a reload should not be trusted to show
    // the same job after it.
    std::shared_ptr<HistoryPackCell> row(int index) {
        auto table = history->avatarTableView.lock();
        return std::dynamic_pointer_cast<HistoryPackCell>(table->cellForRow(ui::IndexPath::forRow(index, 0)));
    }
    std::shared_ptr<HistoryAnimateDiffCell> videoCell(int index) {
        auto collection = history->animateDiffCollectionView.lock();
        return std::dynamic_pointer_cast<HistoryAnimateDiffCell>(collection->cellForItem(ui::IndexPath::forItem(index, 0)));
    }
    // Taps "more" on a row or a video, then an action of the sheet.
    void more(const std::shared_ptr<ui::Button>& button, const std::string& action) {
        // The assertions here only leave the helper, so the calling test still has to check the
        // result of the action. The button comes in as a shared pointer, which keeps it alive
        // while the sheet is opened and closed.
        ASSERT_TRUE(button);
        ASSERT_TRUE(driver.tap(*button));
        driver.advance(0.5);
        auto sheet = std::dynamic_pointer_cast<ui::AlertController>(history->presentedViewController());
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->preferredStyle(), ui::AlertControllerStyle::actionSheet);
        auto pick = sheet->buttonFor(action);
        ASSERT_TRUE(pick) << action;
        ASSERT_TRUE(driver.tap(*pick));
        driver.advance(1);
    }
    void confirmWarning(const std::string& expectedTitle) {
        // The question appears on top of whatever the history presents, so the topmost controller
        // is taken instead of the one presented directly. The first button is the confirming one,
        // and its title repeats the action picked on the sheet.
        auto warning = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(topPresented(history));
        ASSERT_TRUE(warning);
        ASSERT_TRUE(driver.tap(*warning->btnFirst.lock()));
        EXPECT_EQ(warning->btnFirst.lock()->currentTitle(), expectedTitle);
        driver.advance(1);
        // The store answers from its own thread; the rows follow a moment later.
        settleStore();
        driver.advance(0.5);
    }
    std::string topName() const { return nav->topViewController()->className(); }

    std::shared_ptr<HistoryVC> history;
    std::shared_ptr<QuorVestiroCore::VestiroBaseNC> nav;
    // The same object the view model uses, kept under its own type so that a test can read the
    // counters.
    std::shared_ptr<CountingService> service_;
};

TEST_F(HistoryScreenTest, WithoutJobsTheEmptyViewShowsAndNothingIsAsked) {
    // The keeper is shared, so a value from an earlier job would leak into the next one; opening
    // the history has to clear it.
    FaceSwapKeeper::shared().collection = "left-over";
    open();
    EXPECT_TRUE(visible(history->viewEmpty));
    EXPECT_FALSE(visible(history->viewResults));
    EXPECT_FALSE(visible(history->btnSettings)) << "hidden in this application";
    EXPECT_EQ(textOf(history->lblTitle), "History");
    EXPECT_FALSE(FaceSwapKeeper::shared().collection) << "the job being prepared is reset";
    // Events have to be flushed before the log is read, and exactly one opening must be found
    // there.
    flushEvents();
    EXPECT_EQ(loggedEvents("historyOpen").size(), 1u);
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-history-empty.png")));
    // 130 seconds is more than two of the one-minute checks, so a timer started without any job
    // would have asked at least once.
    driver.advance(130);
    EXPECT_TRUE(requestsTo(kStateFetchPath).empty());
}

// Each of the two sections depends on its own stored list. The test opens the screen twice, first
// with only a video and then with only picture jobs.
TEST_F(HistoryScreenTest, SectionsShowForWhatIsStored) {
    auto& keeper = AITrainedFlowKeeper::shared();
    auto video = job("aiMixVideo", ResultState::endSuccess, "v", 10);
    // One result without any address is enough for the video section to appear.
    video->results = std::vector{category({})};
    keeper.animateDiffResults = AIVestiroResultList{video};
    open();
    EXPECT_TRUE(visible(history->viewAnimatedResults));
    EXPECT_FALSE(visible(history->viewAvatarResults));
    EXPECT_FALSE(visible(history->viewEmpty));
    // The first screen is told by hand that it is going, because the second open simply replaces
    // it and never pops it.
    history->viewWillDisappear(false);
    history->viewDidDisappear(false);

    keeper.animateDiffResults.reset();
    keeper.avatarResults = AIVestiroResultList{job("aiAvatar", ResultState::endSuccess, "a", 3),
                                               job("aiMix", ResultState::endSuccess, "b", 2),
                                               job("flux", ResultState::endSuccess, "c", 1)};
    open();
    EXPECT_FALSE(visible(history->viewAnimatedResults));
    EXPECT_TRUE(visible(history->viewAvatarResults));
    // Three rows of 166 points make 498. The constraint, the table's real frame and a single row
    // are all checked, since a right constraint alone would not prove that the layout was carried
    // out.
    EXPECT_DOUBLE_EQ(history->viewAvatarTableHeightConstraint, 3 * 166.0);
    EXPECT_DOUBLE_EQ(history->avatarTableView.lock()->frame().height(), 3 * 166.0);
    EXPECT_DOUBLE_EQ(row(0)->frame().height(), 166.0);
}

TEST_F(HistoryScreenTest, RunningRowsAndVideosShowTimeLeftAndNumbers) {
    // Busy: the stand-in jobs the server never saw stay running.
    server_->addFault("GET", kStateFetchPath, devserver::Fault::respond(503).always());
    auto& keeper = AITrainedFlowKeeper::shared();
    auto soon = job("aiAvatar", ResultState::creating, "soon", now());
    soon->packName = "My Avatars";
    soon->collection = "portraits";
    // This is 1820 seconds, or 30 minutes and 20 seconds; the row says 30 min, so the spare
    // seconds do not add a minute.
    soon->estimatedComplitionDate = now() + 30 * 60 + 20;
    auto late = job("faceSwapRoop", ResultState::creating, "late", now() - 10);
    // An estimate already five seconds in the past must not give a negative or zero countdown; the
    // row changes to a closing phrase and the job goes on running.
    late->estimatedComplitionDate = now() - 5;
    keeper.avatarResults = AIVestiroResultList{soon, late};
    auto running = job("aiMixVideo", ResultState::creating, "mix", 5);
    // A running job has no results yet, so its videos are counted from its selections: two here
    // and one for the next job, three cells in all.
    running->animateSelections.emplace(2);
    auto animated = job("animateDiff", ResultState::creating, "anim", 4);
    animated->animateSelections.emplace(1);
    keeper.animateDiffResults = AIVestiroResultList{running, animated};
    auto paths = core::JSONDecoder().decode<QuorVestiroCore::AllPathsConfig>(
        R"({"paths":[{"name":"aiAvatar","collections":[{"id":"portraits","title":"Portraits","output_image_count":40}]}]})");
    ASSERT_TRUE(paths);
    // The number of pictures a running row promises is looked up here by path and collection, so
    // the configuration must be set before the screen builds its rows.
    QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.set(*paths);
    open();
    auto first = row(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(textOf(first->lblPackTitle), "My Avatars");
    EXPECT_EQ(textOf(first->lblPackSubtitle), "40 images");
    EXPECT_EQ(textOf(first->lblBottom), "30 min time left");
    // While a job runs, the status bar is shown and the overlay is not; a finished row has it the
    // other way round.
    EXPECT_TRUE(visible(first->viewBottom));
    EXPECT_FALSE(visible(first->viewOverlay));
    EXPECT_TRUE(first->indicator.lock()->isAnimating());
    EXPECT_EQ(textOf(row(1)->lblBottom), "Adding final touches...");
    // The second job was given no collection here, so there is no number to promise and the line
    // is hidden instead of showing a blank or a zero.
    EXPECT_FALSE(visible(row(1)->lblPackSubtitle));

    std::vector<std::string> titles;
    for (int i = 0; i < 3; ++i) {
        auto cell = videoCell(i);
        ASSERT_TRUE(cell);
        titles.push_back(textOf(cell->lblVideoTitle));
        EXPECT_EQ(textOf(cell->lblVideoSubtitle), "Creating...");
        EXPECT_TRUE(visible(cell->viewCreating));
    }
    // Numbers run down from the total, with the newest job first: the mixed job, dated 5, takes #3
    // and #2, and the animated one, dated 4, takes #1.
    EXPECT_EQ(titles, (std::vector<std::string>{"Video #3", "Video #2", "Video #1"}));
    EXPECT_TRUE(visible(videoCell(0)->btnMore)) << "a mixed video offers more";
    EXPECT_FALSE(visible(videoCell(2)->btnMore)) << "an animated video does not";
    // The button is also switched off, so a touch at its place cannot open the sheet for a video
    // that offers none.
    EXPECT_FALSE(videoCell(2)->btnMore.lock()->isUserInteractionEnabled());
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-history-running.png")));
}

// Works mostly on the static helpers, which need no screen: thumbnailURLs chooses at most four
// pictures for a row and packSubtitle words its count. The screen is opened only at the end, to
// see that a row uses the same count.
TEST_F(HistoryScreenTest, ThumbnailsPreferEachOwnStyleThenFillFromTheRestOfThePack) {
    AIVestiroResult pack;
    AIVestiroCategory six;
    // This entry has images but no plain address list, so the addresses must come from images. Six
    // are offered and the first four are taken, which makes 3.jpg the last.
    six.images.emplace();
    for (int i = 0; i < 6; ++i)
        six.images->push_back({std::nullopt, "http://h/" + std::to_string(i) + ".jpg"});
    pack.results = std::vector{six};
    auto urls = HistoryVC::thumbnailURLs(pack);
    ASSERT_EQ(urls.size(), 4u);
    EXPECT_EQ(urls[3].absoluteString(), "http://h/3.jpg");

    pack.gender = "female";
    QuorVestiroCore::AIAvatarSelectionParams promoted;
    promoted.prompt_id = "promo";
    promoted.gender = "female";
    // The prompt id matches the result "promo" below, which ties that picture to a promotion, and
    // it is then left out of the thumbnails.
    promoted.promotion = QuorVestiroCore::AISelectionPromotion{"other", std::nullopt};
    QuorVestiroCore::AIAvatarSelectionParams plain;
    plain.prompt_id = "a";
    plain.gender = "female";
    pack.avatarSelections = std::vector{plain, promoted};
    pack.results = std::vector{category({"http://h/a.jpg", "http://h/a2.jpg"}, "a"),
                               category({"http://h/sticker.png"}, "s", "stickers"), category({"http://h/b.jpg"}, "b"),
                               category({"http://h/promo.jpg"}, "promo"), category({"not a url", "http://h/c2.jpg"}, "c"),
                               category({"http://h/d.jpg"}, "d")};
    std::vector<std::string> shown;
    for (const auto& url : HistoryVC::thumbnailURLs(pack))
        shown.push_back(url.absoluteString());
    // The first round takes one picture from each style: a.jpg, b.jpg and d.jpg. The sticker and
    // the promoted style are passed over, and style c gives nothing because its first entry is no
    // address. One frame is still free, so the second round starts again at style a and adds
    // a2.jpg, which makes four.
    EXPECT_EQ(shown, (std::vector<std::string>{"http://h/a.jpg", "http://h/b.jpg", "http://h/d.jpg", "http://h/a2.jpg"}));

    // Two styles of three pictures, each of the job's own collection: four frames filled.
    auto style = [](const std::string& prompt) {
        AIVestiroCategory c;
        c.collection_id = "portraits";
        c.prompt_id = prompt;
        c.images.emplace();
        c.image_urls.emplace();
        for (int i = 0; i < 3; ++i) {
            const auto url = "http://h/" + prompt + std::to_string(i) + ".jpg";
            // The same address goes into both lists, as two descriptions of one picture; it must
            // be shown once and counted once.
            c.images->push_back({"512x512", url});
            c.image_urls->push_back(url);
        }
        return c;
    };
    AIVestiroResult styles;
    styles.results = std::vector{style("x"), style("y")};
    shown.clear();
    for (const auto& url : HistoryVC::thumbnailURLs(styles))
        shown.push_back(url.absoluteString());
    // Taking turns between styles gives x0, y0, x1, y1. Going through one style at a time would
    // have given x0, x1, x2, y0 and shown the second style only once.
    EXPECT_EQ(shown, (std::vector<std::string>{"http://h/x0.jpg", "http://h/y0.jpg", "http://h/x1.jpg", "http://h/y1.jpg"}));
    styles.results = std::vector{category({"http://h/only.jpg"}, "o")};
    EXPECT_EQ(HistoryVC::thumbnailURLs(styles).size(), 1u) << "no frame filled twice";

    // The finished pack's line counts what it holds, the running one what its collection promises.
    auto paths = core::JSONDecoder().decode<QuorVestiroCore::AllPathsConfig>(
        R"({"paths":[{"name":"aiAvatar","collections":[{"id":"portraits","title":"Portraits","output_image_count":40}]}]})");
    ASSERT_TRUE(paths);
    QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.set(*paths);
    auto finished = job("aiAvatar", ResultState::endSuccess, "done", 2);
    finished->collection = "portraits";
    // Two styles of three pictures give 6, not 12, although each address stands in both lists.
    finished->results = std::vector{style("x"), style("y")};
    auto running = job("aiAvatar", ResultState::creating, "running", now());
    // Both jobs share one collection, so the difference between 6 and 40 can come only from their
    // state and results.
    running->collection = "portraits";
    running->estimatedComplitionDate = now() + 600;
    EXPECT_EQ(HistoryVC::packSubtitle(*finished), "6 images");
    EXPECT_EQ(HistoryVC::packSubtitle(*running), "40 images");
    AITrainedFlowKeeper::shared().avatarResults = AIVestiroResultList{running, finished};
    open();
    // The running job is dated now and comes first, which puts the finished one, dated 2, in the
    // second row.
    EXPECT_EQ(textOf(row(1)->lblPackSubtitle), "6 images");
}

TEST_F(HistoryScreenTest, TheMinuteCheckFinishesARunningJobOnTheScreen) {
    // Holding the server's jobs keeps this one running through the first check, so the finish can
    // be seen at the second.
    platform_->setHoldAvatarJobs(true);
    // The id comes from a job really started on the test server, so the status answers are real
    // and not made up by a fault.
    const auto cid = startFaceSwapJob();
    ASSERT_FALSE(cid.empty());
    auto running = job("faceSwapRoop", ResultState::creating, cid, now());
    running->packName = "Year Book";
    running->collection = "90s-year-book";
    running->itemIds = {"item-1", "item-2"};
    running->estimatedComplitionDate = now() + 5 * 60;
    AITrainedFlowKeeper::shared().avatarResults = AIVestiroResultList{running};
    open();
    // The first check goes out on opening, without waiting for a minute to pass.
    ASSERT_TRUE(driver.time().runUntil([&] { return requestsTo(kStateFetchPath).size() == 1; }));
    EXPECT_EQ(textOf(row(0)->lblBottom), "5 min time left");

    platform_->setHoldAvatarJobs(false);
    // The server has to be done with the job before the clock moves on; otherwise the second check
    // might still find it running and a third request would be needed.
    ASSERT_TRUE(platform_->waitForIdle(cid, dispatch::testing::kHangCeiling));
    // At 59 seconds there is still just the request made on opening; the one second that follows
    // completes the minute and brings the second request.
    driver.advance(59);
    EXPECT_EQ(requestsTo(kStateFetchPath).size(), 1u);
    driver.advance(1);
    ASSERT_TRUE(driver.time().runUntil([&] { return requestsTo(kStateFetchPath).size() == 2; }));
    ASSERT_TRUE(driver.time().runUntil([&] { return !loggedEvents("creationFinished").empty(); }));
    const auto finished = nlohmann::json::parse(loggedEvents("creationFinished").front());
    EXPECT_EQ(finished["result"], "ok");
    // The ids of a job with several items are sent as one text, joined by a space.
    EXPECT_EQ(finished["itemId"], "item-1 item-2");
    // The timer goes one second after the finish, so 1.5 seconds is enough to see it gone without
    // reaching another minute.
    driver.advance(1.5);
    EXPECT_FALSE(history->timerForCreation) << "the timer stops a second after a job finished";
    auto cell = row(0);
    EXPECT_FALSE(visible(cell->viewBottom));
    EXPECT_TRUE(visible(cell->viewOverlay));
    // Pictures load on their own after the row has changed, so the test waits for one to arrive
    // before the screenshot is taken.
    ASSERT_TRUE(driver.time().runUntil([&] { return !cell->imageView(1)->image().empty(); }));
    EXPECT_EQ(stored(Keys::avatarResults), (nlohmann::json{{{"correlation", cid}, {"state", "endSuccess"}}}));
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-history.png")));
    driver.advance(300);
    // Five more minutes would have allowed five more checks; the count stays at two because no
    // running job is left.
    EXPECT_EQ(requestsTo(kStateFetchPath).size(), 2u);

    // Becoming active again restarts one timer; the finished job is not
    // asked about again, nor stored or announced a second time.
    core::NotificationCenter::defaultCenter().post(core::UIApplicationDidBecomeActiveNotification);
    // Posted twice on purpose: a second activation must not leave two timers running side by side.
    core::NotificationCenter::defaultCenter().post(core::UIApplicationDidBecomeActiveNotification);
    driver.runUntilIdle();
    auto timer = history->timerForCreation;
    EXPECT_TRUE(timer);
    // Covering the screen and coming back makes it disappear and appear again, which is another
    // way for a check to be started.
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    driver.advance(0.5);
    nav->popViewController(false);
    driver.advance(61);
    driver.runUntilIdle();
    // Still the two requests from before, although the screen was activated twice, shown again and
    // left open for over a minute.
    EXPECT_EQ(service_->statusRequests, 2);
    EXPECT_EQ(loggedEvents("creationFinished").size(), 1u);
    core::NotificationCenter::defaultCenter().post(core::UIApplicationDidEnterBackgroundNotification);
    driver.runUntilIdle();
    // Going to the background drops the timer, so nothing is asked while the application is out of
    // sight.
    EXPECT_FALSE(history->timerForCreation);
}

// A service that kept nothing over a restart answers 404 for a job it never
// saw: at its first check the row says the job failed and stops turning and
// counting down, the video watched next goes the same way at the next
// minute, nothing is asked after that, and a failed job can only be deleted.
TEST_F(HistoryScreenTest, AJobTheServiceNoLongerKnowsShowsFailedAtItsFirstCheckAndIsAskedAboutNoMore) {
    auto& keeper = AITrainedFlowKeeper::shared();
    auto lost = job("aiAvatar", ResultState::creating, "never-seen-by-this-server", now());
    lost->packName = "Pack #1 - Portraits";
    // The estimate is still 29 minutes ahead, so the failure below can come only from the server's
    // answer and not from time running out.
    lost->estimatedComplitionDate = now() + 29 * 60;
    auto video = job("aiMixVideo", ResultState::creating, "nor-this-one", now() - 5);
    video->animateSelections.emplace(1);
    video->estimatedComplitionDate = now() + 20 * 60;
    keeper.avatarResults = AIVestiroResultList{lost};
    keeper.animateDiffResults = AIVestiroResultList{video};
    // Both lists are written while the jobs are still running, so the states read back later must
    // have been stored by the checks.
    ASSERT_TRUE(saved(keeper, keeper.avatarResults, Keys::avatarResults));
    ASSERT_TRUE(saved(keeper, keeper.animateDiffResults, Keys::animateDiffResults));
    open();
    // The screen changes the very job object the test holds, so its state can be watched directly
    // from here.
    ASSERT_TRUE(driver.time().runUntil([&] { return lost->state == ResultState::endFailed; }));
    driver.advance(0.5);
    auto cell = row(0);
    EXPECT_EQ(textOf(cell->lblBottom), "Creation Failed");
    EXPECT_TRUE(visible(cell->viewBottom));
    EXPECT_FALSE(visible(cell->indicator));
    EXPECT_FALSE(cell->indicator.lock()->isAnimating());
    // One check asks about one job. The first settles the picture job, while the video keeps its
    // old state and the timer until the next minute.
    EXPECT_TRUE(history->timerForCreation) << "the video is still watched";
    EXPECT_EQ(textOf(videoCell(0)->lblVideoSubtitle), "Creating...");

    driver.advance(60);
    ASSERT_TRUE(driver.time().runUntil([&] { return video->state == ResultState::endFailed; }));
    driver.advance(0.5);
    EXPECT_EQ(textOf(videoCell(0)->lblVideoSubtitle), "Creation Failed");
    // A failed video hides its lower bar and tells of the failure in its subtitle, whereas a
    // failed row keeps the bar and writes the failure into it.
    EXPECT_FALSE(visible(videoCell(0)->viewBottom));
    EXPECT_FALSE(history->timerForCreation);
    EXPECT_EQ(stored(Keys::avatarResults), (nlohmann::json{{{"correlation", "never-seen-by-this-server"}, {"state", "endFailed"}}}));
    EXPECT_EQ(stored(Keys::animateDiffResults), (nlohmann::json{{{"correlation", "nor-this-one"}, {"state", "endFailed"}}}));
    ASSERT_TRUE(waitForEvents("creationFinished", 2));
    for (const auto& event : loggedEvents("creationFinished"))
        EXPECT_EQ(nlohmann::json::parse(event)["result"], "fail");
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("ai-history-failed.png")));
    driver.advance(300);
    EXPECT_EQ(requestsTo(kStateFetchPath).size(), 2u) << "one check each, then none";

    // The sheet is opened by hand here, because its actions are examined before one of them is
    // picked.
    ASSERT_TRUE(driver.tap(*row(0)->btnMore.lock()));
    driver.advance(0.5);
    auto sheet = std::dynamic_pointer_cast<ui::AlertController>(history->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->buttonFor("Details")) << "a failed job has nothing to show";
    EXPECT_FALSE(sheet->buttonFor("Discard Creation"));
    ASSERT_TRUE(sheet->buttonFor("Delete"));
    ASSERT_TRUE(driver.tap(*sheet->buttonFor("Delete")));
    driver.advance(1);
    confirmWarning("Delete");
    driver.advance(1);
    EXPECT_EQ(history->avatarTableView.lock()->numberOfRows(0), 0);
    // The stored list ends up present but empty, not missing.
    EXPECT_EQ(stored(Keys::avatarResults), nlohmann::json::array());
}

TEST_F(HistoryScreenTest, DiscardingARunningJobSendsTheCancelAndKeepsEveryOtherStoredJob) {
    // Busy: the stand-in jobs the server never saw stay running.
    server_->addFault("GET", kStateFetchPath, devserver::Fault::respond(503).always());
    auto& keeper = AITrainedFlowKeeper::shared();
    // One job in each of four states. The running one is dated now and is therefore row 0, the one
    // discarded below.
    keeper.avatarResults = AIVestiroResultList{job("aiMix", ResultState::creating, "running", now()),
                                               job("aiAvatar", ResultState::endSuccess, "done", 5),
                                               job("flux", ResultState::uploading, "uploading", 9),
                                               job("aiAvatar", ResultState::endFailed, "failed", 1)};
    // The server will refuse the cancel, which shows that removing the job does not depend on the
    // answer.
    platform_->failNextCancels();
    open();
    more(row(0)->btnMore.lock(), "Discard Creation");
    confirmWarning("Discard Creation");
    ASSERT_TRUE(driver.time().runUntil([&] { return !requestsTo(kCancelPath, "PATCH").empty(); }));
    const auto cancel = requestsTo(kCancelPath, "PATCH").front();
    EXPECT_EQ(cancel.queryValue("correlation_id"), "running");
    // The operation type is the server's word for the path, so "aiMix" is sent as "ai-mix".
    EXPECT_EQ(cancel.queryValue("operation_type"), "ai-mix");
    driver.advance(1);
    EXPECT_EQ(history->avatarTableView.lock()->numberOfRows(0), 2) << "a failed cancel still removes the job; the failed one stays listed";
    // The uploading job is not listed on the screen but must stay in the store. Saving only the
    // visible rows after a removal would lose it.
    EXPECT_EQ(stored(Keys::avatarResults), (nlohmann::json{{{"correlation", "done"}, {"state", "endSuccess"}},
                                                          {{"correlation", "uploading"}, {"state", "uploading"}},
                                                          {{"correlation", "failed"}, {"state", "endFailed"}}}));
}

TEST_F(HistoryScreenTest, DeletingRemovesTheJobTheButtonBelongedToEvenAfterAReload) {
    auto& keeper = AITrainedFlowKeeper::shared();
    keeper.avatarResults = AIVestiroResultList{job("aiAvatar", ResultState::endSuccess, "first", 20),
                                               job("aiAvatar", ResultState::endSuccess, "second", 10)};
    auto video = job("aiMixVideo", ResultState::endSuccess, "video", 30);
    // Two results make two video cells that belong to one job.
    video->results = std::vector{category({}), category({})};
    keeper.animateDiffResults = AIVestiroResultList{video};
    open();
    // By date the rows are "first" at 20 and "second" at 10, so the sheet opened here belongs to
    // "second".
    ASSERT_TRUE(driver.tap(*row(1)->btnMore.lock()));
    driver.advance(0.5);
    // A newer job arrives and the list reloads while the sheet is up.
    keeper.avatarResults->push_back(job("flux", ResultState::endSuccess, "newest", 40));
    // After this reload the order is newest, first, second, so row 1 now holds "first". A delete
    // that remembered the row number would remove the wrong job; the sheet has to keep hold of the
    // job itself.
    history->loadResults();
    history->updateUI();
    auto sheet = std::dynamic_pointer_cast<ui::AlertController>(history->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->orderedActions().size(), 3u);
    ASSERT_TRUE(driver.tap(*sheet->buttonFor("Delete")));
    driver.advance(1);
    confirmWarning("Delete");
    EXPECT_EQ(stored(Keys::avatarResults), (nlohmann::json{{{"correlation", "first"}, {"state", "endSuccess"}},
                                                          {{"correlation", "newest"}, {"state", "endSuccess"}}}));
    // Deleting sends a cancel as well, even though this job had already finished.
    ASSERT_TRUE(driver.time().runUntil([&] { return !requestsTo(kCancelPath, "PATCH").empty(); }));
    EXPECT_EQ(requestsTo(kCancelPath, "PATCH").back().queryValue("operation_type"), "vestiro");

    // Deleting a video job removes both its videos; with no video left the section goes.
    more(videoCell(1)->btnMore.lock(), "Delete");
    confirmWarning("Delete");
    EXPECT_FALSE(visible(history->viewAnimatedResults));
    EXPECT_TRUE(visible(history->viewAvatarResults));
    // The second cell of the video job was used, and still the whole job leaves the store.
    EXPECT_EQ(stored(Keys::animateDiffResults), nlohmann::json::array());

    // Deleting the last pictures shows the empty view.
    for (int i = 0; i < 2; ++i) {
        // Row 0 is fetched anew in each round, because after a deletion the next job moves up into
        // its place.
        more(row(0)->btnMore.lock(), "Delete");
        confirmWarning("Delete");
    }
    EXPECT_TRUE(visible(history->viewEmpty));
}

TEST_F(HistoryScreenTest, ADeleteTheStoreCannotWriteKeepsTheJobAndSaysSo) {
    auto& keeper = AITrainedFlowKeeper::shared();
    keeper.avatarResults = AIVestiroResultList{job("aiAvatar", ResultState::endSuccess, "kept", 20)};
    // The job has to be in the store before writing is blocked; otherwise there would be nothing
    // to find there afterwards.
    ASSERT_TRUE(saved(keeper, keeper.avatarResults, Keys::avatarResults));
    open();
    {
        // Writing fails for as long as this object lives, and the closing brace ends that before
        // the store is read again.
        UnwritableDefaults blocked;
        ::testing::internal::CaptureStderr();
        more(row(0)->btnMore.lock(), "Delete");
        confirmWarning("Delete");
        settleStore();
        ::testing::internal::GetCapturedStderr();
        // The question has been answered by now, so the warning on top is a second one, which
        // reports the failed write.
        auto warning = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(topPresented(history));
        ASSERT_TRUE(warning);
        EXPECT_EQ(warning->viewModel()->warningId, "somethingWrong");
        ASSERT_TRUE(driver.tap(*warning->btnFirst.lock()));
        driver.advance(1);
    }
    // The row stays because the job is still stored; a list that dropped it first would bring it
    // back at the next load.
    ASSERT_EQ(history->viewModel()->avatarResults.size(), 1u);
    ASSERT_TRUE(row(0));
    EXPECT_EQ(stored(Keys::avatarResults), (nlohmann::json{{{"correlation", "kept"}, {"state", "endSuccess"}}}));
    // The cancel depends on the job having been removed from the store. Sending it earlier would
    // stop a job that is still listed.
    EXPECT_EQ(service_->cancels, 0) << "the job the user still sees is not stopped";
}

// A row's status bar opens that row's running job, not the first running one
// listed; a failed row's bar opens nothing.
TEST_F(HistoryScreenTest, AStatusBarOpensTheCreatingScreenOfItsOwnJob) {
    // Busy: the stand-in jobs the server never saw stay running.
    server_->addFault("GET", kStateFetchPath, devserver::Fault::respond(503).always());
    auto avatar = job("aiAvatar", ResultState::creating, "avatar", 30);
    avatar->collection = "portraits";
    // Both jobs run, and by date this one is second, so a search for the first running job would
    // open "avatar" with "portraits" instead.
    auto swap = job("faceSwapRoop", ResultState::creating, "swap", 20);
    swap->collection = "eras";
    AITrainedFlowKeeper::shared().avatarResults =
        AIVestiroResultList{avatar, swap, job("flux", ResultState::endFailed, "failed", 10)};
    open();
    auto& events = QuorVestiroCore::VestiroEventsKeeper::shared();
    // The row is tested for null before its bar is used, so a missing row fails the assertion and
    // does not crash.
    ASSERT_TRUE(row(1) && driver.tap(*row(1)->viewBottom.lock()));
    driver.advance(1);
    ASSERT_EQ(topName(), kUploadPhotoScene);
    // Opening the screen also sets the shared path and collection, and both must come from the
    // tapped job.
    EXPECT_EQ(events.path.get(), VestiroPathType::faceSwapRoop);
    EXPECT_EQ(FaceSwapKeeper::shared().collection, "eras");
    nav->popViewController(false);
    driver.advance(1);

    ASSERT_TRUE(row(2) && driver.tap(*row(2)->viewBottom.lock()));
    driver.advance(1);
    // The failed job's bar is visible and takes the tap, yet the history stays on top.
    EXPECT_EQ(nav->topViewController(), history);
}

TEST_F(HistoryScreenTest, RowsAndVideosOpenTheirScreens) {
    // Busy: the stand-in jobs the server never saw stay running.
    server_->addFault("GET", kStateFetchPath, devserver::Fault::respond(503).always());
    auto& keeper = AITrainedFlowKeeper::shared();
    auto pack = job("flux", ResultState::endSuccess, "pack", 20);
    pack->collection = "watercolor";
    keeper.avatarResults = AIVestiroResultList{pack, job("faceSwapRoop", ResultState::creating, "running", 10)};
    auto video = job("animateDiff", ResultState::endSuccess, "video", 30);
    video->collection = "dance";
    video->results = std::vector{category({"http://h/clip.mp4"})};
    keeper.animateDiffResults = AIVestiroResultList{video};
    open();
    auto& events = QuorVestiroCore::VestiroEventsKeeper::shared();

    ASSERT_TRUE(driver.tap(*row(0)));
    driver.advance(1);
    ASSERT_EQ(topName(), kPacksScene);
    auto packs = std::dynamic_pointer_cast<PacksViewModelData>(
        std::dynamic_pointer_cast<QuorVestiroCore::VestiroBaseViewController>(nav->topViewController())->data);
    ASSERT_TRUE(packs);
    // This compares pointers: the next screen receives the same job object, not a copy.
    EXPECT_EQ(packs->result, pack);
    EXPECT_EQ(packs->ref, PackRef::history);
    EXPECT_EQ(events.path.get(), VestiroPathType::flux);
    EXPECT_EQ(FaceSwapKeeper::shared().collection, "watercolor");
    nav->popViewController(false);
    driver.advance(1);

    // A tap on the running row itself leads to the same screen as a tap on its status bar.
    ASSERT_TRUE(driver.tap(*row(1)));
    driver.advance(1);
    EXPECT_EQ(topName(), kUploadPhotoScene);
    nav->popViewController(false);
    driver.advance(1);

    ASSERT_TRUE(driver.tap(*videoCell(0)));
    driver.advance(1);
    ASSERT_EQ(topName(), kShareVideoScene);
    auto share = std::dynamic_pointer_cast<ShareVideoVMData>(
        std::dynamic_pointer_cast<QuorVestiroCore::VestiroBaseViewController>(nav->topViewController())->data);
    ASSERT_TRUE(share);
    EXPECT_EQ(share->pathName, "animateDiff");
    EXPECT_EQ(share->collection, "dance");
    EXPECT_EQ(share->urlStr, "http://h/clip.mp4");
    // The result was built without a prompt id, so there is no style to pass on.
    EXPECT_FALSE(share->styleId);
    nav->popViewController(false);
    driver.advance(1);

    // Details of a finished pack opens its packs.
    more(row(0)->btnMore.lock(), "Details");
    EXPECT_EQ(topName(), kPacksScene);
    nav->popViewController(false);
    driver.advance(1);

    // The settings button, where shown, presents the module settings in a navigation controller of their own.
    history->openSettings();
    // openSettings was called directly, because the button is hidden in this application and could
    // not be tapped.
    driver.advance(1);
    auto presented = std::dynamic_pointer_cast<ui::NavigationController>(history->presentedViewController());
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->modalPresentationStyle, ui::ModalPresentationStyle::overFullScreen);
    auto settings = std::dynamic_pointer_cast<SettingsVC>(presented->topViewController());
    ASSERT_TRUE(settings);
    // The close button sits inside the presented navigation controller, so it has to dismiss that
    // controller and not just its own screen.
    ASSERT_TRUE(driver.tap(*settings->btnClose.lock()));
    driver.advance(1);
    EXPECT_FALSE(history->presentedViewController()) << "close dismisses the settings' navigation controller";
}
