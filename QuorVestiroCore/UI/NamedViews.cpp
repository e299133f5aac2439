/*
 * Builds buttons and labels that carry an accessibility identifier and are handed back as shared
 * pointers. The back button is a named button with a key added, so a change to makeNamedButton
 * reaches it too.
 */
#include "QuorVestiroCore/UI/NamedViews.hpp"

#include "ui/controls/Button.hpp"
#include "ui/controls/Label.hpp"

namespace QuorVestiroCore {

std::shared_ptr<ui::Button> makeNamedButton(const std::string& identifier) {
    auto button = ui::View::make<ui::Button>(ui::ButtonType::custom);
    button->setAccessibilityIdentifier(identifier);
    return button;
}

std::shared_ptr<ui::Button> makeBackButton(const std::string& identifier) {
    auto button = makeNamedButton(identifier);
    button->keyEquivalent = ui::KeyCode::escape;
    return button;
}

std::shared_ptr<ui::Label> makeNamedLabel(const std::string& identifier, double size, int weight,
                                          const NamedLabelOptions& options) {
    auto label = ui::View::make<ui::Label>();
    label->setAccessibilityIdentifier(identifier);
    label->setFont(gfx::Font::system(size, weight));
    if (options.alignment)
        label->setTextAlignment(*options.alignment);
    // The test asks whether a value is present, not whether it is non-zero: the 0 from
    // centredLines still reaches the label.
    if (options.lines)
        label->setNumberOfLines(*options.lines);
    if (options.text)
        label->setText(*options.text);
    return label;
}

} // namespace QuorVestiroCore
