#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ui {

// The desktop's notification service (org.freedesktop.Notifications on the
// session bus), spoken to from a thread of its own. Answers and signals of
// notifications shown through this object reach the handlers on the main queue.
class DesktopNotifications {
public:
    struct Request {
        std::string appName;
        std::string title;
        std::string body;
        // Key and label pairs; "default" is the click on the notification itself.
        std::vector<std::pair<std::string, std::string>> actions{{"default", "Open"}};
        // A sound of the desktop's sound theme ("message-new-instant"); empty: silent.
        std::string soundName;
        std::string desktopEntry;
        int expireTimeoutMs = -1;
    };

    // The session bus of the environment, or the bus at `address`. Fails
    // when no bus can be reached.
    static std::expected<std::shared_ptr<DesktopNotifications>, std::string>
    connect(std::optional<std::string> address = std::nullopt);
    ~DesktopNotifications();

    // Shows a notification: the service's id for it, or why it was not shown.
    void notify(const Request& request, std::function<void(std::expected<std::uint32_t, std::string>)> completion);
    // ActionInvoked of a notification shown here: its id and the action's key.
    void setActionHandler(std::function<void(std::uint32_t id, const std::string& actionKey)> handler);

    struct Impl;
    explicit DesktopNotifications(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace ui
