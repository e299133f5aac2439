#pragma once

#include "core/Json.hpp"
#include "math/Vector.hpp"

#include <concepts>
#include <cstddef>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <ranges>
#include <unordered_set>
#include <utility>
#include <vector>

namespace QuorUtils {

// The entries that hold a value, unwrapped.
template <class K, class V, class C, class A>
std::map<K, V> compactingNilValues(const std::map<K, std::optional<V>, C, A>& dictionary) {
    std::map<K, V> out;
    for (const auto& [k, v] : dictionary)
        if (v)
            out.emplace(k, *v);
    return out;
}
// A JSON object without its null entries.
inline core::Json compactingNilValues(const core::Json& dictionary) {
    core::Json out = core::Json::object();
    if (!dictionary.is_object())
        return out;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
        if (!it->is_null())
            out[it.key()] = *it;
    return out;
}

// Adds every entry of `other`; its values win on shared keys.
template <class K, class V, class C, class A, std::ranges::input_range R>
void merge(std::map<K, V, C, A>& dictionary, const R& other) {
    for (const auto& [k, v] : other)
        dictionary.insert_or_assign(k, v);
}
inline void merge(core::Json& dictionary, const core::Json& other) {
    if (!dictionary.is_object() || !other.is_object())
        return;
    for (auto it = other.begin(); it != other.end(); ++it)
        dictionary[it.key()] = *it;
}

// The element at the index, or nothing when the index is outside.
template <std::ranges::random_access_range R>
auto safeSubscript(const R& collection, std::ptrdiff_t index)
    -> std::optional<std::ranges::range_value_t<R>> {
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(std::ranges::size(collection)))
        return std::nullopt;
    return *(std::ranges::begin(collection) + index);
}

// The sum in order divided by the count: not a number when empty.
template <std::ranges::input_range R>
requires std::floating_point<std::ranges::range_value_t<R>>
auto average(const R& values) -> std::ranges::range_value_t<R> {
    using F = std::ranges::range_value_t<R>;
    F sum = 0;
    std::size_t count = 0;
    for (F v : values) {
        sum += v;
        ++count;
    }
    return sum / static_cast<F>(count);
}
template <std::ranges::input_range R>
requires math::FloatVec2<std::ranges::range_value_t<R>>
auto average(const R& values) -> std::ranges::range_value_t<R> {
    using V = std::ranges::range_value_t<R>;
    using F = math::FloatTypeOf<V>;
    V sum = math::zero<V>();
    std::size_t count = 0;
    for (const V& v : values) {
        sum.x += v.x;
        sum.y += v.y;
        ++count;
    }
    return V{sum.x / static_cast<F>(count), sum.y / static_cast<F>(count)};
}

// The distinct elements; their order is not kept.
template <class T, class H = std::hash<T>> std::vector<T> unique(const std::vector<T>& values) {
    std::unordered_set<T, H> set(values.begin(), values.end());
    return std::vector<T>(set.begin(), set.end());
}

} // namespace QuorUtils
