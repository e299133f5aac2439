// The effect analysis client against the local AI platform and AI gateway on
// the manual clock: a whole effect job on a portrait, no face, a bad
// catalogue, a foreign completion, cancel, a drop, close then a new job, and
// the gateway transport's handshake and start body.

#include "QuorVestiroCore/Analysis/VuvaviNetwork.hpp"
#include "QuorVestiroCore/Analysis/ZodadeZEV.hpp"
#include "graphql/GraphQLClient.hpp"
#include "QuorVestiroCore/Service/QuorAIService.hpp"
#include "core/Bundle.hpp"
#include "core/Data.hpp"
#include "core/testing/TempDir.hpp"
#include "devserver/Server.hpp"
#include "devserver/services/ai/AIGatewayService.hpp"
#include "devserver/services/ai/AIPlatformService.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "dispatch/Testing.hpp"
#include "gfx/Codec.hpp"
#include "net/URLSession.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace {

using namespace QuorVestiroCore;
using core::Json;
using Sub = VestiroLambdaSubState;

// The local services and the client's settings are both built from these two constants, so they
// agree unless a test passes another key on purpose.
constexpr const char* kPlatformKey = "0b7e4d1a-6c2f-4e9b-8a35-7d1f0c9e2b64";
constexpr const char* kGatewayKey = "tstk8q2w5e7r9t1y3u6i8o0p2a4s6d";

// Reads a fixture whole. Binary mode keeps the image bytes unaltered on platforms that translate
// line ends. A file that cannot be opened gives empty data, which then shows up as a failed decode
// in picture().
core::Data fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(PICTORA_SOURCE_DIR) / "devserver/tests/fixtures" / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return core::dataFromString(bytes.str());
}

gfx::Image picture(const std::string& name) {
    auto data = fixture(name);
    auto image = gfx::decodeImage(data);
    EXPECT_TRUE(image) << name;
    return *image;
}

// How far from grey a picture is: the mean spread of its channels.
double colourfulness(const gfx::Image& image) {
    // Converting to one fixed layout first means that bytes 0, 1 and 2 of each pixel are red,
    // green and blue, whatever the decoder produced.
    auto rgba = image.bitmap().converted(gfx::PixelLayout::rgba8PremultipliedLast);
    const std::uint8_t* pixels = rgba.data();
    double total = 0;
    std::size_t count = 0;
    // Steps 28 bytes at a time, which samples every seventh pixel, and the i + 3 bound keeps a
    // whole pixel inside the buffer. A pixel of (200, 150, 100) adds 100 to the total, and a grey
    // one of (90, 90, 90) adds nothing.
    for (std::size_t i = 0; i + 3 < rgba.byteCount(); i += 4 * 7, ++count) {
        int r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
        total += std::max({r, g, b}) - std::min({r, g, b});
    }
    // A picture without pixels counts as grey, which avoids dividing by zero.
    return count ? total / count : 0;
}

// Runs the whole chain in one process: the platform service takes uploads and effect requests, the
// gateway passes its events to subscribers, and the client under test talks to both over local
// HTTP and WebSocket. Time stands under the test's control, so tests wait through time_ and never
// by sleeping.
class EffectAnalysisTest : public ::testing::Test {
protected:
    EffectAnalysisTest() {
        // The stream is a temporary, so the file is closed and complete before the next line opens
        // the directory as the main bundle.
        std::ofstream(dir_.path() / "Info.json") << R"({"CFBundleIdentifier": "com.pictora.editor"})";
        core::Bundle::setMain(core::Bundle::at(dir_.path()));
        devserver::AIGatewayOptions gatewayOptions;
        gatewayOptions.apiKey = kGatewayKey;
        gateway_ = std::make_shared<devserver::AIGatewayService>(gatewayOptions);
        server_.registerService(gateway_);
        devserver::AIPlatformOptions options;
        options.platformKey = kPlatformKey;
        options.gatewayKey = kGatewayKey;
        // The platform reports job progress only through this callback, which publishes on the
        // gateway channel named by the event's job. The lambda holds its own reference to the
        // gateway, so the gateway lives as long as the platform may call it.
        platform_ = std::make_shared<devserver::AIPlatformService>(
            server_, options, [gateway = gateway_](const std::string& channel, const nlohmann::json& event) {
                gateway->publish(channel, event);
            });
        server_.registerService(platform_);
        network_ = std::make_shared<VuvaviNetwork>(settings());
        service_ = std::make_shared<QuorAIService>(
            nullptr, 2,
            AIServiceHosts{server_.url("/ai/platform"), server_.url("/ai/superres"), server_.url("/ai/events"),
                           kPlatformKey, kGatewayKey});
    }
    // Stops the server while the services and clients still exist. The main bundle is
    // process-wide, so it is reset here; otherwise the next test would inherit one that points
    // into this test's temporary directory.
    ~EffectAnalysisTest() override {
        server_.stop();
        core::Bundle::setMain(std::nullopt);
    }

    // Builds settings that differ only in the key, so a test with a wrong key fails for that
    // reason and no other. The host value has no scheme, and it travels beside the key in the
    // handshake and in each start message.
    VuvaviSettings settings(const std::string& key = kGatewayKey) const {
        VuvaviSettings s;
        s.mainEndpoint = server_.url("/ai/gateway/graphql");
        s.realtimeEndpoint = server_.wsUrl("/ai/gateway/graphql/realtime");
        s.hostValue = "127.0.0.1:" + std::to_string(server_.port());
        s.authValue = key;
        return s;
    }

    // Clients made here share one VuvaviNetwork and so one WebSocket transport. Closing that
    // transport in a test affects all of them.
    std::shared_ptr<ZodadeZEV> makeClient() { return ZodadeZEV::make(network_, service_); }

    // A signed upload URL and correlation id for a new job of the kind.
    std::pair<core::URL, std::string> newJob(const std::string& kind = "sd-inference") {
        QuorAISignUrlParams params;
        params.user_id = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
        params.operation_type = kind;
        // Two levels of optional keep two things apart: an empty outer one means the callback has
        // not run yet, an empty inner one means it ran and brought nothing.
        std::optional<std::optional<QuorUtils::RequestOutcome<AIEffectResponse>>> outcome;
        service_->requestEffectUploadUrl(params, [&](std::optional<QuorUtils::RequestOutcome<AIEffectResponse>> o) {
            // The outcome is stored from the main queue, not from whichever thread the service
            // calls back on, so the waiting test and the callback do not race on it.
            dispatch::DispatchQueue::main().async([&outcome, o] { outcome = o; });
        });
        EXPECT_TRUE(time_.runUntil([&] { return outcome.has_value(); }));
        EXPECT_TRUE(outcome && *outcome && (*outcome)->result);
        const auto& data = (**outcome).result->data;
        return {*core::URL::parse(*data.upload_url), *data.correlation_id};
    }

    // Waits until the client holds exactly this state, and returns false on a time-out. It looks
    // at the current value, so a test that waits for a state the client may already be in has to
    // set subState back to INITIAL first.
    bool reaches(const std::shared_ptr<ZodadeZEV>& client, Sub state, std::chrono::milliseconds timeout = dispatch::testing::kHangCeiling) {
        return time_.runUntil([&] { return client->subState.value() == state; }, timeout);
    }

    // Applies the effect's first variant and remembers it as the client would be told.
    void apply(const std::shared_ptr<ZodadeZEV>& client, const std::string& cid, const std::string& effect,
               const std::string& variant, const std::string& kind = "sd-inference") {
        // Set before the request goes out, because the client takes a completion only when its
        // filter_id matches this id. Set afterwards, a quick result could be taken for another
        // effect's.
        client->lastRequestedId = variant;
        AIEffectApplyParams params(std::nullopt, std::nullopt, cid, std::nullopt, effect, variant, std::nullopt, kind);
        bool done = false;
        // The callback means that the request was answered, not that the effect is finished.
        // Callers still have to wait for PROCESS_COMPLETED.
        service_->applyEffect(params, [&](auto) { dispatch::DispatchQueue::main().async([&done] { done = true; }); });
        // A failed ASSERT leaves only this helper. The test that called it carries on and fails at
        // its next wait.
        ASSERT_TRUE(time_.runUntil([&] { return done; }));
    }

    std::optional<gfx::Image> download(const std::string& url) {
        std::optional<std::expected<net::DataResponse, net::URLError>> reply;
        net::URLSession::shared().data(net::URLRequest(core::URL::parse(url)), [&](auto outcome) { reply = outcome; });
        // The checks run in this order so that the reply is read only once it is there and is not
        // an error. A time-out, a transport error and any status but 200 all give no image.
        if (!time_.runUntil([&] { return reply.has_value(); }) || !*reply || (*reply)->response.statusCode != 200)
            return std::nullopt;
        auto image = gfx::decodeImage((*reply)->data);
        return image ? std::optional(*image) : std::nullopt;
    }

    // Members are destroyed in reverse order, so the service and the network go before the server,
    // and the manual clock outlives everything that may have scheduled work on it. Keep time_
    // above the things that use it.
    core::testing::TempDir dir_;
    dispatch::testing::ManualTime time_;
    devserver::Server server_;
    std::shared_ptr<devserver::AIGatewayService> gateway_;
    std::shared_ptr<devserver::AIPlatformService> platform_;
    std::shared_ptr<VuvaviNetwork> network_;
    std::shared_ptr<QuorAIService> service_;
};

TEST_F(EffectAnalysisTest, TheHandshakeCarriesTheKeyAndHostAndTheStartBodyTheOperationAsText) {
    auto request = network_->realtimeRequest();
    auto url = request.url->absoluteString();
    ASSERT_NE(url.find("?header="), std::string::npos);
    // The two offsets are the lengths of "header=" (7) and "&payload=" (9). In
    // "u?header=QUJD&payload=e30=" the markers stand at 2 and 13, so the header starts at 9 and is
    // 13 - 2 - 7 = 4 characters long, and the payload starts at 22.
    auto header = url.substr(url.find("header=") + 7, url.find("&payload=") - url.find("header=") - 7);
    auto payload = url.substr(url.find("&payload=") + 9);
    // Base64 as it stands, never percent-encoded.
    EXPECT_EQ(header.find('%'), std::string::npos);
    auto headerJSON = Json::parse(core::stringFromData(*core::base64Decoded(header)));
    EXPECT_EQ(headerJSON, Json({{"x-api-key", kGatewayKey}, {"host", settings().hostValue}}));
    EXPECT_EQ(Json::parse(core::stringFromData(*core::base64Decoded(payload))), Json::object());

    auto client = makeClient();
    client->subscribe("channel-1");
    // The subscriber count becomes 1 only after the connection and the start message have been
    // through, so what the gateway recorded of both can be read from here on.
    ASSERT_TRUE(time_.runUntil([&] { return gateway_->subscriberCount("channel-1") == 1; }));
    ASSERT_EQ(gateway_->realtimeHeaders().size(), 1u);
    // Compares what the gateway received over the wire with the request examined above, so the two
    // cannot drift apart.
    EXPECT_EQ(Json::parse(gateway_->realtimeHeaders()[0]), headerJSON);
    auto start = Json::parse(gateway_->startPayloads().at(0));
    EXPECT_FALSE(start.contains("operationName"));
    EXPECT_EQ(start["extensions"], Json({{"authorization", {{"x-api-key", kGatewayKey}, {"host", settings().hostValue}}}}));
    // The operation is a JSON text inside the JSON message, hence the second parse. Sent as a
    // nested object, data would fail at get<std::string>().
    auto data = Json::parse(start["data"].get<std::string>());
    EXPECT_EQ(data["variables"], Json({{"channel", "channel-1"}}));
    EXPECT_EQ(data["query"], SubscribeEventSubscription::operationDefinition());
    // Pins the length of the query text, so even a change of white space in it is noticed.
    EXPECT_EQ(SubscribeEventSubscription::operationDefinition().size(), 253u);

    // An operation without variables sends its query alone.
    AppSyncRequestBodyCreator creator(kGatewayKey, "h");
    auto body = creator.requestBody({"query { __typename }", "", nullptr, std::nullopt}, false);
    // Null variables leave the key out entirely. The body has no "variables" member, not even a
    // null one.
    EXPECT_EQ(Json::parse(body["data"].get<std::string>()), Json({{"query", "query { __typename }"}}));

    // Without a realtime endpoint there is no WebSocket transport, and socket states do nothing.
    VuvaviNetwork bare(VuvaviSettings{});
    EXPECT_FALSE(bare.webSocketTransport);
    bare.setSocketState(VuvaviNetwork::SocketState::close);
}

TEST_F(EffectAnalysisTest, AnEffectJobOnAPortraitEndsInAResultChangedAsItsEffectSays) {
    auto client = makeClient();
    // The correlation id is both the job's id at the platform and the name of the gateway channel
    // its events arrive on, so the same cid goes to startAnalysis and apply.
    auto [uploadUrl, cid] = newJob();
    auto portrait = picture("astronaut.png");
    client->startAnalysis(uploadUrl, portrait, cid);
    ASSERT_TRUE(reaches(client, Sub::EFFECTS_READY));
    // EFFECTS_READY promises that the face analysis and the catalogue are both in place. Code that
    // reacts to the state may read them at once.
    ASSERT_TRUE(client->effectsResponse.value());
    ASSERT_TRUE(client->effectsResponse.value()->face_details);
    EXPECT_FALSE(client->effectsResponse.value()->face_details->empty());
    auto catalogue = client->effectsData.value();
    ASSERT_TRUE(catalogue && catalogue->effects);
    std::optional<VestiroEffect> pencil;
    for (const auto& effect : *catalogue->effects)
        if (effect.id == "pencil")
            pencil = effect;
    ASSERT_TRUE(pencil && pencil->applicableIds());

    auto [effectId, variantId] = *pencil->applicableIds();
    apply(client, cid, effectId, variantId);
    ASSERT_TRUE(reaches(client, Sub::PROCESS_COMPLETED));
    // PROCESS_COMPLETED comes with a result address, because a completion without one ends in
    // PROCESS_INCOMPLETE instead.
    ASSERT_TRUE(client->finalSignedUrl);
    auto result = download(*client->finalSignedUrl);
    ASSERT_TRUE(result);
    // A pencil sketch: the colourful portrait comes back all but grey.
    EXPECT_GT(colourfulness(portrait), 25);
    // The check on the portrait gives this one its meaning: an input that was already grey would
    // pass here without any effect applied. The limit is 8 and not 0, which leaves room for slight
    // differences between channels.
    EXPECT_LT(colourfulness(*result), 8);
}

TEST_F(EffectAnalysisTest, NoFaceEndsTheSubscriptionAndABadCatalogueFallsBackToTheStaticList) {
    auto client = makeClient();
    auto [uploadUrl, cid] = newJob();
    client->startAnalysis(uploadUrl, picture("coffee.png"), cid);
    ASSERT_TRUE(reaches(client, Sub::NO_FACE_FOUND));
    // The client lets go of its subscription at once, but the gateway learns of it by message, so
    // its count is waited for and not read directly.
    EXPECT_FALSE(client->hasSubscription());
    ASSERT_TRUE(time_.runUntil([&] { return gateway_->subscriberCount(cid) == 0; }));

    // The setting stays on for the rest of this test.
    platform_->setBadCatalogue(true);
    auto [url2, cid2] = newJob();
    client->startAnalysis(url2, picture("astronaut.png"), cid2);
    ASSERT_TRUE(reaches(client, Sub::EFFECTS_STATIC));
    // A broken catalogue costs only the catalogue. The face analysis is kept, and the state tells
    // the user of the client to fall back to the static list.
    EXPECT_TRUE(client->effectsResponse.value());
    EXPECT_FALSE(client->effectsData.value());

    // A catalogue address that is not http(s) is not read.
    client->subState = Sub::INITIAL;
    client->fetchEffects("file:///etc/passwd");
    ASSERT_TRUE(reaches(client, Sub::EFFECTS_STATIC));

    // A catalogue that does not come in time: the server holds it until the
    // client has given up, far sooner than the minutes it would wait.
    std::promise<void> givenUp;
    // The handler holds a shared future because a plain one cannot be copied, and a stored handler
    // may have to be.
    server_.route("GET", "/slow-catalogue.json", [held = givenUp.get_future().share()](const devserver::Request&) {
        // The five minutes are only an upper bound, so that a test that goes wrong cannot hold the
        // server's thread for good.
        held.wait_for(std::chrono::minutes(5));
        return devserver::Response::json(200, "{}");
    });
    client->catalogueTimeout = 0.3;
    client->subState = Sub::INITIAL;
    client->fetchEffects(server_.url("/slow-catalogue.json"));
    // The outcome is kept aside so that the held request is released before the assertion can
    // leave the test.
    const bool gaveUp = reaches(client, Sub::EFFECTS_STATIC, std::chrono::seconds(30));
    givenUp.set_value();
    ASSERT_TRUE(gaveUp);

    // A refused upload (an expired URL) is no upload.
    auto [url3, cid3] = newJob();
    auto expired = platform_->signedURL("/ai/storage.net/uploads/" + cid3 + "/photo.jpeg", 1);
    client->startAnalysis(*core::URL::parse(expired), picture("astronaut.png"), cid3);
    ASSERT_TRUE(reaches(client, Sub::ANALYSIS_INCOMPLETE));
    // So is a photo that cannot be encoded.
    client->subState = Sub::INITIAL;
    // url3 is still unused, since the expired address stood in for it above. The missing photo is
    // therefore the only reason for this attempt to fail.
    client->startAnalysis(url3, std::nullopt, cid3);
    ASSERT_TRUE(reaches(client, Sub::ANALYSIS_INCOMPLETE));
}

TEST_F(EffectAnalysisTest, ForeignMalformedAndEmptyCompletionsAreNotResults) {
    auto client = makeClient();
    client->subscribe("job-x");
    ASSERT_TRUE(time_.runUntil([&] { return gateway_->subscriberCount("job-x") == 1; }));
    client->lastRequestedId = "oil_light";
    // Builds a completion event as the gateway delivers it. The context is JSON text inside the
    // event, not an object, and its filter_id names the variant that the client compares with
    // lastRequestedId.
    auto completed = [](const std::string& filter, Json urls) {
        return Json{{"context", Json{{"inference", {{"filter_id", filter}}}}.dump()},
                    {"process", {{"correlation_id", "job-x"}, {"delete_time", 1.0}, {"state", "SUCCESS"},
                                 {"sub_state", "PROCESS_COMPLETED"}}},
                    {"signed_urls", urls}};
    };
    // Another effect's result, events lacking members, flow-only sub-states: nothing changes.
    gateway_->setMalformedEvents(true);
    gateway_->setForeignCompletion(true);
    gateway_->publish("job-x", completed("oil_light", Json::array({"https://r/1.jpg"})));
    ASSERT_TRUE(reaches(client, Sub::PROCESS_COMPLETED));
    // The address is that of the genuine event, so none of the stray ones was taken as the result.
    EXPECT_EQ(client->finalSignedUrl, "https://r/1.jpg");
    gateway_->setMalformedEvents(false);
    gateway_->setForeignCompletion(false);

    client->subState = Sub::INITIAL;
    client->finalSignedUrl.reset();
    Json limit = completed("oil_light", Json::array());
    limit["process"]["sub_state"] = "REQUEST_LIMIT";
    // Of the three events published from here on, the first two must pass without effect. Had the
    // one for cartoon_classic been accepted, the state would be PROCESS_COMPLETED and
    // finalSignedUrl would hold its address.
    gateway_->publish("job-x", limit);
    gateway_->publish("job-x", completed("cartoon_classic", Json::array({"https://r/2.jpg"})));
    // A completion of the requested effect without a result address.
    gateway_->publish("job-x", completed("oil_light", Json::array({nullptr})));
    ASSERT_TRUE(reaches(client, Sub::PROCESS_INCOMPLETE));
    EXPECT_FALSE(client->finalSignedUrl);
    // An unreadable result context.
    client->subState = Sub::INITIAL;
    Json unreadable = completed("oil_light", Json::array({"https://r/3.jpg"}));
    // The event itself is sound and only the text within it cannot be parsed. The client reports
    // this as an incomplete process and does not ignore it, unlike an event that names another
    // effect.
    unreadable["context"] = "{not json";
    gateway_->publish("job-x", unreadable);
    ASSERT_TRUE(reaches(client, Sub::PROCESS_INCOMPLETE));
    // An incomplete result does not end the subscription, so a later event of the job can still
    // arrive. NO_FACE_FOUND, in contrast, does end it.
    EXPECT_TRUE(client->hasSubscription());
}

TEST_F(EffectAnalysisTest, CancelAndReplacedSubscriptionsHearNothingMore) {
    auto client = makeClient();
    client->subscribe("first");
    ASSERT_TRUE(time_.runUntil([&] { return gateway_->subscriberCount("first") == 1; }));
    client->subscribe("second");
    // The replaced subscription is stopped at the gateway.
    ASSERT_TRUE(time_.runUntil([&] {
        // Both counts are checked in one condition, because the stop of the old subscription and
        // the start of the new one need not show at the same moment.
        return gateway_->subscriberCount("first") == 0 && gateway_->subscriberCount("second") == 1;
    }));
    client->cancel();
    // The flag is set as soon as cancel() returns, while the gateway's count falls only when the
    // stop reaches it.
    EXPECT_TRUE(client->canceling());
    ASSERT_TRUE(time_.runUntil([&] { return gateway_->subscriberCount("second") == 0; }));

    // Dropping the client ends its subscription: nothing keeps it alive.
    auto other = makeClient();
    other->subscribe("third");
    ASSERT_TRUE(time_.runUntil([&] { return gateway_->subscriberCount("third") == 1; }));
    std::weak_ptr<ZodadeZEV> weak = other;
    other.reset();
    // Expiring right at the reset shows that neither the transport nor a pending callback holds a
    // strong reference. A callback that captured the client strongly would fail here and leave the
    // subscription open.
    EXPECT_TRUE(weak.expired());
    ASSERT_TRUE(time_.runUntil([&] { return gateway_->subscriberCount("third") == 0; }));
}

TEST_F(EffectAnalysisTest, AJobGoesOnAfterADropAndANewJobRunsAfterClose) {
    auto client = makeClient();
    auto [uploadUrl, cid] = newJob();
    client->subscribe(cid);
    ASSERT_TRUE(time_.runUntil([&] { return gateway_->subscriberCount(cid) == 1; }));
    gateway_->dropRealtimeConnections();
    using State = graphql::Client::ConnectionState;
    const auto& transport = *network_->webSocketTransport;
    // Waits until both ends have noticed the drop. If only the server had, the loop below would
    // see a client that still thinks it is connected and would not advance the clock at all.
    ASSERT_TRUE(time_.runUntil([&] {
        return gateway_->realtimeConnectionCount() == 0 && transport.connectionState() == State::disconnected;
    }));
    // The retry comes half a second (or a few) later and starts the subscription again;
    // the clock stops once it is connecting, short of the acknowledgement's time-out.
    for (int i = 0; i < 8 && transport.connectionState() == State::disconnected; ++i)
        time_.advance(0.5);
    // Nobody subscribed again in the test, so this count can only come from the transport
    // restoring the subscription by itself.
    ASSERT_TRUE(time_.runUntil([&] { return gateway_->subscriberCount(cid) == 1; }));
    client->startAnalysis(uploadUrl, picture("astronaut.png"), cid);
    ASSERT_TRUE(reaches(client, Sub::EFFECTS_READY));

    // The editor closes the transport before its next analysis, which connects again.
    client->cancel();
    network_->setSocketState(VuvaviNetwork::SocketState::close);
    // Closing forgets the subscriptions, whereas a drop keeps them for the retry. Nothing old is
    // started again when the next job connects.
    EXPECT_EQ(network_->vuvavi->activeSubscriptions(), 0u);
    auto next = makeClient();
    auto [url2, cid2] = newJob();
    next->startAnalysis(url2, picture("astronaut.png"), cid2);
    ASSERT_TRUE(reaches(next, Sub::EFFECTS_READY));
    // Neither the cancel nor the close resets the old client's state, and the new job's events do
    // not reach it.
    EXPECT_EQ(client->subState.value(), Sub::EFFECTS_READY);
}

TEST_F(EffectAnalysisTest, AWrongGatewayKeyIsRefusedAtTheHandshake) {
    // Uses a network of its own with a wrong key, while network_ from the fixture stays connected
    // beside it. The gateway records the header of refused handshakes too, so the counts below
    // include both networks.
    auto wrong = std::make_shared<VuvaviNetwork>(settings("wrongkey0000000000000000000000"));
    auto client = ZodadeZEV::make(wrong, service_);
    client->subscribe("refused");
    // The fixture's own network connected with the right key; this one is
    // refused, and tries again half a second later.
    ASSERT_TRUE(time_.runUntil([&] {
        return gateway_->realtimeHeaders().size() == 2 &&
               wrong->vuvavi->connectionState() == graphql::Client::ConnectionState::disconnected;
    }));
    // The clock is manual, so the retry cannot happen before this step, and the count of 2 above
    // is stable.
    time_.advance(0.5);
    ASSERT_TRUE(time_.runUntil([&] { return gateway_->realtimeHeaders().size() == 3; }));
    // The one accepted connection is that of the fixture's network.
    EXPECT_EQ(gateway_->acceptedConnections(), 1u);
    EXPECT_EQ(gateway_->subscriberCount("refused"), 0u);
}

// During an outage the first retries come half a second apart; later ones
// wait longer each time, up to half a minute, and never stop.
TEST_F(EffectAnalysisTest, AnOutageIsRetriedAtOnceFirstThenLessOftenButWithoutEnd) {
    auto wrong = std::make_shared<VuvaviNetwork>(settings("wrongkey0000000000000000000000"));
    auto client = ZodadeZEV::make(wrong, service_);
    client->subscribe("refused");
    // The fixture's own network made the first handshake.
    const auto attempts = [&] { return gateway_->realtimeHeaders().size() - 1; };
    // Waits until attempt n has been made and refused. The count must match exactly, so a surplus
    // attempt is a failure, and being disconnected again means that the next wait has begun.
    const auto failed = [&](std::size_t n) {
        return time_.runUntil([&] {
            return attempts() == n && wrong->vuvavi->connectionState() == graphql::Client::ConnectionState::disconnected;
        });
    };
    ASSERT_TRUE(failed(1));
    // The wait stays at 0.5 for three retries, then doubles from 1 to 16. The next doubling would
    // give 32 and is cut to 30, and the repeated 30 shows that it neither grows further nor gives
    // up.
    const double waits[] = {0.5, 0.5, 0.5, 1, 2, 4, 8, 16, 30, 30, 30};
    std::size_t n = 1;
    for (double wait : waits) {
        // Each wait is taken in two steps to pin it from both sides. For a wait of 8 the clock
        // moves 7.9 and nothing may happen, then 0.1 more and the attempt must come.
        time_.advance(wait - 0.1);
        // Lets all work that is already due run first. Without it a retry that came too early
        // might not have started yet and would go unnoticed.
        time_.runUntilIdle();
        // An attempt is connecting from the moment it starts.
        EXPECT_EQ(wrong->vuvavi->connectionState(), graphql::Client::ConnectionState::disconnected)
            << "too early after a wait of " << wait - 0.1 << " s";
        EXPECT_EQ(attempts(), n);
        time_.advance(0.1);
        // Waiting for the refusal before the next round matters, because the next wait is counted
        // from there. After the eleven waits n has gone from 1 to 12.
        ASSERT_TRUE(failed(++n)) << "no attempt " << n << " after " << wait << " s";
    }
}

} // namespace
