/*
 * Draws a switch from two plain subviews, a track and a knob, and turns touches into on/off
 * changes. on_ holds the state; updateLook() derives colour and knob position from it, so on_ has
 * to be set first. setOn() changes the state without events, and endTracking() goes through it
 * before sending them.
 */
#include "ui/controls/Switch.hpp"

#include <cmath>

namespace ui {

Switch::Switch() : Switch(gfx::Rect{0, 0, width, height}) {}

Switch::Switch(const gfx::Rect& frame) : Control(gfx::Rect{frame.origin, {width, height}}) {
    setUp();
}

void Switch::setUp() {
    // endTracking() sends the primary action itself, and only when the state has changed.
    sendsPrimaryActionOnTouchUp_ = false;
    track_ = View::make();
    track_->setUserInteractionEnabled(false);
    track_->layer()->setCornerRadius(height / 2);
    thumb_ = View::make();
    thumb_->setUserInteractionEnabled(false);
    thumb_->layer()->setCornerRadius((height - 4) / 2);
    thumb_->setBackgroundColor(thumbTint_);
    thumb_->layer()->setShadowOpacity(0.2);
    thumb_->layer()->setShadowOffset({0, 2});
    thumb_->layer()->setShadowRadius(2);
    updateLook(false);
}

void Switch::install() {
    if (installed_)
        return;
    // Set before the subviews are added, so a call that comes back here returns at once. The knob
    // goes in second to lie above the track.
    installed_ = true;
    addSubview(track_);
    addSubview(thumb_);
}

void Switch::setThumbTintColor(gfx::DynamicColor color) {
    thumbTint_ = color;
    thumb_->setBackgroundColor(color);
}

// The knob is 31 - 4 = 27 across with 2 around it, so it sits at x = 2 or at 51 - 2 - 27 = 22;
// right to left, on is 2.
gfx::Rect Switch::thumbFrame(bool on) const {
    const double d = height - 4;
    // The knob rests on the trailing side when on.
    bool trailing = on;
    if (effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft)
        trailing = !trailing;
    return {trailing ? width - 2 - d : 2, 2, d, d};
}

void Switch::updateLook(bool animated) {
    auto apply = [this] {
        // Both tracks stand out 3:1 from the page in either appearance.
        const gfx::DynamicColor on =
            onTint_.value_or(gfx::DynamicColor{gfx::Color::hex(0x248A3D), gfx::Color::hex(0x30D158)});
        track_->setBackgroundColor(on_ ? on
                                       : gfx::DynamicColor{gfx::Color::white(0.55), gfx::Color::white(0.45)});
        thumb_->setFrame(thumbFrame(on_));
    };
    track_->setFrame({0, 0, width, height});
    if (animated)
        View::animate(0.25, 0, AnimationOptions::beginFromCurrentState, apply);
    else
        View::performWithoutAnimation(apply);
}

void Switch::setOn(bool on, bool animated) {
    if (on_ == on)
        return;
    on_ = on;
    updateLook(animated);
}

void Switch::layoutSubviews() {
    install();
    Control::layoutSubviews();
    track_->setFrame({0, 0, width, height});
    // A frame set in mid-slide would cut the animation short.
    if (!thumb_->layer()->hasAnimations())
        thumb_->setFrame(thumbFrame(on_));
}

bool Switch::beginTracking(const Touch& touch, const Event* event) {
    trackingStartX_ = touch.location(this).x;
    return Control::beginTracking(touch, event);
}

void Switch::endTracking(const Touch* touch, const Event*) {
    if (!isEnabled() || !touch || !nearBounds(touch->location(this)))
        return;
    constexpr double dragSlop = 4;
    const double x = touch->location(this).x;
    bool on = !on_;
    // Up to 4 points of travel is a tap and flips. From 10 to 40 is a drag: on, or off when right
    // to left. A drag to the current side sends nothing.
    if (std::abs(x - trackingStartX_) > dragSlop) {
        const bool towardsEnd = x > trackingStartX_;
        on = effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft ? !towardsEnd
                                                                                                  : towardsEnd;
    }
    if (on == on_)
        return;
    setOn(on, true);
    sendActions(ControlEvent::valueChanged | ControlEvent::primaryActionTriggered);
}

} // namespace ui
