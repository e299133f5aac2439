/*
 * Checks the steps that carry a photo's pixels from an image to the detector and the scene:
 * turning upright, cropping, conversion to vision images and textures, and the plane mesh they are
 * shown on. The image tests use a bitmap whose colours encode their own coordinates, so one pixel
 * read tells where it came from.
 */
#include <gtest/gtest.h>

#include "Sculptmesh/Landmarks/ImageHelpers.hpp"
#include "Sculptmesh/Mesh/NonCachingPlane.hpp"
#include "Sculptmesh/Platform/ImageAdapters.hpp"

using namespace Sculptmesh;

namespace {

// Pixel (x, y) of the stored bitmap holds red x and green y.
gfx::Image numbered(int width, int height, gfx::Orientation orientation) {
    // Coordinates are stored in bytes, so sides must stay within 256 for each pixel to be unique.
    // Opaque alpha keeps premultiplication from altering them.
    gfx::Bitmap bitmap(width, height, gfx::PixelLayout::rgba8PremultipliedLast);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bitmap.row(y) + 4 * x;
            p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = 0, p[3] = 255;
        }
    return gfx::Image(std::move(bitmap), 1, orientation);
}

TEST(ImageHelpers, PortraitImageTurnsOnlyWhatIsNotUpright) {
    const gfx::Image up = numbered(4, 3, gfx::Orientation::up);
    // An upright image comes back without a copy of its pixels.
    EXPECT_TRUE(portraitImage(up)->sharesPixelsWith(up));
    // The stored 4 x 3 pixels are shown as 3 x 4, and the result has that turn baked in, so its
    // orientation is up.
    const gfx::Image turned = *portraitImage(numbered(4, 3, gfx::Orientation::right));
    EXPECT_EQ(turned.orientation(), gfx::Orientation::up);
    EXPECT_EQ(turned.bitmap().width(), 3);
    EXPECT_EQ(turned.bitmap().height(), 4);
    EXPECT_FALSE(portraitImage(gfx::Image()));
}

TEST(ImageHelpers, CroppedCutsTheBitmapRegionThatShowsTheRect) {
    const auto piece = cropped(numbered(100, 80, gfx::Orientation::up), {10, 20, 30, 40});
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->bitmap().width(), 30);
    EXPECT_EQ(piece->bitmap().height(), 40);
    // Red 10 and green 20 name the stored pixel that became the top-left corner.
    EXPECT_EQ(piece->bitmap().row(0)[0], 10);
    EXPECT_EQ(piece->bitmap().row(0)[1], 20);
    // Turned right: the displayed rect (10, 20, 30, 40) of an 80 x 100 display is stored
    // at (20, 80 - 40, 40, 30).
    const auto turned = cropped(numbered(100, 80, gfx::Orientation::right), {10, 20, 30, 40});
    ASSERT_TRUE(turned);
    // Cropping keeps the orientation and cuts stored pixels, so the 30 x 40 rect becomes 40 wide
    // here.
    EXPECT_EQ(turned->orientation(), gfx::Orientation::right);
    EXPECT_EQ(turned->bitmap().width(), 40);
    EXPECT_EQ(turned->bitmap().row(0)[0], 20);
    EXPECT_EQ(turned->bitmap().row(0)[1], 40);
    // A rect wholly outside the image yields no value, as does an empty image below.
    EXPECT_FALSE(cropped(numbered(10, 10, gfx::Orientation::up), {20, 20, 5, 5}));
    EXPECT_FALSE(cropped(gfx::Image(), {0, 0, 1, 1}));
}

TEST(ImageAdapters, PixelsCrossIntoTexturesAndBack) {
    const gfx::Image image = numbered(5, 4, gfx::Orientation::up);
    const vision::Image forVision = adapters::visionImage(image);
    EXPECT_EQ(forVision.width, 5);
    EXPECT_EQ(forVision.format, vision::PixelFormat::RGBA8Premultiplied);
    // Byte 52 is the red of pixel (3, 2), with rows of 5 pixels packed without padding.
    EXPECT_EQ(forVision.pixels[4 * (5 * 2 + 3)], 3);
    const auto texture = adapters::texture(image.bitmap().converted(gfx::PixelLayout::bgra8Premultiplied));
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->texels()[5 * 2 + 3], 0xFF000203u); // R 3, G 2 in memory order
    EXPECT_FALSE(adapters::texture(gfx::Bitmap()));
}

TEST(NonCachingPlane, KeepsTheDataItWasBuiltFrom) {
    auto plane = NonCachingPlane::create(2, 2, 1, 1);
    ASSERT_TRUE(plane);
    const auto data = (*plane)->geometryData();
    EXPECT_EQ((*plane)->vertices().size(), 4u);
    EXPECT_EQ((*plane)->indices(), (std::vector<std::uint16_t>{0, 1, 2, 1, 3, 2}));
    // Given data wins over the size and segment arguments: 7 x 7 segments would have made 64
    // vertices, yet there are 4.
    auto again = NonCachingPlane::create(99, 99, 7, 7, data);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->geometryData(), data);
    EXPECT_EQ((*again)->vertices().size(), 4u);
    EXPECT_EQ(NonCachingPlane::create(1, 1, 0, 5).error(), GeometryError::invalidSegmentCount);
    // 256 segments a side need 257 * 257 = 66049 vertices, more than 16-bit indices can address.
    EXPECT_EQ(NonCachingPlane::create(1, 1, 256, 256).error(), GeometryError::tooManyVertices);
}

} // namespace
