/*
 * Answers whether the network can be reached from a fresh list of interfaces, and repeats the
 * question on a timer for a notifier. Reads go through interfaceProvider(), which hands out the
 * installed provider or the system's. The notifier's state lives on queue_: startNotifier begins a
 * chain of poll calls, each scheduling the next, and a generation number ends a chain that was
 * stopped or replaced.
 */
#include "net/Reachability.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

namespace net {

namespace {

class SystemProvider final : public NetworkInterfaceProvider {
public:
    std::optional<std::vector<NetworkInterface>> interfaces() const override {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0)
            return std::nullopt;
        std::vector<NetworkInterface> out;
        for (ifaddrs* it = list; it; it = it->ifa_next) {
            if (!it->ifa_name)
                continue;
            // One entry per address family: fold them into one interface.
            auto found =
                std::find_if(out.begin(), out.end(), [&](const auto& i) { return i.name == it->ifa_name; });
            if (found == out.end()) {
                out.push_back({it->ifa_name});
                // push_back may move the elements, so the iterator is taken afresh.
                found = out.end() - 1;
            }
            // Flags are gathered over the entries of one name, so a single entry that carries a
            // flag is enough.
            found->isUp = found->isUp || (it->ifa_flags & IFF_UP);
            found->isRunning = found->isRunning || (it->ifa_flags & IFF_RUNNING);
            found->isLoopback = found->isLoopback || (it->ifa_flags & IFF_LOOPBACK);
            // getifaddrs may leave ifa_addr null for an interface without an address.
            if (it->ifa_addr && (it->ifa_addr->sa_family == AF_INET || it->ifa_addr->sa_family == AF_INET6))
                found->hasAddress = true;
        }
        ::freeifaddrs(list);
        return out;
    }
};

std::mutex providerMutex;
// Hands out a reference to the shared slot, so callers hold providerMutex while they use it.
std::shared_ptr<NetworkInterfaceProvider>& installed() {
    static std::shared_ptr<NetworkInterfaceProvider> provider;
    return provider;
}

} // namespace

std::shared_ptr<NetworkInterfaceProvider> systemInterfaceProvider() {
    static auto provider = std::make_shared<SystemProvider>();
    return provider;
}

void setInterfaceProvider(std::shared_ptr<NetworkInterfaceProvider> provider) {
    std::lock_guard lock(providerMutex);
    installed() = std::move(provider);
}

std::shared_ptr<NetworkInterfaceProvider> interfaceProvider() {
    std::lock_guard lock(providerMutex);
    // Returns a shared pointer, so a reader keeps its provider alive even when another is
    // installed meanwhile.
    return installed() ? installed() : systemInterfaceProvider();
}

std::shared_ptr<Reachability> Reachability::make() {
    if (!interfaceProvider()->canMonitor())
        return nullptr;
    // startNotifier and poll call weak_from_this, which needs an object owned by a shared_ptr.
    return std::make_shared<Reachability>();
}

Reachability::Reachability() : queue_("net.reachability") {}
Reachability::~Reachability() = default;

bool Reachability::isReachable() const {
    auto interfaces = interfaceProvider()->interfaces();
    if (!interfaces)
        return false;
    return std::any_of(interfaces->begin(), interfaces->end(), [](const NetworkInterface& i) {
        return i.isUp && i.isRunning && !i.isLoopback && i.hasAddress;
    });
}

std::vector<std::string> Reachability::interfaceNames() const {
    std::vector<std::string> names;
    if (auto interfaces = interfaceProvider()->interfaces())
        for (const auto& i : *interfaces)
            if (i.isUp)
                names.push_back(i.name);
    return names;
}

void Reachability::startNotifier(std::function<void(Status)> onChange, double interval) {
    // The queued work holds the object weakly, so a notifier does not keep its owner alive.
    std::weak_ptr<Reachability> weak = weak_from_this();
    queue_.async([weak, onChange = std::move(onChange), interval] {
        auto self = weak.lock();
        if (!self)
            return;
        self->onChange_ = onChange;
        // Zero, a negative number or NaN falls back to two seconds.
        self->interval_ = interval > 0 ? interval : 2.0;
        // With last_ empty the first poll differs from it and reports the current status at once.
        self->last_.reset();
        // Raising the number from, say, 3 to 4 makes a poll still scheduled with 3 return without
        // a report or a successor.
        self->poll(++self->generation_);
    });
}

void Reachability::stopNotifier() {
    // Waits for a report in progress, so none follows once this returns.
    queue_.sync([this] {
        ++generation_;
        onChange_ = nullptr;
    });
}

void Reachability::poll(std::uint64_t generation) {
    if (generation != generation_ || !onChange_)
        return;
    Status now = status();
    if (last_ != now) {
        last_ = now;
        onChange_(now);
    }
    // The next look is scheduled after the report, so the time onChange_ takes is added to the
    // interval.
    std::weak_ptr<Reachability> weak = weak_from_this();
    queue_.asyncAfter(interval_, [weak, generation] {
        if (auto self = weak.lock())
            self->poll(generation);
    });
}

} // namespace net
