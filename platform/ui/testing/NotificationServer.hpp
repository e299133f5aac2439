#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui::testing {

// A session bus of the test's own: dbus-daemon started on a private address,
// stopped when this goes.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }

private:
    std::string address_;
    int pid_ = -1;
};

// A desktop notification service (org.freedesktop.Notifications) on a bus:
// it records every Notify call and can say that a notification was clicked.
class FakeNotificationServer {
public:
    struct Call {
        std::uint32_t id = 0;
        std::string appName, summary, body;
        std::vector<std::string> actions;
        std::optional<std::string> soundName;
        std::optional<std::string> desktopEntry;
    };

    // Owns the service name on the bus at `address`; isReady() says whether it does.
    explicit FakeNotificationServer(const std::string& address);
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    bool isReady() const;
    std::vector<Call> calls() const;
    // Blocks until `count` calls arrived or the timeout passed.
    bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout) const;
    // Emits ActionInvoked for the notification.
    void invokeAction(std::uint32_t id, const std::string& actionKey = "default");

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace ui::testing
