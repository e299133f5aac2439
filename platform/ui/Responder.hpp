#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gfx/Geometry.hpp"

namespace ui {

class View;
class Window;
class GestureRecognizer;

enum class TouchPhase { began, moved, stationary, ended, cancelled };

// One finger (or the mouse) on the screen, from touch down to up.
class Touch {
public:
    TouchPhase phase = TouchPhase::began;
    int tapCount = 1;
    double timestamp = 0;
    gfx::Point windowLocation;
    gfx::Point previousWindowLocation;
    std::weak_ptr<View> view;
    std::weak_ptr<Window> window;
    std::vector<std::weak_ptr<GestureRecognizer>> gestureRecognizers;
    // In the coordinates of `in` (the window when null).
    gfx::Point location(const View* in) const;
    gfx::Point previousLocation(const View* in) const;
};

using Touches = std::vector<std::shared_ptr<Touch>>;

struct Event {
    Touches allTouches;
    double timestamp = 0;
};

enum class KeyCode { returnKey, backspace, deleteForward, tab, escape, left, right, up, down, home, end };

// Something that takes part in event handling: views and view controllers.
class Responder : public std::enable_shared_from_this<Responder> {
public:
    virtual ~Responder() = default;
    virtual std::shared_ptr<Responder> nextResponder() const { return nullptr; }

    virtual void touchesBegan(const Touches& touches, const Event& event);
    virtual void touchesMoved(const Touches& touches, const Event& event);
    virtual void touchesEnded(const Touches& touches, const Event& event);
    virtual void touchesCancelled(const Touches& touches, const Event& event);

    // Keyboard focus, kept by the window of the responder.
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    // Text input for the focused responder; false when not handled.
    virtual bool insertText(const std::string& text);
    virtual bool keyPressed(KeyCode key);
    // A bar the window docks at its bottom while this responder, or one it
    // passes events to, is first responder. Nothing by default.
    virtual std::shared_ptr<View> inputAccessoryView() const { return nullptr; }
    // Asks the window again for the accessory view (after it changed).
    void reloadInputViews();

protected:
    virtual Window* responderWindow() const { return nullptr; }
    // Focus changed through the window.
    virtual void didBecomeFirstResponder() {}
    virtual void didResignFirstResponder() {}
    friend class Window;
};

}  // namespace ui
