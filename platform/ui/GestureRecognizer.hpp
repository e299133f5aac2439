#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gfx/Geometry.hpp"
#include "ui/Responder.hpp"

namespace ui {

class View;

enum class GestureState { possible, began, changed, ended, cancelled, failed, recognized = ended };

// Turns touches into a gesture. The window shows each touch to the
// recognisers of the hit view and its ancestors before the view sees it.
// Discrete gestures go possible -> recognized (or failed); continuous ones
// possible -> began -> changed... -> ended (or cancelled). Targets run on
// every recognised state.
class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using Action = std::function<void(GestureRecognizer&)>;
    explicit GestureRecognizer(Action action = nullptr);
    virtual ~GestureRecognizer();

    // Returns a token for removeTarget.
    std::uint64_t addTarget(Action action);
    void removeTarget(std::uint64_t token);
    void removeAllTargets() { targets_.clear(); }

    GestureState state() const { return state_; }
    View* view() const { return view_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool cancelsTouchesInView = true;
    bool delaysTouchesEnded = true;

    // Delegate hooks.
    std::function<bool(GestureRecognizer&)> shouldBegin;
    std::function<bool(GestureRecognizer&, GestureRecognizer&)> shouldRecognizeSimultaneously;
    std::function<bool(GestureRecognizer&, const Touch&)> shouldReceiveTouch;

    // This recogniser waits for `other` to fail before it recognises.
    void requireToFail(const std::shared_ptr<GestureRecognizer>& other);

    // Centroid of the tracked touches in `view`'s coordinates (the window's when null).
    gfx::Point location(const View* in) const;
    std::size_t numberOfTouches() const { return touches_.size(); }

    // Fed by the window.
    virtual void touchesBegan(const Touches& touches, const Event& event);
    virtual void touchesMoved(const Touches& touches, const Event& event);
    virtual void touchesEnded(const Touches& touches, const Event& event);
    virtual void touchesCancelled(const Touches& touches, const Event& event);
    // Back to possible, forgetting the touches (after the gesture is over).
    virtual void reset();

    // Whether the gesture (or its wait on others) is still undecided.
    bool isPending() const { return pendingState_.has_value(); }
    // Runs the state change: targets, exclusion of others; for subclasses.
    void setState(GestureState state);

    // Ignoring, in the platform's sense.
    void ignore(const Touch& touch);

private:
    friend class View;
    friend class Window;
    friend class GestureArena;
    void deliver();
    void otherFinished(GestureRecognizer& other, bool recognized);
    std::vector<std::pair<std::uint64_t, Action>> targets_;
    std::uint64_t nextToken_ = 1;
    GestureState state_ = GestureState::possible;
    std::optional<GestureState> pendingState_;
    View* view_ = nullptr;
    bool enabled_ = true;
    std::vector<std::weak_ptr<GestureRecognizer>> requiredToFail_;
    std::vector<std::weak_ptr<GestureRecognizer>> waiting_;   // those that wait for this one
    std::weak_ptr<View> hitView_;
    std::uint64_t sequence_ = 0;

protected:
    Touches touches_;
};

class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    int numberOfTapsRequired = 1;
    int numberOfTouchesRequired = 1;
    // Longest pause between taps and longest hold of one tap, in seconds.
    double maximumTapInterval = 0.35;
    double allowableMovement = 10;
    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void touchesCancelled(const Touches& touches, const Event& event) override;
    void reset() override;

private:
    void armTimer();
    int taps_ = 0;
    gfx::Point start_;
    std::uint64_t generation_ = 0;
};

// Recognised once the touch has stayed `minimumPressDuration` seconds on the
// dispatch clock without moving further than `allowableMovement`.
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    double minimumPressDuration = 0.5;
    double allowableMovement = 10;
    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void touchesCancelled(const Touches& touches, const Event& event) override;
    void reset() override;

private:
    gfx::Point start_;
    std::uint64_t generation_ = 0;
};

class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    int minimumNumberOfTouches = 1;
    int maximumNumberOfTouches = 10;
    // Movement before the pan begins.
    double hysteresis = 10;
    gfx::Point translation(const View* in) const;
    void setTranslation(gfx::Point translation, const View* in);
    // Points per second, in the window's orientation.
    gfx::Point velocity(const View* in) const;
    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void touchesCancelled(const Touches& touches, const Event& event) override;
    void reset() override;

private:
    gfx::Point start_, last_;
    double lastTime_ = 0;
    gfx::Point velocity_;
};

// Two touches: `scale` is the distance between them over the distance at the start.
class PinchGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    double scale = 1;
    double velocity = 0;
    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void touchesCancelled(const Touches& touches, const Event& event) override;
    void reset() override;

private:
    double startDistance_ = 0;
    double lastTime_ = 0;
};

enum SwipeDirection : unsigned { swipeRight = 1, swipeLeft = 2, swipeUp = 4, swipeDown = 8 };

class SwipeGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    unsigned direction = swipeRight;
    double minimumDistance = 50;
    double maximumDuration = 0.5;
    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void touchesCancelled(const Touches& touches, const Event& event) override;

private:
    gfx::Point start_;
    double startTime_ = 0;
};

}  // namespace ui
