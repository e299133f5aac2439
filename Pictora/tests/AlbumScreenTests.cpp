// The album screen driven as a person uses it: access, tabs, detection, picks and hand-over.

#include "AlbumSupport.hpp"
#include "gfx/ImageOps.hpp"
#include "ScreenSupport.hpp"

#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/Album/FeedAlbumVC.hpp"
#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Album/PhotoCell.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "core/testing/TempDir.hpp"
#include "media/Capture.hpp"
#include "media/VectorAnimation.hpp"
#include "photos/ImagePickerController.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/NavigationController.hpp"
#include "ui/PermissionPrompts.hpp"

#include <cstdlib>
#include "dispatch/QueueGate.hpp"

#include <gtest/gtest.h>
#include <set>
#include "ThemedScreenshots.hpp"

using namespace Pictora;

namespace {

// Runs the album screen in a test window and checks what it shows, logs and hands on. The fixture
// replaces the makers of the next screens with recorders, so a pick ends as a HandOver entry
// instead of opening a real editor, and it points the shared photo library at a temporary folder.
// Tests set access, theme, camera or link state, open the screen and then tap; detection, picture
// loading and events finish later, so they are awaited with waitFor. Makers, prompts and simulated
// cameras outlive a test and are undone in TearDown.
struct HandOver {
    int width = 0, height = 0;
    std::optional<EditorCameFrom> cameFrom;
    bool isCamera = false;
    bool reshape = false;
};

// Keeps the screen, its navigation stack and the recorded hand-overs alive for a test. The makers
// installed in SetUp write through this fixture, so TearDown has to remove them before it goes.
class AlbumScreenTest : public screentest::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        photos::PhotoLibrary::resetShared();
        folder.folder = libraryDir.path() / "Pictures";
        std::filesystem::create_directories(folder.folder);
        photos::PhotoLibrary::shared().setFolder(folder.folder);
        folder.fill();
        // Stands in for the editor: it notes the size and origin of the picture and returns an
        // empty controller, so the push onto the stack still happens and can be counted.
        AlbumVC::setEditorMaker([this](const gfx::Image& image, EditorCameFrom from, bool isCamera) {
            handOvers.push_back({image.bitmap().width(), image.bitmap().height(), from, isCamera, false});
            return std::make_shared<ui::ViewController>();
        });
        // The face tune maker gets no origin, so its entry has an empty cameFrom and is told apart
        // by reshape.
        AlbumVC::setReshapeMaker([this](const gfx::Image& image) {
            handOvers.push_back({image.bitmap().width(), image.bitmap().height(), std::nullopt, false, true});
            return std::make_shared<ui::ViewController>();
        });
        // Cameras of the machine running the tests are kept out, so the tests work with the
        // simulated ones they add.
        media::CaptureDevice::setSystemDevicesEnabled(false);
    }
    // Remaining work runs while the recorders and the library are still in place. The hooks are
    // cleared next, then the screen and its stack are let go before the base class tears down, and
    // the shared library is reset last.
    void TearDown() override {
        driver.runUntilIdle();
        AlbumVC::setEditorMaker(nullptr);
        AlbumVC::setReshapeMaker(nullptr);
        photos::PhotoLibrary::setAuthorizationPrompt(nullptr);
        ui::setPermissionPrompt(ui::PermissionKind::camera, nullptr);
        media::CaptureDevice::removeSimulatedCameras();
        media::CaptureDevice::setSystemDevicesEnabled(true);
        album.reset();
        navigation.reset();
        ScreenTest::TearDown();
        photos::PhotoLibrary::resetShared();
    }

    // Detection is slow in sanitized debug builds: a wall-clock guard that only catches a hang.
    bool waitFor(const std::function<bool()>& condition) {
        return driver.time().runUntil(condition);
    }
    // forReshape is set before the push, so the screen knows the choice when it starts detection.
    // The plain controller underneath makes the stack two deep, so a hand-over makes it three.
    void openAlbum(bool forReshape = false) {
        album = makeScreen<AlbumVC>();
        album->forReshape = forReshape;
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        driver.show(navigation);
        navigation->pushViewController(album, false);
        driver.settle();
    }
    bool visible(const std::shared_ptr<ui::View>& view) { return view && ui::testing::Driver::isVisible(*view); }
    // Drains the event work and then the main queue before reading the sink, so that events
    // already started are included. Names come back in the order the sink holds them.
    std::vector<std::string> events() {
        EventsModule::drain();
        driver.time().runUntilIdle();
        std::vector<std::string> names;
        for (const auto& call : sink->of("event"))
            names.push_back(call.name);
        return names;
    }
    bool logged(const std::string& name) {
        auto all = events();
        return std::find(all.begin(), all.end(), name) != all.end();
    }
    // Shown face photos once detection has gone through the library.
    bool waitForFaces(std::size_t count) {
        // The time moves 0.1 s on each try so that timed steps in the screen go forward. The
        // model's list and the grid are both checked, because the grid can lag behind the model;
        // at least count is enough, as later batches may add more.
        return waitFor([&] {
            driver.advance(0.1);
            return album->viewModel()->resultAssetsToDraw.size() >= count &&
                   album->faceCollectionView->numberOfItems(0) >= static_cast<int>(count);
        });
    }
    // Layout is settled first, so that the grid has made its cells before one is asked for.
    std::shared_ptr<ui::CollectionViewCell> faceCell(int item) {
        driver.settle();
        return album->faceCollectionView->cellForItem(ui::IndexPath::forItem(item, 0));
    }
    // With the variable set, whatever its value, pictures go to the documentation folder;
    // otherwise they go to a temporary directory.
    std::filesystem::path screenshot(const std::string& name) {
        return (std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots"
                                                         : shotsDir.path()) /
               name;
    }

    core::testing::TempDir libraryDir;
    core::testing::TempDir shotsDir;
    albumtest::PhotoFolder folder;
    std::shared_ptr<AlbumVC> album;
    std::shared_ptr<ui::NavigationController> navigation;
    std::vector<HandOver> handOvers;
};

TEST_F(AlbumScreenTest, NotDeterminedAccessShowsTheOverlayAndAsksOnlyWhenAllowIsTapped) {
    int prompts = 0;
    // Answers at once with limited access, so the tap below leads straight to the limited layout,
    // and counts how often it was asked.
    photos::PhotoLibrary::setAuthorizationPrompt(
        [&](photos::AccessLevel, std::function<void(photos::AuthorizationStatus)> answer) {
            ++prompts;
            answer(photos::AuthorizationStatus::limited);
        });
    openAlbum();
    driver.advance(0.1);
    EXPECT_TRUE(visible(album->permissionContainerView));
    EXPECT_FALSE(visible(album->actionContainer));
    EXPECT_TRUE(visible(album->animationView)) << "the folder animation plays";
    EXPECT_EQ(prompts, 0);
    EXPECT_FALSE(album->openSettingsForAllowAccess);

    ASSERT_TRUE(driver.tap(*album->allowBtn));
    ASSERT_TRUE(waitFor([&] { return album->albumRefreshed; }));
    EXPECT_EQ(prompts, 1);
    // Events are built off the main queue: wait for them rather than read at once.
    EXPECT_TRUE(waitFor([&] { return logged("photosAllowClick") && logged("photoAccessView") && logged("photoAccessAnswer"); }));
    auto answers = sink->of("event");
    auto answer = std::find_if(answers.begin(), answers.end(), [](auto& c) { return c.name == "photoAccessAnswer"; });
    ASSERT_NE(answer, answers.end());
    // Limited access is logged as limit, not under the status's own name.
    EXPECT_EQ(answer->parameters.at("result"), "limit");
    // Limited: overlay gone, settings strip instead of the tab strip, the select-more tile first.
    EXPECT_FALSE(visible(album->permissionContainerView));
    EXPECT_TRUE(visible(album->settingsView));
    EXPECT_FALSE(visible(album->albumListView));
    // One item is enough here: no photos were chosen, and the select-more tile counts as item 0.
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return album->faceCollectionView->numberOfItems(0) >= 1;
    }));
    EXPECT_TRUE(std::dynamic_pointer_cast<PhotoPlusCell>(faceCell(0)));
}

TEST_F(AlbumScreenTest, DeniedAccessLeadsToTheSettings) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::denied);
    std::vector<std::string> opened;
    // Catches the settings link so that the test can compare it; returning true reports it as
    // handled.
    ui::Application::shared().registerScheme("app-settings", [&](const core::URL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });
    openAlbum();
    driver.advance(0.1);
    EXPECT_TRUE(visible(album->permissionContainerView));
    EXPECT_EQ(album->permissionMessageText->text().value_or(""),
              "Change your settings to allow storage permissions to reach and choose your photos quickly.");
    EXPECT_EQ(album->allowBtn->title(ui::ControlState::normal).value_or(""), "Change Settings");
    EXPECT_FALSE(album->isObservingLibrary());
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshot("album-permission-denied.png")));

    ASSERT_TRUE(driver.tap(*album->allowBtn));
    driver.advance(0.1);
    EXPECT_EQ(opened, std::vector<std::string>{"app-settings:"});
    ASSERT_TRUE(waitFor([&] { return logged("photosSettingsClick"); }));
    // One snapshot serves both searches: the iterators are compared below, which needs them to
    // come from the same vector. The button logs the allow event even when it leads to the
    // settings, and logs it first.
    auto all = events();
    auto allow = std::find(all.begin(), all.end(), "photosAllowClick");
    auto settings = std::find(all.begin(), all.end(), "photosSettingsClick");
    ASSERT_NE(allow, all.end());
    ASSERT_NE(settings, all.end());
    EXPECT_LT(allow, settings);
    EXPECT_TRUE(album->viewModel()->resultAssets.empty()) << "nothing is loaded without access";
}

TEST_F(AlbumScreenTest, FullAccessFindsTheFacePhotosAndTabsShowTheirAlbums) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    folder.markFavourite("favourite.jpg");
    openAlbum();
    EXPECT_TRUE(album->isObservingLibrary());
    ASSERT_TRUE(waitForFaces(3));
    driver.advance(1.5);
    EXPECT_FALSE(visible(album->permissionContainerView));
    EXPECT_TRUE(visible(album->albumListView));
    EXPECT_FALSE(visible(album->settingsView));
    EXPECT_FALSE(visible(album->noPhotosView));
    for (int item = 0; item < 3; ++item) {
        auto cell = std::dynamic_pointer_cast<PhotoCell>(faceCell(item));
        ASSERT_TRUE(cell);
        // A cell exists before its picture has loaded, so the image is awaited and not read at
        // once.
        EXPECT_TRUE(waitFor([&] { return !cell->imageView->image().empty(); })) << item;
    }
    EXPECT_EQ(album->skeletCollectionView->numberOfItems(0), 12);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshot("album-recommended.png")));

    ASSERT_TRUE(driver.tap("albumTab.selfies"));
    driver.advance(0.2);
    EXPECT_EQ(album->viewModel()->segmentIndex, 1);
    EXPECT_TRUE(visible(album->photosCollectionView));
    EXPECT_FALSE(visible(album->faceCollectionView));
    EXPECT_EQ(album->photosCollectionView->numberOfItems(0), 1);
    ASSERT_TRUE(waitFor([&] { return logged("photosAlbumListClick"); }));
    auto clicks = sink->of("event");
    auto click = std::find_if(clicks.begin(), clicks.end(), [](auto& c) { return c.name == "photosAlbumListClick"; });
    ASSERT_NE(click, clicks.end());
    EXPECT_EQ(click->parameters.at("album"), "selfies");

    ASSERT_TRUE(driver.tap("albumTab.favorites"));
    driver.advance(0.2);
    EXPECT_EQ(album->photosCollectionView->numberOfItems(0), 1);
    EXPECT_FALSE(visible(album->noPhotosView));
}

// On a phone-wide window every tab, Favorites last, shows whole inside the strip.
TEST_F(AlbumScreenTest, EveryTabShowsWholeOnAPhoneWideWindow) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    openAlbum();
    ASSERT_TRUE(waitForFaces(1));
    driver.settle();
    const double width = driver.window()->bounds().width();
    // Starting at 0 with a strict comparison also keeps the first tab off the window's left edge;
    // after that it holds the right edge of the tab before, so touching or overlapping tabs fail.
    double lastRight = 0;
    for (const char* name : {"albumTab.recommended", "albumTab.selfies", "albumTab.favorites"}) {
        auto tab = driver.find(name);
        ASSERT_TRUE(tab) << name;
        // Converting to no view gives window coordinates, so tabs nested in the strip can be
        // compared with the window's width.
        const auto frame = tab->convert(tab->bounds(), nullptr);
        EXPECT_GE(frame.minX(), 0) << name;
        EXPECT_LE(frame.maxX(), width) << name;
        EXPECT_GT(frame.minX(), lastRight) << name;
        auto* button = dynamic_cast<ui::Button*>(tab.get());
        ASSERT_TRUE(button) << name;
        // The title is measured with a width of 1000 to work in, which gives its uncut width; the
        // button must hold that and 16 more, or the name could be shortened.
        EXPECT_GE(frame.width(), button->titleLabel()->measure(1000).width + 16) << name;
        lastRight = frame.maxX();
    }
}

// The fade at the top of the grid goes from the page's background to nothing in
// either appearance, turned while the screen shows: never lighter or darker than
// both the background and what lies under it.
TEST_F(AlbumScreenTest, TheGridsTopFadeFollowsTheAppearance) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    openAlbum();
    driver.advance(1.5);
    // Weights the channels by how bright they look, with the Rec. 709 factors, so that one number
    // can be compared.
    auto luma = [](const gfx::Color& c) { return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue; };
    for (auto style : {ui::UserInterfaceStyle::dark, ui::UserInterfaceStyle::light}) {
        SCOPED_TRACE(style == ui::UserInterfaceStyle::dark ? "dark" : "light");
        driver.window()->setOverrideUserInterfaceStyle(style);
        driver.settle();
        const auto appearance = style == ui::UserInterfaceStyle::dark ? gfx::Appearance::dark : gfx::Appearance::light;
        const double background = luma(palette(ThemePalette::Background).resolved(appearance));
        const auto band = driver.frameInWindow(*album->gradientView);
        ASSERT_GT(band.height(), 0);
        const auto shown = driver.render(1);
        // The same screen is drawn with the fade and without it; the difference shows what the
        // fade does to the pixels beneath. It is shown again afterwards, since the second
        // appearance needs it.
        album->gradientView->setHidden(true);
        const auto under = driver.render(1);
        album->gradientView->setHidden(false);
        int wrong = 0;
        // Samples the rows of the band at every ninth column, starting 4 pixels in. Misses are
        // counted rather than asserted one by one, so a broken fade gives one failure and not
        // thousands.
        for (int y = int(band.minY()); y < int(band.maxY()); ++y)
            for (int x = 4; x < int(band.width()); x += 9) {
                const double was = luma(*under.bitmap().colorAt(x, y)), now = luma(*shown.bitmap().colorAt(x, y));
                // A blend of two colours lies between them. With a background of 0.10 over a
                // picture of 0.60, values from 0.08 to 0.62 pass; the 0.02 leaves room for
                // rounding.
                if (now > std::max(was, background) + 0.02 || now < std::min(was, background) - 0.02) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(AlbumScreenTest, ALibraryChangeOfTheCountRestartsRecommendedAndAFavouriteChangeDoesNot) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    openAlbum();
    ASSERT_TRUE(waitForFaces(3));
    driver.advance(1.5);
    const auto batches = album->viewModel()->batchesStarted();
    // Same count: ignored.
    folder.markFavourite("face.jpg");
    driver.advance(0.5);
    EXPECT_EQ(album->viewModel()->batchesStarted(), batches);
    // A new portrait: the list starts over and finds four, the cached verdicts reused.
    core::UserDefaults::standard().set("photos.authorization.addOnly",
                                       core::PlistValue(static_cast<std::int64_t>(photos::AuthorizationStatus::authorized)));
    // Returns once the change has been carried out; adding a picture needs the add-only access set
    // just above.
    ASSERT_TRUE(photos::PhotoLibrary::shared().performChangesAndWait(
        [](photos::ChangeRequests& changes) { changes.creationRequestForAsset(albumtest::portrait(2048)); }));
    ASSERT_TRUE(waitForFaces(4));
    EXPECT_GT(album->viewModel()->batchesStarted(), batches);
    // Exactly four also shows that the restart did not list the old three twice.
    EXPECT_EQ(album->viewModel()->resultAssets.size(), 4u);
}

// A large picked photo is capped and turned for the editor off the main queue: held
// there, the album answers a tap meanwhile; let go, the photo reaches the editor.
TEST_F(AlbumScreenTest, APickedPhotoIsMadeReadyForTheEditorWhileTheAlbumAnswers) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    openAlbum();
    ASSERT_TRUE(waitForFaces(3));
    driver.advance(1.5);
    // Holds the photo queue from before the pick, so the work can't slip through before the
    // checks.
    dispatch::testing::QueueGate held(album->photoWork);
    album->openEditor(albumtest::portrait(2400).withOrientation(gfx::Orientation::right), false,
                      EditorCameFrom::customGallery);
    driver.settle();
    EXPECT_TRUE(handOvers.empty()) << "the photo was scaled and turned on the main queue";
    ASSERT_TRUE(driver.tap("albumTab.selfies"));
    driver.advance(0.2);
    EXPECT_EQ(album->viewModel()->segmentIndex, 1);
    held.release();
    ASSERT_TRUE(waitFor([&] { return !handOvers.empty(); }));
    EXPECT_EQ(handOvers.front().width, 1600);
    EXPECT_EQ(handOvers.front().height, 1600);
    EXPECT_EQ(navigation->viewControllers().size(), 3u);
}

TEST_F(AlbumScreenTest, APickHandsACappedUprightPhotoToTheEditorOnce) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    openAlbum();
    ASSERT_TRUE(waitForFaces(3));
    driver.advance(1.5);
    auto cell = faceCell(0);
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver.tap(*cell));
    // The second tap's result is left unchecked, since a locked screen may refuse it; what counts
    // is the single hand-over after another 1.5 s.
    driver.tap(*cell);
    ASSERT_TRUE(waitFor([&] { return !handOvers.empty(); }));
    driver.advance(1.5);
    ASSERT_EQ(handOvers.size(), 1u) << "the second tap found the screen locked";
    const auto& handed = handOvers.front();
    // The cap applies to the shorter side, so the longer one may be over 1600.
    EXPECT_EQ(std::min(handed.width, handed.height), 1600);
    EXPECT_EQ(handed.cameFrom, EditorCameFrom::customGallery);
    EXPECT_FALSE(handed.isCamera);
    EXPECT_EQ(navigation->viewControllers().size(), 3u);
    EXPECT_EQ(EventsModule::shared().imgSrc, EventsModule::PhotoSource::customGallery);
    EXPECT_TRUE(waitFor([&] { return logged("photosPhotoClick"); }));
    // Leaving the screen stored the face cache.
    auto stored = loadJSON<std::map<std::string, bool>>("assetDictNew");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 5u);
}

TEST_F(AlbumScreenTest, TheEmptyTextGoesWhenFacesArriveAndNeverBlocksTheGrid) {
    // Only a photo without a face: the screen says so.
    for (const auto& entry : std::filesystem::directory_iterator(folder.folder))
        if (entry.path().filename() != "coffee.jpg")
            std::filesystem::remove(entry.path());
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    openAlbum();
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return visible(album->noPhotosView);
    }));
    // A portrait arrives: its face shows and the text goes.
    core::UserDefaults::standard().set("photos.authorization.addOnly",
                                       core::PlistValue(static_cast<std::int64_t>(photos::AuthorizationStatus::authorized)));
    ASSERT_TRUE(photos::PhotoLibrary::shared().performChangesAndWait(
        [](photos::ChangeRequests& changes) { changes.creationRequestForAsset(albumtest::portrait(2048)); }));
    ASSERT_TRUE(waitForFaces(1));
    driver.advance(1.5);
    EXPECT_FALSE(visible(album->noPhotosView));
    EXPECT_FALSE(album->noPhotosView->isUserInteractionEnabled()) << "the text never takes a tap from the photos";
    auto cell = faceCell(0);
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver.tap(*cell));
    driver.advance(1.5);
    // A tap the text took would leave the text up and nothing handed over.
    EXPECT_TRUE(waitFor([&] {
        // Either outcome ends the wait: a hand-over, or the text still up. The count below then
        // tells them apart without waiting for the hang limit.
        driver.advance(0.1);
        return !handOvers.empty() || visible(album->noPhotosView);
    }));
    EXPECT_EQ(handOvers.size(), 1u);
}

TEST_F(AlbumScreenTest, ForReshapeThePickGoesToFaceTune) {
    // Face tune takes faces of more than 200 pixels: the close-up and the whole
    // portraits, not the small face on its large canvas nor the coffee.
    auto face = gfx::loadImage(albumtest::fixture("astronaut.png"));
    ASSERT_TRUE(face);
    // The picture is turned upright before its 310-pixel square is cut, so the corner at 72, 0
    // refers to what is shown. The square is then enlarged to 1800, about 5.8 times.
    albumtest::writeJpeg(folder.folder / "closeup.jpg",
                         gfx::resampled(*gfx::croppedPixels(gfx::upright(*face), {72, 0, 310, 310}), 1800, 1800));
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    openAlbum(true);
    ASSERT_TRUE(waitForFaces(1));
    // The names are compared as a whole set, so detection must be over; after the first face
    // others may still come.
    EXPECT_TRUE(waitFor([&] { return album->viewModel()->detectionState.value() == AlbumVM::DetectionState::finished; }));
    std::set<std::string> found;
    for (const auto& asset : album->viewModel()->resultAssetsToDraw)
        found.insert(asset.originalFilename);
    EXPECT_EQ(found, (std::set<std::string>{"closeup.jpg", "face.jpg", "selfie.jpg", "favourite.jpg"}));
    driver.advance(1.5);
    ASSERT_TRUE(driver.tap(*faceCell(0)));
    ASSERT_TRUE(waitFor([&] { return !handOvers.empty(); }));
    EXPECT_TRUE(handOvers.front().reshape);
    EXPECT_LE(std::min(handOvers.front().width, handOvers.front().height), 1600);
    // No feed origin is noted on this path, unlike a pick from the legacy strip.
    EXPECT_FALSE(EventsModule::shared().imgFrom);
}

TEST_F(AlbumScreenTest, CameraDeniedShowsTheAlertAndAGrantedCameraHandsOverItsPhoto) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    ui::Permissions::shared().setStatus(ui::PermissionKind::camera, ui::AuthorizationStatus::denied);
    openAlbum();
    ASSERT_TRUE(driver.tap(*album->cameraBtn));
    driver.advance(0.5);
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(album->presentedViewController());
    ASSERT_TRUE(alert);
    // The title is present but empty; the dash would show up if it were missing.
    EXPECT_EQ(alert->alertTitle.value_or("-"), "");
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->title, "Cancel");
    EXPECT_EQ(alert->actions()[1]->title, "Settings");
    EXPECT_TRUE(waitFor([&] { return logged("photosCameraClick"); }));
    // The alert is dismissed first, or the next camera tap would meet a screen that is already
    // presenting.
    ui::dismiss(alert, false);
    driver.advance(0.5);

    // Not determined, then granted at the prompt: the front camera opens.
    ui::Permissions::shared().setStatus(ui::PermissionKind::camera, ui::AuthorizationStatus::notDetermined);
    ui::setPermissionPrompt(ui::PermissionKind::camera,
                                        [](ui::PermissionKind, std::function<void(bool)> answer) { answer(true); });
    // The picture carries an orientation, as a phone's sensor image often does, so the hand-over
    // has turning to do.
    media::CaptureDevice::addSimulatedCamera("Test camera", media::CaptureDevicePosition::front,
                                             albumtest::portrait(1200).withOrientation(gfx::Orientation::right));
    ASSERT_TRUE(driver.tap(*album->cameraBtn));
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return std::dynamic_pointer_cast<photos::ImagePickerController>(album->presentedViewController()) != nullptr;
    }));
    EXPECT_TRUE(waitFor([&] { return logged("camAccessView") && logged("camAccessAnswer"); }));
    driver.advance(0.5);
    // The shutter may not be there or ready on the first tries, so it is tapped again until a
    // photo arrives.
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        if (auto shutter = driver.find("pickerShutter"))
            driver.tap(*shutter);
        return !handOvers.empty();
    }));
    EXPECT_TRUE(handOvers.front().isCamera);
    EXPECT_EQ(handOvers.front().cameFrom, EditorCameFrom::nativeGallery);
    // The picture was turned upright before it was handed over.
    EXPECT_EQ(handOvers.front().width, handOvers.front().height);
}

TEST_F(AlbumScreenTest, TheSystemPickerWorksWithoutAccessAndHandsOverOnePhoto) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::denied);
    openAlbum();
    ASSERT_TRUE(driver.tap(*album->albumBtn));
    driver.advance(0.5);
    auto picker = std::dynamic_pointer_cast<photos::ImagePickerController>(album->presentedViewController());
    ASSERT_TRUE(picker);
    // The system picker lists the five pictures although access is denied; its list doesn't depend
    // on the album's permission.
    EXPECT_EQ(picker->listedAssets().size(), 5u);
    EXPECT_EQ(EventsModule::shared().imgSrc, EventsModule::PhotoSource::deviceGallery);
    EXPECT_TRUE(waitFor([&] { return logged("photosAlbumClick"); }));
    picker->pick(0);
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return !handOvers.empty();
    }));
    EXPECT_FALSE(handOvers.front().isCamera);
    EXPECT_EQ(handOvers.front().cameFrom, EditorCameFrom::nativeGallery);
    // A second result during the same stay is ignored.
    photos::ImagePickerInfo again;
    again.originalImage = albumtest::portrait(64);
    // Delivers the second result straight to the screen, without going through the picker's own
    // pick.
    album->pickerDidFinish(*picker, again);
    driver.advance(1);
    EXPECT_EQ(handOvers.size(), 1u);
}

// The system's picker and camera take the application's Dark Theme, as its own screens do.
TEST_F(AlbumScreenTest, ThePickerAndTheCameraFollowTheDarkTheme) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    ui::Permissions::shared().setStatus(ui::PermissionKind::camera, ui::AuthorizationStatus::authorized);
    media::CaptureDevice::addSimulatedCamera("Test camera", media::CaptureDevicePosition::front, albumtest::portrait(600));
    openAlbum();
    showTheme(*driver.window(), gfx::Appearance::dark);
    // The bar's middle and, for the library, the page at the window's foot: dark.
    auto darkAt = [&](const char* what, bool pageBelow) {
        driver.settle();
        auto bar = driver.find("pickerBar");
        if (!bar)
            return ::testing::AssertionFailure() << what << ": no bar";
        const auto frame = driver.frameInWindow(*bar);
        const auto shown = driver.render(1).bitmap();
        std::vector<double> rows{frame.midY()};
        if (pageBelow)
            rows.push_back(driver.window()->bounds().height() - 10);
        for (double y : rows) {
            auto colour = shown.colorAt(static_cast<int>(frame.midX()), static_cast<int>(y));
            if (!colour || colour->red + colour->green + colour->blue > 0.75)
                return ::testing::AssertionFailure() << what << ": light at y " << y;
        }
        return ::testing::AssertionSuccess();
    };

    ASSERT_TRUE(driver.tap(*album->albumBtn));
    driver.advance(0.5);
    auto picker = std::dynamic_pointer_cast<photos::ImagePickerController>(album->presentedViewController());
    ASSERT_TRUE(picker);
    EXPECT_TRUE(darkAt("picker", true));
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshot("album-picker.png")));
    // Set again because the screenshot helper may leave another theme on, and the camera must be
    // opened in dark.
    showTheme(*driver.window(), gfx::Appearance::dark);
    ASSERT_TRUE(driver.tap("pickerCancel"));
    driver.advance(0.5);

    ASSERT_TRUE(driver.tap(*album->cameraBtn));
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return std::dynamic_pointer_cast<photos::ImagePickerController>(album->presentedViewController()) != nullptr;
    }));
    driver.advance(0.5);
    // Just the bar is checked here, without the row 10 above the window's foot.
    EXPECT_TRUE(darkAt("camera", false));
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshot("album-camera.png")));
}

TEST_F(AlbumScreenTest, TheSelectMoreTileOpensTheLimitedPickerWhoseChoiceReachesTheGrid) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::limited);
    photos::installLimitedLibraryPicker();
    openAlbum();
    // Nothing is chosen yet, so the grid holds the tile alone.
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return album->viewModel()->segmentIndex == 0 && album->faceCollectionView->numberOfItems(0) == 1;
    }));
    ASSERT_TRUE(std::dynamic_pointer_cast<PhotoPlusCell>(faceCell(0)));
    ASSERT_TRUE(driver.tap(*faceCell(0)));
    driver.advance(0.5);
    EXPECT_TRUE(waitFor([&] { return logged("photosSelectMoreClick"); }));
    auto picker = std::dynamic_pointer_cast<photos::LimitedLibraryPickerController>(album->presentedViewController());
    ASSERT_TRUE(picker);
    // Entries are matched by file name, so the picker's order doesn't matter. The coffee photo is
    // chosen on purpose: it has no face and must not reach the grid.
    for (std::size_t i = 0; i < picker->listedAssets().size(); ++i)
        if (picker->listedAssets()[i].originalFilename == "face.jpg" ||
            picker->listedAssets()[i].originalFilename == "coffee.jpg")
            picker->toggle(i);
    // The picker's confirm button goes by the same name as the camera's shutter.
    ASSERT_TRUE(driver.tap("pickerShutter"));
    // The selection reaches the screen as a library change: the tile and one face photo.
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return album->faceCollectionView->numberOfItems(0) == 2;
    }));
    // The tile is not part of the model's list: the list's first photo is item 1 in the grid.
    EXPECT_EQ(album->viewModel()->resultAssetsToDraw.front().originalFilename, "face.jpg");
    auto shown = std::dynamic_pointer_cast<PhotoCell>(faceCell(1));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(waitFor([&] { return !shown->imageView->image().empty(); }));
    driver.advance(0.5);
    driver.settle();
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshot("album-limited.png")));
}

} // namespace

namespace {

// The legacy strip embedded in a host screen, as the legacy home screen embeds it.
TEST_F(AlbumScreenTest, TheLegacyStripFindsFacesAndHandsAPickToTheEditorFromTheFeed) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    setDeviceIdentifier("iPhone10,1");
    auto strip = makeScreen<FeedAlbumVC>();
    // The size follows the current identifier, even for a strip that is already made. iPhone10,1
    // is both compact and older and gets 5, so the older models' 30 gives way to the compact rule;
    // without an identifier it is 12.
    EXPECT_EQ(strip->viewModel()->batchSize(), 5);
    setDeviceIdentifier("iPhone10,2");
    EXPECT_EQ(strip->viewModel()->batchSize(), 30);
    setDeviceIdentifier(std::nullopt);
    EXPECT_EQ(strip->viewModel()->batchSize(), 12);
    auto host = std::make_shared<ui::ViewController>();
    navigation = std::make_shared<ui::NavigationController>(host);
    driver.show(navigation);
    // Child first, then its view, then didMoveToParent: the usual containment order, in which the
    // strip has its parent before its view is shown.
    host->addChild(strip);
    strip->view()->setFrame({{0, 200}, {390, 260}});
    host->view()->addSubview(strip->view());
    strip->didMoveToParent(host.get());
    driver.settle();
    // The library is loaded when the strip appears. If the host didn't pass its appearance on,
    // these two calls make it happen by hand.
    if (!strip->albumRefreshed) {
        strip->beginAppearanceTransition(true, false);
        strip->endAppearanceTransition();
        driver.settle();
    }
    EXPECT_TRUE(strip->albumRefreshed);
    EXPECT_TRUE(strip->isObservingLibrary());
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return strip->photoLibCollectionView->numberOfItems(0) == 3;
    }));
    // Five verdicts for three shown photos: the filter's rejects are remembered here too.
    EXPECT_EQ(strip->viewModel()->assetDictTemp.size(), 5u);
    driver.settle();
    auto cell = strip->photoLibCollectionView->cellForItem(ui::IndexPath::forItem(0, 0));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver.tap(*cell));
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return !handOvers.empty();
    }));
    EXPECT_EQ(handOvers.front().cameFrom, EditorCameFrom::feed);
    EXPECT_EQ(std::min(handOvers.front().width, handOvers.front().height), 1600);
    EXPECT_EQ(EventsModule::shared().imgFrom, "feed");
    EXPECT_TRUE(waitFor([&] { return logged("feedGalleryClick"); }));
    // Host and editor: the strip is a child of the host and takes no place on the stack.
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
}

} // namespace

namespace {

TEST_F(AlbumScreenTest, ALinkForBothGendersShowsNoSnackAndBackLeavesTheLinkWithPhotosBack) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::denied);
    auto& router = DeeplinkRouter::shared();
    // The link state is put in place before the screen opens, so that the album finds it on the
    // way in.
    router.isDeeplinkActive = true;
    router.sourceUrlString = "https://pictora.example/filter?maleFilterId=m1&femaleFilterId=f1";
    openAlbum();
    driver.advance(0.2);
    // The link carries both a male and a female id, the case in which the snack stays hidden.
    EXPECT_TRUE(album->deeplinkSnackView->isHidden());
    ASSERT_TRUE(album->backButton);
    album->backTapped();
    driver.advance(1);
    ASSERT_TRUE(waitFor([&] { return logged("deeplinkExit"); }));
    auto calls = sink->of("event");
    auto exit = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.name == "deeplinkExit"; });
    EXPECT_EQ(exit->parameters.at("reason"), "photosBack");
    EXPECT_FALSE(router.isDeeplinkActive);
    // Back has popped the album and left the root controller alone on the stack.
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
}

} // namespace
