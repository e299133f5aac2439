/*
 * Binds the general GraphQL client to one gateway. The constructor turns the configuration into
 * client options: a request that opens the realtime connection, a builder for operation bodies, an
 * interceptor for headers and the timing values. After that subscribe, perform, close and the
 * state queries hand over to that client, which holds all connection state. Host and key reach the
 * gateway by three routes built here: HTTP headers, the Base64 header in the realtime URL and the
 * "authorization" object of each body. The shared instance sits behind a mutex.
 */
#include "Pictora/ImageProcess/GraphQL/GraphQLNetwork.hpp"

#include "Pictora/ImageProcess/ImageProcessConfig.hpp"
#include "core/Data.hpp"
#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"

#include <mutex>
#include <utility>

namespace Pictora {

void QuorInterceptor::intercept(net::URLRequest& request) const {
    request.setValue(host, "host");
    request.setValue(apiKey, "x-api-key");
}

core::Json AppSyncRequestBodyCreator::requestBody(const std::string& query, const core::Json& variables,
                                                  bool autoPersistQuery,
                                                  const std::optional<std::string>& operationIdentifier) const {
    core::Json inner = {{"query", query}};
    // Null and empty variables both leave the key out, so an operation without variables sends
    // just its query text.
    if (!variables.is_null() && !variables.empty())
        inner["variables"] = variables;
    // The inner object goes in as a string, not as nested JSON: query Q with channel "c1" gives
    // "data" the text of {"query": "Q", "variables": {"channel": "c1"}}, so its quotes are escaped
    // once more when the body is serialized.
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

// Base64 text may contain "+", which many servers read as a space in a query string. A "+" that
// passes the general encoding is therefore replaced here, so "a+b" becomes "a%2Bb" and the header
// decodes to the same bytes.
std::string queryValue(const std::string& text) {
    std::string out;
    for (char c : core::addingPercentEncoding(text, core::URLCharacters::queryItemAllowed))
        out += c == '+' ? std::string("%2B") : std::string(1, c);
    return out;
}

std::string headerText(const GraphQLConfiguration& configuration) {
    core::Json header = {{"host", configuration.host}, {"x-api-key", configuration.apiKey}};
    return core::base64Encoded(header.dump(2));
}

net::URLRequest realtimeRequestFor(const GraphQLConfiguration& configuration) {
    std::string payloadText = core::base64Encoded(core::Json::object().dump(2));
    std::string url = configuration.realtimeEndpoint + "?header=" + queryValue(headerText(configuration)) +
                      "&payload=" + queryValue(payloadText);
    return net::URLRequest(core::URL::parse(url), net::CachePolicy::useProtocolCachePolicy, 60);
}

} // namespace

std::shared_ptr<GraphQLNetwork> GraphQLNetwork::make(GraphQLConfiguration configuration) {
    // The constructor is private, so std::make_shared could not call it; plain new inside a member
    // can.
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
        // The four strings fill GraphQLConfiguration in declaration order, so swapping two would
        // still compile. The timing members keep their defaults. Settings changed later do not
        // reach a network already made; setShared(nullptr) makes the next call build a new one.
        network = make({config.graphQLURL, config.realtimeURL, config.gatewayHost, config.apiKey});
    }
    return network;
}

void GraphQLNetwork::setShared(std::shared_ptr<GraphQLNetwork> network) {
    std::lock_guard lock(sharedMutex);
    sharedStorage() = std::move(network);
}

GraphQLNetwork::GraphQLNetwork(GraphQLConfiguration configuration) : configuration_(std::move(configuration)) {
    graphql::ClientOptions options;
    options.httpEndpoint = configuration_.httpEndpoint;
    // The callbacks capture copies of the configuration values instead of this, so they stay valid
    // however long the client keeps them.
    options.realtimeRequest = [configuration = configuration_] { return realtimeRequestFor(configuration); };
    AppSyncRequestBodyCreator creator{configuration_.host, configuration_.apiKey};
    options.requestBodyCreator = [creator](const graphql::Operation& operation, bool autoPersistQuery) {
        return creator.requestBody(operation.document, operation.variables, autoPersistQuery,
                                   operation.operationIdentifier);
    };
    QuorInterceptor interceptor{configuration_.host, configuration_.apiKey};
    options.interceptors = {[interceptor](net::URLRequest& request) { interceptor.intercept(request); }};
    options.reconnectInterval = configuration_.reconnectInterval;
    options.maximumReconnectInterval = configuration_.maximumReconnectInterval;
    options.acknowledgementTimeout = configuration_.acknowledgementTimeout;
    options.closeTimeout = configuration_.closeTimeout;
    options.logPrefix = "Pictora - GraphQL";
    auto header = headerText(configuration_);
    // The key does not appear in plain form inside the Base64 header, so the header is listed
    // separately, also in the percent-encoded form that the realtime URL carries.
    options.secrets = {header, queryValue(header), configuration_.apiKey};
    client_ = graphql::Client::make(std::move(options));
}

GraphQLNetwork::~GraphQLNetwork() = default;

const GraphQLConfiguration& GraphQLNetwork::configuration() const {
    return configuration_;
}

net::URLRequest GraphQLNetwork::realtimeRequest() const {
    return client_->realtimeRequest();
}

rx::AnyCancellable GraphQLNetwork::subscribe(const SubscribeEventSubscription& subscription,
                                             GraphQLResultHandler handler) {
    return client_->subscribe({SubscribeEventSubscription::operationDefinition(),
                               SubscribeEventSubscription::operationName, subscription.variables(), std::nullopt},
                              std::move(handler));
}

void GraphQLNetwork::perform(const MutationMutation& mutation, GraphQLResultHandler handler) {
    client_->perform({MutationMutation::operationDefinition(), MutationMutation::operationName, mutation.variables(),
                      std::nullopt},
                     std::move(handler));
}

void GraphQLNetwork::close() {
    client_->close();
}

GraphQLNetwork::ConnectionState GraphQLNetwork::connectionState() const {
    return client_->connectionState();
}

std::size_t GraphQLNetwork::activeSubscriptions() const {
    return client_->activeSubscriptions();
}

std::size_t GraphQLNetwork::connectionCount() const {
    return client_->connectionCount();
}

} // namespace Pictora
