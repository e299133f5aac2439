#pragma once
// The one store of the AI avatar job lists and of the trained profile, each
// kept as JSON in a file of its own beside the standard user defaults (an
// older version kept them in the defaults: they move from there once).
//
// Confined to the main thread: network answers are moved there before they
// change a list, a record or the profile. Files are read, coded and written
// on the store's own thread, with copies of what they hold.

#include "QuorAITrainedFlow/store/AIVestiroResult.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace QuorAITrainedFlow {

class AITrainedFlowKeeper {
public:
    enum class Keys { vestiroAIProfile, avatarResults, animateDiffResults };

    // Told on the main queue once a save is on disk (true) or could not be
    // written (false).
    using SaveCompletion = std::function<void(bool stored)>;

    // Posted on the main queue once a job list is on disk, so a screen
    // following a job hears when another reader finished it.
    static constexpr std::string_view kResultsSavedNotification = "AITrainedFlowKeeperResultsSaved";

    // What a list keeps: no record over kMaximumRecordBytes of JSON, and when
    // the list is past kMaximumRecords or kMaximumListBytes the oldest
    // finished records go first, then, if that is not enough, the oldest of
    // the others. Far beyond any real use; they bound the time a save or a
    // start takes.
    static constexpr std::size_t kMaximumRecordBytes = 2u << 20;
    static constexpr std::size_t kMaximumRecords = 1000;
    static constexpr std::size_t kMaximumListBytes = 16u << 20;

    static AITrainedFlowKeeper& shared();
    // A new store over the user defaults of now (tests, a new run), its lists
    // in memory when this returns.
    static void resetShared();

    // Reads the profile at once and the job lists on the store's own thread.
    AITrainedFlowKeeper();
    ~AITrainedFlowKeeper();
    AITrainedFlowKeeper(const AITrainedFlowKeeper&) = delete;
    AITrainedFlowKeeper& operator=(const AITrainedFlowKeeper&) = delete;

    // Picture jobs: aiAvatar, faceSwapRoop, aiMix, flux. Until the lists are
    // loaded they hold only what was put there meanwhile; the load adds the
    // stored records to it.
    std::optional<AIVestiroResultList> avatarResults;
    // Video jobs: animateDiff, aiMixVideo.
    std::optional<AIVestiroResultList> animateDiffResults;

    // Whether the stored job lists are in memory.
    bool isLoaded() const { return loaded_; }
    // Runs `then` on the main queue once the lists are in memory: at once when they are.
    void whenLoaded(std::function<void()> then);
    // Main thread: returns once the lists are in memory (a quit, tests).
    void waitUntilLoaded();

    const std::optional<VestiroAIProfile>& vestiroAIProfile() const { return vestiroAIProfile_; }
    void setVestiroAIProfile(std::optional<VestiroAIProfile> profile, SaveCompletion done = {});

    // Missing data, or data that is not a JSON list, gives nothing. A record
    // of the list that cannot be read is left out.
    std::optional<AIVestiroResultList> loadResults(Keys key) const;
    std::optional<VestiroAIProfile> loadProfile(Keys key) const;
    // An absent value is stored as "null". Records of the key that could not
    // be read when loaded are stored again after the list, as they were, so a
    // newer version's record survives this one. Records past the bounds are
    // left out, on disk and in the store's list alike. The value is coded and
    // written on the store's own thread; `done` hears on the main queue
    // whether it is on disk. A value the file could not take stays in memory
    // and is written with the next save of any key and at flush(); a value
    // JSON cannot hold is refused, and memory is read back from the last one
    // saved. A save before the lists are loaded is made once they are, with
    // the stored records. Callers tell the user of a failure.
    void saveResults(const std::optional<AIVestiroResultList>& results, Keys key, SaveCompletion done = {});
    void saveProfile(const std::optional<VestiroAIProfile>& profile, Keys key, SaveCompletion done = {});

    // The file the key's value is kept in, and the bytes stored under the key:
    // that file's, or while it is missing the user-defaults key an older
    // version wrote (moved to the file on the way).
    static std::filesystem::path fileFor(Keys key);
    static std::optional<core::Data> storedData(Keys key);
    // Files are written on a thread of the store's own: returns once every
    // save begun so far has been tried.
    static void waitForWrites();
    // Main thread, before the process ends: waits for the lists and for every
    // save begun, and writes again what a failed write left out. True when
    // the files hold every save.
    static bool flush();

    // Drops a profile made 13 or more whole days ago.
    void expireProfileIfNeeded();

    // The list a job of this path belongs in, and its key.
    static bool isVideoPath(const std::optional<std::string>& path);
    std::optional<AIVestiroResultList>& resultsFor(const std::optional<std::string>& path);
    static Keys keyFor(const std::optional<std::string>& path);

    struct Disk;    // what the files hold and still need; the store's thread only
    struct Loading; // the lists as read on the store's thread

private:
    std::vector<core::Json>& unreadableRecords(Keys key);
    std::optional<AIVestiroResultList>& listOf(Keys key);
    // Replaces the list of the key with the one in the JSON.
    void reload(Keys key, const core::Json* json);
    void install();
    void saveList(const std::optional<AIVestiroResultList>& results, Keys key, bool announce, SaveCompletion done);

    std::optional<VestiroAIProfile> vestiroAIProfile_;
    std::vector<core::Json> unreadableAvatarRecords_;
    std::vector<core::Json> unreadableVideoRecords_;
    bool loaded_ = false;
    std::shared_ptr<Loading> loading_;
    std::vector<std::function<void()>> waiting_;
    // Saves asked for before the lists were loaded, by key.
    std::array<std::vector<SaveCompletion>, 3> early_;
    std::array<bool, 3> savedEarly_{};
    std::shared_ptr<Disk> disk_;
    // Work that ends after the store is gone leaves it alone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::string_view rawValue(AITrainedFlowKeeper::Keys key);

} // namespace QuorAITrainedFlow
