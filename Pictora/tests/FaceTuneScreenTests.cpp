// The reshape screen driven headless over the real face-mesh library: the
// portrait opens for editing, every tool of every category bends the face,
// compare, undo and redo, save to the share screen, and a two-face photo whose
// second face is picked and edited.

#include "ScreenSupport.hpp"
#include "dispatch/QueueGate.hpp"

#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Editor/Dialogs/ExitAlertVC.hpp"
#include "Pictora/Editor/Dialogs/ProcessAlertVC.hpp"
#include "Pictora/FaceTune/ReshapeVC.hpp"
#include "Pictora/FaceTune/SceneHostView.hpp"
#include "Pictora/Share/ShareFullVC.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Views/ScrollableView.hpp"
#include "Sculptmesh/Manager/FaceDeformManager.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/Slider.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/VisualEffectView.hpp"
#include "ui/Storyboard.hpp"
#include "vision/FaceDetector.hpp"
#include "vision/testing/ModelLoadEvents.hpp"

#include <cstdlib>
#include <cstring>
#include "ThemedScreenshots.hpp"

using namespace Pictora;
using Sculptmesh::DeformTool;

namespace {

// Stands under the reshape screen in open(), so a pop has a screen to return to, and serves as a
// bare host in the last test.
class HomeVC : public ui::ViewController {
public:
    // Code that asks for the class name gets the dashboard's, not this type's own.
    std::string className() const override { return "DashboardVC"; }
};

// The portrait's upper part around the face, enlarged so the face is wider
// than the finder's 200 pixels and a fifth of the picture, as a selfie is.
gfx::Image portrait(int side = 900) {
    auto image = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    EXPECT_TRUE(image);
    // The crop is taken after the picture is turned upright, because its numbers are upright
    // coordinates: columns 72 to 381 and rows 0 to 309. A square cut scaled to a square keeps the
    // face's proportions; at side 900 it grows about 2.9 times.
    auto head = gfx::croppedPixels(gfx::upright(*image), {72, 0, 310, 310});
    EXPECT_TRUE(head);
    return gfx::resampled(*head, side, side);
}

// Two copies of the portrait side by side, the right one mirrored so the
// faces differ.
gfx::Image twoFaces() {
    // A fixed layout of four bytes per pixel makes the byte offsets below hold, whatever layout
    // the decoded picture had.
    const gfx::Bitmap one = portrait(800).bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    gfx::Bitmap both(one.width() * 2, one.height(), gfx::PixelLayout::rgba8PremultipliedLast);
    for (int y = 0; y < one.height(); ++y) {
        // Copied row by row through row(), so the two bitmaps may differ in row stride.
        std::memcpy(both.row(y), one.row(y), static_cast<std::size_t>(one.width()) * 4);
        // Fills the right half backwards. With a width of 800, x = 0 writes column 800 from source
        // column 799, and x = 799 writes column 1599 from source column 0.
        for (int x = 0; x < one.width(); ++x)
            std::memcpy(both.row(y) + static_cast<std::size_t>(one.width() + x) * 4,
                        one.row(y) + static_cast<std::size_t>(one.width() - 1 - x) * 4, 4);
    }
    return gfx::Image(std::move(both));
}

// Mean channel difference inside a rectangle of two same-sized pictures.
double meanDifference(const gfx::Image& a, const gfx::Image& b, const gfx::Rect& area) {
    // Both pictures go to one layout first, so the same byte offset means the same channel in
    // either.
    const gfx::Bitmap x = a.bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    const gfx::Bitmap y = b.bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    // 255 is the largest mean that 8-bit channels can give, so pictures of different sizes count
    // as entirely different and any check for likeness fails.
    if (x.width() != y.width() || x.height() != y.height())
        return 255;
    double sum = 0;
    std::size_t n = 0;
    // The rectangle is cut to whole pixels inside the picture, with its far edges left out. Alpha
    // is skipped: c runs over the three colour channels, and n counts channels, not pixels.
    for (int row = std::max(0, int(area.minY())); row < std::min(x.height(), int(area.maxY())); ++row)
        for (int col = std::max(0, int(area.minX())); col < std::min(x.width(), int(area.maxX())); ++col)
            for (int c = 0; c < 3; ++c, ++n)
                sum += std::abs(int(x.row(row)[col * 4 + c]) - int(y.row(row)[col * 4 + c]));
    // A rectangle wholly outside the picture leaves n at 0; the result is then 0 instead of a
    // division by zero.
    return n ? sum / double(n) : 0;
}

// Ties the screen tests to a private photo folder and data folder and adds the user's gestures as
// helpers. A test calls open(), waits with until(), acts through slide(), tapItem() or press(),
// and then reads the screen, its view model or the recorded events.
class FaceTuneScreenTest : public screentest::ScreenTest {
protected:
    // Runs once before the first test of the suite, so the wait for the models is not repeated in
    // the tests. A failed load fails the suite here.
    static void SetUpTestSuite() { ASSERT_TRUE(vision::preloadModels().has_value()); }

    void SetUp() override {
        ScreenTest::SetUp();
        // The old value is kept so that TearDown can put it back; the optional stays empty if the
        // variable was not set, which differs from being set to an empty string.
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            savedDataHome_ = old;
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        library = dir_ / "Pictures";
        std::filesystem::create_directories(library);
        // The reset comes before setFolder(), since a folder given to the old shared library would
        // go away with it.
        photos::PhotoLibrary::resetShared();
        photos::PhotoLibrary::shared().setFolder(library);
        // Records the photo permission as already granted, stored as the integer value of the
        // status, so saving in a test does not depend on a permission answer.
        core::UserDefaults::standard().set("photos.authorization.readWrite",
                                           core::PlistValue(static_cast<std::int64_t>(photos::AuthorizationStatus::authorized)));
        // The tool manager is shared by the whole process; it is reset here and again in TearDown
        // so that no tool state passes from one test to the next.
        TuneToolManager::resetShared();
        registerShareStoryboard();
        registerDialogStoryboards();
        registerReshapeStoryboard();
    }
    void TearDown() override {
        // Work still queued runs first, while the storyboards and shared objects it may use are in
        // place. The storyboards are then unregistered in the reverse of their registration order.
        driver.runUntilIdle();
        unregisterReshapeStoryboard();
        unregisterDialogStoryboards();
        unregisterShareStoryboard();
        ScreenTest::TearDown();
        photos::PhotoLibrary::resetShared();
        TuneToolManager::resetShared();
        // A variable that was unset before the test is removed again, not left behind as an empty
        // string.
        savedDataHome_ ? setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    }

    // Time moves on the test's clock while detection works on other threads.
    // Detection under the sanitizers takes a while: up to about a minute.
    bool until(const std::function<bool()>& done, int steps = 2000) {
        // With the default 2000 steps the test clock moves up to 100 seconds, while the
        // 30-millisecond waits add up to at most 60 seconds.
        for (int step = 0; step < steps && !done(); ++step) {
            driver.advance(0.05);
            // Gives the other threads time to deliver their results, and returns early once the
            // condition holds.
            driver.time().runUntil(done, std::chrono::milliseconds(30));
        }
        // Asked once more, so a condition that came true during the last step still counts.
        return done();
    }

    // Puts the screen on a fresh navigation stack and returns it without waiting for detection.
    // Callers must wait with until() before they touch the tools.
    std::shared_ptr<ReshapeVC> open(const gfx::Image& photo) {
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<HomeVC>());
        driver.show(navigation);
        auto screen = std::dynamic_pointer_cast<ReshapeVC>(ui::Storyboard::instantiate("ReshapeVC", "ReshapeVC"));
        EXPECT_TRUE(screen);
        // The photo is set before the push, so it is in place by the time the screen's view loads
        // and appears.
        screen->image = photo;
        navigation->pushViewController(screen, false);
        driver.settle();
        return screen;
    }
    // True once a face is loaded and the tools are fully faded in; an alpha below 1 means the fade
    // is still running. It also settles the driver, so polling it moves the layout on.
    bool editing(ReshapeVC& screen) {
        driver.settle();
        return screen.hasFace() && ui::testing::Driver::isVisible(*screen.toolContainer) &&
               screen.toolContainer->alpha() == 1;
    }
    void settle() {
        // 0.3 seconds lets short animations and timers come due; the work they release is run
        // next, and the layout is settled last.
        driver.advance(0.3);
        driver.runUntilIdle();
        driver.settle();
    }

    // A drag of the slider's thumb from where it is to `value`.
    void slide(ReshapeVC& screen, float value) {
        auto& slider = *screen.slider;
        const gfx::Rect frame = driver.frameInWindow(slider);
        // Turns a value into the x of the thumb's centre, which travels between points 14 in from
        // either end. On a slider 228 wide that runs from 0 to 100, the value 60 lies at 14 + 0.6
        // * 200 = 134 from the left edge.
        auto x = [&](float v) {
            return frame.minX() + 14 + (v - slider.minimumValue()) / (slider.maximumValue() - slider.minimumValue()) *
                                           (frame.width() - 28);
        };
        // Read before the first touch, because the drag itself changes the slider's value and the
        // touch has to land on the thumb.
        const float from = slider.value();
        driver.touch(ui::TouchPhase::began, {x(from), frame.midY()});
        // A stop halfway makes this a drag with intermediate values, so tests can check that the
        // whole gesture counts as one undo step.
        driver.touch(ui::TouchPhase::moved, {x((from + value) / 2), frame.midY()});
        driver.touch(ui::TouchPhase::moved, {x(value), frame.midY()});
        driver.touch(ui::TouchPhase::ended, {x(value), frame.midY()});
        settle();
    }
    bool tapItem(ui::CollectionView& list, int item) {
        driver.settle();
        // The list hands out a cell just for an item it currently shows. Without one the result is
        // false, which the callers assert on.
        auto cell = list.cellForItem(ui::IndexPath::forItem(item, 0));
        if (!cell)
            return false;
        // The tap's result is kept before settling, as the tap may change the list the cell
        // belongs to.
        const bool tapped = driver.tap(*cell);
        settle();
        return tapped;
    }
    std::vector<shelltest::Call> events(EventName event) {
        const std::string name(analyticsName(event));
        // Pending events are pushed out and delivered before the sink is read. The result covers
        // everything recorded so far in the test, not just what came since the last call, so
        // counts grow as a test goes on.
        EventsModule::drain();
        driver.time().runUntilIdle();
        std::vector<shelltest::Call> out;
        for (auto& call : sink->of("event"))
            if (call.name == name)
                out.push_back(call);
        return out;
    }
    // Presses the dialog's button with the tag, as the user does.
    template <class Dialog> bool press(Dialog& dialog, int tag) {
        settle(); // the dialog fades in first
        // Other views in the stack and buttons with other tags are passed over. False means that
        // no button has the tag or that the tap did not land. In the exit dialog tag 0 confirms
        // and tag 1 stays.
        for (const auto& view : dialog.stackButtons->arrangedSubviews())
            if (auto button = std::dynamic_pointer_cast<ui::Button>(view); button && button->tag() == tag) {
                const bool tapped = driver.tap(*button);
                settle();
                return tapped;
            }
        return false;
    }
    std::filesystem::path screenshot(const std::string& name) {
        // The variable's presence is what counts, even with an empty value: with it the pictures
        // go to the source tree's docs folder, otherwise to the test's own folder.
        return (std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots"
                                                         : dir_) /
               name;
    }

    std::filesystem::path library;
    // Set by open(). It owns the stack the screen sits on, so tests can ask which screen is on top
    // after a save or a step back.
    std::shared_ptr<ui::NavigationController> navigation;

private:
    // Empty when XDG_DATA_HOME was not set before the test.
    std::optional<std::string> savedDataHome_;
};

} // namespace

// One long session whose parts build on each other: the edits leave jawSize as the last tool
// changed, undo and redo act on that drag, and the saved picture is compared with the one taken
// after the edits. Reordering the parts breaks the later checks.
TEST_F(FaceTuneScreenTest, ThePortraitIsReshapedToolByToolComparedUndoneAndSavedToTheShareScreen) {
    // The dark theme, saved by an earlier launch.
    ThemeChanger::shared().setWindowSource([this] { return driver.window(); });
    // The theme is stored first, then applied, and both happen before open(), so the screen is
    // built in dark colours.
    GlobalKeeper::shared().currentTheme = "DARK";
    ThemeChanger::shared().applySavedTheme();
    auto screen = open(portrait());
    ASSERT_TRUE(until([&] { return editing(*screen); })) << screen->viewModel()->faceRects.size() << " "
        << (screen->deformManager ? screen->deformManager->numberOfFaces() : -1) << " " << screen->toolContainer->isHidden()
        << " " << screen->toolContainer->alpha() << " " << (screen->presentedViewController() != nullptr) << " "
        << ui::testing::Driver::isVisible(*screen->toolContainer);
    settle(); // the screen's own short timers, such as the one that greys undo, run first
    auto& vm = *screen->viewModel();
    ASSERT_EQ(vm.faceRects.size(), 1u);
    EXPECT_TRUE(ui::testing::Driver::isVisible(*screen->compareBtn()));
    // With a single face there is nothing to choose between, so the face button stays hidden.
    EXPECT_FALSE(ui::testing::Driver::isVisible(*screen->selectFaceButton()));
    EXPECT_FALSE(screen->undoButton()->isEnabled());
    EXPECT_DOUBLE_EQ(screen->undoButton()->alpha(), 0.2);
    EXPECT_DOUBLE_EQ(screen->redoButton()->alpha(), 0.2);
    EXPECT_FALSE(screen->resetBtn()->isEnabled());
    EXPECT_DOUBLE_EQ(screen->saveButton()->customView->alpha(), 0.2);
    EXPECT_EQ(vm.selectedTool->tool, DeformTool::eyeSize);
    EXPECT_EQ(screen->toolCategoryCollectionView->numberOfItems(0), 5);
    EXPECT_EQ(screen->toolCollectionView->numberOfItems(0), 3);
    // Taken before the first drag, as the baseline for the check that the edits changed the face.
    const gfx::Image original = screen->deformManager->getImage();
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshot("face-tune.png")));
    EXPECT_EQ(events(EventName::tuneView).size(), 1u);
    ASSERT_EQ(events(EventName::appEdit).size(), 1u);
    EXPECT_EQ(events(EventName::appEdit)[0].parameters.count("supCatId"), 0u);

    // Every tool of every category, through the lists and the slider.
    std::vector<std::string> changed;
    for (int c = 0; c < 5; ++c) {
        ASSERT_TRUE(tapItem(*screen->toolCategoryCollectionView, c)) << c;
        // Read after the category tap, since the tool list shows the tools of the chosen category.
        const int count = screen->toolCollectionView->numberOfItems(0);
        for (int t = 0; t < count; ++t) {
            ASSERT_TRUE(tapItem(*screen->toolCollectionView, t)) << c << " " << t;
            const DeformTool tool = vm.selectedTool->tool;
            slide(*screen, 60);
            // The value comes from a touch position, not from a number set directly, so it may
            // miss 60 by a little.
            EXPECT_NEAR(screen->deformManager->getValue(tool), 60, 1.5) << Sculptmesh::toString(tool);
            EXPECT_TRUE(vm.faceTools[c][t].isChanged);
            // Looked up again after the drag, so the check sees the cell the list shows now and
            // not the one that was tapped.
            auto cell = std::dynamic_pointer_cast<TuneCell>(
                screen->toolCollectionView->cellForItem(ui::IndexPath::forItem(t, 0)));
            ASSERT_TRUE(cell);
            EXPECT_FALSE(cell->dotView->isHidden());
            EXPECT_EQ(cell->containerView->backgroundColor(), palette(ThemePalette::AppPrimary))
                << "the changed tool stays marked as selected";
            changed.emplace_back(Sculptmesh::toString(tool));
        }
        auto category = std::dynamic_pointer_cast<TuneCategoryCell>(
            screen->toolCategoryCollectionView->cellForItem(ui::IndexPath::forItem(c, 0)));
        ASSERT_TRUE(category);
        EXPECT_FALSE(category->dotView->isHidden());
        EXPECT_DOUBLE_EQ(category->mainContentView->alpha(), 1.0);
    }
    // The five categories hold 13 tools in all; a tool added or removed changes this count.
    ASSERT_EQ(changed.size(), 13u);
    EXPECT_TRUE(vm.firstDeformApplied);
    EXPECT_DOUBLE_EQ(screen->saveButton()->customView->alpha(), 1.0);
    EXPECT_TRUE(screen->undoButton()->isEnabled());
    EXPECT_DOUBLE_EQ(screen->undoButton()->alpha(), 1.0);
    EXPECT_TRUE(screen->resetBtn()->isEnabled());
    ASSERT_FALSE(events(EventName::tuneClick).empty());
    EXPECT_EQ(events(EventName::tuneClick).back().parameters.at("tool"), "jawSize");
    const gfx::Image edited = screen->deformManager->getImage();
    // Edits must change the face by more than one level of 255 on average. The next check allows
    // at most a hundredth of a level between the screen and the scene.
    EXPECT_GT(meanDifference(original, edited, vm.faceRects[0]), 1.0);
    // What the screen shows is the edited scene.
    EXPECT_LT(meanDifference(screen->sceneView()->image().bitmap(1), edited, vm.faceRects[0]), 0.01);

    // Compare: the unedited photo shows while the press lasts.
    const gfx::Rect area = driver.frameInWindow(*screen->scrollableView);
    const gfx::Point middle{area.midX(), area.midY()};
    driver.touch(ui::TouchPhase::began, middle);
    // The finger stays down while time passes, so the press is held long enough to count; the
    // release comes after the visibility checks.
    driver.advance(0.3);
    driver.settle();
    EXPECT_TRUE(ui::testing::Driver::isVisible(*screen->imageView));
    EXPECT_FALSE(ui::testing::Driver::isVisible(*screen->sceneView()));
    driver.touch(ui::TouchPhase::ended, middle);
    settle();
    EXPECT_FALSE(ui::testing::Driver::isVisible(*screen->imageView));
    EXPECT_TRUE(ui::testing::Driver::isVisible(*screen->sceneView()));

    // Undo goes back to the value before the last drag; redo brings the drag back.
    ASSERT_TRUE(driver.tap(*screen->undoButton()));
    settle();
    // One undo takes back the whole drag, including its halfway stop: jawSize goes from about 60
    // to 0, not to 30.
    EXPECT_EQ(screen->deformManager->getValue(DeformTool::jawSize), 0);
    EXPECT_FLOAT_EQ(screen->slider->value(), 0);
    EXPECT_TRUE(screen->redoButton()->isEnabled());
    ASSERT_TRUE(driver.tap(*screen->redoButton()));
    settle();
    EXPECT_NEAR(screen->deformManager->getValue(DeformTool::jawSize), 60, 1.5);
    EXPECT_NEAR(screen->slider->value(), 60, 1.5);
    const auto actions = events(EventName::tuneAction);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].parameters.at("result"), "undo");
    EXPECT_EQ(actions[1].parameters.at("result"), "redo");
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshot("face-tune-edited.png")));

    // Save: the share screen gets the scene's picture and writes it to the library.
    ASSERT_TRUE(driver.tap(*screen->saveButton()->customView));
    settle();
    auto share = std::dynamic_pointer_cast<ShareFullVC>(navigation->topViewController());
    ASSERT_TRUE(share);
    EXPECT_TRUE(share->forReshape);
    EXPECT_EQ(share->viewModel()->cameFrom, EditorCameFrom::reshape);
    EXPECT_EQ(share->viewModel()->eventParams.at("flow"), "reshape");
    EXPECT_TRUE(vm.firstSavingApplied);
    // Writing to the library finishes later, and the asset id appears once it has. The file can be
    // looked up just after that.
    ASSERT_TRUE(until([&] { return share->viewModel()->assetID.has_value(); }));
    // Read back from the library folder, so this checks the written file and not the picture in
    // memory.
    auto saved = gfx::loadImage(*photos::PhotoLibrary::shared().fileOf(*share->viewModel()->assetID));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), edited.size());
    // Asserted before the first element is read further down.
    ASSERT_EQ(events(EventName::tuneUsed).size(), 1u);
    std::string joined;
    for (const auto& id : changed)
        joined += (joined.empty() ? "" : ",") + id;
    // Group order, then tool order: the same as the order they were changed in.
    EXPECT_EQ(events(EventName::tuneUsed)[0].parameters.at("tune_id"), joined);
}

TEST_F(FaceTuneScreenTest, SmallValuesSnapToZeroAndACategoryChangeAddsNoUndoSteps) {
    auto screen = open(portrait());
    ASSERT_TRUE(until([&] { return editing(*screen); }));
    auto& vm = *screen->viewModel();
    // A drag to 4 ends on 0 in both the slider and the scene, while the drag to 30 below is kept.
    slide(*screen, 4);
    EXPECT_FLOAT_EQ(screen->slider->value(), 0);
    EXPECT_EQ(screen->deformManager->getValue(DeformTool::eyeSize), 0);
    EXPECT_FALSE(vm.faceTools[0][0].isChanged);
    EXPECT_TRUE(vm.firstDeformApplied) << "a drag that ends on 0 still counts";
    // The drag that snapped back to 0 has still left a step to undo.
    EXPECT_TRUE(screen->deformManager->canUndo());

    slide(*screen, 30);
    EXPECT_TRUE(vm.faceTools[0][0].isChanged);
    // Back to eye after nose: the values come back, the history does not grow.
    ASSERT_TRUE(tapItem(*screen->toolCategoryCollectionView, 2));
    ASSERT_TRUE(tapItem(*screen->toolCategoryCollectionView, 0));
    EXPECT_NEAR(vm.faceTools[0][0].currentValue, 30, 1.5);
    EXPECT_NEAR(screen->slider->value(), 30, 1.5);
    // Goes from 30 to 0 in one step. Had the two category changes added steps of their own, this
    // undo would have taken back one of those and left 30.
    ASSERT_TRUE(driver.tap(*screen->undoButton()));
    settle();
    EXPECT_EQ(screen->deformManager->getValue(DeformTool::eyeSize), 0) << "one undo reverts the last drag";

    // Reset asks; confirming starts over with everything off.
    ASSERT_TRUE(driver.tap(*screen->resetBtn()));
    settle();
    auto dialog = std::dynamic_pointer_cast<ExitAlertVC>(screen->presentedViewController());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->state, ExitAlertDialog::Changes::reset);
    ASSERT_TRUE(press(*dialog, 0));
    // editing() alone may already be true from before the reset, so the greyed reset button is
    // what shows that the new start has taken place.
    ASSERT_TRUE(until([&] { return editing(*screen) && !screen->resetBtn()->isEnabled(); }));
    settle();
    EXPECT_FALSE(vm.firstDeformApplied);
    EXPECT_FALSE(vm.faceTools[0][0].isChanged);
    // Reset clears the history along with the values, so the undo button cannot bring the old
    // edits back.
    EXPECT_FALSE(screen->deformManager->canUndo());
    EXPECT_FALSE(screen->undoButton()->isEnabled());
    EXPECT_DOUBLE_EQ(screen->saveButton()->customView->alpha(), 0.2);

    // Back with nothing applied pops at once.
    screen->backTapped();
    settle();
    EXPECT_NE(navigation->topViewController(), screen);
    // Lets the pop's animation and any timers left by the screen finish before the test ends.
    driver.advance(1);
    driver.runUntilIdle();
}

// With an edit in place, back opens a dialog instead of leaving. The first round presses tag 1 and
// must stay on the screen; the second presses tag 0 and must leave it.
TEST_F(FaceTuneScreenTest, BackAfterAnEditAsksAndOnlyTheConfirmingButtonLeaves) {
    auto screen = open(portrait());
    ASSERT_TRUE(until([&] { return editing(*screen); }));
    slide(*screen, 50);
    auto back = screen->navigationItem()->leftBarButtonItem();
    ASSERT_TRUE(back && back->customView);
    ASSERT_TRUE(driver.tap(*back->customView));
    settle();
    auto dialog = std::dynamic_pointer_cast<ExitAlertVC>(screen->presentedViewController());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->state, ExitAlertDialog::Changes::exit);
    ASSERT_TRUE(press(*dialog, 1));
    EXPECT_EQ(navigation->topViewController(), screen);
    ASSERT_TRUE(driver.tap(*back->customView));
    settle();
    // The first dialog is gone after its button, so the new one is fetched from the screen again.
    dialog = std::dynamic_pointer_cast<ExitAlertVC>(screen->presentedViewController());
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(press(*dialog, 0));
    ASSERT_TRUE(until([&] { return navigation->topViewController() != screen; }));
    settle();
}

TEST_F(FaceTuneScreenTest, PickingTheSecondFaceEditsTheSecondFace) {
    const gfx::Image photo = twoFaces();
    auto screen = open(photo);
    // editing() cannot be used here, as the tools stay hidden until a face has been confirmed.
    ASSERT_TRUE(until([&] { return screen->hasFace() && screen->viewModel()->faceRects.size() == 2; }));
    settle();
    auto& vm = *screen->viewModel();
    // Face choice: the faces are shown, the first highlighted, the tools hidden.
    EXPECT_TRUE(ui::testing::Driver::isVisible(*screen->progressContinueContainer));
    EXPECT_FALSE(ui::testing::Driver::isVisible(*screen->toolContainer));
    EXPECT_TRUE(ui::testing::Driver::isVisible(*screen->selectFaceButton()));
    const auto faces = screen->faceRectsContainer()->subviews();
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_DOUBLE_EQ(faces[0]->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(faces[1]->alpha(), 0.3);
    // Copies, so they still describe the original places after the scene starts again on the other
    // face.
    const gfx::Rect first = vm.faceRects[0], second = vm.faceRects[1];
    // The checks below tell the faces apart by position, which works only if the rectangles do not
    // overlap.
    ASSERT_FALSE(first.intersects(second));

    // The second face, then continue: the scene starts again on that face.
    ASSERT_TRUE(driver.tap(*faces[1]));
    settle();
    // A tap sets the temporary index; the check of faceIndex itself comes after the continue
    // button has confirmed the choice.
    EXPECT_EQ(vm.tempFaceIndex, 1);
    EXPECT_DOUBLE_EQ(faces[1]->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(faces[0]->alpha(), 0.3);
    ASSERT_TRUE(driver.tap(*screen->continueBtn()));
    ASSERT_TRUE(until([&] { return editing(*screen); }));
    settle();
    EXPECT_EQ(vm.faceIndex, 1);
    EXPECT_FALSE(ui::testing::Driver::isVisible(*screen->progressContinueContainer));
    const auto& manager = *screen->deformManager;
    ASSERT_EQ(manager.numberOfFaces(), 2);
    // The scene has its own list of faces, whose order need not match the view model's. The chosen
    // face is therefore checked by where it lies, not by comparing indexes.
    const gfx::Rect chosen = manager.planeInfos()[manager.selectedFaceIndex()].boundingBox.gfxRect();
    EXPECT_TRUE(chosen.intersects(second));
    EXPECT_FALSE(chosen.intersects(first));

    const gfx::Image before = screen->deformManager->getImage();
    slide(*screen, 80);
    const gfx::Image after = screen->deformManager->getImage();
    // The edited face must change by more than 0.5 on average while the other stays below 0.05, so
    // an edit that reaches both faces fails.
    EXPECT_GT(meanDifference(before, after, second), 0.5);
    EXPECT_LT(meanDifference(before, after, first), 0.05);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshot("face-tune-two-faces.png")));
}

// The photo reaches the scene from a queue of its own. A face picked and confirmed before it
// comes is the one edited once it does.
TEST_F(FaceTuneScreenTest, AFacePickedBeforeThePhotoIsPreparedIsTheOneEdited) {
    const gfx::Image photo = twoFaces();
    // Holds the preparation queue for as long as the gate exists. It sits in an optional so that
    // reset() can open it in the middle of the test.
    std::optional<dispatch::testing::QueueGate> preparing(std::in_place,
                                                          Sculptmesh::FaceDeformManager::preparationQueue());
    auto screen = open(photo);
    // Waits for the face frames and the scene's manager. Waiting for hasFace() would time out,
    // since it stays false while the photo is held back.
    ASSERT_TRUE(until([&] { return screen->faceRectsContainer()->subviews().size() == 2 && screen->deformManager; }));
    settle();
    EXPECT_TRUE(screen->deformManager->isPreparingPhoto());
    EXPECT_FALSE(screen->hasFace());
    const auto faces = screen->faceRectsContainer()->subviews();
    ASSERT_TRUE(driver.tap(*faces[1]));
    settle();
    ASSERT_TRUE(driver.tap(*screen->continueBtn()));
    settle();
    // Shows that both the pick and the confirmation came before the photo did, which is the order
    // under test.
    EXPECT_TRUE(screen->deformManager->isPreparingPhoto());
    // Opens the gate; the photo can now be prepared, and the earlier choice has to be applied to
    // it.
    preparing.reset();
    ASSERT_TRUE(until([&] { return editing(*screen); }));
    settle();
    const auto& vm = *screen->viewModel();
    EXPECT_EQ(vm.faceIndex, 1);
    const auto& manager = *screen->deformManager;
    ASSERT_EQ(manager.numberOfFaces(), 2);
    const gfx::Rect chosen = manager.planeInfos()[manager.selectedFaceIndex()].boundingBox.gfxRect();
    EXPECT_TRUE(chosen.intersects(vm.faceRects[1]));
    EXPECT_FALSE(chosen.intersects(vm.faceRects[0]));
    EXPECT_FALSE(screen->sceneView()->image().empty()) << "the scene's picture was not shown";
}

TEST_F(FaceTuneScreenTest, APhotoWithoutAFaceShowsTheNoFaceAlertWhoseButtonGoesBack) {
    auto coffee = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/coffee.png");
    ASSERT_TRUE(coffee);
    auto screen = open(*coffee);
    std::shared_ptr<ProcessAlertVC> alert;
    ASSERT_TRUE(until([&] {
        alert = std::dynamic_pointer_cast<ProcessAlertVC>(screen->presentedViewController());
        return alert != nullptr;
    }));
    EXPECT_EQ(alert->state, ContentSubState::NO_FACE_FOUND);
    EXPECT_TRUE(alert->forReshape);
    // No scene is created when detection finds no face, so the alert must work without a deform
    // manager.
    EXPECT_FALSE(screen->deformManager);
    EXPECT_DOUBLE_EQ(screen->navigationItem()->leftBarButtonItem()->customView->alpha(), 0.2);
    EXPECT_EQ(events(EventName::faceAnalyzeStart).size(), 1u);
    ASSERT_TRUE(press(*alert, 0));
    ASSERT_TRUE(until([&] { return navigation->topViewController() != screen; }))
        << (screen->presentedViewController() != nullptr) << " " << navigation->viewControllers().size() << " "
        << alert->stackButtons->arrangedSubviews().size();
    settle(); // the pop's animation ends
}

TEST_F(FaceTuneScreenTest, ALinkOpensItsCategoryAndToolAndIsConsumed) {
    auto& router = DeeplinkRouter::shared();
    // The link has to be in place before open(), because the screen takes it up while it starts.
    router.isDeeplinkActive = true;
    router.deeplinkParamaters = DeeplinkFilter{};
    router.deeplinkParamaters->superCategoryId = "Nose";
    router.deeplinkParamaters->subCategoryId = "Lift";
    auto screen = open(portrait());
    ASSERT_TRUE(until([&] { return editing(*screen); }));
    auto& vm = *screen->viewModel();
    // Rows count from 0: Nose is the third category and Lift the third tool in it.
    EXPECT_EQ(vm.selectedCatIndexPath.row(), 2);
    EXPECT_EQ(vm.selectedTool->tool, DeformTool::noseLift);
    EXPECT_EQ(vm.selectedIndexPath.row(), 2);
    // The used link is cleared, so opening the screen again would not jump to the same tool.
    EXPECT_FALSE(router.isDeeplinkActive);
    EXPECT_FALSE(router.deeplinkParamaters);
}

TEST_F(FaceTuneScreenTest, CellsAndButtonsShowSelectionChangesAndTheme) {
    auto cell = ui::View::make<TuneCell>();
    // The corner radius is checked on a cell that has been given a size and laid out, as it would
    // be in the list.
    cell->setFrame({0, 0, 60, 30});
    cell->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(cell->containerView->layer()->cornerRadius(), 9);
    cell->setSelectedState(true);
    EXPECT_EQ(cell->containerView->backgroundColor(), palette(ThemePalette::AppPrimary));
    EXPECT_EQ(cell->titleLbl->textColor(), palette(ThemePalette::OnPrimary));
    cell->setSelectedState(false);
    // Deselecting restores the faint surface colour, while the change dot keeps its full colour.
    EXPECT_EQ(cell->containerView->backgroundColor(), palette(ThemePalette::OnSurface, 0.2));
    EXPECT_EQ(cell->dot->backgroundColor(), palette(ThemePalette::OnSurface));

    // The compare button's disc: white in the light theme, the surface disc otherwise.
    auto button = ui::View::make<ToolButton>();
    EXPECT_EQ(button->backgroundImage(ui::ControlState::normal), button->bgNormal());
    ThemeChanger::shared().currentTheme = ThemeTypes::LIGHT;
    // The button is restyled by hand after the theme changes, as it stands in no window here.
    button->applyStyle();
    EXPECT_EQ(button->backgroundImage(ui::ControlState::normal), button->bgHighlighted());
    ThemeChanger::shared().currentTheme = ThemeTypes::DARK;
    button->applyStyle();
    EXPECT_EQ(button->backgroundImage(ui::ControlState::normal), button->bgNormal());
}

TEST_F(FaceTuneScreenTest, OpeningTheScreenStartsLoadingTheFaceDetector) {
    // Created before the screen, so that it counts requests from the start. It counts requests and
    // not finished loads, so the models preloaded for the suite do not hide them.
    vision::testing::ModelLoadEvents events;
    auto screen = makeScreen<ReshapeVC>();
    EXPECT_EQ(events.requests(), 0);
    // Asking for the view loads it, and that is what starts the detector; creating the controller
    // alone requests nothing.
    screen->view();
    EXPECT_EQ(events.requests(), 1);
}

TEST_F(FaceTuneScreenTest, TheChromeIsBuiltOnceAndItsTapsNeedTheScreen) {
    auto screen = makeScreen<ReshapeVC>();
    // Asking twice must give the same object. A second copy would leave callers changing a button
    // that is not on the screen.
    EXPECT_EQ(screen->undoButton(), screen->undoButton());
    EXPECT_EQ(screen->saveButton(), screen->saveButton());
    EXPECT_EQ(&screen->circleImageNormal(), &screen->circleImageNormal());
    EXPECT_TRUE(screen->selectFaceButton()->isHidden());
    EXPECT_DOUBLE_EQ(screen->saveButton()->customView->alpha(), 0.2);
    // A tap on a control of a released screen reaches nobody.
    auto host = std::make_shared<HomeVC>();
    driver.show(host);
    // Holds the button past the life of its screen, which is the case under test.
    auto reset = screen->resetBtn();
    reset->setFrame({20, 200, 40, 40});
    // Moves the button into a live window, so it can still be tapped once its own screen is gone.
    host->view()->addSubview(reset);
    std::weak_ptr<ReshapeVC> weak = screen;
    // Drops the last strong reference the test holds. If a control's action held the screen
    // strongly, the weak pointer would not expire.
    screen.reset();
    EXPECT_TRUE(weak.expired()) << "the controls hold the screen weakly";
    // The tap itself must land on the button; the last check then shows that it opened no reset
    // dialog.
    EXPECT_TRUE(driver.tap(*reset));
    settle();
    EXPECT_FALSE(host->presentedViewController());
}
