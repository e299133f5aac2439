/*
 * Checks that core::writeFileAtomically replaces a file in one step, on real files in a temporary
 * folder that each test gets for itself. The tests write through it, read the result back from
 * disk and then list the folder, because a leftover working file would count as a failure as much
 * as wrong contents. They cover a replacement while a reader is open, the mode of new files, two
 * ways to fail, and several threads writing to one path.
 */
#include "core/AtomicFile.hpp"
#include "core/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, not an error.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names in the folder other than `keep`.
std::vector<std::string> others(const fs::path& dir, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != keep)
            names.push_back(entry.path().filename().string());
    return names;
}

struct AtomicFileTest : ::testing::Test {
    core::testing::TempDir temp{"atomic-file-"};
    // Refers into `temp`, so it has to be declared after it.
    const fs::path& dir = temp.path();
};

TEST_F(AtomicFileTest, ReplacesWholeKeepingPermissionsAndWhatReadersHaveOpen) {
    const fs::path file = dir / "state.json";
    ASSERT_TRUE(core::writeFileAtomically(file, std::string(100000, 'a')));
    ::chmod(file.c_str(), 0640);
    // Opened and read by one byte before the replacement, so this stream holds the old file while
    // most of its 100000 bytes are still unread.
    std::ifstream reader(file, std::ios::binary);
    char first = 0;
    reader.get(first);

    ASSERT_TRUE(core::writeFileAtomically(file, "new"));
    EXPECT_EQ(read(file), "new");
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A reader that opened the old file reads all of it, not a mix.
    std::string rest((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(first + rest, std::string(100000, 'a'));
    EXPECT_TRUE(others(dir, "state.json").empty());
}

TEST_F(AtomicFileTest, NewFilesTakeTheModeAskedFor) {
    const fs::path file = dir / "private.json";
    ASSERT_TRUE(core::writeFileAtomically(file, "secret", 0600));
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, FailuresAreReportedAndLeaveNothingBehind) {
    auto missingFolder = core::writeFileAtomically(dir / "missing" / "a.txt", "x");
    ASSERT_FALSE(missingFolder);
    EXPECT_EQ(missingFolder.error(), std::errc::no_such_file_or_directory);

    // The target is a folder with something in it, which a file cannot replace. The write has to
    // fail late and still clean up.
    fs::create_directories(dir / "taken" / "inside");
    auto overFolder = core::writeFileAtomically(dir / "taken", "x");
    ASSERT_FALSE(overFolder);
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
    EXPECT_TRUE(others(dir, "taken").empty()) << others(dir, "taken").front();
}

TEST_F(AtomicFileTest, ConcurrentWritersEachWriteWhole) {
    const fs::path file = dir / "index.json";
    std::vector<std::string> contents;
    // Sizes run from 20000 to 160000 bytes, each with its own letter, so a mix or a cut-off write
    // equals none of them.
    for (int i = 0; i < 8; ++i)
        contents.push_back(std::string(20000 * (i + 1), char('a' + i)));
    std::vector<std::thread> writers;
    // One slot per thread, so the counts need no lock.
    std::vector<int> failures(contents.size(), 0);
    for (std::size_t i = 0; i < contents.size(); ++i)
        writers.emplace_back([&, i] {
            for (int n = 0; n < 20; ++n)
                failures[i] += core::writeFileAtomically(file, contents[i]) ? 0 : 1;
        });
    for (auto& w : writers)
        w.join();
    // Counts the threads without a failed write, which must be all 8.
    EXPECT_EQ(std::count(failures.begin(), failures.end(), 0), long(contents.size()));
    const std::string final = read(file);
    EXPECT_NE(std::find(contents.begin(), contents.end(), final), contents.end()) << final.size() << " bytes";
    EXPECT_TRUE(others(dir, "index.json").empty());
}

} // namespace
