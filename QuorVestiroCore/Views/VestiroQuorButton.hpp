#pragma once

#include "ui/controls/Button.hpp"

namespace QuorVestiroCore {

// A button that dims to half while pressed.
class VestiroQuorButton : public ui::Button {
public:
    using ui::Button::Button;
    std::string className() const override { return "VestiroQuorButton"; }
    void setHighlighted(bool highlighted) override {
        ui::Button::setHighlighted(highlighted);
        setAlpha(isHighlighted() ? 0.5 : 1.0);
    }
};

} // namespace QuorVestiroCore
