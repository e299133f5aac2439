#pragma once
// Buttons and labels named for tests to find, as the AI screens make them.

#include "gfx/Text.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ui {
class Button;
class Label;
}

namespace QuorVestiroCore {

// What a named label sets beyond its font; what is left out stays the label's default.
struct NamedLabelOptions {
    std::optional<gfx::TextAlignment> alignment{};
    std::optional<int> lines{};       // 0: as many as the text takes
    std::optional<std::string> text{};
};
// A centred label of as many lines as its text takes.
inline NamedLabelOptions centredLines(std::optional<std::string> text = std::nullopt) {
    return {gfx::TextAlignment::center, 0, std::move(text)};
}

// A custom button and a label in the system font, named for tests to find.
std::shared_ptr<ui::Button> makeNamedButton(const std::string& identifier);
// A screen's back or close button: on the desktop, Escape presses it.
std::shared_ptr<ui::Button> makeBackButton(const std::string& identifier = "btnBack");
std::shared_ptr<ui::Label> makeNamedLabel(const std::string& identifier, double size, int weight = gfx::FontWeight::regular,
                                          const NamedLabelOptions& options = {});

} // namespace QuorVestiroCore
