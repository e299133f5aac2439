/*
 * Serves the pictures, raw bytes and video files of library assets, each request under its own ID.
 * A request enters its ID in Impl's live set, loads on the global queue and answers on the main
 * queue; synchronous image and data requests do all of it on the calling thread. Delivery and
 * cancellation both go through finish, which erases the ID, so a handler runs at most once and not
 * after a cancel that came first. Queued blocks hold a bare pointer to Impl, so a manager must
 * outlive its requests.
 */
#include "photos/ImageManager.hpp"

#include "dispatch/DispatchQueue.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "photos/PhotoLibrary.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <set>

namespace photos {

namespace fs = std::filesystem;

// aspectFit takes the smaller ratio so that the whole picture fits, the other mode the larger so
// that it covers the target. The factor is capped at 1, so nothing is enlarged. For 4000x3000 and
// a 400x400 target the ratios are 0.1 and 0.133, giving 400x300 or 533x400.
gfx::Size fittedPixelSize(int w, int h, gfx::Size target, ContentMode mode) {
    if (w <= 0 || h <= 0)
        return {0, 0};
    // A target without a positive area asks for the full size.
    if (target.width <= 0 || target.height <= 0)
        return {static_cast<double>(w), static_cast<double>(h)};
    double fx = target.width / w, fy = target.height / h;
    double f = std::min(1.0, mode == ContentMode::aspectFit ? std::min(fx, fy) : std::max(fx, fy));
    // At least one pixel a side: 10000x10 fitted into 100x100 would otherwise round to a height of
    // 0.
    return {std::max(1.0, std::round(w * f)), std::max(1.0, std::round(h * f))};
}

namespace {

// Empty only when the file cannot be opened; an empty file gives an empty vector.
std::optional<std::vector<std::uint8_t>> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool isVideo(const Asset& asset) {
    return asset.mediaType == MediaType::video;
}

// The picture of an asset at the request's size; runs on any thread.
std::expected<gfx::Image, PhotosError> loadImage(const Asset& asset, gfx::Size target, ContentMode mode,
                                                 const ImageRequestOptions& options) {
    auto file = PhotoLibrary::shared().fileOf(asset.localIdentifier);
    if (!file)
        return std::unexpected(file.error());
    gfx::Image upright;
    if (isVideo(asset)) {
        auto reader = media::VideoReader::open(*file);
        if (!reader)
            return std::unexpected(PhotosError{PhotosError::Code::unsupportedFile, reader.error().message});
        // Fails both on a read error and when the reader succeeds but has no frame to give. The
        // first frame stands for the video.
        auto frame = (*reader)->nextFrame();
        if (!frame || !*frame)
            return std::unexpected(
                PhotosError{PhotosError::Code::unsupportedFile, "the video has no picture"});
        upright = media::displayImage(**frame, (*reader)->info().rotation);
    } else {
        auto bytes = readBytes(*file);
        if (!bytes)
            return std::unexpected(
                PhotosError{PhotosError::Code::unsupportedFile, "cannot read " + file->string()});
        gfx::DecodeOptions decode;
        bool reduced = options.resizeMode != ImageRequestResizeMode::none &&
                       options.deliveryMode != ImageRequestDeliveryMode::highQualityFormat;
        if (target.width > 0 && target.height > 0 && options.resizeMode != ImageRequestResizeMode::none) {
            gfx::Size want = fittedPixelSize(asset.pixelWidth, asset.pixelHeight, target, mode);
            // Exact results are resampled from at least twice the size unless speed was asked for.
            double margin = reduced ? 1.0 : 2.0;
            // A 4000x3000 asset fitted to 400x400 wants 400x300, so an exact result decodes to at
            // least 800x600 and a reduced one to at least 400x300.
            decode.minimumPixelSize = gfx::Size{want.width * margin, want.height * margin};
        }
        auto image = gfx::decodeImage(*bytes, decode);
        if (!image)
            return std::unexpected(PhotosError{PhotosError::Code::unsupportedFile,
                                               file->filename().string() + ": " + image.error().message});
        upright = gfx::upright(*image).withScale(1);
    }
    if (options.resizeMode == ImageRequestResizeMode::none || target.width <= 0 || target.height <= 0)
        return upright;
    // Worked out again from the picture actually decoded, whose size may differ from the asset's
    // recorded one.
    gfx::Size want = fittedPixelSize(upright.pixelWidth(), upright.pixelHeight(), target, mode);
    int w = static_cast<int>(want.width), h = static_cast<int>(want.height);
    if (w == upright.pixelWidth() && h == upright.pixelHeight())
        return upright;
    // Fast resizing may hand back a larger picture, but not a far larger one.
    if (options.resizeMode == ImageRequestResizeMode::fast && upright.pixelWidth() <= 2 * w &&
        upright.pixelHeight() <= 2 * h)
        return upright;
    // Reached by exact requests, and by fast ones more than twice too large: for 400x300 a fast
    // request keeps 800x600 but resamples 1000x750.
    return gfx::resampled(upright, w, h);
}

// The type comes from the bytes, not the file name; formats that are unknown or not listed are
// reported as JPEG.
std::string utiFor(const std::vector<std::uint8_t>& bytes, const Asset& asset) {
    if (isVideo(asset))
        return "public.mpeg-4";
    switch (gfx::detectFormat(bytes).value_or(gfx::ImageFormat::jpeg)) {
    case gfx::ImageFormat::png:
        return "public.png";
    case gfx::ImageFormat::webp:
        return "org.webmproject.webp";
    default:
        return "public.jpeg";
    }
}

} // namespace

struct ImageManager::Impl {
    std::mutex mutex;
    // Requests begun and neither delivered nor cancelled yet.
    std::set<ImageRequestID> live;
    // Atomic, so IDs are drawn without the mutex. Counting starts at 1.
    std::atomic<ImageRequestID> next{1};

    ImageRequestID begin() {
        ImageRequestID id = next++;
        std::lock_guard lock(mutex);
        live.insert(id);
        return id;
    }
    // True when the request is still wanted; it is then done.
    bool finish(ImageRequestID id) {
        // Only one caller can erase an ID, which settles a race between a cancel and a delivery.
        std::lock_guard lock(mutex);
        return live.erase(id) > 0;
    }
    // Only a look that spares needless loading; finish still decides whether the handler runs.
    bool wanted(ImageRequestID id) {
        std::lock_guard lock(mutex);
        return live.count(id) > 0;
    }
};

ImageManager::ImageManager() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, as unique_ptr needs for its deletion.
ImageManager::~ImageManager() = default;

ImageManager& ImageManager::defaultManager() {
    static ImageManager manager;
    return manager;
}

ImageRequestID ImageManager::requestImage(const Asset& asset, gfx::Size targetSize, ContentMode contentMode,
                                          const ImageRequestOptions& options, ImageHandler handler) {
    ImageRequestID id = impl_->begin();
    // Turns the result into the handler's arguments: a picture, or no picture and the error in
    // info.
    auto answer = [id](std::expected<gfx::Image, PhotosError> result) {
        ImageRequestInfo info;
        info.requestID = id;
        std::optional<gfx::Image> image;
        if (result)
            image = std::move(*result);
        else
            info.error = result.error();
        return std::make_pair(std::move(image), info);
    };
    // The handler runs before the ID is returned, so the caller cannot use that ID to cancel.
    if (options.isSynchronous) {
        auto [image, info] = answer(loadImage(asset, targetSize, contentMode, options));
        if (impl_->finish(id) && handler)
            handler(image, info);
        return id;
    }
    Impl* impl = impl_.get();
    // Copies asset, options and handler into the block, as the references may be gone by the time
    // it runs.
    dispatch::DispatchQueue::global().async([=] {
        if (!impl->wanted(id))
            return;
        auto result = answer(loadImage(asset, targetSize, contentMode, options));
        // finish is called on the main queue right before the handler, so a cancel still counts
        // while the result waits there.
        dispatch::DispatchQueue::main().async([=] {
            if (impl->finish(id) && handler)
                handler(result.first, result.second);
        });
    });
    return id;
}

// Gives the file's bytes as stored; of the options only isSynchronous is used. A video is read
// into memory whole.
ImageRequestID ImageManager::requestImageData(const Asset& asset, const ImageRequestOptions& options,
                                              DataHandler handler) {
    ImageRequestID id = impl_->begin();
    auto load = [id, asset]() {
        ImageRequestInfo info;
        info.requestID = id;
        std::optional<std::vector<std::uint8_t>> data;
        std::string uti;
        // Stays up for videos and for pictures whose information cannot be read.
        gfx::Orientation orientation = gfx::Orientation::up;
        auto file = PhotoLibrary::shared().fileOf(asset.localIdentifier);
        if (!file) {
            info.error = file.error();
        } else if (auto bytes = readBytes(*file)) {
            uti = utiFor(*bytes, asset);
            if (!isVideo(asset))
                if (auto facts = gfx::readImageInfo(*bytes))
                    orientation = facts->orientation;
            // Moved last, since the type and orientation above are read from these bytes.
            data = std::move(*bytes);
        } else {
            info.error = PhotosError{PhotosError::Code::unsupportedFile, "cannot read " + file->string()};
        }
        return std::make_tuple(std::move(data), uti, orientation, info);
    };
    if (options.isSynchronous) {
        auto [data, uti, orientation, info] = load();
        if (impl_->finish(id) && handler)
            handler(std::move(data), uti, orientation, info);
        return id;
    }
    Impl* impl = impl_.get();
    dispatch::DispatchQueue::global().async([=] {
        if (!impl->wanted(id))
            return;
        // Shared so that copying the block for the main queue copies a pointer and not the file's
        // bytes.
        auto result = std::make_shared<decltype(load())>(load());
        dispatch::DispatchQueue::main().async([=] {
            if (impl->finish(id) && handler)
                handler(std::get<0>(*result), std::get<1>(*result), std::get<2>(*result),
                        std::get<3>(*result));
        });
    });
    return id;
}

// Has no synchronous form. It hands over the file's path and facts, not its contents.
ImageRequestID ImageManager::requestVideo(const Asset& asset, VideoHandler handler) {
    ImageRequestID id = impl_->begin();
    Impl* impl = impl_.get();
    dispatch::DispatchQueue::global().async([=] {
        if (!impl->wanted(id))
            return;
        ImageRequestInfo info;
        info.requestID = id;
        std::optional<VideoResource> resource;
        auto file = PhotoLibrary::shared().fileOf(asset.localIdentifier);
        if (!file) {
            info.error = file.error();
        } else if (!isVideo(asset)) {
            info.error = PhotosError{PhotosError::Code::invalidArgument, "the asset is not a video"};
        } else if (auto facts = media::readVideoInfo(*file)) {
            resource = VideoResource{*file, *facts};
        } else {
            info.error = PhotosError{PhotosError::Code::unsupportedFile, facts.error().message};
        }
        dispatch::DispatchQueue::main().async([=] {
            if (impl->finish(id) && handler)
                handler(resource, info);
        });
    });
    return id;
}

// A load already running is not interrupted; its result is dropped at finish. An ID that is
// unknown or already done is ignored.
void ImageManager::cancelImageRequest(ImageRequestID requestID) {
    impl_->finish(requestID);
}

} // namespace photos
