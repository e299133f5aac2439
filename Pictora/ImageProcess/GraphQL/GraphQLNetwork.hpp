#pragma once

#include "Pictora/ImageProcess/GraphQL/Operations.hpp"
#include "core/Json.hpp"
#include "graphql/GraphQLClient.hpp"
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

using GraphQLError = graphql::Error;
using GraphQLResponse = graphql::Response;
using GraphQLResult = graphql::Result;
using GraphQLResultHandler = graphql::ResultHandler;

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

// The image-process gateway's client over the shared GraphQL engine: the
// handshake URL with the Base64 header, the start bodies of
// AppSyncRequestBodyCreator and the interceptor's headers on HTTP. Use from
// the main thread; every result is delivered there.
class GraphQLNetwork : public std::enable_shared_from_this<GraphQLNetwork> {
public:
    using ConnectionState = graphql::Client::ConnectionState;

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

private:
    explicit GraphQLNetwork(GraphQLConfiguration configuration);
    GraphQLConfiguration configuration_;
    std::shared_ptr<graphql::Client> client_;
};

} // namespace Pictora
