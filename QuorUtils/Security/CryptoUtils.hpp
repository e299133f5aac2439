#pragma once

#include "core/Data.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace QuorUtils {

// A status of the cryptography library; -4300 is also a key or IV of the
// wrong size.
struct QCCError {
    std::int32_t code = 0;
    friend bool operator==(const QCCError&, const QCCError&) = default;
};

class CryptoUtils {
public:
    // AES-CBC with PKCS7 padding; the key has 16, 24 or 32 bytes, the IV 16.
    static std::expected<core::Data, QCCError> encrypt(const core::Data& key, const core::Data& iv,
                                                       const core::Data& data);
    // The inverse; input whose length is not a multiple of 16 is -4300.
    static std::expected<core::Data, QCCError> decrypt(const core::Data& key, const core::Data& iv,
                                                       const core::Data& data);

    // The value of the "x-api-secret" header: Base64 of a fresh random IV
    // followed by the bundle identifier, ":" and the current whole seconds
    // since 1970, encrypted with the key. Nothing when encryption fails.
    static std::optional<std::string> makeApiSecret(std::string_view apiKey);
};

} // namespace QuorUtils
