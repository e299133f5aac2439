// The promotion samples on the content host: every sample the served
// "export_promotion" names is a stylised portrait, the same on every request;
// other names are refused.

#include "devserver/Server.hpp"
#include "devserver/services/AIRemoteConfig.hpp"
#include "devserver/services/ai/PromotionSamples.hpp"

#include "gfx/Codec.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace {

// Returns the status and body of one GET. The status is read only after CURLE_OK, so a transport
// failure comes back as 0 and passes neither the 200 nor the 404 checks below.
std::pair<long, std::string> get(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // Without this libcurl resolves dot segments before sending, and "../swap.jpg" would reach the
    // server as a path outside the samples' prefix instead of as a bad name.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return {status, body};
}

TEST(PromotionSamplesTests, EverySampleOfThePromotionValueIsAPortraitAndOtherNamesAreRefused) {
    devserver::Server server;
    server.registerService(std::make_shared<devserver::PromotionSamples>());
    // The entries are tied to this server's address before they are parsed, so that baseUrl leads
    // to the port this server got.
    auto entries = nlohmann::json::parse(devserver::withServerAddress(devserver::aiRemoteConfigEntries(), server.url()));
    const auto& promotion = entries.at("export_promotion");
    // More than one list may name the same sample. A set of whole URLs requests each once and
    // gives the count that the distinct bodies are compared with.
    std::set<std::string> samples;
    for (const char* list : {"faceSwap", "aiAvatar", "aiMix", "flux"})
        for (const auto& item : promotion.at(list))
            samples.insert(promotion.at("baseUrl").get<std::string>() + item.at("sample").get<std::string>());
    ASSERT_GE(samples.size(), 3u);
    std::set<std::string> distinct;
    for (const auto& url : samples) {
        auto [status, body] = get(url);
        ASSERT_EQ(status, 200) << url;
        const std::vector<std::uint8_t> bytes(body.begin(), body.end());
        auto info = gfx::readImageInfo(bytes);
        ASSERT_TRUE(info) << url;
        EXPECT_EQ(info->format, gfx::ImageFormat::jpeg);
        EXPECT_EQ(info->width, 512);
        EXPECT_EQ(get(url).second, body) << url;
        distinct.insert(body);
    }
    // Two sample URLs that answered with the same bytes would leave this set smaller than the set
    // of URLs.
    EXPECT_EQ(distinct.size(), samples.size());
    for (const char* bad : {"swap.png", ".jpg", "../swap.jpg", "a/b.jpg"})
        EXPECT_EQ(get(server.url(std::string(devserver::PromotionSamples::kPrefix) + bad)).first, 404) << bad;
}

}  // namespace
