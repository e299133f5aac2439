#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/URL.hpp"
#include "gfx/Color.hpp"
#include "gfx/Image.hpp"
#include "imagecache/ImageCache.hpp"
#include "imagecache/ImageManager.hpp"

namespace Pictora {

enum class ImageContentMode { scaleAspectFill, center };

// What loading a remote image needs of an image view. The view keeps the
// load it shows (its current-URL token), so a reused view drops the late
// image of a URL it no longer shows.
class RemoteImageTarget {
public:
    virtual ~RemoteImageTarget() = default;
    virtual void setImage(std::optional<gfx::Image> image) = 0;
    virtual void setBackgroundColor(const gfx::Color& color) = 0;
    virtual void setContentMode(ImageContentMode mode) = 0;
    // Applies `changes` inside an animation of `duration` seconds.
    virtual void animate(double duration, const std::function<void()>& changes) = 0;

    imagecache::LoadSlot& remoteImageLoad() { return remoteImageLoad_; }

private:
    imagecache::LoadSlot remoteImageLoad_;
};

// Shows the image at `url` through the shared image manager: a cached image
// at once (aspect fill over `loadedBackground`); otherwise, once downloaded,
// inside a 0.2-second animation, and then stored under the URL's string with
// `cacheType`. A failed download shows `failureImage` centred over
// `failureBackground` when there is one and leaves the view as it is
// otherwise. Main thread only; a view that has gone or been given another URL
// meanwhile gets nothing.
void setRemoteImage(const std::shared_ptr<RemoteImageTarget>& view, const std::optional<core::URL>& url,
                    const gfx::Color& loadedBackground, const std::optional<gfx::Image>& failureImage,
                    const gfx::Color& failureBackground, imagecache::ImageCacheType cacheType);

} // namespace Pictora
