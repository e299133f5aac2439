#pragma once

#include "ui/View.hpp"

namespace Pictora {

// The base of the module's plain views; subclasses build in setupViews().
class BaseView : public ui::View {
public:
    using ui::View::View;
    virtual void setupViews() {}
    void traitCollectionDidChange(const ui::TraitCollection& previous) override { (void)previous; }
};

} // namespace Pictora
