#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Data.hpp"
#include "core/URL.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "gfx/Image.hpp"
#include "net/URLError.hpp"

namespace imagecache {

struct ImageError {
    enum class Code {
        invalidURL,  // no URL, or not one a session can load
        badResponse, // a status outside 200...299
        emptyData,
        badImageData, // not an image, cut short or corrupt
        network,      // the transfer failed (see urlError)
    };
    Code code = Code::network;
    std::string message;
    int statusCode = 0;
    std::optional<net::URLError> urlError;
};

// The image and its encoded bytes, or an error; `finished` is always true
// (there are no progressive partial images).
using DownloadCompletion = std::function<void(std::optional<gfx::Image> image, std::optional<core::Data> data,
                                              std::optional<ImageError> error, bool finished)>;

// One caller's interest in a download. Cancelling it drops that caller's
// completion (it will not be called); the transfer itself stops once no
// caller is left.
class DownloadToken {
public:
    std::optional<core::URL> url() const { return url_; }
    bool isCancelled() const { return cancelled_.load(); }
    // Main thread, or before the completion could run.
    void cancel();

    struct Shared;
    DownloadToken(std::optional<core::URL> url, std::weak_ptr<Shared> owner, std::uint64_t id, std::string key = {})
        : url_(std::move(url)), key_(std::move(key)), owner_(std::move(owner)), id_(id) {}
    std::uint64_t id() const { return id_; }

private:
    std::optional<core::URL> url_;
    std::string key_; // the transfer it waits on
    std::weak_ptr<Shared> owner_;
    std::uint64_t id_;
    std::atomic<bool> cancelled_{false};
};

using DownloadTokenPtr = std::shared_ptr<DownloadToken>;

struct DownloadOptions {
    // The pixel size the picture is shown at: it is decoded no larger than needed
    // to cover that (a JPEG at a reduced scale, a PNG or WebP reduced as it is
    // read), never at full size. Nothing: full size.
    std::optional<gfx::Size> targetPixelSize;
};

// One transfer per key: the URL's string, with the target size when there is one.
std::string downloadKey(const core::URL& url, const DownloadOptions& options);

// Downloads images over HTTP(S), one transfer per URL (and target size) however
// many callers ask for it, decodes them (JPEG, PNG, WebP) off the main thread and
// delivers the results on the callback queue (the main queue unless told otherwise).
// Pictures are compressed already: no content encoding is offered, and a reply
// encoded anyway is an error. All downloads share one memory budget: a transfer
// holds the most a picture may have from its start, then its bytes and its decoded
// picture until decoding ends; a download that does not fit waits its turn.
class ImageDownloader {
public:
    static constexpr const char* defaultAccept = "image/webp,image/*,*/*;q=0.8";
    static constexpr std::uint64_t defaultMaximumImageBytes = 32u << 20;
    static constexpr std::uint64_t defaultMemoryBudget = 192u << 20;

    explicit ImageDownloader(dispatch::DispatchQueue callbackQueue = dispatch::DispatchQueue::main());
    ~ImageDownloader();
    ImageDownloader(const ImageDownloader&) = delete;
    ImageDownloader& operator=(const ImageDownloader&) = delete;

    // The downloader of the shared image manager.
    static ImageDownloader& shared();

    // Header fields sent with every download ("Accept" is set from the start).
    void setValue(std::optional<std::string> value, const std::string& field);
    std::optional<std::string> value(const std::string& field) const;
    // Seconds a transfer may stay idle.
    void setDownloadTimeout(double seconds);

    // The longest picture taken; a longer reply ends as a network error
    // (dataLengthExceedsMaximum). Applies to downloads started afterwards.
    void setMaximumImageBytes(std::uint64_t bytes);
    // The bytes every download together may hold.
    void setMemoryBudget(std::uint64_t bytes);
    // What the downloads hold now, of that budget.
    std::uint64_t heldBytes() const;

    DownloadTokenPtr downloadImage(std::optional<core::URL> url, DownloadCompletion completion);
    DownloadTokenPtr downloadImage(std::optional<core::URL> url, const DownloadOptions& options,
                                   DownloadCompletion completion);
    void cancel(const DownloadTokenPtr& token);
    void cancelAllDownloads();
    // Transfers not yet finished, those waiting their turn included.
    std::size_t currentDownloadCount() const;

private:
    std::shared_ptr<DownloadToken::Shared> shared_;
};

} // namespace imagecache
