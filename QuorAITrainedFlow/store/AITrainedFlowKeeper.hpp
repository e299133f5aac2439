#pragma once
// The one store of the AI avatar job lists and of the trained profile, kept
// in the standard user defaults as JSON data.
//
// Confined to the main thread: network answers are moved there before they
// change a list, a record or the profile, so no lock is needed.

#include "QuorAITrainedFlow/store/AIVestiroResult.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace QuorAITrainedFlow {

class AITrainedFlowKeeper {
public:
    enum class Keys { vestiroAIProfile, avatarResults, animateDiffResults };

    // Posted on the saving thread once a job list is stored, so a screen
    // following a job hears when another reader finished it.
    static constexpr std::string_view kResultsSavedNotification = "AITrainedFlowKeeperResultsSaved";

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

    // Missing data, or data that is not a JSON list, gives nothing. A record
    // of the list that cannot be read is left out.
    std::optional<AIVestiroResultList> loadResults(Keys key) const;
    std::optional<VestiroAIProfile> loadProfile(Keys key) const;
    // An absent value is stored as "null". Records of the key that could not
    // be read when loaded are stored again after the list, as they were, so a
    // newer version's record survives this one. False when the value could not be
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
    std::vector<core::Json>& unreadableRecords(Keys key);
    // Loads the list of the key into memory with the records it cannot read.
    void reload(Keys key);

    std::optional<VestiroAIProfile> vestiroAIProfile_;
    std::vector<core::Json> unreadableAvatarRecords_;
    std::vector<core::Json> unreadableVideoRecords_;
};

std::string_view rawValue(AITrainedFlowKeeper::Keys key);

} // namespace QuorAITrainedFlow
