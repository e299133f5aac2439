/*
 * Fetches pictures over HTTP, decodes them and hands each result to the callers that asked for the
 * same key. A request joins the operation already running for its key, or creates one that queues
 * until the memory budget has room. When its transfer ends, the operation leaves the map, its
 * reservation is replaced by the real size, and the decoding queue does the rest before giving the
 * bytes back. State lives in a Shared object under one mutex; tokens and session callbacks refer
 * to it weakly, decoding blocks strongly. Tasks are resumed and cancelled after the mutex is let
 * go, because finished and drop lock it too.
 */
#include "imagecache/ImageDownloader.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gfx/Codec.hpp"
#include "imagecache/ImageManager.hpp"
#include "net/URLSession.hpp"

namespace imagecache {

namespace {

struct Waiter {
    DownloadTokenPtr token;
    DownloadCompletion completion;
};

// Holds either the image with its bytes or an error, in the order the completion takes them.
struct Outcome {
    std::optional<gfx::Image> image;
    std::optional<core::Data> data;
    std::optional<ImageError> error;
};

// The checks run from the outside in, and the first failure decides the error code: a 404 whose
// body is a valid picture is still badResponse with status 404.
Outcome decode(std::expected<net::DataResponse, net::URLError> result, const gfx::DecodeOptions& options) {
    if (!result) {
        const auto& e = result.error();
        return {std::nullopt, std::nullopt, ImageError{ImageError::Code::network, e.description(), 0, e}};
    }
    const int status = result->response.statusCode;
    if (status < 200 || status > 299)
        return {
            std::nullopt, std::nullopt,
            ImageError{ImageError::Code::badResponse, "HTTP status " + std::to_string(status), status, {}}};
    if (result->data.empty())
        return {std::nullopt, std::nullopt,
                ImageError{ImageError::Code::emptyData, "The image data is empty", status, {}}};
    auto image = gfx::decodeImage(result->data, options);
    if (!image)
        return {std::nullopt, std::nullopt,
                ImageError{ImageError::Code::badImageData,
                           "The image data cannot be decoded: " + image.error().message,
                           status,
                           {}}};
    // The bytes are moved out only now, after decodeImage has read them.
    return {std::move(*image), std::move(result->data), std::nullopt};
}

// The bytes a picture's decoding will hold: its pixels at the size it is decoded
// at (a JPEG's reduced scale may cover up to twice the size asked for each way).
std::uint64_t decodedBytes(const core::Data& data, const gfx::DecodeOptions& options) {
    // A header that cannot be read counts as 0: decoding is expected to fail and hold no picture.
    auto info = gfx::readImageInfo(data);
    if (!info)
        return 0;
    // Both sides are widened before multiplying, so that large dimensions do not overflow an int.
    std::uint64_t pixels = std::uint64_t(info->width) * std::uint64_t(info->height);
    // The 4 is twice the target each way. For a picture of 4000x3000 shown at 200x150 the result
    // is min(12000000, 120000) pixels, or 480000 bytes at 4 bytes a pixel; without a target it is
    // 48000000.
    if (options.minimumPixelSize)
        pixels = std::min<std::uint64_t>(
            pixels, std::uint64_t(4 * std::ceil(options.minimumPixelSize->width) *
                                  std::ceil(options.minimumPixelSize->height)));
    return pixels * 4;
}

} // namespace

std::string downloadKey(const core::URL& url, const DownloadOptions& options) {
    std::string key = url.absoluteString();
    // Sizes are rounded, so 199.6x150 and 200x150 both end in " 200x150" and share a transfer,
    // decoded at the size the first caller gave.
    if (options.targetPixelSize)
        key += " " + std::to_string(std::lround(options.targetPixelSize->width)) + "x" +
               std::to_string(std::lround(options.targetPixelSize->height));
    return key;
}

struct DownloadToken::Shared : std::enable_shared_from_this<DownloadToken::Shared> {
    explicit Shared(dispatch::DispatchQueue queue) : callbackQueue(std::move(queue)) {}

    dispatch::DispatchQueue callbackQueue;
    // One picture decoded at a time, off the session's queue and the main thread:
    // a large one holds its memory alone, and at exit the ones waiting are
    // dropped rather than waited for.
    dispatch::DispatchQueue decoding{"imagecache.decode"};
    std::unique_ptr<net::URLSession> session;

    // Guards the fields below it, and the session pointer when it is used or taken away.
    mutable std::mutex mutex;
    net::HTTPHeaders headers;
    double timeout = 15;
    std::uint64_t nextId = 1;
    std::uint64_t maximumImageBytes = ImageDownloader::defaultMaximumImageBytes;
    std::uint64_t budget = ImageDownloader::defaultMemoryBudget;
    // The reservations of started transfers plus the real sizes of pictures being decoded. It can
    // pass the budget, since a picture may decode to more than was reserved for it.
    std::uint64_t held = 0; // of the budget
    struct Operation {
        net::URLSessionTaskPtr task;
        std::vector<Waiter> waiters;
        gfx::DecodeOptions decodeOptions;
        // Doubles as the mark of a started transfer, so a reservation must never be 0.
        std::uint64_t reserved = 0; // held from the start; 0 while it waits
    };
    std::unordered_map<std::string, Operation> operations;
    // Keys waiting for room in the budget, in order; a cancelled one is skipped.
    std::deque<std::string> waiting;

    // Runs the completions of the callers still interested, on the callback queue.
    void deliver(std::vector<Waiter> waiters, Outcome outcome) {
        // The token is checked when the block runs, not when it is queued, so a caller that
        // cancels in between is still left out.
        callbackQueue.async([waiters = std::move(waiters), outcome = std::move(outcome)] {
            for (const auto& w : waiters)
                if (!w.token->isCancelled())
                    w.completion(outcome.image, outcome.data, outcome.error, true);
        });
    }

    // Starts the waiting transfers that fit in the budget (one at least when
    // nothing is held, whatever its size). Under the mutex; the tasks to
    // resume are returned, to be resumed without it.
    std::vector<net::URLSessionTaskPtr> admit() {
        std::vector<net::URLSessionTaskPtr> ready;
        // Capped at the budget, so a budget smaller than one picture still gives a usable
        // reservation. With the defaults of 32 MiB and 192 MiB six transfers start, and the
        // seventh waits because 192 + 32 is over 192.
        const std::uint64_t need = std::min(maximumImageBytes, budget);
        while (!waiting.empty()) {
            auto it = operations.find(waiting.front());
            // A key cancelled while waiting and then asked for again is in the queue twice. The
            // first place starts the new operation; the second finds it started, or gone, and is
            // skipped.
            if (it == operations.end() || it->second.reserved > 0) {
                waiting.pop_front();
                continue;
            }
            // Stops at the first that does not fit instead of looking further, which keeps the
            // order of arrival.
            if (held > 0 && held + need > budget)
                break;
            held += need;
            it->second.reserved = need;
            ready.push_back(it->second.task);
            waiting.pop_front();
        }
        return ready;
    }

    // Takes the mutex itself, so it must be called without it. Room given back is offered to the
    // waiting transfers at once.
    void release(std::uint64_t bytes) {
        std::vector<net::URLSessionTaskPtr> ready;
        {
            std::lock_guard lock(mutex);
            // The value is unsigned, so the subtraction is capped to keep it from wrapping below
            // 0.
            held -= std::min(held, bytes);
            ready = admit();
        }
        for (auto& task : ready)
            task->resume();
    }

    void finished(const std::string& key, std::uint64_t taskId,
                  std::expected<net::DataResponse, net::URLError> result) {
        std::vector<Waiter> waiters;
        gfx::DecodeOptions options;
        std::uint64_t holding = 0;
        std::vector<net::URLSessionTaskPtr> ready;
        {
            std::lock_guard lock(mutex);
            auto it = operations.find(key);
            // A cancelled transfer can still report after a new one has started for the same key.
            // The task identifier tells them apart, so the late result does not end the new
            // operation.
            if (it == operations.end() || it->second.task->taskIdentifier() != taskId)
                return;
            waiters = std::move(it->second.waiters);
            options = it->second.decodeOptions;
            // From here the bytes that came and the picture they decode to are held,
            // not the most a transfer could take: later ones may start meanwhile.
            holding = result ? result->data.size() + decodedBytes(result->data, options) : 0;
            // For a reservation of 33554432 and a reply of 1000000 bytes that decodes to 48000000,
            // the first goes off and 49000000 comes on. A failed transfer holds 0 from here.
            held = held - std::min(held, it->second.reserved) + holding;
            // Once the operation is gone, a new request for the key starts its own transfer, even
            // while this picture is being decoded.
            operations.erase(it);
            ready = admit();
        }
        for (auto& task : ready)
            task->resume();
        if (waiters.empty())
            return release(holding);
        // The strong reference keeps the shared state alive until the bytes are released, even if
        // the downloader is destroyed meanwhile.
        decoding.async([self = shared_from_this(), waiters = std::move(waiters),
                                                 result = std::move(result), options, holding]() mutable {
            auto outcome = decode(std::move(result), options);
            // Handed on before the next transfer starts, so results come in the order they were let in.
            self->deliver(std::move(waiters), std::move(outcome));
            self->release(holding);
        });
    }

    void drop(const std::string& key, std::uint64_t id) {
        net::URLSessionTaskPtr task;
        std::uint64_t reserved = 0;
        {
            std::lock_guard lock(mutex);
            auto it = operations.find(key);
            // Nothing is found once the transfer has ended. The picture is then still decoded, and
            // deliver leaves out the cancelled caller.
            if (it == operations.end())
                return;
            auto& ws = it->second.waiters;
            std::erase_if(ws, [&](const Waiter& w) { return w.token->id() == id; });
            // Other callers still want the picture, so the transfer goes on.
            if (!ws.empty())
                return;
            task = it->second.task;
            reserved = it->second.reserved;
            // Erased before the task is cancelled, so that the report of the cancellation finds no
            // operation in finished. If the transfer had not started, its key stays in the waiting
            // queue until admit skips it.
            operations.erase(it);
        }
        task->cancel();
        if (reserved > 0)
            release(reserved);
    }
};

void DownloadToken::cancel() {
    // The exchange lets only the first call through, and sets the flag before drop runs, so
    // deliver sees it in any case.
    if (cancelled_.exchange(true))
        return;
    if (!url_)
        return;
    // The owner may be gone already; then there is no transfer left to stop.
    if (auto owner = owner_.lock())
        owner->drop(key_, id_);
}

ImageDownloader::ImageDownloader(dispatch::DispatchQueue callbackQueue)
    : shared_(std::make_shared<DownloadToken::Shared>(std::move(callbackQueue))) {
    auto configuration = net::URLSessionConfiguration::defaultConfiguration();
    // Images are kept by the image cache; the session stores no responses.
    configuration.urlCache = nullptr;
    configuration.requestCachePolicy = net::CachePolicy::reloadIgnoringLocalCacheData;
    shared_->session =
        std::make_unique<net::URLSession>(configuration, dispatch::DispatchQueue("imagecache.downloader"));
    shared_->headers.set("Accept", defaultAccept);
}

ImageDownloader::~ImageDownloader() {
    // Marks the waiting callers as cancelled, so their completions do not run after the downloader
    // is gone.
    cancelAllDownloads();
    // Decoding may still hold the shared state; the session stops here, on
    // the owner's thread, rather than on whichever thread lets go last.
    std::unique_ptr<net::URLSession> session;
    {
        std::lock_guard lock(shared_->mutex);
        session = std::move(shared_->session);
    }
}

ImageDownloader& ImageDownloader::shared() {
    return ImageManager::shared().imageDownloader();
}

// No value removes the field. Headers are copied into a request when it is made, so a change does
// not reach operations that already exist.
void ImageDownloader::setValue(std::optional<std::string> value, const std::string& field) {
    std::lock_guard lock(shared_->mutex);
    if (value)
        shared_->headers.set(field, *value);
    else
        shared_->headers.remove(field);
}

std::optional<std::string> ImageDownloader::value(const std::string& field) const {
    std::lock_guard lock(shared_->mutex);
    return shared_->headers.value(field);
}

void ImageDownloader::setDownloadTimeout(double seconds) {
    std::lock_guard lock(shared_->mutex);
    shared_->timeout = seconds;
}

DownloadTokenPtr ImageDownloader::downloadImage(std::optional<core::URL> url, DownloadCompletion completion) {
    return downloadImage(std::move(url), DownloadOptions{}, std::move(completion));
}

DownloadTokenPtr ImageDownloader::downloadImage(std::optional<core::URL> url, const DownloadOptions& options,
                                                DownloadCompletion completion) {
    std::uint64_t id;
    {
        std::lock_guard lock(shared_->mutex);
        id = shared_->nextId++;
    }
    if (!completion)
        completion = [](auto&&...) {};
    const auto scheme = url ? url->scheme() : std::nullopt;
    if (!scheme || (*scheme != "http" && *scheme != "https")) {
        auto token = std::make_shared<DownloadToken>(url, shared_, id);
        // Even this error goes through the callback queue, so the caller has its token handling in
        // one form for success and failure.
        shared_->deliver({Waiter{token, std::move(completion)}},
                         {std::nullopt, std::nullopt,
                          ImageError{ImageError::Code::invalidURL, "The URL is invalid", 0, {}}});
        return token;
    }
    const std::string key = downloadKey(*url, options);
    auto token = std::make_shared<DownloadToken>(url, shared_, id, key);
    std::vector<net::URLSessionTaskPtr> ready;
    {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->operations.find(key);
        if (it != shared_->operations.end()) {
            // The caller joins as it is: the headers, timeout and decoding size stay those of the
            // request that created the operation.
            it->second.waiters.push_back({token, std::move(completion)});
            return token;
        }
        net::URLRequest request(url, net::CachePolicy::reloadIgnoringLocalCacheData, shared_->timeout);
        for (const auto& [name, value] : shared_->headers.items())
            request.headers.set(name, value);
        // Pictures are compressed already: no encoding is offered, and none inflated.
        request.setValue("identity", "Accept-Encoding");
        request.maximumResponseBytes = shared_->maximumImageBytes;
        // The identifier is known only after the task is made, but the callback needs it. The
        // shared slot is filled below, before the task is resumed and can report.
        auto taskId = std::make_shared<std::uint64_t>(0);
        // The callback holds the state weakly, because the state owns the session that owns the
        // callback; a strong pointer could keep them all alive.
        auto task = shared_->session->dataTask(std::move(request),
                                               [weak = std::weak_ptr(shared_), key, taskId](auto result) {
                                                   if (auto self = weak.lock())
                                                       self->finished(key, *taskId, std::move(result));
                                               });
        *taskId = task->taskIdentifier();
        DownloadToken::Shared::Operation operation{task, {Waiter{token, std::move(completion)}}, {}, 0};
        operation.decodeOptions.minimumPixelSize = options.targetPixelSize;
        shared_->operations.emplace(key, std::move(operation));
        // A new operation goes through the queue even when there is room, so it cannot overtake
        // those already waiting.
        shared_->waiting.push_back(key);
        ready = shared_->admit();
    }
    for (auto& task : ready)
        task->resume();
    return token;
}

void ImageDownloader::cancel(const DownloadTokenPtr& token) {
    if (token)
        token->cancel();
}

void ImageDownloader::cancelAllDownloads() {
    std::unordered_map<std::string, DownloadToken::Shared::Operation> operations;
    std::uint64_t reserved = 0;
    {
        std::lock_guard lock(shared_->mutex);
        // Taken out of the map first: each token's cancel calls drop, which locks the mutex and
        // now finds nothing to do.
        operations.swap(shared_->operations);
        shared_->waiting.clear();
        for (auto& [key, op] : operations)
            reserved += op.reserved;
    }
    for (auto& [key, op] : operations) {
        for (auto& w : op.waiters)
            w.token->cancel();
        op.task->cancel();
    }
    // Gives back the reservations in one step. Pictures already being decoded are not part of this
    // sum and release their own bytes later.
    shared_->release(reserved);
}

void ImageDownloader::setMaximumImageBytes(std::uint64_t bytes) {
    std::lock_guard lock(shared_->mutex);
    // At least 1, because admit derives the reservation from it and 0 would mean a transfer that
    // has not started.
    shared_->maximumImageBytes = std::max<std::uint64_t>(bytes, 1);
}

void ImageDownloader::setMemoryBudget(std::uint64_t bytes) {
    std::vector<net::URLSessionTaskPtr> ready;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->budget = std::max<std::uint64_t>(bytes, 1);
        // A larger budget may let waiting transfers start now. A smaller one stops none that run;
        // new ones wait until enough has been released.
        ready = shared_->admit();
    }
    for (auto& task : ready)
        task->resume();
}

std::uint64_t ImageDownloader::heldBytes() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->held;
}

std::size_t ImageDownloader::currentDownloadCount() const {
    std::lock_guard lock(shared_->mutex);
    // Pictures being decoded are no longer counted, as finished has removed their operations.
    return shared_->operations.size();
}

} // namespace imagecache
