#pragma once

#include "gfx/Geometry.hpp"
#include "ui/View.hpp"

namespace ui::testing {

// Content that sizes itself, as a photo view does; `set` resizes it as a new picture would.
class SizedView : public View {
public:
    explicit SizedView(gfx::Size s) : size(s) {}
    gfx::Size intrinsicContentSize() const override { return size; }
    void set(gfx::Size s) {
        size = s;
        invalidateIntrinsicContentSize();
    }
    gfx::Size size;
};

} // namespace ui::testing
