#pragma once

#include "core/Data.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "net/URLCache.hpp"
#include "net/URLError.hpp"
#include "net/URLRequest.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace net {

struct URLSessionConfiguration {
    // Seconds a transfer may stay idle; a request's own shorter timeout wins.
    double timeoutIntervalForRequest = 60;
    // Seconds a whole transfer may take, redirects included, before it moves
    // any body: a JSON call's deadline. Every byte sent or received adds
    // 1/minimumBytesPerSecond, so uploads and downloads get time by their size
    // while a peer that trickles is cut off. 0: no deadline.
    double timeoutIntervalForResource = 30;
    double minimumBytesPerSecond = 16 * 1024;
    // Seconds at most for a data or upload task's whole transfer, however
    // steadily its reply comes (an upload's body still earns its time, as
    // above): a JSON answer or a picture a minute late is not waited for.
    // Download tasks, and data tasks whose request allows a reply past
    // maximumResponseBytes (a video fetched whole), have only the deadline
    // above, so a large file on a slow line can finish. 0: no limit.
    double timeoutIntervalForDataTask = 60;
    // The longest decoded reply a data task (a JSON answer by default) and a
    // download task take, unless the request sets its own.
    std::uint64_t maximumResponseBytes = 4u << 20;
    std::uint64_t maximumDownloadBytes = 512u << 20;
    // Sent with every request that does not set the same field itself.
    HTTPHeaders httpAdditionalHeaders;
    CachePolicy requestCachePolicy = CachePolicy::useProtocolCachePolicy;
    // Nothing: no response is stored or served.
    std::shared_ptr<URLCache> urlCache;
    // PEM file of certificates trusted besides the system store (a local
    // test server's self-signed one). Peer and host are always verified.
    std::optional<std::filesystem::path> additionalTrustedCertificates;

    // The shared store; shares connections only within its session.
    static URLSessionConfiguration defaultConfiguration();
    // A private store of its own.
    static URLSessionConfiguration ephemeral();
};

// Certificates trusted by every session and WebSocket of the process besides
// the system store and the configuration's own file. For tests against a
// local server with a generated certificate.
void addProcessTrustedCertificates(const std::string& pem);
void removeProcessTrustedCertificates();

struct DataResponse {
    core::Data data;
    HTTPURLResponse response;
};

struct DownloadResponse {
    // A file in the temporary directory that now belongs to the caller.
    std::filesystem::path location;
    HTTPURLResponse response;
};

using DataCompletion = std::function<void(std::expected<DataResponse, URLError>)>;
using DownloadCompletion = std::function<void(std::expected<DownloadResponse, URLError>)>;

class URLSession;

// One transfer. Created suspended; resume() starts it. The completion runs
// once on the session's delegate queue, with a cancelled error after cancel().
class URLSessionTask {
public:
    enum class State { running, suspended, canceling, completed };

    std::uint64_t taskIdentifier() const;
    const URLRequest& originalRequest() const;
    State state() const;
    void resume();
    // Safe from any thread; does nothing once completed.
    void cancel();

    struct Impl;
    explicit URLSessionTask(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

private:
    std::shared_ptr<Impl> impl_;
};

using URLSessionTaskPtr = std::shared_ptr<URLSessionTask>;

// Transfers over HTTP(S) run by one worker thread that keeps a pool of open
// connections for reuse.
class URLSession {
public:
    explicit URLSession(
        URLSessionConfiguration configuration = URLSessionConfiguration::defaultConfiguration(),
        std::optional<dispatch::DispatchQueue> delegateQueue = std::nullopt);
    // Cancels what is still running.
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    // The process's session: default configuration, lives for the whole run.
    static URLSession& shared();

    const URLSessionConfiguration& configuration() const;
    const dispatch::DispatchQueue& delegateQueue() const;

    URLSessionTaskPtr dataTask(URLRequest request, DataCompletion completion);
    // The body replaces the request's own.
    URLSessionTaskPtr uploadTask(URLRequest request, core::Data body, DataCompletion completion);
    URLSessionTaskPtr uploadTask(URLRequest request, std::filesystem::path fromFile,
                                 DataCompletion completion);
    URLSessionTaskPtr downloadTask(URLRequest request, DownloadCompletion completion);

    // A data task, started.
    URLSessionTaskPtr data(URLRequest request, DataCompletion completion) {
        auto task = dataTask(std::move(request), std::move(completion));
        task->resume();
        return task;
    }
    URLSessionTaskPtr download(URLRequest request, DownloadCompletion completion) {
        auto task = downloadTask(std::move(request), std::move(completion));
        task->resume();
        return task;
    }

    // The tasks not yet completed, delivered on the delegate queue.
    void getAllTasks(std::function<void(std::vector<URLSessionTaskPtr>)> completion);
    // Cancels every task not yet completed.
    void cancelAllTasks();
    // Cancels everything; later tasks fail at once with a cancelled error.
    void invalidateAndCancel();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace net
