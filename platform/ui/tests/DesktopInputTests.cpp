#include <gtest/gtest.h>

#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/ScrollView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/testing/HostedWindow.hpp"

using namespace ui;
using ui::testing::Driver;
using ui::testing::HostedWindow;

namespace {

// A page that scrolls down, holding a carousel that scrolls sideways.
struct Page {
    std::shared_ptr<ScrollView> page = std::make_shared<ScrollView>(gfx::Rect{0, 0, 200, 300});
    std::shared_ptr<ScrollView> carousel = std::make_shared<ScrollView>(gfx::Rect{0, 50, 200, 100});
    std::shared_ptr<ScrollView> list = std::make_shared<ScrollView>(gfx::Rect{0, 180, 200, 100});
    explicit Page(View& root) {
        page->setContentSize({200, 1000});
        carousel->setContentSize({800, 100});
        list->setContentSize({200, 150});
        page->addSubview(carousel);
        page->addSubview(list);
        root.addSubview(page);
    }
};

std::unique_ptr<HostedWindow> host(Driver& driver) {
    auto hosted = HostedWindow::open(driver, 1);
    if (!hosted) return nullptr;
    return std::move(*hosted);
}

}  // namespace

TEST(DesktopInput, TheWheelScrollsTheInnermostViewAlongItsOwnAxisAndHandsTheRestOn) {
    Driver driver({{200, 300}, 1, {}});
    auto controller = std::make_shared<ViewController>();
    driver.show(controller);
    Page p(*controller->view());
    auto hosted = host(driver);
    if (!hosted) GTEST_SKIP() << "no display";

    // Down over the carousel: the page moves, the carousel (sideways only) does not.
    hosted->wheel({100, 100}, 0, -1);
    EXPECT_GT(p.page->contentOffset().y, 0);
    EXPECT_EQ(p.carousel->contentOffset(), gfx::Point{});
    // Sideways over the carousel: only the carousel.
    const double pageY = p.page->contentOffset().y;
    driver.advance(0.5);
    hosted->wheel({100, 100 - pageY}, 1.5, 0);
    EXPECT_GT(p.carousel->contentOffset().x, 0);
    EXPECT_EQ(p.page->contentOffset().y, pageY);
    // A touchpad's diagonal stroke keeps the axis it started with.
    driver.advance(0.5);
    const double carouselX = p.carousel->contentOffset().x;
    hosted->wheel({100, 100 - pageY}, 0.5, -0.2);
    EXPECT_GT(p.carousel->contentOffset().x, carouselX);
    EXPECT_EQ(p.page->contentOffset().y, pageY);

    // The inner list takes the wheel until its end, then the page goes on.
    p.page->setContentOffset({0, 0});
    driver.advance(0.5);
    hosted->wheel({100, 230}, 0, -1);
    EXPECT_DOUBLE_EQ(p.list->contentOffset().y, 40);
    EXPECT_EQ(p.page->contentOffset().y, 0);
    hosted->wheel({100, 230}, 0, -1);
    EXPECT_DOUBLE_EQ(p.list->contentOffset().y, 50);   // clamped at its end
    hosted->wheel({100, 230}, 0, -1);
    EXPECT_GT(p.page->contentOffset().y, 0);
    // Up again at the top of everything: nothing to move.
    p.page->setContentOffset({0, 0});
    p.list->setContentOffset({0, 0});
    driver.advance(0.5);
    EXPECT_FALSE(driver.window()->sendScroll({100, 230}, {0, -40}));
}

TEST(DesktopInput, AWheelTurnsAPagingViewByWholePagesAndDelegatesHearADrag) {
    struct Heard : ScrollViewDelegate {
        int begins = 0, ends = 0;
        void scrollViewWillBeginDragging(ScrollView&) override { ++begins; }
        void scrollViewDidEndDragging(ScrollView&, bool) override { ++ends; }
    };
    Driver driver({{200, 300}, 1, {}});
    auto controller = std::make_shared<ViewController>();
    driver.show(controller);
    Page p(*controller->view());
    p.carousel->isPagingEnabled = true;
    auto heard = std::make_shared<Heard>();
    p.carousel->setDelegate(heard);
    auto hosted = host(driver);
    if (!hosted) GTEST_SKIP() << "no display";

    hosted->wheel({100, 100}, 0.5, 0);
    hosted->wheel({100, 100}, 0.5, 0);
    EXPECT_EQ(heard->begins, 1);
    EXPECT_EQ(heard->ends, 0);
    driver.advance(1);
    EXPECT_EQ(heard->ends, 1);
    EXPECT_DOUBLE_EQ(p.carousel->contentOffset().x, 200);   // 40 points were enough for a page
}

TEST(DesktopInput, ADragsDirectionIsDecidedAtItsStart) {
    Driver driver({{200, 300}, 1, {}});
    auto controller = std::make_shared<ViewController>();
    driver.show(controller);
    Page p(*controller->view());
    auto hosted = host(driver);
    if (!hosted) GTEST_SKIP() << "no display";

    // A slant, mostly down, starting on the carousel: the page scrolls and the carousel stays.
    hosted->drag({150, 120}, {120, 40});
    EXPECT_GT(p.page->contentOffset().y, 40);
    EXPECT_EQ(p.carousel->contentOffset().x, 0);
    driver.advance(3);

    // A slant, mostly sideways: the carousel alone.
    p.page->setContentOffset({0, 0});
    hosted->drag({150, 120}, {60, 40});
    EXPECT_GT(p.carousel->contentOffset().x, 40);
    EXPECT_EQ(p.page->contentOffset().y, 0);
}

TEST(DesktopInput, EscapeGoesBackOrClosesTheTopSheetAndReturnPressesTheDefault) {
    Driver driver({{320, 480}, 1, {}});
    auto first = std::make_shared<ViewController>();
    auto nav = std::make_shared<NavigationController>(first);
    driver.show(nav);
    auto hosted = host(driver);
    if (!hosted) GTEST_SKIP() << "no display";

    // Back through a navigation stack.
    nav->pushViewController(std::make_shared<ViewController>(), false);
    driver.settle();
    hosted->key(KeyCode::escape);
    driver.advance(1);
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    // A sheet without a close button closes.
    auto sheet = std::make_shared<ViewController>();
    sheet->modalPresentationStyle = ModalPresentationStyle::pageSheet;
    present(first, sheet, false);
    hosted->key(KeyCode::escape);
    driver.advance(1);
    EXPECT_EQ(first->presentedViewController(), nullptr);

    // A full-screen dialog: Escape presses its close button, Return its default one.
    auto dialog = std::make_shared<ViewController>();
    dialog->modalPresentationStyle = ModalPresentationStyle::fullScreen;
    int closed = 0, confirmed = 0;
    auto close = std::make_shared<Button>(ButtonType::system);
    close->setFrame({10, 10, 40, 40});
    close->keyEquivalent = KeyCode::escape;
    close->addTarget(ControlEvent::touchUpInside, [&] { ++closed; });
    auto confirm = std::make_shared<Button>(ButtonType::system);
    confirm->setFrame({10, 400, 300, 50});
    confirm->keyEquivalent = KeyCode::returnKey;
    confirm->addTarget(ControlEvent::touchUpInside, [&] { ++confirmed; });
    dialog->view()->addSubview(close);
    dialog->view()->addSubview(confirm);
    present(first, dialog, false);
    hosted->key(KeyCode::returnKey);
    EXPECT_EQ(confirmed, 1);
    hosted->key(KeyCode::escape);
    EXPECT_EQ(closed, 1);
    // A disabled default is not pressed; the screen underneath is not reached.
    confirm->setEnabled(false);
    hosted->key(KeyCode::returnKey);
    EXPECT_EQ(confirmed, 1);
    dismiss(dialog, false);

    // An alert: Return takes the preferred action, Escape the cancel one.
    for (auto [key, expected] : {std::pair{KeyCode::returnKey, "Delete"}, std::pair{KeyCode::escape, "Cancel"}}) {
        std::string answered;
        auto alert = AlertController::make("Delete the photo?", std::nullopt);
        alert->addAction(AlertAction::make("Cancel", AlertActionStyle::cancel, [&](AlertAction& a) { answered = a.title; }));
        auto del = AlertAction::make("Delete", AlertActionStyle::destructive, [&](AlertAction& a) { answered = a.title; });
        alert->addAction(del);
        alert->preferredAction = del;
        present(first, alert, false);
        hosted->key(key);
        driver.advance(1);
        EXPECT_EQ(answered, expected);
        EXPECT_EQ(first->presentedViewController(), nullptr);
    }
}

// The desktop route: a click made while a screen slides in is held and reaches
// it once it stands; Escape closes a dialog shown over its presenter.
TEST(DesktopInput, AClickAsAScreenComesInReachesItAndEscapeClosesADialog) {
    Driver driver({{320, 480}, 1, {}});
    auto first = std::make_shared<ViewController>();
    auto nav = std::make_shared<NavigationController>(first);
    driver.show(nav);
    auto hosted = host(driver);
    if (!hosted) GTEST_SKIP() << "no display";

    auto next = std::make_shared<ViewController>();
    int taps = 0;
    auto button = View::make<Button>(ButtonType::custom);
    button->setFrame({0, 0, 320, 480});
    button->addTarget(ControlEvent::touchUpInside, [&] { ++taps; });
    next->view()->addSubview(button);
    nav->pushViewController(next, true);
    driver.advance(0.1);
    hosted->click({160, 300});
    EXPECT_EQ(taps, 0) << "a screen still moving took the click";
    driver.advance(1);
    EXPECT_EQ(taps, 1) << "the click made as the screen came in was lost";

    auto dialog = std::make_shared<ViewController>();
    dialog->modalPresentationStyle = ModalPresentationStyle::overCurrentContext;
    ASSERT_TRUE(present(next, dialog, false));
    hosted->key(KeyCode::escape);
    driver.advance(1);
    EXPECT_EQ(next->presentedViewController(), nullptr);
    hosted->click({160, 300});
    EXPECT_EQ(taps, 2);
}
