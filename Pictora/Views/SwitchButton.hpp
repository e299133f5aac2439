#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "ui/Resources.hpp"
#include "ui/controls/Button.hpp"

namespace Pictora {

class SwitchDelegate {
public:
    virtual ~SwitchDelegate() = default;
    virtual void switchValueChanged(bool status) = 0;
};

enum class SwitchTheme { light, dark };

// An on/off button drawn with images ("switch-on-light", "switch-off-dark"...)
// that follow the applied theme. Each touch that ends on it toggles it.
class SwitchButton : public ui::Button {
public:
    SwitchButton();
    explicit SwitchButton(const gfx::Rect& frame);
    std::string className() const override { return "SwitchButton"; }

    bool status = false;
    std::optional<ui::Image> onImage, offImage;
    std::shared_ptr<SwitchDelegate> delegate;
    bool hasTheme = true;

    // The theme last applied by the application (nothing before one is);
    // the theme changer installs it.
    static std::function<std::optional<SwitchTheme>()>& themeSource();

    // Picks the images, then cross-dissolves to the one of the status (0.1 s).
    void updateAppearance();
    // Tells the delegate the new status, then flips it.
    void toggle();
    void touchesEnded(const ui::Touches& touches, const ui::Event& event) override;
};

} // namespace Pictora
