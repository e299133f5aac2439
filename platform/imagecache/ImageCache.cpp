/*
 * Keeps decoded images in a map ordered by a recency list, and their encoded bytes in files
 * handled mostly on an io queue. A lookup tries memory first; a disk hit is decoded and put into
 * memory, so that a later lookup of the key can skip the disk. Calls that take a completion report
 * on the main queue, straight away when no disk work is needed and otherwise from the end of their
 * io block. Those blocks share ownership of the Impl, so they can finish after the ImageCache is
 * gone. The synchronous disk calls read on the calling thread and do not wait for writes still
 * queued.
 */
#include "imagecache/ImageCache.hpp"

#include <fstream>
#include <list>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/AtomicFile.hpp"
#include "core/FileLocations.hpp"
#include "crypto/Crypto.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "imagecache/ImageManager.hpp"

namespace imagecache {

namespace fs = std::filesystem;

namespace {

// Cost is the size of the bitmap in bytes; an empty image counts as 0 without its bitmap being
// asked for.
std::size_t costOf(const gfx::Image& image) {
    return image.empty() ? 0 : image.bitmap().byteCount();
}

bool includesMemory(ImageCacheType t) {
    return t == ImageCacheType::memory || t == ImageCacheType::all;
}

bool includesDisk(ImageCacheType t) {
    return t == ImageCacheType::disk || t == ImageCacheType::all;
}

// An empty completion is dropped here, so callers can pass theirs on unchecked.
void onMain(std::function<void()> completion) {
    if (completion)
        dispatch::DispatchQueue::main().async(std::move(completion));
}

std::optional<core::Data> readFile(const fs::path& path) {
    // A folder opens like a file but its read throws from the stream buffer.
    std::error_code error;
    // With an error code the check does not throw: a missing file simply gives false and ends as a
    // miss.
    if (!fs::is_regular_file(path, error))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    try {
        // The extra parentheses keep this line from being parsed as a function declaration.
        core::Data data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            return std::nullopt;
        return data;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

bool writeFile(const fs::path& path, const core::Data& data) {
    std::error_code ec;
    // The error is not looked at: if the folder could not be made, the write below fails and the
    // result says so.
    fs::create_directories(path.parent_path(), ec);
    return core::writeFileAtomically(path, data).has_value();
}

// 64 hexadecimal digits (a SHA-256), or the temporary file of one being written
// or left by a writer that was killed (".<name>.tmp-<suffix>").
bool isCacheFileName(std::string name) {
    // In ".<64 digits>.tmp-x" the marker is found at index 65, so substr(1, 64) leaves just the
    // digits for the test below.
    if (name.starts_with('.') && name.find(".tmp-") != std::string::npos)
        name = name.substr(1, name.find(".tmp-") - 1);
    return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::optional<core::Data> encoded(const gfx::Image& image) {
    // JPEG has no alpha channel, so an image with transparency has to go to PNG to keep it.
    auto data = image.hasAlpha() ? gfx::encodePNG(image) : gfx::encodeJPEG(image, 0.9);
    if (!data)
        return std::nullopt;
    return std::move(*data);
}

} // namespace

struct ImageCache::Impl {
    // Set by the constructor and not changed afterwards, which is why it is read without the
    // mutex.
    fs::path directory;
    dispatch::DispatchQueue io{"imagecache.io"};

    // Guards the list, the map, the cost and the limit. The methods ending in Locked expect the
    // caller to hold it; put and get lock it themselves and must not be called with it held.
    mutable std::mutex mutex;
    struct Entry {
        gfx::Image image;
        std::size_t cost = 0;
        // The key's own node in the list. List iterators survive splices and the removal of other
        // nodes, so this stays valid until the entry is erased.
        std::list<std::string>::iterator position;
    };
    std::list<std::string> recency; // most recently used first
    std::unordered_map<std::string, Entry> entries;
    // The sum of the entries' costs; code that adds or removes an entry has to change it under the
    // same lock.
    std::size_t cost = 0;
    std::size_t limit = 0;

    void put(const std::string& key, const gfx::Image& image) {
        std::lock_guard lock(mutex);
        // Storing a key again replaces it: the old entry goes first, so its cost is taken off and
        // the list never holds the key twice.
        eraseLocked(key);
        recency.push_front(key);
        const std::size_t c = costOf(image);
        entries.emplace(key, Entry{image, c, recency.begin()});
        cost += c;
        trimLocked();
    }

    std::optional<gfx::Image> get(const std::string& key) {
        std::lock_guard lock(mutex);
        auto it = entries.find(key);
        if (it == entries.end())
            return std::nullopt;
        // Splicing moves the node to the front without copying it, so the stored position still
        // points to it.
        recency.splice(recency.begin(), recency, it->second.position);
        return it->second.image;
    }

    void eraseLocked(const std::string& key) {
        auto it = entries.find(key);
        if (it == entries.end())
            return;
        // The key may be a reference into the list itself, as when trimLocked passes
        // recency.back(). It dangles once the node is erased, so the map entry is removed by
        // iterator and not by key.
        cost -= it->second.cost;
        recency.erase(it->second.position);
        entries.erase(it);
    }

    // The entry used last stays even when it alone passes the limit.
    void trimLocked() {
        // With a limit of 100 and entries of 60 and then 50, the total of 110 drops the 60 and
        // leaves 50. A single entry of 150 stays.
        while (cost > limit && entries.size() > 1)
            eraseLocked(recency.back());
    }

    // isCacheFileName has to accept the names made here, or clearDisk would leave the files
    // behind.
    fs::path pathFor(const std::string& key) const {
        return directory / core::hexString(crypto::sha256(key));
    }

    std::optional<gfx::Image> readDisk(const std::string& key, const gfx::DecodeOptions& options = {}) {
        auto data = readFile(pathFor(key));
        // An empty file is a miss, and so is one that does not decode; neither is deleted here.
        if (!data || data->empty())
            return std::nullopt;
        auto image = gfx::decodeImage(*data, options);
        if (!image)
            return std::nullopt;
        return std::move(*image);
    }
};

ImageCache::ImageCache(fs::path directory, std::size_t memoryCostLimit) : impl_(std::make_shared<Impl>()) {
    // Nothing is created on disk yet; writeFile makes the folder when the first file is stored.
    impl_->directory = std::move(directory);
    impl_->limit = memoryCostLimit;
}

ImageCache::~ImageCache() = default;

ImageCache& ImageCache::shared() {
    return ImageManager::shared().imageCache();
}

fs::path ImageCache::defaultDirectory() {
    return core::cachesDirectory() / "ImageCache";
}

const fs::path& ImageCache::diskDirectory() const {
    return impl_->directory;
}

void ImageCache::store(const gfx::Image& image, std::optional<core::Data> data, const std::string& key,
                       ImageCacheType type, std::function<void()> completion) {
    // The memory copy is in place before store returns, even while the disk write is still queued.
    if (includesMemory(type) && !image.empty())
        impl_->put(key, image);
    if (!includesDisk(type)) {
        onMain(std::move(completion));
        return;
    }
    impl_->io.async(
        [impl = impl_, image, data = std::move(data), key, completion = std::move(completion)]() mutable {
            // Bytes that were passed in are written as they are, without a second lossy encoding.
            // With neither bytes nor pixels nothing is written, and an earlier file for the key
            // stays.
            if (!data || data->empty())
                data = image.empty() ? std::nullopt : encoded(image);
            if (data)
                writeFile(impl->pathFor(key), *data);
            // Runs whether or not a file was written; the completion carries no result.
            onMain(std::move(completion));
        });
}

std::optional<gfx::Image> ImageCache::imageFromMemoryCache(const std::string& key) const {
    return impl_->get(key);
}

std::optional<gfx::Image> ImageCache::imageFromDiskCache(const std::string& key) {
    auto image = impl_->readDisk(key);
    if (image)
        impl_->put(key, *image);
    return image;
}

std::optional<gfx::Image> ImageCache::imageFromCache(const std::string& key) {
    if (auto image = imageFromMemoryCache(key))
        return image;
    return imageFromDiskCache(key);
}

void ImageCache::queryImage(const std::string& key,
                            std::function<void(std::optional<gfx::Image>, ImageCacheType)> completion) {
    queryImage(key, gfx::DecodeOptions{}, std::move(completion));
}

void ImageCache::queryImage(const std::string& key, const gfx::DecodeOptions& options,
                            std::function<void(std::optional<gfx::Image>, ImageCacheType)> completion) {
    if (!completion)
        return;
    // The options play no part in a memory hit: the image is handed over as it was kept.
    if (auto image = imageFromMemoryCache(key)) {
        onMain([image = std::move(*image), completion = std::move(completion)] {
            completion(image, ImageCacheType::memory);
        });
        return;
    }
    impl_->io.async([impl = impl_, key, options, completion = std::move(completion)]() mutable {
        auto image = impl->readDisk(key, options);
        if (image)
            impl->put(key, *image);
        // A file that is missing and one that cannot be decoded both arrive as no image with type
        // none.
        onMain([image = std::move(image), completion = std::move(completion)] {
            completion(image, image ? ImageCacheType::disk : ImageCacheType::none);
        });
    });
}

std::optional<core::Data> ImageCache::diskImageData(const std::string& key) const {
    return readFile(impl_->pathFor(key));
}

// Tells only that the file is there, not that it would decode.
bool ImageCache::diskImageDataExists(const std::string& key) const {
    std::error_code ec;
    return fs::is_regular_file(impl_->pathFor(key), ec);
}

fs::path ImageCache::cachePath(const std::string& key) const {
    return impl_->pathFor(key);
}

void ImageCache::removeImage(const std::string& key, ImageCacheType from, std::function<void()> completion) {
    if (includesMemory(from)) {
        std::lock_guard lock(impl_->mutex);
        impl_->eraseLocked(key);
    }
    if (!includesDisk(from)) {
        onMain(std::move(completion));
        return;
    }
    impl_->io.async([impl = impl_, key, completion = std::move(completion)]() mutable {
        std::error_code ec;
        // A file that does not exist is no error here, so removing an unknown key still completes
        // normally.
        fs::remove(impl->pathFor(key), ec);
        onMain(std::move(completion));
    });
}

void ImageCache::clearMemory() {
    std::lock_guard lock(impl_->mutex);
    // The map, the list and the cost are reset under one lock, since the positions in the map
    // point into the list.
    impl_->entries.clear();
    impl_->recency.clear();
    impl_->cost = 0;
}

void ImageCache::clearDisk(std::function<void()> completion) {
    impl_->io.async([impl = impl_, completion = std::move(completion)]() mutable {
        // Only the cache's own files: whatever else shares the directory stays.
        std::error_code ec;
        // Paths are collected first and removed afterwards, because whether an iterator notices
        // changes made to its directory meanwhile is unspecified. A missing directory sets the
        // error code and leaves the list empty.
        std::vector<fs::path> files;
        for (auto it = fs::directory_iterator(impl->directory, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            if (isCacheFileName(it->path().filename().string()))
                files.push_back(it->path());
        for (const auto& f : files)
            fs::remove(f, ec);
        onMain(std::move(completion));
    });
}

std::size_t ImageCache::memoryCost() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->cost;
}

std::size_t ImageCache::memoryCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->entries.size();
}

void ImageCache::setMemoryCostLimit(std::size_t limit) {
    std::lock_guard lock(impl_->mutex);
    impl_->limit = limit;
    // A lower limit takes effect at once instead of at the next put.
    impl_->trimLocked();
}

} // namespace imagecache
