/*
 * Checks the controls from the outside: touches, keys and clock steps go in through Driver, and
 * the tests read back values, events, frames and rendered pixels. Tests that need a window build a
 * Scene, whose add() places a view under the root and settles the layout; others measure or
 * snapshot a lone view. After a change that affects layout the tests call settle() before reading
 * frames, and they call advance() to watch an animation through its presentation values. Two image
 * tests also use the real FittedPictures queue, which they block with a promise to look at the
 * picture before its scaled copy exists. Expected numbers are worked out from the frames set in
 * each test, so changing a frame means reworking them.
 */
#include <gtest/gtest.h>

#include "gfx/testing/Bitmaps.hpp"

#include <filesystem>

#include "gfx/Codec.hpp"
#include "gfx/DrawingCounts.hpp"
#include "ui/FittedPictures.hpp"
#include "dispatch/RunLoop.hpp"
#include <functional>
#include <future>
#include "ui/IndexPath.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"
#include "ui/controls/Button.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/PageControl.hpp"
#include "ui/controls/ProgressView.hpp"
#include "ui/controls/SegmentedControl.hpp"
#include "ui/controls/Slider.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/controls/Switch.hpp"
#include "ui/controls/TextField.hpp"
#include "ui/controls/TextView.hpp"
#include "ui/controls/VisualEffectView.hpp"
#include "ui/testing/Driver.hpp"

using namespace ui;
using ui::testing::Driver;

namespace {

// Fresh window of 300 by 500 with one controller, built anew by each test that needs it so no
// state carries over. The driver is declared first, so it exists before the constructor body shows
// the controller and is destroyed after this struct's own reference to the controller is released.
struct Scene {
    Driver driver{{{300, 500}, 1, {}}};
    std::shared_ptr<ViewController> controller = std::make_shared<ViewController>();
    Scene() {
        driver.show(controller);
        // A known opaque backdrop for tests that read pixels from the rendered window.
        controller->view()->setBackgroundColor(gfx::Color::whiteColor());
    }
    const std::shared_ptr<View>& root() { return controller->view(); }
    // Hands back the same view with its concrete type, so a test can create and place a control in
    // one expression. Views added later lie above earlier ones, which the blur test depends on.
    template <class T> std::shared_ptr<T> add(std::shared_ptr<T> view, gfx::Rect frame) {
        view->setFrame(frame);
        root()->addSubview(view);
        // Settled here so that a caller may read frames or aim a touch at the view straight away.
        driver.settle();
        return view;
    }
};

// A pixel the bitmap cannot supply reads as clear instead of failing, so a wrong coordinate shows
// up as a colour mismatch in the caller's expectation.
gfx::Color at(const gfx::Image& image, int x, int y) {
    return image.bitmap().colorAt(x, y).value_or(gfx::Color::clear());
}

// Compares channel by channel, alpha included; the default tolerance of 0.03 is about 7 steps out
// of 255, enough to absorb rounding in drawing without confusing the colours used here.
bool near(const gfx::Color& a, const gfx::Color& b, double tolerance = 0.03) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance && std::abs(a.alpha - b.alpha) <= tolerance;
}

constexpr auto solid = gfx::testing::solidImage;

// A view of fixed natural size.
class Box : public View {
public:
    Box(double w, double h) : size_{w, h} {}
    // The size is fixed at construction and owes nothing to fonts or images, so the stack view
    // tests can state exact frames.
    gfx::Size intrinsicContentSize() const override { return size_; }

private:
    gfx::Size size_;
};

} // namespace

// Walks one button through four gestures: a plain tap, a drag that ends far off, a release just
// past the edge, and a tap while disabled. The action on allEvents records the order, while the
// target on touchUpInside counts only completed taps.
TEST(Button, TapFiresTouchUpInsideUnlessDisabledOrEndedOutside) {
    Scene s;
    auto button = s.add(View::make<Button>(), {50, 50, 100, 40});
    button->setTitle("Go");
    std::vector<unsigned> events;
    button->addAction(ControlEvent::allEvents, [&](Control&, unsigned e) { events.push_back(e); });
    int taps = 0;
    button->addTarget(ControlEvent::touchUpInside, [&] { ++taps; });

    ASSERT_TRUE(s.driver.tap(*button));
    EXPECT_EQ(taps, 1);
    // The whole list is compared, so an extra event or a changed order fails as well;
    // touchUpInside has to come before primaryActionTriggered.
    EXPECT_EQ(events, (std::vector<unsigned>{ControlEvent::touchDown, ControlEvent::touchUpInside,
                                             ControlEvent::primaryActionTriggered}));

    // Down inside, up far away: touchUpOutside and no tap.
    events.clear();
    // The frame spans x 50 to 150 and y 50 to 90, so (100, 70) is its centre and (100, 300) lies
    // 210 points below its bottom edge. The highlight drops on the move already, before the finger
    // lifts.
    s.driver.touch(TouchPhase::began, {100, 70});
    EXPECT_TRUE(button->isHighlighted());
    s.driver.touch(TouchPhase::moved, {100, 300});
    EXPECT_FALSE(button->isHighlighted());
    s.driver.touch(TouchPhase::ended, {100, 300});
    EXPECT_EQ(taps, 1);
    EXPECT_NE(std::find(events.begin(), events.end(), ControlEvent::touchUpOutside), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), ControlEvent::touchDragExit), events.end());

    // Just outside the bounds still counts (a finger is broad).
    s.driver.touch(TouchPhase::began, {100, 70});
    // Ten points below the bottom edge at y 90, compared with 210 in the drag above: close enough
    // to count as a tap.
    s.driver.touch(TouchPhase::ended, {100, 100});
    EXPECT_EQ(taps, 2);

    button->setEnabled(false);
    events.clear();
    s.driver.tap(*button);
    EXPECT_EQ(taps, 2);
    EXPECT_TRUE(events.empty());
}

// Covers two things: how a title or colour is looked up for a state, with its fallback, and how
// image, title and insets add up to the natural size and to the positions inside the button.
TEST(Button, StateLookupAndIntrinsicSize) {
    Scene s;
    auto button = s.add(View::make<Button>(ButtonType::custom), {20, 20, 200, 60});
    button->setTitle("Normal");
    button->setTitle("Chosen", ControlState::selected);
    button->setTitleColor(gfx::Color::rgba(1, 0, 0), ControlState::normal);
    button->setTitleColor(gfx::Color::rgba(0, 0, 1), ControlState::highlighted);
    EXPECT_EQ(button->currentTitle(), "Normal");
    EXPECT_EQ(button->title(ControlState::disabled), "Normal"); // falls back to normal
    button->setSelected(true);
    EXPECT_EQ(button->currentTitle(), "Chosen");
    // Nothing is set for the exact pair selected and highlighted, yet the answer is the selected
    // title and not the normal one: a combined state can be served by one of its parts.
    EXPECT_EQ(button->title(ControlState::selected | ControlState::highlighted), "Chosen");
    EXPECT_EQ(button->titleColor(ControlState::highlighted).light, gfx::Color::rgba(0, 0, 1));
    // The lookup is separate for each property: selected has a title of its own but no colour, so
    // its colour falls back to the normal red.
    EXPECT_EQ(button->titleColor(ControlState::selected).light, gfx::Color::rgba(1, 0, 0));
    button->setSelected(false);

    // Measured with the title alone, after deselecting so that it is "Normal" again; the sums
    // below build on this size.
    const gfx::Size plain = button->intrinsicContentSize();
    EXPECT_GT(plain.width, 30);
    button->setImage(solid(20, 30, gfx::Color::black()));
    button->setContentEdgeInsets({5, 10, 5, 10});
    const gfx::Size full = button->intrinsicContentSize();
    // Width grows by the 20-point image plus 10 points of inset on each side, with no gap added
    // between image and title. Height takes the taller of title and 30-point image, then adds 5
    // above and 5 below.
    EXPECT_DOUBLE_EQ(full.width, plain.width + 20 + 20);
    EXPECT_DOUBLE_EQ(full.height, std::max(plain.height, 30.0) + 10);

    // Image leads the title; insets shift them; right-to-left puts the image on the right.
    s.driver.settle();
    EXPECT_LT(button->imageView()->frame().minX(), button->titleLabel()->frame().minX());
    const double imageX = button->imageView()->frame().minX();
    // The inset widens the space the centred content takes by 8, and centring splits that in two,
    // hence a shift of 4.
    button->setImageEdgeInsets({0, 0, 0, 8}); // right inset: moves it 4 left when centred
    s.driver.settle();
    EXPECT_DOUBLE_EQ(button->imageView()->frame().minX(), imageX - 4);
    // Cleared first, so that the comparison below is affected by the direction alone.
    button->setImageEdgeInsets({});
    button->setSemanticContentAttribute(SemanticContentAttribute::forceRightToLeft);
    s.driver.settle();
    EXPECT_GT(button->imageView()->frame().minX(), button->titleLabel()->frame().minX());
}

// Separates the three things a tap does: the value flips at once, valueChanged is sent once, and
// the knob's drawn position catches up over time.
TEST(Switch, TapTogglesAnimatedAndReportsValueChanged) {
    Scene s;
    auto sw = s.add(View::make<Switch>(), {20, 20, 0, 0});
    // The frame was asked to be 0 by 0, but the switch keeps its own fixed size.
    EXPECT_EQ(sw->frame().size, (gfx::Size{Switch::width, Switch::height}));
    int changes = 0;
    sw->addTarget(ControlEvent::valueChanged, [&] { ++changes; });
    const double offX = sw->thumb()->frame().minX();
    ASSERT_TRUE(s.driver.tap(*sw));
    EXPECT_TRUE(sw->isOn());
    EXPECT_EQ(changes, 1);
    // The knob slides on the clock.
    const double onX = sw->thumb()->frame().minX();
    EXPECT_GT(onX, offX);
    s.driver.advance(0.1);
    const double mid = sw->thumb()->presentationFrame().minX();
    EXPECT_GT(mid, offX);
    EXPECT_LT(mid, onX);
    // 0.4 seconds in all since the tap, by which time the slide must have finished exactly at the
    // model position.
    s.driver.advance(0.3);
    EXPECT_DOUBLE_EQ(sw->thumb()->presentationFrame().minX(), onX);
    s.driver.tap(*sw);
    EXPECT_FALSE(sw->isOn());
    EXPECT_EQ(changes, 2);
    // Setting the value in code sends nothing.
    sw->setOn(true);
    EXPECT_EQ(changes, 2);
    // The switch is on at this point, so a disabled switch that still reacted would turn off and
    // fail the last check.
    sw->setEnabled(false);
    s.driver.tap(*sw);
    EXPECT_TRUE(sw->isOn());
}

// The scale is 2 points per unit (200 points for 100 units), and every expected value below
// follows from that.
TEST(Slider, ValueFollowsTouchPhases) {
    Scene s;
    // Track 228 wide with a 28-point thumb: 200 points of travel for 0...100.
    auto slider = s.add(View::make<Slider>(), {20, 100, 228, 31});
    slider->setMaximumValue(100);
    slider->setValue(50);
    s.driver.settle();
    std::vector<float> seen;
    slider->addAction(ControlEvent::valueChanged,
                      [&](Control& c, unsigned) { seen.push_back(static_cast<Slider&>(c).value()); });

    // Holds the frame of the whole slider in window coordinates. The thumb's centre is derived
    // from it: half a thumb (14) in from the left, plus 100 points for the value 50.
    const gfx::Rect thumb = s.driver.frameInWindow(*slider);
    const double thumbX = thumb.minX() + 14 + 100; // centre of the thumb at 50
    const double y = thumb.midY();
    // The 3-point offset must be kept during the drag. Moving 40 points then adds 20 and gives 70;
    // a thumb that jumped to the finger would give 71.5.
    s.driver.touch(TouchPhase::began, {thumbX + 3, y}); // grabbed off-centre
    EXPECT_TRUE(seen.empty());
    s.driver.touch(TouchPhase::moved, {thumbX + 3 + 40, y});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FLOAT_EQ(seen.back(), 70);
    // Far past the end of the track: the value stops at the maximum of 100.
    s.driver.touch(TouchPhase::moved, {thumbX + 3 + 500, y});
    EXPECT_FLOAT_EQ(seen.back(), 100); // clamped
    // The release carries a new position of its own, 100 points left of the start, which is 50
    // units below 50. The slider has to apply it even though no move to that point came before.
    s.driver.touch(TouchPhase::ended, {thumbX + 3 - 100, y});
    EXPECT_FLOAT_EQ(slider->value(), 0);

    // Not continuous: one event at the end; a touch off the thumb moves nothing.
    seen.clear();
    slider->setContinuous(false);
    // Set from code while the action is attached; the count of exactly one event below shows that
    // this adds none.
    slider->setValue(50);
    s.driver.settle();
    // Twenty points to the left is 10 units, so 50 becomes 40, reported once however many moves
    // the drag contains.
    s.driver.drag({thumbX, y}, {thumbX - 20, y});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FLOAT_EQ(seen[0], 40);
    // At 40 the thumb's centre is 94 points from the slider's left edge, while this drag begins
    // 223 points from it, well clear of the thumb.
    s.driver.drag({thumb.maxX() - 5, y}, {thumb.maxX() - 60, y});
    EXPECT_FLOAT_EQ(slider->value(), 40);
    EXPECT_EQ(seen.size(), 1u);

    // Right-to-left: the minimum is on the right.
    slider->setSemanticContentAttribute(SemanticContentAttribute::forceRightToLeft);
    // Points here are in the slider's own coordinates: 14 is the thumb centre at the far left of
    // its travel and 214 at the far right, so mirroring gives 100 and 0.
    EXPECT_FLOAT_EQ(slider->valueAt({14, 10}), 100);
    EXPECT_FLOAT_EQ(slider->valueAt({214, 10}), 0);
}

// With reportsTouchPhases set, valueChanged is sent for touch-down and release too, and the
// handler can tell them apart through trackingPhase().
TEST(Slider, ReportsEveryTouchPhaseWhenAsked) {
    Scene s;
    auto slider = s.add(View::make<Slider>(), {20, 100, 228, 31});
    slider->setMinimumValue(-100);
    slider->setMaximumValue(100);
    slider->reportsTouchPhases = true;
    s.driver.settle();
    std::vector<std::pair<TouchPhase, float>> seen;
    slider->addAction(ControlEvent::valueChanged, [&](Control& c, unsigned) {
        auto& sl = static_cast<Slider&>(c);
        // trackingPhase() is read only inside the handler, since it is empty once the touch is
        // over. ASSERT here leaves just this lambda, not the test, but it keeps the dereference
        // below from running on an empty value.
        ASSERT_TRUE(sl.trackingPhase());
        seen.push_back({*sl.trackingPhase(), sl.value()});
    });
    const gfx::Rect frame = s.driver.frameInWindow(*slider);
    // The range of 200 units covers 200 points, so one point is one unit and the centre stands for
    // 0.
    const double centre = frame.minX() + 14 + 100, y = frame.midY();
    s.driver.touch(TouchPhase::began, {centre, y});
    s.driver.touch(TouchPhase::moved, {centre + 50, y});
    s.driver.touch(TouchPhase::ended, {centre + 100, y});
    ASSERT_EQ(seen.size(), 3u);
    // Touch-down is reported although the value has not changed from 0.
    EXPECT_EQ(seen[0], std::pair(TouchPhase::began, 0.f));
    EXPECT_EQ(seen[1], std::pair(TouchPhase::moved, 50.f));
    // The end carries the last position.
    EXPECT_EQ(seen[2], std::pair(TouchPhase::ended, 100.f));
    EXPECT_FALSE(slider->trackingPhase());
}

// Follows one field through its editing life: typing without focus, focus by tap, edits vetted by
// the delegate, Return in two configurations, and secure entry. The text built up in one step is
// the starting point of the next.
TEST(TextField, TypingFocusReturnAndLengthLimit) {
    Scene s;
    auto field = s.add(View::make<TextField>(), {20, 20, 200, 34});
    field->setPlaceholder("Name");
    std::vector<unsigned> events;
    field->addAction(ControlEvent::editingDidBegin | ControlEvent::editingChanged |
                         ControlEvent::editingDidEnd | ControlEvent::primaryActionTriggered,
                     [&](Control&, unsigned e) { events.push_back(e); });
    auto delegate = std::make_shared<TextFieldDelegate>();
    delegate->shouldChangeCharacters = [](TextField& f, TextRange range, const std::string& replacement) {
        // Computes the length after the edit: current size, less what is replaced, plus what comes
        // in. Sizes are in bytes, not characters, which matters for the accented letter below.
        return f.text().size() - range.length + replacement.size() <= 5;
    };
    int returns = 0;
    delegate->shouldReturn = [&](TextField&) {
        ++returns;
        return true;
    };
    field->delegate = delegate;

    // Typing reports whether anything received it, and without a focused field nothing does.
    EXPECT_FALSE(s.driver.typeText("ignored")); // not focused yet
    ASSERT_TRUE(s.driver.tap(*field));
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(events.front(), ControlEvent::editingDidBegin);

    s.driver.typeText("abc");
    s.driver.typeText("de");
    // The text already has 5 bytes, so 5 + 1 fails the limit and the edit is dropped as a whole.
    s.driver.typeText("f"); // refused by the limit
    EXPECT_EQ(field->text(), "abcde");
    s.driver.pressKey(KeyCode::backspace);
    s.driver.typeText("é"); // two bytes would pass 5; refused
    EXPECT_EQ(field->text(), "abcd");
    s.driver.typeText("x");
    s.driver.pressKey(KeyCode::left);
    // The text was "abcdx" with the caret moved to just before the x, so this deletes the d and
    // not the last character.
    s.driver.pressKey(KeyCode::backspace);
    EXPECT_EQ(field->text(), "abcx");
    // One event per accepted edit: "abc", "de", the first backspace, "x" and the second backspace.
    // The two refused insertions send nothing.
    EXPECT_EQ(std::count(events.begin(), events.end(), ControlEvent::editingChanged), 5);

    // Return asks the delegate and fires the primary action; an end-on-exit action resigns.
    s.driver.pressKey(KeyCode::returnKey);
    EXPECT_EQ(returns, 1);
    // A delegate that answers true does not by itself end editing; the field keeps focus until
    // something listens for editingDidEndOnExit.
    EXPECT_TRUE(field->isFirstResponder());
    // The handler is empty on purpose: being registered for this event is what makes the next
    // Return give up focus.
    field->addTarget(ControlEvent::editingDidEndOnExit, [] {});
    s.driver.pressKey(KeyCode::returnKey);
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(events.back(), ControlEvent::editingDidEnd);

    // Secure entry shows bullets and keeps the text out of captures.
    field->setSecureTextEntry(true);
    // One bullet for each of the four characters in "abcx"; the stored text is not what is
    // displayed.
    EXPECT_EQ(field->displayedText(), "\u2022\u2022\u2022\u2022");
    EXPECT_TRUE(field->canvas()->isHiddenFromCapture());
    EXPECT_EQ(field->canvas()->className(), "_UITextLayoutCanvasView");
}

// The text view counterpart of the field test: Return inserts a newline instead of ending the
// edit, and the delegate's limit applies to that newline as well.
TEST(TextView, MultilineTypingWithLimitHook) {
    Scene s;
    auto view = s.add(View::make<TextView>(), {20, 20, 200, 100});
    auto delegate = std::make_shared<TextViewDelegate>();
    int changes = 0;
    delegate->shouldChangeText = [](TextView& v, TextRange range, const std::string& r) {
        // "one\ntwo" is 7 bytes and the newline from Return makes 8, just within the limit;
        // "three" would bring it to 13 and is refused whole.
        return v.text().size() - range.length + r.size() <= 8;
    };
    delegate->didChange = [&](TextView&) { ++changes; };
    view->delegate = delegate;
    ASSERT_TRUE(s.driver.tap(*view));
    s.driver.typeText("one\ntwo");
    s.driver.pressKey(KeyCode::returnKey);
    s.driver.typeText("three");
    EXPECT_EQ(view->text(), "one\ntwo\n");
    // Return accounts for one change, so the typed string accounts for three, in line with its
    // arriving as "one", a newline and "two". The refused "three" adds none.
    EXPECT_EQ(changes, 4);
    view->setEditable(false);
    // Making the view read-only also takes focus away from it, which the tap above had given.
    EXPECT_FALSE(view->isFirstResponder());
    view->setText("a");
    // The 0 passed as height does not cap the result; the width is what the text is laid out in.
    const double oneLine = view->sizeThatFits({200, 0}).height;
    view->setText("a\nb\nc");
    EXPECT_GT(view->sizeThatFits({200, 0}).height, oneLine * 2);
}

// The label needs no window here, since displayedFont() is worked out from its frame, its text and
// its settings.
TEST(Label, ShrinksItsFontToFitDownToTheMinimumScale) {
    auto label = View::make<Label>();
    label->setText("A title that is far too long");
    label->setFont(gfx::Font::system(20));
    const double natural = label->intrinsicContentSize().width;
    label->setFrame({0, 0, natural * 0.8, 30});
    // The text is already too wide for the frame, but shrinking is opt-in, so the font stays as
    // set.
    EXPECT_DOUBLE_EQ(label->displayedFont().size, 20);
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumScaleFactor(0.7);
    // The frame has 80 percent of the natural width, so 20 shrinks to about 16, above the floor of
    // 20 * 0.7 = 14. The tolerance allows for the fit being approximate.
    EXPECT_NEAR(label->displayedFont().size, 16, 0.01);
    label->setFrame({0, 0, natural * 0.3, 30});
    // Fitting 30 percent of the width would need size 6; the minimum scale stops it at 14, and the
    // comparison is exact because the floor decides, not the fit.
    EXPECT_DOUBLE_EQ(label->displayedFont().size, 14);
    label->setFrame({0, 0, natural + 10, 30});
    // With room to spare the font returns to 20: shrinking starts from the set font each time and
    // never enlarges beyond it.
    EXPECT_DOUBLE_EQ(label->displayedFont().size, 20);
}

// Compares one label against its own single-line size throughout, so the expectations hold without
// knowing the exact font metrics.
TEST(Label, MeasuresAndWraps) {
    Scene s;
    auto label = View::make<Label>();
    label->setText("The quick brown fox jumps over the lazy dog");
    label->setFont(gfx::Font::system(17));
    const gfx::Size one = label->intrinsicContentSize();
    EXPECT_GT(one.width, 250);
    EXPECT_GT(one.height, 15);
    EXPECT_LT(one.height, 30);

    // Zero means no limit on the number of lines; the wrapping width comes from the call after it.
    label->setNumberOfLines(0);
    label->setPreferredMaxLayoutWidth(120);
    const gfx::Size wrapped = label->intrinsicContentSize();
    EXPECT_LE(wrapped.width, 120);
    // The line is over 250 points wide, and 250 / 120 is more than 2, so at least three lines are
    // needed.
    EXPECT_GE(wrapped.height, one.height * 3);
    label->setNumberOfLines(2);
    EXPECT_NEAR(label->intrinsicContentSize().height, one.height * 2, 3);

    // Under constraints a wrapping label takes the height its width needs.
    label->setPreferredMaxLayoutWidth(0);
    label->setNumberOfLines(0);
    // Without this the label's frame would be turned into constraints of its own and clash with
    // those activated below.
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    s.root()->addSubview(label);
    LayoutConstraint::activate({label->leadingAnchor().constraintEqualTo(s.root()->leadingAnchor(), 10),
                                label->topAnchor().constraintEqualTo(s.root()->topAnchor(), 10),
                                label->widthAnchor().constraintEqualToConstant(100)});
    s.driver.settle();
    EXPECT_DOUBLE_EQ(label->frame().width(), 100);
    // No height constraint was given: the height must come from measuring the text at the width
    // the layout settled on.
    EXPECT_DOUBLE_EQ(label->frame().height(), label->measure(100).height);
    EXPECT_GE(label->frame().height(), one.height * 3);

    gfx::AttributedString text("Big small");
    // Only "Big" gets the font of 34, twice the label's 17; " small" carries no font of its own.
    text.addAttributes({.font = gfx::Font::system(34)}, 0, 3);
    label->setAttributedText(text);
    EXPECT_EQ(label->text(), "Big small");
    label->setNumberOfLines(1);
    // A single line is as tall as its tallest run, so three large letters are enough to raise it.
    EXPECT_GT(label->intrinsicContentSize().height, one.height * 1.6);
}

// Checks the placement arithmetic as a table through contentRect(), then which picture and which
// colour a view really draws.
TEST(ImageView, ContentModesTintAndIntrinsicSize) {
    const gfx::Rect box{0, 0, 100, 50};
    struct Case {
        ContentMode mode;
        gfx::Rect expected;
    };
    // A 20 by 20 picture in a 100 by 50 box. Aspect fit takes the smaller scale, 50 / 20 = 2.5,
    // giving 50 by 50 with 25 points free on each side. Aspect fill takes the larger, 100 / 20 =
    // 5, giving 100 by 100 with 25 cut off above and below. The other modes below keep 20 by 20
    // and only move it, so center gives (100 - 20) / 2 = 40 and (50 - 20) / 2 = 15.
    for (const auto& c : std::vector<Case>{
             {ContentMode::scaleToFill, {0, 0, 100, 50}},
             {ContentMode::scaleAspectFit, {25, 0, 50, 50}},
             {ContentMode::scaleAspectFill, {0, -25, 100, 100}},
             {ContentMode::center, {40, 15, 20, 20}},
             {ContentMode::top, {40, 0, 20, 20}},
             {ContentMode::bottomRight, {80, 30, 20, 20}},
             {ContentMode::left, {0, 15, 20, 20}},
         })
        EXPECT_EQ(contentRect(c.mode, {20, 20}, box), c.expected) << int(c.mode);

    auto view = View::make<ImageView>(solid(20, 10, gfx::Color::rgba(1, 0, 0)));
    EXPECT_EQ(view->intrinsicContentSize(), (gfx::Size{20, 10}));
    // Nobody set a frame: creating the view with a picture gives it that picture's size.
    EXPECT_EQ(view->frame().size, (gfx::Size{20, 10}));
    view->setTintColor(gfx::Color::rgba(0, 0, 1));
    // The tint is blue but the picture stays red, since an ordinary picture ignores the tint.
    EXPECT_TRUE(near(at(view->snapshot(1), 5, 5), gfx::Color::rgba(1, 0, 0)));
    // As a template the picture supplies only its shape, and the tint supplies the colour.
    view->setImage(view->image().withRenderingMode(ImageRenderingMode::alwaysTemplate));
    EXPECT_TRUE(near(at(view->snapshot(1), 5, 5), gfx::Color::rgba(0, 0, 1)));
    view->setHighlightedImage(solid(20, 10, gfx::Color::rgba(0, 1, 0)));
    view->setHighlighted(true);
    // The highlighted picture replaces the template while highlighted and, not being a template
    // itself, keeps its own green.
    EXPECT_TRUE(near(at(view->snapshot(1), 5, 5), gfx::Color::rgba(0, 1, 0)));
}

// A photo shown far smaller than its pixels: the main thread never smooths the whole of it.
// While its copy at the size shown is made (held here) it is drawn plainly; then that copy
// is drawn, as smooth as the whole picture smoothed, and kept for the draws after.
TEST(ImageView, ALargePictureShownSmallIsResampledOffTheMainThread) {
    // Four times the shown size in each direction, with one pixel in three dark and the pattern
    // shifting every three rows. Detail this fine makes nearest-pixel and smoothed drawing clearly
    // different, which the test needs to tell them apart.
    gfx::Bitmap fine(1200, 900, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 1200; ++x)
            fine.setColor(x, y, (x + y / 3) % 3 ? gfx::Color::whiteColor() : gfx::Color::rgba(0.1, 0.2, 0.6));
    const gfx::Image picture(std::move(fine));
    auto view = View::make<ImageView>(Image(picture));
    view->setContentMode(ContentMode::scaleAspectFit);
    view->setFrame({0, 0, 300, 225});
    // The reference: the whole picture drawn straight to the target size at high quality.
    const gfx::Image smooth = gfx::ImageRenderer({300, 225}, 1).image([&](gfx::Canvas& canvas) {
        canvas.setInterpolationQuality(gfx::InterpolationQuality::high);
        canvas.drawImage(picture, {0, 0, 300, 225});
    });
    // Mean absolute difference per colour channel over all 300 by 225 pixels, on a scale of 0 to
    // 1; 0 means equal to the smooth reference.
    auto difference = [&](const gfx::Image& shown) {
        double sum = 0;
        for (int y = 0; y < 225; ++y)
            for (int x = 0; x < 300; ++x) {
                const gfx::Color a = at(shown, x, y), b = at(smooth, x, y);
                sum += std::fabs(a.red - b.red) + std::fabs(a.green - b.green) + std::fabs(a.blue - b.blue);
            }
        return sum / (300 * 225 * 3);
    };

    std::promise<void> release;
    // Occupies the queue until the promise is fulfilled, so the view's copy cannot be finished
    // before then. share() makes the captured future copyable, and with it the closure.
    FittedPictures::queue().async([held = release.get_future().share()] { held.wait(); });
    // Read after the reference is drawn, so that whatever the reference added is not blamed on the
    // view.
    const std::size_t before = gfx::scaledPicturesFiltered();
    const gfx::Image first = view->snapshot(1);
    EXPECT_EQ(gfx::scaledPicturesFiltered(), before) << "the whole picture was smoothed on the main thread";
    // Meanwhile nearest pixels, none blended: blending them is cairo's slow path under a fading alpha.
    int blended = 0;
    for (int y = 0; y < 225; ++y)
        for (int x = 0; x < 300; ++x)
            blended += !near(at(first, x, y), gfx::Color::whiteColor()) && !near(at(first, x, y), gfx::Color::rgba(0.1, 0.2, 0.6));
    EXPECT_EQ(blended, 0);
    release.set_value();
    gfx::Image shown = first;
    // Polls by drawing again, as the finished copy reaches the view while the main run loop turns.
    // Any improvement over the first snapshot ends the wait; how good it is gets checked
    // afterwards. After 60 seconds the wait gives up and the expectation fails.
    EXPECT_TRUE(dispatch::RunLoop::main().runUntil([&] {
        shown = view->snapshot(1);
        return difference(shown) < difference(first);
    }, std::chrono::seconds(60)));
    EXPECT_LT(difference(shown), 0.02);
    // Still unchanged after the smooth version has appeared: that work was not done by the
    // filtering this counter tracks.
    EXPECT_EQ(gfx::scaledPicturesFiltered(), before);
    // Kept: with the queue held again, the next draw still shows it.
    std::promise<void> again;
    // With the queue blocked no new copy can be made, so a smooth picture in the next snapshot can
    // only come from the one already held.
    FittedPictures::queue().async([held = again.get_future().share()] { held.wait(); });
    EXPECT_LT(difference(view->snapshot(1)), 0.02) << "the copy was not kept";
    again.set_value();
}

// A large picture the canvas would first convert or turn whole (a scene's snapshot, a photo
// in its camera's orientation) is not drawn on the main thread before its copy comes; a view
// showing the next such picture keeps showing its last copy meanwhile.
TEST(ImageView, APictureToConvertOrTurnWholeWaitsForItsCopy) {
    const auto red = gfx::Color::rgba(1, 0, 0), blue = gfx::Color::rgba(0, 0, 1);
    struct Case {
        const char* what;
        std::function<gfx::Image(gfx::Color)> picture;
    };
    // The second picture is 900 by 1200 as stored and is turned on its side by its orientation, so
    // both cases come out landscape.
    const Case cases[] = {
        {"another layout",
         [](gfx::Color c) { return gfx::Image(gfx::testing::solid(1200, 900, c, gfx::PixelLayout::rgba8PremultipliedLast)); }},
        {"turned", [](gfx::Color c) { return gfx::Image(gfx::testing::solid(900, 1200, c), 1, gfx::Orientation::right); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto view = View::make<ImageView>(Image(c.picture(red)));
        view->setContentMode(ContentMode::scaleToFill);
        view->setFrame({0, 0, 300, 225});
        // Blocks the queue and returns the promise that frees it. The promise is held by a shared
        // pointer so it can outlive this lambda and be passed on.
        auto hold = [] {
            auto release = std::make_shared<std::promise<void>>();
            FittedPictures::queue().async([held = release->get_future().share()] { held.wait(); });
            return release;
        };
        // Frees the queue first and only then waits; the other way round, the wait would run its
        // full 60 seconds for a copy that cannot be made.
        auto showsWhenReleased = [&](const std::shared_ptr<std::promise<void>>& release, gfx::Color color) {
            release->set_value();
            return dispatch::RunLoop::main().runUntil([&] { return near(at(view->snapshot(1), 150, 112), color); },
                                                       std::chrono::seconds(60));
        };

        auto release = hold();
        // Alpha 0 means nothing was drawn there at all, not even a rough version, unlike the
        // picture in the previous test.
        EXPECT_EQ(at(view->snapshot(1), 150, 112).alpha, 0) << "drawn before its copy came";
        EXPECT_TRUE(showsWhenReleased(release, red));
        // The earlier promise has been fulfilled by now, so replacing it strands nobody. The queue
        // must be blocked before the new picture is set, or its copy could arrive before the
        // check.
        release = hold();
        view->setImage(Image(c.picture(blue)));
        EXPECT_TRUE(near(at(view->snapshot(1), 150, 112), red)) << "the last copy is not shown meanwhile";
        EXPECT_TRUE(showsWhenReleased(release, blue));
    }
}

// The rotation is read from the presentation layer, because the spin exists only as an animation
// on the clock.
TEST(ActivityIndicator, SpinsOnTheClockAndHidesWhenStopped) {
    Scene s;
    auto spinner = s.add(View::make<ActivityIndicatorView>(), {100, 100, 20, 20});
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    auto angle = [&] {
        auto v = Layer::value(spinner->layer()->presentation(), "transform.rotation.z");
        return std::get<double>(*v);
    };
    const double a0 = angle();
    // Two and a half steps of time must turn the spinner by exactly two spokes: it jumps from
    // spoke to spoke rather than gliding. Stopping halfway through a step keeps the check away
    // from the moment of a jump.
    s.driver.advance(ActivityIndicatorView::period / ActivityIndicatorView::spokes * 2.5);
    EXPECT_NEAR(angle() - a0, 2 * 2 * 3.14159265 / ActivityIndicatorView::spokes, 1e-3);
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    // Hiding alone is not enough; stopping must also remove the animation from the layer.
    EXPECT_FALSE(spinner->layer()->hasAnimations());
    spinner->setHidesWhenStopped(false);
    // Changing the setting acts at once on a spinner that is already stopped.
    EXPECT_FALSE(spinner->isHidden());
}

// Gives the first of three pages a 20 by 4 bar and checks the spacing, the natural width and the
// colour, then removes it and expects the old spacing back.
TEST(PageAndSegmentedControls, APagesOwnIndicatorImageTakesItsPlaceAndTint) {
    Scene s;
    auto pages = s.add(View::make<PageControl>(), {50, 50, 200, 26});
    pages->setNumberOfPages(3);
    // The distance between neighbouring centres with plain dots, used as the baseline for both gap
    // checks.
    const double plainGap = pages->dotCenter(1).x - pages->dotCenter(0).x;
    gfx::Bitmap bar(20, 4, gfx::PixelLayout::rgba8PremultipliedLast);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 20; ++x)
            bar.setColor(x, y, gfx::Color::black());
    pages->setIndicatorImage(Image(gfx::Image(std::move(bar))), 0);
    ASSERT_TRUE(pages->indicatorImage(0));
    // The picture belongs to one page only; the others keep their dots.
    EXPECT_FALSE(pages->indicatorImage(1));
    // The wider indicator pushes the next dot along by the extra width.
    EXPECT_DOUBLE_EQ(pages->dotCenter(1).x - pages->dotCenter(0).x, plainGap + (20 - PageControl::dotSize) / 2);
    // One bar, two dots and four spacings, two more than the gaps between three indicators.
    EXPECT_DOUBLE_EQ(pages->intrinsicContentSize().width, 20 + 2 * PageControl::dotSize + 4 * PageControl::dotSpacing);
    pages->setCurrentPageIndicatorTintColor(gfx::DynamicColor(gfx::Color::hex(0xFF0000)));
    s.driver.settle();
    const auto shot = s.driver.render(1);
    const gfx::Point c = pages->dotCenter(0);
    // Past a dot's radius, still on the bar: drawn in the current page's tint.
    EXPECT_TRUE(near(at(shot, int(50 + c.x + 8), int(50 + c.y)), gfx::Color::hex(0xFF0000)));
    pages->setIndicatorImage(std::nullopt, 0);
    EXPECT_DOUBLE_EQ(pages->dotCenter(1).x - pages->dotCenter(0).x, plainGap);
}

// Checks what a tap does by where it lands in a page control and a segmented control, then how a
// progress bar follows its value.
TEST(PageAndSegmentedControls, TapsChangeTheValue) {
    Scene s;
    auto pages = s.add(View::make<PageControl>(), {50, 50, 200, 26});
    pages->setNumberOfPages(3);
    int pageChanges = 0;
    pages->addTarget(ControlEvent::valueChanged, [&] { ++pageChanges; });
    const gfx::Rect pf = s.driver.frameInWindow(*pages);
    // A tap near the right end moves one page forward, not to the last page: from 0 to 1 here, and
    // to 2 with the next.
    s.driver.tap(gfx::Point{pf.maxX() - 5, pf.midY()});
    EXPECT_EQ(pages->currentPage(), 1);
    s.driver.tap(gfx::Point{pf.maxX() - 5, pf.midY()});
    s.driver.tap(gfx::Point{pf.maxX() - 5, pf.midY()}); // already last
    EXPECT_EQ(pages->currentPage(), 2);
    // Three taps but two events: the tap on the last page changed nothing, so it sent nothing.
    EXPECT_EQ(pageChanges, 2);
    s.driver.tap(gfx::Point{pf.minX() + 5, pf.midY()});
    EXPECT_EQ(pages->currentPage(), 1);
    pages->setHidesForSinglePage(true);
    pages->setNumberOfPages(1);
    EXPECT_TRUE(pages->isHidden());
    // Cutting the number of pages to one pulls the current page back into range, from 1 to 0.
    EXPECT_EQ(pages->currentPage(), 0);

    auto segments =
        s.add(View::make<SegmentedControl>(std::vector<std::string>{"A", "B", "C"}), {0, 100, 300, 32});
    int segmentChanges = 0;
    segments->addTarget(ControlEvent::valueChanged, [&] { ++segmentChanges; });
    EXPECT_EQ(segments->selectedSegmentIndex(), SegmentedControl::noSegment);
    // Three segments share 300 points, 100 each, so x 250 falls in the third, 150 in the second
    // and 50 in the first; y 116 is mid-height.
    s.driver.tap(gfx::Point{250, 116});
    EXPECT_EQ(segments->selectedSegmentIndex(), 2);
    // Turns off the first segment alone; the rest of the control keeps working.
    segments->setEnabled(false, 0);
    s.driver.tap(gfx::Point{50, 116});
    EXPECT_EQ(segments->selectedSegmentIndex(), 2);
    EXPECT_EQ(segmentChanges, 1);
    segments->setSemanticContentAttribute(SemanticContentAttribute::forceRightToLeft);
    s.driver.tap(gfx::Point{250, 116});             // the first segment on the right
    EXPECT_EQ(segments->selectedSegmentIndex(), 2); // disabled
    s.driver.tap(gfx::Point{150, 116});
    EXPECT_EQ(segments->selectedSegmentIndex(), 1);
    segments->removeSegment(0);
    // The selection follows its segment: "B" was at index 1 and moves to 0 when "A" is removed.
    EXPECT_EQ(segments->selectedSegmentIndex(), 0);

    auto progress = s.add(View::make<ProgressView>(), {0, 200, 200, 4});
    progress->setProgress(0.25f);
    s.driver.settle();
    // A quarter of the 200-point track.
    EXPECT_DOUBLE_EQ(progress->bar()->frame().width(), 50);
    progress->setProgress(2, true);
    // A value of 2 is clamped to 1, and the new value can be read at once although the bar is
    // still moving.
    EXPECT_FLOAT_EQ(progress->progress(), 1);
    s.driver.advance(0.125);
    const double mid = progress->bar()->presentationFrame().width();
    EXPECT_GT(mid, 50);
    EXPECT_LT(mid, 200);

    // Fed a small step every hundredth of a second, the bar keeps up.
    progress->setProgress(0);
    s.driver.settle();
    // 200 steps of 0.0025 bring the value to 0.5, or 100 points, over two seconds. Each step
    // starts an animated change while the previous one may still be running; the drawn bar must be
    // past 80 points, so it may trail by less than 20.
    for (int tick = 0; tick < 200; ++tick) {
        progress->setProgress(progress->progress() + 0.0025f, true);
        s.driver.advance(0.01);
    }
    EXPECT_GT(progress->bar()->presentationFrame().width(), 0.4 * 200);
}

// Lays out the same three boxes under each distribution, with a new Scene and new boxes every
// round so that no constraints are left from the one before.
TEST(StackView, DistributionsAsATable) {
    struct Case {
        StackViewDistribution distribution;
        std::vector<double> x, width;
    };
    // Three views 50, 60 and 70 wide in a 300-point row with 10 points of spacing.
    const std::vector<Case> cases{
        {StackViewDistribution::fill, {0, 160, 230}, {150, 60, 70}},
        {StackViewDistribution::fillEqually, {0, 100, 200}, {280.0 / 3 + 0, 280.0 / 3, 280.0 / 3}},
        {StackViewDistribution::fillProportionally,
         {0, 0, 0},
         {280 * 50 / 180.0, 280 * 60 / 180.0, 280 * 70 / 180.0}},
        {StackViewDistribution::equalSpacing, {0, 110, 230}, {50, 60, 70}},
        {StackViewDistribution::equalCentering, {0, 115, 230}, {50, 60, 70}},
    };
    // Two spacings leave 280 points for 180 points of content. Fill gives all the spare 100 to the
    // first box: 50 + 100 = 150. Proportional scales each by 280 / 180. Equal spacing ignores the
    // 10 and shares 300 - 180 = 120 as two gaps of 60. Equal centering puts the centres at 25, 145
    // and 265, so the middle box starts at 145 - 30 = 115.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.distribution));
        Scene s;
        std::vector<std::shared_ptr<View>> boxes{View::make<Box>(50, 20), View::make<Box>(60, 30),
                                                 View::make<Box>(70, 40)};
        // A lower hugging priority means less resistance to growing, so the spare room goes to
        // this box.
        boxes[0]->setContentHuggingPriority(200, LayoutAxis::horizontal); // the one that stretches under fill
        auto stack = StackView::make(boxes);
        stack->setSpacing(10);
        stack->setDistribution(c.distribution);
        stack->setTranslatesAutoresizingMaskIntoConstraints(false);
        s.root()->addSubview(stack);
        LayoutConstraint::activate({stack->leadingAnchor().constraintEqualTo(s.root()->leadingAnchor()),
                                    stack->topAnchor().constraintEqualTo(s.root()->topAnchor(), 20),
                                    stack->widthAnchor().constraintEqualToConstant(300)});
        s.driver.settle();
        // Running left edge: the sum of the widths seen so far plus 10 for each gap.
        double x = 0;
        for (int i = 0; i < 3; ++i) {
            const gfx::Rect f = boxes[i]->frame();
            EXPECT_NEAR(f.width(), c.width[i], 0.5) << i;
            // These two distributions keep the spacing at 10, so their positions follow from the
            // measured widths and the table's x column is not used for them.
            if (c.distribution == StackViewDistribution::fillEqually ||
                c.distribution == StackViewDistribution::fillProportionally)
                EXPECT_NEAR(f.minX(), x, 0.5) << i;
            else
                EXPECT_NEAR(f.minX(), c.x[i], 0.5) << i;
            x += f.width() + 10;
            EXPECT_DOUBLE_EQ(f.height(), 40) << i; // fill alignment: as tall as the stack
        }
        EXPECT_DOUBLE_EQ(stack->frame().height(), 40);
    }
}

// A vertical stack with no size constraints takes its size from its content, so each step can
// check the stack's own frame as well as its children's.
TEST(StackView, AlignmentHiddenViewsAndRightToLeft) {
    Scene s;
    auto a = View::make<Box>(50, 20), b = View::make<Box>(80, 30), c = View::make<Box>(40, 10);
    auto stack = StackView::make({a, b, c});
    stack->setAxis(LayoutAxis::vertical);
    stack->setSpacing(5);
    stack->setAlignment(StackViewAlignment::center);
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    s.root()->addSubview(stack);
    LayoutConstraint::activate({stack->leadingAnchor().constraintEqualTo(s.root()->leadingAnchor(), 10),
                                stack->topAnchor().constraintEqualTo(s.root()->topAnchor(), 10)});
    s.driver.settle();
    // Hugs its content: as wide as the widest, as tall as all with spacing.
    EXPECT_EQ(stack->frame(), (gfx::Rect{10, 10, 80, 70}));
    EXPECT_EQ(a->frame(), (gfx::Rect{15, 0, 50, 20}));
    EXPECT_EQ(c->frame(), (gfx::Rect{20, 60, 40, 10}));

    // A hidden view gives up its spacing along with its size: 20 + 5 + 10 = 35, and the width
    // falls to the next widest, 50.
    b->setHidden(true);
    s.driver.settle();
    EXPECT_EQ(stack->frame().size, (gfx::Size{50, 35}));
    EXPECT_EQ(c->frame(), (gfx::Rect{5, 25, 40, 10}));
    // Shown again so that the stack is back to 80 wide, which the right-edge check below relies
    // on.
    b->setHidden(false);

    stack->setAlignment(StackViewAlignment::leading);
    s.driver.settle();
    EXPECT_DOUBLE_EQ(c->frame().minX(), 0);
    stack->setSemanticContentAttribute(SemanticContentAttribute::forceRightToLeft);
    s.root()->setSemanticContentAttribute(SemanticContentAttribute::forceRightToLeft);
    s.driver.settle();
    EXPECT_DOUBLE_EQ(c->frame().maxX(), 80); // leading is the right edge
    c->removeFromSuperview();
    // Leaving the superview also takes the view off the stack's arranged list.
    EXPECT_EQ(stack->arrangedSubviews().size(), 2u);
}

// The blur is added last so that it lies above both halves and has them as its backdrop.
TEST(VisualEffectView, BlursWhatLiesBehind) {
    Scene s;
    // Red left half, blue right half, a blur across the border.
    auto red = s.add(View::make(), {0, 0, 150, 200});
    red->setBackgroundColor(gfx::Color::rgba(1, 0, 0));
    auto blue = s.add(View::make(), {150, 0, 150, 200});
    blue->setBackgroundColor(gfx::Color::rgba(0, 0, 1));
    auto blur = s.add(View::make<VisualEffectView>(BlurEffectStyle::light), {100, 50, 100, 100});
    const auto image = s.driver.render(1);
    // On the border between the colours and in the middle of the blur, where both sides must show
    // through.
    const gfx::Color edge = at(image, 150, 100);
    // Mixed at the border, tinted lighter, and untouched outside.
    EXPECT_GT(edge.red, 0.3);
    EXPECT_GT(edge.blue, 0.3);
    // Neither red nor blue has any green, so green here can only come from the light tint.
    EXPECT_GT(edge.green, 0.2);
    EXPECT_TRUE(near(at(image, 50, 100), gfx::Color::rgba(1, 0, 0)));
    // Just 5 points inside the blur and 45 from the border: still plain red, lightened, with a
    // wider tolerance because the exact tint is not the point.
    EXPECT_TRUE(near(at(image, 105, 100), gfx::Color::rgba(1, 0.3, 0.3), 0.1));
}

// Puts a whole form together with a stack view, types into it and writes it to a PNG. The picture
// is not compared with a stored one; the checks after it look at one pixel, the typed text and the
// order of two controls.
TEST(Controls, SmallScreenRendersToPNG) {
    Scene s;
    auto title = View::make<Label>();
    title->setText("Settings");
    title->setFont(gfx::Font::system(24, gfx::FontWeight::bold));
    auto field = View::make<TextField>();
    field->setPlaceholder("Your name");
    field->setBackgroundColor(gfx::Color::white(0.95));
    field->layer()->setCornerRadius(8);
    field->textInsets = {0, 10, 0, 10};
    field->setAccessibilityIdentifier("name");
    auto row = StackView::make({View::make<Label>(), View::make<Switch>()});
    // The cast is unchecked and holds because the first arranged view is the Label created on the
    // line before.
    std::static_pointer_cast<Label>(row->arrangedSubviews()[0])->setText("Notifications");
    auto slider = View::make<Slider>();
    slider->setValue(0.3f);
    auto segments = View::make<SegmentedControl>(std::vector<std::string>{"Light", "Dark", "Auto"});
    segments->setSelectedSegmentIndex(0);
    auto progress = View::make<ProgressView>();
    progress->setProgress(0.6f);
    auto button = View::make<Button>(ButtonType::custom);
    button->setTitle("Save");
    button->setBackgroundColor(gfx::Color::hex(0x785CE6));
    button->layer()->setCornerRadius(10);
    button->setContentEdgeInsets({12, 20, 12, 20});
    auto pages = View::make<PageControl>();
    pages->setNumberOfPages(4);
    pages->setCurrentPage(1);
    auto column = StackView::make({title, field, row, slider, segments, progress, button, pages});
    column->setAxis(LayoutAxis::vertical);
    column->setSpacing(16);
    column->setTranslatesAutoresizingMaskIntoConstraints(false);
    s.root()->addSubview(column);
    // The trailing offset is negative because it is measured from the right edge inwards, leaving
    // 260 points between the margins. The column's height is left to its content.
    LayoutConstraint::activate({column->leadingAnchor().constraintEqualTo(s.root()->leadingAnchor(), 20),
                                column->trailingAnchor().constraintEqualTo(s.root()->trailingAnchor(), -20),
                                column->topAnchor().constraintEqualTo(s.root()->topAnchor(), 30),
                                field->heightAnchor().constraintEqualToConstant(40)});
    s.driver.settle();
    // Finds the field by the accessibility identifier given above and focuses it, which the typing
    // after it needs.
    ASSERT_TRUE(s.driver.tap("name"));
    s.driver.typeText("Ada");
    // PICTORA_BINARY_DIR has to be defined by the build, or this does not compile.
    const auto path = std::filesystem::path(PICTORA_BINARY_DIR) / "test-output" / "controls.png";
    ASSERT_TRUE(s.driver.renderToPNG(path, 2));
    // Rendered again at scale 1, so that a point in the window is also the pixel to read; the PNG
    // is at scale 2.
    auto image = s.driver.render(1);
    const gfx::Rect b = s.driver.frameInWindow(*button);
    // Four points in from the left is inside the 20-point inset and so clear of the title, and
    // mid-height is clear of the rounded corners.
    EXPECT_TRUE(near(at(image, int(b.minX()) + 4, int(b.midY())), gfx::Color::hex(0x785CE6)));
    EXPECT_EQ(field->text(), "Ada");
    EXPECT_GT(b.minY(), s.driver.frameInWindow(*segments).maxY());
}

// zero() returns a reference to one shared object, so a write through it is seen by every later
// call.
TEST(IndexPath, SharedZeroIsWritable) {
    EXPECT_EQ(IndexPath::zero(), (IndexPath{0, 0}));
    IndexPath::zero().item = 3;
    EXPECT_EQ(IndexPath::zero().row(), 3);
    // Puts the shared value back; it outlives this test, and a later reader in the same process
    // would otherwise find item 3.
    IndexPath::zero() = {};
    // The section is compared before the item: item 5 of section 0 comes before item 0 of section
    // 1.
    EXPECT_LT(IndexPath::forItem(5, 0), IndexPath::forItem(0, 1));
}

// Uses full-block characters, which fill their cells, so one row of pixels through the middle of
// the line crosses solid colour instead of thin strokes.
TEST(Label, DrawsAttributedRunsInTheirColours) {
    gfx::AttributedString text("\u2588\u2588\u2588\u2588", {.foregroundColor = gfx::Color::rgba(1, 0, 0)});
    text.append("\u2588\u2588\u2588\u2588", {.foregroundColor = gfx::Color::rgba(0, 0, 1)});
    auto label = View::make<Label>();
    label->setAttributedText(text);
    // Set after the attributed text: the font applies to runs that name none, and must not disturb
    // their colours.
    label->setFont(gfx::Font::system(20));
    label->sizeToFit();
    // Stops here if the label came out nearly empty, since the pixel scan would then say nothing
    // useful.
    ASSERT_GT(label->bounds().width(), 20);
    auto image = label->snapshot(1);
    const int y = int(label->bounds().height() / 2);
    int reds = 0, blues = 0;
    for (int x = 0; x < image.pixelWidth(); ++x) {
        const gfx::Color c = at(image, x, y);
        // The strict limits skip edge pixels where the colours mix with each other or with the
        // background.
        if (c.alpha > 0.9 && c.red > 0.9 && c.blue < 0.1) {
            ++reds;
            // Fails if red turns up once blue has begun, so the scan checks the order of the runs
            // and not just that both colours appear.
            EXPECT_EQ(blues, 0) << "red after blue at " << x;
        }
        if (c.alpha > 0.9 && c.blue > 0.9 && c.red < 0.1) ++blues;
    }
    EXPECT_GT(reds, 10);
    EXPECT_GT(blues, 10);
}
