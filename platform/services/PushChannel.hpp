#pragma once

#include "services/Types.hpp"

#include "core/Data.hpp"

#include <vector>

namespace services {

// The device's push channel, as the platform's remote-notification service
// would be: one WebSocket to the push server ("ws://host/push"), held open
// and opened again after a loss (backing off on the process clock). The
// server's device token is kept in the services' state, so a device keeps
// its token across starts. Handlers run on the main queue.
class PushChannel {
public:
    struct Handlers {
        // The device token, at every registration (the same token again after a reconnection).
        std::function<void(const core::Data& deviceToken)> onToken;
        // Registration cannot start: the channel has no address.
        std::function<void(const ServiceError& error)> onError;
        // A pushed message's payload.
        std::function<void(const core::Json& payload)> onMessage;
    };

    virtual ~PushChannel() = default;

    static std::shared_ptr<PushChannel> shared();
    static void setShared(std::shared_ptr<PushChannel> channel);

    // The push server's WebSocket address; an empty one turns the channel off.
    virtual void setAddress(const std::string& url) = 0;
    // Connects (once) and keeps the connection; a later call replaces the
    // handlers and hands the current token to the new ones.
    virtual void registerDevice(Handlers handlers) = 0;
    virtual void disconnect() = 0;
    virtual bool isRegistered() const = 0;
    virtual std::optional<std::string> deviceToken() const = 0;
    // Every message received since the process started, oldest first.
    virtual std::vector<core::Json> receivedMessages() const = 0;
};

std::shared_ptr<PushChannel> makeWebSocketPushChannel();

} // namespace services
