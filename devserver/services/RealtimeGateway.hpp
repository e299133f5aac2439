#pragma once
// The realtime half of a GraphQL gateway in the AppSync style, shared by the
// image-process and AI gateways: the "graphql-ws" socket (connection_init and
// ack, start, stop, keep-alive, connection_terminate) serving the one
// subscription `Subscribe_event(channel)`. The handshake's "header" query
// value is percent-decoded without turning "+" into a space, so Base64 sent
// raw or percent-encoded reads the same.

#include "core/Json.hpp"
#include "devserver/Server.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace devserver {

struct RealtimeGatewayOptions {
    // Whether a key (handshake header or start payload) is accepted.
    std::function<bool(const std::string& key)> keyAccepted;
    std::int64_t connectionTimeoutMs = 300000;
    std::chrono::milliseconds keepAliveInterval{60000};
};

class RealtimeGateway {
public:
    explicit RealtimeGateway(RealtimeGatewayOptions options);
    ~RealtimeGateway();
    RealtimeGateway(const RealtimeGateway&) = delete;
    RealtimeGateway& operator=(const RealtimeGateway&) = delete;

    // The router's handler for the realtime path.
    void accept(std::shared_ptr<WebSocketSession> session);

    // Sends the event ("subscribe_event" object) to each subscriber of the
    // channel as its selection asks; kept for the next subscriber when there
    // is none. Dropped while silent.
    void publish(const std::string& channel, const core::Json& event);
    // Sends a text frame as it stands to the sessions subscribed to the channel.
    void sendRaw(const std::string& channel, const std::string& text);

    void setSilent(bool silent);
    // Refuses every handshake as unauthorised.
    void setRefuseAll(bool refuse);
    void dropConnections();

    std::size_t subscriberCount(const std::string& channel) const;
    std::size_t connectionCount() const;
    std::size_t acceptedConnections() const;
    std::vector<std::string> headers() const;
    std::vector<std::string> startPayloads() const;

    // The "header" query value of a handshake target, "+" kept.
    static std::optional<std::string> rawQueryValue(const std::string& target, const std::string& name);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace devserver
