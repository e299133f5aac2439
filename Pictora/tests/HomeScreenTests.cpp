/*
 * Drives the home screen inside the test process, one behaviour at a time: section sizes and
 * column snapping as plain calculations, then the reveal, the feed list, link routing, the
 * tracking question and shared pictures on a live screen. The fixture puts a dashboard at the root
 * of a navigation stack, and a driver supplies taps, drags, keys and the passing of time. What the
 * screen did is read back from the stack, from the analytics events and from shared objects such
 * as the deeplink router and the global keeper. State that the screen reads at its start has to be
 * set before showDashboard. A feed exchanged later takes effect when viewWillAppear is called by
 * hand.
 */
#include "ScreenSupport.hpp"
#include "ThemedScreenshots.hpp"

#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/App/MainStoryboard.hpp"
#include "Pictora/Editor/EditorVC.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "Pictora/Home/BeforeAfterView.hpp"
#include "Pictora/Home/DashboardVC.hpp"
#include "Pictora/Home/FeedCells.hpp"
#include "ui/controls/Label.hpp"
#include "core/NotificationCenter.hpp"
#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Permissions.hpp"
#include "ui/Screen.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/Button.hpp"
#include "devserver/Server.hpp"
#include "gfx/Codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace Pictora;

namespace {

// No item count leaves the item list absent, while 0 makes an empty list. The size calculation
// treats the two differently, so the builder keeps them apart. The items themselves are blank.
PictoraFeedSection section(std::optional<FeedSectionType> type, std::optional<std::size_t> items,
                           std::optional<std::string> title = std::nullopt) {
    PictoraFeedSection s;
    s.type = type;
    s.title = std::move(title);
    if (items)
        s.items = std::vector<PictoraFeedItem>(*items);
    return s;
}

// Builds a feed entry from the JSON form that the server sends, so the decoding is tested along
// with the routing. Text that can't be decoded records a failure and gives an entry without a
// link.
PictoraFeedItem linked(std::string json) {
    auto decoded = core::JSONDecoder{}.decode<GenericDeeplink>(json);
    EXPECT_TRUE(decoded) << json;
    PictoraFeedItem item;
    if (decoded)
        item.deeplink = *decoded;
    return item;
}

class HomeScreenTest : public screentest::ScreenTest {
protected:
    // The storyboard has to be registered before showDashboard, which creates the screen by name.
    void SetUp() override {
        ScreenTest::SetUp();
        registerMainStoryboard();
    }
    // The entry points are static and outlive a test. The handlers set by the tests refer to those
    // tests' local variables, so they are dropped before anything else is taken down.
    void TearDown() override {
        DashboardVC::setEntryPoints({});
        ScreenTest::TearDown();
        unregisterMainStoryboard();
    }

    // The home screen as the root of the window's navigation stack.
    std::shared_ptr<DashboardVC> showDashboard() {
        // Marks onboarding as done before the screen is created, so the dashboard comes up as it
        // does for a returning user.
        GlobalKeeper::shared().showOnboarding = true;
        auto home = std::dynamic_pointer_cast<DashboardVC>(ui::Storyboard::instantiate("Dashboard", "DashboardVC"));
        navigation = std::make_shared<ui::NavigationController>(home);
        driver.show(navigation);
        driver.settle();
        return home;
    }
    // The events of that name so far (events leave through the global queue:
    // a marker logged last has arrived once everything before it has).
    std::vector<shelltest::Call> events(const std::string& name) {
        // Each call logs its own marker number and waits until that one arrives. A marker from an
        // earlier call can't end the wait too soon, because the counter only goes up.
        const auto marker = std::to_string(++markers_);
        EventsModule::shared().log(EventName::mEvent, Parameters{{"marker", marker}});
        EXPECT_TRUE(waitFor([&] {
            for (const auto& call : sink->of("event"))
                if (call.name == "mEvent" && call.parameters.count("marker") && call.parameters.at("marker") == marker)
                    return true;
            return false;
        }));
        // The result is a copy of all the events of that name since the test began, not just the
        // new ones. A test that wants the new ones compares the counts before and after.
        std::vector<shelltest::Call> out;
        for (const auto& call : sink->of("event"))
            if (call.name == name)
                out.push_back(call);
        return out;
    }

    // The tracking question over the home screen, once it has come up.
    std::shared_ptr<ui::AlertController> trackingQuestion() const {
        // The question may be presented by the navigation controller or by the screen on top of
        // it, so both are asked. It is recognised by its refusal button, which keeps other alerts
        // from being mistaken for it. The stack must exist, so showDashboard comes first.
        for (const auto& screen : {std::static_pointer_cast<ui::ViewController>(navigation), navigation->topViewController()})
            if (auto alert = std::dynamic_pointer_cast<ui::AlertController>(screen->presentedViewController()))
                if (alert->buttonFor("Ask App Not to Track"))
                    return alert;
        return nullptr;
    }

    // Kept here so that the helpers and the tests can look at the stack that showDashboard made.
    std::shared_ptr<ui::NavigationController> navigation;
    int markers_ = 0;
};

} // namespace

TEST(DashboardSectionSize, FollowsTheSectionTypeAndTheScreenWidth) {
    PictoraFeedData feed;
    feed.sections = std::vector{
        section(FeedSectionType::appTools, 6),          section(FeedSectionType::appTools, 5),
        section(FeedSectionType::appTools, 0),          section(FeedSectionType::appTools, std::nullopt),
        section(FeedSectionType::wideCard, 1),          section(FeedSectionType::wideCard, 1, "Spotlight"),
        section(FeedSectionType::wideCard, 1, ""),      section(FeedSectionType::crossPromo, std::nullopt),
        section(FeedSectionType::horizontal3Row, 2),    section(std::nullopt, 2),
    };
    // The expected sizes show the rules at a width of 375. Five tools need the same 274 points as
    // six, an empty tool list still takes 4, and an absent one takes nothing. A title makes a wide
    // card 36 points higher, 240 and not 204, but an empty title counts as none. Sections without
    // a type take no room, and neither does index 10, which lies past the ten sections.
    struct Case {
        int index;
        gfx::Size size;
    } cases[] = {
        {0, {375, 274}}, {1, {375, 274}}, {2, {375, 4}},   {3, {0, 0}}, {4, {375, 204}},
        {5, {375, 240}}, {6, {375, 204}}, {7, {375, 265.8}}, {8, {375, 288}}, {9, {0, 0}}, {10, {0, 0}},
    };
    for (const auto& c : cases) {
        auto size = dashboardSectionSize(feed, c.index, 375);
        // Heights such as 265.8 have no exact binary form, so the sizes are compared with a tiny
        // tolerance.
        EXPECT_NEAR(size.width, c.size.width, 1e-9) << c.index;
        EXPECT_NEAR(size.height, c.size.height, 1e-9) << c.index;
    }
    // Without a feed the size is zero too, so the list can ask before the feed has come.
    EXPECT_EQ(dashboardSectionSize(std::nullopt, 0, 375), (gfx::Size{0, 0}));
}

TEST(ThreeRowSnapping, RestsOnAColumnForSlowAndFastReleases) {
    // Columns of 327 points from x = 24, 8 apart; three columns in a 375-wide list.
    auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
    // In a list that scrolls sideways the line spacing is the gap between columns. With cells 327
    // wide and 8 between them, the columns start at 24, 359 and 694.
    layout->scrollDirection = ui::ScrollDirection::horizontal;
    layout->itemSize = {327, 76};
    layout->minimumLineSpacing = 8;
    layout->minimumInteritemSpacing = 0;
    layout->sectionInset = {0, 24, 0, 24};
    struct Source : ui::CollectionViewDataSource {
        // The list is 228 high and a cell 76, so three cells fill a column and nine make three
        // columns.
        int numberOfItems(ui::CollectionView&, int) override { return 9; }
        std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& v, const ui::IndexPath& ip) override {
            return v.dequeueReusableCell("c", ip);
        }
    };
    auto source = std::make_shared<Source>();
    auto list = ui::View::make<ui::CollectionView>(gfx::Rect{0, 0, 375, 228}, layout);
    list->registerCell<ui::CollectionViewCell>("c");
    list->setDataSource(source);
    // The content width and the cells' places exist only after the layout has run, and the
    // snapping reads both.
    list->layoutIfNeeded();
    const double C = list->contentSize().width; // 24 + 3 × 327 + 2 × 8 + 24
    ASSERT_DOUBLE_EQ(C, 1045);
    // The visible area at an offset of 100. In the calls below, the next two numbers are the place
    // where the scroll would stop by itself and the offset at release, and the last one is the
    // speed.
    const gfx::Rect B{100, 0, 375, 228};
    // Slow: the column whose centre is nearest the middle, no offset.
    EXPECT_DOUBLE_EQ(snappedTargetX(*layout, B, 100, 100, C, 0.1), 24);
    // The middle of the list would be at 250 + 187.5 = 437.5. The second column's centre, 522.5,
    // is 85 away and the first one's, 187.5, is 250 away, so the second column wins and its own
    // start, 359, is returned.
    EXPECT_DOUBLE_EQ(snappedTargetX(*layout, {250, 0, 375, 228}, 250, 250, C, -0.2), 359);
    // Fast forwards: 24 before the first column beyond the offset.
    EXPECT_DOUBLE_EQ(snappedTargetX(*layout, {30, 0, 375, 228}, 300, 30, C, 2), 359 - 24);
    // Fast forwards at the end: exactly C − (w − 32).
    EXPECT_DOUBLE_EQ(snappedTargetX(*layout, {702, 0, 375, 228}, 900, 702, C, 2), C - (375 - 32));
    // Nothing beyond the offset: 24 before the end.
    EXPECT_DOUBLE_EQ(snappedTargetX(*layout, {700, 0, 375, 228}, 900, 700, C, 2), C - (375 - 32) - 24);
    // Fast backwards: never below 0.
    EXPECT_DOUBLE_EQ(snappedTargetX(*layout, B, 10, 100, C, -2), 0);
    // From 700 the column at 694 is the current one. A fast release backwards goes to the one
    // before it, at 359, again less 24.
    EXPECT_DOUBLE_EQ(snappedTargetX(*layout, {700, 0, 375, 228}, 690, 700, C, -2), 359 - 24);
}

TEST_F(HomeScreenTest, TheRevealSplitsAtTheMiddleAndSweepsBothWays) {
    // The screen profile belongs to the whole process, so it is put back at the end. Only EXPECT
    // checks stand in between; an ASSERT there could leave early and pass this profile on to later
    // tests.
    const auto saved = ui::Screen::main().profile();
    ui::Screen::main().setProfile(ui::DeviceProfile{{375, 812}, 1, {}});
    auto view = ui::View::make<BeforeAfterView>(gfx::Rect{0, 0, 343, 204});
    view->prepareView();
    view->viewPrepared = true;
    // The middle of 343 is 171.5, and the container starts one point before it, at 170.5, and
    // reaches to the right edge: 343 - 170.5 = 172.5.
    EXPECT_EQ(view->lineContainerView->frame(), (gfx::Rect{170.5, 0, 172.5, 204}));
    // The front picture lies inside the moving container, shifted left by as much as the container
    // is shifted right. It therefore stays still in the card while the container's edge uncovers
    // it.
    EXPECT_EQ(view->imgViewFront->frame(), (gfx::Rect{-170.5, 0, 343, 204}));
    auto screen = std::make_shared<ui::ViewController>();
    screen->view()->addSubview(view);
    // The view is put in a window first and its animation started afterwards.
    driver.show(screen);
    view->startRevealAnimation();
    auto container = [&] {
        // While an animation runs, the view's own frame holds the final values. The presentation
        // layer holds what is on screen now. Its position is the centre, so half the width is
        // taken off to get the left edge.
        auto state = view->lineContainerView->layer()->presentation();
        return gfx::Rect{state.position.x - state.bounds.width() / 2, 0, state.bounds.width(), state.bounds.height()};
    };
    driver.advance(1.25); // end of the first sweep: the whole after picture
    EXPECT_NEAR(container().minX(), 343, 0.5);
    EXPECT_NEAR(container().width(), 0, 0.5);
    driver.advance(2.25); // 3.5 s: the whole before picture
    // At this end the container starts 2 points left of the card and is 345 wide, so it covers all
    // 343 points.
    EXPECT_NEAR(container().minX(), -2, 0.5);
    EXPECT_NEAR(container().width(), 345, 0.5);
    driver.advance(1.5); // 5 s: back at the middle
    EXPECT_NEAR(container().minX(), 170.5, 0.5);
    // Coming back to the foreground starts the cycle over.
    driver.advance(0.75);
    // Posted at 5.75 seconds, in the middle of a sweep. Being at the far right exactly 1.25
    // seconds later shows that the time is counted from the notification and not from the first
    // start.
    core::NotificationCenter::defaultCenter().post(core::UIApplicationWillEnterForegroundNotification);
    driver.advance(1.25);
    EXPECT_NEAR(container().minX(), 343, 0.5);
    ui::Screen::main().setProfile(saved);
}

TEST_F(HomeScreenTest, TheRevealShowsPicturesLargerThanAnyJSONAnswer) {
    // Noise does not compress: a PNG of 1400 × 1100 takes about 4.6 MB, more
    // than the 4 MiB a JSON answer may have and well within a picture's limit.
    gfx::Bitmap noise(1400, 1100, gfx::PixelLayout::rgb8);
    // A fixed seed gives the same bytes on every run, so the size of the file doesn't vary. The
    // multiplication wraps around, which is well defined for unsigned numbers. The top eight bits
    // are used because the low bits of such a generator repeat quickly, and a PNG would pack them.
    std::uint32_t seed = 1;
    for (int y = 0; y < noise.height(); ++y)
        for (std::size_t i = 0; i < noise.rowBytes(); ++i)
            noise.row(y)[i] = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    auto png = gfx::encodePNG(gfx::Image(std::move(noise), 1));
    ASSERT_TRUE(png);
    // 4u << 20 is 4,194,304 bytes. This check keeps the test meaningful: a smaller file would pass
    // without touching the limit it is about.
    ASSERT_GT(png->size(), 4u << 20);
    devserver::Server server;
    // Every name under /feed/ gets the same picture, so the before and after pictures are both
    // large. The handler refers to png, which is declared before the server and so outlives it.
    server.route("GET", "/feed/*", [&](const devserver::Request&) {
        return devserver::Response::bytes(200, std::string(png->begin(), png->end()), "image/png");
    });

    // This is a copy and not a reference, so it still holds the old feed when it is put back at
    // the end.
    const auto saved = RemoteConfigHelper::shared().homeFeedData;
    PictoraFeedData feed;
    feed.baseUrl = server.url("/feed/");
    RemoteConfigHelper::shared().homeFeedData = feed;
    auto wide = section(FeedSectionType::wideCard, 1);
    (*wide.items)[0].sample = "after.png";
    (*wide.items)[0].sample_before = "before.png";
    auto cell = ui::View::make<FeedCollectionWideCell>(gfx::Rect{0, 0, 343, 260});
    // The cell is bound without a dashboard. It finds the pictures by joining the feed's base
    // address with the two sample names.
    bindWideCardSection(cell, wide, 0);
    EXPECT_TRUE(waitFor([&] { return !cell->beforeAfterView->isHidden(); }));
    // Both came whole, and were decoded no larger than the card shows them.
    for (const auto& view : {cell->beforeAfterView->imgViewFront, cell->beforeAfterView->imgViewBack}) {
        // The width has to be at least the card's 343 points, so nothing is blown up, and less
        // than the original 1400. The sides must keep their ratio of about 1.27, with some room
        // for rounding to whole pixels.
        EXPECT_GE(view->image().size().width, 343);
        EXPECT_LT(view->image().size().width, 1400);
        EXPECT_NEAR(view->image().size().width / view->image().size().height, 1400.0 / 1100, 0.02);
    }
    RemoteConfigHelper::shared().homeFeedData = saved;
}

// The feed starts 12 points under the navigation bar and, scrolled to its end,
// stops 12 points above the home indicator's room: no band of the safe area twice.
TEST_F(HomeScreenTest, TheFeedStartsUnderTheBarAndEndsAboveTheHomeIndicator) {
    // The program's window: key before the home loads, with a phone's safe area.
    driver.window()->setScreenSafeAreaInsets({47, 0, 34, 0});
    // The window takes its safe area and becomes key before the screen loads, so the first layout
    // already knows the insets.
    driver.window()->makeKeyAndVisible();
    auto home = showDashboard();
    auto list = home->collectionView;
    const auto window = driver.window()->bounds();
    const double safeBottom = driver.window()->safeAreaInsets().bottom;
    // The list gives its visible cells in no promised order. Sorted by their place in the window,
    // the first is the top one and the last the bottom one.
    auto cells = [&] {
        auto visible = list->visibleCells();
        std::ranges::sort(visible, [&](const auto& a, const auto& b) {
            return driver.frameInWindow(*a).minY() < driver.frameInWindow(*b).minY();
        });
        return visible;
    };
    // Taking the front of an empty list is undefined, so this stops the test first.
    ASSERT_FALSE(cells().empty());
    EXPECT_NEAR(driver.frameInWindow(*cells().front()).minY(),
                driver.frameInWindow(*navigation->navigationBar()).maxY() + 12, 0.5);

    const auto inset = list->adjustedContentInset();
    // The furthest offset is the content's height plus the bottom inset less the list's height.
    // With 2000, 46 and 800 that is 1246.
    list->setContentOffset({0, list->contentSize().height + inset.bottom - list->bounds().height()}, false);
    driver.settle();
    // The cells are asked for again after the scroll, as others are on screen now.
    ASSERT_FALSE(cells().empty());
    EXPECT_NEAR(driver.frameInWindow(*cells().back()).maxY(), window.maxY() - safeBottom - 12, 0.5);
}

TEST_F(HomeScreenTest, TheCrossPromotionGroupIsChosenOnceAndKept) {
    auto home = showDashboard();
    auto& keeper = GlobalKeeper::shared();
    // Clearing the stored group makes the next question choose one, as on a first run.
    keeper.setOmbreloCrossPromoGroup(std::nullopt);
    auto first = home->currentCrossPromo();
    ASSERT_TRUE(keeper.ombreloCrossPromoGroup());
    EXPECT_EQ(first.eventValue, *keeper.ombreloCrossPromoGroup());
    // The choice must also be in the stored defaults, or the next start of the application would
    // choose again.
    EXPECT_EQ(core::UserDefaults::standard().string("ombreloCrossPromoGroup"), first.eventValue);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(home->currentCrossPromo(), first);

    // A stored name that is not one of the known groups shows the makeup promotion, and the stored
    // text is left as it is.
    keeper.setOmbreloCrossPromoGroup("sparkles");
    EXPECT_EQ(home->currentCrossPromo(), CrossPromo(CrossPromoGroup::beautyMakeup));
    EXPECT_EQ(keeper.ombreloCrossPromoGroup(), std::optional<std::string>("sparkles"));
}

TEST_F(HomeScreenTest, ATappedEntryIsRoutedByItsLink) {
    auto home = showDashboard();
    std::vector<std::string> flows;
    // The handlers only write down which flow was started and with which id, so no flow opens. An
    // absent id is recorded as an empty text, which is why one case below expects just "trained:".
    DashboardVC::setEntryPoints({
        .startEditorFlow = [&](const QuorVestiroCore::VestiroDeeplink& l, auto) { flows.push_back("editor:" + l.id.value_or("")); },
        .startTrainedFlow = [&](const QuorVestiroCore::VestiroDeeplink& l, auto) { flows.push_back("trained:" + l.id.value_or("")); },
        .showHistory = nullptr,
    });
    auto& router = DeeplinkRouter::shared();
    auto& module = EventsModule::shared();

    // In homeSelected, nothing means that no event may be sent, and an empty set means an event
    // with neither a collection nor an item id. For the links with an inner part, the path
    // expected is the inner one when it is known. An inner "cartoon2d" still starts the trained
    // flow though it gives no path, and an inner link without a path starts nothing.
    struct Case {
        std::string link;
        std::optional<PictoraPath> path;
        std::optional<Parameters> homeSelected; // nothing: no event
        std::optional<std::string> flow;
    } cases[] = {
        {R"({})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"path": "bodyEditor"})", PictoraPath::bodyEditor, std::nullopt, std::nullopt},
        {R"({"path": "aiEffect", "vestiro": {"path": "aiEffect"}})", PictoraPath::aiEffect, std::nullopt, std::nullopt},
        {R"({"path": "vestiro", "vestiro": {"id": "x"}})", PictoraPath::vestiro, std::nullopt, std::nullopt},
        {R"({"path": "vestiro", "vestiro": {"path": "faceIllusion", "collection": "c", "id": "i1"}})",
         PictoraPath::faceIllusion, Parameters{{"collection", "c"}}, "editor:i1"},
        {R"({"path": "vestiro", "vestiro": {"path": "aiAvatar", "id": "i2"}})", PictoraPath::aiAvatar,
         Parameters{{"itemId", "i2"}}, "trained:i2"},
        {R"({"path": "vestiro", "vestiro": {"path": "cartoon2d"}})", std::nullopt, Parameters{}, "trained:"},
        {R"({"path": "faceStudio", "pictora": {"category": "colour", "subCategory": "tones"}})", PictoraPath::faceStudio,
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        flows.clear();
        // Events add up over all the cases, so each case compares with the count taken just before
        // its own tap.
        auto before = events("homeSelected").size();
        home->route(linked(c.link));
        EXPECT_EQ(module.path, c.path) << c.link;
        auto after = events("homeSelected");
        if (!c.homeSelected) {
            EXPECT_EQ(after.size(), before) << c.link;
        } else {
            // This has to be an ASSERT, as the last event is read right after it.
            ASSERT_EQ(after.size(), before + 1) << c.link;
            auto params = after.back().parameters;
            params.erase("path");
            // Only the presence of these two keys is compared. An illusion link with both a
            // collection and an id reports the collection and leaves the item id out.
            for (const auto& key : {"collection", "itemId"})
                EXPECT_EQ(params.count(key), c.homeSelected->count(key)) << c.link << " " << key;
            EXPECT_EQ(after.back().parameters.count("path"), c.path.has_value()) << c.link;
        }
        EXPECT_EQ(flows, c.flow ? std::vector{*c.flow} : std::vector<std::string>{}) << c.link;
        // These links leave nothing behind in the router and push no screen, so a later visit to
        // the album isn't steered by them. The face filter link without an item is one of them: it
        // takes an item to open the album.
        EXPECT_FALSE(router.isDeeplinkActive) << c.link;
        EXPECT_EQ(navigation->viewControllers().size(), 1u) << c.link;
    }

    // A face filter leaves its ids with the router and opens the album.
    home->route(linked(R"({"path": "faceStudio", "pictora": {"category": "colour", "subCategory": "tones", "item": "grey"}})"));
    EXPECT_TRUE(router.isDeeplinkActive);
    ASSERT_TRUE(router.deeplinkParamaters);
    EXPECT_EQ(router.deeplinkParamaters->filterId, "grey");
    EXPECT_EQ(router.deeplinkParamaters->subCategoryId, "tones");
    auto album = std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController());
    ASSERT_TRUE(album);
    EXPECT_FALSE(album->forReshape);
    // Unlike the table above, this compares the values as well as the keys.
    auto selected = events("homeSelected").back().parameters;
    EXPECT_EQ(selected.at("supCatId"), "colour");
    EXPECT_EQ(selected.at("filterId"), "grey");
    EXPECT_EQ(selected.at("path"), "faceStudio");

    // Reshaping ignores an item id and opens the album for the face tune screen.
    navigation->popToRootViewController(false);
    // The filter left by the previous link is taken out first, so the missing filter id below is
    // the doing of the new link.
    router.setFilterParameters(std::nullopt, 2);
    home->route(linked(R"({"path": "reShape", "pictora": {"category": "Nose", "subCategory": "Scale", "item": "x"}})"));
    ASSERT_TRUE(router.deeplinkParamaters);
    EXPECT_FALSE(router.deeplinkParamaters->filterId);
    EXPECT_EQ(router.deeplinkParamaters->superCategoryId, "Nose");
    album = std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController());
    ASSERT_TRUE(album);
    EXPECT_TRUE(album->forReshape);
    EXPECT_EQ(events("homeSelected").back().parameters.count("filterId"), 0u);
}

TEST_F(HomeScreenTest, ADecidedTrackingAnswerIsRecheckedAtEveryAppearanceWithoutAPrompt) {
    // The answer is in place before the screen appears, so the dashboard meets a question that is
    // already decided.
    ui::Permissions::shared().setStatus(ui::PermissionKind::tracking, ui::AuthorizationStatus::authorized);
    showDashboard();
    EXPECT_TRUE(events("attStatusCheck").empty()) << "asked a second after the appearance";
    // The check runs a second after the appearance, and 1.1 seconds takes the clock just past it.
    driver.advance(1.1);
    ASSERT_TRUE(waitFor([&] { return !events("attStatusCheck").empty(); }));
    const auto& properties = QuorAnalytics::AnalyticsManager::shared().externalUserProperties();
    ASSERT_TRUE(properties.count("attStatus"));
    // The user property holds the status as text, while the events module keeps it as the number
    // 3.
    EXPECT_EQ(properties.at("attStatus"), "3");
    EXPECT_EQ(EventsModule::shared().attStatus, 3);
    ASSERT_TRUE(GlobalKeeper::shared().attIdfa);
    EXPECT_NE(*GlobalKeeper::shared().attIdfa, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(events("attStatusCheck").size(), 1u);
    // Neither the question's own event nor an answer's may appear, because the stored answer was
    // read without asking.
    EXPECT_TRUE(events("attPermView").empty());
    EXPECT_TRUE(events("attPermAnswer").empty());
}

TEST_F(HomeScreenTest, TheTrackingQuestionShowsItsAnswersWholeAndARefusalIsNotAskedAgain) {
    auto question = [&] { return trackingQuestion(); };
    auto home = showDashboard();
    // Time moves on in steps of a tenth of a second until the question is there, so the test
    // doesn't depend on the exact delay.
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return question() != nullptr;
    }));
    // Half a second more lets the alert finish coming in, so that its frames are final when they
    // are measured.
    driver.advance(0.5);
    auto alert = question();
    EXPECT_TRUE(themedScreenshotsLookRight(driver, screenshotFolder() / "home-tracking-question.png"));
    // The view that holds the buttons is taken as the panel, and each button has to lie inside it.
    const gfx::Rect panel = driver.frameInWindow(*alert->buttonFor("Allow")->superview());
    for (const char* answer : {"Ask App Not to Track", "Allow"}) {
        auto button = alert->buttonFor(answer);
        ASSERT_TRUE(button) << answer;
        const auto& title = *button->titleLabel();
        // The title is measured with practically unlimited width, which gives its length on one
        // line. If it needs 150 points and the label has 140, the text would be cut and the check
        // fails. Half a point is left for rounding.
        EXPECT_LE(title.measure(1e6).width, title.bounds().width() + 0.5) << answer << " is cut short";
        EXPECT_TRUE(panel.contains(driver.frameInWindow(*button))) << answer;
    }
    ASSERT_TRUE(driver.tap(*alert->buttonFor("Ask App Not to Track")));
    // The answer's event travels through the queue, so the alert can be gone before the event is
    // there. The wait asks for both.
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return question() == nullptr && !events("attPermAnswer").empty();
    }));
    EXPECT_EQ(ui::Permissions::shared().status(ui::PermissionKind::tracking), ui::AuthorizationStatus::denied);

    // Back on the home screen later: the stored answer is read, nothing is asked.
    navigation->pushViewController(std::make_shared<ui::ViewController>(), false);
    navigation->popViewController(false);
    driver.settle();
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        // One status check belongs to each appearance, so two mean that the second one has run as
        // well.
        return events("attStatusCheck").size() == 2;
    }));
    // One more second gives a question that was wrongly asked again the time to come up.
    driver.advance(1.0);
    EXPECT_FALSE(question());
    EXPECT_EQ(events("attPermView").size(), 1u);
    EXPECT_EQ(events("attPermAnswer").size(), 1u);
}

TEST_F(HomeScreenTest, EscapeAnswersTheTrackingQuestionWithARefusal) {
    showDashboard();
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return trackingQuestion() != nullptr;
    }));
    driver.advance(0.5);
    // The key must reach the alert, so it is pressed only after the alert has finished coming in.
    ASSERT_TRUE(driver.pressKey(ui::KeyCode::escape));
    ASSERT_TRUE(waitFor([&] {
        driver.advance(0.1);
        return trackingQuestion() == nullptr && !events("attPermAnswer").empty();
    }));
    EXPECT_EQ(ui::Permissions::shared().status(ui::PermissionKind::tracking), ui::AuthorizationStatus::denied);
    // The result is compared as a JSON boolean, so the text "false" would not pass.
    EXPECT_EQ(events("attPermAnswer").back().parameters.at("result"), core::Json(false));
}

TEST_F(HomeScreenTest, TheHistoryButtonOpensTheHistoryAndClearsItsBadge) {
    // Set before the screen is made, so that the button starts with the dotted icon.
    GlobalKeeper::shared().shouldShowDotOnHistory = true;
    int opened = 0;
    // The handler only counts, so the history screen isn't needed. The empty handlers beside it
    // are for flows that this test does not start.
    DashboardVC::setEntryPoints({.startEditorFlow = nullptr, .startTrainedFlow = nullptr,
                                 .showHistory = [&](const std::shared_ptr<ui::ViewController>&) { ++opened; }});
    showDashboard();
    auto button = std::dynamic_pointer_cast<ui::Button>(driver.find("homeHistory"));
    ASSERT_TRUE(button);
    // The icons are compared together with their rendering mode. The original mode keeps the
    // picture's own colours, where a template would be filled with the tint.
    EXPECT_EQ(button->image(ui::ControlState::normal),
              ui::Image::named("vestiro_feedHistoryIconDot")->withRenderingMode(ui::ImageRenderingMode::alwaysOriginal));
    ASSERT_TRUE(driver.tap(*button));
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(GlobalKeeper::shared().shouldShowDotOnHistory);
    EXPECT_EQ(button->image(ui::ControlState::normal),
              ui::Image::named("vestiro_feedHistoryIcon")->withRenderingMode(ui::ImageRenderingMode::alwaysOriginal));
    // The settings button sits outermost.
    auto settings = driver.find("homeSettings");
    ASSERT_TRUE(settings);
    // The larger x puts the settings button to the right of the history button.
    EXPECT_GT(driver.frameInWindow(*settings).minX(), driver.frameInWindow(*button).minX());
}

TEST_F(HomeScreenTest, ARestrictedUserLosesTheFirstCrossPromotionSectionAtEachAppearance) {
    ASSERT_TRUE(QuorVestiroCore::VestiroSessionKeeper::shared().isRestricted()) << "a reviewer until told otherwise";
    auto home = showDashboard();
    // A reference and not a copy: when the feed is exchanged below, and when the dashboard takes a
    // section out of it, this name shows the new state.
    const auto& feed = RemoteConfigHelper::shared().homeFeedData;
    ASSERT_TRUE(feed && feed->sections);
    EXPECT_TRUE(std::ranges::none_of(*feed->sections, [](const auto& s) { return s.type == FeedSectionType::crossPromo; }));
    EXPECT_EQ(home->collectionView->numberOfSections(), static_cast<int>(feed->sections->size()));

    // Two promotions stand around a tool section. One appearance removes the first of them and
    // leaves the tools and the second, so a filter that took out all of them would fail.
    PictoraFeedData twice;
    twice.sections = std::vector{section(FeedSectionType::crossPromo, std::nullopt), section(FeedSectionType::appTools, 2),
                                 section(FeedSectionType::crossPromo, std::nullopt)};
    RemoteConfigHelper::shared().homeFeedData = twice;
    home->viewWillAppear(false);
    driver.settle();
    ASSERT_EQ(feed->sections->size(), 2u);
    EXPECT_EQ((*feed->sections)[0].type, FeedSectionType::appTools);
    EXPECT_EQ((*feed->sections)[1].type, FeedSectionType::crossPromo);
    EXPECT_EQ(home->collectionView->numberOfSections(), 2);
}

TEST_F(HomeScreenTest, TheToolGridShowsEveryTileAndAReusedTileForgetsItsTitle) {
    auto home = showDashboard();
    // Each title is also used as the localization id, so both sources of a tile's text carry the
    // same value and nothing else can supply a title.
    auto tools = [](std::vector<std::optional<std::string>> titles) {
        PictoraFeedSection tools = section(FeedSectionType::appTools, titles.size());
        for (std::size_t i = 0; i < titles.size(); ++i)
            (*tools.items)[i].title = (*tools.items)[i].localizationId = titles[i];
        PictoraFeedData feed;
        feed.sections = std::vector{tools};
        return feed;
    };
    // Exchanges the feed and lets the dashboard appear again, then returns the grid now on screen.
    // It may be the same cell as before, and the second half of the test is about that.
    auto show = [&](const PictoraFeedData& feed) {
        RemoteConfigHelper::shared().homeFeedData = feed;
        home->viewWillAppear(false);
        driver.settle();
        auto grid = driver.find<FeedFeaturedHCell>();
        EXPECT_TRUE(grid);
        return grid;
    };

    auto grid = show(tools({"Face Studio", "Reshape", "AI Effects", "Avatars", "Illusion"}));
    ASSERT_TRUE(grid);
    const gfx::Rect area = driver.frameInWindow(*grid);
    std::vector<std::string> shown;
    // Five tiles leave the last row part filled. Every tile must exist, be visible and lie inside
    // the section, so a section that is too low for its last row fails here.
    for (int row = 0; row < 5; ++row) {
        auto tile = std::dynamic_pointer_cast<FeaturedItemCell>(grid->collectionView->cellForItem({0, row}));
        ASSERT_TRUE(tile) << "tile " << row << " is laid out";
        ASSERT_TRUE(ui::testing::Driver::isVisible(*tile)) << row;
        const gfx::Rect frame = driver.frameInWindow(*tile);
        EXPECT_TRUE(area.contains(frame)) << "tile " << row << " lies within its section";
        shown.push_back(tile->lblTitle->text().value_or(""));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Face Studio", "Reshape", "AI Effects", "Avatars", "Illusion"}));

    // The same tiles bound again to entries without titles show none.
    grid = show(tools({std::nullopt, "", std::nullopt}));
    ASSERT_TRUE(grid);
    for (int row = 0; row < 3; ++row) {
        auto tile = std::dynamic_pointer_cast<FeaturedItemCell>(grid->collectionView->cellForItem({0, row}));
        ASSERT_TRUE(tile) << row;
        EXPECT_EQ(tile->lblTitle->text().value_or(""), "") << row;
    }
}

TEST_F(HomeScreenTest, ADragOfThePageFromTheCarouselsMarginMovesThePageAndTheCarouselKeepsItsRows) {
    // No tracking question comes up over the page meanwhile.
    ui::Permissions::shared().setStatus(ui::PermissionKind::tracking, ui::AuthorizationStatus::denied);
    auto home = showDashboard();
    PictoraFeedData feed;
    // Twelve items make four columns of three, enough to swipe sideways. The two wide cards below
    // make the page long enough to scroll.
    feed.sections = std::vector{section(FeedSectionType::appTools, 4), section(FeedSectionType::horizontal3Row, 12, "Trending"),
                                section(FeedSectionType::wideCard, 1), section(FeedSectionType::wideCard, 1)};
    for (auto& item : *(*feed.sections)[1].items)
        item.title = "Trend";
    RemoteConfigHelper::shared().homeFeedData = feed;
    home->viewWillAppear(false);
    driver.settle();
    auto carousel = driver.find<FeedHorizontal3RowCell>();
    ASSERT_TRUE(carousel);
    auto& rows = *carousel->collectionView;
    // Its rows sit in three lines at the top of the list, whatever has scrolled.
    auto expectRowsInPlace = [&](const char* when) {
        EXPECT_EQ(rows.contentOffset().y, 0) << when;
        // The distances from the top of the list are rounded and gathered in a set, so equal lines
        // count once. With cells 76 high, exactly 0, 76 and 152 may appear. A row that has slipped
        // adds a fourth value.
        std::set<long> lines;
        for (const auto& cell : rows.visibleCells()) {
            const gfx::Rect frame = driver.frameInWindow(*cell);
            lines.insert(std::lround(frame.minY() - driver.frameInWindow(rows).minY()));
        }
        EXPECT_EQ(lines, (std::set<long>{0, 76, 152})) << when;
        // Every row the list's layout puts in view is drawn there.
        auto shown = rows.collectionViewLayout()->layoutAttributesForElements(rows.bounds());
        ASSERT_TRUE(shown) << when;
        for (const auto& attributes : *shown) {
            auto cell = rows.cellForItem(attributes.indexPath);
            ASSERT_TRUE(cell) << when << ": item " << attributes.indexPath.item;
            EXPECT_TRUE(ui::testing::Driver::isVisible(*cell)) << when << ": item " << attributes.indexPath.item;
            EXPECT_EQ(cell->frame(), attributes.frame) << when << ": item " << attributes.indexPath.item;
        }
    };
    expectRowsInPlace("as shown");

    // Up the page from the list's left margin: the page moves, the list does not.
    const gfx::Rect list = driver.frameInWindow(rows);
    const double pageBefore = home->collectionView->contentOffset().y;
    // The finger starts 8 points from the left edge and goes 120 points up and only 6 sideways, so
    // the drag is plainly meant for the page.
    driver.drag({8, list.maxY() - 10}, {14, list.maxY() - 130}, 0.4, 12);
    driver.advance(1.0);
    // Less than the 120 points of the drag is asked for, since part of it is used up before
    // scrolling begins.
    EXPECT_GT(home->collectionView->contentOffset().y, pageBefore + 40);
    EXPECT_EQ(rows.contentOffset().x, 0);
    expectRowsInPlace("after the page's drag");

    // A sideways swipe then moves the list by columns and keeps its rows.
    const gfx::Rect moved = driver.frameInWindow(rows);
    // The swipe is slightly slanted, 6 points down on its way. The list must still move sideways
    // only, which the check of the rows confirms.
    driver.drag({moved.maxX() - 20, moved.midY()}, {moved.minX() + 40, moved.midY() + 6}, 0.3, 10);
    driver.advance(1.5);
    EXPECT_GT(rows.contentOffset().x, 100);
    expectRowsInPlace("after a sideways swipe");
}

TEST_F(HomeScreenTest, ALinkPendingAtTheStartOpensTheAlbumOnce) {
    auto& router = DeeplinkRouter::shared();
    // The link waits in the router before the screen is created, as after a start from a link.
    router.isDeeplinkActive = true;
    router.from = "campaign";
    router.id = "42";
    showDashboard();
    ASSERT_TRUE(waitFor([&] { return std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController()) != nullptr; }));
    EXPECT_TRUE(router.didDeeplinkFlowStarted);
    auto started = events("deeplinkStart");
    // Exactly one start event: the link must not be taken a second time when the dashboard appears
    // or settles.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].parameters.at("from"), "campaign");
    EXPECT_EQ(started[0].parameters.at("id"), "42");
}

TEST_F(HomeScreenTest, AnImageSharedAfterAStartLinkStillOpensTheEditor) {
    // No tracking prompt comes over the album.
    ui::Permissions::shared().setStatus(ui::PermissionKind::tracking, ui::AuthorizationStatus::authorized);
    // The start link takes its place over an image found with it.
    auto& router = DeeplinkRouter::shared();
    router.isDeeplinkActive = true;
    router.sharedImage = gfx::Image(gfx::Bitmap(300, 400, gfx::PixelLayout::bgra8Premultiplied));
    router.isShareImageActive = true;
    // Setting the value is the signal that a shared picture is ready. The picture and its flag are
    // put in place before it, as whoever is told reads them.
    router.didSharedImageDone.set(true);
    showDashboard();
    ASSERT_TRUE(waitFor([&] { return std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController()) != nullptr; }));
    // A second passes so that the picture would have had time to open the editor over the album.
    driver.advance(1);
    EXPECT_FALSE(router.didShareImageFlowStarted);
    ASSERT_TRUE(std::dynamic_pointer_cast<AlbumVC>(navigation->topViewController()));

    // An image shared later opens the editor.
    router.didSharedImageDone.set(true);
    ASSERT_TRUE(waitFor([&] { return std::dynamic_pointer_cast<EditorVC>(navigation->topViewController()) != nullptr; }));
    EXPECT_TRUE(router.didShareImageFlowStarted);
    // Home and the editor make two. With the album still in between there would be three.
    EXPECT_EQ(navigation->viewControllers().size(), 2u) << "the album gave way to the editor";
}

TEST_F(HomeScreenTest, AnImageSharedWhileRunningOpensTheEditorWithItDownscaledAndUpright) {
    showDashboard();
    auto& router = DeeplinkRouter::shared();
    gfx::Bitmap pixels(2400, 3200, gfx::PixelLayout::bgra8Premultiplied);
    // The pixels are 2400 by 3200, but the orientation turns them a quarter, so the picture is
    // seen as 3200 by 2400.
    router.sharedImage = gfx::Image(std::move(pixels), 1, gfx::Orientation::right);
    router.isShareImageActive = true;
    router.didSharedImageDone.set(true);
    std::shared_ptr<EditorVC> editor;
    ASSERT_TRUE(waitFor([&] { return (editor = std::dynamic_pointer_cast<EditorVC>(navigation->topViewController())) != nullptr; }));
    EXPECT_TRUE(router.didShareImageFlowStarted);
    const auto& source = editor->viewModel()->sourceImage;
    EXPECT_EQ(source.orientation(), gfx::Orientation::up);
    // The shorter side goes from 2400 to 1600, a factor of two thirds, and the longer from 3200 to
    // about 2133. Taking the smaller of width and height keeps the check independent of the turn.
    EXPECT_EQ(std::min(source.pixelWidth(), source.pixelHeight()), 1600);
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
}
