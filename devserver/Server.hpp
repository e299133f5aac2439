#pragma once
// A local HTTP/1.1 and WebSocket server that stands in for the remote services
// in tests and local runs. It listens on loopback only; Boost.Beast stays in
// Server.cpp.

#include "devserver/Retention.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver {

// Header fields in arrival order; names compare case-insensitively.
class Headers {
public:
    void add(std::string name, std::string value);
    // Replaces every field of that name.
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    std::optional<std::string> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

struct Request {
    std::string method;
    std::string target;   // as sent, still encoded
    std::string path;     // percent-decoded, without the query
    std::vector<std::pair<std::string, std::string>> query;  // decoded, '+' as space
    Headers headers;
    std::string body;
    // The whole body's length: a request in the server's log keeps only the start of its body.
    std::size_t bodySize = 0;
    bool tls = false;
    std::uint64_t connection = 0;  // same value for requests on one kept-alive connection

    // Filled by the router for the matched pattern: ":name" segments and the
    // remainder under a "/*" prefix.
    std::map<std::string, std::string> params;
    std::string rest;

    std::optional<std::string> queryValue(std::string_view name) const;
    std::string param(const std::string& name) const;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;

    static Response json(int status, std::string jsonText);
    static Response text(int status, std::string text, std::string contentType = "text/plain; charset=utf-8");
    static Response bytes(int status, std::string data, std::string contentType = "application/octet-stream");
    // {"error": message}
    static Response error(int status, std::string_view message);
};

// Quotes and escapes a string as a JSON string literal.
std::string jsonQuote(std::string_view text);

// The fields of an "application/x-www-form-urlencoded" body, decoded, in order.
std::vector<std::pair<std::string, std::string>> parseFormEncoded(std::string_view body);

using Handler = std::function<Response(const Request&)>;

// One open WebSocket connection. Every member is thread-safe: tests push
// messages from their own threads. Callbacks run on a server thread.
class WebSocketSession {
public:
    struct Impl;
    explicit WebSocketSession(std::shared_ptr<Impl> impl);
    ~WebSocketSession();
    WebSocketSession(const WebSocketSession&) = delete;
    WebSocketSession& operator=(const WebSocketSession&) = delete;

    const Request& request() const;       // the upgrade request
    const std::string& subprotocol() const;  // the one agreed on, or empty
    bool isOpen() const;

    // Queued in order; false once the session has ended.
    bool send(std::string text);
    // Sends a close frame with this code after the messages already queued.
    void close(std::uint16_t code = 1000, std::string reason = {});
    // Ends the TCP connection without a close frame.
    void drop();

    void onMessage(std::function<void(const std::string&)> callback);
    // Called once when the connection ends: the peer's close code and reason,
    // or 1006 when it was lost without a close frame. Not called when the
    // server itself stops.
    void onClose(std::function<void(std::uint16_t code, const std::string& reason)> callback);

    // Blocks until the session ends or the timeout passes; true if it ended.
    bool waitClosed(std::chrono::milliseconds timeout) const;

private:
    std::shared_ptr<Impl> impl_;
};

using WebSocketHandler = std::function<void(std::shared_ptr<WebSocketSession>)>;

// Routes take a pattern: an exact path ("/graphql"), ":name" segments
// ("/jobs/:id/state"), or a prefix ending in "/*" ("/files/*"). Exact paths win
// over parameters, parameters over prefixes, longer prefixes over shorter ones.
// Method "*" matches any method.
class Router {
public:
    virtual ~Router() = default;
    virtual void route(std::string method, std::string pattern, Handler handler) = 0;
    // The first of the client's offered subprotocols that is listed here is
    // echoed back; with no match the connection opens without one.
    virtual void websocket(std::string pattern, WebSocketHandler handler,
                           std::vector<std::string> subprotocols = {}) = 0;
};

// A maker service: a group of routes installed together.
class Service {
public:
    virtual ~Service() = default;
    virtual std::string name() const = 0;
    virtual void install(Router& router) = 0;
};

// Keeps the answers to the requests a fault sends to it until the test lets
// them go, so a test orders events by holding one rather than by a delay that
// assumes it is quicker than the server. Copies are handles to one hold; every
// member is thread-safe.
class Hold {
public:
    Hold();
    // Lets the held requests go on, and every later one straight through.
    void release() const;
    // How many requests have reached the hold, held or let through.
    std::size_t arrived() const;
    // Blocks until `count` requests have reached it; false on timeout.
    bool waitArrived(std::size_t count, std::chrono::milliseconds timeout) const;

    struct State;
    std::shared_ptr<State> state;
};

// A scripted misbehaviour for requests that match a route pattern. By default a
// fault fires once; times(n) makes it fire for the next n matching requests and
// always() for every one until cleared.
struct Fault {
    enum class Action {
        Pass,            // answer normally (after the delay)
        Respond,         // answer with status and body instead of the route
        Drop,            // close the connection without answering
        CloseWebSocket,  // open the WebSocket, then close it with closeCode
        DropWebSocket,   // open the WebSocket, then drop the connection
        Trickle,         // answer status and body, one byte of the body every `every`
        Flood,           // answer 200 with `size` bytes of zeros, streamed (gzip: that many once inflated)
    };

    Action action = Action::Pass;
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds every{0};
    int status = 500;
    std::string body;
    std::string contentType = "application/json";
    std::uint16_t closeCode = 1000;
    std::string closeReason;
    int remaining = 1;  // < 0: every request
    std::uint64_t size = 0;
    bool announced = false;  // Flood: with a Content-Length
    bool gzip = false;       // Flood: gzip-encoded
    // Pass: the request waits here, before its delay, until released.
    std::shared_ptr<Hold::State> held;

    static Fault respond(int status, std::string body = {}, std::string contentType = "application/json");
    static Fault delayBy(std::chrono::milliseconds delay);
    // Answered normally once `hold` is released.
    static Fault holdUntilReleased(const Hold& hold);
    static Fault drop();
    static Fault closeWebSocket(std::uint16_t code, std::string reason = {});
    static Fault dropWebSocket();
    // A 200 whose body arrives one byte every `every`; the connection closes after it.
    // On a WebSocket route: the body is the first message, one byte a frame.
    static Fault trickle(std::string body, std::chrono::milliseconds every,
                         std::string contentType = "application/octet-stream");
    // A 200 of `bytes` zeros made as it is sent, never held: with its length
    // announced or until the connection closes. The client ending the read ends it.
    static Fault flood(std::uint64_t bytes, bool announced, std::string contentType = "application/json");
    // A 200 gzip-encoded body, a few kilobytes a megabyte, that inflates to
    // `inflatedBytes` zeros; sent until the connection closes.
    static Fault gzipBomb(std::uint64_t inflatedBytes, std::string contentType = "application/json");

    Fault& after(std::chrono::milliseconds d) { delay = d; return *this; }
    Fault& times(int n) { remaining = n; return *this; }
    Fault& always() { remaining = -1; return *this; }
};

struct Blob {
    std::string data;
    std::string contentType;
};

struct ServerOptions {
    bool tls = false;
    std::uint16_t port = 0;  // 0: a free port
    std::size_t threads = 2;
    std::size_t maxBodyBytes = 64u * 1024u * 1024u;
    std::size_t maxHeaderBytes = 64u * 1024u;
    std::chrono::seconds idleTimeout{60};
    // Connections served at once; more wait to be accepted until one ends.
    std::size_t maxConnections = 4096;
    // The request log keeps summaries of this many latest requests, with at
    // most this much of each body.
    std::size_t requestLogEntries = 512;
    std::size_t requestLogBodyBytes = 16u * 1024u;
    // Blobs (serveBlobs, putBlob) kept at most.
    RetentionLimits blobs;
};

class Server : public Router {
public:
    // Binds 127.0.0.1 and starts serving; throws std::runtime_error when the
    // port cannot be bound or the certificate cannot be made.
    explicit Server(ServerOptions options = {});
    // Stops serving: closes every connection and joins the server threads.
    // Handlers run on those threads, so neither this nor stop() may be called
    // from a handler.
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void stop();

    std::uint16_t port() const;
    bool tls() const;
    // "http://127.0.0.1:port" or "https://..."; path is appended as given.
    std::string url(std::string_view path = {}) const;
    // "ws://127.0.0.1:port" or "wss://..."
    std::string wsUrl(std::string_view path = {}) const;

    // The self-signed certificate of a TLS server, for clients to trust.
    std::string certificatePem() const;
    std::filesystem::path certificatePath() const;

    void route(std::string method, std::string pattern, Handler handler) override;
    void websocket(std::string pattern, WebSocketHandler handler,
                   std::vector<std::string> subprotocols = {}) override;
    void registerService(std::shared_ptr<Service> service);
    std::vector<std::string> serviceNames() const;

    // GET of exactly this path answers with the body.
    void serveStatic(std::string path, std::string body, std::string contentType = "application/json");
    // GET under prefix ("/content") answers with the files below dir.
    void serveDirectory(std::string prefix, std::filesystem::path dir);
    // PUT under prefix stores the body, GET serves it back, DELETE removes it.
    void serveBlobs(std::string prefix);
    // Kept within ServerOptions::blobs: the oldest go first.
    std::optional<Blob> blob(const std::string& path) const;
    void putBlob(const std::string& path, Blob blob);
    std::size_t heldBlobBytes() const;

    void addFault(std::string method, std::string pattern, Fault fault);
    void clearFaults();

    // The latest requests that were read in full (ServerOptions::requestLogEntries),
    // in arrival order, bodies cut short.
    std::vector<Request> requests() const;
    // How many requests were read in full since the start or clearRequests().
    std::size_t requestCount() const;
    // Blocks until at least count requests have arrived; false on timeout.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace devserver
