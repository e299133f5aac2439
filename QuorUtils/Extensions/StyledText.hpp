#pragma once

#include "gfx/AttributedString.hpp"
#include "gfx/Color.hpp"
#include "gfx/Text.hpp"

#include <optional>
#include <string_view>

// Builders of styled text. Each appends a piece and returns the receiver, so
// calls chain; "system font" is the UI's default family.
namespace QuorUtils {

gfx::AttributedString underlinedText(std::string_view text);
gfx::AttributedString struckThroughText(std::string_view text);

gfx::AttributedString& bold(gfx::AttributedString& receiver, std::string_view text, double fontSize,
                            std::optional<gfx::Color> color = std::nullopt);
gfx::AttributedString& normal(gfx::AttributedString& receiver, std::string_view text, double fontSize,
                              std::optional<gfx::Color> color = std::nullopt);
// In the bold system font at the point size of a label's font.
gfx::AttributedString& bold(gfx::AttributedString& receiver, std::string_view text,
                            const gfx::Font& sizedLike, std::optional<gfx::Color> color = std::nullopt);
// No font; the colour, when given, covers the whole piece.
gfx::AttributedString& normal(gfx::AttributedString& receiver, std::string_view text,
                              std::optional<gfx::Color> color = std::nullopt);
gfx::AttributedString& underlined(gfx::AttributedString& receiver, std::string_view text);

// Attributes added to every occurrence of `target` in the receiver's text,
// found ignoring case and diacritics.
void addAttributes(gfx::AttributedString& receiver, const gfx::TextAttributes& attributes,
                   std::string_view toOccurrencesOf);
void makeBold(gfx::AttributedString& receiver, std::string_view occurrencesOf, double fontSize,
              std::optional<gfx::Color> color = std::nullopt);
void makeBold(gfx::AttributedString& receiver, std::string_view occurrencesOf, const gfx::Font& sizedLike);
void setColor(gfx::AttributedString& receiver, const gfx::Color& color, std::string_view forOccurrencesOf);

} // namespace QuorUtils
