#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Data.hpp"
#include "gfx/Codec.hpp"
#include "gfx/Image.hpp"

namespace imagecache {

// Where an image is stored, or where a query found it.
enum class ImageCacheType {
    none = 0,
    disk = 1,
    memory = 2,
    all = 3, // memory and disk
};

// Decoded images in memory (least recently used go first once the cost limit
// is passed) and their encoded data on disk, one file per key. Keys are
// usually URL strings; file names are their SHA-256, so no key reaches the
// file system as a path. Safe from any thread; completions run on the main queue.
class ImageCache {
public:
    explicit ImageCache(std::filesystem::path directory, std::size_t memoryCostLimit = 128u << 20);
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // The cache of the shared image manager.
    static ImageCache& shared();
    // The default disk location: "ImageCache" under the caches directory.
    static std::filesystem::path defaultDirectory();

    const std::filesystem::path& diskDirectory() const;

    // Stores the image in memory and/or its data on disk as `type` says.
    // Without data the image is encoded (PNG with alpha, JPEG without). Disk
    // writes happen off the calling thread; `completion` follows them.
    void store(const gfx::Image& image, std::optional<core::Data> data, const std::string& key,
               ImageCacheType type, std::function<void()> completion = {});

    std::optional<gfx::Image> imageFromMemoryCache(const std::string& key) const;
    // Reads and decodes on the calling thread; a hit is kept in memory too.
    std::optional<gfx::Image> imageFromDiskCache(const std::string& key);
    // Memory first, then disk.
    std::optional<gfx::Image> imageFromCache(const std::string& key);
    // Memory at once; disk read and decoded off the calling thread. The
    // completion (main queue) gets the image and where it was found.
    void queryImage(const std::string& key,
                    std::function<void(std::optional<gfx::Image>, ImageCacheType)> completion);
    // The same, a disk hit decoded as `options` say (at the size it is shown).
    void queryImage(const std::string& key, const gfx::DecodeOptions& options,
                    std::function<void(std::optional<gfx::Image>, ImageCacheType)> completion);

    std::optional<core::Data> diskImageData(const std::string& key) const;
    bool diskImageDataExists(const std::string& key) const;
    std::filesystem::path cachePath(const std::string& key) const;

    void removeImage(const std::string& key, ImageCacheType from = ImageCacheType::all,
                     std::function<void()> completion = {});
    void clearMemory();
    void clearDisk(std::function<void()> completion = {});

    std::size_t memoryCost() const;
    std::size_t memoryCount() const;
    void setMemoryCostLimit(std::size_t limit);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace imagecache
