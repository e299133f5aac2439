#pragma once

// Internal: the constraint solver of one view tree.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "layout/IntrinsicSize.hpp"
#include "layout/Solver.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/View.hpp"

namespace ui {

// Bumped by every change that may change a solution.
void layoutChanged();
std::uint64_t layoutGeneration();

class LayoutEngine {
public:
    // `fitting`: solve the tree apart, with the root's size free and pulled
    // towards the target at the given priorities.
    explicit LayoutEngine(View* root, std::optional<std::pair<gfx::Size, std::pair<float, float>>> fitting = std::nullopt);
    // Brings the solver in line with the tree and solves; cheap when nothing changed.
    void update();
    // Solved rectangle relative to the root (bounds origins ignored).
    std::optional<gfx::Rect> rect(const LayoutItem* item) const;
    // True when safe-area insets differ from those the last update used.
    bool safeAreaStale() const;
    bool knows(const View* view) const { return vars_.count(view) != 0; }
    // The last update saw every change so far, and the view's frame was not one of its inputs.
    bool ignores(const View* view) const { return generation_ == layoutGeneration() && !fixed_.contains(view); }
    static gfx::EdgeInsets computeSafeArea(const View& view);

private:
    struct Vars {
        layout::Variable x, y, w, h;
    };
    struct Fixed {
        std::vector<layout::Constraint> constraints;
        std::vector<double> key;
    };
    struct Installed {
        std::weak_ptr<LayoutConstraint> owner;
        std::optional<layout::Constraint> constraint;
        std::vector<double> key;
        // Contradicted the others when added; tried again after a removal.
        bool broken = false;
    };
    Vars& vars(const LayoutItem* item);
    void setFixed(const void* owner, std::vector<double> key, const std::function<std::vector<layout::Constraint>()>& make);
    std::optional<layout::Expression> expression(const LayoutItem* item, LayoutAttribute attribute, bool rtl);

    View* root_;
    std::optional<std::pair<gfx::Size, std::pair<float, float>>> fitting_;
    layout::Solver solver_;
    std::uint64_t generation_ = 0;
    std::unordered_map<const LayoutItem*, Vars> vars_;
    std::unordered_map<const void*, Fixed> fixed_;
    std::unordered_map<const LayoutConstraint*, Installed> installed_;
    // Fixed constraints made this update, added after every removal.
    std::vector<std::pair<const void*, Fixed>> staged_;
    bool removedAny_ = false;
    std::unordered_map<const View*, gfx::EdgeInsets> safeAreas_;
};

}  // namespace ui
