/*
 * Loads a picture in two asynchronous stages, a cache query and, on a miss, a download whose
 * result is stored under the same key. The return value only tells whether the work was started;
 * the picture or its absence arrives through the completion.
 */
#include "QuorVestiroCore/Core/WebImage.hpp"

#include "core/URL.hpp"
#include "imagecache/ImageManager.hpp"

namespace QuorVestiroCore {

bool loadWebImage(const std::string& urlText, std::function<void(std::optional<gfx::Image>)> completion) {
    auto url = core::URL::parse(urlText);
    // Text can parse as a URL and still have no scheme, as a bare file name may; it is refused
    // before any request.
    if (!url || !url->scheme() || url->scheme()->empty())
        return false;
    auto& manager = imagecache::ImageManager::shared();
    auto key = manager.cacheKey(*url);
    if (!key)
        return false;
    manager.imageCache().queryImage(*key, [url = *url, key = *key, completion](std::optional<gfx::Image> cached,
                                                                             imagecache::ImageCacheType) {
        // An empty cached picture counts as a miss and is downloaded again.
        if (cached && !cached->empty()) {
            completion(std::move(cached));
            return;
        }
        imagecache::ImageManager::shared().imageDownloader().downloadImage(
            url, [key, completion](std::optional<gfx::Image> image, std::optional<core::Data> data,
                                   std::optional<imagecache::ImageError>, bool) {
                // Only a picture with content is cached; an empty one is turned into nothing, so
                // the completion never gets an empty image.
                if (image && !image->empty())
                    imagecache::ImageManager::shared().imageCache().store(*image, std::move(data), key,
                                                                          imagecache::ImageCacheType::all);
                else
                    image.reset();
                completion(std::move(image));
            });
    });
    return true;
}

} // namespace QuorVestiroCore
