/*
 * Starts the dev server and checks its answers over HTTP. Each test runs its own RunningDevserver,
 * insists on a loopback address before sending anything, and ends by expecting stop() to return 0.
 * Requests go through send(), which turns a libcurl transfer into a Reply for the test to inspect.
 * An upload takes two steps: a post to the image-upload route yields an address, and the picture
 * is then PUT there.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <span>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ProgramSupport.hpp"
#include "gfx/Codec.hpp"
#include "gfx/testing/Bitmaps.hpp"
#include "gfx/testing/Oversized.hpp"

namespace {

struct Reply {
    // Stays 0 when the transfer itself fails, so a dropped connection can't pass for an answer.
    long status = 0;
    std::string body;
};

// libcurl may deliver a body in several pieces, so each one is appended. Returning anything but
// the full byte count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

Reply send(const std::string& method, const std::string& url, const std::string& body,
           const std::vector<std::string>& fields = {"Content-Type: application/json"}) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const auto& field : fields) headers = curl_slist_append(headers, field.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // POSTFIELDS below makes libcurl prepare a POST; this replaces the method name, so GET and PUT
    // can share the same path.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // The explicit size lets picture bytes containing zeros through whole, where libcurl would
    // otherwise stop at the first zero. The body isn't copied, so it has to outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // The transfer reads this list, so it can be freed only once curl_easy_perform has returned.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

Reply post(const std::string& url, const std::string& body) { return send("POST", url, body); }

TEST(DevServerProgram, RegistersTheImageProcessServiceFromItsSettings) {
    // The process id keeps test runs going on at the same time from sharing one settings file.
    auto settings = std::filesystem::temp_directory_path() / ("devserver-settings-" + std::to_string(getpid()) + ".json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the server starts.
    std::ofstream(settings) << R"({"imageProcess": {"appId": "com.example.settings", "apiKey": "settings-test-key"}})";
    devservertest::RunningDevserver server({"--settings", settings.string()});
    const std::string base = server.address;
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;

    // Only the app id varies between calls, so it alone accounts for the 403 and the 200 below.
    auto start = [&](const std::string& appId) {
        return post(base + "/functions/image-upload",
                    nlohmann::json{{"file_key", "jpg"}, {"app_id", appId}, {"app_platform", "IOS"}, {"operation_type", "pictora"}}
                        .dump());
    };
    EXPECT_EQ(start("com.example.other").status, 403);
    auto accepted = start("com.example.settings");
    EXPECT_EQ(accepted.status, 200);
    auto body = nlohmann::json::parse(accepted.body);
    EXPECT_TRUE(body["upload_url"].get<std::string>().starts_with(base + "/uploads/"));
    EXPECT_FALSE(body["correlation_id"].get<std::string>().empty());
    // The gateway wants the configured key.
    EXPECT_EQ(post(base + "/graphql", R"({"query":"mutation { apply_filter }"})").status, 401);

    EXPECT_EQ(server.stop(), 0);
    std::filesystem::remove(settings);
}

// Bad requests are answered with what was wrong in them, never with a
// library's message in a 500.
TEST(DevServerProgram, BadRequestsAreToldWhatWasWrong) {
    devservertest::RunningDevserver server;
    const std::string base = server.address;
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
    const std::pair<std::string, std::string> cases[] = {
        {"/graphql", R"({"query":"mutation { apply_filter }","variables":"x"})"},
        {"/graphql", R"({"query":"mutation { apply_filter }","variables":[1]})"},
        {"/graphql", R"({"query":"mutation { apply_filter }","variables":null})"},
        {"/graphql", R"({"query":"mutation { apply_filter }","variables":{"applyFilterInput":7}})"},
        {"/image-process/apply-filter", R"({"correlation_id":5,"operation_type":"pictora"})"},
        {"/functions/image-upload", R"({"file_key":1})"},
    };
    for (const auto& [path, body] : cases) {
        auto reply = post(base + path, body);
        // The lower bound catches the status 0 of a request that got no answer at all.
        EXPECT_GE(reply.status, 200) << path << " " << body;
        EXPECT_LT(reply.status, 500) << path << " " << body << ": " << reply.body;
        // The JSON library's own error texts contain "json.exception", so this word gives away a
        // message passed straight through.
        EXPECT_EQ(reply.body.find("exception"), std::string::npos) << reply.body;
    }
    // Repeats the first case, with variables as a string, for a stricter check; that entry has to
    // stay first in the table.
    auto variables = post(base + "/graphql", cases[0].second);
    EXPECT_EQ(variables.status, 400);
    EXPECT_NE(variables.body.find("variables"), std::string::npos) << variables.body;
    EXPECT_EQ(server.stop(), 0);
}

TEST(DevServerProgram, APhotoClaimingTooManyPixelsIsRefusedBeforeDecoding) {
    devservertest::RunningDevserver server;
    const std::string base = server.address;
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
    auto slot = nlohmann::json::parse(
        post(base + "/functions/image-upload",
             R"({"file_key":"jpg","app_id":"com.pictora.editor","app_platform":"IOS","operation_type":"pictora"})")
            .body);
    auto small = gfx::encodePNG(gfx::testing::solidImage(8, 8, gfx::Color::rgba(0, 0, 1, 1)));
    // The source picture has 64 pixels, while the claimed size comes to 16384 x 16384 =
    // 268,435,456.
    auto bomb = gfx::testing::claimingSize(*small, 16384, 16384);
    auto refused = send("PUT", slot["upload_url"].get<std::string>(), std::string(bomb.begin(), bomb.end()),
                        {"Content-Type: image/jpeg"});
    EXPECT_EQ(refused.status, 413) << refused.body;
    // A 413 could also mean too many bytes; the wording shows that the pixel count was the reason.
    EXPECT_NE(refused.body.find("megapixels"), std::string::npos) << refused.body;
    EXPECT_EQ(server.stop(), 0);
}

// Every icon the catalogue names is served as a picture of the filter on a face.
TEST(DevServerProgram, ServesAnIconForEveryCatalogueItem) {
    devservertest::RunningDevserver server;
    const std::string base = server.address;
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
    auto catalogue = send("GET", base + "/pictora/pictora_filters.json", "");
    ASSERT_EQ(catalogue.status, 200);
    auto document = nlohmann::json::parse(catalogue.body);
    const std::string prefix = document["url_prefix"];
    // Keys are the names without the prefix, so an icon named by several rows is stored once and
    // counts once towards the minimum below.
    std::map<std::string, std::string> icons;  // address -> PNG bytes
    for (const auto& tab : document["super_categories"])
        for (const auto& row : tab["subcategories"]) {
            std::vector<std::string> names;
            // These two icons are optional for a row, whereas each filter must carry both of its
            // own, which are read without a check.
            for (const char* key : {"female_none_icon", "male_none_icon"})
                if (row.contains(key))
                    names.push_back(row[key]);
            for (const auto& filter : row["filters"])
                for (const char* key : {"female_icon", "male_icon"})
                    names.push_back(filter[key]);
            for (const auto& name : names) {
                auto icon = send("GET", prefix + name, "");
                ASSERT_EQ(icon.status, 200) << name;
                // The span only views the reply's bytes, so the reply must stay alive while they
                // are decoded.
                auto image = gfx::decodeImage(std::span(reinterpret_cast<const std::uint8_t*>(icon.body.data()), icon.body.size()));
                ASSERT_TRUE(image) << name;
                EXPECT_GE(image->size().width, 48) << name;
                icons[name] = icon.body;
            }
        }
    EXPECT_GE(icons.size(), 20u);
    // Each filter shows on the face, and the two genders are drawn apart.
    EXPECT_NE(icons.at("icons/female/grey.png"), icons.at("icons/female/none.png"));
    // at() throws for a name that was not collected, so these comparisons also require the
    // catalogue to list the icons.
    EXPECT_NE(icons.at("icons/female/grey.png"), icons.at("icons/female/sepia.png"));
    EXPECT_NE(icons.at("icons/male/none.png"), icons.at("icons/female/none.png"));
    // Each address has one wrong part: the filter name, the folder or the extension.
    for (const char* missing : {"icons/female/nothing.png", "icons/other/grey.png", "icons/female/grey.jpg"})
        EXPECT_EQ(send("GET", prefix + missing, "").status, 404) << missing;
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
