// The packs model: categories with promotion and merge, the flat share list
// and the tapped picture's place in it, the export's addresses, and save
// all's one step against pictures of the fixture's server.

#include "QuorAITrainedFlow/tests/PacksFixture.hpp"

#include "QuorAITrainedFlow/results/PictureDimensions.hpp"

#include "core/FileLocations.hpp"

#include <gtest/gtest.h>

namespace {

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;
using QuorVestiroCore::AIAvatarSelectionParams;
using QuorVestiroCore::AISelectionPromotion;
using QuorVestiroCore::AIVestiroCategory;

// Exercises the packs model without a screen, and the parser that turns a size text into a shape.
// Model tests build their model with model(), which puts the job and result group in place before
// the categories are set, then read back what the model worked out. Save tests fill shareItems
// before calling downloadCurrentItem, because the step takes its picture from that list at
// downloadIndex. The outcome shows up as state names gathered by record(), as new files in the
// photo library and as requests counted by the server, while the test itself moves the clock that
// retries wait on.
class PacksModelTests : public PacksTest {
protected:
    // setCategories is handed nothing but the categories, so the selections and the group must
    // already sit on the model when it runs. The results are copied into the job, not moved,
    // because they are passed on again afterwards. A missing selections list and an empty one are
    // different input: the empty one allows the merge.
    std::shared_ptr<PacksViewModel> model(std::vector<AIVestiroCategory> results,
                                          std::optional<std::vector<AIAvatarSelectionParams>> selections,
                                          std::optional<std::string> resultGroup = std::nullopt) {
        auto vm = std::make_shared<PacksViewModel>();
        auto job = std::make_shared<AIVestiroResult>();
        job->results = results;
        job->avatarSelections = std::move(selections);
        vm->currentResult = job;
        vm->result_group = std::move(resultGroup);
        vm->setCategories(results);
        return vm;
    }
    // The prompt id ties the promotion to a category. The usage state is fixed, so a test can
    // check that it travels through to promotionUsageState.
    static AIAvatarSelectionParams promoted(std::string promptId, std::string collection) {
        AIAvatarSelectionParams s;
        s.prompt_id = std::move(promptId);
        s.promotion = AISelectionPromotion{collection, "promo_state"};
        return s;
    }
    // Numbering starts at zero, so urls(2, "c") ends in c0.jpg and c1.jpg, and the number in a
    // name is the picture's index in its category.
    static std::vector<std::string> urls(int n, const std::string& stem) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i)
            out.push_back("https://cdn.example/" + stem + std::to_string(i) + ".jpg");
        return out;
    }

    // Every state the model publishes, by name.
    std::vector<std::string> states;
    // Declared after states and so destroyed before it: the subscriptions, which write to states
    // through this, end while the list still exists.
    rx::DisposeBag bag;
    // States of another type fail the cast and are left out. Subscriptions add up in the bag and
    // write to one list, so a test clears states before it watches the next model.
    void record(PacksViewModel& vm) {
        vm.state.sink([this](const std::shared_ptr<const QuorVestiroCore::ViewState>& s) {
            if (auto v = dynamic_cast<const QuorVestiroCore::EnumViewState<PacksViewState>*>(s.get()))
                states.push_back(std::string(toString(v->value)));
        }).store(bag);
    }
};

// The picture counts 4, 4 and 2 and the three different sizes reveal which categories went into a
// merge and which one gave its size.
TEST_F(PacksModelTests, PromotionSetsOneCategoryApartAndNoneMergesTheRest) {
    const std::vector<AIVestiroCategory> three = {promptCategory("a", urls(4, "a"), "512x512"),
                                                  promptCategory("b", urls(4, "b"), "512x640"),
                                                  promptCategory("c", urls(2, "c"), "512x768")};
    // Merged into one without ids, the third's size.
    auto merged = model(three, std::vector<AIAvatarSelectionParams>{}, "none");
    ASSERT_EQ(merged->categories->size(), 1u);
    EXPECT_EQ(merged->categories->at(0).image_urls->size(), 10u);
    EXPECT_EQ(merged->categories->at(0).dimensions, "512x768");
    EXPECT_FALSE(merged->categories->at(0).prompt_id);
    // No selections: never merged, never promoted.
    auto plain = model(three, std::nullopt, "none");
    // The group is "none" here as well, so it is the missing selections that keep the three apart.
    EXPECT_EQ(plain->categories->size(), 3u);
    EXPECT_FALSE(plain->promotedCategory);
    // A promotion that matches nothing changes nothing.
    auto unmatched = model(three, std::vector{promoted("zzz", "swap_eras")});
    EXPECT_EQ(unmatched->categories->size(), 3u);
    // The collection is not taken over from a selection whose prompt id found no category.
    EXPECT_FALSE(unmatched->promotedCollection);
    // A match is taken out before the merge.
    auto withPromotion = model(three, std::vector{promoted("b", "swap_eras")}, "none");
    ASSERT_TRUE(withPromotion->promotedCategory);
    EXPECT_EQ(withPromotion->promotedCategory->prompt_id, "b");
    EXPECT_EQ(withPromotion->promotedCollection, "swap_eras");
    EXPECT_EQ(withPromotion->promotionUsageState, "promo_state");
    // 4 from a and 2 from c. Had the merge run first, b's 4 would be in here too, making 10.
    EXPECT_EQ(withPromotion->categories->at(0).image_urls->size(), 6u);
}

// A picture's flat index is the number of pictures in the categories before it plus its own index,
// with the promoted category last. Here a holds 0 to 3, b holds 4 to 6 and p holds 7 and 8, so
// index 1 gives 4 + 1 = 5 in b and 7 + 1 = 8 in p.
TEST_F(PacksModelTests, TheTappedPictureKeepsItsPlaceInTheFlatListForEveryKindOfCategory) {
    auto prompts = model({promptCategory("a", urls(4, "a")), promptCategory("b", urls(3, "b")),
                          promptCategory("p", urls(2, "p"))},
                         std::vector{promoted("p", "swap_eras")});
    auto items = prompts->shareItemsFor(prompts->categories->at(1), 1);
    ASSERT_EQ(items->size(), 9u);
    EXPECT_EQ(prompts->selectedShareItemIndex, 5);
    EXPECT_EQ(*items->at(5)->url, "https://cdn.example/b1.jpg");
    // urlIndex counts within the category, while selectedShareItemIndex counts through the whole
    // list.
    EXPECT_EQ(items->at(5)->urlIndex, 1);
    EXPECT_FALSE(items->at(5)->superResUrl);
    prompts->shareItemsFor(*prompts->promotedCategory, 1);
    EXPECT_EQ(prompts->selectedShareItemIndex, 8);

    // Collection categories: a tap in the second opens the second's picture.
    auto swaps = model({collectionCategory("swap_eras", {{"u0", "1x1"}, {"u1", "1x1"}}),
                        collectionCategory("swap_eras_2", {{"v0", "1x1"}, {"v1", "1x1"}, {"v2", "1x1"}})},
                       std::nullopt);
    // Two pictures in the first category plus index 2 give 4, the last of five.
    items = swaps->shareItemsFor(swaps->categories->at(1), 2);
    ASSERT_EQ(items->size(), 5u);
    EXPECT_EQ(swaps->selectedShareItemIndex, 4);
    // The list keeps addresses as they come, well formed or not, so places do not shift when one
    // is unusable.
    EXPECT_EQ(items->at(4)->url, "v2");

    // Nothing to walk: nothing, the index untouched; an empty list stays empty.
    PacksViewModel none;
    // Set to a value of its own first, so that a reset to zero would show.
    none.selectedShareItemIndex = 3;
    EXPECT_FALSE(none.shareItemsFor(AIVestiroCategory{}, 0));
    EXPECT_EQ(none.selectedShareItemIndex, 3);
    auto empty = model({}, std::nullopt);
    // Categories were set here, though there are none, so the answer is a list with nothing in it
    // and not a missing one.
    EXPECT_TRUE(empty->shareItemsFor(AIVestiroCategory{}, 0)->empty());
}

// Three addresses drop out for three reasons: one does not parse, one belongs to a collection
// category, which keeps its pictures in images, and one is in the promoted category. The rest keep
// their order.
TEST_F(PacksModelTests, TheExportTakesOnlyWellFormedAddressesOfTheShownPromptCategories) {
    auto vm = model({promptCategory("a", {"https://cdn.example/a.png", "not a url", "https://cdn.example/b.png"}),
                     collectionCategory("stickers", {{"https://cdn.example/c.png", "1x1"}}),
                     promptCategory("p", {"https://cdn.example/p.png"})},
                    std::vector{promoted("p", "swap_eras")});
    std::vector<std::string> got;
    for (const auto& url : vm->allImageUrls())
        got.push_back(url.absoluteString());
    EXPECT_EQ(got, (std::vector<std::string>{"https://cdn.example/a.png", "https://cdn.example/b.png"}));
    EXPECT_TRUE(PacksViewModel().allImageUrls().empty());
}

TEST_F(PacksModelTests, SaveAllStepsSaveJPEGsOrStickerPNGsAndReportEachFailure) {
    authorizePhotos(photos::AuthorizationStatus::authorized);
    // The collection's name decides the file type and its case counts: "sticker_cute" gives a PNG,
    // "Sticker_Cute" a JPEG.
    const struct {
        std::string collection;
        std::string extension;
    } cases[] = {{"ai_avatar", ".jpg"}, {"Sticker_Cute", ".jpg"}, {"sticker_cute", ".png"}};
    for (const auto& c : cases) {
        auto vm = model({promptCategory("a", {pic("64x64-" + c.collection + ".jpg")})}, std::nullopt);
        // The collection is set after the categories and still takes effect, because the step
        // reads it from the job when it saves.
        vm->currentResult->collection = c.collection;
        vm->shareItems = vm->shareItemsFor(vm->categories->at(0), 0);
        states.clear();
        record(*vm);
        // Files saved in earlier rounds stay in the library, so this round's file is found by
        // taking away those that were there before.
        const auto before = libraryFiles();
        vm->downloadCurrentItem();
        ASSERT_TRUE(driver.time().runUntil([&] { return !states.empty(); })) << c.collection;
        EXPECT_EQ(states, std::vector<std::string>{"imageDownloaded"}) << c.collection;
        auto added = libraryFiles();
        std::erase_if(added, [&](const auto& f) { return std::ranges::find(before, f) != before.end(); });
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].extension(), c.extension) << c.collection;
    }

    // A page that is not a picture is loaded again after 1, 2 and 4 seconds
    // of the clock, never back to back, then given up on without stepping back.
    auto vm = model({promptCategory("a", {pic("page-1.jpg"), "nope"})}, std::nullopt);
    vm->shareItems = vm->shareItemsFor(vm->categories->at(0), 0);
    vm->startSaveAll();
    // Cleared after startSaveAll, so that what is compared below comes from the step alone.
    states.clear();
    record(*vm);
    const int before = pictureRequests;
    vm->downloadCurrentItem();
    int loads = 0;
    // In pass n the nth failure is awaited, the clock stops 0.01 s short of the wait to show that
    // nothing was sent, and the last 0.01 s lets the retry go. Three waits after the first load
    // make 1 + 3 = 4 requests.
    for (double wait : {1.0, 2.0, 4.0}) {
        ++loads;
        ASSERT_TRUE(driver.time().runUntil([&] { return vm->failedAttempts() == loads; })) << loads;
        driver.advance(wait - 0.01);
        EXPECT_EQ(pictureRequests - before, loads) << "waiting " << wait << " s";
        driver.advance(0.01);
        ASSERT_TRUE(driver.time().runUntil([&] { return pictureRequests - before == loads + 1; })) << loads;
    }
    ASSERT_TRUE(driver.time().runUntil([&] { return !states.empty(); }));
    EXPECT_EQ(states, std::vector<std::string>{"downloadError"});
    EXPECT_EQ(pictureRequests - before, PacksViewModel::kDownloadAttempts);
    // The index still names the picture that failed; the step does not move on by itself.
    EXPECT_EQ(vm->downloadIndex, 0);
    EXPECT_EQ(vm->failedDownloads, std::vector<int>{0});
    // An address that is no URL; no network.
    vm->downloadIndex = 1;
    vm->downloadCurrentItem();
    // Read straight after the call without running the clock: this failure is published before
    // downloadCurrentItem returns, and so is the missing network below.
    EXPECT_EQ(states.back(), "getShareItemsError");
    net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{}));
    vm->downloadCurrentItem();
    EXPECT_EQ(states.back(), "noInternet");
    EXPECT_EQ(vm->downloadIndex, 1);
}

TEST_F(PacksModelTests, ARefusedSaveOrACancelledLoadEndsAsTheScreenExpects) {
    auto vm = model({promptCategory("a", {pic("64x64-refused.jpg")})}, std::nullopt);
    vm->shareItems = vm->shareItemsFor(vm->categories->at(0), 0);
    record(*vm);
    authorizePhotos(photos::AuthorizationStatus::denied);
    vm->downloadCurrentItem();
    ASSERT_TRUE(driver.time().runUntil([&] { return !states.empty(); }));
    EXPECT_EQ(states, std::vector<std::string>{"galleryPermError"});

    // A sticker picture whose PNG file cannot be written is refused too.
    authorizePhotos(photos::AuthorizationStatus::authorized);
    vm->currentResult->collection = "sticker_cute";
    const auto documents = core::documentsDirectory();
    std::filesystem::remove_all(documents);
    // Creating "blocker" makes the PNG's own path a directory that is not empty, so no file can be
    // written under that name. The documents are removed first because a PNG saved there earlier
    // would stop the directory from being made.
    std::filesystem::create_directories(documents / QuorVestiroCore::VestiroBaseVM::kSavedPNGName / "blocker");
    // The first refusal published the same name, so without this the wait would end at once on the
    // old entry.
    states.clear();
    vm->downloadCurrentItem();
    ASSERT_TRUE(driver.time().runUntil([&] { return !states.empty(); }));
    EXPECT_EQ(states, std::vector<std::string>{"galleryPermError"});
    std::filesystem::remove_all(documents / QuorVestiroCore::VestiroBaseVM::kSavedPNGName);

    // Cancelled while loading: the load's end publishes nothing.
    auto late = model({promptCategory("a", {pic("64x64-late.jpg")})}, std::nullopt);
    late->shareItems = late->shareItemsFor(late->categories->at(0), 0);
    states.clear();
    record(*late);
    const int requests = pictureRequests;
    late->downloadCurrentItem();
    // Set before the driver runs again, so the cancel comes ahead of the load's end.
    late->downloadCanceled = true;
    // That nothing was published means something only once the load is over, so the wait is for a
    // request and for the picture in the cache.
    ASSERT_TRUE(driver.time().runUntil([&] {
        return pictureRequests > requests &&
               imagecache::ImageManager::shared().imageCache().imageFromCache(pic("64x64-late.jpg"));
    }));
    // Runs what the finished load left on the main queue, where a late state would still appear.
    driver.runUntilIdle();
    EXPECT_TRUE(states.empty());
}

// Two positive, finite numbers joined by one lowercase x, with no spaces; fractions are fine. The
// sides may differ by a factor of 1000 at most: 1x1000 passes and 1x1001 does not. 1e400 is more
// than a double can hold and is refused like inf.
TEST(PictureDimensions, OnlyBothSidesAsPositiveNumbersGiveAShape) {
    const struct {
        const char* text;
        std::optional<gfx::Size> size;
    } cases[] = {
        {"512x768", gfx::Size{512, 768}},
        {"1024x1024", gfx::Size{1024, 1024}},
        {"512.5x768.25", gfx::Size{512.5, 768.25}},
        {"1x1000", gfx::Size{1, 1000}},
        {"512", std::nullopt},
        {"1024", std::nullopt},
        {"x512", std::nullopt},
        {"512x", std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
        {"0x512", std::nullopt},
        {"512x0", std::nullopt},
        {"-512x768", std::nullopt},
        {"512x-768", std::nullopt},
        {"abc", std::nullopt},
        {"axb", std::nullopt},
        {"512x768x2", std::nullopt},
        {"512X768", std::nullopt},
        {" 512x768", std::nullopt},
        {"512 x 768", std::nullopt},
        {"512x768 ", std::nullopt},
        {"1e400x512", std::nullopt},
        {"infx512", std::nullopt},
        {"nanx512", std::nullopt},
        {"1x1001", std::nullopt},
        {"100000x1", std::nullopt},
    };
    // The quotes in the message make an empty text or a stray space visible when a case fails.
    for (const auto& c : cases)
        EXPECT_EQ(pictureDimensions(c.text), c.size) << '"' << c.text << '"';
}

} // namespace
