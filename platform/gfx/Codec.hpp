#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gfx/Image.hpp"

namespace gfx {

struct CodecError {
    enum class Code {
        notAnImage,   // no known signature
        truncated,    // the data ends early
        corrupt,      // the data breaks the format
        unsupported,  // a valid file this build cannot handle
        encodeFailed,
        io,           // the file could not be read or written
    };
    Code code = Code::corrupt;
    std::string message;
};

enum class ImageFormat { jpeg, png, webp };

// Decoding refuses images with more pixels than this, counted from the header
// before anything is allocated: room for the largest photos phones and most
// cameras take (50 MP), none for decompression bombs.
inline constexpr long long kMaxImagePixels = 50ll << 20;
// The longest picture file taken from the network: four bytes a pixel at the
// pixel limit, more than any encoding of such a picture needs.
inline constexpr std::uint64_t kMaxImageFileBytes = static_cast<std::uint64_t>(kMaxImagePixels) * 4;

std::optional<ImageFormat> detectFormat(std::span<const std::uint8_t> data);

struct ImageInfo {
    ImageFormat format = ImageFormat::jpeg;
    int width = 0, height = 0;   // as stored (before the orientation)
    Orientation orientation = Orientation::up;
    bool hasAlpha = false;
};

std::expected<ImageInfo, CodecError> readImageInfo(std::span<const std::uint8_t> data);

struct DecodeOptions {
    // The smallest pixel size (upright) the caller needs. A JPEG larger than
    // that is decoded at a reduced scale (n/8) that still covers it, which is
    // far cheaper than decoding at full size and resampling.
    std::optional<Size> minimumPixelSize;
    double scale = 1;   // the image's scale (pixels per point)
};

// JPEG, PNG or WebP by signature. JPEG keeps its EXIF orientation on the image
// (pixels as stored); the others come out up.
std::expected<Image, CodecError> decodeImage(std::span<const std::uint8_t> data, const DecodeOptions& options = {});
std::expected<Image, CodecError> decodeJPEG(std::span<const std::uint8_t> data, const DecodeOptions& options = {});
// A JPEG decoded (at the reduced scale `options` allow) and resampled to show pixelWidth ×
// pixelHeight upright, its rows resampled as they are decoded so the decoded picture is never
// held whole (unless its restart markers let it decode in strips at once, the strips then
// held until done): the pixels of uprightResampled(decodeJPEG(data, options), pixelWidth,
// pixelHeight).
std::expected<Image, CodecError> decodeJPEGUprightResampled(std::span<const std::uint8_t> data, int pixelWidth,
                                                            int pixelHeight, const DecodeOptions& options = {});
// A JPEG turned upright, resampled to pixelWidth × pixelHeight (from the reduced scale
// `options` allow) and encoded again at `quality` (0...1, 4:2:0, no metadata). A baseline
// YCbCr JPEG stays in YCbCr throughout: its planes are decoded raw, resampled each at its
// own size and encoded as they are; any other goes through decodeJPEGUprightResampled and
// encodeJPEG.
std::expected<std::vector<std::uint8_t>, CodecError> resampledJPEG(std::span<const std::uint8_t> data, int pixelWidth,
                                                                   int pixelHeight, double quality,
                                                                   const DecodeOptions& options = {});
std::expected<Image, CodecError> decodePNG(std::span<const std::uint8_t> data, const DecodeOptions& options = {});
std::expected<Image, CodecError> decodeWebP(std::span<const std::uint8_t> data, const DecodeOptions& options = {});
std::expected<Image, CodecError> loadImage(const std::filesystem::path& path, const DecodeOptions& options = {});

struct JPEGEncodeOptions {
    // Write the pixels as stored plus the orientation tag; otherwise the
    // pixels are turned upright first and no tag is written.
    bool writeOrientationTag = false;
};

// quality in 0...1. Alpha is dropped (transparent parts come out black).
std::expected<std::vector<std::uint8_t>, CodecError> encodeJPEG(const Image& image, double quality,
                                                                const JPEGEncodeOptions& options = {});
// Upright pixels; RGB(A) or grey as the bitmap has.
std::expected<std::vector<std::uint8_t>, CodecError> encodePNG(const Image& image);
// quality in 0...1 for lossy; lossless keeps every pixel exactly.
std::expected<std::vector<std::uint8_t>, CodecError> encodeWebP(const Image& image, double quality, bool lossless);

// Straight (unpremultiplied) BGRA bytes of a bgra8Premultiplied bitmap.
std::vector<std::uint8_t> unpremultipliedBGRA(const Bitmap& bitmap);
// Premultiplies straight BGRA bytes in place.
void premultiplyBGRA(std::uint8_t* pixels, std::size_t count);

}  // namespace gfx
