#pragma once

#include "gfx/Codec.hpp"

#include <cstdint>
#include <vector>

// Decompression bombs for tests: a small, valid image file whose header is
// rewritten to claim width × height pixels, as a bomb's header does.
namespace gfx::testing {

namespace detail {
inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
inline void putBigEndian(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = std::uint8_t(value >> (8 * (bytes - 1 - i)));
}
}  // namespace detail

// JPEG (baseline), PNG or lossless WebP as the encoders here write them.
// Width and height up to 65535 (16384 for WebP).
inline std::vector<std::uint8_t> claimingSize(std::vector<std::uint8_t> file, std::uint32_t width,
                                              std::uint32_t height) {
    switch (*detectFormat(file)) {
    case ImageFormat::jpeg:
        for (std::size_t i = 0; i + 8 < file.size(); ++i)
            if (file[i] == 0xFF && file[i + 1] == 0xC0) {  // start of frame: height, then width
                detail::putBigEndian(file, i + 5, height, 2);
                detail::putBigEndian(file, i + 7, width, 2);
                break;
            }
        break;
    case ImageFormat::png:  // IHDR comes first; its CRC covers type and data
        detail::putBigEndian(file, 16, width, 4);
        detail::putBigEndian(file, 20, height, 4);
        detail::putBigEndian(file, 29, detail::crc32(file.data() + 12, 17), 4);
        break;
    case ImageFormat::webp: {  // "VP8L", size, signature, then 14 bits each of width - 1 and height - 1
        std::uint32_t bits = file[21] | file[22] << 8 | file[23] << 16 | std::uint32_t(file[24]) << 24;
        bits = (bits & ~0x0FFFFFFFu) | ((width - 1) & 0x3FFF) | ((height - 1) & 0x3FFF) << 14;
        for (int i = 0; i < 4; ++i) file[21 + i] = std::uint8_t(bits >> (8 * i));
        break;
    }
    }
    return file;
}

}  // namespace gfx::testing
