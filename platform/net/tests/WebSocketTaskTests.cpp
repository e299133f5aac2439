/*
 * Runs net::WebSocketTask against live peers: the in-process devserver Server, plain and over TLS,
 * and hand-written Beast peers that go quiet after the upgrade. The task's callbacks fill an
 * Events under its mutex, while the test thread polls that record through waitFor until a
 * condition holds or kHangCeiling runs out. A case makes a task, resumes it, provokes an ending
 * from one side or simply lets go, then checks whether closed, error or neither was filled. The
 * callbacks keep a bare pointer to their Events, so it is declared before the task and outlives
 * it.
 */
#include "net/URLSession.hpp"
#include "net/WebSocketTask.hpp"

#include "devserver/Server.hpp"
#include "dispatch/RunLoop.hpp"
#include "dispatch/Testing.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <future>
#include <poll.h>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using devserver::Server;
using devserver::WebSocketSession;
using dispatch::testing::kHangCeiling;

// What a client saw, filled from its callbacks.
struct Events {
    // Held by each callback while it writes and by waitFor while it runs its predicate, since
    // writer and reader are on different threads.
    std::mutex mutex;
    // Having a value is the sign that the socket opened; the string is the subprotocol passed to
    // the callback.
    std::optional<std::string> opened;
    std::vector<std::string> messages;
    // Kept apart from error so that a test can tell a close with a code from a connection that
    // failed: each ending is expected to fill one and leave the other empty.
    std::optional<std::pair<std::uint16_t, std::string>> closed;
    std::optional<net::URLError> error;
    // One label for each callback run, in order, so a test can check that they all came on the
    // queue it gave.
    std::vector<std::string> queues;

    // The lambdas are matched to the members of Callbacks by position alone: open, message, close,
    // error. They capture this without owning it.
    net::WebSocketTask::Callbacks callbacks() {
        // Takes no lock itself; each callback calls it with the mutex already held.
        auto note = [this] { queues.push_back(dispatch::DispatchQueue::currentLabel()); };
        return {
            [this, note](const std::string& p) {
                std::lock_guard l(mutex);
                note();
                opened = p;
            },
            [this, note](const std::string& t) {
                std::lock_guard l(mutex);
                note();
                messages.push_back(t);
            },
            [this, note](std::uint16_t c, const std::string& r) {
                std::lock_guard l(mutex);
                note();
                closed.emplace(c, r);
            },
            [this, note](const net::URLError& e) {
                std::lock_guard l(mutex);
                note();
                error = e;
            },
        };
    }
    // The predicate runs with the mutex held, so it may read the fields directly but must not lock
    // the mutex or call waitFor again: std::mutex is not recursive.
    template <class F> bool waitFor(F f) {
        return dispatch::runUntil(
            [&] {
                std::lock_guard l(mutex);
                return f();
            },
            kHangCeiling);
    }
};

// How long letting go of the last handle to a task took, in real time.
std::chrono::milliseconds timeToLetGo(std::shared_ptr<net::WebSocketTask>& task) {
    const auto start = std::chrono::steady_clock::now();
    // Drops the caller's handle only. The time covers the task's destruction just when no one else
    // still holds it.
    task.reset();
    // The cast cuts to whole milliseconds, so 1.9 ms counts as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Fixture with an echo route at /graphql. Sessions are recorded as they arrive, so a test can act
// from the server's side too: send, close or drop.
class WebSocketTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.websocket("/graphql",
                         [this](std::shared_ptr<WebSocketSession> session) {
                             // A strong pointer in the handler would have the session own itself
                             // through its own callback and never be freed.
                             std::weak_ptr<WebSocketSession> weak = session;
                             session->onMessage([weak](const std::string& text) {
                                 if (auto s = weak.lock())
                                     s->send("echo:" + text);
                             });
                             // Recorded only after the echo handler is set, so a session obtained
                             // from session(n) already answers messages.
                             std::lock_guard lock(mutex);
                             sessions.push_back(session);
                         },
                         {"graphql-ws"});
    }
    // The server hands a session to its route only after the upgrade reply,
    // so the client can see the socket open first: wait for the n-th session.
    std::shared_ptr<WebSocketSession> session(std::size_t n) {
        // Locks for each look and lets go between them; holding the mutex throughout the wait
        // would keep the route from adding the session.
        auto count = [&] {
            std::lock_guard lock(mutex);
            return sessions.size();
        };
        // n counts from 1 and must not be 0: session(2) waits for two entries and returns
        // sessions[1]. On a timeout the result is null, hence the ASSERT_TRUE at the callers.
        if (!dispatch::runUntil([&] { return count() >= n; }, kHangCeiling))
            return nullptr;
        std::lock_guard lock(mutex);
        return sessions[n - 1];
    }
    // Returns a task already resumed. Events must outlive it.
    std::shared_ptr<net::WebSocketTask> connect(Events& events, std::string url,
                                                net::WebSocketTask::Options options = {}) {
        net::URLRequest request(core::URL::parse(url));
        request.setValue("key-1", "x-api-key");
        // Replaces any protocols the caller set; the other options pass through as given.
        options.protocols = {"graphql-ws"};
        auto task = net::WebSocketTask::make(request, options, events.callbacks(), queue);
        task->resume();
        return task;
    }

    Server server;
    dispatch::DispatchQueue queue{"test.ws.delegate"};
    std::mutex mutex;
    // Entries are added and never removed, so numbering runs over all connections of one test,
    // ended ones included.
    std::vector<std::shared_ptr<WebSocketSession>> sessions;
};

TEST_F(WebSocketTaskTest, OpensWithSubprotocolQueryAndHeadersThenExchangesTextAndPings) {
    Events events;
    auto task = connect(events, server.wsUrl("/graphql?header=abc%3D&payload=e30%3D"));
    ASSERT_TRUE(events.waitFor([&] { return events.opened.has_value(); }));
    EXPECT_EQ(*events.opened, "graphql-ws");
    EXPECT_EQ(task->protocol(), "graphql-ws");
    EXPECT_EQ(task->state(), net::WebSocketTask::State::open);
    // The local variable hides the method of the same name, hence this->.
    auto session = this->session(1);
    ASSERT_TRUE(session);
    // The query was sent as abc%3D, so this also checks that the escape is decoded exactly once on
    // the way.
    EXPECT_EQ(session->request().queryValue("header"), "abc=");
    EXPECT_EQ(session->request().headers.get("x-api-key"), "key-1");

    std::atomic<int> sent{0};
    // The completion receives an empty error on success. Only the first send has one, which is why
    // sent is expected to be 1 and not 2.
    task->send("one", [&](auto error) {
        if (!error)
            ++sent;
    });
    task->send("two");
    ASSERT_TRUE(events.waitFor([&] { return events.messages.size() == 2; }));
    EXPECT_EQ(events.messages, (std::vector<std::string>{"echo:one", "echo:two"}));
    EXPECT_EQ(sent.load(), 1);

    std::atomic<bool> pong{false};
    // An error leaves pong false, so a failed ping shows as the wait below running out.
    task->sendPing([&](auto error) { pong = !error; });
    ASSERT_TRUE(dispatch::runUntil([&] { return pong.load(); }, kHangCeiling));

    task->cancel(1000, "bye");
    ASSERT_TRUE(events.waitFor([&] { return events.closed.has_value(); }));
    EXPECT_EQ(events.closed->first, 1000);
    // The close has to reach the server as well, not merely be reported to the client.
    EXPECT_TRUE(session->waitClosed(kHangCeiling));
    EXPECT_FALSE(events.error);
    for (const auto& label : events.queues)
        EXPECT_EQ(label, "test.ws.delegate");
}

// Three endings in turn: a close frame with a code, a connection dropped without one, and an
// upgrade that is refused.
TEST_F(WebSocketTaskTest, ReportsTheServersCloseCodeAndADroppedConnection) {
    Events closing;
    auto first = connect(closing, server.wsUrl("/graphql"));
    ASSERT_TRUE(closing.waitFor([&] { return closing.opened.has_value(); }));
    auto firstSession = session(1);
    ASSERT_TRUE(firstSession);
    // Codes from 4000 to 4999 are left to applications by the WebSocket protocol, so 4400 must
    // arrive unchanged with its reason.
    firstSession->close(4400, "bad request");
    ASSERT_TRUE(closing.waitFor([&] { return closing.closed.has_value(); }));
    EXPECT_EQ(*closing.closed, (std::pair<std::uint16_t, std::string>{4400, "bad request"}));
    EXPECT_EQ(first->closeCode(), 4400);

    std::optional<net::URLError> lateSend;
    // A send after the close must complete with an error. A completion without one would leave
    // lateSend empty and fail the wait.
    first->send("late", [&](auto error) { lateSend = error; });
    ASSERT_TRUE(dispatch::runUntil([&] { return lateSend.has_value(); }, kHangCeiling));

    Events dropping;
    auto second = connect(dropping, server.wsUrl("/graphql"));
    ASSERT_TRUE(dropping.waitFor([&] { return dropping.opened.has_value(); }));
    // The first connection's session is still in the list, so this one is the second.
    auto secondSession = session(2);
    ASSERT_TRUE(secondSession);
    secondSession->drop();
    ASSERT_TRUE(dropping.waitFor([&] { return dropping.error.has_value(); }));
    EXPECT_EQ(dropping.error->code, net::URLError::Code::networkConnectionLost);
    EXPECT_FALSE(dropping.closed);
    EXPECT_EQ(second->state(), net::WebSocketTask::State::closed);

    Events refused;
    // No route is registered at this path, so the failure comes in place of the opening.
    auto third = connect(refused, server.wsUrl("/nowhere"));
    ASSERT_TRUE(refused.waitFor([&] { return refused.error.has_value(); }));
    EXPECT_EQ(refused.error->code, net::URLError::Code::badServerResponse);
}

// A server that accepts the upgrade and then never reads again, so it never
// answers a ping.
TEST(WebSocketTaskSilentPeer, AMissedPongWithinTheIdleTimeoutReportsAnError) {
    namespace asio = boost::asio;
    // Never run: the peer uses only blocking calls, which need the context but no event loop.
    asio::io_context io;
    // Port 0 has the system pick a free port, read back below for the URL. The acceptor listens
    // from here on, so the client can connect even before the thread reaches accept.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::promise<void> release;
    std::thread peer([&] {
        boost::beast::websocket::stream<asio::ip::tcp::socket> ws(io);
        acceptor.accept(ws.next_layer());
        ws.accept();
        // Keeps the stream alive until the test is done. If it were destroyed sooner, the client
        // would see the connection end instead of a missing pong. The bound lets the thread finish
        // in any case.
        release.get_future().wait_for(kHangCeiling);
    });
    Events events;
    net::WebSocketTask::Options options;
    options.idleTimeout = 0.3;
    auto task = net::WebSocketTask::make(
        net::URLRequest(
            core::URL::parse("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/")),
        options, events.callbacks(), dispatch::DispatchQueue("test.ws.silent"));
    task->resume();
    // EXPECT and not ASSERT: returning here would skip the release and the join, and destroying a
    // joinable thread terminates the process.
    EXPECT_TRUE(events.waitFor([&] { return events.error.has_value(); }));
    release.set_value();
    peer.join();
    ASSERT_TRUE(events.error);
    EXPECT_EQ(events.error->code, net::URLError::Code::timedOut);
    // Shows that the timeout struck an open connection, not the connecting.
    EXPECT_TRUE(events.opened);
}

// A peer that takes the upgrade and then neither reads nor answers, so the
// client's close stays owed with its read pending: letting the task go then
// ends the connection at once and leaves no stream or coroutine behind (the
// sanitized run's leak check looks).
TEST(WebSocketTaskSilentPeer, LettingGoWithTheCloseOwedEndsTheConnectionAndLeavesNothing) {
    // The bound: letting go of a plainly open connection, on this machine now.
    Server answering;
    answering.websocket("/ws", [](std::shared_ptr<WebSocketSession>) {});
    Events plainEvents;
    auto plain = net::WebSocketTask::make(net::URLRequest(core::URL::parse(answering.wsUrl("/ws"))), {},
                                          plainEvents.callbacks(), dispatch::DispatchQueue("test.ws.plain"));
    plain->resume();
    ASSERT_TRUE(plainEvents.waitFor([&] { return plainEvents.opened.has_value(); }));
    // Measured rather than fixed, so a slow machine stretches the bound along with the time it
    // limits.
    const auto plainTook = timeToLetGo(plain);

    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::promise<void> accepted;
    std::promise<bool> peerSawTheEnd;
    std::thread peer([&] {
        boost::beast::websocket::stream<asio::ip::tcp::socket> ws(io);
        acceptor.accept(ws.next_layer());
        ws.accept();
        accepted.set_value();
        // Wait for the socket to end without taking anything from it.
        pollfd watched{ws.next_layer().native_handle(), POLLRDHUP, 0};
        // POLLRDHUP reports that the other side closed or shut down its sending. POLLIN is not
        // asked for, so the unread message and close frame do not wake the poll. It returns 0 on a
        // timeout, which makes the promise false.
        peerSawTheEnd.set_value(::poll(&watched, 1, static_cast<int>(kHangCeiling.count())) == 1);
    });
    Events events;
    auto task = net::WebSocketTask::make(
        net::URLRequest(
            core::URL::parse("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/")),
        {}, events.callbacks(), dispatch::DispatchQueue("test.ws.owed"));
    task->resume();
    ASSERT_TRUE(events.waitFor([&] { return events.opened.has_value(); }));
    // The client can see the socket open before the peer's accept has returned; this waits for the
    // peer's side too.
    accepted.get_future().wait();
    task->send("connection_init");
    task->cancel(1000);
    // The peer never answers the close, so the task stays in closing, the state in which it has to
    // be let go.
    ASSERT_TRUE(dispatch::runUntil([&] { return task->state() == net::WebSocketTask::State::closing; }, kHangCeiling));

    const auto took = timeToLetGo(task);
    EXPECT_LE(took, dispatch::testing::atOnce(plainTook)) << took.count() << " ms, a plain one " << plainTook.count() << " ms";
    EXPECT_TRUE(peerSawTheEnd.get_future().get());
    peer.join();
    // Letting go is silent: neither ending is reported to an owner that has left.
    EXPECT_FALSE(events.closed);
    EXPECT_FALSE(events.error);
}

// The same server is tried twice, first with default options and then with its own certificate
// added to the trusted ones, so trust is the only difference.
TEST(WebSocketTaskTLS, RefusesAnUntrustedServerAndTalksToATrustedOne) {
    devserver::ServerOptions serverOptions;
    serverOptions.tls = true;
    Server server(serverOptions);
    server.websocket("/ws", [](std::shared_ptr<WebSocketSession> session) {
        std::weak_ptr<WebSocketSession> weak = session;
        session->onMessage([weak](const std::string& text) {
            if (auto s = weak.lock())
                s->send(text);
        });
    });
    dispatch::DispatchQueue queue("test.wss");

    Events untrusted;
    auto refused = net::WebSocketTask::make(net::URLRequest(core::URL::parse(server.wsUrl("/ws"))), {},
                                            untrusted.callbacks(), queue);
    refused->resume();
    ASSERT_TRUE(untrusted.waitFor([&] { return untrusted.error.has_value(); }));
    EXPECT_EQ(untrusted.error->code, net::URLError::Code::serverCertificateUntrusted);
    // The refusal comes during the TLS handshake, before any upgrade.
    EXPECT_FALSE(untrusted.opened);

    Events trusted;
    net::WebSocketTask::Options options;
    options.additionalTrustedCertificates = server.certificatePath();
    auto accepted = net::WebSocketTask::make(net::URLRequest(core::URL::parse(server.wsUrl("/ws"))), options,
                                             trusted.callbacks(), queue);
    accepted->resume();
    // Sent without waiting for the opening, so the echo also shows that an early message is kept
    // until the socket is ready.
    accepted->send("over tls");
    ASSERT_TRUE(trusted.waitFor([&] { return !trusted.messages.empty(); }));
    EXPECT_EQ(trusted.messages[0], "over tls");
}

} // namespace

// The limit is inclusive: 65536 bytes are delivered, 65537 end the connection.
TEST_F(WebSocketTaskTest, AMessageLongerThanTheLimitEndsTheConnectionWithAClearError) {
    Events events;
    net::WebSocketTask::Options options;
    options.maximumMessageBytes = 64 * 1024;
    auto task = connect(events, server.wsUrl("/graphql"), options);
    ASSERT_TRUE(events.waitFor([&] { return events.opened.has_value(); }));
    auto session = this->session(1);
    ASSERT_TRUE(session);
    session->send(std::string(64 * 1024, 'a'));
    ASSERT_TRUE(events.waitFor([&] { return events.messages.size() == 1; }));
    session->send(std::string(64 * 1024 + 1, 'b'));
    ASSERT_TRUE(events.waitFor([&] { return events.error.has_value(); }));
    EXPECT_EQ(events.error->code, net::URLError::Code::dataLengthExceedsMaximum) << events.error->description();
    // Nothing of the oversized message is handed over, not even a first part.
    EXPECT_EQ(events.messages.size(), 1u);
}

TEST_F(WebSocketTaskTest, LettingGoOfAnOpenConnectionEndsItAtOnce) {
    // Without an idle timer, then with it running, as the realtime clients keep it:
    // the second takes no longer than the first allows.
    std::chrono::milliseconds plainTook{};
    // The order matters: the pass with 0.0 sets plainTook, which bounds the pass with 30.0.
    for (double idleTimeout : {0.0, 30.0}) {
        SCOPED_TRACE(idleTimeout);
        Events events;
        net::WebSocketTask::Options options;
        options.idleTimeout = idleTimeout;
        auto task = connect(events, server.wsUrl("/graphql"), options);
        ASSERT_TRUE(events.waitFor([&] { return events.opened.has_value(); }));
        // The fixture keeps the first pass's session, so the second pass needs number 2.
        auto session = this->session(idleTimeout > 0 ? 2 : 1);
        ASSERT_TRUE(session);
        const auto took = timeToLetGo(task);
        if (idleTimeout == 0)
            plainTook = took;
        else
            EXPECT_LE(took, dispatch::testing::atOnce(plainTook)) << took.count() << " ms, a plain one "
                                                                   << plainTook.count() << " ms";
        EXPECT_TRUE(session->waitClosed(kHangCeiling));
        EXPECT_FALSE(events.error);
    }
}

TEST_F(WebSocketTaskTest, AMessageTrickledPastItsDeadlineEndsTheConnectionThoughTheIdleCheckIsKeptAway) {
    // A byte a frame every 50 ms keeps a 30 s idle check satisfied however
    // slow the machine; a message has 0.3 s and what its bytes earn, here next
    // to nothing, so only its deadline can end a trickle of hours.
    net::WebSocketTask::Options options;
    options.idleTimeout = 30;
    // 1048576 bytes per second: even all 200000 bytes of the long message below would earn only
    // about 0.19 s.
    options.minimumBytesPerSecond = 1 << 20;

    // Within its deadline a message in pieces arrives whole, then the echo goes on.
    options.messageTimeout = 30;
    // Five bytes at 20 ms apiece take about 0.1 s, far inside the 30 s allowed. The fault is added
    // before connecting so that this connection meets it.
    server.addFault("GET", "/graphql", devserver::Fault::trickle("{\"a\"}", 20ms));
    Events prompt;
    auto first = connect(prompt, server.wsUrl("/graphql"), options);
    ASSERT_TRUE(prompt.waitFor([&] { return prompt.messages.size() == 1; }));
    EXPECT_EQ(prompt.messages[0], "{\"a\"}");
    first->send("more");
    // Also stops on an error, so a failure shows at once and not after the whole ceiling.
    ASSERT_TRUE(prompt.waitFor([&] { return prompt.messages.size() == 2 || prompt.error; }));
    EXPECT_FALSE(prompt.error);

    options.messageTimeout = 0.3;
    // At 50 ms a byte the message would need 10000 s, while some six bytes arrive in the first 0.3
    // s.
    server.addFault("GET", "/graphql", devserver::Fault::trickle(std::string(200'000, 'x'), 50ms));
    Events held;
    auto second = connect(held, server.wsUrl("/graphql"), options);
    ASSERT_TRUE(held.waitFor([&] { return held.error.has_value(); }));
    EXPECT_EQ(held.error->code, net::URLError::Code::timedOut) << held.error->description();
    EXPECT_TRUE(held.opened);
    EXPECT_TRUE(held.messages.empty());
    EXPECT_EQ(second->state(), net::WebSocketTask::State::closed);
}
