// The picture pager over a job finished by the local AI platform: opening at
// a picture and paging, the pager's sizes, saves and 4K saves with their
// events, the tag, the promotion panel, the 4K warnings and leaving.

#include "QuorAITrainedFlow/results/share/ShareAvatarVC.hpp"
#include "QuorAITrainedFlow/tests/ShareScreenSupport.hpp"

#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"

#include "core/NotificationCenter.hpp"
#include "ui/AlertController.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

#include <gtest/gtest.h>
#include "ui/testing/ScreenshotAssertions.hpp"

namespace {

using namespace QuorAITrainedFlow;
using namespace QuorAITrainedFlow::testing;
using QuorVestiroCore::VestiroEventsKeeper;
using QuorVestiroCore::VestiroPathType;
using QuorVestiroCore::VestiroSessionKeeper;
using Json = nlohmann::json;

// Drives the share pager headless on a manual clock and checks what its labels, frames, keepers,
// photo library and event log hold afterwards. A record, either nine styled copies of a finished
// job's first picture or a small hand-made one, is pushed with its scene. Taps, drags or direct
// handler calls then act on the screen. Work that the platform does for real is awaited with
// until, while timed effects need the driver advanced. Keepers are process-wide and read by the
// screen, so a test sets them before it pushes.
class ShareAvatarScreenTest : public ShareScreenTest {
protected:
    // Clears what the tests put into process-wide objects, so that the next test starts without a
    // promotion, paths or a configuration. The promotion route matters most, because the lambda
    // set there refers to a local list of its test. This runs before the base destructor, which
    // still advances the clock and takes the window down.
    ~ShareAvatarScreenTest() override {
        ShareAvatarVC::setPromotionRoute(nullptr);
        VestiroSessionKeeper::shared().exportPromotion.set(std::nullopt);
        VestiroSessionKeeper::shared().allPathsConfig.set(std::nullopt);
        QuorVestiroCore::QuorVestiroCore::shared().setConfig(std::nullopt);
    }

    // Nine pictures of a finished job: its first picture under nine styles.
    std::shared_ptr<ShareAvatarVMData> nineOf(const std::shared_ptr<AIVestiroResult>& job, int index) {
        // The job must have at least one pager item, since at(0) throws on an empty list.
        auto record = std::make_shared<ShareAvatarVMData>();
        record->result = job;
        record->corrId = job->correlation;
        record->index = index;
        std::vector<std::shared_ptr<ShareAvatarUrlItem>> items;
        const auto first = pagerItems(*job).at(0);
        for (int i = 0; i < 9; ++i) {
            // Each entry is a copy, so that giving it its own prompt_id leaves the others as they
            // were. The save event reports this id as itemId, so page 2 shows up as style_2.
            auto item = std::make_shared<ShareAvatarUrlItem>(*first);
            item->category->prompt_id = "style_" + std::to_string(i);
            items.push_back(item);
        }
        record->items = items;
        return record;
    }

    std::shared_ptr<ShareAvatarVC> openAt(int index, std::shared_ptr<ui::ViewController> below = nullptr) {
        // The finished job is made once per test and reused by later calls.
        if (!job_)
            job_ = finishedAvatarJob();
        // No job means a null screen, which is why callers assert on the result before they use
        // it.
        if (!job_)
            return nullptr;
        auto screen = push<ShareAvatarVC>(kShareAvatarScene, nineOf(job_, index), std::move(below));
        // Nothing moves on the manual clock by itself. These 1.1 seconds let the opening run its
        // course, after which the cover preview is expected to be hidden.
        driver.advance(1.1);
        driver.settle();
        return screen;
    }

    std::shared_ptr<ShareAvatarCell> cellAt(ShareAvatarVC& screen, int index) {
        // The result is null when the pager has no cell for that page, so callers have to check it
        // or know that the page is on screen.
        return std::dynamic_pointer_cast<ShareAvatarCell>(
            screen.previewCollection.lock()->cellForItem(ui::IndexPath::forItem(index, 0)));
    }
    bool pictureShown(ShareAvatarVC& screen, int index) {
        auto cell = cellAt(screen, index);
        return cell && !cell->imgView.lock()->image().empty();
    }
    // Sends the action straight to the button without a touch travelling through the window, so it
    // does not prove that the button can be reached by a finger. Settling afterwards lets
    // immediate effects finish, but not timed ones.
    void tap(const std::weak_ptr<ui::Button>& button) {
        button.lock()->sendActions(ui::ControlEvent::touchUpInside);
        driver.settle();
    }

    // Kept so that the 4K tests can wait for the platform by the job's correlation.
    std::shared_ptr<AIVestiroResult> job_;
};

TEST_F(ShareAvatarScreenTest, OpensAtTheChosenPictureAndPagesOneAtATime) {
    auto screen = openAt(5);
    ASSERT_TRUE(screen);
    auto pager = screen->previewCollection.lock();
    // The index counts from 0 and the title from 1, so index 5 reads as 6 of 9.
    EXPECT_EQ(screen->lblTitle.lock()->text(), "6 of 9");
    EXPECT_EQ(screen->viewModel()->index, 5);
    EXPECT_TRUE(screen->viewCoverPreview.lock()->isHidden());
    ASSERT_TRUE(until([&] { return pictureShown(*screen, 5); }));
    // The picture is centred.
    const auto cell = driver.frameInWindow(*cellAt(*screen, 5));
    // Half of the 390 point wide window is 195.
    EXPECT_NEAR(cell.midX(), 195, 1);
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-share.png")));
    EXPECT_EQ(loggedEvents("shareOpen").size(), 1u);

    // A swipe to the left moves one picture on.
    const auto frame = driver.frameInWindow(*pager);
    // The drag covers 200 points in 0.2 seconds, less than the 358 points of a full page, and must
    // still move exactly one page, from index 5 to 6.
    driver.drag({frame.midX() + 100, frame.midY()}, {frame.midX() - 100, frame.midY()}, 0.2, 8);
    driver.advance(1);
    driver.settle();
    EXPECT_EQ(screen->viewModel()->index, 6);
    EXPECT_EQ(screen->lblTitle.lock()->text(), "7 of 9");

    // At the last picture a standing release stays there.
    pager->scrollToItem(ui::IndexPath::forItem(8, 0), ui::ScrollPosition::centeredHorizontally, false);
    driver.settle();
    gfx::Point target;
    // The velocity is zero and target starts at the origin. The handler has to write the resting
    // offset into it: left untouched, it would send the pager back to the first page and differ
    // from contentOffset in the last check.
    screen->scrollViewWillEndDragging(*pager, {0, 0}, target);
    driver.advance(1);
    driver.settle();
    EXPECT_EQ(screen->viewModel()->index, 8);
    EXPECT_EQ(screen->lblTitle.lock()->text(), "9 of 9");
    EXPECT_EQ(target, pager->contentOffset());
}

TEST_F(ShareAvatarScreenTest, PagerSizesFollowEachPicturesDimensions) {
    // The record is empty at first, because the page size depends on the window alone. The items
    // are put in later, straight into the view model.
    auto screen = push<ShareAvatarVC>(kShareAvatarScene, std::make_shared<ShareAvatarVMData>());
    // 844 less 47 and 34 of safe area less 310; 390 less 32.
    EXPECT_EQ(screen->collectionHeight, 453);
    EXPECT_EQ(screen->collectionWidth, 358);
    // Builds an item from three inputs: the collection id, the category's own dimensions and the
    // dimensions of each picture. With a collection the picture's entry counts, without one the
    // category's own value does.
    auto item = [](std::optional<std::string> collection, std::optional<std::string> own,
                   std::vector<std::optional<std::string>> images) {
        ShareAvatarUrlItem i;
        QuorVestiroCore::AIVestiroCategory category;
        category.collection_id = collection;
        category.dimensions = own;
        std::vector<QuorVestiroCore::AIVestiroImageResult> list;
        for (const auto& d : images) {
            QuorVestiroCore::AIVestiroImageResult r;
            r.dimensions = d;
            list.push_back(r);
        }
        category.images = list;
        i.category = category;
        return i;
    };
    // The ratio is height over width. For 1024x1536 it is 1.5, and the full width of 358 would
    // need a height of 537, more than the 453 there is, so the width becomes 453 / 1.5 = 302. For
    // 1536x1024 the height needed is about 239, which fits, so the width stays 358. A collection
    // item without a picture entry gets a zero size even though its category has dimensions of its
    // own.
    const struct {
        const char* name;
        ShareAvatarUrlItem item;
        int index;
        gfx::Size size;
        double ratio;
    } cases[] = {
        {"narrow picture of a collection", item("c", std::nullopt, {"1024x1536"}), 0, {302, 453}, 1.5},
        {"the picture at its own place", item("c", std::nullopt, {"100x100", "906x1359"}), 1, {302, 453}, 1.5},
        {"wide picture fills the width", item(std::nullopt, "1536x1024", {}), 0, {358, 453}, 1024.0 / 1536},
        {"no x in the dimensions", item(std::nullopt, "1024", {}), 0, {0, 0}, 1},
        // Dimensions that do not read: a square page, as the packs screen lays them out.
        {"a part that is no number", item(std::nullopt, "abcx1024", {}), 0, {358, 453}, 1},
        {"a negative width", item(std::nullopt, "-5x1", {}), 0, {358, 453}, 1},
        {"a width past every page", item(std::nullopt, "-1e308x1", {}), 0, {358, 453}, 1},
        {"a height too small to show", item(std::nullopt, "1x1e-308", {}), 0, {358, 453}, 1},
        {"an endless side", item(std::nullopt, "infx1", {}), 0, {358, 453}, 1},
        {"missing picture entry", item("c", "1024x1536", {}), 0, {0, 0}, 1},
        {"no category", ShareAvatarUrlItem{}, 0, {0, 0}, 1},
    };
    std::vector<std::shared_ptr<ShareAvatarUrlItem>> items;
    for (const auto& c : cases) {
        auto copy = std::make_shared<ShareAvatarUrlItem>(c.item);
        // sizeForItem is given just the page's position, so the picture's index is stored in the
        // item too, while imageHeightRatio gets it as an argument.
        copy->urlIndex = c.index;
        items.push_back(copy);
    }
    screen->viewModel()->items = items;
    auto pager = screen->previewCollection.lock();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(screen->sizeForItem(*pager, ui::IndexPath::forItem(static_cast<int>(i), 0)), cases[i].size);
        EXPECT_DOUBLE_EQ(screen->imageHeightRatio(*items[i], cases[i].index), cases[i].ratio);
    }
    // The first and last pictures are centred by the margins.
    screen->viewModel()->items = std::vector{items[0], items[2]};
    // The margins come from the widths of the first and last items, so they have to be calculated
    // again once the list is replaced.
    screen->calculateCollectionLayout();
    // The first picture is 302 wide and leaves (390 - 302) / 2 = 44. The last is 358 wide and
    // leaves (390 - 358) / 2 = 16.
    EXPECT_EQ(screen->leftMargin, 44);
    EXPECT_EQ(screen->rightMargin, 16);
}

TEST_F(ShareAvatarScreenTest, APinchZoomsThePictureAndEndingItRestoresTheFrame) {
    auto record = std::make_shared<ShareAvatarVMData>();
    auto item = std::make_shared<ShareAvatarUrlItem>();
    QuorVestiroCore::AIVestiroCategory category;
    category.dimensions = "1024x1024";
    item->category = category;
    // Nothing answers there: the cell shows its error picture.
    item->url = server_->url("/nothing/here.jpg");
    record->items = std::vector{item};
    auto screen = push<ShareAvatarVC>(kShareAvatarScene, record);
    driver.advance(1.1);
    auto cell = cellAt(*screen, 0);
    ASSERT_TRUE(cell);
    // The failed load has to be over before the pinch starts, so that the cell no longer changes
    // by itself during the gesture.
    ASSERT_TRUE(until([&] { return !cell->imgError.lock()->isHidden(); }));
    EXPECT_TRUE(cell->activityHud.lock()->isHidden());
    auto frame = cell->viewImgContainer.lock();
    auto pager = screen->previewCollection.lock();

    // The screen's handler through a pinch whose steps the test sets.
    struct ScriptedPinch : ui::PinchGestureRecognizer {
        using PinchGestureRecognizer::PinchGestureRecognizer;
        // The scale is set before the state, because the state change is what runs the handler and
        // the handler reads the scale.
        void step(ui::GestureState state, double to) {
            scale = to;
            setState(state);
        }
    };
    auto pinch = std::make_shared<ScriptedPinch>([&](ui::GestureRecognizer& r) { screen->handlePinch(r); });
    frame->addGestureRecognizer(pinch);
    pinch->step(ui::GestureState::began, 1);
    // While the pinch lasts the border is off and the pager does not clip, so the enlarged picture
    // can reach past the pager's edges. Both must come back when the gesture ends.
    EXPECT_EQ(frame->layer()->borderWidth(), 0);
    EXPECT_FALSE(pager->clipsToBounds());
    pinch->step(ui::GestureState::changed, 2);
    EXPECT_FALSE(frame->transform().isIdentity());
    EXPECT_EQ(screen->scaleValue, 2);
    // The handler takes the step into scaleValue and sets the recognizer back to 1, so each step
    // is relative to the one before. The next step of 0.4 therefore means 2 x 0.4 = 0.8, which is
    // below 1 and snaps back.
    EXPECT_EQ(pinch->scale, 1);
    // Below the laid-out size it snaps back at once.
    pinch->step(ui::GestureState::changed, 0.4);
    EXPECT_TRUE(frame->transform().isIdentity());
    EXPECT_EQ(screen->scaleValue, 1);
    pinch->step(ui::GestureState::changed, 1.5);
    pinch->step(ui::GestureState::ended, 1);
    EXPECT_TRUE(frame->transform().isIdentity());
    EXPECT_EQ(screen->scaleValue, 1);
    EXPECT_EQ(frame->layer()->borderWidth(), 1);
    EXPECT_TRUE(pager->clipsToBounds());
}

TEST_F(ShareAvatarScreenTest, SavesLogTheirSourceAndAKnown4KAddressIsSavedWithoutARequest) {
    auto screen = openAt(2);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(until([&] { return pictureShown(*screen, 2); }));
    // Saves are counted against this starting value, so pictures already in the library do not
    // matter.
    const auto inLibrary = libraryCount();

    tap(screen->btnSave);
    ASSERT_TRUE(waitForEvents("appSave", 1));
    EXPECT_EQ(rawEvents("appSave").at(0)["itemId"], "style_2");
    EXPECT_EQ(rawEvents("appSave").at(0)["src"], "img");
    EXPECT_FALSE(screen->viewSaved.lock()->isHidden());
    EXPECT_EQ(screen->lblInfo.lock()->text(), "Saved to Photos");
    // The notice has to be checked before this line, since it is gone once 2.1 seconds have
    // passed. The imageSaved flag outlives it.
    driver.advance(2.1);
    EXPECT_TRUE(screen->viewSaved.lock()->isHidden());
    EXPECT_TRUE(screen->imageSaved);
    EXPECT_EQ(loggedEvents("app_convert").size(), 1u);

    // The 4K save: the overlay while the platform works, a picture four times as large.
    tap(screen->btnSaveIn4k);
    EXPECT_TRUE(QuorVestiroCore::ProgressOverlay::isShown(screen->view()));
    // The order of the waits matters. An image id shows that the 4K job has begun; without that
    // check the platform could count as idle because it had not started. The clock is advanced
    // only after the work is done, and the second save event ends the wait.
    ASSERT_TRUE(until([&] { return screen->viewModel()->lastImageId.has_value(); }));
    ASSERT_TRUE(platform_->waitForIdle(*job_->correlation, kServerWork));
    driver.advance(3);
    ASSERT_TRUE(until([&] { return rawEvents("appSave").size() == 2; }));
    EXPECT_EQ(rawEvents("appSave").at(1)["src"], "superImg");
    EXPECT_FALSE(QuorVestiroCore::ProgressOverlay::isShown(screen->view()));
    // The ordinary save and the 4K save each add one picture.
    EXPECT_EQ(libraryCount(), inLibrary + 2);
    const auto saved = screen->viewModel()->changeRequest()->image;
    const auto shown = cellAt(*screen, 2)->imgView.lock()->image().bitmap();
    EXPECT_EQ(saved.pixelWidth(), shown.pixelWidth() * 4);
    // The address is now stored on the item, and this is what lets the next 4K tap go without a
    // request.
    ASSERT_TRUE(screen->viewModel()->items->at(2)->superResUrl);

    // Again: the known address, no request; an ordinary save after it is "img".
    tap(screen->btnSaveIn4k);
    ASSERT_TRUE(until([&] { return rawEvents("appSave").size() == 3; }));
    EXPECT_EQ(rawEvents("appSave").at(2)["src"], "superImg");
    // The count is still one, from the first 4K save.
    EXPECT_EQ(requestsTo(kSuperResPath).size(), 1u);
    tap(screen->btnSave);
    ASSERT_TRUE(until([&] { return rawEvents("appSave").size() == 4; }));
    EXPECT_EQ(rawEvents("appSave").at(3)["src"], "img");

    // Refused access: the warning, nothing saved, no job.
    authorizePhotos(photos::AuthorizationStatus::denied);
    tap(screen->btnSaveIn4k);
    ASSERT_TRUE(warning());
    EXPECT_EQ(warning()->viewModel()->warningId, "galleryNotAllowed");
    EXPECT_EQ(requestsTo(kSuperResPath).size(), 1u);
}

TEST_F(ShareAvatarScreenTest, InvalidAuthOpensDateAndTimeAndTheJobRestartsOnReturn) {
    auto screen = openAt(0);
    ASSERT_TRUE(screen);
    std::vector<std::string> opened;
    // Stands in for the system settings: the handler records the address and reports it as opened.
    ui::Application::shared().registerScheme("App-prefs", [&](const core::URL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });
    // Returning without having gone there starts nothing.
    core::NotificationCenter::defaultCenter().post(core::UIApplicationDidBecomeActiveNotification);
    driver.settle();
    EXPECT_TRUE(requestsTo(kSuperResPath).empty());

    // The refusal answers the first request. The one sent after the return goes through, as the
    // save at the end shows.
    platform_->refuseSuperResolution(401, "INVALID_AUTH_MESSAGE");
    tap(screen->btnSaveIn4k);
    ASSERT_TRUE(until([&] { return warning() != nullptr; }));
    EXPECT_EQ(warning()->viewModel()->warningId, "invalidAuth");
    EXPECT_FALSE(QuorVestiroCore::ProgressOverlay::isShown(screen->view()));
    warning()->btnFirst.lock()->sendActions(ui::ControlEvent::touchUpInside);
    driver.advance(1);
    EXPECT_EQ(opened, std::vector<std::string>{"App-prefs:General&path=DATE_AND_TIME"});
    EXPECT_TRUE(screen->appSettingsOppened);
    core::NotificationCenter::defaultCenter().post(core::UIApplicationDidBecomeActiveNotification);
    // Two requests in total: the refused one and the one started by coming back. The
    // appSettingsOppened flag is cleared with it, so a later activation does not start the job
    // again.
    ASSERT_TRUE(until([&] { return requestsTo(kSuperResPath).size() == 2; }));
    EXPECT_FALSE(screen->appSettingsOppened);
    // The handler refers to the local list of opened addresses, so it is removed once the list has
    // been checked.
    ui::Application::shared().unregisterScheme("App-prefs");

    // The restarted job ends in a 4K save.
    auto& vm = *screen->viewModel();
    ASSERT_TRUE(until([&] { return vm.lastImageId.has_value(); }));
    ASSERT_TRUE(platform_->waitForIdle(*job_->correlation, kServerWork));
    driver.advance(3);
    ASSERT_TRUE(until([&] { return rawEvents("appSave").size() == 1; }));
    EXPECT_EQ(rawEvents("appSave").at(0)["src"], "superImg");
}

TEST_F(ShareAvatarScreenTest, FluxHasNo4KSaveAndTheTagComesFromThePathsConfiguration) {
    QuorVestiroCore::VestiroConfig config;
    config.share_tag = QuorVestiroCore::VestiroShareTag{};
    config.share_tag->main_tag = "#PictoraAI";
    QuorVestiroCore::QuorVestiroCore::shared().setConfig(config);
    QuorVestiroCore::AllPathsConfig paths;
    QuorVestiroCore::ConfigPathItem avatar;
    // The configuration spells the name and id as aiAvatar, while the first case below puts
    // ai_avatar into the keeper. The tag expected there requires the two spellings to match.
    avatar.name = "aiAvatar";
    QuorVestiroCore::ConfigPathCollection collection;
    collection.id = "aiAvatar";
    collection.tag_text = "#PictoraAvatar";
    QuorVestiroCore::ConfigPathCollection untagged;
    untagged.id = "untagged";
    avatar.collections = std::vector{collection, untagged};
    paths.paths = std::vector{avatar};
    VestiroSessionKeeper::shared().allPathsConfig.set(paths);
    // A collection that is not configured falls back to the main tag, and so does the flux path
    // even with a known collection. A configured collection without a tag text gives an empty tag
    // instead of the main one.
    const struct {
        VestiroPathType path;
        std::optional<std::string> collection;
        std::string tag;
        bool fourK;
    } cases[] = {
        {VestiroPathType::aiAvatar, "ai_avatar", "#PictoraAvatar", true},
        {VestiroPathType::aiAvatar, "other", "#PictoraAI", true},
        {VestiroPathType::flux, "ai_avatar", "#PictoraAI", false},
        {VestiroPathType::aiAvatar, "untagged", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(core::toString(c.path)) + " " + c.collection.value_or(""));
        // Path and collection are set before the push, because the screen takes its tag and its 4K
        // button from them as it loads.
        VestiroEventsKeeper::shared().path.set(c.path);
        FaceSwapKeeper::shared().collection = c.collection;
        auto screen = push<ShareAvatarVC>(kShareAvatarScene, std::make_shared<ShareAvatarVMData>());
        EXPECT_EQ(screen->lblTag.lock()->text(), c.tag);
        EXPECT_EQ(screen->viewClipboard.lock()->isHidden(), c.tag.empty()) << "no tag, no box";
        // The button's parent view is what gets hidden, so the button's own flag would not tell.
        EXPECT_EQ(screen->btnSaveIn4k.lock()->superview()->isHidden(), !c.fourK);
    }
    auto screen = push<ShareAvatarVC>(kShareAvatarScene, std::make_shared<ShareAvatarVMData>());
    tap(screen->btnClipboardCopy);
    EXPECT_EQ(ui::Pasteboard::general().string(), "#PictoraAI");
    EXPECT_EQ(screen->lblInfo.lock()->text(), "Copied to Clipboard");
    EXPECT_EQ(loggedEvents("tagCopied").size(), 1u);
}

TEST_F(ShareAvatarScreenTest, ThePromotionPanelOffersOtherCollectionsAndHandsTheChoiceToTheRouter) {
    auto job = std::make_shared<AIVestiroResult>("Pack #1", "ai_avatar", ResultState::endSuccess);
    job->path = "aiAvatar";
    auto record = std::make_shared<ShareAvatarVMData>();
    record->result = job;
    // Makes a feed item whose link leads to another path than the job's, so the keeper checks at
    // the end can tell the chosen values from the job's own.
    auto link = [](std::optional<std::string> collection) {
        QuorVestiroCore::FeedItem item;
        item.deeplink = QuorVestiroCore::VestiroDeeplink{};
        item.deeplink->path = VestiroPathType::faceSwapRoop;
        item.deeplink->collection = collection;
        item.deeplink->usage_state = "free";
        item.deeplink->version = "2";
        item.name = collection.value_or("");
        item.sample = "/samples/" + collection.value_or("none") + ".jpg";
        return item;
    };

    // No promotion data: hidden, the buttons 8 points from the bottom.
    auto screen = push<ShareAvatarVC>(kShareAvatarScene, record);
    EXPECT_TRUE(screen->viewPromotionMain.lock()->isHidden());
    EXPECT_EQ(screen->actionStackBottomConstraint, 8);

    // Every item of the job's own collection: no card.
    QuorVestiroCore::ExportPromotion promotion;
    promotion.baseUrl = server_->url("/content");
    // Items of the job's own collection are filtered out. With none left the panel itself still
    // shows, unlike the case with no promotion data.
    promotion.aiAvatar = std::vector{link("ai_avatar"), link("ai_avatar")};
    VestiroSessionKeeper::shared().exportPromotion.set(promotion);
    // A new screen is pushed after each change of the promotion, as the one already shown was set
    // up from the old value.
    screen = push<ShareAvatarVC>(kShareAvatarScene, record);
    EXPECT_FALSE(screen->viewPromotionMain.lock()->isHidden());
    EXPECT_TRUE(screen->promotionItems.empty());

    // Six others: four cards; the panel's expanded height follows the width.
    promotion.aiAvatar = std::vector{link("ai_avatar"), link("swap_a"), link("swap_b"), link("swap_c"), link("swap_d"),
                                     link("swap_e"), link(std::nullopt)};
    VestiroSessionKeeper::shared().exportPromotion.set(promotion);
    screen = push<ShareAvatarVC>(kShareAvatarScene, record);
    ASSERT_EQ(screen->promotionItems.size(), 4u);
    // Worked out: (390 - 48) x 0.5 = 171 for a card's width, 171 / 3 x 4 = 228 for its height, two
    // rows make 456, and 84 + 12 brings it to 552. The value is negative because the panel opens
    // by moving its top constraint upwards.
    EXPECT_DOUBLE_EQ(screen->maxContentHeight, -((390 - 48) * 0.5 / 3 * 4 * 2 + 84 + 12));
    for (const auto& item : screen->promotionItems)
        EXPECT_NE(item.deeplink->collection, "ai_avatar");

    // A pan up past half way opens it; the backdrop then takes touches and closes
    // it, as Escape does before it would leave the screen.
    auto panel = screen->viewPromotionMain.lock();
    const auto top = driver.frameInWindow(*panel);
    // The finger starts 20 points inside the panel and ends 400 above its top, a pull of 420
    // points against an expanded height of 552. The half second afterwards lets the panel finish
    // moving.
    driver.drag({top.midX(), top.minY() + 20}, {top.midX(), top.minY() - 400}, 0.3, 12);
    driver.advance(0.5);
    EXPECT_EQ(screen->promotionMainTopConstraint, screen->maxContentHeight);
    EXPECT_TRUE(screen->disabledView.lock()->isUserInteractionEnabled());
    EXPECT_TRUE(driver.pressKey(ui::KeyCode::escape));
    driver.advance(0.5);
    EXPECT_EQ(screen->promotionMainTopConstraint, screen->minContentHeight);
    EXPECT_FALSE(screen->disabledView.lock()->isUserInteractionEnabled());
    EXPECT_EQ(screen->navigationController()->topViewController(), screen) << "Escape left the screen";

    std::vector<std::shared_ptr<ui::ViewController>> routedFrom;
    ShareAvatarVC::setPromotionRoute([&](const std::shared_ptr<ui::ViewController>& from) { routedFrom.push_back(from); });
    // Tags are one above the index, so tag 3 belongs to promotionItems[2], which is the item
    // compared below.
    auto card = screen->viewPromoContainer.lock()->viewWithTag(3);
    std::shared_ptr<ui::View> button;
    // The button is found by its type among the card's direct subviews, so nesting it deeper would
    // make the assertion below fail.
    for (const auto& sub : card->subviews())
        if (std::dynamic_pointer_cast<ui::Button>(sub))
            button = sub;
    ASSERT_TRUE(button);
    std::dynamic_pointer_cast<ui::Button>(button)->sendActions(ui::ControlEvent::touchUpInside);
    const auto chosen = screen->promotionItems[2];
    ASSERT_EQ(routedFrom.size(), 1u);
    EXPECT_EQ(routedFrom[0], screen);
    // The item is read from the screen instead of being named, so the check does not depend on
    // which four items were picked or in what order. It also holds for the item without a
    // collection, where both sides are empty.
    EXPECT_EQ(FaceSwapKeeper::shared().collection, chosen.deeplink->collection);
    EXPECT_EQ(FaceSwapKeeper::shared().version, "2");
    EXPECT_EQ(FaceSwapKeeper::shared().usage_state, "free");
    EXPECT_EQ(VestiroEventsKeeper::shared().path.get(), VestiroPathType::faceSwapRoop);
    EXPECT_EQ(QuorVestiroCore::VestiroEditKeeper::shared().usage_state.get(), "free");
    // The event names the collection the user came from, not the chosen one.
    EXPECT_EQ(loggedEvents("promotionSelected").at(0)["srcCollection"], "ai_avatar");
}

TEST_F(ShareAvatarScreenTest, BackLeavesTheCreatingScreenForTheRootAndHomeGoesToTheRoot) {
    auto job = std::make_shared<AIVestiroResult>("Pack #1", "ai_avatar", ResultState::endSuccess);
    auto record = std::make_shared<ShareAvatarVMData>();
    record->result = job;
    auto screen = push<ShareAvatarVC>(kShareAvatarScene, record, std::make_shared<StandIn>(kUploadPhotoScene));
    ASSERT_EQ(navigation->viewControllers().size(), 3u);
    tap(screen->btnBack);
    driver.advance(1);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);

    screen = push<ShareAvatarVC>(kShareAvatarScene, record, std::make_shared<StandIn>(kPacksScene));
    tap(screen->btnBack);
    driver.advance(1);
    EXPECT_EQ(navigation->viewControllers().size(), 2u);

    screen = push<ShareAvatarVC>(kShareAvatarScene, record, std::make_shared<StandIn>(kPacksScene));
    tap(screen->btnHome);
    driver.advance(1);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    const auto backs = loggedEvents("shareBack");
    // Two taps on back gave two events; leaving by the home button logs its own event and adds
    // none here. Nothing was saved before the first, so its appSave is false.
    ASSERT_EQ(backs.size(), 2u);
    EXPECT_EQ(backs[0]["appSave"], false);
    EXPECT_EQ(loggedEvents("shareHome").size(), 1u);
    // The job's place in the flow is the keepers' again.
    EXPECT_EQ(FaceSwapKeeper::shared().collection, "ai_avatar");
}

} // namespace
