/*
 * Runs HTTP transfers for a session on one worker thread that drives a libcurl multi handle.
 * Callers create tasks and queue starts and cancellations under the session's mutex; the worker
 * takes them over, sets up an easy handle for each hop, follows redirects itself and enforces the
 * time limits. Whatever the outcome, finish settles a task once and hands its completion to the
 * delegate queue. Shutdown stops and joins the worker before it finishes the tasks left over.
 */
#include "net/URLSession.hpp"
#include "net/testing/Transfers.hpp"
#include "net/TransferDeadline.hpp"
#include "core/Startup.hpp"

#include "TrustStore.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace net {

namespace {
// Guards processDeadline, which session workers read in setUp while another thread may change it.
std::mutex deadlineMutex;
std::optional<TransferDeadline> processDeadline;
} // namespace

void limitProcessTransferDeadline(std::optional<TransferDeadline> limit) {
    std::lock_guard lock(deadlineMutex);
    // The time-out scale is read at each hop, but the seconds and the byte rate only at a task's
    // first, so a change leaves the deadline of a transfer under way as it was.
    processDeadline = limit;
}

std::optional<TransferDeadline> processTransferDeadline() {
    std::lock_guard lock(deadlineMutex);
    return processDeadline;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// Counts redirects followed, so a task may send 17 requests: the original and 16 more. The next
// redirect is an error.
constexpr int maxRedirects = 16;

std::string lowercase(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Scheme, host and port, as a redirect compares them.
std::string origin(const core::URL& url) {
    const std::string scheme = lowercase(url.scheme().value_or(""));
    const int port = url.port().value_or(scheme == "https" ? 443 : scheme == "http" ? 80 : 0);
    return scheme + "://" + lowercase(url.host().value_or("")) + ":" + std::to_string(port);
}

// What a request carries to another origin: content negotiation only. Service
// keys, credentials and the session's own headers stay with the origin they were meant for.
bool travelsAcrossOrigins(std::string_view field, bool withBody) {
    for (std::string_view kept : {"Accept", "Accept-Language", "User-Agent"})
        if (equalsIgnoringCase(field, kept))
            return true;
    // A redirect that dropped the body must not announce a type for it.
    return withBody && equalsIgnoringCase(field, "Content-Type");
}

// A request whose own Accept-Encoding is "identity" (a picture, compressed already)
// goes without any encoding offered, that header included, and a reply encoded
// anyway is refused, never inflated. Any other is offered what curl can inflate.
bool offersEncoding(const URLRequest& request) {
    auto asked = request.headers.value("Accept-Encoding");
    // Compares the whole value: a list such as "identity, gzip" still counts as offering an
    // encoding, and so does a missing header.
    return !asked || !equalsIgnoringCase(*asked, "identity");
}

// libcurl and what it links (TLS, Kerberos, LDAP, SSH, IDN) would be loaded by every launch,
// before its first frame: it is opened by name when a session gets its first task.
#define PICTORA_CURL_FUNCTIONS(X)                                                                                  \
    X(global_init)                                                                                                 \
    X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_strerror) X(slist_append) X(slist_free_all) \
    X(multi_init) X(multi_cleanup) X(multi_wakeup) X(multi_add_handle) X(multi_remove_handle) X(multi_perform)     \
    X(multi_info_read) X(multi_timeout) X(multi_poll)

struct Curl {
// decltype only borrows the declared type from curl's header. Nothing refers to the function
// itself, so the program does not need the library at launch.
#define PICTORA_CURL_MEMBER(name) decltype(&curl_##name) name = nullptr;
    PICTORA_CURL_FUNCTIONS(PICTORA_CURL_MEMBER)
#undef PICTORA_CURL_MEMBER
};

// The library, initialised once; null (and said once) when it cannot be loaded.
const Curl* loadCurl() {
    // A function-local static is initialised once, and threads that arrive meanwhile wait for it.
    // A failure is kept too: later calls return null without another try.
    static const Curl* loaded = []() -> const Curl* {
        // RTLD_NOW resolves the library's symbols here, so one that is missing shows up as a
        // failed load instead of in the middle of a transfer.
        void* handle = dlopen(PICTORA_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "net: the network library cannot be loaded: %s\n", dlerror());
            return nullptr;
        }
        static Curl curl;
        bool complete = true;
// For easy_init this looks up "curl_easy_init". One missing function makes the whole table
// unusable, so callers need not test single pointers.
#define PICTORA_CURL_BIND(name)                                                                \
    curl.name = reinterpret_cast<decltype(curl.name)>(dlsym(handle, "curl_" #name));          \
    complete = complete && curl.name;
        PICTORA_CURL_FUNCTIONS(PICTORA_CURL_BIND)
#undef PICTORA_CURL_BIND
        if (!complete || curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            std::fprintf(stderr, "net: the network library %s is incomplete\n", PICTORA_CURL_LIBRARY);
            return nullptr;
        }
        // The library is not closed again and the table is static, so the pointers stay good for
        // the rest of the process.
        return &curl;
    }();
    return loaded;
}

URLError::Code mapCurlError(CURLcode code, long osErrno) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return URLError::Code::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return URLError::Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        // The system's error number tells a machine without a network from a host that does not
        // answer.
        return osErrno == ENETUNREACH || osErrno == ENETDOWN ? URLError::Code::notConnectedToInternet
                                                             : URLError::Code::cannotConnectToHost;
    case CURLE_PEER_FAILED_VERIFICATION:
        return URLError::Code::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return URLError::Code::secureConnectionFailed;
    case CURLE_URL_MALFORMAT:
        return URLError::Code::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URLError::Code::unsupportedURL;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return URLError::Code::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
        return URLError::Code::badServerResponse;
    case CURLE_FILESIZE_EXCEEDED:
        return URLError::Code::dataLengthExceedsMaximum;
    // onBody also ends a transfer by returning 0, which curl reports with this code.
    // completeTransfer therefore looks at encodedRefused and tooLarge before it asks for this
    // mapping.
    case CURLE_WRITE_ERROR:
        return URLError::Code::cannotWriteToFile;
    case CURLE_READ_ERROR:
        return URLError::Code::cannotOpenFile;
    default:
        return URLError::Code::unknown;
    }
}

} // namespace

URLSessionConfiguration URLSessionConfiguration::defaultConfiguration() {
    URLSessionConfiguration config;
    // Sessions made with this configuration share one store, so a response loaded by one can be
    // served to another.
    config.urlCache = URLCache::shared();
    return config;
}

URLSessionConfiguration URLSessionConfiguration::ephemeral() {
    URLSessionConfiguration config;
    // A store of its own, shared only with copies of this configuration object, which hold the
    // same pointer.
    config.urlCache = std::make_shared<URLCache>();
    return config;
}

// ---- tasks

namespace {
// Transfers of every session started and not yet settled (see net/testing/Transfers.hpp).
std::atomic<std::size_t> unsettled{0};
// Session workers the main thread started itself.
std::atomic<std::size_t> sessionThreadsOnMain{0};
} // namespace

std::size_t testing::unsettledTransfers() {
    return unsettled.load();
}

std::size_t testing::sessionThreadsStartedOnMainThread() {
    return sessionThreadsOnMain.load();
}

// What a task needs from creation to completion. Public handles share it, so it outlives any one
// of them. Callers and the worker meet in the atomic members, and finished changes only under the
// session's mutex.
struct URLSessionTask::Impl {
    enum class Kind { data, download };

    std::uint64_t id = 0;
    URLRequest request;
    Kind kind = Kind::data;
    // The request of the hop under way: the original one until a redirect.
    URLRequest current;
    // At 0 the configuration's headers are not merged yet; from the first redirect on, current
    // carries them already. headersOf must therefore run for hop 0 only.
    int redirects = 0;
    // Once a redirect has turned the request into a bodyless GET this stays false for the hops
    // that follow.
    bool sendsBody = true;
    // Upload bodies live here and not in the request; setUp prefers them to the request's
    // httpBody.
    std::optional<core::Data> bodyBytes;
    std::optional<std::filesystem::path> bodyFile;
    DataCompletion dataCompletion;
    DownloadCompletion downloadCompletion;
    std::weak_ptr<URLSession::Impl> session;
    std::atomic<State> state{State::suspended};
    // Counted among the unsettled transfers until its completion has run.
    std::atomic<bool> counted{false};
    // The session's, set while it ends: a body arriving then stops the transfer.
    const std::atomic<bool>* halting = nullptr;

    // Touched by the worker thread only.
    CURL* easy = nullptr;
    // Curl keeps a pointer to this list, not a copy, so it must live as long as the easy handle
    // uses it.
    curl_slist* headerList = nullptr;
    core::Data received;
    HTTPURLResponse response;
    std::FILE* out = nullptr;
    std::filesystem::path outPath;
    std::FILE* in = nullptr;
    // Moved forward by touch() whenever curl calls for or delivers something; run() measures
    // silence from here.
    SteadyClock::time_point lastActivity;
    std::chrono::milliseconds idleTimeout{60000};
    // The whole transfer's clock: set when the first hop starts, kept by redirects.
    std::optional<SteadyClock::time_point> started;
    double resourceSeconds = 0;   // 0: no deadline
    double wholeSeconds = 0;      // 0: no limit past the deadline's
    double bytesPerSecond = 1;
    std::uint64_t bytesToSend = 0;
    std::uint64_t bytesReceived = 0;  // decoded, every hop
    std::uint64_t hopBytes = 0;       // decoded, this hop
    std::uint64_t maximumBytes = 0;
    bool tooLarge = false;
    bool encodedRefused = false;
    bool finished = false;
    bool cacheable = false;

    void touch() { lastActivity = SteadyClock::now(); }
    // Past the deadline: the base time plus the time its bytes were allowed.
    bool overdue(SteadyClock::time_point now) const {
        // Before the first hop, or with no base time, nothing is overdue.
        if (!started || resourceSeconds <= 0)
            return false;
        const double sending = double(bytesToSend) / bytesPerSecond;
        // Each byte moved buys time. With 30 seconds, 16384 bytes per second and 163840 bytes
        // received, 30 + 10 = 40 seconds are allowed. setUp keeps the rate above zero, so the
        // division holds.
        double allowed = resourceSeconds + sending + double(bytesReceived) / bytesPerSecond;
        // Received bytes cannot stretch the time past this cap, but the sending time is added to
        // it as well: a cap of 35 turns the 40 seconds into 35 when nothing was sent.
        if (wholeSeconds > 0)
            allowed = std::min(allowed, wholeSeconds + sending);
        return std::chrono::duration<double>(now - *started).count() > allowed;
    }
};

std::uint64_t URLSessionTask::taskIdentifier() const {
    return impl_->id;
}
const URLRequest& URLSessionTask::originalRequest() const {
    return impl_->request;
}
URLSessionTask::State URLSessionTask::state() const {
    return impl_->state.load();
}

// ---- session

struct URLSession::Impl : std::enable_shared_from_this<URLSession::Impl> {
    using TaskImpl = URLSessionTask::Impl;

    URLSessionConfiguration config;
    dispatch::DispatchQueue queue;
    // PEM text read once at construction, so later changes to the file do not reach this session.
    std::string configTrust;

    // Set by the worker, under the mutex, once it has the library.
    const Curl* curl = nullptr;
    // Stays null until start() publishes it under the mutex; the worker creates it, and only the
    // destructor frees it.
    CURLM* multi = nullptr;
    std::thread worker;
    std::mutex mutex;
    // Wakes the worker for the first task, before there is a multi handle to wake.
    std::condition_variable firstTask;
    // Set when the library could not be loaded; resume then fails a task at once instead of
    // queueing it for a worker that has ended.
    bool unavailable = false;
    // Both queues are filled by callers and emptied by the worker under the mutex, so curl handles
    // are touched by the worker alone while it runs.
    std::vector<std::shared_ptr<TaskImpl>> toStart;
    std::vector<std::shared_ptr<TaskImpl>> toCancel;
    // Holds a reference until finish erases it, so a task completes even if the caller drops its
    // handle.
    std::map<std::uint64_t, std::shared_ptr<TaskImpl>> live; // created, not completed
    // Ends the worker. invalidated only refuses new starts, which lets invalidateAndCancel leave
    // the worker running to settle the cancelled tasks.
    bool stopping = false;
    // Set by the first wake, so the session asks for a thread once.
    bool workerAsked = false;
    std::atomic<bool> halting{false};
    bool invalidated = false;
    std::atomic<std::uint64_t> nextId{1};

    // Worker thread only.
    std::map<CURL*, std::shared_ptr<TaskImpl>> active;

    Impl(URLSessionConfiguration c, dispatch::DispatchQueue q) : config(std::move(c)), queue(std::move(q)) {
        if (config.additionalTrustedCertificates)
            configTrust = detail::readCertificateFile(*config.additionalTrustedCertificates);
    }

    // The worker starts with the first task, on a thread of the shared pool: starting a
    // thread holds its caller, often the main thread, for a fraction of a millisecond, and
    // a session that is never asked for anything needs none. Once the session stops, none
    // is started; one started before is joined by shutdown().
    void startWorker() {
        // Held weakly: the session may be gone before the pool gets to this.
        dispatch::DispatchQueue::global().async([weak = weak_from_this()] {
            const auto self = weak.lock();
            if (!self)
                return;
            // shutdown sets stopping under this mutex, so either the thread exists by then and is
            // joined, or it is never created. self is declared before the lock, so the mutex is
            // released before the last reference could go.
            std::lock_guard lock(self->mutex);
            if (self->stopping)
                return;
            sessionThreadsOnMain += dispatch::isMainThread();
            // A raw pointer is enough, because shutdown() joins the thread before the object is
            // destroyed.
            self->worker = std::thread([raw = self.get()] { raw->run(); });
        });
    }

    ~Impl() {
        // The worker must have ended before the multi handle it polls is freed.
        shutdown();
        if (multi)
            curl->multi_cleanup(multi);
    }

    // Wakes the worker for new work; the caller has changed what it waits for under the mutex.
    void wake() {
        std::unique_lock lock(mutex);
        if (!workerAsked && !stopping) {
            // Set before unlocking, so two callers at once cannot both start a worker.
            workerAsked = true;
            lock.unlock();
            startWorker(); // it finds the work waiting
            return;
        }
        if (multi) {
            // Waking needs no lock: curl allows multi_wakeup from any thread, and the handle lives
            // until the destructor.
            CURLM* woken = multi;
            lock.unlock();
            curl->multi_wakeup(woken);
        } else {
            lock.unlock();
            // The library is not loaded yet. A worker that is past its wait misses this, but finds
            // the queued work in its first round.
            firstTask.notify_one();
        }
    }

    void shutdown() {
        {
            std::lock_guard lock(mutex);
            // The session's destructor and ~Impl both come here; the second call has nothing left
            // to do.
            if (stopping)
                return;
            stopping = true;
            invalidated = true;
        }
        // Makes onBody refuse further data, so a transfer in full flow cannot hold up the join
        // below.
        halting = true;
        wake();
        if (worker.joinable())
            worker.join();
        // Copied first because finish takes the same mutex and erases from live. With the worker
        // gone, these tasks have no one else to complete them.
        std::vector<std::shared_ptr<TaskImpl>> rest;
        {
            std::lock_guard lock(mutex);
            for (auto& [id, task] : live)
                rest.push_back(task);
        }
        for (auto& task : rest)
            finish(task, std::unexpected(URLError{URLError::Code::cancelled, "cancelled"}));
    }

    std::shared_ptr<TaskImpl> makeTask(URLRequest request) {
        auto task = std::make_shared<TaskImpl>();
        task->id = nextId++;
        task->request = std::move(request);
        // The hops work on this copy, so originalRequest() still shows what the caller asked for
        // after a redirect.
        task->current = task->request;
        task->session = weak_from_this();
        task->halting = &halting;
        std::lock_guard lock(mutex);
        live[task->id] = task;
        return task;
    }

    void resume(const std::shared_ptr<TaskImpl>& task) {
        // Counted before it can finish; a task that does not start is taken off again.
        if (!task->counted.exchange(true))
            ++unsettled;
        auto expected = URLSessionTask::State::suspended;
        // Only a suspended task starts. Resuming a running one changes nothing and leaves it
        // counted; one already cancelled or completed gives back the count taken above.
        if (!task->state.compare_exchange_strong(expected, URLSessionTask::State::running)) {
            if (expected != URLSessionTask::State::running && task->counted.exchange(false))
                --unsettled;
            return;
        }
        // A stored answer needs neither the worker nor the library, so it comes before both are
        // asked for.
        if (serveFromCache(task))
            return;
        bool refused, missing;
        {
            // The flags are read and the task is queued under one lock. Otherwise start() could
            // fail and empty toStart in between, and the task would wait for a worker that has
            // ended.
            std::lock_guard lock(mutex);
            refused = invalidated;
            missing = unavailable;
            if (!refused && !missing)
                toStart.push_back(task);
        }
        if (refused)
            finish(task, std::unexpected(URLError{URLError::Code::cancelled, "session invalidated"}));
        else if (missing)
            finish(task, std::unexpected(URLError{URLError::Code::unknown, "the network library cannot be loaded"}));
        else
            wake();
    }

    void cancel(const std::shared_ptr<TaskImpl>& task) {
        auto state = task->state.load();
        // A failed exchange reloads state, so the loop ends once the task is marked or another
        // thread has cancelled or completed it.
        while (state == URLSessionTask::State::running || state == URLSessionTask::State::suspended)
            if (task->state.compare_exchange_weak(state, URLSessionTask::State::canceling))
                break;
        if (state == URLSessionTask::State::completed)
            return;
        bool stopped;
        {
            // Once the session is stopping, shutdown() completes the remaining tasks as cancelled,
            // so nothing is queued here.
            std::lock_guard lock(mutex);
            stopped = stopping;
            if (!stopped)
                toCancel.push_back(task);
        }
        if (!stopped)
            wake();
    }

    CachePolicy policyFor(const URLRequest& request) const {
        // Only a request with a policy of its own overrides the session; one left at the protocol
        // policy takes the configuration's.
        return request.cachePolicy == CachePolicy::useProtocolCachePolicy ? config.requestCachePolicy
                                                                          : request.cachePolicy;
    }

    bool serveFromCache(const std::shared_ptr<TaskImpl>& task) {
        // Only data tasks without an upload body qualify; cachedResponse itself turns away methods
        // other than GET.
        if (task->kind != TaskImpl::Kind::data || task->bodyBytes || task->bodyFile || !config.urlCache ||
            policyFor(task->request) != CachePolicy::useProtocolCachePolicy)
            return false;
        auto cached = config.urlCache->cachedResponse(task->request);
        if (!cached)
            return false;
        finish(task, DataResponse{cached->data, cached->response});
        return true;
    }

    // Completes a task once: the completion is handed to the delegate queue.
    void finish(const std::shared_ptr<TaskImpl>& task, std::expected<DataResponse, URLError> outcome) {
        {
            // Several paths can end one task, such as a time-out and a cancellation queued behind
            // it. The first to set finished wins, and later calls return without a second
            // completion.
            std::lock_guard lock(mutex);
            if (task->finished)
                return;
            task->finished = true;
            live.erase(task->id);
        }
        // Settled once its completion has run or was dropped with its queue's work.
        std::shared_ptr<void> settles;
        // A shared_ptr runs its deleter even for a null pointer. The queued completion holds the
        // last copy, so the count drops when that work has run or is discarded.
        if (task->counted.exchange(false))
            settles = std::shared_ptr<void>(nullptr, [](void*) { --unsettled; });
        // Closed before the completion is queued, so its reader finds the whole file on disk.
        if (task->out) {
            std::fclose(task->out);
            task->out = nullptr;
        }
        if (task->in) {
            std::fclose(task->in);
            task->in = nullptr;
        }
        // Cancelled while its body was refused or cut short: still a cancellation.
        if (task->state.load() == URLSessionTask::State::canceling)
            outcome = std::unexpected(URLError{URLError::Code::cancelled, "cancelled"});
        task->state = URLSessionTask::State::completed;
        if (task->kind == TaskImpl::Kind::download) {
            std::expected<DownloadResponse, URLError> result =
                outcome ? std::expected<DownloadResponse, URLError>(
                              DownloadResponse{task->outPath, outcome->response})
                        : std::unexpected(outcome.error());
            // A failed download leaves no temporary file behind. After a success the file stays,
            // and nothing here deletes it later.
            if (!outcome && !task->outPath.empty()) {
                std::error_code ec;
                std::filesystem::remove(task->outPath, ec);
            }
            queue.async(
                [completion = std::move(task->downloadCompletion), result = std::move(result), settles]() mutable {
                    if (completion)
                        completion(std::move(result));
                });
        } else {
            queue.async(
                [completion = std::move(task->dataCompletion), result = std::move(outcome), settles]() mutable {
                    if (completion)
                        completion(std::move(result));
                });
        }
    }

    // ---- worker thread

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        // Curl calls this once for each header line, with the line break still attached.
        auto* task = static_cast<TaskImpl*>(user);
        task->touch();
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // A new response head (after a redirect or an interim answer).
            task->response.headers = HTTPHeaders();
            // In "HTTP/1.1 404 Not Found" the space is at index 8 and the three characters after
            // it give 404. A line without a space gives 0.
            auto space = line.find(' ');
            task->response.statusCode = space == std::string_view::npos
                                            ? 0
                                            : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            auto value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            auto name = line.substr(0, colon);
            // A repeated field becomes one list: "a" followed by "b" is kept as "a, b".
            if (auto existing = task->response.headers.value(name))
                task->response.headers.set(name, *existing + ", " + std::string(value));
            else
                task->response.headers.set(name, value);
        }
        // Any other count would make curl abort the transfer.
        return size * count;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* task = static_cast<TaskImpl*>(user);
        task->touch();
        std::size_t n = size * count;
        // A cancelled or ending transfer stops inside the transfer, not after it.
        if (task->state.load() == URLSessionTask::State::canceling || task->halting->load())
            return 0;
        // hopBytes is 0 only until the first data of a hop has been counted, so the encoding is
        // judged before anything is stored. The flag tells completeTransfer why the transfer was
        // cut off.
        if (task->hopBytes == 0 && !offersEncoding(task->current)) {
            auto encoding = task->response.value("Content-Encoding");
            if (encoding && !encoding->empty() && !equalsIgnoringCase(*encoding, "identity")) {
                task->encodedRefused = true;
                return 0;
            }
        }
        // Counted as decoded: a small compressed body may inflate without end.
        task->hopBytes += n;
        // hopBytes starts over at a redirect and is held against the size limit; this total runs
        // on and buys time in overdue().
        task->bytesReceived += n;
        // Tested before storing: with a maximum of 1000, 900 bytes kept and 200 arriving, the 200
        // are dropped and the transfer ends.
        if (task->hopBytes > task->maximumBytes) {
            task->tooLarge = true;
            return 0;
        }
        // A short write, as on a full disk, returns 0 and so stops the transfer.
        if (task->out)
            return std::fwrite(data, 1, n, task->out) == n ? n : 0;
        task->received.insert(task->received.end(), reinterpret_cast<std::uint8_t*>(data),
                              reinterpret_cast<std::uint8_t*>(data) + n);
        return n;
    }

    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* task = static_cast<TaskImpl*>(user);
        task->touch();
        std::size_t n = std::fread(buffer, 1, size * count, task->in);
        // Zero means the end of the body to curl, so a read error has to be told apart or a
        // cut-off upload would pass for a complete one.
        if (n == 0 && std::ferror(task->in))
            return CURL_READFUNC_ABORT;
        return n;
    }

    static CURLcode onSslContext(CURL*, void* sslContext, void* user) {
        auto* self = static_cast<Impl*>(user);
        // Extends the store curl has prepared for this context; verification of peer and host
        // stays switched on in setUp.
        detail::addTrustedCertificates(sslContext, self->configTrust);
        return CURLE_OK;
    }

    // Prepares one hop from task->current, for the first request and for redirects alike. An error
    // may come after the easy handle, a header list or a file exists, so the caller has to release
    // and finish the task.
    std::optional<URLError> setUp(const std::shared_ptr<TaskImpl>& task) {
        const URLRequest& request = task->current;
        if (!request.url)
            return URLError{URLError::Code::badURL, "no URL"};
        auto scheme = request.url->scheme();
        if (!scheme || (*scheme != "http" && *scheme != "https"))
            return URLError{URLError::Code::unsupportedURL, request.url->absoluteString()};

        CURL* easy = curl->easy_init();
        task->easy = easy;
        curl->easy_setopt(easy, CURLOPT_PRIVATE, task.get());
        curl->easy_setopt(easy, CURLOPT_URL, request.url->absoluteString().c_str());
        // Keeps curl from using signals for its time-outs, which does not work in a program with
        // several threads.
        curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here (followRedirect), not by curl, which would carry
        // every header to whatever host a redirect names.
        curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Without it curl neither offers an encoding nor inflates one.
        if (offersEncoding(request))
            curl->easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl->easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl->easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::onSslContext);
        curl->easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
        curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl->easy_setopt(easy, CURLOPT_HEADERDATA, task.get());
        curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
        curl->easy_setopt(easy, CURLOPT_WRITEDATA, task.get());

        // The shorter of the two limits wins, and 0 means none: 60 in the configuration and 10 in
        // the request give 10. A process time-out scale of 0.01 then makes that 100 milliseconds.
        double idle = config.timeoutIntervalForRequest;
        if (request.timeoutInterval > 0 && (idle <= 0 || request.timeoutInterval < idle))
            idle = request.timeoutInterval;
        if (auto limit = processTransferDeadline(); limit && idle > 0)
            idle *= limit->timeoutScale;
        if (idle > 0) {
            task->idleTimeout = std::chrono::milliseconds(static_cast<long long>(idle * 1000));
            curl->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle * 1000));
        } else {
            // The largest value stands for no limit; run() tests for it before it compares times.
            task->idleTimeout = std::chrono::milliseconds::max();
        }
        // Done for the first hop only, or a chain of redirects could renew its deadline with each
        // answer.
        if (!task->started) {
            task->started = SteadyClock::now();
            task->resourceSeconds = config.timeoutIntervalForResource;
            task->bytesPerSecond = config.minimumBytesPerSecond > 0 ? config.minimumBytesPerSecond : 1;
            if (auto limit = processTransferDeadline()) {
                // The process limit can only tighten. It replaces a missing or longer base time,
                // and a higher minimum rate grants less time per byte.
                if (task->resourceSeconds <= 0 || limit->seconds < task->resourceSeconds)
                    task->resourceSeconds = limit->seconds;
                task->bytesPerSecond = std::max(task->bytesPerSecond, limit->minimumBytesPerSecond);
            }
        }
        task->maximumBytes = request.maximumResponseBytes.value_or(
            task->kind == TaskImpl::Kind::download ? config.maximumDownloadBytes : config.maximumResponseBytes);
        // A reply within the data bound ends within the data limit whatever its pace.
        task->wholeSeconds = task->kind != TaskImpl::Kind::download && task->maximumBytes <= config.maximumResponseBytes
                                 ? config.timeoutIntervalForDataTask
                                 : 0;
        // A body announced longer than that is refused before it comes.
        curl->easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(task->maximumBytes));

        // Method and body.
        const std::string& method = request.httpMethod.empty() ? std::string("GET") : request.httpMethod;
        // An upload's own bytes come before the request's httpBody. Both are owned by the task,
        // which matters because curl reads them in place.
        const core::Data* bytes = !task->sendsBody ? nullptr
                                  : task->bodyBytes ? &*task->bodyBytes
                                                    : (request.httpBody ? &*request.httpBody : nullptr);
        if (task->bodyFile && task->sendsBody) {
            // Opened again for each hop, so a redirected upload that keeps its body sends it from
            // the beginning.
            task->in = std::fopen(task->bodyFile->c_str(), "rb");
            if (!task->in)
                return URLError{URLError::Code::cannotOpenFile, task->bodyFile->string()};
            std::error_code ec;
            auto size = std::filesystem::file_size(*task->bodyFile, ec);
            curl->easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl->easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::onRead);
            curl->easy_setopt(easy, CURLOPT_READDATA, task.get());
            // Curl and the deadline learn the length only if it could be read.
            if (!ec) {
                curl->easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
                task->bytesToSend = size;
            }
            // Upload mode would send PUT; this replaces the method word and nothing else.
            curl->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (bytes) {
            task->bytesToSend = bytes->size();
            // Without an explicit size curl would measure the body as a C string and stop at its
            // first zero byte. The data is not copied, so it must stay in place until release().
            curl->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
            curl->easy_setopt(easy, CURLOPT_POSTFIELDS,
                             bytes->empty() ? "" : reinterpret_cast<const char*>(bytes->data()));
            curl->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method == "GET") {
            curl->easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            // Tells curl that no body follows. Setting only the method word to HEAD would leave it
            // waiting for one.
            curl->easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            curl->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        // Headers: the request's own, then the configuration's that it lacks (a
        // redirected hop has them merged and sifted already).
        HTTPHeaders headers = task->redirects == 0 ? headersOf(request) : request.headers;
        if (!offersEncoding(request))
            headers.remove("Accept-Encoding");
        // A name with nothing after the colon removes curl's own header. Otherwise curl may ask
        // for "100-continue" and hold a larger body back until the server answers.
        if (!headers.contains("Expect"))
            task->headerList = curl->slist_append(task->headerList, "Expect:");
        for (const auto& [name, value] : headers.items()) {
            // For an empty value curl wants "X-Flag;", since "X-Flag:" would mean removing the
            // header.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            task->headerList = curl->slist_append(task->headerList, line.c_str());
        }
        curl->easy_setopt(easy, CURLOPT_HTTPHEADER, task->headerList);

        if (task->kind == TaskImpl::Kind::download) {
            // mkstemp replaces the X's in place and creates the file in the same step, so two
            // downloads cannot pick one name.
            auto pattern = (std::filesystem::temp_directory_path() / "net-download-XXXXXX").string();
            int fd = ::mkstemp(pattern.data());
            if (fd < 0)
                return URLError{URLError::Code::cannotCreateFile, pattern};
            // Recorded before fdopen is tried, so finish can remove the file if that fails.
            task->outPath = pattern;
            task->out = ::fdopen(fd, "wb");
            // fdopen takes over the descriptor only when it succeeds; after a failure it is still
            // ours to close.
            if (!task->out) {
                ::close(fd);
                return URLError{URLError::Code::cannotCreateFile, pattern};
            }
        }
        task->cacheable = task->kind == TaskImpl::Kind::data && !bytes && !(task->bodyFile && task->sendsBody) &&
                          method == "GET" && config.urlCache &&
                          policyFor(request) == CachePolicy::useProtocolCachePolicy;
        // Starts the idle clock. Without it a fresh task would look silent since the clock's epoch
        // and time out in the first round.
        task->touch();
        return std::nullopt;
    }

    HTTPHeaders headersOf(const URLRequest& request) const {
        HTTPHeaders headers = request.headers;
        // The request's own fields win over the configuration's, whatever their case.
        for (const auto& [name, value] : config.httpAdditionalHeaders.items())
            if (!headers.contains(name))
                headers.set(name, value);
        return headers;
    }

    // After a redirect answer: the next hop's request, with the method and body
    // the status asks for; headers stay with their origin and https never
    // becomes http. Nothing when the answer is to be delivered as it is.
    std::optional<std::expected<URLRequest, URLError>> redirectedRequest(const std::shared_ptr<TaskImpl>& task,
                                                                         long status, const char* location) {
        // Curl has already resolved location against the current URL, so it can be parsed without
        // a base.
        if (!location || (status != 301 && status != 302 && status != 303 && status != 307 && status != 308))
            return std::nullopt;
        auto target = core::URL::parse(location);
        auto scheme = target ? target->scheme() : std::nullopt;
        if (!target || !scheme || (lowercase(*scheme) != "http" && lowercase(*scheme) != "https"))
            return std::unexpected(URLError{URLError::Code::unsupportedURL, location});
        const URLRequest& from = task->current;
        if (lowercase(from.url->scheme().value_or("")) == "https" && lowercase(*scheme) == "http")
            return std::unexpected(URLError{URLError::Code::appTransportSecurityRequiresSecureConnection,
                                            "a redirect from https to http was refused"});
        // redirects holds the hops already followed: at 15 one more is allowed, at 16 the task
        // fails.
        if (task->redirects >= maxRedirects)
            return std::unexpected(URLError{URLError::Code::httpTooManyRedirects, "too many redirects"});

        URLRequest next = from;
        next.url = *target;
        // Merged before the sifting below, so the configuration's headers are sifted too. Later
        // hops reuse the result; merging again would bring back what another origin must not get.
        next.headers = task->redirects == 0 ? headersOf(from) : from.headers;
        const std::string method = from.httpMethod.empty() ? "GET" : from.httpMethod;
        // A POST answered with 302 goes on as GET, while a PUT answered with 302 keeps its method
        // and body. 303 turns all but HEAD into GET, and 307 and 308 change nothing.
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
            next.httpMethod = "GET";
            next.httpBody.reset();
            // Upload bodies are stored in the task, so resetting httpBody alone would still send
            // them.
            task->sendsBody = false;
            next.headers.remove("Content-Type");
            next.headers.remove("Content-Length");
        }
        // Another port or scheme on the same host counts as another origin too.
        if (origin(*target) != origin(*from.url)) {
            HTTPHeaders kept;
            for (const auto& [name, value] : next.headers.items())
                if (travelsAcrossOrigins(name, task->sendsBody))
                    kept.set(name, value);
            next.headers = std::move(kept);
        }
        return next;
    }

    // Starts the next hop of a redirected task; false when it could not start.
    bool restart(const std::shared_ptr<TaskImpl>& task, URLRequest next) {
        ++task->redirects;
        task->current = std::move(next);
        // Drops the body of the redirect answer, so that only the last hop's reply is delivered.
        task->received.clear();
        task->hopBytes = 0;
        task->response = HTTPURLResponse();
        if (task->in) {
            std::fclose(task->in);
            task->in = nullptr;
        }
        if (task->out) {
            std::fclose(task->out);
            task->out = nullptr;
            std::error_code ec;
            // setUp creates a new temporary file for the next hop, so the one holding the
            // redirect's body goes.
            std::filesystem::remove(task->outPath, ec);
            task->outPath.clear();
        }
        // release comes first, because finish does not touch the easy handle or the header list.
        if (auto error = setUp(task)) {
            release(task);
            finish(task, std::unexpected(*error));
            return false;
        }
        active[task->easy] = task;
        curl->multi_add_handle(multi, task->easy);
        return true;
    }

    void release(const std::shared_ptr<TaskImpl>& task) {
        if (task->easy) {
            // The order matters: the handle leaves the multi handle before it is cleaned up, and
            // the header list it points to is freed last. Cleared pointers make a second call
            // harmless. The erase means this must not be called while iterating over active.
            curl->multi_remove_handle(multi, task->easy);
            active.erase(task->easy);
            curl->easy_cleanup(task->easy);
            task->easy = nullptr;
        }
        if (task->headerList) {
            curl->slist_free_all(task->headerList);
            task->headerList = nullptr;
        }
    }

    void completeTransfer(const std::shared_ptr<TaskImpl>& task, CURLcode code) {
        long osErrno = 0;
        char* effectiveUrl = nullptr;
        char* location = nullptr;
        long status = 0;
        // The strings returned here belong to the easy handle, so whatever is needed from them is
        // taken before release() below.
        curl->easy_getinfo(task->easy, CURLINFO_OS_ERRNO, &osErrno);
        curl->easy_getinfo(task->easy, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
        curl->easy_getinfo(task->easy, CURLINFO_RESPONSE_CODE, &status);
        curl->easy_getinfo(task->easy, CURLINFO_REDIRECT_URL, &location);
        std::string message = curl->easy_strerror(code);
        if (effectiveUrl)
            task->response.url = core::URL::parse(effectiveUrl);
        if (!task->response.url)
            task->response.url = task->current.url;
        // A redirect is considered only after a complete transfer; one that broke off reports its
        // own error.
        std::optional<std::expected<URLRequest, URLError>> redirect;
        if (code == CURLE_OK)
            redirect = redirectedRequest(task, status, location);
        // Must come before restart(), which puts the next hop's handle into task->easy.
        release(task);
        if (redirect) {
            if (!*redirect)
                finish(task, std::unexpected(redirect->error()));
            else
                restart(task, std::move(**redirect));
            return;
        }
        // A refusal in onBody reaches this point as a plain write error, so the flags are looked
        // at before the code.
        if (task->encodedRefused) {
            finish(task, std::unexpected(URLError{URLError::Code::badServerResponse,
                                                  "the reply is content-encoded, which was not offered"}));
            return;
        }
        // Two ways to the same answer: curl refused an announced length, or onBody counted past
        // the limit.
        if (task->tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            finish(task, std::unexpected(URLError{URLError::Code::dataLengthExceedsMaximum,
                                                  "the reply is longer than " + std::to_string(task->maximumBytes) +
                                                      " bytes"}));
            return;
        }
        if (code != CURLE_OK) {
            finish(task, std::unexpected(URLError{mapCurlError(code, osErrno), message}));
            return;
        }
        if (status <= 0) {
            finish(task, std::unexpected(URLError{URLError::Code::badServerResponse, "no HTTP response"}));
            return;
        }
        task->response.statusCode = static_cast<int>(status);
        // The last bytes may still sit in the stream's buffer, and a full disk shows only when
        // they are written. finish closes the file without checking.
        if (task->out && std::fflush(task->out) != 0) {
            finish(task,
                   std::unexpected(URLError{URLError::Code::cannotWriteToFile, task->outPath.string()}));
            return;
        }
        // Stored under the original request, so asking for the same URL again skips the redirects
        // too. It comes before the body is moved out below.
        if (task->cacheable)
            config.urlCache->storeCachedResponse({task->response, task->received}, task->request);
        finish(task, DataResponse{std::move(task->received), task->response});
    }

    // Waits for the first task (or the end), then loads the library and serves until stopped.
    bool start() {
        {
            std::unique_lock lock(mutex);
            // The condition is checked before sleeping, so work queued before the worker got here
            // is not missed.
            firstTask.wait(lock, [this] { return stopping || !toStart.empty() || !toCancel.empty(); });
            if (stopping)
                return false;
        }
        // Not while a window is on its way to its first frame.
        core::startup::awaitLoading();
        const Curl* loaded = loadCurl();
        CURLM* made = loaded ? loaded->multi_init() : nullptr;
        std::vector<std::shared_ptr<TaskImpl>> refused;
        {
            // The handle, or the failure, is published in one step with emptying toStart: a task
            // is either refused here or sees unavailable in resume.
            std::lock_guard lock(mutex);
            curl = loaded;
            multi = made;
            if (!made) {
                unavailable = true;
                refused.swap(toStart);
            }
        }
        for (auto& task : refused)
            finish(task, std::unexpected(URLError{URLError::Code::unknown, "the network library cannot be loaded"}));
        return made != nullptr;
    }

    // Each round takes over new work, lets curl move data, settles finished transfers, ends those
    // that ran out of time and then sleeps until something happens. The mutex is held only for
    // taking over the queues.
    void run() {
        if (!start())
            return;
        while (true) {
            std::vector<std::shared_ptr<TaskImpl>> starting, cancelling;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    break;
                // Swapped out so that setUp and finish run without the mutex, which finish locks
                // itself.
                starting.swap(toStart);
                cancelling.swap(toCancel);
            }
            for (auto& task : starting) {
                if (auto error = setUp(task)) {
                    release(task);
                    finish(task, std::unexpected(*error));
                    continue;
                }
                active[task->easy] = task;
                curl->multi_add_handle(multi, task->easy);
            }
            // Cancellations come after the starts: a task resumed and cancelled within one round
            // is set up and then released. The other way round, a transfer would begin for a task
            // already finished.
            for (auto& task : cancelling) {
                release(task);
                finish(task, std::unexpected(URLError{URLError::Code::cancelled, "cancelled"}));
            }

            int running = 0;
            curl->multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* msg = curl->multi_info_read(multi, &queued)) {
                if (msg->msg != CURLMSG_DONE)
                    continue;
                // The handle leads back to its task through active, where release() removes it.
                auto it = active.find(msg->easy_handle);
                if (it == active.end())
                    continue;
                // A copy, since release() erases the map entry that it points into. The message
                // also dies when its handle is removed, so the result is passed by value.
                auto task = it->second;
                completeTransfer(task, msg->data.result);
            }

            auto now = SteadyClock::now();
            // Collected first, because release() erases from the map being walked.
            std::vector<std::shared_ptr<TaskImpl>> idle;
            for (auto& [easy, task] : active)
                if ((task->idleTimeout != std::chrono::milliseconds::max() &&
                     now - task->lastActivity > task->idleTimeout) ||
                    task->overdue(now))
                    idle.push_back(task);
            for (auto& task : idle) {
                release(task);
                finish(task, std::unexpected(URLError{URLError::Code::timedOut, "The request timed out."}));
            }

            // Limits are checked once per round, so sleeping 50 milliseconds at most bounds how
            // late a time-out is noticed. A curl timer of 10 shortens the sleep to 10, while -1
            // means curl has none.
            long wait = 50;
            long curlWait = -1;
            curl->multi_timeout(multi, &curlWait);
            if (curlWait >= 0 && curlWait < wait)
                wait = curlWait;
            // With nothing to time the worker may sleep longer; multi_wakeup cuts the wait short
            // when work arrives.
            if (active.empty())
                wait = 1000;
            curl->multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
        }
        // Only the curl handles are freed here. The tasks stay in live, and shutdown() completes
        // them after the join.
        std::vector<std::shared_ptr<TaskImpl>> remaining;
        for (auto& [easy, task] : active)
            remaining.push_back(task);
        for (auto& task : remaining)
            release(task);
    }
};

void URLSessionTask::resume() {
    // A task does not keep its session alive; once the session is gone this does nothing, as
    // shutdown has already completed the task.
    if (auto session = impl_->session.lock())
        session->resume(impl_);
}

void URLSessionTask::cancel() {
    if (auto session = impl_->session.lock())
        session->cancel(impl_);
}

URLSession::URLSession(URLSessionConfiguration configuration,
                       std::optional<dispatch::DispatchQueue> delegateQueue)
    : impl_(std::make_shared<Impl>(std::move(configuration),
                                   delegateQueue ? *delegateQueue
                                                 : dispatch::DispatchQueue("net.URLSession"))) {}

URLSession::~URLSession() {
    // Called here and not left to ~Impl, since work queued by startWorker may hold the Impl a
    // little longer. It blocks until the worker has ended.
    impl_->shutdown();
}

URLSession& URLSession::shared() {
    // Never destroyed: completions may still be in flight when the process ends.
    static auto* session = new URLSession();
    return *session;
}

const URLSessionConfiguration& URLSession::configuration() const {
    return impl_->config;
}
const dispatch::DispatchQueue& URLSession::delegateQueue() const {
    return impl_->queue;
}

URLSessionTaskPtr URLSession::dataTask(URLRequest request, DataCompletion completion) {
    // The task is registered but suspended; no request is sent before resume().
    auto task = impl_->makeTask(std::move(request));
    task->dataCompletion = std::move(completion);
    return std::make_shared<URLSessionTask>(task);
}

URLSessionTaskPtr URLSession::uploadTask(URLRequest request, core::Data body, DataCompletion completion) {
    auto task = impl_->makeTask(std::move(request));
    task->bodyBytes = std::move(body);
    task->dataCompletion = std::move(completion);
    return std::make_shared<URLSessionTask>(task);
}

URLSessionTaskPtr URLSession::uploadTask(URLRequest request, std::filesystem::path fromFile,
                                         DataCompletion completion) {
    auto task = impl_->makeTask(std::move(request));
    // Only the path is kept. The worker opens the file when the transfer starts, so it must still
    // exist then; otherwise the task fails with cannotOpenFile.
    task->bodyFile = std::move(fromFile);
    task->dataCompletion = std::move(completion);
    return std::make_shared<URLSessionTask>(task);
}

URLSessionTaskPtr URLSession::downloadTask(URLRequest request, DownloadCompletion completion) {
    auto task = impl_->makeTask(std::move(request));
    // Sends the body to a temporary file and selects the download size limit and the download
    // completion.
    task->kind = URLSessionTask::Impl::Kind::download;
    task->downloadCompletion = std::move(completion);
    return std::make_shared<URLSessionTask>(task);
}

void URLSession::getAllTasks(std::function<void(std::vector<URLSessionTaskPtr>)> completion) {
    std::vector<URLSessionTaskPtr> tasks;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& [id, task] : impl_->live)
            tasks.push_back(std::make_shared<URLSessionTask>(task));
    }
    impl_->queue.async([completion = std::move(completion), tasks = std::move(tasks)]() mutable {
        completion(std::move(tasks));
    });
}

void URLSession::cancelAllTasks() {
    // cancel locks the same mutex, so the tasks are copied out first. Suspended tasks are in live
    // too and are cancelled with the rest.
    std::vector<std::shared_ptr<URLSessionTask::Impl>> tasks;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& [id, task] : impl_->live)
            tasks.push_back(task);
    }
    for (auto& task : tasks)
        impl_->cancel(task);
}

void URLSession::invalidateAndCancel() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set before cancelling, so a task resumed from now on is refused instead of slipping in
        // behind the cancellations.
        impl_->invalidated = true;
    }
    cancelAllTasks();
}

} // namespace net
