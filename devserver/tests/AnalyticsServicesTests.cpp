/*
 * These tests start a development server inside the test process, send it real HTTP requests and
 * check both the replies and what the services kept. The analytics fixture keeps a shared pointer
 * to the service it registers, so a test can change what is served or read back what was posted
 * without another request. The feedback test builds its own server and service in the same way.
 * The order of requests within a test matters, because later checks count what the earlier
 * requests left behind.
 */
#include "ProgramSupport.hpp"
#include "devserver/services/AnalyticsServices.hpp"
#include "devserver/services/FeedbackService.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using devserver::AnalyticsServices;

// Takes the headers before the body, the reverse of the helper it forwards to, because many calls
// here send headers and no body.
devservertest::HttpReply call(const std::string& method, const std::string& url,
                              const std::vector<std::string>& headers = {}, const std::string& body = {}) {
    return devservertest::http(method, url, body, headers);
}

class AnalyticsServicesTest : public ::testing::Test {
protected:
    // The key given here is the one the event tests must send as x-api-key; a different value gets
    // 401.
    AnalyticsServicesTest() : services_(std::make_shared<AnalyticsServices>("key-1")) {
        server_.registerService(services_);
    }
    devserver::Server server_;
    std::shared_ptr<AnalyticsServices> services_;
};

TEST_F(AnalyticsServicesTest, TheApplicationConfigurationWantsItsHeaders) {
    std::string url = server_.url(AnalyticsServices::kAppConfigPath);
    const std::vector<std::string> good = {"x-app-id: com.pictora.app", "x-app-version: 21403", "x-app-platform: IOS"};
    EXPECT_EQ(call("GET", url, good).status, 200);
    // Drops one header at a time from the accepted set, so each of the three is shown to be
    // required by itself.
    for (std::size_t i = 0; i < good.size(); ++i) {
        auto missing = good;
        missing.erase(missing.begin() + static_cast<long>(i));
        EXPECT_EQ(call("GET", url, missing).status, 400) << good[i];
    }
    // The version has to be a plain build number such as 21403; the dotted form is refused even
    // though the header is present.
    EXPECT_EQ(call("GET", url, {good[0], "x-app-version: 2.14.3", good[2]}).status, 400);
    services_->setAppConfig(R"({"data": null})");
    EXPECT_EQ(call("GET", url, good).body, R"({"data": null})");
}

TEST_F(AnalyticsServicesTest, EventsAreCheckedAndKeptInOrder) {
    // An empty media_source is accepted, while a body with only event_type is refused with 400
    // below.
    std::string click = R"({"event_type": "analytics", "app_platform": "IOS", "app_id": "a", "user_id": "u",
                           "event_name": "first_open", "media_source": ""})";
    std::string url = server_.url(AnalyticsServices::kClientEventsPath);
    EXPECT_EQ(call("POST", url, {"x-api-key: wrong"}, click).status, 401);
    EXPECT_EQ(call("POST", url, {"x-api-key: key-1"}, R"({"event_type": "analytics"})").status, 400);
    EXPECT_EQ(call("POST", url, {"x-api-key: key-1"}, click).status, 200);
    // Three events were posted, but the 401 and the 400 must leave nothing behind, so just one is
    // kept.
    ASSERT_EQ(services_->clickEvents().size(), 1u);

    std::string campaigns = server_.url(AnalyticsServices::kCampaignClicksPath);
    // No key is sent to this path; the refusal comes from the absent click_id.
    EXPECT_EQ(call("POST", campaigns, {}, R"({"app_platform": "IOS", "app_id": "a", "user_id": "u"})").status, 400);
    EXPECT_EQ(call("POST", campaigns, {}, R"({"app_platform": "IOS", "app_id": "a", "user_id": "u", "click_id": "c"})")
                  .status,
              200);
    EXPECT_EQ(services_->campaignClicks().size(), 1u);
}

TEST_F(AnalyticsServicesTest, DocumentsAreWrittenWholeWithTheServerTime) {
    // The %20 is decoded on the server, which is why the document is looked up below as "user 1".
    std::string url = server_.url("/documents/fcmTokens/user%201");
    // The values must sit inside a "fields" object; the bare form is refused.
    EXPECT_EQ(call("PUT", url, {}, R"({"pushToken": "t"})").status, 400);
    EXPECT_EQ(call("PUT", url, {}, R"({"fields": {"pushToken": "t", "old": 1}})").status, 200);
    // The {".sv": "timestamp"} object is a placeholder that the server replaces with its own time,
    // so an integer is stored.
    EXPECT_EQ(call("PUT", url, {}, R"({"fields": {"pushToken": "t2", "timestamp": {".sv": "timestamp"}}})").status, 200);
    auto stored = services_->document("fcmTokens", "user 1");
    ASSERT_TRUE(stored);
    auto json = nlohmann::json::parse(*stored);
    EXPECT_FALSE(json["fields"].contains("old")) << "a write replaces the document";
    EXPECT_TRUE(json["fields"]["timestamp"].is_number_integer());
    EXPECT_EQ(call("GET", url).status, 200);
    EXPECT_EQ(call("GET", server_.url("/documents/fcmTokens/nobody")).status, 404);
}

TEST_F(AnalyticsServicesTest, TheRemoteConfigurationDocument) {
    services_->setRemoteConfigEntries(R"({"uxCamEnabled": "false"})");
    auto reply = call("GET", server_.url(AnalyticsServices::kRemoteConfigPath));
    EXPECT_EQ(nlohmann::json::parse(reply.body)["entries"]["uxCamEnabled"], "false");
}

// The feedback endpoint sits with the analytics services: both take what the
// application reports.
TEST(FeedbackService, TakesFormEncodedAndJSONFeedback) {
    devserver::Server server;
    auto feedback = std::make_shared<devserver::FeedbackService>();
    server.registerService(feedback);
    std::string url = server.url(devserver::FeedbackService::kFeedbackPath);
    const std::string form = "Content-Type: application/x-www-form-urlencoded";
    const std::string json = "Content-Type: application/json";

    EXPECT_EQ(call("POST", url, {form}, "platform=ios&feedback=Nice+app%21&timestamp=2024-01-02T03%3A04%3A05Z").status,
              200);
    // The JSON form may carry its message under "text", and the subject header is kept with the
    // entry.
    EXPECT_EQ(call("POST", url, {json, "x-mail-subject: Vestiro iOS FEEDBACK"},
                   R"({"paltform": "ios", "text": "More styles"})")
                  .status,
              200);
    // Refused in turn: an empty message, a message that is not a string, a JSON array instead of
    // an object, and an unsupported content type.
    const std::pair<std::string, std::string> refused[] = {
        {form, "platform=ios&feedback="},
        {json, R"({"feedback": 5})"},
        {json, R"(["feedback"])"},
        {"Content-Type: text/plain", "feedback=x"},
    };
    for (const auto& [type, body] : refused) EXPECT_EQ(call("POST", url, {type}, body).status, 400) << body;

    auto received = feedback->received();
    // Only the two accepted posts are kept, in the order they arrived.
    ASSERT_EQ(received.size(), 2u);
    auto first = nlohmann::json::parse(received[0]);
    // Form decoding turns + into a space, %21 into an exclamation mark and %3A into a colon.
    EXPECT_EQ(first["fields"], (nlohmann::json{{"platform", "ios"}, {"feedback", "Nice app!"},
                                              {"timestamp", "2024-01-02T03:04:05Z"}}));
    EXPECT_TRUE(first["mailSubject"].is_null());
    EXPECT_EQ(nlohmann::json::parse(received[1])["mailSubject"], "Vestiro iOS FEEDBACK");
}

}  // namespace
