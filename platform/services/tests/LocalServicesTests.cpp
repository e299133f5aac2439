/*
 * Drives the local services through their public calls and checks what they leave behind: lines
 * read back through ServiceLog, state files, and what delegates and completions receive. Several
 * services share the process-wide Backend and ignore calls until it is configured, so the order of
 * configure and the calls under test matters. Answers that come on other threads are awaited
 * through a promise or a condition variable, while upload timers and main-queue callbacks move
 * when a test advances time_. State outlives a service instance, which some tests show by making a
 * second one.
 */
#include "ServicesFixture.hpp"

#include "core/testing/FileSizeLimit.hpp"
#include "services/AppAnalytics.hpp"
#include "services/CrashReporter.hpp"
#include "services/InstallAttribution.hpp"
#include "services/ProductAnalytics.hpp"
#include "services/PushMessaging.hpp"
#include "services/SessionRecording.hpp"
#include "services/SocialSDK.hpp"
#include "services/StoreReview.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

using namespace services;
using core::testing::FileSizeLimit;

namespace {

// Opening the stream truncates the file, so each call replaces the earlier text. The temporary
// closes at the end of the statement, so the text is on file before the next read.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The smallest set that configures the backend here: the project id alone, with the other fields
// at their defaults.
BackendOptions options() {
    BackendOptions o;
    o.projectID = "pictora-local";
    return o;
}

// Counts overlapping matches too, because the search resumes one character after each hit: "aa" in
// "aaa" is found at 0 and 1, giving 2.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

// Each step gets one stage further: no file, text that does not parse, an object without the
// project id, then a good one. A wrongly typed optional field must not reject the whole file.
TEST_F(ServicesTest, BackendOptionsComeFromTheSettingsFile) {
    auto file = dataDir() / "backend.json";
    EXPECT_FALSE(BackendOptions::fromFile(dataDir() / "missing.json"));
    writeFile(file, "not json");
    EXPECT_FALSE(BackendOptions::fromFile(file));
    writeFile(file, R"({"API_KEY": "k"})");
    EXPECT_FALSE(BackendOptions::fromFile(file)) << "a project id is required";
    writeFile(file, R"({"PROJECT_ID": "p", "REMOTE_CONFIG_URL": "http://127.0.0.1:1/rc", "SENDER_ID": 5})");
    auto read = BackendOptions::fromFile(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->projectID, "p");
    EXPECT_EQ(read->remoteConfigURL, "http://127.0.0.1:1/rc");
    EXPECT_EQ(read->senderID, "") << "a field of another type reads as empty";
}

TEST_F(ServicesTest, AppAnalyticsWritesOneLinePerCallOnceConfigured) {
    auto app = makeLocalAppAnalytics();
    app->logEvent("dropped", std::nullopt);
    EXPECT_TRUE(ServiceLog::read("appAnalytics").empty()) << "the unconfigured suite drops calls";

    Backend::configure(options());
    app->setDefaultEventParameters(Parameters{{"mySessionId", "abc"}, {"n", 1}});
    app->setUserProperty("42", "draftPhotoNumber");
    app->logEvent("shareView", Parameters{{"n", 2}, {"screen", "share"}});
    app->setUserProperty(std::nullopt, "draftPhotoNumber");

    // Four lines for the four calls made after configure; the event logged before it is lost for
    // good and not written later.
    auto lines = ServiceLog::read("appAnalytics");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2]["call"], "logEvent");
    EXPECT_EQ(lines[2]["name"], "shareView");
    // The key n is set in both places, 1 as a default and 2 on the event, so a merge in the wrong
    // direction would show 1 here.
    EXPECT_EQ(lines[2]["parameters"], (core::Json{{"mySessionId", "abc"}, {"n", 2}, {"screen", "share"}}))
        << "default parameters ride along, the event's own win";
    // The property travels with the event because it was set before it. Clearing it afterwards
    // adds a line with a null value and leaves this one as it was.
    EXPECT_EQ(lines[2]["userProperties"]["draftPhotoNumber"], "42");
    EXPECT_TRUE(lines[3]["value"].is_null());
    EXPECT_TRUE(lines[0].contains("time"));
}

// Four threads write 50 lines each. Every line must parse, which shows that no two were
// interleaved, and the count of 200 shows that none was lost.
TEST_F(ServicesTest, LogLinesStayWholeUnderConcurrentWriters) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                ServiceLog::append(
                    "social",
                    {{"call", "logEvent"}, {"thread", t}, {"i", i}, {"padding", std::string(300, 'x')}});
        });
    for (auto& t : threads)
        t.join();
    // Reads the file directly because ServiceLog::read passes over broken lines and would hide a
    // torn one. The lines, some 350 bytes each and about 70,000 in all, must fit in the current
    // file, since rotated ones are not looked at here.
    std::ifstream in(ServiceLog::file("social"));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ASSERT_TRUE(core::parseJson(line)) << line.substr(0, 80);
        ++count;
    }
    EXPECT_EQ(count, 200);
}

TEST_F(ServicesTest, LogsArePrivateAndStayWithinAFewFilesKeepingTheNewestLines) {
    // A log an earlier version left readable to others.
    std::ofstream(ServiceLog::file("social")) << "{\"i\":-1}\n";
    // Set explicitly, since the modes the file and folder were created with depend on the umask.
    // The appends below must tighten both.
    std::filesystem::permissions(ServiceLog::file("social"), std::filesystem::perms(0644));
    std::filesystem::permissions(ServiceLog::directory(), std::filesystem::perms(0755));

    // Many starts' worth of lines, several times what is kept.
    const std::string padding(1000, 'x');
    // Each line is longer than its 1000 bytes of padding, so this writes more than four times the
    // kept total and forces old files to be dropped.
    const int written = static_cast<int>(4 * ServiceLog::kKeptFiles * ServiceLog::kFileBytes / padding.size());
    for (int i = 0; i < written; ++i)
        ServiceLog::append("social", {{"i", i}, {"padding", padding}});

    std::uintmax_t total = 0;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ServiceLog::directory())) {
        // A prefix match, so that rotated files, whose names add to the current one's, are counted
        // and checked as well.
        if (!entry.path().filename().string().starts_with("social.jsonl"))
            continue;
        ++files;
        total += entry.file_size();
        struct stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
    }
    struct stat folder {};
    ASSERT_EQ(::lstat(ServiceLog::directory().c_str(), &folder), 0);
    // Looks at the group and other bits alone; the owner's bits may be anything.
    EXPECT_EQ(folder.st_mode & 077, 0u);
    EXPECT_EQ(files, ServiceLog::kKeptFiles);
    EXPECT_LE(total, ServiceLog::kKeptFiles * ServiceLog::kFileBytes);

    // The newest lines, in order, with none missing between the oldest kept and the last.
    auto lines = ServiceLog::read("social");
    // Taking at most 1100 bytes a line, this asks for more than two files' worth, so read has to
    // join rotated files with the current one.
    ASSERT_GT(lines.size(), 2 * ServiceLog::kFileBytes / (padding.size() + 100));
    EXPECT_EQ(lines.back()["i"], written - 1);
    // Each number must be one more than the one before, which catches gaps, duplicates and files
    // joined in the wrong order.
    for (std::size_t k = 1; k < lines.size(); ++k)
        ASSERT_EQ(lines[k]["i"].get<int>(), lines[k - 1]["i"].get<int>() + 1) << k;
}

TEST_F(ServicesTest, ALogThatCannotBeWrittenIsToldOncePerSpellAndWhenItWorksAgain) {
    // The first line is larger than all that is said on standard error, which
    // is captured into a file and must stay below the limit.
    ServiceLog::append("social", {{"i", 0}, {"padding", std::string(16384, 'x')}});
    const auto full = std::filesystem::file_size(ServiceLog::file("social"));
    const std::string file = ServiceLog::file("social").string();

    ::testing::internal::CaptureStderr();
    {
        // The limit equals the log's present size, so not one more byte fits and each of the five
        // appends fails with EFBIG.
        FileSizeLimit limit(full);
        for (int i = 1; i <= 5; ++i)
            ServiceLog::append("social", {{"i", i}});
    }
    // The first append that works ends the spell and reports the 5 lost lines; the next one, 7,
    // must say nothing.
    ServiceLog::append("social", {{"i", 6}});
    ServiceLog::append("social", {{"i", 7}});
    {
        FileSizeLimit limit(std::filesystem::file_size(ServiceLog::file("social")));
        ServiceLog::append("social", {{"i", 8}});
    }
    ServiceLog::append("social", {{"i", 9}});
    const std::string told = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(occurrences(told, "cannot log to " + file + ": " + std::strerror(EFBIG)), 2u) << told;
    EXPECT_EQ(occurrences(told, "logging to " + file + " again after 5 lost lines"), 1u) << told;
    // The newline is part of the search so that the singular is checked: "1 lost lines" would not
    // match.
    EXPECT_EQ(occurrences(told, "logging to " + file + " again after 1 lost line\n"), 1u) << told;
    // Two spells with one message at the start and one at the end of each make four lines.
    EXPECT_EQ(occurrences(told, "\n"), 4u) << "nothing more: " << told;
    std::vector<int> kept;
    for (const auto& line : ServiceLog::read("social"))
        kept.push_back(line["i"].get<int>());
    EXPECT_EQ(kept, (std::vector<int>{0, 6, 7, 9}));
}

TEST_F(ServicesTest, ALineCutShortNeverSwallowsTheNextOne) {
    ServiceLog::append("social", {{"i", 0}});
    // A write the file-size limit stops part-way, as a disk filling up does.
    ::testing::internal::CaptureStderr();
    {
        // Leaves room for five bytes, so the append stops inside the line and leaves a fragment
        // without a newline.
        FileSizeLimit limit(std::filesystem::file_size(ServiceLog::file("social")) + 5);
        ServiceLog::append("social", {{"i", 1}});
    }
    ::testing::internal::GetCapturedStderr();
    ServiceLog::append("social", {{"i", 2}});
    // What a writer killed mid-line leaves.
    std::ofstream(ServiceLog::file("social"), std::ios::app) << "{\"i\":";
    // The file now ends in an unfinished object. Were this line simply added to it, both would
    // become one unreadable line and 3 would be missing below.
    ServiceLog::append("social", {{"i", 3}});

    std::vector<int> kept;
    for (const auto& line : ServiceLog::read("social"))
        kept.push_back(line["i"].get<int>());
    EXPECT_EQ(kept, (std::vector<int>{0, 2, 3}));
}

TEST_F(ServicesTest, StateIsReplacedWholeAndAFailedWriteLeavesNothingBehind) {
    EXPECT_TRUE(writeState("sample", {{"token", "a"}}));
    EXPECT_TRUE(writeState("sample", {{"token", "b"}}));
    EXPECT_EQ(readState("sample"), (core::Json{{"token", "b"}}));

    // A directory sits where the state file belongs, so the write cannot put its file in place.
    std::filesystem::create_directories(stateDirectory() / "blocked.json");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(writeState("blocked", {{"token", "c"}}));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot keep"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(stateDirectory()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The exact list of names proves that the failed write left no temporary file beside the two
    // expected entries.
    EXPECT_EQ(names, (std::vector<std::string>{"blocked.json", "sample.json"}));
}

// Calls are held in memory until the interval of 3000 ms has passed: nothing is written at 2.9 s,
// and all three lines are there at 3.1 s.
TEST_F(ServicesTest, ProductAnalyticsBatchesUntilTheUploadInterval) {
    ProductAnalyticsOptions o;
    o.flushIntervalMillis = 3000;
    auto client = ProductAnalytics::make("0123456789abcdef0123456789abcdef", o);
    client->setUserId("user-1");
    client->track("appOpen", {{"source", "other"}});
    client->identify(Identify().set("isReviewer", true).unset("old").clearAll());
    EXPECT_TRUE(ServiceLog::read("productAnalytics").empty());

    time_.advance(2.9);
    EXPECT_TRUE(ServiceLog::read("productAnalytics").empty());
    time_.advance(0.2);
    auto lines = ServiceLog::read("productAnalytics");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]["event"], "appOpen");
    EXPECT_EQ(lines[1]["userId"], "user-1");
    // One operation each for set, unset and clearAll, kept together in a single line.
    EXPECT_EQ(lines[2]["operations"].size(), 3u);
    // The key is this 16-character run twice, so searching for one run also catches a key that was
    // cut in half.
    for (const auto& l : lines)
        EXPECT_EQ(l.dump().find("0123456789abcdef"), std::string::npos) << "the API key stays out of the log";

    client->track("late", {});
    // Dropping the last reference must write the waiting event without any time passing: three
    // lines from before plus this one.
    client.reset();
    EXPECT_EQ(ServiceLog::read("productAnalytics").size(), 4u) << "a client that goes flushes what it holds";
}

// A record made while collection is off is dropped, not saved for later, whereas the custom value
// set earlier survives the switch and appears on the next record.
TEST_F(ServicesTest, CrashReportsOnlyWhileCollectionIsOn) {
    Backend::configure(options());
    auto crash = makeLocalCrashReporter();
    crash->setCustomValue("prod", "env");
    crash->setCollectionEnabled(false);
    crash->record({"app", 1, "kept on the device"}, {});
    crash->setCollectionEnabled(true);
    crash->record({"app", 2, "Could not send click event"}, {{"msg", "Could not send click event"}});
    auto records = std::vector<core::Json>();
    // Other calls may be logged as well, so the records are picked out before they are counted.
    for (auto& l : ServiceLog::read("crashReporter"))
        if (l["call"] == "record")
            records.push_back(l);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["error"]["code"], 2);
    EXPECT_EQ(records[0]["customValues"]["env"], "prod");
}

namespace {

// Passes the single callback to the waiting test, with the id of the thread it ran on. A promise
// takes one value, so a second callback would throw std::future_error.
struct AttributionProbe : AttributionDelegate {
    std::promise<std::pair<core::Json, std::thread::id>> result;
    void onConversionDataSuccess(const core::Json& data) override {
        result.set_value({data, std::this_thread::get_id()});
    }
    void onConversionDataFail(const ServiceError& error) override {
        result.set_value({core::Json{{"error", error.description}}, std::this_thread::get_id()});
    }
};

} // namespace

TEST_F(ServicesTest, AttributionReportsAnOrganicInstallOnItsOwnThread) {
    auto attribution = makeLocalInstallAttribution();
    std::string id = attribution->installID();
    // Asks a second instance, so the id has to be kept outside the object.
    EXPECT_EQ(makeLocalInstallAttribution()->installID(), id) << "the install id is kept";

    auto probe = std::make_shared<AttributionProbe>();
    auto future = probe->result.get_future();
    attribution->setDevKey("devkey");
    // The delegate is taken as a weak_ptr, so probe must stay alive in the test until the answer
    // has come.
    attribution->setDelegate(probe);
    attribution->start();
    auto [data, thread] = await(future);
    EXPECT_EQ(data["af_status"], "Organic");
    EXPECT_NE(thread, std::this_thread::get_id());
    attribution->start(); // one report per process
    EXPECT_EQ(ServiceLog::read("attribution").size(), 2u);
}

// With no setDevKey before start, the delegate must still hear an answer, through the failure
// callback that the probe turns into an "error" entry.
TEST_F(ServicesTest, AttributionWithoutADeveloperKeyFails) {
    auto attribution = makeLocalInstallAttribution();
    auto probe = std::make_shared<AttributionProbe>();
    auto future = probe->result.get_future();
    attribution->setDelegate(probe);
    attribution->start();
    EXPECT_TRUE(await(future).first.contains("error"));
}

// The screen tagged before recording and the refused start leave no lines. The three expected ones
// come from the successful start, the ShareFullVC tag and the hidden view.
TEST_F(ServicesTest, SessionRecordingTakesCallsOnlyWhileRecording) {
    auto recording = makeLocalSessionRecording();
    recording->tagScreenName("EditorVC");
    EXPECT_FALSE(recording->urlForCurrentSession());

    std::promise<bool> started;
    auto future = started.get_future();
    recording->start({"", false}, [&](bool ok) { started.set_value(ok); });
    EXPECT_FALSE(await(future)) << "no application key, no recording";

    // A fresh promise, since the first one already holds its value. Both lambdas capture by
    // reference, so each start is awaited before the test goes on.
    std::promise<bool> again;
    auto second = again.get_future();
    recording->start({"abcdefghij12345", false}, [&](bool ok) { again.set_value(ok); });
    EXPECT_TRUE(await(second));
    recording->tagScreenName("ShareFullVC");
    int view = 0;
    recording->occludeSensitiveView(&view);
    auto url = recording->urlForCurrentSession();
    ASSERT_TRUE(url);
    auto lines = ServiceLog::read("sessionRecording");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]["name"], "ShareFullVC");
    // The session id logged by start must be part of the URL, which ties the link to this
    // recording.
    EXPECT_NE(url->find(lines[0]["session"].get<std::string>()), std::string::npos);
}

namespace {

// Collects tokens from callbacks on another thread, hence the lock. An absent token is stored as
// an empty string, so it counts as a callback too.
struct TokenProbe : MessagingDelegate {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> tokens;
    void messagingDidReceiveRegistrationToken(const std::optional<std::string>& token) override {
        std::lock_guard lock(mutex);
        tokens.push_back(token.value_or(""));
        changed.notify_all();
    }
    // The count is the total since the probe was made, not the number of new tokens, so successive
    // calls ask for 1, 2, 3 and 4. It returns a copy taken under the lock, after the ceiling at
    // the latest.
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, dispatch::testing::kHangCeiling, [&] { return tokens.size() >= count; });
        return tokens;
    }
};

} // namespace

TEST_F(ServicesTest, PushMessagingIssuesTokensOnceConfigured) {
    auto messaging = makeLocalPushMessaging();
    auto probe = std::make_shared<TokenProbe>();
    messaging->setDelegate(probe);
    messaging->setAPNSToken(core::Data{1, 2, 3}, APNSTokenType::unknown);
    EXPECT_FALSE(messaging->token()) << "nothing before the backend is configured";

    Backend::configure(options());
    // The delegate is set again after configure, and the exact count of one shows that nothing
    // reached it earlier.
    messaging->setDelegate(probe);
    auto tokens = probe->waitFor(1);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].size(), 163u);

    // The same device token keeps the registration token; a new one or a refresh renews it.
    makeLocalPushMessaging()->setAPNSToken(core::Data{1, 2, 3}, APNSTokenType::unknown);
    // The new instance above has no delegate, so the probe's second token comes from this call:
    // the same bytes notify again but with the same token.
    messaging->setAPNSToken(core::Data{1, 2, 3}, APNSTokenType::unknown);
    tokens = probe->waitFor(2);
    EXPECT_EQ(tokens[1], tokens[0]);
    messaging->setAPNSToken(core::Data{9}, APNSTokenType::unknown);
    tokens = probe->waitFor(3);
    EXPECT_NE(tokens[2], tokens[1]);
    messaging->refreshToken();
    tokens = probe->waitFor(4);
    EXPECT_NE(tokens[3], tokens[2]);
    EXPECT_EQ(messaging->token(), tokens[3]);
    // Read from another new instance, so the latest token must have been stored and not just held
    // in messaging.
    EXPECT_EQ(makeLocalPushMessaging()->token(), tokens[3]) << "the token outlives the instance";
}

namespace {
// Needs no lock here: the test reads the vectors after runUntilIdle has run the waiting callbacks.
struct RecordingSharer : SharingDelegate {
    void sharerDidComplete(const Parameters& results) override { completed.push_back(results); }
    void sharerDidFail(const ServiceError& error) override { failures.push_back(error.description); }
    std::vector<Parameters> completed;
    std::vector<std::string> failures;
};
} // namespace

TEST_F(ServicesTest, TheShareDialogKeepsThePhotosAndTellsItsDelegate) {
    auto social = makeLocalSocialSDK();
    // The dialog is not given an SDK, so the instance under test is made the shared one before
    // show is called.
    SocialSDK::setShared(social);
    auto delegate = std::make_shared<RecordingSharer>();
    ShareDialog dialog;
    dialog.delegate = delegate;
    dialog.mode = ShareDialogMode::shareSheet;
    EXPECT_FALSE(dialog.show()) << "nothing to share";
    dialog.content.photos.push_back({{0xff, 0xd8, 0xff, 0xe0, 1, 2, 3}, true});
    EXPECT_TRUE(dialog.show());
    time_.runUntilIdle();
    ASSERT_EQ(delegate->completed.size(), 1u);
    auto lines = ServiceLog::read("social");
    ASSERT_FALSE(lines.empty());
    const auto& shown = lines.back();
    EXPECT_EQ(shown["call"], "shareDialog");
    EXPECT_EQ(shown["mode"], "shareSheet");
    ASSERT_EQ(shown["photos"].size(), 1u);
    EXPECT_EQ(shown["photos"][0]["userGenerated"], true);
    std::ifstream kept(shown["photos"][0]["file"].get<std::string>(), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(kept), {});
    // The photo was given seven bytes, and the file named in the log must hold the same number.
    EXPECT_EQ(bytes.size(), 7u);
    // Takes this instance out of the shared place so that later tests do not meet it.
    SocialSDK::setShared(nullptr);
}

// The number in each line counts from 1, so the second line carries 2, in step with requestCount.
TEST_F(ServicesTest, AStoreReviewRequestIsRecorded) {
    auto review = makeLocalStoreReview();
    review->requestReview("main");
    review->requestReview("main");
    EXPECT_EQ(review->requestCount(), 2u);
    auto lines = ServiceLog::read("storeReview");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["scene"], "main");
    EXPECT_EQ(lines[1]["request"], 2);
}

// The accepted scheme is "fb" followed by the app id set above; another scheme is refused even
// when a source application is given. The client token must not show up in any logged line.
TEST_F(ServicesTest, SocialSDKTakesOnlyItsOwnURLs) {
    auto social = makeLocalSocialSDK();
    social->setAppID("1234567890123456");
    social->setClientToken("secret-token");
    EXPECT_TRUE(social->openURL("fb1234567890123456://authorize", std::nullopt, std::nullopt));
    EXPECT_FALSE(social->openURL("pictora://open?x=1", "com.other", std::nullopt));
    social->logEvent("appSave", {{"path", "editor"}});
    for (const auto& line : ServiceLog::read("social"))
        EXPECT_EQ(line.dump().find("secret-token"), std::string::npos);
}
