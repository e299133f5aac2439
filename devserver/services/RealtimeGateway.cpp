/*
 * Serves GraphQL subscriptions over graphql-ws sockets. A handshake is authorised, its session
 * becomes a Client, and later messages go through receive, where a start is parsed into a
 * Subscription stored under its id. A published event is matched to subscriptions by channel and
 * trimmed to each one's selection, or waits in pendingEvents until a start on that channel replays
 * it. One mutex guards clients, queue, logs and switches against callers, session callbacks and
 * the keep-alive thread, which the constructor starts and the destructor joins.
 */
#include "devserver/services/RealtimeGateway.hpp"

#include "core/Data.hpp"
#include "core/URL.hpp"
#include "devserver/services/GraphQLDocument.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace devserver {

namespace {

using Json = nlohmann::json;

void connectionError(WebSocketSession& session, const std::string& why) {
    session.send(Json{{"type", "connection_error"}, {"payload", {{"errors", {{{"message", why}}}}}}}.dump());
}

void subscriptionError(WebSocketSession& session, const std::string& id, const std::string& why,
                       const std::string& errorType = "BadRequestException") {
    session.send(
        Json{{"id", id}, {"type", "error"}, {"payload", {{"errors", {{{"errorType", errorType}, {"message", why}}}}}}}
            .dump());
}

// The fields an event has, for checking what a subscription selects.
const Json& eventShape() {
    // Only the kind of each value matters: an object is a type with subfields, named by its
    // "__typename", and anything else is a leaf. So "signed_urls" takes no selection although it
    // is an array.
    static const Json shape = {{"__typename", "Event"},
                               {"channel", ""},
                               {"context", ""},
                               {"process",
                                {{"__typename", "Process"},
                                 {"correlation_id", ""},
                                 {"delete_time", 0},
                                 {"state", ""},
                                 {"sub_state", ""}}},
                               {"signed_urls", Json::array()}};
    return shape;
}

// Walks selection and shape together and returns the first problem, or nothing when they fit.
// "process { state }" recurses with the type name "Process" and passes; a bare "process" recurses
// with an empty list and fails the first check; "channel { x }" fails because a leaf has no
// subfields.
std::optional<std::string> checkSelections(const std::vector<graphql::Field>& selections, const Json& shape,
                                           const std::string& typeName) {
    if (selections.empty())
        return "Field of type \"" + typeName + "\" must have a selection of subfields.";
    for (const auto& field : selections) {
        auto it = shape.find(field.name);
        if (it == shape.end())
            return "Cannot query field \"" + field.name + "\" on type \"" + typeName + "\".";
        if (!field.arguments.empty())
            return "Unknown argument on field \"" + typeName + "." + field.name + "\".";
        if (it->is_object()) {
            if (auto problem = checkSelections(field.selections, *it, (*it)["__typename"].get<std::string>()))
                return problem;
        } else if (!field.selections.empty()) {
            return "Field \"" + field.name + "\" must not have a selection since it has no subfields.";
        }
    }
    return std::nullopt;
}

// Builds the part of a value that a selection asks for, keyed by alias. With "p: process { state
// }", {"process":{"state":"RUN","sub_state":"x"}} becomes {"p":{"state":"RUN"}}. An array is
// mapped item by item with the same selection.
Json select(const Json& value, const std::vector<graphql::Field>& selections) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            out.push_back(select(item, selections));
        return out;
    }
    if (!value.is_object())
        return value;
    Json out = Json::object();
    for (const auto& field : selections) {
        auto it = value.find(field.name);
        // A selected field the event lacks comes out as null, so the subscriber still finds the
        // alias it asked for.
        out[field.alias] = it == value.end() ? Json() : select(*it, field.selections);
    }
    return out;
}

}  // namespace

// Held by shared_ptr so that session callbacks can keep weak pointers and notice when the gateway
// is gone. The mutex is not recursive, so code holding it must not call a method that takes it.
struct RealtimeGateway::Impl : std::enable_shared_from_this<RealtimeGateway::Impl> {
    struct Subscription {
        std::string channel;
        graphql::Field field;  // the subscribe_event field with its alias and selections
    };

    struct Client {
        // Weak, so the gateway does not keep a finished socket alive; a client whose session
        // cannot be locked is skipped when sending.
        std::weak_ptr<WebSocketSession> session;
        std::map<std::string, Subscription> subscriptions;  // by id
        // Set by connection_init and read only by the keep-alive loop; starts and deliveries do
        // not depend on it.
        bool acknowledged = false;
    };

    RealtimeGatewayOptions options;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Client>> clients;
    std::map<std::string, std::vector<Json>> pendingEvents;  // channel → events nobody has heard yet
    // One entry for each handshake with the right subprotocol, refused ones included; "null"
    // stands for a header that was missing or unreadable.
    std::vector<std::string> headers;
    // Filled by starts that carry an id, before they are checked, so rejected ones are here too.
    std::vector<std::string> startPayloads;
    std::size_t accepted = 0;
    bool silent = false;
    bool refuseAll = false;
    bool stopping = false;
    std::thread keepAlive;

    // Without a callback any key passes. receive gets here with the mutex held, so the callback
    // must not call the gateway's locking methods.
    bool keyAccepted(const std::string& key) const { return !options.keyAccepted || options.keyAccepted(key); }

    void runKeepAlive() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            // The predicate makes this return true only when stopping. False means the whole
            // interval has passed, so a spurious wake sends no early keep-alive. The mutex is
            // released during the wait and held again for the sends.
            if (changed.wait_for(lock, options.keepAliveInterval, [this] { return stopping; }))
                break;
            for (auto& client : clients)
                if (auto session = client->session.lock(); session && client->acknowledged)
                    session->send(R"({"type":"ka"})");
        }
    }

    static Json dataFor(const Subscription& subscription, const Json& event) {
        return Json{{subscription.field.alias, select(event, subscription.field.selections)}};
    }

    // The caller must hold the mutex. A client with two subscriptions on the channel gets two
    // frames, each with its own id and selection. One successful send counts as delivery; if there
    // is none, the event is queued.
    void deliverLocked(const std::string& channel, const Json& event) {
        bool delivered = false;
        for (auto& client : clients) {
            auto session = client->session.lock();
            if (!session)
                continue;
            for (const auto& [id, subscription] : client->subscriptions)
                if (subscription.channel == channel &&
                    session->send(
                        Json{{"id", id}, {"type", "data"}, {"payload", {{"data", dataFor(subscription, event)}}}}
                            .dump()))
                    delivered = true;
        }
        if (!delivered)
            pendingEvents[channel].push_back(event);
    }

    void accept(std::shared_ptr<WebSocketSession> session) {
        // A gateway speaks only its subprotocol.
        if (session->subprotocol() != "graphql-ws") {
            session->close(1002, "The graphql-ws subprotocol is required.");
            return;
        }
        Json header;
        // Each of these steps can fail and then leaves header null, which the object check below
        // turns into a refusal.
        if (auto text = rawQueryValue(session->request().target, "header"))
            if (auto bytes = core::base64Decoded(*text))
                if (auto parsed = core::parseJson(core::stringFromData(*bytes)))
                    header = *parsed;
        bool refuse;
        {
            std::lock_guard lock(mutex);
            headers.push_back(header.dump());
            refuse = refuseAll;
        }
        bool authorised = !refuse && header.is_object() && header.contains("host") && header.contains("x-api-key") &&
                          header["x-api-key"].is_string() && keyAccepted(header["x-api-key"].get<std::string>());
        if (!authorised) {
            session->send(
                R"({"type":"connection_error","payload":{"errors":[{"errorType":"UnauthorizedException","message":"You are not authorized."}]}})");
            session->close(4401, "Unauthorized");
            return;
        }
        auto client = std::make_shared<Client>();
        client->session = session;
        {
            std::lock_guard lock(mutex);
            clients.push_back(client);
            ++accepted;
        }
        std::weak_ptr<Client> weakClient = client;
        std::weak_ptr<Impl> weakSelf = weak_from_this();
        // The session keeps this handler, so a shared_ptr to the session inside it would form a
        // cycle. The bare pointer relies on messages arriving only while the session exists.
        WebSocketSession* raw = session.get();
        session->onMessage([weakSelf, weakClient, raw](const std::string& text) {
            auto self = weakSelf.lock();
            if (auto c = weakClient.lock(); c && self)
                self->receive(*c, *raw, text);
        });
        session->onClose([weakSelf, weakClient](std::uint16_t, const std::string&) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            std::lock_guard lock(self->mutex);
            auto c = weakClient.lock();
            // After dropConnections has cleared the list, c is null or no longer listed, and this
            // removes nothing.
            self->clients.erase(std::remove(self->clients.begin(), self->clients.end(), c), self->clients.end());
        });
    }

    // The subscription a start asks for, or why it cannot be served.
    std::variant<Subscription, std::string> readStart(const Json& payload) {
        if (!payload.is_object())
            return std::string("The start payload is not an object.");
        // The key sits at extensions.authorization["x-api-key"]. value gives null for an absent
        // path but throws on a non-object, hence the test before it. A bad key is reported ahead
        // of any mistake in the operation.
        auto key = payload.contains("extensions") && payload["extensions"].is_object()
                       ? payload["extensions"].value("/authorization/x-api-key"_json_pointer, Json())
                       : Json();
        if (!key.is_string() || !keyAccepted(key.get<std::string>()))
            return std::string("You are not authorized.");
        if (!payload.contains("data") || !payload["data"].is_string())
            return std::string("The operation travels as JSON text in \"data\".");
        // "data" is JSON text inside a JSON string, so it needs a parse of its own.
        auto request = core::parseJson(payload["data"].get<std::string>());
        if (!request || !request->is_object())
            return std::string("\"data\" is not a JSON object.");
        if (!request->contains("query") || !(*request)["query"].is_string())
            return std::string("\"query\" must be text.");
        // The default covers only a missing key; an explicit null comes through and is turned into
        // an empty object, so both mean no variables.
        Json variables = request->value("variables", Json::object());
        if (variables.is_null())
            variables = Json::object();
        if (!variables.is_object())
            return std::string("\"variables\" must be an object.");
        auto operation = graphql::parseOperation((*request)["query"].get<std::string>());
        if (!operation)
            return operation.error();
        if (operation->type != "subscription")
            return std::string("Only subscriptions are served on this connection.");
        if (operation->selections.size() != 1 || operation->selections[0].name != "subscribe_event")
            return std::string("A subscription selects the one field \"subscribe_event\".");
        const auto& field = operation->selections[0];
        const graphql::Value* channelValue = nullptr;
        for (const auto& [name, value] : field.arguments) {
            if (name != "channel")
                return "Unknown argument \"" + name + "\" on field \"Subscription.subscribe_event\".";
            channelValue = &value;
        }
        if (!channelValue)
            return std::string("Field \"subscribe_event\" argument \"channel\" of type \"String!\" is required.");
        auto channel = graphql::resolve(*channelValue, *operation, variables);
        if (!channel)
            return channel.error();
        if (!channel->is_string() || channel->get<std::string>().empty())
            return std::string("A channel is required.");
        if (auto problem = checkSelections(field.selections, eventShape(), "Event"))
            return *problem;
        return Subscription{channel->get<std::string>(), field};
    }

    // A message the connection cannot serve gets an "error" for its
    // subscription, or a "connection_error" when it names none.
    void receive(Client& client, WebSocketSession& session, const std::string& text) {
        auto message = core::parseJson(text);
        if (!message || !message->is_object())
            return connectionError(session, "The message is not a JSON object.");
        // Read before the type, so that a bad or missing type can still be reported against the
        // subscription.
        std::optional<std::string> id;
        if (auto it = message->find("id"); it != message->end()) {
            if (!it->is_string())
                return connectionError(session, "\"id\" must be text.");
            id = it->get<std::string>();
        }
        auto typeIt = message->find("type");
        if (typeIt == message->end() || !typeIt->is_string()) {
            if (id)
                return subscriptionError(session, *id, "\"type\" must be text.");
            return connectionError(session, "\"type\" must be text.");
        }
        std::string type = typeIt->get<std::string>();
        std::lock_guard lock(mutex);
        if (type == "connection_init") {
            client.acknowledged = true;
            session.send(
                Json{{"type", "connection_ack"}, {"payload", {{"connectionTimeoutMs", options.connectionTimeoutMs}}}}
                    .dump());
            session.send(R"({"type":"ka"})");
        } else if (type == "start") {
            if (!id)
                return connectionError(session, "A start needs an \"id\".");
            Json payload = message->value("payload", Json());
            startPayloads.push_back(payload.dump());
            auto outcome = readStart(payload);
            // Compares with the exact text readStart returns for a bad key. Change one and the
            // other must follow, or the client is told BadRequestException.
            if (auto* why = std::get_if<std::string>(&outcome))
                return subscriptionError(session, *id, *why,
                                         *why == "You are not authorized." ? "UnauthorizedException"
                                                                           : "BadRequestException");
            auto subscription = std::get<Subscription>(std::move(outcome));
            auto channel = subscription.channel;
            // Acknowledgement, waiting events in publish order, then registration, all under one
            // lock, so no newer event overtakes a queued one. With A and B waiting, this start
            // gets start_ack, A, B; a second subscriber finds the queue erased and gets only later
            // events.
            session.send(Json{{"id", *id}, {"type", "start_ack"}}.dump());
            if (auto pending = pendingEvents.find(channel); pending != pendingEvents.end()) {
                for (const auto& event : pending->second)
                    session.send(
                        Json{{"id", *id}, {"type", "data"}, {"payload", {{"data", dataFor(subscription, event)}}}}
                            .dump());
                pendingEvents.erase(pending);
            }
            // A start that reuses an id replaces the earlier subscription.
            client.subscriptions[*id] = std::move(subscription);
        } else if (type == "stop") {
            if (!id)
                return connectionError(session, "A stop needs an \"id\".");
            // An unknown id erases nothing, and the client still gets "complete".
            client.subscriptions.erase(*id);
            session.send(Json{{"id", *id}, {"type", "complete"}}.dump());
        } else if (type == "connection_terminate") {
            // Cleared before the close, so later publishes find nothing to send to this client.
            client.subscriptions.clear();
            session.close(1000, "terminated");
        } else if (id) {
            subscriptionError(session, *id, "Unknown message type \"" + type + "\".");
        } else {
            connectionError(session, "Unknown message type \"" + type + "\".");
        }
    }
};

RealtimeGateway::RealtimeGateway(RealtimeGatewayOptions options) : impl_(std::make_shared<Impl>()) {
    // Must be set before the thread starts, since the thread reads the interval from it. The
    // thread's bare pointer stays valid because the destructor joins before impl_ is released.
    impl_->options = std::move(options);
    impl_->keepAlive = std::thread([impl = impl_.get()] { impl->runKeepAlive(); });
}

// stopping changes under the mutex so the keep-alive thread cannot miss it between testing it and
// going to sleep. The lock must end before the join, because the thread needs the mutex to wake
// up.
RealtimeGateway::~RealtimeGateway() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->keepAlive.join();
}

void RealtimeGateway::accept(std::shared_ptr<WebSocketSession> session) {
    impl_->accept(std::move(session));
}

void RealtimeGateway::publish(const std::string& channel, const core::Json& event) {
    std::lock_guard lock(impl_->mutex);
    // Returns before deliverLocked, so an event published while silent is not queued or replayed
    // later.
    if (impl_->silent)
        return;
    impl_->deliverLocked(channel, event);
}

// The text goes out once for each matching subscription and is not queued when there is none.
void RealtimeGateway::sendRaw(const std::string& channel, const std::string& text) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->silent)
        return;
    for (auto& client : impl_->clients)
        if (auto session = client->session.lock())
            for (const auto& [id, subscription] : client->subscriptions)
                if (subscription.channel == channel)
                    session->send(text);
}

void RealtimeGateway::setSilent(bool silent) {
    std::lock_guard lock(impl_->mutex);
    impl_->silent = silent;
}

void RealtimeGateway::setRefuseAll(bool refuse) {
    std::lock_guard lock(impl_->mutex);
    impl_->refuseAll = refuse;
}

// Sessions are collected under the lock but dropped after it, because the close callback takes the
// same mutex. Clearing the list brings both counts to zero before the sockets end.
void RealtimeGateway::dropConnections() {
    std::vector<std::shared_ptr<WebSocketSession>> sessions;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& client : impl_->clients)
            if (auto session = client->session.lock())
                sessions.push_back(session);
        impl_->clients.clear();
    }
    for (auto& session : sessions)
        session->drop();
}

// Counts subscriptions, not clients: one client with two on the channel adds two.
std::size_t RealtimeGateway::subscriberCount(const std::string& channel) const {
    std::lock_guard lock(impl_->mutex);
    std::size_t count = 0;
    for (const auto& client : impl_->clients)
        for (const auto& [id, subscription] : client->subscriptions)
            if (subscription.channel == channel)
                ++count;
    return count;
}

std::size_t RealtimeGateway::connectionCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->clients.size();
}

std::size_t RealtimeGateway::acceptedConnections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

std::vector<std::string> RealtimeGateway::headers() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->headers;
}

std::vector<std::string> RealtimeGateway::startPayloads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->startPayloads;
}

// Returns the first match. In "/rt?header=a+b%3D&x=1" the item for "header" is "header=a+b%3D" and
// the result "a+b=". A name without "=" gives empty text, and names are compared without decoding.
std::optional<std::string> RealtimeGateway::rawQueryValue(const std::string& target, const std::string& name) {
    auto mark = target.find('?');
    if (mark == std::string::npos)
        return std::nullopt;
    std::string_view query(target);
    query.remove_prefix(mark + 1);
    if (auto hash = query.find('#'); hash != std::string_view::npos)
        query = query.substr(0, hash);
    while (!query.empty()) {
        auto amp = query.find('&');
        auto item = query.substr(0, amp);
        auto eq = item.find('=');
        if (item.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::string() : core::removingPercentEncoding(item.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

}  // namespace devserver
