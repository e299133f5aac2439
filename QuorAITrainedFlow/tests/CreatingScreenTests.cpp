// The creating screen headless in a navigation stack against the local AI
// platform on the manual clock: the upload's "n of N", the creating display
// with the minutes left and the ring, the status checks once a minute while
// active, every warning and its buttons, the notification area, leaving, and
// the hand-over to the result screens (recording stand-ins here).

#include "TrainedFixture.hpp"

#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/store/AITrainedResultAPI.hpp"
#include "QuorAITrainedFlow/upload/UploadPhotoVC.hpp"
#include "QuorVestiroCore/Base/CoreScenes.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Records/AllPathsConfig.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include "core/Date.hpp"
#include "core/NotificationCenter.hpp"
#include "ui/Application.hpp"
#include "ui/Layer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Permissions.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/testing/Driver.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include "ui/testing/ScreenshotAssertions.hpp"

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;
using QuorVestiroCore::QuorWarningVC;
using QuorVestiroCore::VestiroPathType;

namespace {

class StandInVM : public QuorVestiroCore::VestiroBaseVM {};

// A result screen of the results side, known here only by its scene.
class StandIn : public QuorVestiroCore::VestiroBaseVC<StandInVM> {
public:
    // The scene name is passed in and handed back by className, so one class serves both result
    // scenes. The tests recognise the screen on top of the stack by comparing that string with
    // kPacksScene or kShareVideoScene.
    explicit StandIn(std::string name) : name_(std::move(name)) {}
    std::string className() const override { return name_; }
    void onStateChanged(const QuorVestiroCore::ViewState&) override {}

private:
    std::string name_;
};

// Counts status checks as they are sent, answered or not.
class CountingService : public RecordingService {
public:
    using RecordingService::RecordingService;
    // The check is counted and its kind noted before it is passed on, so asked runs ahead of the
    // base class's statusAnswers while a reply is outstanding. answered() relies on that order;
    // counting in the completion instead would hide checks still in flight.
    QuorUtils::RequestTask fetchResult(const QuorVestiroCore::VestiroResultParams& params,
                                       Completion<QuorVestiroCore::AIResultResponse> completion) override {
        ++asked;
        operations.push_back(params.operation_type);
        return RecordingService::fetchResult(params, std::move(completion));
    }
    // Read by wait predicates and compared with statusAnswers. A new service is made for each
    // screen, so the count starts at zero with every open() and the expected numbers hold for one
    // screen only.
    std::atomic<int> asked = 0;
    // Main thread only, as the screen asks.
    std::vector<std::string> operations;
};

// A label that is gone and a label without text both give an empty string. An expectation of ""
// therefore does not prove that the label exists, while any other expected text does.
std::string text(const std::weak_ptr<ui::Label>& label) {
    auto l = label.lock();
    return l && l->text() ? *l->text() : std::string();
}

// A view that no longer exists counts as not shown, so EXPECT_FALSE(shown(...)) also passes for an
// outlet that was not connected. The tests balance this by expecting many of the same outlets to
// be shown at another stage.
bool shown(const std::weak_ptr<ui::View>& view) {
    auto v = view.lock();
    return v && ui::testing::Driver::isVisible(*v);
}
// Takes outlets of any view class by turning them into a plain view pointer. The inner call passes
// exactly weak_ptr<ui::View>, for which overload resolution prefers the function above to this
// template, so it does not call itself.
template <class V> bool shown(const std::weak_ptr<V>& view) { return shown(std::weak_ptr<ui::View>(view.lock())); }

class CreatingScreenTest : public TrainedTest {
protected:
    // Scenes, URL schemes, permissions and the application state live in shared objects that
    // outlast a single test. Each test therefore starts by putting them back to known values, or
    // it would inherit, for instance, the authorization status that the previous test left behind.
    CreatingScreenTest() {
        ui::clearLocalizationCache();
        QuorVestiroCore::registerCoreScenes();
        QuorVestiroCore::loadCoreColors();
        registerModuleScenes();
        // Both result scenes are registered with a factory that builds a StandIn named after the
        // scene, so the creating screen can push its result through the storyboard as usual. The
        // factory captures scene by value because it runs long after this loop has ended.
        for (const char* scene : {kPacksScene, kShareVideoScene}) {
            // One side of the comparison is made a std::string so that the characters are
            // compared; two const char pointers would be compared by address.
            const std::string storyboard = scene == std::string(kPacksScene) ? kAvatarStoryboard : kShareStoryboard;
            ui::Storyboard::registerScene(storyboard, scene, [scene] { return std::make_shared<StandIn>(scene); });
        }
        // The handlers accept every address, so opening a settings page counts as done and the
        // address can be read from openedURLs. The invalid-auth test removes "app-prefs" again to
        // get the case where the page cannot be opened.
        for (const char* scheme : {"app-settings", "app-prefs"})
            ui::Application::shared().registerScheme(scheme, [](const core::URL&) { return true; });
        // With this status the notify button is the one shown. Tests that need the hide button set
        // another status before they open the screen.
        ui::Permissions::shared().setNotificationStatus(ui::NotificationAuthorizationStatus::notDetermined);
        // The screen checks the status only while the application is active, so a test that began
        // in another state would see no checks at all.
        core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
        setPathsConfig();
    }
    // The screen is taken off the window and the main queue is drained while the members still
    // exist. A destructor's body runs before its members are destroyed, so callbacks still waiting
    // can reach the service and the log here, but not later.
    ~CreatingScreenTest() override {
        driver.advance(1);
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
    }

    // The collections the screens look up; set again after a fetch, which replaces it.
    static void setPathsConfig() {
        // The four entries differ on purpose: ai_avatar takes 30 minutes, swap_eras 5 and
        // flux_dream 20, while mix_future_baby has no process_time, so its estimate has to come
        // from elsewhere. The titles are the ones expected in the screen's title label.
        QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.set(
            *core::JSONDecoder().decode<QuorVestiroCore::AllPathsConfig>(R"({"paths":[
                {"name":"aiAvatar","collections":[{"id":"ai_avatar","title":"Portraits","process_time":30}]},
                {"name":"aiMixVideo","collections":[{"id":"mix_future_baby","title":"Future Baby Clip"}]},
                {"name":"faceSwapRoop","collections":[{"id":"swap_eras","title":"Through the Eras","process_time":5}]},
                {"name":"flux","collections":[{"id":"flux_dream","title":"Dreamscape","process_time":20}]}]})"));
    }
    // The order matters: the remote fetch replaces the collections, so they are set after it. The
    // other way round the screens would look up the fetched values and the minutes and titles
    // expected here would be gone.
    void serveValues() {
        serveRemoteValues();
        setPathsConfig();
    }
    // No job of either kind is stored, so the next screen starts one.
    static void clearJobs() {
        // Pictures and videos are kept in two separate lists, and both have to go. A job left as
        // creating in the list for the current path would be shown and followed by the next screen
        // instead of a new one being started.
        AITrainedFlowKeeper::shared().avatarResults = std::nullopt;
        AITrainedFlowKeeper::shared().animateDiffResults = std::nullopt;
    }
    // The notification area has its answer: one of its buttons is hidden.
    void waitForNotificationArea(const UploadPhotoVC& screen, std::optional<bool> allowed = std::nullopt) {
        // The two buttons are locked without a check, so the screen must have loaded its view
        // before this is called. The ASSERT below ends only this helper on a timeout; the calling
        // test goes on.
        auto hide = screen.btnHide.lock();
        auto notify = screen.btnNotify.lock();
        ASSERT_TRUE(waitFor([&] {
            driver.runUntilIdle();
            // The answer is there once exactly one button is hidden. When allowed is given, the
            // right one must be showing too: with allowed true the wait goes on until btnHide is
            // visible, which matters when an older answer is still on display.
            return hide->isHidden() != notify->isHidden() && (!allowed || hide->isHidden() != *allowed);
        }, std::chrono::seconds(10)));
        driver.settle();
    }

    // The dashboard, one step screen, then the creating screen pushed as the
    // router does; the log hears every state from the first.
    std::shared_ptr<UploadPhotoVC> open() {
        // The stack ends up as root, step screen and creating screen, three in all. Tests read the
        // result of leaving from its size: 1 means back at the root, 2 means one screen back, and
        // 4 means that a result was pushed on top.
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        driver.show(navigation);
        navigation->pushViewController(std::make_shared<ui::ViewController>(), false);
        auto screen = std::dynamic_pointer_cast<UploadPhotoVC>(ui::Storyboard::instantiate("Avatar", "UploadPhotoVC"));
        EXPECT_TRUE(screen);
        screen->data = std::make_shared<UploadPhotoVMData>();
        // The service and the log are both attached before the push, because appearing starts the
        // work. A service set later would miss the first request, and a log created later would
        // miss the first states, which several tests compare as a complete list.
        service = std::make_shared<CountingService>(nullptr, 2, hosts());
        // The base fixture keeps its own pointer to the service in use. Both must point to the
        // same object, since tests read photos through service_ and status checks through service.
        service_ = service;
        screen->viewModel()->webService = service;
        log = std::make_unique<UploadStateLog>(*screen->viewModel());
        navigation->pushViewController(screen, false);
        driver.settle();
        waitForNotificationArea(*screen);
        return screen;
    }

    // A job of the path's kind stored as creating: made `elapsed` seconds ago
    // with its estimate `minutes` after that.
    AIVestiroResultRef storeCreating(VestiroPathType path, double elapsed, int minutes = 25,
                                     std::optional<std::string> correlation = "held-job") {
        // The title and collection are the same for every path; only record->path tells the jobs
        // apart. Tests that use other paths therefore show that the screen takes its title and
        // minutes from the chosen path and collection, not from this record.
        auto record = std::make_shared<AIVestiroResult>(std::string("Pack #1 - Portraits"), "ai_avatar", ResultState::creating);
        const double now = core::Date::now().timeIntervalSince1970();
        record->creationDate = now - elapsed;
        // The estimate is counted from the creation, not from now. With elapsed 60 and minutes 25
        // the job is due in 24 * 60 = 1440 seconds; with elapsed larger than minutes * 60 it is
        // already overdue.
        record->estimatedComplitionDate = now - elapsed + minutes * 60.0;
        record->correlation = std::move(correlation);
        record->path = std::string(core::toString(path));
        auto& keeper = AITrainedFlowKeeper::shared();
        // The path chooses the list, and the assignment replaces that whole list, so a job stored
        // earlier in it is dropped. The other list is left as it was.
        auto& list = keeper.resultsFor(record->path);
        list = AIVestiroResultList{record};
        // The server never saw the stand-in job: busy, it leaves it running.
        if (record->correlation == "held-job")
            server_->addFault("GET", kStatePath, devserver::Fault::respond(503).always());
        // The caller gets the same object that the list holds, so a test can keep it and watch its
        // state change as the screen works on it.
        return record;
    }

    // Follows the chain of presented screens from the top of the stack to the last one. Only that
    // last screen is tested for being a warning, so the result is null before the first open(),
    // when nothing is presented, and when something else covers the warning.
    std::shared_ptr<QuorWarningVC> warning() const {
        auto top = navigation ? navigation->topViewController() : nullptr;
        while (top && top->presentedViewController())
            top = top->presentedViewController();
        return std::dynamic_pointer_cast<QuorWarningVC>(top);
    }
    // No warning on screen gives an empty optional, which does not equal any expected name, so a
    // comparison fails cleanly instead of reading through a null pointer.
    std::optional<std::string> warningId() const {
        auto w = warning();
        return w ? w->viewModel()->warningId : std::nullopt;
    }
    // A warning must already be presented. The assertions leave only this helper when they fail,
    // so the calling test continues and usually fails again at its next expectation.
    void tapWarningButton(bool first) {
        ASSERT_TRUE(warning());
        ASSERT_TRUE(driver.tap(first ? "warningFirstButton" : "warningSecondButton"));
        // The warning goes, animated, before its delegate hears of the button.
        driver.advance(1);
        driver.settle();
    }

    // Logging reaches the recorder later than the call, so a marker event is logged and waited
    // for; what was logged before it is then expected to have arrived. The marker is compared with
    // its earlier count, since each call adds one more and an old marker must not end the wait.
    std::vector<std::string> events(const std::string& name) {
        driver.runUntilIdle();
        const auto before = rawEvents("silentPush").size();
        QuorVestiroCore::VestiroEventsKeeper::shared().logEvent(QuorVestiroCore::EventName::silentPush);
        driver.time().runUntil([&] { return rawEvents("silentPush").size() > before; });
        return rawEvents(name);
    }
    // Returns one JSON text of parameters for each event of that name, in the order recorded, and
    // an empty list when there is none. It does not wait for events still on their way; events()
    // does that.
    std::vector<std::string> rawEvents(const std::string& name) {
        driver.runUntilIdle();
        std::vector<std::string> out;
        for (const auto& call : calls().calls("app"))
            if (call.method == "logEvent" && call.args.value("name", std::string()) == name)
                out.push_back(call.args["parameters"].dump());
        return out;
    }

    // Where the ring's arc ends, as a share of the full turn.
    static double ringShare(const UploadPhotoVC& screen) {
        // An empty path has no current point. The result is then -1, which cannot be taken for a
        // real share, as those run from about 0 to just below 1.
        const auto end = screen.progressLayer->path().currentPoint();
        if (!end)
            return -1;
        const double W = ui::Screen::main().bounds().width();
        const auto c = UploadPhotoVC::ringCenter(W);
        // atan2 measures from three o'clock, and with y pointing down the angle grows clockwise.
        // Adding a quarter turn moves zero to twelve o'clock: an arc that ends at 30 degrees gives
        // 30 + 90 = 120 degrees, a share of 1/3.
        double angle = std::atan2(end->y - c.y, end->x - c.x) + std::numbers::pi / 2;
        // Ends in the upper left quarter come out negative and need a full turn added: for 21/25
        // the sum is -57.6 degrees, which becomes 302.4, or 0.84. The small tolerance keeps an end
        // at the very top, slightly off through rounding, at 0 instead of turning it into nearly
        // 1.
        if (angle < -1e-9)
            angle += 2 * std::numbers::pi;
        return angle / (2 * std::numbers::pi);
    }

    // The predicate can run many times before it holds, so it must be harmless to repeat. Several
    // callers drain the main queue inside it, because the change they wait for arrives through
    // that queue.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = kServerWork) {
        return driver.time().runUntil(done, timeout);
    }
    // At least `count` status checks sent, every one answered.
    bool answered(int count) {
        // Comparing the answers with asked rather than with count also covers checks sent
        // meanwhile: with two sent and one answered, a call for one check keeps waiting until the
        // second reply is in.
        return waitFor([&] { return service->asked >= count && service->statusAnswers >= service->asked; });
    }
    // An avatar job uploaded and held on the platform, creating, its first
    // status check answered; nothing when it did not get there.
    std::shared_ptr<UploadPhotoVC> openHeldAvatarJob() {
        // Jobs are held before the screen opens, so the platform cannot finish this one before a
        // test has looked at it. The caller releases it with holdJobs(false).
        serveValues();
        holdJobs();
        setPath(VestiroPathType::aiAvatar, "ai_avatar");
        pickSelfies(1);
        auto screen = open();
        // Waiting for the failure as well as the success lets a broken upload return at once
        // instead of using up the whole timeout. The checks run left to right, so currentResult is
        // known to exist before its correlation is read.
        if (!waitForState(*log, {"imageUploadCompleted", "operationFailed"}) || log->has("operationFailed") ||
            !answered(1) || !screen->viewModel()->currentResult || !screen->viewModel()->currentResult->correlation)
            return nullptr;
        return screen;
    }

    // With the environment variable set, pictures go to docs/screenshots in the source tree;
    // otherwise they go to the fixture's own directory, so an ordinary run leaves the documented
    // pictures unchanged.
    std::filesystem::path screenshotPath(const std::string& name) const {
        return std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots" / name
                                                         : dir_.path() / name;
    }

    // Declared first and so destroyed last of these members: the window and the clock outlive the
    // controllers, the service and the log. The width of 390 also enters the ring's centre, which
    // ringShare works out from the screen's bounds.
    ui::testing::Driver driver{ui::DeviceProfile{{390, 844}, 2, {47, 0, 34, 0}}};
    // Replaced by each open(), and null until the first one. A test that opens several screens
    // takes the old controller off the window beforehand, so that only one creating screen is at
    // work.
    std::shared_ptr<ui::NavigationController> navigation;
    std::shared_ptr<CountingService> service;
    std::unique_ptr<UploadStateLog> log;
};

} // namespace

TEST_F(CreatingScreenTest, ThreePhotosCountUpOnTheRingThenTheJobIsCreatingWithItsMinutes) {
    serveValues();
    holdJobs();
    setPath(VestiroPathType::aiAvatar, "ai_avatar");
    // The chosen item has to be set before the job starts, because it is expected back as itemId
    // in the creationStart event further down.
    QuorVestiroCore::VestiroEditKeeper::shared().itemIds.set({"ai_avatar_female_1"});
    pickSelfies(3);

    // What the upload display shows after each state has been rendered.
    std::vector<std::pair<std::string, double>> seen;
    // The subscription is stored in the bag and outlives the setup lambda. Holding the screen
    // weakly keeps that subscription from being what keeps the screen alive.
    std::weak_ptr<UploadPhotoVC> weak;
    rx::DisposeBag bag;
    // The setup from open() is written out here because this test must subscribe to the view model
    // before the push. The step screen is left out, so this stack has two screens instead of
    // three.
    auto screen = [&] {
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        driver.show(navigation);
        auto s = std::dynamic_pointer_cast<UploadPhotoVC>(ui::Storyboard::instantiate("Avatar", "UploadPhotoVC"));
        service = std::make_shared<CountingService>(nullptr, 2, hosts());
        service_ = service;
        s->viewModel()->webService = service;
        log = std::make_unique<UploadStateLog>(*s->viewModel());
        weak = s;
        s->viewModel()->state.sink([&](const auto& state) {
            auto value = dynamic_cast<const QuorVestiroCore::EnumViewState<UploadPhotoViewState>*>(state.get());
            // Other states pass by unrecorded, so seen holds one entry for each photo reported as
            // sent and its size can be compared exactly.
            if (!value || value->value.kind != UploadPhotoViewState::Kind::imageSent)
                return;
            // After the screen's own work for the state, which was queued first.
            dispatch::DispatchQueue::main().async([&] { dispatch::DispatchQueue::main().async([&] {
                if (auto s = weak.lock()) {
                    seen.emplace_back(text(s->lblProgressDesc), ringShare(*s));
                    // The picture is taken inside the callback, at the first report only, since
                    // the "1 of 3" display is replaced as soon as the next photo is through.
                    if (seen.size() == 1) {
                        driver.window()->layoutIfNeeded();
                        EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-creating-upload.png")));
                    }
                }
            }); });
        }).store(bag);
        navigation->pushViewController(s, false);
        driver.settle();
        waitForNotificationArea(*s);
        return s;
    }();
    EXPECT_EQ(text(screen->lblProgressDesc), "0 of 3");
    EXPECT_TRUE(shown(screen->lblUploadingInfo));
    EXPECT_FALSE(shown(screen->lblCreatingInfo));
    EXPECT_FALSE(shown(screen->stackViewButtons));
    EXPECT_FALSE(shown(screen->leftBarButton));
    // While the upload runs the device must not go to sleep, so the screen is expected to have
    // switched the idle timer off by now.
    EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
    EXPECT_EQ(screen->viewModel()->MAX_PROCESS_MIN, 30);
    EXPECT_EQ(text(screen->lblTitle), "Portraits");

    ASSERT_TRUE(waitForState(*log, {"imageUploadCompleted", "operationFailed"}));
    driver.settle();
    // Two entries for three photos: the display goes from "2 of 3" straight to creating, so no "3
    // of 3" is expected. The ring stands at 1/3 and then at 2/3 of a turn.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "1 of 3");
    EXPECT_NEAR(seen[0].second, 1.0 / 3, 1e-6);
    EXPECT_EQ(seen[1].first, "2 of 3");
    EXPECT_NEAR(seen[1].second, 2.0 / 3, 1e-6);

    // Creating: the record has its estimate, the display its minutes, and the status was asked at once.
    const auto record = screen->viewModel()->currentResult;
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, ResultState::creating);
    ASSERT_TRUE(record->creationDate && record->estimatedComplitionDate);
    // The 30 minutes come from the collection's process_time, so the two dates lie 1800 seconds
    // apart. The minutes and the ring checked below use the same figure.
    EXPECT_DOUBLE_EQ(*record->estimatedComplitionDate - *record->creationDate, 30 * 60.0);
    EXPECT_EQ(screen->viewModel()->pageState, ImportPageState::create);
    EXPECT_EQ(text(screen->lblCreatingTitle), "Creating...");
    EXPECT_EQ(text(screen->lblProgressDesc), "30 min");
    EXPECT_EQ(text(screen->lblProgressBottomText), "time left");
    EXPECT_TRUE(shown(screen->lblCreatingInfo));
    EXPECT_FALSE(shown(screen->lblUploadingInfo));
    EXPECT_TRUE(shown(screen->stackViewButtons));
    EXPECT_TRUE(shown(screen->leftBarButton));
    EXPECT_EQ(service->asked, 1);
    EXPECT_EQ(events("photoUploadStart").size(), 1u);
    EXPECT_EQ(events("photoUploadFinished").size(), 1u);
    auto started = events("creationStart");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(core::Json::parse(started[0])["itemId"], "ai_avatar_female_1");

    // Eight minutes on, eight checks later and three more in the job's first
    // minute; not determined, so the notify button shows.
    driver.advance(8 * 60);
    driver.settle();
    // One check at the start of creating, three early ones at 5, 15 and 35 seconds, and eight on
    // the minute: 1 + 3 + 8 = 12.
    EXPECT_EQ(service->asked, 12);
    EXPECT_EQ(text(screen->lblProgressDesc), "22 min");
    // Eight of the thirty minutes have passed and 22 are left, so the ring shows the share gone
    // by, not the share remaining.
    EXPECT_NEAR(ringShare(*screen), 8.0 / 30, 1e-6);
    EXPECT_TRUE(shown(screen->btnNotify));
    EXPECT_FALSE(shown(screen->btnHide));
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-creating-ring.png")));
}

// The example of a job created at 10:00:00 due at 10:25:00, opened at
// several moments; each display asks for the status at once.
TEST_F(CreatingScreenTest, MinutesLeftAndTheRingFollowTheClockThenTheFinishingDisplay) {
    struct Case {
        double elapsed;
        const char* minutes;  // nothing: the finishing display
        double share;
    };
    // Only whole minutes left count. After 5 seconds 24:55 remain, shown as 24, and the ring
    // stands at (25 - 24) / 25. After 20:30 there are 4:30 left, giving 4 and 21/25. After 24:01
    // only 59 seconds remain, which is no whole minute, so the finishing display appears before
    // the job is due.
    const Case cases[] = {
        {5, "24 min", 1.0 / 25},  {20 * 60 + 30, "4 min", 21.0 / 25}, {24 * 60 + 1, nullptr, 0},
        {24 * 60 + 30, nullptr, 0}, {40 * 60, nullptr, 0},
    };
    setPath(VestiroPathType::aiAvatar, "ai_avatar");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        // Storing replaces the list, so each round has exactly one job with its own age, and the
        // screen cannot pick up the one from the round before.
        storeCreating(VestiroPathType::aiAvatar, c.elapsed);
        auto screen = open();
        EXPECT_TRUE(requestsTo(kSignedUrlPath).empty()) << "a creating job is shown, not started again";
        EXPECT_EQ(service->asked, 1);
        if (c.minutes) {
            EXPECT_EQ(text(screen->lblProgressDesc), c.minutes);
            EXPECT_NEAR(ringShare(*screen), c.share, 1e-6);
            EXPECT_EQ(text(screen->lblCreatingTitle), "Creating...");
            EXPECT_FALSE(shown(screen->creatingIndicator));
        } else {
            EXPECT_EQ(text(screen->lblCreatingTitle), "Adding final touches...");
            EXPECT_FALSE(shown(screen->lblProgressDesc));
            EXPECT_FALSE(shown(screen->lblProgressBottomText));
            EXPECT_TRUE(shown(screen->creatingIndicator));
            EXPECT_TRUE(screen->creatingIndicator.lock()->isAnimating());
        }
        // Taking the screen off the window ends its work before the next round opens another one
        // with a new service.
        driver.window()->setRootViewController(nullptr);
        driver.settle();
    }
}

TEST_F(CreatingScreenTest, StatusIsAskedEveryMinuteOnlyWhileActiveAsTheJobsOwnKind) {
    setPath(VestiroPathType::aiAvatar, "ai_avatar");
    // The job is already a minute old, so the early checks of the first minute are behind it. From
    // here each 60 seconds adds exactly one check, which the counts below depend on; a new job
    // would add three more.
    storeCreating(VestiroPathType::aiAvatar, 60);
    auto screen = open();
    EXPECT_EQ(service->asked, 1);
    driver.advance(60);
    EXPECT_EQ(service->asked, 2);

    // Three minutes pass in the background without a check. The timer itself must be gone, not
    // just silent, and the return asks at once without waiting for the next full minute.
    core::lifecycle::enterBackground();
    driver.advance(180);
    EXPECT_EQ(service->asked, 2) << "stopped in the background";
    EXPECT_FALSE(screen->timerForCreation);
    core::lifecycle::enterForeground();
    driver.settle();
    EXPECT_EQ(service->asked, 3) << "asked at once on return";
    // One minute old when stored, one minute watched and three in the background make 5, and 25 -
    // 5 = 20: the display follows the clock and not the number of checks.
    EXPECT_EQ(text(screen->lblProgressDesc), "20 min");
    driver.advance(60);
    EXPECT_EQ(service->asked, 4);

    // A pushed screen stops the timer; coming back asks at once and then every minute again.
    navigation->pushViewController(std::make_shared<ui::ViewController>(), false);
    driver.settle();
    EXPECT_FALSE(screen->timerForCreation);
    driver.advance(120);
    EXPECT_EQ(service->asked, 4);
    navigation->popViewController(false);
    driver.settle();
    EXPECT_EQ(service->asked, 5);
    driver.advance(120);
    EXPECT_EQ(service->asked, 7);
    // So does a screen presented over the whole window.
    auto cover = std::make_shared<ui::ViewController>();
    // Full screen is chosen so that the creating screen really disappears beneath the cover, which
    // is what stops its timer.
    cover->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
    ui::present(navigation, cover, false);
    driver.settle();
    driver.advance(60);
    EXPECT_EQ(service->asked, 7);
    ui::dismiss(cover, false);
    driver.settle();
    EXPECT_EQ(service->asked, 8);
    driver.advance(60);
    EXPECT_EQ(service->asked, 9);
    driver.window()->setRootViewController(nullptr);
    driver.settle();

    // A face swap is asked about too, past its estimate as well.
    setPath(VestiroPathType::faceSwapRoop, "swap_eras");
    // One minute of five has passed, so "4 min" is shown. After 300 more seconds the job is a
    // minute overdue, and the checks still go on: one at the start and five on the minute make 6.
    storeCreating(VestiroPathType::faceSwapRoop, 60, 5);
    screen = open();
    EXPECT_EQ(text(screen->lblProgressDesc), "4 min");
    driver.advance(300);
    EXPECT_EQ(text(screen->lblCreatingTitle), "Adding final touches...");
    EXPECT_EQ(service->asked, 6);
    EXPECT_EQ(service->operations, std::vector<std::string>(6, "face-swap-image"));
    driver.window()->setRootViewController(nullptr);
    driver.settle();

    setPath(VestiroPathType::aiMixVideo, "mix_future_baby");
    storeCreating(VestiroPathType::aiMixVideo, 60);
    open();
    EXPECT_EQ(service->operations, std::vector<std::string>{"ai-mix-video"});
}

// The two video kinds share one list: a screen opened for a mixed video
// starts that job, and leaves an animated video that is still creating alone.
TEST_F(CreatingScreenTest, TheScreenFollowsTheJobOfItsOwnKindInASharedList) {
    serveValues();
    holdJobs();
    // The stored animated video makes this more than an empty start: it is creating and lies in
    // the very list the mixed video will use, so a screen that took the first creating job would
    // follow the wrong one.
    auto other = storeCreating(VestiroPathType::animateDiff, 60);
    setPath(VestiroPathType::aiMixVideo, "mix_future_baby");
    pickSelfies(1);
    auto screen = open();
    ASSERT_TRUE(waitForState(*log, {"imageUploadCompleted", "operationFailed"}));
    const auto mine = screen->viewModel()->currentResult;
    ASSERT_TRUE(mine);
    EXPECT_NE(mine, other);
    EXPECT_EQ(mine->path, "aiMixVideo");
    // A first state of uploadStart shows that a new job was begun. The list then holds two jobs,
    // and the single status check was for the mixed video, so the other one was not asked about.
    EXPECT_EQ(log->names.front(), "uploadStart");
    driver.settle();
    EXPECT_EQ(service->operations, std::vector<std::string>{"ai-mix-video"});
    EXPECT_EQ(other->state, ResultState::creating);
    ASSERT_TRUE(AITrainedFlowKeeper::shared().animateDiffResults);
    EXPECT_EQ(AITrainedFlowKeeper::shared().animateDiffResults->size(), 2u);
}

// A platform that finishes at once: the pack shows within the job's first
// seconds, not a minute later; asked about at 5, 15 and 35 seconds, then each minute.
TEST_F(CreatingScreenTest, AJobThatFinishesQuicklyShowsItsPackWithinSeconds) {
    auto screen = openHeldAvatarJob();
    ASSERT_TRUE(screen);
    // The first early check falls at 5 seconds. The platform still holds the job, so the answer
    // must leave the screen where it is.
    driver.advance(5);
    ASSERT_TRUE(answered(2));
    EXPECT_EQ(service->asked, 2);
    ASSERT_EQ(navigation->topViewController(), screen) << "held: not finished yet";
    const auto cid = screen->viewModel()->currentResult->correlation;
    holdJobs(false);
    // The platform has to be done before the clock moves on. Only then is the check at 15 seconds
    // certain to find a finished job, and the count of three exact.
    ASSERT_TRUE(platform_->waitForIdle(*cid, kServerWork));
    driver.advance(10);
    ASSERT_TRUE(answered(3));
    ASSERT_TRUE(waitFor([&] {
        driver.runUntilIdle();
        return navigation->topViewController()->className() == std::string(kPacksScene);
    }));
    EXPECT_EQ(screen->viewModel()->currentResult->state, ResultState::endSuccess);
    EXPECT_FALSE(screen->timerForCreation);
    driver.advance(120);
    EXPECT_EQ(service->asked, 3) << "nothing asked once it is shown";
}

// The home screen's poller (or the history's check) gets the finished job
// before the screen's next minute: the screen hears the store and shows the
// pack at once, once.
TEST_F(CreatingScreenTest, AJobFinishedByAnotherReaderOfTheStoreOpensItsPackAtOnce) {
    auto screen = openHeldAvatarJob();
    ASSERT_TRUE(screen);
    driver.settle();
    ASSERT_EQ(navigation->topViewController(), screen) << "held: not finished yet";
    const auto cid = screen->viewModel()->currentResult->correlation;
    ASSERT_TRUE(cid);
    holdJobs(false);
    ASSERT_TRUE(platform_->waitForIdle(*cid, kServerWork));

    // A second reader of the same store, separate from the screen. The test does not advance the
    // clock after releasing the job, so the pack is expected through the stored change and not
    // through the screen's own next check.
    auto poller = std::make_shared<AITrainedResultAPI>();
    ASSERT_EQ(poller->findCreatingResult(), "aiAvatar");
    // Empty until the poller calls back, so the wait can tell no answer yet from an answer of
    // false.
    std::optional<bool> stored;
    poller->startPolling("vestiro", [&](bool ready) { stored = ready; });
    ASSERT_TRUE(waitFor([&] { return stored.has_value(); }));
    EXPECT_TRUE(*stored);
    ASSERT_TRUE(waitFor([&] {
        driver.runUntilIdle();
        return navigation->topViewController()->className() == std::string(kPacksScene);
    }));
    driver.settle();
    auto top = std::dynamic_pointer_cast<QuorVestiroCore::VestiroBaseViewController>(navigation->topViewController());
    auto data = std::dynamic_pointer_cast<PacksViewModelData>(top->data);
    ASSERT_TRUE(data && data->result);
    EXPECT_EQ(data->result->correlation, cid);
    EXPECT_EQ(data->result->state, ResultState::endSuccess);
    EXPECT_TRUE(data->result->results && !data->result->results->empty());
    EXPECT_FALSE(screen->timerForCreation);
    EXPECT_EQ(events("creationFinished").size(), 1u);
    // Root, step screen, creating screen and one pack make four. A second push for the same job
    // would make five, and the single creationFinished event rules out that the end was handled
    // twice.
    EXPECT_EQ(navigation->viewControllers().size(), 4u) << "one pack pushed";
    poller->stopPolling();
}

TEST_F(CreatingScreenTest, EstimatesComeFromTheStylesTheCollectionOrTheDefault) {
    struct Case {
        VestiroPathType path;
        std::optional<std::string> collection;
        int minutes;
        std::string title;
        std::string info;
    };
    // With three styles chosen the animated video takes 15 minutes. The mixed video's collection
    // names no time and gets 40, flux_dream brings its own 20, and flux_unknown is not among the
    // collections, so it falls back to 25 and has no title.
    const Case cases[] = {
        {VestiroPathType::animateDiff, std::nullopt, 15, "AI Video", "Import.CreatingMessage.AnimateDiff"},
        {VestiroPathType::aiMixVideo, "mix_future_baby", 40, "Future Baby Clip", "Import.CreatingMessage.AnimateDiff"},
        {VestiroPathType::flux, "flux_dream", 20, "Dreamscape", "Import.CreatingMessage"},
        {VestiroPathType::flux, "flux_unknown", 25, "", "Import.CreatingMessage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        setPath(c.path, c.collection);
        // The styles are set in every round, not just the first, so the other rows also show that
        // a selection does not change the minutes of the other kinds.
        FaceSwapKeeper::shared().selectedStyles = {"motion_a", "motion_b", "motion_c"};
        storeCreating(c.path, 0);
        auto screen = open();
        EXPECT_EQ(screen->viewModel()->MAX_PROCESS_MIN, c.minutes);
        EXPECT_EQ(text(screen->lblTitle), c.title);
        EXPECT_EQ(text(screen->lblCreatingInfo), QuorVestiroCore::coreLocalized(c.info));
        driver.window()->setRootViewController(nullptr);
        driver.settle();
    }
}

TEST_F(CreatingScreenTest, EachWarningShowsAndItsButtonsRetryOrLeave) {
    serveValues();
    holdJobs();
    setPath(VestiroPathType::flux, "flux_dream");
    pickSelfies(2);
    // A local copy of the pointer lets the lambdas in the table capture it by value. Naming the
    // member inside them would capture this instead.
    auto platform = platform_;
    struct Case {
        const char* name;
        // script brings the fault about before the screen opens, and lift takes it away before a
        // button is tapped, so that trying again can succeed.
        std::function<void()> script, lift;
        const char* warning;
        bool firstLeaves;  // else the first button starts the pipeline again
    };
    const Case cases[] = {
        {"daily limit", [=] { platform->setDailyLimitReached(true); }, [=] { platform->setDailyLimitReached(false); },
         "aiAvatarDailyLimit", true},
        {"region", [=] { platform->setRegionRestricted(true); }, [=] { platform->setRegionRestricted(false); },
         "restrictionError", true},
        {"VPN", [] { net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{"eth0", "utun3"})); },
         [] { net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{"eth0"})); }, "vpnError",
         false},
        {"offline", [] { net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{})); },
         [] { net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{"eth0"})); }, "noInternet",
         false},
        {"no correlation", [=] { platform->setOmitCorrelationId(true); }, [=] { platform->setOmitCorrelationId(false); },
         "somethingWrong", false},
    };
    for (const auto& c : cases) {
        // Not every warning has a second button. Where there is no title for one, the second round
        // is skipped.
        const auto second = QuorVestiroCore::btn2Title(*QuorVestiroCore::quorWarningFromRawValue(c.warning));
        for (bool first : {true, false}) {
            if (!first && !second)
                continue;
            SCOPED_TRACE(std::string(c.name) + (first ? " first" : " second"));
            // The round before may have left a job creating. The screen would follow that one and
            // not run into the scripted fault.
            clearJobs();
            c.script();
            auto screen = open();
            ASSERT_TRUE(waitFor([&] { return warning() != nullptr; }));
            EXPECT_EQ(warningId(), c.warning);
            c.lift();
            // Requests add up over all rounds, so the count is taken just before the tap, and only
            // an increase after it shows that the pipeline was started again.
            const auto asked = requestsTo(kSignedUrlPath).size();
            tapWarningButton(first);
            if (!first || c.firstLeaves) {
                EXPECT_EQ(navigation->viewControllers().size(), 1u) << "back to the root";
            } else {
                EXPECT_EQ(navigation->topViewController(), screen);
                ASSERT_TRUE(waitForState(*log, {"imageUploadCompleted"}));
                EXPECT_GT(requestsTo(kSignedUrlPath).size(), asked);
            }
            driver.window()->setRootViewController(nullptr);
            driver.settle();
        }
    }
    EXPECT_EQ(events("limitExceed").size(), 1u);
}

TEST_F(CreatingScreenTest, AFailedUploadIsRetriedFromItsPhotoAndAFailedJobStopsTheTimer) {
    serveValues();
    holdJobs();
    setPath(VestiroPathType::flux, "flux_dream");
    pickSelfies(3);
    // The index counts from zero, so this drops the second of the three photos. The first is then
    // already with the server when the upload fails.
    dropPhotoUpload(1);
    auto screen = open();
    ASSERT_TRUE(waitFor([&] { return warning() != nullptr; }));
    EXPECT_EQ(warningId(), "somethingWrong");
    EXPECT_EQ(screen->viewModel()->pageState, ImportPageState::upload);
    auto failed = events("photoUploadFinished");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(core::Json::parse(failed[0])["result"], "fail");
    tapWarningButton(true);
    ASSERT_TRUE(waitForState(*log, {"imageUploadCompleted"}));
    driver.settle();
    // Four uploads in all: the first photo, the second that failed, the second again, and the
    // third. Starting over from the beginning would give five.
    EXPECT_EQ(service_->photos().size(), 4u) << "the second photo once more, not the first";
    EXPECT_EQ(text(screen->lblCreatingTitle), "Creating...");
    ASSERT_TRUE(screen->timerForCreation);

    // A failure while creating stops the timer; trying again at stage create starts it.
    screen->viewModel()->setState(UploadPhotoViewState{UploadPhotoViewState::Kind::operationFailed});
    driver.settle();
    EXPECT_FALSE(screen->timerForCreation);
    auto finished = events("creationFinished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(core::Json::parse(finished[0])["result"], "fail");
    // The timer exists again after Try Again, and exactly one check goes out at once, with no
    // waiting for the minute. The page stage is what decides between resuming the upload, as
    // above, and resuming the checks, as here.
    const int asked = service->asked;
    tapWarningButton(true);
    EXPECT_TRUE(screen->timerForCreation);
    EXPECT_EQ(service->asked, asked + 1);
}

// The invalid-auth warning sends the person to the date and time settings
// and starts over on the return; where they cannot be opened it starts over at once.
TEST_F(CreatingScreenTest, InvalidAuthOpensTheDateSettingsAndStartsOverOnReturn) {
    serveValues();
    holdJobs();
    setPath(VestiroPathType::flux, "flux_dream");
    pickSelfies(1);
    // The round in which the settings cannot be opened has to come second, because the scheme
    // stays unregistered for the rest of the test.
    for (bool settingsOpen : {true, false}) {
        SCOPED_TRACE(settingsOpen);
        clearJobs();
        if (!settingsOpen)
            ui::Application::shared().unregisterScheme("app-prefs");
        platform_->setInvalidAuth(true);
        auto screen = open();
        ASSERT_TRUE(waitFor([&] { return warning() != nullptr; }));
        EXPECT_EQ(warningId(), "invalidAuth");
        platform_->setInvalidAuth(false);
        const auto asked = requestsTo(kSignedUrlPath).size();
        const auto opened = ui::Application::shared().openedURLs().size();
        tapWarningButton(true);
        // The flag is set only if the settings really opened. It marks that the return to the
        // application should start the work over; without it the start happens at once.
        EXPECT_EQ(screen->appSettingsOppened, settingsOpen);
        if (settingsOpen) {
            ASSERT_EQ(ui::Application::shared().openedURLs().size(), opened + 1);
            EXPECT_EQ(ui::Application::shared().openedURLs().back(), "App-prefs:General&path=DATE_AND_TIME");
            driver.advance(5);
            EXPECT_EQ(requestsTo(kSignedUrlPath).size(), asked) << "nothing until the return";
            // Leaving and re-entering the active state stands for the person coming back from the
            // settings. The flag must be cleared by then, and the single photo leads to exactly
            // one more signed-address request.
            core::lifecycle::resignActive();
            core::lifecycle::becomeActive();
            driver.settle();
            EXPECT_FALSE(screen->appSettingsOppened);
        }
        ASSERT_TRUE(waitForState(*log, {"imageUploadCompleted"}));
        EXPECT_EQ(requestsTo(kSignedUrlPath).size(), asked + 1);
        driver.window()->setRootViewController(nullptr);
        driver.settle();
    }
}

TEST_F(CreatingScreenTest, TheNotificationAreaFollowsTheAuthorizationAndTheNotifyButtonAsksThroughSettings) {
    using S = ui::NotificationAuthorizationStatus;
    setPath(VestiroPathType::faceSwapRoop, "swap_eras");
    // Provisional and ephemeral authorization count as allowed, just like the full one. A person
    // who has not been asked is treated like one who refused and gets the notify button.
    const std::pair<S, bool> cases[] = {{S::authorized, true},     {S::provisional, true}, {S::ephemeral, true},
                                        {S::notDetermined, false}, {S::denied, false}};
    for (const auto& [status, allowed] : cases) {
        SCOPED_TRACE(std::string(ui::toString(status)));
        ui::Permissions::shared().setNotificationStatus(status);
        storeCreating(VestiroPathType::faceSwapRoop, 60, 5);
        auto screen = open();
        EXPECT_EQ(shown(screen->btnHide), allowed);
        EXPECT_EQ(shown(screen->btnNotify), !allowed);
        EXPECT_EQ(text(screen->lblNotify), allowed ? "You will be notified when it's done" : "Get notified when it's done");
        if (status == S::authorized) {
            EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-creating-notified.png")));
        }
        driver.window()->setRootViewController(nullptr);
        driver.settle();
    }

    // Denied: the notify button's warning; its first button opens the application's settings page.
    auto screen = open();
    // The status is still denied and the job still stored from the last round of the loop above,
    // so this screen opens on the notify button without further setup.
    ASSERT_TRUE(driver.tap("btnNotify"));
    driver.settle();
    EXPECT_EQ(warningId(), "NotificationWarning");
    EXPECT_TRUE(warning()->imgView.lock()->isHidden());
    EXPECT_EQ(text(warning()->lblTitle), "Notification Permission");
    EXPECT_EQ(events("notifyMeClicked").size(), 1u);
    tapWarningButton(true);
    EXPECT_EQ(ui::Application::shared().openedURLs().back(), "app-settings:");
    EXPECT_EQ(navigation->topViewController(), screen);
    // The person allows notifications there and comes back.
    ui::Permissions::shared().setNotificationStatus(S::authorized);
    core::lifecycle::resignActive();
    core::lifecycle::becomeActive();
    // The expected value has to be passed here. The area already shows one button from the earlier
    // answer, so without it the wait would end before the new status has been read.
    waitForNotificationArea(*screen, true);
    EXPECT_TRUE(shown(screen->btnHide));
    EXPECT_FALSE(shown(screen->btnNotify));

    // The same warning once more for its second button, which leaves the flow: only the root
    // remains on the stack.
    ui::Permissions::shared().setNotificationStatus(S::denied);
    driver.window()->setRootViewController(nullptr);
    driver.settle();
    open();
    ASSERT_TRUE(driver.tap("btnNotify"));
    driver.settle();
    tapWarningButton(false);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
}

TEST_F(CreatingScreenTest, HidePopsToTheRootFromTheFlowAndOneScreenFromTheHistory) {
    setPath(VestiroPathType::faceSwapRoop, "swap_eras");
    ui::Permissions::shared().setNotificationStatus(ui::NotificationAuthorizationStatus::authorized);
    for (bool fromImport : {true, false}) {
        SCOPED_TRACE(fromImport);
        // What tells the two cases apart is whether the keeper holds a person. With one, the
        // screen belongs to the running flow and hiding goes to the root, leaving 1; with none, it
        // was opened from the history and goes back one screen, leaving 2.
        FaceSwapKeeper::shared().people.clear();
        if (fromImport)
            addPerson("female")->selectedIds = std::vector<std::string>{"a"};
        storeCreating(VestiroPathType::faceSwapRoop, 60, 5);
        open();
        ASSERT_TRUE(driver.tap("btnHide"));
        driver.advance(1);
        driver.settle();
        EXPECT_EQ(navigation->viewControllers().size(), fromImport ? 1u : 2u);
        // Hiding is only navigation: the stored job must stay creating so that it can be followed
        // later from elsewhere.
        EXPECT_EQ(AITrainedFlowKeeper::shared().avatarResults->front()->state, ResultState::creating) << "the job goes on";
    }
}

// Finished jobs hand over by kind: pictures to the packs screen, videos to
// the video screen with the clip's address.
TEST_F(CreatingScreenTest, AFinishedJobOpensPacksOrTheVideoScreen) {
    serveValues();
    struct Case {
        VestiroPathType path;
        std::optional<std::string> collection;
        const char* scene;
    };
    const Case cases[] = {{VestiroPathType::flux, "flux_dream", kPacksScene},
                          {VestiroPathType::faceSwapRoop, "swap_eras", kPacksScene},
                          {VestiroPathType::animateDiff, std::nullopt, kShareVideoScene},
                          {VestiroPathType::aiMixVideo, "mix_future_baby", kShareVideoScene}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        clearJobs();
        FaceSwapKeeper::shared().reset();
        setPath(c.path, c.collection);
        FaceSwapKeeper::shared().selectedStyles = {"motion_styles_female_1"};
        pickSelfies(1);
        auto screen = open();
        ASSERT_TRUE(waitForState(*log, {"imageUploadCompleted", "operationFailed"}));
        ASSERT_TRUE(platform_->waitForIdle(*screen->viewModel()->currentResult->correlation, kServerWork));
        // Moves on a minute at a time and waits for every reply before the next step, so the clock
        // does not run ahead of the server. The limit of 100 rounds turns a hand-over that fails
        // to come into a failed assertion below instead of an endless loop.
        for (int i = 0; i < 100 && navigation->topViewController()->className() != c.scene; ++i) {
            driver.advance(60);
            ASSERT_TRUE(waitFor([&] { return service->statusAnswers >= service->asked; }));
            settleStore();
            driver.settle();
        }
        ASSERT_EQ(navigation->topViewController()->className(), c.scene);
        const auto record = screen->viewModel()->currentResult;
        EXPECT_EQ(record->state, ResultState::endSuccess);
        EXPECT_FALSE(screen->timerForCreation);
        auto top = std::dynamic_pointer_cast<QuorVestiroCore::VestiroBaseViewController>(navigation->topViewController());
        if (c.path == VestiroPathType::flux || c.path == VestiroPathType::faceSwapRoop) {
            auto data = std::dynamic_pointer_cast<PacksViewModelData>(top->data);
            ASSERT_TRUE(data);
            // Compared as pointers: the packs screen gets the very record the creating screen
            // worked on, not one that merely looks the same.
            EXPECT_EQ(data->result, record);
            EXPECT_EQ(data->ref, PackRef::creating);
        } else {
            auto data = std::dynamic_pointer_cast<ShareVideoVMData>(top->data);
            ASSERT_TRUE(data);
            EXPECT_EQ(data->pathName, std::string(core::toString(c.path)));
            EXPECT_EQ(data->collection, record->collection);
            const auto& first = record->results->front();
            // The two video kinds carry their clip in different places: the animated video in the
            // first entry of image_urls, the mixed video in video_url.
            EXPECT_EQ(data->urlStr, c.path == VestiroPathType::animateDiff ? first.image_urls->front() : *first.video_url);
            EXPECT_FALSE(data->styleId);
        }
        // A finished record may come without a usage state, and the shared value is then set to
        // the default instead of keeping the one from the previous job.
        EXPECT_EQ(QuorVestiroCore::VestiroEditKeeper::shared().usage_state.get(),
                  record->usage_state.value_or(QuorVestiroCore::kDefaultUsageState));
        driver.window()->setRootViewController(nullptr);
        driver.settle();
    }
    auto finished = events("creationFinished");
    ASSERT_EQ(finished.size(), 4u);
    EXPECT_EQ(core::Json::parse(finished[0])["result"], "ok");
}

// A job on a kept profile needs no photos: it goes straight to creating,
// with the creating headline from the start and no creation-start event.
TEST_F(CreatingScreenTest, AJobOnAKeptProfileGoesStraightToCreating) {
    serveValues();
    setPath(VestiroPathType::aiAvatar, "ai_avatar");
    pickSelfies(1);
    auto screen = open();
    ASSERT_TRUE(waitForState(*log, {"imageUploadCompleted", "operationFailed"}));
    ASSERT_TRUE(platform_->waitForIdle(*screen->viewModel()->currentResult->correlation, kServerWork));
    // The first job is run to its end only to obtain a kept profile with a model id, which the
    // second half of the test needs. The loop is limited, and the profile is checked right after
    // it.
    for (int i = 0; i < 100 && navigation->topViewController()->className() != kPacksScene; ++i) {
        driver.advance(60);
        ASSERT_TRUE(waitFor([&] { return service->statusAnswers >= service->asked; }));
        driver.settle();
    }
    const auto profile = AITrainedFlowKeeper::shared().vestiroAIProfile();
    ASSERT_TRUE(profile && profile->modelId);
    driver.window()->setRootViewController(nullptr);
    driver.settle();

    // Setting the model id is what makes the next screen skip the upload. No new photos are picked
    // for it.
    FaceSwapKeeper::shared().modelId = profile->modelId;
    // The recorder keeps the events of the first job, so the test compares with the count before
    // and does not expect zero.
    const auto startsBefore = events("creationStart").size();
    // Without photos to train on, the server could finish the job before the first look at it.
    holdJobs();
    screen = open();
    EXPECT_EQ(text(screen->lblCreatingTitle), "Creating...");
    ASSERT_TRUE(waitForState(*log, {"checkDirectCreating", "uploadStart", "operationFailed"}));
    driver.settle();
    // The complete list is compared: a single checkDirectCreating, with no upload state before or
    // after it.
    EXPECT_EQ(log->names, std::vector<std::string>{"checkDirectCreating"});
    EXPECT_EQ(screen->viewModel()->currentResult->state, ResultState::creating);
    EXPECT_TRUE(shown(screen->lblCreatingInfo));
    EXPECT_TRUE(screen->timerForCreation);
    EXPECT_TRUE(service->photos().empty()) << "this screen's service sent no photo";
    EXPECT_EQ(events("creationStart").size(), startsBefore);
}

// The job this screen takes up again is one the server never saw (a restart
// kept nothing): its first check, at once, ends it. It is stored failed, the
// screen says so and asks no more, and Try Again starts the feature over from
// its first step on the screen under the flow.
TEST_F(CreatingScreenTest, AJobTheServiceNoLongerKnowsEndsAtItsFirstCheckAndTryAgainStartsTheFeatureOver) {
    serveValues();
    setPath(VestiroPathType::aiAvatar, "ai_avatar");
    // The different correlation matters: storeCreating sets up its lasting 503 only for
    // "held-job". For this one the server really answers, and the answer is that it does not know
    // the job.
    auto lost = storeCreating(VestiroPathType::aiAvatar, 60, 30, "never-seen-by-this-server");
    auto screen = open();
    ASSERT_EQ(screen->viewModel()->currentResult, lost);
    ASSERT_TRUE(waitFor([&] { return warning() != nullptr; }));
    driver.settle();
    EXPECT_EQ(warningId(), "somethingWrong");
    EXPECT_EQ(log->names, std::vector<std::string>{"creationFailed"});
    EXPECT_EQ(lost->state, ResultState::endFailed);
    // The failure must also reach the stored JSON, where a state is an object keyed by its name.
    // If it changed only in memory, a later start would take the job for one still creating.
    EXPECT_EQ(storedJson(AITrainedFlowKeeper::Keys::avatarResults)[0]["state"], core::Json::parse(R"({"endFailed":{}})"));
    EXPECT_FALSE(screen->timerForCreation);
    auto finished = events("creationFinished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(core::Json::parse(finished[0])["result"], "fail");
    const int asked = service->asked;
    EXPECT_EQ(asked, 1);
    driver.advance(180);
    EXPECT_EQ(service->asked, asked) << "no more checks";

    tapWarningButton(true);
    driver.advance(1);
    // Two screens remain, the root and the first step of the feature. The old step screen and the
    // creating screen have been replaced, so going back does not lead to the failed job.
    EXPECT_EQ(navigation->topViewController()->className(), kSelectGenderScene);
    EXPECT_EQ(navigation->viewControllers().size(), 2u) << "on the screen under the flow";
}

// A kept profile whose model the server no longer knows is answered as a new
// model to train, with photos this job has none of: the job would never
// start. It ends at once, the profile is let go, and Try Again starts the
// feature over, now without it.
TEST_F(CreatingScreenTest, AKeptProfileTheServiceNoLongerKnowsEndsAtOnceAndIsLetGo) {
    serveValues();
    setPath(VestiroPathType::aiAvatar, "ai_avatar");
    VestiroAIProfile profile;
    profile.modelId = "model-from-before-a-restart";
    profile.gender = "female";
    profile.creationDate = core::Date::now().timeIntervalSince1970();
    AITrainedFlowKeeper::shared().setVestiroAIProfile(profile);
    // The profile has to be written before the screen opens, so that its later removal is a change
    // to something really stored.
    settleStore();
    auto& job = FaceSwapKeeper::shared();
    // job is a reference to the shared keeper, so the check further down sees what the screen did
    // to it. The person added here has a gender but no photos, which is what leaves the server's
    // answer impossible to act on.
    job.modelId = profile.modelId;
    job.people = {std::make_shared<FaceSwapPerson>("female", std::nullopt, std::nullopt, std::nullopt,
                                                   std::map<std::string, gfx::Size>{})};
    auto screen = open();
    ASSERT_TRUE(waitForState(*log, {"creationFailed", "checkDirectCreating", "operationFailed"}));
    ASSERT_TRUE(waitFor([&] { return warning() != nullptr; }));
    driver.settle();
    EXPECT_EQ(log->names, std::vector<std::string>{"creationFailed"});
    EXPECT_EQ(warningId(), "somethingWrong");
    // Both places must be emptied, the stored profile and the model id of the current job. If
    // either stayed, trying again could run into the same unknown model.
    EXPECT_FALSE(AITrainedFlowKeeper::shared().vestiroAIProfile());
    EXPECT_FALSE(job.modelId);
    EXPECT_FALSE(screen->timerForCreation);
    ASSERT_TRUE(waitFor([&] { return !requestsTo("/ai/platform/image-process/state-fetching/cancel", "PATCH").empty(); }))
        << "the job the server made for it is given back";
    driver.advance(120);
    // This job did not reach creating, so no timer was started: two minutes bring no status check,
    // not even the one usually sent at once.
    EXPECT_EQ(service->asked, 0) << "nothing to follow";

    tapWarningButton(true);
    driver.advance(1);
    EXPECT_EQ(navigation->topViewController()->className(), kSelectGenderScene);
}
