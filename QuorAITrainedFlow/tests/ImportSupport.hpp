#pragma once
// Pictures made from the shared fixtures for the import tests: one face, two
// faces, none, stored turned a quarter with and without the tag that turns it
// back, and a large one, written as JPEGs into a photo folder.

#include "QuorAITrainedFlow/import/PhotoImportVM.hpp"

#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "photos/ImagePickerController.hpp"
#include "photos/PhotoLibrary.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace importtest {

inline gfx::Bitmap fixture(const char* name) {
    auto image = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "platform/vision/tests/fixtures" / name);
    EXPECT_TRUE(image) << name;
    return image ? gfx::upright(*image).bitmap().converted(gfx::PixelLayout::bgra8Premultiplied) : gfx::Bitmap();
}

// `top` laid at (x, y) over `base`.
inline void paste(gfx::Bitmap& base, const gfx::Bitmap& top, int x0, int y0) {
    for (int y = 0; y < top.height(); ++y)
        for (int x = 0; x < top.width(); ++x)
            if (auto c = top.colorAt(x, y))
                base.setColor(x0 + x, y0 + y, *c);
}

// An APP1 segment holding only the orientation tag.
inline std::vector<std::uint8_t> orientationSegment(int exif) {
    std::vector<std::uint8_t> seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                     1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(exif), 0, 0, 0,
                                     0, 0, 0, 0};
    seg[3] = static_cast<std::uint8_t>(seg.size() - 2);
    return seg;
}

inline std::vector<std::uint8_t> jpegBytes(const gfx::Bitmap& pixels, int exifOrientation = 0) {
    auto bytes = gfx::encodeJPEG(gfx::Image(pixels), 0.92);
    EXPECT_TRUE(bytes);
    if (!bytes)
        return {};
    if (exifOrientation) {
        auto seg = orientationSegment(exifOrientation);
        bytes->insert(bytes->begin() + 2, seg.begin(), seg.end());
    }
    return std::move(*bytes);
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The pictures by name, in a folder the shared library reads.
class PictureFolder {
public:
    explicit PictureFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        photos::PhotoLibrary::resetShared();
        photos::PhotoLibrary::shared().setFolder(folder_);
    }
    ~PictureFolder() { photos::PhotoLibrary::resetShared(); }

    // one.jpg, two.jpg, none.jpg, turned.jpg (tagged upright, 512 × 700 shown),
    // sideways.jpg (the same pixels untagged), large.jpg (a face about 700
    // pixels wide). Made once per test program: the face check is slow in
    // sanitizer builds.
    void writeAll() {
        for (const auto& [name, bytes] : madePictures())
            writeBytes(folder_ / name, bytes);
    }

    static const std::map<std::string, std::vector<std::uint8_t>>& madePictures() {
        static const auto made = [] {
            std::map<std::string, std::vector<std::uint8_t>> all;
            const auto face = fixture("astronaut.png");
            all["one.jpg"] = jpegBytes(face);
            gfx::Bitmap pair(face.width() * 2, face.height(), gfx::PixelLayout::bgra8Premultiplied);
            paste(pair, face, 0, 0);
            paste(pair, face, face.width(), 0);
            all["two.jpg"] = jpegBytes(pair);
            all["none.jpg"] = jpegBytes(fixture("coffee.png"));
            gfx::Bitmap tall(face.width(), 700, gfx::PixelLayout::bgra8Premultiplied);
            for (int y = 0; y < tall.height(); ++y)
                for (int x = 0; x < tall.width(); ++x)
                    tall.setColor(x, y, gfx::Color::white(0.5));
            paste(tall, face, 0, 0);
            // Stored a quarter turn anticlockwise; the tag says to turn it back.
            const gfx::Bitmap stored = gfx::rotated90(tall, 3);
            all["turned.jpg"] = jpegBytes(stored, uprightTag(stored, tall));
            all["sideways.jpg"] = jpegBytes(stored);
            // The face cut out with room around it and enlarged until it is about 700 pixels wide.
            auto boxes = QuorAITrainedFlow::makeImportFaceDetector()(gfx::Image(face));
            EXPECT_EQ(boxes.size(), 1u);
            if (boxes.size() == 1) {
                const auto& b = boxes.front();
                const int x = std::max(0, int(b.minX() - b.width() / 2)), y = std::max(0, int(b.minY() - b.height() / 2));
                const int w = std::min(face.width() - x, int(b.width() * 2)),
                          h = std::min(face.height() - y, int(b.height() * 2));
                if (auto cut = face.cropped(x, y, w, h)) {
                    const double f = 700 / b.width();
                    all["large.jpg"] = jpegBytes(gfx::resampled(*cut, int(w * f), int(h * f)));
                }
            }
            return all;
        }();
        return made;
    }

    std::string id(const std::string& name) const {
        for (const auto& a : photos::PhotoLibrary::shared().pickerImageAssets())
            if (a.originalFilename == name)
                return a.localIdentifier;
        ADD_FAILURE() << name << " is not in the library";
        return {};
    }
    photos::PhotoPickerResult result(const std::string& name) const {
        auto i = id(name);
        return {i, std::make_shared<photos::ItemProvider>(i)};
    }
    std::vector<photos::PhotoPickerResult> results(const std::vector<std::string>& names) const {
        std::vector<photos::PhotoPickerResult> all;
        for (const auto& n : names)
            all.push_back(result(n));
        return all;
    }
    const std::filesystem::path& folder() const { return folder_; }

private:
    // The EXIF value under which `stored` shows as `upright`.
    static int uprightTag(const gfx::Bitmap& stored, const gfx::Bitmap& upright) {
        for (int tag : {6, 8}) {
            auto shown = gfx::upright(gfx::Image(stored, 1, *gfx::orientationFromExif(tag))).bitmap();
            auto a = shown.colorAt(10, 650), b = upright.colorAt(10, 650);
            auto c = shown.colorAt(256, 200), d = upright.colorAt(256, 200);
            if (a && b && c && d && std::abs(a->red - b->red) < 0.02 && std::abs(c->red - d->red) < 0.02 &&
                std::abs(c->green - d->green) < 0.02)
                return tag;
        }
        ADD_FAILURE() << "no tag turns the picture upright";
        return 1;
    }

    std::filesystem::path folder_;
};

} // namespace importtest
