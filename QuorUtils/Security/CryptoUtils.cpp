/*
 * Wraps AES-CBC with parameter checks and builds the signed token for API requests from it. Bad
 * sizes are refused with kParamError before the cipher runs, and the cipher's own failures keep
 * their code.
 */
#include "QuorUtils/Security/CryptoUtils.hpp"

#include "core/Bundle.hpp"
#include "crypto/Crypto.hpp"
#include "dispatch/Clock.hpp"

#include <cmath>

namespace QuorUtils {

namespace {

// AES takes keys of 16, 24 or 32 bytes, and CBC needs an IV of one 16-byte block.
bool validKeyAndIV(const core::Data& key, const core::Data& iv) {
    const auto n = key.size();
    return (n == 16 || n == 24 || n == 32) && iv.size() == 16;
}

} // namespace

std::expected<core::Data, QCCError> CryptoUtils::encrypt(const core::Data& key, const core::Data& iv,
                                                         const core::Data& data) {
    if (!validKeyAndIV(key, iv))
        return std::unexpected(QCCError{crypto::kParamError});
    auto out = crypto::aesCbcEncrypt(key, iv, data);
    if (!out)
        return std::unexpected(QCCError{out.error().code});
    return std::move(*out);
}

std::expected<core::Data, QCCError> CryptoUtils::decrypt(const core::Data& key, const core::Data& iv,
                                                         const core::Data& data) {
    // CBC ciphertext comes in whole 16-byte blocks, so 20 bytes are refused here.
    if (!validKeyAndIV(key, iv) || data.size() % 16 != 0)
        return std::unexpected(QCCError{crypto::kParamError});
    auto out = crypto::aesCbcDecrypt(key, iv, data);
    if (!out)
        return std::unexpected(QCCError{out.error().code});
    return std::move(*out);
}

std::optional<std::string> CryptoUtils::makeApiSecret(std::string_view apiKey) {
    // Whole seconds, fraction dropped: 1000.9 becomes 1000.
    const auto seconds = static_cast<long long>(std::trunc(dispatch::wallTime()));
    const std::string message =
        core::Bundle::main().identifier().value_or("") + ":" + std::to_string(seconds);
    const core::Data iv = crypto::randomBytes(16);
    // The key text's bytes serve directly as the AES key, so a key of any other length than 16, 24
    // or 32 bytes yields nothing.
    auto cipher = encrypt(core::dataFromString(apiKey), iv, core::dataFromString(message));
    if (!cipher)
        return std::nullopt;
    // The IV goes first because decryption needs it: the receiver splits off the first 16 bytes
    // after base64 decoding.
    core::Data combined = iv;
    combined.insert(combined.end(), cipher->begin(), cipher->end());
    return core::base64Encoded(combined);
}

} // namespace QuorUtils
