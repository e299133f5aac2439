// The GraphQL client against the local server's AI gateway on loopback:
// pause and resume, reconnection on and off, close and a later subscription,
// live subscriptions started again after a drop. The manual clock stands for time.

#include "graphql/GraphQLClient.hpp"

#include "core/Data.hpp"
#include "core/URL.hpp"
#include "devserver/Server.hpp"
#include "devserver/services/ai/AIGatewayService.hpp"
#include "dispatch/Testing.hpp"
#include "net/TransferDeadline.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

using State = graphql::Client::ConnectionState;
// Shared by the gateway's options, the realtime request, each start's authorization and the keyed
// HTTP client, so they agree by construction.
constexpr const char* kKey = "test-gateway-key-0123456789abcd";

const char* kDocument = "subscription Subscribe_event($channel: String!) {\n"
                        "  subscribe_event(channel: $channel) {\n"
                        "    channel\n"
                        "    process {\n"
                        "      sub_state\n"
                        "    }\n"
                        "  }\n"
                        "}";

// Records what a handler hears, in order. The handler holds a pointer to this object, so it must
// stay in place while the subscription lives; the tests declare the handle after it, and the
// handle is therefore cancelled first.
struct Heard {
    std::vector<graphql::Result> results;
    // Errors and replies without an object as data are skipped, since value() with a pointer
    // throws on anything else. A reply lacking the path still counts, as an empty string.
    std::vector<std::string> subStates() const {
        std::vector<std::string> out;
        for (const auto& r : results)
            if (r && r->data.is_object())
                out.push_back(r->data.value("/subscribe_event/process/sub_state"_json_pointer, std::string()));
        return out;
    }
    // Counts failed results; a reply that arrived with a GraphQL "errors" list has a value and is
    // not counted.
    std::size_t errors() const {
        std::size_t n = 0;
        for (const auto& r : results)
            n += !r.has_value();
        return n;
    }
    graphql::ResultHandler handler() {
        return [this](const graphql::Result& r) { results.push_back(r); };
    }
};

class GraphQLClientTest : public ::testing::Test {
protected:
    // Each test gets its own server and gateway, so the connection counts checked below start from
    // nothing.
    GraphQLClientTest() {
        devserver::AIGatewayOptions options;
        options.apiKey = kKey;
        gateway = std::make_shared<devserver::AIGatewayService>(options);
        server.registerService(gateway);
    }

    std::shared_ptr<graphql::Client> makeClient() {
        graphql::ClientOptions options;
        options.httpEndpoint = server.url("/ai/gateway/graphql");
        std::string url = server.wsUrl("/ai/gateway/graphql/realtime");
        // The URL is captured by value because the client calls this again for every connection,
        // long after makeClient() has returned.
        options.realtimeRequest = [url] {
            core::Json header = {{"x-api-key", kKey}, {"host", "gateway.test"}};
            return net::URLRequest(core::URL::parse(url + "?header=" + core::base64Encoded(header.dump(2)) +
                                                    "&payload=" + core::base64Encoded("{}")));
        };
        // The operation travels as JSON text inside "data", so it is dumped here and once more
        // with the whole message. The key goes along in each start, besides the one in the
        // connection's URL.
        options.requestBodyCreator = [](const graphql::Operation& operation, bool) {
            core::Json inner = {{"query", operation.document}, {"variables", operation.variables}};
            return core::Json{{"data", inner.dump()},
                              {"extensions", {{"authorization", {{"x-api-key", kKey}, {"host", "gateway.test"}}}}}};
        };
        return graphql::Client::make(std::move(options));
    }

    static graphql::Operation operation(const std::string& channel) {
        return {kDocument, "Subscribe_event", {{"channel", channel}}, std::nullopt};
    }

    void publish(const std::string& channel, const std::string& subState) {
        gateway->publish(channel, {{"channel", channel},
                                   {"context", "{}"},
                                   {"process", {{"correlation_id", channel}, {"delete_time", 1.0}, {"state", "SUCCESS"},
                                                {"sub_state", subState}}},
                                   {"signed_urls", core::Json::array()}});
    }

    // Waits for an exact number, so a count of 0 waits until the gateway has noticed that a
    // subscriber left.
    bool subscribed(const std::string& channel, std::size_t count = 1) {
        return time.runUntil([&] { return gateway->subscriberCount(channel) == count; });
    }

    // Declared first, so the clock is built before the server and the gateway and destroyed after
    // them.
    dispatch::testing::ManualTime time;
    devserver::Server server;
    std::shared_ptr<devserver::AIGatewayService> gateway;
};

TEST_F(GraphQLClientTest, PauseDisconnectsAndResumeStartsTheSubscriptionAgain) {
    auto client = makeClient();
    Heard heard;
    // The handle has to be kept in a variable: dropping it would cancel the subscription at once.
    auto handle = client->subscribe(operation("job-1"), heard.handler());
    ASSERT_TRUE(subscribed("job-1"));
    publish("job-1", "IN_PROGRESS");
    ASSERT_TRUE(time.runUntil([&] { return heard.subStates().size() == 1; }));

    client->pause();
    EXPECT_FALSE(client->automaticReconnect());
    EXPECT_EQ(client->connectionState(), State::disconnected);
    ASSERT_TRUE(time.runUntil([&] { return gateway->realtimeConnectionCount() == 0; }));
    // No attempt while paused, however long.
    time.advance(60);
    time.runUntilIdle();
    // Still the first connection: 60 s is twice the default maximum wait, so a planned attempt
    // would have shown by now.
    EXPECT_EQ(gateway->acceptedConnections(), 1u);
    // Kept by the gateway for the subscription's return.
    publish("job-1", "EFFECTS_READY");

    client->resume();
    EXPECT_TRUE(client->automaticReconnect());
    // The second event was published during the pause, so it can only arrive through the start
    // sent again after resume().
    ASSERT_TRUE(time.runUntil([&] { return heard.subStates().size() == 2; }));
    EXPECT_EQ(heard.subStates().back(), "EFFECTS_READY");
    EXPECT_EQ(client->activeSubscriptions(), 1u);
}

TEST_F(GraphQLClientTest, ADropStartsLiveSubscriptionsAgainOnlyWithReconnectionOn) {
    auto client = makeClient();
    Heard heard;
    auto handle = client->subscribe(operation("job-2"), heard.handler());
    ASSERT_TRUE(subscribed("job-2"));

    gateway->dropRealtimeConnections();
    ASSERT_TRUE(time.runUntil([&] { return heard.errors() == 1; }));
    // The first failure waits exactly the default reconnectInterval of 0.5 s, so this step is just
    // enough to bring the attempt.
    time.advance(0.5);
    ASSERT_TRUE(subscribed("job-2"));
    EXPECT_EQ(gateway->acceptedConnections(), 2u);
    publish("job-2", "PROCESS_COMPLETED");
    ASSERT_TRUE(time.runUntil([&] { return heard.subStates() == std::vector<std::string>{"PROCESS_COMPLETED"}; }));

    client->setAutomaticReconnect(false);
    gateway->dropRealtimeConnections();
    // A second error is heard because the ack of the new connection cleared the mark left by the
    // first outage.
    ASSERT_TRUE(time.runUntil([&] { return heard.errors() == 2; }));
    // With reconnection on, the wait after this second failure would be 1 s; 30 s covers even the
    // longest wait the client would choose.
    time.advance(30);
    time.runUntilIdle();
    EXPECT_EQ(gateway->acceptedConnections(), 2u);
    EXPECT_EQ(client->connectionState(), State::disconnected);
}

TEST_F(GraphQLClientTest, CloseForgetsSubscriptionsAndALaterOneConnectsAgain) {
    auto client = makeClient();
    Heard first;
    auto a = client->subscribe(operation("job-3"), first.handler());
    ASSERT_TRUE(subscribed("job-3"));

    client->close();
    EXPECT_EQ(client->activeSubscriptions(), 0u);
    ASSERT_TRUE(subscribed("job-3", 0));
    publish("job-3", "IN_PROGRESS");
    time.advance(5);
    time.runUntilIdle();
    // Empty means no error either: close() clears the map before it disconnects and calls no
    // handler.
    EXPECT_TRUE(first.results.empty());

    Heard second;
    // The first handle is still alive but its id is gone from the map, so its later cancellation
    // does not touch this subscription.
    auto b = client->subscribe(operation("job-4"), second.handler());
    ASSERT_TRUE(subscribed("job-4"));
    EXPECT_TRUE(client->automaticReconnect());
    // And the new session survives a drop.
    gateway->dropRealtimeConnections();
    ASSERT_TRUE(time.runUntil([&] { return second.errors() == 1; }));
    // The wait before the next attempt grows with failures: let the clock run until it is back.
    ASSERT_TRUE(time.runUntil([&] {
        time.advance(0.1);
        return gateway->subscriberCount("job-4") == 1;
    }));
    publish("job-4", "EFFECTS_READY");
    ASSERT_TRUE(time.runUntil([&] { return second.subStates() == std::vector<std::string>{"EFFECTS_READY"}; }));
    EXPECT_TRUE(first.results.empty());
}

TEST_F(GraphQLClientTest, AWrongKeyIsRefusedAndHTTPOperationsCarryTheInterceptorsHeaders) {
    auto client = makeClient();
    gateway->setRefuseAll(true);
    Heard heard;
    auto handle = client->subscribe(operation("job-5"), heard.handler());
    // Later refusals in the same outage add nothing, since the subscription is already marked as
    // told.
    ASSERT_TRUE(time.runUntil([&] { return heard.errors() == 1; }));
    EXPECT_EQ(gateway->acceptedConnections(), 0u);

    // Without the key the HTTP endpoint refuses; with it the answer is GraphQL's.
    std::vector<graphql::Result> replies;
    // makeClient() puts the key into the realtime request and the starts but sets no interceptor,
    // so this POST goes out without it. Null variables are left out of the body.
    client->perform({"query { __typename }", "", nullptr, std::nullopt},
                    [&](const graphql::Result& r) { replies.push_back(r); });
    ASSERT_TRUE(time.runUntil([&] { return replies.size() == 1; }));
    EXPECT_FALSE(replies[0]);

    graphql::ClientOptions options;
    options.httpEndpoint = server.url("/ai/gateway/graphql");
    options.interceptors = {[](net::URLRequest& r) {
        r.setValue("gateway.test", "host");
        r.setValue(kKey, "x-api-key");
    }};
    // This client needs no realtimeRequest: it makes no subscription and connectOnCreation is off.
    // Its query succeeds with setRefuseAll still on, so that switch does not cover keyed HTTP
    // queries.
    auto keyed = graphql::Client::make(std::move(options));
    keyed->perform({"query { __typename }", "", nullptr, std::nullopt},
                   [&](const graphql::Result& r) { replies.push_back(r); });
    ASSERT_TRUE(time.runUntil([&] { return replies.size() == 2; }));
    ASSERT_TRUE(replies[1]);
    EXPECT_EQ(replies[1]->data, core::Json({{"__typename", "Query"}}));
}

TEST_F(GraphQLClientTest, AnAnswerTrickledPastItsDeadlineIsAnErrorOverHTTPAndOverTheRealtimeConnection) {
    // A byte every 50 ms against a deadline shortened to 0.3 s.
    net::ScopedTransferDeadline hurried({0.3, 1 << 20});
    // At one byte per step the 200,000 bytes would take 10,000 s, so the answer cannot finish
    // before the deadline. The spaces alone are not JSON either.
    const auto trickle = devserver::Fault::trickle(std::string(200'000, ' '), 50ms, "application/json");
    auto client = makeClient();

    server.addFault("POST", "/ai/gateway/graphql", trickle);
    std::vector<graphql::Result> replies;
    client->perform({"query { __typename }", "", nullptr, std::nullopt},
                    [&](const graphql::Result& r) { replies.push_back(r); });
    ASSERT_TRUE(time.runUntil([&] { return replies.size() == 1; }));
    EXPECT_FALSE(replies[0]);

    // A WebSocket opens with an HTTP GET, so this fault hits the handshake and the client gets no
    // chance to send connection_init.
    server.addFault("GET", "/ai/gateway/graphql/realtime", trickle);
    Heard heard;
    auto handle = client->subscribe(operation("job-7"), heard.handler());
    ASSERT_TRUE(time.runUntil([&] { return heard.errors() == 1; }));
    // lost() sets the state before it calls the handlers, and the next attempt is due only 0.5 s
    // later on the manual clock.
    EXPECT_EQ(client->connectionState(), State::disconnected);
}

} // namespace
