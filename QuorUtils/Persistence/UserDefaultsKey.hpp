#pragma once

#include "core/Json.hpp"

#include <concepts>
#include <string_view>
#include <type_traits>

namespace QuorUtils {

// A key enumeration of persisted settings; its raw value is the user-defaults
// key, spelled exactly. Either a wire-string enumeration (core::EnumStrings)
// or an enumeration with a `rawValue(E)` found by argument lookup.
template <class K>
concept StringRawRepresentableEnum = std::is_enum_v<K> &&(core::StringEnum<K> || requires(K k) {
    { rawValue(k) } -> std::convertible_to<std::string_view>;
});

template <StringRawRepresentableEnum K> std::string_view keyName(K key) {
    if constexpr (core::StringEnum<K>)
        return core::toString(key);
    else
        return rawValue(key);
}

} // namespace QuorUtils
