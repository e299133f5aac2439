/*
 * Exercises the development server over loopback sockets: first HTTP routing, limits, scripted
 * faults and stored content, then WebSocket sessions, and last the built program as a child
 * process. Ordinary requests go through libcurl, while raw Asio sockets send the malformed or
 * precisely placed bytes a proper client would not. In the WebSocket tests a SessionInbox passes
 * the server's end of a connection to the test thread, so that both ends can be driven and
 * compared. The in-process tests make servers of their own and ask them for their port, so no
 * server is shared between tests.
 */
#include "devserver/Server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "ProgramSupport.hpp"
#include "dispatch/Testing.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using devserver::Fault;
using devserver::Request;
using devserver::Response;
using devserver::Server;
using devserver::ServerOptions;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// --- HTTP over libcurl ----------------------------------------------------

struct HttpResult {
    CURLcode code = CURLE_OK;
    // Stays 0 when no response arrived. The code above then tells why, for example
    // CURLE_GOT_NOTHING for a connection closed without a byte.
    long status = 0;
    std::string body;
    std::string contentType;
};

// Filled with designated initializers at the calls, which must name the fields in the order
// declared here, so reordering the fields breaks those calls.
struct HttpCall {
    std::string method = "GET";
    std::string body;
    std::vector<std::string> headers;
    // When empty, libcurl's default trust store applies, which is how the TLS test shows that the
    // generated certificate is not trusted by itself.
    std::string caFile;
    bool pathAsIs = false;
};

// Owns one libcurl handle, which keeps its connection open between calls. Two calls on one object
// can thus share a connection, while fetch() opens a new one each time. Copying is ruled out
// because two owners would clean up the same handle.
class Curl {
public:
    Curl() : handle_(curl_easy_init()) {}
    ~Curl() { curl_easy_cleanup(handle_); }
    Curl(const Curl&) = delete;

    HttpResult perform(const std::string& url, const HttpCall& call = {}) {
        HttpResult result;
        // Options persist on a handle from one call to the next, so what differs between calls is
        // set again each time.
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, call.method.c_str());
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(dispatch::testing::kHangCeiling.count()));
        curl_easy_setopt(handle_, CURLOPT_PATH_AS_IS, call.pathAsIs ? 1L : 0L);
        if (call.method != "GET") {
            // libcurl does not copy these bytes, so the body has to live until the transfer is
            // done, as call does. The explicit size lets a body with zero bytes go out whole. The
            // method set above still applies: alone, POSTFIELDS would make it a POST.
            curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, call.body.data());
            curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
        } else {
            // Takes the handle back to a request without a body, in case an earlier call on it
            // sent one.
            curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
        }
        curl_slist* list = nullptr;
        for (const auto& h : call.headers) list = curl_slist_append(list, h.c_str());
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list);
        // Set only when a file is given, so on a reused handle it stays in force for later calls.
        if (!call.caFile.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, call.caFile.c_str());
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
            static_cast<std::string*>(out)->append(data, size * n);
            return size * n;
        });
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &result.body);
        result.code = curl_easy_perform(handle_);
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &result.status);
        // The text belongs to the handle and lasts only as long as the handle keeps it, so it is
        // copied. It is null when the response had no content type.
        char* type = nullptr;
        curl_easy_getinfo(handle_, CURLINFO_CONTENT_TYPE, &type);
        if (type) result.contentType = type;
        // The handle outlives this call, so it must let go of the list before the list is freed.
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(list);
        return result;
    }

private:
    CURL* handle_;
};

// The temporary Curl is destroyed on return, which closes the connection.
HttpResult fetch(const std::string& url, const HttpCall& call = {}) { return Curl().perform(url, call); }

// --- WebSocket client over Beast ------------------------------------------

template <class Stream>
class WsClient {
public:
    // ec is timed_out when no message came in time, and websocket::error::closed after a close
    // frame. Other errors mean that the connection ended without one.
    struct Read {
        beast::error_code ec;
        std::string text;
    };

    explicit WsClient(std::unique_ptr<websocket::stream<Stream>> ws, std::shared_ptr<asio::io_context> io)
        : io_(std::move(io)), ws_(std::move(ws)) {}

    websocket::stream<Stream>& ws() { return *ws_; }
    std::string subprotocol;

    void send(const std::string& text) { ws_->write(asio::buffer(text)); }

    // Reads one message; a stuck read is abandoned after the timeout.
    Read read(std::chrono::milliseconds timeout = 5000ms) {
        // The handler below refers to these locals, so read() must not return while the operation
        // is pending.
        Read result;
        beast::flat_buffer buffer;
        bool done = false;
        ws_->async_read(buffer, [&](beast::error_code ec, std::size_t) {
            result.ec = ec;
            done = true;
        });
        io_->restart();
        io_->run_for(timeout);
        // Closing the socket makes the pending read fail, and the second run lets its handler
        // finish while the locals still exist. The error it reports is then replaced by timed_out.
        // The connection is gone after that, so a client that timed out cannot read again.
        if (!done) {
            beast::get_lowest_layer(*ws_).socket().close();
            io_->restart();
            io_->run();
            result.ec = asio::error::timed_out;
        }
        result.text = beast::buffers_to_string(buffer.data());
        return result;
    }

private:
    // Declared before the stream so that it is destroyed after it: the stream must not outlive the
    // context it runs on.
    std::shared_ptr<asio::io_context> io_;
    std::unique_ptr<websocket::stream<Stream>> ws_;
};

// Performs the upgrade, with the offered protocols and extra headers added to the request. This
// form of the handshake throws when the server answers with anything but an upgrade, which the
// tests of refused connections rely on.
template <class Stream>
void handshake(WsClient<Stream>& client, const std::string& target, const std::string& offered,
               const std::vector<std::pair<std::string, std::string>>& headers) {
    client.ws().set_option(websocket::stream_base::decorator([offered, headers](websocket::request_type& req) {
        if (!offered.empty()) req.set(beast::http::field::sec_websocket_protocol, offered);
        for (const auto& [k, v] : headers) req.set(k, v);
    }));
    websocket::response_type response;
    client.ws().handshake(response, "127.0.0.1", target);
    // Empty when the server chose no protocol.
    client.subprotocol = std::string(response[beast::http::field::sec_websocket_protocol]);
}

using PlainClient = WsClient<beast::tcp_stream>;
using TlsClient = WsClient<beast::ssl_stream<beast::tcp_stream>>;

std::unique_ptr<PlainClient> connectWs(const Server& server, const std::string& target,
                                       const std::string& offered = {},
                                       const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    // The client shares ownership of the context, because it goes on running its reads after this
    // function has returned.
    auto io = std::make_shared<asio::io_context>();
    auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(*io);
    beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    auto client = std::make_unique<PlainClient>(std::move(ws), io);
    handshake(*client, target, offered, headers);
    return client;
}

// The layers are brought up from the inside out: TCP, then TLS, then the WebSocket upgrade. A
// certificate that the given context does not trust makes the TLS handshake throw, before any HTTP
// is sent.
std::unique_ptr<TlsClient> connectWss(const Server& server, asio::ssl::context& tls, const std::string& target) {
    auto io = std::make_shared<asio::io_context>();
    auto ws = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(*io, tls);
    beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    ws->next_layer().set_verify_mode(asio::ssl::verify_peer);
    // Trust in the issuer is not enough: the certificate must also be made out for this address.
    ws->next_layer().set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
    ws->next_layer().handshake(asio::ssl::stream_base::client);
    auto client = std::make_unique<TlsClient>(std::move(ws), io);
    handshake(*client, target, {}, {});
    return client;
}

// Hands the server-side session of each new WebSocket to the test thread.
struct SessionInbox {
    // The handler may run on a thread other than the test's, so sessions is touched only under
    // this lock.
    std::mutex mutex;
    std::condition_variable changed;
    // Holds on to every session that came in, so that a test can still ask a session for its state
    // after the connection has ended.
    std::vector<std::shared_ptr<devserver::WebSocketSession>> sessions;

    // Each new session is first given an echo callback and then published, so a test that gets a
    // session from wait() knows the echo is in place. The handler refers to this inbox, which must
    // exist whenever a connection opens.
    devserver::WebSocketHandler handler() {
        return [this](std::shared_ptr<devserver::WebSocketSession> session) {
            // The callback is handed to the session itself. A shared pointer inside it could make
            // the session own itself and never be freed.
            std::weak_ptr<devserver::WebSocketSession> weak = session;
            session->onMessage([weak](const std::string& text) {
                if (auto s = weak.lock()) s->send("echo:" + text);
            });
            {
                std::lock_guard lock(mutex);
                sessions.push_back(session);
            }
            changed.notify_all();
        };
    }

    // Waits until more than index sessions have arrived, so index 1 is the second connection.
    // Gives null when the time runs out, which the tests check before going on.
    std::shared_ptr<devserver::WebSocketSession> wait(std::size_t index = 0) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, dispatch::testing::kHangCeiling, [&] { return sessions.size() > index; })) return nullptr;
        return sessions[index];
    }
};

// Sends the bytes and collects everything until the server closes. The read has no time limit of
// its own, so this suits only exchanges that the server ends. The error code takes the expected
// end of stream, which would throw otherwise.
std::string rawExchange(std::uint16_t port, const std::string& bytes) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(bytes));
    std::string reply;
    beast::error_code ec;
    asio::read(socket, asio::dynamic_buffer(reply), ec);
    return reply;
}

// A client frame as it goes on the wire: final, masked, of the given opcode.
std::string maskedFrame(const std::string& payload, unsigned char opcode = 0x1) {
    // The length goes into the seven low bits of the second byte, so the payload may have at most
    // 125 bytes: 126 and 127 announce a longer length field. For "first" the frame starts with
    // 0x81 0x85, then the key, then the five bytes XORed with the key.
    const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
    std::string frame{char(0x80 | opcode), char(0x80 | payload.size())};
    frame.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    return frame;
}
std::string maskedTextFrame(const std::string& text) { return maskedFrame(text); }

// Reads into `reply` until `until` arrives (empty: never), the peer closes or
// the time passes; what ended the reading (timed_out for the time).
beast::error_code readUntil(tcp::socket& socket, std::string& reply, const std::string& until,
                            std::chrono::milliseconds timeout) {
    // Takes the context from the socket itself, so the socket must have been made directly on an
    // io_context.
    auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
    std::array<char, 4096> chunk{};
    // Doubles as the mark for a read still pending, because the handler overwrites it whenever the
    // reading ends.
    beast::error_code ended = asio::error::timed_out;
    std::function<void(beast::error_code, std::size_t)> onRead = [&](beast::error_code ec, std::size_t n) {
        // Appended before the error is looked at, so that bytes that came with it are kept. The
        // whole reply is searched each time, which finds a marker split over two reads.
        reply.append(chunk.data(), n);
        if (ec)
            ended = ec;
        else if (!until.empty() && reply.find(until) != std::string::npos)
            ended = {};
        else
            socket.async_read_some(asio::buffer(chunk), onRead);
    };
    socket.async_read_some(asio::buffer(chunk), onRead);
    io.restart();
    io.run_for(timeout);
    // Cancels the read and runs its handler to the end, as the handler refers to locals of this
    // function. That run records the cancellation, hence the assignment after it. The socket stays
    // open, so a caller can go on reading from it.
    if (ended == asio::error::timed_out) {
        socket.cancel();
        io.restart();
        io.run();
        ended = asio::error::timed_out;
    }
    return ended;
}

// Sends the bytes in one write and reads until `until` arrives, the peer closes or five seconds pass.
std::string rawExchangeUntil(std::uint16_t port, const std::string& bytes, const std::string& until) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(bytes));
    std::string reply;
    // What ended the reading is dropped here: the caller judges by the text alone.
    readUntil(socket, reply, until, 5s);
    return reply;
}

// --- HTTP -----------------------------------------------------------------

TEST(DevServerHttp, RoutesParametersQueryAndUnknownPaths) {
    Server server;
    EXPECT_TRUE(server.url().starts_with("http://127.0.0.1:"));
    EXPECT_NE(server.port(), 0);
    // Echoes each decoded part of the request, with "-" for a missing one, so that one comparison
    // covers the path, the query and the headers.
    server.route("GET", "/jobs/:id/state", [](const Request& r) {
        return Response::json(200, "{\"id\":" + devserver::jsonQuote(r.param("id")) + ",\"name\":" +
                                       devserver::jsonQuote(r.queryValue("name").value_or("-")) + ",\"x\":" +
                                       devserver::jsonQuote(r.queryValue("x").value_or("-")) + ",\"key\":" +
                                       devserver::jsonQuote(r.headers.get("X-API-KEY").value_or("-")) + "}");
    });
    server.route("GET", "/files/*", [](const Request& r) { return Response::text(200, "prefix:" + r.rest); });
    // Registered after the wildcard and still preferred to it, so the order of registration does
    // not decide between an exact path and a prefix.
    server.route("GET", "/files/special", [](const Request&) { return Response::text(200, "exact"); });

    // Decoding differs by character: "+" becomes a space, while "%2B" becomes a real plus, so
    // "1%2B2" reads "1+2". The lone "flag" has no value and must not upset the others. The header
    // is found whatever its case.
    auto job = fetch(server.url("/jobs/a%20b/state?name=caf%C3%A9+au+lait&x=1%2B2&flag"),
                     {.headers = {"x-api-key: k1"}});
    EXPECT_EQ(job.status, 200);
    EXPECT_EQ(job.contentType, "application/json");
    EXPECT_EQ(job.body, R"({"id":"a b","name":"café au lait","x":"1+2","key":"k1"})");

    EXPECT_EQ(fetch(server.url("/files/a/b.json")).body, "prefix:a/b.json");
    EXPECT_EQ(fetch(server.url("/files/special")).body, "exact");

    auto missing = fetch(server.url("/nowhere"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.contentType, "application/json");
    EXPECT_EQ(missing.body, R"({"error":"not found"})");
    // The path is known and only the method is wrong, hence 405 and not 404.
    EXPECT_EQ(fetch(server.url("/jobs/1/state"), {.method = "DELETE"}).status, 405);
}

TEST(DevServerHttp, FailingHandlersDoNotHurtTheServer) {
    Server server;
    server.route("GET", "/throws", [](const Request&) -> Response { throw std::runtime_error("broken \"x\""); });
    server.route("GET", "/empty", [](const Request&) { return Response::text(204, "ignored"); });
    server.route("GET", "/weird", [](const Request&) { return Response::text(7000, "odd"); });
    // One client for all four requests, so that the log can show whether the connection survived
    // the failures.
    Curl curl;
    ::testing::internal::CaptureStderr();
    auto thrown = curl.perform(server.url("/throws"));
    // The server runs inside this process, so what it writes to stderr can be captured here.
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(thrown.status, 500);
    // What the library said is for the server's log, not for clients.
    EXPECT_EQ(thrown.body, R"({"error":"The server could not handle this request."})");
    EXPECT_NE(logged.find("broken \"x\""), std::string::npos) << logged;
    auto empty = curl.perform(server.url("/empty"));
    EXPECT_EQ(empty.status, 204);
    EXPECT_EQ(empty.body, "");
    // 7000 is no valid HTTP status, and the server answers 500 in its place.
    EXPECT_EQ(curl.perform(server.url("/weird")).status, 500);
    EXPECT_EQ(curl.perform(server.url("/empty")).status, 204);
    auto log = server.requests();
    ASSERT_EQ(log.size(), 4u);
    // The first and the last request came over the same connection, so neither the exception nor
    // the odd status made the server close it.
    EXPECT_EQ(log[0].connection, log[3].connection);
}

TEST(DevServerHttp, ServicesInstallTheirRoutes) {
    struct Echo : devserver::Service {
        std::string name() const override { return "echo"; }
        // A service is called once with the router and adds its routes there. The request below
        // shows that they are served like routes added to the server directly.
        void install(devserver::Router& router) override {
            router.route("POST", "/echo", [](const Request& r) { return Response::json(200, r.body); });
        }
    };
    Server server;
    server.registerService(std::make_shared<Echo>());
    EXPECT_EQ(server.serviceNames(), std::vector<std::string>{"echo"});
    auto r = fetch(server.url("/echo"), {.method = "POST", .body = R"({"a":1})"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"a":1})");
}

TEST(DevServerHttp, KeepAliveReusesTheConnection) {
    Server server;
    server.route("GET", "/ping", [](const Request&) { return Response::text(200, "pong"); });
    Curl curl;
    EXPECT_EQ(curl.perform(server.url("/ping")).body, "pong");
    EXPECT_EQ(curl.perform(server.url("/ping")).body, "pong");
    EXPECT_EQ(fetch(server.url("/ping")).body, "pong");
    auto log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    // The log numbers connections: the two calls on one handle share a number, and the separate
    // fetch gets another.
    EXPECT_EQ(log[0].connection, log[1].connection);
    EXPECT_NE(log[1].connection, log[2].connection);
}

TEST(DevServerHttp, LargeBodiesArriveWholeAndOversizedOnesAreRefused) {
    Server server;
    // The checksum depends on the position of each byte, so swapped or missing parts change it. It
    // may overflow, but unsigned arithmetic wraps the same way on both sides.
    server.route("PUT", "/upload", [](const Request& r) {
        std::uint64_t sum = 0;
        for (unsigned char c : r.body) sum = sum * 31 + c;
        return Response::text(200, std::to_string(r.body.size()) + ":" + std::to_string(sum));
    });
    // 8 MiB and 7 bytes more, so that the end does not fall on a round block size. The pattern
    // that fills it contains zero bytes as well.
    std::string body(8 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 3);
    std::uint64_t sum = 0;
    for (unsigned char c : body) sum = sum * 31 + c;
    auto r = fetch(server.url("/upload"), {.method = "PUT", .body = body});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::to_string(body.size()) + ":" + std::to_string(sum));

    // A limit of 1024 bytes against a body of 4096. The small upload afterwards shows that the
    // refusal concerned that request alone.
    Server small(ServerOptions{.maxBodyBytes = 1024});
    small.route("PUT", "/upload", [](const Request&) { return Response::text(200, "stored"); });
    auto refused = fetch(small.url("/upload"), {.method = "PUT", .body = std::string(4096, 'x')});
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(fetch(small.url("/upload"), {.method = "PUT", .body = "ok"}).body, "stored");
}

TEST(DevServerHttp, MalformedRequestsGetAnErrorAndTheServerGoesOn) {
    Server server(ServerOptions{.maxHeaderBytes = 8 * 1024});
    server.route("GET", "/ping", [](const Request&) { return Response::text(200, "pong"); });
    // rawExchange returns when the server closes, so each of these checks also shows that the
    // connection is ended after the error.
    EXPECT_TRUE(rawExchange(server.port(), "GARBAGE\r\n\r\n").starts_with("HTTP/1.1 400"));
    EXPECT_TRUE(rawExchange(server.port(), "GET /ping HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n")
                    .starts_with("HTTP/1.1 400"));
    // 32 KiB in one header against the 8 KiB allowed, which has a status of its own, 431.
    std::string huge = "GET /ping HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(32 * 1024, 'a') + "\r\n\r\n";
    EXPECT_TRUE(rawExchange(server.port(), huge).starts_with("HTTP/1.1 431"));
    EXPECT_EQ(fetch(server.url("/ping")).body, "pong");
    // Only the sound request is counted: the three that could not be read as requests never reach
    // the log.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(DevServerHttp, ScriptedFaults) {
    Server server;
    server.route("POST", "/apply", [](const Request&) { return Response::json(200, R"({"ok":true})"); });
    // Goes through fetch(), so each call has a new connection and a dropped one cannot affect the
    // next.
    auto call = [&] { return fetch(server.url("/apply"), {.method = "POST", .body = "{}"}); };

    // Counted: the next two fail, then the route answers again.
    server.addFault("POST", "/apply", Fault::respond(503, R"({"message":"busy"})").times(2));
    // Exactly two failures are asked for and two are seen. The third call reaches the route again,
    // so a spent fault no longer matches.
    for (int i = 0; i < 2; ++i) {
        auto r = call();
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.body, R"({"message":"busy"})");
    }
    EXPECT_EQ(call().status, 200);

    // Persistent until cleared; matches by pattern and any method.
    server.addFault("*", "/*", Fault::respond(500, "boom", "text/plain").always());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call().status, 500);
    // This path has no route, yet it gets the fault's answer and not a 404, so faults are matched
    // before routes are looked up.
    EXPECT_EQ(fetch(server.url("/unknown")).body, "boom");
    server.clearFaults();
    EXPECT_EQ(call().status, 200);

    // Delay, then the normal answer.
    server.addFault("POST", "/apply", Fault::delayBy(200ms));
    // Taken before the request is sent, so the measured time includes the whole delay. Only a
    // lower bound is checked, which a slow machine cannot break.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call().status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

    // Drop: the client gets nothing back.
    server.addFault("POST", "/apply", Fault::drop());
    // The server closes without sending a byte, which libcurl reports in just this way. The next
    // call succeeds, as a fault without times() or always() applies once.
    EXPECT_EQ(call().code, CURLE_GOT_NOTHING);
    EXPECT_EQ(call().status, 200);

    // Every faulted request was still logged.
    EXPECT_EQ(server.requestCount(), 11u);
}

TEST(DevServerHttp, AHeldRequestIsAnsweredOnlyOnceReleased) {
    Server server;
    server.route("GET", "/ping", [](const Request&) { return Response::text(200, "pong"); });
    server.route("GET", "/other", [](const Request&) { return Response::text(200, "other"); });
    devserver::Hold hold;
    server.addFault("GET", "/ping", Fault::holdUntilReleased(hold).times(2));
    // The request blocks until it is released, so it needs a thread of its own while the test goes
    // on.
    auto held = std::async(std::launch::async, [&] { return fetch(server.url("/ping")); });
    // The checks that follow mean something only once the request is known to be held, not merely
    // on its way.
    ASSERT_TRUE(hold.waitArrived(1, dispatch::testing::kHangCeiling));
    // The server answers others meanwhile; the held one waits.
    EXPECT_EQ(fetch(server.url("/other")).body, "other");
    // A wait of zero length only asks whether the result is there yet.
    EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
    hold.release();
    EXPECT_EQ(held.get().body, "pong");
    // Released, it lets later requests straight through.
    EXPECT_EQ(fetch(server.url("/ping")).body, "pong");
    // The fault was set for two requests, so the second one also passed through the hold and was
    // counted, although it did not wait.
    EXPECT_EQ(hold.arrived(), 2u);

    // A server that stops lets go of a request it holds, unanswered.
    devserver::Hold forGood;
    server.addFault("GET", "/ping", Fault::holdUntilReleased(forGood));
    auto unanswered = std::async(std::launch::async, [&] { return fetch(server.url("/ping")); });
    ASSERT_TRUE(forGood.waitArrived(1, dispatch::testing::kHangCeiling));
    server.stop();
    // The stop breaks off the held request without an answer. A server that waited for the release
    // would hang here, since forGood is not released.
    EXPECT_EQ(unanswered.get().code, CURLE_GOT_NOTHING);
}

TEST(DevServerHttp, RequestLogAndWaitingForRequests) {
    Server server;
    server.route("POST", "/events", [](const Request&) { return Response::json(200, "{}"); });
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i)
        clients.emplace_back([&, i] {
            // Spreads the arrivals over about 40 ms, so that waitForRequests really has to wait
            // for the later ones.
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * i));
            fetch(server.url("/events?n=" + std::to_string(i)),
                  {.method = "POST", .body = "body" + std::to_string(i), .headers = {"Content-Type: text/x-test"}});
        });
    EXPECT_TRUE(server.waitForRequests(3, dispatch::testing::kHangCeiling));
    for (auto& t : clients) t.join();
    auto log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    std::vector<std::string> bodies;
    for (const auto& r : log) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/events");
        EXPECT_EQ(r.headers.get("content-type"), "text/x-test");
        // Body and query carry the same number, so this fails if the log mixes up parts of
        // different requests.
        EXPECT_EQ(r.body, "body" + r.queryValue("n").value_or("?"));
        bodies.push_back(r.body);
    }
    // The pauses make an order likely but do not guarantee it, so the bodies are compared sorted.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"body0", "body1", "body2"}));

    auto start = std::chrono::steady_clock::now();
    // No fourth request will come, so the call must use up its whole time and then report false.
    EXPECT_FALSE(server.waitForRequests(4, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    server.clearRequests();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(DevServerHttp, TheRequestLogKeepsBoundedSummaries) {
    Server server(ServerOptions{.requestLogEntries = 3});
    server.route("POST", "/big", [](const Request& r) { return Response::text(200, std::to_string(r.body.size())); });
    const std::string big(1024 * 1024, 'b');
    // Five requests into a log of three entries: n=0 and n=1 fall out, and the oldest one left is
    // n=2.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fetch(server.url("/big?n=" + std::to_string(i)), {.method = "POST", .body = big}).body,
                  std::to_string(big.size())) << "the handler sees the whole body";
    // The count runs on past the size of the log, and waiting for five requests works although
    // only three are kept.
    EXPECT_EQ(server.requestCount(), 5u);
    EXPECT_TRUE(server.waitForRequests(5, dispatch::testing::kHangCeiling));
    auto log = server.requests();
    ASSERT_EQ(log.size(), 3u) << "only the latest are kept";
    EXPECT_EQ(log.front().queryValue("n"), "2");
    for (const auto& r : log) {
        // The stored body is cut to the default limit, while bodySize still tells the full length.
        EXPECT_EQ(r.body.size(), ServerOptions{}.requestLogBodyBytes);
        EXPECT_EQ(r.bodySize, big.size());
    }
}

TEST(DevServerHttp, ConnectionsOverTheMaximumWaitUntilOneEnds) {
    ServerOptions options;
    options.maxConnections = 3;
    Server server(options);
    server.route("GET", "/ping", [](const Request&) { return Response::text(200, "pong"); });
    asio::io_context io;
    std::vector<tcp::socket> held;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.port());
    for (int i = 0; i < 3; ++i) {
        held.emplace_back(io).connect(endpoint);
        asio::write(held.back(), asio::buffer(std::string("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n")));
        std::string reply;
        // An error code that converts to false means that the marker arrived. Each of the three
        // sockets has then been served and, by the HTTP/1.1 default, stays open.
        ASSERT_FALSE(readUntil(held.back(), reply, "pong", 10s)) << "kept alive: each holds its place";
    }

    tcp::socket waiting(io);
    waiting.connect(endpoint);
    asio::write(waiting, asio::buffer(std::string("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n")));
    std::string reply;
    // Connecting and writing went through: what is held back is the answer. The short timeout is
    // the expected outcome here.
    EXPECT_EQ(readUntil(waiting, reply, "pong", 300ms), asio::error::timed_out) << reply;
    // Frees one of the three places. The waiting request was sent before, so its answer must come
    // without the client sending anything more.
    held.front().close();
    EXPECT_FALSE(readUntil(waiting, reply, "pong", 10s)) << "served once a place is free";
    EXPECT_NE(reply.find(" 200 OK\r\n"), std::string::npos);
}

TEST(DevServerHttp, StaticContentDirectoriesAndBlobs) {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // files.
    auto dir = std::filesystem::temp_directory_path() / ("devserver-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "product" / "public");
    std::ofstream(dir / "product" / "public" / "app_configs.json") << R"({"v":1})";
    // Put beside the served directory, exactly where the escaping paths below lead. The file
    // exists, so a 404 for them means refusal and not absence.
    std::ofstream(dir.parent_path() / "devserver-secret.txt") << "secret";

    Server server;
    server.serveStatic("/feed.json", R"({"sections":[]})");
    server.serveDirectory("/content", dir);
    server.serveBlobs("/blobs");

    auto feed = fetch(server.url("/feed.json"));
    EXPECT_EQ(feed.body, R"({"sections":[]})");
    EXPECT_EQ(feed.contentType, "application/json");
    auto config = fetch(server.url("/content/product/public/app_configs.json"));
    EXPECT_EQ(config.status, 200);
    EXPECT_EQ(config.body, R"({"v":1})");
    EXPECT_EQ(config.contentType, "application/json");
    EXPECT_EQ(fetch(server.url("/content/missing.json")).status, 404);
    // The same climb written plainly, percent-encoded and from a subdirectory. Without pathAsIs
    // libcurl would resolve the plain dots itself and the server would not see them.
    for (std::string escape : {"/content/../devserver-secret.txt", "/content/%2E%2E/devserver-secret.txt",
                               "/content/product/../../devserver-secret.txt"})
        EXPECT_EQ(fetch(server.url(escape), {.pathAsIs = true}).status, 404) << escape;

    // The length is given because the data contains a zero byte, at which a plain C string would
    // end.
    std::string image = std::string("\x89PNG\r\n\x1a\n\0\x01", 10);
    auto put = fetch(server.url("/blobs/uploads/a.png"),
                     {.method = "PUT", .body = image, .headers = {"Content-Type: image/png"}});
    EXPECT_EQ(put.status, 200);
    // Blobs are looked up by their full path, with the prefix they are served under.
    auto stored = server.blob("/blobs/uploads/a.png");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data, image);
    EXPECT_EQ(stored->contentType, "image/png");
    auto back = fetch(server.url("/blobs/uploads/a.png"));
    EXPECT_EQ(back.body, image);
    EXPECT_EQ(back.contentType, "image/png");
    EXPECT_EQ(fetch(server.url("/blobs/uploads/none.png")).status, 404);
    EXPECT_EQ(fetch(server.url("/blobs/uploads/a.png"), {.method = "DELETE"}).status, 200);
    // The store itself is asked, so the DELETE has removed the data and not just answered 200.
    EXPECT_FALSE(server.blob("/blobs/uploads/a.png"));

    std::filesystem::remove_all(dir);
    std::filesystem::remove(dir.parent_path() / "devserver-secret.txt");
}

TEST(DevServerHttp, TlsWithTheGeneratedCertificate) {
    Server server(ServerOptions{.tls = true});
    // The handler tells what it was told about the connection, so the body shows whether requests
    // carry the tls mark.
    server.route("GET", "/secure", [](const Request& r) { return Response::text(200, r.tls ? "tls" : "plain"); });
    ASSERT_TRUE(server.url().starts_with("https://127.0.0.1:"));
    ASSERT_TRUE(std::filesystem::exists(server.certificatePath()));
    EXPECT_TRUE(server.certificatePem().starts_with("-----BEGIN CERTIFICATE-----"));

    // The generated certificate serves as its own authority: a client that is given the file
    // accepts the server.
    auto trusted = fetch(server.url("/secure"), {.caFile = server.certificatePath().string()});
    EXPECT_EQ(trusted.code, CURLE_OK);
    EXPECT_EQ(trusted.body, "tls");
    // The name in the certificate covers localhost too.
    auto byName = fetch("https://localhost:" + std::to_string(server.port()) + "/secure",
                        {.caFile = server.certificatePath().string()});
    EXPECT_EQ(byName.code, CURLE_OK) << curl_easy_strerror(byName.code);

    // Without the certificate the system store does not trust it.
    EXPECT_EQ(fetch(server.url("/secure")).code, CURLE_PEER_FAILED_VERIFICATION);
    // Another server's certificate is no good either.
    Server other(ServerOptions{.tls = true});
    // Both servers generate a certificate, and this shows that they differ: trusting the one does
    // not extend to the other.
    EXPECT_EQ(fetch(server.url("/secure"), {.caFile = other.certificatePath().string()}).code,
              CURLE_PEER_FAILED_VERIFICATION);

    // Copied first, because the file is to be gone once the server has stopped.
    auto file = server.certificatePath();
    server.stop();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// --- WebSocket ------------------------------------------------------------

TEST(DevServerWebSocket, OpensWithSubprotocolAndSeesTheUpgradeRequest) {
    Server server;
    SessionInbox inbox;
    server.websocket("/graphql/realtime", inbox.handler(), {"graphql-ws"});
    // The supported protocol comes second in the offer, so the server has to go through the list
    // and cannot just take the first.
    auto client = connectWs(server, "/graphql/realtime?header=eyJob3N0IjoieCJ9&payload=e30%3D", "other, graphql-ws",
                            {{"X-Api-Key", "key-1"}});
    EXPECT_EQ(client->subprotocol, "graphql-ws");
    auto session = inbox.wait();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->subprotocol(), "graphql-ws");
    EXPECT_EQ(session->request().path, "/graphql/realtime");
    EXPECT_EQ(session->request().queryValue("header"), "eyJob3N0IjoieCJ9");
    // Sent as "e30%3D": the session sees the query decoded, just as an HTTP handler does.
    EXPECT_EQ(session->request().queryValue("payload"), "e30=");
    EXPECT_EQ(session->request().headers.get("x-api-key"), "key-1");
    EXPECT_TRUE(session->isOpen());
    // The upgrade is logged like any other request, exactly once.
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/graphql/realtime");

    // No supported protocol offered: it opens without one.
    auto plain = connectWs(server, "/graphql/realtime", "mqtt");
    // This server opens the connection all the same. Turning such clients away is left to the
    // handler.
    EXPECT_EQ(plain->subprotocol, "");
    // No WebSocket route: refused.
    EXPECT_THROW(connectWs(server, "/elsewhere"), boost::system::system_error);
}

TEST(DevServerWebSocket, ExchangePushPingAndClientClose) {
    Server server;
    SessionInbox inbox;
    server.websocket("/ws", inbox.handler());
    auto client = connectWs(server, "/ws");
    auto session = inbox.wait();
    ASSERT_TRUE(session);
    std::promise<std::pair<std::uint16_t, std::string>> closed;
    // Refers to the local promise, which can be set only once: a second close notice would throw.
    session->onClose([&](std::uint16_t code, const std::string& reason) { closed.set_value({code, reason}); });

    client->send("hello");
    auto echo = client->read();
    EXPECT_FALSE(echo.ec) << echo.ec.message();
    EXPECT_EQ(echo.text, "echo:hello");

    // The session is used from a thread that is neither the test's nor the server's, so send() has
    // to accept calls from any thread.
    std::thread pusher([&] {
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(session->send("push" + std::to_string(i)));
    });
    // All 20 messages are sent before the client reads one. They must be queued and then arrive in
    // the order sent.
    pusher.join();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(client->read().text, "push" + std::to_string(i));

    bool pong = false;
    // Beast handles control frames only while a read is under way, so the flag is set during the
    // read below. The ping went out before the text, so its pong has come by the time the echo
    // arrives.
    client->ws().control_callback([&](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) pong = true;
    });
    client->ws().ping("");
    client->send("after-ping");
    EXPECT_EQ(client->read().text, "echo:after-ping");
    EXPECT_TRUE(pong);

    client->ws().close(websocket::close_reason(websocket::close_code::normal, "done"));
    auto future = closed.get_future();
    ASSERT_EQ(future.wait_for(dispatch::testing::kHangCeiling), std::future_status::ready);
    // The code and the reason the client gave reach the callback unchanged.
    EXPECT_EQ(future.get(), (std::pair<std::uint16_t, std::string>{1000, "done"}));
    EXPECT_TRUE(session->waitClosed(dispatch::testing::kHangCeiling));
    // Sending on a closed session is no error to be thrown: it reports false.
    EXPECT_FALSE(session->send("late"));
}

TEST(DevServerWebSocket, ServerCloseWithCodeAndDrop) {
    Server server;
    SessionInbox inbox;
    server.websocket("/ws", inbox.handler());

    auto closing = connectWs(server, "/ws");
    auto first = inbox.wait(0);
    ASSERT_TRUE(first);
    first->send("bye soon");
    // Called right after send(), yet the text must still arrive: the close takes its turn behind
    // messages already queued.
    first->close(4400, "go away");
    EXPECT_EQ(closing->read().text, "bye soon");
    auto closeRead = closing->read();
    EXPECT_EQ(closeRead.ec, websocket::error::closed);
    EXPECT_EQ(closing->ws().reason().code, 4400);
    // Beast keeps the reason in a fixed-size string of its own, so it is copied by pointer and
    // length for the comparison.
    EXPECT_EQ(std::string(closing->ws().reason().reason.data(), closing->ws().reason().reason.size()), "go away");
    EXPECT_TRUE(first->waitClosed(dispatch::testing::kHangCeiling));

    auto dropped = connectWs(server, "/ws");
    auto second = inbox.wait(1);
    ASSERT_TRUE(second);
    second->drop();
    auto dropRead = dropped->read();
    EXPECT_TRUE(dropRead.ec);
    // A drop sends no close frame, so the client must not see an orderly close. The next check
    // rules out that the read merely ran out of time.
    EXPECT_NE(dropRead.ec, websocket::error::closed);
    EXPECT_NE(dropRead.ec, asio::error::timed_out);
    EXPECT_TRUE(second->waitClosed(dispatch::testing::kHangCeiling));
}

// A client that never answers the server's close frame must not hold the
// connection for the close handshake's usual half minute.
TEST(DevServerWebSocket, AnUnansweredCloseEndsTheConnectionWithinSeconds) {
    Server server;
    server.websocket("/ws", [](std::shared_ptr<devserver::WebSocketSession> session) {
        session->close(4401, "Unauthorized");
    });
    // Written by hand because Beast's client would answer the close frame by itself, and this
    // client must stay silent.
    std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // A connection the server ends at once, timed on this machine now.
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(rawExchange(server.port(), "GET /none HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    .starts_with("HTTP/1.1 404"));
    // The measure for this machine's speed: the bound below is the 2 s plus an allowance derived
    // from this time, so a loaded machine does not fail the test.
    const auto plainTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    started = std::chrono::steady_clock::now();
    // Returns when the server ends the connection, so the time taken is how long the server waited
    // for the missing answer.
    auto reply = rawExchange(server.port(), upgrade);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 101"));
    // Frames from a server are not masked, so the reason can be found in the raw bytes as plain
    // text.
    EXPECT_NE(reply.find("Unauthorized"), std::string::npos) << "the close frame";
    // Its 2 s wait for the answer, not the usual half minute.
    EXPECT_LE(took, 2s + dispatch::testing::atOnce(plainTook)) << took.count() << " ms, a plain one " << plainTook.count() << " ms";
}

// A client that answers the close frame at once but keeps its end of the
// connection open: the server's wait for it to hang up ends within seconds.
TEST(DevServerWebSocket, APeerThatAnswersTheCloseButStaysConnectedIsCutOffWithinSeconds) {
    Server server;
    SessionInbox inbox;
    server.websocket("/ws", [&inbox](std::shared_ptr<devserver::WebSocketSession> session) {
        // Publishes the session first and closes it afterwards, so that the test can get hold of
        // it and wait for its end.
        inbox.handler()(session);
        session->close(4401, "Unauthorized");
    });
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    asio::write(socket, asio::buffer(std::string(
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")));
    std::string reply;
    ASSERT_FALSE(readUntil(socket, reply, "Unauthorized", 5s)) << "the close frame";
    auto session = inbox.wait();
    ASSERT_TRUE(session);
    // Opcode 8 is a close frame, and its payload is the code in network byte order: 0x03e8 is
    // 1000.
    asio::write(socket, asio::buffer(maskedFrame(std::string{char(0x03), char(0xe8)}, 0x8)));
    // With an empty marker only the end of the stream or the timeout can finish the reading, so
    // eof shows that the server hung up first.
    EXPECT_EQ(readUntil(socket, reply, {}, 5s), asio::error::eof) << "the server's end shut";
    EXPECT_TRUE(session->waitClosed(dispatch::testing::kHangCeiling));
    // The client has not closed its end at any point, so the session ended without its help.
    EXPECT_TRUE(socket.is_open());
}

TEST(DevServerWebSocket, FramesSentWithTheUpgradeRequestAreKept) {
    Server server;
    SessionInbox inbox;
    server.websocket("/ws", inbox.handler());
    // The request and both frames go out in one write, so the frames can arrive in the same read
    // as the headers. Bytes read beyond the headers have to be passed on to the WebSocket.
    std::string packet =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
        maskedTextFrame("first") + maskedTextFrame("second");
    auto reply = rawExchangeUntil(server.port(), packet, "echo:second");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 101"));
    const auto first = reply.find("echo:first"), second = reply.find("echo:second");
    ASSERT_NE(first, std::string::npos) << "the first frame came with the upgrade";
    ASSERT_NE(second, std::string::npos);
    // The order counts too: frames from the buffer must come before those read later.
    EXPECT_LT(first, second);
}

TEST(DevServerWebSocket, ScriptedFaultsOnTheUpgrade) {
    Server server;
    SessionInbox inbox;
    server.websocket("/graphql/realtime", inbox.handler(), {"graphql-ws"});

    // The upgrade goes through first and the close follows 50 ms later, which is why connectWs
    // succeeds and the error shows up in the read.
    server.addFault("GET", "/graphql/realtime", Fault::closeWebSocket(4001, "unauthorized").after(50ms));
    auto closed = connectWs(server, "/graphql/realtime", "graphql-ws");
    EXPECT_EQ(closed->read().ec, websocket::error::closed);
    EXPECT_EQ(closed->ws().reason().code, 4001);

    server.addFault("GET", "/graphql/realtime", Fault::dropWebSocket());
    auto dropped = connectWs(server, "/graphql/realtime", "graphql-ws");
    auto read = dropped->read();
    EXPECT_TRUE(read.ec);
    // An error other than closed tells the drop apart from the scripted close above.
    EXPECT_NE(read.ec, websocket::error::closed);

    server.addFault("GET", "/graphql/realtime", Fault::respond(401, R"({"error":"denied"})"));
    // The fault answers in place of the upgrade, so the client fails in the handshake itself.
    EXPECT_THROW(connectWs(server, "/graphql/realtime", "graphql-ws"), boost::system::system_error);

    // A message callback that throws ends the session with 1011.
    server.websocket("/bad", [](std::shared_ptr<devserver::WebSocketSession> session) {
        // The exception must stay within its session: 1011 is the close code for an internal
        // error, and the same server takes another connection right after.
        session->onMessage([](const std::string&) { throw std::runtime_error("no"); });
    });
    auto bad = connectWs(server, "/bad");
    bad->send("x");
    EXPECT_EQ(bad->read().ec, websocket::error::closed);
    EXPECT_EQ(bad->ws().reason().code, 1011);

    // The faults were one-shot: the next connection works.
    auto fine = connectWs(server, "/graphql/realtime", "graphql-ws");
    fine->send("x");
    EXPECT_EQ(fine->read().text, "echo:x");
}

TEST(DevServerWebSocket, SecureWebSocketWithTheGeneratedCertificate) {
    Server server(ServerOptions{.tls = true});
    SessionInbox inbox;
    server.websocket("/ws", inbox.handler());
    EXPECT_TRUE(server.wsUrl("/ws").starts_with("wss://127.0.0.1:"));

    asio::ssl::context trusting(asio::ssl::context::tls_client);
    // The server's own certificate is the only authority in this context, so the connection does
    // not depend on the system's store.
    trusting.add_certificate_authority(asio::buffer(server.certificatePem()));
    auto client = connectWss(server, trusting, "/ws");
    client->send("secure");
    EXPECT_EQ(client->read().text, "echo:secure");

    asio::ssl::context untrusting(asio::ssl::context::tls_client);
    // A context without any authority cannot verify the certificate, so connectWss throws during
    // the TLS handshake.
    EXPECT_THROW(connectWss(server, untrusting, "/ws"), boost::system::system_error);
}

TEST(DevServerLifecycle, StopsCleanlyWhileClientsAreConnected) {
    // The bound: a server without clients stopped on this machine now.
    auto stopping = [](std::unique_ptr<Server>& server) {
        // Times the destruction of the server, which includes stopping it.
        const auto start = std::chrono::steady_clock::now();
        server.reset();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    };
    auto idle = std::make_unique<Server>();
    const auto plainTook = stopping(idle);

    auto server = std::make_unique<Server>();
    SessionInbox inbox;
    server->websocket("/ws", inbox.handler());
    server->route("GET", "/ping", [](const Request&) { return Response::text(200, "pong"); });
    // Taken now because the server no longer exists when the address is used for the last check.
    auto url = server->url("/ping");
    // Leaves an idle HTTP connection open next to the WebSocket, so the stop has to deal with both
    // kinds.
    Curl keptAlive;
    EXPECT_EQ(keptAlive.perform(url).body, "pong");
    auto client = connectWs(*server, "/ws");
    auto session = inbox.wait();
    ASSERT_TRUE(session);

    const auto took = stopping(server);
    EXPECT_LE(took, dispatch::testing::atOnce(plainTook)) << took.count() << " ms, without clients "
                                                         << plainTook.count() << " ms";

    auto read = client->read();
    EXPECT_TRUE(read.ec);
    // The read ends because the server let go of the connection. A timeout would mean that the
    // client was left hanging.
    EXPECT_NE(read.ec, asio::error::timed_out);
    // The inbox still owns the session, which must stay usable after its server is gone and report
    // that it is closed.
    EXPECT_FALSE(session->isOpen());
    EXPECT_FALSE(session->send("after stop"));
    // The old connection is gone and nothing listens on the port any more, so the new attempt is
    // turned down.
    EXPECT_EQ(keptAlive.perform(url).code, CURLE_COULDNT_CONNECT);
}

}  // namespace

namespace {

TEST(DevServerProgram, ServesHealthAndStopsOnSigterm) {
    devservertest::RunningDevserver server;
    // The first line the program prints. It is empty when the program did not start, and the check
    // below then fails.
    const std::string line = server.address;
    EXPECT_TRUE(line.starts_with("http://127.0.0.1:")) << line;

    auto health = fetch(line + "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"status":"ok"})");
    EXPECT_EQ(fetch(line + "/other").status, 404);

    // Zero means that the program handled SIGTERM and returned by itself. Had the signal killed
    // it, stop() would give -1.
    EXPECT_EQ(server.stop(), 0);
}

// Ticks of CPU time the process has used (user and system).
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    // Read whole, because the command name in it may contain spaces and parentheses. Only the last
    // ")" is a reliable place to start counting fields.
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    // The index is the field's number in the line, so it starts at 3, the first field after the
    // name. Reading stops at 15, the system time.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Counts the entries the kernel lists for the process, one for each open descriptor.
std::size_t openDescriptors(pid_t pid) {
    auto folder = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(DevServerProgram, OutOfDescriptorsItWaitsWithoutSpinningAndServesOnceConnectionsClose) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    const auto port = static_cast<std::uint16_t>(std::stoi(server.address.substr(server.address.rfind(':') + 1)));
    // A few descriptors left to the program, and more clients than that.
    const rlimit few{openDescriptors(server.pid()) + 8, openDescriptors(server.pid()) + 8};
    // Lowers the limit of the running program from outside, to eight more than it has open now.
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
    asio::io_context io;
    std::vector<tcp::socket> clients;
    // 40 clients for eight descriptors. The connects still succeed, because the kernel completes
    // them for a listening socket before the program accepts them.
    for (int i = 0; i < 40; ++i)
        clients.emplace_back(io).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const auto full = std::chrono::steady_clock::now() + dispatch::testing::kHangCeiling;
    // The program accepts at its own pace, so the test waits until the limit is reached and gives
    // up at the ceiling.
    while (openDescriptors(server.pid()) < few.rlim_cur && std::chrono::steady_clock::now() < full)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(openDescriptors(server.pid()), few.rlim_cur);

    // A server process measured over real time: the clients stay waiting meanwhile.
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    // At 100 ticks a second the program may use fewer than 10 in this second. A loop that kept
    // retrying the failing accept without a pause would use close to all 100.
    const long before = cpuTicks(server.pid());
    std::this_thread::sleep_for(1s);
    EXPECT_LT(cpuTicks(server.pid()) - before, ticksPerSecond / 10) << "CPU ticks in a second while out of descriptors";

    // Closing the clients lets the program free their descriptors. The health request then needs a
    // new one, so an answer shows that accepting has resumed.
    clients.clear();
    auto health = fetch(server.address + "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(server.stop(), 0);
}

// A stop signal open in any thread but the one waiting for it would end the program there,
// not through its orderly stop: libraries' threads started before main included.
TEST(DevServerProgram, NoThreadButItsWaiterTakesAStopSignal) {
    devservertest::RunningDevserver server;
    ASSERT_FALSE(server.address.empty());
    // In the kernel's masks signal n is bit n - 1: SIGINT is 2 and SIGTERM 15, which together make
    // 0x4002.
    const std::uint64_t stops = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
    int others = 0;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(server.pid()) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        // The waiter's own mask opens them while it waits.
        if (task.path().filename() == std::to_string(server.pid())) continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        // Stops at the line with the blocked signals. If there is none, the check that follows
        // fails.
        while (std::getline(status, line) && !line.starts_with("SigBlk:")) {}
        ASSERT_TRUE(line.starts_with("SigBlk:")) << task.path();
        // The mask is hexadecimal, and the number parser skips the tab after the label. Both bits
        // must be set, so blocking just one of the signals is not enough.
        EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16) & stops, stops) << task.path();
        ++others;
    }
    // Without this the test would pass with nothing checked if the program had a single thread.
    EXPECT_GT(others, 0);
    // With the signal blocked in the others, the waiting thread must receive it and end the
    // program with 0.
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
