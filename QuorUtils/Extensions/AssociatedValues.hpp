#pragma once

#include <any>
#include <memory>
#include <optional>

namespace QuorUtils {

// Values attached to an object under a key (the address of a static),
// retained until replaced, removed, or the object is gone. Objects are held
// by shared_ptr so that the registry can tell when one has gone. Safe from
// several threads.
namespace detail {
std::optional<std::any> associated(const std::shared_ptr<const void>& object, const void* key);
void associate(const std::shared_ptr<const void>& object, const void* key, std::optional<std::any> value);
} // namespace detail

// The value under the key when it has type T; otherwise, when a default is
// given, associates the default and returns it; otherwise nothing.
template <class T, class Obj>
std::optional<T> associatedValue(const std::shared_ptr<Obj>& object, const void* key,
                                 std::optional<T> defaultValue = std::nullopt) {
    if (auto stored = detail::associated(object, key)) {
        if (const T* value = std::any_cast<T>(&*stored))
            return *value;
    }
    if (defaultValue)
        detail::associate(object, key, std::any(*defaultValue));
    return defaultValue;
}

// An empty optional removes the association.
template <class T, class Obj>
void setAssociatedValue(const std::optional<T>& value, const std::shared_ptr<Obj>& object, const void* key) {
    detail::associate(object, key, value ? std::optional<std::any>(std::any(*value)) : std::nullopt);
}
template <class T, class Obj>
void setAssociatedValue(const T& value, const std::shared_ptr<Obj>& object, const void* key) {
    detail::associate(object, key, std::any(value));
}

// How many objects have values attached (for tests of the clean-up).
std::size_t associatedObjectCount();

} // namespace QuorUtils
