/*
 * Pins down how gfx rectangles, affine transforms and colours behave at their edges. Rectangle
 * checks cover negative sizes, the null rectangle against a merely empty one, and edges that only
 * touch. Transform checks fix the order in which chained operations apply. Colour checks go from
 * hex text to colour and back, then through a named lookup that picks the light or dark variant.
 * The tests share no state; the two rectangle tables go through one tolerant comparison helper.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "gfx/Color.hpp"
#include "gfx/Geometry.hpp"

using namespace gfx;

namespace {

// Compares the stored fields, not the standardized form, so a result with a negative size fails
// even if it covers the same area. `what` names the table row in the failure message.
void expectRect(const Rect& actual, const Rect& expected, const char* what) {
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9) << what;
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9) << what;
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9) << what;
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9) << what;
}

}  // namespace

TEST(GfxGeometry, RectQueriesUseTheStandardizedForm) {
    // The negative size reaches left and up from the origin: x runs from 10 - 4 = 6 to 10, y from
    // 20 - 6 = 14 to 20.
    Rect r{10, 20, -4, -6};
    expectRect(r.standardized(), {6, 14, 4, 6}, "standardized");
    EXPECT_EQ(r.minX(), 6);
    EXPECT_EQ(r.maxX(), 10);
    EXPECT_EQ(r.midX(), 8);
    EXPECT_EQ(r.minY(), 14);
    EXPECT_EQ(r.midY(), 17);
    EXPECT_EQ(r.maxY(), 20);
    EXPECT_EQ(r.width(), 4);
    EXPECT_EQ(r.height(), 6);
}

TEST(GfxGeometry, RectOperationsTable) {
    struct Case {
        const char* what;
        Rect actual;
        Rect expected;
    };
    const Rect a{0, 0, 10, 10};
    // Edge insets count top, left, bottom, right: 1, 2, 3, 4 leave width 10 - 2 - 4 = 4 and height
    // 10 - 1 - 3 = 6. Integral rounds outwards: x from 0.5 to 2.7 becomes 0 to 3, y from 1.2 to
    // 5.1 becomes 1 to 6.
    const Case cases[] = {
        {"inset", a.insetBy(2, 3), {2, 3, 6, 4}},
        {"negative inset grows", a.insetBy(-1, -1), {-1, -1, 12, 12}},
        {"edge insets", a.inset(EdgeInsets{1, 2, 3, 4}), {2, 1, 4, 6}},
        {"offset", a.offsetBy(5, -5), {5, -5, 10, 10}},
        {"integral", Rect{0.5, 1.2, 2.2, 3.9}.integral(), {0, 1, 3, 5}},
        {"integral of negative size", Rect{2.5, 2.5, -1, -1}.integral(), {1, 1, 2, 2}},
        {"union", a.unionWith({20, 5, 5, 10}), {0, 0, 25, 15}},
        {"union with null", a.unionWith(Rect::null()), a},
        {"null union", Rect::null().unionWith(a), a},
        {"intersection", a.intersection({5, 5, 10, 10}), {5, 5, 5, 5}},
        {"touching edges give an empty rect", a.intersection({10, 0, 5, 5}), {10, 0, 0, 5}},
        {"enclosing box of a rotation", Rect{0, 0, 4, 2}.applying(AffineTransform::makeRotation(std::numbers::pi / 2)),
         {-2, 0, 2, 4}},
    };
    for (const auto& c : cases) expectRect(c.actual, c.expected, c.what);
}

TEST(GfxGeometry, NullAndEmptyRects) {
    const Rect a{0, 0, 10, 10};
    EXPECT_TRUE(a.intersection({11, 11, 2, 2}).isNull());
    // Taking 6 off both sides of a width of 10 would leave -2; the result is null, not a rectangle
    // flipped by its negative width.
    EXPECT_TRUE(a.insetBy(6, 0).isNull());
    EXPECT_TRUE(Rect::null().isEmpty());
    EXPECT_TRUE(Rect(1, 1, 0, 5).isEmpty());
    // Null implies empty but not the reverse: a zero-width rectangle still has a position.
    EXPECT_FALSE(Rect(1, 1, 0, 5).isNull());
    EXPECT_TRUE(Rect::null().unionWith(Rect::null()).isNull());
    EXPECT_TRUE(Rect::null().integral().isNull());
    EXPECT_FALSE(a.intersects({10, 0, 5, 5}));   // touching only
    EXPECT_TRUE(a.intersects({9, 9, 5, 5}));
}

TEST(GfxGeometry, Containment) {
    const Rect a{0, 0, 10, 10};
    EXPECT_TRUE(a.contains(Point{0, 0}));
    EXPECT_TRUE(a.contains(Point{9.99, 5}));
    EXPECT_FALSE(a.contains(Point{10, 5}));    // max edge is outside
    EXPECT_FALSE(a.contains(Point{5, -0.01}));
    // A rectangle may share the max edge, though a point lying on that edge is outside.
    EXPECT_TRUE(a.contains(Rect{0, 0, 10, 10}));
    EXPECT_TRUE(a.contains(Rect{2, 2, 3, 3}));
    EXPECT_FALSE(a.contains(Rect{8, 8, 3, 3}));
    EXPECT_FALSE(a.contains(Rect::null()));
    EXPECT_FALSE(Rect::null().contains(Point{0, 0}));
}

TEST(GfxGeometry, AffineTransforms) {
    const double pi = std::numbers::pi;
    auto near = [](Point p, Point q) { return std::fabs(p.x - q.x) < 1e-9 && std::fabs(p.y - q.y) < 1e-9; };
    // translatedBy prepends: the translation applies before the scale.
    AffineTransform t = AffineTransform::makeScale(2, 3).translatedBy(1, 1);
    // (0, 0) moves to (1, 1), then scales to (2, 3).
    EXPECT_TRUE(near(t.apply(Point{0, 0}), {2, 3}));
    // concatenating appends: scale first, then translate.
    AffineTransform u = AffineTransform::makeScale(2, 3).concatenating(AffineTransform::makeTranslation(1, 1));
    EXPECT_TRUE(near(u.apply(Point{0, 0}), {1, 1}));
    EXPECT_TRUE(near(AffineTransform::makeRotation(pi / 2).apply(Point{1, 0}), {0, 1}));
    EXPECT_TRUE(near(AffineTransform::identity().rotatedBy(pi).apply(Point{1, 2}), {-1, -2}));
    AffineTransform m = AffineTransform::makeRotation(0.3).translatedBy(5, -2).scaledBy(2, 0.5);
    EXPECT_TRUE(near(m.inverted().apply(m.apply(Point{3, 7})), {3, 7}));
    EXPECT_TRUE(m.concatenating(m.inverted()).apply(Point{4, 4}).x - 4 < 1e-9);
    const AffineTransform singular = AffineTransform::makeScale(0, 1);
    EXPECT_FALSE(singular.isInvertible());
    // A transform without an inverse comes back unchanged, so callers must ask isInvertible to
    // notice.
    EXPECT_EQ(singular.inverted(), singular);
    Size s = AffineTransform::makeTranslation(100, 100).scaledBy(2, 2).apply(Size{3, 4});
    EXPECT_EQ(s, (Size{6, 8}));   // sizes ignore the translation
}

TEST(GfxColor, HexRoundTripsAndParsing) {
    EXPECT_EQ(Color::hex(0xFF8000).hexString(), "#FF8000");
    // Alpha 0.5 is 127.5 of 255 and rounds to 128, hex 80; the opaque colour above gets no alpha
    // digits.
    EXPECT_EQ(Color::hex(0x102030, 0.5).hexString(), "#10203080");
    auto c = Color::fromHex("#1A2B3C");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->rgbValue(), 0x1A2B3Cu);
    // Three digits are doubled one by one, and the leading # is optional.
    EXPECT_EQ(Color::fromHex("fff")->rgbValue(), 0xFFFFFFu);
    EXPECT_NEAR(Color::fromHex("#00000080")->alpha, 128 / 255.0, 1e-9);
    EXPECT_FALSE(Color::fromHex("#12345"));
    EXPECT_FALSE(Color::fromHex("#GG0000"));
    EXPECT_FALSE(Color::fromHex(""));
}

TEST(GfxColor, NamedColorsResolveByAppearance) {
    NamedColors colors;
    colors.set("Background", DynamicColor(Color::hex(0xFFFFFF), Color::hex(0x101010)));
    EXPECT_EQ(colors.resolve("Background", Appearance::light)->rgbValue(), 0xFFFFFFu);
    EXPECT_EQ(colors.resolve("Background", Appearance::dark)->rgbValue(), 0x101010u);
    EXPECT_FALSE(colors.resolve("Missing", Appearance::light));
    // A dynamic colour built from a single colour uses it for dark as well.
    EXPECT_EQ(DynamicColor(Color::black()).resolved(Appearance::dark), Color::black());
}
