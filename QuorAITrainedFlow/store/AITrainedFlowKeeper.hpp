#pragma once
// The one store of the AI avatar job lists and of the trained profile, kept
// in the standard user defaults as JSON data.
//
// Confined to the main thread: network answers are moved there before they
// change a list, a record or the profile, so no lock is needed.

#include "QuorAITrainedFlow/store/AIVestiroResult.hpp"

#include <optional>
#include <string_view>

namespace QuorAITrainedFlow {

class AITrainedFlowKeeper {
public:
    enum class Keys { vestiroAIProfile, avatarResults, animateDiffResults };

    static AITrainedFlowKeeper& shared();
    // The next shared() reads the user defaults anew (tests, a new run).
    static void resetShared();

    AITrainedFlowKeeper();

    // Picture jobs: aiAvatar, faceSwapRoop, aiMix, flux.
    std::optional<AIVestiroResultList> avatarResults;
    // Video jobs: animateDiff, aiMixVideo.
    std::optional<AIVestiroResultList> animateDiffResults;

    const std::optional<VestiroAIProfile>& vestiroAIProfile() const { return vestiroAIProfile_; }
    // Saved at once; false (and the stored profile kept) when it could not be.
    bool setVestiroAIProfile(std::optional<VestiroAIProfile> profile);

    // Unreadable or missing data gives nothing, silently.
    std::optional<AIVestiroResultList> loadResults(Keys key) const;
    std::optional<VestiroAIProfile> loadProfile(Keys key) const;
    // An absent value is stored as "null". False when the value could not be
    // stored (JSON cannot hold it, or the file cannot be written): the stored
    // value stays, and the list or profile of that key is read back from it,
    // so memory and disk tell the same. Callers tell the user.
    bool saveResults(const std::optional<AIVestiroResultList>& results, Keys key);
    bool saveProfile(const std::optional<VestiroAIProfile>& profile, Keys key);

    // Drops a profile made 13 or more whole days ago.
    void expireProfileIfNeeded();

    // The list a job of this path belongs in, and its key.
    static bool isVideoPath(const std::optional<std::string>& path);
    std::optional<AIVestiroResultList>& resultsFor(const std::optional<std::string>& path);
    static Keys keyFor(const std::optional<std::string>& path);

private:
    std::optional<VestiroAIProfile> vestiroAIProfile_;
};

std::string_view rawValue(AITrainedFlowKeeper::Keys key);

} // namespace QuorAITrainedFlow
