#pragma once

#include "ui/controls/Button.hpp"
#include "ui/detail/ClassName.hpp"

#include <typeinfo>

namespace Pictora {

// A button that dims while pressed.
class BaseButton : public ui::Button {
public:
    using ui::Button::Button;
    std::string className() const override { return ui::detail::shortClassName(typeid(*this)); }
    void setHighlighted(bool highlighted) override;
};

} // namespace Pictora
