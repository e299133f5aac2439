#pragma once

#include "core/Data.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace crypto {

// Status codes in the numbering of the phone platform's cryptography library,
// so callers can pass them on unchanged.
enum Status : std::int32_t {
    kSuccess = 0,
    kParamError = -4300,  // also a key or IV of the wrong size
    kDecodeError = -4304, // bad padding on decryption
    kUnspecifiedError = -4308,
};

struct CryptoError {
    std::int32_t code = kUnspecifiedError;
};

// AES in CBC mode with PKCS7 padding. The key has 16, 24 or 32 bytes (AES-128,
// -192, -256) and the IV exactly 16, else kParamError.
std::expected<core::Data, CryptoError> aesCbcEncrypt(const core::Data& key, const core::Data& iv,
                                                     const core::Data& plaintext);
// The inverse; ciphertext whose length is not a multiple of 16 is a
// kParamError before any decryption, bad padding a kDecodeError.
std::expected<core::Data, CryptoError> aesCbcDecrypt(const core::Data& key, const core::Data& iv,
                                                     const core::Data& ciphertext);

core::Data sha1(std::string_view bytes);
core::Data sha1(const core::Data& data);
core::Data sha256(std::string_view bytes);
core::Data sha256(const core::Data& data);

// Bytes from a cryptographically secure source.
core::Data randomBytes(std::size_t count);

} // namespace crypto
