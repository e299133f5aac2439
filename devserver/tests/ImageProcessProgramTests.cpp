#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "ProgramSupport.hpp"

namespace {

struct Reply {
    long status = 0;
    std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

Reply post(const std::string& url, const std::string& body) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

TEST(DevServerProgram, RegistersTheImageProcessServiceFromItsSettings) {
    auto settings = std::filesystem::temp_directory_path() / ("devserver-settings-" + std::to_string(getpid()) + ".json");
    std::ofstream(settings) << R"({"imageProcess": {"appId": "com.example.settings", "apiKey": "settings-test-key"}})";
    devservertest::RunningDevserver server({"--settings", settings.string()});
    const std::string base = server.address;
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;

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

}  // namespace
