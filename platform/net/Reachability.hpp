#pragma once

#include "dispatch/DispatchQueue.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace net {

struct NetworkInterface {
    std::string name;
    bool isUp = false;
    bool isRunning = false;
    bool isLoopback = false;
    // Holds an IPv4 or IPv6 address.
    bool hasAddress = false;
};

// Where facts about the network interfaces come from: the operating system,
// or whatever a test installs.
class NetworkInterfaceProvider {
public:
    virtual ~NetworkInterfaceProvider() = default;
    // False when the system offers no way to watch the network at all.
    virtual bool canMonitor() const { return true; }
    // Every interface once, in the system's order; nothing when they cannot
    // be read right now.
    virtual std::optional<std::vector<NetworkInterface>> interfaces() const = 0;
};

// Reads the interfaces with getifaddrs.
std::shared_ptr<NetworkInterfaceProvider> systemInterfaceProvider();
// The provider every reader uses; nullptr puts the system's back.
void setInterfaceProvider(std::shared_ptr<NetworkInterfaceProvider> provider);
std::shared_ptr<NetworkInterfaceProvider> interfaceProvider();

// Whether the network can be reached: some interface other than loopback is
// up, running and has an address. Each read asks the system anew.
class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    enum class Status { notReachable, reachable };

    // Nothing when the system cannot watch the network.
    static std::shared_ptr<Reachability> make();

    // False when the interfaces cannot be read.
    bool isReachable() const;
    Status status() const { return isReachable() ? Status::reachable : Status::notReachable; }
    // Names of the interfaces that are up, in the system's order.
    std::vector<std::string> interfaceNames() const;

    // Reports each change of status on this object's own serial queue,
    // looking again every `interval` seconds of the process clock.
    void startNotifier(std::function<void(Status)> onChange, double interval = 2.0);
    // No report follows once this returns.
    void stopNotifier();
    const dispatch::DispatchQueue& queue() const { return queue_; }

    Reachability();
    ~Reachability();

private:
    void poll(std::uint64_t generation);

    dispatch::DispatchQueue queue_;
    std::function<void(Status)> onChange_;
    std::optional<Status> last_;
    double interval_ = 2.0;
    std::uint64_t generation_ = 0; // touched on queue_ only
};

} // namespace net
