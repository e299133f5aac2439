/*
 * Pairs a cache with a downloader for the whole process and tracks the load one target is waiting
 * for. The shared pair sits behind a mutex, is built on first use and can be swapped. A load
 * starts with begin, whose id is then passed to attach; a token that comes with an outdated id is
 * cancelled, not kept.
 */
#include "imagecache/ImageManager.hpp"

#include <mutex>

namespace imagecache {

namespace {
std::mutex sharedMutex;
std::shared_ptr<ImageManager>& sharedManager() {
    static std::shared_ptr<ImageManager> manager;
    return manager;
}
} // namespace

ImageManager::ImageManager(std::shared_ptr<ImageCache> cache, std::shared_ptr<ImageDownloader> downloader)
    : cache_(std::move(cache)), downloader_(std::move(downloader)) {}

ImageManager& ImageManager::shared() {
    std::lock_guard lock(sharedMutex);
    auto& m = sharedManager();
    if (!m)
        m = std::make_shared<ImageManager>(std::make_shared<ImageCache>(ImageCache::defaultDirectory()),
                                           std::make_shared<ImageDownloader>());
    return *m;
}

void ImageManager::setShared(std::shared_ptr<ImageManager> manager) {
    std::lock_guard lock(sharedMutex);
    sharedManager() = std::move(manager);
}

std::optional<std::string> ImageManager::cacheKey(const std::optional<core::URL>& url) const {
    if (!url)
        return std::nullopt;
    return url->absoluteString();
}

std::optional<std::string> ImageManager::cacheKey(const std::optional<core::URL>& url,
                                                  const DownloadOptions& options) const {
    if (!url)
        return std::nullopt;
    return downloadKey(*url, options);
}

std::uint64_t LoadSlot::begin(std::optional<std::string> key) {
    cancel();
    // next_ survives cancel, so an id is not handed out twice: loads get 1, 2, 3, while 0 means no
    // load.
    current_ = ++next_;
    key_ = std::move(key);
    return current_;
}

void LoadSlot::attach(std::uint64_t id, DownloadTokenPtr token) {
    if (!token)
        return;
    if (id != current_) {
        token->cancel();
        return;
    }
    // Attaching the token already held must not cancel it.
    if (token_ && token_ != token)
        token_->cancel();
    token_ = std::move(token);
}

void LoadSlot::cancel() {
    if (token_)
        token_->cancel();
    token_.reset();
    current_ = 0;
    key_.reset();
}

} // namespace imagecache
