#pragma once
// The one store of the AI avatar job lists and of the trained profile, each
// kept as JSON in a file of its own beside the standard user defaults (an
// older version kept them in the defaults: they move from there once).
//
// Confined to the main thread: network answers are moved there before they
// change a list, a record or the profile, so no lock is needed.

#include "QuorAITrainedFlow/store/AIVestiroResult.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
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

    // What a list keeps: no record over kMaximumRecordBytes of JSON, and when
    // the list is past kMaximumRecords or kMaximumListBytes its oldest
    // finished records go first. Far beyond any real use; they bound the time
    // a save or a start takes.
    static constexpr std::size_t kMaximumRecordBytes = 2u << 20;
    static constexpr std::size_t kMaximumRecords = 1000;
    static constexpr std::size_t kMaximumListBytes = 16u << 20;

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
    // newer version's record survives this one. Records past the bounds are
    // left out, on disk and in the store's list alike. The file is written on
    // the store's own thread (see waitForWrites()). False when the value could not be
    // stored (JSON cannot hold it, or the file cannot be written): the stored
    // value stays, and the list or profile of that key is read back from it,
    // so memory and disk tell the same. Callers tell the user.
    bool saveResults(const std::optional<AIVestiroResultList>& results, Keys key);
    bool saveProfile(const std::optional<VestiroAIProfile>& profile, Keys key);

    // The file the key's value is kept in, and the bytes stored under the key:
    // that file's, or while it is missing the user-defaults key an older
    // version wrote (moved to the file on the way).
    static std::filesystem::path fileFor(Keys key);
    static std::optional<core::Data> storedData(Keys key);
    // Files are written on a thread of the store's own: returns once every
    // save begun so far is on disk (before the process ends, say).
    static void waitForWrites();

    // Drops a profile made 13 or more whole days ago.
    void expireProfileIfNeeded();

    // The list a job of this path belongs in, and its key.
    static bool isVideoPath(const std::optional<std::string>& path);
    std::optional<AIVestiroResultList>& resultsFor(const std::optional<std::string>& path);
    static Keys keyFor(const std::optional<std::string>& path);

private:
    std::vector<core::Json>& unreadableRecords(Keys key);
    // Loads the list of the key from the stored bytes with the records it
    // cannot read; how many the bounds left out.
    std::size_t reload(Keys key);
    bool saveList(const std::optional<AIVestiroResultList>& results, Keys key, bool announce);
    // Writes the JSON on the store's own thread; false (and nothing changed)
    // when the file cannot be written. A write that fails there after all
    // sets memory back to what the file holds.
    bool write(core::Json json, Keys key);
    std::shared_ptr<const core::Json>& stored(Keys key);

    std::optional<VestiroAIProfile> vestiroAIProfile_;
    std::vector<core::Json> unreadableAvatarRecords_;
    std::vector<core::Json> unreadableVideoRecords_;
    // What the files hold (or are being written to hold), by key: a save that
    // fails leaves memory as this.
    std::array<std::shared_ptr<const core::Json>, 3> stored_;
    // Writes that end after the store is gone leave it alone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::string_view rawValue(AITrainedFlowKeeper::Keys key);

} // namespace QuorAITrainedFlow
