// The editor screen headless, against the local services server on the manual clock.

#include "ScreenSupport.hpp"

#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Editor/EditorVC.hpp"
#include "Pictora/Editor/Dialogs/ExitAlertVC.hpp"
#include "Pictora/Editor/Dialogs/ProcessAlertVC.hpp"
#include "Pictora/Editor/Views/EditorCatalogueCells.hpp"
#include "Pictora/Editor/Views/EditorGenderSelectionView.hpp"
#include "Pictora/Editor/Views/EditorLoadView.hpp"
#include "Pictora/Editor/Views/EditorMiniButtonView.hpp"
#include "Pictora/Editor/Views/EditorUndoRedoButtonView.hpp"
#include "Pictora/Editor/Views/EditorVariantsButtonView.hpp"
#include "ui/controls/StackView.hpp"
#include "Pictora/Editor/Views/ZoomableImageView.hpp"
#include "Pictora/Editor/Views/EditorTipView.hpp"
#include "Pictora/ImageProcess/FilterJobShell.hpp"
#include "Pictora/ImageProcess/GraphQL/GraphQLNetwork.hpp"
#include "Pictora/ImageProcess/ImageProcessConfig.hpp"
#include "Pictora/ImageProcess/ZodadeZEV.hpp"
#include "Pictora/Share/ShareFullVC.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ScreenCoordinator.hpp"
#include "Pictora/Views/HorizontalCollectionView.hpp"
#include "Pictora/Views/RemoteImageView.hpp"
#include "devserver/Server.hpp"
#include "devserver/services/ImageProcessService.hpp"
#include "gfx/Codec.hpp"
#include "gfx/FontLoading.hpp"
#include "gfx/ImageOps.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "imagecache/ImageManager.hpp"
#include "photos/ImagePickerController.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include "ThemedScreenshots.hpp"

using namespace Pictora;
using State = EditorVM::State;
using ui::testing::Driver;
using devserver::ImageProcessService;

namespace {

// The same key goes into the service options and into the client configuration in SetUp, so the
// two ends agree. A test that wants them to differ has to change one of those places, not this
// constant.
const char* kKey = "editor-screen-key-0123456789";

// A fixture that cannot be loaded is reported with EXPECT, which does not stop the test, and an
// empty image is handed back. Failures that follow in the same test may therefore only be echoes
// of the missing picture named in the first one.
gfx::Image fixture(const char* name) {
    auto image = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures" / name);
    EXPECT_TRUE(image) << name;
    return image ? *image : gfx::Image();
}

// The screen at the bottom of the navigation stack. Tests learn that the editor has left by
// finding this class name on top again.
class RootVC : public ui::ViewController {
public:
    std::string className() const override { return "RootVC"; }
};

// What the progress overlay showed for one state.
struct Shown {
    State state;
    std::string text;
    bool cancelHidden;
    bool saveEnabled;
    // True when the progress view was not hidden at the moment of recording.
    bool overlay;
};

// Runs the real editor against a server started for the test, with shared singletons (image cache,
// process configuration, gateway, photo library) set in SetUp and taken back in TearDown. A test
// calls open or openAnalysed first, since vm(), dialog() and the other helpers reach through the
// editor that open creates. Time moves only when a helper advances the manual clock, so a step
// that is delayed on the screen needs settle or waitForState before it is checked.
class EditorScreenTest : public screentest::ScreenTest {
protected:
    // The order matters: the service is built on the server, the configuration takes its addresses
    // from that server, and the gateway is built from the configuration. The storyboards are
    // registered before a test can make an editor. serviceOptions is read here, so a derived
    // fixture has to change it before calling this method.
    void SetUp() override {
        ScreenTest::SetUp();
        // The cache gets a folder under the test's own directory, which keeps its pictures apart
        // from those of an ordinary run.
        imagecache::ImageManager::setShared(std::make_shared<imagecache::ImageManager>(
            std::make_shared<imagecache::ImageCache>(dir_ / "cache"), std::make_shared<imagecache::ImageDownloader>()));
        server = std::make_unique<devserver::Server>();
        serviceOptions.apiKey = kKey;
        service = std::make_shared<ImageProcessService>(*server, serviceOptions);
        server->registerService(service);
        ImageProcessConfig config;
        config.uploadFunctionURL = server->url(ImageProcessService::kUploadFunctionPath);
        config.statusFunctionURL = server->url(ImageProcessService::kStatusFunctionPath);
        config.restBaseURL = server->url();
        config.graphQLURL = server->url(ImageProcessService::kGraphQLPath);
        config.realtimeURL = server->wsUrl(ImageProcessService::kRealtimePath);
        config.gatewayHost = "gateway.test";
        config.apiKey = kKey;
        config.catalogueBaseURL = server->url();
        ImageProcessConfig::setCurrent(config);
        // The gateway is both shared and kept in a member, so that TearDown can still close it
        // after the shared pointer has been cleared.
        gateway = GraphQLNetwork::make({config.graphQLURL, config.realtimeURL, config.gatewayHost, config.apiKey});
        GraphQLNetwork::setShared(gateway);
        library = dir_ / "Pictures";
        std::filesystem::create_directories(library);
        photos::PhotoLibrary::resetShared();
        // SetUp points the photo library at this empty folder, so the picker lists just the files
        // a test copies into it.
        photos::PhotoLibrary::shared().setFolder(library);
        registerEditorStoryboard();
        registerShareStoryboard();
        registerDialogStoryboards();
    }
    void TearDown() override {
        // The screens go first and the things they use after them. Pending work runs while
        // everything still exists, then the window and the fixture let go of the editor, and a
        // second run handles what that release put on the queue. Only then are the storyboards,
        // the gateway and the server taken away.
        driver.runUntilIdle();
        driver.window()->setRootViewController(nullptr);
        navigation.reset();
        editor.reset();
        driver.runUntilIdle();
        unregisterDialogStoryboards();
        unregisterShareStoryboard();
        unregisterEditorStoryboard();
        GraphQLNetwork::setShared(nullptr);
        if (gateway)
            gateway->close();
        server->stop();
        ImageProcessConfig::setCurrent(std::nullopt);
        imagecache::ImageManager::setShared(nullptr);
        photos::PhotoLibrary::resetShared();
        ScreenTest::TearDown();
    }

    // The album's hand-over: a root screen, the editor pushed over it.
    void open(const gfx::Image& photo, EditorCameFrom from = EditorCameFrom::customGallery, bool camera = false) {
        // A second call in one test replaces the navigation controller, the editor and the
        // recorder, so loops can reopen the screen. The list of recorded states is not emptied
        // here; a test that looks for a fresh state clears it itself.
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<RootVC>());
        driver.show(navigation);
        // The editor is made but not yet pushed when the recorder subscribes, so states published
        // while the view loads and appears are noted too.
        editor = ScreenCoordinator::makeEditorVC<EditorVC>(photo, from, camera);
        // Read once the screen has reacted (it hears the model through the main queue).
        recorder = editor->viewModel()->processState.sink([this](const State& state) {
            // The state is captured by value, so the entry keeps the state that was published even
            // if the model has moved on by the time the labels are read. Two hops through the main
            // queue place the reading behind the screen's own reaction to the same state; with
            // none, the entry would show the texts of the state before.
            dispatch::DispatchQueue::main().async([this, state] {
                dispatch::DispatchQueue::main().async([this, state] { record(state); });
            });
        });
        navigation->pushViewController(editor, true);
        // Half a second lets the animated push finish, and with it whatever the editor presents on
        // arrival, such as the consent.
        driver.advance(0.5);
    }
    void record(State state) {
        // A recording still queued can run after TearDown has dropped the editor, or before its
        // view is loaded, when the controls read below cannot be relied on. Such a state is left
        // out of the list, so a missing entry does not prove that the model skipped the state.
        if (!editor || !editor->isViewLoaded())
            return;
        shown.push_back({state, (*editor->progressView->descriptionLabel).text().value_or(""),
                             (*editor->progressView->cancelButton).isHidden(),
                             editor->saveButtonItem()->isEnabled, !editor->progressView->isHidden()});
    }
    EditorVM& vm() { return *editor->viewModel(); }

    bool waitForState(State wanted) {
        // The condition looks at the value the model holds now, not at a change. A state left over
        // from an earlier step therefore satisfies the wait at once; where that could happen,
        // clear the recorded list and look for the state there instead.
        bool ok = driver.time().runUntil([&] { return vm().processState.value() == wanted; });
        // The state the model is stuck in is added as a failure of its own, as a number, because
        // the caller's ASSERT_TRUE would say only that the wait failed.
        if (!ok)
            ADD_FAILURE() << "still in state " << static_cast<int>(vm().processState.value());
        return ok;
    }
    // Lets the delayed steps of the screen run (hand-overs, layouts, tips).
    void settle(double seconds = 1.5) { driver.advance(seconds); }

    // What the editor presents at this moment, or null. The typed helpers below cast it, so
    // asserting on one of them checks both that a dialog is up and that it is of the expected
    // kind.
    std::shared_ptr<ui::ViewController> dialog() const { return editor->presentedViewController(); }
    // Taps the dialog's button with the tag.
    bool answer(int tag) {
        // In the tests below, tag 0 is the button that goes along with the question (allow, leave,
        // try again) and tag 1 the other one (decline, save photo, go back). False means that
        // there was no dialog, that no visible button had the tag, or that the tap did not
        // succeed.
        auto shownDialog = dialog();
        if (!shownDialog)
            return false;
        // A depth-first search that calls itself, which is why it is a std::function captured by
        // reference and not a plain auto lambda. Invisible buttons are passed over, so a hidden
        // button with the same tag cannot be picked.
        std::function<std::shared_ptr<ui::Button>(const ui::View&)> button = [&](const ui::View& view) {
            for (const auto& sub : view.subviews()) {
                if (auto b = std::dynamic_pointer_cast<ui::Button>(sub); b && b->tag() == tag && Driver::isVisible(*b))
                    return b;
                if (auto found = button(*sub))
                    return found;
            }
            return std::shared_ptr<ui::Button>();
        };
        auto target = button(*shownDialog->view());
        if (!target)
            return false;
        bool tapped = driver.tap(*target);
        // The half second gives the button's action and the dialog's closing time to run. A test
        // that needs the very moment after the tap has to tap the button itself.
        settle(0.5);
        return tapped;
    }
    std::shared_ptr<ProcessAlertVC> processAlert() const { return std::dynamic_pointer_cast<ProcessAlertVC>(dialog()); }
    std::shared_ptr<ExitAlertDialog> exitAlert() const { return std::dynamic_pointer_cast<ExitAlertDialog>(dialog()); }

    // Consent given once before; the analysis has ended on the photo.
    void openAnalysed(const gfx::Image& photo, EditorCameFrom from = EditorCameFrom::customGallery,
                      bool camera = false) {
        // The permission is set before the editor is made, so no consent stands in the way and the
        // analysis starts by itself.
        GlobalKeeper::shared().cloudPermission = true;
        open(photo, from, camera);
        // A failed ASSERT in a helper returns from the helper only; the test body carries on. When
        // many checks fail in a test, the first message is the one to read.
        ASSERT_TRUE(waitForState(State::analysisComplete));
        settle();
    }
    // The first filter applied and its result shown.
    void applyFirstFilter() {
        // Row 0 holds the None item, so the first real filter is in row 1.
        ASSERT_TRUE(tapFilter(1));
        ASSERT_TRUE(waitForState(State::resultImageDownloaded));
        settle();
    }
    void tapBack() {
        // The touch goes to the button inside the custom back view. The settle after it is long
        // enough for either outcome, an exit dialog appearing or the editor being popped.
        ASSERT_TRUE(driver.tap((*editor->customBackButton->actionButton)));
        settle();
    }
    std::shared_ptr<FilterItemCollectionViewCell> filterCell(int row) const {
        // Null when the list has no cell to give for the row or the cell is of another class,
        // which tapFilter turns into a plain false.
        return std::dynamic_pointer_cast<FilterItemCollectionViewCell>(
            editor->filterCollectionView->cellForItem(ui::IndexPath::forRow(row, 0)));
    }
    bool tapFilter(int row) {
        auto cell = filterCell(row);
        return cell && driver.tap(*cell);
    }
    std::vector<std::string> events() {
        // Events are flushed and the clock run until idle before the sink is read; without that,
        // an event just logged could be missing from the names.
        EventsModule::drain();
        driver.time().runUntilIdle();
        std::vector<std::string> names;
        for (auto& call : sink->of("event"))
            names.push_back(call.name);
        return names;
    }
    // Searches for the tip through the driver and not through the editor, so null means that no
    // tip is on display at all.
    std::shared_ptr<EditorTipView> tip() const { return driver.find<EditorTipView>(); }
    std::filesystem::path screenshots() const {
        // Only the presence of the variable counts, so setting it to an empty value also redirects
        // the pictures into the source tree. Without it they go to the test's own directory.
        return std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots"
                                                          : dir_ / "screenshots";
    }

    devserver::ImageProcessOptions serviceOptions;
    std::unique_ptr<devserver::Server> server;
    std::shared_ptr<ImageProcessService> service;
    std::shared_ptr<GraphQLNetwork> gateway;
    std::filesystem::path library;
    std::shared_ptr<ui::NavigationController> navigation;
    // Held by the fixture as well as by the navigation stack, so vm() still works after the editor
    // has been popped and tests can check what state it was left in.
    std::shared_ptr<EditorVC> editor;
    rx::AnyCancellable recorder;
    // Entries are in the order the states were recorded and pile up over the whole test. Clear the
    // list before a step whose states are to be looked up with find.
    std::vector<Shown> shown;
};

gfx::Point midpoint(const gfx::Rect& r) { return {r.midX(), r.midY()}; }

const Shown* find(const std::vector<Shown>& list, State state) {
    // The earliest matching entry wins. The pointer leads into the vector itself, so it must not
    // be used after the list has been cleared or the clock has moved on, since a new entry may
    // move the storage.
    for (const auto& s : list)
        if (s.state == state)
            return &s;
    return nullptr;
}

} // namespace

TEST_F(EditorScreenTest, ConsentOnceThenProgressFaceListsApplyCompareUndoAndRedo) {
    // The catalogue held back keeps the analysis on screen for its picture.
    server->addFault("GET", ImageProcessService::kCataloguePath, devserver::Fault::delayBy(std::chrono::seconds(2)));
    // No permission has been given here, unlike in openAnalysed, so the screen has to ask first.
    open(fixture("astronaut.png"));
    // The consent comes before any job.
    auto consent = processAlert();
    ASSERT_TRUE(consent);
    // The consent uses the same dialog class as the failure alerts. It is told apart by this flag
    // and by having no sub-state.
    EXPECT_TRUE(consent->cloudPermissionCheck);
    EXPECT_FALSE(consent->state);
    EXPECT_EQ(vm().processState.value(), State::initial);
    EXPECT_TRUE(Driver::isVisible(*editor->userInteractionBlockerView));
    EXPECT_FALSE(editor->saveButtonItem()->isEnabled);
    EXPECT_FALSE(editor->backButtonItem()->isEnabled);
    ASSERT_TRUE(answer(0));
    EXPECT_TRUE(core::UserDefaults::standard().boolValue("cloudPermission"));

    // The analysis: texts and percentages, back usable, save not, no cancel.
    ASSERT_TRUE(waitForState(State::analyzingPhoto));
    // The picture is taken 0.6 seconds into the state, well within the two seconds for which the
    // catalogue is held back.
    driver.advance(0.6);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshots() / "editor-analysis.png"));
    ASSERT_TRUE(waitForState(State::analysisComplete));
    struct Expected {
        State state;
        const char* text;
    };
    // Uploading and analysing share one text, so the state tells the entries apart, not the words.
    // The loop proves that each state was passed through and how it looked, but not the order,
    // because find searches the whole list each time.
    for (auto [state, text] : {Expected{State::preparingPhoto, "Preparing the photo..."},
                               Expected{State::uploadingPhoto, "Analyzing faces..."},
                               Expected{State::analyzingPhoto, "Analyzing faces..."},
                               Expected{State::analysisComplete, "Almost ready..."}}) {
        auto* s = find(shown, state);
        ASSERT_TRUE(s) << text;
        EXPECT_EQ(s->text, text);
        EXPECT_TRUE(s->overlay);
        EXPECT_TRUE(s->cancelHidden);
        EXPECT_FALSE(s->saveEnabled);
    }
    EXPECT_FALSE(Driver::isVisible(*editor->userInteractionBlockerView));
    settle();
    // The overlay is gone and the catalogue lists are filled.
    EXPECT_TRUE(editor->progressView->isHidden());
    EXPECT_TRUE(editor->saveButtonItem()->isEnabled);
    EXPECT_GT(editor->superCategoryCollectionView->numberOfItems(0), 0);
    // Two is the smallest count that leaves a filter to tap: None in row 0 and "grey" in row 1.
    ASSERT_GE(editor->filterCollectionView->numberOfItems(0), 2);
    EXPECT_EQ(vm().visibleFilterItemModels.value()[1]->id, "grey");

    // A filter: progress while it applies, then the result and its applied look.
    shown.clear();
    ASSERT_TRUE(tapFilter(1));
    ASSERT_TRUE(waitForState(State::resultImageDownloaded));
    // The entry is read to the end before the next settle, because further recordings could move
    // the list under this pointer.
    auto* applying = find(shown, State::effectApplyInProgress);
    ASSERT_TRUE(applying);
    EXPECT_EQ(applying->text, "Filter processing...");
    EXPECT_FALSE(applying->cancelHidden);
    // Checked before the clock moves on, while the bar still stands as the running filter left it.
    EXPECT_FALSE(editor->backButtonItem()->isEnabled);
    settle();
    EXPECT_TRUE(editor->progressView->isHidden());
    ASSERT_EQ(editor->selectedFilterCells, std::vector{ui::IndexPath::forRow(1, 0)});
    auto applied = filterCell(1);
    ASSERT_TRUE(applied);
    EXPECT_FALSE(applied->selectionStateImageView->isHidden());
    EXPECT_FALSE(applied->innerBorderView->isHidden());
    // A copy, not a reference, since undo and redo change the model's edited image and the later
    // checks compare against this first result.
    const auto result = vm().editedImage.value();
    ASSERT_TRUE(result);
    EXPECT_EQ(editor->imageHolderView->imageView->image(), ui::Image(*result));
    // The label counts the steps that can be undone, not the history entries. With one filter
    // applied the history holds two, the start and the result, as the size checks around undo and
    // redo below show.
    EXPECT_EQ((*editor->undoButton->countLabel).text(), std::optional<std::string>("1"));

    // The compare tip comes once, below its anchor.
    ASSERT_TRUE(tip());
    EXPECT_EQ(tip()->text(), "Press and hold to see original");
    EXPECT_EQ(tip()->arrowPosition(), EditorTipView::ArrowPosition::top);
    EXPECT_TRUE(GlobalKeeper::shared().isCompareTipShown);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshots() / "editor-screen.png"));

    // Press and hold: the original until the press ends; the tip goes.
    const auto photoCentre = midpoint(driver.frameInWindow(*editor->imageHolderView));
    driver.touch(ui::TouchPhase::began, photoCentre);
    // A hold of 0.3 seconds is enough for the press to count and for the original to be put on
    // screen.
    driver.advance(0.3);
    EXPECT_EQ(editor->imageHolderView->imageView->image(), ui::Image(vm().sourceImage));
    driver.touch(ui::TouchPhase::ended, photoCentre);
    // There is no settle between the end of the touch and this check, so the result has to come
    // back with the touch itself and not after a delay.
    EXPECT_EQ(editor->imageHolderView->imageView->image(), ui::Image(*result));
    settle();
    EXPECT_FALSE(tip());

    // Undo, then redo.
    ASSERT_TRUE(driver.tap((*editor->undoButton->actionButton)));
    settle(0.5);
    EXPECT_EQ(vm().history.size(), 1u);
    EXPECT_TRUE(editor->selectedFilterCells.empty());
    EXPECT_TRUE(filterCell(1)->selectionStateImageView->isHidden());
    // The two checks together show that the view left the filtered picture and that it follows the
    // model's edited image, not a copy of its own.
    EXPECT_NE(editor->imageHolderView->imageView->image(), ui::Image(*result));
    EXPECT_EQ(editor->imageHolderView->imageView->image(), ui::Image(*vm().editedImage.value()));
    EXPECT_TRUE(editor->redoButton->isEnabled());
    ASSERT_TRUE(driver.tap((*editor->redoButton->actionButton)));
    settle(0.5);
    EXPECT_EQ(vm().history.size(), 2u);
    EXPECT_EQ(editor->selectedFilterCells, std::vector{ui::IndexPath::forRow(1, 0)});
    EXPECT_FALSE(filterCell(1)->selectionStateImageView->isHidden());
    auto names = events();
    EXPECT_NE(std::find(names.begin(), names.end(), "editUndoRedoClick"), names.end());
}

TEST_F(EditorScreenTest, ThePhotoIsLeftOutOfScreenCapturesUnlessRecordingIsOff) {
    for (bool recording : {true, false}) {
        // Both flags are set before the editor opens, once with recording on and once with it off.
        GlobalKeeper::shared().uxCamEnabled = recording;
        GlobalKeeper::shared().cloudPermission = true;
        open(fixture("astronaut.png"));
        auto centre = midpoint(driver.frameInWindow(*editor->imageHolderView));
        // Rendering at scale 1 makes one point one pixel, so the centre in window coordinates can
        // be used directly as a bitmap position. The second rendering, with true, is the one a
        // screen capture would get.
        auto seen = driver.render(1).bitmap().colorAt(static_cast<int>(centre.x), static_cast<int>(centre.y));
        auto captured =
            driver.render(1, true).bitmap().colorAt(static_cast<int>(centre.x), static_cast<int>(centre.y));
        ASSERT_TRUE(seen && captured);
        // With recording on the two colours must differ, as the photo is left out of the capture;
        // with recording off they must be equal. Comparing the equality with !recording covers
        // both rounds in one line.
        EXPECT_EQ(*seen == *captured, !recording) << "recording " << recording;
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
    }
}

TEST_F(EditorScreenTest, TheParkedFaceChoicePanelIsDrawnOnceAndThenOnlyItsKeptShadowShows) {
    // Counts the drawings of the panel's body it lies in.
    struct Probe : ui::Layer {
        // Mutable because drawContents is const and still has to count.
        mutable int draws = 0;
        void drawContents(gfx::Canvas&, const ui::LayerState&, gfx::Appearance) const override { ++draws; }
    };
    openAnalysed(fixture("astronaut.png"));
    auto& panel = *editor->faceSelectionInfoView;
    const double bottom = driver.window()->bounds().maxY();
    // The test means something only while the panel lies wholly below the window, so its top edge
    // is compared with the window's bottom edge first.
    ASSERT_GT(driver.frameInWindow(panel).minY(), bottom) << "parked below the screen";
    auto probe = std::make_shared<Probe>();
    // The layer gets a real size of 10 by 10, so that there is an area to draw.
    probe->setFrame({10, 10, 10, 10});
    panel.layer()->addSublayer(probe);
    // Four frames are rendered and one drawing is expected: the first frame draws the panel's body
    // and the other three reuse what was kept.
    for (int i = 0; i < 4; ++i)
        driver.render(2);
    EXPECT_EQ(probe->draws, 1);
}

TEST_F(EditorScreenTest, OpeningTheEditorLoadsNoFontTheLaunchLoadedAhead) {
    // Pango keeps fonts per thread: this test's main thread has shown no text yet.
    loadEditorAhead();
    // Gives the loading ahead two seconds to finish before the count is taken; a font arriving
    // later would be charged to the editor.
    settle(2);
    // The counter already includes the launch, so the difference is what matters and not its
    // value.
    const std::size_t before = gfx::fontsLoaded();
    open(fixture("astronaut.png"));
    ASSERT_TRUE(processAlert()) << "the consent over the editor";
    // The frame is rendered before counting, so fonts needed only when the text is drawn are
    // counted too, including those of the consent dialog.
    driver.render();
    EXPECT_EQ(gfx::fontsLoaded() - before, 0u);
}

TEST_F(EditorScreenTest, DecliningConsentLeavesStoresNothingAndEndsTheLink) {
    // Set by hand so that the test can see the refusal clear it.
    DeeplinkRouter::shared().isDeeplinkActive = true;
    open(fixture("astronaut.png"));
    ASSERT_TRUE(processAlert());
    ASSERT_TRUE(answer(1));
    settle();
    EXPECT_EQ(navigation->topViewController()->className(), "RootVC");
    EXPECT_FALSE(core::UserDefaults::standard().boolValue("cloudPermission"));
    EXPECT_FALSE(GlobalKeeper::shared().cloudPermission);
    EXPECT_FALSE(DeeplinkRouter::shared().isDeeplinkActive);
    // The editor has been popped by now, but the fixture still owns it. The initial state shows
    // that no job was started in the meantime.
    EXPECT_EQ(vm().processState.value(), State::initial);
}

TEST_F(EditorScreenTest, ExitConfirmationsAskBeforeLeavingAndAnOutsideTapKeepsTheJob) {
    // A gallery photo with nothing applied leaves at once.
    openAnalysed(fixture("astronaut.png"));
    tapBack();
    EXPECT_EQ(navigation->topViewController()->className(), "RootVC");

    // With a result: "Discard changes?" first; the job is untouched until the answer.
    openAnalysed(fixture("astronaut.png"));
    applyFirstFilter();
    tapBack();
    ASSERT_TRUE(exitAlert());
    EXPECT_EQ(exitAlert()->state, ExitAlertDialog::Changes::exit_new);
    // Showing the question must not cancel anything yet, because the person may still stay. The
    // flag turns true only after the confirming answer further down.
    EXPECT_FALSE(vm().didCancelled);
    // A tap beside the dialog: it goes, the editor and its job stay.
    driver.tap(gfx::Point{20, 200});
    settle();
    EXPECT_FALSE(dialog());
    // Compared as the same object and not by class name, so a newly made editor would not pass.
    EXPECT_EQ(navigation->topViewController(), editor);
    EXPECT_FALSE(vm().didCancelled);
    // Asked again and confirmed: the job ends and the editor leaves.
    tapBack();
    ASSERT_TRUE(answer(0));
    settle();
    EXPECT_TRUE(vm().didCancelled);
    EXPECT_EQ(navigation->topViewController()->className(), "RootVC");
}

// A click 100 ms after the exit dialog's button reaches its control: the screen
// the answer leaves for takes it once it stands, whichever way the answer goes.
TEST_F(EditorScreenTest, AClickRightAfterTheExitDialogsButtonReachesItsControl) {
    for (int pressed : {0, 1}) {
        SCOPED_TRACE(pressed == 0 ? "leave" : "save photo");
        // A photo from the camera is asked about even with no filter applied, which gives the
        // dialog with its two ways out without waiting for a result.
        openAnalysed(fixture("astronaut.png"), EditorCameFrom::nativeGallery, true);
        tapBack();
        ASSERT_TRUE(exitAlert());
        ASSERT_EQ(exitAlert()->state, ExitAlertDialog::Changes::exit_camera);
        int clicks = 0;
        auto button = ui::View::make<ui::Button>(ui::ButtonType::custom);
        button->addTarget(ui::ControlEvent::touchUpInside, [&] { ++clicks; });
        // The button is taken from the dialog's stack by position and tapped directly. answer()
        // would let half a second pass, and this test is about what happens in that time.
        auto dialogButton = std::dynamic_pointer_cast<ui::Button>(
            std::dynamic_pointer_cast<ExitAlertVC>(dialog())->stackButtons->arrangedSubviews().at(pressed));
        ASSERT_TRUE(driver.tap(*dialogButton));
        // The screen coming is known once the answer has run.
        auto coming = navigation->topViewController();
        ASSERT_NE(coming, editor);
        // The probe button spans the full width from y 300 to 400, so the later tap at (40, 350)
        // falls in the middle of its height. It sits in the arriving screen's own view and moves
        // with it.
        button->setFrame({0, 300, coming->view()->bounds().width(), 100});
        coming->view()->addSubview(button);
        // Only 0.1 seconds pass between the dialog's button and the next click.
        driver.advance(0.1);
        driver.tap(gfx::Point{40, 350});
        settle();
        // Exactly one click is expected, so a click delivered twice fails as well as one that is
        // lost.
        EXPECT_EQ(clicks, 1) << "the click as " << coming->className() << " came was lost";
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
    }
}

TEST_F(EditorScreenTest, SavePhotoFromAnExitConfirmationKeepsTheJobForTheWayBack) {
    for (bool camera : {false, true}) {
        SCOPED_TRACE(camera ? "camera photo" : "unsaved changes");
        openAnalysed(fixture("astronaut.png"), EditorCameFrom::nativeGallery, camera);
        // A gallery photo needs a result before leaving raises a question, while the camera photo
        // is asked about as it is.
        if (!camera)
            applyFirstFilter();
        tapBack();
        ASSERT_TRUE(exitAlert());
        EXPECT_EQ(exitAlert()->state,
                  camera ? ExitAlertDialog::Changes::exit_camera : ExitAlertDialog::Changes::exit_new);
        ASSERT_TRUE(answer(1));
        settle();
        ASSERT_EQ(navigation->topViewController()->className(), "ShareFullVC");

        // Back in the editor, a filter applies through the live job, well
        // before any fallback polling or watchdog could step in.
        navigation->popViewController(false);
        settle();
        ASSERT_EQ(navigation->topViewController(), editor);
        shown.clear();
        // Row 2 and not row 1, so in the round with unsaved changes it is a different filter from
        // the one already applied.
        ASSERT_TRUE(tapFilter(2));
        // The wait looks in the freshly cleared list and not at the model's present state. In the
        // round with unsaved changes the first filter has already ended in this state, and
        // waitForState could accept that old value.
        EXPECT_TRUE(driver.time().runUntil([&] { return find(shown, State::resultImageDownloaded) != nullptr; }));
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
    }
}

TEST_F(EditorScreenTest, SaveAsksOnceWithoutFiltersAndThenOpensTheShareScreen) {
    openAnalysed(fixture("astronaut.png"));
    ASSERT_TRUE(driver.tap((*editor->saveButton->actionButton)));
    settle();
    ASSERT_TRUE(exitAlert());
    EXPECT_EQ(exitAlert()->state, ExitAlertDialog::Changes::apply_filter);
    // The answer closes the question and stays in the editor with no filter applied. The second
    // tap on save therefore meets the same conditions and still has to go straight through.
    ASSERT_TRUE(answer(0));
    EXPECT_EQ(navigation->topViewController(), editor);
    ASSERT_TRUE(driver.tap((*editor->saveButton->actionButton)));
    settle();
    EXPECT_FALSE(dialog());
    EXPECT_EQ(navigation->topViewController()->className(), "ShareFullVC");
}

TEST_F(EditorScreenTest, ProcessAlertsAnswerRetryOrGoBack) {
    openAnalysed(fixture("astronaut.png"));
    applyFirstFilter();

    // An apply that failed: the dialog over the overlay; "Go Back" puts the applied cell back.
    shown.clear();
    // The job's own answer is held back, so it cannot land on the failure the test stages.
    server->addFault("POST", ImageProcessService::kApplyPath, devserver::Fault::delayBy(std::chrono::seconds(30)));
    ASSERT_TRUE(tapFilter(2));
    // A tenth of a second lets the tap start its apply, so that the failure written next arrives
    // during a running job.
    settle(0.1);
    // Here and below, writing the sub-state by hand stages an outcome of the job, and the screen
    // answers as if the job had reported it.
    vm().vuvavi().subState = ContentSubState::NO_INTERNET_APPLY;
    settle();
    ASSERT_TRUE(processAlert());
    EXPECT_EQ(processAlert()->state, std::optional(ContentSubState::NO_INTERNET_APPLY));
    EXPECT_FALSE(editor->progressView->isHidden());
    ASSERT_TRUE(answer(1));
    EXPECT_TRUE(editor->progressView->isHidden());
    // Row 2 was tapped, but its filter was never applied, so the mark has to be back on row 1,
    // whose result is still the one on screen.
    EXPECT_EQ(editor->selectedFilterCells, std::vector{ui::IndexPath::forRow(1, 0)});

    // The request limit after the first analysis: overlay off, one button, the apply cancelled.
    vm().vuvavi().subState = ContentSubState::REQUEST_LIMIT;
    settle();
    ASSERT_TRUE(processAlert());
    EXPECT_TRUE(editor->progressView->isHidden());
    ASSERT_TRUE(answer(0));
    // Answering clears the sub-state as well as closing the dialog; left in place, it would still
    // describe a failure already dealt with.
    EXPECT_FALSE(vm().vuvavi().subState.value());
    EXPECT_EQ(navigation->topViewController(), editor);

    // A failed analysis: "Try Again" starts the job again a second later.
    vm().vuvavi().subState = ContentSubState::ANALYSIS_INCOMPLETE;
    settle();
    ASSERT_TRUE(processAlert());
    ASSERT_TRUE(answer(0));
    EXPECT_FALSE(vm().vuvavi().subState.value() == ContentSubState::ANALYSIS_INCOMPLETE);
    // answer() has already let half a second pass, so after this the clock stands 1.5 seconds past
    // the tap, beyond the one-second pause before the new start.
    settle(1.0);
    ASSERT_TRUE(waitForState(State::analysisComplete));
    // A state whose sub-state is gone shows nothing.
    vm().vuvavi().subState = std::nullopt;
    vm().processState = State::noInternet;
    settle();
    EXPECT_FALSE(dialog());
    // A failed result without a dialog of its own gets the general one.
    vm().vuvavi().subState = ContentSubState::PROCESS_INCOMPLETE;
    vm().processState = State::effectFailed;
    settle();
    ASSERT_TRUE(processAlert());
    // The dialog's sub-state differs from the PROCESS_INCOMPLETE set above: the effectFailed state
    // made the screen put the general one in its place.
    EXPECT_EQ(processAlert()->state, std::optional(ContentSubState::LAMBDA_APPLYING_INCOMPLETE));
    ASSERT_TRUE(answer(1));
    // "Go Back" from a failed analysis leaves without asking.
    vm().vuvavi().subState = ContentSubState::NO_INTERNET;
    settle();
    ASSERT_TRUE(answer(1));
    settle();
    EXPECT_EQ(navigation->topViewController()->className(), "RootVC");
}

TEST_F(EditorScreenTest, ANoFacePhotoFromTheLibraryIsRetakenThroughThePicker) {
    // The picture has to be in the library folder before the picker opens, as that folder is what
    // it lists. It is the portrait with one face, so the second attempt can succeed.
    std::filesystem::copy_file(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png",
                               library / "astronaut.png");
    GlobalKeeper::shared().cloudPermission = true;
    // Opened with open() because openAnalysed waits for analysisComplete, which a photo without a
    // face does not reach.
    open(fixture("coffee.png"), EditorCameFrom::nativeGallery);
    ASSERT_TRUE(waitForState(State::faceNotFound));
    settle();
    ASSERT_TRUE(processAlert());
    EXPECT_EQ(processAlert()->state, std::optional(ContentSubState::NO_FACE_FOUND));
    // The action offered follows from where the photo came from: the native gallery given to
    // open() leads back to the native picker.
    EXPECT_EQ(processAlert()->noFaceFoundAction, EditorVM::NoFaceAction::nativeGallery);
    ASSERT_TRUE(answer(0));
    auto picker = std::dynamic_pointer_cast<photos::ImagePickerController>(dialog());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->sourceType, photos::ImagePickerSourceType::photoLibrary);
    // Cancelling brings the question back.
    picker->cancel();
    settle(1.0);
    ASSERT_TRUE(processAlert());
    ASSERT_TRUE(answer(0));
    picker = std::dynamic_pointer_cast<photos::ImagePickerController>(dialog());
    ASSERT_TRUE(picker);
    // Makes sure there is a first entry before pick(0) asks for it.
    ASSERT_FALSE(picker->listedAssets().empty());
    picker->pick(0);
    // The picture is read off the main queue; the picker closes, then the job starts again.
    ASSERT_TRUE(waitFor([&] {
        // The clock is nudged on each try, because the reading ends on another queue while the
        // closing of the picker needs the manual clock. Both conditions must hold: the picker gone
        // and the old faceNotFound left behind, so that the next wait follows the new job.
        driver.advance(0.1);
        return !dialog() && vm().processState.value() != State::faceNotFound;
    }));
    ASSERT_TRUE(waitForState(State::analysisComplete));
    EXPECT_EQ(vm().faceDetails->size(), 1u);
}

TEST_F(EditorScreenTest, TheGenderSwitchRebuildsTheListsAndItsTipComesOnce) {
    // Marked active so that the test can see the gender switch end it.
    DeeplinkRouter::shared().isDeeplinkActive = true;
    openAnalysed(fixture("astronaut.png"));
    ASSERT_TRUE(Driver::isVisible(*editor->genderSelectionView));
    // The gender tip comes later than the lists do, so the screen gets another 1.5 seconds on top
    // of those in openAnalysed.
    settle(1.5);
    ASSERT_TRUE(tip());
    EXPECT_EQ(tip()->text(), "Switch menu gender");
    EXPECT_EQ(tip()->anchor(), editor->genderSelectionView);
    const auto before = vm().selectedGender.value();
    ASSERT_TRUE(driver.tap((*editor->genderSelectionView->actionButton)));
    settle();
    EXPECT_FALSE(tip());
    EXPECT_NE(vm().selectedGender.value(), before);
    EXPECT_EQ(editor->genderSelectionView->selectedGender(), vm().selectedGender.value());
    EXPECT_FALSE(DeeplinkRouter::shared().isDeeplinkActive);
    // The variants belonged to the old lists, so their panel must not stay open over the rebuilt
    // ones.
    EXPECT_TRUE(vm().isVariantsHolderViewHidden.value());
    EXPECT_GT(editor->superCategoryCollectionView->numberOfItems(0), 0);
    auto names = events();
    EXPECT_NE(std::find(names.begin(), names.end(), "editGenderChanged"), names.end());
}

TEST_F(EditorScreenTest, ListLayoutsFollowTheirItemCounts) {
    openAnalysed(fixture("astronaut.png"));
    auto& model = vm();
    const double width = ui::Screen::main().bounds().width();
    auto layoutOf = [](ui::CollectionView& list) {
        return std::dynamic_pointer_cast<ui::CollectionViewFlowLayout>(list.collectionViewLayout());
    };
    struct Case {
        std::size_t tabs;
        double itemWidth;
    };
    auto all = model.superCategoryItemModels.value();
    ASSERT_FALSE(all.empty());
    // Up to three tabs share the width evenly, while with five, three and a half fit, so the
    // fourth is seen cut off. On a screen 358 points wide that would be (358 - 16) / 3 = 114 for
    // three tabs and (358 - 8) / 3.5 = 100 for five.
    for (auto [tabs, itemWidth] : {Case{3, (width - 16) / 3}, Case{5, (width - 8) / 3.5}}) {
        std::vector<std::shared_ptr<SuperCategoryCellVM>> list;
        // The list is filled by going round the existing tabs, so the wanted count does not depend
        // on how many the catalogue has. The remainder needs at least one tab, which the check
        // above makes sure of.
        for (std::size_t i = 0; i < tabs; ++i)
            list.push_back(all[i % all.size()]);
        model.superCategoryItemModels = list;
        settle(0.1);
        // Called after the short settle, when the list has taken in its new items, since the
        // layout depends on their number.
        editor->updateCollectionLayouts();
        auto layout = layoutOf(*editor->superCategoryCollectionView);
        ASSERT_TRUE(layout);
        EXPECT_DOUBLE_EQ(layout->itemSize.width, itemWidth);
        EXPECT_EQ(layout->itemSize.height, 40);
    }
    // One filter (the None item) stays at the leading edge.
    model.visibleFilterItemModels = std::vector{model.visibleFilterItemModels.value().front()};
    settle(0.1);
    editor->updateCollectionLayouts();
    auto filters = layoutOf(*editor->filterCollectionView);
    // The right inset takes up all but 72 points of the list, which leaves room for the single
    // item at the left. A list 390 points wide would get an inset of 318.
    EXPECT_DOUBLE_EQ(filters->sectionInset.right, editor->filterCollectionView->bounds().width() - 72);
    // Five variants make the strip 210 points high.
    std::vector<std::shared_ptr<VariantCellVM>> variants;
    for (int i = 5; i > 0; --i)
        variants.push_back(std::make_shared<VariantCellVM>(std::to_string(i), "v" + std::to_string(i)));
    model.visibleVariantItemModels = variants;
    settle(0.1);
    // Each variant takes 42 points: five make 210 here, and the two variants of sepia make 84 in
    // the test that follows.
    EXPECT_EQ(editor->variantCVHeightConstraint->constant(), 210);
}


TEST_F(EditorScreenTest, TabsRowsAndVariantsAreChosenFromTheLists) {
    openAnalysed(fixture("astronaut.png"));
    // Sepia comes in two variants: after its result the variants panel opens.
    ASSERT_EQ(vm().visibleFilterItemModels.value()[2]->id, "sepia");
    ASSERT_TRUE(tapFilter(2));
    ASSERT_TRUE(waitForState(State::resultImageDownloaded));
    settle();
    ASSERT_EQ(editor->variantCollectionView->numberOfItems(0), 2);
    EXPECT_EQ(editor->variantCVHeightConstraint->constant(), 84);
    EXPECT_TRUE(editor->isVariantsViewShown);
    EXPECT_TRUE(Driver::isVisible(*editor->variantsHolderStackView));
    // Closed by the person: only the button stays, until it is tapped.
    ASSERT_TRUE(driver.tap(*editor->variantsHideButton));
    settle();
    EXPECT_TRUE(editor->variantsHolderStackView->isHidden());
    EXPECT_TRUE(Driver::isVisible(*editor->variantsButton));
    ASSERT_TRUE(driver.tap(*editor->variantsButton->actionButton));
    settle();
    EXPECT_TRUE(Driver::isVisible(*editor->variantsHolderStackView));
    EXPECT_TRUE(editor->variantsButton->isHidden());
    // The other variant: the earlier one is kept as pending until the result.
    const int other = vm().selectedVariantIndex == 0 ? 1 : 0;
    auto variant = editor->variantCollectionView->cellForItem(ui::IndexPath::forRow(other, 0));
    ASSERT_TRUE(variant);
    ASSERT_TRUE(driver.tap(*variant));
    // Checked straight after the tap, before the clock moves, because the pending path is dropped
    // again once the result has arrived.
    EXPECT_TRUE(editor->previousVariantPath);
    ASSERT_TRUE(waitForState(State::resultImageDownloaded));
    settle();
    EXPECT_FALSE(editor->previousVariantPath);
    EXPECT_EQ(vm().selectedVariantIndex, other);

    // Another row, then another tab: the lists follow and keep no selection.
    auto row = editor->subcategoryCollectionView->cellForItem(ui::IndexPath::forRow(1, 0));
    ASSERT_TRUE(row);
    ASSERT_TRUE(driver.tap(*row));
    settle();
    EXPECT_EQ(vm().selectedSubcategoryIndex, 1);
    EXPECT_EQ(vm().visibleFilterItemModels.value()[1]->id, "warm");
    // The applied sepia belongs to row 0 of this tab, so nothing in the new row may be marked.
    EXPECT_TRUE(editor->selectedFilterCells.empty());
    auto tab = editor->superCategoryCollectionView->cellForItem(ui::IndexPath::forRow(1, 0));
    ASSERT_TRUE(tab);
    ASSERT_TRUE(driver.tap(*tab));
    settle();
    EXPECT_EQ(vm().selectedSuperCategoryIndex, 1);
    EXPECT_TRUE(tab->isSelected());
    // Back on the first tab and its first row, the applied filter is marked again.
    auto first = editor->superCategoryCollectionView->cellForItem(ui::IndexPath::forRow(0, 0));
    ASSERT_TRUE(driver.tap(*first));
    settle();
    EXPECT_EQ(vm().selectedSubcategoryIndex, 1) << "the tab remembers its row";
    ASSERT_TRUE(driver.tap(*editor->subcategoryCollectionView->cellForItem(ui::IndexPath::forRow(0, 0))));
    settle();
    // The selection is worked out again from the applied filter each time a list is shown, which
    // puts the mark back on row 2 without a tap.
    EXPECT_EQ(editor->selectedFilterCells, std::vector{ui::IndexPath::forRow(2, 0)});
}

// The stacked row marks every filter while several may be on: the applied one
// with the selected mark, the others with the empty one.
TEST_F(EditorScreenTest, TheStackedLightRowMarksAppliedAndOpenFilters) {
    // Both marks are checked to exist and to differ first. The mark helper below returns an empty
    // image for a missing or hidden mark, so comparing it with pictures that were empty themselves
    // would pass without proving anything.
    const auto selectedMark = ui::Image::named("editor-selected-filter");
    const auto emptyMark = ui::Image::named("editor-filter-selection-empty");
    ASSERT_TRUE(selectedMark && !selectedMark->empty());
    ASSERT_TRUE(emptyMark && !emptyMark->empty());
    EXPECT_NE(*selectedMark, *emptyMark);

    openAnalysed(fixture("astronaut.png"));
    auto light = editor->subcategoryCollectionView->cellForItem(ui::IndexPath::forRow(2, 0));
    ASSERT_TRUE(light);
    ASSERT_TRUE(driver.tap(*light));
    settle();
    ASSERT_EQ(vm().visibleFilterItemModels.value().at(2)->id, "dark");
    // Several filters at once are possible only after this switch is on; the empty marks asserted
    // below belong to that mode.
    ASSERT_TRUE(driver.tap(*editor->multiselectButton->actionButton));
    settle();
    ASSERT_TRUE(vm().isMultiselectEnabledForSubcategory.value());
    ASSERT_TRUE(tapFilter(2));
    ASSERT_TRUE(waitForState(State::resultImageDownloaded));
    settle();

    auto mark = [&](int row) -> ui::Image {
        auto cell = filterCell(row);
        if (!cell || !Driver::isVisible(*cell->selectionStateImageView))
            return {};
        return cell->selectionStateImageView->image();
    };
    EXPECT_EQ(mark(2), *selectedMark) << "Dark is on";
    EXPECT_EQ(mark(1), *emptyMark) << "Bright may be added";
    EXPECT_FALSE(Driver::isVisible(*filterCell(0)->selectionStateImageView)) << "None has no mark";
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshots() / "editor-stacked-row.png"));
}

// Every row's None cell shows a picture: the row's none icon, or, when the icon
// cannot be had, the not-loaded picture on its background; never an empty square.
TEST_F(EditorScreenTest, EveryRowsNoneCellShowsAPicture) {
    openAnalysed(fixture("astronaut.png"));
    auto shows = [&](const std::shared_ptr<FilterItemCollectionViewCell>& cell) {
        // The icon arrives over the network, so the clock is run until the cell has a picture. A
        // null cell gives false at once.
        return cell && driver.time().runUntil([&] { return !cell->iconImageView->image().empty(); });
    };
    const int rows = editor->subcategoryCollectionView->numberOfItems(0);
    ASSERT_GE(rows, 3);
    for (int row = 0; row < rows; ++row) {
        auto rowCell = editor->subcategoryCollectionView->cellForItem(ui::IndexPath::forRow(row, 0));
        ASSERT_TRUE(rowCell) << row;
        ASSERT_TRUE(driver.tap(*rowCell)) << row;
        settle();
        ASSERT_EQ(vm().visibleFilterItemModels.value().at(0)->type, FilterType::none) << row;
        EXPECT_TRUE(shows(filterCell(0))) << "the None cell of row " << row << " is empty";
        // One row is enough for the picture; the loop itself checks every row's cell.
        if (row == 1)
            EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshots() / "editor-none-icon.png"));
    }

    // The path names an icon the server does not have, so the download fails and the cell must
    // fall back. The cell is built outside any list, which is why its frame is set and configure
    // is called by hand.
    auto missing = std::make_shared<FilterCellVM>("icons/female/missing.png", Gender::Female, server->url("/pictora/"));
    auto cell = ui::View::make<FilterItemCollectionViewCell>();
    cell->setFrame({0, 0, 80, 110});
    cell->viewModel = missing;
    cell->configure();
    EXPECT_TRUE(shows(cell)) << "no not-loaded picture";
    EXPECT_NE(cell->iconImageView->backgroundColor(), std::nullopt);
}

namespace {
// People side by side: the astronaut `count` times.
gfx::Image astronauts(int count) {
    // The picture is first turned upright and brought to a known layout of four bytes per pixel,
    // so that whole rows can be copied as bytes.
    auto one = gfx::upright(fixture("astronaut.png")).bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    gfx::Bitmap all(one.width() * count, one.height(), gfx::PixelLayout::rgba8PremultipliedLast);
    // Row by row, each copy starts where the previous one ended: with a picture 100 pixels wide
    // the second begins at byte 400, which is pixel 100. This holds only while a row has no
    // padding after its pixels.
    for (int y = 0; y < one.height(); ++y)
        for (int i = 0; i < count; ++i)
            std::memcpy(all.row(y) + i * one.rowBytes(), one.row(y), one.rowBytes());
    return gfx::Image(std::move(all));
}
// The portrait in the middle of a grey canvas twice as tall as wide.
gfx::Image tallPortrait() {
    auto one = gfx::upright(fixture("astronaut.png")).bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    gfx::Bitmap all(one.width(), one.height() * 2, gfx::PixelLayout::rgba8PremultipliedLast);
    for (int y = 0; y < all.height(); ++y)
        std::memset(all.row(y), 150, all.rowBytes());
    // Starting at half the portrait's height leaves equal bands above and below. A portrait 100
    // rows high fills rows 50 to 149 of the 200.
    for (int y = 0; y < one.height(); ++y)
        std::memcpy(all.row(y + one.height() / 2), one.row(y), one.rowBytes());
    return gfx::Image(std::move(all));
}

// `size` as large as fits in `frame`, centred in it.
gfx::Rect aspectFit(gfx::Size size, const gfx::Rect& frame) {
    // The smaller of the two ratios is taken, so neither side sticks out. A size of 200 by 100 in
    // a frame of 100 by 100 at the origin gives 0.5, hence 100 by 50 placed at y 25. The size must
    // not be zero, because it is the divisor.
    const double s = std::min(frame.width() / size.width, frame.height() / size.height);
    return {frame.midX() - size.width * s / 2, frame.midY() - size.height * s / 2, size.width * s, size.height * s};
}
} // namespace

TEST_F(EditorScreenTest, TheWholePhotoIsShownFittedAndCentredInThePhotoArea) {
    struct Case {
        const char* name;
        gfx::Image photo;
    };
    const Case cases[] = {
        {"square", gfx::resampled(fixture("astronaut.png"), 1400, 1400)},
        {"twice as wide", astronauts(2)},
        {"twice as tall", tallPortrait()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openAnalysed(c.photo);
        settle();
        const auto& imageView = *editor->imageHolderView->imageView;
        const gfx::Rect area = driver.frameInWindow(*editor->topmostImageHolderView);
        // Two fits are compared: the photo within the image view as laid out, and the photo within
        // the whole photo area. They agree only if the image view itself neither shrinks nor
        // shifts the picture. Inside the loop this name hides the fixture's list of recorded
        // states.
        const gfx::Rect shown = aspectFit(vm().sourceImage.size(), driver.frameInWindow(imageView));
        const gfx::Rect wanted = aspectFit(vm().sourceImage.size(), area);
        EXPECT_NEAR(shown.minX(), wanted.minX(), 0.5);
        EXPECT_NEAR(shown.minY(), wanted.minY(), 0.5);
        EXPECT_NEAR(shown.width(), wanted.width(), 0.5);
        EXPECT_NEAR(shown.height(), wanted.height(), 0.5);
        // The face boxes' geometry agrees with what is shown.
        ASSERT_TRUE(editor->imageHolderView->imagePosition);
        // Converting to a null view gives window coordinates, the same space as the wanted
        // rectangle.
        const gfx::Rect position = editor->imageHolderView->holderView->convert(*editor->imageHolderView->imagePosition, nullptr);
        EXPECT_NEAR(position.minY(), wanted.minY(), 0.5);
        EXPECT_NEAR(position.height(), wanted.height(), 0.5);
        driver.window()->setRootViewController(nullptr);
        // The editor is let go completely between the cases, recorder included, so that nothing of
        // one photo's layout carries over to the next.
        navigation.reset();
        editor.reset();
        recorder = {};
        driver.runUntilIdle();
    }
}

TEST_F(EditorScreenTest, TwoFacesShowTheirBoxesAndTheChosenFaceOpensTheCatalogue) {
    openAnalysed(astronauts(2));
    ASSERT_EQ(vm().faceRects.size(), 2u);
    const auto& boxes = editor->imageHolderView->faceSelectionView->subviews();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(Driver::isVisible(*boxes[1]));
    // A constant of 0 brings the face choice panel into view; -200, checked after continuing,
    // parks it below the screen again.
    EXPECT_EQ(editor->faceSelectionBottomConstraint->constant(), 0);
    EXPECT_TRUE(editor->selectFacesButton->isSelected());
    EXPECT_EQ(editor->faceSelectionInfoLabel->text(), std::optional<std::string>("Select a face to continue."));
    // The other face, then continue: the panel goes and the catalogue comes.
    const int other = vm().tempFaceIndex == 0 ? 1 : 0;
    ASSERT_TRUE(driver.tap(*boxes[static_cast<std::size_t>(other)]));
    settle(0.2);
    // A tap on a box changes only the provisional index. The selected index, which decides the
    // face to work on, takes it over when continue is tapped.
    EXPECT_EQ(vm().tempFaceIndex, other);
    EXPECT_EQ(boxes[static_cast<std::size_t>(other)]->alpha(), 1.0);
    ASSERT_TRUE(driver.tap(*editor->faceSelectionContinueButton));
    settle();
    EXPECT_EQ(vm().selectedFaceIndex, other);
    EXPECT_EQ(editor->faceSelectionBottomConstraint->constant(), -200);
    EXPECT_TRUE(editor->imageHolderView->faceSelectionView->isHidden());
    EXPECT_EQ(editor->bottomContentViewBottomConstraint->constant(), 0);
    EXPECT_GT(editor->filterCollectionView->numberOfItems(0), 1);
}

// Of two faces, the first comes without a box.
class EditorFaceWithoutBoxTest : public EditorScreenTest {
protected:
    void SetUp() override {
        // Set before the base SetUp, which hands the options to the service; set afterwards it
        // would come too late.
        serviceOptions.facesWithoutBox = {0};
        EditorScreenTest::SetUp();
    }
    // Where face `index` shows in the window, from the photo's own fitted geometry.
    gfx::Rect faceInWindow(std::size_t index) {
        // The face asked for must have a box, as the optional is read without a check. In this
        // fixture that is face 1, not face 0.
        const auto& box = *(*vm().faceDetails)[index].bounding_box;
        const auto& imageView = *editor->imageHolderView->imageView;
        const gfx::Size photo = vm().sourceImage.size();
        const gfx::Rect bounds = imageView.bounds();
        const double s = std::min(bounds.width() / photo.width, bounds.height() / photo.height);
        const gfx::Point origin{bounds.minX() + (bounds.width() - photo.width * s) / 2,
                                bounds.minY() + (bounds.height() - photo.height * s) / 2};
        // The box is given in fractions of the photo, so it is multiplied by the photo's size and
        // the scale, then moved by the fitted origin. For a photo of 200 by 100 in bounds of 100
        // by 100, the scale is 0.5 and the origin (0, 25); a box at left 0.5, top 0.2, width 0.25,
        // height 0.4 becomes x 50, y 35, 25 by 20. The conversion to the window then adds the zoom
        // and scroll.
        return imageView.convert(gfx::Rect{origin.x + box.left * photo.width * s, origin.y + box.top * photo.height * s,
                                           box.width * photo.width * s, box.height * photo.height * s},
                                 nullptr);
    }
};

TEST_F(EditorFaceWithoutBoxTest, TheBoxSitsOnItsFaceAtEveryZoomAndCarriesTheFacesIndex) {
    openAnalysed(astronauts(2));
    ASSERT_EQ(vm().faceDetails->size(), 2u);
    // Two faces but one rectangle: from here on, a position among the rectangles and a face's
    // index are different numbers, which is what this test is about.
    ASSERT_EQ(vm().faceRects.size(), 1u);
    const auto& boxes = editor->imageHolderView->faceSelectionView->subviews();
    ASSERT_EQ(boxes.size(), 1u);
    const auto box = boxes.front();
    EXPECT_EQ(box->tag(), 1) << "the box carries its face's index, not its rectangle's";
    // Face 1 is the provisional choice from the start, as face 0 has no box that could be tapped.
    EXPECT_EQ(vm().tempFaceIndex, 1);

    auto expectOnFace = [&](const char* when) {
        const gfx::Rect shown = driver.frameInWindow(*box);
        const gfx::Rect expected = faceInWindow(1);
        EXPECT_NEAR(shown.minX(), expected.minX(), 1.5) << when;
        EXPECT_NEAR(shown.minY(), expected.minY(), 1.5) << when;
        EXPECT_NEAR(shown.width(), expected.width(), 1.5) << when;
        EXPECT_NEAR(shown.height(), expected.height(), 1.5) << when;
    };
    expectOnFace("as opened");
    // A person taps the face itself; the box dims on a tap elsewhere on the photo.
    vm().tempFaceIndex = 0;
    driver.tap(midpoint(faceInWindow(1)));
    settle(0.2);
    EXPECT_EQ(vm().tempFaceIndex, 1);
    EXPECT_DOUBLE_EQ(box->alpha(), 1.0);

    // Zoomed in about a point off the centre, the box stays on the face.
    const gfx::Rect area = driver.frameInWindow(*editor->imageHolderView);
    // The fingers go from 60 to 130 points apart, a ratio of about 2.2, around a point 40 right of
    // and 30 above the centre. An error in the offset, which a pinch at the very centre could
    // hide, shows up this way.
    driver.pinch({area.midX() + 40, area.midY() - 30}, 60, 130);
    settle(0.5);
    ASSERT_GT(editor->imageHolderView->scrollView->zoomScale(), 1.5);
    expectOnFace("zoomed");
    vm().tempFaceIndex = 0;
    driver.tap(midpoint(faceInWindow(1)));
    settle(0.2);
    EXPECT_EQ(vm().tempFaceIndex, 1);

    // The chosen face is the one that gets the filters.
    ASSERT_TRUE(driver.tap(*editor->faceSelectionContinueButton));
    settle();
    // The index carried through to the end is the face's own. Taking the position of the only box
    // instead would have given 0.
    EXPECT_EQ(vm().selectedFaceIndex, 1);
}
