#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"

#include "QuorUtils/Persistence/UserDefaults.hpp"
#include "core/Date.hpp"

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

// True once the file holds the value. A value that cannot be encoded or
// written leaves the stored one in memory and on disk alike.
template <class T> bool save(const std::optional<T>& value, AITrainedFlowKeeper::Keys key) {
    core::JSONEncoder encoder;
    auto bytes = encoder.encode(value);
    if (!bytes)
        return false;
    const auto previous = QuorUtils::UserDefaults::value(key);
    QuorUtils::UserDefaults::set(std::optional<core::PlistValue>(core::PlistValue(std::move(*bytes))), key);
    if (QuorUtils::UserDefaults::standard().flush())
        return true;
    // Else a later write of any other key would put this value on disk
    // behind the caller's back.
    QuorUtils::UserDefaults::set(previous, key);
    return false;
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

AITrainedFlowKeeper::AITrainedFlowKeeper()
    : avatarResults(loadResults(Keys::avatarResults)),
      animateDiffResults(loadResults(Keys::animateDiffResults)),
      vestiroAIProfile_(loadProfile(Keys::vestiroAIProfile)) {}

bool AITrainedFlowKeeper::setVestiroAIProfile(std::optional<VestiroAIProfile> profile) {
    vestiroAIProfile_ = std::move(profile);
    return saveProfile(vestiroAIProfile_, Keys::vestiroAIProfile);
}

std::optional<AIVestiroResultList> AITrainedFlowKeeper::loadResults(Keys key) const {
    return load<AIVestiroResultList>(key);
}

std::optional<VestiroAIProfile> AITrainedFlowKeeper::loadProfile(Keys key) const { return load<VestiroAIProfile>(key); }

bool AITrainedFlowKeeper::saveResults(const std::optional<AIVestiroResultList>& results, Keys key) {
    if (save(results, key))
        return true;
    // The list in memory tells what the disk holds.
    if (key == Keys::avatarResults)
        avatarResults = loadResults(key);
    else if (key == Keys::animateDiffResults)
        animateDiffResults = loadResults(key);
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
