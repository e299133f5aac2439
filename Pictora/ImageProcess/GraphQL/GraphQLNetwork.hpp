#pragma once

#include "Pictora/ImageProcess/GraphQL/Operations.hpp"
#include "core/Json.hpp"
#include "net/URLRequest.hpp"
#include "rx/Cancellable.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Pictora {

struct GraphQLConfiguration {
    std::string httpEndpoint;     // "…/graphql"
    std::string realtimeEndpoint; // "…/graphql/realtime"
    std::string host;             // the gateway host of the headers and authorization
    std::string apiKey;
    // Seconds between a lost realtime connection and the next attempt; each
    // further failure doubles the wait, up to the maximum.
    double reconnectInterval = 0.5;
    double maximumReconnectInterval = 30;
    // Seconds the gateway has to acknowledge "connection_init" once the
    // socket is open.
    double acknowledgementTimeout = 10;
    // Seconds close() leaves the socket to hear the gateway's close frame.
    double closeTimeout = 2;
};

// A failed result: the connection failed, or the gateway answered "error".
struct GraphQLError {
    explicit GraphQLError(std::string message = {}, core::Json errors = core::Json::array(), bool ended = false)
        : message(std::move(message)), errors(std::move(errors)), ended(ended) {}

    std::string message;
    // The gateway's "errors", when it named any.
    core::Json errors;
    // The gateway ended the subscription ("error" or "complete"): nothing
    // more arrives for it and it is not started again.
    bool ended = false;
};

// A reply: its "data" (null when there is none) and its "errors" (an array,
// empty when there are none). A reply may carry both.
struct GraphQLResponse {
    core::Json data;
    core::Json errors = core::Json::array();
};

using GraphQLResult = std::expected<GraphQLResponse, GraphQLError>;
using GraphQLResultHandler = std::function<void(const GraphQLResult&)>;

// Adds the gateway's "host" and "x-api-key" headers to every HTTP request.
struct QuorInterceptor {
    std::string host;
    std::string apiKey;
    void intercept(net::URLRequest& request) const;
};

// The realtime start payload: the operation travels as JSON text in "data",
// the API key in "extensions".
struct AppSyncRequestBodyCreator {
    std::string host;
    std::string apiKey;
    core::Json requestBody(const std::string& query, const core::Json& variables, bool autoPersistQuery,
                           const std::optional<std::string>& operationIdentifier = std::nullopt) const;
};

// The gateway client: subscriptions over the realtime WebSocket ("graphql-ws":
// connection_init and ack, start, data, stop, keep-alive with the timeout the
// ack names, reconnection with re-subscription after a drop) and operations
// over HTTP POST. Use from the main thread; every result is delivered there.
class GraphQLNetwork : public std::enable_shared_from_this<GraphQLNetwork> {
public:
    enum class ConnectionState { disconnected, connecting, connected };

    static std::shared_ptr<GraphQLNetwork> make(GraphQLConfiguration configuration);
    // Made on first use from ImageProcessConfig::current().
    static std::shared_ptr<GraphQLNetwork> shared();
    static void setShared(std::shared_ptr<GraphQLNetwork> network);

    ~GraphQLNetwork();
    GraphQLNetwork(const GraphQLNetwork&) = delete;
    GraphQLNetwork& operator=(const GraphQLNetwork&) = delete;

    const GraphQLConfiguration& configuration() const;

    // The request that opens the realtime connection: "?header=…&payload=…".
    net::URLRequest realtimeRequest() const;

    // Starts the subscription (connecting first when needed, at once even
    // while a reconnection waits). Cancelling or dropping the handle stops
    // it; the connection stays open for others. The handler hears of a lost
    // connection once per outage, and of the gateway ending the subscription.
    rx::AnyCancellable subscribe(const SubscribeEventSubscription& subscription, GraphQLResultHandler handler);
    // Sends the mutation over HTTP.
    void perform(const MutationMutation& mutation, GraphQLResultHandler handler);

    // Ends the realtime connection and every subscription on it: says
    // "connection_terminate", closes, and lets the socket hear the gateway's
    // close before it goes. A later subscribe opens a new connection.
    void close();

    ConnectionState connectionState() const;
    std::size_t activeSubscriptions() const;
    // How many times the connection was opened (and acknowledged).
    std::size_t connectionCount() const;

    struct Impl;

private:
    explicit GraphQLNetwork(GraphQLConfiguration configuration);
    std::shared_ptr<Impl> impl_;
};

} // namespace Pictora
