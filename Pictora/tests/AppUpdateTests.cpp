/*
 * Tests how the app config is decoded and encoded, how the version and store link are read from a
 * bundle's Info.json, and how network interfaces decide whether the app counts as connected. The
 * main bundle and the interface provider are shared by the whole process, so the tests that swap
 * them also put back or clear them.
 */
#include "Pictora/Shell/AppUpdate.hpp"
#include "Pictora/Shell/Reachability.hpp"

#include "net/Reachability.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(AppConfig, AbsentKeysDecodeAsNothingAndAreLeftOutWhenEncoding) {
    auto config = core::JSONDecoder{}.decode<Pictora::AppConfig>(R"({"minVersion": "2.1"})");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->minVersion, "2.1");
    EXPECT_FALSE(config->itunesAppId);
    EXPECT_EQ(core::JSONEncoder{}.encodeToString(*config).value(), R"({"minVersion":"2.1"})");

    // An explicit null decodes like a missing key, while a value of the wrong type, such as the
    // number 2 below, fails the whole decode instead of leaving the field empty.
    auto withNull =
        core::JSONDecoder{}.decode<Pictora::AppConfig>(R"({"minVersion": null, "itunesAppId": "123"})");
    ASSERT_TRUE(withNull);
    EXPECT_FALSE(withNull->minVersion);
    EXPECT_EQ(withNull->itunesAppId, "123");
    EXPECT_FALSE(core::JSONDecoder{}.decode<Pictora::AppConfig>(R"({"minVersion": 2})"));
}

TEST(AppUpdate, VersionAndStoreLinkComeFromTheBundle) {
    auto dir = std::filesystem::temp_directory_path() / "pictora-appupdate-bundle";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Info.json")
        << R"({"CFBundleShortVersionString": "3.4.1", "AppStoreID": "123456789"})";
    auto bundle = core::Bundle::at(dir);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(Pictora::appVersion(*bundle), "3.4.1");

    auto bare = std::filesystem::temp_directory_path() / "pictora-appupdate-bare";
    std::filesystem::create_directories(bare);
    std::ofstream(bare / "Info.json") << "{}";
    EXPECT_EQ(Pictora::appVersion(*core::Bundle::at(bare)), "");

    // appStoreURL takes no bundle and works from the main one. The old main bundle goes back
    // before the assertions, because a failed ASSERT returns at once and would leave the temporary
    // bundle in place for later tests.
    auto previous = core::Bundle::main();
    core::Bundle::setMain(*bundle);
    const auto& url = Pictora::appStoreURL();
    core::Bundle::setMain(previous);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "itms-apps");
    EXPECT_TRUE(url->absoluteString().ends_with("/app/id123456789"));
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(bare);
}

struct FakeInterfaces : net::NetworkInterfaceProvider {
    std::optional<std::vector<net::NetworkInterface>> list;
    bool monitor = true;
    bool canMonitor() const override { return monitor; }
    std::optional<std::vector<net::NetworkInterface>> interfaces() const override { return list; }
};

TEST(Reachability, ConnectedOnlyWhenAnInterfaceCarriesTraffic) {
    auto fake = std::make_shared<FakeInterfaces>();
    net::setInterfaceProvider(fake);
    // The loopback entry keeps all its flags true throughout, so the false result once wlan0 stops
    // running shows that loopback alone does not count as a connection.
    fake->list = std::vector<net::NetworkInterface>{{"lo", true, true, true, true},
                                                    {"wlan0", true, true, false, true}};
    EXPECT_TRUE(Pictora::Reachability::isConnectedToNetwork());
    fake->list->back().isRunning = false; // no carrier, as in airplane mode
    EXPECT_FALSE(Pictora::Reachability::isConnectedToNetwork());
    // An empty optional means no list could be had at all, unlike an empty vector, and it too
    // reads as not connected.
    fake->list.reset();
    EXPECT_FALSE(Pictora::Reachability::isConnectedToNetwork());
    fake->monitor = false;
    EXPECT_FALSE(Pictora::Reachability::isConnectedToNetwork());
    net::setInterfaceProvider(nullptr);
}

} // namespace
