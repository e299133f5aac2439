/*
 * Checks what screens, buttons and collection cells inherit from their base classes, using small
 * subclasses that add just enough to be observed. A screen's view model reports states through a
 * weak link back to the screen, and ProfileVC writes down those it receives. Most screen tests put
 * a screen or a navigation stack up through the driver, then let it settle or advance before
 * looking, because pushes, presentations and taps take effect only once queued work and animations
 * have run.
 */
#include "ScreenSupport.hpp"

#include "Pictora/Shell/Base/BaseButton.hpp"
#include "Pictora/Shell/Base/BaseCollectionCell.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"
#include "Pictora/Shell/Base/ExitAlertDialog.hpp"
#include "Pictora/Shell/Base/UXCamScreen.hpp"
#include "Pictora/Shell/Launch/LaunchVC.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/ImageView.hpp"

using namespace Pictora;
using screentest::ScreenTest;

namespace {

// Carries one number, so a test can tell which report arrived.
struct Shown : ViewState {
    int value = 0;
    explicit Shown(int v) : value(v) {}
};

class CountingVM : public BaseViewModel {
public:
    void show(int value) const { report(Shown(value)); }
};

class ProfileVC : public BaseVC<CountingVM> {
public:
    std::vector<int> states;
    void stateChanged(const ViewState& state) override {
        // The callback gets the base type, so the cast picks out this test's own state and lets
        // others pass unrecorded.
        if (auto* shown = dynamic_cast<const Shown*>(&state))
            states.push_back(shown->value);
    }
};

class HidingVC : public BaseVC<CountingVM> {
public:
    bool hidesNavigationBar() const override { return true; }
};

// Screens whose class names the base treats by name.
class FeedAlbumVC : public BaseVC<CountingVM> {};
// Its name says nothing of LaunchVC; only its base class does, which is what the tagging test
// looks at.
class SplashVariantVC : public LaunchVC {};

// Stands in for the editor's confirmation dialog.
class ExitAlertVC : public ui::ViewController, public ExitAlertDialog {};

class BaseScreenTest : public ScreenTest {
protected:
    std::shared_ptr<ui::NavigationController> showStack(std::vector<std::shared_ptr<ui::ViewController>> screens) {
        auto navigation = std::make_shared<ui::NavigationController>();
        // The whole stack is in place before the driver shows it, so the screens appear in their
        // final positions.
        navigation->setViewControllers(std::move(screens), false);
        driver.show(navigation);
        return navigation;
    }
};

} // namespace

TEST_F(BaseScreenTest, OnlyAScreenAboveTheRootGetsTheBackButtonAndLosesSwipeBack) {
    auto root = makeScreen<ProfileVC>();
    auto navigation = showStack({root});
    EXPECT_EQ(root->backButton, nullptr);
    EXPECT_TRUE(root->navigationItem()->leftBarButtonItems().empty());
    // Swiping back stays enabled while the root is alone and is switched off once a second screen
    // brings its own arrow.
    EXPECT_TRUE(navigation->interactivePopGestureRecognizer()->isEnabled());
    EXPECT_EQ(root->navigationItem()->backButtonTitle, std::optional<std::string>(""));

    auto second = makeScreen<ProfileVC>();
    navigation->pushViewController(second, false);
    driver.settle();
    ASSERT_EQ(second->navigationItem()->leftBarButtonItems().size(), 1u);
    EXPECT_EQ(second->navigationItem()->leftBarButtonItem(), second->backButton);
    EXPECT_FALSE(navigation->interactivePopGestureRecognizer()->isEnabled());

    // The arrow sits at the leading edge of a 29 × 34 box.
    auto box = second->backButton->customView;
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->subviews().size(), 1u);
    auto arrow = std::dynamic_pointer_cast<ui::ImageView>(box->subviews().front());
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(box->bounds().size, (gfx::Size{29, 34}));
    // The 24-point arrow is centred in height, (34 − 24) / 2 = 5, and sits at x = 0, which leaves
    // the spare 29 − 24 = 5 points of width on the trailing side.
    EXPECT_EQ(arrow->frame(), (gfx::Rect{{0, 5}, {24, 24}}));
    // A template image takes the view's tint, so the arrow follows the theme; flipping turns it
    // round in right-to-left layouts.
    EXPECT_TRUE(arrow->image().isTemplate());
    EXPECT_TRUE(arrow->image().flipsForRightToLeftLayoutDirection());
    EXPECT_EQ(arrow->tintColor(), palette(ThemePalette::AppPrimary));

    // The tap lands on the box, not the arrow, so the whole 29 × 34 area has to respond. The
    // second of driver time lets the pop finish before the stack is counted.
    ASSERT_TRUE(driver.tap(*box));
    driver.advance(1);
    ASSERT_EQ(navigation->viewControllers().size(), 1u);
    EXPECT_EQ(navigation->topViewController(), root);
}

TEST_F(BaseScreenTest, AScreenOutsideANavigationControllerGetsNoBackButtonNorBarStyling) {
    auto screen = makeScreen<ProfileVC>();
    driver.show(screen);
    EXPECT_EQ(screen->backButton, nullptr);
    // Even an explicit request with an action makes no button when there is no navigation
    // controller to go back in.
    screen->setupBackButton([] {});
    EXPECT_EQ(screen->backButton, nullptr);

    auto plain = BaseViewController::makeBackButton(nullptr);
    EXPECT_EQ(plain->title, std::optional<std::string>(""));
    EXPECT_FALSE(plain->image.has_value());
    EXPECT_EQ(plain->customView, nullptr);
    EXPECT_FALSE(plain->action);
}

TEST_F(BaseScreenTest, TheNavigationBarTakesTheThemeAndTitleFont) {
    auto screen = makeScreen<ProfileVC>();
    auto navigation = showStack({screen});
    auto& bar = navigation->navigationBar();
    const auto& appearance = bar->standardAppearance;
    EXPECT_EQ(appearance.backgroundColor, palette(ThemePalette::Background));
    EXPECT_EQ(appearance.titleColor, palette(ThemePalette::OnBg));
    // The bar's shadow line is hidden by a colour that is set but fully transparent, not by
    // leaving the colour unset.
    ASSERT_TRUE(appearance.shadowColor.has_value());
    EXPECT_EQ(appearance.shadowColor->light.alpha, 0);
    ASSERT_TRUE(appearance.titleFont.has_value());
    EXPECT_EQ(appearance.titleFont->size, 18);
    EXPECT_EQ(appearance.titleFont->weight, gfx::FontWeight::medium);
    EXPECT_EQ(appearance.titleFont->family, "Inter");
    // The scroll-edge look is a separate optional value, so it has to be themed as well or the bar
    // could change when content rests at its top.
    ASSERT_TRUE(bar->scrollEdgeAppearance.has_value());
    EXPECT_EQ(bar->scrollEdgeAppearance->titleColor, palette(ThemePalette::OnBg));
    EXPECT_EQ(bar->tintColor(), palette(ThemePalette::OnBg));
}

TEST_F(BaseScreenTest, EachScreenSetsTheBarsVisibilityWhenItComesBackOnTop) {
    auto root = makeScreen<ProfileVC>();
    auto navigation = showStack({root});
    EXPECT_FALSE(navigation->isNavigationBarHidden());
    navigation->pushViewController(makeScreen<HidingVC>(), false);
    driver.settle();
    EXPECT_TRUE(navigation->isNavigationBarHidden());
    // The root asks for a visible bar again as it returns. If visibility were set only on first
    // loading, the bar would stay hidden after the pop.
    navigation->popViewController(false);
    driver.settle();
    EXPECT_FALSE(navigation->isNavigationBarHidden());
}

TEST_F(BaseScreenTest, TheViewModelExistsBeforeTheViewAndKnowsItsScreenWeakly) {
    auto screen = makeScreen<ProfileVC>();
    EXPECT_FALSE(screen->isViewLoaded());
    auto viewModel = screen->viewModel();
    EXPECT_EQ(screen->viewModel(), viewModel);
    // The link is compared as StateChanged, the interface through which the model knows its
    // screen.
    EXPECT_EQ(viewModel->stateDelegation.lock(), std::shared_ptr<StateChanged>(screen));
    screen->loadViewIfNeeded();
    EXPECT_EQ(screen->viewModel(), viewModel);

    viewModel->show(3);
    EXPECT_EQ(screen->states, std::vector<int>{3});

    // The test goes on holding the model while it drops its only pointer to the screen. A strong
    // link from model to screen would keep the screen alive and this weak pointer unexpired.
    std::weak_ptr<ProfileVC> gone = screen;
    screen.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(viewModel->stateDelegation.expired());
    viewModel->show(4); // reaches nobody
}

TEST_F(BaseScreenTest, PresentOnMainWaitsForTheMainQueueAndPresentsOverTheContext) {
    auto screen = makeScreen<ProfileVC>();
    driver.show(screen);
    auto sheet = std::make_shared<ui::ViewController>();
    screen->presentOnMain(sheet, false);
    // Nothing is presented yet, although the call has returned: the work is queued and runs when
    // the driver settles.
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    driver.settle();
    EXPECT_EQ(screen->presentedViewController(), sheet);
    EXPECT_EQ(sheet->modalPresentationStyle, ui::ModalPresentationStyle::overCurrentContext);
    EXPECT_EQ(sheet->modalTransitionStyle, ui::ModalTransitionStyle::crossDissolve);
}

TEST_F(BaseScreenTest, TheCorrelationIdDialogCopiesTheIdOnItsFirstButtonOnly) {
    auto screen = makeScreen<ProfileVC>();
    driver.show(screen);
    screen->presentCorrId();
    driver.advance(1);
    EXPECT_EQ(screen->presentedViewController(), nullptr) << "no dialog registered";

    ui::Storyboard::registerScene("ExitAlertVC", "ExitAlertVC", [] { return std::make_shared<ExitAlertVC>(); });
    screen->presentCorrId();
    driver.advance(1);
    auto dialog = std::dynamic_pointer_cast<ExitAlertVC>(screen->presentedViewController());
    // Unregistered before the assertion below, which leaves the test on failure; otherwise later
    // tests would find this scene.
    ui::Storyboard::unregister("ExitAlertVC");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->state, ExitAlertDialog::Changes::corrId);
    EXPECT_TRUE(dialog->isNewEditor);
    ASSERT_TRUE(dialog->handler);

    auto& pasteboard = ui::Pasteboard::general();
    pasteboard.clear();
    // The change count shows whether anything was copied at all, whatever the text.
    auto before = pasteboard.changeCount();
    dialog->handler(0); // no id yet
    EXPECT_EQ(pasteboard.changeCount(), before);

    // The id is set after the dialog got its handler, so the handler must read it when pressed.
    // Button 1 then leaves the pasteboard alone and button 0 copies.
    GlobalKeeper::shared().correlation_id = "corr-42";
    dialog->handler(1);
    EXPECT_EQ(pasteboard.changeCount(), before);
    dialog->handler(0);
    EXPECT_EQ(pasteboard.string(), std::optional<std::string>("corr-42"));
}

TEST_F(BaseScreenTest, ScreensAreTaggedForSessionRecordingByName) {
    EXPECT_EQ(UXCamScreen::screenName(*makeScreen<SplashVariantVC>()), "LaunchVC");
    EXPECT_EQ(UXCamScreen::screenName(*makeScreen<ProfileVC>()), "ProfileVC");

    auto navigation = showStack({makeScreen<ProfileVC>()});
    navigation->pushViewController(makeScreen<FeedAlbumVC>(), false);
    driver.settle();
    navigation->pushViewController(makeScreen<HidingVC>(), false);
    driver.settle();
    // FeedAlbumVC was on top between the other two and settled there, yet it is left out of the
    // tags.
    EXPECT_EQ(taggedScreens(), (std::vector<std::string>{"ProfileVC", "HidingVC"}));
}

TEST_F(BaseScreenTest, ABaseButtonDimsOnlyWhilePressed) {
    auto screen = makeScreen<ProfileVC>();
    driver.show(screen);
    auto button = ui::View::make<BaseButton>(gfx::Rect{{20, 100}, {120, 44}});
    screen->view()->addSubview(button);
    driver.settle();
    // The touch hits the button's centre: 20 + 120 / 2 = 80 and 100 + 44 / 2 = 122. Began and
    // ended are sent apart so the pressed state can be seen in between.
    driver.touch(ui::TouchPhase::began, {80, 122});
    EXPECT_TRUE(button->isHighlighted());
    EXPECT_DOUBLE_EQ(button->alpha(), 0.2);
    driver.touch(ui::TouchPhase::ended, {80, 122});
    EXPECT_FALSE(button->isHighlighted());
    EXPECT_DOUBLE_EQ(button->alpha(), 1.0);
}

namespace {
class CountingCell : public BaseCollectionCell {
public:
    using BaseCollectionCell::BaseCollectionCell;
    int setups = 0;
    void setupViews() override { ++setups; }
};
} // namespace

TEST_F(BaseScreenTest, ACellSetsUpOnceAndDimsItsContentWhileHighlighted) {
    auto holder = ui::View::make();
    // Cells come into being in several ways, and each must lead to exactly one setup. Here
    // ui::View::make does it at once, and moving the cell out of its holder and back adds no
    // second one.
    auto cell = ui::View::make<CountingCell>(gfx::Rect{{0, 0}, {100, 100}});
    EXPECT_EQ(cell->setups, 1) << "made in code: set up before anyone configures it";
    holder->addSubview(cell);
    cell->removeFromSuperview();
    holder->addSubview(cell);
    EXPECT_EQ(cell->setups, 1);

    // Plain make_shared skips the setup that ui::View::make brings, so this cell waits for
    // awakeFromNib, and being added afterwards must not repeat it.
    auto fromNib = std::make_shared<CountingCell>();
    fromNib->awakeFromNib();
    holder->addSubview(fromNib);
    EXPECT_EQ(fromNib->setups, 1);

    auto madeElsewhere = std::make_shared<CountingCell>();
    EXPECT_EQ(madeElsewhere->setups, 0);
    // With neither make nor a nib behind it, joining a superview is what sets this cell up.
    holder->addSubview(madeElsewhere);
    EXPECT_EQ(madeElsewhere->setups, 1);

    // A data source configures a new cell before the collection view adds it.
    auto collection = ui::View::make<ui::CollectionView>(gfx::Rect{{0, 0}, {300, 300}},
                                                         std::make_shared<ui::CollectionViewFlowLayout>());
    collection->registerCell<CountingCell>("counting");
    auto dequeued = collection->dequeue<CountingCell>("counting", ui::IndexPath::forItem(0, 0));
    ASSERT_TRUE(dequeued);
    EXPECT_FALSE(dequeued->superview());
    EXPECT_EQ(dequeued->setups, 1);

    cell->setHighlighted(true);
    // Only the content view dims; the cell's own alpha stays at 1.
    EXPECT_DOUBLE_EQ(cell->contentView()->alpha(), 0.7);
    EXPECT_DOUBLE_EQ(cell->alpha(), 1.0);
    cell->setHighlighted(false);
    EXPECT_DOUBLE_EQ(cell->contentView()->alpha(), 1.0);
}
