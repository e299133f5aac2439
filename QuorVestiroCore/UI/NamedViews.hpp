#pragma once
// Buttons and labels named for tests to find, as the AI screens make them.

#include "gfx/Text.hpp"

#include <memory>
#include <string>

namespace ui {
class Button;
class Label;
}

namespace QuorVestiroCore {

// A custom button and a label in the system font, named for tests to find.
std::shared_ptr<ui::Button> makeNamedButton(const std::string& identifier);
std::shared_ptr<ui::Label> makeNamedLabel(const std::string& identifier, double size, int weight = gfx::FontWeight::regular);

} // namespace QuorVestiroCore
