/*
 * Drives the two photo pickers, the one with a multiple selection and the image picker with its
 * delegate, against folders of small generated pictures. Choices are made with toggle or pick by
 * position in the listed assets, and the answer comes through a callback or the delegate. The
 * pickers list the folder even when the application itself may read nothing. Loading a picked item
 * is a separate, asynchronous step, so tests run the fixture's time until a result is there. The
 * sheet and the alerts are checked through a driver that shows real controllers and simulates taps
 * and drags.
 */
#include "photos/ImagePickerController.hpp"
#include "photos/tests/PhotosTestSupport.hpp"
#include "gfx/Codec.hpp"
#include "gfx/testing/Oversized.hpp"
#include "ui/AlertController.hpp"
#include "media/Capture.hpp"
#include "ui/testing/Driver.hpp"

#include <gtest/gtest.h>

namespace {

using namespace photos;

// The modification times are 100, 90 and 80 seconds ago, which puts c at index 0, b at 1 and a at
// 2. The widths 40, 50 and 60 tell the pictures apart once loaded. broken.jpg must never be
// listed, so the pickers start with three assets.
class PhotoPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Newest first: c, b, a.
        const char* names[] = {"a.jpg", "b.jpg", "c.jpg"};
        for (int i = 0; i < 3; ++i) {
            photostest::writeJpeg(fx.folder / names[i], 40 + 10 * i, 30, gfx::Color::white(0.2 * i));
            photostest::setMtime(fx.folder / names[i], 100 - 10 * i);
        }
        photostest::writeBytes(fx.folder / "broken.jpg", {0xFF, 0xD8, 'x'});
    }
    // Searches the list made for pickers, so it works under denied access too. A name that is not
    // listed gives an empty string.
    std::string id(const std::string& name) {
        for (const auto& a : fx.library().pickerImageAssets())
            if (a.originalFilename == name)
                return a.localIdentifier;
        return {};
    }
    photostest::LibraryFixture fx;
};

TEST_F(PhotoPickerTest, PicksInOrderUpToTheLimitWhateverTheApplicationMayRead) {
    fx.authorize(AuthorizationStatus::denied);
    // The limit is 2 and b starts out selected; the unknown identifier is dropped and takes up no
    // place.
    PhotoPickerController picker({2, {id("b.jpg"), "unknown"}});
    ASSERT_EQ(picker.listedAssets().size(), 3u);
    EXPECT_EQ(picker.listedAssets().front().originalFilename, "c.jpg");
    EXPECT_EQ(picker.selection(), std::vector<std::string>{id("b.jpg")});
    picker.toggle(0); // c
    picker.toggle(2); // a: over the limit
    EXPECT_EQ(picker.selection(), (std::vector<std::string>{id("b.jpg"), id("c.jpg")}));
    // Frees one place, so a can now be added. The selection keeps the order of picking, c then a,
    // and not the order of the list.
    picker.deselectAssets({id("b.jpg")});
    picker.toggle(2);
    EXPECT_EQ(picker.selection(), (std::vector<std::string>{id("c.jpg"), id("a.jpg")}));

    std::vector<PhotoPickerResult> results;
    int answers = 0;
    picker.didFinishPicking = [&](PhotoPickerController&, std::vector<PhotoPickerResult> r) {
        ++answers;
        results = std::move(r);
    };
    picker.done();
    // The picker has already answered, so cancelling afterwards must not call the handler a second
    // time.
    picker.cancel();
    EXPECT_EQ(answers, 1);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].assetIdentifier, id("a.jpg"));
    ASSERT_TRUE(results[1].itemProvider->canLoadImage());
    // The outer optional tells whether the handler ran, the inner one whether there was an image.
    std::optional<std::optional<gfx::Image>> loaded;
    results[1].itemProvider->loadImage([&](std::optional<gfx::Image> image) { loaded = image; });
    EXPECT_FALSE(loaded) << "loaded off the main queue";
    ASSERT_TRUE(fx.time.runUntil([&] { return loaded.has_value(); }));
    ASSERT_TRUE(*loaded);
    // 40 is the width of a.jpg, so the second result really loads the second pick.
    EXPECT_EQ((*loaded)->bitmap().width(), 40);
}

TEST_F(PhotoPickerTest, ALimitOfOneAnswersAtTheFirstPickAndCancelAnswersNothing) {
    // The default configuration allows one picture, and the first toggle answers by itself without
    // done.
    PhotoPickerController single;
    std::vector<PhotoPickerResult> picked;
    single.didFinishPicking = [&](PhotoPickerController&, std::vector<PhotoPickerResult> r) { picked = r; };
    single.toggle(1);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].assetIdentifier, id("b.jpg"));

    PhotoPickerController cancelled({0, {}});
    // Starts out empty so that an answer with no results, which cancel gives, can be told from no
    // answer at all.
    std::optional<std::size_t> count;
    cancelled.didFinishPicking = [&](PhotoPickerController&, std::vector<PhotoPickerResult> r) { count = r.size(); };
    cancelled.toggle(0);
    cancelled.toggle(1);
    cancelled.toggle(2);
    EXPECT_EQ(cancelled.selection().size(), 3u) << "no limit";
    cancelled.cancel();
    EXPECT_EQ(count, std::optional<std::size_t>(0));
}

} // namespace

namespace {

using Loaded = std::expected<ItemObject, PhotosError>;

// Runs one load to its end. An empty optional means that the handler was never called; otherwise
// the expected holds the object or the error that the provider reported.
std::optional<Loaded> load(photostest::LibraryFixture& fx, const ItemProvider& provider, ItemObjectClass c) {
    std::optional<Loaded> loaded;
    provider.loadObject(c, [&](Loaded l) { loaded = std::move(l); });
    if (!fx.time.runUntil([&] { return loaded.has_value(); }))
        return std::nullopt;
    return loaded;
}

TEST_F(PhotoPickerTest, AnItemLoadsItsUprightStillOrSaysItHoldsALivePhotoOrFails) {
    // Stored 60 × 40, shown turned a quarter (EXIF 6): upright 40 × 60.
    std::vector<std::uint8_t> turned = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                        1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    // The segment length counts its own two bytes but not the two marker bytes before it: the
    // array has 36 bytes, so 34 is stored.
    turned[3] = static_cast<std::uint8_t>(turned.size() - 2);
    photostest::writeJpeg(fx.folder / "live.jpg", 60, 40, gfx::Color::white(0.5), turned);
    // The clip shares its base name with live.jpg, and that makes the two a live photo. a.jpg has
    // no such partner.
    ASSERT_TRUE(photostest::writeClip(fx.folder / "live.mov", 32, 32, 3));

    ItemProvider still(id("a.jpg"));
    EXPECT_TRUE(still.canLoadImage());
    EXPECT_FALSE(still.canLoadLivePhoto());
    auto image = load(fx, still, ItemObjectClass::image);
    // Two levels are checked in turn: the load answered, and it answered with an object and not an
    // error.
    ASSERT_TRUE(image && *image);
    ASSERT_TRUE(std::holds_alternative<gfx::Image>(**image));
    EXPECT_EQ(std::get<gfx::Image>(**image).bitmap().width(), 40);

    ItemProvider live(id("live.jpg"));
    ASSERT_TRUE(live.canLoadImage());
    ASSERT_TRUE(live.canLoadLivePhoto());
    auto upright = load(fx, live, ItemObjectClass::image);
    ASSERT_TRUE(upright && *upright);
    const auto& picture = std::get<gfx::Image>(**upright);
    EXPECT_EQ(picture.pixelWidth(), 40);
    EXPECT_EQ(picture.pixelHeight(), 60);
    // The turn has been applied to the pixels themselves, so the orientation must be reset; a view
    // that honoured the old value would turn the picture twice.
    EXPECT_EQ(picture.orientation(), gfx::Orientation::up);
    // Once the still is gone only the clip is left to load.
    std::filesystem::remove(fx.folder / "live.jpg");
    // The same provider is asked again: availability follows the files as they are now, not as
    // they were when it was made.
    EXPECT_FALSE(live.canLoadImage());
    ASSERT_TRUE(live.canLoadObject(ItemObjectClass::livePhoto));
    auto clip = load(fx, live, ItemObjectClass::livePhoto);
    ASSERT_TRUE(clip && *clip);
    ASSERT_TRUE(std::holds_alternative<LivePhoto>(**clip));
    EXPECT_FALSE(std::get<LivePhoto>(**clip).stillFile);
    EXPECT_EQ(std::get<LivePhoto>(**clip).videoFile.filename(), "live.mov");
    // Loading what canLoadImage has just ruled out still calls the handler, with notFound as its
    // error.
    auto gone = load(fx, live, ItemObjectClass::image);
    ASSERT_TRUE(gone);
    ASSERT_FALSE(*gone);
    EXPECT_EQ(gone->error().code, PhotosError::Code::notFound);

    // A picture spoilt after the pick fails to load; an unknown item offers nothing.
    ItemProvider spoilt(id("b.jpg"));
    // The file still exists but no longer decodes, so the error differs from that of a missing
    // file.
    photostest::writeBytes(fx.folder / "b.jpg", {0xFF, 0xD8, 'x'});
    auto failed = load(fx, spoilt, ItemObjectClass::image);
    ASSERT_TRUE(failed);
    ASSERT_FALSE(*failed);
    EXPECT_EQ(failed->error().code, PhotosError::Code::unsupportedFile);
    // loadImage has no place for an error. The same failure appears there as an empty image.
    std::optional<std::optional<gfx::Image>> plain;
    spoilt.loadImage([&](std::optional<gfx::Image> i) { plain = i; });
    ASSERT_TRUE(fx.time.runUntil([&] { return plain.has_value(); }));
    EXPECT_FALSE(*plain);

    for (const ItemProvider& nothing : {ItemProvider("unknown"), ItemProvider("")}) {
        EXPECT_FALSE(nothing.canLoadObject(ItemObjectClass::image));
        EXPECT_FALSE(nothing.canLoadObject(ItemObjectClass::livePhoto));
    }
}

} // namespace

#include "ui/Presentation.hpp"
#include "media/Capture.hpp"
#include "ui/testing/Driver.hpp"

namespace {

struct SwipeHeard : ui::AdaptivePresentationControllerDelegate {
    int dismissed = 0;
    void presentationControllerDidDismiss(ui::ViewController&) override { ++dismissed; }
};

// Follows one picker through three presentations: swiped away, answered, and held open. It uses
// its own folder and the shared library, which is reset at both ends so that no later test sees
// this temporary folder.
TEST(PhotoPickerSheet, ASwipeDownItsBarClosesItUnansweredAndItCanBePresentedAgainWithItsSelection) {
    ui::testing::Driver driver;
    core::testing::TempDir dir;
    photos::PhotoLibrary::resetShared();
    photos::PhotoLibrary::shared().setFolder(dir.path());
    for (const char* name : {"a.jpg", "b.jpg"})
        photostest::writeJpeg(dir.path() / name, 40, 30, gfx::Color::white(0.5));
    auto root = std::make_shared<ui::ViewController>();
    driver.show(root);

    auto picker = std::make_shared<PhotoPickerController>(PhotoPickerConfiguration{2, {}});
    EXPECT_EQ(picker->modalPresentationStyle, ui::ModalPresentationStyle::formSheet);
    int answers = 0;
    std::size_t picked = 0;
    picker->didFinishPicking = [&](PhotoPickerController& p, std::vector<PhotoPickerResult> r) {
        ++answers;
        picked = r.size();
        // The handler closes the sheet itself. This counts as a dismissal by code, which the
        // delegate must not hear of.
        ui::dismiss(p.sharedController(), true);
    };
    auto heard = std::make_shared<SwipeHeard>();
    ui::presentationController(*picker).delegate = heard;
    ASSERT_TRUE(ui::present(root, picker, true));
    driver.advance(1);
    // One pick out of two leaves the picker open, which gives the later presentation a selection
    // to keep.
    picker->toggle(0);

    // A swipe down the grid scrolls it and leaves the sheet up.
    const auto sheet = driver.frameInWindow(*picker->view());
    // Starts 200 points below the top edge, inside the grid. The drag further down starts 20
    // points below it, on the bar, and covers the same distance, so the starting place alone
    // decides.
    driver.drag({sheet.midX(), sheet.minY() + 200}, {sheet.midX(), sheet.minY() + 400}, 0.2);
    driver.advance(1);
    EXPECT_EQ(root->presentedViewController(), picker);
    driver.drag({sheet.midX(), sheet.minY() + 20}, {sheet.midX(), sheet.minY() + 220}, 0.2);
    driver.advance(1);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(heard->dismissed, 1);
    // A swipe tells the presentation delegate but not the picking handler, so an application that
    // waits for an answer has to listen to both.
    EXPECT_EQ(answers, 0);

    // Again, with the pick kept; it answers once more and a dismissal by code is not a swipe.
    ASSERT_TRUE(ui::present(root, picker, true));
    driver.advance(1);
    EXPECT_EQ(picker->selection().size(), 1u);
    picker->toggle(1);
    // This control confirms the two picks. The answer then arrives through the same handler as it
    // would have the first time.
    ASSERT_TRUE(driver.tap("pickerShutter"));
    driver.advance(1);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(picked, 2u);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(heard->dismissed, 1);

    // One that must be answered stays.
    ui::presentationController(*picker).isModalInPresentation = true;
    // Presented without animation, so the state can be checked at once without advancing the
    // driver.
    ASSERT_TRUE(ui::present(root, picker, false));
    EXPECT_FALSE(ui::swipeAwaySheet(picker));
    EXPECT_EQ(root->presentedViewController(), picker);
    driver.window()->setRootViewController(nullptr);
    photos::PhotoLibrary::resetShared();
}

} // namespace

TEST_F(PhotoPickerTest, OpenPickersFollowTheFolderAsPicturesComeAndGo) {
    // The pickers list the folder whatever the application may read.
    fx.authorize(AuthorizationStatus::denied);
    auto picker = std::make_shared<PhotoPickerController>(PhotoPickerConfiguration{0, {}});
    // The views are loaded without a window, so both pickers are live although nothing is on
    // screen.
    picker->loadViewIfNeeded();
    auto system = std::make_shared<ImagePickerController>();
    system->loadViewIfNeeded();
    picker->toggle(2); // a
    ASSERT_EQ(picker->selection(), std::vector<std::string>{id("a.jpg")});

    // Another program drops a picture in an album folder, and takes one away.
    std::filesystem::create_directories(fx.folder / "Trip");
    photostest::writeJpeg(fx.folder / "Trip" / "d.jpg", 20, 20, gfx::Color::white(1));
    // Files in an album folder are listed too: three pictures plus d.jpg make four. Both pickers
    // must catch up before the test goes on.
    ASSERT_TRUE(fx.time.runUntil([&] { return picker->listedAssets().size() == 4u && system->listedAssets().size() == 4u; }));
    std::filesystem::remove(fx.folder / "a.jpg");
    // The chosen picture is the one removed. Its identifier has to leave the selection as well, or
    // done would hand over an item with no file behind it.
    ASSERT_TRUE(fx.time.runUntil([&] { return picker->listedAssets().size() == 3u && system->listedAssets().size() == 3u; }));
    EXPECT_TRUE(picker->selection().empty()) << "a picture that went is no longer chosen";
    for (const auto& asset : system->listedAssets())
        EXPECT_NE(asset.originalFilename, "a.jpg");
}

TEST_F(PhotoPickerTest, APictureThatCannotBeOpenedIsRefusedWithTheReason) {
    gfx::Bitmap noise(200, 200, gfx::PixelLayout::rgb8);
    // Each row has 200 pixels of three bytes, hence 600 values. The uneven pattern compresses
    // poorly, so half of the encoded file is still far from a whole picture.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 600; ++x)
            noise.row(y)[x] = static_cast<std::uint8_t>(x * 31 + y * 17 + x * y);
    auto small = *gfx::encodeJPEG(gfx::Image(std::move(noise)), 0.9);
    // A 116-megapixel photo, and one cut off after its header.
    photostest::writeBytes(fx.folder / "huge.jpg", gfx::testing::claimingSize(small, 13200, 8800));
    photostest::writeBytes(fx.folder / "cut.jpg", std::vector<std::uint8_t>(small.begin(), small.begin() + small.size() / 2));
    // Positions are looked up by name, since the new files change the order. A missing name gives
    // the size of the list, one past its last index.
    auto indexOf = [&](const std::vector<Asset>& listed, const std::string& name) {
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (listed[i].originalFilename == name)
                return i;
        return listed.size();
    };
    ui::testing::Driver driver;
    // Lets pending work finish first, then gives null if nothing is presented or if it is not an
    // alert.
    auto alertOver = [&](const ui::ViewController& screen) {
        driver.runUntilIdle();
        return std::dynamic_pointer_cast<ui::AlertController>(screen.presentedViewController());
    };

    auto picker = std::make_shared<PhotoPickerController>(PhotoPickerConfiguration{1, {}});
    bool answered = false;
    picker->didFinishPicking = [&](PhotoPickerController&, std::vector<PhotoPickerResult>) { answered = true; };
    driver.show(picker);
    // With a limit of 1 a toggle would normally answer at once. Here it must leave both the
    // handler uncalled and the selection empty.
    picker->toggle(indexOf(picker->listedAssets(), "huge.jpg"));
    auto alert = alertOver(*picker);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle, "This photo can't be opened");
    EXPECT_NE(alert->message->find("116 megapixels"), std::string::npos) << *alert->message;
    EXPECT_FALSE(answered);
    EXPECT_TRUE(picker->selection().empty());

    // The system picker decodes what it hands over, and says why it cannot.
    auto system = std::make_shared<ImagePickerController>();
    struct Delegate : ImagePickerControllerDelegate {
        int finished = 0;
        void pickerDidFinish(ImagePickerController&, const ImagePickerInfo&) override { ++finished; }
        void pickerDidCancel(ImagePickerController&) override {}
    };
    auto delegate = std::make_shared<Delegate>();
    system->delegate = delegate;
    driver.show(system);
    system->pick(indexOf(system->listedAssets(), "cut.jpg"));
    // The cut file is listed and fails only when it is decoded, after the pick, so the alert has
    // to be waited for.
    ASSERT_TRUE(fx.time.runUntil([&] { return alertOver(*system) != nullptr; }));
    EXPECT_NE(alertOver(*system)->message->find("could not be decoded"), std::string::npos);
    EXPECT_EQ(delegate->finished, 0);
    // The first alert is closed before the next pick; otherwise the check below could find the old
    // one still presented.
    ui::dismiss(system->presentedViewController(), false);
    driver.runUntilIdle();
    system->pick(indexOf(system->listedAssets(), "huge.jpg"));
    ASSERT_TRUE(alertOver(*system));
    EXPECT_NE(alertOver(*system)->message->find("116 megapixels"), std::string::npos);
    EXPECT_EQ(delegate->finished, 0);
}

TEST_F(PhotoPickerTest, TheCameraWithoutACameraSaysSoAndOffersTheLibrary) {
    // Both kinds of camera are turned off, so the outcome does not depend on the machine that runs
    // the test.
    media::CaptureDevice::setSystemDevicesEnabled(false);
    media::CaptureDevice::removeSimulatedCameras();
    ui::testing::Driver driver;
    auto picker = std::make_shared<ImagePickerController>();
    // Set before the picker is shown, so that its view comes up in the camera state.
    picker->sourceType = ImagePickerSourceType::camera;
    struct Delegate : ImagePickerControllerDelegate {
        std::optional<ImagePickerInfo> info;
        void pickerDidFinish(ImagePickerController&, const ImagePickerInfo& i) override { info = i; }
        void pickerDidCancel(ImagePickerController&) override {}
    };
    auto delegate = std::make_shared<Delegate>();
    picker->delegate = delegate;
    driver.show(picker);
    EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::camera));
    EXPECT_TRUE(driver.find("pickerNoCamera"));
    EXPECT_FALSE(driver.find("pickerShutter")) << "no shutter without a camera";
    ASSERT_TRUE(driver.tap("pickerUseLibrary"));
    EXPECT_FALSE(driver.find("pickerNoCamera"));
    // After the switch the same controller lists the folder's three pictures, and pick works on it
    // as usual.
    ASSERT_EQ(picker->listedAssets().size(), 3u);
    picker->pick(0);
    ASSERT_TRUE(fx.time.runUntil([&] { return delegate->info.has_value(); }));
    // The source reported is the one that was really used, not the camera first asked for.
    EXPECT_EQ(delegate->info->sourceType, ImagePickerSourceType::photoLibrary);
    EXPECT_TRUE(delegate->info->originalImage);
    // The switch is static and outlives this test, so system cameras are enabled again for those
    // that follow.
    media::CaptureDevice::setSystemDevicesEnabled(true);
}
