#pragma once

// Test-only PNG reading for the vision fixtures.
#include <png.h>

#include <cstring>
#include <string>

#include "vision/Pixels.hpp"

namespace vision::testing {

inline std::string fixturePath(const std::string& name) {
    return std::string(PICTORA_SOURCE_DIR) + "/platform/vision/tests/fixtures/" + name;
}

// Straight-alpha RGBA8; an empty image when the file cannot be read.
inline Image loadPng(const std::string& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    Image image;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
    png.format = PNG_FORMAT_RGBA;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return Image{};
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.format = PixelFormat::RGBA8;
    return image;
}

} // namespace vision::testing
