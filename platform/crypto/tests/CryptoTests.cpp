/*
 * Checks hashes and AES against known answers, then AES by round trips and bad input, and random
 * bytes for size and difference. The tests share only the hex() helper and can run in any order.
 * AES results are compared as whole expected values where possible, so an unexpected error fails
 * the comparison too.
 */
#include "crypto/Crypto.hpp"

#include <gtest/gtest.h>

using namespace crypto;
using core::Data;

namespace {

// For literals known to be valid hex, since the parse result is dereferenced directly.
Data hex(std::string_view text) {
    return *core::dataFromHex(text);
}

} // namespace

TEST(Sha, KnownDigests) {
    EXPECT_EQ(core::upperHexString(sha1("abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(core::hexString(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(core::hexString(sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The string and Data overloads must agree on the same bytes.
    EXPECT_EQ(sha256(core::dataFromString("abc")), sha256("abc"));
}

// NIST SP 800-38A F.2 CBC vectors (first two blocks); the library adds one
// block of padding after them.
TEST(Aes, NistCbcVectors) {
    const Data iv = hex("000102030405060708090a0b0c0d0e0f");
    const Data plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    struct Case {
        const char* key;
        const char* cipher;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
    };
    for (const auto& c : cases) {
        auto encrypted = aesCbcEncrypt(hex(c.key), iv, plain);
        ASSERT_TRUE(encrypted);
        // The plaintext is exactly two blocks, so padding adds a full third one: 32 + 16 = 48.
        ASSERT_EQ(encrypted->size(), 48u);
        EXPECT_EQ(core::hexString(Data(encrypted->begin(), encrypted->begin() + 32)), c.cipher) << c.key;
        // Decryption gets all 48 bytes, because the padding block is needed to recover the
        // plaintext length.
        EXPECT_EQ(aesCbcDecrypt(hex(c.key), iv, *encrypted), plain);
    }
}

TEST(Aes, RoundTripsEveryPaddingLength) {
    Data key = randomBytes(32), iv = randomBytes(16);
    // The lengths sit on and beside block boundaries, where the padding size wraps from 1 byte to
    // 16.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u}) {
        Data plain = randomBytes(n);
        auto encrypted = aesCbcEncrypt(key, iv, plain);
        ASSERT_TRUE(encrypted);
        // Padding is never empty: 15 bytes give 16, 16 give 32 and 100 give 112.
        EXPECT_EQ(encrypted->size(), (n / 16 + 1) * 16);
        EXPECT_EQ(aesCbcDecrypt(key, iv, *encrypted), plain) << n;
    }
}

TEST(Aes, BadSizesAreParameterErrors) {
    Data iv(16, 1), key(32, 2);
    for (std::size_t keySize : {0u, 10u, 15u, 17u, 31u, 33u})
        EXPECT_EQ(aesCbcEncrypt(Data(keySize, 1), iv, Data{1}).error().code, kParamError) << keySize;
    EXPECT_EQ(aesCbcEncrypt(key, Data(15, 0), Data{1}).error().code, kParamError);
    // The ciphertext is one whole block here, so the 17-byte IV is the only wrong size; the next
    // check reverses that.
    EXPECT_EQ(aesCbcDecrypt(key, Data(17, 0), Data(16, 0)).error().code, kParamError);
    EXPECT_EQ(aesCbcDecrypt(key, iv, Data(17, 0)).error().code, kParamError);

    auto encrypted = aesCbcEncrypt(key, iv, core::dataFromString("secret"));
    ASSERT_TRUE(encrypted);
    Data wrongKey(32, 3);
    auto garbled = aesCbcDecrypt(wrongKey, iv, *encrypted);
    // A wrong key almost always leaves invalid padding; when it happens to be
    // valid, the text still differs.
    if (garbled)
        EXPECT_NE(*garbled, core::dataFromString("secret"));
    else
        EXPECT_EQ(garbled.error().code, kDecodeError);
}

TEST(Random, BytesDiffer) {
    EXPECT_EQ(randomBytes(0).size(), 0u);
    Data a = randomBytes(16), b = randomBytes(16);
    EXPECT_EQ(a.size(), 16u);
    // Two equal 16-byte draws have a chance of 1 in 2^128, so a match means the source repeats
    // itself.
    EXPECT_NE(a, b);
}
