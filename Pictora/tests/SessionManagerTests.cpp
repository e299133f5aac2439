/*
 * Tests how session identifiers are made for two kinds. Kind 0 gives eight varying characters from
 * a fixed alphabet, while kind 1 passes the main bundle's identifier and the time in whole seconds
 * through a positional substitution. That substitution rejects text with a character outside the
 * alphabet, which is how an unsuitable bundle identifier ends in an empty result.
 */
#include "Pictora/Shell/SessionManager.hpp"
#include "core/Bundle.hpp"
#include "core/testing/TempDir.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using Pictora::SessionManager;

namespace {

// An empty string passes too, so callers check the length separately.
bool fromAlphabet(const std::string& s) {
    return s.find_first_not_of(SessionManager::alphabet()) == std::string::npos;
}

// A main bundle with the given identifier for the test's lifetime.
class MainBundleWithIdentifier {
public:
    explicit MainBundleWithIdentifier(const std::string& identifier) {
        // The identifier goes into the JSON unescaped, so it must hold no quotes or backslashes.
        // The temporary stream closes at the end of this statement, before the bundle is read.
        std::ofstream(dir_.path() / "Info.json") << "{\"CFBundleIdentifier\": \"" << identifier << "\"}";
        core::Bundle::setMain(core::Bundle::at(dir_.path()));
    }
    ~MainBundleWithIdentifier() {
        // Runs before dir_ is destroyed, so the main bundle is let go while its folder still
        // exists.
        core::Bundle::setMain(std::nullopt);
    }

private:
    core::testing::TempDir dir_{"pictora-session-"};
};

TEST(SessionManagerTest, TheAlphabetHoldsDigitsColonLettersAndTheFullStop) {
    const auto alphabet = SessionManager::alphabet();
    EXPECT_EQ(alphabet.size(), 65u);
    // A set as large as the string proves that no character occurs twice.
    EXPECT_EQ(std::set<char>(alphabet.begin(), alphabet.end()).size(), 65u);
    for (char c : std::string("0123456789:.abcxyzABCXYZ"))
        EXPECT_NE(alphabet.find(c), std::string_view::npos) << c;
}

TEST(SessionManagerTest, KindZeroGivesEightAlphabetCharacters) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto id = SessionManager::shared().makeSessionId(0);
        EXPECT_EQ(id.size(), 8u);
        EXPECT_TRUE(fromAlphabet(id)) << id;
        seen.insert(id);
    }
    // Leaves room for a few chance repeats among the 50.
    EXPECT_GT(seen.size(), 45u);
    EXPECT_EQ(SessionManager::shared().uid, std::nullopt); // untouched
}

TEST(SessionManagerTest, TheSubstitutionIsFixedPositionalAndRepeatsItsKeyEvery27Characters) {
    EXPECT_EQ(SessionManager::substitute("12345678"), SessionManager::substitute("12345678"));
    const auto a = SessionManager::substitute("12345678");
    const auto b = SessionManager::substitute("12395678");
    ASSERT_EQ(a.size(), 8u);
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i] == b[i], i != 3) << i;

    // With one repeated character, differences in the output come from the key alone: index 27
    // uses the key's first place again, index 26 its last.
    const std::string plain(28, '7');
    const auto out = SessionManager::substitute(plain);
    ASSERT_EQ(out.size(), 28u);
    EXPECT_EQ(out[27], out[0]);
    EXPECT_NE(out[26], out[0]);
    EXPECT_EQ(SessionManager::substitute(""), "");
    // One foreign character empties the whole result instead of being skipped.
    EXPECT_EQ(SessionManager::substitute("12-3"), "");
}

TEST(SessionManagerTest, KindOneEncodesTheBundleIdentifierAndTime) {
    // The fraction .75 is dropped, not rounded up, in the expected text.
    dispatch::testing::ManualTime time(1'700'000'000.75);
    {
        MainBundleWithIdentifier bundle("com.example.pictr");
        const auto id = SessionManager::shared().makeSessionId(1);
        EXPECT_EQ(id, SessionManager::substitute("com.example.pictr:1700000000"));
    }
    {
        MainBundleWithIdentifier bundle("com.example.my-app");
        EXPECT_EQ(SessionManager::shared().makeSessionId(1), "");
    }
    MainBundleWithIdentifier none("");
    EXPECT_EQ(SessionManager::shared().makeSessionId(1), "");
}

} // namespace
