#pragma once

#include "net/Reachability.hpp"

#include <array>
#include <memory>
#include <string_view>

namespace QuorUtils {

// Whether the network is reachable and whether a VPN is connected, asked
// before network work starts or certain content is shown.
class ReachabilityManager {
public:
    // Made once on first use; nullptr for the rest of the run when the system
    // cannot watch the network.
    static std::shared_ptr<ReachabilityManager> shared();
    // For tests: the next shared() makes a new one.
    static void resetShared();

    // Asks the system anew on every read.
    bool isReachable() const;
    net::Reachability& monitor() { return *monitor_; }

    // The shared instance's isReachable; true when there is none.
    static bool isNetworkReachable();
    // True when the name of an interface that is up begins with one of the
    // markers (case-sensitive). Reads the interfaces anew on every call.
    static bool isVPNConnected();

    static constexpr std::array<std::string_view, 5> vpnInterfaceMarkers = {"tap", "tun", "ppp", "ipsec",
                                                                            "utun"};

    explicit ReachabilityManager(std::shared_ptr<net::Reachability> monitor) : monitor_(std::move(monitor)) {}

private:
    std::shared_ptr<net::Reachability> monitor_;
};

} // namespace QuorUtils
