/*
 * Decides which touch gestures win. Subclasses take their measurements in the touch callbacks and
 * ask for a state through setState(), which applies the vetoes and may park the request in
 * pendingState_ while a recogniser it depends on is still possible. A state that goes through
 * reaches deliver(), which fails rivals in the shared arena, runs the targets and lets
 * otherFinished() release or fail those that wait. Timers and delayed resets come back on the main
 * queue with a weak pointer and a counter, so that a late one finds itself outdated. Recognisers
 * must be owned by a shared_ptr, since setState() calls shared_from_this().
 */
#include "ui/GestureRecognizer.hpp"

#include <algorithm>
#include <cmath>

#include "dispatch/DispatchQueue.hpp"
#include "ui/View.hpp"

namespace ui {

namespace {
// Recognisers that saw the touches of the current sequence.
std::vector<std::weak_ptr<GestureRecognizer>>& arena() {
    // Weak entries, so the list keeps no recogniser alive; its readers skip or drop those that are
    // gone.
    static std::vector<std::weak_ptr<GestureRecognizer>> list;
    return list;
}

// Touches at (10, 0) and (30, 20) give (20, 10). No touches give the origin instead of a division
// by zero.
gfx::Point centroid(const Touches& touches, const View* in) {
    if (touches.empty()) return {};
    double x = 0, y = 0;
    for (const auto& t : touches) {
        auto p = t->location(in);
        x += p.x;
        y += p.y;
    }
    return {x / double(touches.size()), y / double(touches.size())};
}

double distance(gfx::Point a, gfx::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// `recognized` is an alias of `ended`, so a discrete gesture that has fired counts as terminal
// too.
bool terminal(GestureState s) {
    return s == GestureState::ended || s == GestureState::cancelled || s == GestureState::failed;
}
}  // namespace

namespace detail {
void gestureStateChanged();
void arenaJoin(const std::shared_ptr<GestureRecognizer>& recognizer) {
    auto& list = arena();
    for (const auto& w : list)
        if (w.lock() == recognizer) return;
    list.push_back(recognizer);
}

// After every touch is up: recognisers that are done go back to possible.
void arenaSettle() {
    // A copy, because reset() is virtual and a change to the arena made inside it must not
    // invalidate this loop.
    auto list = arena();
    for (const auto& w : list) {
        auto r = w.lock();
        if (r && terminal(r->state()) && !r->isPending()) r->reset();
    }
    auto& live = arena();
    live.erase(std::remove_if(live.begin(), live.end(),
                              [](const auto& w) {
                                  // Pending recognisers stay listed, as their outcome is still
                                  // open. A tap recogniser between two taps is possible, without
                                  // touches and not pending, so it leaves the list.
                                  auto r = w.lock();
                                  return !r || (r->state() == GestureState::possible && !r->isPending() &&
                                                r->numberOfTouches() == 0);
                              }),
               live.end());
}
}  // namespace detail

GestureRecognizer::GestureRecognizer(Action action) {
    if (action) addTarget(std::move(action));
}

GestureRecognizer::~GestureRecognizer() = default;

std::uint64_t GestureRecognizer::addTarget(Action action) {
    // Tokens count up from 1 and are not reused, so removing with an old token cannot hit a later
    // target.
    auto token = nextToken_++;
    targets_.emplace_back(token, std::move(action));
    return token;
}

void GestureRecognizer::removeTarget(std::uint64_t token) {
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [&](const auto& t) { return t.first == token; }),
                   targets_.end());
}

void GestureRecognizer::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled) {
        // The state change comes before reset() because reset() tells nobody: going through
        // setState() runs the targets for a cancelled gesture and releases recognisers that wait
        // for this one.
        if (state_ == GestureState::began || state_ == GestureState::changed) setState(GestureState::cancelled);
        else if (state_ == GestureState::possible) setState(GestureState::failed);
        reset();
    }
}

// Records the link on both sides: setState() reads requiredToFail_ to see whether to wait, and
// otherFinished() reads waiting_ to find whom to wake. Waiting for itself could never resolve, so
// that is ignored. Both links are weak, so two recognisers cannot keep each other alive.
void GestureRecognizer::requireToFail(const std::shared_ptr<GestureRecognizer>& other) {
    if (!other || other.get() == this) return;
    requiredToFail_.push_back(other);
    other->waiting_.push_back(weak_from_this());
}

gfx::Point GestureRecognizer::location(const View* in) const { return centroid(touches_, in); }

void GestureRecognizer::touchesBegan(const Touches& touches, const Event&) {
    for (const auto& t : touches)
        if (std::find(touches_.begin(), touches_.end(), t) == touches_.end()) touches_.push_back(t);
}
// Nothing to store: touches_ holds pointers to the touches, and the subclasses read the current
// locations through them.
void GestureRecognizer::touchesMoved(const Touches&, const Event&) {}
void GestureRecognizer::touchesEnded(const Touches& touches, const Event&) {
    for (const auto& t : touches) touches_.erase(std::remove(touches_.begin(), touches_.end(), t), touches_.end());
}
void GestureRecognizer::touchesCancelled(const Touches& touches, const Event& event) {
    // Named with its class so that a subclass's touchesEnded() does not run, which for a tap would
    // count the cancelled touch as a finished one.
    GestureRecognizer::touchesEnded(touches, event);
    if (state_ == GestureState::began || state_ == GestureState::changed) setState(GestureState::cancelled);
    else if (state_ == GestureState::possible) setState(GestureState::failed);
}

void GestureRecognizer::ignore(const Touch& touch) {
    touches_.erase(std::remove_if(touches_.begin(), touches_.end(), [&](const auto& t) { return t.get() == &touch; }),
                   touches_.end());
}

// Sets the state directly, so no target runs and no waiting recogniser is told. The new sequence_
// outdates any reset that deliver() has queued. Overrides must call this one as well as clear
// their own measurements.
void GestureRecognizer::reset() {
    state_ = GestureState::possible;
    pendingState_.reset();
    touches_.clear();
    ++sequence_;
}

void GestureRecognizer::setState(GestureState state) {
    // Holds the recogniser alive while hooks and targets run, as one of them may drop the last
    // outside reference.
    auto self = shared_from_this();
    // Only the step out of possible is put to the vetoes and the waiting below; changed,
    // cancelled, failed and the end of a running gesture go straight through.
    bool starting = state_ == GestureState::possible && (state == GestureState::began || state == GestureState::ended);
    if (starting) {
        bool allowed = enabled_ && (!shouldBegin || shouldBegin(*this));
        if (allowed && view_) allowed = view_->gestureRecognizerShouldBegin(*this);
        if (allowed) {
            // Every view between the touched one and the recogniser's may object (a control under a tap).
            for (auto v = hitView_.lock(); allowed && v && v.get() != view_; v = v->superview())
                allowed = v->gestureRecognizerShouldBegin(*this);
        }
        // A veto becomes a failure and still goes through deliver(), so that recognisers waiting
        // for this one can proceed.
        if (!allowed) state = GestureState::failed;
    }
    if (starting && state != GestureState::failed) {
        // Wait for those that must fail first.
        for (const auto& w : requiredToFail_) {
            auto other = w.lock();
            // One undecided requirement is enough to park the request. state_ stays possible and
            // no target runs until otherFinished() picks the request up; requirements that are
            // gone, failed or cancelled do not hold it back.
            if (other && !terminal(other->state()) && other->state() == GestureState::possible) {
                pendingState_ = state;
                return;
            }
            // The required recogniser has already won, so this one can no longer succeed.
            if (other && (other->state() == GestureState::began || other->state() == GestureState::changed ||
                          other->state() == GestureState::ended)) {
                state = GestureState::failed;
                break;
            }
        }
    }
    state_ = state;
    deliver();
}

void GestureRecognizer::deliver() {
    // otherFinished() also calls deliver() directly, past setState(), so it needs its own hold on
    // the object.
    auto self = shared_from_this();
    detail::gestureStateChanged();
    GestureState state = state_;
    bool recognized = state == GestureState::began || state == GestureState::ended;
    if (recognized && (state == GestureState::began || state == GestureState::ended)) {
        // Others in the same touches give way unless both allow sharing.
        for (const auto& w : arena()) {
            auto other = w.lock();
            if (!other || other == self || other->state() != GestureState::possible) continue;
            // A yes from either one's hook is enough to share.
            bool share = (shouldRecognizeSimultaneously && shouldRecognizeSimultaneously(*this, *other)) ||
                         (other->shouldRecognizeSimultaneously && other->shouldRecognizeSimultaneously(*other, *this));
            // A recogniser that requires this one to fail loses even where sharing is allowed,
            // since its condition can no longer be met.
            bool waitsForMe = std::any_of(other->requiredToFail_.begin(), other->requiredToFail_.end(),
                                          [&](const auto& x) { return x.lock() == self; });
            if (!share || waitsForMe) {
                other->pendingState_.reset();
                // Set directly, so the loser's targets do not run; the otherFinished() call after
                // it still frees those that were waiting for the loser to fail.
                other->state_ = GestureState::failed;
                other->otherFinished(*other, false);
            }
        }
    }
    // Cancelled reaches the targets too, so that they can undo what they did since began; a
    // failure stays silent.
    if (state != GestureState::possible && state != GestureState::failed) {
        // Copied because an action may add or remove targets while the loop runs.
        auto targets = targets_;
        for (auto& [token, action] : targets)
            if (action) action(*this);
    }
    otherFinished(*this, recognized);
    // With touches still down the terminal state is kept, and arenaSettle() resets it once they
    // are up.
    if (terminal(state) && touches_.empty()) {
        // A discrete gesture is over; ready for the next one.
        auto seq = sequence_;
        std::weak_ptr<GestureRecognizer> weak = self;
        // Resetting on a later turn of the main queue leaves the final state readable for the code
        // still running now. If a reset came in between, sequence_ differs and this one does
        // nothing.
        dispatch::DispatchQueue::main().async([weak, seq] {
            auto r = weak.lock();
            if (r && r->sequence_ == seq && terminal(r->state_) && r->touches_.empty()) r->reset();
        });
    }
}

// `finished` has decided: recognisers waiting on it go on or fail.
void GestureRecognizer::otherFinished(GestureRecognizer& finished, bool recognized) {
    if (&finished != this) return;
    // A move to changed decides nothing new for those waiting, so it stops here.
    if (!terminal(state_) && !recognized) return;
    // Copied, since deliver() below runs actions that may call requireToFail() and grow the list.
    auto waiting = waiting_;
    for (const auto& w : waiting) {
        auto r = w.lock();
        if (!r || !r->pendingState_) continue;
        if (recognized) {
            r->pendingState_.reset();
            r->state_ = GestureState::failed;
            // Delivering the failure passes it on to recognisers that wait for `r` in turn.
            r->deliver();
        } else if (state_ == GestureState::failed || state_ == GestureState::cancelled) {
            // With two requirements, the first failure leaves the other possible, so `r` keeps
            // waiting; the last one to fail lets it through.
            bool stillWaiting = std::any_of(r->requiredToFail_.begin(), r->requiredToFail_.end(), [](const auto& x) {
                auto o = x.lock();
                return o && o->state() == GestureState::possible;
            });
            if (stillWaiting) continue;
            auto pending = *r->pendingState_;
            r->pendingState_.reset();
            // The vetoes were asked before the request was parked and are not asked again. Take a
            // single tap that requires a double tap to fail: its ended is parked at the first
            // lift, and when the double tap's timer runs out 0.35 s later it is applied here and
            // the targets run.
            r->state_ = pending;
            r->deliver();
        }
    }
}

// ---------------------------------------------------------------- tap

void TapGestureRecognizer::reset() {
    GestureRecognizer::reset();
    taps_ = 0;
    // Outdates a timer that is still queued, so it cannot fail the next tap.
    ++generation_;
}

// Starts the time limit afresh, for the hold of a tap or for the pause after it. Each call raises
// generation_, so only the newest timer counts.
void TapGestureRecognizer::armTimer() {
    auto gen = ++generation_;
    std::weak_ptr<GestureRecognizer> weak = shared_from_this();
    dispatch::DispatchQueue::main().asyncAfter(maximumTapInterval, [weak, gen] {
        auto r = std::static_pointer_cast<TapGestureRecognizer>(weak.lock());
        // A pending tap is complete and only waits for others, so the time limit no longer applies
        // to it.
        if (!r || r->generation_ != gen || r->state() != GestureState::possible || r->isPending()) return;
        r->setState(GestureState::failed);
        // Between taps no finger is down and the count can start over at once. With a finger still
        // down the failure stands until the touch is over.
        if (r->touches_.empty()) r->reset();
    });
}

void TapGestureRecognizer::touchesBegan(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesBegan(touches, event);
    if (static_cast<int>(touches_.size()) > numberOfTouchesRequired) {
        setState(GestureState::failed);
        return;
    }
    // Later taps may land up to 4 times allowableMovement from the first, 40 points by default.
    // Before the first tap is complete, each added finger moves start_ to the new centroid.
    if (taps_ == 0) start_ = location(nullptr);
    else if (distance(location(nullptr), start_) > allowableMovement * 4) {
        setState(GestureState::failed);
        return;
    }
    armTimer();
}

void TapGestureRecognizer::touchesMoved(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesMoved(touches, event);
    for (const auto& t : touches)
        if (distance(t->windowLocation, start_) > allowableMovement) {
            setState(GestureState::failed);
            return;
        }
}

void TapGestureRecognizer::touchesEnded(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesEnded(touches, event);
    // A tap of several fingers counts once, when the last one lifts.
    if (!touches_.empty()) return;
    ++taps_;
    if (taps_ >= numberOfTapsRequired) {
        // Disarms the hold timer, as the last tap has been made.
        ++generation_;
        setState(GestureState::ended);
    } else {
        armTimer();
    }
}

void TapGestureRecognizer::touchesCancelled(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesCancelled(touches, event);
}

// ---------------------------------------------------------------- long press

void LongPressGestureRecognizer::reset() {
    GestureRecognizer::reset();
    ++generation_;
}

void LongPressGestureRecognizer::touchesBegan(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesBegan(touches, event);
    start_ = location(nullptr);
    // A further finger starts the wait again from the new centroid; the earlier timer finds a
    // newer generation_ and gives up.
    auto gen = ++generation_;
    std::weak_ptr<GestureRecognizer> weak = shared_from_this();
    dispatch::DispatchQueue::main().asyncAfter(minimumPressDuration, [weak, gen] {
        auto r = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock());
        if (!r || r->generation_ != gen || r->state() != GestureState::possible || r->numberOfTouches() == 0) return;
        r->setState(GestureState::began);
    });
}

void LongPressGestureRecognizer::touchesMoved(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesMoved(touches, event);
    if (state() == GestureState::possible) {
        // The movement limit holds only before the press is recognised; after that every move is
        // reported as changed, however far it goes.
        if (distance(location(nullptr), start_) > allowableMovement) setState(GestureState::failed);
    } else if (state() == GestureState::began || state() == GestureState::changed) {
        setState(GestureState::changed);
    }
}

void LongPressGestureRecognizer::touchesEnded(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesEnded(touches, event);
    // Disarms the timer before the state is settled; lifting one of several fingers already ends
    // the press.
    ++generation_;
    if (state() == GestureState::began || state() == GestureState::changed) setState(GestureState::ended);
    else if (state() == GestureState::possible) setState(GestureState::failed);
}

void LongPressGestureRecognizer::touchesCancelled(const Touches& touches, const Event& event) {
    ++generation_;
    GestureRecognizer::touchesCancelled(touches, event);
}

// ---------------------------------------------------------------- pan

gfx::Point PanGestureRecognizer::translation(const View* in) const {
    (void)in;
    // Uses the stored positions and not the live touches, so it still holds when the targets run
    // for ended, after the touches have been removed.
    return {last_.x - start_.x, last_.y - start_.y};
}

void PanGestureRecognizer::setTranslation(gfx::Point translation, const View*) {
    // Moves the origin so that translation() returns the given value now. With last_ at (120, 80)
    // and a zero translation, start_ becomes (120, 80), and a move to (130, 80) then reads (10,
    // 0).
    start_ = {last_.x - translation.x, last_.y - translation.y};
    velocity_ = {};
}

gfx::Point PanGestureRecognizer::velocity(const View*) const { return velocity_; }

void PanGestureRecognizer::reset() {
    GestureRecognizer::reset();
    start_ = last_ = velocity_ = {};
}

void PanGestureRecognizer::touchesBegan(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesBegan(touches, event);
    if (static_cast<int>(touches_.size()) > maximumNumberOfTouches) {
        if (state() == GestureState::possible) setState(GestureState::failed);
        return;
    }
    last_ = location(nullptr);
    // Until the pan begins, each added finger sets the origin to the new centroid, so the jump of
    // the centroid does not count as movement.
    if (state() == GestureState::possible) start_ = last_;
    lastTime_ = event.timestamp;
}

void PanGestureRecognizer::touchesMoved(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesMoved(touches, event);
    gfx::Point p = location(nullptr);
    double dt = event.timestamp - lastTime_;
    // Two events with the same timestamp keep the previous velocity instead of dividing by zero. A
    // move of 5 points in 0.01 s gives 500 points per second.
    if (dt > 0) velocity_ = {(p.x - last_.x) / dt, (p.y - last_.y) / dt};
    lastTime_ = event.timestamp;
    last_ = p;
    if (state() == GestureState::possible) {
        if (static_cast<int>(touches_.size()) < minimumNumberOfTouches) return;
        // start_ is left alone, so the first translation includes the hysteresis: a finger from x
        // = 100 to x = 112 begins with 12.
        if (distance(p, start_) >= hysteresis) {
            // The platform starts counting from where the finger was when it began.
            setState(GestureState::began);
        }
    } else if (state() == GestureState::began || state() == GestureState::changed) {
        setState(GestureState::changed);
    }
}

void PanGestureRecognizer::touchesEnded(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesEnded(touches, event);
    // The pan goes on while a finger remains.
    if (!touches_.empty()) return;
    if (state() == GestureState::began || state() == GestureState::changed) setState(GestureState::ended);
    else if (state() == GestureState::possible) setState(GestureState::failed);
}

void PanGestureRecognizer::touchesCancelled(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesCancelled(touches, event);
}

// ---------------------------------------------------------------- pinch

void PinchGestureRecognizer::reset() {
    GestureRecognizer::reset();
    scale = 1;
    velocity = 0;
    startDistance_ = 0;
}

void PinchGestureRecognizer::touchesBegan(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesBegan(touches, event);
    // A third finger fails a pinch that has not begun; one already running stays in its state, and
    // touchesMoved() ignores moves until two touches are left.
    if (touches_.size() > 2 && state() == GestureState::possible) {
        setState(GestureState::failed);
        return;
    }
    if (touches_.size() == 2) {
        startDistance_ = distance(touches_[0]->windowLocation, touches_[1]->windowLocation);
        lastTime_ = event.timestamp;
    }
}

void PinchGestureRecognizer::touchesMoved(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesMoved(touches, event);
    // A zero start distance, from fewer than two touches so far or two at one point, would make
    // the division below meaningless.
    if (touches_.size() != 2 || startDistance_ <= 0) return;
    double d = distance(touches_[0]->windowLocation, touches_[1]->windowLocation);
    // Fingers 100 points apart at the start and 150 now give 1.5; reached from 1 in 0.1 s, that is
    // a velocity of 5 per second.
    double next = d / startDistance_;
    double dt = event.timestamp - lastTime_;
    if (dt > 0) velocity = (next - scale) / dt;
    lastTime_ = event.timestamp;
    scale = next;
    if (state() == GestureState::possible) {
        // Measured in points and not in scale, so fingers that start far apart need no larger
        // movement to begin.
        if (std::fabs(d - startDistance_) >= 4) setState(GestureState::began);
    } else if (state() == GestureState::began || state() == GestureState::changed) {
        setState(GestureState::changed);
    }
}

void PinchGestureRecognizer::touchesEnded(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesEnded(touches, event);
    // Lifting one finger ends a running pinch, while one that has not begun fails only when both
    // are up.
    if (state() == GestureState::began || state() == GestureState::changed) setState(GestureState::ended);
    else if (touches_.empty() && state() == GestureState::possible) setState(GestureState::failed);
}

void PinchGestureRecognizer::touchesCancelled(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesCancelled(touches, event);
}

// ---------------------------------------------------------------- swipe

void SwipeGestureRecognizer::touchesBegan(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesBegan(touches, event);
    // Set on every new touch, so no reset() override is needed to clear them.
    start_ = location(nullptr);
    startTime_ = event.timestamp;
}

void SwipeGestureRecognizer::touchesMoved(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesMoved(touches, event);
    if (state() != GestureState::possible) return;
    // The time limit is checked only when a move arrives, so a still finger does not fail by
    // itself.
    if (event.timestamp - startTime_ > maximumDuration) {
        setState(GestureState::failed);
        return;
    }
    gfx::Point p = location(nullptr);
    double dx = p.x - start_.x, dy = p.y - start_.y;
    unsigned dir = 0;
    // One axis must be more than twice the other, so at most one of these two tests can hold. A
    // move of (60, 20) is a right swipe; (60, 40) is neither and waits for further moves.
    if (std::fabs(dx) >= minimumDistance && std::fabs(dx) > std::fabs(dy) * 2) dir = dx > 0 ? swipeRight : swipeLeft;
    if (std::fabs(dy) >= minimumDistance && std::fabs(dy) > std::fabs(dx) * 2) dir = dy > 0 ? swipeDown : swipeUp;
    if (dir == 0) return;
    // `direction` is a bit mask, so one recogniser can accept several directions; a clear swipe in
    // another one fails it. The gesture is recognised during the move, before the finger lifts.
    setState((direction & dir) ? GestureState::ended : GestureState::failed);
}

void SwipeGestureRecognizer::touchesEnded(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesEnded(touches, event);
    if (touches_.empty() && state() == GestureState::possible) setState(GestureState::failed);
}

void SwipeGestureRecognizer::touchesCancelled(const Touches& touches, const Event& event) {
    GestureRecognizer::touchesCancelled(touches, event);
}

}  // namespace ui
