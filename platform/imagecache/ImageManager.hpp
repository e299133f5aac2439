#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/URL.hpp"
#include "imagecache/ImageCache.hpp"
#include "imagecache/ImageDownloader.hpp"

namespace imagecache {

// The image cache and downloader used together.
class ImageManager {
public:
    ImageManager(std::shared_ptr<ImageCache> cache, std::shared_ptr<ImageDownloader> downloader);

    // The process's manager: the cache under the default directory and a
    // downloader delivering on the main queue.
    static ImageManager& shared();
    // Replaces the shared manager (tests); nullptr goes back to the default.
    static void setShared(std::shared_ptr<ImageManager> manager);

    ImageCache& imageCache() const { return *cache_; }
    // The same, for work that may outlive this manager's time as the shared one.
    const std::shared_ptr<ImageCache>& imageCacheHandle() const { return cache_; }
    ImageDownloader& imageDownloader() const { return *downloader_; }

    // The URL's absolute string; nothing without a URL.
    std::optional<std::string> cacheKey(const std::optional<core::URL>& url) const;
    // The key of the picture decoded as `options` say: a thumbnail is kept apart
    // from the full picture of the same URL.
    std::optional<std::string> cacheKey(const std::optional<core::URL>& url, const DownloadOptions& options) const;

private:
    std::shared_ptr<ImageCache> cache_;
    std::shared_ptr<ImageDownloader> downloader_;
};

// What one target (an image view, a cell) is loading. Beginning a load
// cancels the download of the one before, and a result that arrives for a
// load that is no longer current must be dropped, so a reused view never
// shows a late picture. Main thread only; going away cancels the download.
class LoadSlot {
public:
    LoadSlot() = default;
    ~LoadSlot() { cancel(); }
    LoadSlot(const LoadSlot&) = delete;
    LoadSlot& operator=(const LoadSlot&) = delete;

    // Makes `key` the current load and returns its id.
    std::uint64_t begin(std::optional<std::string> key);
    // The download of the current load; ignored when `id` is not current.
    void attach(std::uint64_t id, DownloadTokenPtr token);
    bool isCurrent(std::uint64_t id) const { return id == current_; }
    const std::optional<std::string>& currentKey() const { return key_; }
    // Cancels the download; nothing is current afterwards.
    void cancel();

private:
    std::uint64_t next_ = 0;
    std::uint64_t current_ = 0;
    std::optional<std::string> key_;
    DownloadTokenPtr token_;
};

} // namespace imagecache
