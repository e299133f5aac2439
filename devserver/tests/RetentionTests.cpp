// What the local server keeps stays bounded however many jobs and uploads
// come: the oldest go first, by bytes and by age, never one still at work.

#include "ProgramSupport.hpp"
#include "devserver/Retention.hpp"
#include "devserver/Server.hpp"
#include "devserver/services/ImageProcessService.hpp"
#include "devserver/services/ai/AIPlatformService.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using devserver::Retention;
using devservertest::http;
using Json = nlohmann::json;

// Each add is given its time, so ages of a minute are tested without waiting. The expected lists
// name what that add let go, oldest first.
TEST(Retention, LetsTheOldestGoPastItsBytesOrAgeButNotTheNewestNorOneInUse) {
    Retention kept({.maxBytes = 100, .maxAge = std::chrono::seconds(60)});
    const auto t0 = Retention::Clock::time_point{};
    using Keys = std::vector<std::string>;
    EXPECT_EQ(kept.add("a", 40, {}, t0), Keys{});
    EXPECT_EQ(kept.add("b", 40, {}, t0 + 1s), Keys{});
    // Adding a known key replaces its size and does not add to it: 40 for b and 50 for a make 90,
    // within the 100.
    EXPECT_EQ(kept.add("a", 50, {}, t0 + 2s), Keys{}) << "a changed is the newest now";
    EXPECT_EQ(kept.bytes(), 90u);
    // The total is 590: without b it is 550 and without a 500, still over, but big is the newest
    // and stays.
    EXPECT_EQ(kept.add("big", 500, {}, t0 + 3s), (Keys{"b", "a"})) << "the newest stays even alone over the limit";
    // With c the total is 501, and big is no longer the newest, so it goes.
    EXPECT_EQ(kept.add("c", 1, {}, t0 + 4s), Keys{"big"});
    // c came at 4 s and is 66 s old at 70 s, past the 60 allowed, although the total is only 2
    // bytes.
    EXPECT_EQ(kept.add("d", 1, {}, t0 + 70s), Keys{"c"}) << "c is older than a minute";
    // One in use is passed over and weighed again on the next add.
    auto busy = [](const std::string& key) { return key != "d"; };
    // The predicate is true for keys that may go, so d is kept. e is the newest, and nothing goes
    // although 151 bytes are held.
    EXPECT_EQ(kept.add("e", 150, busy, t0 + 71s), Keys{});
    // Without a predicate d may go again. That leaves 151 bytes, still over 100, so e follows and
    // only f remains.
    EXPECT_EQ(kept.add("f", 1, {}, t0 + 72s), (Keys{"d", "e"}));
    kept.remove("f");
    EXPECT_EQ(kept.bytes(), 0u);
}

// Serves as the body of the uploads in both tests below, one mebibyte each.
const std::string kMiB(1u << 20, '\0');

TEST(Retention, TheImageProcessJobsAndTheirUploadsStayWithinTheirBytes) {
    // The server's blobs and the service's jobs have separate limits of 8 MiB, and 120 uploads of
    // 1 MiB exceed both many times over.
    devserver::Server server({.blobs = {.maxBytes = 8u << 20}});
    devserver::ImageProcessOptions options;
    options.retained.maxBytes = 8u << 20;
    auto service = std::make_shared<devserver::ImageProcessService>(server, options);
    server.registerService(service);
    std::string firstUpload;
    for (int i = 0; i < 120; ++i) {
        auto made = http("POST", server.url(devserver::ImageProcessService::kUploadFunctionPath),
                         R"({"file_key":"a.jpg","app_id":"app","app_platform":"IOS","operation_type":"pictora"})",
                         {"Content-Type: application/json"});
        ASSERT_EQ(made.status, 200) << made.body;
        auto reply = Json::parse(made.body);
        // Not a picture: its analysis ends at once, keeping the test quick.
        auto put = http("PUT", reply["upload_url"], kMiB, {"Content-Type: image/jpeg"});
        ASSERT_EQ(put.status, 200) << put.body;
        auto upload = std::string(devserver::ImageProcessService::kUploadPrefix) + "/" +
                      reply["correlation_id"].get<std::string>() + ".jpg";
        ASSERT_TRUE(server.blob(upload)) << "each upload is kept as it comes";
        if (firstUpload.empty()) firstUpload = upload;
        // Work still in progress is exempt from removal, so each job is finished before the next
        // upload.
        ASSERT_TRUE(service->waitForIdle(reply["correlation_id"], dispatch::testing::kHangCeiling));
    }
    EXPECT_LE(service->heldBytes(), 8u << 20);
    // The lower bound shows that the bytes are really counted and kept, since a service that held
    // nothing would also meet the upper one.
    EXPECT_GE(service->heldBytes(), 4u << 20);
    EXPECT_LE(server.heldBlobBytes(), 8u << 20);
    EXPECT_FALSE(server.blob(firstUpload)) << "the first upload is long gone";
}

TEST(Retention, TheAIPlatformsJobsAndStoredResultsStayWithinTheirBytes) {
    devserver::Server server;
    devserver::AIPlatformOptions options;
    options.retained.maxBytes = 8u << 20;
    auto service = std::make_shared<devserver::AIPlatformService>(server, options);
    server.registerService(service);
    for (int i = 0; i < 60; ++i) {
        auto made = http("POST", server.url("/ai/platform/image-process/signed-url"),
                         R"({"file_key":"a.jpeg","app_id":"app","app_platform":"IOS","operation_type":"sd-inference"})",
                         {"Content-Type: application/json"});
        ASSERT_EQ(made.status, 200) << made.body;
        // This service wraps its answer in "data", where the one above puts the fields at the top
        // level.
        auto data = Json::parse(made.body)["data"];
        auto put = http("PUT", data["upload_url"], kMiB, {"Content-Type: image/jpeg"});
        ASSERT_EQ(put.status, 200) << put.body;
        ASSERT_TRUE(service->waitForIdle(data["correlation_id"], dispatch::testing::kHangCeiling));
    }
    EXPECT_LE(service->heldBytes(), 8u << 20);
    // As above, guards against passing because nothing is kept.
    EXPECT_GE(service->heldBytes(), 4u << 20);
}

}  // namespace
