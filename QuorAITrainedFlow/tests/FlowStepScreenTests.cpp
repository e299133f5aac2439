// The flow's step screens driven as a person would: the kept-profile sheet
// with its picture and two cards, the gender tiles and the skin grid with
// their step lines, what each writes into the job and where continue leads.

#include "FlowScreenFixture.hpp"

#include "QuorAITrainedFlow/flow/FlowScreenParts.hpp"
#include "QuorAITrainedFlow/profile/AIProfileSelectionVC.hpp"
#include "QuorAITrainedFlow/selection/SelectGenderVC.hpp"
#include "QuorAITrainedFlow/selection/SelectSkinVC.hpp"

#include "QuorVestiroCore/Views/VestiroQuorButton.hpp"

#include "core/Date.hpp"
#include "gfx/Codec.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"

#include <set>
#include "ui/testing/ScreenshotAssertions.hpp"

using namespace flowtest;
using namespace QuorAITrainedFlow;
using QuorVestiroCore::VestiroEventsKeeper;
using P = QuorVestiroCore::VestiroPathType;

namespace {

// Walks the profile sheet, the gender step and the skin step by tapping their views, then checks
// the screen itself, the job in FaceSwapKeeper and what VestiroEventsKeeper lists and logs. Each
// test class has an open() that sets the feature and shows its screen over a fresh home, the sheet
// through the router and the other two through pushed(). The driver's clock is advanced after a
// tap so that transitions and redraws are done before anything is read. Events reach the analytics
// later, so their checks go through eventsAfterFlush(), which logs a marker event and waits for it
// to arrive.
std::vector<std::string> strings(const std::optional<std::vector<std::string>>& list) { return list.value_or(std::vector<std::string>{}); }

// Takes the result of a weak pointer's lock() as it is: a view that is gone gives false instead of
// a crash. The clock moves on even after a failed tap.
bool tapView(ui::testing::Driver& driver, const std::shared_ptr<ui::View>& view) {
    const bool tapped = view && driver.tap(*view);
    driver.advance(1);
    return tapped;
}

// The name has to be one that flowImage finds, since its result is dereferenced straight away.
ui::Image asset(const char* name) { return *flowImage(name); }

// ---------------------------------------------------------------- profile sheet

class ProfileSheetTest : public FlowScreenTest {
protected:
    // A kept profile whose picture the fixture's server holds, offered from home.
    std::shared_ptr<AIProfileSelectionVC> open(std::optional<std::string> profileUrl) {
        VestiroAIProfile profile;
        profile.gender = "male";
        profile.skin = "caucasian skin";
        profile.modelId = "model-42";
        profile.profileUrl = std::move(profileUrl);
        // Dated now, so the profile is well within the age at which the entry object would drop
        // it.
        profile.creationDate = core::Date::now().timeIntervalSince1970();
        AITrainedFlowKeeper::shared().setVestiroAIProfile(profile);
        showHome();
        setPath(P::aiAvatar);
        // Going through the router, not building the sheet by hand, gives it the presentation
        // style and the calling screen it has in use.
        FaceSwapKeeper::shared().routeToNextScreen(home, AvatarFlowStep::start, false);
        driver.advance(1);
        auto sheet = std::dynamic_pointer_cast<AIProfileSelectionVC>(presented(nav));
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one. Callers therefore check the pointer themselves before relying
        // on it.
        EXPECT_TRUE(sheet);
        return sheet;
    }
    std::string servePicture() {
        gfx::Bitmap bitmap(64, 48, gfx::PixelLayout::bgra8Premultiplied);
        {
            // The canvas has its own block so that it is finished with the bitmap before the
            // bitmap is moved into the image below.
            gfx::Canvas canvas(bitmap);
            canvas.setFillColor(gfx::Color::hex(0xD08A5C));
            canvas.fillRect({0, 0, 64, 48});
        }
        auto png = gfx::encodePNG(gfx::Image(std::move(bitmap)));
        EXPECT_TRUE(png);
        server_->serveStatic("/profiles/p1.png", std::string(png->begin(), png->end()), "image/png");
        return server_->url("/profiles/p1.png");
    }
    // Compares the images themselves, so the view must show exactly the named art. A view that is
    // gone counts as not showing it.
    static bool shows(const std::weak_ptr<ui::ImageView>& view, const char* name) {
        auto v = view.lock();
        return v && v->image() == asset(name);
    }
    // The load is asynchronous, so this runs the clock until the view holds an image of 64 by 48,
    // the size servePicture() draws. The result is false if that does not happen in the time
    // allowed.
    bool pictureArrived(const std::shared_ptr<AIProfileSelectionVC>& sheet) {
        return driver.time().runUntil([&] {
            auto v = sheet->imgCurrentProfile.lock();
            return v && v->image().size() == gfx::Size{64, 48};
        });
    }
};

} // namespace

TEST_F(ProfileSheetTest, OpensWithTheCurrentProfileChosenAndItsPictureLoaded) {
    auto sheet = open(servePicture());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->modalPresentationStyle, ui::ModalPresentationStyle::popover);
    // Exactly one open event, counted after the flush so that a second one still on its way would
    // be seen too.
    EXPECT_EQ(eventsAfterFlush("aiProfileOpen").size(), 1u);
    EXPECT_FALSE(sheet->isNewSelected);
    EXPECT_TRUE(shows(sheet->imgCurrentSelection, "vestiro_styleSelectedIcon"));
    EXPECT_TRUE(shows(sheet->imgNewSelection, "vestiro_styleUnselectedIcon"));
    EXPECT_TRUE(shows(sheet->imgNewProfile, "vestiroProfileIcon"));
    EXPECT_TRUE(sheet->lblBottomDesc.lock()->isHidden());
    // The picture has to be in place before the screenshot, or the result would depend on how fast
    // it loaded.
    ASSERT_TRUE(pictureArrived(sheet));
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-profile-choice.png")));

    // The marks follow the last tap; each tap loads the picture again.
    server_->clearRequests();
    ASSERT_TRUE(tapView(driver, sheet->btnNewProfile.lock()));
    EXPECT_TRUE(sheet->isNewSelected);
    EXPECT_TRUE(shows(sheet->imgNewSelection, "vestiro_styleSelectedIcon"));
    EXPECT_TRUE(shows(sheet->imgCurrentSelection, "vestiro_styleUnselectedIcon"));
    EXPECT_TRUE(visible(sheet->lblBottomDesc));
    ASSERT_TRUE(pictureArrived(sheet));
    ASSERT_TRUE(tapView(driver, sheet->btnCurrentProfile.lock()));
    EXPECT_FALSE(sheet->isNewSelected);
    EXPECT_TRUE(shows(sheet->imgCurrentSelection, "vestiro_styleSelectedIcon"));
    EXPECT_TRUE(shows(sheet->imgNewSelection, "vestiro_styleUnselectedIcon"));
    EXPECT_FALSE(visible(sheet->lblBottomDesc));
    EXPECT_TRUE(pictureArrived(sheet));
}

// No address and text that is not an address come to the same thing: the icon set at the start
// stays.
TEST_F(ProfileSheetTest, AProfileWithoutAPictureAddressKeepsTheIcon) {
    for (std::optional<std::string> url : {std::optional<std::string>{}, std::optional<std::string>{"not a url"}}) {
        auto sheet = open(url);
        ASSERT_TRUE(sheet);
        // Leaves time in which a load, had one been started, could have replaced the icon.
        driver.advance(2);
        EXPECT_TRUE(shows(sheet->imgCurrentProfile, "vestiroProfileIcon"));
        driver.window()->setRootViewController(nullptr);
        driver.runUntilIdle();
    }
}

TEST_F(ProfileSheetTest, ANewProfileClearsTheModelAndGoesToTheGenderStep) {
    auto sheet = open(std::nullopt);
    auto& keeper = FaceSwapKeeper::shared();
    // Put in by hand so that there is a model to clear; the check below would otherwise prove
    // nothing.
    keeper.modelId = "model-42";
    ASSERT_TRUE(tapView(driver, sheet->btnNewProfile.lock()));
    ASSERT_TRUE(tapView(driver, sheet->btnContinue.lock()));
    const auto chosen = eventsAfterFlush("aiProfileSelected");
    ASSERT_EQ(chosen.size(), 1u);
    // The event carries the choice as a true or false value, and the new profile is the true one.
    EXPECT_EQ(chosen[0]["isNew"], true);
    EXPECT_FALSE(keeper.modelId);
    // Nothing from the kept profile gets into the job on this way; the gender step adds the person
    // later.
    EXPECT_TRUE(keeper.people.empty());
    EXPECT_EQ(topName(), "SelectGenderVC");
    EXPECT_FALSE(presented(nav));
}

// Continue looks at the feature at the moment of the tap, not when the sheet opened. That is why
// the same sheet first does nothing but log and then, once the path is aiAvatar again, goes on.
TEST_F(ProfileSheetTest, TheCurrentProfileGoesToTheCreatingScreenWithItsPersonOnlyInAnAvatarFlow) {
    auto sheet = open(std::nullopt);
    // Another feature: only the event, the sheet stays.
    setPath(P::flux);
    ASSERT_TRUE(tapView(driver, sheet->btnContinue.lock()));
    EXPECT_EQ(presented(nav), sheet);
    EXPECT_EQ(top(), home);

    setPath(P::aiAvatar);
    ASSERT_TRUE(tapView(driver, sheet->btnContinue.lock()));
    const auto chosen = eventsAfterFlush("aiProfileSelected");
    // The tap made under flux logged its event as well, so the one belonging to this tap is the
    // second.
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[1]["isNew"], false);
    EXPECT_EQ(topName(), "UploadPhotoVC");
    EXPECT_FALSE(presented(nav));
    auto& keeper = FaceSwapKeeper::shared();
    ASSERT_EQ(keeper.people.size(), 1u);
    EXPECT_EQ(keeper.people[0]->gender, "male");
    EXPECT_EQ(keeper.people[0]->skin, "caucasian skin");
    EXPECT_EQ(keeper.modelId, "model-42");
}

// The sheet is opened anew for each way, and closing it must leave home on top with nothing
// pushed.
TEST_F(ProfileSheetTest, TheNotchTheCloseButtonAndEscapeCloseTheSheet) {
    for (int way = 0; way < 3; ++way) {
        auto sheet = open(std::nullopt);
        ASSERT_TRUE(sheet);
        if (way == 0)
            ASSERT_TRUE(tapView(driver, sheet->viewNotch.lock()));
        else if (way == 1)
            ASSERT_TRUE(tapView(driver, sheet->btnClose.lock()));
        else
            ASSERT_TRUE(driver.pressKey(ui::KeyCode::escape));
        // pressKey, unlike tapView, does not move the clock, so the escape round needs this for
        // the sheet to finish closing.
        driver.advance(1);
        EXPECT_FALSE(presented(nav)) << way;
        EXPECT_EQ(top(), home) << way;
    }
}

// ---------------------------------------------------------------- gender

namespace {

class GenderStepTest : public FlowScreenTest {
protected:
    // The feature is set before the screen is made, so it is in place whenever the screen first
    // reads it.
    std::shared_ptr<SelectGenderVC> open(std::optional<P> path) {
        setPath(path);
        return pushed<SelectGenderVC>("SelectGenderVC");
    }
    // A chosen tile has both marks, the main colour at 0.26 behind it and the same colour in full
    // on its border. One without the other does not count.
    static bool looksSelected(const std::weak_ptr<ui::View>& tile) {
        auto v = tile.lock();
        return v && v->backgroundColor() == flowColor("VestiroMainColor", 0.26) &&
               v->layer()->borderColor() == flowColor("VestiroMainColor");
    }
};

} // namespace

// The number of visible lines equals the total in the text: "of 2" shows two, "of 3" adds the
// third and "of 4" the fourth. The features with two steps are those that go from gender straight
// to the photo import, passing over the skin step.
TEST_F(GenderStepTest, TheStepLineAndTheNextScreenFollowTheFeature) {
    struct Case {
        std::optional<P> path;
        std::string text;
        bool segment3, segment4;
        std::string next;
    };
    const std::vector<Case> cases{
        {std::nullopt, "Step 1 of 3", true, false, "SelectSkinVC"},
        {P::aiAvatar, "Step 1 of 2", false, false, "ImportPhotoVC"},
        {P::flux, "Step 1 of 2", false, false, "ImportPhotoVC"},
        {P::animateDiff, "Step 1 of 4", true, true, "SelectSkinVC"},
        {P::faceSwapRoop, "Step 1 of 3", true, false, "SelectSkinVC"},
    };
    for (const auto& c : cases) {
        auto screen = open(c.path);
        EXPECT_EQ(textOf(screen->lblTitle), c.text);
        EXPECT_TRUE(visible(screen->viewStepLine1) && visible(screen->viewStepLine2));
        EXPECT_EQ(visible(screen->viewStepLine3), c.segment3) << c.text;
        EXPECT_EQ(visible(screen->viewStepLine4), c.segment4) << c.text;
        EXPECT_TRUE(nav->isNavigationBarHidden());
        // Continue waits for a pick.
        EXPECT_FALSE(screen->btnContinue.lock()->isEnabled());
        ASSERT_TRUE(driver.tap("btnFemale"));
        driver.advance(1);
        ASSERT_TRUE(tapView(driver, screen->btnContinue.lock()));
        EXPECT_EQ(topName(), c.next);
    }
}

TEST_F(GenderStepTest, PicksWriteTheFirstPersonOnceAndSwitchTheTiles) {
    auto screen = open(P::aiMix);
    auto& keeper = FaceSwapKeeper::shared();
    ASSERT_TRUE(driver.tap("btnFemale"));
    driver.advance(1);
    ASSERT_EQ(keeper.people.size(), 1u);
    // Keeping the pointer lets the later checks show that another pick changes this same person
    // instead of putting a new one in its place.
    auto first = keeper.people[0];
    EXPECT_EQ(first->gender, "female");
    EXPECT_TRUE(looksSelected(screen->viewFemale));
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-gender.png")));

    // The same tile again changes nothing.
    first->gender = "edited";
    ASSERT_TRUE(driver.tap("btnFemale"));
    driver.advance(1);
    EXPECT_EQ(first->gender, "edited");

    ASSERT_TRUE(driver.tap("btnMale"));
    driver.advance(1);
    ASSERT_EQ(keeper.people.size(), 1u);
    EXPECT_EQ(first->gender, "male");
    // The analytics list is brought up to date with the pick, holding the new gender in place of
    // the old and not after it.
    EXPECT_EQ(strings(VestiroEventsKeeper::shared().genders.get()), std::vector<std::string>{"male"});
    EXPECT_FALSE(looksSelected(screen->viewFemale));
    EXPECT_TRUE(looksSelected(screen->viewMale));
    auto next = screen->btnContinue.lock();
    EXPECT_TRUE(next->isEnabled());
    EXPECT_EQ(next->backgroundColor(), flowColor("VestiroMainColor"));
}

// Only the gender of the first person is written. Their skin survives, as does everything about
// the second person.
TEST_F(GenderStepTest, ComingBackOverwritesTheFirstPersonAndLeavesASecondAlone) {
    auto& keeper = FaceSwapKeeper::shared();
    keeper.people = {std::make_shared<FaceSwapPerson>("female", "black skin", std::nullopt, std::nullopt,
                                                      std::map<std::string, gfx::Size>{}),
                     std::make_shared<FaceSwapPerson>("female", std::nullopt, std::nullopt, std::nullopt,
                                                      std::map<std::string, gfx::Size>{})};
    auto screen = open(P::faceSwapRoop);
    ASSERT_TRUE(driver.tap("btnMale"));
    driver.advance(1);
    ASSERT_EQ(keeper.people.size(), 2u);
    EXPECT_EQ(keeper.people[0]->gender, "male");
    EXPECT_EQ(keeper.people[1]->gender, "female");
    EXPECT_EQ(strings(VestiroEventsKeeper::shared().genders.get()), (std::vector<std::string>{"male", "female"}));
    // The lists keep one entry per person, in order, so a person without a skin appears as empty
    // text and the positions still match the genders.
    EXPECT_EQ(strings(VestiroEventsKeeper::shared().skins.get()), (std::vector<std::string>{"black skin", ""}));

    ASSERT_TRUE(tapView(driver, screen->btnBack.lock()));
    EXPECT_EQ(top(), home);
}

// ---------------------------------------------------------------- skin

namespace {

// The skin screen, noting which tiles it is asked to draw.
class WatchedSkinVC : public SelectSkinVC {
public:
    // Item numbers in the order they were asked for, repeats included, until pick() clears them.
    std::vector<int> drawn;
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& collectionView,
                                                        const ui::IndexPath& indexPath) override {
        drawn.push_back(indexPath.item);
        return SelectSkinVC::cellForItem(collectionView, indexPath);
    }
};

class SkinStepTest : public FlowScreenTest {
protected:
    std::shared_ptr<WatchedSkinVC> open(std::optional<P> path) {
        // Replaces the scene before the screen is made, so that pushed() gets the watching class.
        // The fixture's destructor registers the module's scenes again.
        ui::Storyboard::registerScene("Avatar", "SelectSkinVC", [] { return std::make_shared<WatchedSkinVC>(); });
        setPath(path);
        auto screen = pushed<WatchedSkinVC>("SelectSkinVC");
        // As the gender step before it leaves the bar.
        nav->setNavigationBarHidden(true, false);
        driver.advance(1);
        return screen;
    }
    // Asks the grid for a cell it already has, which does not add to the drawn list. The redraw
    // checks need that, because pick() looks up its tile after clearing the list.
    std::shared_ptr<SelectSkinCell> tile(const std::shared_ptr<SelectSkinVC>& screen, int item) {
        return std::dynamic_pointer_cast<SelectSkinCell>(
            screen->skinCollection.lock()->cellForItem(ui::IndexPath::forItem(item, 0)));
    }
    // Clearing first leaves only the redraws of this one tap in the list. A failed ASSERT here
    // ends the helper but not the test that called it.
    void pick(const std::shared_ptr<WatchedSkinVC>& screen, int item) {
        screen->drawn.clear();
        ASSERT_TRUE(tapView(driver, tile(screen, item)));
    }
};

} // namespace

// Two tiles share a row: 375 less a margin of 24 on each side is 327, and two tiles of 157.5 take
// 315 of it, leaving 12 between them. The picture names count from 1 while items count from 0, so
// item 0 shows vestiro_skinType1.
TEST_F(SkinStepTest, FourTilesInOrderWithTheirPicturesAndTheSizesOfA375PointScreen) {
    auto screen = open(P::faceSwapRoop);
    auto grid = screen->skinCollection.lock();
    ASSERT_EQ(grid->numberOfItems(0), 4);
    EXPECT_EQ(screen->skinColors,
              (std::vector<std::string>{"porcelain skin", "caucasian skin", "moderate brown skin", "black skin"}));
    for (int i = 0; i < 4; ++i) {
        auto cell = tile(screen, i);
        ASSERT_TRUE(cell) << i;
        EXPECT_EQ(cell->frame().size, (gfx::Size{157.5, 157.5}));
        EXPECT_EQ(cell->imgView.lock()->image(), asset(("vestiro_skinType" + std::to_string(i + 1)).c_str()));
    }
    EXPECT_DOUBLE_EQ(tile(screen, 0)->frame().minX(), 24);
    EXPECT_DOUBLE_EQ(tile(screen, 1)->frame().maxX(), 375 - 24);
}

// A first pick redraws one tile, the same pick again redraws none, and moving the pick redraws the
// old and the new tile.
TEST_F(SkinStepTest, APickRedrawsOnlyTheTilesItChanges) {
    auto screen = open(P::aiMix);
    EXPECT_FALSE(screen->btnContinue.lock()->isEnabled());
    pick(screen, 2);
    EXPECT_EQ(screen->drawn, std::vector<int>{2});
    EXPECT_EQ(screen->selectedIndex, 2);
    EXPECT_TRUE(screen->btnContinue.lock()->isEnabled());
    EXPECT_EQ(tile(screen, 2)->layer()->borderColor(), flowColor("VestiroMainColor"));
    EXPECT_TRUE(ui::testing::screenshotsLookRight(driver, screenshotPath("avatar-skin.png")));

    pick(screen, 2);
    EXPECT_TRUE(screen->drawn.empty());
    pick(screen, 0);
    // Compared as sets, because the order in which the two tiles are redrawn does not matter.
    EXPECT_EQ(std::set<int>(screen->drawn.begin(), screen->drawn.end()), (std::set<int>{0, 2}));
    EXPECT_EQ(tile(screen, 2)->backgroundColor(), flowColor("VestiroDisabledBgColor"));
    EXPECT_EQ(tile(screen, 0)->backgroundColor(), flowColor("VestiroMainColor", 0.26));
}

TEST_F(SkinStepTest, TheStepLineShowsTheSecondStepOfTheFeature) {
    struct Case {
        std::optional<P> path;
        std::string text;
        bool segment4;
    };
    for (const auto& c : std::vector<Case>{{P::animateDiff, "Step 2 of 4", true},
                                           {P::faceSwapRoop, "Step 2 of 3", false},
                                           {P::aiMix, "Step 2 of 3", false},
                                           {P::aiMixVideo, "Step 2 of 3", false},
                                           {std::nullopt, "Step 2 of 3", false}}) {
        auto screen = open(c.path);
        EXPECT_EQ(textOf(screen->lblTitle), c.text);
        // The third line shows in every row here, since no feature in the table has fewer than
        // three steps; only animateDiff adds the fourth.
        EXPECT_TRUE(visible(screen->viewStepLine3));
        EXPECT_EQ(visible(screen->viewStepLine4), c.segment4);
    }
    // Asked of the function directly, because the avatar flow goes from gender to the photo import
    // and does not pass through this screen.
    EXPECT_EQ(skinStepLine(P::aiAvatar).text, "Step 1 of 2");
}

TEST_F(SkinStepTest, ContinueStoresTheSkinLogsItAndOpensTheSelfieImport) {
    // With nobody in the job nothing is stored, but the pick is still logged.
    auto screen = open(P::aiMixVideo);
    // Item 3 is the fourth entry of skinColors, "black skin", which is the text the event must
    // carry.
    pick(screen, 3);
    ASSERT_TRUE(tapView(driver, screen->btnContinue.lock()));
    EXPECT_EQ(topName(), "ImportPhotoVC");
    EXPECT_TRUE(FaceSwapKeeper::shared().people.empty());
    // The keeper reads the skins list when it builds an event, so the next pick must wait for this one.
    const auto first = eventsAfterFlush("skinSelected");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["skin"], "black skin");

    auto& keeper = FaceSwapKeeper::shared();
    keeper.people = {std::make_shared<FaceSwapPerson>("female", std::nullopt, std::nullopt, std::nullopt,
                                                      std::map<std::string, gfx::Size>{})};
    // A second screen over a new home, so the pick starts from nothing chosen while the job now
    // holds a person to write to.
    screen = open(P::aiMixVideo);
    pick(screen, 1);
    ASSERT_TRUE(tapView(driver, screen->btnContinue.lock()));
    EXPECT_EQ(keeper.people[0]->skin, "caucasian skin");
    EXPECT_EQ(strings(VestiroEventsKeeper::shared().skins.get()), std::vector<std::string>{"caucasian skin"});
    const auto logged = eventsAfterFlush("skinSelected");
    // The analytics still holds the first event, so the total is two and the new one comes second.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1]["skin"], "caucasian skin");
}
