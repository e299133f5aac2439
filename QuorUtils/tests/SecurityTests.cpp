/*
 * Covers the cipher wrapper, the API secret built on it, the salted XOR that hides keys, and the
 * shared holder that hands out the API key. Expected sizes and bytes are worked out independently
 * where possible, so a change in layout shows up even if encrypting and decrypting still agree
 * with each other.
 */
#include "QuorUtils/Security/CryptoUtils.hpp"
#include "QuorUtils/Security/Obfuscator.hpp"
#include "QuorUtils/Security/QRVUtils.hpp"
#include "Support.hpp"
#include "crypto/Crypto.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace QuorUtils;

namespace {

// Its 32 characters give 32 key bytes, the largest of the three accepted sizes.
const std::string kKey32 = "0123456789abcdef0123456789ABCDEF";

TEST(CryptoUtilsTest, RejectsWrongSizesBeforeTheCipher) {
    const core::Data key16(16, 1), iv(16, 2);
    // Each call breaks one rule: a 10-byte key, a 15-byte IV, then 17 bytes of ciphertext, which
    // is no multiple of the 16-byte block.
    EXPECT_EQ(CryptoUtils::encrypt(core::Data(10, 1), iv, {1}).error().code, -4300);
    EXPECT_EQ(CryptoUtils::encrypt(key16, core::Data(15, 2), {1}).error().code, -4300);
    EXPECT_EQ(CryptoUtils::decrypt(key16, iv, core::Data(17, 0)).error().code, -4300);

    for (std::size_t keySize : {16u, 24u, 32u}) {
        const core::Data key(keySize, 7);
        const core::Data plain = core::dataFromString("com.example.app:1700000000");
        auto cipher = CryptoUtils::encrypt(key, iv, plain);
        ASSERT_TRUE(cipher);
        // The 26 plain bytes are padded to the next multiple of 16, giving 32 whatever the key
        // size.
        EXPECT_EQ(cipher->size(), 32u);
        EXPECT_EQ(CryptoUtils::decrypt(key, iv, *cipher), plain);
    }
}

TEST(CryptoUtilsTest, ApiSecretDecryptsToBundleIdentifierAndSendTime) {
    dispatch::testing::ManualTime time(1'700'000'123.9);
    ScratchMainBundle bundle(R"({"CFBundleIdentifier": "com.example.pictr"})");

    auto first = CryptoUtils::makeApiSecret(kKey32);
    auto second = CryptoUtils::makeApiSecret(kKey32);
    ASSERT_TRUE(first && second);
    // The 28-byte text pads to 32, and 16 IV bytes in front make 48; Base64 turns each 3 bytes
    // into 4 characters, hence 64.
    EXPECT_EQ(first->size(), 64u);
    auto bytes = core::base64Decoded(*first);
    auto other = core::base64Decoded(*second);
    ASSERT_TRUE(bytes && other);
    ASSERT_EQ(bytes->size(), 48u);
    // The IV travels as the first 16 bytes, so the receiver needs only the key to decrypt the
    // rest.
    const core::Data iv(bytes->begin(), bytes->begin() + 16);
    EXPECT_NE(iv, core::Data(other->begin(), other->begin() + 16)); // a fresh IV per request

    auto plain =
        CryptoUtils::decrypt(core::dataFromString(kKey32), iv, core::Data(bytes->begin() + 16, bytes->end()));
    ASSERT_TRUE(plain);
    EXPECT_EQ(core::stringFromData(*plain), "com.example.pictr:1700000123"); // truncated, not rounded
}

TEST(CryptoUtilsTest, NoSecretForAKeyOfTheWrongSize) {
    EXPECT_EQ(CryptoUtils::makeApiSecret("0123456789"), std::nullopt);
    EXPECT_EQ(CryptoUtils::makeApiSecret(""), std::nullopt);
}

TEST(ObfuscatorTest, SaltIsTheHexDigestOfTheTypeNames) {
    const Obfuscator o{"A", "B", "C"};
    // SHA-1 of "A-B-C".
    EXPECT_EQ(o.salt(), core::upperHexString(crypto::sha1(std::string_view("A-B-C"))));
    // SHA-1 yields 20 bytes, two hex digits each.
    EXPECT_TRUE(std::regex_match(o.salt(), std::regex("[0-9A-F]{40}")));
}

TEST(ObfuscatorTest, TransformIsItsOwnInverse) {
    const Obfuscator o{"QRVUtils", "Obfuscator", "CryptoUtils"};
    // Longer than 40 characters, so the salt position must start over; a transform that ran past
    // the salt's end would fail here.
    const std::string key = "a key longer than the forty characters of the salt, to wrap";
    const std::string hidden = o.transform(key);
    EXPECT_NE(hidden, key);
    EXPECT_EQ(hidden.size(), key.size());
    for (unsigned char c : hidden)
        EXPECT_LT(c, 128); // ASCII stays ASCII
    // XOR with the same salt character twice cancels out, so one function both hides and restores.
    EXPECT_EQ(o.transform(hidden), key);
    EXPECT_EQ(o.transform(""), "");
    const std::vector<std::uint8_t> bytes(hidden.begin(), hidden.end());
    EXPECT_EQ(o.reveal(bytes), key);
    EXPECT_EQ(o.reveal(bytes.data(), bytes.size()), key);

    auto [text, count] = o.obfuscatedBytesText("AB");
    EXPECT_EQ(count, 2u);
    char expected[32];
    // Each byte is XORed with the salt character at its own position: if the salt began with '0',
    // 'A' would give 0x41 ^ 0x30 = 0x71.
    std::snprintf(expected, sizeof expected, "0x%02X, 0x%02X", 'A' ^ o.salt()[0], 'B' ^ o.salt()[1]);
    EXPECT_EQ(text, expected);
}

TEST(ObfuscatorTest, ConsoleAidPrintsOnlyTheScrambledBytes) {
    const Obfuscator o{"QRVUtils", "Obfuscator", "CryptoUtils"};
    testing::internal::CaptureStdout();
    o.printObfuscatedBytes("plainSecret", "apiKeyBytes");
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("apiKeyBytes"), std::string::npos);
    EXPECT_NE(line.find(o.obfuscatedBytesText("plainSecret").first), std::string::npos);
    EXPECT_EQ(line.find("plainSecret"), std::string::npos);
}

TEST(QRVUtilsTest, InstallsKeysFromBytesOrFromTheSettings) {
    // The holder is shared by the whole process, so the test clears the key first and again at the
    // end, leaving nothing for other tests.
    auto& holder = QRVUtils::shared();
    holder.installApiKeyFromSetting("");
    EXPECT_EQ(holder.apiKey(), std::nullopt);

    const std::string hidden = holder.obfuscator().transform(kKey32);
    // Bytes are expected in hidden form and come back plain, whereas a setting is taken as it
    // stands and an empty one clears the key.
    holder.installApiKey(std::vector<std::uint8_t>(hidden.begin(), hidden.end()));
    EXPECT_EQ(holder.apiKey(), kKey32);

    holder.installApiKeyFromSetting("from-settings");
    EXPECT_EQ(holder.apiKey(), "from-settings");
    holder.installApiKeyFromSetting("");
    EXPECT_EQ(holder.apiKey(), std::nullopt);
}

} // namespace
