/*
 * Runs remote-configuration fetches one at a time through a process-wide manager. A fetch marks
 * the manager busy and takes a number; the service's answer and a timeout then both arrive on the
 * main queue carrying that number, and whichever comes first ends the fetch in finish. The
 * callbacks hold weak references, so after resetShared they find no manager and do nothing.
 */
#include "QuorAnalytics/RemoteConfig/RemoteConfigManager.hpp"

#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorAnalytics/Support/Console.hpp"

#include "dispatch/DispatchQueue.hpp"

namespace QuorAnalytics {

namespace {

std::shared_ptr<RemoteConfigManager>& instance() {
    static std::shared_ptr<RemoteConfigManager> manager;
    return manager;
}

} // namespace

RemoteConfigManager& RemoteConfigManager::shared() {
    auto& m = instance();
    if (!m)
        m = std::make_shared<RemoteConfigManager>();
    return *m;
}

void RemoteConfigManager::resetShared() {
    instance().reset();
}

services::RemoteConfig& RemoteConfigManager::remoteConfig() {
    if (!remoteConfig_) {
        remoteConfig_ = services::RemoteConfig::shared();
        auto settings = remoteConfig_->configSettings();
        settings.minimumFetchInterval = AnalyticsManager::shared().isDebugMode() ? 0 : 3600;
        remoteConfig_->setConfigSettings(settings);
    }
    return *remoteConfig_;
}

void RemoteConfigManager::fetchAndActivate() {
    if (busy_)
        return;
    busy_ = true;
    start_ = dispatch::uptime();
    std::uint64_t fetch = ++fetch_;
    // Needs a manager owned by a shared_ptr, as shared() makes it. On any other instance this
    // pointer would be empty, neither callback would run and busy_ would stay set.
    std::weak_ptr<RemoteConfigManager> weak = weak_from_this();
    remoteConfig().fetchAndActivate([weak, fetch](services::RemoteConfigFetchAndActivateStatus status,
                                                  const std::optional<services::ServiceError>& error) {
        dispatch::DispatchQueue::main().async([weak, fetch, status, error] {
            if (auto self = weak.lock())
                self->completed(fetch, status, error);
        });
    });
    // Without an answer the manager would stay busy for the rest of the process.
    dispatch::DispatchQueue::main().asyncAfter(kFetchTimeout, [weak, fetch] {
        auto self = weak.lock();
        if (!self || !self->busy_ || self->fetch_ != fetch)
            return;
        consoleLog("RemoteConfig Error: the fetch timed out");
        self->finish(fetch);
    });
}

void RemoteConfigManager::completed(std::uint64_t fetch, services::RemoteConfigFetchAndActivateStatus status,
                                    const std::optional<services::ServiceError>& error) {
    if (status == services::RemoteConfigFetchAndActivateStatus::error) {
        consoleLog("RemoteConfig Error: " + (error ? error->localizedDescription() : std::string()));
    } else {
        // Happens before finish checks the number, so a success that arrives after its timeout
        // still publishes true, while the duration and the busy flag are left to the newer fetch.
        isDataLoaded = true;
        consoleLog("RemoteConfig fetched and activated!");
    }
    finish(fetch);
}

void RemoteConfigManager::finish(std::uint64_t fetch) {
    // A late answer to a fetch that timed out leaves a newer fetch running.
    if (fetch != fetch_ || !busy_)
        return;
    fetchDuration_ = dispatch::uptime() - start_;
    busy_ = false;
}

} // namespace QuorAnalytics
