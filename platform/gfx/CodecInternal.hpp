#pragma once

#include "gfx/Codec.hpp"

namespace gfx::detail {

std::expected<ImageInfo, CodecError> jpegInfo(std::span<const std::uint8_t> data);
std::expected<ImageInfo, CodecError> pngInfo(std::span<const std::uint8_t> data);
std::expected<ImageInfo, CodecError> webpInfo(std::span<const std::uint8_t> data);

inline std::unexpected<CodecError> fail(CodecError::Code code, std::string message) {
    return std::unexpected(CodecError{code, std::move(message)});
}

}  // namespace gfx::detail
