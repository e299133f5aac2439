#pragma once

#include <string>
#include <vector>

#include "gfx/Geometry.hpp"
#include "ui/LayoutConstraint.hpp"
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

// Collects the constraints the layout had to break while it lives.
class BrokenConstraints {
public:
    BrokenConstraints() {
        LayoutConstraint::setUnsatisfiableHandler(
            [this](const LayoutConstraint& c, const std::string&) { list.push_back(c.description()); });
    }
    ~BrokenConstraints() { LayoutConstraint::setUnsatisfiableHandler(nullptr); }
    BrokenConstraints(const BrokenConstraints&) = delete;
    BrokenConstraints& operator=(const BrokenConstraints&) = delete;
    std::vector<std::string> list;
};

} // namespace ui::testing
