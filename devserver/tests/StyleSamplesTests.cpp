// The content host's style samples and profile pictures, from the program.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "ProgramSupport.hpp"
#include "devserver/services/HomeFeedContent.hpp"
#include "gfx/Codec.hpp"
#include "media/VideoAsset.hpp"

namespace {

// Fetches style stills, clips and profile pictures over HTTP from a devserver started by the test,
// then checks what the bytes decode to. Each test builds its URLs from its own server's address,
// and get() turns a URL into a Reply. Picture bodies go on to decodedSize(), while clip bodies
// pass through a temporary file to the video reader. The helpers assert nothing: a failed transfer
// or decode comes back as a default value, for the test's own expectation to catch.
struct Reply {
    long status = 0;
    std::string body;
    std::string type;
};

// libcurl may deliver one body in several pieces, so each is appended. Returning anything but the
// full byte count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A transfer that fails leaves status at 0, which no expectation here accepts. An HTTP error such
// as 404 still counts as a completed transfer, and the tests for refused names rely on that.
Reply get(const std::string& url) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        char* type = nullptr;
        // The string belongs to the curl handle, so it is copied before the cleanup below frees
        // it. It stays null when the reply had no Content-Type.
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        if (type) reply.type = type;
    }
    curl_easy_cleanup(curl);
    return reply;
}

gfx::Size decodedSize(const std::string& bytes) {
    auto image = gfx::decodeImage({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return image ? image->size() : gfx::Size{};
}

}  // namespace

TEST(StyleSamples, EachStyleHasItsStillAndLoopingClipAndTheProfileItsPicture) {
    devservertest::RunningDevserver server;
    ASSERT_TRUE(server.address.starts_with("http://127.0.0.1:")) << server.address;
    const std::string motion = server.address + "/content/feed/motion/";

    auto wave = get(motion + "m_wave.jpg");
    ASSERT_EQ(wave.status, 200);
    EXPECT_EQ(wave.type, "image/jpeg");
    EXPECT_EQ(decodedSize(wave.body), (gfx::Size{512, 512}));
    auto bloom = get(motion + "f_bloom.jpg");
    ASSERT_EQ(bloom.status, 200);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the raw bytes of both pictures.
    EXPECT_TRUE(bloom.body != wave.body) << "each style its own look";
    EXPECT_TRUE(get(motion + "m_wave.jpg").body == wave.body) << "the same name, the same bytes";

    auto clip = get(motion + "m_wave.mp4");
    ASSERT_EQ(clip.status, 200);
    EXPECT_EQ(clip.type, "video/mp4");
    // The video reader is given a path, so the clip has to be on disk. The process id keeps test
    // processes running side by side off each other's file.
    auto file = std::filesystem::temp_directory_path() / ("style-clip-" + std::to_string(getpid()) + ".mp4");
    // The stream is a temporary that closes at the end of this statement, so the whole clip is
    // written before it is read back.
    std::ofstream(file, std::ios::binary) << clip.body;
    auto info = media::readVideoInfo(file);
    // Removed before the assertion, since a failing ASSERT leaves the test at once and would leave
    // the file behind.
    std::filesystem::remove(file);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->width, 384);
    // A clip of 1.8 to 2.2 passes, as the container's duration need not be exactly 2.
    EXPECT_NEAR(info->duration, 2, 0.2);

    auto profile = get(server.address + "/content/profile/ai_avatar.jpg");
    ASSERT_EQ(profile.status, 200);
    EXPECT_EQ(decodedSize(profile.body), (gfx::Size{512, 512}));
    EXPECT_TRUE(profile.body != wave.body);

    // Only plain style names, only stills and clips.
    for (const char* path : {"/content/feed/motion/m_wave.gif", "/content/feed/motion/.jpg",
                             "/content/feed/motion/a%2F..%2Fb.jpg", "/content/feed/motion/m_wave",
                             "/content/profile/ai_avatar.mp4"})
        EXPECT_EQ(get(server.address + path).status, 404) << path;
}

TEST(StyleSamples, StylesAskedForAtOnceAreEachMadeOnceAndKept) {
    devservertest::RunningDevserver server;
    const std::string motion = server.address + "/content/feed/motion/";
    // Clips and stills of several styles at once, each asked for twice, as a style screen's cells do.
    const std::vector<std::string> files = {"m_one.mp4", "m_two.mp4", "f_three.mp4", "m_one.jpg",
                                            "f_three.jpg", "m_one.mp4", "m_two.mp4", "f_three.jpg"};
    // Sized before any thread starts: each thread writes only its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<Reply> replies(files.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < files.size(); ++i)
        threads.emplace_back([&, i] { replies[i] = get(motion + files[i]); });
    // All threads are joined before the first assertion. An ASSERT returning early past a running
    // thread would destroy a joinable std::thread and end the program.
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < files.size(); ++i) {
        ASSERT_EQ(replies[i].status, 200) << files[i];
        // Asks again once the rush is over: the bytes must match those handed out while the
        // requests competed.
        EXPECT_TRUE(get(motion + files[i]).body == replies[i].body) << files[i] << " kept";
    }
    // Entries 0 and 5 both name m_one.mp4, and entry 1 is m_two.mp4.
    EXPECT_TRUE(replies[0].body == replies[5].body);
    EXPECT_TRUE(replies[0].body != replies[1].body) << "each style its own clip";
    EXPECT_EQ(decodedSize(replies[3].body), (gfx::Size{512, 512}));
}

// The home feed's pictures and clips come from the feed's own content, never from
// the style samples that share the content host: a card shows its own sample.
TEST(StyleSamples, TheHomeFeedsSamplesAreTheFeedsOwn) {
    devservertest::RunningDevserver server;
    ASSERT_TRUE(server.address.starts_with("http://127.0.0.1:")) << server.address;
    // Starts from an empty JSON object, so the feed entry read here is what withHomeFeedEntry
    // adds. A missing key would yield null, which the array check below catches.
    auto document = nlohmann::json::parse(devserver::withHomeFeedEntry("{}"))["ios_pictora_feed_items"];
    ASSERT_TRUE(document["sections"].is_array());
    int checked = 0;
    for (const auto& section : document["sections"])
        for (const auto& item : section.value("items", nlohmann::json::array()))
            for (const char* key : {"sample", "sample_before", "sample_video"}) {
                // An item need not carry all three keys; those it lacks are skipped and not
                // counted.
                if (!item.contains(key))
                    continue;
                const std::string path = item[key];
                auto reply = get(server.address + devserver::HomeFeedContent::kPrefix + path);
                ASSERT_EQ(reply.status, 200) << path;
                ++checked;
                if (path.ends_with(".mp4")) {
                    auto file = std::filesystem::temp_directory_path() /
                                ("feed-clip-" + std::to_string(getpid()) + ".mp4");
                    std::ofstream(file, std::ios::binary) << reply.body;
                    auto info = media::readVideoInfo(file);
                    std::filesystem::remove(file);
                    ASSERT_TRUE(info) << path;
                    EXPECT_EQ(info->width, 320) << path;
                    // Clips are done here, as the size check below decodes pictures.
                    continue;
                }
                // Tiles are square, cards wide; a style sample would be a 512-pixel square.
                const bool tile = path.starts_with("tools/") || path.starts_with("trending/") ||
                                  path.starts_with("studio/");
                // A path under tools/ must decode to 240 by 240, and one outside the three tile
                // folders to 686 by 408.
                EXPECT_EQ(decodedSize(reply.body), tile ? (gfx::Size{240, 240}) : (gfx::Size{686, 408})) << path;
            }
    // Without a minimum, a feed with no sections or no samples would pass with nothing fetched.
    EXPECT_GE(checked, 10);
}
