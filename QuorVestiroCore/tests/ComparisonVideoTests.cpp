/*
 * Checks the before/after comparison video from the bottom up. DirectionalBeforeAfterOp draws one
 * frame for a progress from 0 to 100, ComparisonFrameComposer produces the same frames directly as
 * Y'CbCr, and QuorVideoOutPut strings them into a 12 second sweep and a copy of its first 9
 * seconds. Each layer is measured against the one below it, with tolerances for rounding and for
 * what encoding loses. The writer tests run in a temporary data folder and wait for an answer that
 * must come exactly once.
 */
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"
#include "QuorVestiroCore/Video/ComparisonFrameComposer.hpp"
#include "QuorVestiroCore/Video/DirectionalBeforeAfterOp.hpp"
#include "QuorVestiroCore/Video/QuorVideoOutPut.hpp"
#include "core/testing/TempDir.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/testing/Bitmaps.hpp"
#include "media/VideoAsset.hpp"
#include "media/Yuv420Frame.hpp"

namespace QuorVestiroCore {
namespace {

using gfx::testing::solidImage;

const gfx::Color kRed = gfx::Color::hex(0xFF0000);
const gfx::Color kBlue = gfx::Color::hex(0x0000FF);
const gfx::Color kGreen = gfx::Color::hex(0x00FF00);

// A 20 × 100 divider: transparent with a green stripe in its middle.
gfx::Image dividerArt() {
    // Columns 9 and 10 straddle the middle of the 20 wide art, so the stripe lands on the
    // divider's centre: with the centre at 100 it covers columns 99 and 100.
    gfx::Bitmap b(20, 100, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < 100; ++y)
        for (int x = 9; x < 11; ++x)
            b.setColor(x, y, kGreen);
    return gfx::Image(std::move(b));
}

// A 20 × 100 edge with a hard seam: clear on the left half, opaque on the right.
gfx::Image edgeArt() {
    // The seam lies at x = 10, the same middle as the stripe of the divider art, so the change
    // between the pictures happens under the line.
    gfx::Bitmap b(20, 100, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < 100; ++y)
        for (int x = 10; x < 20; ++x)
            b.setColor(x, y, gfx::Color::whiteColor());
    return gfx::Image(std::move(b));
}

// Dereferences the lookup directly, so the coordinates must lie inside the image.
gfx::Color pixel(const gfx::Image& image, int x, int y) { return *image.bitmap().colorAt(x, y); }

// The tolerance applies to each channel separately, alpha included; 0.02 is about 5 of 255 levels.
bool near(const gfx::Color& a, const gfx::Color& b, double tolerance = 0.02) {
    return std::abs(a.red - b.red) < tolerance && std::abs(a.green - b.green) < tolerance &&
           std::abs(a.blue - b.blue) < tolerance && std::abs(a.alpha - b.alpha) < tolerance;
}

TEST(DirectionalBeforeAfterOp, DividerCentreFollowsTheEasedProgress) {
    // Only the after image is given, because the divider's position depends on the direction and
    // that image's size alone.
    DirectionalBeforeAfterOp across(BeforeAfterVideoDirection::horizontal, std::nullopt, solidImage(200, 100, kRed),
                                    std::nullopt, std::nullopt);
    DirectionalBeforeAfterOp down(BeforeAfterVideoDirection::vertical, std::nullopt, solidImage(200, 100, kRed),
                                  std::nullopt, std::nullopt);
    struct Case {
        double progress, e;
    };
    // The divider goes out and back, reaching the far side at 50. With t = progress / 50 on the
    // way out, e is 2t² up to the middle and 4t - 2t² - 1 beyond: 12.5 gives t = 0.25 and e =
    // 0.125, 40 gives t = 0.8 and e = 0.92. The way back mirrors this.
    for (auto [progress, e] : {Case{0, 0}, Case{12.5, 0.125}, Case{25, 0.5}, Case{50, 1}, Case{75, 0.5},
                               Case{87.5, 0.125}, Case{100, 0}, Case{40, 4 * 0.8 - 2 * 0.64 - 1}}) {
        // Only the coordinate along the direction moves; the other stays at half the image, 50 of
        // 100 in height here and 100 of 200 in width below.
        const auto h = across.dividerCenter(progress);
        EXPECT_NEAR(h.x, 200 * e, 1e-9) << progress;
        EXPECT_EQ(h.y, 50);
        const auto v = down.dividerCenter(progress);
        EXPECT_EQ(v.x, 100);
        EXPECT_NEAR(v.y, 100 * e, 1e-9) << progress;
    }
    DirectionalBeforeAfterOp undirected(std::nullopt, std::nullopt, solidImage(200, 100, kRed), std::nullopt,
                                        std::nullopt);
    // Without a direction there is no axis to move along, and the centre stays at the origin.
    EXPECT_EQ(undirected.dividerCenter(50), (gfx::Point{0, 0}));
}

TEST(DirectionalBeforeAfterOp, OverlaysAreFittedToTheAfterImageOnce) {
    // As wide as the after image and taller: fitted to its height, narrower in proportion.
    DirectionalBeforeAfterOp tall(BeforeAfterVideoDirection::horizontal, std::nullopt, solidImage(200, 100, kRed),
                                  solidImage(200, 400, kGreen), solidImage(10, 10, kGreen));
    // 400 high shrinks to 100, a quarter, so 200 wide becomes 50. The blend image takes the fitted
    // line's size whatever its own shape was.
    EXPECT_EQ(tall.lineImg->size(), (gfx::Size{50, 100}));
    EXPECT_EQ(tall.blendImg->size(), (gfx::Size{50, 100}));

    // A short divider keeps the after image's width.
    DirectionalBeforeAfterOp wide(BeforeAfterVideoDirection::vertical, std::nullopt, solidImage(200, 100, kRed),
                                  solidImage(40, 4, kGreen), solidImage(40, 40, kGreen));
    // For a vertical sweep the width leads: 40 grows to 200, five times, so the height of 4
    // becomes 20.
    EXPECT_EQ(wide.lineImg->size(), (gfx::Size{200, 20}));
    EXPECT_EQ(wide.blendImg->size(), (gfx::Size{200, 20}));

    // An empty image counts as missing: nothing is fitted, nothing divides by zero.
    DirectionalBeforeAfterOp empty(BeforeAfterVideoDirection::horizontal, std::nullopt, gfx::Image(),
                                   solidImage(20, 100, kGreen), edgeArt());
    // With no after image to fit to, the line keeps its own 20 × 100, and both the frame and the
    // divider position come out as nothing.
    EXPECT_EQ(empty.lineImg->size(), (gfx::Size{20, 100}));
    EXPECT_FALSE(empty.makeFrame(false, 25));
    EXPECT_EQ(empty.dividerCenter(50), (gfx::Point{0, 0}));
    DirectionalBeforeAfterOp emptyLine(BeforeAfterVideoDirection::horizontal, std::nullopt,
                                       solidImage(200, 100, kRed), gfx::Image(), edgeArt());
    // An empty line gives the blend image no size to follow, so it keeps its own, and no frame can
    // be made.
    EXPECT_EQ(emptyLine.blendImg->size(), (gfx::Size{20, 100}));
    EXPECT_FALSE(emptyLine.makeFrame(false, 25));
}

TEST(DirectionalBeforeAfterOp, FramesShowTheAfterImageBeforeTheDivider) {
    // The before image is half the size of the after image, so the checks also cover stretching it
    // to 200 × 100.
    DirectionalBeforeAfterOp op(BeforeAfterVideoDirection::horizontal, solidImage(100, 50, kBlue),
                                solidImage(200, 100, kRed), dividerArt(), edgeArt());
    struct Case {
        double progress;
        int dividerX; // where the line stands; after image to its left
    };
    // dividerX is 200 times the eased progress: 12.5 gives 0.125 and so 25, 25 gives 0.5 and so
    // 100.
    for (auto [progress, dividerX] : {Case{0, 0}, Case{12.5, 25}, Case{25, 100}, Case{50, 200}}) {
        auto frame = op.makeFrame(false, progress);
        ASSERT_TRUE(frame) << progress;
        EXPECT_EQ(frame->pixelWidth(), 200);
        EXPECT_EQ(frame->pixelHeight(), 100);
        EXPECT_EQ(frame->scale(), 1);
        // makeFrame leaves the divider position it used in center, where later steps read it.
        EXPECT_EQ(op.center.x, dividerX);
        for (int x : {2, 20, 60, 96, 104, 150, 197}) {
            // Samples closer than 3 pixels to the divider may fall on the stripe or its smoothed
            // border, so they say nothing about either side.
            if (std::abs(x - dividerX) < 3)
                continue;
            const auto expected = x < dividerX ? kRed : kBlue; // the before image stretched beyond it
            EXPECT_TRUE(near(pixel(*frame, x, 50), expected)) << "progress " << progress << " x " << x;
        }
        // At 0 and 200 the line stands on the picture's border, and column 200 does not even
        // exist, so the stripe is checked only inside.
        if (dividerX > 0 && dividerX < 200) {
            EXPECT_TRUE(near(pixel(*frame, dividerX, 50), kGreen)) << progress;
        }
    }
}

TEST(DirectionalBeforeAfterOp, VerticalFramesAndAMissingBeforeImage) {
    // The same art turned: a flat seam, transparent below it without a before image.
    gfx::Bitmap seam(100, 20, gfx::PixelLayout::bgra8Premultiplied);
    for (int y = 10; y < 20; ++y)
        for (int x = 0; x < 100; ++x)
            seam.setColor(x, y, gfx::Color::whiteColor());
    // The line is fully transparent here, so only the seam decides what is seen.
    DirectionalBeforeAfterOp op(BeforeAfterVideoDirection::vertical, std::nullopt, solidImage(100, 200, kRed),
                                solidImage(100, 20, gfx::Color::clear()), gfx::Image(std::move(seam)));
    auto frame = op.makeFrame(false, 25);
    ASSERT_TRUE(frame);
    // Progress 25 eases to 0.5, which puts the divider at half of the 200 high image.
    EXPECT_EQ(op.center, (gfx::Point{50, 100}));
    EXPECT_TRUE(near(pixel(*frame, 50, 60), kRed));
    // Below the seam the after image is masked out, and with no before image nothing fills the
    // gap.
    EXPECT_LT(pixel(*frame, 50, 140).alpha, 0.01);
    // The mask uses the centre left by the frame above. The seam art covers only rows 90 to 110,
    // yet row 199 must be opaque, so the mask has to carry the opaque side on to the border.
    auto mask = op.makeMaskImage();
    ASSERT_TRUE(mask);
    EXPECT_LT(mask->bitmap().colorAt(50, 60)->alpha, 0.01);
    EXPECT_GT(mask->bitmap().colorAt(50, 199)->alpha, 0.99);

    // Without a divider image there is no frame at all.
    op.lineImg.reset();
    EXPECT_FALSE(op.makeFrame(false, 25));
}

TEST(DirectionalBeforeAfterOp, WatermarkSitsInTheTopLeftCornerWhenAsked) {
    DirectionalBeforeAfterOp op(BeforeAfterVideoDirection::horizontal, solidImage(1000, 600, kBlue),
                                solidImage(1000, 600, kRed), dividerArt(), edgeArt());
    ASSERT_TRUE(op.filigranImg); // the core's own art
    // A plain colour replaces the built-in art so that the watermark's borders can be found by
    // sampling.
    op.filigranImg = solidImage(200, 100, kGreen);
    // At 50 the divider has passed the whole width, so everything outside the watermark is red.
    auto marked = op.makeFrame(true, 50); // all after image
    auto plain = op.makeFrame(false, 50);
    ASSERT_TRUE(marked && plain);
    // (40, 40) sized 300 × 150: both offsets from the width.
    for (auto [x, y] : {std::pair{41, 41}, {338, 188}, {200, 100}})
        EXPECT_TRUE(near(pixel(*marked, x, y), kGreen)) << x << "," << y;
    // These points lie just outside the rectangle, which ends at x = 340 and y = 190. Placing it
    // by the height instead would move its top from 40 to 24, and (60, 38) would turn green.
    for (auto [x, y] : {std::pair{38, 60}, {60, 38}, {342, 100}, {200, 192}})
        EXPECT_TRUE(near(pixel(*marked, x, y), kRed)) << x << "," << y;
    EXPECT_TRUE(near(pixel(*plain, 200, 100), kRed));

    op.filigranImg.reset(); // asked for but missing: no watermark, still a frame
    auto unmarked = op.makeFrame(true, 50);
    ASSERT_TRUE(unmarked);
    EXPECT_TRUE(near(pixel(*unmarked, 200, 100), kRed));
}

// ---------------------------------------------------------------- the writer

class ComparisonVideoTest : public ::testing::Test {
protected:
    // The previous value is copied into a string because setenv may invalidate the pointer getenv
    // returned. The folder is a member and so already exists when this body runs.
    ComparisonVideoTest() {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            oldData_ = old;
        setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    // Restores the variable as it was; one that was unset before is removed again, not left empty.
    ~ComparisonVideoTest() override {
        if (oldData_)
            setenv("XDG_DATA_HOME", oldData_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    std::filesystem::path documents() const { return dir_.path() / "Pictora" / "Documents"; }

    // Runs the request and waits for its one answer; counts every call.
    QuorVideoOutPut::Result run(QuorVideoOutPut& writer, bool watermark) {
        // Only the first answer fills the promise, since filling it twice would throw; further
        // calls are just counted. A test that runs more than once must therefore set calls_ back
        // to 0 in between, or the new promise is not filled.
        std::promise<QuorVideoOutPut::Result> answer;
        writer.createVideo(watermark, [this, &answer](QuorVideoOutPut::Result result) {
            if (calls_.fetch_add(1) == 0)
                answer.set_value(std::move(result));
        });
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::minutes(3)), std::future_status::ready);
        return future.get();
    }

    core::testing::TempDir dir_{"pictora-video-"};
    std::optional<std::string> oldData_;
    // Atomic because the answer may arrive on another thread than the one that reads the count.
    std::atomic<int> calls_{0};
};

TEST(QuorVideoOutPutSchedule, ProgressOfFrames) {
    struct Case {
        int frame;
        double progress;
    };
    // One sweep takes 360 frames. Frame 360 gives 100 and not 0, and 361 starts the next sweep at
    // 100/360, so 0 occurs only at the very first frame. Both ends show the before image, so the
    // wrap causes no jump.
    for (auto [frame, progress] : {Case{0, 0}, Case{180, 50}, Case{360, 100}, Case{361, 100.0 / 360}, Case{540, 50},
                                   Case{720, 100}})
        EXPECT_DOUBLE_EQ(QuorVideoOutPut::progressOfFrame(frame), progress) << frame;
}

// Mean absolute difference of two same-sized images, over the colour channels.
double difference(const gfx::Image& a, const gfx::Image& b) {
    // Every second pixel in each direction is enough: a 240 × 240 image gives 14,400 samples of
    // three channels. The result runs from 0 for equal to 1 for opposite, and alpha is left out.
    // Both images must have the same size.
    double sum = 0;
    const int w = a.pixelWidth(), h = a.pixelHeight();
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            auto p = *a.bitmap().colorAt(x, y), q = *b.bitmap().colorAt(x, y);
            sum += std::abs(p.red - q.red) + std::abs(p.green - q.green) + std::abs(p.blue - q.blue);
        }
    return sum / ((w / 2) * (h / 2) * 3);
}

// Picks the frame nearest in time; on a tie the earlier one stays. The list must not be empty and
// must outlive the reference returned.
const media::VideoFrame& frameAt(const std::vector<media::VideoFrame>& frames, double seconds) {
    const media::VideoFrame* best = &frames.front();
    for (const auto& f : frames)
        if (std::abs(f.time - seconds) < std::abs(best->time - seconds))
            best = &f;
    return *best;
}

// A frame as the writer used to draw it: the renderer's picture stretched over a
// cleared buffer of the video's size.
gfx::Bitmap drawnByTheRenderer(DirectionalBeforeAfterOp& op, bool watermark, double progress, int w, int h) {
    gfx::Bitmap buffer(w, h, gfx::PixelLayout::bgra8Premultiplied);
    // When the renderer makes no frame, the cleared buffer is returned as it is. The renderer is
    // taken by reference because makeFrame updates its centre.
    if (auto frame = op.makeFrame(watermark, progress)) {
        gfx::Canvas canvas(buffer, 1);
        canvas.setInterpolationQuality(gfx::InterpolationQuality::high);
        canvas.drawImage(*frame, {0, 0, double(w), double(h)});
    }
    return buffer;
}

// A portrait and a graded copy of it, as before and after images.
std::pair<gfx::Image, gfx::Image> portraitPair(gfx::Size before, gfx::Size after) {
    auto photo = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    EXPECT_TRUE(photo);
    gfx::Bitmap graded = resized(*photo, after, 1)->bitmap();
    for (int y = 0; y < graded.height(); ++y)
        for (int x = 0; x < graded.width(); ++x) {
            auto c = *graded.colorAt(x, y);
            // Shifts the channels by different amounts so that the two sides are easy to tell
            // apart: a grey of 0.5 becomes 0.7, 0.25 and 0.45.
            graded.setColor(x, y, gfx::Color::rgba(std::min(1.0, c.red * 0.6 + 0.4), c.green * 0.5, c.blue * 0.9));
        }
    return {*resized(*photo, before, 1), gfx::Image(std::move(graded))};
}

// Luma levels apart: the mean, and the share of samples more than 24 levels apart
// (a stretched video's divider is a little sharper than the stretched frame's was).
std::pair<double, double> lumaApart(const media::Yuv420Frame& a, const media::Yuv420Frame& b) {
    // Two numbers, because a mean alone could hide a few badly wrong pixels. Both are taken over
    // all samples, 57,600 for a 240 × 240 frame.
    double sum = 0, far = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::abs(int(a.y(y)[x]) - int(b.y(y)[x]));
            sum += d;
            far += d > 24;
        }
    const double n = double(a.width()) * a.height();
    return {sum / n, far / n};
}

TEST(ComparisonFrameComposer, FramesLookLikeTheRenderersStretchedToTheVideo) {
    struct Case {
        gfx::Size before, after; // the video takes the before image's size
        bool watermark;
    };
    // The cases cover equal sizes, a smaller after image of other proportions, and odd sizes,
    // which the halved chroma planes do not divide evenly.
    for (auto [beforeSize, afterSize, watermark] :
         {Case{{240, 240}, {240, 240}, true}, Case{{240, 320}, {160, 200}, false}, Case{{241, 183}, {241, 183}, true}}) {
        auto [before, after] = portraitPair(beforeSize, afterSize);
        const int w = int(beforeSize.width), h = int(beforeSize.height);
        DirectionalBeforeAfterOp reference(BeforeAfterVideoDirection::horizontal, before, after, imageNamed("vestiro_2"),
                                           imageNamed("vestiro_2m"));
        // The composer works on a copy, so each side keeps its own centre and the comparison at
        // the end of the loop means something.
        DirectionalBeforeAfterOp renderer = reference;
        ComparisonFrameComposer composer(renderer, w, h, watermark);
        for (double progress : {0.0, 6.0, 20.0, 25.0, 37.7, 50.0, 81.3, 100.0}) {
            media::Yuv420Frame composed(w, h);
            composer.compose(progress, composed);
            const auto expected =
                media::Yuv420Frame::fromBitmap(drawnByTheRenderer(reference, watermark, progress, w, h));
            const auto [mean, far] = lumaApart(composed, expected);
            // The mean may differ by 0.6 of a level, and fewer than 0.8 % of the samples by more
            // than 24: at most 460 of 57,600.
            EXPECT_LT(mean, 0.6) << w << "x" << h << " at " << progress;
            EXPECT_LT(far, 0.008) << w << "x" << h << " at " << progress;
            // Composing must leave the renderer's centre where drawing the same frame would have
            // left it.
            EXPECT_EQ(renderer.center, reference.center);
        }
    }
}

// Blending both sides' Y'CbCr is converting the blended colour but for rounding: a
// level at most, on any side, with the watermark or without, wherever the divider is.
TEST(ComparisonFrameComposer, BlendingInYCbCrIsBlendingTheColour) {
    struct Case {
        gfx::Size before, after;
        bool watermark;
    };
    // Odd sizes with equal images, a large pair, and a stretched after image under the watermark,
    // so that each path through the blending meets the limit.
    for (auto [beforeSize, afterSize, watermark] :
         {Case{{241, 183}, {241, 183}, true}, Case{{241, 183}, {241, 183}, false}, Case{{333, 500}, {333, 500}, false},
          Case{{333, 500}, {200, 300}, true}}) {
        auto [before, after] = portraitPair(beforeSize, afterSize);
        const int w = int(beforeSize.width), h = int(beforeSize.height);
        DirectionalBeforeAfterOp renderer(BeforeAfterVideoDirection::horizontal, before, after, imageNamed("vestiro_2"),
                                          imageNamed("vestiro_2m"));
        ComparisonFrameComposer composer(renderer, w, h, watermark);
        for (double progress : {0.0, 3.0, 9.5, 17.0, 25.0, 31.4, 50.0, 66.6, 92.0, 100.0}) {
            media::Yuv420Frame blended(w, h), reference(w, h);
            composer.compose(progress, blended);
            // The same composer does the slow way round, blending colours first and converting
            // afterwards, so that only the order of the two steps differs.
            composer.composeThroughColour(progress, reference);
            // The largest difference over all three planes, so one wrong sample anywhere in the
            // frame is enough to fail.
            int worst = 0;
            auto compare = [&](const std::uint8_t* a, const std::uint8_t* b, int n) {
                for (int x = 0; x < n; ++x)
                    worst = std::max(worst, std::abs(int(a[x]) - int(b[x])));
            };
            for (int y = 0; y < blended.height(); ++y)
                compare(blended.y(y), reference.y(y), blended.width());
            // The chroma planes have a size of their own, so they are walked with their own width
            // and height and not the luma ones.
            for (int y = 0; y < blended.chromaHeight(); ++y) {
                compare(blended.cb(y), reference.cb(y), blended.chromaWidth());
                compare(blended.cr(y), reference.cr(y), blended.chromaWidth());
            }
            EXPECT_LE(worst, 1) << w << "x" << h << (watermark ? " with" : " without") << " the watermark at "
                                << progress;
        }
    }
}

TEST(ComparisonFrameComposer, AFrameWrittenAgainIsTheSameAsAFreshOne) {
    auto [before, after] = portraitPair({241, 183}, {241, 183});
    DirectionalBeforeAfterOp renderer(BeforeAfterVideoDirection::horizontal, before, after, imageNamed("vestiro_2"),
                                      imageNamed("vestiro_2m"));
    // Both composers share one renderer but differ in the watermark, so a frame left by the second
    // holds different pixels in the watermark's corner.
    ComparisonFrameComposer composer(renderer, 241, 183, true), other(renderer, 241, 183, false);
    // Compares exactly, without tolerance: reusing a buffer must not change a single sample.
    auto same = [](const media::Yuv420Frame& a, const media::Yuv420Frame& b) {
        for (int y = 0; y < a.height(); ++y)
            if (!std::equal(a.y(y), a.y(y) + a.width(), b.y(y)))
                return false;
        for (int y = 0; y < a.chromaHeight(); ++y)
            if (!std::equal(a.cb(y), a.cb(y) + a.chromaWidth(), b.cb(y)) ||
                !std::equal(a.cr(y), a.cr(y) + a.chromaWidth(), b.cr(y)))
                return false;
        return true;
    };
    // Two frames taken in turn, as the writer reuses them, with the divider going both
    // ways, jumping, standing still, and leaving the picture; one is scribbled on between
    // (through the frame, or by another composer).
    media::Yuv420Frame frames[2] = {media::Yuv420Frame(241, 183), media::Yuv420Frame(241, 183)};
    // Even entries go to one buffer and odd ones to the other, so the first sees 30, 35, 0, 100,
    // 8, 47.5, 12. What a buffer still holds is thus two steps old, not one.
    const double sweep[] = {30, 35, 35, 20, 0, 60, 100, 50, 8, 47, 47.5, 90, 12, 70};
    for (std::size_t i = 0; i < std::size(sweep); ++i) {
        media::Yuv420Frame& frame = frames[i % 2];
        // Overwrites one luma row behind the composer's back. Trusting its memory of what it last
        // wrote there would leave the row wrong.
        if (i == 7)
            std::fill_n(frame.y(91), frame.width(), 3);
        // Here the buffer was last written by another composer, so what this one remembers of it
        // no longer holds.
        if (i == 10)
            other.compose(60, frame);
        composer.compose(sweep[i], frame);
        // A new buffer has no past, so composing into it writes everything and serves as the
        // reference.
        media::Yuv420Frame fresh(241, 183);
        composer.compose(sweep[i], fresh);
        EXPECT_TRUE(same(frame, fresh)) << "frame " << i << " at " << sweep[i];
    }
}

TEST_F(ComparisonVideoTest, WritesTheSweepAndItsFirstNineSeconds) {
    // Files of an earlier video go when a writer is made.
    std::filesystem::create_directories(documents());
    // Old files under both final names, so that the empty folder below proves that constructing
    // the writer removed them.
    std::ofstream(documents() / "OutputVideo.mp4") << "old";
    std::ofstream(documents() / "EffectSaveVideo.mp4") << "old";
    // And what a writer killed half way left under temporary names.
    std::ofstream(documents() / ".OutputVideo.mp4.tmp-0123456789") << "half";
    std::ofstream(documents() / ".EffectSaveVideo.mp4.tmp-abcdefghij") << "half";

    auto photo = gfx::loadImage(std::filesystem::path(PICTORA_SOURCE_DIR) / "Pictora/tests/fixtures/astronaut.png");
    ASSERT_TRUE(photo);
    const gfx::Image before = *resized(*photo, {240, 240}, 1);
    // The after image is smaller: every frame is drawn at its size and stretched to the before image's.
    gfx::Bitmap graded = resized(*photo, {160, 160}, 1)->bitmap();
    for (int y = 0; y < graded.height(); ++y)
        for (int x = 0; x < graded.width(); ++x) {
            auto c = *graded.colorAt(x, y);
            graded.setColor(x, y, gfx::Color::rgba(std::min(1.0, c.red * 0.6 + 0.4), c.green * 0.5, c.blue * 0.9));
        }
    const gfx::Image after(std::move(graded));

    QuorVideoOutPut writer(before, after);
    // The video takes the before image's size, not that of the 160 × 160 after image.
    EXPECT_EQ(writer.outputSize, (gfx::Size{240, 240}));
    ASSERT_TRUE(writer.videoOutputURL && writer.videoSaveURL);
    // Checked before the video is requested, because the cleaning belongs to the constructor.
    EXPECT_TRUE(std::filesystem::is_empty(documents()));

    auto result = run(writer, true);
    ASSERT_TRUE(result) << static_cast<int>(result.error());
    EXPECT_EQ(result->videoOutputURL.path(), (documents() / "OutputVideo.mp4").string());
    EXPECT_EQ(result->videoSaveURL.path(), (documents() / "EffectSaveVideo.mp4").string());
    // Exactly two entries: both videos, with no temporary file left beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(documents()), {}), 2) << "nothing else is left";

    auto raw = media::readAllFrames(result->videoOutputURL.path());
    auto exported = media::readAllFrames(result->videoSaveURL.path());
    ASSERT_TRUE(raw && exported);
    // 12 seconds at 60 frames are 720 steps, and the closing frame at 12.0 makes 721.
    EXPECT_EQ(raw->size(), 721u);
    EXPECT_NEAR(raw->back().time, 12.0, 1e-3);
    auto rawInfo = media::readVideoInfo(result->videoOutputURL.path());
    auto savedInfo = media::readVideoInfo(result->videoSaveURL.path());
    EXPECT_NEAR(rawInfo->duration, 12.0, 0.05);
    EXPECT_NEAR(savedInfo->duration, 9.0, 0.05);
    EXPECT_EQ(savedInfo->width, 240);

    // The after image fills the picture at 3 and 9 seconds, the before image at 0, 6 and 12.
    const gfx::Image afterFull = *resized(after, {240, 240}, 1);
    // A relative test: the frame must be three times nearer to one picture than to the other,
    // which holds in spite of what encoding loses.
    auto showsAfter = [&](const media::VideoFrame& f) {
        return difference(f.image, afterFull) < difference(f.image, before) / 3;
    };
    auto showsBefore = [&](const media::VideoFrame& f) {
        return difference(f.image, before) < difference(f.image, afterFull) / 3;
    };
    // 3 seconds is frame 180, at progress 50 with the divider all the way across; 9 seconds is the
    // same point of the second sweep.
    EXPECT_TRUE(showsAfter(frameAt(*raw, 3)));
    EXPECT_TRUE(showsAfter(frameAt(*raw, 9)));
    EXPECT_TRUE(showsBefore(frameAt(*raw, 6)));
    EXPECT_TRUE(showsBefore(frameAt(*raw, 12)));
    // The shorter video ends just before 9 seconds, where the second sweep is almost at its far
    // side.
    EXPECT_TRUE(showsAfter(exported->back()));
    EXPECT_TRUE(showsBefore(exported->front()));

    // Halfway through the first sweep the divider stands in the middle.
    const auto& middle = frameAt(*raw, 1.5);
    // At 1.5 seconds, frame 90, the divider stands at 120. The crops end 20 pixels short of it on
    // either side and start at row 60, away from the watermark's corner.
    const auto left = *gfx::croppedPixels(middle.image, {0, 60, 100, 180});
    const auto right = *gfx::croppedPixels(middle.image, {140, 60, 100, 180});
    EXPECT_LT(difference(left, *gfx::croppedPixels(afterFull, {0, 60, 100, 180})), 0.06);
    EXPECT_LT(difference(right, *gfx::croppedPixels(before, {140, 60, 100, 180})), 0.06);

    // The frame goes to the documentation folder only when the environment variable is set;
    // otherwise it lands in the temporary folder and vanishes with it.
    const auto shot = std::getenv("PICTORA_UPDATE_SCREENSHOTS")
                          ? std::filesystem::path(PICTORA_SOURCE_DIR) / "docs/screenshots/comparison-video-frame.png"
                          : dir_.path() / "comparison-video-frame.png";
    auto png = gfx::encodePNG(media::displayImage(middle, 0));
    ASSERT_TRUE(png);
    std::filesystem::create_directories(shot.parent_path());
    std::ofstream(shot, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                static_cast<std::streamsize>(png->size()));
    EXPECT_EQ(calls_.load(), 1);
}

TEST_F(ComparisonVideoTest, BothVideosShowTheRenderersFramesAtTheirTimes) {
    auto [before, after] = portraitPair({240, 240}, {160, 160});
    QuorVideoOutPut writer(before, after);
    auto result = run(writer, true);
    ASSERT_TRUE(result) << static_cast<int>(result.error());
    auto raw = media::readAllFrames(result->videoOutputURL.path());
    auto saved = media::readAllFrames(result->videoSaveURL.path());
    ASSERT_TRUE(raw && saved);
    ASSERT_EQ(raw->size(), 721u);
    // The first 9 seconds hold frames 0 to 539, so the last one starts at 539/60, about 8.983
    // seconds, and ends at 9.
    ASSERT_EQ(saved->size(), 540u);
    EXPECT_NEAR(saved->back().time, 539.0 / 60, 1e-3);
    EXPECT_NEAR(media::readVideoInfo(result->videoSaveURL.path())->duration, 9.0, 0.05);
    EXPECT_NEAR(media::readVideoInfo(result->videoOutputURL.path())->frameRate, 60, 0.01);

    DirectionalBeforeAfterOp reference(BeforeAfterVideoDirection::horizontal, before, after, imageNamed("vestiro_2"),
                                       imageNamed("vestiro_2m"));
    // Draws what a given frame number should show, going through the same schedule as the writer.
    auto expected = [&](int frame) {
        return gfx::Image(drawnByTheRenderer(reference, true, QuorVideoOutPut::progressOfFrame(frame), 240, 240));
    };
    EXPECT_LT(difference(saved->back().image, expected(539)), 0.02);
    // The divider's column in the video (the frames are stretched from 160 to 240).
    auto dividerAt = [&](int frame) {
        // dividerCenter counts in the after image's 160 pixels, so its result is scaled by 1.5: at
        // frame 90 it is 80, which is column 120 of the video.
        return reference.dividerCenter(QuorVideoOutPut::progressOfFrame(frame)).x * 240 / 160;
    };
    for (int frame : {30, 90, 135, 240, 450, 500, 660}) {
        const gfx::Image want = expected(frame);
        // Where this frame and one a little later in the sweep differ most.
        const double from = std::min(dividerAt(frame), dividerAt(frame + 20)) - 8;
        const double to = std::max(dividerAt(frame), dividerAt(frame + 20)) + 8;
        auto seam = [&](const gfx::Image& image) { return *gfx::croppedPixels(image, {from, 0, to - from, 240}); };
        const gfx::Image later = expected(frame + 20);
        for (const auto* video : {&*raw, &*saved}) {
            // The trimmed video has no frame 660, so that one is checked in the full video alone.
            if (frame >= int(video->size()))
                continue;
            const auto& got = (*video)[frame];
            EXPECT_NEAR(got.time, frame / 60.0, 1e-3);
            EXPECT_LT(difference(got.image, want), 0.02) << "frame " << frame;
            // The mean over the whole picture barely notices a divider that is slightly off.
            // Within the strip the frame must be twice as near to its own moment as to the one 20
            // frames later, which catches frames written at a wrong time.
            EXPECT_LT(difference(seam(got.image), seam(want)), difference(seam(got.image), seam(later)) / 2) << frame;
        }
    }
}

TEST_F(ComparisonVideoTest, ACancelledVideoSaysSoAndLeavesNoFile) {
    QuorVideoOutPut writer(solidImage(64, 64, kBlue), solidImage(64, 64, kRed));
    // Cancelled before the request, which must still be answered once, with the cancelled error,
    // and not dropped silently.
    writer.cancel();
    auto result = run(writer, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), VideoOutputError::cancelled);
    EXPECT_FALSE(std::filesystem::exists(documents() / "OutputVideo.mp4"));
    EXPECT_FALSE(std::filesystem::exists(documents() / "EffectSaveVideo.mp4"));
    EXPECT_EQ(calls_.load(), 1);
}

// The video and the encoder's threads run at the caller's priority: made below it on a busy
// machine, the video waited minutes and the main thread waited for what its threads held.
TEST_F(ComparisonVideoTest, IsMadeAtTheCallersPriority) {
    // On Linux this value belongs to a single thread, and a larger number means a lower priority.
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    // The threads of this process below `base`, as the system shows them.
    auto lowered = [base] {
        int count = 0;
        // The error code overloads end the loop when a listing fails, instead of throwing while
        // threads come and go.
        std::error_code ec;
        for (auto task = std::filesystem::directory_iterator("/proc/self/task", ec);
             !ec && task != std::filesystem::directory_iterator(); task.increment(ec)) {
            // A thread may end between the listing and the read: its file is then gone or unreadable.
            std::string text;
            if (FILE* stat = std::fopen((task->path() / "stat").c_str(), "r")) {
                char buffer[1024];
                text.assign(buffer, std::fread(buffer, 1, sizeof buffer, stat));
                std::fclose(stat);
            }
            // The thread's name stands in parentheses and may itself hold spaces or brackets, so
            // fields are counted only after the last closing one.
            const auto close = text.rfind(')');
            if (close == std::string::npos || close + 2 > text.size())
                continue;
            std::istringstream fields(text.substr(close + 2));
            std::string field;
            // The text after the name begins with field 3, so the count starts there; field 19 is
            // the nice value. For "12 (a b) S 1" the first field read is "S".
            for (int i = 3; i <= 19 && fields >> field; ++i)
                if (i == 19 && std::stoi(field) > base)
                    ++count;
        }
        return count;
    };
    QuorVideoOutPut writer(solidImage(320, 320, kBlue), solidImage(320, 320, kRed));
    std::atomic<bool> done{false};
    // -100 lies outside the range of nice values, so it cannot be mistaken for a measured one if
    // the answer leaves it untouched.
    std::atomic<int> askerAfter{-100};
    writer.createVideo(false, [&](QuorVideoOutPut::Result result) {
        EXPECT_TRUE(result);
        askerAfter = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        // Set last, so that the priority is already stored when the loop below sees it and ends.
        done = true;
    });
    int most = 0;
    // Samples without pause while the video is made and keeps the highest count, since the
    // encoder's threads may live only briefly.
    while (!done)
        most = std::max(most, lowered());
    EXPECT_EQ(most, 0) << "threads below the caller's priority while the video was made";
    // The thread that delivers the answer must run at the caller's priority as well.
    EXPECT_EQ(askerAfter.load(), base);
}

TEST_F(ComparisonVideoTest, EveryFailureIsReportedOnce) {
    // Without a before image the video has no size: the writer refuses it.
    {
        QuorVideoOutPut writer(std::nullopt, solidImage(64, 64, kRed));
        EXPECT_EQ(writer.outputSize, (gfx::Size{0, 0}));
        auto result = run(writer, false);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), VideoOutputError::writerUnavailable);
    }
    // An old raw file that cannot be deleted leaves no location.
    calls_ = 0;
    {
        // A folder with something in it takes the raw video's name, and a plain delete cannot
        // remove that. Only this location is lost; the other one stays usable.
        std::filesystem::create_directories(documents() / "OutputVideo.mp4" / "stuck");
        QuorVideoOutPut writer(solidImage(64, 64, kBlue), solidImage(64, 64, kRed));
        EXPECT_FALSE(writer.videoOutputURL);
        EXPECT_TRUE(writer.videoSaveURL);
        auto result = run(writer, false);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), VideoOutputError::noOutputLocation);
        // Clears the obstacle so that the next block starts without it.
        std::filesystem::remove_all(documents() / "OutputVideo.mp4");
    }
    // A missing documents folder is made again.
    calls_ = 0;
    {
        std::filesystem::remove_all(documents());
        QuorVideoOutPut writer(solidImage(64, 64, kBlue), solidImage(64, 64, kRed));
        EXPECT_TRUE(writer.videoOutputURL && writer.videoSaveURL);
        EXPECT_TRUE(std::filesystem::is_directory(documents()));
        // An export of a raw file that is no video fails, and says so.
        std::ofstream(documents() / "OutputVideo.mp4") << "not a video";
        std::promise<QuorVideoOutPut::Result> answer;
        // The export is called directly on the broken raw file, since createVideo would write a
        // new one first. It answers through its own promise, so calls_ is not touched here.
        writer.exportTrimmed({media::MediaTime::zero(), media::MediaTime::fromSeconds(9, 100000)},
                             [&](QuorVideoOutPut::Result r) { answer.set_value(std::move(r)); });
        auto future = answer.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        auto result = future.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), VideoOutputError::exportFailed);
    }
    // A documents location taken by a file leaves nowhere to write.
    calls_ = 0;
    {
        std::filesystem::remove_all(documents());
        // A plain file in place of the folder means that the folder can be neither used nor
        // created.
        std::ofstream(documents()) << "a file";
        QuorVideoOutPut writer(solidImage(64, 64, kBlue), solidImage(64, 64, kRed));
        EXPECT_FALSE(writer.videoOutputURL);
        auto result = run(writer, false);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), VideoOutputError::noOutputLocation);
    }
    // The count was set back to 0 before the last block, so this covers that block's single run.
    EXPECT_EQ(calls_.load(), 1);
}

} // namespace
} // namespace QuorVestiroCore
