#pragma once

// A photo folder made by the test: portraits with large and small faces,
// a selfie, a favourite, a photo without a face, a video and a corrupt file.

#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "photos/PhotoLibrary.hpp"
#include "photos/tests/PhotosTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace albumtest {

inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures" / name;
}

inline gfx::Image portrait(int side) {
    auto face = gfx::loadImage(fixture("astronaut.png"));
    EXPECT_TRUE(face);
    return gfx::resampled(gfx::upright(*face), side, side);
}

// The portrait's head and shoulders, `side` pixels square.
inline gfx::Image headshot(int side) {
    auto face = gfx::loadImage(fixture("astronaut.png"));
    EXPECT_TRUE(face);
    auto head = gfx::croppedPixels(gfx::upright(*face), {72, 0, 310, 310});
    EXPECT_TRUE(head);
    return gfx::resampled(*head, side, side);
}

// The portrait `side` pixels wide in the middle of a grey canvas.
inline gfx::Image smallPortrait(int canvasWidth, int canvasHeight, int side) {
    gfx::Bitmap canvas = photostest::solidImage(canvasWidth, canvasHeight, gfx::Color::white(0.6)).bitmap();
    gfx::Bitmap face = portrait(side).bitmap().converted(canvas.layout());
    const int x0 = (canvasWidth - side) / 2, y0 = (canvasHeight - side) / 2;
    for (int y = 0; y < side; ++y)
        std::memcpy(canvas.row(y0 + y) + static_cast<std::size_t>(x0) * 4, face.row(y),
                    static_cast<std::size_t>(side) * 4);
    return gfx::Image(std::move(canvas));
}

// JPEG bytes with an optional EXIF segment spliced in after the start marker.
inline void writeJpeg(const std::filesystem::path& path, const gfx::Image& image,
                      const std::vector<std::uint8_t>& exif = {}) {
    auto bytes = *gfx::encodeJPEG(image, 0.9);
    bytes.insert(bytes.begin() + 2, exif.begin(), exif.end());
    photostest::writeBytes(path, bytes);
}

struct PhotoFolder {
    std::filesystem::path folder;

    // Newest first by modification time: face, selfie, small face, coffee, favourite face.
    void fill() {
        writeJpeg(folder / "face.jpg", portrait(2048));
        photostest::setMtime(folder / "face.jpg", 10);
        writeJpeg(folder / "selfie.jpg", portrait(2100),
                  photostest::exifSegment("2024:05:01 10:00:00", {}, "iPhone front camera 2.7mm"));
        writeJpeg(folder / "smallface.jpg", smallPortrait(3000, 2000, 160));
        photostest::setMtime(folder / "smallface.jpg", 30);
        auto coffee = gfx::loadImage(fixture("coffee.png"));
        ASSERT_TRUE(coffee);
        writeJpeg(folder / "coffee.jpg", gfx::resampled(*coffee, 2400, 1600));
        photostest::setMtime(folder / "coffee.jpg", 40);
        writeJpeg(folder / "favourite.jpg", portrait(2200));
        photostest::setMtime(folder / "favourite.jpg", 50);
        ASSERT_TRUE(photostest::writeClip(folder / "clip.mp4", 64, 48, 5));
        photostest::setMtime(folder / "clip.mp4", 60);
        photostest::writeBytes(folder / "broken.jpg", {0xFF, 0xD8, 0xFF, 'n', 'o', 't'});
    }
    void markFavourite(const std::string& file) {
        auto& library = photos::PhotoLibrary::shared();
        for (const auto& asset : library.pickerImageAssets())
            if (asset.originalFilename == file) {
                auto done = library.performChangesAndWait(
                    [&](photos::ChangeRequests& changes) { changes.setFavorite(asset, true); });
                ASSERT_TRUE(done) << done.error().message;
            }
    }
};

// Grants read-write access to the photo library as a remembered answer.
inline void authorizePhotos(photos::AuthorizationStatus status) {
    core::UserDefaults::standard().set("photos.authorization.readWrite",
                                       core::PlistValue(static_cast<std::int64_t>(status)));
}

} // namespace albumtest
