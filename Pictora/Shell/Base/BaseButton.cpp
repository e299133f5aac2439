/*
 * Fades a button to 0.2 alpha while it is highlighted.
 */
#include "Pictora/Shell/Base/BaseButton.hpp"

namespace Pictora {

void BaseButton::setHighlighted(bool highlighted) {
    setAlpha(highlighted ? 0.2 : 1.0);
    ui::Button::setHighlighted(highlighted);
}

} // namespace Pictora
