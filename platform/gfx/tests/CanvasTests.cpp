#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/MappedLibraries.hpp"
#include "gfx/AttributedString.hpp"
#include "gfx/Canvas.hpp"
#include "gfx/DrawingCounts.hpp"
#include "gfx/FontLoading.hpp"
#include "gfx/ImageOps.hpp"
#include "gfx/LruCache.hpp"
#include "gfx/RuntimeModule.hpp"
#include "dispatch/PoolWork.hpp"
#include "dispatch/Testing.hpp"
#include "gfx/testing/Bitmaps.hpp"

using namespace gfx;

namespace {

std::uint32_t rgbAt(const Image& image, int x, int y) { return image.bitmap().colorAt(x, y)->rgbValue(); }
double alphaAt(const Image& image, int x, int y) { return image.bitmap().colorAt(x, y)->alpha; }

// Bounds of the pixels whose alpha is above zero; null when none.
Rect inkBounds(const Image& image) {
    Rect box = Rect::null();
    const Bitmap& b = image.bitmap();
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            if (b.row(y)[x * 4 + 3] > 0) box = box.unionWith(Rect{double(x), double(y), 1, 1});
    return box;
}

}  // namespace

TEST(GfxCanvas, RendererSizeScaleAndOpacity) {
    ImageRenderer renderer(Size{10, 5}, 2, false);
    Image clear = renderer.image([](Canvas& c) {
        EXPECT_EQ(c.size(), (Size{10, 5}));
        c.setFillColor(Color::hex(0xFF0000));
        c.fillRect({0, 0, 5, 5});
    });
    EXPECT_EQ(clear.bitmap().width(), 20);
    EXPECT_EQ(clear.size(), (Size{10, 5}));
    EXPECT_EQ(clear.scale(), 2);
    EXPECT_TRUE(clear.hasAlpha());
    EXPECT_EQ(rgbAt(clear, 9, 5), 0xFF0000u);
    EXPECT_EQ(alphaAt(clear, 10, 5), 0);
    Image opaque = ImageRenderer(Size{4, 4}, 1, true).image([](Canvas& c) {
        c.setFillColor(Color::rgba(1, 1, 1, 0.5));
        c.fillRect({0, 0, 2, 4});
    });
    EXPECT_FALSE(opaque.hasAlpha());
    EXPECT_EQ(rgbAt(opaque, 3, 0), 0x000000u);
    EXPECT_EQ(rgbAt(opaque, 0, 0), 0x808080u);   // half white over black
}

TEST(GfxCanvas, FillRulesAndRoundedCornersWithMask) {
    Image image = ImageRenderer(Size{100, 100}).image([](Canvas& c) {
        c.setFillColor(Color::hex(0x0000FF));
        Path rings;
        rings.addRect({10, 10, 30, 30});
        rings.addRect({20, 20, 10, 10});
        c.fillPath(rings, FillRule::evenOdd);
        c.fillPath(Path::roundedRect({50, 50, 40, 40}, 15, topLeft | bottomRight));
    });
    EXPECT_EQ(alphaAt(image, 15, 15), 1);
    EXPECT_EQ(alphaAt(image, 25, 25), 0);   // the hole of even-odd
    EXPECT_EQ(alphaAt(image, 50, 50), 0);   // rounded top-left corner
    EXPECT_EQ(alphaAt(image, 89, 50), 1);   // square top-right corner
    EXPECT_EQ(alphaAt(image, 89, 89), 0);   // rounded bottom-right
    EXPECT_EQ(alphaAt(image, 50, 89), 1);   // square bottom-left
    EXPECT_EQ(alphaAt(image, 70, 70), 1);
}

TEST(GfxCanvas, StrokesDashesAndArcs) {
    Image image = ImageRenderer(Size{60, 60}).image([](Canvas& c) {
        c.setStrokeColor(Color::hex(0x00FF00));
        c.setLineWidth(4);
        c.setLineDash(0, {10, 10});
        Path line;
        line.moveTo({0, 10});
        line.lineTo({60, 10});
        c.strokePath(line);
        c.setLineDash(0, {});
        Path arc;
        arc.addArc({30, 40}, 15, 0, std::numbers::pi, true);   // lower half, y down
        c.strokePath(arc);
    });
    EXPECT_EQ(alphaAt(image, 5, 10), 1);
    EXPECT_EQ(alphaAt(image, 15, 10), 0);   // gap of the dash
    EXPECT_EQ(alphaAt(image, 25, 10), 1);
    EXPECT_EQ(rgbAt(image, 30, 55), 0x00FF00u);   // bottom of the arc
    EXPECT_EQ(alphaAt(image, 30, 25), 0);         // no top half
    // A dash pattern of zeros would break the context; it strokes solid instead.
    Image solid = ImageRenderer(Size{20, 20}).image([](Canvas& c) {
        c.setLineWidth(4);
        c.setLineDash(0, {0, 0});
        c.strokeRect({2, 2, 16, 16});
        c.fillRect({8, 8, 4, 4});
    });
    EXPECT_EQ(alphaAt(solid, 10, 2), 1);
    EXPECT_EQ(alphaAt(solid, 10, 10), 1);
}

TEST(GfxCanvas, LinearGradientEndpointsAndExtension) {
    Gradient g{{Color::hex(0xFF0000), Color::hex(0x0000FF)}, {}};
    Image image = ImageRenderer(Size{100, 10}).image([&](Canvas& c) {
        c.drawLinearGradient(g, {20, 0}, {80, 0});
    });
    EXPECT_EQ(alphaAt(image, 10, 5), 0);   // before the start: nothing
    EXPECT_EQ(alphaAt(image, 90, 5), 0);
    auto near = [](std::uint32_t rgb, std::uint32_t want) {
        for (int s : {16, 8, 0})
            if (std::abs(int(rgb >> s & 0xff) - int(want >> s & 0xff)) > 8) return false;
        return true;
    };
    EXPECT_TRUE(near(rgbAt(image, 20, 5), 0xFF0000));
    EXPECT_TRUE(near(rgbAt(image, 79, 5), 0x0000FF));
    EXPECT_TRUE(near(rgbAt(image, 50, 5), 0x800080));
    Image extended = ImageRenderer(Size{100, 10}).image([&](Canvas& c) {
        c.drawLinearGradient(g, {20, 0}, {80, 0}, {.drawsBeforeStart = true, .drawsAfterEnd = true});
    });
    EXPECT_EQ(rgbAt(extended, 0, 5), 0xFF0000u);
    EXPECT_EQ(rgbAt(extended, 99, 5), 0x0000FFu);
    Image radial = ImageRenderer(Size{50, 50}).image([&](Canvas& c) {
        c.drawRadialGradient(g, {25, 25}, 0, {25, 25}, 20);
    });
    EXPECT_GT(rgbAt(radial, 25, 25) >> 16, 0xE0u);   // the centre pixel is 0.7 from the start circle
    EXPECT_TRUE(near(rgbAt(radial, 25, 35), 0x800080));
    EXPECT_EQ(alphaAt(radial, 0, 0), 0);
}

TEST(GfxCanvas, ClippingAlphaAndTransforms) {
    Image image = ImageRenderer(Size{100, 100}).image([](Canvas& c) {
        c.saveGState();
        c.clip(Path::ellipse({0, 0, 100, 100}));
        c.setFillColor(Color::hex(0xFFFFFF));
        c.setAlpha(0.5);
        c.fillRect({0, 0, 100, 100});
        c.restoreGState();
        c.translateBy(50, 0);
        c.scaleBy(2, 2);
        EXPECT_EQ(c.ctm().apply(Point{1, 1}), (Point{52, 2}));
        c.setFillColor(Color::hex(0xFF0000));
        c.fillRect({0, 0, 5, 5});   // lands at 50...60 × 0...10
    });
    EXPECT_EQ(alphaAt(image, 2, 2), 0);   // outside the ellipse
    EXPECT_NEAR(alphaAt(image, 50, 50), 0.5, 0.01);
    EXPECT_EQ(rgbAt(image, 55, 5), 0xFF0000u);
    EXPECT_EQ(alphaAt(image, 55, 5), 1);   // restore undid the alpha
}

TEST(GfxCanvas, BlendModesActInsideTheDrawnShape) {
    auto draw = [](BlendMode mode) {
        return ImageRenderer(Size{20, 10}).image([&](Canvas& c) {
            c.setFillColor(Color::hex(0x808080));
            c.fillRect({0, 0, 20, 10});
            c.setBlendMode(mode);
            c.setFillColor(Color::hex(0xFF0000));
            c.fillRect({0, 0, 10, 10});
        });
    };
    Image multiply = draw(BlendMode::multiply);
    EXPECT_EQ(rgbAt(multiply, 5, 5), 0x800000u);
    EXPECT_EQ(rgbAt(multiply, 15, 5), 0x808080u);
    EXPECT_EQ(rgbAt(draw(BlendMode::screen), 5, 5), 0xFF8080u);
    EXPECT_EQ(rgbAt(draw(BlendMode::copy), 5, 5), 0xFF0000u);
    Image cleared = draw(BlendMode::clear);
    EXPECT_EQ(alphaAt(cleared, 5, 5), 0);
    EXPECT_EQ(alphaAt(cleared, 15, 5), 1);   // untouched outside the shape
    Image destOut = draw(BlendMode::destinationOut);
    EXPECT_EQ(alphaAt(destOut, 5, 5), 0);
    EXPECT_EQ(alphaAt(destOut, 15, 5), 1);
    Image sourceIn = draw(BlendMode::sourceIn);
    EXPECT_EQ(rgbAt(sourceIn, 5, 5), 0xFF0000u);
    EXPECT_EQ(rgbAt(sourceIn, 15, 5), 0x808080u);   // bounded, unlike a plain unbounded operator
    Image destIn = draw(BlendMode::destinationIn);
    EXPECT_EQ(rgbAt(destIn, 5, 5), 0x808080u);
    EXPECT_EQ(alphaAt(destIn, 15, 5), 1);
}

TEST(GfxCanvas, ImagesDrawUprightIntoRects) {
    // 2 × 1 stored pixels, red then blue, shown turned clockwise: red on top.
    Bitmap b(2, 1, PixelLayout::bgra8Premultiplied);
    b.setColor(0, 0, Color::hex(0xFF0000));
    b.setColor(1, 0, Color::hex(0x0000FF));
    Image turned(b, 1, Orientation::right);
    Image out = ImageRenderer(Size{40, 40}).image([&](Canvas& c) {
        c.setInterpolationQuality(InterpolationQuality::none);
        c.drawImage(turned, {10, 0, 20, 40});
    });
    EXPECT_EQ(rgbAt(out, 20, 5), 0xFF0000u);
    EXPECT_EQ(rgbAt(out, 20, 35), 0x0000FFu);
    EXPECT_EQ(alphaAt(out, 5, 5), 0);
    EXPECT_EQ(alphaAt(out, 30, 5), 0);   // sharp right edge
    EXPECT_EQ(alphaAt(out, 29, 5), 1);
    Image faded = ImageRenderer(Size{2, 1}).image([&](Canvas& c) {
        c.setAlpha(0.25);
        c.drawImage(Image(b), {0, 0, 2, 1});
    });
    EXPECT_NEAR(alphaAt(faded, 0, 0), 0.25, 0.01);
}

TEST(GfxCanvas, TextInkStaysInItsMeasuredBox) {
    EXPECT_TRUE(fontFamilyAvailable("Inter"));
    EXPECT_FALSE(fontFamilyAvailable("No Such Family 42"));
    TextStyle style;
    style.font = Font{"Inter", 20, FontWeight::bold};
    style.color = Color::hex(0x000000);
    const std::string text = "Hello world, this wraps onto more lines";
    Size one = measureText("Hello", style);
    EXPECT_GT(one.width, 20);
    EXPECT_GT(one.height, 18);
    Size wrapped = measureText(text, style, 150);
    EXPECT_LE(wrapped.width, 150);
    EXPECT_GT(wrapped.height, 2 * one.height);
    for (double scale : {1.0, 2.0}) {
        Image image = ImageRenderer(Size{200, 200}, scale).image([&](Canvas& c) {
            c.drawText(text, {10, 10, 150, 180}, style);
        });
        Rect ink = inkBounds(image);
        ASSERT_FALSE(ink.isNull());
        Rect box = Rect{10, 10, wrapped.width, wrapped.height}.applying(AffineTransform::makeScale(scale, scale));
        EXPECT_TRUE(box.insetBy(-2 * scale, -2 * scale).contains(ink)) << scale;
        EXPECT_GT(ink.height(), wrapped.height * scale * 0.6);
    }
    // Malformed UTF-8 does not cut the text short.
    const std::string broken = std::string("ab\xff") + "cdefghijklmnop";
    EXPECT_GT(measureText(broken, style).width, measureText("abcdefghijkl", style).width);
    // A missing family still draws, with a fallback font.
    style.font.family = "No Such Family 42";
    EXPECT_GT(measureText("Hello", style).width, 10);
    // Heavier weight is wider.
    style.font = Font{"Inter", 20, FontWeight::thin};
    EXPECT_LT(measureText("Hello", style).width, one.width);
}

TEST(GfxCanvas, TextLinesTruncationAndAlignment) {
    TextStyle style;
    style.font = Font{"Inter", 16};
    const std::string text = "one two three four five six seven eight nine ten eleven twelve";
    Size all = measureText(text, style, 100);
    style.maxLines = 2;
    Size two = measureText(text, style, 100);
    EXPECT_LT(two.height, all.height);
    EXPECT_NEAR(two.height, all.height * 2 / std::round(all.height / two.height * 2), 1);
    style.lineBreak = LineBreakMode::byTruncatingTail;
    style.maxLines = 1;
    Size truncated = measureText(text, style, 100);
    EXPECT_LE(truncated.width, 100);
    EXPECT_NEAR(truncated.height, measureText("one", style).height, 0.5);

    // Right-to-left text with natural alignment sits on the right; with an
    // explicit left alignment on the left.
    TextStyle rtl;
    rtl.font = Font{"DejaVu Sans", 16};
    const std::string hebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";   // a short Hebrew word
    auto inkOf = [&](TextAlignment a) {
        rtl.alignment = a;
        return inkBounds(ImageRenderer(Size{300, 40}).image([&](Canvas& c) { c.drawText(hebrew, {0, 0, 300, 40}, rtl); }));
    };
    EXPECT_GT(inkOf(TextAlignment::natural).minX(), 200);
    EXPECT_LT(inkOf(TextAlignment::left).maxX(), 100);
    EXPECT_GT(inkOf(TextAlignment::right).minX(), 200);
    TextStyle ltr;
    ltr.font = Font{"Inter", 16};
    Rect centred = inkBounds(ImageRenderer(Size{300, 40}).image([&](Canvas& c) {
        ltr.alignment = TextAlignment::center;
        c.drawText("Mid", {0, 0, 300, 40}, ltr);
    }));
    EXPECT_NEAR(centred.midX(), 150, 4);
}

TEST(GfxCanvas, SVGRendersIntoRects) {
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12" viewBox="0 0 24 12">)"
        R"(<rect x="0" y="0" width="12" height="12" fill="#ff0000"/><circle cx="18" cy="6" r="6" fill="#00ff00"/></svg>)";
    auto doc = SVGDocument::fromData({reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()});
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->intrinsicSize(), (Size{24, 12}));
    Image image = renderSVG(*doc, Size{48, 24}, 2);
    EXPECT_EQ(image.bitmap().width(), 96);
    EXPECT_EQ(rgbAt(image, 20, 24), 0xFF0000u);
    EXPECT_EQ(rgbAt(image, 72, 24), 0x00FF00u);
    EXPECT_EQ(alphaAt(image, 50, 2), 0);   // outside the circle
    // Into a square rect it keeps its aspect, centred.
    Image square = ImageRenderer(Size{24, 24}).image([&](Canvas& c) { c.drawSVG(*doc, {0, 0, 24, 24}); });
    EXPECT_EQ(alphaAt(square, 3, 3), 0);
    EXPECT_EQ(rgbAt(square, 3, 12), 0xFF0000u);
    const std::string junk = "<svg this is not";
    EXPECT_FALSE(SVGDocument::fromData({reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()}));
    EXPECT_FALSE(SVGDocument::fromFile("/nonexistent.svg"));
}

// The SVG library and what it pulls in are opened with the first document, not at launch.
// Seen in a fresh run of this test alone, since other tests here read SVG.
TEST(GfxCanvas, TheSVGLibraryIsOpenedWithTheFirstDocumentOnly) {
    if (!pictora_testing::inFreshRun()) {
        EXPECT_TRUE(pictora_testing::runAlone()) << "the fresh run failed";
        return;
    }
    EXPECT_FALSE(core::testing::mapped("librsvg")) << "linked, or opened before any SVG was read";
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";
    ASSERT_TRUE(SVGDocument::fromData({reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()}));
    EXPECT_TRUE(core::testing::mapped("librsvg"));
}

// A text's fallback font (an emoji's) is opened ahead by a pool thread, not by the screen that
// first shows the text. Seen in a fresh run of this test alone, since other tests here draw text.
TEST(GfxCanvas, TheFontsATextFallsBackToAreOpenedAhead) {
    if (!fontFamilyAvailable("Noto Color Emoji"))
        GTEST_SKIP() << "no emoji font";
    if (!pictora_testing::inFreshRun()) {
        EXPECT_TRUE(pictora_testing::runAlone()) << "the fresh run failed";
        return;
    }
    EXPECT_FALSE(core::testing::mapped("NotoColorEmoji"));
    TextStyle style;
    style.font = Font::system(13, FontWeight::medium);
    openFontsAhead("\u261D Press", style);
    const auto patience = std::chrono::steady_clock::now() + dispatch::testing::kHangCeiling;
    while (dispatch::testing::poolWorkInFlight() > 0 && std::chrono::steady_clock::now() < patience)
        std::this_thread::yield();
    EXPECT_TRUE(core::testing::mapped("NotoColorEmoji"));
}

TEST(GfxCanvas, KeptTextLayoutsFollowTextFontWidthAndRuns) {
    // Each variant differs from the one before in one thing a kept layout depends on.
    TextStyle base;
    base.font = Font{"Inter", 15};
    AttributedString runs("Mixed runs here");
    runs.addAttributes({.foregroundColor = Color::rgba(1, 0, 0)}, 0, 5);
    AttributedString otherRuns("Mixed runs here");
    otherRuns.addAttributes({.font = Font{"Inter", 15, FontWeight::bold}}, 6, 10);
    struct Variant {
        std::string text;
        const AttributedString* attributed = nullptr;
        double width = 120;
        std::function<void(TextStyle&)> style = [](TextStyle&) {};
    };
    const std::vector<Variant> variants{
        {"Some words that wrap"},
        {"Other words that wrap"},
        {"Other words that wrap", nullptr, 80},
        {"Other words that wrap", nullptr, 80, [](TextStyle& s) { s.font.size = 19; }},
        {"Other words that wrap", nullptr, 80, [](TextStyle& s) { s.font.weight = FontWeight::bold; }},
        {"Other words that wrap", nullptr, 80, [](TextStyle& s) { s.alignment = TextAlignment::right; }},
        {"Other words that wrap", nullptr, 80, [](TextStyle& s) { s.maxLines = 1; }},
        {"", &runs},
        {"", &otherRuns},
        {"Some words that wrap"},
    };
    auto draw = [&](const Variant& v) {
        TextStyle style = base;
        v.style(style);
        return ImageRenderer(Size{160, 80}, 2).image([&](Canvas& c) {
            if (v.attributed) c.drawAttributedText(*v.attributed, {4, 4, v.width, 70}, style);
            else c.drawText(v.text, {4, 4, v.width, 70}, style);
        });
    };
    for (const auto& v : variants) {
        Image kept = draw(v);
        kept = draw(v);   // from the kept layout
        // A thread of its own keeps nothing yet: its drawing is made afresh.
        Image fresh;
        std::thread([&] { fresh = draw(v); }).join();
        ASSERT_EQ(kept.bitmap().width(), fresh.bitmap().width());
        int differing = 0;
        for (int y = 0; y < kept.bitmap().height(); ++y)
            differing += std::memcmp(kept.bitmap().row(y), fresh.bitmap().row(y), kept.bitmap().rowBytes()) != 0;
        EXPECT_EQ(differing, 0) << (v.attributed ? v.attributed->string() : v.text) << " at " << v.width;
        TextStyle style = base;
        v.style(style);
        Size expected;
        std::thread([&] { expected = v.attributed ? measureAttributedText(*v.attributed, style, v.width) : measureText(v.text, style, v.width); }).join();
        EXPECT_EQ(v.attributed ? measureAttributedText(*v.attributed, style, v.width) : measureText(v.text, style, v.width), expected);
    }
}

TEST(GfxCanvas, KeptTextIsNotShapedAgainWhenDrawnAgain) {
    TextStyle style;
    style.font = Font{"Inter", 15};
    // Layouts are kept for the thread's life: a text of its own per run of the test.
    static int runs = 0;
    const std::string text = "Shaped once " + std::to_string(++runs);
    auto draw = [&](double scale, Point at) {
        const std::size_t before = textLayoutsShaped();
        ImageRenderer(Size{200, 60}, scale).image([&](Canvas& c) { c.drawText(text, {at.x, at.y, 150, 30}, style); });
        return textLayoutsShaped() - before;
    };
    EXPECT_EQ(draw(2, {4, 4}), 1u) << "first drawing";
    EXPECT_EQ(draw(2, {4, 4}), 0u) << "again, on another canvas";
    EXPECT_EQ(draw(2, {30, 20}), 0u) << "moved";
    EXPECT_EQ(draw(3, {4, 4}), 1u) << "at another scale";
    EXPECT_EQ(draw(2, {4, 4}), 0u) << "back at the first scale";
}

TEST(GfxCanvas, AFontIsLoadedOnceForMeasuringAndOncePerDrawingScale) {
    // Fonts stay loaded for the thread's life: a size of its own per run of the test.
    static int runs = 0;
    const double size = 31 + ++runs;
    auto loads = [](const std::function<void()>& work) {
        const std::size_t before = fontsLoaded();
        work();
        return fontsLoaded() - before;
    };
    auto measure = [](const Font& font, const std::string& text) {
        TextStyle style;
        style.font = font;
        (void)measureText(text, style);
    };
    auto draw = [](const Font& font, const std::string& text, double scale) {
        TextStyle style;
        style.font = font;
        ImageRenderer(Size{200, 60}, scale).image([&](Canvas& c) { c.drawText(text, {4, 4, 150, 40}, style); });
    };
    const Font plain{"Inter", size};
    EXPECT_EQ(loads([&] { measure(plain, "First"); }), 1u);
    EXPECT_EQ(loads([&] { measure(plain, "Another text"); }), 0u);
    EXPECT_EQ(loads([&] { draw(plain, "First", 2); }), 1u);
    EXPECT_EQ(loads([&] { draw(plain, "Drawn again", 2); }), 0u);
    EXPECT_EQ(loads([&] { draw(plain, "First", 3); }), 1u) << "another scale";
    EXPECT_EQ(loads([&] { measure(Font{"Inter", size, FontWeight::bold}, "First"); }), 1u) << "another weight";

    // Loaded ahead: the first texts in it load nothing.
    const Font ahead{"Inter", size, FontWeight::medium};
    EXPECT_EQ(loads([&] { loadFont(ahead, 2); }), 2u);
    EXPECT_EQ(loads([&] {
        measure(ahead, "Save");
        draw(ahead, "Save", 2);
    }),
              0u);
    std::size_t other = 0;
    std::thread([&] { other = loads([&] { measure(ahead, "Save"); }); }).join();
    EXPECT_EQ(other, 1u) << "another thread loads its own";
}

TEST(GfxCanvas, KeptIconRastersFollowSizeScaleAndPlace) {
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)"
                            R"(<rect x="0" y="0" width="10" height="10" fill="#0000ff"/></svg>)";
    auto doc = SVGDocument::fromData({reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()});
    ASSERT_TRUE(doc);
    struct Case {
        Rect rect;
        double scale;
    };
    // The same document again and again, at sizes, scales and quarter-pixel places.
    for (const Case& c : {Case{{2, 2, 10, 10}, 1}, Case{{2, 2, 10, 10}, 2}, Case{{2.25, 2.5, 10, 10}, 2}, Case{{2, 2, 20, 20}, 2},
                          Case{{2, 2, 10, 10}, 1}}) {
        for (int again = 0; again < 2; ++again) {
            Image image = ImageRenderer(Size{30, 30}, c.scale).image([&](Canvas& canvas) { canvas.drawSVG(*doc, c.rect); });
            const Rect device = c.rect.applying(AffineTransform::makeScale(c.scale, c.scale));
            EXPECT_EQ(inkBounds(image), device.integral()) << c.rect.minX() << " " << c.rect.width() << " @" << c.scale;
            // A pixel half covered at a half-pixel edge.
            const int left = int(std::floor(device.minX()));
            EXPECT_NEAR(alphaAt(image, left, int(device.midY())), 1 - (device.minX() - left), 0.02);
            EXPECT_EQ(alphaAt(image, int(device.midX()), int(device.midY())), 1);
        }
    }
}

namespace {

// A picture with detail in it.
Image detailedPicture(int width, int height) {
    Bitmap pixels(width, height, PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.setColor(x, y, Color::rgba((x * 7 % 64) / 63.0, (y * 5 % 48) / 47.0, (x + y) % 2 ? 1 : 0.2));
    return Image(std::move(pixels));
}

// The largest difference of a byte between two pictures of one size.
int worstDifference(const Image& a, const Image& b) {
    int worst = 0;
    for (int y = 0; y < a.bitmap().height(); ++y)
        for (std::size_t x = 0; x < a.bitmap().rowBytes(); ++x)
            worst = std::max(worst, std::abs(int(a.bitmap().row(y)[x]) - int(b.bitmap().row(y)[x])));
    return worst;
}

}  // namespace

TEST(GfxCanvas, KeptScaledPicturesDrawAsFreshOnes) {
    // Drawn smaller and larger at whole and fractional places.
    const Image picture = detailedPicture(64, 48);
    struct Case {
        Rect rect;
        double scale;
        // Over a white ground, within a clip whose edges are the picture's own
        // (a rounded view that clips its picture): the part-covered pixels at
        // the edges are covered once, not once by the clip and again by the picture.
        bool clipped = false;
    };
    for (const Case& c : {Case{{3, 4, 40, 30}, 1}, Case{{3.3, 4.6, 40, 30}, 1}, Case{{2, 2, 25.5, 20}, 2},
                          Case{{1, 1, 90, 70}, 1}, Case{{3.3, 4.6, 40, 30.5}, 1, true}, Case{{2, 2.25, 25.5, 20.25}, 2, true}}) {
        auto draw = [&] {
            return ImageRenderer(Size{100, 80}, c.scale).image([&](Canvas& canvas) {
                if (c.clipped) {
                    canvas.setFillColor(Color::whiteColor());
                    canvas.fillRect({0, 0, 100, 80});
                    canvas.clip(Path::roundedRect(c.rect, 4));
                }
                canvas.setAlpha(0.8);
                canvas.drawImage(picture, c.rect);
            });
        };
        Image fresh;
        std::thread([&] { fresh = draw(); }).join();   // a thread of its own keeps nothing
        for (int time = 0; time < 3; ++time) {          // drawn afresh, then kept on the second drawing
            EXPECT_LE(worstDifference(draw(), fresh), 1) << c.rect.minX() << " @" << c.scale << " drawing " << time;
        }
    }
}

// A large picture sliding by fractions of a pixel at one size (a screen pushed in): filtered
// on its first two drawings and once more for the rest of its moves, not on every frame, and
// at each place drawn as a thread that kept nothing draws it after the same moves. Come to
// rest, and side by side with itself (the same icon in a row), it is drawn exactly as such a
// thread draws it at once.
TEST(GfxCanvas, AMovingPictureIsFilteredOnceAndAStillOneDrawnExactly) {
    // Sharp edges, which a copy placed between pixels would soften.
    Bitmap bars(600, 400, PixelLayout::bgra8Premultiplied);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) bars.setColor(x, y, x / 6 % 2 ? Color::whiteColor() : Color::black());
    const Image detailed = detailedPicture(600, 400), sharp(std::move(bars));
    auto draw = [](const Image& picture, std::vector<Point> places) {
        return ImageRenderer(Size{200, 150}, 1).image([&](Canvas& canvas) {
            for (Point at : places) canvas.drawImage(picture, {at.x, at.y, 150, 100});
        });
    };
    auto fresh = [&](const Image& picture, std::vector<Point> places) {
        Image drawn;
        std::thread([&] { drawn = draw(picture, places); }).join();   // a thread of its own keeps nothing
        return drawn;
    };
    for (const Image* picture : {&detailed, &sharp}) {
        std::thread([&] {
            const std::size_t before = scaledPicturesFiltered();
            Point at;
            auto place = [](int frame) { return Point{40 - frame * 3.37, 20 + frame * 0.21}; };
            for (int frame = 0; frame < 12; ++frame) {
                at = place(frame);
                const Image drawn = draw(*picture, {at});
                // From its second move on it is seen moving.
                const Image alone = frame < 2 ? fresh(*picture, {at}) : [&] {
                    Image last;
                    std::thread([&] {
                        draw(*picture, {place(frame - 2)});
                        draw(*picture, {place(frame - 1)});
                        last = draw(*picture, {at});
                    }).join();
                    return last;
                }();
                EXPECT_EQ(worstDifference(drawn, alone), 0) << "frame " << frame;
            }
            EXPECT_EQ(scaledPicturesFiltered() - before, 3u);
            EXPECT_EQ(worstDifference(draw(*picture, {at}), fresh(*picture, {at})), 0) << "at rest";
        }).join();
    }
    std::thread([&] {
        const std::vector<Point> row{{0.3, 10.6}, {150.7, 10.6}, {-150.2, 10.6}};
        EXPECT_EQ(worstDifference(draw(sharp, row), fresh(sharp, row)), 0) << "side by side";
    }).join();
}

// Many large pictures drawn scaled, each twice so that it is kept: what a thread keeps stays
// within its bound, and what it kept of pictures since freed goes.
TEST(GfxCanvas, KeptScaledPicturesStayBoundedAndGoWithTheirPictures) {
    std::thread([] {
        Bitmap target(64, 64, PixelLayout::bgra8Premultiplied);
        Canvas canvas(target, 1);
        const Rect larger{0, 0, 1000, 800};   // 3.2 MB kept a picture
        const std::size_t onePicture = 1000u * 4 * 800;
        {
            std::vector<Image> pictures;
            for (int i = 0; i < 40; ++i) {
                pictures.emplace_back(gfx::testing::solid(500, 400, Color::rgba(i / 40.0, 0.5, 0.2)));
                canvas.drawImage(pictures.back(), larger);
                canvas.drawImage(pictures.back(), larger);
            }
            EXPECT_GE(keptDrawingBytes(), 4 * onePicture) << "scaled pictures drawn twice are kept";
            EXPECT_LE(keptDrawingBytes(), std::size_t(32) << 20);
        }
        const Image another(gfx::testing::solid(500, 400, Color::rgba(1, 1, 1)));
        canvas.drawImage(another, larger);
        canvas.drawImage(another, larger);
        EXPECT_LE(keptDrawingBytes(), onePicture + 64) << "pictures freed since were still kept";
    }).join();
}

// A video's frames: a new picture each time, written into the same few blocks, each drawn
// scaled once. None is kept (filtering it twice and storing it would be wasted), and from
// the second on they are sampled plainly (bilinear), as video is shown.
TEST(GfxCanvas, NewPicturesInAReusedBlockAreSampledPlainlyAndNotKept) {
    Bitmap block(500, 400, PixelLayout::bgra8Premultiplied);
    auto paint = [&](int frame) {
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 500; ++x)
                block.setColor(x, y, (x / 3 + y / 2 + frame) % 2 ? Color::rgba(1, 0.2, 0) : Color::rgba(0, 0.3, 1));
    };
    const Rect into{0, 0, 70, 56};
    // Drawn on a thread of its own, which keeps nothing.
    auto fresh = [&](InterpolationQuality quality) {
        Bitmap out(70, 56, PixelLayout::bgra8Premultiplied);
        std::thread([&] {
            Canvas canvas(out, 1);
            canvas.setInterpolationQuality(quality);
            canvas.drawImage(Image(block), into);
        }).join();
        return out;
    };
    auto worst = [](const Bitmap& a, const Bitmap& b) {
        int most = 0;
        for (int y = 0; y < a.height(); ++y)
            for (std::size_t x = 0; x < a.rowBytes(); ++x) most = std::max(most, std::abs(int(a.row(y)[x]) - int(b.row(y)[x])));
        return most;
    };
    std::thread([&] {
        for (int frame = 0; frame < 6; ++frame) {
            paint(frame);
            Bitmap out(70, 56, PixelLayout::bgra8Premultiplied);
            {
                Canvas canvas(out, 1);
                // Same pixels' address, a picture of its own (its own count), as a decoder hands them out.
                canvas.drawImage(Image(std::shared_ptr<const Bitmap>(&block, [](const Bitmap*) {}), 1, Orientation::up), into);
            }
            const Bitmap smooth = fresh(InterpolationQuality::medium), plain = fresh(InterpolationQuality::low);
            ASSERT_GT(worst(smooth, plain), 16);
            EXPECT_EQ(worst(out, frame == 0 ? smooth : plain), 0) << "frame " << frame;
        }
        EXPECT_EQ(keptDrawingBytes(), 0u);
        // The same picture drawn twice still is kept, and smoothed.
        Bitmap target(70, 56, PixelLayout::bgra8Premultiplied);
        Canvas canvas(target, 1);
        const Image still(gfx::testing::solid(500, 400, Color::rgba(1, 1, 1)));
        canvas.drawImage(still, into);
        canvas.drawImage(still, into);
        EXPECT_GT(keptDrawingBytes(), 0u);
    }).join();
}

TEST(GfxLruCache, DropsTheLeastRecentlyUsedPastItsCapacity) {
    LruCache<std::string, int> cache(10);
    cache.insert("a", 1, 4);
    cache.insert("b", 2, 4);
    ASSERT_TRUE(cache.find("a"));   // "a" is now the most recent
    cache.insert("c", 3, 4);        // over 10: the least recent ("b") goes
    EXPECT_FALSE(cache.find("b"));
    EXPECT_EQ(*cache.find("a"), 1);
    EXPECT_EQ(*cache.find("c"), 3);
    EXPECT_EQ(cache.cost(), 8u);
    cache.insert("a", 5, 2);        // replacing counts the new cost only
    EXPECT_EQ(cache.cost(), 6u);
    EXPECT_EQ(*cache.find("a"), 5);
    EXPECT_FALSE(cache.insert("huge", 6, 11)) << "an entry dearer than the whole capacity is not kept";
    EXPECT_EQ(cache.size(), 2u);
    cache.erase("c");
    EXPECT_EQ(cache.cost(), 2u);
}

// fontconfig keeps its configuration for the life of the process; under
// LeakSanitizer that shows up as leaks at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
