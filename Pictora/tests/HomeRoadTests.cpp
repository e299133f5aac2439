// The home screen's roads as a user's run takes them: the bundled settings
// file, the local services server program and the application's own wiring,
// from the launch screen through the dashboard to the screens its entries open.

#include "AlbumSupport.hpp"
#include "FeatureRoadSupport.hpp"
#include "ShellSupport.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/App/AppDelegate.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Editor/EditorVC.hpp"
#include "Pictora/Editor/Views/EditorLoadView.hpp"
#include "Pictora/Views/HorizontalCollectionView.hpp"
#include "Pictora/FaceTune/ReshapeVC.hpp"
#include "Pictora/FaceTune/TuneToolManager.hpp"
#include "Pictora/Home/BeforeAfterView.hpp"
#include "Pictora/Home/DashboardVC.hpp"
#include "Pictora/Share/ShareFullVC.hpp"
#include "Pictora/Views/VideoPlayerViews.hpp"
#include "QuorAIEditorFlow/Crop/ProCropVC.hpp"
#include "QuorAIEditorFlow/EffectScreen/EditEffectVC.hpp"
#include "QuorAIEditorFlow/Flow/FlowHandOver.hpp"
#include "QuorAIEditorFlow/Flow/QuorAIEditorFlow.hpp"
#include "QuorAIEditorFlow/Illusion/EditIllusionVC.hpp"
#include "QuorAIEditorFlow/Result/CustomSegmentedControl.hpp"
#include "QuorAIEditorFlow/Result/ShareEffectVC.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "Sculptmesh/Manager/FaceDeformManager.hpp"
#include "ui/controls/Slider.hpp"
#include "QuorAnalytics/Events/EventManager.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/Launch/PostLaunchHandler.hpp"
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "core/FileLocations.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/Codec.hpp"
#include "media/Capture.hpp"
#include "media/Player.hpp"
#include "gfx/ImageOps.hpp"
#include "net/Reachability.hpp"
#include "photos/PhotoLibrary.hpp"
#include "services/AppAnalytics.hpp"
#include "services/Backend.hpp"
#include "services/CrashReporter.hpp"
#include "services/DocumentStore.hpp"
#include "services/InstallAttribution.hpp"
#include "services/PushMessaging.hpp"
#include "services/RemoteConfig.hpp"
#include "services/SessionRecording.hpp"
#include "services/SocialSDK.hpp"
#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "services/ServiceLog.hpp"
#include "ui/Permissions.hpp"
#include "ui/Topmost.hpp"
#include "ui/Screen.hpp"
#include "ui/Window.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace Pictora;
using namespace std::chrono_literals;

namespace {

// The mean difference of two pictures of one size, over every third pixel each way.
double difference(const gfx::Image& a, const gfx::Image& b) {
    // Both pictures are turned upright first, so that one pair of coordinates means the same spot
    // in each, whatever orientation the images carry.
    auto pa = gfx::upright(a).bitmap();
    auto pb = gfx::upright(b).bitmap();
    double sum = 0;
    int n = 0;
    // The loops stop at the smaller of the two sizes in each direction, so pictures of unlike size
    // are compared over their shared top left part only. A step of 3 both ways reads about one
    // pixel in nine.
    for (int y = 0; y < pa.height() && y < pb.height(); y += 3)
        for (int x = 0; x < pa.width() && x < pb.width(); x += 3) {
            const auto p = *pa.colorAt(x, y), q = *pb.colorAt(x, y);
            sum += std::abs(p.red - q.red) + std::abs(p.green - q.green) + std::abs(p.blue - q.blue);
            ++n;
        }
    // Three channel differences were added for each sampled pixel, hence 3 * n. A pixel that is
    // off by 0.3 in red alone adds 0.1 to the mean. When nothing was sampled the result is 0,
    // which reads as "equal", so a caller has to make sure first that the pictures aren't empty.
    return n ? sum / (3 * n) : 0;
}


// The fixture for the whole-run tests. Its void helpers use ASSERT checks, and such a check leaves
// only the helper it stands in: the calling test goes on to its own next line, so each test still
// checks what it needs afterwards.
class HomeRoadTest : public roadtest::FeatureRoadTest {
protected:
    // The base fixture is set up before anything here. The tool manager, the editor flow and the
    // edit keeper are shared by the whole process, so they are put back to their starting state,
    // or a tool or photo from an earlier test would show up in the next one.
    void SetUp() override {
        FeatureRoadTest::SetUp();
        // One portrait in the photo library, readable.
        writeHeadshot();
        TuneToolManager::resetShared();
        QuorAIEditorFlow::QuorAIEditorFlow::resetShared();
        QuorVestiroCore::VestiroEditKeeper::shared().reset();
        // With the machine's own cameras switched off, the simulated one that takeAPhoto adds is
        // the one the application finds, on any machine.
        media::CaptureDevice::setSystemDevicesEnabled(false);
    }

    // The application is taken down by the base fixture first, and then the cameras and shared
    // objects it used are cleared. The system's cameras are switched back on, as that setting
    // belongs to the process and not to one test.
    void TearDown() override {
        FeatureRoadTest::TearDown();
        media::CaptureDevice::removeSimulatedCameras();
        media::CaptureDevice::setSystemDevicesEnabled(true);
        QuorAIEditorFlow::QuorAIEditorFlow::resetShared();
        QuorVestiroCore::VestiroEditKeeper::shared().reset();
        TuneToolManager::resetShared();
    }

    // The AI editor flow's photo source sheet: the camera, allowed when the
    // application asks, whose front camera sees the portrait across the middle.
    void takeAPhoto() {
        // The simulated camera has to exist before "Camera" is tapped below, so the frame is built
        // first.
        auto portrait = gfx::loadImage(albumtest::fixture("astronaut.png"));
        ASSERT_TRUE(portrait);
        // The frame is 780 by 1688 and the square portrait is drawn at y 420 with a side of 780,
        // so it covers rows 420 to 1200 between plain grey bands. A crop to a square therefore has
        // something to cut away.
        gfx::Bitmap frame(780, 1688, gfx::PixelLayout::bgra8Premultiplied);
        {
            // The inner block ends the canvas before the bitmap it draws on is moved into the
            // camera's image.
            gfx::Canvas canvas(frame);
            canvas.setFillColor(gfx::Color::white(0.85));
            canvas.fillRect({0, 0, 780, 1688});
            canvas.drawImage(*portrait, {0, 420, 780, 780});
        }
        media::CaptureDevice::addSimulatedCamera("Front", media::CaptureDevicePosition::front, gfx::Image(std::move(frame)));
        // Two alerts come one after the other, the source sheet and then the permission question.
        // Both are alert controllers, so one loop answers them, and the order of the two words
        // matters.
        for (const char* answer : {"Camera", "OK"}) {
            auto alert = presentedAs<ui::AlertController>();
            ASSERT_TRUE(alert);
            auto button = alert->buttonFor(answer);
            ASSERT_TRUE(button) << answer;
            tap(*button);
        }
        EXPECT_EQ(ui::Permissions::shared().status(ui::PermissionKind::camera), ui::AuthorizationStatus::authorized);
        // The flow object holds the camera screen, which is how the tests can still ask about its
        // capture session after the screen has closed.
        auto camera = QuorAIEditorFlow::QuorAIEditorFlow::shared()->cameraVC;
        ASSERT_TRUE(camera);
        // The shutter is tapped only when the camera is the presented screen, a frame has arrived
        // and the button can be touched. Without a frame there would be no picture to take.
        ASSERT_TRUE(await([&] {
            return presented() == camera && !camera->captureSession->latestFrame().empty() &&
                   touchable(*camera->btnTakePhoto.lock());
        }));
        tap(*camera->btnTakePhoto.lock());
    }
    // The AI editor's result saved on the result screen.
    void saveTheAIResult(bool in4K = false) {
        // The shared end of the AI roads. It counts on the library holding just the portrait
        // beforehand, since it waits for exactly two pictures.
        auto result = topAs<QuorAIEditorFlow::ShareEffectVC>();
        ASSERT_TRUE(result);
        ASSERT_TRUE(await([&] { return !result->imageView.lock()->image().empty(); }));
        // The same flag picks the button here and is compared with isSuperRes below, so a save
        // through the wrong path fails even when a picture arrives.
        tap(*(in4K ? result->btnSaveIn4k : result->btnSave).lock());
        ASSERT_TRUE(await([&] { return result->imageSaved && libraryCount() == 2; })) << "the result saved";
        EXPECT_EQ(result->isSuperRes, in4K);
        expectSavedPictureDecodes();
    }
    // The AI effect screen's first result, saved from the result screen.
    void saveTheStyledPhoto(bool in4K = false) {
        auto effect = topAs<QuorAIEditorFlow::EditEffectVC>();
        ASSERT_TRUE(effect);
        // The screen counts as ready when its main view is shown, Save takes touches and the
        // progress view is gone. If that never happens, the number of loaded effects is printed,
        // which tells an empty list from a result that did not arrive.
        ASSERT_TRUE(await([&] {
            return !effect->mainView.lock()->isHidden() && effect->btnSave.lock()->isUserInteractionEnabled() &&
                   effect->hudIndicatorMainView.lock()->isHidden();
        })) << effect->viewModel()->effects.size();
        EXPECT_FALSE(effect->imgView.lock()->image().empty());
        tap(*effect->btnSave.lock());
        saveTheAIResult(in4K);
    }
    // The longer side of the saved result.
    std::optional<int> savedLongerSide() {
        // The portrait and names starting with a dot are skipped, and the first other file that
        // decodes gives the answer. Directory order is not fixed, so the result is definite only
        // while one saved picture is there. The empty result differs from any number, so comparing
        // it with a size fails as well.
        for (const auto& entry : std::filesystem::directory_iterator(library()))
            if (entry.path().filename() != "selfie.jpg" && !entry.path().filename().string().starts_with("."))
                if (auto picture = gfx::loadImage(entry.path()))
                    return std::max(picture->pixelWidth(), picture->pixelHeight());
        return std::nullopt;
    }
    // The saved picture beside the portrait is a picture.
    void expectSavedPictureDecodes() {
        // With no saved file the loop checks nothing and passes, so callers first wait until the
        // library count has reached two.
        for (const auto& entry : std::filesystem::directory_iterator(library())) {
            if (entry.path().filename() != "selfie.jpg" && !entry.path().filename().string().starts_with(".")) {
                EXPECT_TRUE(gfx::loadImage(entry.path())) << entry.path();
            }
        }
    }
};

} // namespace

TEST_F(HomeRoadTest, TheLaunchReachesTheDashboardWhichDrawsTheServersFeed) {
    // The server has to run before the launch, because its address is what the application is
    // started with.
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    // A single controller on the stack means that Back can't lead from the dashboard to the launch
    // screen.
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    const auto& feed = RemoteConfigHelper::shared().homeFeedData;
    ASSERT_TRUE(feed && feed->sections);
    EXPECT_EQ(feed->baseUrl, server.address + "/content/feed/") << "the server's remote document";
    // The list shows one section for each section of the feed, so the section numbers used below
    // are positions in the server's document.
    EXPECT_EQ(home->collectionView->numberOfSections(), static_cast<int>(feed->sections->size()));

    // The pictures, the before-and-after reveal and the clip come from the server.
    std::shared_ptr<FeedCollectionWideCell> reveal, clip;
    // The condition is tried again while time moves on, and it gathers the cells anew on each try
    // because pictures and cells arrive at different moments.
    ASSERT_TRUE(advance([&] {
        auto first = tile(*home, 0);
        // A wide card's tag is its section number. Section 1 is the reveal, and any other wide
        // card in view is taken as the clip, which is looked up again by its own tag 4 further
        // down.
        for (const auto& cell : home->collectionView->visibleCells())
            if (auto wide = std::dynamic_pointer_cast<FeedCollectionWideCell>(cell))
                (wide->tag() == 1 ? reveal : clip) = wide;
        // The reveal stays hidden at first, so its being shown is part of the wait. Both of its
        // pictures are checked separately afterwards.
        if (!first || first->imageView->image().empty() || !reveal || reveal->beforeAfterView->isHidden())
            return false;
        // Every picture on screen has come.
        for (const auto& cell : home->collectionView->visibleCells())
            if (auto rows = std::dynamic_pointer_cast<FeedHorizontal3RowCell>(cell))
                for (const auto& row : rows->collectionView->visibleCells())
                    if (auto item = std::dynamic_pointer_cast<FeedHorizontal3RowItem>(row); item && item->imageView->image().empty())
                        return false;
        return true;
    }, 1200));
    EXPECT_FALSE(reveal->beforeAfterView->imgViewFront->image().empty());
    EXPECT_FALSE(reveal->beforeAfterView->imgViewBack->image().empty());
    EXPECT_TRUE(reveal->videoView->isHidden()) << "a reveal shows no clip";
    saveScreenshot("home-dashboard.png");

    // The AI studio's rows, three a column wherever the list was first laid
    // out, their pictures from the server.
    home->collectionView->scrollToItem(ui::IndexPath::forItem(0, 3), ui::ScrollPosition::centeredVertically, false);
    // The row cell is fetched again on every try, since the list may put another cell in that
    // place while it lays itself out.
    ASSERT_TRUE(advance([&] {
        auto rows = std::dynamic_pointer_cast<FeedHorizontal3RowCell>(home->collectionView->cellForItem(ui::IndexPath::forItem(0, 3)));
        // Fewer than three visible items means that not even one column is filled, and the picture
        // check below would then pass too early.
        if (!rows || rows->collectionView->visibleCells().size() < 3)
            return false;
        for (const auto& row : rows->collectionView->visibleCells())
            if (auto item = std::dynamic_pointer_cast<FeedHorizontal3RowItem>(row); item && item->imageView->image().empty())
                return false;
        return true;
    }, 1200)) << [&] {
        // This text is built only when the assertion fails. For two items it could read "A ok; B
        // empty; ", which shows which picture is still to come. Both returns must be a
        // std::string, as the lambda's type is deduced from them.
        std::string out;
        auto rows = std::dynamic_pointer_cast<FeedHorizontal3RowCell>(home->collectionView->cellForItem(ui::IndexPath::forItem(0, 3)));
        if (!rows) return std::string("no rows");
        for (const auto& row : rows->collectionView->visibleCells())
            if (auto item = std::dynamic_pointer_cast<FeedHorizontal3RowItem>(row))
                out += (item->lblTitle->text() ? *item->lblTitle->text() : "?") + (item->imageView->image().empty() ? " empty; " : " ok; ");
        return out;
    }();
    saveScreenshot("home-dashboard-studio.png");

    // Further down, the clip plays once the server's file is ready, over its
    // picture (the two come in either order).
    home->collectionView->scrollToItem(ui::IndexPath::forItem(0, 4), ui::ScrollPosition::top, false);
    // Section 4 is searched for by tag and the clip replaced when found, so the card checked
    // afterwards is the one now on screen and not one kept from the first wait.
    ASSERT_TRUE(advance([&] {
        for (const auto& cell : home->collectionView->visibleCells())
            if (auto wide = std::dynamic_pointer_cast<FeedCollectionWideCell>(cell); wide && wide->tag() == 4)
                clip = wide;
        return clip && !clip->videoView->isHidden() && !clip->imgView->image().empty();
    }, 1200));
    ASSERT_TRUE(clip->videoView->queuePlayer);
    // A visible video view would also fit a paused or stalled clip, so the player's own state is
    // checked too.
    EXPECT_EQ(clip->videoView->queuePlayer->timeControlStatus(), media::TimeControlStatus::playing);
    // At the bottom, the cross promotion of the group kept for this installation.
    home->collectionView->scrollToItem(ui::IndexPath::forItem(0, 5), ui::ScrollPosition::bottom, false);
    std::shared_ptr<CrossPromoFeedCell> promo;
    // The promotion cell can be on screen before it is bound, so the wait asks for its content as
    // well.
    ASSERT_TRUE(advance([&] {
        for (const auto& cell : home->collectionView->visibleCells())
            if (auto p = std::dynamic_pointer_cast<CrossPromoFeedCell>(cell))
                promo = p;
        return promo && promo->crossPromoView->crossPromo;
    }));
    // The stored group is optional and is tested before it is read. The card has to show that very
    // group, not just a valid one.
    ASSERT_TRUE(GlobalKeeper::shared().ombreloCrossPromoGroup());
    EXPECT_EQ(promo->crossPromoView->crossPromo->eventValue, *GlobalKeeper::shared().ombreloCrossPromoGroup());
    settle(10);
    saveScreenshot("home-dashboard-lower.png");
    // The server is stopped by hand so that its result can be checked.
    EXPECT_EQ(server.stop(), 0);
}

// The AI Studio list swiped a column on and Trending left at its start: a
// Trending tile opens its album and Back returns home, where each list is
// still where it was left, return after return.
TEST_F(HomeRoadTest, EachSidewaysListKeepsItsOwnPlaceOverEveryReturnHome) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    // Entries are looked up by id and give a section and an item. The test then keeps working when
    // the feed's order changes, as long as both ids are in it.
    const auto trending = feedPlace("trend-sepia"), studio = feedPlace("studio-swap");
    ASSERT_TRUE(trending && studio);
    // The result is null while the section has no cell on screen. The offsets lambda below reads
    // through it unchecked, so each use comes after a wait for both lists.
    const auto list = [&](int section) -> std::shared_ptr<ui::CollectionView> {
        auto rows = std::dynamic_pointer_cast<FeedHorizontal3RowCell>(
            home->collectionView->cellForItem(ui::IndexPath::forItem(0, section)));
        return rows ? rows->collectionView : nullptr;
    };
    const auto offsets = [&] { return std::pair{list(trending->first)->contentOffset().x, list(studio->first)->contentOffset().x}; };
    // Trending is brought to the top so that both lists can be on screen together.
    home->collectionView->scrollToItem(ui::IndexPath::forItem(0, trending->first), ui::ScrollPosition::top, false);
    ASSERT_TRUE(advance([&] { return list(trending->first) && list(studio->first); }));
    // A finger swipes AI Studio a column on; Trending stays at its start.
    const auto swiped = list(studio->first);
    // Converting to no view gives window coordinates, which is what drag takes. The finger then
    // goes from 20 points inside the right edge to 20 inside the left.
    const gfx::Rect rows = swiped->convert(swiped->bounds(), nullptr);
    drag({rows.maxX() - 20, rows.midY()}, {rows.minX() + 20, rows.midY()});
    // The list must have come to rest before its place is recorded, or the exact comparison after
    // each return would be made against a passing position.
    settle(60);
    const auto left = offsets();
    ASSERT_EQ(left.first, 0);
    ASSERT_GT(left.second, 100) << "the swipe moved AI Studio";

    // Every round is compared with the places recorded before the first visit, so a small drift
    // that adds up would show by the third.
    for (int visit = 1; visit <= 3; ++visit) {
        SCOPED_TRACE("return " + std::to_string(visit));
        std::shared_ptr<ui::CollectionViewCell> sepia;
        // The tile is fetched anew for each visit, since the cells may have changed while the
        // album covered the home screen.
        ASSERT_TRUE(advance([&] {
            auto shown = list(trending->first);
            sepia = shown ? shown->cellForItem(ui::IndexPath::forItem(trending->second, 0)) : nullptr;
            return sepia && touchable(*sepia);
        }));
        tap(*sepia);
        std::shared_ptr<AlbumVC> album;
        ASSERT_TRUE(advance([&] { return (album = std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController())) != nullptr; }, 1200));
        settle();
        ASSERT_TRUE(album->backButton && album->backButton->customView);
        tap(*album->backButton->customView);
        // The top controller must be the same dashboard object as at the start, and both lists
        // must have cells again before their offsets can be read.
        ASSERT_TRUE(advance([&] { return navigation->topViewController() == home && list(trending->first) && list(studio->first); }));
        settle();
        EXPECT_EQ(offsets(), left);
    }
    EXPECT_EQ(server.stop(), 0);
}

// A damaged avatar job list met at the start of an onboarded run: the notice shows over the
// dashboard, and the tracking question the dashboard asks a second later waits for its
// answer rather than hide it.
TEST_F(HomeRoadTest, ADamagedAvatarListIsToldOverTheDashboardBeforeItsQuestions) {
    using Keeper = QuorAITrainedFlow::AITrainedFlowKeeper;
    devservertest::RunningDevserver server;
    const auto list = Keeper::fileFor(Keeper::Keys::avatarResults);
    std::filesystem::create_directories(list.parent_path());
    // The unnamed stream is closed at the end of this statement, so the damaged text is on disk
    // before the application starts.
    std::ofstream(list) << "not json";
    // These lines run as part of the launch, so the flags and the fresh store are in place when
    // the dashboard comes up.
    auto home = launchToDashboard(server.address, [] {
        // Onboarded; tracking not asked yet.
        GlobalKeeper::shared().showOnboarding = true;
        // Onboarding is marked as done both in the keeper in memory and in the stored defaults.
        core::UserDefaults::standard().set("showOnboarding", true);
        ui::Permissions::shared().setStatus(ui::PermissionKind::tracking, ui::AuthorizationStatus::notDetermined);
        // The store as the first screen makes it, over the list as it is now.
        Keeper::resetShared();
    });
    ASSERT_TRUE(home);
    // The result is null whenever the topmost screen is not an alert, so the waits can use it
    // directly as their condition.
    const auto front = [] { return std::dynamic_pointer_cast<ui::AlertController>(ui::topmostController()); };
    std::shared_ptr<ui::AlertController> notice;
    ASSERT_TRUE(advance([&] { return (notice = front()) != nullptr; })) << "no notice over the dashboard";
    EXPECT_EQ(notice->alertTitle, "Settings Not Read");
    // Only the start of the name is compared, since more text follows ".unreadable-".
    EXPECT_NE(notice->message.value_or("").find(list.string() + ".unreadable-"), std::string::npos) << *notice->message;
    // The dashboard asks its question (and logs that it does), then the main loop runs on.
    const auto asked = [] {
        // Events leave through a queue, so it is emptied before the log is read. The lookups carry
        // a default, so log lines without those keys are passed over.
        EventsModule::drain();
        for (const auto& line : services::ServiceLog::read("appAnalytics"))
            if (line.value("call", "") == "logEvent" && line.value("name", "") == "attPermView")
                return true;
        return false;
    };
    ASSERT_TRUE(advance(asked));
    // Forty steps of 0.05 seconds are two seconds of the test clock, with the main loop run dry
    // after each. A question that did not wait would have come up over the notice by then.
    for (int step = 0; step < 40; ++step) {
        clock.advance(0.05);
        clock.runUntilIdle();
    }
    // Objects are compared and not texts, so another alert with the same title would not pass.
    ASSERT_EQ(front(), notice) << "covered by " << front()->alertTitle.value_or("");
    EXPECT_EQ(ui::Permissions::shared().status(ui::PermissionKind::tracking), ui::AuthorizationStatus::notDetermined);
    saveScreenshot("road-avatar-list-not-read.png");

    tap(*notice->buttonFor("OK"));
    std::shared_ptr<ui::AlertController> question;
    // The notice can still be the topmost screen just after its button was tapped, so the wait
    // asks for an alert other than that one.
    ASSERT_TRUE(advance([&] { return (question = front()) != nullptr && question != notice; }));
    EXPECT_NE(question->alertTitle.value_or("").find("track your activity"), std::string::npos) << *question->alertTitle;
}

TEST_F(HomeRoadTest, AFaceFilterEntryGoesThroughTheAlbumAndTheEditorToThePhotoSavedOnTheShareScreen) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    // Feed position 0 is the filter entry and position 1, used by the next test, the reshape
    // entry. The album's forReshape flag tells the two roads apart once a photo is chosen.
    auto album = openAlbum(*home, 0);
    ASSERT_TRUE(album);
    EXPECT_FALSE(album->forReshape);
    EXPECT_EQ(EventsModule::shared().path, PictoraPath::faceStudio);
    // Consent, once.
    auto editor = openPortraitInEditor(*album);
    ASSERT_TRUE(editor);
    // The analysis done, the editor applies the entry's filter by itself.
    const auto& vm = editor->viewModel();
    // On failure the processing state is printed as a number, which shows where the analysis or
    // the filter stopped.
    ASSERT_TRUE(filterApplied(*editor)) << static_cast<int>(vm->processState.value());
    ASSERT_FALSE(vm->history.empty());
    // No filter was tapped in the editor, so the last history entry can only have come from the
    // link in the feed.
    EXPECT_EQ(vm->history.back().filterId, "grey");
    EXPECT_EQ(vm->history.back().subcategoryId, "tones");
    // The face came back grey.
    auto shown = gfx::upright(*vm->editedImage.value()).bitmap();
    // The face box is given in fractions of the picture. With left 0.4 and width 0.2 in a picture
    // 1000 pixels wide, the centre is column 500.
    const auto& box = *vm->faceDetails->front().bounding_box;
    auto centre = *shown.colorAt(static_cast<int>((box.left + box.width / 2) * shown.width()),
                                 static_cast<int>((box.top + box.height / 2) * shown.height()));
    // In a grey pixel red and blue are nearly equal, whereas skin in colour is clearly redder than
    // it is blue.
    EXPECT_NEAR(centre.red, centre.blue, 0.05);

    // Saving goes on to the share screen.
    const auto& save = editor->saveButtonItem();
    ASSERT_TRUE(save && save->customView);
    tap(*save->customView);
    std::shared_ptr<ShareFullVC> share;
    ASSERT_TRUE(advance([&] {
        share = std::dynamic_pointer_cast<ShareFullVC>(navigation->topViewController());
        return share != nullptr;
    }, 1200));
    EXPECT_FALSE(share->forReshape);
    // The share screen keeps the edit in the photo library.
    ASSERT_TRUE(await([&] { return libraryCount() == 2; })) << "the edited photo saved";
    expectSavedPictureDecodes();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(HomeRoadTest, AReshapeEntryGoesThroughTheAlbumToItsToolWhoseSliderReshapesThePhotoThatIsSaved) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    auto album = openAlbum(*home, 1);
    ASSERT_TRUE(album);
    EXPECT_TRUE(album->forReshape);
    EXPECT_EQ(EventsModule::shared().path, PictoraPath::reShape);
    tapFirstPortrait(*album);

    std::shared_ptr<ReshapeVC> screen;
    // The screen is ready when a face was found and the tool area is fully faded in. A drag made
    // earlier could miss the slider. Finding the face takes time, so this wait is twice as long as
    // the others.
    ASSERT_TRUE(advance([&] {
        screen = std::dynamic_pointer_cast<ReshapeVC>(navigation->topViewController());
        return screen && screen->hasFace() && !screen->toolContainer->isHidden() && screen->toolContainer->alpha() == 1;
    }, 2400));
    // The entry's category and tool are the ones selected.
    ASSERT_TRUE(screen->viewModel()->selectedTool);
    EXPECT_EQ(screen->viewModel()->selectedTool->tool, Sculptmesh::DeformTool::noseScale);
    EXPECT_FALSE(DeeplinkRouter::shared().isDeeplinkActive) << "the face tune screen took the link";

    // The slider's thumb dragged to the right reshapes the nose; Save goes on to the share screen.
    const gfx::Rect track = screen->slider->convert(screen->slider->bounds(), nullptr);
    drag({track.midX(), track.midY()}, {track.minX() + track.width() * 0.9, track.midY()});
    settle();
    // Any value other than 0 will do here, as the exact amount depends on the slider's range.
    EXPECT_NE(screen->deformManager->getValue(Sculptmesh::DeformTool::noseScale), 0);
    tap(*screen->saveButton()->customView);
    auto share = topAs<ShareFullVC>();
    ASSERT_TRUE(share);
    EXPECT_TRUE(share->forReshape);
    ASSERT_TRUE(await([&] { return libraryCount() == 2; })) << "the reshaped photo saved";
    expectSavedPictureDecodes();
    EXPECT_EQ(server.stop(), 0);
}

namespace {

TEST_F(HomeRoadTest, AnAIEffectEntryTurnsAGalleryPhotoIntoAStyledResultSavedAsAPictureAndAComparisonVideo) {
    // A smaller portrait than the others' keeps the video's frames, which are its size, quick to write.
    writeHeadshot(320);
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    tapFeedEntry(*home, "tool-ai-effects");
    pickFromTheGallery();
    saveTheStyledPhoto();
    answerRatingPrompt();
    auto result = topAs<QuorAIEditorFlow::ShareEffectVC>();
    ASSERT_TRUE(result);
    // The styled picture and the original are both taken before the tabs are switched, to be
    // compared with a frame of the video later.
    const auto styled = result->imageView.lock()->image().bitmap();
    const auto photo = QuorVestiroCore::VestiroEditKeeper::shared().editOrgImg.get();
    ASSERT_TRUE(photo);

    // The tabs' second half: the video, made on the spot and playing.
    const auto tabs = result->segmentControl.lock();
    const gfx::Rect frame = tabs->convert(tabs->bounds(), nullptr);
    // A drag that ends where it starts is a tap. Three quarters along the control is the middle of
    // the second of two tabs: x 150 in a control 200 wide.
    drag({frame.minX() + frame.width() * 0.75, frame.midY()}, {frame.minX() + frame.width() * 0.75, frame.midY()});
    ASSERT_EQ(tabs->selectedSegmentIndex(), 1);
    // Ready means that the file is made. The visible player and a rate above 0 show in addition
    // that it is running on the screen.
    ASSERT_TRUE(await([&] {
        auto player = result->videoPlayerView.lock();
        return result->videoState == QuorVestiroCore::VideoOutputState::ready && player && !player->isHidden() &&
               player->queuePlayer && player->queuePlayer->rate() > 0;
    })) << "the comparison video does not play";
    EXPECT_TRUE(result->viewSaveIn4K.lock()->isHidden()) << "no 4K save for a video";
    // A playing video may not have given its first frame yet, and without one the screenshot would
    // show an empty area.
    ASSERT_TRUE(await([&] { return !result->videoPlayerView.lock()->queuePlayer->currentImage().empty(); }));
    settle();
    saveScreenshot("road-effect-video.png");

    // Save keeps the clip in the photo library: nine seconds, the style filling the picture at three.
    tap(*result->btnSave.lock());
    std::filesystem::path clip;
    ASSERT_TRUE(await([&] {
        for (const auto& entry : std::filesystem::directory_iterator(library()))
            if (entry.path().extension() == ".mp4")
                clip = entry.path();
        return !clip.empty();
    })) << "the clip saved";
    // The saved file is opened by a separate player, so what follows tests the clip in the library
    // and not the one on the screen.
    auto item = media::PlayerItem::make(clip.string());
    auto player = media::QueuePlayer::make(item);
    // The wait ends on any known status and the next line asks for the right one, so a file that
    // can't be played fails at once and not after the full waiting time.
    ASSERT_TRUE(await([&] { return item->status() != media::PlayerItemStatus::unknown; }));
    ASSERT_EQ(item->status(), media::PlayerItemStatus::readyToPlay);
    EXPECT_NEAR(item->duration().seconds(), 9, 0.05);
    player->play();
    // The limit lies just under three seconds so that rounding of the player's time can't hold the
    // wait up.
    ASSERT_TRUE(await([&] { return player->currentTime().seconds() >= 2.98; }));
    const gfx::Image shown = player->currentImage();
    player->pause();
    ASSERT_GT(shown.pixelWidth(), 0);
    const auto w = shown.pixelWidth(), h = shown.pixelHeight();
    // Both pictures are brought to the frame's size, as difference compares pixel with pixel. The
    // frame has to be more than three times closer to the styled picture: 0.02 against 0.09
    // passes, since 0.02 is below 0.03.
    EXPECT_LT(difference(shown, gfx::resampled(styled, w, h)), difference(shown, gfx::resampled(*photo, w, h)) / 3);
    answerRatingPrompt();

    // Share offers the clip what a picture is offered; Save to File keeps it
    // in the documents' files folder and a note names it.
    ASSERT_TRUE(await([&] { return presented() == nullptr; }));
    tap(*result->btnShare.lock());
    auto sheet = presentedAs<ui::ActivityViewController>();
    ASSERT_TRUE(sheet) << "the clip's share sheet";
    EXPECT_EQ(sheet->availableActivities(), (std::vector{ui::ActivityType::saveToCameraRoll, ui::ActivityType::saveToFiles,
                                                        ui::ActivityType::openWithDesktop}));
    saveScreenshot("road-effect-video-share.png");
    tap(*sheet->buttonFor(ui::ActivityType::saveToFiles));
    auto note = presentedAs<ui::AlertController>();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->alertTitle, "Saved to Files");
    const auto files = core::documentsDirectory() / "Files";
    EXPECT_EQ(note->message, "EffectSaveVideo.mp4\nin " + files.string());
    ASSERT_TRUE(std::filesystem::exists(files / "EffectSaveVideo.mp4"));
    // Equal sizes show that the clip was copied whole.
    EXPECT_EQ(std::filesystem::file_size(files / "EffectSaveVideo.mp4"), std::filesystem::file_size(clip));
    tap(*note->buttonFor("OK"));
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(HomeRoadTest, AFaceIllusionEntryChecksCropsAndTurnsAGalleryPhotoIntoAnIllusionThatIsSaved) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    tapFeedEntry(*home, "trend-illusion");
    pickFromTheGallery();
    // The face check passes and the crop screen frames the face in a square.
    auto crop = topAs<QuorAIEditorFlow::ProCropVC>();
    ASSERT_TRUE(crop);
    // The crop can be confirmed only when its main view is shown and OK is enabled, that is, after
    // the face check is done.
    ASSERT_TRUE(await([&] { return !crop->mainView.lock()->isHidden() && crop->btnOk.lock()->isEnabled(); }));
    EXPECT_EQ(crop->viewModel()->selectedRatio, QuorVestiroCore::ProCropRatioEnum::c1x1);
    tap(*crop->btnOk.lock());
    auto illusion = topAs<QuorAIEditorFlow::EditIllusionVC>();
    ASSERT_TRUE(illusion);
    // After OK the keeper holds the cut picture in place of the whole photo, so its size is the
    // measure for the illusion below.
    const auto cut = QuorVestiroCore::VestiroEditKeeper::shared().editOrgImg.get();
    ASSERT_TRUE(cut);
    // One point of difference is allowed for rounding the crop to the picture.
    EXPECT_NEAR(cut->size().width, cut->size().height, 1);
    // The job runs against the server program; the first illusion comes back the cut's size.
    auto& vm = *illusion->viewModel();
    ASSERT_TRUE(await([&] {
        auto image = illusion->imgView.lock();
        return image && !image->image().empty() && !illusion->mainView.lock()->isHidden() &&
               illusion->btnSave.lock()->isUserInteractionEnabled();
    }));
    ASSERT_FALSE(vm.effects.empty());
    EXPECT_EQ(vm.effects.front().id, "custom_prompt");
    EXPECT_EQ(illusion->imgView.lock()->image().size().width, cut->size().width);
    tap(*illusion->btnSave.lock());
    saveTheAIResult();
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(HomeRoadTest, AnAIEffectFromTheCameraIsSavedIn4K) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    tapFeedEntry(*home, "tool-ai-effects");
    // This road differs from the gallery one in where the photo comes from and in the 4K button.
    // The steps on the effect screen are shared.
    takeAPhoto();
    saveTheStyledPhoto(true);
    // The camera screen object outlives its closing, so it can be asked whether the capture was
    // really stopped.
    EXPECT_FALSE(QuorAIEditorFlow::QuorAIEditorFlow::shared()->cameraVC->captureSession->isRunning());
    EXPECT_EQ(savedLongerSide(), 3840);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(HomeRoadTest, AFaceIllusionFromTheCameraIsCheckedAndCutSquareForTheCrop) {
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    tapFeedEntry(*home, "trend-illusion");
    takeAPhoto();
    auto crop = topAs<QuorAIEditorFlow::ProCropVC>();
    ASSERT_TRUE(crop);
    // The crop screen keeps its data under a general type. The cast gives null for any other kind
    // of data, and the next line catches that.
    auto data = std::dynamic_pointer_cast<QuorAIEditorFlow::ProCropViewData>(crop->data);
    ASSERT_TRUE(data && data->image);
    // The square under the frame, a face large enough.
    EXPECT_EQ(data->image->pixelWidth(), data->image->pixelHeight());
    EXPECT_FALSE(QuorAIEditorFlow::QuorAIEditorFlow::shared()->cameraVC->captureSession->isRunning());
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
