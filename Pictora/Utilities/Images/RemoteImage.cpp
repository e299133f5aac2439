/*
 * Loads a remote image into a view by trying the memory cache, then the disk cache, then a
 * download. Each call starts a new load in the view's slot, and every later callback first checks
 * that the view still exists and still shows that load. Results for a reused or destroyed view are
 * therefore dropped, and a download dropped this way is not stored in the cache either.
 */
#include "Pictora/Utilities/Images/RemoteImage.hpp"

namespace Pictora {

namespace {

constexpr double loadedAnimationDuration = 0.2;

void showLoaded(RemoteImageTarget& view, const gfx::Image& image, const gfx::Color& background) {
    view.setContentMode(ImageContentMode::scaleAspectFill);
    view.setImage(image);
    view.setBackgroundColor(background);
}

} // namespace

void setRemoteImage(const std::shared_ptr<RemoteImageTarget>& view, const std::optional<core::URL>& url,
                    const gfx::Color& loadedBackground, const std::optional<gfx::Image>& failureImage,
                    const gfx::Color& failureBackground, imagecache::ImageCacheType cacheType) {
    if (!view)
        return;
    auto& manager = imagecache::ImageManager::shared();
    const auto key = manager.cacheKey(url);
    // Begun before any cache lookup, so even a memory hit makes the view's earlier load out of
    // date and its late callback cannot overwrite this image.
    const std::uint64_t load = view->remoteImageLoad().begin(key);
    // Weak, so a pending query or download does not keep the view alive.
    const std::weak_ptr<RemoteImageTarget> weak = view;
    // The view to update, when it is still there and still shows this load.
    auto current = [weak, load]() -> std::shared_ptr<RemoteImageTarget> {
        // The returned pointer is strong and holds the view for the rest of the caller's block.
        auto v = weak.lock();
        return v && v->remoteImageLoad().isCurrent(load) ? v : nullptr;
    };

    // The shared manager is looked up again when the work runs: it can be
    // replaced while a cache query or a download is under way.
    auto download = [url, current, load, loadedBackground, failureImage, failureBackground, cacheType] {
        // Checked again because a disk query may have run since the load began.
        auto v = current();
        if (!v)
            return;
        auto token = imagecache::ImageManager::shared().imageDownloader().downloadImage(
            url, [url, current, loadedBackground, failureImage, failureBackground,
                  cacheType](std::optional<gfx::Image> image, std::optional<core::Data> data,
                             std::optional<imagecache::ImageError> error, bool) {
                auto v = current();
                if (!v)
                    return;
                if (image && data) {
                    // The image is shown before the data is moved into the cache.
                    v->animate(loadedAnimationDuration, [&] { showLoaded(*v, *image, loadedBackground); });
                    imagecache::ImageManager::shared().imageCache().store(*image, std::move(data),
                                                                         url->absoluteString(), cacheType);
                } else if (error && failureImage) {
                    // Cleared before the mode changes, so the previous picture is not shown
                    // centred.
                    v->setImage(std::nullopt);
                    v->setContentMode(ImageContentMode::center);
                    v->setImage(failureImage);
                    v->setBackgroundColor(failureBackground);
                }
            });
        v->remoteImageLoad().attach(load, std::move(token));
    };

    // Without a key neither cache can be asked, so the download is tried directly and its error
    // can still bring up the failure image.
    if (!key) {
        download();
        return;
    }
    // A memory hit is shown within this call and without animation.
    if (auto image = manager.imageCache().imageFromMemoryCache(*key)) {
        showLoaded(*view, *image, loadedBackground);
        return;
    }
    // The disk is read and decoded off the main thread.
    manager.imageCache().queryImage(*key, [current, loadedBackground, download](
                                              std::optional<gfx::Image> image, imagecache::ImageCacheType) {
        auto v = current();
        if (!v)
            return;
        if (image)
            showLoaded(*v, *image, loadedBackground);
        else
            download();
    });
}

} // namespace Pictora
