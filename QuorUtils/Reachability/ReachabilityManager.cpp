/*
 * Answers reachability questions from one lazily made, mutex-guarded manager, and looks for a VPN
 * by interface name without needing that manager.
 */
#include "QuorUtils/Reachability/ReachabilityManager.hpp"

#include <mutex>

namespace QuorUtils {

namespace {
std::mutex sharedMutex;
// Kept apart from instance so that a failed make() is remembered too: a null instance with made
// set is not tried again until resetShared().
bool made = false;
std::shared_ptr<ReachabilityManager> instance;
} // namespace

std::shared_ptr<ReachabilityManager> ReachabilityManager::shared() {
    std::lock_guard lock(sharedMutex);
    if (!made) {
        made = true;
        if (auto monitor = net::Reachability::make())
            instance = std::make_shared<ReachabilityManager>(std::move(monitor));
    }
    return instance;
}

void ReachabilityManager::resetShared() {
    std::lock_guard lock(sharedMutex);
    made = false;
    instance.reset();
}

bool ReachabilityManager::isReachable() const {
    return monitor_->isReachable();
}

bool ReachabilityManager::isNetworkReachable() {
    auto manager = shared();
    return manager ? manager->isReachable() : true;
}

bool ReachabilityManager::isVPNConnected() {
    auto interfaces = net::interfaceProvider()->interfaces();
    // An interface list that cannot be read counts as no VPN.
    if (!interfaces)
        return false;
    for (const auto& interface : *interfaces) {
        if (!interface.isUp)
            continue;
        // Matches prefixes only: "utun3" matches through "utun", not through "tun".
        for (auto marker : vpnInterfaceMarkers)
            if (std::string_view(interface.name).starts_with(marker))
                return true;
    }
    return false;
}

} // namespace QuorUtils
