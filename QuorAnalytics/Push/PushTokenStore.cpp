/*
 * Keeps the push token and the user identifier in persisted values and uploads them as a pair.
 * Either setter stores its value and tries the upload, which goes ahead once both exist, so they
 * may be called in any order. An unchanged value is skipped until a refresh is due.
 */
#include "QuorAnalytics/Push/PushTokenStore.hpp"

#include "QuorAnalytics/Support/Console.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "services/DocumentStore.hpp"

namespace QuorAnalytics {

bool PushTokenStore::isRefreshDue() const {
    auto last = tokenUpdateDate.get();
    if (!last)
        return true;
    // Calendar days, so a daylight-saving change neither delays nor hastens it.
    auto days = core::calendarDaysBetween(*last, core::Date::now());
    // Seven days is not yet due, eight is: after an upload on 1 March, 8 March waits and 9 March
    // refreshes. An unavailable day count means not due.
    return days && *days > 7;
}

void PushTokenStore::setUserId(const std::string& value) {
    if (userId.get() == value && !isRefreshDue())
        return;
    userId = value;
    upload(token.get(), userId.get());
}

void PushTokenStore::setToken(const std::string& value) {
    if (token.get() == value && !isRefreshDue())
        return;
    token = value;
    upload(token.get(), userId.get());
}

void PushTokenStore::upload(const std::optional<std::string>& pushToken,
                            const std::optional<std::string>& user) {
    // With one half missing nothing is sent; the setter for the other half uploads both later.
    if (!pushToken || !user)
        return;
    consoleLog("Sending the push token to the document store");
    std::weak_ptr<PushTokenStore> weak = weak_from_this();
    services::DocumentStore::shared()->setData(
        kCollection, *user, {{"pushToken", *pushToken}, {"timestamp", services::ServerTimestamp{}}},
        [weak](const std::optional<services::ServiceError>& error) {
            dispatch::DispatchQueue::main().async([weak, error] {
                // A failure returns before the date is stamped, so a first upload that fails
                // leaves the refresh due.
                if (error) {
                    consoleLog("Error adding document: " + error->localizedDescription());
                    return;
                }
                // The document id is the user identifier, which stays off the console.
                consoleLog("Document added");
                if (auto self = weak.lock())
                    self->tokenUpdateDate = core::Date::now();
            });
        });
}

} // namespace QuorAnalytics
