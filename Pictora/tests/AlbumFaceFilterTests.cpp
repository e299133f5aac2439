// The album's face filter, its batches and its cache, over a photo folder made by the test.

#include "AlbumSupport.hpp"
#include "ShellSupport.hpp"

#include "Pictora/Album/AlbumFaceFilter.hpp"
#include "Pictora/Album/AlbumHelper.hpp"
#include "Pictora/Album/AlbumVM.hpp"
#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "core/testing/TempDir.hpp"
#include "photos/PhotoLibrary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>

using namespace Pictora;
using DetectionState = AlbumVM::DetectionState;

namespace {

// Checks the album's face filter from its arithmetic up to the model that runs it. The first tests
// call the size rule, the verdict function, the batch planner and the detector directly, without a
// model. The fixture then gives AlbumVM a temporary photo folder, wraps its detector with a
// counter and records the published detection states. In those tests loading comes first and a
// batch is asked for once the state is start. Verdicts come from a background queue, so assertions
// wait on states or drain that queue.
TEST(AlbumFaceFilter, FittedWidthAndFaceSizeRule) {
    struct Case {
        int w, h;
        double fitted;
    };
    // The longer side is capped at 2000 and smaller photos are not enlarged: 3024 × 4032 shrinks
    // by 2000 / 4032 to a width of 1500, 1000 × 2500 by 0.8 to 800, and 800 × 600 keeps its 800.
    for (auto c : {Case{4032, 3024, 2000}, Case{3024, 4032, 1500}, Case{2000, 1500, 2000}, Case{2001, 1000, 2000},
                   Case{1000, 2500, 800}, Case{800, 600, 800}, Case{3000, 3000, 2000}})
        EXPECT_DOUBLE_EQ(fittedEditorWidth(c.w, c.h), c.fitted) << c.w << "x" << c.h;

    // A 4032 × 3024 photo, a 390-pixel picture, one face 45 tall and 40 wide: 230.8 in the editor's copy.
    EXPECT_TRUE(passesFaceSize(40, 45, 4032, 3024, 390, false));
    EXPECT_FALSE(passesFaceSize(40, 45, 4032, 3024, 390, true));
    // Exactly at the threshold fails; the width alone may pass.
    EXPECT_FALSE(passesFaceSize(100, 100, 2000, 1000, 1000, false));
    // The editor's copy is twice as wide as the 1000-pixel picture, so 100 becomes 200 and fails,
    // while 100.5 becomes 201 and passes although the height is 10.
    EXPECT_TRUE(passesFaceSize(100.5, 10, 2000, 1000, 1000, false));
    // A picture width of 0 gives no scale to work with, so the answer has to be false.
    EXPECT_FALSE(passesFaceSize(100, 100, 2000, 1000, 0, false));
}

// testPicture has three answers: true, false, and no value when there was no picture to test. The
// fake detector returns its fixed sizes whatever it is shown, so the answers depend on the size
// rule alone; 5 pixels scale to about 26 in the editor's copy, 45 to about 231.
TEST(AlbumFaceFilter, VerdictsFromTheDetectorsAnswer) {
    const auto picture = photostest::solidImage(390, 292, gfx::Color::white(0.5));
    photos::Asset asset;
    asset.pixelWidth = 4032;
    asset.pixelHeight = 3024;
    auto faces = [](std::vector<gfx::Size> sizes) -> AlbumFaceDetector {
        return [sizes](const gfx::Image&) { return std::optional(sizes); };
    };
    // The largest face counts, even beside a small one.
    EXPECT_EQ(testPicture(picture, asset, faces({{5, 5}, {40, 45}}), false), std::optional(true));
    EXPECT_EQ(testPicture(picture, asset, faces({{5, 5}}), false), std::optional(false));
    EXPECT_EQ(testPicture(picture, asset, faces({}), false), std::optional(false));
    // No detector: tested and failed; no picture: no verdict at all.
    EXPECT_EQ(testPicture(picture, asset, nullptr, false), std::optional(false));
    EXPECT_EQ(testPicture(std::nullopt, asset, faces({{300, 300}}), false), std::nullopt);
}

// A batch grows to the end of the list when fewer than count items would be left after it. With 61
// items and 30 a batch, the first leaves 31 and stops at 30, the second would leave 1 and so runs
// to 61; with 23 and 12 the first would leave 11 and takes everything.
TEST(AlbumFaceFilter, BatchesTakeTheRemainderIntoTheLastOne) {
    auto walk = [](std::size_t total, std::size_t count) {
        std::vector<std::pair<std::size_t, std::size_t>> batches;
        std::size_t index = 0;
        for (int guard = 0; guard < 20; ++guard) {
            auto range = planFaceBatch(index, count, total);
            index = range.nextIndex;
            if (range.end <= range.start)
                break;
            batches.emplace_back(range.start, range.end);
        }
        return batches;
    };
    using Batches = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(walk(100, 30), (Batches{{0, 30}, {30, 60}, {60, 100}}));
    EXPECT_EQ(walk(61, 30), (Batches{{0, 30}, {30, 61}}));
    EXPECT_EQ(walk(23, 12), (Batches{{0, 23}}));
    EXPECT_EQ(walk(30, 12), (Batches{{0, 12}, {12, 30}}));
    EXPECT_EQ(walk(0, 30), Batches{});
    // A library that shrank under the index: end below start.
    auto shrunk = planFaceBatch(40, 30, 10);
    EXPECT_LT(shrunk.end, shrunk.start);
    EXPECT_EQ(shrunk.nextIndex, 10u);
}

// The vision detector over the portraits: found at the picture size the album asks for.
TEST(AlbumFaceFilter, RealDetectorKeepsLargeFacesOnly) {
    auto detector = makeAlbumFaceDetector(false);
    photos::Asset big;
    big.pixelWidth = big.pixelHeight = 2048;
    // The album's small picture of a 2048-pixel portrait: 390 pixels, or 130 on a 1× screen.
    for (int side : {390, 130}) {
        // The limit scales with the picture: the editor's copy is 2000 wide, so a face must be
        // over 39 pixels at 390 and over 13 at 130.
        auto picture = albumtest::portrait(side);
        EXPECT_EQ(testPicture(picture, big, detector, false), std::optional(true)) << side;
    }
    // The same face lying on its side, with the orientation that turns it upright.
    auto stored = gfx::Image(gfx::rotated90(albumtest::portrait(390).bitmap(), 1));
    const auto shown = albumtest::portrait(390).bitmap();
    int upright = 0;
    for (auto orientation : {gfx::Orientation::right, gfx::Orientation::left}) {
        auto turned = stored.withOrientation(orientation);
        // Converted to the reference's pixel layout because the rows are compared byte by byte;
        // row 100 tells the right turn from the upside-down one.
        auto pixels = gfx::upright(turned).bitmap().converted(shown.layout());
        if (std::memcmp(pixels.row(100), shown.row(100), shown.rowBytes()) != 0)
            continue;
        ++upright;
        EXPECT_EQ(testPicture(turned, big, detector, false), std::optional(true));
    }
    // One of the two orientations must match. Without this count a loop that skipped both would
    // pass without asking the detector.
    EXPECT_EQ(upright, 1);
    photos::Asset wide;
    wide.pixelWidth = 3000;
    wide.pixelHeight = 2000;
    EXPECT_EQ(testPicture(gfx::resampled(albumtest::smallPortrait(3000, 2000, 160), 390, 260), wide, detector, false),
              std::optional(false));
    auto coffee = gfx::loadImage(albumtest::fixture("coffee.png"));
    ASSERT_TRUE(coffee);
    EXPECT_EQ(testPicture(gfx::resampled(*coffee, 390, 260), wide, detector, false), std::optional(false));
}

// Keeps what the model tests share: a photo folder in a temporary directory, a count of detector
// calls and the list of states published by the latest model from makeModel.
class AlbumModelTest : public shelltest::ShellTest {
protected:
    // The shared library is recreated before its folder is set, so nothing from an earlier test
    // carries over.
    void SetUp() override {
        ShellTest::SetUp();
        photos::PhotoLibrary::resetShared();
        folder.folder = libraryDir.path() / "Pictures";
        std::filesystem::create_directories(folder.folder);
        photos::PhotoLibrary::shared().setFolder(folder.folder);
        folder.fill();
    }
    // Pending main-queue work runs first, while the library it may use is still in place.
    void TearDown() override {
        clock.runUntilIdle();
        photos::PhotoLibrary::resetShared();
        ShellTest::TearDown();
    }
    // Detection is slow in sanitized debug builds: a wall-clock guard that only catches a hang.
    bool waitFor(const std::function<bool()>& condition) { return clock.runUntil(condition); }
    // A model whose detector counts what it is asked.
    std::shared_ptr<AlbumVM> makeModel() {
        auto vm = std::make_shared<AlbumVM>();
        auto real = vm->detector;
        vm->detector = [real, asked = detectorCalls](const gfx::Image& picture) {
            ++*asked;
            return real(picture);
        };
        states = std::make_shared<std::vector<DetectionState>>();
        // The sink gets the current value at once, which is why the recorded lists begin with
        // initial. Each model writes to its own list, so an older one can't add to it.
        subscription = vm->detectionState.sink([list = states](const DetectionState& s) { list->push_back(s); });
        return vm;
    }
    std::vector<std::string> names(const std::vector<photos::Asset>& assets) {
        std::vector<std::string> out;
        for (const auto& a : assets)
            out.push_back(a.originalFilename);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Loads, then runs batches until the library ends.
    void runToEnd(AlbumVM& vm, int batchSize) {
        // Needs the states list of the same model, so vm has to come from the latest makeModel
        // call. An ASSERT here ends this helper, not the calling test.
        vm.startLoading();
        ASSERT_TRUE(waitFor([&] { return vm.detectionState.value() == DetectionState::start; }));
        while (true) {
            // Counted before the batch is asked for, so a state published during the call itself
            // is not missed.
            auto before = states->size();
            vm.isWaitingForAssets = true;
            vm.detectNextBatch(batchSize);
            ASSERT_TRUE(waitFor([&] { return states->size() > before; }));
            if (states->back() == DetectionState::finished)
                break;
            ASSERT_EQ(states->back(), DetectionState::resume);
            ASSERT_FALSE(vm.isWaitingForAssets);
        }
    }

    core::testing::TempDir libraryDir;
    albumtest::PhotoFolder folder;
    // Atomic because the detector runs on the detection queue while the test reads the count from
    // its own thread.
    std::shared_ptr<std::atomic<int>> detectorCalls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::vector<DetectionState>> states;
    rx::AnyCancellable subscription;
};

TEST_F(AlbumModelTest, AlbumsTabsAndBatchesOverTheLibrary) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    folder.markFavourite("favourite.jpg");
    auto vm = makeModel();
    EXPECT_EQ(vm->numberOfItems(), 0) << "no tab, no fetch result";
    runToEnd(*vm, 2);
    // Albums: library, selfies (the front-camera photo) and favourites.
    ASSERT_EQ(vm->albums.size(), 3u);
    EXPECT_EQ(vm->albums.at(1).assetCollectionSubtype, photos::AssetCollectionSubtype::smartAlbumSelfPortraits);
    // Five images (no video, no broken file): batches 0-2 and 2-5, then finished.
    ASSERT_TRUE(vm->detectionFetchResults);
    EXPECT_EQ(vm->detectionFetchResults->count(), 5u);
    EXPECT_EQ(*states, (std::vector<DetectionState>{DetectionState::initial, DetectionState::start,
                                                     DetectionState::resume, DetectionState::resume,
                                                     DetectionState::finished}));
    // Three calls were made but two started a batch: with 5 photos and a size of 2, the second
    // batch would leave 1 and takes it along, and the third call finds nothing left.
    EXPECT_EQ(vm->batchesStarted(), 2u);
    EXPECT_EQ(names(vm->resultAssets), (std::vector<std::string>{"face.jpg", "favourite.jpg", "selfie.jpg"}));
    EXPECT_EQ(vm->assetDictTemp.size(), 5u);
    EXPECT_EQ(*detectorCalls, 5);
    EXPECT_FALSE(vm->isWaitingForAssets);

    // Tabs: Selfies and Favorites are plain fetches.
    vm->segmentIndex = 1;
    vm->selectedAlbum = vm->albums.at(1);
    vm->fetchSelectedAlbum();
    EXPECT_EQ(states->back(), DetectionState::photosChanged);
    EXPECT_EQ(vm->numberOfItems(), 1);
    vm->segmentIndex = 0;
    vm->resultAssetsToDraw = vm->resultAssets;
    EXPECT_EQ(vm->numberOfItems(), 3);

    // Full-size pictures by position: fitted into 2000 pixels; outside the list nothing.
    std::optional<std::optional<gfx::Image>> got;
    // Two optionals nest here: the outer one says that the callback ran, the inner one whether it
    // brought a picture.
    vm->fullSizeImageAtRecommendedIndex(0, [&](std::optional<gfx::Image> image) { got = image; });
    ASSERT_TRUE(waitFor([&] { return got.has_value(); }));
    ASSERT_TRUE(*got);
    EXPECT_LE(std::max((*got)->bitmap().width(), (*got)->bitmap().height()), 2000);
    got.reset();
    // Three photos end at position 2. Position 3 still calls back, with no picture, so a waiting
    // caller is released.
    vm->fullSizeImageAtRecommendedIndex(3, [&](std::optional<gfx::Image> image) { got = image; });
    ASSERT_TRUE(waitFor([&] { return got.has_value(); }));
    EXPECT_FALSE(*got);
}

TEST_F(AlbumModelTest, TheFaceCacheIsPersistedAndSparesTheDetectorOnTheNextVisit) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    {
        auto first = makeModel();
        runToEnd(*first, 30);
        first->saveFaceCache();
        EXPECT_EQ(*detectorCalls, 5);
    }
    auto stored = loadJSON<std::map<std::string, bool>>("assetDictNew");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 5u);
    // Failed verdicts are stored as false beside the three true ones; without them the two photos
    // would go to the detector again on the next visit.
    EXPECT_EQ(std::count_if(stored->begin(), stored->end(), [](auto& e) { return e.second; }), 3);

    // A later launch: the keeper reads the stored cache, the detector is not asked again.
    GlobalKeeper::resetShared();
    *detectorCalls = 0;
    // Made after the keeper was reset, so the model's verdicts come from storage and not from the
    // memory of the first visit.
    auto second = makeModel();
    EXPECT_EQ(second->assetDictTemp, *stored);
    runToEnd(*second, 30);
    EXPECT_EQ(*detectorCalls, 0);
    EXPECT_EQ(names(second->resultAssets), (std::vector<std::string>{"face.jpg", "favourite.jpg", "selfie.jpg"}));
}

TEST_F(AlbumModelTest, ABatchStartedBeforeARestartIsDiscarded) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
    auto vm = makeModel();
    vm->startLoading();
    ASSERT_TRUE(waitFor([&] { return vm->detectionState.value() == DetectionState::start; }));
    auto library = *vm->detectionFetchResults;
    vm->isWaitingForAssets = true;
    vm->detectNextBatch(30);
    // The library changes before the batch ends: the filter starts over on a shorter list.
    std::vector<photos::Asset> first(library.begin(), library.begin() + 1);
    vm->restartDetection(photos::FetchResult<photos::Asset>(first));
    EXPECT_FALSE(vm->isWaitingForAssets);
    auto before = states->size();
    vm->isWaitingForAssets = true;
    vm->detectNextBatch(30);
    // Both batches end, and what they hand back to the main queue is run.
    vm->detectFacesQueue.sync([] {});
    clock.runUntilIdle();
    ASSERT_GT(states->size(), before);
    // Five calls from the old batch and one from the new. The old batch does its work to the end,
    // but its verdicts stay out of the cache, so the new list's photo is tested again.
    EXPECT_EQ(*detectorCalls, 6);
    // Only the new list's photo was added, once; the old batch's verdicts did not land.
    ASSERT_EQ(vm->resultAssets.size(), first.front().originalFilename == "coffee.jpg" ? 0u : 1u);
    if (!vm->resultAssets.empty()) {
        EXPECT_EQ(vm->resultAssets.front().localIdentifier, first.front().localIdentifier);
    }
    EXPECT_EQ(std::count(states->begin(), states->end(), DetectionState::resume), 1);
    EXPECT_EQ(vm->assetDictTemp.size(), 1u);
}

// The detector holds the batch at its first photo while the test takes the
// model away, and the library too in the second case.
TEST_F(AlbumModelTest, ABatchWhoseModelGoesStopsAtTheNextPhotoWhateverTheLibraryDoes) {
    for (bool resetLibrary : {false, true}) {
        SCOPED_TRACE(resetLibrary ? "library reset" : "library kept");
        if (resetLibrary) {
            photos::PhotoLibrary::resetShared();
            photos::PhotoLibrary::shared().setFolder(folder.folder);
        }
        albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
        *detectorCalls = 0;
        auto vm = makeModel();
        vm->startLoading();
        ASSERT_TRUE(waitFor([&] { return vm->detectionState.value() == DetectionState::start; }));
        // The first promise tells the test that the detector has its first photo, the second lets
        // it go on. The shared future is there because a detector must be copyable and a plain
        // future is not.
        std::promise<void> entered, release;
        auto enteredNow = entered.get_future();
        std::shared_future<void> go = release.get_future().share();
        vm->detector = [&entered, go, calls = detectorCalls](const gfx::Image&) {
            // Just the first call waits; a second set_value on the same promise would throw.
            if (++*calls == 1) {
                entered.set_value();
                go.wait();
            }
            return std::optional(std::vector<gfx::Size>{});
        };
        // Copied out, since the queue is still needed for draining after the model is gone.
        const auto queue = vm->detectFacesQueue;
        vm->isWaitingForAssets = true;
        vm->detectNextBatch(30);
        // The model may go only once the batch is inside its first photo; dropped earlier, the
        // batch might not have begun and the count of one would not be reached.
        ASSERT_EQ(enteredNow.wait_for(std::chrono::seconds(300)), std::future_status::ready);
        const auto published = states->size();
        subscription.cancel();
        vm.reset();
        if (resetLibrary)
            photos::PhotoLibrary::resetShared();
        // Let go after the model is dropped, so the batch finds it gone before the second photo:
        // one call for five photos.
        release.set_value();
        queue.sync([] {});
        clock.runUntilIdle();
        EXPECT_EQ(*detectorCalls, 1) << "no photo is tested for a model that is gone";
        EXPECT_EQ(states->size(), published);
    }
}

TEST_F(AlbumModelTest, LimitedAccessTestsTheSelectionInOneBatchFromThePhotosData) {
    albumtest::authorizePhotos(photos::AuthorizationStatus::limited);
    std::vector<std::string> chosen;
    for (const auto& asset : photos::PhotoLibrary::shared().pickerImageAssets())
        if (asset.originalFilename != "favourite.jpg")
            chosen.push_back(asset.localIdentifier);
    photos::PhotoLibrary::shared().setLimitedSelection(chosen);
    ASSERT_EQ(photos::PhotoLibrary::shared().fetchAssets(photos::MediaType::image).count(), chosen.size());
    auto vm = makeModel();
    vm->isLimitedPermission = true;
    runToEnd(*vm, 2);
    // A batch size of 2 was asked for, yet the four chosen photos go in a single batch.
    EXPECT_EQ(vm->batchesStarted(), 1u);
    EXPECT_EQ(names(vm->resultAssets), (std::vector<std::string>{"face.jpg", "selfie.jpg"}));
    vm->segmentIndex = 0;
    EXPECT_EQ(vm->numberOfItems(), 1) << "the select-more tile";
    // Position 0 of the photo grids is the tile: no photo.
    vm->segmentIndex = 1;
    vm->fetchResults = vm->detectionFetchResults;
    std::optional<std::optional<gfx::Image>> got;
    vm->fullSizeImage(0, [&](std::optional<gfx::Image> image) { got = image; });
    ASSERT_TRUE(waitFor([&] { return got.has_value(); }));
    EXPECT_FALSE(*got);
    got.reset();
    // The tile shifts the grid by one, so position 1 is the first photo of the fetch result.
    vm->fullSizeImage(1, [&](std::optional<gfx::Image> image) { got = image; });
    ASSERT_TRUE(waitFor([&] { return got.has_value(); }));
    EXPECT_TRUE(*got);
}

TEST_F(AlbumModelTest, HelpersRequestAtTheFittedSizeAndSaveOnlyWithAccess) {
    photos::Asset asset;
    asset.pixelWidth = 4032;
    asset.pixelHeight = 3024;
    // Fitted inside the box: 390 / 4032 × 3024 = 292.5.
    auto target = requestTargetSize(asset, {390, 390});
    EXPECT_DOUBLE_EQ(target.width, 390);
    EXPECT_DOUBLE_EQ(target.height, 292.5);
    asset.pixelWidth = 300;
    asset.pixelHeight = 200;
    // A photo smaller than the box is asked for with the maximum-size value instead of a fitted
    // one.
    EXPECT_EQ(requestTargetSize(asset, {390, 390}), photos::imageManagerMaximumSize);

    // Adding photos refused: nothing saved.
    std::optional<std::optional<std::string>> saved;
    AlbumHelper::saveToLibrary(albumtest::portrait(64), [&](std::optional<std::string> id) { saved = id; });
    ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
    EXPECT_FALSE(*saved);
    const auto count = photos::PhotoLibrary::shared().pickerImageAssets().size();
    core::UserDefaults::standard().set("photos.authorization.addOnly",
                                       core::PlistValue(static_cast<std::int64_t>(photos::AuthorizationStatus::authorized)));
    saved.reset();
    AlbumHelper::saveToLibrary(albumtest::portrait(64), [&](std::optional<std::string> id) { saved = id; });
    ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
    ASSERT_TRUE(*saved);
    EXPECT_EQ(photos::PhotoLibrary::shared().pickerImageAssets().size(), count + 1);
}

// The two traits are independent: iPhone10,1 has both, iPhone14,4 is compact, iPhone10,2 is older.
// The identifier is cleared at the end because it outlives the test and would reach later ones.
TEST(AlbumDeviceModel, CompactAndOlderModelsSetBatchSizes) {
    setDeviceIdentifier("iPhone10,1");
    EXPECT_TRUE(isCompactDeviceModel());
    EXPECT_TRUE(isOlderDeviceModel());
    setDeviceIdentifier("iPhone14,4");
    EXPECT_TRUE(isCompactDeviceModel());
    EXPECT_FALSE(isOlderDeviceModel());
    setDeviceIdentifier("iPhone10,2");
    EXPECT_FALSE(isCompactDeviceModel());
    EXPECT_TRUE(isOlderDeviceModel());
    setDeviceIdentifier(std::nullopt);
    EXPECT_FALSE(isCompactDeviceModel());
}

} // namespace
