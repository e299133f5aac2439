#pragma once

#include "core/Json.hpp"

#include <optional>
#include <string_view>

namespace QuorVestiroCore {

// The AI documents refuse an enumeration text that names no case, where the
// lenient optional read would drop it: a document with an unknown path or
// operation fails whole.
template <class E> void readStrictEnum(const core::JsonReader& r, std::string_view key, std::optional<E>& out) {
    if (r.error() || !r.contains(key))
        return;
    auto value = r.required<E>(key);
    if (value)
        out = *value;
    else
        r.fail(value.error());
}

} // namespace QuorVestiroCore
