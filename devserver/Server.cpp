#include "devserver/Server.hpp"

#include "devserver/Certificate.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;

// ---------------------------------------------------------------------------
// Small value types

namespace {

// Bounds both the stream's handshake timeout once a socket is accepted and the writer's own
// deadline for a close it starts.
constexpr std::chrono::seconds kCloseHandshakeTimeout{2};
// How long accepting pauses when the process has no descriptor or memory for
// another connection: retrying at once only spins until one closes.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

// These errors mean the process or system has run out, not that one client failed, so the accept
// loop pauses on them instead of retrying at once.
bool isExhaustion(const error_code& ec) {
    return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// A stream that first hands out bytes already read from the one below it. A client
// may send its first frames in the same packet as its upgrade request; the HTTP
// reader has them in its buffer, and they start the socket's frame stream.
template <class Next>
class PrefixedStream {
public:
    using executor_type = typename Next::executor_type;

    PrefixedStream(Next&& next, std::string prefix) : next_(std::move(next)), prefix_(std::move(prefix)) {}
    PrefixedStream(PrefixedStream&&) = default;

    executor_type get_executor() noexcept { return next_.get_executor(); }
    // Beast's get_lowest_layer() walks down through next_layer(), which is how the session code
    // reaches the TCP socket beneath this wrapper.
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    // While prefix bytes remain, a read is filled from them alone and leaves the stream below
    // untouched. It may come back short, as a read_some is allowed to: with a 10-byte prefix and a
    // 4-byte buffer the reads give 4, 4 and 2 bytes, and the next one goes to the socket.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& into) {
                if (prefix_.empty()) {
                    next_.async_read_some(into, std::move(handler));
                    return;
                }
                const std::size_t n = asio::buffer_copy(into, asio::buffer(prefix_));
                prefix_.erase(0, n);
                auto executor = get_executor();
                // Posted rather than called here, because an asynchronous operation must not run
                // its handler inside the call that starts it.
                asio::post(executor, beast::bind_front_handler(std::move(handler), error_code{}, n));
            },
            token, buffers);
    }

    // The prefix concerns reading only, so writes go straight to the stream below.
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

    // Beast finds teardown for a custom stream by argument-dependent lookup. The wrapper passes it
    // on, since the layer below knows how to end itself.
    friend void teardown(beast::role_type role, PrefixedStream& stream, error_code& ec) {
        using websocket::teardown;
        teardown(role, stream.next_, ec);
    }

    // The asynchronous operations of the websocket stream need this form; Beast refuses at compile
    // time a stream type it has no teardown for.
    template <class Handler>
    friend void async_teardown(beast::role_type role, PrefixedStream& stream, Handler&& handler) {
        using websocket::async_teardown;
        async_teardown(role, stream.next_, std::forward<Handler>(handler));
    }

private:
    // Held by value: the caller's stream is moved in, so the HTTP loop cannot go on using it
    // afterwards.
    Next next_;
    std::string prefix_;
};

// Goes through unsigned char because std::tolower is undefined for the negative values a plain
// char above 0x7f may have.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

// The -1 for anything but a hex digit is what makes percentDecode() leave a malformed escape as it
// stands.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Malformed escapes are kept as they are rather than rejected.
std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie inside the text: "%41" at the end still decodes, while "%4" is
        // copied as it is.
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // For "%2F" this is 2 * 16 + 15 = 47, a slash. Skipping two characters here and
                // one in the loop passes the whole escape.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        // A plus means a space in queries and forms but is an ordinary character in a path. An
        // encoded "%2B" took the branch above, so it stays a plus either way.
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

// Keeps order and duplicates. "a=1&&b&c=x=y" gives a with "1", b with an empty value and c with
// "x=y": empty items are skipped and only the first equals sign splits. Splitting comes before
// decoding, so an encoded "&" or "=" stays part of its value.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> items;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string_view::npos)
            items.emplace_back(percentDecode(item, true), std::string{});
        else
            items.emplace_back(percentDecode(item.substr(0, eq), true), percentDecode(item.substr(eq + 1), true));
    }
    return items;
}

// Gives at least one segment: "/" and the empty path both yield a single empty one. "/a/" yields
// "a" and an empty segment, so it does not match the exact pattern "/a".
std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> segments;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (true) {
        auto slash = path.find('/');
        segments.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

struct Pattern {
    std::string text;
    std::vector<std::string> segments;
    bool prefix = false;
    bool hasParams = false;

    static Pattern parse(std::string text) {
        Pattern p;
        p.text = text;
        std::string_view view = text;
        // With no segments to compare, this accepts every path at the lowest rank, 1000, and the
        // whole path ends up in rest.
        if (view == "*" || view == "/*") {
            p.prefix = true;
            return p;
        }
        if (view.size() >= 2 && view.substr(view.size() - 2) == "/*") {
            p.prefix = true;
            view.remove_suffix(2);
        }
        p.segments = splitPath(view);
        for (const auto& s : p.segments)
            if (!s.empty() && s.front() == ':') p.hasParams = true;
        return p;
    }

    // A rank when the path matches (higher is more specific), filling params and rest.
    std::optional<int> match(const std::vector<std::string>& path, std::map<std::string, std::string>* params,
                             std::string* rest) const {
        if (prefix ? path.size() < segments.size() : path.size() != segments.size()) return std::nullopt;
        std::map<std::string, std::string> found;
        int literals = 0;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const std::string& s = segments[i];
            if (!s.empty() && s.front() == ':') {
                // "/jobs/" splits into "jobs" and an empty segment, which ":id" refuses, so a
                // handler is not run with an empty id.
                if (path[i].empty()) return std::nullopt;
                found[s.substr(1)] = path[i];
            } else if (s != path[i]) {
                return std::nullopt;
            } else {
                ++literals;
            }
        }
        // The outputs are written only once the whole path has matched; a failed attempt leaves
        // the caller's values alone.
        if (params) *params = std::move(found);
        if (rest) {
            rest->clear();
            for (std::size_t i = segments.size(); prefix && i < path.size(); ++i) {
                if (i > segments.size()) rest->push_back('/');
                rest->append(path[i]);
            }
        }
        if (prefix) return 1000 + static_cast<int>(segments.size());
        if (hasParams) return 2000 + literals;
        return 3000;
    }
};

// A connection that fails must not take the server threads down with it.
void ignoreFailure(std::exception_ptr) {}

std::string_view toStd(beast::string_view text) { return {text.data(), text.size()}; }

// The star is a wildcard only on the route's side; a request whose method is literally "*" gets no
// special treatment.
bool methodMatches(const std::string& routeMethod, std::string_view method) {
    return routeMethod == "*" || equalsIgnoringCase(routeMethod, method);
}

std::string contentTypeFor(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> types = {
        {".json", "application/json"}, {".html", "text/html; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"}, {".css", "text/css"},
        {".js", "application/javascript"}, {".png", "image/png"},
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
        {".gif", "image/gif"}, {".svg", "image/svg+xml"}, {".mp4", "video/mp4"},
    };
    // Only the last extension counts and case is ignored: "photo.PNG" is found as ".png", while
    // "a.tar.gz" looks up ".gz" and falls back to octet-stream.
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace

void Headers::add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }

// Entries of this name in any letter case go first, so afterwards it occurs once, at the end.
// remove() has to read the name before add() takes it over.
void Headers::set(std::string name, std::string value) {
    remove(name);
    add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(items_, [&](const auto& item) { return equalsIgnoringCase(item.first, name); });
}

// When a header was sent more than once, the first in arrival order is returned; items() still has
// the others.
std::optional<std::string> Headers::get(std::string_view name) const {
    for (const auto& [key, value] : items_)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

// Unlike headers, query names are compared with case. The first of several equal names wins.
std::optional<std::string> Request::queryValue(std::string_view name) const {
    for (const auto& [key, value] : query)
        if (key == name) return value;
    return std::nullopt;
}

// An unknown name gives an empty string. A matched parameter is never empty, so for values filled
// by Pattern::match() the two cases stay distinct.
std::string Request::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string{} : it->second;
}

// The text is sent as given, so the caller has to supply valid JSON; error() builds its own with
// jsonQuote().
Response Response::json(int status, std::string jsonText) {
    return bytes(status, std::move(jsonText), "application/json");
}

Response Response::text(int status, std::string text, std::string contentType) {
    return bytes(status, std::move(text), std::move(contentType));
}

Response Response::bytes(int status, std::string data, std::string contentType) {
    Response r;
    r.status = status;
    r.headers.set("Content-Type", std::move(contentType));
    r.body = std::move(data);
    return r;
}

Response Response::error(int status, std::string_view message) {
    return json(status, "{\"error\":" + jsonQuote(message) + "}");
}

std::string jsonQuote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    return out;
}

Fault Fault::respond(int status, std::string body, std::string contentType) {
    Fault f;
    f.action = Action::Respond;
    f.status = status;
    f.body = std::move(body);
    f.contentType = std::move(contentType);
    return f;
}

// Sets only the delay and leaves the action at its default, so the request is held back and not
// replaced by a scripted answer.
Fault Fault::delayBy(std::chrono::milliseconds delay) {
    Fault f;
    f.delay = delay;
    return f;
}

// Shares the state behind the Hold, not the Hold itself, so the state lives on while a stored
// fault or a waiting request still refers to it.
Fault Fault::holdUntilReleased(const Hold& hold) {
    Fault f;
    f.held = hold.state;
    return f;
}

// Shared between the threads that release or watch a hold and the requests parked in
// waitForRelease(). Once released it stays so, and later requests pass without waiting. arrived
// counts requests that reached the hold, whether or not they had to wait.
struct Hold::State {
    mutable std::mutex mutex;
    mutable std::condition_variable arrivedChanged;
    bool released = false;
    std::size_t arrived = 0;
    std::uint64_t nextWaiter = 0;
    // Wakes the requests waiting now, by id.
    std::map<std::uint64_t, std::function<void()>> waiters;
};

Hold::Hold() : state(std::make_shared<State>()) {}

// The wake functions only post to a connection's strand, so calling them under the lock cannot
// come back into this mutex. Because the flag changes under the same lock, a request either sees
// it set or is already among the waiters woken here.
void Hold::release() const {
    std::lock_guard lock(state->mutex);
    state->released = true;
    for (auto& [id, wake] : state->waiters) wake();
    state->waiters.clear();
}

std::size_t Hold::arrived() const {
    std::lock_guard lock(state->mutex);
    return state->arrived;
}

// Returns at once when enough requests have already come, since the condition is checked before
// waiting. False means the timeout passed first.
bool Hold::waitArrived(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state->mutex);
    return state->arrivedChanged.wait_for(lock, timeout, [&] { return state->arrived >= count; });
}

Fault Fault::drop() {
    Fault f;
    f.action = Action::Drop;
    return f;
}

Fault Fault::closeWebSocket(std::uint16_t code, std::string reason) {
    Fault f;
    f.action = Action::CloseWebSocket;
    f.closeCode = code;
    f.closeReason = std::move(reason);
    return f;
}

Fault Fault::dropWebSocket() {
    Fault f;
    f.action = Action::DropWebSocket;
    return f;
}

// Stores just the size; the bytes are made while sending, so a huge number costs no memory here.
// When not announced, the client learns the end of the body from the connection closing.
Fault Fault::flood(std::uint64_t bytes, bool announced, std::string contentType) {
    Fault f;
    f.action = Action::Flood;
    f.status = 200;
    f.size = bytes;
    f.announced = announced;
    f.contentType = std::move(contentType);
    return f;
}

// The size counts bytes after unpacking. It goes unannounced because the packed length is not
// known before the data has been compressed.
Fault Fault::gzipBomb(std::uint64_t inflatedBytes, std::string contentType) {
    Fault f = flood(inflatedBytes, false, std::move(contentType));
    f.gzip = true;
    return f;
}

// The pause comes before each byte, so a 5-byte body at 100 ms takes about half a second. On an
// upgrade request the same body is sent as one WebSocket message instead.
Fault Fault::trickle(std::string body, std::chrono::milliseconds every, std::string contentType) {
    Fault f;
    f.action = Action::Trickle;
    f.status = 200;
    f.body = std::move(body);
    f.every = every;
    f.contentType = std::move(contentType);
    return f;
}

// ---------------------------------------------------------------------------
// WebSocket sessions

struct WebSocketSession::Impl {
    // One order for the writer coroutine. For Close, text is the reason and code goes with it; for
    // Drop neither is used.
    struct Outgoing {
        enum class Kind { Text, Close, Drop } kind;
        std::string text;
        std::uint16_t code = 1000;
    };

    Request request;
    std::string subprotocol;

    mutable std::mutex mutex;
    mutable std::condition_variable endedChanged;
    std::deque<Outgoing> outgoing;
    bool ending = false;  // close or drop requested
    // Set once, by end(). From then on enqueue() refuses items and new callbacks are not stored.
    bool ended = false;
    std::function<void()> wake;  // wakes the writer on the connection's strand
    // Both callbacks are taken out under the mutex and called without it, so they may use the
    // session themselves.
    std::function<void(const std::string&)> messageCallback;
    std::function<void(std::uint16_t, const std::string&)> closeCallback;

    // Wakes the writer under the lock: once end() has run, nothing reaches the
    // io_context, which the server may be destroying.
    bool enqueue(Outgoing item) {
        std::lock_guard lock(mutex);
        // A queued close or drop is the last item: later sends are refused, while text queued
        // before it still goes out first.
        if (ended || ending) return false;
        if (item.kind != Outgoing::Kind::Text) ending = true;
        outgoing.push_back(std::move(item));
        if (wake) wake();
        return true;
    }

    // An empty result tells the writer to sleep until it is woken.
    std::optional<Outgoing> next() {
        std::lock_guard lock(mutex);
        if (outgoing.empty()) return std::nullopt;
        Outgoing item = std::move(outgoing.front());
        outgoing.pop_front();
        return item;
    }

    void deliver(const std::string& text) {
        std::function<void(const std::string&)> callback;
        {
            std::lock_guard lock(mutex);
            // Copied, then called with the mutex free: the callback may call send() or close(), or
            // replace itself, and each of those takes this mutex.
            callback = messageCallback;
        }
        if (!callback) return;
        try {
            callback(text);
        } catch (...) {
            // 1011 is the protocol's code for an internal error, so the peer gets a proper close
            // and the exception does not reach the reader coroutine.
            enqueue({Outgoing::Kind::Close, "handler failed", 1011});
        }
    }

    // The connection is over; callbacks are released so handles that capture
    // the session do not keep each other alive.
    void end(std::optional<std::pair<std::uint16_t, std::string>> closeInfo) {
        // Declared outside the locked block so the callbacks are destroyed after the mutex is
        // free. Their captures may hold session handles, and whatever those destructors do must
        // not run under this lock.
        std::function<void(const std::string&)> message;
        std::function<void(std::uint16_t, const std::string&)> close;
        {
            std::lock_guard lock(mutex);
            // Both the reader and the server's stop() can get here; the first one decides and the
            // second does nothing.
            if (ended) return;
            ended = true;
            wake = nullptr;
            outgoing.clear();
            message = std::move(messageCallback);
            close = std::move(closeCallback);
            // A moved-from std::function is in an unspecified state, so both are emptied
            // explicitly.
            messageCallback = nullptr;
            closeCallback = nullptr;
        }
        // Waiters are let go before the close callback runs, so a true result from waitClosed()
        // does not mean that callback has finished.
        endedChanged.notify_all();
        // A stopping server passes no close information, and the callback is then skipped.
        if (close && closeInfo) close(closeInfo->first, closeInfo->second);
    }
};

WebSocketSession::WebSocketSession(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketSession::~WebSocketSession() = default;

const Request& WebSocketSession::request() const { return impl_->request; }
const std::string& WebSocketSession::subprotocol() const { return impl_->subprotocol; }

// Turns false as soon as a close or drop is requested, even while earlier text is still being
// written.
bool WebSocketSession::isOpen() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->ended && !impl_->ending;
}

// True means queued, not delivered: the connection may still fail before the writer gets to it.
bool WebSocketSession::send(std::string text) {
    return impl_->enqueue({Impl::Outgoing::Kind::Text, std::move(text)});
}

void WebSocketSession::close(std::uint16_t code, std::string reason) {
    impl_->enqueue({Impl::Outgoing::Kind::Close, std::move(reason), code});
}

// Goes through the same queue, so text sent earlier is written before the connection is cut.
void WebSocketSession::drop() { impl_->enqueue({Impl::Outgoing::Kind::Drop, {}}); }

// Messages that arrive while no callback is set are discarded. The reader starts only after the
// route handler returns, so a callback set in the handler misses nothing. After the end, storing
// one would only keep its captures alive.
void WebSocketSession::onMessage(std::function<void(const std::string&)> callback) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->ended) impl_->messageCallback = std::move(callback);
}

void WebSocketSession::onClose(std::function<void(std::uint16_t, const std::string&)> callback) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->ended) impl_->closeCallback = std::move(callback);
}

// Blocks the calling thread. Called from a message callback it would hold the strand on which the
// reader has to end the session, and so run into the timeout.
bool WebSocketSession::waitClosed(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->endedChanged.wait_for(lock, timeout, [&] { return impl_->ended; });
}

// ---------------------------------------------------------------------------
// The server

struct Server::Impl {
    struct HttpRoute {
        std::string method;
        Pattern pattern;
        Handler handler;
    };
    struct WsRoute {
        Pattern pattern;
        WebSocketHandler handler;
        std::vector<std::string> subprotocols;
    };
    struct FaultEntry {
        std::string method;
        Pattern pattern;
        Fault fault;
    };

    ServerOptions options;
    std::optional<SelfSignedCertificate> certificate;
    std::filesystem::path certificateFile;
    // Present only with TLS; serveConnection() chooses the transport by it.
    std::optional<asio::ssl::context> sslContext;

    mutable std::mutex routesMutex;
    std::vector<HttpRoute> routes;
    std::vector<WsRoute> wsRoutes;
    // Kept for the server's life: their routes refer to them.
    std::vector<std::shared_ptr<Service>> services;

    std::mutex faultsMutex;
    std::vector<FaultEntry> faults;

    mutable std::mutex logMutex;
    mutable std::condition_variable logChanged;
    // Summaries of the latest requests (bodies cut short), and how many came in all.
    std::deque<Request> log;
    // Goes on counting when old entries leave the log, so waitForRequests() can wait for more
    // requests than the log holds.
    std::size_t logged = 0;

    mutable std::mutex blobsMutex;
    // The data itself; blobsKept has only sizes and ages for the same paths. The two must change
    // together, under blobsMutex.
    std::map<std::string, Blob> blobs;
    Retention blobsKept{options.blobs};

    // Under blobsMutex.
    void storeBlob(const std::string& path, Blob blob) {
        // Read before the blob is moved away on the next line.
        auto size = blob.data.size();
        blobs[path] = std::move(blob);
        // The list does not contain the path just stored, so a single blob above the byte limit
        // stays until another one is added.
        for (const auto& gone : blobsKept.add(path, size)) blobs.erase(gone);
    }

    std::mutex sessionsMutex;
    // Weak, so the list does not keep finished sessions alive; expired entries are swept out when
    // the next socket opens.
    std::vector<std::weak_ptr<WebSocketSession::Impl>> sessions;

    std::atomic<std::uint64_t> connectionCounter{0};
    // Connections being served; at the maximum, accepting waits for one to end.
    std::atomic<std::size_t> openConnections{0};
    // Atomic because connection destructors read it without holding stopMutex.
    std::atomic<bool> stopping{false};
    std::uint16_t port = 0;
    std::mutex stopMutex;
    bool stopped = false;

    // Destroyed in stop(), before the state the connections refer to.
    std::optional<asio::io_context> io;
    std::optional<tcp::acceptor> acceptor;
    // The accept loop runs on this strand; slotFreed wakes it when a connection ends.
    std::optional<asio::strand<asio::io_context::executor_type>> acceptStrand;
    std::optional<asio::steady_timer> slotFreed;
    std::vector<std::thread> threads;

    explicit Impl(ServerOptions opts) : options(std::move(opts)) {}

    // Listening is set up completely before a thread starts, so a failure is thrown with nothing
    // running and the port is known by the time the constructor returns.
    void start() {
        if (options.tls) setUpTls();
        io.emplace(static_cast<int>(std::max<std::size_t>(1, options.threads)));
        acceptor.emplace(*io);
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
        error_code ec;
        acceptor->open(endpoint.protocol(), ec);
        if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
        // The constructor throws from here, so the destructor will not run and the certificate
        // file has to be removed now. The acceptor goes before the io_context it is bound to.
        if (ec) {
            acceptor.reset();
            io.reset();
            removeCertificateFile();
            throw std::runtime_error("devserver: cannot listen on 127.0.0.1:" + std::to_string(options.port) +
                                     ": " + ec.message());
        }
        // With port 0 the system picks a free port, so the real number is read back from the
        // socket.
        port = acceptor->local_endpoint().port();
        acceptStrand.emplace(io->get_executor());
        // Built on the accept strand, since the loop waits on this timer while ending connections
        // cancel it, and a timer may not be used from two threads at once.
        slotFreed.emplace(*acceptStrand);
        // Spawned ahead of the threads: io_context::run() returns at once when there is nothing to
        // do, and this loop is the work that keeps the threads inside it.
        asio::co_spawn(*acceptStrand, acceptLoop(), ignoreFailure);
        for (std::size_t i = 0; i < std::max<std::size_t>(1, options.threads); ++i)
            threads.emplace_back([this] { io->run(); });
    }

    void setUpTls() {
        certificate = makeSelfSignedCertificate();
        sslContext.emplace(asio::ssl::context::tls_server);
        // With the older versions switched off, TLS 1.2 is the lowest a client can negotiate.
        sslContext->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                                asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                                asio::ssl::context::no_tlsv1_1);
        sslContext->use_certificate_chain(asio::buffer(certificate->certificatePem));
        sslContext->use_private_key(asio::buffer(certificate->privateKeyPem), asio::ssl::context::pem);

        std::string templ = (std::filesystem::temp_directory_path() / "devserver-cert-XXXXXX.pem").string();
        // The 4 is the length of ".pem", which mkstemps leaves alone while it replaces the six X's
        // before it. The name is edited in place and the file created at once, so two servers do
        // not share a path.
        int fd = mkstemps(templ.data(), 4);
        if (fd < 0) throw std::runtime_error("devserver: cannot write the certificate file");
        ::close(fd);
        certificateFile = templ;
        // Only the certificate is written to disk, for clients that want a CA file; the private
        // key stays in memory.
        std::ofstream out(certificateFile, std::ios::binary | std::ios::trunc);
        out << certificate->certificatePem;
        // Flushing here turns a failed write, such as a full disk, into an exception instead of
        // leaving a cut-off file unnoticed.
        if (!out.flush()) throw std::runtime_error("devserver: cannot write the certificate file");
    }

    // A failed removal is ignored. Clearing the path makes a second call do nothing, which matters
    // because both start() and stop() can get here.
    void removeCertificateFile() {
        if (certificateFile.empty()) return;
        std::error_code ec;
        std::filesystem::remove(certificateFile, ec);
        certificateFile.clear();
    }

    // The first call does the work; a later or concurrent one waits for the mutex and then finds
    // it done. It has to run on a thread outside the pool, because it joins the pool's threads.
    void stop() {
        std::lock_guard stopLock(stopMutex);
        if (stopped) return;
        stopped = true;
        // Must be set before the io_context is destroyed below: that destroys suspended
        // connections, and their slots would otherwise post to an accept strand that is already
        // gone.
        stopping = true;
        // Lets each thread return after its current handler. Suspended coroutines are not resumed;
        // they stay frozen until the io_context is destroyed.
        if (io) io->stop();
        for (auto& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
        // Sessions held by tests must no longer reach the io_context.
        std::vector<std::shared_ptr<WebSocketSession::Impl>> open;
        {
            std::lock_guard lock(sessionsMutex);
            for (auto& weak : sessions)
                if (auto s = weak.lock()) open.push_back(std::move(s));
            sessions.clear();
        }
        // Done without sessionsMutex, since end() destroys callbacks and their captures. The peer
        // closed nothing, so no close information is passed.
        for (auto& s : open) s->end(std::nullopt);
        // Every object bound to the io_context goes before it: a strand's
        // destructor unlinks itself from a service the io_context owns.
        acceptor.reset();
        slotFreed.reset();
        acceptStrand.reset();
        io.reset();  // destroys the suspended connections and their sockets
        removeCertificateFile();
    }

    // --- registry -------------------------------------------------------

    void addRoute(std::string method, std::string pattern, Handler handler) {
        std::lock_guard lock(routesMutex);
        routes.push_back({std::move(method), Pattern::parse(std::move(pattern)), std::move(handler)});
    }

    // The first entry that matches, in the order added, is used; ranks play no part here as they
    // do for routes.
    std::optional<Fault> takeFault(std::string_view method, const std::vector<std::string>& path) {
        std::lock_guard lock(faultsMutex);
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (!methodMatches(it->method, method) || !it->pattern.match(path, nullptr, nullptr)) continue;
            // Copied before the entry may be erased, which would leave a reference dangling.
            Fault fault = it->fault;
            // A positive count runs down: with 2, the first match leaves 1 and the second reaches
            // 0 and removes the entry. A count that is not above zero is left alone, so the entry
            // stays until clearFaults().
            if (it->fault.remaining > 0 && --it->fault.remaining == 0) faults.erase(it);
            return fault;
        }
        return std::nullopt;
    }

    void record(Request& request) {
        // The body is moved aside while the request is copied, so a large upload is not duplicated
        // only to be cut. With a log limit of 100 and a body of 5000 bytes, the summary keeps 100
        // bytes and a bodySize of 5000.
        std::string body = std::move(request.body);
        Request summary = request;
        request.body = std::move(body);
        summary.bodySize = request.body.size();
        summary.body = request.body.substr(0, options.requestLogBodyBytes);
        {
            std::lock_guard lock(logMutex);
            log.push_back(std::move(summary));
            while (log.size() > std::max<std::size_t>(1, options.requestLogEntries)) log.pop_front();
            ++logged;
        }
        logChanged.notify_all();
    }

    Response dispatch(Request& request, const std::vector<std::string>& path) {
        Handler handler;
        bool otherMethod = false;
        {
            std::lock_guard lock(routesMutex);
            // Below any rank, so the first match is taken. The strict comparison further down
            // keeps the earlier route when two rank the same.
            int best = -1;
            for (const auto& route : routes) {
                std::map<std::string, std::string> params;
                std::string rest;
                auto rank = route.pattern.match(path, &params, &rest);
                if (!rank) continue;
                // The path is checked before the method, so a known path asked with the wrong
                // method can answer 405 instead of 404.
                if (!methodMatches(route.method, request.method)) {
                    otherMethod = true;
                    continue;
                }
                if (*rank > best) {
                    best = *rank;
                    // The handler is copied so it can run after the lock is released; it may then
                    // take its time or add routes itself.
                    handler = route.handler;
                    request.params = std::move(params);
                    request.rest = std::move(rest);
                }
            }
        }
        if (!handler) {
            return otherMethod ? Response::error(405, "method not allowed") : Response::error(404, "not found");
        }
        // A library's message says nothing useful to a client and tells it about the
        // server's insides: it goes to the server's log, the client gets a plain answer.
        try {
            // Runs synchronously on the connection's strand, so a slow handler occupies one io
            // thread until it returns.
            return handler(request);
        } catch (const std::exception& e) {
            std::cerr << "devserver: " << request.method << " " << request.path << " failed: " << e.what() << "\n";
        } catch (...) {
            std::cerr << "devserver: " << request.method << " " << request.path << " failed\n";
        }
        return Response::error(500, "The server could not handle this request.");
    }

    // Ranks paths as dispatch() does, without a method check. A copy is returned because the
    // vector may be reallocated by a new route once the lock is gone.
    std::optional<WsRoute> findWebSocketRoute(Request& request, const std::vector<std::string>& path) {
        std::lock_guard lock(routesMutex);
        std::optional<WsRoute> found;
        int best = -1;
        for (const auto& route : wsRoutes) {
            std::map<std::string, std::string> params;
            std::string rest;
            auto rank = route.pattern.match(path, &params, &rest);
            if (rank && *rank > best) {
                best = *rank;
                found = route;
                request.params = std::move(params);
                request.rest = std::move(rest);
            }
        }
        return found;
    }

    // --- connections ----------------------------------------------------

    awaitable<void> acceptLoop() {
        // At least one, as a limit of zero would keep the loop waiting for good.
        const std::size_t most = std::max<std::size_t>(1, options.maxConnections);
        for (;;) {
            error_code ec;
            // Further clients wait in the listen queue until a connection ends.
            while (openConnections.load() >= most) {
                // A connection that ends cancels this timer, so the wait is usually cut short. The
                // timeout is the fallback for a cancel that came while nothing was waiting, and
                // the count is checked again either way.
                slotFreed->expires_after(kAcceptBackoff);
                co_await slotFreed->async_wait(asio::redirect_error(use_awaitable, ec));
                if (!acceptor->is_open()) co_return;
            }
            // Each connection gets its own strand, so its coroutines never run at the same time
            // even though several threads serve the io_context.
            tcp::socket socket(asio::make_strand(*io));
            co_await acceptor->async_accept(socket, asio::redirect_error(use_awaitable, ec));
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
                if (isExhaustion(ec)) {
                    slotFreed->expires_after(kAcceptBackoff);
                    co_await slotFreed->async_wait(asio::redirect_error(use_awaitable, ec));
                }
                // Other errors, such as a client that hung up before it was accepted, concern that
                // one client only.
                continue;
            }
            std::uint64_t id = ++connectionCounter;
            // Counted here and not in the new coroutine, which may not have run yet when the loop
            // next compares the count with the limit. ConnectionSlot only takes it back.
            ++openConnections;
            auto executor = socket.get_executor();
            asio::co_spawn(executor, serveConnection(std::move(socket), id), ignoreFailure);
        }
    }

    // Held for a connection's life.
    struct ConnectionSlot {
        Impl* server;
        explicit ConnectionSlot(Impl* s) : server(s) {}
        ConnectionSlot(const ConnectionSlot&) = delete;
        // Runs however the connection ends, including when a suspended coroutine is destroyed. The
        // cancel is posted because the timer belongs to the accept strand and this runs on another
        // one.
        ~ConnectionSlot() {
            --server->openConnections;
            if (!server->stopping)
                asio::post(*server->acceptStrand, [s = server] {
                    if (s->slotFreed) s->slotFreed->cancel();
                });
        }
    };

    awaitable<void> serveConnection(tcp::socket socket, std::uint64_t id) {
        // Declared first so that it is destroyed last, after the stream declared below it.
        ConnectionSlot slot(this);
        if (sslContext) {
            beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *sslContext);
            // A client that connects and then stays silent would otherwise occupy a slot without
            // limit during the handshake.
            beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
            error_code ec;
            co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
            if (ec) co_return;
            co_await httpLoop(stream, id);
        } else {
            beast::tcp_stream stream(std::move(socket));
            co_await httpLoop(stream, id);
        }
    }

    // Beast's HTTP errors share one category, so comparing with a known member recognises them. A
    // client that closed between requests or in the middle of one gets no answer, and neither do
    // timeouts and socket errors, which have other categories.
    static bool isParseError(const error_code& ec) {
        return ec.category() == http::make_error_code(http::error::bad_method).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message;
    }

    template <class Stream>
    awaitable<void> writeResponse(Stream& stream, const Response& response, unsigned version, bool keepAlive,
                                  error_code& ec) {
        http::response<http::string_body> res;
        res.version(version);
        // A status outside 100 to 999 is sent as 500; Beast's result() throws when given more than
        // three digits.
        bool valid = response.status >= 100 && response.status <= 999;
        res.result(static_cast<unsigned>(valid ? response.status : 500));
        // insert() keeps repeated names as separate fields, where set() would leave only the last,
        // for example of several Set-Cookie headers.
        for (const auto& [name, value] : response.headers.items()) res.insert(name, value);
        // These statuses carry no body; sending one would corrupt the connection.
        unsigned status = res.result_int();
        if (status >= 200 && status != 204 && status != 304) res.body() = response.body;
        res.keep_alive(keepAlive);
        // Computes the length header from the body, so it has to follow the assignment above.
        res.prepare_payload();
        co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
    }

    // Runs on the connection's strand, so a release posted there finds the
    // timer already waiting. A server that stops meanwhile drops the wait.
    static awaitable<void> waitForRelease(std::shared_ptr<Hold::State> hold) {
        // Set to a time that never comes: only a cancel ends the wait. It is shared so that the
        // wake function can hold it weakly and do nothing once this request is gone.
        auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                          asio::steady_timer::time_point::max());
        std::uint64_t id = 0;
        {
            std::lock_guard lock(hold->mutex);
            // Counted even when the hold is already released, so waitArrived() sees such requests
            // too.
            ++hold->arrived;
            if (!hold->released) {
                // Ids start at 1, which leaves 0 to mean that no wait is needed.
                id = ++hold->nextWaiter;
                std::weak_ptr<asio::steady_timer> weak = timer;
                hold->waiters[id] = [executor = timer->get_executor(), weak] {
                    asio::post(executor, [weak] {
                        if (auto t = weak.lock()) t->cancel();
                    });
                };
            }
        }
        hold->arrivedChanged.notify_all();
        if (id == 0) co_return;
        // Takes the waiter out again however the coroutine ends, also when it is destroyed while
        // suspended. After a release the map is already empty and the erase finds nothing.
        struct Leave {
            std::shared_ptr<Hold::State> hold;
            std::uint64_t id;
            ~Leave() {
                std::lock_guard lock(hold->mutex);
                hold->waiters.erase(id);
            }
        } leave{hold, id};
        error_code ec;
        co_await timer->async_wait(asio::redirect_error(use_awaitable, ec));
    }

    // The head at once, then the body a byte at a time; ends the connection.
    template <class Stream>
    awaitable<void> trickle(Stream& stream, const Fault& fault) {
        std::string head = "HTTP/1.1 " + std::to_string(fault.status) + " Trickle\r\nContent-Type: " +
                           fault.contentType + "\r\nContent-Length: " + std::to_string(fault.body.size()) +
                           "\r\nConnection: close\r\n\r\n";
        auto& tcpStream = beast::get_lowest_layer(stream);
        // The pauses can add up to more than the idle timeout, whose deadline is still set on the
        // stream and would cut the body short.
        tcpStream.expires_never();
        error_code ec;
        co_await asio::async_write(stream, asio::buffer(head), asio::redirect_error(use_awaitable, ec));
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (std::size_t i = 0; !ec && i < fault.body.size(); ++i) {
            timer.expires_after(fault.every);
            co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
            if (!ec)
                co_await asio::async_write(stream, asio::buffer(&fault.body[i], 1),
                                           asio::redirect_error(use_awaitable, ec));
        }
        tcpStream.socket().close(ec);
    }

    // The head, then zeros (or their gzip stream) a chunk at a time, made as
    // they go; ends the connection.
    template <class Stream>
    awaitable<void> flood(Stream& stream, const Fault& fault) {
        std::string head = "HTTP/1.1 200 Flood\r\nContent-Type: " + fault.contentType + "\r\n";
        if (fault.gzip) head += "Content-Encoding: gzip\r\n";
        if (fault.announced) head += "Content-Length: " + std::to_string(fault.size) + "\r\n";
        head += "Connection: close\r\n\r\n";
        auto& tcpStream = beast::get_lowest_layer(stream);
        tcpStream.expires_never();
        error_code ec;
        co_await asio::async_write(stream, asio::buffer(head), asio::redirect_error(use_awaitable, ec));
        // One block of zeros is sent again and again, so memory stays the same whatever the size
        // asked for.
        const std::vector<unsigned char> zeros(256 * 1024, 0);
        std::vector<unsigned char> packed(64 * 1024);
        // Ended however the coroutine ends: a server stopped mid-flood destroys it at a suspension.
        struct Deflater {
            z_stream z{};
            bool open = false;
            ~Deflater() {
                if (open) deflateEnd(&z);
            }
        } deflater;
        z_stream& z = deflater.z;
        // Window bits of 15 give the full 32 KiB window, and adding 16 makes zlib write a gzip
        // header and trailer instead of its own.
        if (fault.gzip)
            deflater.open = deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) == Z_OK;
        std::uint64_t left = fault.size;
        while (!ec && left > 0) {
            // A size of 600000 goes out as chunks of 262144, 262144 and 75712.
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            // Lowered before compressing, so that left == 0 marks the final chunk and the deflate
            // call below finishes the stream.
            left -= n;
            if (!fault.gzip) {
                co_await asio::async_write(stream, asio::buffer(zeros.data(), n), asio::redirect_error(use_awaitable, ec));
                continue;
            }
            z.next_in = const_cast<unsigned char*>(zeros.data());
            z.avail_in = static_cast<uInt>(n);
            // Goes round again while input remains, or when the output buffer was filled to the
            // end, since more may then be pending. An empty output is normal: deflate can hold
            // back what it has taken in.
            do {
                z.next_out = packed.data();
                z.avail_out = static_cast<uInt>(packed.size());
                deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
                std::size_t out = packed.size() - z.avail_out;
                if (out > 0)
                    co_await asio::async_write(stream, asio::buffer(packed.data(), out),
                                               asio::redirect_error(use_awaitable, ec));
            } while (!ec && (z.avail_in > 0 || z.avail_out == 0));
        }
        tcpStream.socket().close(ec);
    }

    // After refusing a request whose body may still be arriving, reads a little
    // of it first so the client sees the answer instead of a reset.
    template <class Stream>
    awaitable<void> lingerClose(Stream& stream) {
        auto& tcpStream = beast::get_lowest_layer(stream);
        error_code ec;
        // Only the plain connection is drained; over TLS the socket is closed straight away.
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            // Ending the sending side first tells the client that the answer is complete while its
            // upload can still be read.
            tcpStream.socket().shutdown(tcp::socket::shutdown_send, ec);
            tcpStream.expires_after(std::chrono::seconds(1));
            std::vector<char> sink(64 * 1024);
            std::size_t drained = 0;
            // Stops at 4 MiB, at the client's end of stream or after the one second set above.
            // That second covers the whole drain, not each read.
            while (!ec && drained < 4 * 1024 * 1024) {
                std::size_t n =
                    co_await tcpStream.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
                drained += n;
            }
        }
        tcpStream.socket().close(ec);
    }

    template <class Stream>
    awaitable<void> httpLoop(Stream& stream, std::uint64_t connection) {
        // Lives across requests because a read may take in more than one message. The surplus is
        // the start of the next request, or of the socket's frames after an upgrade.
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            // The limit is 32 bits wide, so the value is clamped first: a plain cast would turn
            // 4294967297 into 1.
            parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options.maxHeaderBytes, UINT32_MAX)));
            parser.body_limit(options.maxBodyBytes);
            // Set anew for each request, it covers both the idle wait between requests on a kept
            // connection and the arrival of the request itself.
            beast::get_lowest_layer(stream).expires_after(options.idleTimeout);

            error_code ec;
            co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
            if (!ec && !parser.is_done()) {
                // Such a client waits for this interim answer before sending its body, which is
                // why the header is read on its own first.
                if (equalsIgnoringCase(toStd(parser.get()[http::field::expect]), "100-continue")) {
                    http::response<http::empty_body> proceed{http::status::continue_, parser.get().version()};
                    co_await http::async_write(stream, proceed, asio::redirect_error(use_awaitable, ec));
                }
                if (!ec)
                    co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
            }
            if (ec) {
                if (isParseError(ec)) {
                    Response refusal = ec == http::error::body_limit     ? Response::error(413, "body too large")
                                       : ec == http::error::header_limit ? Response::error(431, "header too large")
                                                                         : Response::error(400, "bad request");
                    error_code writeError;
                    // The 11 stands for HTTP/1.1; the client's own version may not have been
                    // readable.
                    co_await writeResponse(stream, refusal, 11, false, writeError);
                    co_await lingerClose(stream);
                }
                co_return;
            }

            http::request<http::string_body> message = parser.release();
            Request request = makeRequest(message, connection);
            // The path is already decoded, so an encoded slash separates segments as well:
            // "/a%2Fb" gives "a" and "b".
            std::vector<std::string> path = splitPath(request.path);
            // Before the faults, so requests that are then held or dropped still count for
            // waitForRequests().
            record(request);

            std::optional<Fault> fault = takeFault(request.method, path);
            // These act once the handshake is done, so they are kept for runWebSocket(). A trickle
            // belongs here only when the request asks for an upgrade; otherwise it becomes an HTTP
            // body.
            bool webSocketFault = fault && (fault->action == Fault::Action::CloseWebSocket ||
                                            fault->action == Fault::Action::DropWebSocket ||
                                            (fault->action == Fault::Action::Trickle && websocket::is_upgrade(message)));
            // The hold can last longer than the idle timeout, so the deadline is renewed before
            // anything is written.
            if (fault && fault->held) {
                co_await waitForRelease(fault->held);
                beast::get_lowest_layer(stream).expires_after(options.idleTimeout);
            }
            // For a scripted close or drop the delay counts from the open socket instead, and
            // scriptedEnd() waits it out.
            if (fault && !webSocketFault && fault->delay.count() > 0) {
                asio::steady_timer timer(co_await asio::this_coro::executor);
                timer.expires_after(fault->delay);
                co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
            }
            if (fault && fault->action == Fault::Action::Drop) {
                beast::get_lowest_layer(stream).socket().close(ec);
                co_return;
            }

            bool keepAlive = message.keep_alive();
            if (fault && fault->action == Fault::Action::Trickle && !webSocketFault) {
                co_await trickle(stream, *fault);  // a reference to a local (see runWebSocket below)
                co_return;
            }
            if (fault && fault->action == Fault::Action::Flood) {
                co_await flood(stream, *fault);
                co_return;
            }
            // Checked ahead of the upgrade, so a scripted answer can also refuse a WebSocket
            // handshake with a chosen status.
            if (fault && fault->action == Fault::Action::Respond) {
                Response r = Response::bytes(fault->status, fault->body, fault->contentType);
                co_await writeResponse(stream, r, message.version(), keepAlive, ec);
            } else if (websocket::is_upgrade(message)) {
                auto route = findWebSocketRoute(request, path);
                // Arguments are locals: g++ 12 may destroy temporaries in a co_await expression twice.
                if (route) {
                    // The websocket stream keeps its own timeouts, and the TCP stream's deadline
                    // would otherwise go on running beside them.
                    beast::get_lowest_layer(stream).expires_never();
                    std::optional<Fault> scripted;
                    // Other faults, such as a plain delay, have had their effect by now and must
                    // not end the session.
                    if (webSocketFault) scripted = std::move(fault);
                    PrefixedStream<Stream> upgraded(std::move(stream), beast::buffers_to_string(buffer.data()));
                    co_await runWebSocket(std::move(upgraded), std::move(message), std::move(request), std::move(*route),
                                          std::move(scripted));
                    // The stream was moved into the session, so the loop has nothing left to read
                    // from.
                    co_return;
                }
                Response missing = Response::error(404, "not found");
                co_await writeResponse(stream, missing, message.version(), keepAlive, ec);
            } else {
                Response response = dispatch(request, path);
                co_await writeResponse(stream, response, message.version(), keepAlive, ec);
            }
            if (ec) co_return;
            if (!keepAlive) {
                // Ends the sending side only, so the client sees the end of the stream after the
                // last bytes of the answer.
                beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
                co_return;
            }
        }
    }

    Request makeRequest(const http::request<http::string_body>& message, std::uint64_t connection) const {
        Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        std::string_view target = request.target;
        auto question = target.find('?');
        // "/a+b%20c?x=1+2" gives the path "/a+b c" and x with "1 2": the plus is a space only
        // after the question mark. Without a question mark the whole target is the path.
        request.path = percentDecode(target.substr(0, question), false);
        if (question != std::string_view::npos) request.query = parseQuery(target.substr(question + 1));
        // Repeated header fields are added one by one, so order and duplicates survive.
        for (const auto& field : message)
            request.headers.add(std::string(field.name_string()), std::string(field.value()));
        request.body = message.body();
        request.tls = options.tls;
        request.connection = connection;
        return request;
    }

    template <class Stream>
    struct WsConnection {
        // Shared by the reader and the writer coroutine, which both run on the connection's
        // strand; that is why neither the timer nor the flag needs a lock.
        websocket::stream<Stream> ws;
        // Serves as a wake-up signal, not a clock: the writer waits on it with no expiry, and a
        // cancel means there is something to look at.
        asio::steady_timer signal;
        bool finished = false;

        WsConnection(websocket::stream<Stream>&& s, asio::any_io_executor executor)
            : ws(std::move(s)), signal(executor) {}
    };

    // The client's order decides: an offer of "b, a" against supported a and b gives "b". Names
    // are compared with case. An empty result means no common protocol, and the response then
    // carries no such header.
    static std::string chooseSubprotocol(std::string_view offered, const std::vector<std::string>& supported) {
        while (!offered.empty()) {
            auto comma = offered.find(',');
            std::string_view item = offered.substr(0, comma);
            offered = comma == std::string_view::npos ? std::string_view{} : offered.substr(comma + 1);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
            for (const auto& s : supported)
                if (s == item) return s;
        }
        return {};
    }

    // The arguments are taken by value because the coroutine outlives the expression that starts
    // it and keeps them in its own frame for the whole session.
    template <class Stream>
    awaitable<void> runWebSocket(Stream stream, http::request<http::string_body> message, Request request,
                                 WsRoute route, std::optional<Fault> fault) {
        auto executor = co_await asio::this_coro::executor;
        websocket::stream<Stream> ws(std::move(stream));
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A message above this size makes the read fail, which ends the session.
        ws.read_message_max(options.maxBodyBytes);
        std::string subprotocol = chooseSubprotocol(toStd(message[http::field::sec_websocket_protocol]), route.subprotocols);
        // Has to be installed before the accept below, which sends the response it changes.
        ws.set_option(websocket::stream_base::decorator([subprotocol](websocket::response_type& res) {
            if (!subprotocol.empty()) res.set(http::field::sec_websocket_protocol, subprotocol);
        }));
        error_code ec;
        // The upgrade request was already read by the HTTP loop, so it is passed in rather than
        // read from the stream again.
        co_await ws.async_accept(message, asio::redirect_error(use_awaitable, ec));
        if (ec) co_return;
        // A close handshake on loopback takes milliseconds; a peer that sent a bad
        // frame and stopped reading must not hold the connection for half a minute.
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.handshake_timeout = kCloseHandshakeTimeout;
        ws.set_option(timeouts);

        auto connection = std::make_shared<WsConnection<Stream>>(std::move(ws), executor);
        auto state = std::make_shared<WebSocketSession::Impl>();
        state->request = std::move(request);
        state->subprotocol = subprotocol;
        std::weak_ptr<WsConnection<Stream>> weak = connection;
        // Holds the connection weakly, so a session handle kept elsewhere does not keep the socket
        // open. The cancel runs on the strand and cannot be lost: the writer goes from finding the
        // queue empty to waiting without a break, so it either sees the new item or is already
        // waiting.
        state->wake = [weak, executor] {
            asio::post(executor, [weak] {
                if (auto c = weak.lock()) c->signal.cancel();
            });
        };
        {
            std::lock_guard lock(sessionsMutex);
            std::erase_if(sessions, [](const auto& w) { return w.expired(); });
            sessions.push_back(state);
        }
        auto session = std::make_shared<WebSocketSession>(state);
        try {
            // Runs before the reader and writer start: callbacks set here receive the first
            // message, and text sent here waits in the queue.
            route.handler(session);
        } catch (...) {
            session->close(1011, "handler failed");
        }
        if (fault && fault->action == Fault::Action::Trickle)
            co_await trickleMessage(connection->ws, *fault);
        else if (fault)
            asio::co_spawn(executor, scriptedEnd(session, *fault), ignoreFailure);
        // The reader is spawned beside this coroutine while the writer runs inside it, so the
        // connection's slot stays taken until the writer is done.
        asio::co_spawn(executor, wsReader(connection, state), ignoreFailure);
        co_await wsWriter(connection, state);
    }

    // One text message, a byte to a frame, before anything else is sent or read.
    template <class WS>
    static awaitable<void> trickleMessage(WS& ws, const Fault& fault) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        error_code ec;
        ws.text(true);
        // Only the last byte carries the final flag, so "abc" is three frames that the peer joins
        // into one message. An empty body sends nothing.
        for (std::size_t i = 0; !ec && i < fault.body.size(); ++i) {
            timer.expires_after(fault.every);
            co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
            if (!ec)
                co_await ws.async_write_some(i + 1 == fault.body.size(), asio::buffer(&fault.body[i], 1),
                                             asio::redirect_error(use_awaitable, ec));
        }
    }

    // Ends the session through the same queue as a handler would, so text queued earlier goes
    // first. If the session is already over, the request is refused and nothing happens.
    static awaitable<void> scriptedEnd(std::shared_ptr<WebSocketSession> session, Fault fault) {
        if (fault.delay.count() > 0) {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            timer.expires_after(fault.delay);
            error_code ec;
            co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
        }
        if (fault.action == Fault::Action::CloseWebSocket)
            session->close(fault.closeCode, fault.closeReason);
        else
            session->drop();
    }

    // Besides messages, the pending read also answers pings and the peer's close frame, which is
    // why one is started again after each message.
    template <class Stream>
    static awaitable<void> wsReader(std::shared_ptr<WsConnection<Stream>> c,
                                    std::shared_ptr<WebSocketSession::Impl> state) {
        error_code ec;
        for (;;) {
            beast::flat_buffer buffer;
            co_await c->ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
            if (ec) break;
            state->deliver(beast::buffers_to_string(buffer.data()));
        }
        // 1006 is the protocol's code for a connection lost without a close frame; it is reported
        // locally and not sent. It stays unless the error says that a close handshake took place,
        // when the peer's own code and reason replace it.
        std::pair<std::uint16_t, std::string> info{1006, {}};
        if (ec == websocket::error::closed)
            info = {static_cast<std::uint16_t>(c->ws.reason().code), std::string(c->ws.reason().reason.data(), c->ws.reason().reason.size())};
        // Set before the cancel, so the woken writer finds it and returns instead of sleeping
        // again.
        c->finished = true;
        c->signal.cancel();
        state->end(info);
    }

    // The only coroutine that writes once the session runs, which keeps to Beast's rule of one
    // write at a time. Handlers on other threads reach the socket only through the queue.
    template <class Stream>
    static awaitable<void> wsWriter(std::shared_ptr<WsConnection<Stream>> c,
                                    std::shared_ptr<WebSocketSession::Impl> state) {
        using Kind = WebSocketSession::Impl::Outgoing::Kind;
        error_code ec;
        for (;;) {
            auto item = state->next();
            if (!item) {
                // Looked at only when the queue is empty. A finished connection gets no further
                // wake-ups, so waiting again would not end.
                if (c->finished) co_return;
                c->signal.expires_at(asio::steady_timer::time_point::max());
                co_await c->signal.async_wait(asio::redirect_error(use_awaitable, ec));
                continue;
            }
            if (item->kind == Kind::Text) {
                c->ws.text(true);
                // The buffer refers to the text inside item, which lives in this coroutine until
                // the write is over.
                co_await c->ws.async_write(asio::buffer(item->text), asio::redirect_error(use_awaitable, ec));
                if (ec) co_return;
            } else if (item->kind == Kind::Close) {
                // The stream's own close timeout, when it falls while the close
                // waits for the peer to hang up, is left over for the read
                // waiting beside it, which Beast does not expect (it asserts);
                // a timer of ours cuts the connection instead.
                c->ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                                 websocket::stream_base::none(), false});
                asio::steady_timer deadline(co_await asio::this_coro::executor);
                deadline.expires_after(kCloseHandshakeTimeout);
                // Capturing c keeps the stream alive until the timer has fired or been cancelled;
                // a cancel arrives as an error and leaves the socket alone.
                deadline.async_wait([c](error_code waited) {
                    if (waited) return;
                    error_code ignored;
                    beast::get_lowest_layer(c->ws).socket().close(ignored);
                });
                websocket::close_reason reason(static_cast<websocket::close_code>(item->code), item->text);
                // Sends the close frame and waits for the peer's. When the deadline closes the
                // socket first, this wait ends with an error, which needs no handling because the
                // session is over either way.
                co_await c->ws.async_close(reason, asio::redirect_error(use_awaitable, ec));
                deadline.cancel();
                co_return;
            } else {
                // No close frame is sent, so the peer sees the connection simply end, and the
                // waiting reader here fails and reports 1006.
                beast::get_lowest_layer(c->ws).socket().shutdown(tcp::socket::shutdown_both, ec);
                beast::get_lowest_layer(c->ws).socket().close(ec);
                co_return;
            }
        }
    }
};

// ---------------------------------------------------------------------------

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) { impl_->start(); }

// The threads have to be joined while the state they use still exists, so this comes before impl_
// is destroyed.
Server::~Server() { impl_->stop(); }

void Server::stop() { impl_->stop(); }

std::uint16_t Server::port() const { return impl_->port; }
bool Server::tls() const { return impl_->options.tls; }

// The path is appended as it is and so needs its leading slash.
std::string Server::url(std::string_view path) const {
    return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::string Server::wsUrl(std::string_view path) const {
    return std::string(tls() ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::string Server::certificatePem() const {
    return impl_->certificate ? impl_->certificate->certificatePem : std::string{};
}

// Empty without TLS, and again after stop(), which deletes the file.
std::filesystem::path Server::certificatePath() const { return impl_->certificateFile; }

void Server::route(std::string method, std::string pattern, Handler handler) {
    impl_->addRoute(std::move(method), std::move(pattern), std::move(handler));
}

void Server::websocket(std::string pattern, WebSocketHandler handler, std::vector<std::string> subprotocols) {
    std::lock_guard lock(impl_->routesMutex);
    impl_->wsRoutes.push_back({Pattern::parse(std::move(pattern)), std::move(handler), std::move(subprotocols)});
}

void Server::registerService(std::shared_ptr<Service> service) {
    // Called before the lock is taken: the service gets this server to add its routes to, and
    // route() locks the same mutex, which is not recursive.
    service->install(*this);
    std::lock_guard lock(impl_->routesMutex);
    impl_->services.push_back(std::move(service));
}

std::vector<std::string> Server::serviceNames() const {
    std::lock_guard lock(impl_->routesMutex);
    std::vector<std::string> names;
    for (const auto& service : impl_->services)
        names.push_back(service->name());
    return names;
}

void Server::serveStatic(std::string path, std::string body, std::string contentType) {
    // The handler owns the body and copies it into each response, so it can be served any number
    // of times.
    route("GET", std::move(path), [body = std::move(body), contentType = std::move(contentType)](const Request&) {
        return Response::bytes(200, body, contentType);
    });
}

void Server::serveDirectory(std::string prefix, std::filesystem::path dir) {
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    std::error_code ec;
    // Links in the root are resolved once here, because the comparison below is made on resolved
    // paths.
    std::filesystem::path root = std::filesystem::weakly_canonical(dir, ec);
    if (ec) root = dir;
    route("GET", prefix + "/*", [root](const Request& request) {
        // Only files below the root: no "..", no absolute paths, no links out.
        std::filesystem::path relative(request.rest);
        if (request.rest.empty() || relative.is_absolute()) return Response::error(404, "not found");
        for (const auto& part : relative)
            if (part == "..") return Response::error(404, "not found");
        std::error_code error;
        // Resolves links in the part of the path that exists, so a link inside the folder that
        // points elsewhere shows its real target to the check below.
        std::filesystem::path file = std::filesystem::weakly_canonical(root / relative, error);
        if (error) return Response::error(404, "not found");
        // Compares whole components: the file lies below the root only when the root is used up.
        // With root "/srv/a", the file "/srv/ab/x" fails at "a" against "ab", although the plain
        // text would match as a prefix.
        auto [rootEnd, fileIt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
        if (rootEnd != root.end() || !std::filesystem::is_regular_file(file, error))
            return Response::error(404, "not found");
        std::ifstream in(file, std::ios::binary);
        std::ostringstream data;
        data << in.rdbuf();
        // Tests the file and not the string stream: an empty file inserts nothing, which marks
        // data as failed, yet it is still answered with 200 and an empty body.
        if (!in) return Response::error(500, "cannot read file");
        return Response::bytes(200, data.str(), contentTypeFor(file));
    });
}

void Server::serveBlobs(std::string prefix) {
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    // A plain pointer is enough, because the handlers are stored in this same object and the io
    // threads are joined before it is destroyed.
    Impl* impl = impl_.get();
    route("PUT", prefix + "/*", [impl](const Request& request) {
        // Blobs are stored under the full decoded path, prefix included, so blob() and putBlob()
        // need that same path and not just the part after the prefix.
        Blob blob{request.body, request.headers.get("Content-Type").value_or("application/octet-stream")};
        std::lock_guard lock(impl->blobsMutex);
        impl->storeBlob(request.path, std::move(blob));
        return Response::json(200, "{}");
    });
    // Reading does not renew a blob's age; only storing it again makes it the newest. The answer
    // copies the data, so the lock ends with the handler.
    route("GET", prefix + "/*", [impl](const Request& request) {
        std::lock_guard lock(impl->blobsMutex);
        auto it = impl->blobs.find(request.path);
        if (it == impl->blobs.end()) return Response::error(404, "not found");
        return Response::bytes(200, it->second.data, it->second.contentType);
    });
    route("DELETE", prefix + "/*", [impl](const Request& request) {
        std::lock_guard lock(impl->blobsMutex);
        bool erased = impl->blobs.erase(request.path) > 0;
        // The size leaves the books together with the data; otherwise heldBlobBytes() would go on
        // counting it and push other blobs out early.
        impl->blobsKept.remove(request.path);
        return erased ? Response::json(200, "{}") : Response::error(404, "not found");
    });
}

// Returns a copy, which stays valid if the blob is replaced or removed afterwards.
std::optional<Blob> Server::blob(const std::string& path) const {
    std::lock_guard lock(impl_->blobsMutex);
    auto it = impl_->blobs.find(path);
    if (it == impl_->blobs.end()) return std::nullopt;
    return it->second;
}

// Takes the same way in as an upload, so it can also push the oldest blobs out.
void Server::putBlob(const std::string& path, Blob blob) {
    std::lock_guard lock(impl_->blobsMutex);
    impl_->storeBlob(path, std::move(blob));
}

std::size_t Server::heldBlobBytes() const {
    std::lock_guard lock(impl_->blobsMutex);
    return impl_->blobsKept.bytes();
}

void Server::addFault(std::string method, std::string pattern, Fault fault) {
    // takeFault() counts down positive numbers only, so a stored zero would go on matching without
    // end; a fault with no uses is left out instead.
    if (fault.remaining == 0) return;
    std::lock_guard lock(impl_->faultsMutex);
    impl_->faults.push_back({std::move(method), Pattern::parse(std::move(pattern)), std::move(fault)});
}

void Server::clearFaults() {
    std::lock_guard lock(impl_->faultsMutex);
    impl_->faults.clear();
}

// A snapshot, oldest first, that later requests do not change. Bodies are cut to the log's limit,
// with the full length in bodySize.
std::vector<Request> Server::requests() const {
    std::lock_guard lock(impl_->logMutex);
    return {impl_->log.begin(), impl_->log.end()};
}

// Can exceed the size of requests(): with room for 100 entries and 150 requests received, this
// gives 150.
std::size_t Server::requestCount() const {
    std::lock_guard lock(impl_->logMutex);
    return impl_->logged;
}

// Counts from the start or the last clearRequests(), and returns at once if enough have already
// come. Requests are logged before they are answered, so a true result does not mean the responses
// are out.
bool Server::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->logMutex);
    return impl_->logChanged.wait_for(lock, timeout, [&] { return impl_->logged >= count; });
}

// The entries and the count are reset together, so the next waitForRequests(1) waits for a new
// request.
void Server::clearRequests() {
    std::lock_guard lock(impl_->logMutex);
    impl_->log.clear();
    impl_->logged = 0;
}

// Form bodies follow the rules of a query string: "name=a+b&x=%26" gives name with "a b" and x
// with "&".
std::vector<std::pair<std::string, std::string>> parseFormEncoded(std::string_view body) { return parseQuery(body); }

}  // namespace devserver
