#pragma once

#include <functional>
#include <memory>

#include "ui/View.hpp"

namespace ui {

class ViewController;

// The root of a view tree shown on the screen. Its root view controller's
// view fills it. It keeps the keyboard focus (first responder) and routes
// touches through hit testing to views and gesture recognisers.
class Window : public View {
public:
    Window();
    explicit Window(const gfx::Rect& frame);
    ~Window() override;
    static std::shared_ptr<Window> make(const gfx::Rect& frame) { return std::make_shared<Window>(frame); }
    std::string className() const override { return "UIWindow"; }

    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    void makeKeyAndVisible();
    bool isKeyWindow() const;
    // Light or dark for everything in the window, unless overridden below.
    UserInterfaceStyle windowStyle() const { return style_; }
    void setWindowStyle(UserInterfaceStyle style);
    gfx::EdgeInsets screenSafeAreaInsets() const { return safeInsets_; }
    void setScreenSafeAreaInsets(gfx::EdgeInsets insets);

    // The focused responder (views or view controllers).
    std::shared_ptr<Responder> firstResponder() const { return firstResponder_.lock(); }
    bool makeFirstResponder(const std::shared_ptr<Responder>& responder);
    // The input accessory view of the first responder's chain, docked above
    // the bottom safe area on top of everything else; nothing when none.
    std::shared_ptr<View> dockedAccessoryView() const { return accessory_; }

    // Touch delivery: hit testing picks the view at touch down; recognisers of
    // that view and its ancestors see every touch first.
    void sendEvent(const Event& event);
    // Touches that begin while a screen transition runs are held, as a desktop
    // queues input while a program is busy: neither moving screen acts on them,
    // and once the last transition has ended they go, in order, to what stands
    // under them then. The returned function ends it (once); transitions may overlap.
    std::function<void()> holdTouchesDuringTransition();
    bool isHoldingTouches() const { return holdingTouches_ > 0; }
    // Text input goes to the first responder.
    bool sendText(const std::string& text);
    // Keys go to the first responder; Escape and Return that it leaves go to
    // the front screen, then press the topmost control whose key equivalent
    // they are; an unanswered Escape closes the top sheet or popover.
    bool sendKey(KeyCode key);
    // A wheel or touchpad scroll at a window point, `delta` in points the
    // content moves by (positive: towards its end); false when nothing scrolled.
    bool sendScroll(gfx::Point location, gfx::Point delta);

    // Lays out the tree, then (for a visible window) tells the root controller.
    void layoutSubviews() override;

private:
    friend class Responder;
    void placeRootView();
    void updateInputAccessory();
    void placeInputAccessory();
    std::shared_ptr<View> accessory_;
    std::shared_ptr<ViewController> root_;
    UserInterfaceStyle style_ = UserInterfaceStyle::unspecified;
    gfx::EdgeInsets safeInsets_;
    std::weak_ptr<Responder> firstResponder_;
    struct Tracked {
        std::shared_ptr<Touch> touch;
        bool viewBegan = false;
        bool cancelledForView = false;
    };
    std::vector<Tracked> tracked_;
    // Ends held back while a recogniser of the touch is still undecided.
    struct Deferred {
        std::shared_ptr<Touch> touch;
        Event event;
        std::vector<std::pair<std::weak_ptr<GestureRecognizer>, std::uint64_t>> waitingOn;
    };
    std::vector<Deferred> deferred_;
public:
    // Delivers held-back touch ends whose recognisers have decided.
    void flushDeferredTouches();
private:
    bool visible_ = false;
    int holdingTouches_ = 0;
    // Events held during a transition, each touch's state as it was sent (the
    // desktop host moves one touch object along).
    struct HeldTouch {
        std::shared_ptr<Touch> touch;
        TouchPhase phase;
        gfx::Point location, previousLocation;
        double timestamp;
        int tapCount;
    };
    struct HeldEvent {
        Event event;
        std::vector<HeldTouch> touches;
    };
    std::vector<HeldEvent> held_;
    bool holds(const Event& event) const;
    void deliverHeldTouches();
    void dispatchEvent(const Event& event);
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace ui
