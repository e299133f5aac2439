/*
 * Keeps a registration token in the "pushMessaging" state and hands it to a weakly held delegate.
 * Setting a delegate, setting the device token and refreshing all end in one delivery step, which
 * does nothing until the backend is configured and a delegate is alive. That step reuses the
 * stored token or makes a new one, then calls the delegate on the service's queue. Incoming
 * messages take a separate path: they are held in memory and only their top-level keys are logged.
 */
#include "services/PushMessaging.hpp"

#include "services/Backend.hpp"
#include "services/ServiceLog.hpp"

#include "core/UUID.hpp"
#include "dispatch/DispatchQueue.hpp"

namespace services {

namespace {

constexpr std::string_view kLog = "pushMessaging";

// The alphabet has 64 characters and 256 is a multiple of 64, so the remainder picks each with
// equal chance; a length that does not divide 256 would favour the first ones. A byte of 200 gives
// 200 % 64 = 8, the letter "i".
std::string randomToken(std::size_t length) {
    static constexpr std::string_view alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    std::vector<unsigned char> bytes(length);
    core::systemRandomBytes(bytes.data(), bytes.size());
    std::string out;
    out.reserve(length);
    for (unsigned char b : bytes)
        out += alphabet[b % alphabet.size()];
    return out;
}

// The form the real service's tokens have: an instance part and a long
// registration part, 163 characters in all.
std::string newRegistrationToken() {
    // 22 + 7 + 134 = 163 characters.
    return randomToken(22) + ":APA91b" + randomToken(134);
}

class LocalPushMessaging final : public PushMessaging {
public:
    void setDelegate(std::weak_ptr<MessagingDelegate> delegate) override {
        {
            std::lock_guard lock(mutex_);
            delegate_ = std::move(delegate);
        }
        // Called after the lock is released, since deliver() takes the same non-recursive mutex.
        // False hands over a stored token unchanged.
        deliver(false);
    }

    void setAPNSToken(const core::Data& deviceToken, APNSTokenType type) override {
        std::string hex = core::hexString(deviceToken);
        bool changed;
        {
            std::lock_guard lock(mutex_);
            auto state = loadLocked();
            // A missing entry reads as the empty text, so the first non-empty device token counts
            // as a change too.
            changed = state.value("apnsToken", std::string()) != hex;
            state["apnsToken"] = hex;
            state_ = state;
            writeState("pushMessaging", state);
        }
        ServiceLog::append(
            kLog,
            {{"call", "setAPNSToken"}, {"bytes", deviceToken.size()}, {"type", static_cast<int>(type)}});
        // An unchanged device token still brings the delegate the current registration token.
        deliver(changed);
    }

    std::optional<std::string> token() override {
        std::lock_guard lock(mutex_);
        auto state = loadLocked();
        if (auto it = state.find("token"); it != state.end() && it->is_string())
            return it->get<std::string>();
        return std::nullopt;
    }

    void refreshToken() override { deliver(true); }

    void appDidReceiveMessage(const core::Json& message) override {
        {
            std::lock_guard lock(mutex_);
            // Held in memory only, so the list starts empty in each process.
            received_.push_back(message);
        }
        // The payload's own texts may be personal: the log keeps its keys only.
        core::Json keys = core::Json::array();
        if (message.is_object())
            for (const auto& [key, value] : message.items())
                keys.push_back(key);
        ServiceLog::append(kLog, {{"call", "appDidReceiveMessage"}, {"keys", keys}});
    }

    std::vector<core::Json> receivedMessages() override {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // The caller holds mutex_. Returns a copy: a change takes effect only once it is assigned to
    // state_ and written with writeState().
    core::Json loadLocked() {
        if (!state_)
            state_ = readState("pushMessaging").value_or(core::Json::object());
        return *state_;
    }

    // Issues the token (a new one when asked or when there is none) to the
    // delegate, once the backend is configured.
    void deliver(bool renew) {
        if (!Backend::isConfigured())
            return;
        std::string token;
        std::weak_ptr<MessagingDelegate> delegate;
        bool issued = false;
        {
            std::lock_guard lock(mutex_);
            // Without a live delegate nothing is issued or stored, even for a renewal.
            if (delegate_.expired())
                return;
            auto state = loadLocked();
            auto it = state.find("token");
            if (renew || it == state.end() || !it->is_string()) {
                state["token"] = newRegistrationToken();
                state_ = state;
                writeState("pushMessaging", state);
                issued = true;
            }
            token = state["token"].get<std::string>();
            delegate = delegate_;
        }
        if (issued)
            ServiceLog::append(kLog, {{"call", "issueToken"}, {"length", token.size()}});
        // Runs without mutex_, so the delegate may call back into the service. The weak pointer is
        // locked only here, so a delegate destroyed in the meantime is skipped.
        queue_.async([delegate, token] {
            if (auto target = delegate.lock())
                target->messagingDidReceiveRegistrationToken(token);
        });
    }

    dispatch::DispatchQueue queue_{"services.pushMessaging"};
    // Guards the three members below.
    std::mutex mutex_;
    std::weak_ptr<MessagingDelegate> delegate_;
    // Empty until the first loadLocked(); after that the file is not read again.
    std::optional<core::Json> state_;
    std::vector<core::Json> received_;
};

detail::SharedSlot<PushMessaging>& slot() {
    static detail::SharedSlot<PushMessaging> s(makeLocalPushMessaging);
    return s;
}

} // namespace

std::shared_ptr<PushMessaging> makeLocalPushMessaging() {
    return std::make_shared<LocalPushMessaging>();
}

std::shared_ptr<PushMessaging> PushMessaging::shared() {
    return slot().get();
}

void PushMessaging::setShared(std::shared_ptr<PushMessaging> service) {
    slot().set(std::move(service));
}

} // namespace services
