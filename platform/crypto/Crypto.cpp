/*
 * Wraps OpenSSL's EVP interface for one-shot AES-CBC, SHA digests and random bytes. Both AES entry
 * points go through run() and differ only in its encrypt flag, while the hash overloads share
 * digest(). Each run() call builds and frees its own cipher context, so no call depends on an
 * earlier one. AES failures come back as a CryptoError, whereas hashes and random bytes return
 * plain data.
 */
#include "crypto/Crypto.hpp"

#include "core/UUID.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace crypto {

namespace {

// Worker threads may still hash while the process exits; OpenSSL's own
// clean-up at exit would free its tables under them.
[[maybe_unused]] const bool keptUntilTheEnd = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// The key length alone picks the AES variant; nullptr marks an unsupported length, which run()
// reports as kParamError.
const EVP_CIPHER* cipherFor(std::size_t keySize) {
    switch (keySize) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    case 32:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::expected<core::Data, CryptoError> run(bool encrypt, const core::Data& key, const core::Data& iv,
                                           const core::Data& input) {
    const EVP_CIPHER* cipher = cipherFor(key.size());
    if (!cipher || iv.size() != 16)
        return std::unexpected(CryptoError{kParamError});
    // Only decryption needs whole blocks, as padding fills up the last one when encrypting. Empty
    // ciphertext passes this check and fails later, in the final step, as kDecodeError.
    if (!encrypt && input.size() % 16 != 0)
        return std::unexpected(CryptoError{kParamError});
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
        return std::unexpected(CryptoError{kUnspecifiedError});
    // Padding adds 1 to 16 bytes, so one spare block is enough: 20 bytes of plaintext become 32,
    // and 32 become 48.
    core::Data out(input.size() + 16);
    int written = 0;
    if (!input.empty() &&
        EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(), static_cast<int>(input.size())) != 1)
        return std::unexpected(CryptoError{kUnspecifiedError});
    int tail = 0;
    // The final step writes after what the update produced. When decrypting it also checks the
    // padding, hence the different error code.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1)
        return std::unexpected(CryptoError{encrypt ? kUnspecifiedError : kDecodeError});
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

core::Data digest(const EVP_MD* md, const void* bytes, std::size_t size) {
    core::Data out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    EVP_Digest(bytes, size, out.data(), &length, md, nullptr);
    out.resize(length);
    return out;
}

} // namespace

std::expected<core::Data, CryptoError> aesCbcEncrypt(const core::Data& key, const core::Data& iv,
                                                     const core::Data& plaintext) {
    return run(true, key, iv, plaintext);
}

std::expected<core::Data, CryptoError> aesCbcDecrypt(const core::Data& key, const core::Data& iv,
                                                     const core::Data& ciphertext) {
    return run(false, key, iv, ciphertext);
}

core::Data sha1(std::string_view bytes) {
    return digest(EVP_sha1(), bytes.data(), bytes.size());
}

core::Data sha1(const core::Data& data) {
    return digest(EVP_sha1(), data.data(), data.size());
}

core::Data sha256(std::string_view bytes) {
    return digest(EVP_sha256(), bytes.data(), bytes.size());
}

core::Data sha256(const core::Data& data) {
    return digest(EVP_sha256(), data.data(), data.size());
}

core::Data randomBytes(std::size_t count) {
    core::Data out(count);
    // A count of zero skips the generator and returns empty data.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        core::systemRandomBytes(out.data(), count); // the kernel's source is as good
    return out;
}

} // namespace crypto
