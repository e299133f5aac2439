/*
 * Runs net::URLSession against a devserver::Server that each test sets up with routes and faults.
 * A test starts a task whose completion stores its result in an Outcome, runs the loop until the
 * result is there, and then compares it with what the server recorded. Completions capture locals
 * by reference, so a test waits for each Outcome before leaving its scope. One table of transfer
 * kinds sends data tasks, uploads and downloads through the same faults, so that limits and
 * deadlines are checked alike for all of them.
 */
#include "net/URLSession.hpp"
#include "net/testing/Transfers.hpp"

#include "core/Startup.hpp"
#include "core/testing/MappedLibraries.hpp"
#include "devserver/Server.hpp"
#include "dispatch/RunLoop.hpp"
#include "dispatch/Testing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using devserver::Fault;
using devserver::Response;
using devserver::Server;

// Collects one completion, whatever thread delivers it.
template <class T> struct Outcome {
    // Needed because the completion writes on the session's queue while the test thread keeps
    // asking ready().
    std::mutex mutex;
    std::optional<T> value;
    std::string queueLabel;
    void set(T v) {
        std::lock_guard lock(mutex);
        // Has to be read here, on the queue that delivers the completion; on the test thread the
        // label would be that of another queue or none.
        queueLabel = dispatch::DispatchQueue::currentLabel();
        value = std::move(v);
    }
    bool ready() {
        std::lock_guard lock(mutex);
        return value.has_value();
    }
    // Runs the loop while it waits, so work handed to the main queue can still go on. The
    // reference points into this Outcome and is used without the lock, which holds as long as a
    // completion comes once: nothing writes after ready() has turned true.
    T& wait() {
        EXPECT_TRUE(dispatch::runUntil([&] { return ready(); }, dispatch::testing::kHangCeiling));
        return *value;
    }
};

using DataOutcome = Outcome<std::expected<net::DataResponse, net::URLError>>;

// Linux shows each thread of the process as an entry in /proc/self/task. The count takes in the
// test server's threads too, so only the difference between two counts means something.
std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

net::URLRequest requestFor(const std::string& url) {
    return net::URLRequest(core::URL::parse(url));
}

std::string text(const core::Data& data) {
    return core::stringFromData(data);
}

// Finds a port that refuses connections: binding to port 0 lets the kernel pick a free one,
// getsockname reads back which, and the socket is closed without ever having listened.
std::uint16_t closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The framework makes a new fixture for each test, so the request log starts empty and no fault
// carries over from another test. A test's own sessions are locals of its body and are gone before
// the queue and the server are destroyed.
class URLSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.route("GET", "/hello", [](const devserver::Request&) {
            auto r = Response::text(200, "hello");
            r.headers.set("X-Custom-Thing", "yes");
            return r;
        });
        // Sends back the method and body it received, so a test can tell from the reply alone what
        // reached the server: a PATCH with body "x" gives "PATCH x". The 201 shows that the status
        // is passed on and not assumed to be 200.
        server.route("*", "/echo", [](const devserver::Request& r) {
            return Response::text(201, r.method + " " + r.body);
        });
        // Ten minutes of freshness is far more than a test takes, so a stored copy cannot go stale
        // between two fetches.
        server.route("GET", "/cached", [](const devserver::Request&) {
            auto r = Response::text(200, "cached body");
            r.headers.set("Cache-Control", "max-age=600");
            return r;
        });
    }
    Server server;
    dispatch::DispatchQueue queue{"test.net.delegate"};
};

TEST_F(URLSessionTest, DataTaskDeliversBodyStatusAndHeadersOnTheNamedQueue) {
    net::URLSession session(net::URLSessionConfiguration::ephemeral(), queue);
    DataOutcome out;
    // Tasks made by data() and download() are started without a resume(), whereas those from
    // uploadTask() begin with theirs.
    session.data(requestFor(server.url("/hello")), [&](auto r) { out.set(std::move(r)); });
    auto& result = out.wait();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(text(result->data), "hello");
    EXPECT_EQ(result->response.statusCode, 200);
    // The route set this header as X-Custom-Thing, so the lookup has to ignore case.
    EXPECT_EQ(result->response.value("x-custom-thing"), "yes");
    EXPECT_EQ(result->response.mimeType(), "text/plain");
    EXPECT_EQ(result->response.url->absoluteString(), server.url("/hello"));
    EXPECT_EQ(out.queueLabel, "test.net.delegate");
}

// A launch makes sessions but sends nothing before its first frame: a session starts no
// thread and opens no library before its first task, and its worker is not started by the
// main thread. Seen in a fresh run of this test alone, since the other tests here send
// requests.
TEST_F(URLSessionTest, TheWorkerAndTheNetworkLibraryStartWithTheFirstTaskOnly) {
    // The ordinary run only starts this same test again in a fresh run and passes on the verdict.
    // There inFreshRun() is true and the rest of the body executes.
    if (!pictora_testing::inFreshRun()) {
        EXPECT_TRUE(pictora_testing::runAlone()) << "the fresh run failed";
        return;
    }
    // Taken after the fixture has made its server, so the server's threads are already in the
    // count and any more would come from the sessions.
    const std::size_t threadsBefore = threadCount();
    std::optional<net::URLSession> unused(std::in_place, net::URLSessionConfiguration::ephemeral(), queue);
    net::URLSession session(net::URLSessionConfiguration::ephemeral(), queue);
    EXPECT_EQ(threadCount(), threadsBefore) << "a session started a thread before it had work";
    unused.reset();
    DataOutcome cancelled;
    // dataTask() only makes the task. Without a resume() nothing has run yet, so the library must
    // still be absent when the next line looks for it.
    auto never = session.dataTask(requestFor(server.url("/hello")), [&](auto r) { cancelled.set(std::move(r)); });
    EXPECT_FALSE(core::testing::mapped("libcurl")) << "linked, or opened before any task ran";
    // A task cancelled before any ran still completes.
    never->cancel();
    ASSERT_FALSE(cancelled.wait());
    EXPECT_TRUE(cancelled.value->error().isCancelled());
    DataOutcome out;
    session.data(requestFor(server.url("/hello")), [&](auto r) { out.set(std::move(r)); });
    auto& result = out.wait();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(text(result->data), "hello");
    EXPECT_TRUE(core::testing::mapped("libcurl"));
    // Asked at the end, once a request has gone through and a worker must have been started by
    // some thread.
    EXPECT_EQ(net::testing::sessionThreadsStartedOnMainThread(), 0u);
}

// While a window is on its way to its first frame, the library waits for that frame.
TEST_F(URLSessionTest, TheNetworkLibraryWaitsForTheFirstFrameOfALaunch) {
    if (!pictora_testing::inFreshRun()) {
        EXPECT_TRUE(pictora_testing::runAlone()) << "the fresh run failed";
        return;
    }
    // Comes before the task is started, so that the load the task asks for is held back until
    // firstFrameShown().
    core::startup::deferLoadingUntilFirstFrame();
    net::URLSession session(net::URLSessionConfiguration::ephemeral(), queue);
    DataOutcome out;
    session.data(requestFor(server.url("/hello")), [&](auto r) { out.set(std::move(r)); });
    // One held load proves that the session got as far as asking for the library. Without this
    // wait the two checks below could pass just because nothing had happened yet.
    ASSERT_TRUE(dispatch::runUntil([] { return core::startup::loadsHeld() == 1; }, dispatch::testing::kHangCeiling));
    EXPECT_FALSE(core::testing::mapped("libcurl"));
    EXPECT_FALSE(out.ready());
    core::startup::firstFrameShown();
    auto& result = out.wait();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(text(result->data), "hello");
    EXPECT_TRUE(core::testing::mapped("libcurl"));
}

TEST_F(URLSessionTest, SendsMethodBodyAndHeadersWithConfigurationHeadersAsFallback) {
    auto config = net::URLSessionConfiguration::ephemeral();
    config.httpAdditionalHeaders.set("X-Session", "s");
    // X-Both is set here and on the request to show which one wins. The request's value arrives,
    // while X-Session, which the request does not set, is filled in from the configuration.
    config.httpAdditionalHeaders.set("X-Both", "session");
    net::URLSession session(config, queue);
    auto request = requestFor(server.url("/echo"));
    request.httpMethod = "PATCH";
    request.httpBody = core::dataFromString("{\"a\":1}");
    request.setValue("request", "X-Both");
    request.setValue("application/json", "Content-Type");
    DataOutcome out;
    session.data(request, [&](auto r) { out.set(std::move(r)); });
    auto& result = out.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->response.statusCode, 201);
    EXPECT_EQ(text(result->data), "PATCH {\"a\":1}");
    auto seen = server.requests().back();
    EXPECT_EQ(seen.headers.get("X-Session"), "s");
    EXPECT_EQ(seen.headers.get("X-Both"), "request");
    EXPECT_EQ(seen.headers.get("Content-Type"), "application/json");
}

TEST_F(URLSessionTest, UploadsFromBytesAndFileAndDownloadsToATemporaryFile) {
    server.serveBlobs("/blobs");
    net::URLSession session(net::URLSessionConfiguration::ephemeral(), queue);

    auto put = requestFor(server.url("/blobs/a.bin"));
    put.httpMethod = "PUT";
    DataOutcome first;
    session.uploadTask(put, core::dataFromString("bytes body"), [&](auto r) { first.set(std::move(r)); })
        ->resume();
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(server.blob("/blobs/a.bin")->data, "bytes body");

    auto file = std::filesystem::temp_directory_path() / "net-upload-test.bin";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the upload opens it.
    std::ofstream(file, std::ios::binary) << std::string(300000, 'x');
    put.url = core::URL::parse(server.url("/blobs/b.bin"));
    DataOutcome second;
    session.uploadTask(put, file, [&](auto r) { second.set(std::move(r)); })->resume();
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(server.blob("/blobs/b.bin")->data.size(), 300000u);
    // The task was given a path and not the bytes, so the file has to stay until the wait above is
    // over.
    std::filesystem::remove(file);

    auto post = requestFor(server.url("/echo"));
    post.httpMethod = "POST";
    DataOutcome third;
    session.uploadTask(post, core::dataFromString("posted"), [&](auto r) { third.set(std::move(r)); })
        ->resume();
    ASSERT_TRUE(third.wait());
    EXPECT_EQ(text(third.value->value().data), "POST posted");

    Outcome<std::expected<net::DownloadResponse, net::URLError>> download;
    session.download(requestFor(server.url("/blobs/b.bin")), [&](auto r) { download.set(std::move(r)); });
    auto& got = download.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(std::filesystem::file_size(got->location), 300000u);
    // The downloaded file is still there after the completion has returned, so the test has to
    // remove it.
    std::filesystem::remove(got->location);
}

TEST_F(URLSessionTest, FailuresMapToURLErrorCodes) {
    net::URLSession session(net::URLSessionConfiguration::ephemeral(), queue);

    DataOutcome refused;
    session.data(requestFor("http://127.0.0.1:" + std::to_string(closedPort()) + "/"),
                 [&](auto r) { refused.set(std::move(r)); });
    ASSERT_FALSE(refused.wait());
    EXPECT_EQ(refused.value->error().code, net::URLError::Code::cannotConnectToHost);

    server.addFault("GET", "/hello", Fault::delayBy(3s));
    // The reply is held for 3 s against a timeout of 0.3 s. The fault is added without always(),
    // so it is spent on this request and the next one to /hello meets the drop() added below.
    auto slow = requestFor(server.url("/hello"));
    slow.timeoutInterval = 0.3;
    DataOutcome timedOut;
    session.data(slow, [&](auto r) { timedOut.set(std::move(r)); });
    ASSERT_FALSE(timedOut.wait());
    EXPECT_EQ(timedOut.value->error().code, net::URLError::Code::timedOut);

    server.addFault("GET", "/hello", Fault::drop());
    DataOutcome dropped;
    session.data(requestFor(server.url("/hello")), [&](auto r) { dropped.set(std::move(r)); });
    ASSERT_FALSE(dropped.wait());
    EXPECT_EQ(dropped.value->error().code, net::URLError::Code::networkConnectionLost);

    DataOutcome unsupported;
    // A scheme that the session does not handle is reported through the completion like any other
    // failure, so callers need no separate path for it.
    session.data(requestFor("ftp://127.0.0.1/x"), [&](auto r) { unsupported.set(std::move(r)); });
    ASSERT_FALSE(unsupported.wait());
    EXPECT_EQ(unsupported.value->error().code, net::URLError::Code::unsupportedURL);
}

TEST_F(URLSessionTest, CancellingATaskOrAllTasksCompletesThemAsCancelled) {
    server.addFault("GET", "/hello", Fault::delayBy(5s).always());
    net::URLSession session(net::URLSessionConfiguration::ephemeral(), queue);

    DataOutcome one;
    auto task = session.data(requestFor(server.url("/hello")), [&](auto r) { one.set(std::move(r)); });
    // Cancelling only after the server has the request makes sure that a transfer in flight is cut
    // short. The case of a task cancelled before it ran is in the first-task test above.
    ASSERT_TRUE(server.waitForRequests(1, dispatch::testing::kHangCeiling));
    task->cancel();
    ASSERT_FALSE(one.wait());
    EXPECT_TRUE(one.value->error().isCancelled());
    // The number Foundation gives to NSURLErrorCancelled.
    EXPECT_EQ(one.value->error().errorCode(), -999);
    EXPECT_EQ(task->state(), net::URLSessionTask::State::completed);

    DataOutcome a, b;
    session.data(requestFor(server.url("/hello")), [&](auto r) { a.set(std::move(r)); });
    session.data(requestFor(server.url("/hello")), [&](auto r) { b.set(std::move(r)); });
    // The server counts from the start of the test: the cancelled request is the first, and these
    // two make three.
    ASSERT_TRUE(server.waitForRequests(3, dispatch::testing::kHangCeiling));
    std::atomic<std::size_t> listed{0};
    // The list comes through a callback that may run on another thread, hence the atomic. Waiting
    // for exactly two also shows that the first task, already completed, is no longer listed.
    session.getAllTasks([&](auto tasks) { listed = tasks.size(); });
    ASSERT_TRUE(dispatch::runUntil([&] { return listed.load() == 2; }, dispatch::testing::kHangCeiling));
    session.cancelAllTasks();
    EXPECT_TRUE(a.wait().error().isCancelled());
    EXPECT_TRUE(b.wait().error().isCancelled());
}

TEST_F(URLSessionTest, ReusesTheConnectionForSequentialRequests) {
    net::URLSession session(net::URLSessionConfiguration::ephemeral(), queue);
    // Each pass waits for its reply before the next begins, so the connection is idle and can be
    // used again. Requests sent side by side could each need one of their own.
    for (int i = 0; i < 3; ++i) {
        DataOutcome out;
        session.data(requestFor(server.url("/hello")), [&](auto r) { out.set(std::move(r)); });
        ASSERT_TRUE(out.wait());
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].connection, seen[1].connection);
    EXPECT_EQ(seen[1].connection, seen[2].connection);
}

TEST_F(URLSessionTest, ServesFreshResponsesFromTheCacheUnlessTheRequestIgnoresIt) {
    auto config = net::URLSessionConfiguration::ephemeral();
    // The configuration holds a pointer to its cache, so this copy names the cache that the
    // session uses, and emptying it below takes effect on the session.
    auto cache = config.urlCache;
    net::URLSession session(config, queue);
    auto fetch = [&](net::CachePolicy policy) {
        DataOutcome out;
        session.data(net::URLRequest(core::URL::parse(server.url("/cached")), policy),
                     [&](auto r) { out.set(std::move(r)); });
        EXPECT_EQ(text(out.wait()->data), "cached body");
    };
    // The body is the same wherever it comes from, so only the server's count tells the cases
    // apart: the first fetch makes it 1, the second is served from the cache and leaves it at 1,
    // ignoring the cache makes it 2, and fetching after the cache is emptied makes it 3.
    fetch(net::CachePolicy::useProtocolCachePolicy);
    fetch(net::CachePolicy::useProtocolCachePolicy);
    EXPECT_EQ(server.requestCount(), 1u);
    fetch(net::CachePolicy::reloadIgnoringLocalCacheData);
    EXPECT_EQ(server.requestCount(), 2u);
    cache->removeAllCachedResponses();
    fetch(net::CachePolicy::useProtocolCachePolicy);
    EXPECT_EQ(server.requestCount(), 3u);

    DataOutcome uncached; // no Cache-Control: never stored
    session.data(requestFor(server.url("/hello")), [&](auto r) { uncached.set(std::move(r)); });
    uncached.wait();
    DataOutcome again;
    session.data(requestFor(server.url("/hello")), [&](auto r) { again.set(std::move(r)); });
    again.wait();
    // Three from the fetches above and one for each of the two /hello requests, the second of
    // which would be missing had the first reply been stored.
    EXPECT_EQ(server.requestCount(), 5u);
}

// Each kind of transfer, started against one URL; the error it ends with.
struct TransferKind {
    const char* name;
    // The last argument is called with nullopt on success and with the error otherwise. That hides
    // the different result types of data tasks and downloads, so one loop can run every kind.
    std::function<net::URLSessionTaskPtr(net::URLSession&, net::URLRequest, std::function<void(std::optional<net::URLError>)>)>
        start;
};

std::vector<TransferKind> transferKinds() {
    // Turns a caller's `done` into a completion for any std::expected result. It is captured by
    // value because the completion runs after start() has returned.
    auto report = [](auto done) {
        return [done](auto outcome) { done(outcome ? std::nullopt : std::optional(outcome.error())); };
    };
    // Uploads carry a photo's worth of bytes, as the services' uploads do.
    const std::size_t photo = 1u << 20;
    return {
        {"data", [report](net::URLSession& s, net::URLRequest r, auto done) { return s.data(std::move(r), report(done)); }},
        {"post with a body",
         [report, photo](net::URLSession& s, net::URLRequest r, auto done) {
             // This is a data task, but one with a body, so under the deadlines it earns time as
             // the uploads do and does not end at the data limit.
             r.httpMethod = "POST";
             r.httpBody = core::Data(photo, 'p');
             return s.data(std::move(r), report(done));
         }},
        {"upload",
         [report, photo](net::URLSession& s, net::URLRequest r, auto done) {
             r.httpMethod = "PUT";
             auto task = s.uploadTask(std::move(r), core::Data(photo, 'u'), report(done));
             task->resume();
             return task;
         }},
        {"upload from a file",
         [report, photo](net::URLSession& s, net::URLRequest r, auto done) {
             r.httpMethod = "PUT";
             // The process id keeps test processes that run at the same time from writing to each
             // other's file.
             auto file = std::filesystem::temp_directory_path() / ("net-fault-upload-" + std::to_string(::getpid()));
             std::ofstream(file, std::ios::binary) << std::string(photo, 'f');
             auto task = s.uploadTask(std::move(r), file, [report, done, file](auto outcome) {
                 // Removed in the completion, whether the upload worked or failed, because the
                 // task may read the file until then. It comes before `done`, so the file is gone
                 // when the waiting test goes on.
                 std::filesystem::remove(file);
                 report(done)(outcome);
             });
             task->resume();
             return task;
         }},
        {"download",
         [report](net::URLSession& s, net::URLRequest r, auto done) {
             return s.download(std::move(r), [report, done](auto outcome) {
                 // Only a successful download has a location. Without this each success would
                 // leave its file in the temporary directory.
                 if (outcome) std::filesystem::remove(outcome->location);
                 report(done)(outcome);
             });
         }},
    };
}

// Runs one transfer of each kind; the errors and how long each took.
std::vector<std::pair<std::optional<net::URLError>, std::chrono::milliseconds>>
runEveryKind(net::URLSession& session, const std::function<net::URLRequest()>& request) {
    // Runs the kinds one after another, so each time is that of a single transfer, and entry i
    // belongs to entry i of transferKinds(). After a hang the list ends short, which is why
    // callers check its size before they index it.
    std::vector<std::pair<std::optional<net::URLError>, std::chrono::milliseconds>> out;
    for (auto& kind : transferKinds()) {
        Outcome<std::optional<net::URLError>> done;
        const auto start = std::chrono::steady_clock::now();
        // A new request is built for each kind, because some of them set their own method and body
        // on it.
        kind.start(session, request(), [&](std::optional<net::URLError> e) { done.set(std::move(e)); });
        EXPECT_TRUE(dispatch::runUntil([&] { return done.ready(); }, dispatch::testing::kHangCeiling)) << kind.name << " still loading";
        if (!done.ready()) return out;
        out.emplace_back(*done.value, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
    }
    return out;
}

TEST_F(URLSessionTest, RepliesLongerThanTheirKindAllowsEndWithAClearError) {
    // Zeros made as they are sent: a gzip stream inflating to 4 GiB, and 2 GiB
    // plain, with and without its length announced.
    const std::uint64_t twoGiB = 2ull << 30;
    // The sizes are shifted as unsigned 64-bit values, since 2 << 30 is already 2,147,483,648, one
    // more than a 32-bit int holds.
    struct Case {
        const char* name;
        Fault fault;
    } cases[] = {
        {"gzip bomb", Fault::gzipBomb(4ull << 30)},
        {"2 GiB announced", Fault::flood(twoGiB, true)},
        {"2 GiB until close", Fault::flood(twoGiB, false)},
    };
    // Data and upload replies keep the session's JSON limit; downloads get one of 16 MiB.
    auto config = net::URLSessionConfiguration::ephemeral();
    config.maximumDownloadBytes = 16u << 20;
    net::URLSession session(config, queue);
    const auto gzipRequest = [&] {
        auto request = requestFor(server.url("/hello"));
        request.setValue("gzip", "Accept-Encoding");
        return request;
    };
    // Stopped at the limit, each takes about as long as a reply of the largest limit,
    // 16 MiB, on this machine now.
    server.addFault("*", "/hello", Fault::flood(config.maximumDownloadBytes, false).always());
    // Only the times of this run are used, not its errors: a kind whose limit is below 16 MiB
    // stops early here as well.
    const auto plain = runEveryKind(session, gzipRequest);
    // A fault added with always() goes on matching until it is cleared, so it would still be there
    // for the first case below.
    server.clearFaults();
    ASSERT_EQ(plain.size(), transferKinds().size());
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.addFault("*", "/hello", c.fault.always());
        auto results = runEveryKind(session, gzipRequest);
        server.clearFaults();
        ASSERT_EQ(results.size(), transferKinds().size());
        // Each kind is held against its own time from the plain run, because the uploads also
        // spend time sending their megabyte.
        for (std::size_t i = 0; i < results.size(); ++i) {
            const auto& [error, took] = results[i];
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, net::URLError::Code::dataLengthExceedsMaximum) << error->description();
            EXPECT_LE(took, dispatch::testing::atOnce(plain[i].second))
                << transferKinds()[i].name << ": " << took.count() << " ms, 16 MiB " << plain[i].second.count() << " ms";
        }
    }

    // A request's own limit wins, counted after decoding; within it the reply arrives whole.
    auto request = requestFor(server.url("/hello"));
    // The limit is 1,048,576 bytes and may be reached but not passed. The first reply inflates to
    // exactly that and arrives whole; the second inflates to 1,048,577 and fails. On the wire both
    // are much smaller, so a count of compressed bytes would let both through.
    request.maximumResponseBytes = 1u << 20;
    server.addFault("GET", "/hello", Fault::gzipBomb(1u << 20));
    DataOutcome exact;
    session.data(request, [&](auto r) { exact.set(std::move(r)); });
    ASSERT_TRUE(exact.wait()) << exact.value->error().description();
    EXPECT_EQ(exact.value->value().data.size(), 1u << 20);
    server.addFault("GET", "/hello", Fault::gzipBomb((1u << 20) + 1));
    DataOutcome over;
    session.data(request, [&](auto r) { over.set(std::move(r)); });
    ASSERT_FALSE(over.wait());
    EXPECT_EQ(over.value->error().code, net::URLError::Code::dataLengthExceedsMaximum);
    // The message has to name the request's own limit and not the session's.
    EXPECT_NE(over.value->error().description().find("1048576 bytes"), std::string::npos);
}

TEST_F(URLSessionTest, ARequestForIdentityOffersNoEncodingAndRefusesAnEncodedReply) {
    net::URLSession session(net::URLSessionConfiguration::ephemeral(), queue);
    auto plain = requestFor(server.url("/hello"));
    plain.setValue("identity", "Accept-Encoding");
    DataOutcome hello;
    session.data(plain, [&](auto r) { hello.set(std::move(r)); });
    ASSERT_TRUE(hello.wait());
    EXPECT_EQ(text(hello.value->value().data), "hello");
    DataOutcome offered;
    session.data(requestFor(server.url("/hello")), [&](auto r) { offered.set(std::move(r)); });
    ASSERT_TRUE(offered.wait());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // "identity" is taken as a wish for no encoding and is not itself sent: the server sees no
    // Accept-Encoding header at all.
    EXPECT_EQ(requests[0].headers.get("Accept-Encoding"), std::nullopt);
    EXPECT_TRUE(requests[1].headers.get("Accept-Encoding")); // the default offers some

    // Encoded anyway: refused at its first bytes, long before the limit.
    plain.maximumResponseBytes = 64u << 20;
    // Times an ordinary reply to the same request first, as the measure for how soon the refusal
    // has to come on this machine.
    auto start = std::chrono::steady_clock::now();
    DataOutcome again;
    session.data(plain, [&](auto r) { again.set(std::move(r)); });
    ASSERT_TRUE(again.wait());
    const auto plainTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    server.addFault("GET", "/hello", Fault::gzipBomb(4ull << 30));
    DataOutcome bomb;
    start = std::chrono::steady_clock::now();
    session.data(plain, [&](auto r) { bomb.set(std::move(r)); });
    ASSERT_FALSE(bomb.wait());
    // With the limit raised to 64 MiB, this code tells a refusal of the encoding from a stop at
    // the size limit, which would be dataLengthExceedsMaximum.
    EXPECT_EQ(bomb.value->error().code, net::URLError::Code::badServerResponse);
    EXPECT_NE(bomb.value->error().message.find("content-encoded"), std::string::npos);
    EXPECT_LE(std::chrono::steady_clock::now() - start, dispatch::testing::atOnce(plainTook));
}

TEST_F(URLSessionTest, EveryKindOfTransferMeetsItsDeadlineAgainstAPeerThatTrickles) {
    // One byte every 50 ms keeps the idle timeout away; the whole transfer has
    // 0.4 s and what its bytes earn at the minimum rate, here a fast one, so an
    // upload's megabyte earns an eighth of a second.
    auto config = net::URLSessionConfiguration::ephemeral();
    // A kind with a 1 MiB body gets 0.4 s + 1/8 s = 0.525 s, and one without a body about 0.4 s.
    // The whole reply would take 200,000 × 50 ms, close to three hours, so only the deadline can
    // end the transfer within the test.
    config.timeoutIntervalForResource = 0.4;
    config.minimumBytesPerSecond = 8 << 20;
    net::URLSession session(config, queue);
    server.addFault("*", "/hello", Fault::trickle(std::string(200'000, 'x'), 50ms).always());
    auto results = runEveryKind(session, [&] { return requestFor(server.url("/hello")); });
    ASSERT_EQ(results.size(), transferKinds().size());
    for (auto& [error, took] : results) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, net::URLError::Code::timedOut) << error->description();
        // Only the lower bound is checked: no kind may end before the 0.4 s that all of them are
        // given, while how long after it they end depends on the machine.
        EXPECT_GE(took, 400ms);
    }

    // A body to send earns its time: 64 KiB at 16 KiB/s is four seconds more
    // than a slow answer of one second needs.
    config.minimumBytesPerSecond = 16 * 1024;
    // A new session, because the rate has just been changed in the configuration. The upload now
    // has 0.4 s + 65,536 / 16,384 s = 4.4 s, and the answer comes after about 1 s. Without the
    // time earned by the body it would fail at 0.4 s.
    net::URLSession slow(config, queue);
    server.clearFaults();
    server.addFault("POST", "/echo", Fault::delayBy(1s));
    auto post = requestFor(server.url("/echo"));
    post.httpMethod = "POST";
    DataOutcome upload;
    slow.uploadTask(post, core::Data(64 * 1024, 'u'), [&](auto r) { upload.set(std::move(r)); })->resume();
    ASSERT_TRUE(upload.wait()) << upload.value->error().description();
    EXPECT_EQ(upload.value->value().response.statusCode, 201);
}

// A reply that trickles steadily earns time with its bytes, but a data task ends
// at the data limit whatever its pace; a download, a data task let take a
// download's size, and a task whose body earned more time finish the same reply.
TEST_F(URLSessionTest, ADataReplyThatTricklesEndsAtTheDataLimitWhileDownloadsFinish) {
    auto config = net::URLSessionConfiguration::ephemeral();
    // Each byte earns a second: the deadline alone would wait for the whole reply. Its
    // first 1.5 s (short of the two-second reply) leave a busy machine time for the first byte.
    config.timeoutIntervalForResource = 1.5;
    // After n bytes the deadline stands at about 1.5 + n seconds, while 20 bytes arrive each
    // second, so once bytes are coming it moves away faster than the transfer can reach it.
    config.minimumBytesPerSecond = 1;
    // The limit under test. It ends the plain data task after about ten of the forty bytes,
    // although the deadline above still has time left.
    config.timeoutIntervalForDataTask = 0.5;
    net::URLSession session(config, queue);
    // Two seconds of reply, a byte at a time: longer than the data limit on any machine.
    const std::string body(40, 'x');
    server.addFault("*", "/hello", Fault::trickle(body, 50ms).always());
    const auto results = runEveryKind(session, [&] { return requestFor(server.url("/hello")); });
    const auto kinds = transferKinds();
    ASSERT_EQ(results.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(kinds[i].name);
        const auto& [error, took] = results[i];
        // A body to send earns its time (here a day and more), reply included.
        if (kinds[i].name != std::string("data")) {
            EXPECT_FALSE(error) << error->description();
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, net::URLError::Code::timedOut) << error->description();
            EXPECT_GE(took, 500ms);
        }
    }

    auto large = requestFor(server.url("/hello"));
    // Allowing the reply a download's size is what frees a data task from the 0.5 s limit: with
    // the same session and the same reply, all forty bytes now arrive.
    large.maximumResponseBytes = config.maximumDownloadBytes;
    DataOutcome video;
    session.data(large, [&](auto r) { video.set(std::move(r)); });
    ASSERT_TRUE(video.wait()) << video.value->error().description();
    EXPECT_EQ(text(video.value->value().data), body);
}

// Redirects stay with the origin the service keys were meant for.
struct URLSessionRedirectTest : URLSessionTest {
    void SetUp() override {
        URLSessionTest::SetUp();
        // The second server listens on a port of its own, which makes it another origin. "landed"
        // or "home" at the start of the reply tells which server answered, and the rest tells
        // which method and body it was sent.
        other.route("*", "/land", [](const devserver::Request& r) { return Response::text(200, "landed " + r.method + " " + r.body); });
        server.route("*", "/land", [](const devserver::Request& r) { return Response::text(200, "home " + r.method + " " + r.body); });
        redirect(server, "/same", 302, server.url("/land"));
        redirect(server, "/away", 302, other.url("/land"));
        redirect(server, "/away303", 303, other.url("/land"));
        redirect(server, "/away307", 307, other.url("/land"));
        // Points at itself, so following it ends only when the session gives up counting
        // redirects.
        redirect(server, "/loop", 302, server.url("/loop"));
    }
    // Static, and public because this is a struct, so the TLS test can use it without the fixture.
    // The handler keeps copies of the status and target, as it runs long after this call has
    // returned.
    static void redirect(Server& from, const std::string& path, int status, std::string to) {
        from.route("*", path, [status, to](const devserver::Request&) {
            auto r = Response::text(status, "moved");
            r.headers.set("Location", to);
            return r;
        });
    }
    // Three headers here are credentials that must not reach another origin; Accept is there to
    // show that ordinary headers still do. A method other than GET also gets a body and the
    // Content-Type that describes it.
    net::URLRequest keyed(const std::string& url, std::string method = "GET") {
        auto request = requestFor(url);
        request.httpMethod = std::move(method);
        request.setValue("the-key", "x-api-key");
        request.setValue("the-secret", "x-api-secret");
        request.setValue("Bearer t", "Authorization");
        request.setValue("application/json", "Accept");
        if (request.httpMethod != "GET") {
            request.httpBody = core::dataFromString("payload");
            request.setValue("text/plain", "Content-Type");
        }
        return request;
    }
    std::expected<net::DataResponse, net::URLError> load(net::URLSession& session, net::URLRequest request) {
        DataOutcome out;
        session.data(std::move(request), [&](auto r) { out.set(std::move(r)); });
        // Returned as a copy, because the Outcome that wait() refers to ends with this function.
        return out.wait();
    }
    Server other;
};

TEST_F(URLSessionRedirectTest, LeavingTheOriginDropsServiceKeysAndSessionHeaders) {
    auto config = net::URLSessionConfiguration::ephemeral();
    // This one comes from the session and not the request, so it would slip through if only the
    // request's own headers were dropped and the session's were added again at each hop.
    config.httpAdditionalHeaders.set("x-api-version", "2");
    net::URLSession session(config, queue);
    const char* keys[] = {"x-api-key", "x-api-secret", "Authorization", "x-api-version"};

    // The redirect within one origin comes first as a control: it proves that the keys are sent at
    // all, without which their absence on the other server would show nothing.
    auto home = load(session, keyed(server.url("/same")));
    ASSERT_TRUE(home) << home.error().description();
    // The trailing space is the route's separator, followed by the empty body of a GET.
    EXPECT_EQ(text(home->data), "home GET ");
    for (const char* key : keys)
        EXPECT_TRUE(server.requests().back().headers.has(key)) << key;

    auto away = load(session, keyed(server.url("/away")));
    ASSERT_TRUE(away) << away.error().description();
    EXPECT_EQ(text(away->data), "landed GET ");
    // The response carries the address that finally answered and not the one that was asked for.
    EXPECT_EQ(away->response.url->absoluteString(), other.url("/land"));
    ASSERT_EQ(other.requestCount(), 1u);
    const auto landed = other.requests().back();
    for (const char* key : keys)
        EXPECT_FALSE(landed.headers.has(key)) << key << " went to another origin";
    EXPECT_EQ(landed.headers.get("Accept"), "application/json");
}

TEST_F(URLSessionRedirectTest, MethodAndBodyFollowTheStatus) {
    net::URLSession session(net::URLSessionConfiguration::ephemeral(), queue);
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/away", "POST", "landed GET "},              // 302: a POST becomes a GET
        {"/away303", "PUT", "landed GET "},            // 303: always a GET
        {"/away307", "POST", "landed POST payload"},   // 307: the same request
    };
    for (const auto& [path, method, expected] : cases) {
        auto r = load(session, keyed(server.url(path), method));
        ASSERT_TRUE(r) << path << ": " << r.error().description();
        EXPECT_EQ(text(r->data), expected) << path;
        // Content-Type has to go when the body goes. Only the 307 row expects a reply ending in
        // "payload", so only there may the header arrive.
        EXPECT_EQ(other.requests().back().headers.has("Content-Type"), expected.ends_with("payload")) << path;
    }
    auto loop = load(session, requestFor(server.url("/loop")));
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().code, net::URLError::Code::httpTooManyRedirects);
}

TEST(URLSessionTLS, HttpsNeverRedirectsToHttp) {
    devserver::ServerOptions options;
    options.tls = true;
    Server secure(options);
    Server plain;
    // This route would answer 200, so if the redirect were followed the task would succeed and the
    // test would notice.
    plain.route("GET", "/land", [](const devserver::Request&) { return Response::text(200, "in the clear"); });
    URLSessionRedirectTest::redirect(secure, "/go", 301, plain.url("/land"));
    auto config = net::URLSessionConfiguration::ephemeral();
    // Trusts the server's certificate, so the first request gets through and the failure can only
    // come from the redirect.
    config.additionalTrustedCertificates = secure.certificatePath();
    dispatch::DispatchQueue queue("test.net.tls");
    net::URLSession session(config, queue);
    auto request = requestFor(secure.url("/go"));
    request.setValue("the-key", "x-api-key");
    DataOutcome out;
    session.data(request, [&](auto r) { out.set(std::move(r)); });
    ASSERT_FALSE(out.wait());
    EXPECT_EQ(out.value->error().code, net::URLError::Code::appTransportSecurityRequiresSecureConnection);
    // The error alone could also come after the fact. A count of zero shows that the request, with
    // its key, was never sent over plain HTTP.
    EXPECT_EQ(plain.requestCount(), 0u);
}

TEST(URLSessionTLS, RefusesAnUntrustedCertificateAndAcceptsATrustedOne) {
    devserver::ServerOptions options;
    options.tls = true;
    Server server(options);
    server.route("GET", "/secure", [](const devserver::Request&) { return Response::text(200, "secret"); });
    dispatch::DispatchQueue queue("test.net.tls");

    net::URLSession untrusting(net::URLSessionConfiguration::ephemeral(), queue);
    DataOutcome refused;
    untrusting.data(requestFor(server.url("/secure")), [&](auto r) { refused.set(std::move(r)); });
    ASSERT_FALSE(refused.wait());
    EXPECT_EQ(refused.value->error().code, net::URLError::Code::serverCertificateUntrusted);
    // The handshake fails before any HTTP is spoken, so the server has no request to count.
    EXPECT_EQ(server.requestCount(), 0u);

    auto config = net::URLSessionConfiguration::ephemeral();
    config.additionalTrustedCertificates = server.certificatePath();
    net::URLSession trusting(config, queue);
    DataOutcome accepted;
    trusting.data(requestFor(server.url("/secure")), [&](auto r) { accepted.set(std::move(r)); });
    ASSERT_TRUE(accepted.wait());
    EXPECT_EQ(text(accepted.value->value().data), "secret");

    // Trust given to the whole process reaches sessions without a file of their own.
    net::addProcessTrustedCertificates(server.certificatePem());
    net::URLSession processTrusting(net::URLSessionConfiguration::ephemeral(), queue);
    DataOutcome viaProcess;
    processTrusting.data(requestFor(server.url("/secure")), [&](auto r) { viaProcess.set(std::move(r)); });
    // An EXPECT and not an ASSERT, so that a failure here still reaches the removal below. The
    // trust belongs to the whole process, and left in place it would be there for the tests that
    // run later.
    EXPECT_TRUE(viaProcess.wait());
    net::removeProcessTrustedCertificates();

    // The host name must match too: the certificate names 127.0.0.1 and localhost only.
    auto wrongHost = requestFor("https://127.0.0.2:" + std::to_string(server.port()) + "/secure");
    // This session already trusts the certificate, so a lack of trust cannot be the reason for the
    // failure. The short timeout bounds the wait should nothing answer at that address.
    wrongHost.timeoutInterval = 2;
    DataOutcome mismatch;
    trusting.data(wrongHost, [&](auto r) { mismatch.set(std::move(r)); });
    ASSERT_FALSE(mismatch.wait());
}

} // namespace
