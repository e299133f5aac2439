// The share screen, driven headless: the save on arrival with its feedback,
// the share targets and the way back.

#include "ScreenSupport.hpp"

#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Share/ShareFullVC.hpp"
#include "Pictora/Shell/Base/ExitAlertDialog.hpp"
#include "ui/Storyboard.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "core/FileLocations.hpp"
#include "core/Plist.hpp"
#include "gfx/Codec.hpp"
#include "gfx/testing/Bitmaps.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/AlertController.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/testing/Views.hpp"

#include <cstdlib>
#include <fstream>
#include "ThemedScreenshots.hpp"

using namespace Pictora;

namespace {

// The root of the navigation stack, and the one screen that must remain after each way out of the
// share screen.
class DashboardVC : public ui::ViewController {
public:
    std::string className() const override { return "DashboardVC"; }
};

// Is both a controller and an ExitAlertDialog, so the test can cast the presented screen back and
// read the state it was given.
class CorrelationDialog : public ui::ViewController, public ExitAlertDialog {};

gfx::Image photo(int width = 600, int height = 400) {
    return gfx::testing::solidImage(width, height, gfx::Color::rgba(0.85, 0.45, 0.2));
}

class ShareScreenTest : public screentest::ScreenTest {
protected:
    // The data home moves into the test's own directory before the shared photo library is made
    // anew and pointed at an empty folder. The former value is kept for TearDown; the optional
    // tells a variable that was not set from one set to an empty text.
    void SetUp() override {
        ScreenTest::SetUp();
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            savedDataHome_ = old;
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        library = dir_ / "Pictures";
        std::filesystem::create_directories(library);
        photos::PhotoLibrary::resetShared();
        photos::PhotoLibrary::shared().setFolder(library);
        registerShareStoryboard();
    }
    // Outstanding work runs out first, while the storyboard and the library it may need are still
    // there. The prompt is cleared because a test's prompt refers to its locals. The data home
    // goes back to its old value, or is unset if it had none.
    void TearDown() override {
        driver.runUntilIdle();
        unregisterShareStoryboard();
        photos::PhotoLibrary::setAuthorizationPrompt(nullptr);
        ScreenTest::TearDown();
        photos::PhotoLibrary::resetShared();
        savedDataHome_ ? setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    }

    // Writes the decision straight into the defaults, under which the library finds it without
    // asking. Read-write and add-only access have separate keys, so granting one leaves the other
    // as it was.
    static void authorize(photos::AuthorizationStatus status, const char* key = "photos.authorization.readWrite") {
        core::UserDefaults::standard().set(key, core::PlistValue(static_cast<std::int64_t>(status)));
    }
    // Counts regular files whose names do not start with a dot, so hidden files and folders do not
    // pass for photos. The folder must exist: the iterator throws for a path that is not a
    // directory.
    std::size_t savedPhotos() const {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(library))
            if (entry.is_regular_file() && !entry.path().filename().string().starts_with("."))
                ++n;
        return n;
    }
    // Drains the queued events and runs the driver's clock before it reads the sink. The result
    // covers the whole test so far, so with two screens opened the counts are sums.
    std::vector<shelltest::Call> events(const std::string& name) {
        EventsModule::drain();
        driver.time().runUntilIdle();
        std::vector<shelltest::Call> out;
        for (auto& call : sink->of("event"))
            if (call.name == name)
                out.push_back(call);
        return out;
    }
    // Carries one applied filter, so a save logs the conversion with feature_v1. The flag decides
    // whether arriving on the screen writes the photo.
    static std::shared_ptr<ShareFullViewModelData> record(bool unsaved, gfx::Image image = photo()) {
        auto data = std::make_shared<ShareFullViewModelData>();
        data->image = std::move(image);
        data->cameFrom = EditorCameFrom::customGallery;
        data->isThereUnsavedChanges = unsaved;
        AppliedAction applied;
        applied.filterId = "f1";
        applied.variantId = "v1";
        data->appliedActionsList = std::vector{applied};
        return data;
    }
    // The editor's hand-over: a home screen at the root, the share screen pushed.
    std::shared_ptr<ShareFullVC> open(const std::shared_ptr<ShareFullViewModelData>& data) {
        // The stack is made on the first call and reused afterwards, so a second call pushes
        // another share screen on top of what is there.
        if (!navigation) {
            navigation = std::make_shared<ui::NavigationController>(std::make_shared<DashboardVC>());
            driver.show(navigation);
        }
        auto screen = QuorUtils::instantiate<ShareFullVC>();
        // The model gets its record before the push, because arriving on the screen is what starts
        // the save.
        screen->viewModel()->setup(data);
        navigation->pushViewController(screen, true);
        driver.advance(0.5);
        return screen;
    }
    // Being visible is not enough: the view is taken out of its parent when its time is up, so it
    // must also still be in a window.
    bool feedbackShown(const ShareFullVC& screen) const {
        return screen.tempSavingStatusView->window() && ui::testing::Driver::isVisible(*screen.tempSavingStatusView);
    }
    std::string feedbackText(const ShareFullVC& screen) const {
        return screen.tempSavingStatusView->descriptionLabel->text().value_or("");
    }
    // The pill stays after the passing feedback has gone and has a shorter wording: "Saved to
    // device" here against "Saved to device!" there.
    std::string pillText(const ShareFullVC& screen) const {
        return screen.savingFeedbackLabel->text().value_or("");
    }
    // Everything logged and posted so far has been delivered.
    void settle() {
        EventsModule::drain();
        driver.time().runUntilIdle();
    }
    // Counts all requests logged since the test began, whichever screen made them.
    std::size_t reviews() const { return services.log->calls("storeReview", "requestReview").size(); }

    std::filesystem::path library;
    std::shared_ptr<ui::NavigationController> navigation;

private:
    std::optional<std::string> savedDataHome_;
};

} // namespace

TEST_F(ShareScreenTest, TheFinishedPhotoIsSavedOnceWithFeedbackAndThenAReview) {
    authorize(photos::AuthorizationStatus::authorized);
    auto screen = open(record(true));
    // Waits for a condition instead of a fixed time, since the feedback appears only once the
    // write has answered.
    ASSERT_TRUE(waitFor([&] { return feedbackShown(*screen); }));
    EXPECT_EQ(savedPhotos(), 1u);
    ASSERT_TRUE(screen->viewModel()->assetID);
    EXPECT_TRUE(photos::PhotoLibrary::shared().fileOf(*screen->viewModel()->assetID));
    EXPECT_EQ(feedbackText(*screen), "Saved to device!");
    EXPECT_EQ(pillText(*screen), "Saved to device");
    EXPECT_EQ(reviews(), 0u) << "the review waits for the feedback to go";

    // The feedback is out of the view tree within 1.6 seconds. Another 0.3 brings the pill to full
    // opacity and with it the review request.
    driver.advance(1.6);
    EXPECT_FALSE(screen->tempSavingStatusView->superview());
    driver.advance(0.3);
    EXPECT_DOUBLE_EQ(screen->savingFeedbackHolderView->alpha(), 1.0);
    EXPECT_EQ(reviews(), 1u);

    settle();
    EXPECT_EQ(events("shareView").size(), 1u);
    EXPECT_EQ(events("firstSave").size(), 1u);
    EXPECT_EQ(events("appSave").size(), 1u);
    ASSERT_EQ(events("app_convert").size(), 1u);
    EXPECT_EQ(events("app_convert")[0].parameters.at("feature_v1"), true);

    // Sharing the same edit again: the editor's record says there is nothing new.
    auto again = open(record(false));
    driver.advance(2);
    settle();
    EXPECT_EQ(savedPhotos(), 1u) << "the photo is written once";
    EXPECT_FALSE(feedbackShown(*again));
    EXPECT_EQ(pillText(*again), "Saved to device");
    EXPECT_DOUBLE_EQ(again->savingFeedbackHolderView->alpha(), 1.0);
    EXPECT_EQ(reviews(), 1u);
    EXPECT_EQ(events("appSave").size(), 1u) << "nothing written, no save logged";
    EXPECT_EQ(events("shareView").size(), 2u);
}

TEST_F(ShareScreenTest, AFailedWriteShowsTheFailureAsksForNoReviewAndLogsNoSave) {
    authorize(photos::AuthorizationStatus::authorized);
    // The library's folder cannot take files.
    std::filesystem::remove_all(library);
    // With a plain file in the folder's place no photo can be written, although access is
    // authorized. The failure therefore comes from the write and not from the permission.
    std::ofstream(library) << "not a folder";
    photos::PhotoLibrary::shared().setFolder(library);
    auto screen = open(record(true));
    ASSERT_TRUE(waitFor([&] { return feedbackShown(*screen); }));
    EXPECT_FALSE(screen->viewModel()->assetID);
    EXPECT_EQ(feedbackText(*screen), "Not saved to device due to permission settings!");
    EXPECT_EQ(pillText(*screen), "Not saved to device");
    // The pill turns red; the message takes the error colour of the dark plate.
    const auto pill = screen->savingFeedbackView->backgroundColor()->light;
    // Bounds rather than an exact colour: they require a clear red and leave the shade open.
    EXPECT_GT(pill.red, 0.6);
    EXPECT_LT(pill.green, 0.3);
    // The plate behind the text is dark in both themes, so even the light side of the text colour
    // must equal the dark theme's value.
    EXPECT_EQ(screen->tempSavingStatusView->descriptionLabel->textColor().light,
              editorColors(EditorColor::shareTmpErrorText).dark);
    driver.advance(2);
    settle();
    EXPECT_EQ(reviews(), 0u);
    EXPECT_TRUE(events("appSave").empty());
    EXPECT_TRUE(events("firstSave").empty());
    // The flag must stay down, so that the first save that succeeds later is still logged as the
    // first.
    EXPECT_FALSE(GlobalKeeper::shared().firstSave);
}

TEST_F(ShareScreenTest, WithoutLibraryAccessTheAlbumWriteAsksAndInstagramFallsBackToTheShareSheet) {
    // Read-write access is refused, but nothing has been decided about add-only access. That is
    // why the write can still ask, and why it asks for that level alone.
    authorize(photos::AuthorizationStatus::denied);
    std::vector<photos::AccessLevel> asked;
    photos::PhotoLibrary::setAuthorizationPrompt(
        [&](photos::AccessLevel level, std::function<void(photos::AuthorizationStatus)> answer) {
            asked.push_back(level);
            // Answers within the call, so the write goes ahead without the test having to step
            // through a dialog.
            answer(photos::AuthorizationStatus::authorized);
        });
    for (const char* scheme : {"instagram"})
        ui::Application::shared().registerScheme(scheme, [](const core::URL&) { return true; });
    auto screen = open(record(true));
    ASSERT_TRUE(waitFor([&] { return feedbackShown(*screen); }));
    EXPECT_EQ(asked, std::vector{photos::AccessLevel::addOnly});
    EXPECT_EQ(savedPhotos(), 1u);
    EXPECT_FALSE(screen->viewModel()->assetID) << "the album write gives no identifier";
    EXPECT_EQ(feedbackText(*screen), "Saved to device!");
    driver.advance(2);
    settle();
    EXPECT_EQ(reviews(), 1u);
    EXPECT_EQ(events("appSave").size(), 1u);

    // Opening the Instagram library needs the identifier of the saved photo, which an add-only
    // write does not give. The tap must lead to the share sheet and open no link, even though the
    // app's scheme is registered.
    ASSERT_TRUE(driver.tap(*screen->instagramButton));
    driver.advance(0.5);
    EXPECT_TRUE(std::dynamic_pointer_cast<ui::ActivityViewController>(screen->presentedViewController()));
    EXPECT_TRUE(ui::Application::shared().openedURLs().empty());
}

TEST_F(ShareScreenTest, TheShareSheetGetsAJPEGWhichIsRemovedWhenTheShareEnds) {
    authorize(photos::AuthorizationStatus::denied);
    // Nothing is unsaved, so arriving writes no photo. The one photo counted later can only come
    // from the sheet.
    auto screen = open(record(false));
    driver.advance(0.5);
    auto file = core::documentsDirectory() / "photo.jpg";

    ASSERT_TRUE(driver.tap(*screen->nativeShareButton));
    driver.advance(0.5);
    auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(screen->presentedViewController());
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->activityItems().size(), 1u);
    EXPECT_EQ(std::get<std::filesystem::path>(sheet->activityItems()[0]), file);
    // Loaded while the sheet is still open, because the file is deleted as soon as the share ends.
    auto shared = gfx::loadImage(file);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->size(), photo().size());
    // A cancelled share removes the file just as a completed one does, but it shows no feedback.
    sheet->cancel();
    driver.advance(0.5);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(feedbackShown(*screen));

    // Saving from the sheet into the library counts as a save with feedback and a review.
    authorize(photos::AuthorizationStatus::authorized, "photos.authorization.addOnly");
    ASSERT_TRUE(driver.tap(*screen->nativeShareButton));
    driver.advance(0.5);
    sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(screen->presentedViewController());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->perform(ui::ActivityType::saveToCameraRoll));
    driver.advance(0.5); // the sheet goes, then reports
    ASSERT_TRUE(waitFor([&] { return feedbackShown(*screen); }));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(savedPhotos(), 1u);
    EXPECT_EQ(feedbackText(*screen), "Saved to device!");
    driver.advance(2);
    settle();
    EXPECT_EQ(reviews(), 1u);
    auto clicks = events("shareClick");
    // One click for each tap on the share button. Cancelling the first sheet does not take its
    // click back.
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].parameters.at("platform"), "native");
}

// A click 100 ms after the share alert's button reaches its control: Share opens
// the sheet again while the alert still fades.
TEST_F(ShareScreenTest, AClickRightAfterTheShareAlertsButtonReachesItsControl) {
    authorize(photos::AuthorizationStatus::denied);
    auto screen = open(record(false));
    driver.advance(0.5);
    ASSERT_TRUE(driver.tap(*screen->nativeShareButton));
    driver.advance(0.5);
    auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(screen->presentedViewController());
    ASSERT_TRUE(sheet);
    // Saving to Files ends with a note of its own; that alert is the one whose fading is tested
    // here.
    ASSERT_TRUE(driver.tap(*sheet->buttonFor(ui::ActivityType::saveToFiles)));
    driver.advance(1);
    auto note = std::dynamic_pointer_cast<ui::AlertController>(screen->presentedViewController());
    ASSERT_TRUE(note);
    EXPECT_EQ(note->alertTitle, "Saved to Files");
    ASSERT_TRUE(driver.tap(*note->buttonFor("OK")));
    // Short enough that the alert is still on its way out when the next tap comes.
    driver.advance(0.1);
    ASSERT_TRUE(driver.tap(*screen->nativeShareButton));
    driver.advance(1);
    EXPECT_TRUE(std::dynamic_pointer_cast<ui::ActivityViewController>(screen->presentedViewController()))
        << "the click on Share as the alert went was lost";
    // The log confirms the second tap apart from the sheet: a lost tap would leave one click.
    EXPECT_EQ(events("shareClick").size(), 2u);
}

TEST_F(ShareScreenTest, TargetsShowOnlyForAppsTheSystemCanOpenAndTakeThePhoto) {
    authorize(photos::AuthorizationStatus::authorized);
    // Two of the five app targets count as installed. The native button depends on no app and is
    // shown in any case.
    for (const char* scheme : {"fbauth2", "instagram"})
        ui::Application::shared().registerScheme(scheme, [](const core::URL&) { return true; });
    auto screen = open(record(true));
    // The link opened for Instagram further down contains this identifier, so the test cannot go
    // on before the save has set it.
    ASSERT_TRUE(waitFor([&] { return screen->viewModel()->assetID.has_value(); }));
    driver.advance(2);
    for (const auto& [button, shown] : std::vector<std::pair<std::shared_ptr<ui::Button>, bool>>{
             {screen->facebookButton, true},
             {screen->instagramButton, true},
             {screen->whatsappButton, false},
             {screen->tiktokButton, false},
             {screen->capcutButton, false},
             {screen->nativeShareButton, true}})
        EXPECT_EQ(ui::testing::Driver::isVisible(*button), shown) << button->accessibilityIdentifier();
    // The visible buttons sit centred in their row.
    auto row = driver.frameInWindow(*screen->socialStackView);
    // 195 is half the window's width of 390. Hidden buttons must leave no gap, or the visible ones
    // would sit off centre.
    EXPECT_NEAR(row.midX(), 195, 1);

    ASSERT_TRUE(driver.tap(*screen->facebookButton));
    driver.runUntilIdle();
    // Facebook goes through its share dialog and not through a link. The single opened link
    // checked below therefore belongs to Instagram.
    auto dialogs = services.log->calls("social", "showShareDialog");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].args["mode"], "shareSheet");
    ASSERT_EQ(dialogs[0].args["photos"].size(), 1u);
    EXPECT_EQ(dialogs[0].args["photos"][0]["userGenerated"], true);
    EXPECT_GT(dialogs[0].args["photos"][0]["bytes"].get<int>(), 0);
    EXPECT_EQ(dialogs[0].args["delegate"], true);

    ASSERT_TRUE(driver.tap(*screen->instagramButton));
    driver.runUntilIdle();
    ASSERT_EQ(ui::Application::shared().openedURLs().size(), 1u);
    EXPECT_EQ(ui::Application::shared().openedURLs()[0],
              "instagram://library?LocalIdentifier=" + *screen->viewModel()->assetID);

    settle();
    auto clicks = events("shareClick");
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].parameters.at("platform"), "fb");
    EXPECT_EQ(clicks[1].parameters.at("platform"), "ins");

    // Instagram without its app does nothing.
    ui::Application::shared().unregisterScheme("instagram");
    ASSERT_TRUE(driver.tap(*screen->instagramButton));
    driver.runUntilIdle();
    EXPECT_EQ(ui::Application::shared().openedURLs().size(), 1u);
    EXPECT_FALSE(screen->presentedViewController());
}

TEST_F(ShareScreenTest, ThePhotoFitsTheAreaBelowTheBarAndAboveTheShareRows) {
    authorize(photos::AuthorizationStatus::authorized);
    // 390 × 844 without an application window: the area is 358 × 594.
    auto wide = open(record(false, photo(716, 358)));
    EXPECT_EQ(wide->imageFrame(), (gfx::Rect{16, (594 - 179) / 2.0, 358, 179}));
    // Here the height is the limit: 1188 is halved to 594 and the width to 150. Centring it in the
    // area adds 104 to the margin of 16, so x is 120.
    auto tall = open(record(false, photo(300, 1188)));
    EXPECT_EQ(tall->imageFrame(), (gfx::Rect{16 + (358 - 150) / 2.0, 0, 150, 594}));
    auto none = open(record(false, gfx::Image()));
    // The model's image is taken away altogether; the frame must then be the empty rectangle.
    none->viewModel()->image.reset();
    EXPECT_EQ(none->imageFrame(), gfx::Rect{});
}

// From its first layout on, with the save's feedback and without, and with
// share targets hidden and shown.
TEST_F(ShareScreenTest, TheScreenLaysOutWithoutBreakingAConstraint) {
    // Made before the first screen opens, so that it is there for the very first layout.
    ui::testing::BrokenConstraints broken;
    authorize(photos::AuthorizationStatus::authorized);
    ui::Application::shared().registerScheme("instagram", [](const core::URL&) { return true; });
    auto saving = open(record(true));
    ASSERT_TRUE(waitFor([&] { return feedbackShown(*saving); }));
    driver.advance(2);
    driver.runUntilIdle();
    EXPECT_TRUE(ui::testing::Driver::isVisible(*saving->nativeShareButton));
    EXPECT_TRUE(ui::testing::Driver::isVisible(*saving->instagramButton));
    EXPECT_FALSE(ui::testing::Driver::isVisible(*saving->tiktokButton));
    // A second screen without the save covers the layout in which the passing feedback never
    // appears.
    open(record(false));
    driver.advance(1);
    driver.runUntilIdle();
    EXPECT_TRUE(broken.list.empty()) << ::testing::PrintToString(broken.list);
}

TEST_F(ShareScreenTest, ThePhotoIsHiddenFromSessionRecordingsUnlessTheSwitchIsOff) {
    authorize(photos::AuthorizationStatus::authorized);
    open(record(false));
    EXPECT_EQ(services.log->calls("recording", "occludeSensitiveView").size(), 1u);
    // The first screen shows that the switch is on by default. The count is a running total, so
    // staying at one means the second screen made no call.
    GlobalKeeper::shared().uxCamEnabled = false;
    open(record(false));
    EXPECT_EQ(services.log->calls("recording", "occludeSensitiveView").size(), 1u);
}

TEST_F(ShareScreenTest, BackHomeAndNewPhotoLeaveTheScreen) {
    authorize(photos::AuthorizationStatus::authorized);
    // Starting from zero makes the single step visible that going back adds.
    GlobalKeeper::shared().draftPhotoNumber = 0;
    auto screen = open(record(false));
    driver.advance(0.5);
    screen->goBack();
    driver.advance(1);
    settle();
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_EQ(GlobalKeeper::shared().draftPhotoNumber, 1);
    EXPECT_EQ(events("shareBack").size(), 1u);

    // With a screen in between, going home has to pass two levels; going back one would leave two
    // screens on the stack.
    auto middle = std::make_shared<ui::ViewController>();
    navigation->pushViewController(middle, false);
    screen = open(record(false));
    ASSERT_TRUE(driver.tap("shareHome"));
    driver.advance(1);
    settle();
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_EQ(events("shareHome").size(), 1u);

    screen = open(record(false));
    ASSERT_TRUE(driver.tap(*screen->editNewPhotoButton));
    driver.advance(1);
    EXPECT_EQ(navigation->viewControllers().size(), 1u) << "the home screen is at the root";
}

TEST_F(ShareScreenTest, TenTapsOnTheTitleOpenTheCorrelationDialogAndNineDoNot) {
    // Gives the scene a dialog whose state the test can read afterwards.
    ui::Storyboard::registerScene("ExitAlertVC", "ExitAlertVC", [] { return std::make_shared<CorrelationDialog>(); });
    authorize(photos::AuthorizationStatus::authorized);
    auto screen = open(record(false));
    driver.advance(1);
    auto title = std::dynamic_pointer_cast<ui::Label>(screen->navigationItem()->titleView());
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Pictora");
    auto bar = driver.frameInWindow(*screen->navigationController()->navigationBar());
    // The taps go to a point in the middle of the bar and not to the label itself, so they also
    // check that the title receives touches there.
    gfx::Point centre{bar.midX(), bar.midY()};
    driver.tap(centre, 9);
    driver.advance(1);
    EXPECT_FALSE(screen->presentedViewController());
    driver.tap(centre, 10);
    driver.advance(1);
    auto dialog = std::dynamic_pointer_cast<CorrelationDialog>(screen->presentedViewController());
    // Removed before the assertion below, which returns from the test when it fails and would
    // otherwise leave the scene registered.
    ui::Storyboard::unregister("ExitAlertVC");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->state, ExitAlertDialog::Changes::corrId);
}

TEST_F(ShareScreenTest, Screenshots) {
    authorize(photos::AuthorizationStatus::authorized);
    for (const char* scheme : {"fbauth2", "instagram", "whatsapp"})
        ui::Application::shared().registerScheme(scheme, [](const core::URL&) { return true; });
    auto image = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    ASSERT_TRUE(image);
    auto screen = open(record(true, *image));
    ASSERT_TRUE(waitFor([&] { return feedbackShown(*screen); }));
    // A tenth of a second into the feedback, well before it goes, so the first picture shows it.
    driver.advance(0.1);
    // The variable's presence decides, not its value. With it the pictures go into the source
    // tree's documentation, without it into the test's own directory.
    auto out = std::getenv("PICTORA_UPDATE_SCREENSHOTS")
                   ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots"
                   : dir_ / "screenshots";
    EXPECT_TRUE(themedScreenshotsLookRight(driver, out / "share-save-feedback.png"));
    // By now the passing feedback has gone and the pill has taken its place, which the second
    // picture shows.
    driver.advance(2);
    driver.runUntilIdle();
    EXPECT_TRUE(ui::testing::Driver::isVisible(*screen->savingFeedbackHolderView));
    EXPECT_TRUE(themedScreenshotsLookRight(driver, out / "share-screen.png"));
}

TEST_F(ShareScreenTest, TheFeedbackViewTellsSuccessAndFailureApart) {
    auto view = ui::View::make<ShareTempFeedbackView>();
    // The argument says whether the save failed, so false stands for success.
    view->configure(false);
    EXPECT_EQ(view->descriptionLabel->text(), "Saved to device!");
    // On the dark plate in either theme: the dark theme's colours.
    EXPECT_EQ(view->descriptionLabel->textColor().light, role(ThemeRole::onLightPrimary).dark);
    EXPECT_EQ(view->iconImageView->image(), *ShareTempFeedbackView::icon(false));
    view->configure(true);
    EXPECT_EQ(view->descriptionLabel->text(), "Not saved to device due to permission settings!");
    EXPECT_EQ(view->descriptionLabel->textColor().light, editorColors(EditorColor::shareTmpErrorText).dark);
    EXPECT_EQ(view->iconImageView->image(), *ShareTempFeedbackView::icon(true));
    // The checks above compare each picture with the same function that supplies it. Without this
    // one, identical icons for both cases would go unnoticed.
    EXPECT_NE(*ShareTempFeedbackView::icon(true), *ShareTempFeedbackView::icon(false));
    // The pill's texts are keys of their own.
    EXPECT_EQ(ShareTempFeedbackView::shortText(false), "Saved to device");
    EXPECT_EQ(ShareTempFeedbackView::shortText(true), "Not saved to device");
}

TEST_F(ShareScreenTest, TheDocumentsWriterReplacesTheFileAndReportsWhatFails) {
    // The second content is shorter on purpose: if the file were overwritten without being cut,
    // the old bytes 3 and 4 would still follow.
    const std::vector<std::uint8_t> first{1, 2, 3, 4}, second{9, 8};
    auto written = writeToDocuments("photo.jpg", first);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, core::documentsDirectory() / "photo.jpg");
    written = writeToDocuments("photo.jpg", second);
    ASSERT_TRUE(written);
    std::ifstream in(*written, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\x09\x08"));

    // A folder in the file's place cannot be replaced.
    std::filesystem::create_directories(core::documentsDirectory() / "taken.jpg" / "inside");
    // A failure is reported in two ways, by the empty result and by a printed line. The output is
    // captured around the call so that both can be checked.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writeToDocuments("taken.jpg", first));
    EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with("Error writing the file: "));
}
