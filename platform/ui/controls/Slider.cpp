/*
 * Maps a value in a range to the place of a draggable thumb and back. thumbRect() turns the value
 * into a position and valueAt() does the reverse, both leaving half a thumb free at each end. A
 * touch goes through beginTracking(), continueTracking() and endTracking() or cancelTracking();
 * each move sets the value, lays out the thumb and may send actions. phase_ is set only around a
 * send or the final move, and it also tells continueTracking() when to stay silent.
 */
#include "ui/controls/Slider.hpp"

#include <algorithm>
#include <cmath>

#include "gfx/Canvas.hpp"
#include "gfx/Path.hpp"

namespace ui {

namespace {
constexpr double trackHeight = 4;
constexpr double defaultThumb = 28;
// A finger this far off the thumb still takes it.
constexpr double thumbSlop = 10;
} // namespace

Slider::Slider() {
    setUp();
}
Slider::Slider(const gfx::Rect& frame) : Control(frame) {
    setUp();
}

void Slider::setUp() {
    sendsPrimaryActionOnTouchUp_ = false;
    thumb_ = View::make<ImageView>();
    thumb_->setUserInteractionEnabled(false);
    setThumbImage(std::nullopt);
}

// Called on layout and on moving to a superview, not from the constructors, where the view has no
// owner yet. The flag is set before addSubview(), so a call back into here during it returns at
// once.
void Slider::install() {
    if (installed_)
        return;
    installed_ = true;
    addSubview(thumb_);
}

void Slider::setValue(float value, bool animated) {
    value = std::clamp(value, min_, max_);
    if (value == value_)
        return;
    value_ = value;
    // The layout runs inside the animation block so that the thumb's new frame is what gets
    // animated.
    if (animated)
        View::animate(0.25, [this] { layoutSubviews(); });
    else
        setNeedsLayout();
    setNeedsDisplay();
}

void Slider::setMinimumValue(float value) {
    min_ = value;
    // Pushes the maximum along when needed, because std::clamp requires ordered limits. With a
    // range of 0 to 1, a minimum of 5 makes both limits and the value 5. setMaximumValue() mirrors
    // this.
    if (max_ < min_)
        max_ = min_;
    value_ = std::clamp(value_, min_, max_);
    setNeedsLayout();
    setNeedsDisplay();
}

void Slider::setMaximumValue(float value) {
    max_ = value;
    if (min_ > max_)
        min_ = max_;
    value_ = std::clamp(value_, min_, max_);
    setNeedsLayout();
    setNeedsDisplay();
}

void Slider::setThumbTintColor(std::optional<gfx::DynamicColor> c) {
    thumbTint_ = c;
    // Sets the normal image to what it already is, just to run the styling in setThumbImage() with
    // the new tint. The tint shows only while no image is in use.
    setThumbImage(thumbImage(ControlState::normal));
}

// Passing no image removes the one for that state. When no image applies, the thumb view itself
// becomes the default round, shadowed knob; with an image, those decorations are cleared so that
// they don't show around it.
void Slider::setThumbImage(std::optional<Image> image, unsigned state) {
    if (image)
        thumbImages_[state] = std::move(*image);
    else
        thumbImages_.erase(state);
    auto current = thumbImage(this->state());
    thumb_->setImage(current.value_or(Image{}));
    if (current) {
        thumb_->setBackgroundColor(std::nullopt);
        thumb_->layer()->setCornerRadius(0);
        thumb_->layer()->setShadowOpacity(0);
    } else {
        thumb_->setBackgroundColor(thumbTint_.value_or(gfx::DynamicColor{gfx::Color::whiteColor()}));
        thumb_->layer()->setCornerRadius(defaultThumb / 2);
        thumb_->layer()->setShadowOpacity(0.25);
        thumb_->layer()->setShadowOffset({0, 2});
        thumb_->layer()->setShadowRadius(3);
    }
    setNeedsLayout();
}

// Looks for the exact state with focus ignored, then for the normal image. A combined state is not
// split into its parts.
std::optional<Image> Slider::thumbImage(unsigned state) const {
    if (auto it = thumbImages_.find(state & ~ControlState::focused); it != thumbImages_.end())
        return it->second;
    if (auto it = thumbImages_.find(ControlState::normal); it != thumbImages_.end())
        return it->second;
    return std::nullopt;
}

gfx::Size Slider::thumbSize() const {
    auto image = thumbImage(state());
    return image ? image->size() : gfx::Size{defaultThumb, defaultThumb};
}

gfx::Rect Slider::trackRect() const {
    const gfx::Rect b = bounds();
    return {b.minX(), b.minY() + (b.height() - trackHeight) / 2, b.width(), trackHeight};
}

// The thumb's centre travels the width less one thumb, so it stays inside the bounds when they are
// wide enough. With bounds 228 wide, a thumb of 28 and a range of 0 to 1, the value 0.25 puts the
// centre at 14 + 0.25 * 200 = 64, or at 164 right to left. An empty range counts as fraction 0.
gfx::Rect Slider::thumbRect() const {
    const gfx::Rect b = bounds();
    const gfx::Size t = thumbSize();
    double fraction = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
    if (rtl())
        fraction = 1 - fraction;
    const double cx = b.minX() + t.width / 2 + fraction * std::max(0.0, b.width() - t.width);
    return {cx - t.width / 2, b.minY() + (b.height() - t.height) / 2, t.width, t.height};
}

// The inverse of thumbRect(): in the same slider, x 64 gives (64 - 14) / 200 = 0.25. Without room
// to travel the fraction is 0 before any mirroring.
float Slider::valueAt(gfx::Point p) const {
    const gfx::Rect b = bounds();
    const gfx::Size t = thumbSize();
    const double span = b.width() - t.width;
    double fraction = span > 0 ? (p.x - b.minX() - t.width / 2) / span : 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (rtl())
        fraction = 1 - fraction;
    return static_cast<float>(min_ + fraction * (max_ - min_));
}

void Slider::layoutSubviews() {
    install();
    Control::layoutSubviews();
    thumb_->setFrame(thumbRect());
}

void Slider::draw(gfx::Canvas& canvas, const gfx::Rect&) {
    const auto appearance = traitCollection().appearance();
    const gfx::Rect track = trackRect();
    const gfx::Rect thumb = thumbRect();
    const double split = thumb.midX();
    const gfx::Color minColor = minTint_.value_or(tintColor()).resolved(appearance);
    const gfx::Color maxColor =
        maxTint_.value_or(gfx::DynamicColor{gfx::Color::white(0.85), gfx::Color::white(0.3)})
            .resolved(appearance);
    canvas.saveGState();
    // The clip rounds the outer ends of the track, while the two fills meet in a straight edge
    // under the thumb's centre.
    canvas.clip(gfx::Path::roundedRect(track, trackHeight / 2));
    // The minimum side is the leading one.
    const gfx::Rect left{track.minX(), track.minY(), split - track.minX(), track.height()};
    const gfx::Rect right{split, track.minY(), track.maxX() - split, track.height()};
    canvas.setFillColor(rtl() ? maxColor : minColor);
    canvas.fillRect(left);
    canvas.setFillColor(rtl() ? minColor : maxColor);
    canvas.fillRect(right);
    canvas.restoreGState();
}

bool Slider::beginTracking(const Touch& touch, const Event*) {
    const gfx::Point p = touch.location(this);
    const gfx::Rect t = thumbRect();
    if (p.x < t.minX() - thumbSlop || p.x > t.maxX() + thumbSlop || p.y < t.minY() - thumbSlop ||
        p.y > t.maxY() + thumbSlop)
        return false;
    // Keeps the thumb from jumping under the finger. Taken at x 70 with its centre at 64, the
    // offset is 6, so a move to 90 puts the centre at 84.
    grabOffset_ = p.x - t.midX();
    valueAtBegin_ = value_;
    // The empty image used when none is set leaves the default knob visible, as that is drawn by
    // the view's background.
    thumb_->setImage(thumbImage(state() | ControlState::highlighted).value_or(Image{}));
    if (reportsTouchPhases)
        sendValueChanged(TouchPhase::began);
    return true;
}

// trackingPhase() has a value only while handlers run. The former phase is put back, so a send
// nested in another leaves the outer one intact.
void Slider::sendValueChanged(TouchPhase phase) {
    const auto previous = phase_;
    phase_ = phase;
    sendActions(ControlEvent::valueChanged | ControlEvent::primaryActionTriggered);
    phase_ = previous;
}

bool Slider::continueTracking(const Touch& touch, const Event*) {
    const gfx::Point p = touch.location(this);
    const float v = valueAt({p.x - grabOffset_, p.y});
    if (v != value_) {
        setValue(v);
        // Moves the thumb before handlers run, so they see a geometry that matches the value.
        layoutIfNeeded();
        if (continuous_ && !phase_)
            sendValueChanged(TouchPhase::moved);
    }
    return true;
}

void Slider::endTracking(const Touch* touch, const Event* event) {
    if (touch) {
        // With phases reported, the end's own event carries the last move.
        if (reportsTouchPhases)
            phase_ = TouchPhase::ended;
        continueTracking(*touch, event);
        // Cleared before the send below, which would otherwise restore this phase afterwards and
        // leave it set.
        phase_.reset();
    }
    thumb_->setImage(thumbImage(ControlState::normal).value_or(Image{}));
    if (reportsTouchPhases)
        sendValueChanged(TouchPhase::ended);
    else if (!continuous_ && value_ != valueAtBegin_)
        sendActions(ControlEvent::valueChanged | ControlEvent::primaryActionTriggered);
}

// The value stays where the drag left it; it does not return to valueAtBegin_.
void Slider::cancelTracking(const Event* event) {
    Control::cancelTracking(event);
    thumb_->setImage(thumbImage(ControlState::normal).value_or(Image{}));
    if (reportsTouchPhases)
        sendValueChanged(TouchPhase::cancelled);
}

} // namespace ui
