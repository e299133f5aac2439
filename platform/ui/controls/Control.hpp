#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/View.hpp"

namespace ui {

struct ControlState {
    enum : unsigned {
        normal = 0,
        highlighted = 1u << 0,
        disabled = 1u << 1,
        selected = 1u << 2,
        focused = 1u << 3
    };
};

struct ControlEvent {
    enum : unsigned {
        touchDown = 1u << 0,
        touchDownRepeat = 1u << 1,
        touchDragInside = 1u << 2,
        touchDragOutside = 1u << 3,
        touchDragEnter = 1u << 4,
        touchDragExit = 1u << 5,
        touchUpInside = 1u << 6,
        touchUpOutside = 1u << 7,
        touchCancel = 1u << 8,
        valueChanged = 1u << 12,
        primaryActionTriggered = 1u << 13,
        editingDidBegin = 1u << 16,
        editingChanged = 1u << 17,
        editingDidEnd = 1u << 18,
        editingDidEndOnExit = 1u << 19,
        allTouchEvents = 0x0FFFu,
        allEditingEvents = 0x000F0000u,
        allEvents = 0xFFFFFFFFu,
    };
};

enum class ContentHorizontalAlignment { center, left, right, fill, leading, trailing };
enum class ContentVerticalAlignment { center, top, bottom, fill };

// A view that turns touches into control events and sends them to the
// actions registered for them. It highlights while a touch that began in it
// stays near it; a touch that ends within `touchSlop` points of its bounds
// counts as inside, as fingers are broad.
class Control : public View {
public:
    using View::View;
    std::string className() const override { return "UIControl"; }

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    // ControlState bits.
    unsigned state() const;

    ContentHorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
    void setContentHorizontalAlignment(ContentHorizontalAlignment a) {
        hAlign_ = a;
        setNeedsLayout();
    }
    ContentVerticalAlignment contentVerticalAlignment() const { return vAlign_; }
    void setContentVerticalAlignment(ContentVerticalAlignment a) {
        vAlign_ = a;
        setNeedsLayout();
    }
    // Leading and trailing resolved to left and right for the layout direction.
    ContentHorizontalAlignment effectiveContentHorizontalAlignment() const;

    // Target-action: `action` runs for any of the ControlEvent bits in
    // `events`; the token removes it again.
    using Action = std::function<void(Control& sender, unsigned event)>;
    std::uint64_t addAction(unsigned events, Action action);
    void addTarget(unsigned events, std::function<void()> action) {
        addAction(events, [a = std::move(action)](Control&, unsigned) { a(); });
    }
    void removeAction(std::uint64_t token);
    // Removes every action registered for any of `events`.
    void removeActions(unsigned events);
    // ControlEvent bits that have at least one action.
    unsigned allControlEvents() const;
    // Runs the actions of each bit of `events`, in order of registration.
    void sendActions(unsigned events);

    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }
    double touchSlop = 70;
    // A key that presses the control when no focused responder takes it, as on a
    // desktop: Escape for a back or close button, Return for a dialog's default button.
    std::optional<KeyCode> keyEquivalent;
    // What a tap that ends inside sends (a key equivalent sends the same).
    virtual void performPrimaryAction();
    // A single tap of a view around an enabled control that acts on taps is the
    // control's: a row's tap never swallows the switch or button in it.
    bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override;

    // Tracking hooks for subclasses; beginTracking returning false stops tracking.
    virtual bool beginTracking(const Touch& touch, const Event* event);
    virtual bool continueTracking(const Touch& touch, const Event* event);
    virtual void endTracking(const Touch* touch, const Event* event);
    virtual void cancelTracking(const Event* event);

    std::shared_ptr<View> hitTest(gfx::Point point, const Event* event = nullptr) override;
    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void touchesCancelled(const Touches& touches, const Event& event) override;

protected:
    // The state changed (enabled, selected or highlighted).
    virtual void stateDidChange() {
        setNeedsLayout();
        setNeedsDisplay();
    }
    // Sent with touchUpInside; controls whose primary action is another
    // event (valueChanged) clear this.
    bool sendsPrimaryActionOnTouchUp_ = true;
    bool nearBounds(gfx::Point point) const;

private:
    struct Target {
        std::uint64_t token;
        unsigned events;
        Action action;
    };
    std::vector<Target> targets_;
    std::uint64_t nextToken_ = 1;
    bool enabled_ = true, selected_ = false, highlighted_ = false;
    bool tracking_ = false, touchInside_ = false;
    std::weak_ptr<Touch> touch_;
    ContentHorizontalAlignment hAlign_ = ContentHorizontalAlignment::center;
    ContentVerticalAlignment vAlign_ = ContentVerticalAlignment::center;
};

} // namespace ui
