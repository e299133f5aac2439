#pragma once

#include "QuorUtils/Persistence/UserDefaults.hpp"

#include <optional>
#include <string>
#include <utility>

namespace QuorUtils {

// Whether a value of a generic type is an empty optional.
template <class T> constexpr bool isNil(const T&) {
    return false;
}
template <class T> constexpr bool isNil(const std::optional<T>& value) {
    return !value.has_value();
}

// A setting kept in the standard user defaults under a key. Nothing is
// cached: every read and write goes to the defaults, so two settings with the
// same key see the same value.
template <class T, StringRawRepresentableEnum K> class UDPersisting {
public:
    UDPersisting(T wrappedValue, K key) : key_(key), defaultValue_(std::move(wrappedValue)) {}
    explicit UDPersisting(K key) requires core::IsOptional<T>::value : key_(key), defaultValue_() {}

    K key() const { return key_; }
    const T& defaultValue() const { return defaultValue_; }

    // The stored value read as T; the default when absent or of another type.
    // For an optional T an absent key reads as nothing.
    T get() const {
        auto stored = UserDefaults::value(key_);
        if constexpr (core::IsOptional<T>::value) {
            if (!stored)
                return T();
            if (auto v = PlistConversion<typename T::value_type>::fromPlist(*stored))
                return T(std::move(*v));
            return defaultValue_;
        } else {
            if (!stored)
                return defaultValue_;
            if (auto v = PlistConversion<T>::fromPlist(*stored))
                return std::move(*v);
            return defaultValue_;
        }
    }

    // An empty optional removes the key.
    void set(const T& value) const {
        if (isNil(value)) {
            UserDefaults::remove(key_);
            return;
        }
        UserDefaults::set(value, key_);
    }

    operator T() const { return get(); }
    const UDPersisting& operator=(const T& value) const {
        set(value);
        return *this;
    }

private:
    K key_;
    T defaultValue_;
};

// A record setting stored as JSON bytes.
template <class T, StringRawRepresentableEnum K> class UDPersistingCodable {
public:
    UDPersistingCodable(T wrappedValue, K key) : key_(key), defaultValue_(std::move(wrappedValue)) {}
    explicit UDPersistingCodable(K key) requires core::IsOptional<T>::value : key_(key), defaultValue_() {}

    K key() const { return key_; }
    const T& defaultValue() const { return defaultValue_; }

    // The default when absent, undecodable or the JSON literal null.
    T get() const {
        auto bytes = UserDefaults::data(key_);
        if (!bytes)
            return defaultValue_;
        using Stored = std::conditional_t<core::IsOptional<T>::value, T, std::optional<T>>;
        auto decoded = core::JSONDecoder::shared().decode<Stored>(*bytes);
        if (!decoded || !decoded->has_value())
            return defaultValue_;
        return T(std::move(**decoded));
    }

    // An empty optional removes the key; a value that cannot be encoded
    // leaves the stored one as it was.
    void set(const T& value) const {
        if (isNil(value)) {
            UserDefaults::remove(key_);
            return;
        }
        UserDefaults::setEncodable(value, key_);
    }

    operator T() const { return get(); }
    const UDPersistingCodable& operator=(const T& value) const {
        set(value);
        return *this;
    }

private:
    K key_;
    T defaultValue_;
};

} // namespace QuorUtils
