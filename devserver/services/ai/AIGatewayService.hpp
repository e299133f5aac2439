#pragma once
// The AI gateway on the local server: "<prefix>/graphql" over HTTP and the
// "graphql-ws" realtime socket at "<prefix>/graphql/realtime" serving the
// `Subscribe_event(channel)` subscription. The AI platform publishes the
// events of its jobs here. The handshake's "header" and "payload" query
// values are read raw, so a Base64 "+" stays a "+".

#include "devserver/Server.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace devserver {

struct AIGatewayOptions {
    // Where the gateway's two paths sit.
    std::string prefix = "/ai/gateway";
    // The key the handshake header, each start and "/graphql" must carry; "" accepts any.
    std::string apiKey;
    // Named to clients in connection_ack; the keep-alive goes out this often.
    std::int64_t connectionTimeoutMs = 300000;
    std::chrono::milliseconds keepAliveInterval{60000};
};

// Keep it alive until the server has stopped: the server does not own it.
class AIGatewayService : public Service {
public:
    static constexpr const char* kGraphQLPath = "/graphql";
    static constexpr const char* kRealtimePath = "/graphql/realtime";

    explicit AIGatewayService(AIGatewayOptions options = {});
    ~AIGatewayService() override;

    std::string name() const override { return "ai-gateway"; }
    void install(Router& router) override;

    // Sends the event to every subscriber of the channel, or keeps it for the
    // channel's next subscriber when there is none. `subscribeEvent` is the
    // "subscribe_event" object: {"channel", "context" (JSON as text),
    // "process": {"correlation_id", "delete_time", "state", "sub_state"},
    // "signed_urls"}; a missing "__typename" is filled in. Thread-safe.
    void publish(const std::string& channel, const nlohmann::json& subscribeEvent);

    // Scripted faults.
    // Every handshake is refused as with a wrong key (INVALID_AUTH_MESSAGE).
    void setRefuseAll(bool refuse);
    // Published events are dropped.
    void setSilentGateway(bool silent);
    // Each published event is preceded by an unreadable frame, an event with
    // an unknown sub-state and one lacking its "process".
    void setMalformedEvents(bool malformed);
    // Each "PROCESS_COMPLETED" is preceded by one for another effect.
    void setForeignCompletion(bool foreign);
    // Ends every realtime connection without a close frame.
    void dropRealtimeConnections();

    // Observation for tests.
    std::size_t subscriberCount(const std::string& channel) const;
    std::size_t realtimeConnectionCount() const;
    // Upgrades accepted so far (refused ones not counted).
    std::size_t acceptedConnections() const;
    // The realtime upgrade requests' decoded "header" objects, as JSON text.
    std::vector<std::string> realtimeHeaders() const;
    // The start payloads received, as JSON text.
    std::vector<std::string> startPayloads() const;
    // Events published, as JSON text, in order.
    std::vector<std::string> publishedEvents() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace devserver
