/*
 * Adds the current AI work's context to analytics events. logEvent moves to the keeper's own
 * queue, where buildParameters gathers values from this keeper, the edit keeper and the session
 * keeper, and then passes the finished set to the analytics manager on the main queue. Each value
 * is read as a copy under its own lock, so screens may go on changing them meanwhile.
 */
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"

#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"

#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"

#include "dispatch/DispatchQueue.hpp"

namespace QuorVestiroCore {

namespace {

// No path, or one not listed, counts as "photo".
std::string outputType(const std::optional<VestiroPathType>& path) {
    if (!path)
        return "photo";
    switch (*path) {
    case VestiroPathType::aiAvatar:
    case VestiroPathType::faceSwapRoop:
    case VestiroPathType::aiMix:
    case VestiroPathType::flux:
        return "pack";
    case VestiroPathType::animateDiff:
        return "video";
    default:
        return "photo";
    }
}

// "gender", "gender2", "gender3", ...
void addNumbered(EventParameters& out, const std::string& prefix, const std::optional<std::vector<std::string>>& values) {
    if (!values)
        return;
    for (std::size_t i = 0; i < values->size(); ++i)
        out[i == 0 ? prefix : prefix + std::to_string(i + 1)] = (*values)[i];
}

} // namespace

// Never deleted, so the raw this captured by logEvent stays valid for tasks still queued.
VestiroEventsKeeper& VestiroEventsKeeper::shared() {
    static VestiroEventsKeeper* keeper = new VestiroEventsKeeper();
    return *keeper;
}

VestiroEventsKeeper::VestiroEventsKeeper()
    : queue_(std::make_unique<dispatch::DispatchQueue>("vestiro.events")) {}

VestiroEventsKeeper::~VestiroEventsKeeper() = default;

EventParameters VestiroEventsKeeper::buildParameters(const std::optional<EventParameters>& params) const {
    // The caller's parameters go in first, so a context value with the same key, such as "path",
    // replaces the caller's.
    EventParameters out = params.value_or(EventParameters{});
    auto currentPath = path.get();
    if (currentPath)
        out["path"] = std::string(core::toString(*currentPath));
    out["outputType"] = outputType(currentPath);

    auto& edit = VestiroEditKeeper::shared();
    // One flag for each item: an id "12" gives "feature_12" = true.
    for (const auto& id : edit.itemIds.get())
        out["feature_" + id] = true;
    if (auto value = collection.get())
        out["collection"] = *value;
    addNumbered(out, "gender", genders.get());
    addNumbered(out, "skin", skins.get());
    if (auto value = edit.image_source.get())
        out["image_source"] = *value;
    if (auto value = edit.usage_state.get())
        out["usage_state"] = *value;

    auto& session = VestiroSessionKeeper::shared();
    if (auto prompt = session.custom_prompt_config.get())
        out["isPromptEnabled"] = prompt->visible;
    if (auto value = session.pCorrelationId.get())
        out["pCorrelationId"] = *value;
    if (auto value = session.vCorrelationId.get())
        out["vCorrelationId"] = *value;
    return out;
}

// Returns at once. The context is read when the queued task runs, so it may include changes made
// after this call; the caller's params are copied now.
void VestiroEventsKeeper::logEvent(EventName event, const std::optional<EventParameters>& params) {
    queue_->async([this, event, params] {
        auto built = buildParameters(params);
        dispatch::DispatchQueue::main().async([event, built = std::move(built)] {
            QuorAnalytics::AnalyticsManager::shared().logEvent(std::string(core::toString(event)), built, false);
        });
    });
}

} // namespace QuorVestiroCore
