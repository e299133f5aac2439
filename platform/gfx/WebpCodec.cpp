/*
 * Reads and writes WebP through libwebp. Still pictures are decoded directly into the bitmap's own
 * memory, scaled by the library when a smaller size is wanted, while animated files go through the
 * animation decoder, which supplies their first frame. Bitmaps hold premultiplied colour but still
 * pictures pass through libwebp with straight alpha, so decoding premultiplies afterwards and
 * encoding undoes it beforehand. Failures come back as a CodecError.
 */
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>

#include "CodecInternal.hpp"
#include "gfx/ImageOps.hpp"

namespace gfx {

using detail::fail;

namespace {

// Call it only with a failed status: VP8_STATUS_OK would fall to the default and be reported as
// corrupt.
std::unexpected<CodecError> statusError(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return fail(CodecError::Code::truncated, "WebP: the data ends early");
    case VP8_STATUS_UNSUPPORTED_FEATURE: return fail(CodecError::Code::unsupported, "WebP: unsupported feature");
    case VP8_STATUS_OUT_OF_MEMORY: return fail(CodecError::Code::unsupported, "WebP: out of memory");
    default: return fail(CodecError::Code::corrupt, "WebP: corrupt data");
    }
}

// The first frame of an animated file.
std::expected<Image, CodecError> decodeAnimated(std::span<const std::uint8_t> data, double scale) {
    WebPData webp{data.data(), data.size()};
    WebPAnimDecoderOptions opts;
    WebPAnimDecoderOptionsInit(&opts);
    // The lower-case "bgr" asks for premultiplied colour, so the frame matches the bitmap's layout
    // and needs no further pass, unlike the still path in decodeWebP.
    opts.color_mode = MODE_bgrA;
    opts.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&webp, &opts);
    if (!dec) return fail(CodecError::Code::corrupt, "WebP: bad animation");
    WebPAnimInfo info;
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetInfo(dec, &info) || !WebPAnimDecoderGetNext(dec, &frame, &timestamp)) {
        WebPAnimDecoderDelete(dec);
        return fail(CodecError::Code::corrupt, "WebP: bad animation frame");
    }
    Bitmap bitmap = Bitmap::uninitialized(int(info.canvas_width), int(info.canvas_height), PixelLayout::bgra8Premultiplied);
    // `frame` belongs to the decoder and is gone once that is deleted, so it is copied first. The
    // decoder hands out whole canvases of four bytes a pixel with no row padding, the size the
    // bitmap was made with.
    std::memcpy(bitmap.data(), frame, bitmap.bytes().size());
    WebPAnimDecoderDelete(dec);
    return Image(std::move(bitmap), scale, Orientation::up);
}

}  // namespace

namespace detail {

std::expected<ImageInfo, CodecError> webpInfo(std::span<const std::uint8_t> data) {
    WebPBitstreamFeatures features;
    VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
    if (status != VP8_STATUS_OK) return statusError(status);
    return ImageInfo{ImageFormat::webp, features.width, features.height, Orientation::up, features.has_alpha != 0};
}

}  // namespace detail

std::expected<Image, CodecError> decodeWebP(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return fail(CodecError::Code::unsupported, "WebP: library mismatch");
    // Fills config.input from the header alone, so the size can be checked and the animated case
    // split off before any pixel memory is allocated.
    VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &config.input);
    if (status != VP8_STATUS_OK) return statusError(status);
    if (detail::tooLarge(unsigned(config.input.width), unsigned(config.input.height)))
        return fail(CodecError::Code::unsupported, "WebP: image too large");
    if (config.input.has_animation) return decodeAnimated(data, options.scale);
    int width = config.input.width, height = config.input.height;
    // A smaller size asked for is decoded at that size: the full picture is never held.
    if (auto reduced = detail::reducedSize(unsigned(width), unsigned(height), options)) {
        width = int(reduced->width);
        height = int(reduced->height);
        config.options.use_scaling = 1;
        config.options.scaled_width = width;
        config.options.scaled_height = height;
    }
    Bitmap bitmap = Bitmap::uninitialized(width, height, PixelLayout::bgra8Premultiplied);
    if (bitmap.empty()) return fail(CodecError::Code::corrupt, "WebP: empty image");
    // Straight alpha, premultiplied here with exact rounding so that a
    // lossless round trip gives back the very same pixels.
    config.output.colorspace = MODE_BGRA;
    // libwebp writes into the bitmap instead of allocating a buffer of its own. It checks the
    // stride and size given here against the output dimensions, so they must describe this very
    // bitmap, scaled or not.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = bitmap.data();
    config.output.u.RGBA.stride = int(bitmap.rowBytes());
    config.output.u.RGBA.size = bitmap.bytes().size();
    status = WebPDecode(data.data(), data.size(), &config);
    // Leaves the pixels alone, since external memory is not libwebp's to free; it comes before the
    // status check so that both outcomes pass through it.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return statusError(status);
    if (!config.input.has_alpha) bitmap.setOpaque(true);
    else premultiplyBGRA(bitmap.data(), std::size_t(bitmap.width()) * bitmap.height());
    return Image(std::move(bitmap), options.scale, Orientation::up);
}

std::expected<std::vector<std::uint8_t>, CodecError> encodeWebP(const Image& image, double quality, bool lossless) {
    if (image.empty()) return fail(CodecError::Code::encodeFailed, "WebP: empty image");
    Image source = upright(image);
    const Bitmap& b = source.bitmap();
    std::vector<std::uint8_t> straight =
        unpremultipliedBGRA(b.layout() == PixelLayout::bgra8Premultiplied ? b : b.converted(PixelLayout::bgra8Premultiplied));
    WebPConfig config;
    if (!WebPConfigInit(&config)) return fail(CodecError::Code::encodeFailed, "WebP: library mismatch");
    config.lossless = lossless ? 1 : 0;
    // Callers give 0 to 1 and libwebp takes 0 to 100: 0.8 becomes 80, and 1.5 is clamped to 100.
    // In lossless mode the number sets the compression effort, not the loss.
    config.quality = float(std::clamp(quality, 0.0, 1.0) * 100);
    // Keeps the colour values under fully transparent pixels, which libwebp may otherwise alter to
    // compress better.
    config.exact = lossless ? 1 : 0;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return fail(CodecError::Code::encodeFailed, "WebP: library mismatch");
    // Lossless coding works on ARGB samples, lossy on YUV. This must be set before the import
    // below, which converts the pixels to whichever is chosen.
    picture.use_argb = lossless ? 1 : 0;
    picture.width = b.width();
    picture.height = b.height();
    // The BGRX import ignores the fourth byte, so an opaque picture is encoded without an alpha
    // channel.
    bool imported = b.hasAlpha() ? WebPPictureImportBGRA(&picture, straight.data(), b.width() * 4)
                                 : WebPPictureImportBGRX(&picture, straight.data(), b.width() * 4);
    if (!imported) return fail(CodecError::Code::encodeFailed, "WebP: out of memory");
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    bool ok = WebPEncode(&config, &picture);
    // The encoder no longer needs the picture, and freeing it before looking at `ok` covers both
    // outcomes.
    WebPPictureFree(&picture);
    if (!ok) {
        WebPMemoryWriterClear(&writer);
        return fail(CodecError::Code::encodeFailed, "WebP: encoding failed");
    }
    // The writer's memory was allocated by libwebp and must be released by it, hence the copy
    // before the clear.
    std::vector<std::uint8_t> out(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return out;
}

}  // namespace gfx
