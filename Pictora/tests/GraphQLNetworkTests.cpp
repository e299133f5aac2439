// The realtime engine against a scripted gateway on loopback: acknowledgement
// and keep-alive deadlines, backoff, closing, and the gateway ending
// subscriptions. The manual clock stands for time.

#include "Pictora/ImageProcess/GraphQL/GraphQLNetwork.hpp"
#include "core/Data.hpp"
#include "devserver/Server.hpp"
#include "dispatch/Testing.hpp"
#include "net/TransferDeadline.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Pictora::GraphQLNetwork;
using Pictora::GraphQLResult;
using State = GraphQLNetwork::ConnectionState;

constexpr const char* kPath = "/graphql/realtime";
// Passed to each network the fixture makes, and searched for in the captured log by
// KeysNeverReachTheLog.
constexpr const char* kKey = "da2-abcdefghijklmnopqrstuvwxyz";

// A gateway that greets as told and answers a start by its channel:
// "error…" gets "error", "complete…" gets "complete", "both" gets "data" with
// data and errors, "huge" an event of 5 MiB, any other gets "start_ack" and
// one event.
class Gateway {
public:
    // With silence the gateway records connection_init but sends nothing, which leaves the client
    // to its own deadline. With refuse it sends connection_error and then closes with code 1000.
    enum class Greeting { ack, silence, refuse };

    // The timeout goes out in the acknowledgement, in milliseconds, and tells the client how long
    // a silence it may accept. The default of 300000 is five minutes, long enough not to interfere
    // with a test that does not ask for less.
    explicit Gateway(std::int64_t connectionTimeoutMs = 300000) : timeoutMs_(connectionTimeoutMs) {
        server_.websocket(kPath, [this](std::shared_ptr<devserver::WebSocketSession> s) { accept(std::move(s)); },
                          {"graphql-ws"});
    }

    std::string url() const { return server_.wsUrl(kPath); }

    // The next connection opens with a message of `body` a byte every `every`.
    void trickleNext(std::string body, std::chrono::milliseconds every) {
        server_.addFault("GET", kPath, devserver::Fault::trickle(std::move(body), every));
    }

    // The greeting is read when a message arrives, not when the connection opens, so a change
    // applies to the next connection_init.
    void greet(Greeting greeting) {
        std::lock_guard lock(mutex_);
        greeting_ = greeting;
    }
    // Entries are not removed when a session ends, so this counts the connections accepted so far,
    // not those still open.
    std::size_t connections() const {
        std::lock_guard lock(mutex_);
        return sessions_.size();
    }
    // Codes are in the order the closes were seen, across all connections; a position here is not
    // a connection number.
    std::vector<std::uint16_t> closeCodes() const {
        std::lock_guard lock(mutex_);
        return closeCodes_;
    }
    // The messages of one connection (0 is the first).
    std::vector<core::Json> received(std::size_t connection) const {
        // Filters the shared list into a copy under the lock, keeping arrival order, so that
        // callers can inspect it while the server goes on appending.
        std::lock_guard lock(mutex_);
        std::vector<core::Json> out;
        for (const auto& [index, message] : received_)
            if (index == connection)
                out.push_back(message);
        return out;
    }
    // A message without an id contributes an empty string, so the length still equals the number
    // of messages of that type.
    std::vector<std::string> idsOf(const std::string& type, std::size_t connection) const {
        std::vector<std::string> ids;
        for (const auto& message : received(connection))
            if (message.value("type", "") == type)
                ids.push_back(message.value("id", ""));
        return ids;
    }
    std::size_t count(const std::string& type, std::size_t connection) const {
        std::size_t n = 0;
        for (const auto& message : received(connection))
            n += message.value("type", "") == type;
        return n;
    }
    void dropAll() {
        // Strong references are gathered under the lock and the sessions dropped after it is
        // released. The close handler takes the same non-recursive mutex, so a drop that ran it on
        // this thread would deadlock.
        std::vector<std::shared_ptr<devserver::WebSocketSession>> sessions;
        {
            std::lock_guard lock(mutex_);
            for (auto& weak : sessions_)
                if (auto s = weak.lock())
                    sessions.push_back(s);
        }
        for (auto& s : sessions)
            s->drop();
    }

private:
    void accept(std::shared_ptr<devserver::WebSocketSession> session) {
        std::size_t index;
        {
            // Taking the number and adding the session under one lock keeps them in step when
            // connections arrive together: the first gets 0, the next 1.
            std::lock_guard lock(mutex_);
            index = sessions_.size();
            sessions_.push_back(session);
        }
        // The session stores the handler below, so a strong reference captured in it would form a
        // cycle and keep the session alive.
        std::weak_ptr<devserver::WebSocketSession> weak = session;
        session->onMessage([this, weak, index](const std::string& text) {
            auto s = weak.lock();
            auto message = core::parseJson(text);
            // Text that does not parse is neither recorded nor answered.
            if (!s || !message)
                return;
            Greeting greeting;
            {
                // The message is recorded before it is answered, so once a client reacts to an
                // answer, received() already holds what caused it. Sending happens outside the
                // lock.
                std::lock_guard lock(mutex_);
                received_.emplace_back(index, *message);
                greeting = greeting_;
            }
            answer(*s, *message, greeting);
        });
        session->onClose([this](std::uint16_t code, const std::string&) {
            std::lock_guard lock(mutex_);
            closeCodes_.push_back(code);
        });
    }

    // Only connection_init and start get an answer. Others, such as stop and connection_terminate,
    // are just recorded for the tests to count.
    void answer(devserver::WebSocketSession& s, const core::Json& message, Greeting greeting) {
        auto type = message.value("type", "");
        auto id = message.value("id", "");
        if (type == "connection_init") {
            if (greeting == Greeting::ack)
                s.send(core::Json{{"type", "connection_ack"}, {"payload", {{"connectionTimeoutMs", timeoutMs_}}}}.dump());
            else if (greeting == Greeting::refuse) {
                s.send(R"({"type":"connection_error","payload":{"errors":[{"message":"no"}]}})");
                s.close(1000);
            }
        } else if (type == "start") {
            // The operation is JSON text inside a JSON string, so it needs a second parse. If that
            // fails the channel is empty and the last branch answers, echoing an empty channel.
            auto operation = core::parseJson(message["payload"].value("data", "{}"));
            auto channel = operation ? operation->value("/variables/channel"_json_pointer, std::string()) : "";
            if (channel.starts_with("error"))
                s.send(core::Json{{"type", "error"}, {"id", id}, {"payload", {{"errors", {{{"message", "bad"}}}}}}}.dump());
            else if (channel.starts_with("complete"))
                s.send(core::Json{{"type", "complete"}, {"id", id}}.dump());
            else if (channel == "huge")
                s.send(core::Json{{"type", "data"}, {"id", id}, {"payload", {{"data", {{"channel", std::string(5u << 20, 'h')}}}}}}
                           .dump());
            else if (channel == "both")
                s.send(core::Json{{"type", "data"},
                                  {"id", id},
                                  {"payload", {{"data", {{"n", 1}}}, {"errors", {{{"message", "partial"}}}}}}}
                           .dump());
            else {
                // The event repeats the channel name, which lets a test tell which subscription it
                // belongs to.
                s.send(core::Json{{"type", "start_ack"}, {"id", id}}.dump());
                s.send(core::Json{{"type", "data"}, {"id", id}, {"payload", {{"data", {{"channel", channel}}}}}}.dump());
            }
        }
    }

    std::int64_t timeoutMs_;
    // Guards the greeting and the three lists below, which server handlers and the test both use.
    // timeoutMs_ is set before the route is registered and does not change, so it is read without
    // the lock.
    mutable std::mutex mutex_;
    Greeting greeting_ = Greeting::ack;
    // A position in this list is the connection number used in received_. Weak references keep
    // that numbering without prolonging the life of closed sessions.
    std::vector<std::weak_ptr<devserver::WebSocketSession>> sessions_;
    std::vector<std::pair<std::size_t, core::Json>> received_;
    std::vector<std::uint16_t> closeCodes_;
    // Last, so it stops before the state its sessions write is gone.
    devserver::Server server_;
};

// What one subscription's handler heard.
struct Heard {
    std::vector<GraphQLResult> results;
    std::size_t errors() const {
        std::size_t n = 0;
        for (const auto& r : results)
            n += !r.has_value();
        return n;
    }
    // The handler holds a pointer to this object, so a Heard must stay in place for as long as its
    // subscription can still deliver.
    auto handler() {
        return [this](const GraphQLResult& r) { results.push_back(r); };
    }
};

class GraphQLNetworkTest : public ::testing::Test {
protected:
    std::shared_ptr<GraphQLNetwork> makeNetwork(const std::string& realtimeURL) {
        // Only the realtime address varies between tests; the plain HTTP address is port 1 on
        // loopback, where the gateway does not listen.
        return GraphQLNetwork::make({"http://127.0.0.1:1/graphql", realtimeURL, "gateway.test", kKey});
    }
    // Both conditions are needed: the count alone is already met while the attempt is still in
    // progress, and the disconnected state alone holds before the attempt has begun.
    bool settled(const std::shared_ptr<GraphQLNetwork>& network, std::size_t attempts) {
        return time.runUntil([&] { return gateway.connections() == attempts && network->connectionState() == State::disconnected; });
    }

    dispatch::testing::ManualTime time;
    // 5000 ms is what the acknowledgement announces, hence the advance of 5 seconds in the silence
    // test.
    Gateway gateway{5000};
};

TEST_F(GraphQLNetworkTest, AGatewayThatNeverAcknowledgesOrFallsSilentEndsInAnErrorAndANewSubscriptionReconnects) {
    gateway.greet(Gateway::Greeting::silence);
    auto network = makeNetwork(gateway.url());
    Heard first;
    auto a = network->subscribe({"first"}, first.handler());
    // The connection is made over a real socket, so the test waits for the message to arrive
    // before it moves the manual clock.
    ASSERT_TRUE(time.runUntil([&] { return gateway.count("connection_init", 0) == 1; }));
    // 9.9 s leaves the client still waiting and the further 0.1 s reaches its ten-second limit for
    // an acknowledgement.
    time.advance(9.9);
    EXPECT_EQ(network->connectionState(), State::connecting);
    time.advance(0.1);
    EXPECT_EQ(network->connectionState(), State::disconnected);
    ASSERT_EQ(first.errors(), 1u);
    // An error with ended false means the subscription survives the outage and will be started
    // again; one with ended true is final.
    EXPECT_FALSE(first.results[0].error().ended);

    // A new subscription does not wait for the retry.
    gateway.greet(Gateway::Greeting::ack);
    Heard second;
    auto b = network->subscribe({"second"}, second.handler());
    // The first handler's second result is an event: the new connection also restarted the
    // subscription that had been waiting.
    ASSERT_TRUE(time.runUntil([&] { return second.results.size() == 1 && first.results.size() == 2; }));
    EXPECT_EQ(gateway.connections(), 2u);
    EXPECT_EQ(network->connectionState(), State::connected);
    ASSERT_TRUE(second.results[0].has_value()) << second.results[0].error().message;
    EXPECT_EQ(second.results[0]->data, core::Json({{"channel", "second"}}));

    // The acknowledgement named five seconds: silence that long is a lost connection.
    time.advance(5);
    EXPECT_EQ(network->connectionState(), State::disconnected);
    EXPECT_EQ(second.errors(), 1u);
    // One second is enough for a first retry wait of 0.5 s, and also for its double.
    time.advance(1);
    ASSERT_TRUE(time.runUntil([&] { return gateway.connections() == 3 && network->connectionState() == State::connected; }));
    // The third connection has number 2, and both subscriptions must be started on it.
    EXPECT_TRUE(time.runUntil([&] { return gateway.idsOf("start", 2).size() == 2; }));
}

// The "huge" channel is answered with 5 × 1,048,576 = 5,242,880 characters plus the envelope, more
// than the client accepts in one message. The handler hears a connection error that is not final,
// not a shortened event.
TEST_F(GraphQLNetworkTest, AnEventLongerThanAMessageMayBeIsALostConnectionNotMemoryHeld) {
    auto network = makeNetwork(gateway.url());
    Heard huge;
    auto a = network->subscribe({"huge"}, huge.handler());
    ASSERT_TRUE(time.runUntil([&] { return huge.errors() == 1; }));
    EXPECT_FALSE(huge.results[0].error().ended);
    EXPECT_EQ(network->connectionState(), State::disconnected);
    EXPECT_EQ(huge.results.size(), 1u) << "no part of the event arrived";
}

TEST_F(GraphQLNetworkTest, AMessageTrickledPastItsDeadlineIsALostConnectionAndTheNextOneServes) {
    // A byte every 50 ms against a deadline shortened to 0.3 s.
    net::ScopedTransferDeadline hurried({0.3, 1 << 20});
    // At one byte every 50 ms only about six of the 400 bytes can pass in 0.3 s, so the deadline
    // strikes well inside the message.
    gateway.trickleNext(std::string(400, ' '), 50ms);
    auto network = makeNetwork(gateway.url());
    Heard heard;
    auto a = network->subscribe({"first"}, heard.handler());
    // The trickle would take 20 s to end; what ends first is the connection.
    ASSERT_TRUE(time.runUntil([&] { return heard.errors() == 1; }));
    EXPECT_EQ(heard.results.size(), 1u) << "no part of the message arrived";
    EXPECT_FALSE(heard.results[0].error().ended);
    EXPECT_EQ(network->connectionState(), State::disconnected);

    // 0.5 s is the first retry wait. The slow delivery applied to one connection only, so the
    // second one is served normally.
    time.advance(0.5);
    ASSERT_TRUE(time.runUntil([&] { return heard.results.size() == 2; }));
    ASSERT_TRUE(heard.results[1].has_value()) << heard.results[1].error().message;
    EXPECT_EQ(gateway.connections(), 2u);
}

TEST_F(GraphQLNetworkTest, ReconnectionBacksOffAndEachHandlerHearsOncePerOutage) {
    gateway.greet(Gateway::Greeting::refuse);
    auto network = makeNetwork(gateway.url());
    Heard heard;
    auto handle = network->subscribe({"events"}, heard.handler());
    ASSERT_TRUE(settled(network, 1));
    // Waits of 0.5, 1, 2 and 4 s.
    double wait = 0.5;
    for (std::size_t attempt = 2; attempt <= 5; ++attempt, wait *= 2) {
        // Each wait is tested from both sides. For attempt 3 the wait is 1 s: after 0.95 s nothing
        // may have started, and the last 0.05 s must start it.
        time.advance(wait - 0.05);
        time.runUntilIdle();
        // An attempt is connecting from the moment it starts.
        EXPECT_EQ(network->connectionState(), State::disconnected) << "too early before attempt " << attempt;
        EXPECT_EQ(gateway.connections(), attempt - 1);
        time.advance(0.05);
        ASSERT_TRUE(settled(network, attempt)) << "attempt " << attempt;
    }
    EXPECT_EQ(heard.errors(), 1u);
    // The wait stops growing at its maximum.
    for (std::size_t attempt = 6; attempt <= 9; ++attempt) {
        // Continued doubling would give waits of 8, 16, 32 and 64 s for attempts 6 to 9. The last
        // two would not fit in 30 s, so reaching them shows that the growth is capped.
        time.advance(30);
        ASSERT_TRUE(settled(network, attempt));
    }
    // Nine refused attempts in a row count as one outage, so the handler still has its single
    // error.
    EXPECT_EQ(heard.errors(), 1u);

    gateway.greet(Gateway::Greeting::ack);
    time.advance(30);
    // Two results are the outage's one error and the first event after the gateway accepts.
    ASSERT_TRUE(time.runUntil([&] { return heard.results.size() == 2; }));
    EXPECT_TRUE(heard.results[1]);
    // A new outage is news again.
    gateway.dropAll();
    ASSERT_TRUE(time.runUntil([&] { return heard.errors() == 2; }));
}

TEST_F(GraphQLNetworkTest, KeysNeverReachTheLog) {
    auto network = makeNetwork("http://127.0.0.1:1/graphql/realtime");
    std::ostringstream captured;
    auto* previous = std::cerr.rdbuf(captured.rdbuf());
    Heard heard;
    auto handle = network->subscribe({"events"}, heard.handler());
    time.runUntil([&] { return heard.errors() == 1; });
    // Further retries run while the log is captured, so messages written on repeated failures are
    // searched as well.
    for (int i = 0; i < 3; ++i) {
        time.advance(30);
        time.runUntilIdle();
    }
    // The old buffer goes back before any assertion that can leave the test, since std::cerr would
    // otherwise keep pointing at a destroyed stream.
    std::cerr.rdbuf(previous);
    ASSERT_EQ(heard.errors(), 1u);
    auto log = captured.str();
    // This shows that the capture worked; on an empty log the searches below would pass without
    // proving anything.
    EXPECT_NE(log.find("realtime connection lost"), std::string::npos) << log;
    for (const auto& secret : {std::string(kKey), std::string("header="), network->realtimeRequest().url->absoluteString()})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
}

TEST_F(GraphQLNetworkTest, CloseSaysTerminateAndClosesCleanly) {
    constexpr std::size_t kRuns = 8;
    for (std::size_t run = 0; run < kRuns; ++run) {
        auto network = makeNetwork(gateway.url());
        Heard heard;
        auto handle = network->subscribe({"events"}, heard.handler());
        ASSERT_TRUE(time.runUntil([&] { return heard.results.size() == 1; }));
        network->close();
        // The test gives up its reference right after close(), so the terminate message and the
        // close handshake must complete without the caller keeping the network alive.
        network.reset();
        // Close codes accumulate over the runs, so run 0 waits for one code and run 7 for eight.
        // Each run makes one connection, which is why its number also selects the messages below.
        ASSERT_TRUE(time.runUntil([&] { return gateway.closeCodes().size() == run + 1; })) << "run " << run;
        EXPECT_EQ(gateway.closeCodes().back(), 1000) << "run " << run;
        auto messages = gateway.received(run);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().value("type", ""), "connection_terminate") << "run " << run;
        // The only result is the event received before closing: a close the caller asked for is
        // not reported as an error.
        EXPECT_EQ(heard.results.size(), 1u);
    }
}

TEST_F(GraphQLNetworkTest, TheGatewayEndsSubscriptionsWithErrorOrComplete) {
    auto network = makeNetwork(gateway.url());
    Heard failed, completed, both;
    auto f = network->subscribe({"error-1"}, failed.handler());
    auto c = network->subscribe({"complete-1"}, completed.handler());
    auto b = network->subscribe({"both"}, both.handler());
    // The sum is used because the three answers may be handled in any order; the assertions after
    // it then check each handler's own result.
    ASSERT_TRUE(time.runUntil([&] { return failed.results.size() + completed.results.size() + both.results.size() == 3; }));
    ASSERT_FALSE(failed.results[0]);
    EXPECT_TRUE(failed.results[0].error().ended);
    EXPECT_EQ(failed.results[0].error().errors, core::Json::parse(R"([{"message":"bad"}])"));
    ASSERT_FALSE(completed.results[0]);
    EXPECT_TRUE(completed.results[0].error().ended);
    // Data with errors passes both.
    ASSERT_TRUE(both.results[0]);
    EXPECT_EQ(both.results[0]->data, core::Json({{"n", 1}}));
    EXPECT_EQ(both.results[0]->errors, core::Json::parse(R"([{"message":"partial"}])"));
    // Only "both" is left: an event that carries errors does not end its subscription, unlike an
    // error or complete message.
    EXPECT_EQ(network->activeSubscriptions(), 1u);

    // Ended subscriptions are not started again after a reconnection, and no stop goes out for them.
    gateway.dropAll();
    ASSERT_TRUE(time.runUntil([&] { return network->connectionState() == State::disconnected; }));
    time.advance(0.5);
    ASSERT_TRUE(time.runUntil([&] { return gateway.count("start", 1) == 1; }));
    // The drop, and the data of the new start.
    ASSERT_TRUE(time.runUntil([&] { return both.results.size() == 3; }));
    f.cancel();
    c.cancel();
    b.cancel();
    ASSERT_TRUE(time.runUntil([&] { return gateway.count("stop", 1) == 1; }));
    // The count alone could be met by a stop for an ended subscription. Comparing ids shows that
    // the one stop belongs to the one subscription started on this connection.
    EXPECT_EQ(gateway.idsOf("stop", 1), gateway.idsOf("start", 1));
    EXPECT_EQ(failed.results.size(), 1u);
    EXPECT_EQ(completed.results.size(), 1u);
    EXPECT_EQ(both.results.size(), 3u);
    network->close();
}

} // namespace
