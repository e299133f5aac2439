#include "Pictora/ImageProcess/GraphQL/GraphQLNetwork.hpp"

#include "Pictora/ImageProcess/ImageProcessConfig.hpp"
#include "core/Data.hpp"
#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "net/URLSession.hpp"
#include "net/WebSocketTask.hpp"

#include <iostream>
#include <map>
#include <mutex>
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

} // namespace

struct GraphQLNetwork::Impl : std::enable_shared_from_this<GraphQLNetwork::Impl> {
    struct Subscription {
        std::string query;
        core::Json variables;
        GraphQLResultHandler handler;
    };

    GraphQLConfiguration configuration;
    std::shared_ptr<net::WebSocketTask> socket;
    ConnectionState state = ConnectionState::disconnected;
    std::map<std::string, Subscription> subscriptions;
    std::uint64_t nextId = 1;
    std::uint64_t socketGeneration = 0;
    std::uint64_t keepAliveGeneration = 0;
    double keepAliveTimeout = 300;
    bool reconnectScheduled = false;
    std::size_t connections = 0;
    std::shared_ptr<net::URLSession> httpSession;

    net::URLRequest realtimeRequest() const {
        core::Json header = {{"host", configuration.host}, {"x-api-key", configuration.apiKey}};
        std::string headerText = core::base64Encoded(header.dump(2));
        std::string payloadText = core::base64Encoded(core::Json::object().dump(2));
        std::string url = configuration.realtimeEndpoint + "?header=" + queryValue(headerText) +
                          "&payload=" + queryValue(payloadText);
        return net::URLRequest(core::URL::parse(url), net::CachePolicy::useProtocolCachePolicy, 60);
    }

    void connect() {
        if (socket)
            return;
        reconnectScheduled = false;
        auto generation = ++socketGeneration;
        std::weak_ptr<Impl> weak = weak_from_this();
        net::WebSocketTask::Callbacks callbacks;
        callbacks.onOpen = [weak, generation](const std::string&) {
            if (auto self = weak.lock(); self && self->socketGeneration == generation)
                self->sendMessage({{"type", "connection_init"}});
        };
        callbacks.onMessage = [weak, generation](const std::string& text) {
            if (auto self = weak.lock(); self && self->socketGeneration == generation)
                self->receive(text);
        };
        callbacks.onClose = [weak, generation](std::uint16_t code, const std::string& reason) {
            if (auto self = weak.lock(); self && self->socketGeneration == generation)
                self->lost("closed by the gateway (" + std::to_string(code) + " " + reason + ")");
        };
        callbacks.onError = [weak, generation](const net::URLError& error) {
            if (auto self = weak.lock(); self && self->socketGeneration == generation)
                self->lost(error.description());
        };
        net::WebSocketTask::Options options;
        options.protocols = {"graphql-ws"};
        state = ConnectionState::connecting;
        socket = net::WebSocketTask::make(realtimeRequest(), options, std::move(callbacks),
                                          dispatch::DispatchQueue::main());
        socket->resume();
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
            self->lost("no keep-alive within " + std::to_string(self->keepAliveTimeout) + " s");
        });
    }

    void receive(const std::string& text) {
        auto message = core::parseJson(text);
        if (!message || !message->is_object() || !message->contains("type") || !(*message)["type"].is_string()) {
            log("unreadable message ignored");
            return;
        }
        const std::string type = (*message)["type"].get<std::string>();
        std::string id = message->contains("id") && (*message)["id"].is_string() ? (*message)["id"].get<std::string>()
                                                                                    : std::string();
        if (type == "connection_ack") {
            state = ConnectionState::connected;
            ++connections;
            const auto& payload = message->value("payload", core::Json::object());
            if (payload.is_object() && payload.contains("connectionTimeoutMs") &&
                payload["connectionTimeoutMs"].is_number() && payload["connectionTimeoutMs"].get<double>() > 0)
                keepAliveTimeout = payload["connectionTimeoutMs"].get<double>() / 1000.0;
            armKeepAlive();
            for (const auto& [subscriptionId, subscription] : subscriptions)
                sendStart(subscriptionId, subscription);
        } else if (type == "ka") {
            armKeepAlive();
        } else if (type == "data") {
            auto it = subscriptions.find(id);
            if (it == subscriptions.end())
                return;
            auto handler = it->second.handler;
            const core::Json& payload = (*message)["payload"];
            if (payload.is_object() && payload.contains("errors") && !payload["errors"].empty() &&
                (!payload.contains("data") || payload["data"].is_null()))
                handler(std::unexpected(GraphQLError{payload["errors"].dump()}));
            else
                handler(payload.is_object() ? payload.value("data", core::Json()) : core::Json());
        } else if (type == "error") {
            auto it = subscriptions.find(id);
            if (it != subscriptions.end()) {
                auto handler = it->second.handler;
                handler(std::unexpected(GraphQLError{message->value("payload", core::Json()).dump()}));
            }
        } else if (type == "complete") {
            subscriptions.erase(id);
        } else if (type == "connection_error") {
            lost("connection refused by the gateway: " + message->value("payload", core::Json()).dump());
        }
    }

    // The connection is gone without our asking: try again shortly and
    // start the subscriptions anew.
    void lost(const std::string& why) {
        log("realtime connection lost: " + why);
        ++socketGeneration;
        if (socket)
            socket->cancel(1000);
        socket.reset();
        state = ConnectionState::disconnected;
        std::vector<GraphQLResultHandler> handlers;
        for (const auto& [id, subscription] : subscriptions)
            handlers.push_back(subscription.handler);
        for (const auto& handler : handlers)
            handler(std::unexpected(GraphQLError{"realtime connection lost: " + why}));
        if (subscriptions.empty() || reconnectScheduled)
            return;
        reconnectScheduled = true;
        std::weak_ptr<Impl> weak = weak_from_this();
        dispatch::asyncAfter(configuration.reconnectInterval, [weak] {
            auto self = weak.lock();
            if (!self || !self->reconnectScheduled)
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
        reconnectScheduled = false;
        subscriptions.clear();
        if (socket) {
            sendMessage({{"type", "connection_terminate"}});
            socket->cancel(1000);
        }
        socket.reset();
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
    else if (!impl_->reconnectScheduled)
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
        if (reply->contains("errors") && !(*reply)["errors"].empty() &&
            (!reply->contains("data") || (*reply)["data"].is_null())) {
            handler(std::unexpected(GraphQLError{(*reply)["errors"].dump()}));
            return;
        }
        handler(reply->value("data", core::Json()));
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
