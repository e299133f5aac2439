/*
 * Checks the cap that shrinks a picture of more than 1,000,000 pixels, keeps its scale factor and
 * redraws a turned one upright, while smaller pictures come back sharing their pixels.
 */
#include <gtest/gtest.h>

#include "QuorAIEditorFlow/Common/ImageCap.hpp"

namespace {

using QuorAIEditorFlow::cappedToOneMegapixel;

gfx::Image photo(int pixelWidth, int pixelHeight, double scale, gfx::Orientation o = gfx::Orientation::up) {
    return gfx::Image(gfx::Bitmap(pixelWidth, pixelHeight, gfx::PixelLayout::rgb8), scale, o);
}

struct CapCase {
    int pixelWidth, pixelHeight;
    double scale;
    double pointWidth, pointHeight;   // expected size in points
};

TEST(ImageCap, TruncatesToWholePointsAtTheOwnScale) {
    // For 3024x4032 the factor is sqrt(1000000 / 12192768), about 0.2864, giving 866.03 by 1154.7,
    // cut to 866 by 1154. At scale 3 the same pixels are divided by 3 before the cut: 288.7 by
    // 384.9 becomes 288 by 384. Rounding up could exceed the limit.
    const CapCase cases[] = {
        {3024, 4032, 1, 866, 1154},
        {4000, 3000, 1, 1154, 866},
        {1008 * 3, 1344 * 3, 3, 288, 384},
        {1200, 1000, 1, 1095, 912},
        {1001, 1000, 1, 1000, 999},   // just over one megapixel
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixelWidth << "x" << c.pixelHeight << "@" << c.scale);
        const gfx::Image capped = cappedToOneMegapixel(photo(c.pixelWidth, c.pixelHeight, c.scale));
        EXPECT_EQ(capped.size(), (gfx::Size{c.pointWidth, c.pointHeight}));
        EXPECT_EQ(capped.scale(), c.scale);
        EXPECT_LE(capped.pixelWidth() * capped.pixelHeight(), 1'000'000);
    }
}

TEST(ImageCap, AtMostOneMegapixelComesBackUntouched) {
    // The limit counts pixels, not points, and includes exactly one million; the scale of 3
    // changes nothing.
    for (auto [w, h, s] : {std::tuple{1000, 1000, 1.0}, {500, 2000, 1.0}, {999, 999, 3.0}, {1, 1, 1.0}}) {
        const gfx::Image original = photo(w, h, s);
        EXPECT_TRUE(cappedToOneMegapixel(original).sharesPixelsWith(original)) << w << "x" << h;
    }
    EXPECT_TRUE(cappedToOneMegapixel(gfx::Image()).empty());
}

TEST(ImageCap, TurnedPhotoIsRedrawnUpright) {
    // Stored landscape, shown portrait: the top of what is shown is the stored left column.
    gfx::Bitmap stored(2000, 1000, gfx::PixelLayout::rgb8);
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1000; ++x) stored.setColor(x, y, gfx::Color::rgba(1, 0, 0));
    const gfx::Image shown(std::move(stored), 1, gfx::Orientation::right);
    ASSERT_EQ(shown.size(), (gfx::Size{1000, 2000}));

    const gfx::Image capped = cappedToOneMegapixel(shown);
    EXPECT_EQ(capped.orientation(), gfx::Orientation::up);
    EXPECT_EQ(capped.size(), (gfx::Size{707, 1414}));
    // Column 353 is the middle of 707; rows 10 and 1400 lie well away from the colour edge near
    // row 707, where scaling may blend.
    const auto top = capped.bitmap().colorAt(353, 10);
    const auto bottom = capped.bitmap().colorAt(353, 1400);
    ASSERT_TRUE(top && bottom);
    // Orientation right shows the stored left half at the top.
    EXPECT_GT(top->red, 0.9);
    EXPECT_LT(bottom->red, 0.1);
}

}  // namespace
