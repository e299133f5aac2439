#pragma once

#include <compare>

namespace layout {

// How much a constraint matters, on the UI's priority scale.
//
// 1000 is required: the solver never violates it and refuses one it cannot
// meet. Anything lower is optional, and each distinct priority is its own
// level of a lexicographic objective: the solver first minimises the errors
// of the highest optional level, then, without giving any of that back, the
// next one, and so on. A higher priority therefore wins over any number of
// lower ones, however large their errors; constraints of one priority trade
// off against each other by the sum of their errors (in points).
//
// Priorities are clamped to [1, 1000]; NaN counts as 1.
class Strength {
public:
    constexpr explicit Strength(double priority = 1000.0)
        : priority_(!(priority >= 1.0)  ? 1.0
                    : priority > 1000.0 ? 1000.0
                                        : priority) {}

    constexpr double priority() const { return priority_; }
    constexpr bool isRequired() const { return priority_ >= 1000.0; }

    friend constexpr auto operator<=>(Strength, Strength) = default;

private:
    double priority_;
};

namespace strength {
inline constexpr Strength required{1000.0};
inline constexpr Strength strong{750.0};
inline constexpr Strength medium{500.0};
inline constexpr Strength weak{250.0};
} // namespace strength

// The UI's priority (1..1000) as a solver strength; see Strength.
constexpr Strength strengthFromPriority(float priority) {
    return Strength(static_cast<double>(priority));
}

} // namespace layout
