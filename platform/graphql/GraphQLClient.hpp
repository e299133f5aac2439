#pragma once
// A GraphQL client for gateways in the AppSync style: queries and mutations
// over HTTP POST, subscriptions over the "graphql-ws" realtime protocol
// (connection_init and ack, start, data, stop, error, complete, keep-alive
// with the timeout the ack names). Reconnection after a drop can be switched
// on and off; live subscriptions are started again on the new connection.
// Use from the main thread; every result is delivered there. No cache.

#include "core/Json.hpp"
#include "net/URLRequest.hpp"
#include "rx/Cancellable.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace graphql {

// A failed result: the connection failed, or the gateway answered "error".
struct Error {
    explicit Error(std::string message = {}, core::Json errors = core::Json::array(), bool ended = false)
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
struct Response {
    core::Json data;
    core::Json errors = core::Json::array();
};

using Result = std::expected<Response, Error>;
using ResultHandler = std::function<void(const Result&)>;

// What is sent: the document, its operation name, its variables (an object,
// or null for none) and, for persisted queries, its identifier.
struct Operation {
    std::string document;
    std::string operationName;
    core::Json variables;
    std::optional<std::string> operationIdentifier;
};

// Builds the payload of a realtime start for an operation.
using RequestBodyCreator = std::function<core::Json(const Operation&, bool autoPersistQuery)>;
// Adjusts each HTTP request before it goes out (headers of the gateway).
using Interceptor = std::function<void(net::URLRequest&)>;

// {"query", "operationName", "variables" (when there are any)}.
core::Json standardRequestBody(const Operation& operation, bool autoPersistQuery);

struct ClientOptions {
    std::string httpEndpoint;
    // The request that opens the realtime connection (URL with its query).
    std::function<net::URLRequest()> realtimeRequest;
    RequestBodyCreator requestBodyCreator = standardRequestBody;
    // Applied in order to every HTTP request.
    std::vector<Interceptor> interceptors;
    // Reconnect after a lost connection.
    bool automaticReconnect = true;
    // Seconds between a lost realtime connection and the next attempt: the
    // first `steadyReconnectAttempts` waits are this long, each later failure
    // doubles the wait, up to the maximum.
    double reconnectInterval = 0.5;
    double maximumReconnectInterval = 30;
    unsigned steadyReconnectAttempts = 1;
    // Seconds the gateway has to acknowledge "connection_init" once the
    // socket is open.
    double acknowledgementTimeout = 10;
    // Seconds close() leaves the socket to hear the gateway's close frame.
    double closeTimeout = 2;
    // The payload of "connection_init"; null leaves the member out.
    core::Json connectingPayload;
    // Starts the connection at creation.
    bool connectOnCreation = false;
    // Start of every log line; texts in `secrets` never appear in one.
    std::string logPrefix = "GraphQL";
    std::vector<std::string> secrets;
};

class Client {
public:
    enum class ConnectionState { disconnected, connecting, connected };

    static std::shared_ptr<Client> make(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const ClientOptions& options() const;
    net::URLRequest realtimeRequest() const;

    // Starts the subscription (connecting first when needed, at once even
    // while a reconnection waits; while paused it waits for resume()).
    // Cancelling or dropping the handle stops it; the connection stays open
    // for others. The handler hears of a lost connection once per outage, and
    // of the gateway ending the subscription. A subscription started after
    // close() opens a new connection with reconnection on again.
    rx::AnyCancellable subscribe(const Operation& operation, ResultHandler handler);
    // Sends a query or mutation over HTTP with the standard body.
    void perform(const Operation& operation, ResultHandler handler);

    // Reconnection on, and connect.
    void resume();
    // Reconnection off, and disconnect; subscriptions stay and start again on resume().
    void pause();
    // Reconnection off; says "connection_terminate", forgets every
    // subscription and queued start, and closes the connection.
    void close();
    void setAutomaticReconnect(bool on);
    bool automaticReconnect() const;

    ConnectionState connectionState() const;
    std::size_t activeSubscriptions() const;
    // How many times the connection was opened (and acknowledged).
    std::size_t connectionCount() const;

    struct Impl;

private:
    explicit Client(ClientOptions options);
    std::shared_ptr<Impl> impl_;
};

} // namespace graphql
