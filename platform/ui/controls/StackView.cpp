/*
 * Lines up views by turning the stack's settings into layout constraints rather than by placing
 * frames. The arranged list and the settings are the input; a change to them ends in rebuild(),
 * which throws away the previous constraints and spacer guides and makes a new set from scratch.
 * Nothing is patched in place, so a new setting has to be read in rebuild() and its setter has to
 * call it. Hiding an arranged view, or removing it from the view tree, arrives through the two
 * overridden hooks and takes the same path.
 */
#include "ui/controls/StackView.hpp"

#include <algorithm>

namespace ui {

namespace {

// The anchors of one item along and across the stack's axis.
struct Edges {
    std::optional<LayoutAnchor<XAxisAnchorTag>> xLead, xTrail, xCenter;
    std::optional<LayoutAnchor<YAxisAnchorTag>> yLead, yTrail, yCenter;
};

// Less than required, so proportional sizes give way when a view carries a required size of its
// own, instead of making the system unsolvable.
constexpr float proportionalPriority = 999;
// Weight of the wish that the stack have no thickness across its axis. The required edge limits of
// the views stop it from shrinking past the thickest one, and being this weak it yields to
// stronger sizes set from outside.
constexpr float canvasFitPriority = 49;

} // namespace

StackView::StackView() {}

std::shared_ptr<StackView> StackView::make(const std::vector<std::shared_ptr<View>>& arranged) {
    auto stack = std::make_shared<StackView>();
    for (const auto& v : arranged)
        stack->addArrangedSubview(v);
    return stack;
}

void StackView::addArrangedSubview(const std::shared_ptr<View>& view) {
    insertArrangedSubview(view, arranged_.size());
}

// Erasing before inserting makes a second insertion a move, so the list holds a view at most once.
// The index counts positions after that removal and is clamped to the end: with A, B, C, inserting
// A at 2 gives B, C, A, and adding A again passes 3, which becomes 2. Null and the stack itself
// are ignored.
void StackView::insertArrangedSubview(const std::shared_ptr<View>& view, std::size_t index) {
    if (!view || view.get() == this)
        return;
    std::erase(arranged_, view);
    index = std::min(index, arranged_.size());
    arranged_.insert(arranged_.begin() + static_cast<std::ptrdiff_t>(index), view);
    if (view->superview().get() != this)
        addSubview(view);
    // With autoresizing translation on, the view's frame would become constraints of its own and
    // clash with the ones built here.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    rebuild();
}

void StackView::removeArrangedSubview(const std::shared_ptr<View>& view) {
    if (std::erase(arranged_, view) == 0)
        return;
    // Keys are plain addresses that own nothing. A leftover entry would give its gap to this view
    // when it is added again, or to another view created at the same address.
    customSpacing_.erase(view.get());
    rebuild();
}

void StackView::willRemoveSubview(const std::shared_ptr<View>& view) {
    View::willRemoveSubview(view);
    if (std::find(arranged_.begin(), arranged_.end(), view) == arranged_.end())
        return;
    std::erase(arranged_, view);
    customSpacing_.erase(view.get());
    rebuild();
}

void StackView::subviewDidChangeHidden(View& subview) {
    for (const auto& v : arranged_)
        if (v.get() == &subview) {
            rebuild();
            return;
        }
}

void StackView::setAxis(LayoutAxis axis) {
    axis_ = axis;
    rebuild();
}
void StackView::setSpacing(double spacing) {
    spacing_ = spacing;
    rebuild();
}
void StackView::setDistribution(StackViewDistribution d) {
    distribution_ = d;
    rebuild();
}
void StackView::setAlignment(StackViewAlignment a) {
    alignment_ = a;
    rebuild();
}
void StackView::setLayoutMarginsRelativeArrangement(bool relative) {
    marginsRelative_ = relative;
    rebuild();
}

// The gap follows the view to whichever shown view comes next: with A at 20, B hidden and C shown,
// C starts 20 after A. While the view is last among the shown ones, the value has no effect.
void StackView::setCustomSpacing(double spacing, const std::shared_ptr<View>& after) {
    if (!after)
        return;
    customSpacing_[after.get()] = spacing;
    rebuild();
}

double StackView::customSpacing(const std::shared_ptr<View>& after) const {
    auto it = customSpacing_.find(after.get());
    return it == customSpacing_.end() ? spacing_ : it->second;
}

void StackView::rebuild() {
    // Constraints go before the guides they refer to, and are deactivated while the list still
    // holds them.
    LayoutConstraint::deactivate(constraints_);
    constraints_.clear();
    for (auto& g : spacers_)
        removeLayoutGuide(g);
    spacers_.clear();

    std::shared_ptr<LayoutItem> canvas = marginsRelative_
                                             ? std::static_pointer_cast<LayoutItem>(layoutMarginsGuide())
                                             : std::static_pointer_cast<LayoutItem>(shared());
    const bool horizontal = axis_ == LayoutAxis::horizontal;
    auto add = [&](ConstraintPtr c, float priority = LayoutPriority::required) {
        c->setPriority(priority);
        c->setIdentifier("stack");
        constraints_.push_back(c);
    };
    // Along the axis: a relation between two items' edges (0 lead, 1 trail, 2 centre).
    auto along = [&](const LayoutItem& a, int ea, LayoutRelation rel, const LayoutItem& b, int eb,
                     double constant, float priority = LayoutPriority::required) {
        if (horizontal) {
            auto pick = [](const LayoutItem& i, int e) {
                return e == 0 ? i.leadingAnchor() : e == 1 ? i.trailingAnchor() : i.centerXAnchor();
            };
            add(pick(a, ea).constraint(rel, pick(b, eb), constant), priority);
        } else {
            auto pick = [](const LayoutItem& i, int e) {
                return e == 0 ? i.topAnchor() : e == 1 ? i.bottomAnchor() : i.centerYAnchor();
            };
            add(pick(a, ea).constraint(rel, pick(b, eb), constant), priority);
        }
    };
    // Same edge codes as above, on the other axis: in a horizontal stack 0 is the top and 1 the
    // bottom.
    auto across = [&](const LayoutItem& a, int ea, LayoutRelation rel, const LayoutItem& b, int eb,
                      float priority = LayoutPriority::required) {
        if (!horizontal) {
            auto pick = [](const LayoutItem& i, int e) {
                return e == 0 ? i.leadingAnchor() : e == 1 ? i.trailingAnchor() : i.centerXAnchor();
            };
            add(pick(a, ea).constraint(rel, pick(b, eb)), priority);
        } else {
            auto pick = [](const LayoutItem& i, int e) {
                return e == 0 ? i.topAnchor() : e == 1 ? i.bottomAnchor() : i.centerYAnchor();
            };
            add(pick(a, ea).constraint(rel, pick(b, eb)), priority);
        }
    };
    auto size = [&](const LayoutItem& i) { return horizontal ? i.widthAnchor() : i.heightAnchor(); };
    auto crossSize = [&](const LayoutItem& i) { return horizontal ? i.heightAnchor() : i.widthAnchor(); };

    std::vector<std::shared_ptr<View>> shown;
    for (const auto& v : arranged_) {
        if (v->isHidden()) {
            // Collapsed at the leading edge, out of the stack's sizing.
            along(*v, 0, LayoutRelation::equal, *canvas, 0, 0);
            add(size(*v).constraintEqualToConstant(0));
            across(*v, 0, LayoutRelation::equal, *canvas, 0, LayoutPriority::fittingSizeLevel);
            continue;
        }
        shown.push_back(v);
        // Across the axis, by the alignment.
        switch (alignment_) {
        case StackViewAlignment::fill:
            across(*v, 0, LayoutRelation::equal, *canvas, 0);
            across(*v, 1, LayoutRelation::equal, *canvas, 1);
            break;
        case StackViewAlignment::leading:
            across(*v, 0, LayoutRelation::equal, *canvas, 0);
            // The limit keeps a thick view inside the canvas and, seen the other way, pushes the
            // canvas out to the thickest view.
            across(*v, 1, LayoutRelation::lessThanOrEqual, *canvas, 1);
            break;
        case StackViewAlignment::center:
            across(*v, 2, LayoutRelation::equal, *canvas, 2);
            // One edge is enough here: with the centres equal, a leading edge inside the canvas
            // puts the trailing edge inside too.
            across(*v, 0, LayoutRelation::greaterThanOrEqual, *canvas, 0);
            break;
        case StackViewAlignment::trailing:
            across(*v, 1, LayoutRelation::equal, *canvas, 1);
            across(*v, 0, LayoutRelation::greaterThanOrEqual, *canvas, 0);
            break;
        }
    }
    // Without other constraints the stack is as thick as its thickest view.
    if (alignment_ != StackViewAlignment::fill)
        add(crossSize(*canvas).constraintEqualToConstant(0), canvasFitPriority);

    if (!shown.empty()) {
        along(*shown.front(), 0, LayoutRelation::equal, *canvas, 0, 0);
        along(*canvas, 1, LayoutRelation::equal, *shown.back(), 1, 0);
    }
    double totalSpacing = 0;
    for (std::size_t i = 0; i + 1 < shown.size(); ++i)
        totalSpacing += customSpacing(shown[i]);

    std::shared_ptr<LayoutGuide> firstSpacer;
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
        const auto& a = shown[i];
        const auto& b = shown[i + 1];
        const double gap = customSpacing(a);
        switch (distribution_) {
        case StackViewDistribution::fill:
        case StackViewDistribution::fillEqually:
        case StackViewDistribution::fillProportionally:
            along(*b, 0, LayoutRelation::equal, *a, 1, gap);
            break;
        case StackViewDistribution::equalSpacing:
        case StackViewDistribution::equalCentering: {
            // The gap is a minimum here; the guides below take up the spare length.
            along(*b, 0, LayoutRelation::greaterThanOrEqual, *a, 1, gap);
            auto spacer = std::make_shared<LayoutGuide>();
            spacer->identifier = "stack-spacer";
            addLayoutGuide(spacer);
            spacers_.push_back(spacer);
            // For equal spacing the guide spans from the end of a to the start of b; for equal
            // centering, from centre to centre.
            const int edgeA = distribution_ == StackViewDistribution::equalSpacing ? 1 : 2;
            const int edgeB = distribution_ == StackViewDistribution::equalSpacing ? 0 : 2;
            along(*spacer, 0, LayoutRelation::equal, *a, edgeA, 0);
            along(*spacer, 1, LayoutRelation::equal, *b, edgeB, 0);
            if (!firstSpacer)
                firstSpacer = spacer;
            // Equal gaps (or centre distances), given up before the views' own sizes.
            else
                add(size(*spacer).constraintEqualTo(size(*firstSpacer)), LayoutPriority::required - 1);
            break;
        }
        }
    }
    if (distribution_ == StackViewDistribution::fillEqually) {
        for (std::size_t i = 1; i < shown.size(); ++i)
            add(size(*shown[i]).constraintEqualTo(size(*shown[0])));
    } else if (distribution_ == StackViewDistribution::fillProportionally && !shown.empty()) {
        double sum = 0;
        std::vector<double> natural;
        for (const auto& v : shown) {
            const gfx::Size s = v->intrinsicContentSize();
            const double n = std::max(0.0, horizontal ? s.width : s.height);
            natural.push_back(n);
            sum += n;
        }
        // Without natural sizes there is nothing to divide by, and no size constraints are added.
        if (sum > 0) {
            // size_i = (stack size - spacing) × share_i
            for (std::size_t i = 0; i < shown.size(); ++i) {
                // With natural widths 100 and 300, spacing 20 and a stack 420 wide, the shares are
                // 0.25 and 0.75: 105 - 5 = 100 and 315 - 15 = 300, which with the spacing make
                // 420.
                const double share = natural[i] / sum;
                add(size(*shown[i]).constraintEqualTo(size(*canvas), share, -share * totalSpacing),
                    proportionalPriority);
            }
        }
    }
    LayoutConstraint::activate(constraints_);
    setNeedsLayout();
    for (const auto& v : arranged_)
        v->setNeedsLayout();
}

} // namespace ui
