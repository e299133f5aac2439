// The local gateway's realtime endpoint as a client on the wire sees it, and
// the operation parser behind it.

#include "core/Data.hpp"
#include "core/Json.hpp"
#include "devserver/Server.hpp"
#include "devserver/services/GraphQLDocument.hpp"
#include "devserver/services/ImageProcessService.hpp"
#include "dispatch/Testing.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include <cerrno>

#include <sys/socket.h>
#include <sys/time.h>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using devserver::ImageProcessService;
using Json = core::Json;

// The one key shared by the service's options, the upgrade's header parameter and the
// authorization in each start message. These have to agree, or the tests would see refusals they
// do not mean to cause.
const char* kKey = "realtime-test-key";

// Builds the base64 text of the credentials for use inside a query string. Base64 may contain "+",
// "/" and "=", and a bare "+" in a query is read as a space, so these three are percent-escaped:
// "ab+/" becomes "ab%2B%2F".
std::string headerParameter() {
    Json header = {{"host", "gateway.test"}, {"x-api-key", kKey}};
    std::string text = core::base64Encoded(header.dump());
    std::string out;
    for (char c : text)
        out += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    return out;
}

// A client that waits for each step in turn; a step that does not finish
// within its deadline ends with a timeout rather than a hang.
class Client {
public:
    static constexpr std::chrono::seconds kDeadline{10};

    // Connects and upgrades at once. A failed upgrade is recorded as a test failure and does not
    // throw, so the object still exists afterwards, with an empty protocol.
    Client(std::uint16_t port, const std::string& offered) : ws_(io_) {
        beast::get_lowest_layer(ws_).socket().connect({asio::ip::make_address("127.0.0.1"), port});
        // An empty offer leaves the header out altogether, which is a different request from one
        // that offers an unknown protocol.
        ws_.set_option(websocket::stream_base::decorator([offered](websocket::request_type& request) {
            if (!offered.empty())
                request.set(beast::http::field::sec_websocket_protocol, offered);
        }));
        websocket::response_type response;
        const std::string target = std::string(ImageProcessService::kRealtimePath) + "?header=" + headerParameter() +
                                   "&payload=e30%3D";
        auto ec = within(kDeadline, [&](auto done) { ws_.async_handshake(response, "127.0.0.1", target, done); });
        if (ec)
            ADD_FAILURE() << "the upgrade failed: " << ec.message();
        protocol = std::string(response[beast::http::field::sec_websocket_protocol]);
    }

    // A plain blocking write: the stream's deadline governs asynchronous operations only, so
    // sending is not bounded by kDeadline.
    void send(const std::string& text) { ws_.write(asio::buffer(text)); }
    void send(const Json& message) { send(message.dump()); }

    // The next message, null once the server has closed, nothing when no
    // message comes within `limit`.
    std::optional<Json> next(std::chrono::milliseconds limit) {
        beast::flat_buffer buffer;
        auto ec = within(limit, [&](auto done) { ws_.async_read(buffer, done); });
        // By now the timer has closed the socket, so a client whose read timed out cannot be used
        // for another step.
        if (ec == beast::error::timeout)
            return std::nullopt;
        if (ec) {
            // Beast keeps the code of the close frame it received. The code stays 0 when the
            // connection ended without such a frame.
            closeCode = ws_.reason().code;
            return Json();
        }
        // A message that does not parse becomes the string "unreadable", not null, so that it
        // cannot be mistaken for a closed connection.
        return core::parseJson(beast::buffers_to_string(buffer.data())).value_or(Json("unreadable"));
    }
    // The next message, or null once the server has closed; a reply that
    // never comes fails the test.
    Json read() {
        // Both a timeout and a close return null here, but the timeout also records a failure. A
        // test that expects a close therefore cannot pass on mere silence.
        if (auto message = next(kDeadline))
            return *message;
        ADD_FAILURE() << "no message and no close within " << kDeadline.count() << " s";
        return Json();
    }

    std::string protocol;
    std::uint16_t closeCode = 0;

private:
    // Runs one asynchronous step to its end; the stream's own timer closes
    // the socket at the deadline, which ends the step with a timeout.
    template <class Start> beast::error_code within(std::chrono::steady_clock::duration limit, Start start) {
        // The completion handler writes to this local by reference. That holds because run()
        // returns only when the started step has completed, by result or by timeout.
        beast::error_code result;
        beast::get_lowest_layer(ws_).expires_after(limit);
        // The handler takes any further arguments and ignores them, since a handshake completes
        // with an error code alone and a read with a byte count as well.
        start([&result](beast::error_code ec, auto&&...) { result = ec; });
        // An io_context that ran out of work stays stopped. Without the restart, run() would
        // return at once from the second step on and the result would read as success.
        io_.restart();
        io_.run();
        // Lifts the deadline again, so that it does not carry over to an operation started later.
        beast::get_lowest_layer(ws_).expires_never();
        return result;
    }

    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
};

// The operation travels as JSON text inside the JSON message, so an object is dumped first:
// {"query":5} is sent as the string "{\"query\":5}". A string is passed on as it is, which lets a
// test send text that is not JSON at all.
Json start(const std::string& id, const Json& data) {
    return {{"id", id},
            {"type", "start"},
            {"payload",
             {{"data", data.is_string() ? data : Json(data.dump())},
              {"extensions", {{"authorization", {{"x-api-key", kKey}, {"host", "gateway.test"}}}}}}}};
}

// The broken query in a test below is cut from this text by character count, so a change to the
// first two lines moves the place where that query breaks.
const char* kDocument = "subscription Subscribe_event($channel: String!) {\n  subscribe_event(channel: $channel) {\n"
                        "    __typename\n    channel\n    process {\n      sub_state\n    }\n  }\n}";

// Gives each test a server and a service of its own. The server is declared first because the
// constructor hands it to the service, and members are built in the order of declaration.
class RealtimeGatewayTest : public ::testing::Test {
protected:
    RealtimeGatewayTest() {
        devserver::ImageProcessOptions options;
        options.apiKey = kKey;
        service = std::make_shared<ImageProcessService>(server, options);
        server.registerService(service);
    }
    // Stops the server while both members still exist. Left to the destructors, the fixture would
    // drop its hold on the service first, as the member declared last.
    ~RealtimeGatewayTest() override { server.stop(); }

    // Opens a connection and takes the two messages that follow connection_init, in their order.
    // Whatever the caller reads next is then the answer to what the caller sent.
    std::unique_ptr<Client> acknowledged() {
        auto client = std::make_unique<Client>(server.port(), "graphql-ws");
        client->send(Json{{"type", "connection_init"}});
        EXPECT_EQ(client->read()["type"], "connection_ack");
        EXPECT_EQ(client->read()["type"], "ka");
        return client;
    }

    // Idle connections outlast the tests' hang ceiling: a connection that ends did so on
    // the server's own account.
    static devserver::ServerOptions patient() {
        devserver::ServerOptions options;
        options.idleTimeout = std::chrono::duration_cast<std::chrono::seconds>(dispatch::testing::kHangCeiling) * 2;
        return options;
    }
    devserver::Server server{patient()};
    std::shared_ptr<ImageProcessService> service;
};

// The upgrade itself succeeds in each refused case: the client gets no subprotocol and then a
// close frame with 1002, the protocol error code. A name that merely resembles the served one,
// like "graphql-transport-ws", is refused too.
TEST_F(RealtimeGatewayTest, AnUpgradeWithoutTheSubprotocolIsRefused) {
    for (const char* offered : {"", "mqtt", "graphql-transport-ws"}) {
        Client client(server.port(), offered);
        EXPECT_EQ(client.protocol, "") << offered;
        EXPECT_TRUE(client.read().is_null()) << offered;
        EXPECT_EQ(client.closeCode, 1002) << offered;
    }
    // Refused connections do not count as realtime connections, not even for a while after their
    // close.
    EXPECT_EQ(service->realtimeConnectionCount(), 0u);
    // The header may list several protocols, and the server picks the one it serves even when it
    // is not the first.
    Client fine(server.port(), "mqtt, graphql-ws");
    EXPECT_EQ(fine.protocol, "graphql-ws");
}

TEST_F(RealtimeGatewayTest, AReadWithNoReplyEndsAtItsDeadline) {
    // After the acknowledgement the server says nothing until the keep-alive, a minute
    // later: a read that waited past its deadline would end on that message instead.
    auto client = acknowledged();
    // A closed connection would give a null Json, which is not equal to nullopt, so this passes on
    // the timeout alone.
    EXPECT_EQ(client->next(std::chrono::milliseconds(300)), std::nullopt);
}

TEST_F(RealtimeGatewayTest, MessagesItCannotServeAreAnsweredAndTheConnectionStays) {
    auto owned = acknowledged();
    auto& client = *owned;
    // One message and what its answer must hold. An empty id stands for an answer without one, and
    // says need only occur somewhere in the error text.
    struct Case {
        std::string sent;
        std::string type;  // of the answer
        std::string id;
        std::string says;
    };
    auto startWith = [](const Json& data) { return start("9", data).dump(); };
    // The first 90 characters end one space after the second opening brace, just before
    // "__typename". The "(" that follows then stands where a field name is due, which makes it a
    // syntax error and not a wrong field.
    Json broken = {{"query", std::string(kDocument).substr(0, 90) + " ( }"}, {"variables", {{"channel", "c"}}}};
    // An error that can be tied to an operation comes back as "error" with its id, the others as
    // "connection_error" without one: the same unknown type gives the first with "id":"7" and the
    // second with no id. A start whose id is the number 5 counts as having none.
    std::vector<Case> cases = {
        {"{not json", "connection_error", "", "not a JSON object"},
        {"[1,2]", "connection_error", "", "not a JSON object"},
        {R"({"type":"nonsense","id":"7"})", "error", "7", "Unknown message type"},
        {R"({"type":"nonsense"})", "connection_error", "", "Unknown message type"},
        {R"({"type":5,"id":"3"})", "error", "3", "\"type\" must be text"},
        {R"({"type":"start","id":5})", "connection_error", "", "\"id\" must be text"},
        {R"({"type":"start"})", "connection_error", "", "needs an \"id\""},
        {R"({"type":"start","id":"4","payload":"x"})", "error", "4", "not an object"},
        {R"({"type":"start","id":"4","payload":{"data":{}}})", "error", "4", "You are not authorized"},
        {startWith(Json(R"({"query": 5})")), "error", "9", "\"query\" must be text"},
        {startWith(Json("not json")), "error", "9", "\"data\" is not a JSON object"},
        {startWith({{"query", kDocument}, {"variables", {1}}}), "error", "9", "\"variables\" must be an object"},
        {startWith({{"query", kDocument}, {"variables", {{"channel", 5}}}}), "error", "9", "A channel is required"},
        {startWith({{"query", kDocument}}), "error", "9", "was not provided"},
        {startWith(broken), "error", "9", "Syntax Error"},
        {startWith({{"query", "query { subscribe_event(channel: \"c\") { channel } }"}}), "error", "9",
         "Only subscriptions"},
        {startWith({{"query", "subscription { other(channel: \"c\") { channel } }"}}), "error", "9",
         "the one field \"subscribe_event\""},
        {startWith({{"query", "subscription { subscribe_event(channel: \"c\") { owner } }"}}), "error", "9",
         "Cannot query field \"owner\" on type \"Event\""},
        {startWith({{"query", "subscription { subscribe_event(channel: \"c\") { process } }"}}), "error", "9",
         "must have a selection of subfields"},
        {startWith({{"query", "subscription { subscribe_event(channel: \"c\") { ...F } }"}}), "error", "9",
         "Fragments are not served"},
    };
    // The cases share one connection and run in order, so each answer also shows that the case
    // before it neither closed the connection nor left an extra message behind.
    for (const auto& c : cases) {
        client.send(c.sent);
        auto answer = client.read();
        ASSERT_TRUE(answer.is_object()) << c.sent << " closed the connection with " << client.closeCode;
        EXPECT_EQ(answer.value("type", ""), c.type) << c.sent;
        EXPECT_EQ(answer.value("id", ""), c.id) << c.sent;
        // A missing path gives an empty string, so an answer of another shape fails the check
        // below with its full text and does not throw.
        auto said = answer.value("/payload/errors/0/message"_json_pointer, std::string());
        EXPECT_NE(said.find(c.says), std::string::npos) << c.sent << " → " << answer.dump();
    }
    // A sound start still works on the same connection.
    client.send(start("10", Json{{"query", kDocument}, {"variables", {{"channel", "c"}}}}));
    EXPECT_EQ(client.read(), Json({{"id", "10"}, {"type", "start_ack"}}));
    // The acknowledgement has been read by now, so this also holds the service to registering the
    // subscriber before it sends start_ack.
    EXPECT_EQ(service->subscriberCount("c"), 1u);
    client.send(Json{{"type", "stop"}, {"id", "10"}});
    EXPECT_EQ(client.read(), Json({{"id", "10"}, {"type", "complete"}}));
    // Asking for the end of the connection leads to an ordinary close with code 1000, unlike the
    // 1002 of a refused upgrade.
    client.send(Json{{"type", "connection_terminate"}});
    EXPECT_TRUE(client.read().is_null());
    EXPECT_EQ(client.closeCode, 1000);
}

// A refused upgrade whose client at once sends a frame claiming an enormous
// length: each connection ends, many at once included, and the server still
// answers afterwards.
TEST_F(RealtimeGatewayTest, AHugeFrameAfterARefusedUpgradeEndsTheConnection) {
    // The key is wrong on purpose: the upgrade is still answered with 101, and the refusal comes
    // after it.
    Json header = {{"host", "gateway.test"}, {"x-api-key", "wrong"}};
    std::string upgrade = "GET " + std::string(ImageProcessService::kRealtimePath) +
                          "?header=" + core::base64Encoded(header.dump()) +
                          "&payload=e30%3D HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: graphql-ws\r\n\r\n";
    // Masked binary frame, 64-bit length 2^63 - 1, then a few payload bytes.
    std::string frame = {'\x82', '\xff', '\x7f', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff',
                         '\x01', '\x02', '\x03', '\x04', 'a',    'b',    'c'};
    // Plays one client and returns all it received and whether the server ended the connection.
    // With together, the frame goes out in the same write as the upgrade and may already lie in
    // the server's buffer when the handshake is done. Otherwise it follows the response headers.
    auto exchange = [&](bool together) {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
        timeval limit{std::chrono::duration_cast<std::chrono::seconds>(dispatch::testing::kHangCeiling).count(), 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // The server may end the connection while the client is still writing. Errors are
        // collected here and ignored, so that a failed write does not throw before the reply is
        // read.
        beast::error_code ec;
        std::string reply;
        if (together) {
            asio::write(socket, asio::buffer(upgrade + frame), ec);
        } else {
            asio::write(socket, asio::buffer(upgrade), ec);
            // This may read past the blank line into the first frames. Nothing is lost, because
            // the loop below appends to the same string.
            asio::read_until(socket, asio::dynamic_buffer(reply), "\r\n\r\n", ec);
            asio::write(socket, asio::buffer(frame), ec);
            // Then a close frame of its own (masked, code 1000) and no more.
            asio::write(socket, asio::buffer(std::string_view("\x88\x82\0\0\0\0\x03\xe8", 8)), ec);
            // Shuts only the sending half: the server sees the end of the input, while the client
            // can still read what it sends.
            socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        }
        // Plain reads: they honour the receive timeout, where asio's would wait on.
        bool ended = false;
        for (;;) {
            char buffer[4096];
            ssize_t n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
            if (n <= 0) {
                // Zero is an orderly end, and a reset counts as an end too, as it can follow when
                // the server closes with unread input. The receive timeout gives another errno and
                // leaves ended false.
                ended = n == 0 || errno == ECONNRESET;
                break;
            }
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        return std::pair{reply, ended};
    };
    // 24 clients at once, the 12 even ones sending everything together. The async policy matters:
    // deferred tasks would run one after another as their results are fetched.
    std::vector<std::future<std::pair<std::string, bool>>> clients;
    for (int i = 0; i < 24; ++i)
        clients.push_back(std::async(std::launch::async, exchange, i % 2 == 0));
    for (auto& client : clients) {
        auto [reply, ended] = client.get();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 101")) << reply;
        EXPECT_TRUE(ended) << "the server never ended the connection";
    }
    // Still serving.
    auto fine = acknowledged();
    // The one connection counted is the one just opened, so none of the 24 refused ones is still
    // held.
    EXPECT_EQ(service->realtimeConnectionCount(), 1u);
}

// The first document packs many forms into one operation: a leading comment, a default value, a
// list type, an alias, nested literals and a comma between fields. The second half checks the
// messages for broken documents.
TEST(GraphQLDocument, ParsesTheServedSubsetAndNamesWhereSyntaxBreaks) {
    auto operation = devserver::graphql::parseOperation(
        "# the job's events\nsubscription Named($channel: String! = \"x\", $n: [Int!]) {\n"
        "  events: subscribe_event(channel: $channel, extra: {a: [1, 2.5e1, true, null, ENUM, \"\\u00e9\"]}) {\n"
        "    channel, process { sub_state }\n  }\n}");
    ASSERT_TRUE(operation) << operation.error();
    EXPECT_EQ(operation->type, "subscription");
    EXPECT_EQ(operation->name, "Named");
    ASSERT_EQ(operation->variables.size(), 2u);
    EXPECT_EQ(operation->variables[1].type, "[Int!]");
    ASSERT_EQ(operation->selections.size(), 1u);
    const auto& field = operation->selections[0];
    EXPECT_EQ(field.alias, "events");
    EXPECT_EQ(field.name, "subscribe_event");
    ASSERT_EQ(field.selections.size(), 2u);
    EXPECT_EQ(field.selections[1].selections[0].name, "sub_state");
    // With no variables given, the declared default "x" stands in, and a given value takes
    // precedence over it.
    auto channel = devserver::graphql::resolve(field.arguments[0].second, *operation, Json::object());
    EXPECT_EQ(channel, Json("x"));
    EXPECT_EQ(devserver::graphql::resolve(field.arguments[0].second, *operation, {{"channel", "y"}}), Json("y"));
    // Literals become plain JSON values: 2.5e1 turns into 25.0, the enum name into a string and
    // the escape into its character.
    EXPECT_EQ(devserver::graphql::resolve(field.arguments[1].second, *operation, Json::object()),
              Json::parse(R"({"a":[1,25.0,true,null,"ENUM","é"]})"));

    struct Broken {
        const char* document;
        const char* says;
    };
    for (const auto& c : std::vector<Broken>{
             {"", "Unexpected <EOF>"},
             {"subscription {", "Expected Name, found <EOF>"},
             {"subscription { a(b: ) }", "Unexpected \")\""},
             {"subscription { a }\n}", "Unexpected \"}\". (line 2, column 1)"},
             {"subscription { a } { b }", "Only one operation"},
             {"subscription($c String) { a }", "Expected \":\""},
             {"subscription { a @skip(if: true) }", "Directives"},
             {"subscription { a(b: \"open) }", "Unterminated string"},
             {"subscription { a(b: 01) }", "unexpected digit after 0"},
             {"subscription { a(b: \"\\q\") }", "Invalid character escape"},
             {"subscription ($c: Int = $d) { a }", "variable in a constant"},
             {"subscribe { a }", "Unexpected Name \"subscribe\""},
             {"subscription { a ? }", "Unexpected character \"?\""},
         }) {
        auto parsed = devserver::graphql::parseOperation(c.document);
        ASSERT_FALSE(parsed) << c.document;
        EXPECT_NE(parsed.error().find(c.says), std::string::npos) << c.document << " → " << parsed.error();
    }
    // 200 nested selections with all their closing braces, so the document is sound apart from its
    // depth and the refusal can come from the nesting limit alone.
    std::string deep = "subscription ";
    for (int i = 0; i < 200; ++i)
        deep += "{ a ";
    deep += std::string(200, '}');
    auto tooDeep = devserver::graphql::parseOperation(deep);
    ASSERT_FALSE(tooDeep);
    EXPECT_NE(tooDeep.error().find("nested too deeply"), std::string::npos);
}

}  // namespace
