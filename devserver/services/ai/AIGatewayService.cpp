/*
 * Answers GraphQL over HTTP with type names or errors and leaves subscriptions to a
 * RealtimeGateway that it owns. publish fills in an event's missing fields, logs it, puts scripted
 * faulty events before it when the switches ask for them, and passes it to the gateway, which
 * matches or queues it. Route handlers and the gateway's key check hold weak pointers to the
 * shared Impl, so they refuse once the service is gone. Impl's mutex covers only the log and the
 * two fault switches.
 */
#include "devserver/services/ai/AIGatewayService.hpp"

#include "core/Json.hpp"
#include "devserver/services/GraphQLDocument.hpp"
#include "devserver/services/RealtimeGateway.hpp"

#include <mutex>

namespace devserver {

namespace {
using Json = nlohmann::json;
}

struct AIGatewayService::Impl {
    AIGatewayOptions options;
    std::unique_ptr<RealtimeGateway> gateway;
    mutable std::mutex mutex;
    std::vector<std::string> published;
    bool malformed = false;
    bool foreign = false;

    bool keyAccepted(const std::string& key) const { return options.apiKey.empty() || key == options.apiKey; }

    // Queries and mutations: the gateway's schema has no field the clients
    // ask for over HTTP, so every operation is answered with an error in
    // GraphQL's form; subscriptions belong to the realtime path.
    Response graphQL(const Request& request) {
        if (!keyAccepted(request.headers.get("x-api-key").value_or("")) || !request.headers.get("host"))
            return Response::json(
                401, R"({"errors":[{"errorType":"UnauthorizedException","message":"You are not authorized."}]})");
        auto body = core::parseJson(request.body);
        if (!body || !body->is_object() || !body->contains("query") || !(*body)["query"].is_string())
            return Response::json(400, R"({"errors":[{"message":"No query."}]})");
        auto operation = graphql::parseOperation((*body)["query"].get<std::string>());
        if (!operation)
            return Response::json(400, Json{{"errors", {{{"message", operation.error()}}}}}.dump());
        if (operation->type == "subscription")
            return Response::json(
                400, R"({"errors":[{"message":"Subscriptions are served on the realtime connection."}]})");
        // "{ t: __typename }" yields {"data":{"t":"Query"}}. The first other field discards what
        // was gathered and answers null data with one error, still with status 200.
        Json data = Json::object();
        for (const auto& field : operation->selections) {
            if (field.name != "__typename")
                return Response::json(200, Json{{"data", nullptr},
                                                {"errors", {{{"message", "Cannot query field \"" + field.name +
                                                                             "\" on this gateway."}}}}}
                                               .dump());
            data[field.alias] = operation->type == "mutation" ? "Mutation" : "Query";
        }
        return Response::json(200, Json{{"data", data}}.dump());
    }

    // The event is a copy, so filling it in leaves the caller's object unchanged. One that is not
    // an object is neither logged nor sent.
    void publish(const std::string& channel, Json event) {
        if (!event.is_object())
            return;
        if (!event.contains("__typename"))
            event["__typename"] = "Event";
        if (!event.contains("channel"))
            event["channel"] = channel;
        if (auto process = event.find("process"); process != event.end() && process->is_object() &&
                                                  !process->contains("__typename"))
            (*process)["__typename"] = "Process";
        // The switches are copied under the lock and used after it, so this mutex is not held
        // while the gateway takes its own. The log gets the filled-in event once, without the
        // faulty extras.
        bool malformedNow, foreignNow;
        {
            std::lock_guard lock(mutex);
            published.push_back(event.dump());
            malformedNow = malformed;
            foreignNow = foreign;
        }
        // The raw frame reaches only current subscribers, while the two altered events can be
        // queued like a real one. A subscriber that selects "process" sees null in the second.
        if (malformedNow) {
            gateway->sendRaw(channel, "{not json");
            Json unknown = event;
            unknown["process"]["sub_state"] = "filters_ready";
            gateway->publish(channel, unknown);
            Json lacking = event;
            lacking.erase("process");
            gateway->publish(channel, lacking);
        }
        // The lookup gives null when "process" or "sub_state" is absent, so such an event does not
        // match.
        if (foreignNow && event.value("/process/sub_state"_json_pointer, Json()) == "PROCESS_COMPLETED") {
            Json other = event;
            // "context" holds JSON as text, hence the dump. On channel "c1" the filter_id is
            // "foreign-c1"; the process part is copied, so only the context tells this event from
            // the real one that follows.
            other["context"] = Json{{"inference", {{"model_id", "foreign"}, {"filter_id", "foreign-" + channel}}}}.dump();
            gateway->publish(channel, other);
        }
        gateway->publish(channel, event);
    }
};

AIGatewayService::AIGatewayService(AIGatewayOptions options) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    RealtimeGatewayOptions gatewayOptions;
    // Impl owns the gateway, which owns the callback, so a shared_ptr here would form a cycle and
    // neither would be destroyed.
    std::weak_ptr<Impl> weak = impl_;
    gatewayOptions.keyAccepted = [weak](const std::string& key) {
        auto impl = weak.lock();
        return impl && impl->keyAccepted(key);
    };
    gatewayOptions.connectionTimeoutMs = impl_->options.connectionTimeoutMs;
    gatewayOptions.keepAliveInterval = impl_->options.keepAliveInterval;
    impl_->gateway = std::make_unique<RealtimeGateway>(std::move(gatewayOptions));
}

// Releasing the last reference to Impl also destroys the gateway, which joins its keep-alive
// thread. A handler still running holds a reference and delays this until it returns.
AIGatewayService::~AIGatewayService() = default;

void AIGatewayService::install(Router& router) {
    std::weak_ptr<Impl> weak = impl_;
    router.route("POST", impl_->options.prefix + kGraphQLPath, [weak](const Request& r) {
        auto impl = weak.lock();
        return impl ? impl->graphQL(r) : Response::error(503, "The gateway has stopped.");
    });
    router.websocket(
        impl_->options.prefix + kRealtimePath,
        [weak](std::shared_ptr<WebSocketSession> s) {
            if (auto impl = weak.lock())
                impl->gateway->accept(std::move(s));
            else
                s->close(1001, "The gateway has stopped.");
        },
        {"graphql-ws"});
}

void AIGatewayService::publish(const std::string& channel, const nlohmann::json& subscribeEvent) {
    impl_->publish(channel, subscribeEvent);
}

void AIGatewayService::setRefuseAll(bool refuse) {
    impl_->gateway->setRefuseAll(refuse);
}

// publishedEvents still grows while silent, since the log is written before the gateway drops the
// event.
void AIGatewayService::setSilentGateway(bool silent) {
    impl_->gateway->setSilent(silent);
}

void AIGatewayService::setMalformedEvents(bool malformed) {
    std::lock_guard lock(impl_->mutex);
    impl_->malformed = malformed;
}

void AIGatewayService::setForeignCompletion(bool foreign) {
    std::lock_guard lock(impl_->mutex);
    impl_->foreign = foreign;
}

void AIGatewayService::dropRealtimeConnections() {
    impl_->gateway->dropConnections();
}

std::size_t AIGatewayService::subscriberCount(const std::string& channel) const {
    return impl_->gateway->subscriberCount(channel);
}

std::size_t AIGatewayService::realtimeConnectionCount() const {
    return impl_->gateway->connectionCount();
}

std::size_t AIGatewayService::acceptedConnections() const {
    return impl_->gateway->acceptedConnections();
}

// Refused handshakes are included, with "null" where the header could not be decoded.
std::vector<std::string> AIGatewayService::realtimeHeaders() const {
    return impl_->gateway->headers();
}

std::vector<std::string> AIGatewayService::startPayloads() const {
    return impl_->gateway->startPayloads();
}

std::vector<std::string> AIGatewayService::publishedEvents() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->published;
}

}  // namespace devserver
