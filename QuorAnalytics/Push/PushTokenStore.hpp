#pragma once

#include "QuorAnalytics/Storage/UDKey.hpp"

#include "QuorUtils/Persistence/UDPersisting.hpp"

#include "core/Date.hpp"

#include <memory>
#include <optional>
#include <string>

namespace QuorAnalytics {

// Keeps the push registration token and the user identifier, and writes them
// to the document store ("fcmTokens"/<user id>) when either changes or the
// last successful write is more than 7 days old. Used on the main thread; the
// store's answer is handed to the main queue.
class PushTokenStore : public std::enable_shared_from_this<PushTokenStore> {
public:
    static constexpr const char* kCollection = "fcmTokens";

    const QuorUtils::UDPersisting<std::optional<std::string>, UDKey> userId{UDKey::pushUserId};
    const QuorUtils::UDPersisting<std::optional<std::string>, UDKey> token{UDKey::pushToken};
    const QuorUtils::UDPersisting<std::optional<core::Date>, UDKey> tokenUpdateDate{
        UDKey::pushTokenUpdateDate};

    // True without a successful write, or when it is 8 or more calendar days old.
    bool isRefreshDue() const;
    void setUserId(const std::string& userId);
    void setToken(const std::string& token);
    // Writes {"pushToken", "timestamp"} when both values are present.
    void upload(const std::optional<std::string>& token, const std::optional<std::string>& userId);
};

} // namespace QuorAnalytics
