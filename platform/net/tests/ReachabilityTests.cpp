/*
 * Checks how net::Reachability turns a list of network interfaces into a yes or no, and how its
 * notifier reports changes of that answer. Two of the tests put a fake in place of the process's
 * interface provider and set its list themselves, so the result does not depend on the machine;
 * the last one asks the system provider. The notifier test moves the clock by hand, and has to let
 * the notifier's queue finish one poll before it does so.
 */
#include "net/Reachability.hpp"

#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

// The list has a lock because the notifier test sets it on the test thread while a poll may read
// it on the notifier's queue. `monitor` has none: it is changed only in a test that starts no
// notifier.
struct FakeInterfaces : net::NetworkInterfaceProvider {
    mutable std::mutex mutex;
    std::optional<std::vector<net::NetworkInterface>> list;
    bool monitor = true;
    bool canMonitor() const override { return monitor; }
    std::optional<std::vector<net::NetworkInterface>> interfaces() const override {
        std::lock_guard lock(mutex);
        return list;
    }
    void set(std::optional<std::vector<net::NetworkInterface>> l) {
        std::lock_guard lock(mutex);
        list = std::move(l);
    }
};

// Declared first in a test, so it is destroyed last: the fake stays installed for as long as the
// Reachability made under it lives, and is then replaced with null so that the next test does not
// inherit it.
struct ProviderGuard {
    std::shared_ptr<FakeInterfaces> fake = std::make_shared<FakeInterfaces>();
    ProviderGuard() { net::setInterfaceProvider(fake); }
    ~ProviderGuard() { net::setInterfaceProvider(nullptr); }
};

const net::NetworkInterface lo{"lo", true, true, true, true};
const net::NetworkInterface eth{"eth0", true, true, false, true};
const net::NetworkInterface ethDown{"eth0", false, false, false, true};
const net::NetworkInterface ethNoAddress{"eth0", true, true, false, false};

TEST(Reachability, ReachableOnlyThroughAnInterfaceThatIsUpRunningAndAddressed) {
    ProviderGuard guard;
    auto reachability = net::Reachability::make();
    ASSERT_TRUE(reachability);
    struct Case {
        std::optional<std::vector<net::NetworkInterface>> interfaces;
        bool reachable;
    } cases[] = {
        {std::vector{lo, eth}, true},       {std::vector{lo}, false}, {std::vector{lo, ethDown}, false},
        {std::vector{ethNoAddress}, false}, {std::nullopt, false},
    };
    // One Reachability serves all the cases, so isReachable() has to look at the provider's
    // present list and not at one kept from make().
    for (const auto& c : cases) {
        guard.fake->set(c.interfaces);
        EXPECT_EQ(reachability->isReachable(), c.reachable);
    }
    // The name list drops ethDown, which is neither up nor running, but keeps loopback, which does
    // not count for reachability.
    guard.fake->set(std::vector{lo, ethDown, net::NetworkInterface{"tun0", true, true, false, true}});
    EXPECT_EQ(reachability->interfaceNames(), (std::vector<std::string>{"lo", "tun0"}));

    guard.fake->monitor = false;
    EXPECT_FALSE(net::Reachability::make());
}

TEST(Reachability, NotifiesStatusChangesOnItsOwnQueueAsTheClockAdvances) {
    ProviderGuard guard;
    dispatch::testing::ManualTime time;
    guard.fake->set(std::vector{lo, eth});
    auto reachability = net::Reachability::make();
    std::mutex mutex;
    std::vector<net::Reachability::Status> seen;
    std::vector<std::string> labels;
    reachability->startNotifier(
        [&](net::Reachability::Status s) {
            std::lock_guard lock(mutex);
            seen.push_back(s);
            labels.push_back(dispatch::DispatchQueue::currentLabel());
        },
        1.0);
    auto count = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    // A report comes before its poll schedules the next one on the notifier's queue:
    // the clock moves once that queue is through with it.
    ASSERT_TRUE(time.runUntil([&] { return count() == 1; }));
    reachability->queue().sync([] {});
    guard.fake->set(std::vector{lo});
    time.advance(1.0);
    ASSERT_TRUE(time.runUntil([&] { return count() == 2; }));
    reachability->queue().sync([] {});
    time.advance(1.0); // no change, no report
    // Stopped while the last status is notReachable. The list then turns reachable and five
    // intervals pass, so a poll that was still alive would add a third entry to `seen`.
    reachability->stopNotifier();
    guard.fake->set(std::vector{lo, eth});
    time.advance(5.0);
    time.runUntilIdle();
    reachability->queue().sync([] {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen,
              (std::vector{net::Reachability::Status::reachable, net::Reachability::Status::notReachable}));
    EXPECT_EQ(labels[0], "net.reachability");
}

TEST(Reachability, TheSystemProviderListsTheLoopbackInterface) {
    auto interfaces = net::systemInterfaceProvider()->interfaces();
    ASSERT_TRUE(interfaces);
    EXPECT_TRUE(
        std::any_of(interfaces->begin(), interfaces->end(), [](const auto& i) { return i.isLoopback; }));
}

} // namespace
