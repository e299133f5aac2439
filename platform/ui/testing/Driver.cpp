/*
 * Replays gestures, keys and clock steps against one window and reads back its views and pixels.
 * Gesture methods build Touch objects and pass them to send(), which stamps them from the dispatch
 * clock, delivers the event, drains due work and lays out, so one phase has taken effect before
 * the next goes in. Between phases they call advance(), so recognisers see time pass without a
 * real wait. The constructor replaces the main screen's profile and resets the shared application,
 * and the destructor undoes this, so drivers with overlapping lifetimes would disturb each other.
 */
#include "ui/testing/Driver.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "gfx/Codec.hpp"
#include "ui/Application.hpp"

namespace ui::testing {

namespace {
// Visits a view before its subviews. Returning false skips that view's subtree but not its
// siblings, so a visitor that wants to stop altogether must keep returning false.
void walk(const std::shared_ptr<View>& view, const std::function<bool(const std::shared_ptr<View>&)>& visit) {
    if (!visit(view)) return;
    for (const auto& s : view->subviews()) walk(s, visit);
}
}  // namespace

// The old screen profile is copied here because the body overwrites it. The manual clock is also
// in place before the application and window are made.
Driver::Driver(DeviceProfile profile)
    : profile_(profile), savedProfile_(Screen::main().profile()), time_(std::make_unique<dispatch::testing::ManualTime>()) {
    Screen::main().setProfile(profile_);
    // Resetting comes before the registrations below, so that the handlers belong to the
    // application this driver will use.
    Application::reset();
    // Tests never hand URLs to the desktop; they are only recorded.
    for (const char* scheme : {"http", "https", "mailto", "itms-apps"})
        Application::shared().registerScheme(scheme, [](const core::URL&) { return true; });
    window_ = Window::make({{0, 0}, profile_.size});
    window_->setScreenSafeAreaInsets(profile_.safeAreaInsets);
}

// The driver's window goes first, while its application and profile still stand. The clock is a
// member, so it outlives this body.
Driver::~Driver() {
    window_.reset();
    Application::reset();
    Screen::main().setProfile(savedProfile_);
}

void Driver::show(std::shared_ptr<ViewController> root) {
    window_->setRootViewController(std::move(root));
    window_->makeKeyAndVisible();
    settle();
}

// Due work can invalidate layout and layout can queue more work, so the two alternate. Three
// rounds bound the loop: a longer chain is left unfinished, and the last step is a layout.
void Driver::settle() {
    for (int i = 0; i < 3; ++i) {
        time_->runUntilIdle();
        window_->layoutIfNeeded();
    }
}

std::shared_ptr<View> Driver::find(const std::string& id) const {
    return find([&](const View& v) { return v.accessibilityIdentifier() == id; });
}

// Once a match is stored, the first check turns away the remaining views without calling the
// predicate again. The window itself is tested first; no match gives null.
std::shared_ptr<View> Driver::find(const std::function<bool(const View&)>& predicate) const {
    std::shared_ptr<View> found;
    walk(window_, [&](const std::shared_ptr<View>& v) {
        if (found) return false;
        if (predicate(*v)) {
            found = v;
            return false;
        }
        return true;
    });
    return found;
}

// Goes on into matching views, so nested matches are all returned, parent before child.
std::vector<std::shared_ptr<View>> Driver::findAll(const std::function<bool(const View&)>& predicate) const {
    std::vector<std::shared_ptr<View>> out;
    walk(window_, [&](const std::shared_ptr<View>& v) {
        if (predicate(*v)) out.push_back(v);
        return true;
    });
    return out;
}

// Alpha is checked view by view, not multiplied: a view at 0.1 inside a parent at 0.1 still counts
// as visible. Clipping and covering views are not considered.
bool Driver::isVisible(const View& view) {
    if (!view.window()) return false;
    for (const View* v = &view; v; v = v->superview().get())
        if (v->isHidden() || v->alpha() <= 0.01) return false;
    return true;
}

gfx::Rect Driver::frameInWindow(const View& view) const { return view.convert(view.bounds(), nullptr); }

void Driver::send(const std::vector<std::shared_ptr<Touch>>& touches) {
    Event event;
    event.allTouches = touches;
    event.timestamp = dispatch::uptime();
    for (auto& t : touches) t->timestamp = event.timestamp;
    window_->sendEvent(event);
    time_->runUntilIdle();
    window_->layoutIfNeeded();
}

// The touch is kept in current_ between calls so that moves and the end reuse the object that
// began. A move with no touch under way starts one at that point, with no distance travelled.
void Driver::touch(TouchPhase phase, gfx::Point point) {
    if (phase == TouchPhase::began || !current_) {
        current_ = std::make_shared<Touch>();
        current_->windowLocation = current_->previousWindowLocation = point;
    }
    current_->previousWindowLocation = current_->windowLocation;
    current_->windowLocation = point;
    current_->phase = phase;
    // The local copy keeps the touch alive for delivery after current_ is cleared.
    auto t = current_;
    if (phase == TouchPhase::ended || phase == TouchPhase::cancelled) current_.reset();
    send({t});
}

// A double tap goes down at 0 s, up at 0.05, down at 0.15 and up at 0.20, with tapCount 1 and then
// 2. No gap follows the last tap, so the caller decides how much time passes next.
void Driver::tap(gfx::Point point, int count) {
    settle();
    for (int i = 1; i <= count; ++i) {
        auto t = std::make_shared<Touch>();
        t->windowLocation = t->previousWindowLocation = point;
        t->tapCount = i;
        t->phase = TouchPhase::began;
        send({t});
        advance(0.05);
        t->phase = TouchPhase::ended;
        send({t});
        if (i < count) advance(0.1);
    }
}

bool Driver::tap(const View& view, int count) {
    // Settling first makes the visibility and frame read below current.
    settle();
    if (!isVisible(view)) return false;
    auto r = frameInWindow(view);
    tap(gfx::Point{r.midX(), r.midY()}, count);
    return true;
}

bool Driver::tap(const std::string& id, int count) {
    auto v = find(id);
    return v && tap(*v, count);
}

void Driver::longPress(gfx::Point point, double duration) {
    settle();
    touch(TouchPhase::began, point);
    advance(duration);
    touch(TouchPhase::ended, point);
}

bool Driver::longPress(const View& view, double duration) {
    settle();
    if (!isVisible(view)) return false;
    auto r = frameInWindow(view);
    longPress(gfx::Point{r.midX(), r.midY()}, duration);
    return true;
}

// With the defaults, a 100 point drag moves 10 points every 0.03 s. The last move already lands on
// `to`, and the release follows with no clock time between.
void Driver::drag(gfx::Point from, gfx::Point to, double duration, int steps) {
    settle();
    steps = std::max(1, steps);
    touch(TouchPhase::began, from);
    for (int i = 1; i <= steps; ++i) {
        advance(duration / steps);
        double f = double(i) / steps;
        touch(TouchPhase::moved, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    touch(TouchPhase::ended, to);
}

void Driver::pinch(gfx::Point c, double d0, double d1, double duration, int steps) {
    settle();
    auto a = std::make_shared<Touch>(), b = std::make_shared<Touch>();
    auto place = [&](double d) {
        // The list holds copies of the pointers, so this still updates the touches themselves; it
        // must run before the new positions are set.
        for (auto& t : {a, b}) t->previousWindowLocation = t->windowLocation;
        a->windowLocation = {c.x - d / 2, c.y};
        b->windowLocation = {c.x + d / 2, c.y};
    };
    place(d0);
    a->phase = b->phase = TouchPhase::began;
    send({a, b});
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i) {
        advance(duration / steps);
        // Going from 100 to 200 in 10 steps widens the gap by 10 each time, so each finger moves 5
        // points away from the centre.
        place(d0 + (d1 - d0) * double(i) / steps);
        a->phase = b->phase = TouchPhase::moved;
        send({a, b});
    }
    a->phase = b->phase = TouchPhase::ended;
    send({a, b});
}

bool Driver::typeText(const std::string& text) {
    bool ok = window_->sendText(text);
    settle();
    return ok;
}

bool Driver::pressKey(KeyCode key) {
    bool ok = window_->sendKey(key);
    settle();
    return ok;
}

void Driver::advance(double seconds) {
    time_->advance(seconds);
    window_->layoutIfNeeded();
}

void Driver::runUntilIdle() { settle(); }

bool Driver::runUntilAlongsideRealWork(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                                       double maxStep, double speed) {
    auto last = std::chrono::steady_clock::now();
    return time_->runUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            const double real = std::chrono::duration<double>(now - last).count();
            // Gaps under a millisecond are left to add up, since `last` moves only when the clock
            // does. At speed 1, a 20 ms gap advances 0.02 s, while a 2 s stall advances just
            // maxStep; the rest is dropped, not made up later.
            if (real >= 0.001) {
                advance(std::min(maxStep, real * speed));
                last = now;
            }
            return done();
        },
        timeout);
}

gfx::Image Driver::render(double scale, bool forCapture) {
    settle();
    return window_->snapshot(scale > 0 ? scale : profile_.scale, forCapture);
}

bool Driver::renderToPNG(const std::filesystem::path& path, double scale, bool forCapture) {
    auto image = render(scale, forCapture);
    if (image.empty()) return false;
    auto data = gfx::encodePNG(image);
    if (!data) return false;
    // The error code keeps a folder failure from throwing; it then surfaces as a file that cannot
    // be opened, and the result is false.
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    return static_cast<bool>(out);
}

}  // namespace ui::testing
