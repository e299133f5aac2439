#include "Pictora/ImageProcess/GraphQL/GraphQLNetwork.hpp"

#include "Pictora/ImageProcess/ImageProcessConfig.hpp"
#include "core/Data.hpp"
#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "net/URLSession.hpp"
#include "net/WebSocketTask.hpp"

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace Pictora {

void QuorInterceptor::intercept(net::URLRequest& request) const {
    request.setValue(host, "host");
    request.setValue(apiKey, "x-api-key");
}

core::Json AppSyncRequestBodyCreator::requestBody(const std::string& query, const core::Json& variables,
                                                  bool autoPersistQuery,
                                                  const std::optional<std::string>& operationIdentifier) const {
    core::Json inner = {{"query", query}};
    if (!variables.is_null() && !variables.empty())
        inner["variables"] = variables;
    core::Json body = {{"data", inner.dump(2)}};
    core::Json authorization = {{"x-api-key", apiKey}, {"host", host}};
    if (autoPersistQuery)
        body["extensions"] = {{"persistedQuery", {{"sha256Hash", operationIdentifier.value_or("")}, {"version", 1}}},
                              {"authorization", authorization}};
    else
        body["extensions"] = {{"authorization", authorization}};
    return body;
}

namespace {

std::string queryValue(const std::string& text) {
    std::string out;
    for (char c : core::addingPercentEncoding(text, core::URLCharacters::queryItemAllowed))
        out += c == '+' ? std::string("%2B") : std::string(1, c);
    return out;
}

void log(const std::string& line) {
    std::cerr << "Pictora - GraphQL: " << line << "\n";
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty())
        return;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string seconds(double value) {
    std::ostringstream out;
    out << value << " s";
    return out.str();
}

// A reply's "data" and "errors", whichever it has.
GraphQLResponse responseFrom(const core::Json& payload) {
    GraphQLResponse response;
    if (!payload.is_object())
        return response;
    if (auto it = payload.find("data"); it != payload.end())
        response.data = *it;
    if (auto it = payload.find("errors"); it != payload.end() && it->is_array())
        response.errors = *it;
    return response;
}

} // namespace

struct GraphQLNetwork::Impl : std::enable_shared_from_this<GraphQLNetwork::Impl> {
    struct Subscription {
        std::string query;
        core::Json variables;
        GraphQLResultHandler handler;
        // Told of the current outage already: one error per outage, not one per attempt.
        bool toldOfOutage = false;
    };

    // What one socket's callbacks see. A retired socket keeps itself alive
    // through `lingering` until the gateway's close arrives or time runs out.
    struct Link {
        std::weak_ptr<Impl> owner;
        std::uint64_t generation = 0;
        std::weak_ptr<std::shared_ptr<net::WebSocketTask>> lingering;
        void release() const {
            if (auto holder = lingering.lock())
                holder->reset();
        }
    };

    GraphQLConfiguration configuration;
    std::shared_ptr<net::WebSocketTask> socket;
    std::shared_ptr<Link> link;
    ConnectionState state = ConnectionState::disconnected;
    std::map<std::string, Subscription> subscriptions;
    std::uint64_t nextId = 1;
    std::uint64_t socketGeneration = 0;
    std::uint64_t keepAliveGeneration = 0;
    std::uint64_t reconnectGeneration = 0;
    double keepAliveTimeout = 300;
    bool reconnectScheduled = false;
    // Attempts that failed since the gateway last kept a connection up.
    unsigned failures = 0;
    double acknowledgedAt = 0;
    std::size_t connections = 0;
    std::shared_ptr<net::URLSession> httpSession;

    std::string headerText() const {
        core::Json header = {{"host", configuration.host}, {"x-api-key", configuration.apiKey}};
        return core::base64Encoded(header.dump(2));
    }

    net::URLRequest realtimeRequest() const {
        std::string payloadText = core::base64Encoded(core::Json::object().dump(2));
        std::string url = configuration.realtimeEndpoint + "?header=" + queryValue(headerText()) +
                          "&payload=" + queryValue(payloadText);
        return net::URLRequest(core::URL::parse(url), net::CachePolicy::useProtocolCachePolicy, 60);
    }

    // Log lines never carry the key, whatever a lower layer put in the text.
    void note(std::string line) const {
        auto header = headerText();
        replaceAll(line, queryValue(header), "<header>");
        replaceAll(line, header, "<header>");
        replaceAll(line, configuration.apiKey, "<key>");
        log(line);
    }

    void connect() {
        if (socket)
            return;
        reconnectScheduled = false;
        ++reconnectGeneration;
        auto generation = ++socketGeneration;
        link = std::make_shared<Link>();
        link->owner = weak_from_this();
        link->generation = generation;
        auto current = [](const std::shared_ptr<Link>& l) -> std::shared_ptr<Impl> {
            auto self = l->owner.lock();
            return self && self->socketGeneration == l->generation ? self : nullptr;
        };
        net::WebSocketTask::Callbacks callbacks;
        callbacks.onOpen = [l = link, current](const std::string&) {
            if (auto self = current(l))
                self->opened();
        };
        callbacks.onMessage = [l = link, current](const std::string& text) {
            if (auto self = current(l))
                self->receive(text);
        };
        callbacks.onClose = [l = link, current](std::uint16_t code, const std::string& reason) {
            l->release();
            if (auto self = current(l))
                self->lost("closed by the gateway (" + std::to_string(code) + " " + reason + ")");
        };
        callbacks.onError = [l = link, current](const net::URLError& error) {
            l->release();
            if (auto self = current(l))
                self->lost(error.description());
        };
        net::WebSocketTask::Options options;
        options.protocols = {"graphql-ws"};
        state = ConnectionState::connecting;
        socket = net::WebSocketTask::make(realtimeRequest(), options, std::move(callbacks),
                                          dispatch::DispatchQueue::main());
        socket->resume();
    }

    void opened() {
        sendMessage({{"type", "connection_init"}});
        auto generation = socketGeneration;
        std::weak_ptr<Impl> weak = weak_from_this();
        dispatch::asyncAfter(configuration.acknowledgementTimeout, [weak, generation] {
            auto self = weak.lock();
            if (!self || self->socketGeneration != generation || self->state != ConnectionState::connecting)
                return;
            self->lost("no connection_ack within " + seconds(self->configuration.acknowledgementTimeout));
        });
    }

    void sendMessage(const core::Json& message) {
        if (socket)
            socket->send(message.dump());
    }

    void sendStart(const std::string& id, const Subscription& subscription) {
        AppSyncRequestBodyCreator creator{configuration.host, configuration.apiKey};
        sendMessage({{"id", id},
                     {"type", "start"},
                     {"payload", creator.requestBody(subscription.query, subscription.variables, false)}});
    }

    void armKeepAlive() {
        auto generation = ++keepAliveGeneration;
        auto socketAt = socketGeneration;
        std::weak_ptr<Impl> weak = weak_from_this();
        dispatch::asyncAfter(keepAliveTimeout, [weak, generation, socketAt] {
            auto self = weak.lock();
            if (!self || self->keepAliveGeneration != generation || self->socketGeneration != socketAt)
                return;
            self->lost("no keep-alive within " + seconds(self->keepAliveTimeout));
        });
    }

    // The gateway is done with a subscription: it goes, and its handler hears why.
    void end(const std::string& id, GraphQLError error) {
        auto it = subscriptions.find(id);
        if (it == subscriptions.end())
            return;
        auto handler = std::move(it->second.handler);
        subscriptions.erase(it);
        error.ended = true;
        handler(std::unexpected(std::move(error)));
    }

    void receive(const std::string& text) {
        auto keep = shared_from_this();
        auto message = core::parseJson(text);
        if (!message || !message->is_object() || !message->contains("type") || !(*message)["type"].is_string()) {
            note("unreadable message ignored");
            return;
        }
        const std::string type = (*message)["type"].get<std::string>();
        std::string id = message->contains("id") && (*message)["id"].is_string() ? (*message)["id"].get<std::string>()
                                                                                    : std::string();
        const core::Json payload = message->value("payload", core::Json());
        if (type == "connection_ack") {
            if (state == ConnectionState::connected)
                return;
            state = ConnectionState::connected;
            ++connections;
            acknowledgedAt = dispatch::uptime();
            if (payload.is_object() && payload.contains("connectionTimeoutMs") &&
                payload["connectionTimeoutMs"].is_number() && payload["connectionTimeoutMs"].get<double>() > 0)
                keepAliveTimeout = payload["connectionTimeoutMs"].get<double>() / 1000.0;
            armKeepAlive();
            for (auto& [subscriptionId, subscription] : subscriptions) {
                subscription.toldOfOutage = false;
                sendStart(subscriptionId, subscription);
            }
        } else if (type == "ka") {
            if (state == ConnectionState::connected)
                armKeepAlive();
        } else if (type == "data") {
            auto it = subscriptions.find(id);
            if (it == subscriptions.end())
                return;
            auto handler = it->second.handler;
            handler(responseFrom(payload));
        } else if (type == "error") {
            GraphQLError error{"the gateway ended the subscription with an error"};
            if (auto errors = responseFrom(payload).errors; !errors.empty()) {
                error.errors = errors;
                error.message = errors.dump();
            } else if (!payload.is_null()) {
                error.message = payload.dump();
            }
            end(id, std::move(error));
        } else if (type == "complete") {
            end(id, GraphQLError{"the gateway completed the subscription"});
        } else if (type == "connection_error") {
            lost("connection refused by the gateway: " + payload.dump());
        }
    }

    // Sends the close frame and keeps the socket until the gateway answers
    // it or the close timeout passes, so the frames queued before it go out.
    void retire() {
        if (!socket)
            return;
        socket->cancel(1000);
        auto holder = std::make_shared<std::shared_ptr<net::WebSocketTask>>(std::move(socket));
        link->lingering = holder;
        dispatch::asyncAfter(configuration.closeTimeout, [holder] { holder->reset(); });
        socket.reset();
        link.reset();
    }

    // The connection is gone without our asking: try again after a wait that
    // grows with each failure, and start the subscriptions anew.
    void lost(const std::string& why) {
        auto keep = shared_from_this();
        bool wasUp = state == ConnectionState::connected;
        ++socketGeneration;
        retire();
        state = ConnectionState::disconnected;
        if (wasUp && dispatch::uptime() - acknowledgedAt >= configuration.maximumReconnectInterval)
            failures = 0;
        double delay = configuration.reconnectInterval;
        for (unsigned i = 0; i < failures && delay < configuration.maximumReconnectInterval; ++i)
            delay *= 2;
        delay = std::min(delay, configuration.maximumReconnectInterval);
        ++failures;
        note("realtime connection lost: " + why +
             (subscriptions.empty() ? std::string() : "; next attempt in " + seconds(delay)));
        std::vector<GraphQLResultHandler> handlers;
        for (auto& [id, subscription] : subscriptions)
            if (!std::exchange(subscription.toldOfOutage, true))
                handlers.push_back(subscription.handler);
        for (const auto& handler : handlers)
            handler(std::unexpected(GraphQLError{"realtime connection lost"}));
        if (subscriptions.empty() || socket || reconnectScheduled)
            return;
        reconnectScheduled = true;
        auto generation = ++reconnectGeneration;
        std::weak_ptr<Impl> weak = weak_from_this();
        dispatch::asyncAfter(delay, [weak, generation] {
            auto self = weak.lock();
            if (!self || self->reconnectGeneration != generation)
                return;
            self->reconnectScheduled = false;
            if (!self->subscriptions.empty())
                self->connect();
        });
    }

    void stop(const std::string& id) {
        if (subscriptions.erase(id) == 0)
            return;
        if (state == ConnectionState::connected)
            sendMessage({{"id", id}, {"type", "stop"}});
    }

    void close() {
        ++socketGeneration;
        ++reconnectGeneration;
        reconnectScheduled = false;
        subscriptions.clear();
        if (socket)
            sendMessage({{"type", "connection_terminate"}});
        retire();
        state = ConnectionState::disconnected;
    }
};

std::shared_ptr<GraphQLNetwork> GraphQLNetwork::make(GraphQLConfiguration configuration) {
    return std::shared_ptr<GraphQLNetwork>(new GraphQLNetwork(std::move(configuration)));
}

namespace {
std::mutex sharedMutex;
std::shared_ptr<GraphQLNetwork>& sharedStorage() {
    static std::shared_ptr<GraphQLNetwork> network;
    return network;
}
} // namespace

std::shared_ptr<GraphQLNetwork> GraphQLNetwork::shared() {
    std::lock_guard lock(sharedMutex);
    auto& network = sharedStorage();
    if (!network) {
        const auto& config = ImageProcessConfig::current();
        network = make({config.graphQLURL, config.realtimeURL, config.gatewayHost, config.apiKey});
    }
    return network;
}

void GraphQLNetwork::setShared(std::shared_ptr<GraphQLNetwork> network) {
    std::lock_guard lock(sharedMutex);
    sharedStorage() = std::move(network);
}

GraphQLNetwork::GraphQLNetwork(GraphQLConfiguration configuration) : impl_(std::make_shared<Impl>()) {
    impl_->configuration = std::move(configuration);
    impl_->httpSession =
        std::make_shared<net::URLSession>(net::URLSessionConfiguration::defaultConfiguration(),
                                          dispatch::DispatchQueue::main());
}

GraphQLNetwork::~GraphQLNetwork() {
    impl_->close();
}

const GraphQLConfiguration& GraphQLNetwork::configuration() const {
    return impl_->configuration;
}

net::URLRequest GraphQLNetwork::realtimeRequest() const {
    return impl_->realtimeRequest();
}

rx::AnyCancellable GraphQLNetwork::subscribe(const SubscribeEventSubscription& subscription,
                                             GraphQLResultHandler handler) {
    std::string id = std::to_string(impl_->nextId++);
    Impl::Subscription entry{SubscribeEventSubscription::operationDefinition(), subscription.variables(),
                             std::move(handler)};
    impl_->subscriptions.emplace(id, entry);
    if (impl_->state == ConnectionState::connected)
        impl_->sendStart(id, entry);
    else
        impl_->connect();
    std::weak_ptr<Impl> weak = impl_;
    return rx::AnyCancellable([weak, id] {
        auto stop = [weak, id] {
            if (auto impl = weak.lock())
                impl->stop(id);
        };
        if (dispatch::isMainThread())
            stop();
        else
            dispatch::post(stop);
    });
}

void GraphQLNetwork::perform(const MutationMutation& mutation, GraphQLResultHandler handler) {
    net::URLRequest request(core::URL::parse(impl_->configuration.httpEndpoint));
    request.httpMethod = "POST";
    request.setValue("application/json", "Content-Type");
    QuorInterceptor{impl_->configuration.host, impl_->configuration.apiKey}.intercept(request);
    core::Json body = {{"query", MutationMutation::operationDefinition()},
                       {"operationName", MutationMutation::operationName},
                       {"variables", mutation.variables()}};
    request.httpBody = core::dataFromString(body.dump());
    impl_->httpSession->data(request, [handler = std::move(handler)](auto outcome) {
        if (!outcome) {
            handler(std::unexpected(GraphQLError{outcome.error().description()}));
            return;
        }
        auto reply = core::parseJson(core::stringFromData(outcome->data));
        if (!reply || !reply->is_object()) {
            handler(std::unexpected(GraphQLError{"HTTP " + std::to_string(outcome->response.statusCode) +
                                                 ": the reply is not a GraphQL response"}));
            return;
        }
        auto response = responseFrom(*reply);
        int status = outcome->response.statusCode;
        if (status < 200 || status > 299) {
            handler(std::unexpected(GraphQLError{"HTTP " + std::to_string(status), response.errors}));
            return;
        }
        handler(std::move(response));
    });
}

void GraphQLNetwork::close() {
    impl_->close();
}

GraphQLNetwork::ConnectionState GraphQLNetwork::connectionState() const {
    return impl_->state;
}

std::size_t GraphQLNetwork::activeSubscriptions() const {
    return impl_->subscriptions.size();
}

std::size_t GraphQLNetwork::connectionCount() const {
    return impl_->connections;
}

} // namespace Pictora
