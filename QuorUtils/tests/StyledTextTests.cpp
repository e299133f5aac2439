/*
 * Checks helpers that style text and do point geometry by building small inputs and comparing what
 * comes back. The styling functions append to or mark an attributed string passed in; the tests
 * then read its runs, the stretches that share one set of attributes. The appending ones return
 * the string as well, so calls can nest.
 */
#include "QuorUtils/Extensions/CollectionExtensions.hpp"
#include "QuorUtils/Extensions/GeometryExtensions.hpp"
#include "QuorUtils/Extensions/StyledText.hpp"

#include <gtest/gtest.h>

using namespace QuorUtils;

namespace {

// Run bounds are byte offsets with an exclusive end, so substr needs the difference as its length.
std::string textOf(const gfx::AttributedString& s, const gfx::AttributedString::Run& run) {
    return s.string().substr(run.begin, run.end - run.begin);
}

TEST(StyledTextTest, BuildersChainPiecesWithTheirFonts) {
    const gfx::Color red = gfx::Color::hex(0xFF0000);
    gfx::AttributedString s;
    bold(s, "Total: ", 15, red);
    normal(normal(s, "12", 13), " items", std::nullopt);
    // Just the size of this font survives: run 3 is the system bold at 21.
    bold(s, " now", gfx::Font{"Prompt-Medium", 21, gfx::FontWeight::medium, false});
    underlined(s, "?");
    EXPECT_EQ(s.string(), "Total: 12 items now?");
    ASSERT_EQ(s.runs().size(), 5u);

    EXPECT_EQ(s.runs()[0].attributes.font, gfx::Font::system(15, gfx::FontWeight::bold));
    EXPECT_EQ(s.runs()[0].attributes.foregroundColor, red);
    EXPECT_EQ(s.runs()[1].attributes.font, gfx::Font::system(13, gfx::FontWeight::regular));
    EXPECT_FALSE(s.runs()[1].attributes.foregroundColor); // only set when given
    EXPECT_EQ(textOf(s, s.runs()[2]), " items");
    EXPECT_TRUE(s.runs()[2].attributes.empty());                                          // no font attribute
    EXPECT_EQ(s.runs()[3].attributes.font, gfx::Font::system(21, gfx::FontWeight::bold)); // label's size
    EXPECT_EQ(s.runs()[4].attributes.underlineStyle, 1);

    EXPECT_EQ(underlinedText("u").runs()[0].attributes.underlineStyle, 1);
    EXPECT_EQ(struckThroughText("s").runs()[0].attributes.strikethroughStyle, 1);
}

TEST(StyledTextTest, AColouredPlainPieceCoversItsEmoji) {
    gfx::AttributedString s("Hi ");
    const gfx::Color blue = gfx::Color::hex(0x0000FF);
    // The thumbs-up and its skin tone are two code points, so an end counted in visible characters
    // would cut the run short.
    normal(s, "party \U0001F389\U0001F44D\U0001F3FD", blue);
    ASSERT_EQ(s.runs().size(), 2u);
    EXPECT_EQ(textOf(s, s.runs()[1]), "party \U0001F389\U0001F44D\U0001F3FD");
    EXPECT_EQ(s.runs()[1].end, s.length());
    EXPECT_EQ(s.runs()[1].attributes.foregroundColor, blue);
}

TEST(StyledTextTest, OccurrencesAreMarkedIgnoringCaseAndAccents) {
    gfx::AttributedString s("Résumé tips: a RESUME, a resume.");
    const gfx::Color green = gfx::Color::hex(0x00FF00);
    makeBold(s, "resume", 16, green);
    std::vector<std::string> marked;
    for (const auto& run : s.runs())
        if (run.attributes.font) {
            EXPECT_EQ(run.attributes.font, gfx::Font::system(16, gfx::FontWeight::bold));
            EXPECT_EQ(run.attributes.foregroundColor, green);
            marked.push_back(textOf(s, run));
        }
    EXPECT_EQ(marked, (std::vector<std::string>{"Résumé", "RESUME", "resume"}));

    gfx::AttributedString t("none here");
    // An empty search text marks nothing instead of matching everywhere.
    setColor(t, green, "");
    setColor(t, green, "absent");
    EXPECT_EQ(t.runs().size(), 1u);
    EXPECT_TRUE(t.runs()[0].attributes.empty());
}

TEST(GeometryExtensionsTest, BoundingRectOfPointSquares) {
    EXPECT_EQ(boundingRect({{5, 5}}, 1), gfx::Rect(4, 4, 2, 2));
    // Each point grows by 2 on every side: x runs from -2 to 12 and y from -6 to 2.
    EXPECT_EQ(boundingRect({{0, 0}, {10, -4}}, 2), gfx::Rect(-2, -6, 14, 8));
    // Without points there is no extent, so the zero rectangle comes back and the 3 is ignored.
    EXPECT_EQ(boundingRect({}, 3), gfx::Rect::zero());
}

TEST(GeometryExtensionsTest, AverageOfPoints) {
    EXPECT_EQ(average(std::vector<gfx::Point>{{0, 0}, {4, 2}}), (gfx::Point{2, 1}));
}

} // namespace
