#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gfx/Color.hpp"
#include "gfx/Geometry.hpp"

namespace ui {

// The value of an animatable property (the lists are a gradient's colours and locations).
using AnimationValue = std::variant<double, gfx::Point, gfx::Size, gfx::Rect, gfx::DynamicColor, gfx::AffineTransform,
                                    std::vector<gfx::Color>, std::vector<double>>;

// a + (b - a) * t component-wise (lists element by element, colours per
// component); values of different kinds, or lists of different lengths, give b.
AnimationValue interpolate(const AnimationValue& a, const AnimationValue& b, double t);
AnimationValue addValues(const AnimationValue& a, const AnimationValue& b);

enum class TimingFunction { linear, easeIn, easeOut, easeInEaseOut, defaultCurve };
// Progress 0...1 through the curve's cubic Bézier.
double applyTiming(TimingFunction function, double t);

enum class FillMode { removed, forwards, backwards, both };

// A time-based change of one layer property (a key path such as "opacity",
// "position", "bounds", "transform", "transform.rotation.z", "backgroundColor").
// Layers copy an animation when it is added, so changing one afterwards has
// no effect on what runs.
class Animation {
public:
    virtual ~Animation() = default;
    virtual std::shared_ptr<Animation> copy() const = 0;

    std::string keyPath;
    double duration = 0.25;
    // Process uptime at which it starts; 0 means when added.
    double beginTime = 0;
    // Whole or fractional repeats; infinity (or a huge value) runs forever.
    double repeatCount = 0;
    bool autoreverses = false;
    bool cumulative = false;
    bool removedOnCompletion = true;
    FillMode fillMode = FillMode::removed;
    TimingFunction timingFunction = TimingFunction::linear;
    // Runs once: finished true at the end, false when removed early.
    std::function<void(bool finished)> didStop;
    // While it runs (delay included) touches pass the layer's view by; view
    // animation blocks set it unless asked to allow user interaction.
    bool blocksUserInteraction = false;

    // Duration of every repeat together (infinity when endless).
    double activeDuration() const;
    // The value at `progress` (0...1 after timing) of one cycle, given the model value.
    virtual std::optional<AnimationValue> valueAt(double progress, const AnimationValue& model) const = 0;
    // The value at the end of one cycle (for cumulative repeats).
    virtual std::optional<AnimationValue> endValue(const AnimationValue& model) const { return valueAt(1, model); }
    // Progress before timing for a local time since begin; nothing when inactive.
    std::optional<double> progressAt(double elapsed, int* iteration = nullptr) const;
    // Applies timing; springs override.
    virtual double timed(double linearProgress) const { return applyTiming(timingFunction, linearProgress); }
    // The local time (since begin) from which the value may next change, seen from the
    // local time `elapsed`: `elapsed` itself while it moves, the end of a hold while it holds.
    virtual double nextChange(double elapsed) const { return elapsed < 0 ? 0 : elapsed; }
};

class BasicAnimation : public Animation {
public:
    BasicAnimation() = default;
    explicit BasicAnimation(std::string path) { keyPath = std::move(path); }
    std::shared_ptr<Animation> copy() const override { return std::make_shared<BasicAnimation>(*this); }
    std::optional<AnimationValue> fromValue, toValue, byValue;
    std::optional<AnimationValue> valueAt(double progress, const AnimationValue& model) const override;
};

// A damped spring from `fromValue` to `toValue`. With `dampingRatio` set the
// spring is tuned to settle within `duration` (the view-animation form);
// otherwise mass, stiffness and damping drive it and `settlingDuration()`
// tells how long it rings.
class SpringAnimation : public BasicAnimation {
public:
    SpringAnimation() = default;
    explicit SpringAnimation(std::string path) : BasicAnimation(std::move(path)) {}
    std::shared_ptr<Animation> copy() const override { return std::make_shared<SpringAnimation>(*this); }
    double mass = 1, stiffness = 100, damping = 10;
    double initialVelocity = 0;   // in units of the whole distance per second
    std::optional<double> dampingRatio;
    double settlingDuration() const;
    double timed(double linearProgress) const override;
};

class KeyframeAnimation : public Animation {
public:
    enum class CalculationMode { linear, discrete, paced };
    KeyframeAnimation() = default;
    explicit KeyframeAnimation(std::string path) { keyPath = std::move(path); }
    std::shared_ptr<Animation> copy() const override { return std::make_shared<KeyframeAnimation>(*this); }
    std::vector<AnimationValue> values;
    std::vector<double> keyTimes;   // 0...1, one per value; empty: evenly spread
    std::vector<TimingFunction> timingFunctions;   // one per segment; empty: linear
    CalculationMode calculationMode = CalculationMode::linear;
    std::optional<AnimationValue> valueAt(double progress, const AnimationValue& model) const override;
    // Key frames with equal values on both sides of a span hold it.
    double nextChange(double elapsed) const override;

private:
    std::vector<double> times() const;
};

enum class TransitionType { fade, moveIn, push, reveal };
enum class TransitionSubtype { fromRight, fromLeft, fromTop, fromBottom };

// Cross-fades (or slides) from how the layer looked when the transition was
// added to how it looks now.
class Transition : public Animation {
public:
    Transition() { keyPath = "transition"; }
    std::shared_ptr<Animation> copy() const override { return std::make_shared<Transition>(*this); }
    TransitionType type = TransitionType::fade;
    std::optional<TransitionSubtype> subtype;
    std::optional<AnimationValue> valueAt(double progress, const AnimationValue&) const override { return progress; }
};

inline constexpr double repeatForever = std::numeric_limits<double>::infinity();

}  // namespace ui
