// The style screen headless on a 375-point phone, its samples from the local
// content host: sizes, the banner, the continue button's two looks, the
// selection rules as taps, and the hand-over to the creating screen.

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleCell.hpp"
#include "QuorAITrainedFlow/selection/SelectStyleVC.hpp"
#include "QuorVestiroCore/Base/CoreScenes.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Views/VideoPlayerView.hpp"
#include "QuorVestiroCore/tests/CoreFixture.hpp"

#include "devserver/services/ai/StyleSamples.hpp"
#include "imagecache/ImageManager.hpp"
#include "media/Player.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/testing/Driver.hpp"

#include <cstdlib>
#include "ui/testing/ScreenshotAssertions.hpp"

using namespace QuorAITrainedFlow;
using QuorVestiroCore::AnimateDiffSelection;

namespace {

// Takes the place of the creating screen at the end of the flow. It adds no work of its own to the
// base controller, so a test can stop at the hand-over: casting the top controller to this type
// shows that the scene was opened, and its data member shows what was passed along.
class UploadStandIn : public QuorVestiroCore::VestiroBaseVC<QuorVestiroCore::VestiroBaseVM> {
public:
    // Gives the identifier the fixture registers the scene under, not the name of this C++ type.
    std::string className() const override { return "UploadPhotoVC"; }
};

// Builds a style whose one skin matches the person the fixture adds, so it survives the narrowing.
// The sample names come from the id: "m_wave" gives m_wave.jpg and m_wave.mp4, which are relative
// to the catalogue's base address.
AnimateDiffSelection style(std::string id, std::string title) {
    return {id, title, std::vector<std::string>{"black skin"}, id + ".jpg", id + ".mp4", std::nullopt};
}

} // namespace

// Fixture that runs the real screen inside a navigation controller. The constructor prepares the
// shared state the screen reads, a test then calls catalogue() and after it open(), and from there
// looks at the view tree through the driver. Keeper, session and image manager are reached through
// process-wide accessors, so what one test leaves in them could be seen by the next unless it is
// cleared.
class SelectStyleScreenTest : public QuorVestiroCore::testing::CoreTest {
protected:
    SelectStyleScreenTest() {
        server_->registerService(std::make_shared<devserver::StyleSamples>());
        // The server makes each sample when first asked (the first one also finds the face): a
        // sanitized build under load can take longer than a download's usual 15 s, and a failed
        // still is not asked for again.
        auto downloader = std::make_shared<imagecache::ImageDownloader>();
        downloader->setDownloadTimeout(200);
        // The disk cache lies in this test's own directory, so a still fetched by another test
        // cannot answer here and hide a missing request.
        imagecache::ImageManager::setShared(std::make_shared<imagecache::ImageManager>(
            std::make_shared<imagecache::ImageCache>(dir_.path() / "ImageCache"), downloader));
        ui::clearLocalizationCache();
        QuorVestiroCore::registerCoreScenes();
        QuorVestiroCore::loadCoreColors();
        // The module's scenes as the router registers them, the creating screen's stand-in over its own.
        registerModuleScenesOnce();
        ui::Storyboard::registerScene("Avatar", "UploadPhotoVC", [] { return std::make_shared<UploadStandIn>(); });
        // The screen looks its images up in the test bundle, so the module's own are copied there.
        // Overwriting lets the constructor run again over a folder that is already filled.
        const auto images = bundle_->resourcePath() / "Images";
        std::filesystem::create_directories(images);
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/Resources/Images"))
            if (entry.path().filename().string().starts_with("vestiro_"))
                std::filesystem::copy_file(entry.path(), images / entry.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);
        // Cleared after the copy, so that no lookup made before the files were there is
        // remembered.
        ui::Image::clearCache();
        FaceSwapKeeper::shared().reset();
        // The catalogue is narrowed by the first person: for this one, the male list and the
        // entries that name "black skin".
        FaceSwapKeeper::shared().people.push_back(std::make_shared<FaceSwapPerson>(
            "male", "black skin", std::nullopt, std::nullopt, std::map<std::string, gfx::Size>{}));
    }
    // The order matters. One second lets delayed work run while its screen still exists, then the
    // window lets go of the screens, and after that the keeper and the image manager they use are
    // reset. Done the other way round, a live screen could reach for shared objects that are gone.
    ~SelectStyleScreenTest() override {
        driver.advance(1);
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
        FaceSwapKeeper::shared().reset();
        imagecache::ImageManager::setShared(nullptr);
        ui::Image::clearCache();
    }

    // The catalogue as the remote value, its samples on the local server.
    void catalogue(std::vector<AnimateDiffSelection> styles) {
        // The female list stays unset, which is enough for the fixture's male person. With this
        // base, "m_wave.jpg" is fetched from /content/feed/motion/m_wave.jpg, the path the request
        // counts below look for.
        QuorVestiroCore::AnimateDiffSelectionData data;
        data.baseUrl = server_->url("/content/feed/motion/");
        data.m_styles = std::move(styles);
        QuorVestiroCore::VestiroSessionKeeper::shared().animateDiffSelections.set(data);
    }

    // Puts the screen on top of a plain controller, so that Back has somewhere to go. Call
    // catalogue() first, so the styles are there when the screen loads. The cast is checked with
    // EXPECT because GoogleTest's fatal assertions need a function that returns void.
    std::shared_ptr<SelectStyleVC> open() {
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        navigation->setNavigationBarHidden(true, false);
        driver.show(navigation);
        auto screen = std::dynamic_pointer_cast<SelectStyleVC>(ui::Storyboard::instantiate("Avatar", "SelectStyleVC"));
        EXPECT_TRUE(screen);
        navigation->pushViewController(screen, false);
        driver.settle();
        return screen;
    }

    // Sorted by tag, so that a position in the result follows the order of the styles whatever
    // order the driver finds the views in. Call it again after a tap: a cell is drawn anew when
    // its choice changes, and an older list may hold cells no longer in use.
    std::vector<std::shared_ptr<SelectStyleCell>> cells() {
        auto all = driver.findAll<SelectStyleCell>();
        std::ranges::sort(all, {}, [](const auto& c) { return c->tag(); });
        return all;
    }
    std::shared_ptr<ui::Button> continueButton() { return std::dynamic_pointer_cast<ui::Button>(driver.find("btnContinue")); }
    std::shared_ptr<ui::View> banner() { return driver.find("viewBannerContainer"); }
    // Reads the choice from what the user sees, the colour of the mark, and not from the keeper. A
    // cell whose mark no longer exists counts as not chosen.
    static bool chosen(const SelectStyleCell& cell) {
        auto mark = cell.selectionImgView.lock();
        return mark && mark->backgroundColor() == QuorVestiroCore::namedColor("VestiroMainColor");
    }

    // The first sample also finds the portrait's face, which a sanitized build under load can
    // take longer at than a clip download waits; the rest reuse it.
    bool serverWarmed() {
        // The callback takes whatever arguments come and sets the flag, so true means the request
        // has ended, not that it succeeded. The request goes straight to the downloader, and the
        // screen still asks for this still itself later on.
        bool done = false;
        imagecache::ImageManager::shared().imageDownloader().downloadImage(
            core::URL::parse(server_->url("/content/feed/motion/m_wave.jpg")),
            [&done](auto&&...) { done = true; });
        return driver.runUntilAlongsideRealWork([&] { return done; }, std::chrono::seconds(200));
    }

    // Until the first cells (two rows at most) show their stills and play their
    // clips, which the server makes as they are asked for.
    bool samplesShown() {
        return driver.runUntilAlongsideRealWork(
            [&] {
                auto all = cells();
                // Two rows of two columns make four cells; further ones may lie below the visible
                // part and are not waited for.
                if (all.size() > 4)
                    all.resize(4);
                // all_of holds for an empty list, so without the first check the wait would end
                // before a single cell exists. A clip view stays hidden until its clip can be
                // seen, which is why being visible counts as ready.
                return !all.empty() && std::ranges::all_of(all, [](const auto& c) {
                    auto still = c->imgView.lock();
                    auto clip = c->videoView.lock();
                    return still && !still->image().empty() && clip && !clip->isHidden();
                });
            },
            std::chrono::seconds(240));
    }

    // With the variable set, even to an empty value, the path leads to the picture kept in the
    // source tree; otherwise the file goes to the test's own directory and disappears with it.
    std::filesystem::path screenshotPath(const std::string& name) const {
        return std::getenv("PICTORA_UPDATE_SCREENSHOTS")
                   ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots" / name
                   : dir_.path() / name;
    }

    // The width decides the cell sizes the tests expect. As a member with an initialiser, the
    // driver exists before the constructor's body runs.
    ui::testing::Driver driver{ui::DeviceProfile{{375, 812}, 2, {44, 0, 34, 0}}};
    std::shared_ptr<ui::NavigationController> navigation;
};

// Walks one visit from start to end: an empty selection, five styles chosen, further taps refused,
// one style swapped, everything taken out, and two styles carried over to the next screen.
TEST_F(SelectStyleScreenTest, SeveralStylesAreChosenUpToFiveAndHandedToTheCreatingScreen) {
    // A leftover choice that opening the screen has to drop; without it the emptiness check below
    // would prove nothing.
    FaceSwapKeeper::shared().selectedStyles = {"from an earlier visit"};
    // Items 0 to 5 can be chosen; item 6 matches the person's skin and is listed, but has no id to
    // be kept under.
    catalogue({style("m_wave", "Ocean Wave"), style("m_neon", "Neon Night"), style("m_city", "City Lights"),
               style("m_storm", "Thunder"), style("m_forest", "Forest Walk"), style("m_desert", "Desert Wind"),
               {std::nullopt, "No id", std::vector<std::string>{"black skin"}, {}, {}, {}}});
    ASSERT_TRUE(serverWarmed());
    auto screen = open();
    EXPECT_TRUE(FaceSwapKeeper::shared().selectedStyles.empty()) << "every visit starts afresh";
    EXPECT_EQ(std::dynamic_pointer_cast<ui::Label>(driver.find("lblTitle"))->text(), "Step 4 of 4");
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(ui::testing::Driver::isVisible(*driver.find("viewStepLine" + std::to_string(i))));
    ASSERT_FALSE(banner()->isHidden());
    EXPECT_DOUBLE_EQ(banner()->frame().height(), 74);
    EXPECT_EQ(continueButton()->title(ui::ControlState::normal), "Choose Style");
    EXPECT_FALSE(continueButton()->isEnabled());
    EXPECT_EQ(screen->styleCollection.lock()->contentInset().bottom, 140);

    ASSERT_TRUE(samplesShown());
    auto all = cells();
    // At least four rather than seven, since cells exist for the visible part of the grid and not
    // for every style.
    ASSERT_GE(all.size(), 4u);
    // Two columns share 375 points less 48 for margins and gap: 327 / 2 = 163.5 wide, and at 3:4
    // that is 163.5 * 4 / 3 = 218 high.
    EXPECT_EQ(all[0]->bounds().size, (gfx::Size{163.5, 218}));
    EXPECT_EQ(std::dynamic_pointer_cast<ui::Label>(all[1]->lblTitle.lock())->text(), "Neon Night");

    auto grid = screen->styleCollection.lock();
    // Calls the grid's selection handler directly, because the later items may have no cell on the
    // screen to touch. Settling afterwards lets the button and the cells catch up before they are
    // checked.
    auto tapItem = [&](int item) {
        screen->didSelectItem(*grid, ui::IndexPath{0, item});
        driver.settle();
    };
    tapItem(0);
    EXPECT_TRUE(continueButton()->isEnabled());
    EXPECT_TRUE(chosen(*cells()[0]));
    for (int i = 1; i < 5; ++i)
        tapItem(i);
    // Items 0 to 4 already fill the five places.
    tapItem(5);
    tapItem(6);
    EXPECT_EQ(FaceSwapKeeper::shared().selectedStyles,
              (std::set<std::string>{"m_wave", "m_neon", "m_city", "m_storm", "m_forest"}))
        << "a sixth, and a style without id, change nothing";
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-style-selection.png")));
    // Taking out item 1 leaves four, so item 5, refused a moment ago, now fits.
    tapItem(1);
    tapItem(5);
    EXPECT_TRUE(FaceSwapKeeper::shared().selectedStyles.contains("m_desert"));
    EXPECT_FALSE(FaceSwapKeeper::shared().selectedStyles.contains("m_neon"));

    // These are the five items held after the swap; a second tap on each takes it out.
    for (int i : {0, 2, 3, 4, 5})
        tapItem(i);
    EXPECT_TRUE(FaceSwapKeeper::shared().selectedStyles.empty());
    EXPECT_EQ(continueButton()->title(ui::ControlState::normal), "Choose Style") << "the last one taken out";
    EXPECT_FALSE(continueButton()->isEnabled());

    tapItem(2);
    tapItem(4);
    // A real touch this time, so it would fail if the button were covered or did not take touches.
    ASSERT_TRUE(driver.tap("btnContinue"));
    driver.settle();
    auto creating = std::dynamic_pointer_cast<UploadStandIn>(navigation->topViewController());
    ASSERT_TRUE(creating);
    EXPECT_TRUE(std::dynamic_pointer_cast<UploadPhotoVMData>(creating->data));
    auto ids = QuorVestiroCore::VestiroEditKeeper::shared().itemIds.get();
    // Sorted because the order of the ids is not what is being checked.
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"m_city", "m_forest"}));
}

// The second style names another skin, so narrowing leaves one, and the screen chooses it unasked.
TEST_F(SelectStyleScreenTest, ALoneStyleIsChosenForTheUserWhoMayUnchooseItAndContinueOpensATenthOfASecondLater) {
    catalogue({style("m_wave", "Ocean Wave"), {"m_other", "Other", std::vector<std::string>{"porcelain skin"}, {}, {}, {}}});
    auto screen = open();
    EXPECT_TRUE(banner()->isHidden());
    EXPECT_EQ(FaceSwapKeeper::shared().selectedStyles, std::set<std::string>{"m_wave"});
    // Looked at before the clock is moved on: the style is already chosen, but the button does not
    // take touches yet.
    EXPECT_FALSE(continueButton()->isUserInteractionEnabled());
    driver.advance(0.1);
    EXPECT_TRUE(continueButton()->isEnabled());
    EXPECT_TRUE(continueButton()->isUserInteractionEnabled());
    ASSERT_TRUE(samplesShown());
    auto all = cells();
    ASSERT_EQ(all.size(), 1u);
    // A lone style gets a single column: 375 less 32 for the margins is 343 wide, and 343 * 4 / 3
    // is about 457.3 high.
    EXPECT_EQ(all[0]->bounds().size, (gfx::Size{343, 343 * 4.0 / 3}));
    EXPECT_TRUE(chosen(*all[0]));
    // The user may still unchoose it, and choose it again.
    ASSERT_TRUE(driver.tap(*all[0]));
    driver.settle();
    EXPECT_TRUE(FaceSwapKeeper::shared().selectedStyles.empty());
    // The cells are fetched again, as the tap has redrawn the one held in the list above.
    EXPECT_FALSE(chosen(*cells().at(0)));
    EXPECT_FALSE(continueButton()->isEnabled());
    ASSERT_TRUE(driver.tap(*cells().at(0)));
    driver.settle();
    EXPECT_EQ(FaceSwapKeeper::shared().selectedStyles, std::set<std::string>{"m_wave"});
    EXPECT_TRUE(continueButton()->isEnabled());
}

TEST_F(SelectStyleScreenTest, ASampleThatFailsToComeIsAskedForAgainUntilItShows) {
    catalogue({style("m_wave", "Ocean Wave")});
    ASSERT_TRUE(serverWarmed());
    // Forgets the warm-up's own request for the still, which would otherwise make the count below
    // 4 instead of 3.
    server_->clearRequests();
    // The still refused twice and the clip's connection dropped twice, as a busy server might.
    server_->addFault("GET", "/content/feed/motion/m_wave.jpg", devserver::Fault::respond(503).times(2));
    server_->addFault("GET", "/content/feed/motion/m_wave.mp4", devserver::Fault::drop().times(2));
    open();
    ASSERT_TRUE(samplesShown());
    auto asked = [&](const std::string& path) {
        return std::ranges::count_if(server_->requests(), [&](const auto& r) { return r.path == path; });
    };
    // Two failed attempts and the one that succeeds. An exact count also shows that asking stops
    // once the sample has come.
    EXPECT_EQ(asked("/content/feed/motion/m_wave.jpg"), 3);
    EXPECT_EQ(asked("/content/feed/motion/m_wave.mp4"), 3);
}

// The catalogue is not empty, but its one style is for another skin, so nothing is left after
// narrowing.
TEST_F(SelectStyleScreenTest, WithNoStylesTheBannerShowsAndContinueStaysDisabled) {
    catalogue({{"m_other", "Other", std::vector<std::string>{"porcelain skin"}, {}, {}, {}}});
    open();
    // Well past the tenth of a second after which a lone style opens the button, so a button that
    // is still disabled here is not just waiting.
    driver.advance(0.5);
    EXPECT_TRUE(cells().empty());
    EXPECT_FALSE(banner()->isHidden());
    EXPECT_EQ(continueButton()->title(ui::ControlState::normal), "Choose Style");
    EXPECT_FALSE(continueButton()->isEnabled());
    ASSERT_TRUE(driver.tap("btnBack"));
    driver.settle();
    // Back has removed the screen and left the plain controller that open() put underneath.
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
}

TEST_F(SelectStyleScreenTest, TheFadeAboveContinueEndsInThePageColourOfEachAppearance) {
    catalogue({style("m_wave", "Ocean Wave")});
    open();
    driver.advance(0.5);
    auto fade = driver.find("viewContinueFade");
    ASSERT_TRUE(fade);
    // Gives the end colour of the first gradient that has colours, or clear when there is none.
    auto last = [&] {
        for (const auto& sub : fade->layer()->sublayers())
            if (auto gradient = std::dynamic_pointer_cast<ui::GradientLayer>(sub); gradient && !gradient->colors().empty())
                return gradient->colors().back();
        return gfx::Color::clear();
    };
    // Switches the appearance while the screen is up, so the gradient has to follow a change and
    // not just start out right.
    for (auto style : {ui::UserInterfaceStyle::dark, ui::UserInterfaceStyle::light}) {
        driver.window()->setOverrideUserInterfaceStyle(style);
        driver.settle();
        const auto appearance = style == ui::UserInterfaceStyle::dark ? gfx::Appearance::dark : gfx::Appearance::light;
        EXPECT_EQ(last(), ui::namedColor("VestiroPageBg")->resolved(appearance)) << static_cast<int>(style);
    }
    // Each comparison adds 0 or 1. After two switches of appearance, a fade that added a layer for
    // each would give more than one.
    std::size_t gradients = 0;
    for (const auto& sub : fade->layer()->sublayers())
        gradients += std::dynamic_pointer_cast<ui::GradientLayer>(sub) != nullptr;
    EXPECT_EQ(gradients, 1u) << "the fade is recoloured, not stacked";
}

// Measures decoding by the frames counted while the simulated clock moves: some while the screen
// shows, none while it is covered, some again after it returns.
TEST_F(SelectStyleScreenTest, SampleClipsDecodeNothingWhileTheNextScreenCoversThemAndPlayOnWhenShownAgain) {
    catalogue({style("m_wave", "Ocean Wave"), style("m_neon", "Neon Night")});
    ASSERT_TRUE(serverWarmed());
    auto screen = open();
    ASSERT_TRUE(samplesShown());
    // Frames are decoded on the clips' own queues: the count starts once the
    // frames asked for earlier have come, and ends once those asked for while
    // the clock moved have. Covered, the screen's cells are out of the window,
    // so those seen last are watched too.
    std::vector<std::shared_ptr<SelectStyleCell>> seen;
    auto decoded = [&] {
        // Replaced only by a list that is not empty, so that the last cells seen stay watched
        // while the screen is covered and cells() finds none.
        if (auto now = cells(); !now.empty()) seen = std::move(now);
        EXPECT_TRUE(driver.time().runUntil([&] {
            // A cell without a clip view, player or current item counts as idle, so that one being
            // taken down cannot hold up the wait.
            return std::ranges::none_of(seen, [](const auto& cell) {
                auto clip = cell->videoView.lock();
                auto item = clip && clip->queuePlayer ? clip->queuePlayer->currentItem() : nullptr;
                return item && item->isDecoding();
            });
        }));
        return media::decodedVideoFrames();
    };
    // Both readings wait for the clips to come to rest, so frames asked for before the interval
    // are left out and those asked for within it are counted.
    auto decodedOver = [&](double seconds) {
        const auto before = decoded();
        driver.advance(seconds);
        return decoded() - before;
    };
    // Chosen, the cell is drawn again and its clip set up afresh.
    driver.tap(*cells().at(0));
    driver.settle();
    ASSERT_TRUE(samplesShown());
    EXPECT_GT(decodedOver(0.5), 0u) << "both clips play while the screen shows";

    // Kept by hand, because the driver no longer finds these cells once the next screen covers
    // them.
    auto clips = cells();
    ASSERT_TRUE(driver.tap("btnContinue"));
    driver.advance(0.6); // the next screen opens a moment after the tap, and slides in
    driver.settle();
    // Without a screen on top, the checks that follow would be about the wrong situation.
    ASSERT_NE(navigation->topViewController(), screen);
    for (const auto& cell : clips)
        EXPECT_FALSE(cell->videoView.lock()->playerLayer->isShownInWindow().value_or(false));
    // Half a second was enough to decode frames above, so none in three seconds means the clips
    // have stopped.
    EXPECT_EQ(decodedOver(3), 0u) << "covered by the next screen";

    navigation->popViewController(false);
    driver.settle();
    ASSERT_EQ(navigation->topViewController(), screen);
    EXPECT_GT(decodedOver(0.5), 0u) << "shown again";
    // The frame count could come from one clip alone, so each cell's player is checked as well.
    for (const auto& cell : cells()) {
        auto clip = cell->videoView.lock();
        ASSERT_TRUE(clip && clip->queuePlayer);
        EXPECT_EQ(clip->queuePlayer->timeControlStatus(), media::TimeControlStatus::playing);
    }
}
