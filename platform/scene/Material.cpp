/*
 * Turns pixel buffers into textures of 32-bit texels, red in the lowest byte and alpha in the
 * highest, with colours premultiplied by alpha. One make converts into memory the texture owns.
 * The other reads the caller's pixels in place when they already have that form, and otherwise
 * falls back to the first.
 */
#include "scene/Material.hpp"

#include <algorithm>
#include <bit>

namespace scene {

static_assert(std::endian::native == std::endian::little, "texels are read as packed R,G,B,A bytes");

std::expected<std::shared_ptr<const Texture>, std::string> Texture::make(const PixelBufferView& pixels) {
    if (!pixels.isValid()) return std::unexpected("texture pixels are missing or inconsistent");
    std::shared_ptr<Texture> texture(new Texture());
    texture->width_ = pixels.width;
    texture->height_ = pixels.height;
    // Widened before multiplying, so a large image does not overflow int.
    texture->own_.resize(static_cast<std::size_t>(pixels.width) * pixels.height);
    texture->texels_ = texture->own_.data();
    std::uint32_t* out = texture->own_.data();
    for (int y = 0; y < pixels.height; ++y) {
        // Rows are found by stride, so padding at their ends is skipped.
        const std::uint8_t* row = pixels.data + static_cast<std::size_t>(y) * pixels.stride;
        for (int x = 0; x < pixels.width; ++x, ++out) {
            std::uint32_t r, g, b, a;
            if (pixels.format == PixelFormat::Gray8) {
                r = g = b = row[x];
                a = 255;
            } else {
                const std::uint8_t* p = row + 4 * x;
                r = p[0], g = p[1], b = p[2], a = p[3];
                // Rounds to the nearest step: 200 at alpha 128 becomes 100, and 255 becomes 128,
                // so no channel ends above its alpha. Alpha 255 would change nothing and is passed
                // over.
                if (pixels.format == PixelFormat::RGBA8 && a != 255) {
                    r = (r * a + 127) / 255;
                    g = (g * a + 127) / 255;
                    b = (b * a + 127) / 255;
                } else if (pixels.format == PixelFormat::RGBA8Premultiplied) {
                    // Keep the premultiplied invariant even for sloppy input.
                    r = std::min(r, a), g = std::min(g, a), b = std::min(b, a);
                }
            }
            // A single texel with alpha below 255 clears the flag for good.
            texture->opaque_ = texture->opaque_ && a == 255;
            *out = r | (g << 8) | (b << 16) | (a << 24);
        }
    }
    return std::shared_ptr<const Texture>(std::move(texture));
}

std::expected<std::shared_ptr<const Texture>, std::string> Texture::make(const PixelBufferView& pixels,
                                                                        std::shared_ptr<const void> owner) {
    if (!pixels.isValid()) return std::unexpected("texture pixels are missing or inconsistent");
    const bool packed = pixels.format == PixelFormat::RGBA8Premultiplied && pixels.stride == pixels.width * 4 &&
                        reinterpret_cast<std::uintptr_t>(pixels.data) % alignof(std::uint32_t) == 0;
    // Without an owner nothing would keep the pixels alive, so they are copied. Padded rows, other
    // formats and misaligned data cannot be read as one run of 32-bit texels.
    if (!owner || !packed) return make(pixels);
    const auto* texels = reinterpret_cast<const std::uint32_t*>(pixels.data);
    const std::size_t count = static_cast<std::size_t>(pixels.width) * pixels.height;
    // Read in place only when no channel exceeds its alpha, as make() would leave it.
    std::uint32_t alphaAnd = 0xFF000000u;
    bool premultiplied = true;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t t = texels[i], a = t >> 24;
        // Collects the alphas in one word: the top byte stays 255 only if each alpha is 255, while
        // the starting mask keeps the colour bits out.
        alphaAnd &= t;
        if (a != 255) premultiplied &= (t & 0xFF) <= a && ((t >> 8) & 0xFF) <= a && ((t >> 16) & 0xFF) <= a;
    }
    // The copying overload lowers the offending channels to their alpha.
    if (!premultiplied) return make(pixels);
    std::shared_ptr<Texture> texture(new Texture());
    texture->width_ = pixels.width;
    texture->height_ = pixels.height;
    texture->opaque_ = alphaAnd == 0xFF000000u;
    texture->texels_ = texels;
    // Holds the caller's memory for the texture. The checks above ran once, so the pixels must not
    // change afterwards.
    texture->owner_ = std::move(owner);
    return std::shared_ptr<const Texture>(std::move(texture));
}

} // namespace scene
