/*
 * Runs modal presentation end to end on a small test window whose clock the test moves by hand. A
 * test shows a root screen, presents another over it, then advances time to a chosen point of the
 * transition and looks at the presenter links, the view tree, the appearance calls, touch delivery
 * or rendered pixels. Animated calls return with the transition still to run, so what they lead to
 * is checked after an advance, while unanimated ones are checked at once. A presenter holds one
 * presented screen at a time, so tests that reuse one dismiss the first screen before presenting
 * the next.
 */
#include <gtest/gtest.h>

#include "ui/AlertController.hpp"
#include "ui/NavigationController.hpp"
#include "ui/Presentation.hpp"
#include "ui/controls/Button.hpp"
#include "ui/testing/Driver.hpp"

using namespace ui;
using ui::testing::Driver;

namespace {

// Keeps the appearance calls in the order they arrive and ignores the animated flag. Comparing the
// whole list therefore catches a missing, doubled or misplaced call.
class Logged : public ViewController {
public:
    std::vector<std::string> log;
    void viewWillAppear(bool) override { log.push_back("willAppear"); }
    void viewDidAppear(bool) override { log.push_back("didAppear"); }
    void viewWillDisappear(bool) override { log.push_back("willDisappear"); }
    void viewDidDisappear(bool) override { log.push_back("didDisappear"); }
};

} // namespace

TEST(Presentation, PresentsOnTopAndDismissesOnTheClock) {
    // The window is 200 wide and 400 high. That height is where the sheet's slide begins, hence
    // the upper limit of 400 on its position below.
    Driver driver{{{200, 400}, 1, {}}};
    auto root = std::make_shared<Logged>();
    driver.show(root);
    // Drops the calls made by showing the root, so the list checked later holds what the
    // presentation caused and nothing else.
    root->log.clear();
    auto sheet = std::make_shared<Logged>();
    int completions = 0;
    ASSERT_TRUE(present(root, sheet, true, [&] { ++completions; }));
    EXPECT_EQ(root->presentedViewController(), sheet);
    EXPECT_EQ(sheet->presentingViewController(), root);
    EXPECT_EQ(driver.window()->subviews().back(), sheet->view());
    // Slides up from below.
    driver.advance(presentationDuration / 2);
    // Reads where the sheet appears at this moment of the slide, between 400 (just below the
    // window) and 0 (in place). Both limits are strict, so a sheet that jumps straight to either
    // end fails.
    const double y = sheet->view()->presentationFrame().minY();
    EXPECT_GT(y, 0);
    EXPECT_LT(y, 400);
    EXPECT_EQ(completions, 0);
    // Together with the half before it this makes one and a half durations, well past the end, so
    // the check does not hang on the exact last instant.
    driver.advance(presentationDuration);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(sheet->log, (std::vector<std::string>{"willAppear", "didAppear"}));
    EXPECT_EQ(root->log, (std::vector<std::string>{"willDisappear", "didDisappear"}));

    // One at a time.
    EXPECT_FALSE(present(root, std::make_shared<Logged>(), false));

    // Over the current context the presenter stays and the view fades in.
    auto overlay = std::make_shared<Logged>();
    // This style leaves the presenter on screen, so the sheet must get no appearance calls at all.
    // Its log is cleared just before presenting and must still be empty afterwards.
    overlay->modalPresentationStyle = ModalPresentationStyle::overCurrentContext;
    overlay->modalTransitionStyle = ModalTransitionStyle::crossDissolve;
    sheet->log.clear();
    ASSERT_TRUE(present(sheet, overlay, true));
    driver.advance(presentationDuration / 2);
    // The limits are wide on purpose: half way in time need not be half way in opacity when the
    // fade is eased.
    EXPECT_GT(overlay->view()->layer()->presentation().opacity, 0.1);
    EXPECT_LT(overlay->view()->layer()->presentation().opacity, 0.9);
    driver.advance(presentationDuration);
    EXPECT_TRUE(sheet->log.empty());

    // Here the presented screen itself is passed. Without animation the link and the superview are
    // gone by the time the call returns, so no advance is needed.
    ASSERT_TRUE(dismiss(overlay, false));
    EXPECT_FALSE(sheet->presentedViewController());
    EXPECT_FALSE(overlay->view()->superview());
    // Here the presenter is passed instead, and what it presents, the sheet, is what closes. The
    // shared counter goes from 1 to 2.
    ASSERT_TRUE(dismiss(root, true, [&] { ++completions; }));
    EXPECT_TRUE(sheet->view()->superview()); // until the slide ends
    driver.advance(presentationDuration * 1.5);
    EXPECT_EQ(completions, 2);
    EXPECT_FALSE(sheet->view()->superview());
    EXPECT_EQ(root->log.back(), "didAppear");
}

// A screen coming in takes no touch until it is in place, and a click made
// meanwhile is held and then reaches it; a screen going out takes none, and the
// one it uncovers answers at once: a click made as a sheet fades away is not lost.
TEST(Presentation, TouchesWhileAScreenComesAreHeldUntilItStandsAndWhileItGoesReachTheOneUncovered) {
    Driver driver{{{200, 400}, 1, {}}};
    auto root = std::make_shared<Logged>();
    driver.show(root);
    int coveredTaps = 0, comingTaps = 0;
    auto covered = View::make<Button>(ButtonType::custom);
    // Both buttons fill the window, so a tap at (100, 200) lies on each of them and the two
    // counters tell which screen took it.
    covered->setFrame({{0, 0}, {200, 400}});
    covered->addTarget(ControlEvent::touchUpInside, [&] { ++coveredTaps; });
    root->view()->addSubview(covered);

    auto sheet = std::make_shared<Logged>();
    // The root has to stay in the window beneath the sheet, or nothing would be there to answer
    // once the sheet starts to leave. The dissolve keeps the sheet over the tapped point
    // throughout, so position cannot explain which screen gets the tap.
    sheet->modalPresentationStyle = ModalPresentationStyle::overFullScreen;
    sheet->modalTransitionStyle = ModalTransitionStyle::crossDissolve;
    auto coming = View::make<Button>(ButtonType::custom);
    coming->setFrame({{0, 0}, {200, 400}});
    coming->addTarget(ControlEvent::touchUpInside, [&] { ++comingTaps; });
    sheet->view()->addSubview(coming);

    ASSERT_TRUE(present(root, sheet, true));
    // Must stay shorter than presentationDuration, or the tap would land on a finished screen and
    // test nothing.
    driver.advance(0.05);
    driver.tap(gfx::Point{100, 200});
    EXPECT_EQ(coveredTaps, 0) << "a tap mid-transition reached the screen being covered";
    // Both counts are zero here because the tap is waiting. Its delivery shows after the next
    // advance, when this count becomes 1.
    EXPECT_EQ(comingTaps, 0);
    driver.advance(presentationDuration);
    EXPECT_FALSE(driver.window()->isHoldingTouches());
    EXPECT_EQ(coveredTaps, 0);
    EXPECT_EQ(comingTaps, 1) << "the tap held during the transition was lost";
    driver.tap(gfx::Point{100, 200});
    // One held tap and one direct tap make 2, so the held one was delivered once and not repeated.
    EXPECT_EQ(comingTaps, 2);

    ASSERT_TRUE(dismiss(sheet, true));
    driver.advance(0.05);
    driver.tap(gfx::Point{100, 200});
    EXPECT_EQ(comingTaps, 2) << "the leaving screen took a tap";
    // Checked straight after the tap with no advance between, which is what sets leaving apart
    // from arriving: the tap is not held.
    EXPECT_EQ(coveredTaps, 1) << "a tap as the sheet went was lost";
    driver.advance(presentationDuration);
    driver.tap(gfx::Point{100, 200});
    EXPECT_EQ(coveredTaps, 2);

    // Presented again, the sheet answers as before.
    ASSERT_TRUE(present(root, sheet, true));
    driver.advance(presentationDuration * 1.5);
    driver.tap(gfx::Point{100, 200});
    // The count stood at 2 when the sheet left. Reaching 3 shows that refusing touches on the way
    // out does not outlast the dismissal.
    EXPECT_EQ(comingTaps, 3);
}

namespace {
// A full-window button that counts its clicks and may run something.
std::shared_ptr<Button> counting(View& in, int& taps, std::function<void()> action = nullptr) {
    // The counter is captured by reference and must outlive the button. The action is moved into
    // the handler, so whatever that action captured by reference must outlive the button too.
    auto button = View::make<Button>(ButtonType::custom);
    button->setFrame(in.bounds());
    button->addTarget(ControlEvent::touchUpInside, [&taps, action = std::move(action)] {
        ++taps;
        if (action) action();
    });
    in.addSubview(button);
    return button;
}
}  // namespace

// A click 100 ms after an alert's button reaches the control under it, whatever
// the answer set moving: the alert fading, a screen the answer pushes, or a
// screen the click itself asks of the presenter the alert still leaves.
TEST(Presentation, AClickRightAfterAnAlertsButtonReachesItsControl) {
    Driver driver{{{200, 400}, 1, {}}};
    auto first = std::make_shared<ViewController>();
    // The first screen sits in a navigation stack so that the second half can push from an alert's
    // handler.
    auto nav = std::make_shared<NavigationController>(first);
    driver.show(nav);
    const gfx::Point answer{100, 200}, next{100, 100};

    // The answer leaves the screen as it was: the click reaches it and what it presents shows.
    auto asked = std::make_shared<ViewController>();
    asked->modalPresentationStyle = ModalPresentationStyle::overFullScreen;
    int firstTaps = 0;
    // Runs while the alert may still be leaving the same presenter. The result of present is not
    // looked at here; the check that the asked screen shows a second later stands in for it.
    counting(*first->view(), firstTaps, [&] { present(first, asked, true); });
    auto alert = AlertController::make("Saved", std::nullopt);
    alert->addAction(AlertAction::make("OK", AlertActionStyle::cancel));
    ASSERT_TRUE(present(first, alert, false));
    driver.settle();
    ASSERT_TRUE(driver.tap(*alert->buttonFor("OK")));
    driver.advance(0.1);
    driver.tap(next);
    // Already 1 without another advance, so the click was not held while the alert faded.
    EXPECT_EQ(firstTaps, 1);
    driver.advance(1);
    EXPECT_EQ(first->presentedViewController(), asked) << "what the click asked for did not show";
    // Frees the first screen, which the dialog in the second half needs as its presenter.
    ASSERT_TRUE(dismiss(asked, false));

    // The answer pushes a screen: the click made as it slides in reaches it once it stands.
    auto pushed = std::make_shared<ViewController>();
    int pushedTaps = 0;
    counting(*pushed->view(), pushedTaps);
    auto dialog = AlertController::make("Leave?", std::nullopt);
    dialog->addAction(AlertAction::make("Stay", AlertActionStyle::cancel));
    dialog->addAction(AlertAction::make("Go", AlertActionStyle::defaultStyle, [&](AlertAction&) {
        nav->pushViewController(pushed, true);
    }));
    ASSERT_TRUE(present(first, dialog, false));
    driver.settle();
    ASSERT_TRUE(driver.tap(*dialog->buttonFor("Go")));
    driver.advance(presentationDuration);  // the alert gone, the push under way
    // Guards the meaning of the test: if the push had already ended, the tap below would be an
    // ordinary one and prove nothing about held clicks.
    ASSERT_TRUE(driver.window()->isHoldingTouches());
    driver.advance(0.1);
    driver.tap(answer);
    driver.advance(1);
    EXPECT_EQ(pushedTaps, 1) << "the click made as the screen came in was lost";
    // The 1 is left from the first half. A 2 would mean the outgoing screen had also taken this
    // click.
    EXPECT_EQ(firstTaps, 1) << "the screen going away took the click";
}

// Escape that no control or screen takes closes what shows over its presenter,
// and never a full screen or something that must be answered.
TEST(Presentation, EscapeClosesEverySheetAndDialogOverItsPresenter) {
    // The closes field is the expected answer for three things: whether the key press is taken,
    // whether the presenter ends up empty, and whether the delegate is told.
    struct Case {
        const char* name;
        ModalPresentationStyle style;
        bool mustAnswer;
        bool closes;
    };
    const Case cases[] = {
        {"page sheet", ModalPresentationStyle::pageSheet, false, true},
        {"form sheet", ModalPresentationStyle::formSheet, false, true},
        {"popover", ModalPresentationStyle::popover, false, true},
        {"over the full screen", ModalPresentationStyle::overFullScreen, false, true},
        {"over the current context", ModalPresentationStyle::overCurrentContext, false, true},
        {"full screen", ModalPresentationStyle::fullScreen, false, false},
        {"must be answered", ModalPresentationStyle::overCurrentContext, true, false},
    };
    // Each case gets its own driver and root, so a screen that rightly stays open cannot block the
    // next case's present. The last row repeats an earlier style with mustAnswer set, which pins
    // the different outcome on that flag alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Driver driver{{{200, 400}, 1, {}}};
        auto root = std::make_shared<ViewController>();
        driver.show(root);
        auto shown = std::make_shared<ViewController>();
        shown->modalPresentationStyle = c.style;
        // The presentation controller can be reached and set up before the screen is presented,
        // and the setting must still hold once it is.
        presentationController(*shown).isModalInPresentation = c.mustAnswer;
        struct Heard : AdaptivePresentationControllerDelegate {
            int closed = 0;
            void presentationControllerDidDismiss(ViewController&) override { ++closed; }
        };
        auto heard = std::make_shared<Heard>();
        presentationController(*shown).delegate = heard;
        ASSERT_TRUE(present(root, shown, false));
        EXPECT_EQ(driver.pressKey(KeyCode::escape), c.closes);
        driver.advance(1);
        EXPECT_EQ(root->presentedViewController() == nullptr, c.closes);
        // A close by Escape must be reported exactly once, and a refused one not at all. The
        // popover row leaves this count unchecked.
        if (c.style != ModalPresentationStyle::popover) EXPECT_EQ(heard->closed, c.closes ? 1 : 0);
    }

    // An alert without a cancel action is answered, not closed.
    Driver driver{{{200, 400}, 1, {}}};
    auto root = std::make_shared<ViewController>();
    driver.show(root);
    auto alert = AlertController::make("Update needed", std::nullopt);
    alert->addAction(AlertAction::make("Update"));
    alert->addAction(AlertAction::make("Later"));
    ASSERT_TRUE(present(root, alert, false));
    // With no cancel action there is no answer Escape could stand for, so the key goes untaken and
    // the alert is still presented a second later.
    EXPECT_FALSE(driver.pressKey(KeyCode::escape));
    driver.advance(1);
    EXPECT_EQ(root->presentedViewController(), alert);
}

TEST(Presentation, AScreenInAPresentedStackDismissesTheStack) {
    Driver driver{{{200, 400}, 1, {}}};
    auto root = std::make_shared<Logged>();
    driver.show(root);
    auto first = std::make_shared<Logged>();
    auto stack = std::make_shared<NavigationController>(first);
    ASSERT_TRUE(present(root, stack, false));
    auto second = std::make_shared<Logged>();
    stack->pushViewController(second, false);
    driver.settle();

    int completions = 0;
    // The second screen was pushed, not presented; its stack is what the root presents. Dismissing
    // has to find its way from the screen to the stack and close that, not just pop the screen.
    ASSERT_TRUE(dismiss(second, false, [&] { ++completions; }));
    // Without animation the completion has run by the time dismiss returns.
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(stack->view()->superview());
    // A screen of a stack nobody presents has nothing to close.
    EXPECT_FALSE(dismiss(std::make_shared<NavigationController>(std::make_shared<Logged>())->topViewController(), false));
}

TEST(Presentation, OverTheCurrentContextOfAStackedScreenCoversTheStackAndItsBar) {
    Driver driver{{{200, 400}, 1, {}}};
    auto home = std::make_shared<Logged>();
    auto stack = std::make_shared<NavigationController>(home);
    driver.show(stack);
    driver.settle();
    // These two conditions give the test its force. With the bar showing, the home view starts
    // below the window's top, so a dialog laid out over that view alone could not match the
    // window's bounds.
    ASSERT_FALSE(stack->isNavigationBarHidden());
    ASSERT_GT(home->view()->convert(home->view()->bounds(), nullptr).minY(), 0) << "the bar is above the screen";

    for (auto style : {ModalPresentationStyle::overCurrentContext, ModalPresentationStyle::currentContext}) {
        auto dialog = std::make_shared<Logged>();
        dialog->modalPresentationStyle = style;
        ASSERT_TRUE(present(home, dialog, false));
        EXPECT_EQ(dialog->view()->frame(), driver.window()->bounds());
        // The dialog covers the whole stack, yet the link stays with the screen that presented it.
        EXPECT_EQ(home->presentedViewController(), dialog);
        ASSERT_TRUE(dismiss(dialog, false));
    }
}

TEST(Presentation, AnOpaqueCoveringScreenLeavesThePresenterOutOfDrawingUntilItGoes) {
    Driver driver{{{200, 400}, 1, {}}};
    auto root = std::make_shared<Logged>();
    driver.show(root);
    // Red beneath and white above, so a single pixel tells which screen was drawn there.
    root->view()->setBackgroundColor(gfx::Color::rgba(1, 0, 0));
    const auto& covered = root->view()->layer();
    struct Case {
        const char* name;
        std::optional<gfx::Color> background;   // of the presented screen's view
        ModalPresentationStyle style;
        bool covers;
        double cornerRadius = 0;
    };
    // The presenter may be skipped only when nothing of it can show, which takes an opaque
    // background, the full-screen style and square corners. Each row after the first breaks one of
    // these.
    for (const Case& c : {Case{"opaque, full screen", gfx::Color::whiteColor(), ModalPresentationStyle::fullScreen, true},
                          Case{"see-through", gfx::Color::white(1, 0.5), ModalPresentationStyle::fullScreen, false},
                          Case{"no background", std::nullopt, ModalPresentationStyle::fullScreen, false},
                          Case{"over the context", gfx::Color::whiteColor(), ModalPresentationStyle::overFullScreen, false},
                          // The presenter shows at the corners.
                          Case{"rounded", gfx::Color::whiteColor(), ModalPresentationStyle::fullScreen, false, 16}}) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_shared<ViewController>();
        screen->modalPresentationStyle = c.style;
        screen->view()->setBackgroundColor(c.background);
        screen->view()->layer()->setCornerRadius(c.cornerRadius);
        ASSERT_TRUE(present(root, screen, true));
        EXPECT_FALSE(covered->isCovered()) << "not while it slides in";
        driver.advance(presentationDuration * 1.5);
        EXPECT_EQ(covered->isCovered(), c.covers);
        // The answer is optional because a layer in no window has none, as the last check of the
        // test shows.
        EXPECT_EQ(covered->isShownInWindow(), std::optional<bool>(!c.covers));
        if (c.covers) {
            EXPECT_EQ(driver.render(1).bitmap().colorAt(100, 200)->rgbValue(), 0xFFFFFFu);
        }
        if (c.cornerRadius > 0) {
            // With a radius of 16 the arc is centred on (16, 16). The corner pixel lies about 22
            // away, outside the arc, so the red presenter must still be drawn there.
            EXPECT_EQ(driver.render(1).bitmap().colorAt(0, 0)->rgbValue(), 0xFF0000u);
        }
        ASSERT_TRUE(dismiss(root, true));
        EXPECT_FALSE(covered->isCovered()) << "back as soon as the screen starts to go";
        driver.advance(presentationDuration * 1.5);
        // The root is shared by all the cases, so it must be free again before the next one
        // presents.
        EXPECT_FALSE(root->presentedViewController());
    }
    EXPECT_EQ(View::make()->layer()->isShownInWindow(), std::nullopt) << "in no window";
}

TEST(Presentation, ALayerOutsideItsWindowOrTheClipsAboveItIsNotShown) {
    auto window = Window::make({0, 0, 100, 100});
    auto clip = Layer::make();
    // The clip fills the lower half of the window. The layer's frames below are in the clip's
    // coordinates, so 50 is added to their y to get window positions.
    clip->setFrame({0, 50, 100, 50});
    window->layer()->addSublayer(clip);
    auto layer = Layer::make();
    clip->addSublayer(layer);
    struct Case {
        const char* name;
        gfx::Rect frame;
        bool clips;
        bool shown;
    };
    // The second frame starts at (90, 90) in the window and keeps a 10 by 10 piece inside. The
    // third starts at y 110, past the bottom. The fourth ends at x 0 and shares an edge but no
    // area. The frame at y -40 spans 10 to 30 in the window, visible unless the clip, which begins
    // at 50, cuts it.
    for (const Case& c : {Case{"inside", {10, 10, 20, 20}, true, true},
                          Case{"partly out of the window", {90, 40, 20, 20}, false, true},
                          Case{"below the window", {10, 60, 20, 20}, false, false},
                          Case{"touching the window's edge", {-20, 0, 20, 20}, false, false},
                          Case{"out of a clip, inside the window", {10, -40, 20, 20}, true, false},
                          Case{"the same without the clip", {10, -40, 20, 20}, false, true},
                          Case{"no area", {10, 10, 0, 20}, false, false}}) {
        SCOPED_TRACE(c.name);
        clip->setMasksToBounds(c.clips);
        layer->setFrame(c.frame);
        EXPECT_EQ(layer->isShownInWindow(), std::optional<bool>(c.shown));
    }
}
