/*
 * Computes what an animation shows at a given moment, without touching any layer. Elapsed time
 * becomes a progress from 0 to 1 in progressAt(), a timing curve or spring can bend it, and
 * valueAt() turns it into a value by mixing endpoints or keyframes. The mixing rests on
 * interpolate(), addValues() and subtractValues(), which work on two values of the same kind and
 * otherwise hand one of them back. Nothing here changes the animation, so any moment can be asked
 * for in any order.
 */
#include "ui/Animation.hpp"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

double lerp(double a, double b, double t) { return a + (b - a) * t; }

gfx::Color lerp(const gfx::Color& a, const gfx::Color& b, double t) {
    return {lerp(a.red, b.red, t), lerp(a.green, b.green, t), lerp(a.blue, b.blue, t), lerp(a.alpha, b.alpha, t)};
}

struct Decomposed {
    double sx, sy, angle, tx, ty;
};

// sx is a length and so never negative; a mirror shows up in sy. A horizontal flip (a = -1, d = 1)
// reads as a half turn with sx = 1 and sy = -1, and compose() turns that back into the same
// matrix. When sx is 0 the determinant cannot be divided by it, so the length of the other column
// is used.
Decomposed decompose(const gfx::AffineTransform& m) {
    double sx = std::hypot(m.a, m.b);
    double angle = std::atan2(m.b, m.a);
    double sy = sx != 0 ? (m.a * m.d - m.b * m.c) / sx : std::hypot(m.c, m.d);
    return {sx, sy, angle, m.tx, m.ty};
}

gfx::AffineTransform compose(const Decomposed& d) {
    double c = std::cos(d.angle), s = std::sin(d.angle);
    return {d.sx * c, d.sx * s, -d.sy * s, d.sy * c, d.tx, d.ty};
}

// A timing curve from (0, 0) to (1, 1) with two control points. Finding t by halving needs x to
// rise with t, which holds while x1 and x2 lie between 0 and 1.
struct Bezier {
    double x1, y1, x2, y2;
    static double at(double p1, double p2, double t) {
        double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    }
    // Looks for the t whose x matches, then returns the y there. The first guess is x itself,
    // which is already right for ease-in-ease-out at 0.5: x(0.5) = 0.1575 + 0.2175 + 0.125 = 0.5,
    // and y is 0.5 as well. The 40 rounds bound the work when the tolerance is not met.
    double solve(double x) const {
        double lo = 0, hi = 1, t = x;
        for (int i = 0; i < 40; ++i) {
            double v = at(x1, x2, t);
            if (std::fabs(v - x) < 1e-7) break;
            if (v < x) lo = t; else hi = t;
            t = (lo + hi) / 2;
        }
        return at(y1, y2, t);
    }
};

}  // namespace

AnimationValue interpolate(const AnimationValue& a, const AnimationValue& b, double t) {
    // Values of different kinds cannot be mixed, so the target shows at once. Lists of different
    // lengths do the same further down.
    if (a.index() != b.index()) return b;
    return std::visit(
        [&](const auto& from) -> AnimationValue {
            using T = std::decay_t<decltype(from)>;
            const auto& to = std::get<T>(b);
            if constexpr (std::is_same_v<T, double>) {
                return lerp(from, to, t);
            } else if constexpr (std::is_same_v<T, gfx::Point>) {
                return gfx::Point{lerp(from.x, to.x, t), lerp(from.y, to.y, t)};
            } else if constexpr (std::is_same_v<T, gfx::Size>) {
                return gfx::Size{lerp(from.width, to.width, t), lerp(from.height, to.height, t)};
            } else if constexpr (std::is_same_v<T, gfx::Rect>) {
                return gfx::Rect{lerp(from.origin.x, to.origin.x, t), lerp(from.origin.y, to.origin.y, t),
                                 lerp(from.size.width, to.size.width, t), lerp(from.size.height, to.size.height, t)};
            } else if constexpr (std::is_same_v<T, gfx::DynamicColor>) {
                return gfx::DynamicColor{lerp(from.light, to.light, t), lerp(from.dark, to.dark, t)};
            } else if constexpr (std::is_same_v<T, std::vector<gfx::Color>> || std::is_same_v<T, std::vector<double>>) {
                if (from.size() != to.size()) return to;
                T out(from.size());
                for (std::size_t i = 0; i < from.size(); ++i) out[i] = lerp(from[i], to[i], t);
                return out;
            } else {
                // Mixing matrix entries directly would shrink the content halfway through a turn,
                // so scale, angle and offset are mixed apart. From 170 to -170 degrees the
                // remainder of -340 is 20, and the turn passes through 180 rather than back
                // through 0.
                auto x = decompose(from), y = decompose(to);
                // Turn the short way round.
                double delta = std::remainder(y.angle - x.angle, 2 * M_PI);
                return compose({lerp(x.sx, y.sx, t), lerp(x.sy, y.sy, t), x.angle + delta * t, lerp(x.tx, y.tx, t),
                                lerp(x.ty, y.ty, t)});
            }
        },
        a);
}

// Where no sum can be formed, one operand is returned: the first for different kinds or list
// lengths, the second for colours, which replace rather than add. Transforms are combined by
// concatenation.
AnimationValue addValues(const AnimationValue& a, const AnimationValue& b) {
    if (a.index() != b.index()) return a;
    return std::visit(
        [&](const auto& x) -> AnimationValue {
            using T = std::decay_t<decltype(x)>;
            const auto& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, double>) {
                return x + y;
            } else if constexpr (std::is_same_v<T, gfx::Point>) {
                return gfx::Point{x.x + y.x, x.y + y.y};
            } else if constexpr (std::is_same_v<T, gfx::Size>) {
                return gfx::Size{x.width + y.width, x.height + y.height};
            } else if constexpr (std::is_same_v<T, gfx::Rect>) {
                return gfx::Rect{x.origin.x + y.origin.x, x.origin.y + y.origin.y, x.size.width + y.size.width,
                                 x.size.height + y.size.height};
            } else if constexpr (std::is_same_v<T, gfx::DynamicColor> || std::is_same_v<T, std::vector<gfx::Color>>) {
                return y;
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                if (x.size() != y.size()) return x;
                T out = x;
                for (std::size_t i = 0; i < out.size(); ++i) out[i] += y[i];
                return out;
            } else {
                return x.concatenating(y);
            }
        },
        a);
}

// Δ of `b - a` for "by" values.
static AnimationValue subtractValues(const AnimationValue& a, const AnimationValue& b) {
    // The first argument is the one subtracted from: 10 and 3 give 7. BasicAnimation::valueAt()
    // uses this to find the start from a toValue of 10 and a byValue of 3.
    if (a.index() != b.index()) return a;
    if (auto* x = std::get_if<double>(&a)) return *x - std::get<double>(b);
    if (auto* x = std::get_if<gfx::Point>(&a)) {
        auto y = std::get<gfx::Point>(b);
        return gfx::Point{x->x - y.x, x->y - y.y};
    }
    if (auto* x = std::get_if<gfx::Size>(&a)) {
        auto y = std::get<gfx::Size>(b);
        return gfx::Size{x->width - y.width, x->height - y.height};
    }
    if (auto* x = std::get_if<std::vector<double>>(&a)) {
        const auto& y = std::get<std::vector<double>>(b);
        if (x->size() != y.size()) return a;
        auto out = *x;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] -= y[i];
        return out;
    }
    return a;
}

double applyTiming(TimingFunction function, double t) {
    // Progress outside the range is pinned to the ends first, since solve() searches only between
    // 0 and 1.
    t = std::clamp(t, 0.0, 1.0);
    switch (function) {
    case TimingFunction::linear: return t;
    case TimingFunction::easeIn: return Bezier{0.42, 0, 1, 1}.solve(t);
    case TimingFunction::easeOut: return Bezier{0, 0, 0.58, 1}.solve(t);
    case TimingFunction::easeInEaseOut: return Bezier{0.42, 0, 0.58, 1}.solve(t);
    case TimingFunction::defaultCurve: return Bezier{0.25, 0.1, 0.25, 1}.solve(t);
    }
    return t;
}

double Animation::activeDuration() const {
    // Autoreversing doubles a cycle, as the way back takes as long as the way out. A repeat count
    // of zero or less plays once: duration 2 with autoreverse and count 2 gives 8.
    double cycle = std::max(duration, 0.0) * (autoreverses ? 2 : 1);
    if (std::isinf(repeatCount) || repeatCount > 1e30) return std::numeric_limits<double>::infinity();
    return cycle * (repeatCount > 0 ? repeatCount : 1);
}

std::optional<double> Animation::progressAt(double elapsed, int* iteration) const {
    if (elapsed < 0) return std::nullopt;
    double active = activeDuration();
    // The end itself is already outside, so a duration of zero with a finite count never yields a
    // progress.
    if (elapsed >= active) return std::nullopt;
    double d = std::max(duration, 1e-9);
    double cycle = d * (autoreverses ? 2 : 1);
    // With duration 2 and autoreverse a cycle is 4. At 7 seconds n is 1 and p is (7 - 4) / 2 =
    // 1.5, which folds back to 0.5 on the return trip. The iteration is capped at 1e9 to fit an
    // int.
    double n = std::floor(elapsed / cycle);
    if (iteration) *iteration = static_cast<int>(std::min(n, 1e9));
    double p = (elapsed - n * cycle) / d;
    if (p > 1) p = 2 - p;
    return std::clamp(p, 0.0, 1.0);
}

std::optional<AnimationValue> BasicAnimation::valueAt(double progress, const AnimationValue& model) const {
    // Any end that is not given stays at the model value. Two given values take precedence in the
    // order tested, so byValue is ignored when both from and to are set. With a model of 5 and
    // only a byValue of 3, the run goes from 5 to 8 and shows 6.5 halfway.
    AnimationValue from = model, to = model;
    if (fromValue && toValue) {
        from = *fromValue;
        to = *toValue;
    } else if (fromValue && byValue) {
        from = *fromValue;
        to = addValues(*fromValue, *byValue);
    } else if (byValue && toValue) {
        to = *toValue;
        from = subtractValues(*toValue, *byValue);
    } else if (fromValue) {
        from = *fromValue;
    } else if (toValue) {
        to = *toValue;
    } else if (byValue) {
        to = addValues(model, *byValue);
    }
    return interpolate(from, to, progress);
}

// The swing decays as exp(-zeta * omega * t), which reaches 1/1000 at ln(1000) / (zeta * omega).
// Mass 1, stiffness 100 and damping 10 give omega 10 and zeta 0.5, so about 1.38 seconds. The
// lower bounds avoid division by zero for a massless or undamped spring.
double SpringAnimation::settlingDuration() const {
    double omega = std::sqrt(stiffness / std::max(mass, 1e-9));
    double zeta = damping / (2 * std::sqrt(stiffness * std::max(mass, 1e-9)));
    // Time for the envelope to fall below 0.1 % of the distance.
    return std::log(1000.0) / std::max(zeta * omega, 1e-3);
}

double SpringAnimation::timed(double t) const {
    // The formula only approaches the target, so the end is set to exactly 1 and no small
    // remainder is left.
    if (t >= 1) return 1;
    double zeta, omega, time;
    double v0 = initialVelocity;
    if (dampingRatio) {
        // Tuned so the spring settles in the duration.
        zeta = std::clamp(*dampingRatio, 0.01, 1.0);
        // The settling formula solved for omega: zeta * omega * duration is ln(1000), so the
        // envelope is down to 1/1000 at the end. A ratio of 0.5 over 0.4 seconds gives an omega of
        // about 34.5.
        omega = std::log(1000.0) / (zeta * std::max(duration, 1e-6));
        time = t * duration;
    } else {
        omega = std::sqrt(stiffness / std::max(mass, 1e-9));
        zeta = damping / (2 * std::sqrt(stiffness * std::max(mass, 1e-9)));
        time = t * duration;
    }
    // Displacement from the target, starting at -1.
    double x0 = -1;
    double x;
    // Below 1 the spring swings past the target and the result can exceed 1. From 1 upwards wd
    // would be zero or the root of a negative number, so the other branch uses the form without
    // oscillation.
    if (zeta < 1) {
        double wd = omega * std::sqrt(1 - zeta * zeta);
        x = std::exp(-zeta * omega * time) * (x0 * std::cos(wd * time) + (v0 + zeta * omega * x0) / wd * std::sin(wd * time));
    } else {
        x = std::exp(-omega * time) * (x0 + (v0 + omega * x0) * time);
    }
    return 1 + x;
}

std::vector<double> KeyframeAnimation::times() const {
    // Key times count only when there is one for each value; otherwise the keys are spread evenly,
    // three of them at 0, 0.5 and 1. Both users in here deal with fewer than two values
    // beforehand, as a single one would divide 0 by 0.
    if (keyTimes.size() == values.size()) return keyTimes;
    std::vector<double> even;
    for (std::size_t i = 0; i < values.size(); ++i) even.push_back(double(i) / double(values.size() - 1));
    return even;
}

// Tells when the shown value next changes, so that a caller can skip the time in between;
// returning elapsed itself means it is changing now. With values A, A, B at 0, 0.25 and 0.5 over 4
// seconds, a call at 0.5 gets 1, when the move from A to B begins. In discrete mode the first two
// spans both show A and are joined, which gives 2.
double KeyframeAnimation::nextChange(double elapsed) const {
    // Spans map to times directly only under a linear curve played forwards.
    if (elapsed < 0 || elapsed >= activeDuration() || values.size() < 2 || autoreverses || duration <= 0 ||
        timingFunction != TimingFunction::linear)
        return Animation::nextChange(elapsed);
    const double cycle = std::floor(elapsed / duration) * duration;
    const double p = (elapsed - cycle) / duration;
    const std::vector<double> times = this->times();
    const long n = static_cast<long>(times.size());
    const bool discrete = calculationMode == CalculationMode::discrete;
    // Spans: -1 before the first key, k from key k to k + 1, n - 1 after the last.
    auto end = [&](long k) { return k < 0 ? times.front() : k + 1 < n ? times[k + 1] : 1.0; };
    // A span holds when nothing moves in it: before the first key, after the last one, in discrete
    // mode, or between two equal values.
    auto holds = [&](long k) { return k < 0 || k + 1 >= n || discrete || values[k] == values[k + 1]; };
    auto shown = [&](long k) -> const AnimationValue& { return values[std::max(k, 0L)]; };
    long k = -1;
    while (k + 1 < n && p >= times[k + 1]) ++k;
    if (!holds(k)) return elapsed;
    while (k + 1 < n && holds(k + 1) && shown(k + 1) == shown(k)) ++k;
    return cycle + end(k) * duration;
}

std::optional<AnimationValue> KeyframeAnimation::valueAt(double progress, const AnimationValue& model) const {
    (void)model;
    if (values.empty()) return std::nullopt;
    if (values.size() == 1) return values.front();
    const std::vector<double> times = this->times();
    // Outside the key times the nearest end value holds. The second check also ensures that i + 1
    // below is a valid index, as the search stops before the last key.
    if (progress <= times.front()) return values.front();
    if (progress >= times.back()) return values.back();
    std::size_t i = 0;
    while (i + 1 < times.size() && progress >= times[i + 1]) ++i;
    if (calculationMode == CalculationMode::discrete) return values[i];
    // With keys at 0, 0.5 and 1, a progress of 0.75 falls in span 1 with local 0.5. A span of zero
    // length counts as finished, which avoids dividing by zero.
    double span = times[i + 1] - times[i];
    double local = span > 0 ? (progress - times[i]) / span : 1;
    // Each span may have its own curve, on top of any for the whole animation; spans beyond the
    // end of the list stay linear.
    if (i < timingFunctions.size()) local = applyTiming(timingFunctions[i], local);
    return interpolate(values[i], values[i + 1], local);
}

}  // namespace ui
