/*
 * Shows an on or off image for a stored status and flips it when a touch ends. updateAppearance()
 * chooses the image, from the applied theme or from the dark set when hasTheme is false. Changing
 * status directly does not redraw; updateAppearance() has to follow.
 */
#include "Pictora/Views/SwitchButton.hpp"

namespace Pictora {

namespace {
std::optional<ui::Image> asset(const char* name) {
    return ui::Image::named(name);
}
} // namespace

// One source shared by all switches; it is empty until it is assigned.
std::function<std::optional<SwitchTheme>()>& SwitchButton::themeSource() {
    static std::function<std::optional<SwitchTheme>()> source;
    return source;
}

SwitchButton::SwitchButton() : SwitchButton(gfx::Rect{}) {}

SwitchButton::SwitchButton(const gfx::Rect& frame) : ui::Button(frame, ui::ButtonType::custom) {
    status = false;
    if (delegate)
        delegate->switchValueChanged(false);
    updateAppearance();
}

void SwitchButton::updateAppearance() {
    if (!hasTheme) {
        onImage = asset("switch-on-dark");
        offImage = asset("switch-off-dark");
    } else {
        const auto& source = themeSource();
        if (auto theme = source ? source() : std::nullopt) {
            // Only the image for the current status is refreshed. The other one is picked when the
            // status flips, since toggle() calls this method again. Without a known theme both
            // images stay as they are.
            const bool dark = *theme == SwitchTheme::dark;
            if (status)
                onImage = asset(dark ? "switch-on-dark" : "switch-on-light");
            else
                offImage = asset(dark ? "switch-off-dark" : "switch-off-light");
        }
    }
    auto apply = [this] { setImage(status ? onImage : offImage, ui::ControlState::normal); };
    // Not yet owned (constructing): nothing shows, so no transition.
    auto self = std::dynamic_pointer_cast<ui::View>(weak_from_this().lock());
    if (!self)
        apply();
    else
        ui::View::transition(self, 0.1, ui::AnimationOptions::transitionCrossDissolve, apply);
}

// The delegate is called before the flip: going from off to on it receives true while status still
// reads false.
void SwitchButton::toggle() {
    if (delegate)
        delegate->switchValueChanged(!status);
    status = !status;
    updateAppearance();
}

void SwitchButton::touchesEnded(const ui::Touches& touches, const ui::Event& event) {
    ui::Button::touchesEnded(touches, event);
    ui::ImpactFeedbackGenerator haptic(ui::ImpactFeedbackGenerator::Style::heavy);
    haptic.prepare();
    haptic.impactOccurred();
    toggle();
}

} // namespace Pictora
