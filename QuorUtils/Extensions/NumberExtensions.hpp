#pragma once

#include <algorithm>
#include <concepts>
#include <decimal/decimal>
#include <numbers>
#include <utility>

namespace QuorUtils {

template <std::floating_point F> constexpr F degreesToRadians(F degrees) {
    return degrees / F(360) * std::numbers::pi_v<F> * F(2);
}

template <std::floating_point F> constexpr F radiansToDegrees(F radians) {
    return radians / (std::numbers::pi_v<F> * F(2)) * F(360);
}

// A closed range, lower to upper.
template <class F> struct ClosedRange {
    F lower;
    F upper;
};

// Maps the value linearly from one range onto another; no clamping.
template <std::floating_point F> constexpr F remapped(F value, ClosedRange<F> from, ClosedRange<F> to) {
    return to.lower + (to.upper - to.lower) * (value - from.lower) / (from.upper - from.lower);
}

// A base-10 floating-point number (34 significant digits): decimal fractions
// such as 0.1 are held exactly, as money and prices need.
using Decimal = std::decimal::decimal128;

// The double nearest to the decimal.
inline double doubleValue(Decimal value) { return std::decimal::decimal128_to_double(value); }

// The larger of the value and lower, then the smaller of that and upper.
template <class T> constexpr T clamped(const T& value, const T& lower, const T& upper) {
    return std::min(std::max(value, lower), upper);
}

} // namespace QuorUtils
