/*
 * Exercises the screen base class and its view model base through the ways a screen uses them:
 * state delivery, the rating question, photo and PNG saving, the VPN check and the age of a job.
 * The fixture tests show a real screen in the driver's window and move its clock by hand, so each
 * step must be settled or waited for before its result is read. The plain tests build a view model
 * alone, and two of them run it in a forked child so that it can be killed or starved of room.
 * Preferences, the shared session keeper and the interface provider outlive a single call, which
 * is why tests set or reset them explicitly.
 */
#include "ScreenFixture.hpp"

#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"
#include "QuorVestiroCore/Base/VestiroBaseVM.hpp"

#include "core/Date.hpp"
#include "core/FileLocations.hpp"
#include "dispatch/RunLoop.hpp"
#include "gfx/Codec.hpp"
#include "net/Reachability.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/controls/Button.hpp"

#include <fstream>
#include <random>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace QuorVestiroCore;
using namespace QuorVestiroCore::testing;

namespace {

enum class Step { loading, shown };

class StepVM : public VestiroBaseVM {
public:
    StepVM() { ++made; }
    // Shared by the whole process, so a test that counts constructions sets it back to 0 first.
    static inline int made = 0;
};

class StepVC : public VestiroBaseVC<StepVM> {
public:
    std::vector<Step> rendered;
    // What `state` held while each value was delivered.
    std::vector<bool> heldBefore;
    int layoutSetups = 0;
    // Records each delivered step together with whether the view model already held a state at
    // that moment, which lets a test tell delivery before the store from delivery after it.
    void onStateChanged(const ViewState& state) override {
        auto* step = dynamic_cast<const EnumViewState<Step>*>(&state);
        // A failed ASSERT returns from this method, so a state of another type is reported here
        // and not dereferenced below.
        ASSERT_NE(step, nullptr);
        rendered.push_back(step->value);
        heldBefore.push_back(viewModel()->state.value() != nullptr);
    }
    void setupForLayoutDirection() override { ++layoutSetups; }
};

class CountingKeeperDelegate : public VestiroKeeperDelegate {
public:
    int calls = 0;
    void vestiroScreenDidAppear() override { ++calls; }
};

// Makes a gradient whose size identifies it in later checks: red grows with x, green with y, blue
// stays at 0.5. In a 40 wide image the last column has red 39/40, so no channel reaches 1.
gfx::Image pixels(int w, int h) {
    gfx::Bitmap bitmap(w, h, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bitmap.setColor(x, y, gfx::Color::rgba(x / double(w), y / double(h), 0.5));
    return gfx::Image(std::move(bitmap));
}

class BaseScreenTest : public ScreenCoreTest {
protected:
    // Returns a screen that has already appeared; settling lets the work started by showing it
    // finish before the caller looks at anything.
    std::shared_ptr<StepVC> showScreen() {
        auto screen = std::make_shared<StepVC>();
        driver.show(screen);
        driver.settle();
        return screen;
    }
    std::shared_ptr<ui::AlertController> shownAlert(const std::shared_ptr<ui::ViewController>& screen) {
        // Gives null both when nothing is presented and when what is presented is not an alert, so
        // callers can use it for either check.
        return std::dynamic_pointer_cast<ui::AlertController>(screen->presentedViewController());
    }
    // Taps the alert button with this title, moving the clock before and after the tap. The
    // ASSERTs leave only this helper: when one fails the calling test is marked failed but goes
    // on.
    void answer(const std::shared_ptr<ui::ViewController>& screen, const std::string& title) {
        driver.advance(0.5);
        auto alert = shownAlert(screen);
        ASSERT_NE(alert, nullptr);
        auto button = alert->buttonFor(title);
        ASSERT_NE(button, nullptr) << title;
        ASSERT_TRUE(driver.tap(*button)) << title;
        driver.advance(1);
    }
};

} // namespace

TEST_F(BaseScreenTest, TheViewModelIsMadeOnceAndItsStatesReachTheScreenNothingExcepted) {
    StepVM::made = 0;
    auto screen = std::make_shared<StepVC>();
    // Constructing the screen makes no view model; the first viewModel() call below does, and the
    // second returns the same object.
    EXPECT_EQ(StepVM::made, 0);
    auto& first = screen->viewModel();
    EXPECT_EQ(first.get(), screen->viewModel().get());
    EXPECT_EQ(StepVM::made, 1);

    // A state set before the view loads shows at once on subscribing.
    screen->viewModel()->setState(Step::loading);
    driver.show(screen);
    driver.settle();
    // One delivery for the state that was set before showing: subscribing must neither lose it nor
    // repeat it.
    EXPECT_EQ(screen->rendered, std::vector<Step>{Step::loading});
    EXPECT_EQ(screen->layoutSetups, 1);

    // Empties the stored state so that the next delivery has nothing before it. The list below
    // still has just two entries, so this assignment itself must not reach the screen as a step.
    screen->viewModel()->state = nullptr;
    screen->viewModel()->setState(Step::shown);
    EXPECT_EQ(screen->rendered, (std::vector<Step>{Step::loading, Step::shown}));
    // Delivered before the stored value changed: the previous one was nothing.
    EXPECT_EQ(screen->heldBefore.back(), false);

    // The subscription does not keep the screen.
    auto vm = screen->viewModel();
    // The view model is held on purpose while the screen is only watched, so a subscription owning
    // the screen would keep this pointer from expiring.
    std::weak_ptr<StepVC> weak = screen;
    // Both strong references have to go, the window's and the local one, and the queue has to
    // drain, before expiry says anything about the subscription.
    driver.window()->setRootViewController(nullptr);
    screen.reset();
    driver.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    // The view model outlives its screen here, so setting a state must cope with a subscriber that
    // no longer exists.
    vm->setState(Step::loading);
}

TEST_F(BaseScreenTest, EveryAppearanceTellsTheSessionKeepersDelegate) {
    auto delegate = std::make_shared<CountingKeeperDelegate>();
    VestiroSessionKeeper::shared().delegate.set(delegate);
    auto screen = showScreen();
    EXPECT_EQ(delegate->calls, 1);
    auto cover = std::make_shared<ui::ViewController>();
    // Covering the screen and uncovering it makes it appear a second time, which takes the count
    // from 1 to 2; the cover itself is a plain controller and adds nothing.
    ui::present(screen, cover, false);
    ui::dismiss(cover, false);
    driver.settle();
    EXPECT_EQ(delegate->calls, 2);
}

TEST_F(BaseScreenTest, TheReviewQuestionIsAskedOnceAndLoveItAsksTheStoreOncePerRun) {
    auto screen = showScreen();
    auto& keeper = VestiroSessionKeeper::shared();

    // The first call shows the question and records at once that it was asked, before any answer;
    // the store is not involved yet.
    screen->showRatingPrompt();
    auto alert = shownAlert(screen);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle, std::optional<std::string>(""));
    EXPECT_EQ(alert->message, std::optional<std::string>("Do you like Vestiro?"));
    // Stops the test unless both buttons exist, because the lines below index them.
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->title, "Love it!");
    EXPECT_EQ(alert->actions()[1]->style, ui::AlertActionStyle::cancel);
    EXPECT_EQ(alert->preferredAction, alert->actions()[0]);
    EXPECT_TRUE(core::UserDefaults::standard().boolValue("starPromptAsked"));
    ASSERT_TRUE(waitForEvents("customReviewOpen", 1));

    // A positive answer sends one store request and stores the wish to be asked again, but
    // ratingSeen stays false. That is what allows the next call to reach the store.
    answer(screen, "Love it!");
    EXPECT_EQ(reviewRequests(), 1u);
    EXPECT_TRUE(core::UserDefaults::standard().boolValue("shouldShowRating"));
    // Waiting under an ASSERT guarantees that an event exists before element 0 is read.
    ASSERT_TRUE(waitForEvents("customReviewAnswer", 1));
    EXPECT_NE(loggedEvents("customReviewAnswer")[0].find(R"("result":"positive")"), std::string::npos);
    EXPECT_FALSE(keeper.ratingSeen.get());

    // "Love it!" leaves ratingSeen alone: one more request, then none this run.
    screen->showRatingPrompt();
    // Requests so far: one from the answer, one from this call. This call also sets ratingSeen, so
    // the following one leaves the total at 2.
    driver.runUntilIdle();
    EXPECT_EQ(reviewRequests(), 2u);
    EXPECT_TRUE(keeper.ratingSeen.get());
    screen->showRatingPrompt();
    driver.runUntilIdle();
    EXPECT_EQ(reviewRequests(), 2u);
    EXPECT_EQ(screen->presentedViewController(), nullptr);

    // The next run asks the store once more, and never the question.
    VestiroSessionKeeper::resetShared();
    screen->showRatingPrompt();
    screen->showRatingPrompt();
    driver.runUntilIdle();
    EXPECT_EQ(reviewRequests(), 3u);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_EQ(loggedEvents("customReviewOpen").size(), 1u);
}

TEST_F(BaseScreenTest, NotReallyOnlyLogsTheAnswerAndTheTitleComesFromTheConfiguration) {
    VestiroConfig config;
    config.app_title = "Pictora";
    // The title has to be configured before the prompt is shown, since the message is checked
    // against it.
    QuorVestiroCore::QuorVestiroCore::shared().setConfig(config);
    auto screen = showScreen();
    screen->showRatingPrompt();
    ASSERT_NE(shownAlert(screen), nullptr);
    EXPECT_EQ(shownAlert(screen)->message, std::optional<std::string>("Do you like Pictora?"));
    // Asked before any answer: a second call shows nothing more.
    auto first = shownAlert(screen);
    screen->showRatingPrompt();
    // Comparing the pointers shows that the same alert is still up, not a second one with equal
    // text.
    EXPECT_EQ(shownAlert(screen), first);

    answer(screen, "Not really");
    ASSERT_TRUE(waitForEvents("customReviewAnswer", 1));
    EXPECT_NE(loggedEvents("customReviewAnswer")[0].find(R"("result":"negative")"), std::string::npos);
    // The question counts as asked and the wish for the store was not recorded, so this call has
    // nobody left to ask.
    screen->showRatingPrompt();
    driver.runUntilIdle();
    EXPECT_EQ(reviewRequests(), 0u);
    EXPECT_FALSE(core::UserDefaults::standard().boolValue("shouldShowRating"));
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(BaseScreenTest, TheStoreIsNotAskedWhileTheApplicationIsNotActive) {
    auto screen = showScreen();
    auto& keeper = VestiroSessionKeeper::shared();
    // With both flags set the prompt skips the question and goes straight to the store step, the
    // part that depends on the application state.
    keeper.starPromptAsked.set(true);
    keeper.shouldShowRating.set(true);
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::background);
    screen->showRatingPrompt();
    driver.runUntilIdle();
    // The state is put back before the checks so that it does not stay in the background for
    // whatever runs next.
    core::lifecycle::setApplicationState(core::lifecycle::ApplicationState::active);
    EXPECT_EQ(reviewRequests(), 0u);
    EXPECT_TRUE(keeper.ratingSeen.get()) << "counted as seen all the same";
}

TEST_F(BaseScreenTest, AppSettingsOpenOnlyWhereTheSystemCanOpenThem) {
    auto screen = showScreen();
    screen->openAppSettings();
    driver.runUntilIdle();
    // No handler for the scheme is registered yet, so the request must be dropped without being
    // recorded as opened.
    EXPECT_TRUE(ui::Application::shared().openedURLs().empty());
    std::vector<std::string> opened;
    // The handler writes to a local vector by reference, and returning true reports the URL as
    // handled.
    ui::Application::shared().registerScheme("app-settings", [&](const core::URL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });
    screen->openAppSettings();
    driver.runUntilIdle();
    EXPECT_EQ(opened, std::vector<std::string>{"app-settings:"});
}

// ---------------------------------------------------------------- media operations

TEST_F(BaseScreenTest, SavesGiveDistinctIdentifiersOnTheMainQueueAndKeepTheLastRequest) {
    authorizePhotos(photos::AuthorizationStatus::authorized);
    auto vm = std::make_shared<StepVM>();
    std::vector<std::optional<std::string>> ids;
    std::vector<bool> onMain;
    // Each completion adds one entry to both lists, so the length of ids tells how many saves have
    // finished. It refers to locals, so every save is waited for before the test ends.
    auto record = [&](std::optional<std::string> id) {
        ids.push_back(std::move(id));
        onMain.push_back(dispatch::isMainThread());
    };
    vm->saveImageToPhotos(pixels(40, 30), record);
    // Waiting here keeps the order of ids equal to the order of the saves, which the indexes below
    // rely on.
    ASSERT_TRUE(driver.time().runUntil([&] { return ids.size() == 1; }));
    vm->saveImageToPhotos(pixels(20, 10), record);
    ASSERT_TRUE(driver.time().runUntil([&] { return ids.size() == 2; }));
    ASSERT_TRUE(ids[0] && ids[1]);
    EXPECT_NE(*ids[0], *ids[1]);
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
    ASSERT_TRUE(vm->changeRequest());
    // The kept request must be the second one: its identifier is ids[1] and its image is 20 wide,
    // not 40.
    EXPECT_EQ(vm->changeRequest()->localIdentifier, *ids[1]);
    EXPECT_EQ(vm->changeRequest()->image.pixelWidth(), 20);

    // A file save leaves the kept request alone.
    auto file = dir_.path() / "saved.png";
    auto png = gfx::encodePNG(pixels(8, 8));
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the save reads it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
    vm->saveImageFileToPhotos(core::URL::fileURL(file), record);
    ASSERT_TRUE(driver.time().runUntil([&] { return ids.size() == 3; }));
    EXPECT_TRUE(ids[2]);
    EXPECT_EQ(vm->changeRequest()->localIdentifier, *ids[1]);

    // An unreadable video fails without detail.
    vm->saveVideoToPhotos(core::URL::fileURL(dir_.path() / "missing.mp4"), record);
    ASSERT_TRUE(driver.time().runUntil([&] { return ids.size() == 4; }));
    EXPECT_FALSE(ids[3]);
}

TEST_F(BaseScreenTest, SavingWithoutPhotoAccessGivesNothingOnTheMainQueue) {
    authorizePhotos(photos::AuthorizationStatus::denied);
    auto vm = std::make_shared<StepVM>();
    // The outer optional tells whether the completion ran, the inner one is the identifier it
    // gave. A plain optional could not separate a refusal from no answer at all.
    std::optional<std::optional<std::string>> got;
    bool onMain = false;
    vm->saveImageToPhotos(pixels(10, 10), [&](std::optional<std::string> id) {
        got = std::move(id);
        onMain = dispatch::isMainThread();
    });
    ASSERT_TRUE(driver.time().runUntil([&] { return got.has_value(); }));
    EXPECT_FALSE(*got);
    EXPECT_TRUE(onMain);
}

TEST_F(BaseScreenTest, ThePNGWriterReplacesItsFileAndWritesNothingForAnEmptyImage) {
    auto vm = std::make_shared<StepVM>();
    auto first = vm->writePNGToDocuments(pixels(6, 4));
    ASSERT_TRUE(first);
    auto second = vm->writePNGToDocuments(pixels(3, 2));
    ASSERT_TRUE(second);
    // Both writes give the same location, and the decoded width of 3 proves that the second
    // picture replaced the 6 wide one.
    EXPECT_EQ(first->absoluteString(), second->absoluteString());
    EXPECT_EQ(std::filesystem::path(second->path()).filename(), "savedImageAsPng.png");
    std::ifstream in(second->path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto decoded = gfx::decodePNG(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixelWidth(), 3);

    // An empty image yields no URL and also removes the earlier file, so a caller cannot take the
    // old picture for the new one.
    EXPECT_FALSE(vm->writePNGToDocuments(gfx::Image()));
    EXPECT_FALSE(std::filesystem::exists(second->path())) << "the old file is gone and no new one claimed";
}

namespace {

// A picture whose PNG takes a few megabytes, so a write takes long enough to be cut.
gfx::Image noise(unsigned seed) {
    gfx::Bitmap bitmap(600, 600, gfx::PixelLayout::bgra8Premultiplied);
    std::mt19937 random(seed);
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width() * 4; ++x)
            bitmap.row(y)[x] = (x % 4 == 3) ? 255 : static_cast<std::uint8_t>(random());
    return gfx::Image(std::move(bitmap));
}

// A file that cannot be opened gives an empty vector, which then fails the comparison with a real
// encoding.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `work` in a child process whose documents live under `data`; its exit status.
template <class Work>
pid_t inChild(const std::filesystem::path& data, Work work) {
    // Returns the child's pid without waiting; a failed fork gives -1, which callers reject before
    // they use it. The environment change stays inside the child.
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        // _exit ends the child without the parent's exit handlers and without flushing copied
        // output buffers, so the test runner does not continue twice.
        _exit(work());
    }
    return pid;
}

} // namespace

TEST(BaseViewModel, ASaveKilledMidWriteLeavesTheOldPictureOrTheNewOneWhole) {
    core::testing::TempDir dir;
    const gfx::Image pictures[] = {noise(1), noise(2)};
    // These are the two complete contents the file may have. Pictures and encodings are made
    // before the fork, so parent and child agree on them.
    const std::vector<std::uint8_t> encodings[] = {*gfx::encodePNG(pictures[0]), *gfx::encodePNG(pictures[1])};
    const auto saved = dir.path() / "Pictora" / "Documents" / VestiroBaseVM::kSavedPNGName;
    std::mt19937 random(7);
    for (int round = 0; round < 25; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = inChild(dir.path(), [&] {
            core::setApplicationName("Pictora");
            auto vm = std::make_shared<VestiroBaseVM>();
            // Starting at the round number alternates the first picture: round 0 begins with
            // pictures[0], round 1 with pictures[1]. The loop ends only by a failure, which
            // returns 1, or by the kill.
            for (unsigned i = round;; ++i) {
                if (!vm->writePNGToDocuments(pictures[i % 2])) return 1;
                if (write(ready[1], "s", 1) != 1) return 1;
            }
        });
        ASSERT_GT(child, 0);
        // With the parent's write end closed, a child that dies early makes the read below return
        // 0 instead of blocking.
        close(ready[1]);
        // Once a picture is saved, the writer is killed wherever it has got to
        // (real time: it runs on its own meanwhile).
        char c = 0;
        // Only the first round has to wait for a save. Later rounds start with a whole picture on
        // disk, so a kill before their first save is a valid case too.
        if (round == 0) {
            ASSERT_EQ(read(ready[0], &c, 1), 1) << "the writer never saved";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        kill(child, SIGKILL);
        int status = 0;
        // The child must be gone before the file is read, or it could still be changing it; this
        // also reaps the process.
        waitpid(child, &status, 0);
        close(ready[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer gave up";
        auto bytes = fileBytes(saved);
        ASSERT_TRUE(bytes == encodings[0] || bytes == encodings[1])
            << "round " << round << " left " << bytes.size() << " bytes";
    }
}

TEST(BaseViewModel, ASaveThatRunsOutOfRoomFailsAndKeepsTheOldPicture) {
    core::testing::TempDir dir;
    const auto saved = dir.path() / "Pictora" / "Documents" / VestiroBaseVM::kSavedPNGName;
    // The child reports through its exit code: 0 when the second save failed as it should, 1 when
    // the first failed, 2 when the oversized save claimed success.
    pid_t child = inChild(dir.path(), [] {
        core::setApplicationName("Pictora");
        auto vm = std::make_shared<VestiroBaseVM>();
        if (!vm->writePNGToDocuments(pixels(8, 8))) return 1;
        // As a full disk refuses: no file may grow past 64 KiB from here on.
        signal(SIGXFSZ, SIG_IGN);
        // With the signal ignored, a write past the limit returns an error instead of killing the
        // process. The 8 × 8 picture fits in 64 KiB; 600 × 600 random pixels do not.
        rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        return vm->writePNGToDocuments(noise(3)) ? 2 : 0;
    });
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the first save failed, 2: the second was reported saved";
    EXPECT_EQ(fileBytes(saved), *gfx::encodePNG(pixels(8, 8)));
}

TEST(BaseViewModel, TheVPNTestLooksForInterfaceNamePrefixes) {
    using V = std::vector<std::string>;
    // The prefix must stand at the start and match in case: "utun3" counts, "myutun0" and "Tun0"
    // do not. No list and an empty list both mean no VPN.
    const std::pair<std::optional<V>, bool> cases[] = {
        {V{"en0", "utun3"}, true}, {V{"en0"}, false},   {V{"myutun0"}, false}, {V{"tap1"}, true},
        {V{"ppp0"}, true},         {V{"ipsec0"}, true}, {V{"Tun0"}, false},    {V{}, false},
        {std::nullopt, false},
    };
    for (const auto& [names, vpn] : cases)
        EXPECT_EQ(VestiroBaseVM::namesVPNInterface(names), vpn) << (names ? names->size() : 0);
}

namespace {
// Reports a list chosen by the test in place of the machine's own interfaces; nullopt stands for a
// list that could not be read.
class FixedInterfaces : public net::NetworkInterfaceProvider {
public:
    explicit FixedInterfaces(std::optional<std::vector<net::NetworkInterface>> list) : list_(std::move(list)) {}
    std::optional<std::vector<net::NetworkInterface>> interfaces() const override { return list_; }

private:
    std::optional<std::vector<net::NetworkInterface>> list_;
};
} // namespace

TEST(BaseViewModel, TheVPNTestReadsTheInterfacesThatAreUp) {
    auto vm = std::make_shared<VestiroBaseVM>();
    net::setInterfaceProvider(std::make_shared<FixedInterfaces>(
        std::vector<net::NetworkInterface>{{"en0", true, true, false, true}, {"utun3", true, true, false, true}}));
    EXPECT_TRUE(vm->isVPNActive());
    // The same tunnel name is listed again with its flags cleared, so the name alone must not be
    // enough.
    net::setInterfaceProvider(std::make_shared<FixedInterfaces>(
        std::vector<net::NetworkInterface>{{"en0", true, true, false, true}, {"utun3", false, false, false, false}}));
    EXPECT_FALSE(vm->isVPNActive());
    net::setInterfaceProvider(std::make_shared<FixedInterfaces>(std::nullopt));
    EXPECT_FALSE(vm->isVPNActive());
    // Takes the fixed list out again, since the provider is set for the process and not for this
    // view model.
    net::setInterfaceProvider(nullptr);
}

TEST(BaseViewModel, AJobExpiresAfterTwoWholeHours) {
    const double now = 1'700'000'000;
    // Despite its name, minutesSince answers whether 120 minutes have passed: 7199 seconds is
    // false, 7200 is true. A missing moment counts as expired, one in the future does not.
    const std::pair<std::optional<double>, bool> cases[] = {
        {std::nullopt, true},           {now - (119 * 60 + 59), false}, {now - 120 * 60, true},
        {now - 3 * 24 * 3600.0, true},  {now + 60, false},              {now, false},
    };
    for (const auto& [moment, expired] : cases)
        EXPECT_EQ(VestiroBaseVM::minutesSince(moment, now), expired) << (moment ? now - *moment : -1);

    // The member overload reads the current time itself, so the clock is set by hand: 119 minutes
    // old at first, exactly 120 after the advance.
    dispatch::testing::ManualTime time(now);
    auto vm = std::make_shared<VestiroBaseVM>();
    EXPECT_FALSE(vm->minutesSince(now - 119 * 60));
    time.advance(60);
    EXPECT_TRUE(vm->minutesSince(now - 119 * 60));
}
