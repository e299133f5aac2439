// The local AI gateway on the wire: a handshake whose Base64 header carries a
// raw "+", events published before and after the subscription, and a wrong key.

#include "core/Data.hpp"
#include "core/Json.hpp"
#include "devserver/Server.hpp"
#include "devserver/services/RealtimeGateway.hpp"
#include "devserver/services/ai/AIGatewayService.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Json = core::Json;

// A key whose handshake header encodes with a "+" in its Base64.
std::pair<std::string, std::string> keyAndHeaderWithPlus() {
    // Both "~" (0x7E) and ">" (0x3E) end in the bits 111110, which Base64 writes as "+" when the
    // byte is the third of its group. With three such bytes in a row, one lands there whatever the
    // length of the text before them.
    for (int i = 0;; ++i) {
        std::string key = "gw-key-" + std::to_string(i) + "~~>";
        std::string header = core::base64Encoded(Json{{"host", "gateway.test"}, {"x-api-key", key}}.dump(2));
        if (header.find('+') != std::string::npos)
            return {key, header};
    }
}

// A blocking WebSocket client. The constructor connects and completes the handshake, and the
// target goes out as given, so a "+" in it reaches the gateway unescaped.
class RawClient {
public:
    RawClient(std::uint16_t port, const std::string& target) : ws_(io_) {
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        timeval limit{10, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // Has to be set before handshake(), because the decorator edits the upgrade request that
        // call sends.
        ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(beast::http::field::sec_websocket_protocol, "graphql-ws");
        }));
        ws_.handshake("127.0.0.1", target);
    }
    void send(const Json& message) { ws_.write(asio::buffer(message.dump())); }
    Json next() {
        // A failed read, a closed connection included, gives null. Text that is not JSON gives a
        // discarded value, as parse() is told not to throw.
        beast::flat_buffer buffer;
        beast::error_code error;
        ws_.read(buffer, error);
        if (error)
            return nullptr;
        return Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    }
    // The next message of the type, skipping keep-alives.
    Json nextOf(const std::string& type) {
        // Eight messages at most, so an endless run of other types still ends. A null from next()
        // is handed back at once.
        for (int i = 0; i < 8; ++i) {
            auto message = next();
            if (message.is_null() || message.value("type", "") == type)
                return message;
        }
        return nullptr;
    }

private:
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
};

Json start(const std::string& id, const std::string& key, const std::string& channel) {
    // The operation travels as a string of JSON inside the message, hence the dump() below, and
    // the key is sent again beside it under the extensions.
    Json operation = {{"query", "subscription S($channel: String!) { subscribe_event(channel: $channel) { "
                                "__typename channel process { __typename sub_state } } }"},
                      {"variables", {{"channel", channel}}}};
    return {{"id", id},
            {"type", "start"},
            {"payload", {{"data", operation.dump()}, {"extensions", {{"authorization", {{"x-api-key", key}}}}}}}};
}

TEST(AIGateway, ARawPlusInTheHeaderIsReadAsAPlusAndEventsReachTheirChannel) {
    // Percent escapes are decoded but a raw "+" stays: "a+b%2Bc" gives "a+b+c", where form
    // decoding would give "a b+c".
    EXPECT_EQ(devserver::RealtimeGateway::rawQueryValue("/p?payload=e30%3D&header=a+b%2Bc", "header"), "a+b+c");
    // A parameter that is absent gives no value, which differs from an empty one.
    EXPECT_FALSE(devserver::RealtimeGateway::rawQueryValue("/p?payload=e30=", "header"));

    auto [key, header] = keyAndHeaderWithPlus();
    devserver::Server server;
    devserver::AIGatewayOptions options;
    // The gateway must expect the very key the header carries, or the refusal at the end would
    // prove nothing about the "+".
    options.apiKey = key;
    auto gateway = std::make_shared<devserver::AIGatewayService>(options);
    server.registerService(gateway);

    // Published before anyone listens: kept for the channel's first subscriber.
    Json event = {{"context", "{}"},
                  {"process", {{"correlation_id", "c1"}, {"delete_time", 1}, {"state", "SUCCESS"},
                               {"sub_state", "EFFECTS_READY"}}},
                  {"signed_urls", Json::array()}};
    gateway->publish("c1", event);

    RawClient client(server.port(), "/ai/gateway/graphql/realtime?header=" + header + "&payload=e30=");
    client.send({{"type", "connection_init"}, {"payload", Json::object()}});
    ASSERT_EQ(client.nextOf("connection_ack").value("type", ""), "connection_ack");
    client.send(start("1", key, "c1"));
    auto first = client.nextOf("data");
    // The answer holds the selected fields alone: the event's context, state and delete_time are
    // gone, and the type names have been added.
    EXPECT_EQ(first["payload"]["data"]["subscribe_event"],
              Json::parse(R"({"__typename": "Event", "channel": "c1",
                              "process": {"__typename": "Process", "sub_state": "EFFECTS_READY"}})"));
    event["process"]["sub_state"] = "PROCESS_COMPLETED";
    gateway->publish("c1", event);
    // Nobody subscribes to this channel, yet the event counts: two for "c1" and this one make the
    // three expected below.
    gateway->publish("other", event);
    auto second = client.nextOf("data");
    EXPECT_EQ(second["payload"]["data"]["subscribe_event"]["process"]["sub_state"], "PROCESS_COMPLETED");
    EXPECT_EQ(gateway->publishedEvents().size(), 3u);
    EXPECT_EQ(gateway->acceptedConnections(), 1u);

    // The same header with its "+" read as a space names another key: refused.
    std::string spaced = header;
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    std::string encodedSpace;
    // A raw space cannot stand in a request target, so it is sent as "%20", which decodes to a
    // space however "+" is treated.
    for (char c : spaced)
        encodedSpace += c == ' ' ? std::string("%20") : std::string(1, c);
    RawClient refused(server.port(), "/ai/gateway/graphql/realtime?header=" + encodedSpace + "&payload=e30=");
    EXPECT_EQ(refused.nextOf("connection_error").value("type", ""), "connection_error");
    // Still one: the refused client must not be counted as accepted.
    EXPECT_EQ(gateway->acceptedConnections(), 1u);
}

} // namespace
