#pragma once

#include "rx/Subjects.hpp"
#include "services/RemoteConfig.hpp"

#include <cstdint>
#include <memory>

namespace QuorAnalytics {

// Runs the remote-configuration fetch-and-activate, one at a time, and
// publishes whether fresh values have been activated. Used on the main
// thread; the service's answer is handed to the main queue.
class RemoteConfigManager : public std::enable_shared_from_this<RemoteConfigManager> {
public:
    // A fetch the service never answers frees the manager after this long.
    static constexpr double kFetchTimeout = 60;

    static RemoteConfigManager& shared();
    static void resetShared();

    // The service, with a minimum fetch interval of 0 seconds in debug mode
    // (or without a gateway configuration) and 3600 seconds otherwise, fixed
    // at the first read.
    services::RemoteConfig& remoteConfig();

    // Every success assigns true again, so subscribers hear of each one.
    rx::Published<bool> isDataLoaded{false};
    double fetchDuration() const { return fetchDuration_; }
    bool isBusy() const { return busy_; }

    // Starts a fetch unless one is running.
    void fetchAndActivate();

private:
    void completed(std::uint64_t fetch, services::RemoteConfigFetchAndActivateStatus status,
                   const std::optional<services::ServiceError>& error);
    void finish(std::uint64_t fetch);

    std::shared_ptr<services::RemoteConfig> remoteConfig_;
    double fetchDuration_ = 0;
    bool busy_ = false;
    double start_ = 0;
    std::uint64_t fetch_ = 0;
};

} // namespace QuorAnalytics
