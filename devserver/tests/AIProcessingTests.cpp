/*
 * Checks the picture and clip functions on two fixture photos, one with a single face and one with
 * none. Results are decoded to pixels and judged by measurements over regions, such as mean
 * difference, saturation or correlation, against bounds rather than stored pictures. Face regions
 * come from the face analysis itself, so an error there also upsets the tests that measure a face.
 * The parameterised suites draw their cases from the library's own lists, so an entry added there
 * becomes a test without a change to the list of cases here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include <sys/resource.h>
#include <unistd.h>

#include "devserver/services/ai/AIProcessing.hpp"
#include "gfx/Codec.hpp"
#include "gfx/ImageOps.hpp"
#include "media/VideoAsset.hpp"
#include "vision/FaceDetector.hpp"

namespace ai = devserver::ai;
using Code = ai::ProcessingError::Code;

namespace {

// A file that cannot be opened gives empty bytes rather than an error, so a missing fixture shows
// up later, as a picture that does not decode.
ai::Bytes fixture(const char* name) {
    std::ifstream in(std::filesystem::path(PICTORA_SOURCE_DIR) / "devserver/tests/fixtures" / name, std::ios::binary);
    return ai::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const ai::Bytes& astronaut() {
    // Read on the first call and kept for the whole run, so tests may hold pointers to it, as the
    // case tables do.
    static const ai::Bytes bytes = fixture("astronaut.png");
    return bytes;
}

const ai::Bytes& coffee() {
    static const ai::Bytes bytes = fixture("coffee.png");
    return bytes;
}

// Upright BGRA pixels with straight alpha.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgra;

    // Rows run from the top, four bytes a pixel: in a picture 40 wide, pixel (2, 1) starts at byte
    // (40 + 2) × 4 = 168. Bounds are not checked.
    const std::uint8_t* at(int x, int y) const { return &bgra[(static_cast<std::size_t>(y) * width + x) * 4]; }
    double luminance(int x, int y) const {
        const auto* p = at(x, y);
        // The Rec. 601 weights in byte order, blue first. They add up to 1, so the result stays
        // within 0 to 255.
        return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
    }
    double saturation(int x, int y) const {
        const auto* p = at(x, y);
        // Saturation as in HSV, from 0 to 1: channels 50, 100 and 200 give (200 - 50) / 200 =
        // 0.75. Black would divide by zero and counts as 0.
        int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
        return hi == 0 ? 0 : double(hi - lo) / hi;
    }
};

Pixels decode(const ai::Bytes& bytes) {
    auto image = gfx::decodeImage(bytes);
    // Records a failure but cannot stop the calling test; the caller gets an empty picture and has
    // to check its size before reading pixels.
    EXPECT_TRUE(image) << (image ? "" : image.error().message);
    if (!image) return {};
    gfx::Image up = gfx::upright(*image);
    const gfx::Bitmap& bitmap = up.bitmap();
    gfx::Bitmap bgra = bitmap.layout() == gfx::PixelLayout::bgra8Premultiplied
                           ? bitmap
                           : bitmap.converted(gfx::PixelLayout::bgra8Premultiplied);
    // Alpha is divided out last, so that the measurements compare true colours and not ones
    // darkened by transparency.
    return {bgra.width(), bgra.height(), gfx::unpremultipliedBGRA(bgra)};
}

ai::Bytes encode(const Pixels& pixels, bool png = false) {
    std::vector<std::uint8_t> bytes = pixels.bgra;
    // The count is in pixels, hence the division by 4. The work is done on a copy, so the caller's
    // pixels stay straight.
    gfx::premultiplyBGRA(bytes.data(), bytes.size() / 4);
    auto bitmap = gfx::Bitmap::fromBytes(pixels.width, pixels.height, gfx::PixelLayout::bgra8Premultiplied,
                                         std::move(bytes));
    // Declares the whole picture opaque, so only pixels with alpha 255 throughout belong here.
    bitmap->setOpaque(true);
    auto out = png ? gfx::encodePNG(gfx::Image(std::move(*bitmap)))
                   : gfx::encodeJPEG(gfx::Image(std::move(*bitmap)), 0.9);
    return *out;
}

// A half-open rectangle in pixels: x1 and y1 are the first column and row outside it, so the width
// is x1 - x0.
struct Region {
    int x0, y0, x1, y1;
};

Region whole(const Pixels& p) { return {0, 0, p.width, p.height}; }

// The mean of value(x, y) over the region, which must lie inside the picture. An empty region
// divides zero by zero, and the resulting NaN fails any less-than or greater-than check.
template <class F>
double meanOver(const Pixels& p, Region r, F value) {
    double sum = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) sum += value(x, y);
    return sum / (double(r.x1 - r.x0) * (r.y1 - r.y0));
}

double meanSaturation(const Pixels& p) {
    return meanOver(p, whole(p), [&](int x, int y) { return p.saturation(x, y); });
}

// Fine texture: how far brightness strays from the median of its 3×3 neighbourhood.
// Step edges keep their median; speckle and grain do not.
double fineTexture(const Pixels& p) {
    // The outermost pixels are left out because they lack a full 3×3 neighbourhood.
    return meanOver(p, {1, 1, p.width - 1, p.height - 1}, [&](int x, int y) {
        double around[9];
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) around[n++] = p.luminance(x + dx, y + dy);
        // Puts the fifth smallest of the nine values, the median, at index 4. A lone 200 among
        // eight 100s differs from its median by 100; on a straight edge six of the nine share the
        // centre's side, so the difference is 0.
        std::nth_element(around, around + 4, around + 9);
        return std::abs(p.luminance(x, y) - around[4]);
    });
}

// Bits a channel value holds, counted in 32 levels: posterised pictures use few
// levels a channel (a coarse count, so the JPEG's noise around them does not count).
double channelEntropy(const Pixels& p) {
    double bits = 0;
    for (int c = 0; c < 3; ++c) {
        std::vector<double> histogram(32);
        // Dropping three bits maps 0...255 to the 32 levels: 200 falls in level 25.
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) histogram[p.at(x, y)[c] >> 3] += 1;
        for (double n : histogram) {
            // Empty levels are skipped because log2(0) is minus infinity and would turn the sum
            // into NaN. Four equally used levels give 2 bits; all 32 give the maximum of 5.
            if (n > 0) {
                double f = n / (double(p.width) * p.height);
                bits -= f * std::log2(f);
            }
        }
    }
    return bits / 3;
}

// Mean absolute difference a colour channel, in levels of 0 to 255, with alpha ignored. Both
// pictures are read at the same coordinates, so the region must fit in each of them.
double meanDifference(const Pixels& a, const Pixels& b, Region r) {
    return meanOver(a, r, [&](int x, int y) {
        double d = 0;
        for (int c = 0; c < 3; ++c) d += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
        return d / 3;
    });
}

// Pearson correlation of brightness, from -1 to 1. An overall change of brightness or contrast
// leaves it alone, so it compares shading, not tone. A perfectly flat region has no variance and
// gives no usable number.
double correlation(const Pixels& a, const Pixels& b, Region r) {
    double ma = meanOver(a, r, [&](int x, int y) { return a.luminance(x, y); });
    double mb = meanOver(b, r, [&](int x, int y) { return b.luminance(x, y); });
    double sab = 0, saa = 0, sbb = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            double da = a.luminance(x, y) - ma, db = b.luminance(x, y) - mb;
            sab += da * db;
            saa += da * da;
            sbb += db * db;
        }
    return sab / std::sqrt(saa * sbb);
}

// The box is in fractions of the picture and the cast truncates: left 0.4 and width 0.2 in a
// picture 512 wide give columns 204 to 307.
Region faceRegion(const Pixels& p, const ai::FaceBox& box) {
    return {int(box.left * p.width), int(box.top * p.height), int((box.left + box.width) * p.width),
            int((box.top + box.height) * p.height)};
}

// When the analysis fails the test is marked failed and a default box comes back, so callers need
// not handle an error.
ai::FaceBox astronautFace() {
    auto faces = ai::analyseFaces(astronaut());
    EXPECT_TRUE(faces && faces->size() == 1);
    return faces && !faces->empty() ? faces->front().box : ai::FaceBox{};
}

}  // namespace

TEST(AIProcessingTests, AnalysisReportsTheFaceStably) {
    auto faces = ai::analyseFaces(astronaut());
    ASSERT_TRUE(faces) << faces.error().message;
    ASSERT_EQ(faces->size(), 1u);
    const auto& face = faces->front();
    // The astronaut's face sits in the upper middle of the picture.
    EXPECT_GT(face.box.left, 0.3);
    EXPECT_LT(face.box.left + face.box.width, 0.75);
    EXPECT_LT(face.box.top, 0.3);
    EXPECT_GT(face.box.width, 0.1);
    EXPECT_TRUE(face.gender == "male" || face.gender == "female");
    EXPECT_GE(face.age, 18);
    EXPECT_LE(face.age, 80);
    // The length of a UUID written with its hyphens.
    EXPECT_EQ(face.faceId.size(), 36u);

    // The same bytes must give the same id and age again, so neither may come from a clock or a
    // random source.
    auto again = ai::analyseFaces(astronaut());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->front().faceId, face.faceId);
    EXPECT_EQ(again->front().age, face.age);

    // For the analysis a photo without a face is a success with an empty list; the effects below
    // report the same photo as an error.
    auto none = ai::analyseFaces(coffee());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // Bytes that are no picture at all must be an error, which keeps them apart from a picture
    // without faces.
    auto junk = ai::analyseFaces(ai::Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().code, Code::invalidImage);
}

struct EffectCase {
    std::string effect, variant;
};

// GoogleTest finds this overload by argument lookup and prints "effect/variant" in failure
// messages.
void PrintTo(const EffectCase& c, std::ostream* out) { *out << c.effect << "/" << c.variant; }

std::vector<EffectCase> everyEffectVariant() {
    std::vector<EffectCase> cases;
    for (const auto& effect : ai::aiEffects())
        for (const auto& variant : effect.variants) cases.push_back({effect.id, variant.id});
    return cases;
}

class AIProcessingEffectTests : public testing::TestWithParam<EffectCase> {};

TEST_P(AIProcessingEffectTests, ChangesThePhotoAsItsNameSays) {
    const auto& [effect, variant] = GetParam();
    const Pixels original = decode(astronaut());
    const Region face = faceRegion(original, astronautFace());
    // A 48-pixel square at the bottom left, away from the face, to show what an effect leaves
    // alone.
    const Region corner{0, original.height - 48, 48, original.height};

    auto result = ai::applyEffect(astronaut(), effect, variant);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->filterId, variant);
    Pixels out = decode(result->jpeg);
    ASSERT_EQ(out.width, original.width);
    ASSERT_EQ(out.height, original.height);
    if (effect == "cartoon") {
        // Posterising merges levels, so the entropy has to fall by more than 0.75 bits a channel
        // on average.
        EXPECT_LT(channelEntropy(out), channelEntropy(original) - 0.75);
    } else if (effect == "pencil") {
        // Makes sure the photo has colour to lose; with a grey photo the next check would pass
        // whatever the effect did.
        EXPECT_GT(meanSaturation(original), 0.2);
        EXPECT_LT(meanSaturation(out), 0.03);
    } else if (effect == "oil") {
        // Brush strokes flatten the fine grain by at least a fifth, while the next check makes
        // sure the colour survives, so a plain grey blur would not pass.
        EXPECT_LT(fineTexture(out), fineTexture(original) * 0.8);
        EXPECT_GT(meanSaturation(out), meanSaturation(original) * 0.9);
    } else {
        // An effect with a new id fails here until it gets a measurement of its own above.
        ASSERT_EQ(effect, "skin_tint");
        // The face changes; the far corner does not.
        EXPECT_GT(meanDifference(out, original, face), 6);
        EXPECT_LT(meanDifference(out, original, corner), 3);
    }
}

// The variant id becomes part of the test's name, so ids must be unique across all effects and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryVariant, AIProcessingEffectTests, testing::ValuesIn(everyEffectVariant()),
                         [](const testing::TestParamInfo<EffectCase>& info) { return info.param.variant; });

TEST(AIProcessingTests, EffectsTakeTheFirstVariantAndTheSkinColourAsked) {
    // With no variant given, the first of the effect's list is used and reported.
    auto firstVariant = ai::applyEffect(astronaut(), "cartoon");
    ASSERT_TRUE(firstVariant);
    EXPECT_EQ(firstVariant->filterId, "cartoon_classic");

    auto dark = ai::applyEffect(astronaut(), "skin_tint", "tint_warm", "black skin");
    auto light = ai::applyEffect(astronaut(), "skin_tint", "tint_warm", "caucasian skin");
    ASSERT_TRUE(dark && light);
    Pixels darkPixels = decode(dark->jpeg), lightPixels = decode(light->jpeg);
    // One region serves both results, since the effect keeps the photo's size.
    const Region face = faceRegion(darkPixels, astronautFace());
    auto faceLum = [&](const Pixels& p) { return meanOver(p, face, [&](int x, int y) { return p.luminance(x, y); }); };
    // The margin of ten levels makes sure the named skin colour really steers the result and is
    // not just encoding noise.
    EXPECT_LT(faceLum(darkPixels) + 10, faceLum(lightPixels));
}

TEST(AIProcessingTests, EffectsRefuseUnknownIdsPhotosWithoutFacesAndJunk) {
    struct Case {
        const char* name;
        const ai::Bytes* photo;
        const char* effect;
        std::optional<std::string_view> variant;
        Code expected;
    };
    // Begins like a JPEG but holds no picture, so a look at the signature alone would not refuse
    // it.
    const ai::Bytes junk{0xff, 0xd8, 0xff, 0x00};
    // Each case pairs a good photo with a bad request or the reverse, so the expected code does
    // not hang on which of the two is checked first.
    const Case cases[] = {
        {"unknown effect", &astronaut(), "sepia", std::nullopt, Code::unknownEffect},
        {"variant of another effect", &astronaut(), "cartoon", "pencil_soft", Code::unknownEffect},
        {"no face", &coffee(), "pencil", std::nullopt, Code::noFace},
        {"not an image", &junk, "pencil", std::nullopt, Code::invalidImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = ai::applyEffect(*c.photo, c.effect, c.variant);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.expected);
    }
}

TEST(AIProcessingTests, DenyListMatchesWholeWordsInAnyCase) {
    // Covers the list's format: comment and blank lines are dropped, the spaces around an entry
    // are trimmed, capitals are lowered, and an entry may be several words.
    auto list = ai::DenyList::fromText("# comment\n\nNude\n  blood bath \ngun\n");
    EXPECT_EQ(list.words(), (std::vector<std::string>{"nude", "blood bath", "gun"}));
    EXPECT_EQ(list.deniedWord("a NUDE statue"), "nude");
    // A hyphen separates words just as a space does, so a phrase is still found when it is written
    // with one.
    EXPECT_EQ(list.deniedWord("Blood-bath at dawn"), "blood bath");
    EXPECT_EQ(list.deniedWord("a gun."), "gun");
    EXPECT_FALSE(list.isDenied("a begun painting with blood"));  // "gun" inside a word, "blood" alone
    EXPECT_FALSE(list.isDenied(""));

    auto shipped = ai::DenyList::load(ai::DenyList::defaultPath());
    ASSERT_TRUE(shipped) << shipped.error().message;
    EXPECT_FALSE(shipped->words().empty());
    // Takes its word from the list itself, so the test holds whatever the shipped file contains.
    EXPECT_TRUE(shipped->isDenied("portrait, " + shipped->words().front()));
    // A missing file must be an error: an empty list in its place would quietly deny nothing.
    EXPECT_FALSE(ai::DenyList::load("/nonexistent/words.txt"));
}

std::vector<std::string> illusionPatterns() {
    std::vector<std::string> ids;
    // "custom_prompt" is left out because it is refused without a prompt, and the pattern test
    // passes none.
    for (const auto& effect : ai::illusionEffects())
        if (effect.id != "custom_prompt") ids.push_back(effect.id);
    return ids;
}

class AIProcessingIllusionTests : public testing::TestWithParam<std::string> {};

TEST_P(AIProcessingIllusionTests, ShowsTheFaceThroughThePattern) {
    const Pixels original = decode(astronaut());
    const Region face = faceRegion(original, astronautFace());
    auto result = ai::illusion(astronaut(), GetParam(), std::nullopt, std::nullopt, ai::DenyList());
    ASSERT_TRUE(result) << result.error().message;
    auto effect = std::ranges::find(ai::illusionEffects(), GetParam(), &ai::EffectDescription::id);
    // No variant was asked for, so the result must name the effect's first one.
    EXPECT_EQ(result->filterId, effect->variants.front().id);
    Pixels out = decode(result->jpeg);
    ASSERT_EQ(out.width, original.width);
    // The face's shading shows through; away from it the pattern rules.
    EXPECT_GT(correlation(out, original, face), 0.4);
    // The absolute value matters: a strongly negative correlation would mean the photo shows
    // through inverted.
    EXPECT_LT(std::abs(correlation(out, original, {0, 0, 100, 100})), 0.4);
}

INSTANTIATE_TEST_SUITE_P(EveryPattern, AIProcessingIllusionTests, testing::ValuesIn(illusionPatterns()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(AIProcessingTests, IllusionPatternsComeFromTheEffectOrThePrompt) {
    const ai::DenyList denyList = ai::DenyList::fromText("nude\n");
    auto spiral = ai::illusion(astronaut(), "spiral", std::nullopt, std::nullopt, denyList);
    auto checkers = ai::illusion(astronaut(), "checkers", std::nullopt, std::nullopt, denyList);
    ASSERT_TRUE(spiral && checkers);
    const Pixels checkersPixels = decode(checkers->jpeg);
    // Makes sure the id really selects the pattern: two patterns over one photo have to differ by
    // more than 15 levels on average.
    EXPECT_GT(meanDifference(decode(spiral->jpeg), checkersPixels, whole(checkersPixels)), 15);

    // A prompt naming a pattern gets that pattern; the job reports the custom variant.
    auto prompted = ai::illusion(astronaut(), "custom_prompt", std::nullopt, "a chessboard floor", denyList);
    ASSERT_TRUE(prompted);
    EXPECT_EQ(prompted->filterId, "custom_prompt_default");
    // "chessboard" must lead to the same pattern as the "checkers" effect, so the two pictures may
    // differ by less than half a level.
    EXPECT_LT(meanDifference(decode(prompted->jpeg), checkersPixels, whole(checkersPixels)), 0.5);

    struct Case {
        const char* effect;
        std::optional<std::string_view> prompt;
        const ai::Bytes* photo;
        Code expected;
    };
    const Case refused[] = {
        {"custom_prompt", "A Nude figure", &astronaut(), Code::deniedPrompt},
        {"custom_prompt", std::nullopt, &astronaut(), Code::invalidArgument},
        {"custom_prompt", "spiral", &coffee(), Code::noFace},
        {"zigzag", std::nullopt, &astronaut(), Code::unknownEffect},
    };
    // The variant stays empty throughout, so a refusal comes from the effect, the prompt or the
    // photo.
    for (const auto& c : refused) {
        auto result = ai::illusion(*c.photo, c.effect, std::nullopt, c.prompt, denyList);
        ASSERT_FALSE(result) << c.effect;
        EXPECT_EQ(result.error().code, c.expected) << c.effect;
    }
}

TEST(AIProcessingTests, SuperResolutionEnlargesFourTimesWithoutSeams) {
    auto result = ai::superResolve(astronaut(), 4);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->width, 2048);
    EXPECT_EQ(result->height, 2048);
    Pixels big = decode(result->jpeg);
    ASSERT_EQ(big.width, 2048);
    ASSERT_EQ(big.height, 2048);
    // Back at the original size it is the same picture.
    auto image = gfx::decodeImage(result->jpeg);
    // 2048 / 4 = 512, the original side, so the two pictures can be compared pixel by pixel.
    gfx::Image small = gfx::resampled(*image, 512, 512);
    std::vector<std::uint8_t> bytes(small.bitmap().bytes().begin(), small.bitmap().bytes().end());
    Pixels shrunk{512, 512, gfx::unpremultipliedBGRA(small.bitmap())};
    EXPECT_LT(meanDifference(shrunk, decode(astronaut()), {0, 0, 512, 512}), 6);

    // The result is made in strips of rows: a smooth vertical ramp stays smooth across them.
    Pixels ramp{40, 150, std::vector<std::uint8_t>(40 * 150 * 4, 255)};
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 40; ++x) {
            // Row y is grey 40 + y, from 40 to 189, which stays clear of black and white, where
            // clipping could hide a step. Alpha keeps the 255 of the fill.
            auto* p = &ramp.bgra[(y * 40 + x) * 4];
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(40 + y);
        }
    // Sent as PNG so that the ramp arrives exact, without JPEG noise of its own.
    auto rampBig = ai::superResolve(encode(ramp, true), 4);
    ASSERT_TRUE(rampBig);
    Pixels out = decode(rampBig->jpeg);
    ASSERT_EQ(out.height, 600);
    double previous = -1;
    // Eight rows at the top and bottom are skipped, and four columns at each side below, to keep
    // the picture's borders out of the measurement.
    for (int y = 8; y < out.height - 8; ++y) {
        double row = meanOver(out, {4, y, out.width - 4, y + 1}, [&](int x, int yy) { return out.luminance(x, yy); });
        // The starting value of -1 marks that there is no earlier row to compare with yet.
        if (previous >= 0) {
            // One level a source row becomes about a quarter level a row after enlarging four
            // times, so 1.5 leaves room for JPEG rounding while a jump between strips stands out.
            EXPECT_NEAR(row, previous, 1.5) << "row " << y;
        }
        previous = row;
    }

    // Factors of zero and five must be refused, not clamped to the nearest usable one.
    for (int factor : {0, 5}) {
        auto refused = ai::superResolve(astronaut(), factor);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, Code::invalidArgument);
    }
}

TEST(AIProcessingTests, SuperResolutionOfA4KPhotoFitsInMemory) {
    // A 3840×2160 photo made from the portrait, as phones take them.
    auto image = gfx::decodeImage(astronaut());
    // The square portrait is stretched to 16:9; only the number of pixels matters here.
    gfx::Image wide = gfx::resampled(*image, 3840, 2160);
    auto photo = gfx::encodeJPEG(wide, 0.9);
    ASSERT_TRUE(photo);

    // ru_maxrss is the highest memory use of the process so far and never falls. A test that ran
    // earlier in the same process and peaked higher hides growth here, so the strictest reading
    // comes from running this test alone. Linux reports it in kilobytes, hence the division by
    // 1024 below.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    auto result = ai::superResolve(*photo, 4);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Taken before the result is inspected, so the checks below do not count towards the peak.
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(result) << result.error().message;
    // Reads the size without decoding: 15360 × 8640 is about 133 million pixels, or some 530 MB at
    // four bytes each.
    auto info = gfx::readImageInfo(result->jpeg);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 15360);
    EXPECT_EQ(info->height, 8640);
    // The 15360×8640 pixels alone would take 400 MB; strips keep the peak near the
    // encoded result's size.
    long grownMB = (after.ru_maxrss - before.ru_maxrss) / 1024;
    std::cout << "4K x4: " << seconds << " s, peak grew " << grownMB << " MB, result "
              << result->jpeg.size() / (1 << 20) << " MB\n";
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(grownMB, 250);  // the sanitizer's quarantine keeps freed strips alive
#endif
}

TEST(AIProcessingTests, AvatarPicturesAreFaceCentredStylisedSquares) {
    auto picture = ai::avatarPicture(astronaut(), "anime_hero", 0);
    ASSERT_TRUE(picture) << picture.error().message;
    // An ordinary style comes as a JPEG; the sticker test below expects the flag set.
    EXPECT_FALSE(picture->png);
    Pixels p = decode(picture->bytes);
    EXPECT_EQ(p.width, 512);
    EXPECT_EQ(p.height, 512);

    auto second = ai::avatarPicture(astronaut(), "anime_hero", 1);
    ASSERT_TRUE(second);
    EXPECT_GT(meanDifference(decode(second->bytes), p, whole(p)), 5);  // pictures of one style differ
    // The same photo, style and index must give identical bytes, so nothing random may enter the
    // picture.
    auto again = ai::avatarPicture(astronaut(), "anime_hero", 0);
    EXPECT_EQ(again->bytes, picture->bytes);
    auto pencil = ai::avatarPicture(astronaut(), "pencil_portrait", 0);
    ASSERT_TRUE(pencil);
    // The style's name alone has to bring out the grey pencil look, held to the same bound as the
    // pencil effect.
    EXPECT_LT(meanSaturation(decode(pencil->bytes)), 0.03);

    auto noFace = ai::avatarPicture(coffee(), "anime_hero");
    ASSERT_FALSE(noFace);
    EXPECT_EQ(noFace.error().code, Code::noFace);
}

// The eye centres of the picture's face, top-left origin.
std::pair<std::pair<double, double>, std::pair<double, double>> eyeCentres(const ai::Bytes& picture) {
    Pixels p = decode(picture);
    // Swaps blue and red, because the detector is given the pixels as RGBA.
    for (std::size_t i = 0; i + 2 < p.bgra.size(); i += 4) std::swap(p.bgra[i], p.bgra[i + 2]);
    vision::PixelBufferView view{p.bgra.data(), p.width, p.height, p.width * 4, vision::PixelFormat::RGBA8};
    auto faces = vision::detectFaceLandmarks(view);
    EXPECT_TRUE(faces && !faces->empty() && faces->front().landmarks);
    // Without landmarks both centres are returned as (0, 0), which the position checks of the
    // caller then reject.
    if (!faces || faces->empty() || !faces->front().landmarks) return {};
    const auto& face = faces->front();
    auto centre = [&](const vision::LandmarkRegion& eye) {
        double x = 0, y = 0;
        for (std::size_t i = 0; i < eye.pointCount(); ++i) {
            auto q = eye.pointInImage(i, face.boundingBox, p.width, p.height);
            x += q.x;
            // The landmark's y counts from the bottom edge, so it is flipped: in a picture 512
            // high, 297 from the bottom is 215 from the top.
            y += p.height - q.y;
        }
        return std::pair{x / eye.pointCount(), y / eye.pointCount()};
    };
    return {centre(face.landmarks->leftEye), centre(face.landmarks->rightEye)};
}

TEST(AIProcessingTests, AvatarFacesStandUprightWithTheirEyesInOnePlace) {
    auto upright = gfx::decodeImage(astronaut());
    ASSERT_TRUE(upright);
    // The same photo turned, with white in the bare corners. Its avatar has to meet the same
    // bounds as that of the upright photo.
    auto tilted = gfx::encodePNG(gfx::rotated(*upright, 0.3, gfx::Color::rgba(1, 1, 1, 1)));
    ASSERT_TRUE(tilted);
    for (const ai::Bytes* photo : std::initializer_list<const ai::Bytes*>{&astronaut(), &*tilted}) {
        auto picture = ai::avatarPicture(*photo, "vintage_portrait", 0);
        ASSERT_TRUE(picture) << picture.error().message;
        auto [left, right] = eyeCentres(picture->bytes);
        // The slope of the line between the eyes: a drop of 10 pixels over 100 is 5.7 degrees and
        // fails. It also needs the left eye at the smaller x, since swapped eyes would give about
        // 180.
        double degrees = std::atan2(right.second - left.second, right.first - left.first) * 180 / M_PI;
        EXPECT_LT(std::abs(degrees), 3) << "eyes level";
        // The midpoint of the eyes belongs at (256, 215), the middle of the width and a little
        // above half the height, within 12 pixels each way.
        EXPECT_NEAR((left.first + right.first) / 2, 256, 12);
        EXPECT_NEAR((left.second + right.second) / 2, 215, 12);
    }
}

TEST(AIProcessingTests, StickersAreTransparentPNGsOfTheHead) {
    // The style is recognised whatever its capitals.
    EXPECT_TRUE(ai::isStickerStyle("Sticker_Cute"));
    EXPECT_FALSE(ai::isStickerStyle("anime_hero"));
    auto sticker = ai::avatarPicture(astronaut(), "sticker_cute", 0, 256);
    ASSERT_TRUE(sticker) << sticker.error().message;
    EXPECT_TRUE(sticker->png);
    // Looks at the bytes themselves, since the flag alone would not show that a PNG was written.
    ASSERT_EQ(gfx::detectFormat(sticker->bytes), gfx::ImageFormat::png);
    Pixels s = decode(sticker->bytes);
    ASSERT_EQ(s.width, 256);
    // Byte 3 of a pixel is its alpha: the four corners must be fully clear and the middle, where
    // the head is, fully opaque.
    for (auto [x, y] : {std::pair{0, 0}, {255, 0}, {0, 255}, {255, 255}}) EXPECT_EQ(s.at(x, y)[3], 0) << x << "," << y;
    EXPECT_EQ(s.at(128, 128)[3], 255);
}

TEST(AIProcessingTests, FaceSwapKeepsTheTemplateAndReplacesItsFace) {
    auto portraits = ai::templatePortraits("90s-year-book", 3);
    ASSERT_EQ(portraits.size(), 3u);
    // The first portrait of a name does not depend on how many are asked for, while the next
    // checks want other positions and other names to give other portraits.
    EXPECT_EQ(ai::templatePortraits("90s-year-book", 1).front().jpeg, portraits.front().jpeg);
    EXPECT_NE(portraits[0].jpeg, portraits[1].jpeg);
    EXPECT_NE(ai::templatePortraits("office", 1).front().jpeg, portraits.front().jpeg);

    const auto& portrait = portraits.front();
    auto swapped = ai::faceSwap(astronaut(), portrait);
    ASSERT_TRUE(swapped) << swapped.error().message;
    Pixels before = decode(portrait.jpeg), after = decode(swapped->bytes);
    ASSERT_EQ(after.width, portrait.width);
    ASSERT_EQ(after.height, portrait.height);
    Region face = faceRegion(before, portrait.face);
    // Cuts a quarter off each side and keeps the middle half: a face from 100 to 200 is measured
    // from 125 to 175, away from the edge where the two pictures meet.
    Region inner{face.x0 + (face.x1 - face.x0) / 4, face.y0 + (face.y1 - face.y0) / 4, face.x1 - (face.x1 - face.x0) / 4,
                 face.y1 - (face.y1 - face.y0) / 4};
    EXPECT_GT(meanDifference(after, before, inner), 10);
    // The corner of the template has to stay as it was, apart from the small changes of another
    // encoding.
    EXPECT_LT(meanDifference(after, before, {0, 0, 40, 40}), 3);

    auto noFace = ai::faceSwap(coffee(), portrait);
    ASSERT_FALSE(noFace);
    EXPECT_EQ(noFace.error().code, Code::noFace);
}

TEST(AIProcessingTests, TwoPeopleMixIntoOneFace) {
    // The second person: the same face, much brighter.
    Pixels bright = decode(astronaut());
    for (std::size_t i = 0; i < bright.bgra.size(); ++i) {
        // Every fourth byte is alpha and is left alone. The sum is capped, so 240 becomes 255
        // instead of wrapping round to 54.
        if (i % 4 != 3) bright.bgra[i] = static_cast<std::uint8_t>(std::min(255, bright.bgra[i] + 70));
    }
    const ai::Bytes second = encode(bright);

    auto alone = ai::avatarPicture(astronaut(), "vintage_look", 0);
    auto mixed = ai::mixPeople(astronaut(), second, "vintage_look", 0);
    ASSERT_TRUE(alone && mixed) << (mixed ? "" : mixed.error().message);
    Pixels a = decode(alone->bytes), m = decode(mixed->bytes);
    ASSERT_EQ(m.width, 512);
    auto lum = [](const Pixels& p, Region r) { return meanOver(p, r, [&](int x, int y) { return p.luminance(x, y); }); };
    // A 100-pixel square around the centre of the 512-pixel picture, where the face is.
    const Region centre{206, 206, 306, 306};
    // The brighter second person must show in the face, by more than 15 levels over the first
    // person alone.
    EXPECT_GT(lum(m, centre), lum(a, centre) + 15);
    // Outside the face the mix must match the first person's own avatar, so the second person may
    // not brighten the corner.
    EXPECT_LT(meanDifference(m, a, {0, 0, 32, 32}), 4);

    auto noFace = ai::mixPeople(coffee(), second, "vintage_look");
    ASSERT_FALSE(noFace);
    EXPECT_EQ(noFace.error().code, Code::noFace);
}

TEST(AIProcessingTests, ClipsDecodeToFramesOfTheirSize) {
    auto sticker = ai::avatarPicture(astronaut(), "sticker_cute", 0, 256);
    ASSERT_TRUE(sticker);
    // Runs once with an opaque photo and once with a transparent sticker, so a clip is also made
    // from a picture with clear areas.
    for (const ai::Bytes* picture : std::initializer_list<const ai::Bytes*>{&astronaut(), &sticker->bytes}) {
        auto clip = ai::zoomClip(*picture, {.side = 320, .seconds = 1, .framesPerSecond = 12});
        ASSERT_TRUE(clip) << clip.error().message;
        // The process id in the name keeps test processes that run at the same time from
        // overwriting each other's clip.
        auto path = std::filesystem::temp_directory_path() / ("aiproc-clip-" + std::to_string(::getpid()) + ".mp4");
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before it is read back.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(clip->data()),
                                                    static_cast<std::streamsize>(clip->size()));
        auto frames = media::readAllFrames(path);
        // Removed before the assertions, so a failed one leaves no file behind.
        std::filesystem::remove(path);
        ASSERT_TRUE(frames) << frames.error().message;
        // One second at 12 frames a second.
        ASSERT_EQ(frames->size(), 12u);
        for (const auto& frame : *frames) {
            EXPECT_EQ(frame.image.pixelWidth(), 320);
            EXPECT_EQ(frame.image.pixelHeight(), 320);
        }
        // It moves: the last frame is a closer view than the first.
        EXPECT_NE(frames->front().image.bitmap(), frames->back().image.bitmap());
    }

    // A clip of no length would have no frames and must be refused as a bad argument.
    auto refused = ai::zoomClip(astronaut(), {.side = 320, .seconds = 0, .framesPerSecond = 12});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, Code::invalidArgument);
}
