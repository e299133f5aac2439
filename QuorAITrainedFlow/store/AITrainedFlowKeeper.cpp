#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"

#include "QuorUtils/Persistence/UserDefaults.hpp"
#include "core/Date.hpp"
#include "core/NotificationCenter.hpp"

#include <memory>

namespace QuorAITrainedFlow {

namespace {

// Made once on first use, also when first used from two threads at a time.
std::unique_ptr<AITrainedFlowKeeper>& instance() {
    static std::unique_ptr<AITrainedFlowKeeper> keeper = std::make_unique<AITrainedFlowKeeper>();
    return keeper;
}

template <class T> std::optional<T> load(AITrainedFlowKeeper::Keys key) {
    auto bytes = QuorUtils::UserDefaults::data(key);
    if (!bytes)
        return std::nullopt;
    auto decoded = core::JSONDecoder::shared().decode<std::optional<T>>(*bytes);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

// True once the file holds the bytes. Bytes that cannot be written leave the
// stored value in memory and on disk alike.
bool write(core::Data bytes, AITrainedFlowKeeper::Keys key) {
    const auto previous = QuorUtils::UserDefaults::value(key);
    QuorUtils::UserDefaults::set(std::optional<core::PlistValue>(core::PlistValue(std::move(bytes))), key);
    if (QuorUtils::UserDefaults::standard().flush())
        return true;
    // Else a later write of any other key would put this value on disk
    // behind the caller's back.
    QuorUtils::UserDefaults::set(previous, key);
    return false;
}

template <class T> bool save(const std::optional<T>& value, AITrainedFlowKeeper::Keys key) {
    core::JSONEncoder encoder;
    auto bytes = encoder.encode(value);
    return bytes && write(std::move(*bytes), key);
}

struct StoredList {
    std::optional<AIVestiroResultList> records;
    // Records this version cannot read (an unknown state, a changed field),
    // kept as they were stored.
    std::vector<core::Json> unreadable;
};

// One unreadable record costs only itself: the list stays with the others.
StoredList readList(AITrainedFlowKeeper::Keys key) {
    auto bytes = QuorUtils::UserDefaults::data(key);
    if (!bytes)
        return {};
    auto json = core::parseJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!json || !json->is_array())
        return {};
    StoredList stored;
    stored.records.emplace();
    const auto& decoder = core::JSONDecoder::shared();
    for (const auto& item : *json) {
        auto record = decoder.decode<AIVestiroResultRef>(item);
        if (record && *record)
            stored.records->push_back(std::move(*record));
        else
            stored.unreadable.push_back(item);
    }
    return stored;
}

} // namespace

std::string_view rawValue(AITrainedFlowKeeper::Keys key) {
    switch (key) {
    case AITrainedFlowKeeper::Keys::vestiroAIProfile: return "vestiroAIProfile";
    case AITrainedFlowKeeper::Keys::avatarResults: return "avatarResults";
    case AITrainedFlowKeeper::Keys::animateDiffResults: return "animateDiffResults";
    }
    return {};
}

AITrainedFlowKeeper& AITrainedFlowKeeper::shared() { return *instance(); }

void AITrainedFlowKeeper::resetShared() { instance() = std::make_unique<AITrainedFlowKeeper>(); }

AITrainedFlowKeeper::AITrainedFlowKeeper() : vestiroAIProfile_(loadProfile(Keys::vestiroAIProfile)) {
    reload(Keys::avatarResults);
    reload(Keys::animateDiffResults);
}

std::vector<core::Json>& AITrainedFlowKeeper::unreadableRecords(Keys key) {
    return key == Keys::animateDiffResults ? unreadableVideoRecords_ : unreadableAvatarRecords_;
}

void AITrainedFlowKeeper::reload(Keys key) {
    auto stored = readList(key);
    if (key == Keys::avatarResults)
        avatarResults = std::move(stored.records);
    else if (key == Keys::animateDiffResults)
        animateDiffResults = std::move(stored.records);
    else
        return;
    unreadableRecords(key) = std::move(stored.unreadable);
}

bool AITrainedFlowKeeper::setVestiroAIProfile(std::optional<VestiroAIProfile> profile) {
    vestiroAIProfile_ = std::move(profile);
    return saveProfile(vestiroAIProfile_, Keys::vestiroAIProfile);
}

std::optional<AIVestiroResultList> AITrainedFlowKeeper::loadResults(Keys key) const { return readList(key).records; }

std::optional<VestiroAIProfile> AITrainedFlowKeeper::loadProfile(Keys key) const { return load<VestiroAIProfile>(key); }

bool AITrainedFlowKeeper::saveResults(const std::optional<AIVestiroResultList>& results, Keys key) {
    core::JSONEncoder encoder;
    auto json = encoder.encodeToJson(results);
    if (json && key != Keys::vestiroAIProfile) {
        const auto& kept = unreadableRecords(key);
        if (!kept.empty() && json->is_null())
            *json = core::Json::array();
        for (const auto& record : kept)
            json->push_back(record);
    }
    if (json && write(core::dataFromString(encoder.dump(*json)), key)) {
        core::NotificationCenter::defaultCenter().post(kResultsSavedNotification);
        return true;
    }
    // The list in memory tells what the disk holds.
    reload(key);
    return false;
}

bool AITrainedFlowKeeper::saveProfile(const std::optional<VestiroAIProfile>& profile, Keys key) {
    if (save(profile, key))
        return true;
    if (key == Keys::vestiroAIProfile)
        vestiroAIProfile_ = loadProfile(key);
    return false;
}

void AITrainedFlowKeeper::expireProfileIfNeeded() {
    if (!vestiroAIProfile_ || !vestiroAIProfile_->creationDate)
        return;
    // Whole calendar days: 12 days and 23 hours still count as 12, and a
    // daylight-saving change neither hastens nor delays the expiry.
    const auto days = core::calendarDaysBetween(core::Date(*vestiroAIProfile_->creationDate), core::Date::now());
    if (days && *days > 12)
        setVestiroAIProfile(std::nullopt);
}

bool AITrainedFlowKeeper::isVideoPath(const std::optional<std::string>& path) {
    return path && (*path == "animateDiff" || *path == "aiMixVideo");
}

std::optional<AIVestiroResultList>& AITrainedFlowKeeper::resultsFor(const std::optional<std::string>& path) {
    return isVideoPath(path) ? animateDiffResults : avatarResults;
}

AITrainedFlowKeeper::Keys AITrainedFlowKeeper::keyFor(const std::optional<std::string>& path) {
    return isVideoPath(path) ? Keys::animateDiffResults : Keys::avatarResults;
}

} // namespace QuorAITrainedFlow
