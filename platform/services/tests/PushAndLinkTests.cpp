/*
 * Drives the WebSocket push channel and the local dynamic-link resolver against a development
 * server that lives inside the fixture. The constructor registers the push and link services on
 * that server and points the backend options at its URLs. Each test then works a client object on
 * one side and sends plain HTTP posts or sets faults on the other. Callbacks land in a Received
 * record or a promise, which the test waits on. Network answers are awaited in real time, while
 * the channel's retry delays pass when a test advances the manual clock.
 */
#include "ServicesFixture.hpp"

#include "services/DynamicLinks.hpp"
#include "services/PushChannel.hpp"

#include "devserver/Server.hpp"
#include "devserver/services/DynamicLinkService.hpp"
#include "devserver/services/PushService.hpp"
#include "net/TransferDeadline.hpp"
#include "net/URLSession.hpp"

using namespace services;
using namespace std::chrono_literals;

namespace {

class PushAndLinkTest : public ServicesTest {
protected:
    // The base constructor has already reset the backend, so the options set here are the ones in
    // force. push_ is registered as the same shared object that the fixture keeps, which lets a
    // test ask it who is connected. dynamicLinksDomain is the prefix a link must have to be taken,
    // while dynamicLinksURL is the base of the service's own endpoints, such as
    // /dynamic-links/shorten.
    PushAndLinkTest() {
        server_.registerService(push_);
        server_.registerService(std::make_shared<devserver::DynamicLinkService>());
        BackendOptions o;
        o.projectID = "pictora-local";
        o.bundleID = "com.pictora.editor";
        o.dynamicLinksDomain = server_.url("/links");
        o.dynamicLinksURL = server_.url("/dynamic-links");
        Backend::configure(o);
    }

    // A POST to the server, answered in real time.
    std::pair<int, core::Json> post(const std::string& path, const core::Json& body) {
        net::URLRequest request(core::URL::parse(server_.url(path)));
        request.httpMethod = "POST";
        request.setValue("application/json", "Content-Type");
        request.httpBody = core::dataFromString(body.dump());
        std::optional<std::pair<int, core::Json>> out;
        net::URLSession::shared().data(request, [&](auto outcome) {
            // Status 0 remains when the transfer itself fails. Any HTTP answer overwrites it, and
            // a body that is not JSON becomes a null value with the status kept.
            std::pair<int, core::Json> r{0, {}};
            if (outcome) {
                r.first = outcome->response.statusCode;
                r.second = core::parseJson(core::stringFromData(outcome->data)).value_or(core::Json());
            }
            // The result is handed to the main queue, so out is written there and not wherever the
            // session calls back. r is copied into the block because the completion's locals are
            // gone by then.
            dispatch::DispatchQueue::main().async([&out, r] { out = r; });
        });
        time_.runUntil([&] { return out.has_value(); });
        // A status of -1 means that the wait ended with no outcome, which keeps it apart from a
        // failed transfer (0) and from a server's answer.
        return out.value_or(std::pair<int, core::Json>{-1, {}});
    }

    // What the handlers of one channel have seen, in order of arrival. Tokens are kept as hex text
    // so that they compare directly with deviceToken() and fit into a JSON body.
    struct Received {
        std::vector<std::string> tokens;
        std::vector<core::Json> messages;
        std::vector<std::string> errors;
    };
    // The handlers hold r by reference, so the record must outlive the channel. Tests declare the
    // record first, which makes the channel go first at the end of the scope.
    PushChannel::Handlers recordInto(Received& r) {
        PushChannel::Handlers h;
        h.onToken = [&r](const core::Data& token) { r.tokens.push_back(core::hexString(token)); };
        h.onMessage = [&r](const core::Json& payload) { r.messages.push_back(payload); };
        h.onError = [&r](const ServiceError& e) { r.errors.push_back(e.description); };
        return h;
    }

    // Gives two separate answers: taken is the immediate return value, and the URL comes later
    // through the completion. An empty result covers both no link and a link without a URL. The
    // completion must come exactly once even for a URL that is not taken, since otherwise await
    // throws or the second set_value does.
    std::optional<std::string> resolve(DynamicLinks& links, const std::string& url, bool& taken) {
        std::promise<std::optional<std::string>> promise;
        auto future = promise.get_future();
        taken = links.handleUniversalLink(url, [&](const auto& link, const auto&) {
            promise.set_value(link ? link->url : std::nullopt);
        });
        return await(future);
    }

    std::shared_ptr<devserver::PushService> push_ = std::make_shared<devserver::PushService>();
    devserver::Server server_;
};

} // namespace

TEST_F(PushAndLinkTest, ThePushChannelRegistersReceivesAndKeepsItsTokenAcrossStarts) {
    Received r;
    auto channel = makeWebSocketPushChannel();
    channel->setAddress(server_.wsUrl("/push"));
    channel->registerDevice(recordInto(r));
    ASSERT_TRUE(time_.runUntil([&] { return !r.tokens.empty(); }));
    std::string token = r.tokens.front();
    // 64 hex characters stand for a token of 32 bytes.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(channel->deviceToken(), token);

    core::Json payload{{"aps", {{"alert", "Hello"}}}, {"link", "com.pictora.editor://x"}};
    auto [status, body] = post("/push/send", {{"deviceToken", token}, {"payload", payload}});
    EXPECT_EQ(status, 200) << body.dump();
    ASSERT_TRUE(time_.runUntil([&] { return !r.messages.empty(); }));
    EXPECT_EQ(r.messages.front(), payload);
    EXPECT_EQ(channel->receivedMessages().size(), 1u);

    // Away: the server keeps the message until the device is back, under the same token.
    channel->disconnect();
    // The server has to notice the disconnect before the next send, or it could still count the
    // device as connected and not answer 202, its status for a message that is kept.
    ASSERT_TRUE(time_.runUntil([&] { return push_->connectedDevices().empty(); }));
    EXPECT_EQ(post("/push/send", {{"deviceToken", token}, {"payload", {{"n", 2}}}}).first, 202);
    Received again;
    // A new channel object in the same data folder: receiving the same token shows that the token
    // does not live in the first object.
    auto restarted = makeWebSocketPushChannel();
    restarted->setAddress(server_.wsUrl("/push"));
    restarted->registerDevice(recordInto(again));
    ASSERT_TRUE(time_.runUntil([&] { return !again.messages.empty(); }));
    EXPECT_EQ(again.tokens, std::vector<std::string>{token});
    EXPECT_EQ(again.messages.front(), (core::Json{{"n", 2}}));

    // This token has the right length but belongs to no device, hence 404. In the next post the
    // device is known but the payload is a string instead of an object, hence 400.
    EXPECT_EQ(post("/push/send", {{"deviceToken", std::string(64, 'a')}, {"payload", {{"n", 3}}}}).first, 404);
    EXPECT_EQ(post("/push/send", {{"deviceToken", token}, {"payload", "text"}}).first, 400);
}

TEST_F(PushAndLinkTest, ThePushChannelComesBackAfterALostConnection) {
    // The first two connections are lost as soon as they open.
    server_.addFault("*", "/push", devserver::Fault::dropWebSocket().times(2));
    Received r;
    auto channel = makeWebSocketPushChannel();
    channel->setAddress(server_.wsUrl("/push"));
    channel->registerDevice(recordInto(r));
    // Counts the losses in the service log, which starts empty because each test has its own data
    // folder.
    auto losses = [] {
        std::size_t n = 0;
        for (const auto& entry : ServiceLog::read("pushChannel"))
            n += entry.value("call", std::string()) == "lost";
        return n;
    };
    // The loss must be seen before the clock moves, because time advanced earlier would not count
    // towards the retry delay.
    ASSERT_TRUE(time_.runUntil([&] { return losses() == 1; }));
    // Retries back off on the process clock: one second, then two.
    time_.advance(1);
    ASSERT_TRUE(time_.runUntil([&] { return losses() == 2; }));
    // The second wait is two seconds: 1.5 leaves the channel still waiting, and the further 0.5
    // reaches it exactly. By then both faults are used up, so the third connection holds and
    // brings a token.
    time_.advance(1.5);
    EXPECT_TRUE(r.tokens.empty()) << "not retried before its time";
    time_.advance(0.5);
    ASSERT_TRUE(time_.runUntil([&] { return !r.tokens.empty(); }));
    EXPECT_TRUE(channel->isRegistered());
}

TEST_F(PushAndLinkTest, AMessageTrickledPastItsDeadlineIsALostConnectionAndTheChannelComesBack) {
    // The first connection opens with a message a byte every 50 ms, its idle
    // check kept away; a message has 0.3 s here.
    net::ScopedTransferDeadline hurried({0.3, 1 << 20});
    // 400 bytes at 50 ms each would take 20 seconds, so the 0.3 s limit passes after about six of
    // them.
    server_.addFault("*", "/push", devserver::Fault::trickle(std::string(400, ' '), 50ms));
    Received r;
    auto channel = makeWebSocketPushChannel();
    channel->setAddress(server_.wsUrl("/push"));
    channel->registerDevice(recordInto(r));
    auto lost = [] {
        for (const auto& entry : ServiceLog::read("pushChannel"))
            if (entry.value("call", std::string()) == "lost")
                return true;
        return false;
    };
    ASSERT_TRUE(time_.runUntil(lost));
    EXPECT_FALSE(channel->isRegistered());
    // One second is the first retry delay. The fault served only the first connection, so this one
    // registers normally.
    time_.advance(1);
    ASSERT_TRUE(time_.runUntil([&] { return !r.tokens.empty(); }));
    EXPECT_TRUE(channel->isRegistered());
}

TEST_F(PushAndLinkTest, ThePushChannelWithoutAnAddressFailsItsRegistration) {
    Received r;
    auto channel = makeWebSocketPushChannel();
    channel->registerDevice(recordInto(r));
    // The failure arrives through onError and not from registerDevice itself, so the test has to
    // wait for it.
    ASSERT_TRUE(time_.runUntil([&] { return !r.errors.empty(); }));
    EXPECT_TRUE(r.tokens.empty());
}

TEST_F(PushAndLinkTest, DynamicLinksResolveShortAndLongLinksOfTheirDomainOnly) {
    auto links = makeLocalDynamicLinks();
    auto [status, body] = post("/dynamic-links/shorten", {{"link", "com.pictora.editor://open?from=short"}});
    ASSERT_EQ(status, 200) << body.dump();
    std::string shortLink = body["shortLink"];
    EXPECT_TRUE(shortLink.starts_with(server_.url("/links/"))) << shortLink;

    bool taken = false;
    EXPECT_EQ(resolve(*links, shortLink, taken), "com.pictora.editor://open?from=short");
    EXPECT_TRUE(taken);
    // The target has a query of its own, so it is percent-encoded to travel as the single value of
    // the link parameter.
    std::string target = server_.url("/") + "pictora?from=long";
    std::string longLink = server_.url("/links?link=") +
                           core::addingPercentEncoding(target, core::URLCharacters::queryItemAllowed);
    EXPECT_EQ(resolve(*links, longLink, taken), target);
    EXPECT_TRUE(taken);

    // Under the domain but standing for nothing: taken, resolved to nothing.
    EXPECT_EQ(resolve(*links, server_.url("/links/unknown"), taken), std::nullopt);
    EXPECT_TRUE(taken);
    // Outside the domain (a look-alike prefix too): not taken, and the completion still comes.
    for (auto other : {server_.url("/pictora?from=web"), server_.url("/linksmore/x")}) {
        EXPECT_EQ(resolve(*links, other, taken), std::nullopt) << other;
        EXPECT_FALSE(taken) << other;
    }
}

TEST_F(PushAndLinkTest, AResolutionTrickledPastItsDeadlineIsAnErrorAndTheNextOneServes) {
    // A byte every 50 ms against a deadline shortened to 0.3 s.
    net::ScopedTransferDeadline hurried({0.3, 1 << 20});
    auto links = makeLocalDynamicLinks();
    auto [status, body] = post("/dynamic-links/shorten", {{"link", "com.pictora.editor://open?from=short"}});
    ASSERT_EQ(status, 200) << body.dump();
    const std::string shortLink = body["shortLink"];
    // Set only after the short link exists, and only for the resolve endpoint. At 50 ms a byte the
    // answer would need 10,000 seconds, so the deadline is what ends it.
    server_.addFault("POST", "/dynamic-links/resolve",
                     devserver::Fault::trickle(std::string(200'000, ' '), 50ms, "application/json"));
    std::promise<std::optional<ServiceError>> failed;
    auto failure = failed.get_future();
    EXPECT_TRUE(links->handleUniversalLink(shortLink, [&](const auto& link, const auto& error) {
        // A link that arrives after all is turned into an empty error, so the assertion below
        // fails instead of the test hanging.
        failed.set_value(link ? std::nullopt : error);
    }));
    auto error = await(failure);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 2) << error->description;

    bool taken = false;
    // The fault was used up by the first resolution, so the same resolver object and the same link
    // now succeed.
    EXPECT_EQ(resolve(*links, shortLink, taken), "com.pictora.editor://open?from=short");
}

TEST_F(PushAndLinkTest, CustomSchemeURLsCarryTheirDynamicLink) {
    auto links = makeLocalDynamicLinks();
    auto target = std::string("https://example.org/pictora?from=app");
    auto url = "com.pictora.editor://dynamic-link?deep_link_id=" +
               core::addingPercentEncoding(target, core::URLCharacters::queryItemAllowed);
    auto link = links->dynamicLinkFromCustomSchemeURL(url);
    ASSERT_TRUE(link && link->url);
    EXPECT_EQ(*link->url, target);
    for (auto other : {std::string("com.pictora.editor://open?from=x"), std::string("other.app://dynamic-link?deep_link_id=a%3A%2F%2Fb"),
                       std::string("com.pictora.editor://dynamic-link?deep_link_id=not%20a%20link")})
        EXPECT_FALSE(links->dynamicLinkFromCustomSchemeURL(other)) << other;
}
