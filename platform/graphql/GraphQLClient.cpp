/*
 * Sends queries and mutations as HTTP POSTs and keeps subscriptions going over one shared
 * WebSocket. Client forwards to a shared Impl, whose subscription map outlasts each socket:
 * subscribing stores an entry and connects, opening sends connection_init, and the ack sends a
 * start for every stored entry. Failures meet in lost(), which drops the socket, tells the
 * handlers and plans the next attempt. Socket callbacks and the timers that guard a connection
 * remember a generation number and do nothing once it has moved on. Nothing here locks, so the
 * state belongs to the main thread.
 */
#include "graphql/GraphQLClient.hpp"

#include "core/Data.hpp"
#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "net/URLSession.hpp"
#include "net/WebSocketTask.hpp"

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace graphql {

// Empty parts are left out: no name and null or {} variables give a body with just "query".
// perform() calls this directly, so a custom requestBodyCreator shapes realtime starts but not
// HTTP bodies.
core::Json standardRequestBody(const Operation& operation, bool autoPersistQuery) {
    core::Json body = {{"query", operation.document}};
    if (!operation.operationName.empty())
        body["operationName"] = operation.operationName;
    if (!operation.variables.is_null() && !operation.variables.empty())
        body["variables"] = operation.variables;
    if (autoPersistQuery)
        body["extensions"] = {
            {"persistedQuery", {{"sha256Hash", operation.operationIdentifier.value_or("")}, {"version", 1}}}};
    return body;
}

namespace {

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// text cannot loop forever. An empty search text matches at every position and is turned away
// first.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty())
        return;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Stream formatting keeps log lines short: 0.5 gives "0.5 s", where std::to_string would give
// "0.500000".
std::string seconds(double value) {
    std::ostringstream out;
    out << value << " s";
    return out.str();
}

// A reply's "data" and "errors", whichever it has.
Response responseFrom(const core::Json& payload) {
    Response response;
    // A payload that is no object yields null data and an empty errors array. An "errors" member
    // of another type is dropped, so callers can count on an array.
    if (!payload.is_object())
        return response;
    if (auto it = payload.find("data"); it != payload.end())
        response.data = *it;
    if (auto it = payload.find("errors"); it != payload.end() && it->is_array())
        response.errors = *it;
    return response;
}

} // namespace

// Held by shared_ptr apart from Client, so timers, sockets and subscription handles can keep weak
// references and find nothing to lock once the client is gone.
struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
    // Keeps the whole operation, because the same start goes out again under the same id on each
    // new connection.
    struct Subscription {
        Operation operation;
        ResultHandler handler;
        // Told of the current outage already: one error per outage, not one per attempt.
        bool toldOfOutage = false;
    };

    // What one socket's callbacks see. A retired socket keeps itself alive
    // through `lingering` until the gateway's close arrives or time runs out.
    struct Link {
        // Weak because Impl owns the socket and the socket owns its callbacks: a strong pointer
        // here would close a cycle and keep Impl alive.
        std::weak_ptr<Impl> owner;
        std::uint64_t generation = 0;
        std::weak_ptr<std::shared_ptr<net::WebSocketTask>> lingering;
        void release() const {
            if (auto holder = lingering.lock())
                holder->reset();
        }
    };

    ClientOptions options;
    std::shared_ptr<net::WebSocketTask> socket;
    std::shared_ptr<Link> link;
    ConnectionState state = ConnectionState::disconnected;
    // Keys are decimal ids sorted as text, so "10" comes before "2" and restarts do not follow the
    // order of subscribing.
    std::map<std::string, Subscription> subscriptions;
    std::uint64_t nextId = 1;
    std::uint64_t socketGeneration = 0;
    std::uint64_t keepAliveGeneration = 0;
    std::uint64_t reconnectGeneration = 0;
    // Carried from one connection to the next: an ack that names no timeout leaves the last value
    // in force.
    double keepAliveTimeout = 300;
    bool reconnectScheduled = false;
    bool paused = false;
    bool closed = false;
    // Attempts that failed since the gateway last kept a connection up.
    unsigned failures = 0;
    double acknowledgedAt = 0;
    std::size_t connections = 0;
    std::shared_ptr<net::URLSession> httpSession;

    net::URLRequest realtimeRequest() const {
        return options.realtimeRequest ? options.realtimeRequest() : net::URLRequest();
    }

    // Log lines never carry a secret, whatever a lower layer put in the text.
    void note(std::string line) const {
        auto secrets = options.secrets;
        // Longest first, so a secret that contains another is hidden whole. With "abc" and
        // "abcdef", replacing "abc" first would leave "<hidden>def" in the log.
        std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        for (const auto& secret : secrets)
            replaceAll(line, secret, "<hidden>");
        std::cerr << options.logPrefix << ": " << line << "\n";
    }

    void connect() {
        if (socket)
            return;
        // Connecting ahead of a planned attempt voids that attempt. Otherwise its timer could
        // still fire after another loss and cut the new wait short.
        reconnectScheduled = false;
        ++reconnectGeneration;
        auto generation = ++socketGeneration;
        link = std::make_shared<Link>();
        link->owner = weak_from_this();
        link->generation = generation;
        // Gives the Impl only while this link belongs to the current socket; a late event from a
        // retired socket gets null and is ignored.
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
            // Must come before the generation check. A retired socket is already stale, so
            // releasing it after the check would leave it held until the close timeout. For a live
            // socket `lingering` is empty and this does nothing.
            l->release();
            if (auto self = current(l))
                self->lost("closed by the gateway (" + std::to_string(code) + " " + reason + ")");
        };
        callbacks.onError = [l = link, current](const net::URLError& error) {
            l->release();
            if (auto self = current(l))
                self->lost(error.description());
        };
        net::WebSocketTask::Options socketOptions;
        socketOptions.protocols = {"graphql-ws"};
        state = ConnectionState::connecting;
        socket = net::WebSocketTask::make(realtimeRequest(), socketOptions, std::move(callbacks),
                                          dispatch::DispatchQueue::main());
        socket->resume();
    }

    void opened() {
        core::Json init = {{"type", "connection_init"}};
        if (!options.connectingPayload.is_null())
            init["payload"] = options.connectingPayload;
        sendMessage(init);
        // The wait for the ack starts when the socket opens, not at connect(). A loss or
        // disconnect in the meantime moves the generation and silences the timer.
        auto generation = socketGeneration;
        std::weak_ptr<Impl> weak = weak_from_this();
        dispatch::asyncAfter(options.acknowledgementTimeout, [weak, generation] {
            auto self = weak.lock();
            if (!self || self->socketGeneration != generation || self->state != ConnectionState::connecting)
                return;
            self->lost("no connection_ack within " + seconds(self->options.acknowledgementTimeout));
        });
    }

    void sendMessage(const core::Json& message) {
        if (socket)
            socket->send(message.dump());
    }

    void sendStart(const std::string& id, const Subscription& subscription) {
        sendMessage({{"id", id}, {"type", "start"}, {"payload", options.requestBodyCreator(subscription.operation, false)}});
    }

    void armKeepAlive() {
        // Each call replaces the timer before it. With a 300 s timeout armed at 0 and again at 60,
        // the timer due at 300 is stale and the one due at 360 counts.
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
    void end(const std::string& id, Error error) {
        auto it = subscriptions.find(id);
        if (it == subscriptions.end())
            return;
        // The handler is taken out and the entry erased before the call, so the handler may
        // subscribe again or cancel its own handle without touching a live iterator.
        auto handler = std::move(it->second.handler);
        subscriptions.erase(it);
        error.ended = true;
        handler(std::unexpected(std::move(error)));
    }

    void receive(const std::string& text) {
        // A handler called below may drop the last reference to the client; this keeps Impl alive
        // until the method returns.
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
            // A repeated ack would otherwise send every start a second time and count another
            // connection.
            if (state == ConnectionState::connected)
                return;
            state = ConnectionState::connected;
            ++connections;
            acknowledgedAt = dispatch::uptime();
            // Zero, negative and non-numeric values are ignored, since they would make the
            // keep-alive timer fire at once. 300000 becomes 300 s.
            if (payload.is_object() && payload.contains("connectionTimeoutMs") &&
                payload["connectionTimeoutMs"].is_number() && payload["connectionTimeoutMs"].get<double>() > 0)
                keepAliveTimeout = payload["connectionTimeoutMs"].get<double>() / 1000.0;
            armKeepAlive();
            for (auto& [subscriptionId, subscription] : subscriptions) {
                subscription.toldOfOutage = false;
                sendStart(subscriptionId, subscription);
            }
        } else if (type == "ka") {
            // Before the ack, the acknowledgement timer is the one that watches the connection.
            if (state == ConnectionState::connected)
                armKeepAlive();
        } else if (type == "data") {
            auto it = subscriptions.find(id);
            if (it == subscriptions.end())
                return;
            // A copy, because the handler may cancel its own subscription, which destroys the
            // stored function while it runs.
            auto handler = it->second.handler;
            handler(responseFrom(payload));
        } else if (type == "error") {
            Error error{"the gateway ended the subscription with an error"};
            // Named errors go into both the list and the message; any other non-null payload
            // becomes the message as text; with no payload the default message stands.
            if (auto errors = responseFrom(payload).errors; !errors.empty()) {
                error.errors = errors;
                error.message = errors.dump();
            } else if (!payload.is_null()) {
                error.message = payload.dump();
            }
            end(id, std::move(error));
        } else if (type == "complete") {
            end(id, Error{"the gateway completed the subscription"});
        } else if (type == "connection_error") {
            // Unlike "error", which ends one subscription, this takes down the whole connection
            // and is retried like any other loss.
            lost("connection refused by the gateway: " + payload.dump());
        }
    }

    // Sends the close frame and keeps the socket until the gateway answers
    // it or the close timeout passes, so the frames queued before it go out.
    void retire() {
        if (!socket)
            return;
        socket->cancel(1000);
        // Moving the socket out leaves `socket` null, so connect() can open the next one while
        // this one closes. The timer owns the holder and the link only watches it, so the close
        // frame or the timeout, whichever is first, lets the socket go.
        auto holder = std::make_shared<std::shared_ptr<net::WebSocketTask>>(std::move(socket));
        link->lingering = holder;
        dispatch::asyncAfter(options.closeTimeout, [holder] { holder->reset(); });
        socket.reset();
        link.reset();
    }

    // The connection is gone without our asking: with reconnection on, try
    // again after a wait that grows with each failure, and start the
    // subscriptions anew.
    void lost(const std::string& why) {
        auto keep = shared_from_this();
        bool wasUp = state == ConnectionState::connected;
        // Moved on before retiring, so the close that follows is not reported as a second loss.
        ++socketGeneration;
        retire();
        state = ConnectionState::disconnected;
        // A connection must have held for the maximum interval to clear the count. A gateway that
        // acknowledges and soon drops keeps meeting longer waits.
        if (wasUp && dispatch::uptime() - acknowledgedAt >= options.maximumReconnectInterval)
            failures = 0;
        double delay = options.reconnectInterval;
        // The max() keeps a setting of 0 from wrapping around. With the defaults the waits run
        // 0.5, 1, 2, 4, 8, 16, then 30 s; with three steady attempts they run 0.5, 0.5, 0.5, 1, 2.
        const unsigned steady = std::max(options.steadyReconnectAttempts, 1u) - 1;
        for (unsigned i = steady; i < failures && delay < options.maximumReconnectInterval; ++i)
            delay *= 2;
        delay = std::min(delay, options.maximumReconnectInterval);
        ++failures;
        bool retry = options.automaticReconnect && !subscriptions.empty();
        note("realtime connection lost: " + why + (retry ? "; next attempt in " + seconds(delay) : std::string()));
        // Collected first, because a handler may subscribe or cancel and so change the map during
        // the loop.
        std::vector<ResultHandler> handlers;
        for (auto& [id, subscription] : subscriptions)
            if (!std::exchange(subscription.toldOfOutage, true))
                handlers.push_back(subscription.handler);
        for (const auto& handler : handlers)
            handler(std::unexpected(Error{"realtime connection lost"}));
        // A handler that subscribed just now has already opened a socket, and no timer is needed.
        if (!retry || socket || reconnectScheduled)
            return;
        scheduleReconnect(delay);
    }

    void scheduleReconnect(double delay) {
        reconnectScheduled = true;
        auto generation = ++reconnectGeneration;
        std::weak_ptr<Impl> weak = weak_from_this();
        dispatch::asyncAfter(delay, [weak, generation] {
            auto self = weak.lock();
            if (!self || self->reconnectGeneration != generation)
                return;
            self->reconnectScheduled = false;
            // Asked again when the wait is over: the last subscription may be gone or reconnection
            // switched off. A pause() made by a handler inside lost() comes before this timer is
            // armed, so only this check stops it.
            if (!self->subscriptions.empty() && self->options.automaticReconnect && !self->paused)
                self->connect();
        });
    }

    std::string add(const Operation& operation, ResultHandler handler) {
        std::string id = std::to_string(nextId++);
        Subscription entry{operation, std::move(handler)};
        // Stored before connecting: if a connection is already under way, connect() returns at
        // once and the ack starts this entry with the rest.
        subscriptions.emplace(id, entry);
        if (paused)
            return id;
        if (state == ConnectionState::connected)
            sendStart(id, entry);
        else
            connect();
        return id;
    }

    void stop(const std::string& id) {
        // Ids are not reused within a client, so a handle cancelled after its subscription ended
        // or after close() finds nothing and harms no other.
        if (subscriptions.erase(id) == 0)
            return;
        if (state == ConnectionState::connected)
            sendMessage({{"id", id}, {"type", "stop"}});
    }

    // Leaves the connection now, without counting it as lost.
    void disconnect() {
        ++socketGeneration;
        ++reconnectGeneration;
        reconnectScheduled = false;
        retire();
        state = ConnectionState::disconnected;
    }

    void pause() {
        options.automaticReconnect = false;
        paused = true;
        disconnect();
    }

    void resume() {
        options.automaticReconnect = true;
        paused = false;
        closed = false;
        connect();
    }

    void close() {
        options.automaticReconnect = false;
        // Without this, a subscription made after pause() and then close() would wait for resume()
        // instead of connecting.
        paused = false;
        closed = true;
        // The handlers are dropped without a call; closing is not reported to them as an error.
        subscriptions.clear();
        if (socket)
            sendMessage({{"type", "connection_terminate"}});
        disconnect();
    }
};

std::shared_ptr<Client> Client::make(ClientOptions options) {
    auto client = std::shared_ptr<Client>(new Client(std::move(options)));
    if (client->impl_->options.connectOnCreation)
        client->impl_->connect();
    return client;
}

Client::Client(ClientOptions options) : impl_(std::make_shared<Impl>()) {
    // A caller may overwrite the default with an empty function, and calling that would throw when
    // the first start is sent.
    if (!options.requestBodyCreator)
        options.requestBodyCreator = standardRequestBody;
    impl_->options = std::move(options);
    impl_->httpSession = std::make_shared<net::URLSession>(net::URLSessionConfiguration::defaultConfiguration(),
                                                           dispatch::DispatchQueue::main());
}

Client::~Client() {
    impl_->close();
}

const ClientOptions& Client::options() const {
    return impl_->options;
}

net::URLRequest Client::realtimeRequest() const {
    return impl_->realtimeRequest();
}

rx::AnyCancellable Client::subscribe(const Operation& operation, ResultHandler handler) {
    // After close() a new subscription opens a new session of the client.
    if (std::exchange(impl_->closed, false))
        impl_->options.automaticReconnect = true;
    std::string id = impl_->add(operation, std::move(handler));
    std::weak_ptr<Impl> weak = impl_;
    return rx::AnyCancellable([weak, id] {
        auto stop = [weak, id] {
            if (auto impl = weak.lock())
                impl->stop(id);
        };
        // On the main thread the subscription is gone when cancel returns. From another thread the
        // stop is queued, so a result may still arrive before it runs.
        if (dispatch::isMainThread())
            stop();
        else
            dispatch::post(stop);
    });
}

void Client::perform(const Operation& operation, ResultHandler handler) {
    net::URLRequest request(core::URL::parse(impl_->options.httpEndpoint));
    request.httpMethod = "POST";
    request.setValue("application/json", "Content-Type");
    // Interceptors run after Content-Type is set and can replace it, but before the body is
    // attached, so they cannot read or change what is sent.
    for (const auto& interceptor : impl_->options.interceptors)
        interceptor(request);
    request.httpBody = core::dataFromString(standardRequestBody(operation, false).dump());
    impl_->httpSession->data(request, [handler = std::move(handler)](auto outcome) {
        if (!outcome) {
            handler(std::unexpected(Error{outcome.error().description()}));
            return;
        }
        auto reply = core::parseJson(core::stringFromData(outcome->data));
        // Checked before the status, so an HTML page sent with a 502 is reported as "HTTP 502: the
        // reply is not a GraphQL response".
        if (!reply || !reply->is_object()) {
            handler(std::unexpected(
                Error{"HTTP " + std::to_string(outcome->response.statusCode) + ": the reply is not a GraphQL response"}));
            return;
        }
        auto response = responseFrom(*reply);
        int status = outcome->response.statusCode;
        // Only the status decides here: a 200 with "errors" reaches the handler as a Response,
        // while a 500 becomes an Error carrying the same list.
        if (status < 200 || status > 299) {
            handler(std::unexpected(Error{"HTTP " + std::to_string(status), response.errors}));
            return;
        }
        handler(std::move(response));
    });
}

void Client::resume() {
    impl_->resume();
}

void Client::pause() {
    impl_->pause();
}

void Client::close() {
    impl_->close();
}

void Client::setAutomaticReconnect(bool on) {
    // Takes effect at the next loss or when a waiting attempt comes due; it neither closes the
    // present connection nor opens one.
    impl_->options.automaticReconnect = on;
}

bool Client::automaticReconnect() const {
    return impl_->options.automaticReconnect;
}

Client::ConnectionState Client::connectionState() const {
    return impl_->state;
}

std::size_t Client::activeSubscriptions() const {
    return impl_->subscriptions.size();
}

std::size_t Client::connectionCount() const {
    return impl_->connections;
}

} // namespace graphql
