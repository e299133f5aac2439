/*
 * Builds styled strings either by appending a piece that carries its own attributes or by adding
 * attributes to text the receiver already holds. The appending functions return the receiver, so
 * calls can be chained. The others search the receiver's text through occurrences and pass the
 * byte ranges found on to the receiver, which they change in place.
 */
#include "QuorUtils/Extensions/StyledText.hpp"

#include "QuorUtils/Extensions/StringExtensions.hpp"

#include <string>

namespace QuorUtils {

namespace {

// With no colour given, foregroundColor is set to nullopt and the piece carries a font only.
gfx::TextAttributes withFont(const gfx::Font& font, std::optional<gfx::Color> color) {
    gfx::TextAttributes a;
    a.font = font;
    a.foregroundColor = color;
    return a;
}

} // namespace

gfx::AttributedString underlinedText(std::string_view text) {
    gfx::TextAttributes a;
    a.underlineStyle = 1;
    return gfx::AttributedString(std::string(text), a);
}

gfx::AttributedString struckThroughText(std::string_view text) {
    gfx::TextAttributes a;
    a.strikethroughStyle = 1;
    return gfx::AttributedString(std::string(text), a);
}

gfx::AttributedString& bold(gfx::AttributedString& receiver, std::string_view text, double fontSize,
                            std::optional<gfx::Color> color) {
    return receiver.append(text, withFont(gfx::Font::system(fontSize, gfx::FontWeight::bold), color));
}

gfx::AttributedString& normal(gfx::AttributedString& receiver, std::string_view text, double fontSize,
                              std::optional<gfx::Color> color) {
    return receiver.append(text, withFont(gfx::Font::system(fontSize, gfx::FontWeight::regular), color));
}

gfx::AttributedString& bold(gfx::AttributedString& receiver, std::string_view text,
                            const gfx::Font& sizedLike, std::optional<gfx::Color> color) {
    // Only the point size is read from the label's font; its family and weight play no part.
    // Passing a double picks the overload above.
    return bold(receiver, text, sizedLike.size, color);
}

gfx::AttributedString& normal(gfx::AttributedString& receiver, std::string_view text,
                              std::optional<gfx::Color> color) {
    gfx::TextAttributes a;
    a.foregroundColor = color;
    return receiver.append(text, a);
}

gfx::AttributedString& underlined(gfx::AttributedString& receiver, std::string_view text) {
    return receiver.append(underlinedText(text));
}

void addAttributes(gfx::AttributedString& receiver, const gfx::TextAttributes& attributes,
                   std::string_view toOccurrencesOf) {
    // The search runs once on this copy. Its ranges stay right throughout the loop because only
    // attributes are added, never characters. "total" in "Total total" gives [0, 5) and [6, 11);
    // without a match the receiver is left as it was.
    const std::string text = receiver.string();
    for (const auto& [begin, end] : occurrences(text, toOccurrencesOf))
        receiver.addAttributes(attributes, begin, end);
}

void makeBold(gfx::AttributedString& receiver, std::string_view occurrencesOf, double fontSize,
              std::optional<gfx::Color> color) {
    addAttributes(receiver, withFont(gfx::Font::system(fontSize, gfx::FontWeight::bold), color),
                  occurrencesOf);
}

void makeBold(gfx::AttributedString& receiver, std::string_view occurrencesOf, const gfx::Font& sizedLike) {
    // No colour is passed, so the header's default of nullopt applies.
    makeBold(receiver, occurrencesOf, sizedLike.size);
}

void setColor(gfx::AttributedString& receiver, const gfx::Color& color, std::string_view forOccurrencesOf) {
    // The font is left unset, so only a colour is passed on for the matches.
    gfx::TextAttributes a;
    a.foregroundColor = color;
    addAttributes(receiver, a, forOccurrencesOf);
}

} // namespace QuorUtils
