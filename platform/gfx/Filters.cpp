// Blur and box filter, done by the filter module (plugin/OpenCvFilters.cpp says why it is
// one), opened on the first of them.
#include <cstdio>

#include "gfx/ImageOps.hpp"
#include "gfx/RuntimeModule.hpp"
#include "gfx/plugin/FilterPlugin.hpp"

namespace gfx {

namespace {

// The module's calls; null, said once, when it cannot be opened: the pictures then stay
// unfiltered rather than the program stopping.
const plugin::Filters* filters() {
    static const plugin::Filters* const opened = [] {
        auto calls = detail::openModule(PICTORA_IMAGE_FILTERS_MODULE_NAME, PICTORA_IMAGE_FILTERS_MODULE,
                                        plugin::kFilterEntryName, nullptr);
        const auto* found = calls ? static_cast<const plugin::Filters*>(*calls) : nullptr;
        if (found && found->version == plugin::kFilterInterfaceVersion)
            return found;
        std::fprintf(stderr, "gfx: pictures are left unfiltered: %s\n",
                     calls ? "the filter module is of another build" : calls.error().c_str());
        return static_cast<const plugin::Filters*>(nullptr);
    }();
    return opened;
}

plugin::Plane plane(const Bitmap& b) {
    return {const_cast<std::uint8_t*>(b.data()), b.width(), b.height(), b.rowBytes(), b.channels(),
            isFloatLayout(b.layout())};
}

// A bitmap of the same size and layout for a filter's output.
Bitmap like(const Bitmap& bitmap) {
    Bitmap out = Bitmap::uninitialized(bitmap.width(), bitmap.height(), bitmap.layout());
    out.setOpaque(bitmap.isOpaque() && layoutHasAlpha(bitmap.layout()));
    return out;
}

}  // namespace

bool detail::openFilterModule() { return filters() != nullptr; }

Bitmap gaussianBlur(const Bitmap& bitmap, double sigma) {
    const plugin::Filters* calls = filters();
    if (bitmap.empty() || !(sigma > 0) || !calls) return bitmap;
    Bitmap out = like(bitmap);
    calls->gaussianBlur(plane(bitmap), plane(out), sigma);
    return out;
}

Image gaussianBlur(const Image& image, double sigma) {
    if (image.empty()) return image;
    return Image(gaussianBlur(image.bitmap(), sigma * image.scale()), image.scale(), image.orientation());
}

Bitmap boxFilter(const Bitmap& bitmap, int kernelWidth, int kernelHeight) {
    const plugin::Filters* calls = filters();
    if (bitmap.empty() || kernelWidth <= 0 || kernelHeight <= 0 || !calls) return bitmap;
    Bitmap out = like(bitmap);
    calls->boxFilter(plane(bitmap), plane(out), kernelWidth, kernelHeight);
    return out;
}

}  // namespace gfx
