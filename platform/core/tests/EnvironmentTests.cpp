/*
 * Tests how the program finds its surroundings: resource bundles, the locale and preferred
 * languages, the per-user folders, and the environment variables behind them. Each test builds
 * what it needs in a temporary folder or through scoped variables, then asks the code under test
 * and compares. The environment, the main bundle, the locale overrides and the application name
 * all belong to the whole process, so a value set here is seen by later tests until it is put
 * back. The last test changes the environment while another thread reads it.
 */
#include "core/Bundle.hpp"
#include "core/FileLocations.hpp"
#include "core/Json.hpp"
#include "core/Locale.hpp"

#include "core/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using core::testing::TempDir;

using namespace core;
namespace fs = std::filesystem;

namespace {

// Makes the parent folders first. The stream is a temporary, so the text is flushed and the file
// closed by the end of the statement.
void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Copies the old value before changing anything, since the pointer from getenv may not outlive
    // a setenv. A null `value` removes the variable for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A variable that was not set before is removed again, not left empty. Scopes over the same
    // variable must end in reverse order, or an older one's value is overwritten by a newer one's.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Kept as a pointer, so the name must outlive this object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(Bundle, ResourcesAndInfoValues) {
    TempDir dir;
    fs::path root = dir.path() / "App";
    writeFile(
        root / "Info.json",
        R"({"CFBundleIdentifier":"com.example.app","CFBundleShortVersionString":"2.1","CFBundleVersion":42})");
    writeFile(root / "Resources" / "config.json", "{}");
    writeFile(root / "Resources" / "icons" / "star.svg", "<svg/>");
    writeFile(root / "Resources" / "icons" / "moon.svg", "<svg/>");
    writeFile(root / "Resources" / "icons" / "notes.txt", "");

    auto bundle = Bundle::at(root);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->identifier(), "com.example.app");
    EXPECT_EQ(bundle->shortVersion(), "2.1");
    EXPECT_FALSE(bundle->buildVersion()) << "a number is not a string value";
    // Once set as a string, the same key can be read, so the value set here takes the place of the
    // number in Info.json.
    bundle->setInfoValue("CFBundleVersion", "43");
    EXPECT_EQ(bundle->buildVersion(), "43");

    EXPECT_EQ(bundle->url("config", "json")->path(), (root / "Resources" / "config.json").string());
    EXPECT_EQ(bundle->url("config.json")->lastPathComponent(), "config.json");
    // star.svg lies in the icons folder, so it is found with that subfolder named and not from the
    // top of Resources.
    EXPECT_TRUE(bundle->url("star", "svg", "icons"));
    EXPECT_FALSE(bundle->url("star", "svg"));
    EXPECT_FALSE(bundle->url("missing", "json"));
    // Resources/../Info.json does exist, so nothing comes back because the name is refused, not
    // because the file is absent.
    EXPECT_FALSE(bundle->url("../Info", "json")) << "names stay inside the bundle";
    EXPECT_FALSE(bundle->url("config", "json", "/etc"));
    // notes.txt is left out by its extension, and moon comes before star although it was written
    // second: the result is in name order.
    auto svgs = bundle->urls("svg", "icons");
    ASSERT_EQ(svgs.size(), 2u);
    EXPECT_EQ(svgs[0].lastPathComponent(), "moon.svg");

    // Neither a missing path nor a plain file makes a bundle.
    EXPECT_FALSE(Bundle::at(dir.path() / "nothing"));
    EXPECT_FALSE(Bundle::at(root / "Info.json"));
}

TEST(Bundle, ModuleBundlesByName) {
    TempDir dir;
    fs::path app = dir.path() / "App";
    writeFile(app / "Resources" / "Kit_Kit.bundle" / "thumb.png", "png");
    writeFile(dir.path() / "elsewhere" / "Other.bundle" / "Info.json", R"({"CFBundleIdentifier":"other"})");
    // This folder has no Info.json, which a bundle can do without.
    Bundle::setMain(Bundle::at(app));
    EXPECT_EQ(Bundle::main().bundlePath(), app);

    auto kit = Bundle::named("Kit_Kit");
    ASSERT_TRUE(kit);
    EXPECT_TRUE(kit->url("thumb", "png"));
    // Not found until its folder is added to the search; the same name then succeeds two lines on.
    EXPECT_FALSE(Bundle::named("Other"));
    Bundle::addSearchDirectory(dir.path() / "elsewhere");
    EXPECT_EQ(Bundle::named("Other")->identifier(), "other");
    // From the folder just added, this path would lead to the real Kit_Kit.bundle, so the name
    // itself has to be refused.
    EXPECT_FALSE(Bundle::named("../App/Resources/Kit_Kit"));

    // With no main bundle set, main() still has to name a path that exists.
    Bundle::setMain(std::nullopt);
    EXPECT_TRUE(fs::exists(Bundle::main().bundlePath()));
}

TEST(Bundle, ContainingCode) {
    // Static, so its address lies in the loaded program itself and not on a stack or heap.
    static int marker;
    auto b = Bundle::containing(&marker);
    ASSERT_TRUE(b);
    EXPECT_TRUE(fs::is_directory(b->bundlePath()));
}

TEST(Locale, Identifiers) {
    struct Case {
        const char* id;
        std::optional<std::string> language, script, region;
    };
    // Either separator is taken, a region may be three digits, and a lone letter is too short for
    // a language.
    const Case cases[] = {
        {"en_US", "en", std::nullopt, "US"},
        {"pt-BR", "pt", std::nullopt, "BR"},
        {"zh-Hans_CN", "zh", "Hans", "CN"},
        {"es_419", "es", std::nullopt, "419"},
        {"fr", "fr", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"x", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Locale l(c.id);
        EXPECT_EQ(l.languageCode(), c.language) << c.id;
        EXPECT_EQ(l.scriptCode(), c.script) << c.id;
        EXPECT_EQ(l.regionCode(), c.region) << c.id;
    }
}

TEST(Locale, RightToLeft) {
    for (const char* rtl : {"ar", "he", "fa", "ur", "ar-SA", "HE"})
        EXPECT_TRUE(Locale::isRightToLeft(rtl)) << rtl;
    // "arn" begins with "ar" but is another language, so the whole code has to match and not its
    // first letters.
    for (const char* ltr : {"en", "zh", "ja", "", "arn"})
        EXPECT_FALSE(Locale::isRightToLeft(ltr)) << ltr;
    EXPECT_TRUE(Locale("he_IL").isRightToLeft());
    EXPECT_FALSE(Locale("").isRightToLeft());
}

TEST(Locale, FromTheEnvironment) {
    // Cleared because either of these would win over LANG.
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    ScopedEnv language("LANGUAGE", "fr_CA:fr::de");
    EXPECT_EQ(Locale::current().identifier(), "de_DE");
    // The LANGUAGE entries come first in their order, with the empty one between the two colons
    // dropped and underscores turned into hyphens. The locale's own de-DE follows at the end.
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"fr-CA", "fr", "de", "de-DE"}));
    {
        // The "C" locale names no language and reads as English.
        ScopedEnv override("LC_ALL", "C");
        EXPECT_EQ(Locale::current().languageCode(), "en");
    }
    // Values set by hand win over the environment until they are set to nothing again.
    Locale::setCurrent(Locale("ar_EG"));
    Locale::setPreferredLanguages(std::vector<std::string>{"ar"});
    EXPECT_TRUE(Locale::current().isRightToLeft());
    EXPECT_EQ(Locale::preferredLanguages(), std::vector<std::string>{"ar"});
    Locale::setCurrent(std::nullopt);
    Locale::setPreferredLanguages(std::nullopt);
    EXPECT_EQ(Locale::current().identifier(), "de_DE");
}

// Asked on every view update: worked out once per change of what decides it,
// and any such change is seen by the next call.
TEST(Locale, PreferredLanguagesFollowEveryChange) {
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    ScopedEnv language("LANGUAGE", nullptr);
    // This call also brings the stored list up to date, so the count taken next is a baseline that
    // the hundred calls below must not raise.
    EXPECT_EQ(Locale::preferredLanguages(), std::vector<std::string>{"de-DE"});
    const std::size_t parses = detail::preferredLanguagesParses();
    for (int i = 0; i < 100; ++i)
        Locale::preferredLanguages();
    EXPECT_EQ(detail::preferredLanguagesParses(), parses);

    struct Step {
        const char* name;
        const char* value;
        std::vector<std::string> expected;
    };
    // The steps build on each other. LC_MESSAGES wins over LANG, LC_ALL over both, and LANGUAGE
    // goes in front of whichever won. An empty LANGUAGE counts as unset, and removing LC_ALL
    // uncovers the ar_EG set four steps earlier.
    const Step steps[] = {
        {"LANG", "he_IL.UTF-8", {"he-IL"}},
        {"LANG", "fr_FR.UTF-8", {"fr-FR"}}, // same length as the value before
        {"LC_MESSAGES", "ar_EG", {"ar-EG"}},
        {"LC_ALL", "ja_JP", {"ja-JP"}},
        {"LANGUAGE", "pt_BR:en", {"pt-BR", "en", "ja-JP"}},
        {"LANGUAGE", "", {"ja-JP"}},
        {"LC_ALL", nullptr, {"ar-EG"}},
    };
    // Holds the scopes open, so a step's value stays in force for the steps after it.
    std::vector<std::unique_ptr<ScopedEnv>> kept;
    for (const Step& step : steps) {
        kept.push_back(std::make_unique<ScopedEnv>(step.name, step.value));
        EXPECT_EQ(Locale::preferredLanguages(), step.expected) << step.name << "=" << (step.value ? step.value : "unset");
        // Asked again without a change, which must not add to the parse count checked at the end.
        EXPECT_EQ(Locale::preferredLanguages(), step.expected);
    }
    Locale::setCurrent(Locale("ko_KR"));
    EXPECT_EQ(Locale::preferredLanguages(), std::vector<std::string>{"ko-KR"});
    Locale::setCurrent(std::nullopt);
    EXPECT_EQ(Locale::preferredLanguages(), std::vector<std::string>{"ar-EG"});
    // One parse for each of the 7 steps, one for setting ko_KR and one for removing it: 9 in all.
    EXPECT_EQ(detail::preferredLanguagesParses(), parses + std::size(steps) + 2);
    while (!kept.empty()) // latest first, so each variable gets its first value back
        kept.pop_back();
}

TEST(FileLocations, UnderTheXdgDirectories) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").c_str());
    ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").c_str());
    // A relative path here is ignored, so the preferences are expected under HOME in .config
    // instead.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/ignored");
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv tmp("TMPDIR", dir.path().c_str());
    setApplicationName("Sample");

    EXPECT_EQ(documentsDirectory(), dir.path() / "data" / "Sample" / "Documents");
    EXPECT_EQ(applicationSupportDirectory(), dir.path() / "data" / "Sample");
    EXPECT_EQ(cachesDirectory(), dir.path() / "cache" / "Sample");
    EXPECT_EQ(preferencesDirectory(), dir.path() / ".config" / "Sample");
    // The temporary folder started out empty, so asking for these paths is what made them.
    EXPECT_TRUE(fs::is_directory(documentsDirectory()));
    EXPECT_TRUE(fs::is_directory(cachesDirectory()));
    EXPECT_EQ(temporaryDirectory().parent_path(), dir.path());
    setApplicationName("Pictora");
}

// Folders in a place others may write to: taken only when this user's alone.
TEST(FileLocations, PrivateDirectoriesAreCheckedBeforeUse) {
    TempDir dir;
    // Uses lstat, so a link reports its own mode and not its target's. A missing path gives 0.
    auto mode = [](const fs::path& p) {
        struct stat info{};
        return ::lstat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    fs::create_directories(dir.path() / "own-open");
    ::chmod((dir.path() / "own-open").c_str(), 0755);
    fs::create_directories(dir.path() / "writable");
    ::chmod((dir.path() / "writable").c_str(), 0777);
    fs::create_directories(dir.path() / "target");
    ::chmod((dir.path() / "target").c_str(), 0700);
    // The target has mode 0700, so the refusal is due to the link and not to what it points at.
    fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");
    writeFile(dir.path() / "file", "x");
    // Giving a folder to another owner takes root, so the "others" case is skipped for ordinary
    // users.
    const bool root = ::geteuid() == 0;
    if (root) {
        fs::create_directories(dir.path() / "others");
        ::chmod((dir.path() / "others").c_str(), 0700);
        ASSERT_EQ(::chown((dir.path() / "others").c_str(), 65534, 65534), 0);
    }
    // A folder that is merely readable by others is accepted and narrowed from 0755 to 0700, while
    // one that others can write to is refused. A missing path is created along with its parents.
    struct Case {
        const char* name;
        bool taken;
        const char* why;
    } cases[] = {
        {"missing/below", true, ""},
        {"own-open", true, ""},
        {"writable", false, "written to by other users"},
        {"link", false, "not a folder"},
        {"file", false, "not a folder"},
        {"others", false, "another user"},
    };
    for (const auto& c : cases) {
        if (std::string(c.name) == "others" && !root)
            continue;
        const auto path = dir.path() / c.name;
        // Taken before the call, to show that a refused path is not altered.
        const auto before = mode(path);
        auto folder = privateDirectory(path);
        ASSERT_EQ(folder.has_value(), c.taken) << c.name;
        if (folder) {
            EXPECT_EQ(*folder, path);
            EXPECT_EQ(mode(path), 0700u) << c.name;
        } else {
            EXPECT_NE(folder.error().find(c.why), std::string::npos) << folder.error();
            EXPECT_EQ(mode(path), before) << c.name << " is left as it is";
        }
    }
    EXPECT_EQ(mode(dir.path() / "target"), 0700u);
}

// Another user who made the temporary folder's name first gets none of this user's files.
TEST(FileLocations, ATemporaryFolderOfAnotherUserIsReplacedByAFreshOne) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path().c_str());
    setApplicationName("Sample");
    // The name the temporary folder would normally get: the application name, a dash and the
    // user's id.
    const auto taken = dir.path() / ("Sample-" + std::to_string(::geteuid()));
    // Being writable by all is enough to have the folder refused, so the test needs no second
    // user.
    fs::create_directories(taken);
    ::chmod(taken.c_str(), 0777);
    const auto chosen = temporaryDirectory();
    EXPECT_NE(chosen, taken);
    EXPECT_EQ(chosen.parent_path(), dir.path());
    // The replacement has a name that cannot be foreseen, so it must be remembered; otherwise
    // files written through one call would not be found through the next.
    EXPECT_EQ(temporaryDirectory(), chosen) << "one replacement for the process";
    struct stat info{};
    ASSERT_EQ(::lstat(chosen.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    setApplicationName("Pictora");
}

TEST(FileLocations, CreateDirectoryIfNeeded) {
    TempDir dir;
    fs::path deep = dir.path() / "a" / "b" / "c";
    ASSERT_TRUE(createDirectoryIfNeeded(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(createDirectoryIfNeeded(deep)) << "existing directory";
    writeFile(dir.path() / "file", "x");
    // Anything at the path counts as success, even a plain file, so a caller cannot take success
    // to mean that a folder is there.
    EXPECT_TRUE(createDirectoryIfNeeded(dir.path() / "file")) << "something exists: nothing to do";
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "file"));
    // A folder cannot be made below a plain file, and that does come back as an error.
    auto blocked = createDirectoryIfNeeded(dir.path() / "file" / "below");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error());
}

// Fixtures change the environment while threads of the code under test read
// it; a reader must never walk a freed array or miss a variable left alone.
TEST(TestEnvironment, ReadersOnOtherThreadsSeeEveryUnchangedVariableThroughChanges) {
    // Set before the reader starts and put back after it is joined, so a miss cannot come from
    // this scope itself.
    ScopedEnv stable("PICTORA_STEADY", "kept");
    std::atomic<bool> done = false;
    std::atomic<int> misses = 0;
    std::thread reader([&] {
        while (!done.load()) {
            const char* value = std::getenv("PICTORA_STEADY");
            if (!value || std::string(value) != "kept") ++misses;
        }
    });
    // Names go round in 40s and every third pass removes another one, so the set of variables
    // keeps growing and shrinking. For example, pass 3 sets number 3 and removes number 10.
    for (int i = 0; i < 3000; ++i) {
        std::string name = "PICTORA_CHURN_" + std::to_string(i % 40);
        setenv(name.c_str(), "x", 1);
        if (i % 3 == 0) unsetenv(("PICTORA_CHURN_" + std::to_string((i + 7) % 40)).c_str());
    }
    // Must come before the join, since the reader loops until it sees this.
    done = true;
    reader.join();
    for (int i = 0; i < 40; ++i) unsetenv(("PICTORA_CHURN_" + std::to_string(i)).c_str());
    EXPECT_EQ(misses.load(), 0);
}
