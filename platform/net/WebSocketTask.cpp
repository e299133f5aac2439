/*
 * Runs a WebSocket client on an io thread of its own, with Boost.Beast coroutines on a private
 * io_context. Calls from other threads become queued records posted to that thread, where one
 * coroutine connects, upgrades and then reads messages while a second one writes the queue in
 * order. User callbacks are handed to the dispatch queue instead of running on the io thread. The
 * queues and most flags have no lock because they belong to the io thread; the state is atomic,
 * and the values behind the getters are under a mutex. The first error or close ends the
 * connection and settles whatever was still waiting, and destruction stops the loop before the
 * stream is freed.
 */
#include "net/WebSocketTask.hpp"

#include "TrustStore.hpp"
#include "net/TransferDeadline.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

using Completion = std::function<void(std::optional<URLError>)>;

// The fallback names the step that failed, and is kept when no known code matches. The message is
// always that of the original error.
URLError errorFrom(const beast::error_code& ec, URLError::Code fallback) {
    URLError::Code code = fallback;
    // The order is free, since the tests don't overlap: a truncated TLS stream has a category
    // apart from OpenSSL's own errors, so it reaches the last branch and counts as a lost
    // connection. OpenSSL packs library and reason into one number, so the reason is extracted
    // before a rejected certificate is told from other TLS failures.
    if (ec == asio::error::connection_refused)
        code = URLError::Code::cannotConnectToHost;
    else if (ec == beast::error::timeout || ec == asio::error::timed_out)
        code = URLError::Code::timedOut;
    else if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again)
        code = URLError::Code::cannotFindHost;
    else if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
        code = URLError::Code::dataLengthExceedsMaximum;
    else if (ec == asio::error::network_unreachable || ec == asio::error::network_down)
        code = URLError::Code::notConnectedToInternet;
    else if (ec.category() == asio::error::get_ssl_category())
        code = ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED
                   ? URLError::Code::serverCertificateUntrusted
                   : URLError::Code::secureConnectionFailed;
    else if (ec == asio::error::eof || ec == asio::error::connection_reset ||
             ec == asio::error::broken_pipe || ec == asio::error::connection_aborted ||
             ec == asio::ssl::error::stream_truncated || ec == websocket::error::closed)
        code = URLError::Code::networkConnectionLost;
    return URLError{code, ec.message()};
}

// An io_context whose services can be shut down while the objects using them
// still exist: a stream keeps the handlers parked in it (a write behind a
// close, a close behind a read) until its service drops them, and those
// handlers hold coroutine frames that hold the stream.
struct IoContext : asio::io_context {
    // The base class keeps shutdown() protected. It destroys pending handlers without calling
    // them, so nothing is completed from here.
    void shutdownServices() { shutdown(); }
};

} // namespace

// Holds all that outlives a single call: the request, the io thread and what the two coroutines
// share. The coroutines refer to it by plain reference, so it must not go away before the loop has
// ended; the destructor sees to that.
struct WebSocketTask::Impl {
    // One unit of work for the writer. The text is the message, or the reason when closing; a ping
    // leaves it empty and gets its payload when written.
    struct Outgoing {
        enum class Kind { text, ping, close } kind;
        std::string text;
        std::uint16_t code = 1000;
        Completion done;
    };

    // Hides whether the stream is plain or TLS, so that the code around it needs no template. The
    // calls are made on the io thread.
    struct Connection {
        virtual ~Connection() = default;
        virtual void start() = 0;
        virtual void kickWriter() = 0;
        virtual void abort() = 0;
    };
    template <class WS> struct Conn;

    URLRequest request;
    Options options;
    Callbacks callbacks;
    dispatch::DispatchQueue queue;
    // Without the brackets of an IPv6 literal, as the resolver and the certificate check need it.
    std::string host;
    std::string port;
    std::string target;
    bool tls = false;
    // Found by the constructor and kept for resume(), which reports it through onError like other
    // failures.
    std::optional<URLError> badRequest;

    IoContext ioc;
    // The TLS stream refers to this context, so it must outlive the connection.
    std::unique_ptr<ssl::context> sslContext;
    std::unique_ptr<Connection> connection;
    std::thread thread;
    // Set once the loop has returned. It gives the destructor a wait with a time limit, which
    // joining a thread does not offer.
    std::promise<void> threadDone;
    std::atomic<bool> resumed{false};
    std::atomic<State> state{State::suspended};

    // Guards the three values below, written on the io thread and read by the getters from other
    // threads.
    mutable std::mutex mutex;
    std::string agreedProtocol;
    std::optional<std::uint16_t> receivedCode;
    std::string receivedReason;

    // io thread only
    std::deque<Outgoing> outgoing;
    // Pings waiting for their answer: the payload sent, and the handler to run when it comes back.
    std::deque<std::pair<std::string, Completion>> pongs;
    // True while a writer coroutine exists, so that two never write to the stream at once.
    bool writing = false;
    // Set when the task is being destroyed. It keeps onError and onClose from being posted, and
    // tells the connecting coroutine to stop at its next step.
    bool aborted = false;
    // Whichever of fail() and closed() comes first sets this, and the later one does nothing.
    bool ended = false;
    unsigned pingCounter = 0;

    Impl(URLRequest r, Options o, Callbacks c, dispatch::DispatchQueue q)
        : request(std::move(r)), options(std::move(o)), callbacks(std::move(c)), queue(std::move(q)) {
        if (!request.url) {
            badRequest = URLError{URLError::Code::badURL, "no URL"};
            return;
        }
        const auto& url = *request.url;
        auto scheme = url.scheme();
        // A URL without a scheme is unequal to both names and is refused here too.
        if (scheme != "ws" && scheme != "wss") {
            badRequest = URLError{URLError::Code::unsupportedURL, "not a WebSocket address (" + scheme.value_or("") + ")"};
            return;
        }
        tls = scheme == "wss";
        host = url.host().value_or("");
        // "[::1]" has five characters, of which the middle three, "::1", are kept.
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host.empty()) {
            badRequest = URLError{URLError::Code::badURL, "no host"};
            return;
        }
        // A port in the URL wins; otherwise wss gives "443" and ws gives "80".
        port = std::to_string(url.port().value_or(tls ? 443 : 80));
        // The request line needs a path, so an address with only the query x=1 gives "/?x=1".
        target = url.percentEncodedPath().empty() ? "/" : url.percentEncodedPath();
        if (auto query = url.query())
            target += "?" + *query;
    }

    // There is a thread to stop only if resume() started one. The order matters: end the loop,
    // join, drop the handlers left over, then free the stream they point to.
    ~Impl() {
        if (thread.joinable()) {
            // Aborting queues the completions of what was pending on the socket; they
            // run, then the loop stops: a WebSocket's idle timer would hold it till it fires.
            asio::post(ioc, [this] {
                // Done on the io thread, so that neither the flag nor the socket changes while a
                // coroutine is using it.
                aborted = true;
                if (connection)
                    connection->abort();
                asio::post(ioc, [this] { ioc.stop(); });
            });
            // If the orderly stop takes over two seconds, the loop is stopped from this thread,
            // which io_context allows. The join then waits just for the handler that is running.
            if (threadDone.get_future().wait_for(std::chrono::seconds(2)) != std::future_status::ready)
                ioc.stop();
            thread.join();
        }
        // What a stopped loop left (queued or parked in the stream) is destroyed
        // while the stream is still there to let go of it.
        ioc.shutdownServices();
        connection.reset();
    }

    // The one way to user code. It is mostly called on the io thread, but enqueue() also uses it
    // on the caller's thread.
    void post(std::function<void()> work) { queue.async(std::move(work)); }

    // Ends the connection with an error (once).
    void fail(const URLError& error) {
        if (ended)
            return;
        ended = true;
        // Closing the socket makes a read or write in progress return with an error. What that
        // coroutine then reports is ignored, because ended is already set.
        if (connection)
            connection->abort();
        state = State::closed;
        // Posted before onError, so the queue receives the errors of single sends ahead of the one
        // for the connection.
        drainWithError(error);
        if (!aborted && callbacks.onError)
            post([cb = callbacks.onError, error] { cb(error); });
    }

    // Ends the connection after a close handshake, whichever side began it. The read loop calls it
    // when the server closed, the writer when this side did.
    void closed(std::uint16_t code, std::string reason) {
        if (ended)
            return;
        ended = true;
        {
            // Stored before the state changes, so a thread that sees closed after a handshake also
            // finds the code and reason.
            std::lock_guard lock(mutex);
            receivedCode = code;
            receivedReason = reason;
        }
        state = State::closed;
        drainWithError(URLError{URLError::Code::networkConnectionLost, "closed"});
        if (!aborted && callbacks.onClose)
            post([cb = callbacks.onClose, code, reason] { cb(code, reason); });
    }

    // Covers work not yet written, in order, then pings not yet answered. A send already taken by
    // the writer is not in the queue any more and gets its result there.
    void drainWithError(const URLError& error) {
        for (auto& out : outgoing)
            if (out.done)
                post([done = std::move(out.done), error] { done(error); });
        outgoing.clear();
        for (auto& [payload, done] : pongs)
            post([done = std::move(done), error] { done(error); });
        pongs.clear();
    }

    // Held until the connection opens.
    void enqueue(Outgoing out) {
        // A quick answer on the caller's thread. The loop may have run out of work by now, in
        // which case a handler posted to it would not run.
        if (state.load() == State::closed) {
            if (out.done)
                post([done = std::move(out.done)] {
                    done(URLError{URLError::Code::networkConnectionLost, "not connected"});
                });
            return;
        }
        asio::post(ioc, [this, out = std::move(out)]() mutable {
            // The connection may have ended between the check above and this handler, so it is
            // tested again on the thread that owns the flag.
            if (ended) {
                if (out.done)
                    post([done = std::move(out.done)] {
                        done(URLError{URLError::Code::networkConnectionLost, "not connected"});
                    });
                return;
            }
            outgoing.push_back(std::move(out));
            // Before the connection is open the item just waits, and the connecting coroutine
            // starts the writer later. While closing it stays queued and is settled with an error
            // when the connection ends.
            if (connection && state.load() == State::open)
                connection->kickWriter();
        });
    }
};

// The connection itself, for one stream type. Its coroutines share a single thread, so they
// interleave only where they await and need no locks between them.
template <class WS> struct WebSocketTask::Impl::Conn final : WebSocketTask::Impl::Connection {
    // Picks the TLS steps at compile time, because a plain stream has no SSL handle and that code
    // would not build for it.
    static constexpr bool isTls = !std::is_same_v<WS, websocket::stream<beast::tcp_stream>>;

    Impl& task;
    WS ws;
    // The deadline of the message being read.
    asio::steady_timer messageDeadline;
    // Tells the read loop that the deadline closed the socket, which the read's error alone would
    // not show.
    bool messageOverdue = false;

    template <class... Args>
    explicit Conn(Impl& t, Args&&... args) : task(t), ws(std::forward<Args>(args)...), messageDeadline(t.ioc) {}

    // Nobody waits for the coroutine's result. Its awaits put failures into an error code instead
    // of throwing, and it reports them through fail().
    void start() override { asio::co_spawn(task.ioc, run(), asio::detached); }

    // The flag is set here and not in the coroutine, so a second call before the writer gets to
    // run cannot start another one.
    void kickWriter() override {
        if (!task.writing && !task.outgoing.empty()) {
            task.writing = true;
            asio::co_spawn(task.ioc, writer(), asio::detached);
        }
    }

    // Also stops the stream's timer, so the io thread runs out of work.
    void abort() override {
        // Drops the TCP connection at once, with neither a close frame nor a TLS shutdown.
        beast::get_lowest_layer(ws).close();
        messageDeadline.cancel();
    }

    // Armed at a message's first bytes, pushed back by what each read earns;
    // when it falls, the connection ends and the read loop reports it.
    void extendMessageDeadline(std::chrono::steady_clock::time_point started, std::uint64_t bytes) {
        // With 10 seconds and 16384 bytes per second, a message of which 65536 bytes have come may
        // last 10 + 4 = 14 seconds from its start, not from now. A process-wide limit can only
        // tighten this: the smaller time and the larger rate win.
        double seconds = task.options.messageTimeout;
        // At least one byte per second, so a rate of zero cannot divide by zero below.
        double rate = std::max(task.options.minimumBytesPerSecond, 1.0);
        if (auto limit = processTransferDeadline()) {
            seconds = std::min(seconds, limit->seconds);
            rate = std::max(rate, limit->minimumBytesPerSecond);
        }
        const auto allowed = std::chrono::duration<double>(seconds + double(bytes) / rate);
        messageDeadline.expires_at(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(allowed));
        // Setting a new expiry cancels the earlier wait, whose handler then gets an error and
        // returns. Only the latest deadline can fall.
        messageDeadline.async_wait([this](const beast::error_code& ec) {
            if (ec)
                return;
            messageOverdue = true;
            beast::get_lowest_layer(ws).close();
        });
    }

    awaitable<void> run() {
        beast::error_code ec;
        tcp::resolver resolver(task.ioc);
        auto results =
            co_await resolver.async_resolve(task.host, task.port, asio::redirect_error(use_awaitable, ec));
        // A task let go while connecting opens nothing further.
        if (task.aborted)
            co_return;
        if (ec) {
            task.fail(errorFrom(ec, URLError::Code::cannotFindHost));
            co_return;
        }
        // Zero or less means 60 seconds; 0.5 becomes 500 milliseconds.
        auto timeout = std::chrono::milliseconds(static_cast<long long>(
            (task.request.timeoutInterval > 0 ? task.request.timeoutInterval : 60) * 1000));
        auto& lowest = beast::get_lowest_layer(ws);
        // Set once for the TCP connect and the TLS handshake together, counted from the end of the
        // name lookup.
        lowest.expires_after(timeout);
        co_await lowest.async_connect(results, asio::redirect_error(use_awaitable, ec));
        if (task.aborted)
            co_return;
        if (ec) {
            task.fail(errorFrom(ec, URLError::Code::cannotConnectToHost));
            co_return;
        }
        if constexpr (isTls) {
            SSL* ssl = ws.next_layer().native_handle();
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
            beast::error_code addressError;
            asio::ip::make_address(task.host, addressError);
            // An error here means the host is a name, not an IP address. A name is sent to the
            // server (SNI) and matched against the certificate's names; an address may not be sent
            // that way and is matched against the certificate's addresses. Both must be set before
            // the handshake, which does the check.
            if (addressError) {
                SSL_set_tlsext_host_name(ssl, task.host.c_str());
                X509_VERIFY_PARAM_set1_host(param, task.host.c_str(), 0);
            } else {
                X509_VERIFY_PARAM_set1_ip_asc(param, task.host.c_str());
            }
            co_await ws.next_layer().async_handshake(ssl::stream_base::client,
                                                     asio::redirect_error(use_awaitable, ec));
            if (task.aborted)
                co_return;
            if (ec) {
                task.fail(errorFrom(ec, URLError::Code::secureConnectionFailed));
                co_return;
            }
        }
        // The upgrade runs under the TCP stream's deadline; once open, the
        // WebSocket's own idle limit takes over.
        lowest.expires_after(timeout);
        // The WebSocket's own limits stay off during the upgrade, as two timers must not govern
        // the same stream. The values filled in below are applied after the handshake.
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = websocket::stream_base::none();
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        ws.set_option(limits);
        // A longer message makes the read fail with an error that errorFrom() turns into
        // dataLengthExceedsMaximum.
        ws.read_message_max(task.options.maximumMessageBytes);
        if (task.options.idleTimeout > 0) {
            limits.idle_timeout =
                std::chrono::milliseconds(static_cast<long long>(task.options.idleTimeout * 1000));
            limits.keep_alive_pings = true;
        } else {
            limits.idle_timeout = websocket::stream_base::none();
            limits.keep_alive_pings = false;
        }
        // "a" and "b" become "a, b"; the list stays empty when none are offered.
        std::string protocols;
        for (const auto& p : task.options.protocols)
            protocols += (protocols.empty() ? "" : ", ") + p;
        // The stream keeps this function, so it owns copies of what it needs. The protocols are
        // set last and replace a header of the same name from the request.
        ws.set_option(websocket::stream_base::decorator(
            [headers = task.request.headers, protocols](websocket::request_type& req) {
                for (const auto& [name, value] : headers.items())
                    req.set(name, value);
                if (!protocols.empty())
                    req.set(http::field::sec_websocket_protocol, protocols);
            }));
        // Beast calls this while a read is in progress, so pongs are noticed only because the read
        // loop keeps reading. It answers the server's pings by itself.
        ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind != websocket::frame_type::pong)
                return;
            auto& pongs = task.pongs;
            // Only the exact payload counts: the answer to "ping-2" leaves "ping-1" waiting, and a
            // pong nobody asked for is ignored.
            for (auto it = pongs.begin(); it != pongs.end(); ++it)
                if (it->first == std::string_view(payload.data(), payload.size())) {
                    if (it->second)
                        task.post([done = std::move(it->second)] { done(std::nullopt); });
                    pongs.erase(it);
                    break;
                }
        });

        // Taken from the URL again because the Host header keeps the brackets of an IPv6 literal,
        // as in "[::1]:8080". A port is added only if the URL has one.
        std::string hostHeader = task.request.url->host().value_or(task.host);
        if (auto port = task.request.url->port())
            hostHeader += ":" + std::to_string(*port);
        websocket::response_type response;
        co_await ws.async_handshake(response, hostHeader, task.target,
                                    asio::redirect_error(use_awaitable, ec));
        if (ec) {
            task.fail(errorFrom(ec, URLError::Code::badServerResponse));
            co_return;
        }
        // Without this the upgrade's deadline would still be running and would cut off the open
        // connection.
        lowest.expires_never();
        ws.set_option(limits);
        std::string agreed(response[http::field::sec_websocket_protocol]);
        // A server may choose none, but not one that was never offered, as the two sides would
        // then disagree on what the messages mean.
        if (!agreed.empty() && std::find(task.options.protocols.begin(), task.options.protocols.end(),
                                         agreed) == task.options.protocols.end()) {
            abort();
            task.fail(URLError{URLError::Code::badServerResponse, "unexpected subprotocol " + agreed});
            co_return;
        }
        {
            // Set before the state turns open, so whoever sees open can already read the protocol.
            std::lock_guard lock(task.mutex);
            task.agreedProtocol = agreed;
        }
        if (task.aborted)
            co_return;
        task.state = State::open;
        if (task.callbacks.onOpen)
            task.post([cb = task.callbacks.onOpen, agreed] { cb(agreed); });
        // Sends what was queued while connecting, since enqueue() starts no writer before the
        // state is open.
        kickWriter();

        beast::flat_buffer buffer;
        const bool timed = task.options.messageTimeout > 0;
        std::optional<std::chrono::steady_clock::time_point> messageStarted;
        for (;;) {
            // Returns with whatever part has come, so a long message takes several rounds and
            // collects in the buffer.
            co_await ws.async_read_some(buffer, 64 * 1024, asio::redirect_error(use_awaitable, ec));
            if (ec)
                break;
            // The deadline starts with the first incomplete read and is recomputed from the whole
            // size so far. A message that arrives in one read never arms it.
            if (!ws.is_message_done()) {
                if (timed) {
                    if (!messageStarted)
                        messageStarted = std::chrono::steady_clock::now();
                    extendMessageDeadline(*messageStarted, buffer.size());
                }
                continue;
            }
            messageStarted.reset();
            messageDeadline.cancel();
            // Binary messages are read and dropped without a callback.
            if (ws.got_text() && task.callbacks.onMessage)
                task.post([cb = task.callbacks.onMessage, text = beast::buffers_to_string(buffer.data())] {
                    cb(text);
                });
            // Emptied for the next message, which would otherwise be appended to this one.
            buffer.consume(buffer.size());
        }
        messageDeadline.cancel();
        // Tested before the error code, which would only say that the socket was closed locally.
        if (messageOverdue) {
            task.fail(URLError{URLError::Code::timedOut, "a message took longer than its deadline"});
            co_return;
        }
        if (ec == asio::error::operation_aborted && task.state.load() == State::closing)
            co_return; // our own close handshake finished; the writer reports it
        // Reported when the server's close frame has come in; other errors mean the connection
        // broke without one.
        if (ec == websocket::error::closed)
            task.closed(ws.reason().code, std::string(ws.reason().reason.c_str()));
        else
            task.fail(errorFrom(ec, URLError::Code::networkConnectionLost));
    }

    // Writes one item at a time. Items added while it awaits are picked up by the same loop, so it
    // ends only when the queue is empty, the connection has ended or a write failed.
    awaitable<void> writer() {
        while (!task.outgoing.empty() && !task.ended) {
            // Moved into the coroutine, which keeps the text alive during the write even if the
            // queue is cleared meanwhile.
            auto out = std::move(task.outgoing.front());
            task.outgoing.pop_front();
            beast::error_code ec;
            switch (out.kind) {
            case Outgoing::Kind::text:
                ws.text(true);
                co_await ws.async_write(asio::buffer(out.text), asio::redirect_error(use_awaitable, ec));
                // Reported on failure too, because the item has left the queue and no one else
                // would settle it.
                if (out.done)
                    task.post(
                        [done = std::move(out.done),
                         error = ec ? std::optional(errorFrom(ec, URLError::Code::networkConnectionLost))
                                    : std::nullopt] { done(error); });
                break;
            case Outgoing::Kind::ping: {
                std::string payload = "ping-" + std::to_string(++task.pingCounter);
                // Recorded before sending, as the read loop may see the pong before this coroutine
                // continues.
                task.pongs.emplace_back(payload, std::move(out.done));
                websocket::ping_data data(payload.c_str());
                co_await ws.async_ping(data, asio::redirect_error(use_awaitable, ec));
                break;
            }
            case Outgoing::Kind::close:
                // Set before the wait: from here on enqueue() starts no writer, and the read loop
                // knows that an aborted read belongs to this close.
                task.state = State::closing;
                websocket::close_reason why;
                why.code = out.code;
                why.reason = out.text.substr(0, 123).c_str(); // what a close frame can carry
                co_await ws.async_close(why, asio::redirect_error(use_awaitable, ec));
                // Success means the server has answered, so the code and reason passed on are the
                // server's, not the ones sent.
                if (!ec)
                    task.closed(ws.reason().code, std::string(ws.reason().reason.c_str()));
                break;
            }
            if (ec)
                break; // the read loop reports the failure
        }
        // Nothing is awaited between the loop's last test and this line, so no item can slip in
        // unnoticed.
        task.writing = false;
    }
};

// The task starts suspended; no socket or thread exists until resume().
std::shared_ptr<WebSocketTask> WebSocketTask::make(URLRequest request, Options options, Callbacks callbacks,
                                                   dispatch::DispatchQueue queue) {
    return std::make_shared<WebSocketTask>(std::make_unique<Impl>(std::move(request), std::move(options),
                                                                  std::move(callbacks), std::move(queue)));
}

WebSocketTask::WebSocketTask(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is complete, as its unique_ptr requires. The shutdown is in Impl's
// destructor.
WebSocketTask::~WebSocketTask() = default;

void WebSocketTask::resume() {
    auto& impl = *impl_;
    // Exchanging the flag lets one caller through even when two threads call at once. A task
    // cancelled before its start stops here too.
    if (impl.resumed.exchange(true))
        return;
    impl.state = State::connecting;
    // No thread is started for a bad address.
    if (impl.badRequest) {
        impl.state = State::closed;
        if (impl.callbacks.onError)
            impl.post([cb = impl.callbacks.onError, error = *impl.badRequest] { cb(error); });
        return;
    }
    if (impl.tls) {
        impl.sslContext = std::make_unique<ssl::context>(ssl::context::tls_client);
        impl.sslContext->set_default_verify_paths();
        // A certificate that fails the check ends the handshake, which is reported as
        // serverCertificateUntrusted.
        impl.sslContext->set_verify_mode(ssl::verify_peer);
        std::string extra = impl.options.additionalTrustedCertificates
                                ? detail::readCertificateFile(*impl.options.additionalTrustedCertificates)
                                : "";
        detail::addTrustedCertificates(impl.sslContext->native_handle(), extra);
        impl.connection =
            std::make_unique<Impl::Conn<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>>(
                impl, impl.ioc, *impl.sslContext);
    } else {
        impl.connection = std::make_unique<Impl::Conn<websocket::stream<beast::tcp_stream>>>(impl, impl.ioc);
    }
    // Posted before the thread starts, because a loop without work returns at once. Sends made
    // earlier are ahead of it and simply join the queue, as the state is not open yet.
    asio::post(impl.ioc, [&impl] { impl.connection->start(); });
    impl.thread = std::thread([&impl] {
        impl.ioc.run();
        impl.threadDone.set_value();
    });
}

void WebSocketTask::send(std::string text, std::function<void(std::optional<URLError>)> completion) {
    impl_->enqueue({Impl::Outgoing::Kind::text, std::move(text), 1000, std::move(completion)});
}

void WebSocketTask::sendPing(std::function<void(std::optional<URLError>)> pongReceiveHandler) {
    impl_->enqueue({Impl::Outgoing::Kind::ping, {}, 1000, std::move(pongReceiveHandler)});
}

// Before resume() there is nothing to close: the task is marked as used, and no callback follows.
// Otherwise the close waits its turn, so messages sent earlier go out before the close frame.
void WebSocketTask::cancel(std::uint16_t closeCode, std::string reason) {
    if (!impl_->resumed.load()) {
        impl_->resumed = true;
        impl_->state = State::closed;
        return;
    }
    impl_->enqueue({Impl::Outgoing::Kind::close, std::move(reason), closeCode, {}});
}

WebSocketTask::State WebSocketTask::state() const {
    return impl_->state.load();
}

std::string WebSocketTask::protocol() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->agreedProtocol;
}

// Stays empty when the connection was lost without a close handshake.
std::optional<std::uint16_t> WebSocketTask::closeCode() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->receivedCode;
}

std::string WebSocketTask::closeReason() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->receivedReason;
}

} // namespace net
