#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace photos::detail {

struct ExifFacts {
    std::optional<double> dateTimeOriginal; // seconds since 1970
    std::string lensModel;
};

// DateTimeOriginal (with OffsetTimeOriginal when present, else read as UTC)
// and LensModel from the APP1 "Exif" segment of a JPEG; empty facts for
// anything else or a damaged segment.
ExifFacts readJpegExif(std::span<const std::uint8_t> head);

} // namespace photos::detail
