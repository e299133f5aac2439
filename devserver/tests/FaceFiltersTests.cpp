/*
 * Checks that a face filter changes a picture only within the face's box and fades in smoothly.
 * The test paints one flat colour, runs the filter through applyWithinFace and compares the result
 * with the unfiltered picture pixel by pixel. Because the input is flat, a difference between
 * neighbouring pixels can only come from the filtering.
 */
#include "devserver/services/FaceFilters.hpp"

#include "gfx/Image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using devserver::FaceRegion;

// Alpha is fixed at 255, so the premultiplied bytes equal the plain colour and can be compared
// directly with what the filter operation gives.
gfx::Bitmap uniform(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    gfx::Bitmap bitmap(w, h, gfx::PixelLayout::rgba8PremultipliedLast);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = bitmap.row(y) + x * 4;
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    return bitmap;
}

// Takes the largest difference over red, green and blue and leaves alpha out: 90,140,200 against
// 95,130,200 gives 10.
int channelGap(const std::uint8_t* a, const std::uint8_t* b) {
    int gap = 0;
    for (int c = 0; c < 3; ++c)
        gap = std::max(gap, std::abs(int(a[c]) - int(b[c])));
    return gap;
}

}  // namespace

// The filter reaches the whole middle of the face, nothing outside its box,
// not the box's corners, and fades in without a step anywhere.
TEST(FaceFilterMask, AFilterCoversTheFaceSoftlyAndLeavesTheRestAsItWas) {
    struct Case {
        const char* name;
        FaceRegion face;
        const char* filter;
    } cases[] = {
        {"middle", {0.3, 0.2, 0.4, 0.6}, "invert"},
        {"wide face", {0.1, 0.3, 0.7, 0.4}, "dark"},
        {"past the right and bottom edges", {0.6, 0.5, 0.6, 0.7}, "invert"},
        {"no size", {0.5, 0.5, 0, 0}, "invert"},
    };
    constexpr int W = 400, H = 300;
    const std::uint8_t colour[3] = {90, 140, 200};
    for (const auto& c : cases) {
        const auto original = uniform(W, H, colour[0], colour[1], colour[2]);
        auto result = original;
        auto op = devserver::faceFilterOperation(c.filter);
        ASSERT_TRUE(op) << c.filter;
        devserver::applyWithinFace(result, c.face, *op);

        const double left = c.face.left * W, top = c.face.top * H;
        const double right = left + c.face.width * W, bottom = top + c.face.height * H;
        int changed = 0, steepest = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const auto* now = result.row(y) + x * 4;
                // A pixel spans x to x + 1, so one the box only partly covers counts as inside.
                // For "middle" the box runs from 120 to 280 across: column 119 must stay
                // unchanged, column 120 may change.
                const bool inBox = x + 1 > left && x < right && y + 1 > top && y < bottom;
                if (!inBox) {
                    ASSERT_EQ(channelGap(now, original.row(y) + x * 4), 0) << c.name << " at " << x << "," << y;
                }
                changed += channelGap(now, original.row(y) + x * 4) > 0;
                if (x > 0)
                    steepest = std::max(steepest, channelGap(now, now - 4));
                if (y > 0)
                    steepest = std::max(steepest, channelGap(now, result.row(y - 1) + x * 4));
            }
        EXPECT_LE(steepest, 12) << c.name << ": a hard edge";
        // A box without size has no filtered middle, so the checks further down can't apply to it.
        if (c.face.width == 0) {
            EXPECT_EQ(changed, 0) << c.name;
            continue;
        }
        // The corners of the box are outside the face.
        for (auto [x, y] : {std::pair{left + 1, top + 1}, {right - 2, top + 1}, {left + 1, bottom - 2}})
            if (x < W && y < H) {
                EXPECT_EQ(channelGap(result.row(int(y)) + int(x) * 4, original.row(int(y)) + int(x) * 4), 0)
                    << c.name << " corner " << x << "," << y;
            }
        // The middle of the face has the whole filter.
        std::uint8_t r = colour[0], g = colour[1], b = colour[2];
        (*op)(r, g, b);
        // For the box past the edges, 240 to 480 across and 150 to 360 down, this gives 360,255,
        // still within the 400 by 300 picture.
        const int mx = int((left + right) / 2), my = int((top + bottom) / 2);
        const std::uint8_t filtered[3] = {r, g, b};
        EXPECT_EQ(channelGap(result.row(my) + mx * 4, filtered), 0) << c.name;
    }
}
