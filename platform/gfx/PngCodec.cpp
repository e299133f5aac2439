// PNG through libpng's simplified API, which keeps libpng's setjmp error
// handling inside the library and reports failures in `message`.
#include <png.h>

#include "CodecInternal.hpp"
#include "gfx/ImageOps.hpp"

namespace gfx {

using detail::fail;

namespace {

CodecError::Code classify(const char* message) {
    std::string m(message);
    if (m.find("Not enough") != std::string::npos || m.find("EOF") != std::string::npos ||
        m.find("end") != std::string::npos || m.find("truncat") != std::string::npos)
        return CodecError::Code::truncated;
    return CodecError::Code::corrupt;
}

}  // namespace

namespace detail {

std::expected<ImageInfo, CodecError> pngInfo(std::span<const std::uint8_t> data) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size()))
        return fail(classify(img.message), std::string("PNG: ") + img.message);
    ImageInfo info{ImageFormat::png, int(img.width), int(img.height), Orientation::up,
                   (img.format & PNG_FORMAT_FLAG_ALPHA) != 0};
    png_image_free(&img);
    return info;
}

}  // namespace detail

std::expected<Image, CodecError> decodePNG(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size()))
        return fail(classify(img.message), std::string("PNG: ") + img.message);
    // Sixteen-bit files without gamma information are sRGB in practice.
    img.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    const bool alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const bool grey = (img.format & PNG_FORMAT_FLAG_COLOR) == 0 && !alpha;
    if (detail::tooLarge(img.width, img.height)) {
        png_image_free(&img);
        return fail(CodecError::Code::unsupported, "PNG: image too large");
    }
    Bitmap bitmap = Bitmap::uninitialized(int(img.width), int(img.height), grey ? PixelLayout::grey8 : PixelLayout::bgra8Premultiplied);
    img.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_BGRA;
    if (!png_image_finish_read(&img, nullptr, bitmap.data(), png_int_32(bitmap.rowBytes()), nullptr))
        return fail(classify(img.message), std::string("PNG: ") + img.message);
    if (!grey) {
        if (alpha) premultiplyBGRA(bitmap.data(), std::size_t(bitmap.width()) * bitmap.height());
        else bitmap.setOpaque(true);
    }
    return Image(std::move(bitmap), options.scale, Orientation::up);
}

std::expected<std::vector<std::uint8_t>, CodecError> encodePNG(const Image& image) {
    if (image.empty()) return fail(CodecError::Code::encodeFailed, "PNG: empty image");
    Image source = upright(image);
    const Bitmap& b = source.bitmap();
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(b.width());
    img.height = png_uint_32(b.height());
    std::vector<std::uint8_t> pixels;
    if (b.layout() == PixelLayout::grey8 || b.layout() == PixelLayout::greyFloat32) {
        img.format = PNG_FORMAT_GRAY;
        Bitmap g = b.converted(PixelLayout::grey8);
        pixels.assign(g.bytes().begin(), g.bytes().end());
    } else if (!b.hasAlpha()) {
        img.format = PNG_FORMAT_RGB;
        Bitmap rgb = b.converted(PixelLayout::rgb8);
        pixels.assign(rgb.bytes().begin(), rgb.bytes().end());
    } else {
        img.format = PNG_FORMAT_BGRA;
        pixels = unpremultipliedBGRA(b.layout() == PixelLayout::bgra8Premultiplied
                                         ? b
                                         : b.converted(PixelLayout::bgra8Premultiplied));
    }
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, nullptr))
        return fail(CodecError::Code::encodeFailed, std::string("PNG: ") + img.message);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr))
        return fail(CodecError::Code::encodeFailed, std::string("PNG: ") + img.message);
    out.resize(size);
    return out;
}

}  // namespace gfx
