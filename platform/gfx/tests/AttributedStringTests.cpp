/*
 * Checks how an attributed string divides its text into runs, each a half-open range of offsets
 * with one set of attributes: appending differently styled text adds runs, and adding attributes
 * splits runs or joins equal neighbours.
 */
#include "gfx/AttributedString.hpp"

#include <gtest/gtest.h>

namespace {

using gfx::AttributedString;
using gfx::TextAttributes;

TextAttributes colored(gfx::Color c) {
    TextAttributes a;
    a.foregroundColor = c;
    return a;
}

TEST(AttributedStringTest, AppendedPiecesKeepTheirAttributes) {
    AttributedString s("Hello ");
    TextAttributes bold;
    bold.font = gfx::Font::system(14, gfx::FontWeight::bold);
    s.append("world", bold).append("!");
    EXPECT_EQ(s.string(), "Hello world!");
    ASSERT_EQ(s.runs().size(), 3u);
    // "Hello " takes offsets 0 to 5, so "world" begins at 6 and ends before 11.
    EXPECT_EQ(s.runs()[1], (AttributedString::Run{6, 11, bold}));
    EXPECT_EQ(s.attributes(7).font, bold.font);
    // Offset 11 is the "!", appended without attributes; 99 lies past the text.
    EXPECT_TRUE(s.attributes(11).empty());
    EXPECT_TRUE(s.attributes(99).empty());
}

TEST(AttributedStringTest, AddedAttributesSplitAndMergeRuns) {
    AttributedString s("abcdef", colored(gfx::Color::black()));
    TextAttributes underline;
    underline.underlineStyle = 1;
    s.addAttributes(underline, 2, 4);
    ASSERT_EQ(s.runs().size(), 3u);
    EXPECT_EQ(s.runs()[1].begin, 2u);
    EXPECT_EQ(s.runs()[1].end, 4u);
    EXPECT_EQ(s.runs()[1].attributes.underlineStyle, 1);
    EXPECT_EQ(s.runs()[1].attributes.foregroundColor, gfx::Color::black()); // kept

    // The same attributes over the rest join the runs again.
    s.addAttributes(underline, 0, 2);
    s.addAttributes(underline, 4, 100); // clipped to the text
    // 0-2, 2-4 and 4-6 are now all black and underlined, leaving one run.
    ASSERT_EQ(s.runs().size(), 1u);
    EXPECT_EQ(s.runs()[0].end, 6u);

    s.addAttributes(underline, 3, 3); // empty range: nothing
    EXPECT_EQ(s.runs().size(), 1u);
}

} // namespace
