#pragma once

// Internal: the constraint solver of one view tree.

#include <array>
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
    // What a set of constraints was made from; compared on every update, so kept off the heap.
    using Key = std::array<double, 7>;
    struct Fixed {
        std::vector<layout::Constraint> constraints;
        Key key{};
    };
    struct Installed {
        std::weak_ptr<LayoutConstraint> owner;
        std::optional<layout::Constraint> constraint;
        Key key{};
        bool keyed = false;
        // Contradicted the others when added; tried again after a removal.
        bool broken = false;
    };
    Vars& vars(const LayoutItem* item);
    template <typename Make>
    void setFixed(const void* owner, const Key& key, const Make& make);
    bool rightToLeft(const View* view);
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
    // The application's direction, read once per update (it asks the locale).
    std::optional<UserInterfaceLayoutDirection> appDirection_;
};

}  // namespace ui
