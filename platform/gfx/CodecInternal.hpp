#pragma once

#include "gfx/Codec.hpp"

namespace gfx::detail {

std::expected<ImageInfo, CodecError> jpegInfo(std::span<const std::uint8_t> data);
std::expected<ImageInfo, CodecError> pngInfo(std::span<const std::uint8_t> data);
std::expected<ImageInfo, CodecError> webpInfo(std::span<const std::uint8_t> data);

// Larger images are refused rather than allocated.
inline constexpr unsigned long long kMaxPixels = kMaxImagePixels;

// A picture asked for at a smaller size is reduced as it is decoded (a PNG by a whole
// factor as its rows are read, a WebP decoded at that size); one that must be decoded
// whole for that (an interlaced PNG) is refused above this many pixels.
inline constexpr unsigned long long kMaxWholeThumbnailPixels = 16ull << 20;

inline bool tooLarge(unsigned long long w, unsigned long long h) { return w == 0 || h == 0 || w * h > kMaxPixels; }

// The size a picture of w × h is reduced to, keeping its shape, so that it still covers
// the smallest size `options` ask for (sides swapped by `swapSides`); nothing when it
// need not be reduced.
std::optional<Size> reducedSize(unsigned w, unsigned h, const DecodeOptions& options, bool swapSides = false);

inline std::unexpected<CodecError> fail(CodecError::Code code, std::string message) {
    return std::unexpected(CodecError{code, std::move(message)});
}

}  // namespace gfx::detail
