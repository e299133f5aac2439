#pragma once

#include "gfx/Image.hpp"
#include "media/VideoAsset.hpp"
#include "photos/Asset.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace photos {

using ImageRequestID = std::int32_t;
inline constexpr ImageRequestID invalidImageRequestID = 0;

enum class ContentMode { aspectFit = 0, aspectFill = 1 };
// opportunistic and highQualityFormat deliver one full-quality result here;
// fastFormat decodes at a reduced scale.
enum class ImageRequestDeliveryMode { opportunistic = 0, highQualityFormat = 1, fastFormat = 2 };
// none: the picture as stored; fast: at least the target, possibly larger;
// exact: scaled to fit or fill the target exactly (never enlarged).
enum class ImageRequestResizeMode { none = 0, fast = 1, exact = 2 };

struct ImageRequestOptions {
    ImageRequestDeliveryMode deliveryMode = ImageRequestDeliveryMode::opportunistic;
    ImageRequestResizeMode resizeMode = ImageRequestResizeMode::fast;
    bool isSynchronous = false;
    bool isNetworkAccessAllowed = false; // kept; every asset is local
};

struct ImageRequestInfo {
    ImageRequestID requestID = invalidImageRequestID;
    bool isDegraded = false;
    std::optional<PhotosError> error;
};

// The whole picture whatever the content mode.
inline constexpr gfx::Size imageManagerMaximumSize{-1, -1};

// The size an image of w × h pixels is delivered at for a target size and
// content mode (exact resizing; never larger than the picture).
gfx::Size fittedPixelSize(int w, int h, gfx::Size target, ContentMode mode);

struct VideoResource {
    std::filesystem::path file;
    media::VideoTrackInfo info;
};

// Loads pictures of assets. Asynchronous requests decode on a background
// queue and call their handler on the main queue; synchronous ones run and
// answer on the calling thread before returning. A cancelled request is not
// answered. Pictures come upright (orientation applied), scale 1.
class ImageManager {
public:
    static ImageManager& defaultManager();

    using ImageHandler = std::function<void(std::optional<gfx::Image>, const ImageRequestInfo&)>;
    ImageRequestID requestImage(const Asset& asset, gfx::Size targetSize, ContentMode contentMode,
                                const ImageRequestOptions& options, ImageHandler handler);
    // The file's bytes, its type ("public.jpeg", "public.png", "org.webmproject.webp",
    // "public.mpeg-4") and the picture's orientation.
    using DataHandler = std::function<void(std::optional<std::vector<std::uint8_t>>, std::string dataUTI,
                                           gfx::Orientation, const ImageRequestInfo&)>;
    ImageRequestID requestImageData(const Asset& asset, const ImageRequestOptions& options,
                                    DataHandler handler);
    // A video asset's file and track facts (always asynchronous).
    using VideoHandler = std::function<void(std::optional<VideoResource>, const ImageRequestInfo&)>;
    ImageRequestID requestVideo(const Asset& asset, VideoHandler handler);

    void cancelImageRequest(ImageRequestID requestID);

    struct Impl;
    ImageManager();
    ~ImageManager();

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace photos
