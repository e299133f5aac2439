#include "core/UserDefaults.hpp"

#include "core/Json.hpp"
#include "core/testing/TempDir.hpp"
#include "dispatch/DispatchQueue.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using core::testing::TempDir;

using namespace core;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::vector<fs::path> tempFilesBeside(const fs::path& file) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            out.push_back(e.path());
    return out;
}

// The writes queued so far have run.
void queuedWritesDone() {
    UserDefaults::writeQueue().sync([] {});
}

// Copies of damaged files kept beside them.
std::vector<fs::path> setAsideBeside(const fs::path& file) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with(file.filename().string() + ".unreadable-"))
            out.push_back(e.path());
    return out;
}

} // namespace

TEST(PlistCast, StrictReadsWithExactBridging) {
    struct Row {
        PlistValue stored;
        std::optional<std::int64_t> asInt;
        std::optional<double> asDouble;
        std::optional<bool> asBool;
        std::optional<std::string> asString;
    };
    const Row rows[] = {
        {PlistValue(5), 5, 5.0, std::nullopt, std::nullopt},
        {PlistValue(1), 1, 1.0, true, std::nullopt},
        {PlistValue(5.0), 5, 5.0, std::nullopt, std::nullopt},
        {PlistValue(5.5), std::nullopt, 5.5, std::nullopt, std::nullopt},
        {PlistValue(1e300), std::nullopt, 1e300, std::nullopt, std::nullopt},
        {PlistValue(true), 1, 1.0, true, std::nullopt},
        {PlistValue("5"), std::nullopt, std::nullopt, std::nullopt, "5"},
        {PlistValue("true"), std::nullopt, std::nullopt, std::nullopt, "true"},
        {PlistValue(Data{5}), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {PlistValue((std::int64_t{1} << 53) + 1), (std::int64_t{1} << 53) + 1, std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(plistCast<std::int64_t>(r.stored), r.asInt) << "row " << i;
        EXPECT_EQ(plistCast<double>(r.stored), r.asDouble) << "row " << i;
        EXPECT_EQ(plistCast<bool>(r.stored), r.asBool) << "row " << i;
        EXPECT_EQ(plistCast<std::string>(r.stored), r.asString) << "row " << i;
    }
    EXPECT_FALSE(plistCast<std::int8_t>(PlistValue(300)));
    EXPECT_FALSE(plistCast<std::uint32_t>(PlistValue(-1)));
    EXPECT_EQ(plistCast<float>(PlistValue(0.5)), 0.5f);
    EXPECT_FALSE(plistCast<float>(PlistValue(1e300)));
    EXPECT_FALSE(plistCast<float>(PlistValue((std::int64_t{1} << 24) + 1)));
}

TEST(UserDefaults, TypedReadsOfStoredValues) {
    TempDir dir;
    UserDefaults d(dir.path() / "prefs.json");
    EXPECT_FALSE(d.boolValue("missing"));
    EXPECT_FALSE(d.integer("missing"));
    EXPECT_FALSE(d.value("missing"));

    d.set("count", 5);
    d.set("name", "5");
    d.set("flag", true);
    d.set("yes", "YES");
    d.set("ratio", 0.25);
    EXPECT_EQ(d.integer("count"), 5);
    EXPECT_FALSE(d.integer("name")) << "a stored string does not read as a number";
    EXPECT_EQ(d.string("name"), "5");
    EXPECT_EQ(d.string("count"), "5") << "the platform's string reading formats numbers";
    EXPECT_FALSE(d.data("name"));
    EXPECT_TRUE(d.boolValue("flag"));
    EXPECT_TRUE(d.boolValue("count"));
    EXPECT_TRUE(d.boolValue("yes"));
    EXPECT_TRUE(d.boolValue("name")) << "a string holding a non-zero number reads true";
    d.set("zero", "0");
    EXPECT_FALSE(d.boolValue("zero"));
    d.set("word", "maybe");
    EXPECT_FALSE(d.boolValue("word"));
    EXPECT_EQ(d.doubleValue("ratio"), 0.25);
    EXPECT_FALSE(d.integer("ratio"));
    EXPECT_EQ(d.floatValue("count"), 5.0f);

    d.set("name", std::optional<PlistValue>());
    EXPECT_FALSE(d.value("name"));
    d.remove("count");
    EXPECT_FALSE(d.integer("count"));
}

TEST(UserDefaults, EveryTypeSurvivesReopening) {
    TempDir dir;
    fs::path file = dir.path() / "prefs.json";
    PlistDictionary nested{{"list", PlistArray{PlistValue(1), PlistValue("two"), PlistValue(Data{0, 255})}},
                           {"when", PlistValue(Date(1'700'000'000.123))}};
    {
        UserDefaults d(file);
        d.set("b", false);
        d.set("i", std::int64_t{-9'007'199'254'740'993});
        d.set("r", 0.1);
        d.set("s", "h\xc3\xa9llo \"q\"");
        d.set("d", Data{1, 2, 3});
        d.set("t", Date(12.5));
        d.set("n", nested);
        d.set("inf", std::numeric_limits<double>::infinity());
        EXPECT_TRUE(d.flush());
    }
    UserDefaults again(file);
    auto all = again.dictionaryRepresentation();
    EXPECT_EQ(all.size(), 8u);
    EXPECT_EQ(again.value("b"), PlistValue(false));
    EXPECT_EQ(again.integer("i"), -9'007'199'254'740'993);
    EXPECT_EQ(again.doubleValue("r"), 0.1);
    EXPECT_EQ(again.string("s"), "h\xc3\xa9llo \"q\"");
    EXPECT_EQ(again.data("d"), (Data{1, 2, 3}));
    EXPECT_EQ(again.date("t"), Date(12.5));
    EXPECT_EQ(again.dictionary("n"), nested);
    EXPECT_EQ(again.doubleValue("inf"), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(tempFilesBeside(file).empty());
}

TEST(UserDefaults, InstancesOverOneFileShareValues) {
    TempDir dir;
    UserDefaults a(dir.path() / "p.json");
    UserDefaults b(dir.path() / "." / "p.json");
    a.set("k", 1);
    EXPECT_EQ(b.integer("k"), 1);
}

TEST(UserDefaults, ConcurrentWritersLoseNothing) {
    TempDir dir;
    fs::path file = dir.path() / "p.json";
    {
        UserDefaults d(file);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&d, t] {
                UserDefaults mine(d.file());
                for (int i = 0; i < 25; ++i) {
                    mine.set("t" + std::to_string(t) + "-" + std::to_string(i), i);
                    (void)mine.integer("t0-0");
                }
            });
        for (auto& th : threads)
            th.join();
    }
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.dictionaryRepresentation().size(), 100u);
    EXPECT_EQ(reopened.integer("t3-24"), 24);
}

TEST(UserDefaults, FlushWritesWhatAFailedWriteLeftOut) {
    TempDir dir;
    // A file where the store's folder should be: no write can succeed.
    const fs::path folder = dir.path() / "prefs";
    writeFile(folder, "in the way");
    UserDefaults d(folder / "p.json");
    ::testing::internal::CaptureStderr();
    d.set("k", 1);
    EXPECT_FALSE(d.flush());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot write user defaults"), std::string::npos);
    EXPECT_EQ(d.integer("k"), 1) << "the change is kept meanwhile";

    fs::remove(folder);
    fs::create_directories(folder);
    EXPECT_TRUE(d.flush());
    EXPECT_NE(readFile(folder / "p.json").find("\"k\""), std::string::npos);
    // Nothing is left to write: the file is not touched again.
    fs::remove(folder / "p.json");
    EXPECT_TRUE(d.flush());
    EXPECT_FALSE(fs::exists(folder / "p.json"));
}

// Setting a value the store holds, or removing one it lacks, writes nothing (each write
// waits for the disk); a change is written, and so is a repeat after a failed write.
TEST(UserDefaults, OnlyChangesAreWritten) {
    TempDir dir;
    const fs::path folder = dir.path() / "prefs";
    const fs::path file = folder / "p.json";
    UserDefaults d(file);
    d.set("k", 1);
    queuedWritesDone();
    // Every write replaces the file, so a write shows as a new inode.
    auto inode = [&] {
        struct stat st{};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto first = inode();
    d.set("k", 1);
    d.remove("absent");
    queuedWritesDone();
    EXPECT_EQ(inode(), first) << "rewritten with nothing changed";
    d.set("k", 2);
    queuedWritesDone();
    EXPECT_NE(inode(), first);
    EXPECT_EQ(UserDefaults(file).integer("k"), 2);

    // A write that failed leaves the value unwritten: setting it again tries once more.
    fs::remove_all(folder);
    writeFile(folder, "in the way");
    ::testing::internal::CaptureStderr();
    d.set("k", 3);
    queuedWritesDone();
    (void)::testing::internal::GetCapturedStderr();
    fs::remove(folder);
    d.set("k", 3);
    queuedWritesDone();
    EXPECT_NE(readFile(file).find("3"), std::string::npos) << "the unwritten value was not written again";
}

// A damaged file is moved aside whole, the person is told where, and the store
// starts empty; an empty file simply holds nothing.
TEST(UserDefaults, DamagedFilesAreKeptAsideNeverOverwritten) {
    TempDir dir;
    const std::pair<const char*, std::string> cases[] = {
        {"not json", "\x01\x02garbage"},
        {"wrong shape", "[1,2,3]"},
        {"cut short", "{\"kept\":{\"string\":\"yes\"},\"count\":{\"in"},
    };
    for (const auto& [name, text] : cases) {
        fs::path file = dir.path() / (std::string(name) + ".json");
        writeFile(file, text);
        const auto noticesBefore = UserDefaults::fileNotices().size();
        ::testing::internal::CaptureStderr();
        UserDefaults d(file);
        EXPECT_TRUE(d.dictionaryRepresentation().empty()) << name;
        const auto log = ::testing::internal::GetCapturedStderr();
        d.set("after", 1);
        EXPECT_EQ(UserDefaults(file).integer("after"), 1) << name;
        const auto aside = setAsideBeside(file);
        ASSERT_EQ(aside.size(), 1u) << name;
        EXPECT_EQ(readFile(aside.front()), text) << name;
        EXPECT_NE(log.find(aside.front().string()), std::string::npos) << log;
        const auto notices = UserDefaults::fileNotices();
        ASSERT_EQ(notices.size(), noticesBefore + 1) << name;
        EXPECT_NE(notices.back().find(aside.front().string()), std::string::npos) << notices.back();
    }
    fs::path empty = dir.path() / "empty.json";
    writeFile(empty, "");
    UserDefaults d(empty);
    EXPECT_TRUE(d.dictionaryRepresentation().empty());
    d.set("after", 1);
    EXPECT_TRUE(setAsideBeside(empty).empty());
}

// A value nested past the bound is damage: kept aside like any damaged file, never
// walked (40,000 levels took the stack). One within it loads and is written back
// compact, not indented a level at a time.
TEST(UserDefaults, DeeplyNestedValuesAreKeptAsideAndFilesWrittenCompact) {
    TempDir dir;
    auto nested = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += R"({"array":[)";
        text += R"({"int":1})";
        for (std::size_t i = 0; i < depth; ++i)
            text += "]}";
        return R"({"theme":{"string":"dark"},"deep":)" + text + "}";
    };
    const fs::path deep = dir.path() / "deep.json";
    writeFile(deep, nested(40'000));
    ::testing::internal::CaptureStderr();
    UserDefaults d(deep);
    EXPECT_TRUE(d.dictionaryRepresentation().empty());
    (void)::testing::internal::GetCapturedStderr();
    const auto aside = setAsideBeside(deep);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside.front()), nested(40'000));
    EXPECT_NE(UserDefaults::fileNotices().back().find(aside.front().string()), std::string::npos);

    const fs::path within = dir.path() / "within.json";
    writeFile(within, nested(100));
    UserDefaults w(within);
    EXPECT_EQ(w.string("theme"), "dark");
    ASSERT_TRUE(w.array("deep"));
    w.set("theme", "light");
    ASSERT_TRUE(w.flush());
    const auto written = readFile(within);
    EXPECT_EQ(written.find('\t'), std::string::npos);
    EXPECT_EQ(written.find('\n'), written.size() - 1);
    EXPECT_LT(written.size(), nested(100).size() + 16);
    EXPECT_TRUE(setAsideBeside(within).empty());
}

// Damaged at every start: the newest few copies stay, the oldest going first; a
// file beside them of another form is not one of them.
TEST(UserDefaults, CopiesOfDamagedFilesAreBounded) {
    TempDir dir;
    const fs::path file = dir.path() / "p.json";
    const fs::path oldest = dir.path() / "p.json.unreadable-20200101-000000";
    const fs::path notOurs = dir.path() / "p.json.unreadable-notes.txt";
    writeFile(oldest, "from 2020");
    writeFile(notOurs, "notes");
    const int starts = static_cast<int>(UserDefaults::kKeptDamagedCopies) + 7;
    ::testing::internal::CaptureStderr();
    for (int start = 0; start < starts; ++start) {
        writeFile(file, "damaged " + std::to_string(start));
        EXPECT_TRUE(UserDefaults(file).dictionaryRepresentation().empty());
    }
    (void)::testing::internal::GetCapturedStderr();
    std::vector<std::string> kept;
    for (const auto& copy : setAsideBeside(file))
        if (copy != notOurs)
            kept.push_back(readFile(copy));
    std::ranges::sort(kept);
    std::vector<std::string> newest;
    for (int start = starts - static_cast<int>(UserDefaults::kKeptDamagedCopies); start < starts; ++start)
        newest.push_back("damaged " + std::to_string(start));
    std::ranges::sort(newest);
    EXPECT_EQ(kept, newest);
    EXPECT_EQ(readFile(notOurs), "notes");
}

// A change returns before its write, which runs on the store's queue: while that
// queue is held the file is untouched. Changes made meanwhile go in one write,
// the latest values winning, and flushing (as at quit) writes every store whole
// on the caller's thread.
TEST(UserDefaults, ChangesAreWrittenOffTheCallersThreadAndFlushedWhole) {
    TempDir dir;
    const fs::path a = dir.path() / "a.json", b = dir.path() / "b.json";
    UserDefaults da(a), db(b);
    std::promise<void> release;
    std::promise<void> holding;
    UserDefaults::writeQueue().async([&, go = release.get_future().share()] {
        holding.set_value();
        go.wait();
    });
    holding.get_future().wait();
    for (int i = 1; i <= 50; ++i)
        da.set("count", i);
    db.setValues({{"x", PlistValue(1)}, {"y", PlistValue("two")}});
    EXPECT_FALSE(fs::exists(a)) << "written on the caller's thread";
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(da.integer("count"), 50);

    EXPECT_TRUE(UserDefaults::flushAll());
    release.set_value();
    queuedWritesDone();
    const auto stored = Json::parse(readFile(a));
    EXPECT_EQ(stored["count"], Json::parse(R"({"int":50})"));
    EXPECT_EQ(Json::parse(readFile(b)).size(), 2u);

    // Released, the queue writes what comes next by itself.
    da.set("count", 51);
    queuedWritesDone();
    EXPECT_EQ(Json::parse(readFile(a))["count"], Json::parse(R"({"int":51})"));
}

// Values another version or tool wrote in a form this one does not know stay
// on disk as they were, beside every value it does know.
TEST(UserDefaults, ValuesOfUnknownTypesAreWrittenBackAsTheyStand) {
    TempDir dir;
    fs::path file = dir.path() / "p.json";
    const auto address = Json::parse(R"({"address":{"host":"10.0.0.1","port":8080}})");
    const auto mixedList = Json::parse(R"({"array":[{"int":1},{"uuid":"0b7e4d1a"}]})");
    const auto badData = Json::parse(R"({"data":"***"})");
    writeFile(file, Json{{"server", address},
                         {"recent", mixedList},
                         {"blob", badData},
                         {"avatarResults", {{"data", base64Encoded(Data{'[', ']'})}}},
                         {"theme", {{"string", "dark"}}},
                         {"count", {{"int", 7}}}}
                        .dump());
    {
        UserDefaults d(file);
        EXPECT_EQ(d.string("theme"), "dark");
        EXPECT_EQ(d.integer("count"), 7);
        EXPECT_EQ(d.data("avatarResults"), (Data{'[', ']'}));
        EXPECT_FALSE(d.value("server"));
        d.set("theme", "light");
        d.set("blob", "replaced");
    }
    queuedWritesDone();
    const auto stored = Json::parse(readFile(file));
    EXPECT_EQ(stored["server"], address);
    EXPECT_EQ(stored["recent"], mixedList);
    EXPECT_EQ(stored["blob"], Json::parse(R"({"string":"replaced"})")) << "a value set replaces the unknown one";
    EXPECT_EQ(stored["theme"], Json::parse(R"({"string":"light"})"));
    EXPECT_EQ(stored["count"], Json::parse(R"({"int":7})"));
    EXPECT_TRUE(setAsideBeside(file).empty());
    UserDefaults again(file);
    again.remove("server");
    queuedWritesDone();
    EXPECT_FALSE(Json::parse(readFile(file)).contains("server"));
}

// A start as root leaves the user's file owned by root and private: the
// user's next start reads nothing, but neither replaces nor moves the file.
TEST(UserDefaults, AFileTheUserCannotReadIsLeftAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user is played by root's child";
    constexpr uid_t kUser = 65534;
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path folder = dir.path() / "prefs", file = folder / "p.json";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    {
        UserDefaults d(file);
        d.set("theme", "dark");
        d.set("avatarResults", Data{'[', ']'});
        ASSERT_TRUE(d.flush());
    }
    const std::string before = readFile(file);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    // A write still queued keeps the store open, and the child would inherit its values.
    UserDefaults::writeQueue().sync([] {});

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
            _exit(2);
        const auto noticesBefore = UserDefaults::fileNotices().size();
        UserDefaults d(file);
        if (d.value("theme"))
            _exit(3);
        d.set("sound", true);
        if (!d.boolValue("sound"))
            _exit(4); // the change holds for the run
        if (d.flush() || d.synchronize())
            _exit(5); // and is not reported as saved
        const auto notices = UserDefaults::fileNotices();
        if (notices.size() != noticesBefore + 1 || notices.back().find(file.string()) == std::string::npos)
            _exit(6);
        _exit(0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(readFile(file), before);
    EXPECT_TRUE(setAsideBeside(file).empty());
    UserDefaults again(file);
    EXPECT_EQ(again.string("theme"), "dark");
    EXPECT_EQ(again.data("avatarResults"), (Data{'[', ']'}));
}

TEST(UserDefaults, InterruptedWriteKeepsThePreviousFile) {
    TempDir dir;
    fs::path file = dir.path() / "p.json";
    {
        UserDefaults d(file);
        d.set("kept", "yes");
        d.set("count", 1);
        ASSERT_TRUE(d.flush());
    }
    // The queued write holds the store open until it has run; the opens below must load the file.
    UserDefaults::writeQueue().sync([] {});
    std::string good = readFile(file);

    // A writer killed before its rename leaves a temporary file (whole or cut
    // short); the real file is untouched and the stale leftover is cleared.
    fs::path leftover = dir.path() / ".p.json.tmp-AbC123";
    writeFile(leftover, good.substr(0, good.size() / 2));
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(1));
    {
        UserDefaults d(file);
        EXPECT_EQ(d.string("kept"), "yes");
        EXPECT_TRUE(tempFilesBeside(file).empty());
    }

    // A file cut short (a copy interrupted by hand, a full disk) loads empty
    // rather than half-read, and is kept aside.
    writeFile(file, good.substr(0, good.size() - 5));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(UserDefaults(file).dictionaryRepresentation().empty());
    (void)::testing::internal::GetCapturedStderr();
}

TEST(UserDefaults, KilledWriterNeverLeavesADamagedFile) {
    TempDir dir;
    fs::path file = dir.path() / "p.json";
    const std::string payload(64 * 1024, 'x');
    for (int round = 0; round < 8; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            UserDefaults d(file);
            for (std::int64_t i = 0;; ++i) {
                // The payload and the counter change together, in one write.
                d.set("state",
                      PlistDictionary{{"n", PlistValue(i)}, {"payload", payload + std::to_string(i)}});
                // Written here rather than queued: a forked child has no pool threads.
                d.flush();
                if (i == round)
                    (void)!write(ready[1], "r", 1);
            }
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        UserDefaults d(file);
        auto state = d.dictionary("state");
        ASSERT_TRUE(state) << "round " << round;
        auto n = plistCast<std::int64_t>(state->at("n"));
        ASSERT_TRUE(n);
        EXPECT_GE(*n, round);
        EXPECT_EQ(plistCast<std::string>(state->at("payload")), payload + std::to_string(*n));
    }
}

TEST(UserDefaults, SuitesLiveBesideTheStandardDomain) {
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    UserDefaults::resetStandard();
    auto suite = UserDefaults::suite("group.shared");
    ASSERT_TRUE(suite);
    suite->set("k", 2);
    EXPECT_EQ(suite->file().parent_path(), UserDefaults::standard().file().parent_path());
    EXPECT_TRUE(suite->file().string().starts_with(dir.path().string()));
    EXPECT_FALSE(UserDefaults::standard().integer("k"));
    for (const char* bad : {"", ".", "..", "../escape", "a/b"})
        EXPECT_FALSE(UserDefaults::suite(bad)) << bad;
    UserDefaults::resetStandard();
    unsetenv("XDG_CONFIG_HOME");

    UserDefaults::setStandard(UserDefaults(dir.path() / "replaced.json"));
    UserDefaults::standard().set("here", true);
    EXPECT_TRUE(UserDefaults(dir.path() / "replaced.json").boolValue("here"));
    UserDefaults::resetStandard();
}
