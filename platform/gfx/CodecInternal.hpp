#pragma once

#include "gfx/Codec.hpp"

namespace gfx::detail {

std::expected<ImageInfo, CodecError> jpegInfo(std::span<const std::uint8_t> data);
std::expected<ImageInfo, CodecError> pngInfo(std::span<const std::uint8_t> data);
std::expected<ImageInfo, CodecError> webpInfo(std::span<const std::uint8_t> data);

// Larger images are refused rather than allocated.
inline constexpr unsigned long long kMaxPixels = kMaxImagePixels;

inline bool tooLarge(unsigned long long w, unsigned long long h) { return w == 0 || h == 0 || w * h > kMaxPixels; }

inline std::unexpected<CodecError> fail(CodecError::Code code, std::string message) {
    return std::unexpected(CodecError{code, std::move(message)});
}

}  // namespace gfx::detail
