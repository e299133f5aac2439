// Photos on the album roads from the dashboard: what the album recommends for
// face tune, and photos that cannot be opened. The bundled settings, the
// local services server program and the application's own wiring.

#include "AlbumSupport.hpp"
#include "RoadSupport.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/FaceTune/ReshapeVM.hpp"
#include "Pictora/FaceTune/TuneToolManager.hpp"
#include "Pictora/Utilities/Images/ImageHelpers.hpp"
#include "devserver/tests/ProgramSupport.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/testing/Oversized.hpp"
#include "photos/ImagePickerController.hpp"
#include "ui/controls/Label.hpp"
#include "ui/AlertController.hpp"
#include "vision/FaceDetector.hpp"
#include "vision/testing/ModelLoadEvents.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <set>

using namespace Pictora;

namespace {

// GLib's word that a new entry of a folder is complete: its changes-done hint,
// which GLib gives a new folder a moment after it is made. The library's watch
// hears the same hint and looks again, so photos copied into the folder after
// it can reach a picker only through that folder's own watch.
class ChangesDone {
public:
    explicit ChangesDone(const std::filesystem::path& dir) : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
        GFile* file = g_file_new_for_path(dir.c_str());
        monitor_ = g_file_monitor_directory(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
        g_object_unref(file);
        g_main_context_pop_thread_default(context_);
        if (monitor_)
            g_signal_connect(monitor_, "changed", G_CALLBACK(&ChangesDone::changed), this);
    }
    ~ChangesDone() {
        if (monitor_) {
            g_file_monitor_cancel(monitor_);
            g_object_unref(monitor_);
        }
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }
    bool with(const std::string& name) {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        return done_.count(name) > 0;
    }

private:
    static void changed(GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent event, gpointer self) {
        if (event != G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT)
            return;
        char* name = g_file_get_basename(file);
        static_cast<ChangesDone*>(self)->done_.insert(name ? name : "");
        g_free(name);
    }
    GMainContext* context_;
    GFileMonitor* monitor_ = nullptr;
    std::set<std::string> done_;
};

class PhotoRoadTest : public roadtest::WindowRoadTest {
protected:
    void SetUp() override {
        RoadTest::SetUp();
        folder_ = dir_ / "PICTORA_PHOTO_LIBRARY";
        std::filesystem::create_directories(folder_);
        auto face = gfx::loadImage(albumtest::fixture("astronaut.png"));
        ASSERT_TRUE(face);
        head_ = *gfx::croppedPixels(gfx::upright(*face), {72, 0, 310, 310});
        albumtest::writeJpeg(folder_ / "selfie.jpg", gfx::resampled(head_, 1800, 1800));
        albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
        photos::PhotoLibrary::resetShared();
        TuneToolManager::resetShared();
        answerFirstRun();
    }
    void TearDown() override {
        if (window_)
            window_->setRootViewController(nullptr);
        RoadTest::TearDown();
        TuneToolManager::resetShared();
    }

    // The album of a dashboard entry once its face filter has gone through the library.
    std::shared_ptr<AlbumVC> albumOf(DashboardVC& home, int item) {
        std::shared_ptr<FeaturedItemCell> entry;
        EXPECT_TRUE(advance([&] { return (entry = tile(home, item)) != nullptr; }));
        if (!entry)
            return nullptr;
        tap(*entry);
        std::shared_ptr<AlbumVC> album;
        EXPECT_TRUE(advance([&] {
            album = std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController());
            return album && album->viewModel()->detectionState.value() == AlbumVM::DetectionState::finished;
        }, 2400));
        return album;
    }
    static std::shared_ptr<ui::View> find(const ui::View& view, const std::string& identifier) {
        for (const auto& sub : view.subviews()) {
            if (sub->accessibilityIdentifier() == identifier)
                return sub;
            if (auto found = find(*sub, identifier))
                return found;
        }
        return nullptr;
    }
    static std::vector<std::string> recommended(AlbumVC& album) {
        std::vector<std::string> names;
        for (const auto& asset : album.viewModel()->resultAssetsToDraw)
            names.push_back(asset.originalFilename);
        std::sort(names.begin(), names.end());
        return names;
    }

    // The album's library picker, opened with its button.
    std::shared_ptr<photos::ImagePickerController> openPicker(AlbumVC& album) {
        EXPECT_TRUE(advance([&] { return touchable(*album.albumBtn); }));
        tap(*album.albumBtn);
        std::shared_ptr<photos::ImagePickerController> picker;
        EXPECT_TRUE(advance([&] {
            return (picker = std::dynamic_pointer_cast<photos::ImagePickerController>(album.presentedViewController())) != nullptr;
        }));
        settle();
        return picker;
    }
    // Pictures written straight into the folder, as a copy writes them.
    void copyPhotos(const std::filesystem::path& into, int count) {
        for (int i = 0; i < count; ++i)
            albumtest::writeJpeg(into / ("IMG_" + std::to_string(100 + i) + ".jpg"), gfx::resampled(head_, 320, 320));
    }
    static std::size_t listedIn(const photos::ImagePickerController& picker, const std::string& album) {
        std::size_t n = 0;
        for (const auto& asset : picker.listedAssets())
            if (auto file = photos::PhotoLibrary::shared().pickerFileOf(asset.localIdentifier))
                n += file->parent_path().filename() == album;
        return n;
    }

    std::filesystem::path folder_;
    gfx::Image head_;
};

} // namespace

TEST_F(PhotoRoadTest, TheFaceTuneAlbumOffersJustThePhotosInWhichFaceTuneFindsAFace) {
    // A large photo whose face is small beside the photo but more than 200
    // pixels: face tune, searching the photo it gets, finds it, and so the face
    // tune album offers it beside the close-up.
    gfx::Bitmap canvas(2000, 2000, gfx::PixelLayout::rgba8PremultipliedLast);
    for (int y = 0; y < 2000; ++y)
        for (int x = 0; x < 2000 * 4; ++x)
            canvas.row(y)[x] = (x % 4 == 3) ? 255 : 200;
    auto pasted = gfx::resampled(head_, 1000, 1000).bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    for (int y = 0; y < 1000; ++y)
        std::copy_n(pasted.row(y), 1000 * 4, canvas.row(800 + y) + 800 * 4);
    gfx::Image distant(std::move(canvas));
    albumtest::writeJpeg(folder_ / "distant.jpg", distant);

    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    auto faceFilter = albumOf(*home, 0);
    ASSERT_TRUE(faceFilter);
    EXPECT_EQ(recommended(*faceFilter), (std::vector<std::string>{"distant.jpg", "selfie.jpg"}));
    navigation->popToRootViewController(false);

    auto faceTune = albumOf(*home, 1);
    ASSERT_TRUE(faceTune);
    ASSERT_TRUE(faceTune->forReshape);
    const auto offered = recommended(*faceTune);
    EXPECT_EQ(offered, (std::vector<std::string>{"distant.jpg", "selfie.jpg"}));
    for (const auto& name : offered) {
        auto given = normalizedOrientation(downscaledForEditor(*gfx::loadImage(folder_ / name)));
        ASSERT_TRUE(given);
        EXPECT_FALSE(ReshapeVM::facesIn(*given, false).empty()) << name << ": offered, yet face tune finds no face";
    }
    EXPECT_EQ(server.stop(), 0);
}

// The face detector loads in the background as the face tune album opens, so that the album's
// face search finds it ready; the dashboard at rest leaves it alone.
TEST_F(PhotoRoadTest, TheFaceDetectorLoadsAsTheAlbumOpensNotOnTheDashboardAtRest) {
    using vision::testing::ModelLoadEvent;
    vision::testing::ModelLoadEvents events;

    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    settle(200);
    EXPECT_EQ(events.requests(), 0) << "the dashboard asked for the detector";
    EXPECT_EQ(events.count(ModelLoadEvent::loadStarted), 0) << "the detector loaded on the dashboard";

    std::shared_ptr<FeaturedItemCell> entry;
    ASSERT_TRUE(advance([&] { return (entry = tile(*home, 1)) != nullptr; }));
    tap(*entry);
    std::shared_ptr<AlbumVC> album;
    EXPECT_TRUE(advance([&] { return (album = std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController())) != nullptr; }));
    ASSERT_TRUE(album);
    EXPECT_GE(events.requests(), 1) << "the album opened without asking for the detector";
    EXPECT_NE(vision::modelLoadState(), vision::ModelLoadState::notStarted);
    EXPECT_TRUE(advance([&] { return album->viewModel()->detectionState.value() == AlbumVM::DetectionState::finished; },
                        2400));
    EXPECT_EQ(recommended(*album), (std::vector<std::string>{"selfie.jpg"}));
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(PhotoRoadTest, APhotoThatCannotBeOpenedIsRefusedWithItsReasonOnTheAlbumRoads) {
    gfx::Bitmap noise(200, 200, gfx::PixelLayout::rgb8);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 600; ++x)
            noise.row(y)[x] = static_cast<std::uint8_t>(x * 31 + y * 17 + x * y);
    auto bytes = *gfx::encodeJPEG(gfx::Image(std::move(noise)), 0.9);
    photostest::writeBytes(folder_ / "huge.jpg", gfx::testing::claimingSize(bytes, 13200, 8800));
    photostest::writeBytes(folder_ / "cut.jpg", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));

    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    albumtest::PhotoFolder{folder_}.markFavourite("huge.jpg");
    albumtest::PhotoFolder{folder_}.markFavourite("cut.jpg");
    const struct {
        int entry;
        const char* file;
        const char* reason;
    } cases[] = {{0, "huge.jpg", "116 megapixels"}, {0, "cut.jpg", "could not be decoded"}, {1, "huge.jpg", "116 megapixels"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        navigation->popToRootViewController(false);
        auto album = albumOf(*home, c.entry);
        ASSERT_TRUE(album);
        auto favouritesTab = find(*album->view(), "albumTab.favorites");
        ASSERT_TRUE(favouritesTab);
        tap(*favouritesTab);
        const auto& favourites = album->viewModel()->fetchResults;
        ASSERT_TRUE(advance([&] { return favourites && favourites->count() == 2; }));
        int item = (*favourites)[0].originalFilename == c.file ? 0 : 1;
        album->didSelectItem(*album->photosCollectionView, ui::IndexPath::forItem(item, 0));
        std::shared_ptr<ui::AlertController> alert;
        ASSERT_TRUE(advance([&] { return (alert = std::dynamic_pointer_cast<ui::AlertController>(album->presentedViewController())) != nullptr; }));
        EXPECT_EQ(alert->alertTitle, "This photo can't be opened");
        ASSERT_TRUE(alert->message);
        EXPECT_NE(alert->message->find(c.reason), std::string::npos) << *alert->message;
        EXPECT_EQ(navigation->topViewController(), album) << "the album stays";
        if (c.entry == 0 && std::string(c.file) == "huge.jpg") {
            settle();
            saveScreenshot("album-photo-cannot-open.png");
        }
        ui::dismiss(alert, false);
        settle(10);
    }
    EXPECT_EQ(server.stop(), 0);
}

// Album folders made while the application runs: photos copied into one made
// before a picker opens are in it, and so are those copied into one made while
// it is open, with nothing added at the top of the library.
TEST_F(PhotoRoadTest, PhotosOfAFolderMadeAfterTheStartAreInThePicker) {
    // Photos elsewhere on the disk, to be copied in as a file manager does.
    const auto camera = dir_ / "camera";
    std::filesystem::create_directories(camera);
    copyPhotos(camera, 12);
    const auto copyInto = [&](const std::filesystem::path& album, int count) {
        std::filesystem::create_directory(album);
        for (int i = 0; i < count; ++i) {
            const auto name = "IMG_" + std::to_string(100 + i) + ".jpg";
            std::filesystem::copy_file(camera / name, album / name);
        }
    };
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    auto album = albumOf(*home, 0);
    ASSERT_TRUE(album);

    copyInto(folder_ / "Selfies", 12);
    settle(10);
    auto picker = openPicker(*album);
    ASSERT_TRUE(picker);
    EXPECT_TRUE(advance([&] { return listedIn(*picker, "Selfies") == 12; }, 1200)) << listedIn(*picker, "Selfies");
    EXPECT_EQ(picker->listedAssets().size(), 13u);

    // A folder made while the picker is open; once the library has heard of
    // it and GLib is done with it, photos are copied in: only the folder's own
    // watch can tell of them.
    bool heard = false;
    const auto token = photos::PhotoLibrary::shared().registerFolderObserver([&] { heard = true; });
    ChangesDone settled(folder_);
    std::filesystem::create_directory(folder_ / "Trips");
    EXPECT_TRUE(advance([&] { return heard && settled.with("Trips"); }, 1200)) << "the new folder went unnoticed";
    photos::PhotoLibrary::shared().unregisterFolderObserver(token);
    copyInto(folder_ / "Trips", 5);
    EXPECT_TRUE(advance([&] { return listedIn(*picker, "Trips") == 5; }, 1200)) << listedIn(*picker, "Trips");
    EXPECT_EQ(picker->listedAssets().size(), 18u);
    std::vector<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with("."))
            top.push_back(entry.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"selfie.jpg"}) << "nothing came at the top";
    EXPECT_EQ(server.stop(), 0);
}

// An empty library's picker says why it is blank and where pictures go, and
// gives way to the grid once a picture comes.
TEST_F(PhotoRoadTest, AnEmptyLibrarysPickerSaysWhyItIsEmpty) {
    std::filesystem::remove(folder_ / "selfie.jpg");
    devservertest::RunningDevserver server;
    auto home = launchToDashboard(server.address);
    ASSERT_TRUE(home);
    std::shared_ptr<FeaturedItemCell> entry;
    ASSERT_TRUE(advance([&] { return (entry = tile(*home, 0)) != nullptr; }));
    tap(*entry);
    std::shared_ptr<AlbumVC> album;
    ASSERT_TRUE(advance([&] { return (album = std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController())) != nullptr; }));
    settle();
    auto picker = openPicker(*album);
    ASSERT_TRUE(picker);
    auto note = std::dynamic_pointer_cast<ui::Label>(find(*picker->view(), "pickerEmpty"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(advance([&] { return !note->isHidden(); }));
    const auto said = note->text().value_or("");
    EXPECT_NE(said.find("Once you have photos in your gallery, they will appear here!"), std::string::npos) << said;
    EXPECT_NE(said.find(folder_.string()), std::string::npos) << said;
    saveScreenshot("album-picker-empty.png");

    copyPhotos(folder_, 1);
    EXPECT_TRUE(advance([&] { return picker->listedAssets().size() == 1 && note->isHidden(); }, 1200));
    EXPECT_EQ(server.stop(), 0);
}
