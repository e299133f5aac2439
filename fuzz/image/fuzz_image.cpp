// Image decoding: JPEG, PNG and WebP bytes as they come from files, links
// and uploads. What decodes must agree with the header it came from and stay
// within what a photo editor handles.

#include "FuzzCheck.hpp"

#include "gfx/Codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    auto info = gfx::readImageInfo(bytes);
    auto image = gfx::decodeImage(bytes);
    if (!image)
        return 0;
    FUZZ_CHECK(info, "a decodable image has a readable header");
    FUZZ_CHECK(image->bitmap().width() == info->width && image->bitmap().height() == info->height,
               "the decoded size is the header's");
    FUZZ_CHECK(static_cast<long long>(info->width) * info->height <= fuzz::kPhotoPixelLimit,
               "no image larger than a photo is decoded");
    if (info->format == gfx::ImageFormat::jpeg) {
        gfx::DecodeOptions reduced;
        reduced.minimumPixelSize = gfx::Size{info->width / 5.0, info->height / 3.0};
        (void)gfx::decodeImage(bytes, reduced);
    }
    return 0;
}
