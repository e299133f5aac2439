/*
 * Loads result pictures by address with optional downscaling, empties the image cache, and looks
 * up named art. The downscaling is wrapped around the caller's completion, so the caller sees only
 * the final picture or nothing.
 */
#include "QuorAITrainedFlow/results/packs/PackImages.hpp"

#include "QuorAITrainedFlow/flow/ModuleBundle.hpp"
#include "QuorVestiroCore/Core/WebImage.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "gfx/ImageOps.hpp"
#include "imagecache/ImageManager.hpp"

#include <algorithm>
#include <cmath>

namespace QuorAITrainedFlow {

namespace {

gfx::Image thumbnail(const gfx::Image& image, int side) {
    const int w = image.pixelWidth(), h = image.pixelHeight();
    if (w <= side && h <= side)
        return image;
    const double k = std::min(static_cast<double>(side) / w, static_cast<double>(side) / h);
    const int tw = std::max(1, static_cast<int>(std::lround(w * k)));
    const int th = std::max(1, static_cast<int>(std::lround(h * k)));
    return gfx::resampled(gfx::upright(image), tw, th);
}

} // namespace

bool loadPackImage(const std::string& urlText, std::optional<int> thumbnailSide,
                   std::function<void(std::optional<gfx::Image>)> completion) {
    return QuorVestiroCore::loadWebImage(urlText, [thumbnailSide, completion = std::move(completion)](
                                                      std::optional<gfx::Image> image) {
        if (image && thumbnailSide)
            image = thumbnail(*image, *thumbnailSide);
        completion(std::move(image));
    });
}

void clearPackImageCaches() {
    auto& cache = imagecache::ImageManager::shared().imageCache();
    cache.clearMemory();
    cache.clearDisk();
}

} // namespace QuorAITrainedFlow

namespace QuorAITrainedFlow {

std::optional<ui::Image> packArt(std::string_view name) {
    // The core lookup comes first, so its image wins when the module's bundle has the same name.
    if (auto image = QuorVestiroCore::imageNamed(name))
        return ui::Image(*image);
    if (auto asset = ui::Image::named(name, moduleBundle()))
        return asset;
    return std::nullopt;
}

} // namespace QuorAITrainedFlow
