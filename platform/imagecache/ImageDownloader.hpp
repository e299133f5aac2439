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
    DownloadToken(std::optional<core::URL> url, std::weak_ptr<Shared> owner, std::uint64_t id)
        : url_(std::move(url)), owner_(std::move(owner)), id_(id) {}
    std::uint64_t id() const { return id_; }

private:
    std::optional<core::URL> url_;
    std::weak_ptr<Shared> owner_;
    std::uint64_t id_;
    std::atomic<bool> cancelled_{false};
};

using DownloadTokenPtr = std::shared_ptr<DownloadToken>;

// Downloads images over HTTP(S), one transfer per URL however many callers
// ask for it, decodes them (JPEG, PNG, WebP) off the main thread and delivers
// the results on the callback queue (the main queue unless told otherwise).
class ImageDownloader {
public:
    static constexpr const char* defaultAccept = "image/webp,image/*,*/*;q=0.8";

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

    DownloadTokenPtr downloadImage(std::optional<core::URL> url, DownloadCompletion completion);
    void cancel(const DownloadTokenPtr& token);
    void cancelAllDownloads();
    // Transfers still running.
    std::size_t currentDownloadCount() const;

private:
    std::shared_ptr<DownloadToken::Shared> shared_;
};

} // namespace imagecache
