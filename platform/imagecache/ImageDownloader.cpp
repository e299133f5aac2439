#include "imagecache/ImageDownloader.hpp"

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

struct Outcome {
    std::optional<gfx::Image> image;
    std::optional<core::Data> data;
    std::optional<ImageError> error;
};

Outcome decode(std::expected<net::DataResponse, net::URLError> result) {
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
    auto image = gfx::decodeImage(result->data);
    if (!image)
        return {std::nullopt, std::nullopt,
                ImageError{ImageError::Code::badImageData,
                           "The image data cannot be decoded: " + image.error().message,
                           status,
                           {}}};
    return {std::move(*image), std::move(result->data), std::nullopt};
}

} // namespace

struct DownloadToken::Shared : std::enable_shared_from_this<DownloadToken::Shared> {
    explicit Shared(dispatch::DispatchQueue queue) : callbackQueue(std::move(queue)) {}

    dispatch::DispatchQueue callbackQueue;
    std::unique_ptr<net::URLSession> session;

    mutable std::mutex mutex;
    net::HTTPHeaders headers;
    double timeout = 15;
    std::uint64_t nextId = 1;
    struct Operation {
        net::URLSessionTaskPtr task;
        std::vector<Waiter> waiters;
    };
    std::unordered_map<std::string, Operation> operations;

    // Runs the completions of the callers still interested, on the callback queue.
    void deliver(std::vector<Waiter> waiters, Outcome outcome) {
        callbackQueue.async([waiters = std::move(waiters), outcome = std::move(outcome)] {
            for (const auto& w : waiters)
                if (!w.token->isCancelled())
                    w.completion(outcome.image, outcome.data, outcome.error, true);
        });
    }

    void finished(const std::string& key, std::uint64_t taskId,
                  std::expected<net::DataResponse, net::URLError> result) {
        std::vector<Waiter> waiters;
        {
            std::lock_guard lock(mutex);
            auto it = operations.find(key);
            if (it == operations.end() || it->second.task->taskIdentifier() != taskId)
                return;
            waiters = std::move(it->second.waiters);
            operations.erase(it);
        }
        if (waiters.empty())
            return;
        // Decoding is the expensive part: off the session's queue and the main thread.
        dispatch::DispatchQueue::global().async(
            [self = shared_from_this(), waiters = std::move(waiters), result = std::move(result)]() mutable {
                self->deliver(std::move(waiters), decode(std::move(result)));
            });
    }

    void drop(const std::string& key, std::uint64_t id) {
        net::URLSessionTaskPtr task;
        {
            std::lock_guard lock(mutex);
            auto it = operations.find(key);
            if (it == operations.end())
                return;
            auto& ws = it->second.waiters;
            std::erase_if(ws, [&](const Waiter& w) { return w.token->id() == id; });
            if (!ws.empty())
                return;
            task = it->second.task;
            operations.erase(it);
        }
        task->cancel();
    }
};

void DownloadToken::cancel() {
    if (cancelled_.exchange(true))
        return;
    if (!url_)
        return;
    if (auto owner = owner_.lock())
        owner->drop(url_->absoluteString(), id_);
}

ImageDownloader::ImageDownloader(dispatch::DispatchQueue callbackQueue)
    : shared_(std::make_shared<DownloadToken::Shared>(std::move(callbackQueue))) {
    auto configuration = net::URLSessionConfiguration::defaultConfiguration();
    // Images are kept by the image cache; the session stores no responses.
    configuration.urlCache = nullptr;
    configuration.requestCachePolicy = net::CachePolicy::reloadIgnoringLocalCacheData;
    configuration.maximumResponseBytes = gfx::kMaxImageFileBytes;
    shared_->session =
        std::make_unique<net::URLSession>(configuration, dispatch::DispatchQueue("imagecache.downloader"));
    shared_->headers.set("Accept", defaultAccept);
}

ImageDownloader::~ImageDownloader() {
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
    std::uint64_t id;
    {
        std::lock_guard lock(shared_->mutex);
        id = shared_->nextId++;
    }
    auto token = std::make_shared<DownloadToken>(url, shared_, id);
    if (!completion)
        completion = [](auto&&...) {};
    const auto scheme = url ? url->scheme() : std::nullopt;
    if (!scheme || (*scheme != "http" && *scheme != "https")) {
        shared_->deliver({Waiter{token, std::move(completion)}},
                         {std::nullopt, std::nullopt,
                          ImageError{ImageError::Code::invalidURL, "The URL is invalid", 0, {}}});
        return token;
    }
    const std::string key = url->absoluteString();
    net::URLSessionTaskPtr start;
    {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->operations.find(key);
        if (it != shared_->operations.end()) {
            it->second.waiters.push_back({token, std::move(completion)});
            return token;
        }
        net::URLRequest request(url, net::CachePolicy::reloadIgnoringLocalCacheData, shared_->timeout);
        for (const auto& [name, value] : shared_->headers.items())
            request.headers.set(name, value);
        auto taskId = std::make_shared<std::uint64_t>(0);
        auto task = shared_->session->dataTask(std::move(request),
                                               [weak = std::weak_ptr(shared_), key, taskId](auto result) {
                                                   if (auto self = weak.lock())
                                                       self->finished(key, *taskId, std::move(result));
                                               });
        *taskId = task->taskIdentifier();
        shared_->operations.emplace(
            key, DownloadToken::Shared::Operation{task, {Waiter{token, std::move(completion)}}});
        start = task;
    }
    start->resume();
    return token;
}

void ImageDownloader::cancel(const DownloadTokenPtr& token) {
    if (token)
        token->cancel();
}

void ImageDownloader::cancelAllDownloads() {
    std::unordered_map<std::string, DownloadToken::Shared::Operation> operations;
    {
        std::lock_guard lock(shared_->mutex);
        operations.swap(shared_->operations);
    }
    for (auto& [key, op] : operations) {
        for (auto& w : op.waiters)
            w.token->cancel();
        op.task->cancel();
    }
}

std::size_t ImageDownloader::currentDownloadCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->operations.size();
}

} // namespace imagecache
