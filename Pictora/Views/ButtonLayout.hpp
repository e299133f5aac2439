#pragma once

#include "gfx/Geometry.hpp"

namespace ui {
class Button;
}

namespace Pictora {

// Puts the button's image above its title, `spacing` points apart, mirrored
// for right-to-left languages. A button without both an image and a title
// keeps its insets.
void centerImageAndTitleVertically(ui::Button& button, double spacing);

// The size of the title text in the title label's font; zero without text.
gfx::Size titleTextSize(ui::Button& button);

// A fixed height and a preferred width that gives way to the title, whose
// font shrinks to fit down to 70 %.
void setFlexibleSize(ui::Button& button, double width, double height);

} // namespace Pictora
