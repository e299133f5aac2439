// The packs screen over pictures of the fixture's server: the grid's
// sections, headers and two columns, mirrored for Arabic, back by origin,
// picture taps, the share sheet's event, save all with its ring, cancel and
// warnings, the sticker look and the promotion row.

#include "QuorAITrainedFlow/tests/PacksFixture.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Records/AllPathsConfig.hpp"

#include "core/Locale.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include "ui/testing/ScreenshotAssertions.hpp"

namespace {

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;
using QuorVestiroCore::AIVestiroCategory;

// Works the packs screen through its buttons and its grid, with pictures from the fixture's
// server, and reads the result from frames, labels, logged events and files in the photo library.
// A test builds a job, changes it where needed and hands it to push(), which gives back the
// screen. Save all then runs picture by picture on the main queue and on a clock the test moves,
// so tests wait for both the files and the rate label. The overlay stays for a second after the
// last picture, which is why they advance 1.1 s before looking at it or at a closing warning.
// Photo access has to be set before the button is tapped.
class PacksScreenTests : public PacksScreenTest {
protected:
    // Pictures whose sizes give cells 100, 50 and 80 points high on a
    // 390-point screen: h / w × (390 − 72) / 2.
    AIVestiroCategory threeSwaps(const std::string& id = "swap_eras") {
        // With (390 − 72) / 2 = 159 as the width in that formula, a picture 159 wide gets its own
        // height as the cell's height. The size stands twice: in the name, for the picture the
        // server draws, and in the text the layout reads.
        return collectionCategory(id, {{pic("159x100-a.jpg"), "159x100"},
                                       {pic("159x50-b.jpg"), "159x50"},
                                       {pic("159x80-c.jpg"), "159x80"}});
    }
    // Asks the layout and not the cells, so it also answers for items scrolled out of sight, which
    // have no cell. The item must exist, as the result is dereferenced unchecked.
    gfx::Rect frameOf(PacksVC& screen, int section, int item) {
        return screen.collectionView.lock()->layoutAttributesForItem({section, item})->frame;
    }
};

TEST_F(PacksScreenTests, TheGridStacksRowsAndPutsEachPictureInTheShorterColumn) {
    auto empty = push(job({}));
    auto grid = empty->collectionView.lock();
    EXPECT_EQ(grid->numberOfSections(), 2);
    // The top row of 60 and the bottom row of 44 are there without pictures, each followed by a
    // gap of 16: 60 + 16 + 44 + 16 = 136.
    EXPECT_EQ(grid->collectionViewLayout()->collectionViewContentSize().height, 136);

    auto screen = push(job({threeSwaps()}));
    grid = screen->collectionView.lock();
    ASSERT_EQ(grid->numberOfSections(), 3);
    EXPECT_EQ(frameOf(*screen, 0, 0), (gfx::Rect{16, 0, 358, 60}));
    // Cells are 171 wide: 390 less two margins and the middle gap of 16 each, halved. Their
    // heights are worked out from 159 instead, so a cell does not have quite its picture's shape.
    const double w = (390 - 48) / 2.0;
    EXPECT_EQ(frameOf(*screen, 1, 0), (gfx::Rect{16, 76, w, 100}));
    EXPECT_EQ(frameOf(*screen, 1, 1), (gfx::Rect{32 + w, 76, w, 50}));
    // After two pictures the columns end at 176 and 126, so the third goes into the second column
    // at 126 + 16 = 142.
    EXPECT_EQ(frameOf(*screen, 1, 2), (gfx::Rect{32 + w, 142, w, 80}));
    // The bottom row starts below the longer column: 142 + 80 + 16 = 238.
    EXPECT_EQ(frameOf(*screen, 2, 0), (gfx::Rect{16, 238, 358, 44}));
    EXPECT_FALSE(grid->supplementaryView(ui::elementKindSectionHeader, {1, 0}));

    // Two categories: each has a header, every row 36 lower.
    auto prompts = job({promptCategory("p1", {pic("64x96-1.jpg"), pic("64x96-2.jpg")}, "512x768"), threeSwaps()});
    prompts->resultTitles = std::vector<VestiroCategoryKeyTitle>{{"p1", "golden HOUR portraits"}};
    screen = push(prompts);
    // The header moves the pictures from 76 to 112, and 768 / 512 = 1.5 makes the cell 238.5 high.
    EXPECT_EQ(frameOf(*screen, 1, 0), (gfx::Rect{16, 112, w, 1.5 * 159}));
    // Both p1 cells are equally high, so the next section's pictures start one cell, one gap and
    // one header further down, at 402.5.
    EXPECT_EQ(frameOf(*screen, 2, 0).origin.y, 112 + 1.5 * 159 + 16 + 36);
    auto header = std::dynamic_pointer_cast<PackSectionHeader>(
        screen->collectionView.lock()->supplementaryView(ui::elementKindSectionHeader, {1, 0}));
    ASSERT_TRUE(header);
    // The title from the job is put into capitals word by word, and "HOUR" loses its inner ones.
    EXPECT_EQ(header->lblTitle->text(), "Golden Hour Portraits");
    ASSERT_TRUE(picturesShown(*screen, 5));
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-packs-grid.png")));

    // Sizes that do not read: a square cell.
    const std::pair<const char*, double> sizes[] = {
        {"axb", 159}, {"0x512", 159}, {"-5x1", 159}, {"1x1e-308", 159}, {"512", 159}, {"1024", 159}, {"", 159}};
    // Each round changes the job in place and pushes a new screen for it. "1x1e-308" has two
    // positive sides, but so extreme a shape is turned down like an unreadable one, and a ratio of
    // 1 gives 159.
    for (const auto& [size, height] : sizes) {
        prompts->results->at(0).dimensions = size;
        screen = push(prompts);
        EXPECT_DOUBLE_EQ(screen->itemHeight(0, 1), height) << size;
        EXPECT_DOUBLE_EQ(frameOf(*screen, 1, 0).size.height, height) << size;
    }
}

TEST_F(PacksScreenTests, APromotedStyleGetsItsOwnSectionAndATryNowRow) {
    auto promoted = job({promptCategory("p1", {pic("64x64-1.jpg")}, "1x1"),
                         promptCategory("promo", {pic("64x64-2.jpg"), pic("64x64-3.jpg"), pic("64x64-4.jpg"),
                                                  pic("64x64-5.jpg"), pic("64x64-6.jpg"), pic("64x64-7.jpg")},
                                        "1x1")});
    QuorVestiroCore::AIAvatarSelectionParams selection;
    // The same id as the second category's, which sets that category apart from the shown ones.
    selection.prompt_id = "promo";
    selection.promotion = QuorVestiroCore::AISelectionPromotion{"swap_eras", "free_try"};
    promoted->avatarSelections = std::vector{selection};
    promoted->resultTitles = std::vector<VestiroCategoryKeyTitle>{{"promo", "Eras"}};
    std::vector<std::string> routedFrom;
    // Stands in for the real route and records who called it. The check inside shows that the
    // keeper already has the collection when the route is taken.
    PacksVC::setPromotionRoute([&](const std::shared_ptr<ui::ViewController>& from) {
        routedFrom.push_back(from->className());
        EXPECT_EQ(FaceSwapKeeper::shared().collection, "swap_eras");
    });
    auto screen = push(promoted);
    auto grid = screen->collectionView.lock();
    // Top row, p1's pictures, the bottom row, the promoted pictures and the try-now row.
    ASSERT_EQ(grid->numberOfSections(), 5);
    EXPECT_EQ(grid->numberOfItems(3), 6);
    EXPECT_EQ(frameOf(*screen, 2, 0).size.height, 44);
    EXPECT_EQ(frameOf(*screen, 4, 0).size.height, 266);
    // Square cells fill the two columns in turn, so the fifth and sixth picture end at the same
    // height and either marks the section's end.
    EXPECT_EQ(frameOf(*screen, 4, 0).origin.y, frameOf(*screen, 3, 4).maxY() + 16);
    // One category shown: no headers, the promoted one included.
    EXPECT_FALSE(screen->showsHeader(0, 3));

    // A cell exists only while its item is in view, so the row has to be scrolled to before
    // cellForItem can find it.
    grid->scrollToItem({4, 0}, ui::ScrollPosition::bottom, false);
    driver.settle();
    auto row = std::dynamic_pointer_cast<PackPromotionCell>(grid->cellForItem({4, 0}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->lblDesc->text(), "Loved Eras? Try it with a new set of pictures");
    // The row's four pictures load separately, and the main queue has to run between looks for
    // them to be put in place.
    ASSERT_TRUE(driver.time().runUntil([&] {
        driver.runUntilIdle();
        return std::ranges::all_of(std::vector{row->imgView1, row->imgView2, row->imgView3, row->imgView4},
                                   [](const auto& v) { return !v->image().empty(); });
    }));

    // The handlers run inside this call, so what they set can be checked right after it.
    row->btnTryNow->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_EQ(routedFrom, std::vector<std::string>{"PacksVC"});
    EXPECT_EQ(FaceSwapKeeper::shared().usage_state, "free_try");
    EXPECT_EQ(QuorVestiroCore::VestiroEventsKeeper::shared().collection.get(), "swap_eras");
    auto tried = events("tryResultPromotion");
    ASSERT_EQ(tried.size(), 1u);
    // The event names the collection the pictures came from, while the keeper above already holds
    // the one to try.
    EXPECT_EQ(tried[0]["srcCollection"], "ai_avatar");
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-packs-promotion.png")));
}

TEST_F(PacksScreenTests, InArabicTheColumnsAndRowsAreMirrored) {
    core::Locale::setCurrent(core::Locale("ar_EG"));
    ui::setApplicationLayoutDirection(ui::UserInterfaceLayoutDirection::rightToLeft);
    auto screen = push(job({threeSwaps()}));
    auto cells = pictureCells(*screen);
    // Direction and locale are global. They are put back before the first check, so a failing one
    // cannot leave later tests mirrored.
    ui::setApplicationLayoutDirection(std::nullopt);
    core::Locale::setCurrent(core::Locale("en_US"));
    const double w = (390 - 48) / 2.0;
    // Must come before the lookups below, where operator[] would add an empty entry for a missing
    // cell and the call on it would crash.
    ASSERT_TRUE((cells.count({1, 0})));
    // The first picture is on the right, at 390 − 16 − 171 = 203, and the second at 16; left to
    // right it is the other way round.
    EXPECT_EQ((cells[{1, 0}]->frame().origin.x), 390 - 16 - w);
    EXPECT_EQ((cells[{1, 1}]->frame().origin.x), 16);
}

TEST_F(PacksScreenTests, TheCollectionsConfigurationNamesTheScreenAndMayGroupAllPictures) {
    auto config = core::JSONDecoder().decode<QuorVestiroCore::AllPathsConfig>(core::Json{
        {"paths", {{{"name", "aiAvatar"},
                    {"collections", {{{"id", "ai_avatar"}, {"title", "portraits of you"}, {"result_group", "none"}}}}}}}});
    ASSERT_TRUE(config);
    QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.set(*config);
    QuorVestiroCore::VestiroEventsKeeper::shared().path.set(QuorVestiroCore::VestiroPathType::aiAvatar);
    // "ai_avatar" is configured with the group "none", so its two categories become one: top row,
    // pictures, bottom row. "other" is not configured, so it takes the title "Avatar" and keeps
    // both categories, which makes four sections.
    const struct {
        std::string collection, title;
        int sections;
    } cases[] = {{"ai_avatar", "portraits of you", 3}, {"other", "Avatar", 4}};
    for (const auto& c : cases) {
        auto j = job({promptCategory("p1", {pic("64x64-1.jpg")}, "1x1"), promptCategory("p2", {pic("64x64-2.jpg")}, "1x1")},
                     c.collection);
        // Empty but present: without a selections list the categories would not be merged,
        // whatever the group.
        j->avatarSelections = std::vector<QuorVestiroCore::AIAvatarSelectionParams>{};
        auto screen = push(j);
        EXPECT_EQ(screen->lblTitle.lock()->text(), c.title);
        EXPECT_EQ(screen->collectionView.lock()->numberOfSections(), c.sections) << c.collection;
    }
    // The keeper is shared, so the configuration is taken out again for the tests that follow.
    QuorVestiroCore::VestiroSessionKeeper::shared().allPathsConfig.set(std::nullopt);
}

TEST_F(PacksScreenTests, BackLeadsToTheHistoryOrTheRootByOrigin) {
    // The number is how many controllers remain after the tap: two when the history stays above
    // the root, one when the root is alone. A screen without an origin goes back to the root, as
    // one from creating does.
    const std::pair<std::optional<PackRef>, std::size_t> cases[] = {
        {PackRef::history, 2}, {PackRef::creating, 1}, {std::nullopt, 1}};
    for (const auto& [ref, left] : cases) {
        auto screen = push(job({threeSwaps()}), ref);
        screen->leftBarButton.lock()->sendActions(ui::ControlEvent::touchUpInside);
        // Lets the transition finish before the stack is counted.
        driver.settle();
        EXPECT_EQ(navigation->viewControllers().size(), left);
    }
}

TEST_F(PacksScreenTests, APictureOpensInTheShareScreenAtItsPlaceAndItsSheetLogsTheOutcome) {
    authorizePhotos(photos::AuthorizationStatus::authorized);
    auto screen = push(job({threeSwaps("swap_a"), threeSwaps("swap_b")}, "sticker_cute"));
    // Every load done first: one still on its way when the screen is left
    // would rightly fill the emptied cache again.
    ASSERT_TRUE(picturesShown(*screen, 6));
    auto grid = screen->collectionView.lock();
    // Section 0 is the top row, so section 2 is swap_b, and its item 1 is number 3 + 1 = 4 in the
    // flat list.
    screen->didSelectItem(*grid, {2, 1});
    driver.settle();
    auto share = std::dynamic_pointer_cast<ShareAvatarStandIn>(navigation->topViewController());
    ASSERT_TRUE(share);
    auto input = std::dynamic_pointer_cast<ShareAvatarVMData>(share->data);
    ASSERT_TRUE(input && input->items);
    EXPECT_EQ(input->index, 4);
    EXPECT_EQ(input->items->size(), 6u);
    EXPECT_EQ(input->items->at(4)->url, pic("159x50-b.jpg"));
    EXPECT_EQ(input->corrId, "cid-1");
    // Leaving empties the picture cache, so pictures load again on return; the
    // disk's files go on the cache's own queue.
    auto& cache = imagecache::ImageManager::shared().imageCache();
    EXPECT_FALSE(cache.imageFromMemoryCache(pic("159x50-b.jpg")));
    EXPECT_TRUE(driver.time().runUntil([&] { return !cache.imageFromDiskCache(pic("159x50-b.jpg")); }));
    navigation->popViewController(false);
    driver.settle();

    // The sticker look shows the share button; the sheet shares the thumbnail.
    ASSERT_TRUE(picturesShown(*screen, 1));
    // Any cell that has its picture will do, since the sheet shares the image the cell holds.
    std::shared_ptr<PackSectionCell> cell;
    for (auto& [ip, c] : pictureCells(*screen))
        if (!c->imgView->image().empty())
            cell = c;
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->btnShare->isHidden());
    EXPECT_EQ(cell->imgView->contentMode(), ui::ContentMode::scaleAspectFit);
    // The same picture is shared twice, first cancelled and then saved, so the two events can be
    // told apart by their order.
    for (bool save : {false, true}) {
        cell->btnShare->sendActions(ui::ControlEvent::touchUpInside);
        driver.settle();
        auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(presented());
        ASSERT_TRUE(sheet);
        auto* image = std::get_if<gfx::Image>(&sheet->activityItems().at(0));
        ASSERT_TRUE(image);
        // The shared image is the reduced one, at most 500 pixels on its longer side.
        EXPECT_LE(std::max(image->pixelWidth(), image->pixelHeight()), 500);
        if (save)
            EXPECT_TRUE(sheet->perform(ui::ActivityType::saveToCameraRoll));
        else
            sheet->cancel();
        driver.settle();
    }
    auto shared = events("appShare");
    ASSERT_EQ(shared.size(), 2u);
    // A sheet closed without a choice is logged too, as "Other_App".
    EXPECT_EQ(shared[0]["platform"], "Other_App");
    EXPECT_EQ(shared[1]["platform"], "Save");
    EXPECT_EQ(shared[1]["src"], "img");
    EXPECT_EQ(shared[1]["itemId"], "item-1");
}

TEST_F(PacksScreenTests, SaveAllFillsTheRingItemByItemAndClosesASecondAfterTheLast) {
    authorizePhotos(photos::AuthorizationStatus::authorized);
    // Set before the push, because the saving text that names the app is read from the new screen
    // right away.
    QuorVestiroCore::VestiroConfig config;
    config.app_title = "Pictora";
    QuorVestiroCore::QuorVestiroCore::shared().setConfig(config);
    auto screen = push(job({threeSwaps()}));
    EXPECT_EQ(screen->lblSavingDesc.lock()->text(), "Don’t exit or switch the Pictora");
    ASSERT_TRUE(picturesShown(*screen, 3));
    EXPECT_EQ(events("packOpen").size(), 1u);
    // Held one item at a time: each save waits for the main queue.
    std::vector<std::string> rates;
    auto rate = screen->lblSaveAllRate.lock();
    const auto before = libraryFiles().size();
    screen->btnSaveAll.lock()->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_TRUE(overlayShown(*screen));
    EXPECT_EQ(screen->lblSavingTitle.lock()->text(), "Saving Avatars...");
    // The rate counts the picture being worked on, not those finished: right after the tap it is 1
    // of 3, or 33%. 2 of 3 is cut down to 66%.
    rates.push_back(*rate->text());
    ASSERT_TRUE(driver.time().runUntil([&] {
        if (rates.back() != *rate->text())
            rates.push_back(*rate->text());
        // 100% is shown as soon as the last picture starts, so the third file has to be waited for
        // as well.
        return libraryFiles().size() == before + 3 && rates.back() == "100%";
    }));
    EXPECT_EQ(rates, (std::vector<std::string>{"33%", "66%", "100%"}));
    EXPECT_TRUE(overlayShown(*screen));
    // Drawn once the saves are done: drawing runs the main queue, which would save on.
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-packs-save-all.png")));
    // 0.9 s is still within the second and 1.1 s is past it, which places the closing between the
    // two.
    driver.advance(0.9);
    EXPECT_TRUE(overlayShown(*screen));
    driver.advance(0.2);
    EXPECT_FALSE(overlayShown(*screen));
    // One event for the run, not one for each picture.
    EXPECT_EQ(events("appSaveAll").size(), 1u);
    for (const auto& file : libraryFiles())
        EXPECT_EQ(file.extension(), ".jpg");
}

TEST_F(PacksScreenTests, APictureThatNeverLoadsIsGivenUpOnAndNamedWhileTheOthersAreSaved) {
    authorizePhotos(photos::AuthorizationStatus::authorized);
    // The second address answers with a page instead of a picture, so its loads keep failing while
    // its neighbours' succeed.
    auto screen = push(job({promptCategory("a", {pic("64x64-1.jpg"), pic("page-2.jpg"), pic("64x64-3.jpg")})}));
    const auto before = libraryFiles().size();
    screen->btnSaveAll.lock()->sendActions(ui::ControlEvent::touchUpInside);
    const auto& vm = *screen->viewModel();
    // Tried again after 1, 2 and 4 seconds, then left.
    for (int failed = 1; failed < PacksViewModel::kDownloadAttempts; ++failed) {
        ASSERT_TRUE(driver.time().runUntil([&] { return vm.failedAttempts() == failed; })) << failed;
        // 1, 2 and 4 seconds for the first, second and third failure. The fourth is the last and
        // is followed by no wait.
        driver.advance(double(1 << (failed - 1)));
    }
    // Two files, since the second picture never becomes one; the rate reaches 100% all the same,
    // because it follows the place in the list.
    ASSERT_TRUE(driver.time().runUntil(
        [&] { return libraryFiles().size() == before + 2 && screen->lblSaveAllRate.lock()->text() == "100%"; }));
    driver.advance(1.1);
    ASSERT_TRUE(waitForWarning("saveAllIncomplete"));
    EXPECT_FALSE(overlayShown(*screen));
    auto warning = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningVC>(presented());
    auto model = std::dynamic_pointer_cast<QuorVestiroCore::QuorWarningModelData>(warning->data);
    ASSERT_TRUE(model && model->text);
    // People count from one, so index 1 is named as picture 2.
    EXPECT_EQ(*model->text, "Picture 2 of 3 could not be downloaded. The others are in your photos.");
    answerWarning(true);
    EXPECT_FALSE(presented());
}

TEST_F(PacksScreenTests, ASaveAllStartedAgainOwnsItsLoadsWhateverTheCancelledRunLeftWaiting) {
    authorizePhotos(photos::AuthorizationStatus::authorized);
    // "/failing/..." never gives a picture; "/held/..." gives one when the test lets it.
    std::atomic<int> failing = 0, held = 0;
    // The server's handlers run beside the test, so the flag is guarded by this mutex and the
    // counters are atomic.
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    server_->route("GET", "/failing/*", [&](const devserver::Request&) {
        ++failing;
        return devserver::Response::error(404, "gone");
    });
    server_->route("GET", "/held/*", [&](const devserver::Request&) {
        ++held;
        // Keeps the answer back until the flag is set. Because the flag stays set, a request that
        // comes after the release is answered at once.
        std::unique_lock lock(gate);
        opened.wait(lock, [&] { return open; });
        // 40 pixels wide, unlike the 64 and 80 of the others, so the saved file can be recognised
        // by its width.
        auto bytes = gfx::encodeJPEG(drawnPicture(40, 40, 0.3, false), 0.9);
        return devserver::Response::bytes(200, std::string(bytes->begin(), bytes->end()), "image/jpeg");
    });
    auto release = [&] {
        {
            std::lock_guard lock(gate);
            open = true;
        }
        opened.notify_all();
    };
    // Opens the gate on every way out, a failed ASSERT included; otherwise a handler could wait
    // for good. Declared after the mutex, the condition and the flag, so it runs while they still
    // exist. Releasing twice does no harm.
    struct Releaser {
        std::function<void()> release;
        ~Releaser() { release(); }
    } releaseAtEnd{release};
    auto tapSaveAll = [&](PacksVC& screen) { screen.btnSaveAll.lock()->sendActions(ui::ControlEvent::touchUpInside); };
    // Waits out the picture's retries after 1, 2 and 4 seconds until it is given up on.
    auto giveUp = [&](PacksVC& screen) {
        const auto& vm = *screen.viewModel();
        for (int failed = 1; failed < PacksViewModel::kDownloadAttempts; ++failed) {
            // A failed ASSERT in a lambda leaves the lambda and not the test, so the lines after
            // the call still run.
            ASSERT_TRUE(driver.time().runUntil([&] { return vm.failedAttempts() == failed; })) << failed;
            driver.advance(double(1 << (failed - 1)));
        }
    };

    // Cancelled while the failing first picture waits for its retry, then
    // started again: the new run loads it four times and names it once.
    auto screen = push(job({promptCategory("a", {server_->url("/failing/1.jpg"), pic("64x64-2.jpg")})}));
    driver.settle();
    // Counted once the screen's own loads of its pictures are over, and
    // before the run started again sends anything: nothing is in flight then.
    ASSERT_TRUE(picturesLoaded());
    const auto files = libraryFiles().size();
    // The screen's own cells have already asked for the failing picture, so the count starts from
    // here and not from zero.
    const int shown = failing;
    tapSaveAll(*screen);
    ASSERT_TRUE(driver.time().runUntil([&] { return screen->viewModel()->failedAttempts() == 1; }));
    screen->btnSaveAllCancel.lock()->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_FALSE(overlayShown(*screen));
    // Taken before the second tap, so that requests of the two runs can be told apart.
    const int restarted = failing;
    EXPECT_EQ(restarted - shown, 1);
    // The clock has not moved since the cancel, so the first run's retry would still be due. If it
    // were sent, the count checked below would be one too high.
    tapSaveAll(*screen);
    giveUp(*screen);
    auto done = [&](PacksVC& s) { return s.lblSaveAllRate.lock()->text() == "100%"; };
    // One file more, as only the second picture can be saved.
    ASSERT_TRUE(driver.time().runUntil([&] { return libraryFiles().size() == files + 1 && done(*screen); }));
    driver.advance(1.1);
    ASSERT_TRUE(waitForWarning("saveAllIncomplete"));
    EXPECT_EQ(failing - restarted, PacksViewModel::kDownloadAttempts);
    EXPECT_EQ(screen->viewModel()->failedDownloads, std::vector<int>{0});
    EXPECT_EQ(warningText(), "Not Every Picture Was Saved / Picture 1 of 2 could not be downloaded. "
                             "The others are in your photos.");
    answerWarning(true);

    // Every picture given up on: nothing is in the photos to speak of.
    auto none = push(job({promptCategory("a", {server_->url("/failing/3.jpg"), server_->url("/failing/4.jpg")})}));
    driver.settle();
    tapSaveAll(*none);
    // Once for each picture: the count of failed attempts begins anew with the second.
    giveUp(*none);
    giveUp(*none);
    // No file will ever appear here, so the list of failures tells when the run is over.
    ASSERT_TRUE(driver.time().runUntil([&] { return none->viewModel()->failedDownloads.size() == 2 && done(*none); }));
    driver.advance(1.1);
    ASSERT_TRUE(waitForWarning("saveAllIncomplete"));
    EXPECT_EQ(none->viewModel()->failedDownloads, (std::vector<int>{0, 1}));
    // With nothing saved the title and text change, and no picture is named.
    EXPECT_EQ(warningText(), "No Picture Was Saved / None of the 2 pictures could be downloaded. Please try again later.");
    answerWarning(true);
    // The one file is still the one from the first part.
    EXPECT_EQ(libraryFiles().size(), files + 1);

    // Started again while the first picture is still loading: the cancelled
    // run's load saves nothing and moves nothing on, so each picture is saved once.
    auto busy = push(job({promptCategory("a", {server_->url("/held/1.jpg"), pic("64x64-2.jpg"), pic("80x80-3.jpg")})}));
    const auto before = libraryFiles();
    tapSaveAll(*busy);
    // Makes sure the first picture is being held at the server when the run is cancelled.
    ASSERT_TRUE(driver.time().runUntil([&] { return held >= 1; }));
    busy->btnSaveAllCancel.lock()->sendActions(ui::ControlEvent::touchUpInside);
    tapSaveAll(*busy);
    // Gives the cancelled run's waiting work its turn while the picture is still held back.
    driver.runUntilIdle();
    release();
    // At least three, not exactly three: with one file too many the wait still ends, and the
    // comparison of widths reports it.
    ASSERT_TRUE(driver.time().runUntil([&] { return libraryFiles().size() >= before.size() + 3 && done(*busy); }));
    driver.advance(1.1);
    EXPECT_FALSE(overlayShown(*busy));
    // Time for a stray save to turn up before the files are counted.
    driver.advance(2);
    auto added = libraryFiles();
    std::erase_if(added, [&](const auto& f) { return std::ranges::find(before, f) != before.end(); });
    std::vector<int> widths;
    for (const auto& file : added) {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto image = gfx::decodeImage(bytes);
        // A file that cannot be decoded counts as width 0 and so fails the comparison as well.
        widths.push_back(image ? image->pixelWidth() : 0);
    }
    std::ranges::sort(widths);
    // A picture saved twice would put a fourth number in the list.
    EXPECT_EQ(widths, (std::vector<int>{40, 64, 80}));
}

TEST_F(PacksScreenTests, StickerCollectionsSavePNGsFromTheirOwnBarWhileTheRowHides) {
    authorizePhotos(photos::AuthorizationStatus::authorized);
    auto screen = push(job({promptCategory("s", {pic("64x64-s1.png"), pic("64x64-s2.png")}, "1x1")}, "sticker_cute"));
    ASSERT_TRUE(picturesShown(*screen, 2));
    EXPECT_FALSE(screen->stickerBottomView.lock()->isHidden());
    auto grid = screen->collectionView.lock();
    // The bottom row keeps its place in the grid and is only made invisible, as the sticker bar
    // has its own button.
    EXPECT_EQ(grid->cellForItem({2, 0})->alpha(), 0);
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-packs-stickers.png")));
    screen->stickerDownloadButton.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(driver.time().runUntil([&] { return libraryFiles().size() == 2; }));
    for (const auto& file : libraryFiles())
        EXPECT_EQ(file.extension(), ".png");

    auto plain = push(job({threeSwaps()}));
    EXPECT_TRUE(plain->stickerBottomView.lock()->isHidden());
    EXPECT_EQ(plain->collectionView.lock()->cellForItem({2, 0})->alpha(), 1);
}

TEST_F(PacksScreenTests, CancelStopsSaveAllAndNothingStartsWithoutPictures) {
    authorizePhotos(photos::AuthorizationStatus::authorized);
    auto screen = push(job({threeSwaps()}));
    screen->btnSaveAll.lock()->sendActions(ui::ControlEvent::touchUpInside);
    // Tapped before the driver runs again, so the cancel meets the run at its very start.
    screen->btnSaveAllCancel.lock()->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_FALSE(overlayShown(*screen));
    driver.advance(2);
    ASSERT_TRUE(driver.time().runUntil([&] { return pictureRequests >= 1; }));
    driver.advance(2);
    // The picture already under way may still be saved or not; a second file would mean that the
    // run went on.
    EXPECT_LE(libraryFiles().size(), 1u);
    EXPECT_TRUE(screen->viewModel()->downloadCanceled);

    auto empty = push(job({}));
    empty->btnSaveAll.lock()->sendActions(ui::ControlEvent::touchUpInside);
    EXPECT_FALSE(overlayShown(*empty));
    // The one event is from the first screen: a tap with no pictures logs nothing.
    EXPECT_TRUE(events("appSaveAll").size() == 1u);
}

TEST_F(PacksScreenTests, EachFailureShowsItsWarningAndItsButtonsRetryOrClose) {
    // Refused before anything starts: no overlay.
    authorizePhotos(photos::AuthorizationStatus::denied);
    auto screen = push(job({threeSwaps()}));
    screen->btnSaveAll.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.settle();
    EXPECT_EQ(shownWarning(), "galleryNotAllowed");
    EXPECT_FALSE(overlayShown(*screen));
    std::vector<std::string> opened;
    // Catches the settings address that the warning's first button opens; returning true reports
    // it as handled.
    ui::Application::shared().registerScheme("app-settings", [&](const core::URL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });
    answerWarning(true);
    EXPECT_EQ(opened.size(), 1u);

    // Offline: the warning over the overlay; retry, then close.
    authorizePhotos(photos::AuthorizationStatus::authorized);
    net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{}));
    screen->btnSaveAll.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(waitForWarning("noInternet"));
    EXPECT_TRUE(overlayShown(*screen));
    // The network is back before the answer is given, because the retry checks it again.
    net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{"eth0"}));
    answerWarning(true);
    ASSERT_TRUE(driver.time().runUntil(
        [&] { return libraryFiles().size() == 3 && screen->lblSaveAllRate.lock()->text() == "100%"; }));
    driver.advance(1.1);
    EXPECT_FALSE(overlayShown(*screen));

    net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{}));
    screen->btnSaveAll.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(waitForWarning("noInternet"));
    // The other answer gives the run up, and the overlay goes with it.
    answerWarning(false);
    EXPECT_FALSE(overlayShown(*screen));
    net::setInterfaceProvider(std::make_shared<Interfaces>(std::vector<std::string>{"eth0"}));

    // A picture without an address: something went wrong.
    auto broken = job({collectionCategory("swap", {{pic("64x64-1.jpg"), "1x1"}})});
    // The item stays in the list without an address, so the run starts and fails on reaching it.
    broken->results->at(0).images->at(0).image_url.reset();
    screen = push(broken);
    screen->btnSaveAll.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(waitForWarning("somethingWrong"));
    // Like the offline warning and unlike a refusal by the library, this one leaves the overlay up
    // until it is answered.
    EXPECT_TRUE(overlayShown(*screen));
    answerWarning(false);
    EXPECT_FALSE(overlayShown(*screen));

    // The library refuses the file after asking: the overlay goes, the warning comes.
    photos::PhotoLibrary::setAuthorizationPrompt(
        [](photos::AccessLevel, std::function<void(photos::AuthorizationStatus)> answer) {
            answer(photos::AuthorizationStatus::denied);
        });
    // With the stored answers for both kinds of access gone, the library has to ask again, and the
    // prompt set above says no. The refusal therefore comes during the run and not before it.
    core::UserDefaults::standard().remove("photos.authorization.readWrite");
    core::UserDefaults::standard().remove("photos.authorization.addOnly");
    screen = push(job({threeSwaps()}));
    screen->btnSaveAll.lock()->sendActions(ui::ControlEvent::touchUpInside);
    ASSERT_TRUE(waitForWarning("galleryNotAllowed"));
    EXPECT_FALSE(overlayShown(*screen));
    answerWarning(false);
    EXPECT_FALSE(presented());
}

} // namespace
