/*
 * Checks that the installation identifier is made once, stored in a file and still returned when
 * that file cannot be written. The fixture points XDG_DATA_HOME at a fresh temporary directory, so
 * each test starts with nothing stored.
 */
#include "QuorAnalytics/Support/InstallationIdentifier.hpp"

#include "core/FileLocations.hpp"
#include "core/UUID.hpp"
#include "core/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using QuorAnalytics::InstallationIdentifier;

namespace {

class InstallationIdentifierTest : public ::testing::Test {
protected:
    // dir_ is initialized before this body runs, so its path exists. The variable is set before a
    // test starts threads, because setenv must not run while other threads read the environment.
    InstallationIdentifierTest() { setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }
    ~InstallationIdentifierTest() override { unsetenv("XDG_DATA_HOME"); }
    std::filesystem::path folder() const { return core::applicationSupportDirectory() / "QuorAnalytics"; }

private:
    core::testing::TempDir dir_{"pictora-installation-"};
};

TEST_F(InstallationIdentifierTest, MadeOnceAndKept) {
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector sized beforehand, so the results need no
    // lock.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = InstallationIdentifier::value(); });
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(core::UUID::fromString(seen[0]));
    for (const auto& id : seen)
        EXPECT_EQ(id, seen[0]) << "threads asking first got different identifiers";
    std::ifstream in(folder() / "installation-id");
    std::string stored;
    std::getline(in, stored);
    EXPECT_EQ(stored, seen[0]);
    EXPECT_EQ(InstallationIdentifier::value(), seen[0]);
}

TEST_F(InstallationIdentifierTest, AFailedWriteIsReportedAndLeavesNoTemporaryFile) {
    // A directory with the file's name makes storing fail, as a file cannot replace it.
    std::filesystem::create_directories(folder() / "installation-id");
    ::testing::internal::CaptureStderr();
    const auto id = InstallationIdentifier::value();
    const auto logged = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(core::UUID::fromString(id));
    EXPECT_NE(logged.find("cannot keep the installation identifier"), std::string::npos) << logged;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        EXPECT_EQ(entry.path().filename(), "installation-id") << "left behind";
}

} // namespace
