/*
 * Tests VPN detection and reachability against a fake interface provider. The fixture installs the
 * fake and keeps a pointer to it, so a test edits the interface list and the next query sees the
 * change. The shared manager outlives a single test, which is why it is reset around each one.
 */
#include "QuorUtils/Reachability/ReachabilityManager.hpp"

#include <gtest/gtest.h>

namespace {

using QuorUtils::ReachabilityManager;

// The list may be absent altogether, which differs from present but empty; the tests cover both.
struct FakeInterfaces : net::NetworkInterfaceProvider {
    std::optional<std::vector<net::NetworkInterface>> list;
    bool monitor = true;
    bool canMonitor() const override { return monitor; }
    std::optional<std::vector<net::NetworkInterface>> interfaces() const override { return list; }
};

class ReachabilityManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake goes in before the reset, so the next shared manager is created against it.
        net::setInterfaceProvider(fake);
        ReachabilityManager::resetShared();
    }
    void TearDown() override {
        net::setInterfaceProvider(nullptr);
        ReachabilityManager::resetShared();
    }
    // Replaces the whole list. A name such as "lo" does not mark an entry as loopback; a test that
    // needs that sets the flag itself.
    void up(std::vector<std::string> names) {
        std::vector<net::NetworkInterface> list;
        for (auto& name : names)
            list.push_back({name, true, true, false, true});
        fake->list = list;
    }
    std::shared_ptr<FakeInterfaces> fake = std::make_shared<FakeInterfaces>();
};

TEST_F(ReachabilityManagerTest, VPNTestMatchesInterfaceNamePrefixesCaseSensitively) {
    struct Case {
        std::vector<std::string> names;
        bool vpn;
    } cases[] = {
        {{"utun3"}, true},
        {{"tun0"}, true},
        {{"ppp0"}, true},
        {{"ipsec0"}, true},
        {{"tap1"}, true},
        {{"tun"}, true},
        {{"en0", "pdp_ip0", "lo0"}, false},
        {{"my-utun"}, false},
        {{"UTUN0"}, false},
        {{"tu"}, false},
        {{"eth0", "lo", "wg0"}, false},
        {{"lo", "eth0", "tun0"}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        // The empty case needs its own label, since front() on an empty vector is undefined.
        SCOPED_TRACE(c.names.empty() ? std::string("none") : c.names.front());
        up(c.names);
        EXPECT_EQ(ReachabilityManager::isVPNConnected(), c.vpn);
    }
    fake->list = std::vector<net::NetworkInterface>{{"tun0", false, false, false, false}};
    EXPECT_FALSE(ReachabilityManager::isVPNConnected()); // a VPN interface that is down
    fake->list.reset();
    EXPECT_FALSE(ReachabilityManager::isVPNConnected());
}

TEST_F(ReachabilityManagerTest, ReachabilityFollowsTheInterfacesAndDefaultsToReachableWithoutAMonitor) {
    up({"lo", "eth0"});
    fake->list->front().isLoopback = true;
    ASSERT_TRUE(ReachabilityManager::shared());
    EXPECT_TRUE(ReachabilityManager::shared()->isReachable());
    EXPECT_TRUE(ReachabilityManager::isNetworkReachable());
    // Removes eth0 and leaves only the loopback entry, which does not count as a connection.
    fake->list->pop_back();
    EXPECT_FALSE(ReachabilityManager::isNetworkReachable());

    ReachabilityManager::resetShared();
    fake->monitor = false;
    EXPECT_FALSE(ReachabilityManager::shared());
    fake->monitor = true; // refused once, it stays refused
    EXPECT_FALSE(ReachabilityManager::shared());
    // With no manager the answer is true, even though the list still holds nothing but loopback.
    EXPECT_TRUE(ReachabilityManager::isNetworkReachable());
}

} // namespace
