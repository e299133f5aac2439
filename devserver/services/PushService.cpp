/*
 * Registers devices over a websocket and pushes JSON messages to them by token. A connection must
 * send a register message, which ties it to a new or known token; a POST naming that token then
 * goes out on the open connection or waits in the device's queue until it registers again. The
 * routes and close handlers work on one shared state, whose mutex guards the device map.
 */
#include "devserver/services/PushService.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <random>

namespace devserver {

using Json = nlohmann::json;

namespace {

// Gives two digits per byte, high half first: 0xa7 becomes "a7", so 32 bytes make a 64-character
// token.
std::string randomHex(std::size_t bytes) {
    static thread_local std::random_device device;
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        auto b = static_cast<unsigned>(device()) & 0xffu;
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

}  // namespace

struct PushService::State : std::enable_shared_from_this<State> {
    // An entry outlives its connection: after a close the token stays known and messages collect
    // in `queued`. The weak pointer leaves the session's lifetime to others.
    struct Device {
        std::weak_ptr<WebSocketSession> session;
        std::deque<std::string> queued;
    };
    mutable std::mutex mutex;
    std::map<std::string, Device> devices;

    void registerSession(const std::shared_ptr<WebSocketSession>& session, const Json& message) {
        std::string token;
        if (auto it = message.find("deviceToken"); it != message.end() && it->is_string()) token = *it;
        std::deque<std::string> pending;
        {
            std::lock_guard lock(mutex);
            auto found = devices.find(token);
            if (found == devices.end()) {
                // A token not in the map is replaced, not adopted, so the client must use the one
                // in the reply.
                do token = randomHex(32);
                while (devices.count(token));
                found = devices.emplace(token, Device{}).first;
            }
            // The same device again: its newest connection gets the messages.
            found->second.session = session;
            // Swapping under the lock empties the queue in one step, so two registrations can't
            // both take the same messages.
            pending.swap(found->second.queued);
        }
        // Sent after the lock is released, and ahead of the backlog, so the client learns its
        // token before the queued messages arrive, oldest first.
        session->send(Json{{"type", "registered"}, {"deviceToken", token}}.dump());
        for (auto& text : pending) session->send(std::move(text));
        std::weak_ptr<WebSocketSession> weak = session;
        std::weak_ptr<State> self = weak_from_this();
        session->onClose([self, token, weak](std::uint16_t, const std::string&) {
            auto state = self.lock();
            if (!state) return;
            std::lock_guard lock(state->mutex);
            auto found = state->devices.find(token);
            // If the device has already registered on a newer connection, the late close of the
            // old one must not clear it.
            if (found != state->devices.end() && found->second.session.lock() == weak.lock())
                found->second.session.reset();
        });
    }

    Response send(const Request& request) {
        // With exceptions off, malformed JSON yields a discarded value, which is no object and so
        // ends in the 400 below.
        auto body = Json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("deviceToken") || !body["deviceToken"].is_string() ||
            !body.contains("payload") || !body["payload"].is_object())
            return Response::error(400, "expected {\"deviceToken\": text, \"payload\": object}");
        std::string token = body["deviceToken"];
        std::string id = randomHex(8);
        std::string text = Json{{"type", "message"}, {"id", id}, {"payload", body["payload"]}}.dump();
        std::lock_guard lock(mutex);
        auto found = devices.find(token);
        if (found == devices.end()) return Response::error(404, "no device has this token");
        // `text` is passed as an lvalue, so it is still intact for the queue when the send fails.
        if (auto session = found->second.session.lock(); session && session->isOpen() && session->send(text))
            return Response::json(200, Json{{"delivered", true}, {"id", id}}.dump());
        auto& queued = found->second.queued;
        // At the limit the oldest message is dropped to make room for the new one.
        queued.push_back(std::move(text));
        while (queued.size() > kMaxQueued) queued.pop_front();
        return Response::json(202, Json{{"queued", true}, {"id", id}}.dump());
    }
};

PushService::PushService() : state_(std::make_shared<State>()) {}

void PushService::install(Router& router) {
    // The handlers share ownership of the state, so they don't depend on this object's lifetime.
    auto state = state_;
    router.websocket(kChannelPath, [state](std::shared_ptr<WebSocketSession> session) {
        std::weak_ptr<WebSocketSession> weak = session;
        // Held weakly, since a session that owned itself through its own handler would never be
        // freed.
        session->onMessage([state, weak](const std::string& text) {
            auto session = weak.lock();
            if (!session) return;
            auto message = Json::parse(text, nullptr, false);
            if (!message.is_object() || message.value("type", std::string()) != "register") {
                session->close(4400, "expected a register message");
                return;
            }
            state->registerSession(session, message);
        });
    });
    router.route("POST", kSendPath, [state](const Request& request) { return state->send(request); });
}

// Tokens come in map order; devices known only by their entry or queue are left out.
std::vector<std::string> PushService::connectedDevices() const {
    std::vector<std::string> out;
    std::lock_guard lock(state_->mutex);
    for (const auto& [token, device] : state_->devices)
        if (auto session = device.session.lock(); session && session->isOpen()) out.push_back(token);
    return out;
}

}  // namespace devserver
