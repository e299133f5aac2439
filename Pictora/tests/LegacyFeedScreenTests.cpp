// The legacy feed driven headless: its page, slider, banners and start-up tasks.

#include "AlbumSupport.hpp"
#include "ScreenSupport.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/Album/FeedAlbumVC.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Home/CrossPromo.hpp"
#include "Pictora/Home/DeviceModel.hpp"
#include "Pictora/Home/Legacy/FeedSliderCell.hpp"
#include "Pictora/Home/Legacy/FeedVC.hpp"
#include "Pictora/Views/VideoPlayerViews.hpp"
#include "Pictora/Shell/DeeplinkRouter.hpp"
#include "Pictora/Shell/EventsModule.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/RemoteConfigHelper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "core/NotificationCenter.hpp"
#include "core/testing/TempDir.hpp"
#include "photos/PhotoLibrary.hpp"
#include "ui/Layer.hpp"
#include "ui/NavigationController.hpp"
#include "ui/PermissionPrompts.hpp"
#include "ui/Resources.hpp"
#include "ui/Presentation.hpp"
#include "ui/Screen.hpp"
#include "core/Locale.hpp"
#include "ui/ScrollView.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/PageControl.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

#include <thread>
#include "ThemedScreenshots.hpp"

using namespace Pictora;

namespace {

// Opens a real feed inside a navigation controller, with a scratch photo folder and a blank
// controller in place of the editor. Much of what the feed reads is process-wide, such as scenes,
// permissions, the editor maker and the device identifier, so SetUp fixes a known start and
// TearDown takes it back. A test that needs another start changes these values before calling
// open(), because the feed acts on several of them as it appears.
class LegacyFeedTest : public screentest::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // open() asks for the feed by its scene name, so the scenes must be registered before a
        // test body runs.
        registerMainStoryboard();
        // The reset comes before setFolder, so that the scratch folder goes to the library the
        // test will use and not to one left from an earlier test.
        photos::PhotoLibrary::resetShared();
        std::filesystem::create_directories(libraryDir.path() / "Pictures");
        photos::PhotoLibrary::shared().setFolder(libraryDir.path() / "Pictures");
        albumtest::authorizePhotos(photos::AuthorizationStatus::authorized);
        ui::Permissions::shared().setStatus(ui::PermissionKind::tracking, ui::AuthorizationStatus::denied);
        // True means the intro has been shown already, which keeps it from covering the feed. The
        // first-run test sets it back to false.
        GlobalKeeper::shared().showOnboarding = true;
        // The album gets an empty controller for an editor, and the arguments are kept for the
        // test to inspect. The lambda holds this fixture's pointer, so TearDown has to remove it.
        AlbumVC::setEditorMaker([this](const gfx::Image& image, EditorCameFrom from, bool isCamera) {
            editorImages.push_back(image);
            editorOrigins.push_back(from);
            (void)isCamera;
            return std::make_shared<ui::ViewController>();
        });
    }
    void TearDown() override {
        // Work still queued is run while the feed and its navigation controller exist; they are
        // released after it.
        driver.runUntilIdle();
        feed.reset();
        navigation.reset();
        // The callbacks installed by tests refer to those tests' local variables, so they are
        // removed before another feed could call them. The same goes for the tracking prompt
        // below.
        FeedVC::setAIAvatarEntryPoints({});
        AlbumVC::setEditorMaker(nullptr);
        ui::setPermissionPrompt(ui::PermissionKind::tracking, nullptr);
        ui::Storyboard::unregister("Dashboard");
        unregisterMainStoryboard();
        ScreenTest::TearDown();
        photos::PhotoLibrary::resetShared();
        setDeviceIdentifier(std::nullopt);
    }

    // Each call makes a new feed and drops the fixture's references to the previous one, so tests
    // with a table of cases can call it once per case.
    void open() {
        feed = std::dynamic_pointer_cast<FeedVC>(ui::Storyboard::instantiate("FeedVC", "FeedVC"));
        ASSERT_TRUE(feed);
        navigation = std::make_shared<ui::NavigationController>(feed);
        driver.show(navigation);
        driver.settle();
        // The clock has moved at least this 0.05 seconds when a test takes over, which counts
        // towards the slider's four-second interval.
        driver.advance(0.05);
    }
    // Reads the names afresh from the sink, in the order they were recorded. Events may arrive
    // late, so tests often poll through count() or last() inside waitFor.
    std::vector<std::string> events() {
        std::vector<std::string> names;
        for (const auto& call : sink->of("event"))
            names.push_back(call.name);
        return names;
    }
    std::size_t count(const std::string& name) {
        auto all = events();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), name));
    }
    // Later matches overwrite earlier ones, so the newest event of that name is returned as a
    // copy, or nothing if there was none.
    std::optional<shelltest::Call> last(const std::string& name) {
        std::optional<shelltest::Call> found;
        for (const auto& call : sink->of("event"))
            if (call.name == name)
                found = call;
        return found;
    }
    std::shared_ptr<FeedSliderCell> sliderCell(int row) {
        // Pending layout is finished first, because a row that has just scrolled into view gets
        // its cell during layout. A row without a slider cell gives null.
        driver.settle();
        return std::dynamic_pointer_cast<FeedSliderCell>(feed->feedCollectionView->cellForItem({0, row}));
    }
    // The row whose cell sits in the middle of the slider.
    int centredRow() {
        auto* slider = feed->feedCollectionView.get();
        // Items are looked up in content coordinates, so half the visible width is added to the
        // scroll offset. If no item lies at that point the result is -1, which equals no row.
        auto middle = slider->contentOffset().x + slider->bounds().size.width / 2;
        auto path = slider->indexPathForItem({middle, slider->bounds().size.height / 2});
        return path ? path->item : -1;
    }
    // The tree's pictures change only when asked for; a plain run renders into a scratch folder.
    std::filesystem::path screenshot(const std::string& name) {
        return (std::getenv("PICTORA_UPDATE_SCREENSHOTS") ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots"
                                                         : shotsDir.path()) /
               name;
    }

    core::testing::TempDir libraryDir;
    core::testing::TempDir shotsDir;
    std::shared_ptr<FeedVC> feed;
    std::shared_ptr<ui::NavigationController> navigation;
    // Both lists grow together in the editor maker, so the same index in each belongs to the same
    // opened editor.
    std::vector<gfx::Image> editorImages;
    std::vector<EditorCameFrom> editorOrigins;
};

// The home screen the feed hands over to.
class FakeDashboard : public ui::ViewController {
public:
    // Tests recognise the controller by this name, so it has to match the real home screen's.
    std::string className() const override { return "DashboardVC"; }
};

// Stands in for the intro in the first-run test and is recognised by its class name.
class FakeOnboarding : public ui::ViewController {
public:
    std::string className() const override { return "OnboardingSuperAlfaVC"; }
};

// Checks the page at two scroll positions, because the lower part, with its clip and photo strip,
// is not in view at the top.
TEST_F(LegacyFeedTest, ShowsItsPage) {
    ui::Permissions::shared().setNotificationStatus(ui::NotificationAuthorizationStatus::denied);
    // Gives the photo strip a real picture to show in the screenshots.
    albumtest::writeJpeg(libraryDir.path() / "Pictures" / "face.jpg", albumtest::portrait(900));
    open();
    driver.advance(1);
    EXPECT_TRUE(feed->cartoonBtnView->isHidden());
    EXPECT_FALSE(feed->crossPromoView->isHidden());
    EXPECT_TRUE(feed->feedAlbumVC);
    EXPECT_EQ(feed->navigationItem()->title(), "Pictora");
    ASSERT_EQ(feed->navigationItem()->rightBarButtonItems().size(), 2u);
    EXPECT_EQ(feed->navigationItem()->rightBarButtonItems()[0], feed->settingsBtn());
    EXPECT_EQ(feed->navigationItem()->rightBarButtonItems()[1], feed->historyBtn());
    EXPECT_EQ(feed->lblAiMixTitle->text(), "Future Baby");
    EXPECT_EQ(feed->cameraBtn->title(ui::ControlState::normal), "Camera");
    EXPECT_EQ(feed->albumBtn2->title(ui::ControlState::normal), "Album");
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshot("legacy-feed.png")));
    // Further down: the aging clip, the cross promotion and the photo strip.
    auto& page = *feed->mainScrollView;
    // Content height less visible height is the furthest regular offset, so the end of the page is
    // in view.
    page.setContentOffset({0, page.contentSize().height - page.bounds().size.height});
    // The clip gets ready neither by waiting nor by the test clock alone being stepped once, so
    // the clock is advanced on every check.
    EXPECT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return feed->aiMixVideoPlayer->videoIsready;
    }));
    driver.advance(2);
    // This far from the top the floating buttons have faded out and do not cover the lower
    // screenshot.
    EXPECT_EQ(feed->gradientBottomContainer->alpha(), 0);
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshot("legacy-feed-lower.png")));
}

// The strip's three columns and its insets fit the window: the last column
// stops as far from the right edge as the first does from the left.
TEST_F(LegacyFeedTest, ThePhotoStripFitsTheWindowWidth) {
    open();
    driver.advance(1);
    const double width = driver.window()->bounds().width();
    auto& strip = *feed->feedAlbumVC->skeletCollectionView;
    auto cells = strip.visibleCells();
    // Six cells are two full rows of three, so the outermost edges found below belong to the first
    // and last columns.
    ASSERT_EQ(cells.size(), 6u);
    // The starting values are the wrong way round on purpose: the first cell replaces both, and
    // later cells can only widen the span.
    double left = width, right = 0;
    for (const auto& cell : cells) {
        const auto frame = driver.frameInWindow(*cell);
        left = std::min(left, frame.minX());
        right = std::max(right, frame.maxX());
    }
    EXPECT_GT(left, 0);
    EXPECT_NEAR(width - right, left, 1e-6);
    // Equal margins alone would not show a hidden overflow; content no wider than the strip means
    // it cannot scroll sideways.
    EXPECT_LE(strip.contentSize().width, strip.bounds().width() + 1e-6);
}

TEST_F(LegacyFeedTest, AlbumProportionAndBottomAreaFollowTheDevice) {
    // The album's height is a multiple of another length, either 340 / 780, about 0.436, or 0.48.
    // The larger value needs both a large phone and its camera button on screen, which is why
    // iPhone12,1 appears twice with different results.
    struct Case {
        const char* identifier;
        gfx::Size screen;
        double multiplier;
        bool bottomAreaShown;
        double fontSize;
        bool buttonsOnScreen = false;
    };
    const Case cases[] = {
        // Compact phone: the smaller album, the floating buttons and small fonts.
        {"iPhone10,1", {375, 667}, 340.0 / 780.0, true, 12, true},
        // A large phone whose first camera button is on screen: the album grows, no floating buttons.
        {"iPhone12,1", {414, 896}, 0.48, false, 14, true},
        // The same phone with the camera button still below the screen.
        {"iPhone12,1", {414, 896}, 340.0 / 780.0, true, 14},
        // A screen under 896 points.
        {"iPhone13,2", {390, 844}, 340.0 / 780.0, true, 14, true},
        // 812 points tall: small fonts without being compact.
        {"iPhone10,3", {375, 812}, 340.0 / 780.0, true, 12},
    };
    // The screen profile is process-wide, so it is kept here and put back after the last case.
    const auto saved = ui::Screen::main().profile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        setDeviceIdentifier(c.identifier);
        auto profile = saved;
        profile.size = c.screen;
        // Device and screen size are set before open(), since the feed chooses fonts and
        // proportions while it is being laid out.
        ui::Screen::main().setProfile(profile);
        open();
        driver.advance(0.1);
        if (c.buttonsOnScreen) {
            // Scrolling to 200 points short of the container's origin places the buttons 200
            // points below the top of the page's visible part.
            feed->mainScrollView->setContentOffset({0, feed->buttonContainer->frame().origin.y - 200});
            driver.settle();
            // The choice of proportion depends on where the buttons are now, so the layout step is
            // run again after the scroll.
            feed->updateAlbumLayout();
        }
        EXPECT_NEAR(feed->albumRatioConstraint->multiplier(), c.multiplier, 1e-9);
        EXPECT_TRUE(feed->albumRatioConstraint->isActive());
        EXPECT_EQ(!feed->gradientBottomContainer->isHidden(), c.bottomAreaShown);
        EXPECT_EQ(feed->faceBtn->titleLabel()->font().size, c.fontSize);
        EXPECT_EQ(feed->cameraBtn2->titleLabel()->font().size, c.fontSize);
        // One proportion constraint, not a pile of them.
        int ratios = 0;
        // Counts height constraints tied to a second item; a fixed height has none and is left
        // out. Changing the proportion has to replace the old constraint, as two active ones with
        // different multipliers would conflict.
        for (const auto& constraint : feed->albumContainer->constraints())
            ratios += constraint->firstAttribute() == ui::LayoutAttribute::height && constraint->hasSecondItem();
        EXPECT_EQ(ratios, 1);
        // Takes the feed off the window and lets its remaining work finish, so it cannot disturb
        // the feed of the next case.
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
    }
    ui::Screen::main().setProfile(saved);
}

// Both kinds of phone go through the same three positions: near the top, well down the page, and
// back at the top. The limit for fading is larger on a compact phone, so the first position
// separates the two.
TEST_F(LegacyFeedTest, ScrollingFadesTheFloatingButtons) {
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact);
        setDeviceIdentifier(compact ? "iPhone10,1" : "iPhone13,2");
        open();
        driver.advance(0.5);
        // The offsets scale with the screen. On one 844 points tall, height / 12 + 10 is about 80
        // and height / 5 + 10 is about 179.
        const double height = ui::Screen::main().bounds().size.height;
        EXPECT_EQ(feed->gradientBottomContainer->alpha(), 1);
        // Just past the near-top limit of the larger phone, inside the compact one's.
        feed->mainScrollView->setContentOffset({0, height / 12 + 10});
        driver.advance(0.5);
        EXPECT_EQ(feed->gradientBottomContainer->alpha(), compact ? 1 : 0);
        // Past the limit of both kinds, so the floating buttons are gone and the ones in the page
        // are fully visible.
        feed->mainScrollView->setContentOffset({0, height / 5 + 10});
        driver.advance(0.5);
        EXPECT_EQ(feed->gradientBottomContainer->alpha(), 0);
        EXPECT_EQ(feed->buttonContainer->alpha(), 1);
        feed->mainScrollView->setContentOffset({0, 0});
        driver.advance(0.5);
        EXPECT_EQ(feed->gradientBottomContainer->alpha(), 1);
        // Only compact phones hide the in-page buttons near the top.
        EXPECT_EQ(feed->buttonContainer->alpha(), compact ? 0 : 1);
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
    }
}

// Layout and restyling run many times in a feed's life. A gradient layer added on each run without
// removing the last would pile up, and the old theme's colours would stay underneath.
TEST_F(LegacyFeedTest, ThemeAndRestylingReplaceGradientsInsteadOfStackingThem) {
    // Looks at direct sublayers only, which is where a repeated styling pass of the view itself
    // would leave its extra layers.
    auto gradients = [](ui::View& view) {
        int n = 0;
        for (const auto& layer : view.layer()->sublayers())
            n += dynamic_cast<ui::GradientLayer*>(layer.get()) != nullptr;
        return n;
    };
    ThemeChanger::shared().currentTheme = ThemeTypes::DARK;
    open();
    // Three forced layout passes give a stacking mistake the chance to show as a count above 1.
    for (int i = 0; i < 3; ++i) {
        feed->view()->setNeedsLayout();
        driver.settle();
    }
    // A screen presented over the feed may have changed the theme, so its dismissal is what makes
    // the feed restyle itself.
    feed->presentationControllerWillDismiss();
    driver.advance(0.1);
    EXPECT_EQ(gradients(*feed->gradientBottomContainer), 1);
    EXPECT_EQ(gradients(*feed->faceBtnView), 1);
    EXPECT_EQ(gradients(*feed->reshapeBtnView), 1);
    ASSERT_TRUE(feed->bottomGradientLayer);
    // The gradient ends in the theme's solid background and starts fully transparent, so the page
    // shows through at its first colour.
    EXPECT_EQ(feed->bottomGradientLayer->colors().back(), gfx::Color::black());
    EXPECT_EQ(feed->bottomGradientLayer->colors().front().alpha, 0);
    // Setting the theme is followed by the dismissal call again; the colours are checked after
    // that call has run.
    ThemeChanger::shared().currentTheme = ThemeTypes::LIGHT;
    feed->presentationControllerWillDismiss();
    driver.advance(0.1);
    EXPECT_EQ(feed->bottomGradientLayer->colors().back(), gfx::Color::whiteColor());
    EXPECT_EQ(gradients(*feed->gradientBottomContainer), 1);
}

TEST_F(LegacyFeedTest, CrossPromotionGroupIsKeptOrDrawnOnce) {
    // A case without a shown group stands for a first run, where the group is drawn and cannot be
    // known beforehand.
    struct Case {
        std::optional<std::string> stored;
        std::optional<CrossPromoGroup> shown;
    };
    // Matching is exact, so Enhance with a capital falls back to beautyMakeup just like an unknown
    // word.
    const Case cases[] = {{"enhance", CrossPromoGroup::enhance},
                          {"hair", CrossPromoGroup::hair},
                          {"Enhance", CrossPromoGroup::beautyMakeup},
                          {"nothing", CrossPromoGroup::beautyMakeup},
                          {std::nullopt, std::nullopt}};
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        GlobalKeeper::shared().setOmbreloCrossPromoGroup(c.stored);
        auto promo = feed->currentCrossPromo();
        if (c.shown) {
            EXPECT_EQ(promo, CrossPromo(*c.shown));
            // The fallback affects what is shown and does not overwrite the stored text.
            EXPECT_EQ(GlobalKeeper::shared().ombreloCrossPromoGroup(), c.stored);
            continue;
        }
        // First run: a group is drawn, stored and shown again later.
        auto stored = GlobalKeeper::shared().ombreloCrossPromoGroup();
        ASSERT_TRUE(stored);
        // Whatever was drawn must be stored in a form that reads back as a group, or the next
        // start would show the fallback instead.
        auto group = core::fromString<CrossPromoGroup>(*stored);
        ASSERT_TRUE(group);
        EXPECT_EQ(promo, CrossPromo(*group));
        // A second request has to repeat the drawn group, and the user defaults must hold it so
        // that it survives a restart.
        EXPECT_EQ(feed->currentCrossPromo(), promo);
        EXPECT_EQ(core::UserDefaults::standard().string("ombreloCrossPromoGroup"), stored);
    }
}

TEST_F(LegacyFeedTest, CardsOpenTheAlbumAndLogTheCard) {
    struct Case {
        // A pointer to member names the button before a feed exists; it is applied to the new feed
        // that each case opens.
        std::shared_ptr<BaseButton> FeedVC::*card;
        const char* cardId;
        bool forReshape;
    };
    for (const auto& c : {Case{&FeedVC::faceBtn, "faceStudio", false}, Case{&FeedVC::reshapeBtn, "reshape", true}}) {
        SCOPED_TRACE(c.cardId);
        open();
        // The tap goes through the driver, so the button must be reachable on screen and wired up,
        // not merely present.
        ASSERT_TRUE(driver.tap(*((*feed).*c.card)));
        driver.advance(1);
        auto album = std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController());
        ASSERT_TRUE(album);
        EXPECT_EQ(album->forReshape, c.forReshape);
        // The card's id is left as the image origin, so later events can tell which card led to
        // the album.
        EXPECT_EQ(EventsModule::shared().imgFrom, c.cardId);
        // The card's event, not the one the previous case logged.
        ASSERT_TRUE(waitFor([&] {
            auto event = last("feedCardClick");
            return event && event->parameters.at("cardId") == c.cardId;
        }));
        EXPECT_EQ(last("feedCardClick")->parameters.at("cardId"), c.cardId);
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
    }
}

// Opens the history twice, once with the home scene registered and once without it.
TEST_F(LegacyFeedTest, HistoryReplacesTheStackWithTheDashboard) {
    ui::Storyboard::registerScene("Dashboard", "DashboardVC", [] { return std::make_shared<FakeDashboard>(); });
    open();
    // With a second controller above the feed, a stack of one afterwards proves that the whole
    // stack was replaced and not just its top.
    navigation->pushViewController(std::make_shared<ui::ViewController>(), false);
    driver.settle();
    feed->navBarHistoryTapped();
    driver.settle();
    ASSERT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_EQ(navigation->viewControllers().front()->className(), "DashboardVC");
    // Without the scene nothing changes.
    ui::Storyboard::unregister("Dashboard");
    // The first feed left the stack with the replacement, so a new one is pushed above the
    // dashboard. Its tap finds no scene, and the stack keeps its two controllers.
    auto other = std::dynamic_pointer_cast<FeedVC>(ui::Storyboard::instantiate("FeedVC", "FeedVC"));
    navigation->pushViewController(other, false);
    driver.settle();
    other->navBarHistoryTapped();
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
}

// Follows both banners to the flow's entry point and checks the link each one passes on, and that
// starting a flow counts as having seen the history dot.
TEST_F(LegacyFeedTest, AIMixBannersStartTheAvatarFlowAndClearTheDot) {
    std::vector<QuorVestiroCore::VestiroDeeplink> started;
    // Just the start callback is given here; the two left null are the ones the creating-job test
    // uses to report and poll a job.
    FeedVC::setAIAvatarEntryPoints({[&](const QuorVestiroCore::VestiroDeeplink& link,
                                        const std::shared_ptr<ui::ViewController>& from) {
                                        EXPECT_EQ(from, feed);
                                        started.push_back(link);
                                    },
                                    nullptr, nullptr});
    // Raised before open(), so that the feed already draws its history button with the dot.
    GlobalKeeper::shared().shouldShowDotOnHistory = true;
    open();
    auto dotted = ui::Image::named("vestiro_feedHistoryIconDot");
    auto plain = ui::Image::named("vestiro_feedHistoryIcon");
    ASSERT_TRUE(dotted && plain);
    EXPECT_TRUE(feed->historyButton()->image(ui::ControlState::normal) == dotted);
    // Brings the banner's container to 100 points below the top, since a tap needs its target on
    // screen.
    feed->mainScrollView->setContentOffset({0, feed->viewAimix->superview()->frame().origin.y - 100});
    driver.settle();
    ASSERT_TRUE(driver.tap(*feed->viewAimix));
    driver.advance(0.1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].collection, "my_future_baby");
    EXPECT_EQ(started[0].version, "2");
    // Starting the flow lowers the shared flag and also redraws the button, so both are checked.
    EXPECT_FALSE(GlobalKeeper::shared().shouldShowDotOnHistory);
    EXPECT_TRUE(feed->historyButton()->image(ui::ControlState::normal) == plain);
    EXPECT_TRUE(waitFor([&] { return count("feedAiMixClick") == 1; }));
    // The video card's handler is called directly; its link has no version, unlike the image link
    // with version 2.
    feed->aiMixVideoCardTapped();
    driver.advance(0.1);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].collection, "aging");
    EXPECT_EQ(started[1].version, std::nullopt);
}

// ---------------------------------------------------------------- slider

TEST_F(LegacyFeedTest, SliderStartsOnTheSecondCopyAndAdvancesEveryFourSeconds) {
    open();
    // Three cards repeated a hundred times make 300 rows, and row r shows card r % 3. Starting on
    // row 3 leaves a full copy to the left, so row 2 can show newEdit3 beside the first card.
    EXPECT_EQ(feed->feedCollectionView->numberOfItems(0), 300);
    EXPECT_EQ(feed->selectedCarouselIndex, 3);
    EXPECT_EQ(feed->pageControl->currentPage(), 0);
    EXPECT_EQ(feed->pageControl->numberOfPages(), 3);
    EXPECT_EQ(centredRow(), 3);
    EXPECT_EQ(sliderCell(3)->item, FeedSliderItem::newEdit1);
    EXPECT_EQ(sliderCell(2)->item, FeedSliderItem::newEdit3);
    EXPECT_EQ(sliderCell(4)->item, FeedSliderItem::newEdit2);
    // A card takes four fifths of the screen's width, which leaves room for the edges of its
    // neighbours.
    const double cellWidth = 0.8 * ui::Screen::main().bounds().size.width;
    EXPECT_NEAR(sliderCell(3)->frame().size.width, cellWidth, 1);

    // With the 0.05 from open() the clock stands at about 3.95 seconds, just before the first
    // tick. The next step takes it to about 4.55, which leaves time for the scroll animation to
    // end.
    driver.advance(3.9);
    EXPECT_EQ(centredRow(), 3);
    driver.advance(0.6);
    EXPECT_EQ(centredRow(), 4);
    EXPECT_EQ(feed->selectedCarouselIndex, 4);
    EXPECT_EQ(feed->pageControl->currentPage(), 1);
    // At about 8.55 seconds the second tick has passed: row 5, page 5 % 3 = 2.
    driver.advance(4);
    EXPECT_EQ(feed->selectedCarouselIndex, 5);
    EXPECT_EQ(feed->pageControl->currentPage(), 2);

    // At the last row the next tick stops the timer instead of scrolling.
    feed->feedCollectionView->scrollToItem({0, 299}, ui::ScrollPosition::centeredHorizontally, false);
    driver.settle();
    EXPECT_EQ(feed->selectedCarouselIndex, 299);
    // Longer than one interval, so a tick certainly falls due while the last row is selected.
    driver.advance(4.5);
    EXPECT_EQ(feed->selectedCarouselIndex, 299);
    EXPECT_FALSE(feed->carouselTimer->isValid());
}

TEST_F(LegacyFeedTest, DraggingThePageStopsTheSliderAndTapsReportIt) {
    open();
    const auto page = driver.frameInWindow(*feed->mainScrollView);
    // The drag starts low on the page and moves up in two steps of 20 points, so it is taken as a
    // scroll and not as a tap.
    const gfx::Point from{page.midX(), page.maxY() - 200};
    driver.touch(ui::TouchPhase::began, from);
    driver.touch(ui::TouchPhase::moved, {from.x, from.y - 20});
    driver.touch(ui::TouchPhase::moved, {from.x, from.y - 40});
    EXPECT_TRUE(feed->isSliderDragged);
    // The timer must stop while the finger is still down, so this is checked before the touch
    // ends.
    EXPECT_FALSE(feed->carouselTimer->isValid());
    driver.touch(ui::TouchPhase::ended, {from.x, from.y - 40});
    // One second is enough for the slider to start its timer again after the drag.
    driver.advance(1);
    ASSERT_TRUE(feed->carouselTimer->isValid());
    const int before = feed->selectedCarouselIndex;
    // The restart fell somewhere within the last second, so exactly one four-second tick comes due
    // by now.
    driver.advance(4);
    EXPECT_EQ(feed->selectedCarouselIndex, before + 1);

    // Row 7 shows the second card: the album opens without a filter and the click names the card.
    feed->mainScrollView->setContentOffset({0, 0});
    feed->feedCollectionView->scrollToItem({0, 7}, ui::ScrollPosition::centeredHorizontally, false);
    driver.settle();
    ASSERT_TRUE(sliderCell(7));
    feed->didSelectItem(*feed->feedCollectionView, {0, 7});
    driver.advance(1);
    EXPECT_TRUE(std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController()));
    ASSERT_TRUE(waitFor([&] { return last("feedSliderClick").has_value(); }));
    auto click = last("feedSliderClick");
    // Row 7 shows card 7 % 3 = 1, which is newEdit2. The click also reports the earlier drag as
    // isScrolled.
    EXPECT_EQ(click->parameters.at("imageId"), "newEdit2");
    EXPECT_EQ(click->parameters.at("cardId"), "newEdit2");
    EXPECT_EQ(click->parameters.at("isScrolled"), true);
    EXPECT_EQ(EventsModule::shared().imgFrom, "newEdit2");
}

TEST_F(LegacyFeedTest, RightToLeftSliderCountsFromTheRightEdgeAndStaysInRange) {
    // The locale is set before open(), because the feed decides its direction when it is set up
    // and keeps it in carouselReversed.
    core::Locale::setCurrent(core::Locale("ar_SA"));
    open();
    EXPECT_TRUE(feed->carouselReversed);
    EXPECT_EQ(feed->feedCollectionView->semanticContentAttribute(), ui::SemanticContentAttribute::forceRightToLeft);
    // A negative horizontal scale mirrors the page dots, so they run from right to left like the
    // cards.
    EXPECT_LT(feed->pageControl->transform().a, 0);
    auto& slider = *feed->feedCollectionView;
    const double w = 0.8 * ui::Screen::main().bounds().size.width;
    const double width = slider.contentSize().width;
    // Five cell widths before the right end is the left edge of the fifth cell from the right.
    // Counted from 0 at the right edge that is index 4, on page 4 % 3 = 1.
    slider.setContentOffset({width - 5 * w, 0});
    EXPECT_EQ(feed->selectedCarouselIndex, 4);
    EXPECT_EQ(feed->pageControl->currentPage(), 1);
    // Bounced past the right end: still the last row and a real page.
    slider.setContentOffset({width + 0.6 * w, 0});
    // An offset beyond the content would give a negative index and with it a page that does not
    // exist, so the index is held at 0, the row at the right edge.
    EXPECT_EQ(feed->selectedCarouselIndex, 0);
    EXPECT_EQ(feed->pageControl->currentPage(), 0);
    core::Locale::setCurrent(core::Locale("en_US"));
    // The first feed stays reversed, so the left-to-right check needs a feed made after the locale
    // has changed.
    auto ltr = std::dynamic_pointer_cast<FeedVC>(ui::Storyboard::instantiate("FeedVC", "FeedVC"));
    navigation->pushViewController(ltr, false);
    driver.settle();
    // The mirror image of the case above: seven tenths of a cell before the left end, also held at
    // row 0.
    ltr->feedCollectionView->setContentOffset({-0.7 * w, 0});
    EXPECT_EQ(ltr->selectedCarouselIndex, 0);
    EXPECT_EQ(ltr->pageControl->currentPage(), 0);
}

// ---------------------------------------------------------------- start-up tasks

TEST_F(LegacyFeedTest, FirstRunPresentsTheOnboardingOnce) {
    ui::Storyboard::registerScene("OnboardingSuperAlfaVC", "OnboardingSuperAlfaVC",
                                  [] { return std::make_shared<FakeOnboarding>(); });
    // False marks a first run. It has to be set before open(), as the feed presents the intro when
    // it appears.
    GlobalKeeper::shared().showOnboarding = false;
    // A kind before the default one shows the intro.
    RemoteConfigHelper::shared().onboardingType = 3;
    open();
    auto presented = feed->presentedViewController();
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->className(), "OnboardingSuperAlfaVC");
    EXPECT_EQ(presented->modalPresentationStyle, ui::ModalPresentationStyle::fullScreen);
    // The flag is raised in memory and in the user defaults, so the intro stays away both for
    // later feeds and after a restart.
    EXPECT_TRUE(GlobalKeeper::shared().showOnboarding);
    EXPECT_TRUE(core::UserDefaults::standard().boolValue("showOnboarding"));
    EXPECT_TRUE(waitFor([&] { return count("feedView") == 1; }));
    ui::dismiss(presented, false);
    driver.settle();
    // A second feed goes through its own first appearance, which shows that the stored flag holds
    // the intro back and not some state of the first feed.
    auto second = std::dynamic_pointer_cast<FeedVC>(ui::Storyboard::instantiate("FeedVC", "FeedVC"));
    navigation->pushViewController(second, false);
    driver.settle();
    EXPECT_FALSE(second->presentedViewController());
    // TearDown does not remove this scene, so the test does it itself.
    ui::Storyboard::unregister("OnboardingSuperAlfaVC");
}

TEST_F(LegacyFeedTest, TrackingAnswersAreRecordedOnEachAppearance) {
    // Reads the service log from start to end and keeps the last value set, so after a change it
    // gives the newest status.
    auto userProperty = [&](const std::string& name) {
        std::optional<core::Json> value;
        for (const auto& call : services.log->calls("app", "setUserProperty"))
            if (call.args.at("name") == name)
                value = call.args.at("value");
        return value;
    };
    int notificationPrompts = 0;
    // Counts the request and refuses at once, so the start-up tasks can go on without a dialog.
    ui::Permissions::shared().setNotificationPrompt([&](std::function<void(bool)> answer) {
        ++notificationPrompts;
        answer(false);
    });
    // Decided: no prompt, only the status check, then the notification settings.
    open();
    // The status check comes first and the notification request after it, so both conditions are
    // awaited together.
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return count("attStatusCheck") == 1 && notificationPrompts == 1;
    }));
    EXPECT_EQ(count("attPermView"), 0u);
    EXPECT_EQ(count("attPermAnswer"), 0u);
    // A denied status is reported as 2 and an allowed one, further down, as 3. Without consent no
    // advertising identifier is kept.
    EXPECT_EQ(userProperty("attStatus"), core::Json("2"));
    EXPECT_EQ(EventsModule::shared().attStatus, 2);
    EXPECT_FALSE(GlobalKeeper::shared().attIdfa);
    EXPECT_EQ(notificationPrompts, 1);
    // Covering and uncovering the feed makes it appear again, which has to record the status a
    // second time.
    navigation->pushViewController(std::make_shared<ui::ViewController>(), false);
    driver.settle();
    navigation->popViewController(false);
    EXPECT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return count("attStatusCheck") == 2;
    }));

    // Undecided and then allowed.
    ui::Permissions::shared().setStatus(ui::PermissionKind::tracking, ui::AuthorizationStatus::notDetermined);
    int prompts = 0;
    ui::setPermissionPrompt(ui::PermissionKind::tracking, [&](ui::PermissionKind, std::function<void(bool)> answer) {
        ++prompts;
        answer(true);
    });
    bool continued = false;
    // Called directly, with a continuation that must run after the answer, because the start-up
    // tasks that follow wait for it.
    feed->requestTrackingAuthorization([&] { continued = true; });
    driver.advance(0.5);
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(continued);
    ASSERT_TRUE(waitFor([&] { return last("attPermAnswer").has_value(); }));
    EXPECT_EQ(count("attPermView"), 1u);
    EXPECT_EQ(last("attPermAnswer")->parameters.at("result"), true);
    EXPECT_EQ(userProperty("attStatus"), core::Json("3"));
    ASSERT_TRUE(GlobalKeeper::shared().attIdfa);
    EXPECT_EQ(GlobalKeeper::shared().attIdfa, ui::advertisingIdentifier());
    // The identifier has the length of a UUID in text form: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(GlobalKeeper::shared().attIdfa->size(), 36u);
    // The prompt refers to this test's counter, so it is put back before the test ends.
    ui::Permissions::shared().resetNotificationPrompt();
}

TEST_F(LegacyFeedTest, AResultLinkHandsOverToTheDashboard) {
    ui::Storyboard::registerScene("Dashboard", "DashboardVC", [] { return std::make_shared<FakeDashboard>(); });
    // Raised before open(): the feed reads it while appearing, hands over to the dashboard and
    // lowers it, so the next feed stays.
    DeeplinkRouter::shared().aiShowResultDeeplinked = true;
    open();
    EXPECT_FALSE(DeeplinkRouter::shared().aiShowResultDeeplinked);
    ASSERT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_EQ(navigation->viewControllers().front()->className(), "DashboardVC");
}

// Follows the feed through several appearances. The link is used up on the first one, watching for
// shared images starts on the next, and further ones add no second watcher, which would open the
// same image twice.
TEST_F(LegacyFeedTest, AFilterLinkOpensTheAlbumOnceThenSharedImagesAreWatched) {
    // Decided, so no notification dialog stands over the stack.
    ui::Permissions::shared().setNotificationStatus(ui::NotificationAuthorizationStatus::denied);
    auto& router = DeeplinkRouter::shared();
    // The link is put in place before the feed opens, as if the application had been started by
    // it.
    router.isDeeplinkActive = true;
    router.from = "web";
    router.id = "link-1";
    open();
    driver.advance(1);
    EXPECT_TRUE(router.didDeeplinkFlowStarted);
    EXPECT_TRUE(std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController()));
    EXPECT_TRUE(waitFor([&] { return count("deeplinkStart") == 1; }));
    // While the link's album is opening, the feed does not listen for shared images yet.
    EXPECT_EQ(feed->sharedImageSubscriptions(), 0u);
    // Back at the root the feed appears again. The start event stays at one, and this time the
    // watcher is set up.
    navigation->popToRootViewController(false);
    driver.advance(1);
    EXPECT_EQ(count("deeplinkStart"), 1u);
    EXPECT_EQ(feed->sharedImageSubscriptions(), 1u);
    // Another cover and uncover, to show that an existing watcher is kept and not doubled.
    navigation->pushViewController(std::make_shared<ui::ViewController>(), false);
    driver.settle();
    navigation->popViewController(false);
    driver.advance(1);
    EXPECT_EQ(feed->sharedImageSubscriptions(), 1u);

    // An image shared meanwhile opens the editor from the root, marked external while the link is active.
    navigation->pushViewController(std::make_shared<ui::ViewController>(), false);
    driver.settle();
    // The picture is in place before didSharedImageDone is raised, as the feed opens whatever
    // picture the router holds at that moment.
    router.isShareImageActive = true;
    router.sharedImage = albumtest::portrait(2400);
    router.didSharedImageDone = true;
    driver.advance(1);
    ASSERT_EQ(editorImages.size(), 1u);
    EXPECT_EQ(std::min(editorImages[0].bitmap().width(), editorImages[0].bitmap().height()), 1600);
    EXPECT_EQ(editorOrigins[0], EditorCameFrom::customGallery);
    EXPECT_EQ(EventsModule::shared().imgFrom, "external");
    EXPECT_EQ(EventsModule::shared().imgSrc, EventsModule::PhotoSource::external);
    // The plain controller pushed before the share is gone: the editor stands directly on the
    // feed.
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    EXPECT_EQ(navigation->viewControllers().front(), feed);
    // The flag keeps the same image from opening twice.
    router.didSharedImageDone = true;
    driver.advance(1);
    EXPECT_EQ(editorImages.size(), 1u);
}

// Runs the whole life of a creating job for each kind: found at start-up, polled once, reported
// ready from another thread, and finished.
TEST_F(LegacyFeedTest, ACreatingJobRaisesTheDotAndPollsOnce) {
    struct Case {
        const char* path;
        const char* operationType;
    };
    // Each job is asked about as the kind the platform knows it by.
    for (const auto& c : {Case{"aiMixVideo", "ai-mix-video"}, Case{"aiMix", "ai-mix"}, Case{"aiAvatar", "vestiro"},
                          Case{"flux", "flux-lora"}, Case{"faceSwapRoop", "face-swap-image"},
                          Case{"animateDiff", "animate-diff"}}) {
        SCOPED_TRACE(c.path);
        GlobalKeeper::shared().shouldShowDotOnHistory = false;
        // The callback reads this variable by reference, so clearing it later makes the job
        // disappear without new entry points.
        std::optional<std::string> creating = c.path;
        std::vector<std::string> polls;
        std::function<void(bool)> ready;
        FeedVC::setAIAvatarEntryPoints({nullptr, [&] { return creating; },
                                        [&](const std::string& type, std::function<void(bool)> done) {
                                            polls.push_back(type);
                                            // The answer is held back, so that the test decides
                                            // when the job becomes ready and on which thread.
                                            ready = std::move(done);
                                        }});
        open();
        EXPECT_TRUE(GlobalKeeper::shared().shouldShowDotOnHistory);
        EXPECT_TRUE(feed->historyButton()->image(ui::ControlState::normal) == ui::Image::named("vestiro_feedHistoryIconDot"));
        EXPECT_TRUE(feed->lastCheckIsCreating);
        ASSERT_EQ(polls.size(), 1u);
        EXPECT_EQ(polls[0], c.operationType);
        // Later appearances keep the one poller.
        feed->checkCreatingAIResult();
        EXPECT_EQ(polls.size(), 1u);
        // Ready from another thread: the dot is set on the main queue.
        GlobalKeeper::shared().shouldShowDotOnHistory = false;
        // After join the callback has returned, but the dot is set by work queued for the main
        // thread, which runs when the driver advances.
        std::thread([&] { ready(true); }).join();
        driver.advance(0.1);
        EXPECT_TRUE(GlobalKeeper::shared().shouldShowDotOnHistory);
        // With no job reported, the next check has to clear the feed's memory of one.
        creating.reset();
        feed->checkCreatingAIResult();
        EXPECT_FALSE(feed->lastCheckIsCreating);
        // The feed is taken down before this case's local variables go out of scope, since the
        // entry points refer to them.
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
    }
}

} // namespace
