/*
 * Chooses a decoder from the leading bytes of the data, converts BGRA pixels between straight and
 * premultiplied alpha, and works out reduced decode sizes. Loading from a path reads the whole
 * file into memory and then goes the same way as bytes already in memory. Header reading makes the
 * same choice of format but hands over to the detail functions. Failures come back as CodecError
 * values.
 */
#include "gfx/Codec.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "gfx/ImageOps.hpp"

namespace gfx {

std::optional<ImageFormat> detectFormat(std::span<const std::uint8_t> d) {
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageFormat::jpeg;
    static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (d.size() >= 8 && std::memcmp(d.data(), png, 8) == 0) return ImageFormat::png;
    // Bytes 4 to 7 hold the RIFF chunk's length, which varies from file to file, so the comparison
    // skips them.
    if (d.size() >= 12 && std::memcmp(d.data(), "RIFF", 4) == 0 && std::memcmp(d.data() + 8, "WEBP", 4) == 0)
        return ImageFormat::webp;
    return std::nullopt;
}

std::expected<Image, CodecError> decodeImage(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    auto format = detectFormat(data);
    if (!format) return std::unexpected(CodecError{CodecError::Code::notAnImage, "not a JPEG, PNG or WebP image"});
    switch (*format) {
    case ImageFormat::jpeg: return decodeJPEG(data, options);
    case ImageFormat::png: return decodePNG(data, options);
    case ImageFormat::webp: return decodeWebP(data, options);
    }
    return std::unexpected(CodecError{CodecError::Code::notAnImage, "unknown format"});
}

std::expected<Image, CodecError> loadImage(const std::filesystem::path& path, const DecodeOptions& options) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(CodecError{CodecError::Code::io, "cannot open " + path.string()});
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file sets other flags, so bad() singles out a real read error; an
    // empty file passes here and fails as notAnImage.
    if (in.bad()) return std::unexpected(CodecError{CodecError::Code::io, "cannot read " + path.string()});
    return decodeImage(bytes, options);
}

std::vector<std::uint8_t> unpremultipliedBGRA(const Bitmap& b) {
    std::vector<std::uint8_t> out(b.bytes().begin(), b.bytes().end());
    const std::size_t n = out.size() / 4;
    std::uint8_t* p = out.data();
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        unsigned a = p[3];
        if (a == 255) continue;
        // Handled apart because the division below would be by zero.
        if (a == 0) { p[0] = p[1] = p[2] = 0; continue; }
        // Adding a / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. The cap
        // catches a colour above its alpha, which would overflow the byte.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
    return out;
}

void premultiplyBGRA(std::uint8_t* p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        unsigned a = p[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) {
            // Divides by 255 with rounding, using shifts only: 128 at alpha 128 gives t = 16512,
            // then (16512 + 64) >> 8 = 64.
            unsigned t = p[c] * a + 128;
            p[c] = static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
        }
    }
}

}  // namespace gfx

#include "CodecInternal.hpp"

namespace gfx {

std::expected<ImageInfo, CodecError> readImageInfo(std::span<const std::uint8_t> data) {
    auto format = detectFormat(data);
    if (!format) return detail::fail(CodecError::Code::notAnImage, "not a JPEG, PNG or WebP image");
    switch (*format) {
    case ImageFormat::jpeg: return detail::jpegInfo(data);
    case ImageFormat::png: return detail::pngInfo(data);
    case ImageFormat::webp: return detail::webpInfo(data);
    }
    return detail::fail(CodecError::Code::notAnImage, "unknown format");
}

}  // namespace gfx

namespace gfx::detail {

std::optional<Size> reducedSize(unsigned w, unsigned h, const DecodeOptions& options, bool swapSides) {
    if (!options.minimumPixelSize || w == 0 || h == 0) return std::nullopt;
    double mw = std::max(1.0, options.minimumPixelSize->width), mh = std::max(1.0, options.minimumPixelSize->height);
    // The minimum is given upright while w and h are as stored.
    if (swapSides) std::swap(mw, mh);
    // The larger ratio makes both sides cover the minimum: 4000 × 2000 for at least 500 × 500 has
    // ratios 0.125 and 0.25, giving 1000 × 500.
    const double ratio = std::max(mw / w, mh / h);
    if (ratio >= 1) return std::nullopt;
    return Size{std::min(double(w), std::ceil(w * ratio)), std::min(double(h), std::ceil(h * ratio))};
}

}  // namespace gfx::detail
