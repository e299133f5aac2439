#pragma once

#include "QuorUtils/Persistence/PlistConversion.hpp"
#include "QuorUtils/Persistence/UserDefaultsKey.hpp"
#include "core/Json.hpp"
#include "core/UserDefaults.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace QuorUtils {

// Settings in the standard user defaults, each under the raw
// value of a key enumeration. Every change is written at once.
struct UserDefaults {
    static core::UserDefaults standard() { return core::UserDefaults::standard(); }

    // Nothing removes the key.
    template <StringRawRepresentableEnum K>
    static void set(const std::optional<core::PlistValue>& value, K key) {
        auto defaults = standard();
        if (value)
            defaults.set(keyName(key), *value);
        else
            defaults.remove(keyName(key));
    }
    template <class T, StringRawRepresentableEnum K> static void set(const std::optional<T>& value, K key) {
        if (value)
            set(std::optional<core::PlistValue>(PlistConversion<T>::toPlist(*value)), key);
        else
            set(std::optional<core::PlistValue>(), key);
    }
    template <class T, StringRawRepresentableEnum K> static void set(const T& value, K key) {
        set(std::optional<core::PlistValue>(PlistConversion<T>::toPlist(value)), key);
    }

    // Stores the value's JSON; when it cannot be encoded nothing changes.
    // Dates are written as milliseconds since 1970, the form decode() reads.
    template <class T, StringRawRepresentableEnum K> static void setEncodable(const T& value, K key) {
        auto data = settingsEncoder().encode(value);
        if (data)
            set(std::optional<core::PlistValue>(core::PlistValue(std::move(*data))), key);
    }

    template <StringRawRepresentableEnum K> static void remove(K key) {
        auto defaults = standard();
        defaults.remove(keyName(key));
    }

    template <StringRawRepresentableEnum K> static std::optional<core::PlistValue> value(K key) {
        return standard().value(keyName(key));
    }
    template <StringRawRepresentableEnum K> static bool boolValue(K key) {
        return standard().boolValue(keyName(key));
    }
    template <StringRawRepresentableEnum K> static std::optional<std::string> string(K key) {
        return standard().string(keyName(key));
    }
    template <StringRawRepresentableEnum K> static std::optional<core::Data> data(K key) {
        return standard().data(keyName(key));
    }
    // Strict: a stored "5" is no integer; numbers read only where exact.
    template <StringRawRepresentableEnum K> static std::optional<std::int64_t> intValue(K key) {
        return standard().integer(keyName(key));
    }
    template <StringRawRepresentableEnum K> static std::optional<float> floatValue(K key) {
        return standard().floatValue(keyName(key));
    }
    template <StringRawRepresentableEnum K> static std::optional<double> doubleValue(K key) {
        return standard().doubleValue(keyName(key));
    }

    // The stored bytes decoded with the shared decoder; nothing when absent or
    // when they do not decode.
    template <class T, StringRawRepresentableEnum K> static std::optional<T> decode(K key) {
        auto bytes = data(key);
        if (!bytes)
            return std::nullopt;
        auto decoded = core::JSONDecoder::shared().decode<T>(*bytes);
        if (!decoded)
            return std::nullopt;
        return std::move(*decoded);
    }

    // Compact JSON with dates in milliseconds since 1970, so that what the
    // settings store reads back through the shared decoder unchanged.
    static const core::JSONEncoder& settingsEncoder() {
        static const core::JSONEncoder encoder{core::DateStrategy::millisecondsSince1970, false};
        return encoder;
    }
};

} // namespace QuorUtils
