#pragma once

#include "services/Types.hpp"

#include "core/Data.hpp"

#include <vector>

namespace services {

// Hears of each registration token the push-messaging service issues, on the
// service's own thread.
class MessagingDelegate {
public:
    virtual ~MessagingDelegate() = default;
    virtual void messagingDidReceiveRegistrationToken(const std::optional<std::string>& token) = 0;
};

enum class APNSTokenType { unknown, sandbox, production };

// The hosted backend suite's push messaging: takes the device token, issues a
// registration token to its delegate, and issues a new one on refresh. The
// local service keeps the token in its state folder, issues one once the
// backend is configured and a delegate is set, and a new one when the device
// token changes; its calls go to the "pushMessaging" log.
class PushMessaging {
public:
    virtual ~PushMessaging() = default;

    static std::shared_ptr<PushMessaging> shared();
    static void setShared(std::shared_ptr<PushMessaging> service);

    virtual void setDelegate(std::weak_ptr<MessagingDelegate> delegate) = 0;
    virtual void setAPNSToken(const core::Data& deviceToken, APNSTokenType type) = 0;
    // The current registration token, when one has been issued.
    virtual std::optional<std::string> token() = 0;
    // Drops the current token and issues a new one to the delegate.
    virtual void refreshToken() = 0;
    // A push message the application received, for the service's delivery
    // records; the local service logs it and keeps it for receivedMessages().
    virtual void appDidReceiveMessage(const core::Json& message) = 0;
    virtual std::vector<core::Json> receivedMessages() = 0;
};

std::shared_ptr<PushMessaging> makeLocalPushMessaging();

} // namespace services
