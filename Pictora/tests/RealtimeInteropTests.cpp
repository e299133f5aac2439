// The realtime client against the independent reference server of the
// "graphql-ws" subprotocol (tests/interop, run with node), the gateway's
// dialect bridged on the server's side.

#include "Pictora/ImageProcess/GraphQL/GraphQLNetwork.hpp"
#include "core/Data.hpp"
#include "dispatch/Testing.hpp"
#include "net/URLSession.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace {

using Pictora::GraphQLNetwork;
using Pictora::GraphQLResult;
using State = GraphQLNetwork::ConnectionState;
using Json = core::Json;

// Given to both sides: the server gets it through its environment, the client through its
// configuration, and the test looks for it in the connection's header.
constexpr const char* kKey = "interop-test-key";

// The reference server, running until this goes; it also ends when its
// standard input closes, so it never outlives the test.
class ReferenceServer {
public:
    // Starts node with a pipe on its input and output, then blocks until the server has printed
    // its address as its first line. When node cannot be run the address stays empty, which SetUp
    // reports.
    ReferenceServer() {
        auto folder = std::filesystem::path(PICTORA_SOURCE_DIR) / "tests/interop";
        std::string script = (folder / "reference-server.js").string();
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            // The child must not keep the writing end of its own input, or that input would never
            // reach its end when the test goes away.
            for (int fd : {in[0], in[1], out[0], out[1]})
                close(fd);
            setenv("INTEROP_API_KEY", kKey, 1);
            execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
            // Leaves without running the exit handlers copied from the test process. The parent
            // then reads end of file instead of an address.
            _exit(127);
        }
        close(in[0]);
        // While the parent held this writing end, the read below could not see end of file if the
        // child died before printing a line.
        close(out[1]);
        input_ = in[1];
        char c;
        while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n')
            address.push_back(c);
        close(out[0]);
    }
    // Closing the input and sending SIGTERM both ask the server to end; waitpid then collects it
    // so that no zombie stays behind. After a failed start both members may still be -1, and those
    // steps are skipped.
    ~ReferenceServer() {
        if (input_ >= 0)
            close(input_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would close the same descriptor and signal the same process a second time.
    ReferenceServer(const ReferenceServer&) = delete;
    ReferenceServer& operator=(const ReferenceServer&) = delete;

    std::string address; // "ws://127.0.0.1:<port>"

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// Collects results in the order they arrive. The handler points at this object, so it must stay in
// place for as long as results can come.
struct Heard {
    std::vector<GraphQLResult> results;
    auto handler() {
        return [this](const GraphQLResult& r) { results.push_back(r); };
    }
};

class RealtimeInteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(reference.address.starts_with("ws://127.0.0.1:"))
            << "the reference server did not start: it needs node and the packages of tests/interop, which "
               "scripts/setup installs (npm ci)";
        // Dropping the two letters "ws" leaves "://" and the rest, so control requests go to the
        // same host and port as the socket.
        http = "http" + reference.address.substr(2);
    }

    // A control request to the reference server; its JSON reply.
    Json control(const std::string& method, const std::string& path, const Json& body = Json()) {
        net::URLRequest request(core::URL::parse(http + path));
        request.httpMethod = method;
        if (!body.is_null())
            request.httpBody = core::dataFromString(body.dump());
        std::optional<Json> reply;
        net::URLSession::shared().data(request, [&reply](auto outcome) {
            // A failed request or a reply that is not JSON becomes a null value. The wait below
            // still ends then, and the caller's own checks have to notice it.
            Json value = outcome ? core::parseJson(core::stringFromData(outcome->data)).value_or(Json()) : Json();
            // The reply is set in a posted block, which captures the local by reference; the
            // function returns normally only after its wait, so a reply has to come within it.
            dispatch::post([&reply, value] { reply = value; });
        });
        EXPECT_TRUE(time.runUntil([&] { return reply.has_value(); })) << method << " " << path;
        return reply.value_or(Json());
    }
    Json state() { return control("GET", "/control/state"); }
    // Asks the reference server, after a short pause each time, until its state
    // shows what is wanted; only a hang ends the asking.
    bool waitForState(const std::function<bool(const Json&)>& wanted) {
        // The deadline uses the real clock, because the server is another process and does not
        // follow the manual time.
        for (auto end = std::chrono::steady_clock::now() + dispatch::testing::kHangCeiling;
             std::chrono::steady_clock::now() < end;) {
            if (wanted(state()))
                return true;
            // The condition is never true, so this serves as a pause of 20 ms in which posted
            // work, the client's included, can still run.
            time.runUntil([] { return false; }, std::chrono::milliseconds(20));
        }
        return false;
    }
    bool waitForSubscribers(const std::string& channel, int count) {
        // A channel that the server does not list counts as 0 subscribers.
        return waitForState([&](const Json& s) { return s["subscribers"].value(channel, 0) == count; });
    }
    // Each event carries its index in sub_state, STEP_0, STEP_1 and so on, so that a test can
    // check the order as well as the number.
    void publish(const std::string& channel, int count) {
        Json events = Json::array();
        for (int i = 0; i < count; ++i)
            events.push_back({{"__typename", "Event"},
                              {"channel", channel},
                              {"context", "{}"},
                              {"process",
                               {{"__typename", "Process"},
                                {"correlation_id", channel},
                                {"delete_time", 1},
                                {"state", "SUCCESS"},
                                {"sub_state", "STEP_" + std::to_string(i)}}},
                              {"signed_urls", Json::array()}});
        control("POST", "/control/publish", {{"channel", channel}, {"events", events}});
    }

    // Members are built in this order and destroyed in reverse: the manual clock is there before
    // the server starts and outlasts it.
    dispatch::testing::ManualTime time;
    ReferenceServer reference;
    std::string http;
};

// One client goes through all stages in turn, and later stages build on the counts of earlier
// ones. The results for job-1 add up as 3 events, 1 failure when the connection closes and 1 event
// after reconnecting, 5 in all.
TEST_F(RealtimeInteropTest, TheClientAgainstTheReferenceServer) {
    auto network = GraphQLNetwork::make(
        {http + "/graphql", reference.address + "/graphql/realtime", "gateway.test", kKey});

    // Connect, subscribe, several events.
    Heard events;
    auto job = network->subscribe({"job-1"}, events.handler());
    // Publishing waits until the server counts the subscriber, since subscribe returns before the
    // server has necessarily heard of it.
    ASSERT_TRUE(waitForSubscribers("job-1", 1));
    EXPECT_EQ(network->connectionState(), State::connected);
    publish("job-1", 3);
    ASSERT_TRUE(time.runUntil([&] { return events.results.size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(events.results[i]) << events.results[i].error().message;
        const auto& event = events.results[i]->data["subscribe_event"];
        EXPECT_EQ(event["__typename"], "Event");
        EXPECT_EQ(event["process"]["sub_state"], "STEP_" + std::to_string(i));
        EXPECT_TRUE(events.results[i]->errors.empty());
    }
    auto first = state()["connections"][0];
    EXPECT_EQ(first["protocol"], "graphql-ws");
    EXPECT_EQ(first["header"], Json({{"host", "gateway.test"}, {"x-api-key", kKey}}));

    // The server ends one subscription with "error", another with "complete".
    Heard failing, completing;
    auto failed = network->subscribe({"job-2"}, failing.handler());
    auto completed = network->subscribe({"job-3"}, completing.handler());
    ASSERT_TRUE(waitForSubscribers("job-2", 1));
    ASSERT_TRUE(waitForSubscribers("job-3", 1));
    control("POST", "/control/fail", {{"channel", "job-2"}, {"message", "the job failed"}});
    control("POST", "/control/complete", {{"channel", "job-3"}});
    // Both endings reach the handler as a failed result with ended set, so even a normal
    // "complete" is not a silent stop. Of three subscriptions, 3 - 2 = 1 stays active.
    ASSERT_TRUE(time.runUntil([&] { return failing.results.size() == 1 && completing.results.size() == 1; }));
    ASSERT_FALSE(failing.results[0]);
    EXPECT_TRUE(failing.results[0].error().ended);
    EXPECT_NE(failing.results[0].error().message.find("the job failed"), std::string::npos);
    ASSERT_FALSE(completing.results[0]);
    EXPECT_TRUE(completing.results[0].error().ended);
    EXPECT_EQ(network->activeSubscriptions(), 1u);

    // The server closes: the client reconnects and starts only the live subscription again.
    control("POST", "/control/close", {{"code", 1012}});
    ASSERT_TRUE(time.runUntil([&] { return network->connectionState() == State::disconnected; }));
    // The fourth result is the failure that tells job-1 of the lost connection; the subscription
    // itself lives on.
    ASSERT_EQ(events.results.size(), 4u);
    EXPECT_FALSE(events.results[3]);
    // Moves the manual clock on to let the reconnect happen; the wait for a second connection then
    // runs on real time.
    time.advance(0.5);
    ASSERT_TRUE(waitForState([](const Json& s) { return s["connections"].size() == 2; }));
    ASSERT_TRUE(waitForSubscribers("job-1", 1));
    auto second = state()["connections"][1];
    std::vector<std::string> started;
    for (const auto& message : second["received"])
        if (message["type"] == "start")
            started.push_back((*core::parseJson(message["payload"]["data"].get<std::string>()))["variables"]["channel"]);
    // Neither job-2 nor job-3 may appear, as the server had already ended both.
    EXPECT_EQ(started, std::vector<std::string>{"job-1"});
    auto earlier = state()["connections"][0];
    for (const auto& message : earlier["received"])
        EXPECT_NE(message["type"], "stop") << "a stop for a subscription the server ended";
    publish("job-1", 1);
    // The event comes through the handler given at the first subscribe; the caller did not have to
    // subscribe again.
    ASSERT_TRUE(time.runUntil([&] { return events.results.size() == 5; }));
    EXPECT_TRUE(events.results[4]);

    // The client closes: the server hears connection_terminate and a clean close.
    network->close();
    // The close code stays null while the connection is open, so the messages are read only after
    // the server has recorded the close.
    ASSERT_TRUE(waitForState([](const Json& s) { return !s["connections"][1]["closeCode"].is_null(); }));
    auto closed = state()["connections"][1];
    // The terminate message has to be the last one received, with nothing sent between it and the
    // close.
    EXPECT_EQ(closed["received"].back()["type"], "connection_terminate");
    // A close frame crossing the server's own close is clean too (1005: a close without a code).
    int code = closed["closeCode"];
    EXPECT_TRUE(code == 1000 || code == 1005) << code;
    // An empty object means that the channel's entry is gone, not merely that its count is 0.
    EXPECT_EQ(state()["subscribers"], Json::object());
}

} // namespace
