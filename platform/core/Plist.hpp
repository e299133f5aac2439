#pragma once

#include "core/Data.hpp"
#include "core/Date.hpp"

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace core {

struct PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue>;

// A property-list value: what user defaults can hold.
struct PlistValue {
    using Storage =
        std::variant<bool, std::int64_t, double, std::string, Data, Date, PlistArray, PlistDictionary>;
    Storage storage;

    PlistValue() : storage(false) {}
    PlistValue(bool v) : storage(v) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) PlistValue(T v) : storage(static_cast<std::int64_t>(v)) {}
    template <std::floating_point T> PlistValue(T v) : storage(static_cast<double>(v)) {}
    PlistValue(const char* v) : storage(std::string(v)) {}
    PlistValue(std::string v) : storage(std::move(v)) {}
    PlistValue(std::string_view v) : storage(std::string(v)) {}
    PlistValue(Data v) : storage(std::move(v)) {}
    PlistValue(Date v) : storage(v) {}
    PlistValue(PlistArray v) : storage(std::move(v)) {}
    PlistValue(PlistDictionary v) : storage(std::move(v)) {}

    template <class T> bool holds() const { return std::holds_alternative<T>(storage); }
    template <class T> const T* getIf() const { return std::get_if<T>(&storage); }
    bool isNumber() const { return holds<std::int64_t>() || holds<double>() || holds<bool>(); }

    bool operator==(const PlistValue& other) const = default;
};

// Reads a value as T the way the platform's bridging does: no conversion
// between strings and numbers; a number reads as another numeric type only
// when that type holds it exactly (5.0 reads as the integer 5, 5.5 does not),
// and a Boolean reads as 0 or 1. A double reads as a float whenever it lies in
// the float range, rounded, as the platform's bridging allows.
template <class T> std::optional<T> plistCast(const PlistValue& value) {
    if constexpr (std::same_as<T, PlistValue>) {
        return value;
    } else if constexpr (std::same_as<T, bool>) {
        if (auto b = value.getIf<bool>())
            return *b;
        if (auto i = value.getIf<std::int64_t>()) {
            if (*i == 0 || *i == 1)
                return *i == 1;
            return std::nullopt;
        }
        if (auto d = value.getIf<double>()) {
            if (*d == 0.0 || *d == 1.0)
                return *d == 1.0;
        }
        return std::nullopt;
    } else if constexpr (std::integral<T>) {
        if (auto b = value.getIf<bool>())
            return static_cast<T>(*b ? 1 : 0);
        if (auto i = value.getIf<std::int64_t>()) {
            if (std::in_range<T>(*i))
                return static_cast<T>(*i);
            return std::nullopt;
        }
        if (auto d = value.getIf<double>()) {
            // 2^digits is the first value past the type's range; the lower bound is exact.
            if (std::isfinite(*d) && std::trunc(*d) == *d &&
                *d >= static_cast<double>(std::numeric_limits<T>::min()) &&
                *d < std::ldexp(1.0, std::numeric_limits<T>::digits))
                return static_cast<T>(*d);
        }
        return std::nullopt;
    } else if constexpr (std::floating_point<T>) {
        if (auto b = value.getIf<bool>())
            return static_cast<T>(*b ? 1 : 0);
        if (auto i = value.getIf<std::int64_t>()) {
            T f = static_cast<T>(*i);
            // Exact only when converting back gives the same integer.
            if (std::isfinite(f) && f >= -std::ldexp(T(1), 63) && f < std::ldexp(T(1), 63) &&
                static_cast<std::int64_t>(f) == *i)
                return f;
            return std::nullopt;
        }
        if (auto d = value.getIf<double>()) {
            if constexpr (std::same_as<T, float>) {
                if (std::isfinite(*d) && std::fabs(*d) > std::numeric_limits<float>::max())
                    return std::nullopt;
            }
            return static_cast<T>(*d);
        }
        return std::nullopt;
    } else {
        if (auto v = value.getIf<T>())
            return *v;
        return std::nullopt;
    }
}

} // namespace core
