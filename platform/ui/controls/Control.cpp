/*
 * Turns touches into control events and runs the callbacks registered for them. The control
 * remembers the touch that began in it, and the move, end and cancel handlers act only when that
 * same touch is in their set. Each handler updates tracking and highlight state before it sends
 * events, so actions see the new state. Subclasses join in through the tracking hooks, which run
 * ahead of the events of the same phase.
 */
#include "ui/controls/Control.hpp"

#include "ui/GestureRecognizer.hpp"

#include <algorithm>

namespace ui {

void Control::setEnabled(bool enabled) {
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    if (!enabled && tracking_)
        cancelTracking(nullptr);
    stateDidChange();
}

void Control::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    stateDidChange();
}

void Control::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted)
        return;
    highlighted_ = highlighted;
    stateDidChange();
}

unsigned Control::state() const {
    unsigned s = ControlState::normal;
    if (highlighted_)
        s |= ControlState::highlighted;
    if (!enabled_)
        s |= ControlState::disabled;
    if (selected_)
        s |= ControlState::selected;
    if (isFirstResponder())
        s |= ControlState::focused;
    return s;
}

ContentHorizontalAlignment Control::effectiveContentHorizontalAlignment() const {
    const bool rtl = effectiveUserInterfaceLayoutDirection() == UserInterfaceLayoutDirection::rightToLeft;
    switch (hAlign_) {
    case ContentHorizontalAlignment::leading:
        return rtl ? ContentHorizontalAlignment::right : ContentHorizontalAlignment::left;
    case ContentHorizontalAlignment::trailing:
        return rtl ? ContentHorizontalAlignment::left : ContentHorizontalAlignment::right;
    default:
        return hAlign_;
    }
}

std::uint64_t Control::addAction(unsigned events, Action action) {
    const std::uint64_t token = nextToken_++;
    targets_.push_back({token, events, std::move(action)});
    return token;
}

void Control::removeAction(std::uint64_t token) {
    std::erase_if(targets_, [&](const Target& t) { return t.token == token; });
}

void Control::removeActions(unsigned events) {
    // Strips the bits and drops only entries left with none: an action registered for touchDown
    // and valueChanged survives a removal of touchDown and still runs for valueChanged.
    for (auto& t : targets_)
        t.events &= ~events;
    std::erase_if(targets_, [](const Target& t) { return t.events == 0; });
}

unsigned Control::allControlEvents() const {
    unsigned all = 0;
    for (const auto& t : targets_)
        all |= t.events;
    return all;
}

void Control::sendActions(unsigned events) {
    // Holds a strong reference so that an action releasing the control can't destroy it mid-loop.
    auto keep = shared();
    // Bits go out lowest first, so touchUpInside (bit 6) runs before primaryActionTriggered (bit
    // 13). The test for zero ends the loop once bit 31 is shifted out; without it, 0 <= events
    // would hold forever.
    for (unsigned bit = 1; bit != 0 && bit <= events; bit <<= 1) {
        if (!(events & bit))
            continue;
        // Actions may add or remove others; run those registered now.
        auto targets = targets_;
        for (const auto& t : targets)
            if ((t.events & bit) && t.action)
                t.action(*this, bit);
    }
}

bool Control::nearBounds(gfx::Point p) const {
    const gfx::Rect b = bounds();
    // With the default slop of 70, bounds running from 0 to 100 accept x from -70 to 170, both
    // ends included.
    return p.x >= b.minX() - touchSlop && p.x <= b.maxX() + touchSlop && p.y >= b.minY() - touchSlop &&
           p.y <= b.maxY() + touchSlop;
}

bool Control::beginTracking(const Touch&, const Event*) {
    return true;
}
bool Control::continueTracking(const Touch&, const Event*) {
    return true;
}
void Control::endTracking(const Touch*, const Event*) {}
void Control::cancelTracking(const Event*) {
    tracking_ = false;
    setHighlighted(false);
}

std::shared_ptr<View> Control::hitTest(gfx::Point point, const Event* event) {
    // A disabled control lets touches through to what lies behind it.
    if (!enabled_)
        return nullptr;
    return View::hitTest(point, event);
}

void Control::touchesBegan(const Touches& touches, const Event& event) {
    if (!enabled_ || touches.empty() || tracking_)
        return;
    auto touch = touches.front();
    touch_ = touch;
    touchInside_ = true;
    // A refusal stops only the tracking hooks: touch_ stays set, so the control still highlights
    // and sends drag and touch-up events.
    tracking_ = beginTracking(*touch, &event);
    setHighlighted(true);
    unsigned events = ControlEvent::touchDown;
    if (touch->tapCount > 1)
        events |= ControlEvent::touchDownRepeat;
    sendActions(events);
}

void Control::touchesMoved(const Touches& touches, const Event& event) {
    auto touch = touch_.lock();
    if (!touch || std::find(touches.begin(), touches.end(), touch) == touches.end())
        return;
    const bool inside = nearBounds(touch->location(this));
    const bool wasInside = touchInside_;
    touchInside_ = inside;
    setHighlighted(inside);
    if (tracking_)
        tracking_ = continueTracking(*touch, &event);
    unsigned events = inside ? ControlEvent::touchDragInside : ControlEvent::touchDragOutside;
    // Crossing the slop edge adds enter or exit to the plain drag event; leaving sends
    // touchDragOutside first, then touchDragExit, whose bit is higher.
    if (inside != wasInside)
        events |= inside ? ControlEvent::touchDragEnter : ControlEvent::touchDragExit;
    sendActions(events);
}

void Control::touchesEnded(const Touches& touches, const Event& event) {
    auto touch = touch_.lock();
    if (!touch || std::find(touches.begin(), touches.end(), touch) == touches.end())
        return;
    touch_.reset();
    touchInside_ = nearBounds(touch->location(this));
    // Runs before the touch-up event and while tracking_ is still true, so a subclass can send
    // valueChanged here ahead of touchUpInside.
    if (tracking_)
        endTracking(touch.get(), &event);
    tracking_ = false;
    setHighlighted(false);
    if (!enabled_)
        return;
    if (touchInside_) {
        performPrimaryAction();
    } else {
        sendActions(ControlEvent::touchUpOutside);
    }
}

bool Control::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    if (recognizer.view() == this || !isEnabled()) return true;
    constexpr unsigned acting = ControlEvent::touchUpInside | ControlEvent::valueChanged | ControlEvent::primaryActionTriggered;
    auto* tap = dynamic_cast<TapGestureRecognizer*>(&recognizer);
    // Refuses only single taps, and only when an action listens for one of the acting events; a
    // double tap, or a control with just touchDown actions, lets the outer recognizer begin.
    return !(tap && tap->numberOfTapsRequired == 1 && (allControlEvents() & acting));
}

void Control::performPrimaryAction() {
    unsigned events = ControlEvent::touchUpInside;
    if (sendsPrimaryActionOnTouchUp_)
        events |= ControlEvent::primaryActionTriggered;
    sendActions(events);
}

void Control::touchesCancelled(const Touches& touches, const Event& event) {
    auto touch = touch_.lock();
    if (!touch || std::find(touches.begin(), touches.end(), touch) == touches.end())
        return;
    touch_.reset();
    cancelTracking(&event);
    // An override of cancelTracking may not call the base, so the state that one clears is cleared
    // again here.
    tracking_ = false;
    touchInside_ = false;
    setHighlighted(false);
    sendActions(ControlEvent::touchCancel);
}

} // namespace ui
