/*
 * Turns a view tree and its active constraints into linear equations and keeps a solver in step
 * with them across layout passes. Each item has variables for x, y, width and height, measured in
 * the root's space. update() does nothing unless the global generation has moved; otherwise it
 * gathers constraints, finds the views that take part, and compares stored keys with current
 * values so that only what differs is replaced. Old equations leave before new ones enter. Results
 * are then read with rect(), and safeAreaStale() tells whether the insets used have since shifted.
 */
#include "ui/LayoutEngine.hpp"

#include <algorithm>
#include <atomic>
#include <functional>

#include "ui/Window.hpp"

namespace ui {

namespace {
// Shared by all engines in the process. Each engine remembers the value it last worked with, so
// one increase makes them all look again.
std::atomic<std::uint64_t> generationCounter{1};

bool isLeadingTrailing(LayoutAttribute a) { return a == LayoutAttribute::leading || a == LayoutAttribute::trailing; }

// Lists parents before their children, with the given view first.
void collect(View* view, std::vector<View*>& out) {
    out.push_back(view);
    for (const auto& s : view->subviews()) collect(s.get(), out);
}
}  // namespace

// Relaxed order is enough because the number is only compared for change and publishes no other
// data.
void layoutChanged() { generationCounter.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t layoutGeneration() { return generationCounter.load(std::memory_order_relaxed); }

// fitting holds a target size and the priorities, width first and height second, at which the root
// should keep to it. Without it the root is fixed at its current size.
LayoutEngine::LayoutEngine(View* root, std::optional<std::pair<gfx::Size, std::pair<float, float>>> fitting)
    : root_(root), fitting_(std::move(fitting)) {}

// Returns the same four variables for an item on each call, so equations added in different
// updates stay linked through them.
LayoutEngine::Vars& LayoutEngine::vars(const LayoutItem* item) {
    auto it = vars_.find(item);
    if (it != vars_.end()) return it->second;
    return vars_.emplace(item, Vars{layout::Variable("x"), layout::Variable("y"), layout::Variable("w"), layout::Variable("h")})
        .first->second;
}

template <typename Make>
void LayoutEngine::setFixed(const void* owner, const Key& key, const Make& make) {
    auto it = fixed_.find(owner);
    if (it != fixed_.end()) {
        // Nothing that shaped these equations has changed, so they stay in the solver and make is
        // never called.
        if (it->second.key == key) return;
        for (auto& c : it->second.constraints) (void)solver_.removeConstraint(c);
        fixed_.erase(it);
        // Taking an equation out may make room for a constraint that failed before, so update()
        // will retry those.
        removedAny_ = true;
    }
    // Added once every stale constraint is out (see update()).
    staged_.push_back({owner, Fixed{make(), key}});
}

// The nearest view with an explicit direction decides, starting at the view itself and going up
// through its superviews. If none has one, the application's direction applies, looked up once per
// update.
bool LayoutEngine::rightToLeft(const View* view) {
    for (const View* v = view; v; v = v->superview().get())
        if (v->semanticContentAttribute() != SemanticContentAttribute::unspecified)
            return layoutDirectionFor(v->semanticContentAttribute()) == UserInterfaceLayoutDirection::rightToLeft;
    if (!appDirection_) appDirection_ = applicationLayoutDirection();
    return *appDirection_ == UserInterfaceLayoutDirection::rightToLeft;
}

// Gives the part of the window's insets that really overlaps the view. With a top inset of 47, a
// view starting 20 below the window's top gets 27, and one starting at 100 gets 0 because negative
// results are cut off. A view without a window gets zero insets.
gfx::EdgeInsets LayoutEngine::computeSafeArea(const View& view) {
    Window* window = view.window();
    if (!window) return {};
    gfx::EdgeInsets w = window->screenSafeAreaInsets();
    if (&view == window) return w;
    gfx::Rect r = view.convert(view.bounds(), window);
    gfx::Rect wb = window->bounds();
    // The far edges work the same way: in a window 800 high with a bottom inset of 34 the safe
    // part ends at 766, so a view reaching down to 790 gets 24.
    return {std::max(0.0, w.top - (r.minY() - wb.minY())), std::max(0.0, w.left - (r.minX() - wb.minX())),
            std::max(0.0, r.maxY() - (wb.maxY() - w.bottom)), std::max(0.0, r.maxX() - (wb.maxX() - w.right))};
}

// Writes an attribute in terms of the item's four variables. Gives nullopt for notAnAttribute and
// for an item that has no variables yet; it never creates them.
std::optional<layout::Expression> LayoutEngine::expression(const LayoutItem* item, LayoutAttribute a, bool rtl) {
    auto it = vars_.find(item);
    if (it == vars_.end()) return std::nullopt;
    const Vars& v = it->second;
    using layout::Expression;
    switch (a) {
    case LayoutAttribute::left: return Expression(v.x);
    case LayoutAttribute::right: return Expression(v.x) + Expression(v.w);
    case LayoutAttribute::top: return Expression(v.y);
    case LayoutAttribute::bottom: return Expression(v.y) + Expression(v.h);
    // In right to left the leading edge is the right one, x + w, and trailing is plain x.
    case LayoutAttribute::leading: return rtl ? Expression(v.x) + Expression(v.w) : Expression(v.x);
    case LayoutAttribute::trailing: return rtl ? Expression(v.x) : Expression(v.x) + Expression(v.w);
    case LayoutAttribute::width: return Expression(v.w);
    case LayoutAttribute::height: return Expression(v.h);
    case LayoutAttribute::centerX: return Expression(v.x) + Expression(v.w) * 0.5;
    case LayoutAttribute::centerY: return Expression(v.y) + Expression(v.h) * 0.5;
    case LayoutAttribute::notAnAttribute: return std::nullopt;
    }
    return std::nullopt;
}

void LayoutEngine::update() {
    std::uint64_t gen = layoutGeneration();
    if (gen == generation_) return;
    // Stored before the work starts, so a change made while this update runs is picked up by the
    // next call.
    generation_ = gen;

    // The application's direction may have changed since the last pass, so it is looked up afresh
    // when needed.
    appDirection_.reset();
    std::vector<View*> views;
    views.reserve(vars_.size() + 16);
    collect(root_, views);
    std::unordered_set<const View*> inTree(views.begin(), views.end());

    // Active constraints whose items are both in this tree.
    std::vector<std::shared_ptr<LayoutConstraint>> constraints;
    // A constraint sits in the lists of both its items and would otherwise be gathered twice.
    std::unordered_set<const LayoutConstraint*> seen;
    auto gather = [&](const LayoutItem& item) {
        for (const auto& c : item.involvedConstraints()) {
            if (!c || !c->isActive() || !seen.insert(c.get()).second) continue;
            auto first = c->firstItem();
            auto second = c->secondItem();
            // A constraint whose item has died is passed over. The hasSecondItem() test keeps
            // those that never had a second item.
            if (!first || (c->hasSecondItem() && !second)) continue;
            if (!inTree.count(first->layoutView())) continue;
            if (second && !inTree.count(second->layoutView())) continue;
            constraints.push_back(c);
        }
    };
    for (View* v : views) {
        gather(*v);
        for (const auto& g : v->layoutGuides()) gather(*g);
    }

    // Views that take part: constrained ones, their items, and their ancestors.
    std::unordered_set<const View*> relevant;
    auto addWithAncestors = [&](View* v) {
        // Stops at the first view already present, since its ancestors were added along with it.
        while (v && relevant.insert(v).second) {
            if (v == root_) break;
            v = v->superview().get();
        }
    };
    // Such views take part even with no constraint of their own, because their intrinsic size
    // still has to be solved.
    for (View* v : views)
        if (!v->translatesAutoresizingMaskIntoConstraints() && v != root_) addWithAncestors(v);
    for (const auto& c : constraints) {
        addWithAncestors(c->firstItem()->layoutView());
        if (auto s = c->secondItem()) addWithAncestors(s->layoutView());
    }
    // The other frames are measured from the root, so it joins as soon as anything does. A fitting
    // pass needs it even when nothing else takes part.
    if (!relevant.empty() || fitting_) relevant.insert(root_);

    // Drop what left the tree.
    std::unordered_set<const void*> owners;
    // Guides count along with their view, so their equations go when the view no longer takes
    // part.
    for (View* v : views) {
        if (!relevant.count(v)) continue;
        owners.insert(v);
        for (const auto& g : v->layoutGuides()) owners.insert(g.get());
    }
    for (auto it = fixed_.begin(); it != fixed_.end();) {
        if (!owners.count(it->first)) {
            for (auto& c : it->second.constraints) (void)solver_.removeConstraint(c);
            removedAny_ = true;
            it = fixed_.erase(it);
        } else {
            ++it;
        }
    }

    // Filled again below with the insets this pass uses, for safeAreaStale() to compare against.
    safeAreas_.clear();
    for (View* v : views) {
        if (!relevant.count(v)) continue;
        Vars& me = vars(v);
        gfx::Size size = v->bounds().size;
        if (v == root_) {
            // When fitting, the target size is held only at the given priorities, so stronger
            // constraints from the content can make the root larger or smaller.
            if (fitting_) {
                auto [target, priorities] = *fitting_;
                gfx::Size intrinsic = v->intrinsicCacheOrCompute();
                // The first number of a key differs for each kind of equation set, so a view that
                // switches from one kind to another never matches its old key.
                setFixed(v, Key{-1, target.width, target.height, intrinsic.width, intrinsic.height}, [&] {
                    std::vector<layout::Constraint> list{
                        layout::Expression(me.x) == 0.0, layout::Expression(me.y) == 0.0,
                        layout::Constraint(layout::Expression(me.w) == target.width, layout::strengthFromPriority(priorities.first)),
                        layout::Constraint(layout::Expression(me.h) == target.height, layout::strengthFromPriority(priorities.second)),
                        layout::Expression(me.w) >= 0.0, layout::Expression(me.h) >= 0.0};
                    // A negative intrinsic size means the view has none on that axis, and no
                    // equations are added for it.
                    if (intrinsic.width >= 0) {
                        auto c = layout::intrinsicSizeConstraints(me.w, intrinsic.width, v->contentHuggingPriority(LayoutAxis::horizontal),
                                                                  v->contentCompressionResistancePriority(LayoutAxis::horizontal));
                        list.push_back(c.hugging);
                        list.push_back(c.compressionResistance);
                    }
                    if (intrinsic.height >= 0) {
                        auto c = layout::intrinsicSizeConstraints(me.h, intrinsic.height, v->contentHuggingPriority(LayoutAxis::vertical),
                                                                  v->contentCompressionResistancePriority(LayoutAxis::vertical));
                        list.push_back(c.hugging);
                        list.push_back(c.compressionResistance);
                    }
                    return list;
                });
            } else {
                // In a normal pass the root is an input: it sits at the origin with its present
                // size, and the rest is solved inside it.
                setFixed(v, Key{-2, size.width, size.height}, [&] {
                    return std::vector<layout::Constraint>{layout::Expression(me.x) == 0.0, layout::Expression(me.y) == 0.0,
                                                           layout::Expression(me.w) == size.width,
                                                           layout::Expression(me.h) == size.height};
                });
            }
        } else if (v->translatesAutoresizingMaskIntoConstraints()) {
            auto parent = v->superview().get();
            Vars& sup = vars(parent);
            gfx::Point c = v->center();
            // Works back from the centre to the left edge through the anchor point: centre 60,
            // width 40 and anchor 0.5 give 60 - 20 = 40.
            double fx = c.x - size.width * v->layer()->anchorPoint().x;
            double fy = c.y - size.height * v->layer()->anchorPoint().y;
            // The parent's address is part of the key because the equations refer to the parent's
            // variables. Moving to another superview at the same frame must still rebuild them.
            setFixed(v, Key{-3, fx, fy, size.width, size.height, double(reinterpret_cast<std::uintptr_t>(parent))}, [&] {
                return std::vector<layout::Constraint>{
                    layout::Expression(me.x) - layout::Expression(sup.x) == fx,
                    layout::Expression(me.y) - layout::Expression(sup.y) == fy, layout::Expression(me.w) == size.width,
                    layout::Expression(me.h) == size.height};
            });
        } else {
            // Only the preferred size is set here, as hugging and compression resistance. The
            // position has to come from constraints.
            gfx::Size intrinsic = v->intrinsicCacheOrCompute();
            float hh = v->contentHuggingPriority(LayoutAxis::horizontal);
            float hv = v->contentHuggingPriority(LayoutAxis::vertical);
            float rh = v->contentCompressionResistancePriority(LayoutAxis::horizontal);
            float rv = v->contentCompressionResistancePriority(LayoutAxis::vertical);
            // The priorities are in the key because they set the strength of the equations, so
            // altering one rebuilds them even if the size is the same.
            setFixed(v, Key{-4, intrinsic.width, intrinsic.height, hh, hv, rh, rv}, [&] {
                std::vector<layout::Constraint> list;
                if (intrinsic.width >= 0) {
                    auto c = layout::intrinsicSizeConstraints(me.w, intrinsic.width, hh, rh);
                    list.push_back(c.hugging);
                    list.push_back(c.compressionResistance);
                }
                if (intrinsic.height >= 0) {
                    auto c = layout::intrinsicSizeConstraints(me.h, intrinsic.height, hv, rv);
                    list.push_back(c.hugging);
                    list.push_back(c.compressionResistance);
                }
                return list;
            });
        }
        // The safe area and margin guides are tied to their view here. Other guides just get
        // variables and are placed by the constraints that name them.
        for (const auto& guide : v->layoutGuides()) {
            Vars& g = vars(guide.get());
            std::optional<gfx::EdgeInsets> insets;
            if (guide == v->safeArea_) {
                insets = computeSafeArea(*v);
                safeAreas_[v] = *insets;
            } else if (guide == v->margins_) {
                insets = v->layoutMargins();
            }
            if (!insets) continue;
            auto in = *insets;
            // The guide is the view's rectangle less the insets: a view 320 wide with 16 on the
            // left and right gives a guide 288 wide that starts 16 further in.
            setFixed(guide.get(), Key{-5, in.top, in.left, in.bottom, in.right}, [&] {
                return std::vector<layout::Constraint>{
                    layout::Expression(g.x) == layout::Expression(me.x) + in.left,
                    layout::Expression(g.y) == layout::Expression(me.y) + in.top,
                    layout::Expression(g.w) == layout::Expression(me.w) - (in.left + in.right),
                    layout::Expression(g.h) == layout::Expression(me.h) - (in.top + in.bottom)};
            });
        }
    }

    // The constraints themselves. Every stale one goes out before anything comes
    // in: a direction change re-resolves leading and trailing of all of them at
    // once, and adding the new half of a pair while the old half is still in would
    // contradict it.
    std::unordered_set<const LayoutConstraint*> wanted;
    for (const auto& c : constraints) wanted.insert(c.get());
    for (auto it = installed_.begin(); it != installed_.end();) {
        if (!wanted.count(it->first)) {
            // Empty for a constraint the solver refused, so there is nothing to take out.
            if (it->second.constraint) (void)solver_.removeConstraint(*it->second.constraint);
            removedAny_ = true;
            it = installed_.erase(it);
        } else {
            ++it;
        }
    }
    struct Change {
        std::shared_ptr<LayoutConstraint> constraint;
        // True when leading and trailing are to be read from right to left.
        bool mirrored;
        // Marks a constraint that failed in an earlier pass, so that failing again is not reported
        // a second time.
        bool retry;
    };
    std::vector<Change> changes, retries;
    for (const auto& c : constraints) {
        auto first = c->firstItem();
        auto second = c->secondItem();
        // The direction comes from the first item's view alone and is used for both sides.
        // Constraints without leading or trailing are never mirrored.
        bool mirrored = (isLeadingTrailing(c->firstAttribute()) || isLeadingTrailing(c->secondAttribute())) &&
                        rightToLeft(first->layoutView());
        // Holds the inputs of the equation that can change. Attributes and relation are left out
        // because a constraint has no setters for them.
        const Key key{c->constant(), c->priority(), c->multiplier(), mirrored ? 1.0 : 0.0,
                      double(reinterpret_cast<std::uintptr_t>(first.get())),
                      double(reinterpret_cast<std::uintptr_t>(second.get()))};
        auto& slot = installed_[c.get()];
        // Entries are found by address, so an expired owner means the entry belonged to another
        // constraint and cannot be reused, even if the key matches.
        if (slot.keyed && slot.key == key && !slot.owner.expired()) {
            // Unchanged, but not in the solver. It is tried again only if something was removed in
            // this pass.
            if (slot.broken) retries.push_back({c, mirrored, true});
            continue;
        }
        if (slot.constraint) {
            (void)solver_.removeConstraint(*slot.constraint);
            removedAny_ = true;
        }
        // Recorded without an equation for now; the equation is filled in below if the solver
        // accepts it.
        slot = Installed{c, std::nullopt, key, true, false};
        changes.push_back({c, mirrored, false});
    }

    // These go in ahead of the constraints, so when the two contradict, it is the constraint that
    // gets refused and reported.
    for (auto& [owner, fixed] : staged_) {
        std::vector<layout::Constraint> added;
        for (auto& c : fixed.constraints)
            if (solver_.addConstraint(c)) added.push_back(c);
        // Only accepted equations are kept, so a later removal asks the solver just for ones it
        // holds.
        fixed.constraints = std::move(added);
        fixed_[owner] = std::move(fixed);
    }
    staged_.clear();

    // A constraint broken earlier may fit now that something it contradicted went.
    if (removedAny_) changes.insert(changes.end(), retries.begin(), retries.end());
    removedAny_ = false;
    for (const auto& [c, mirrored, retry] : changes) {
        auto first = c->firstItem();
        auto second = c->secondItem();
        auto& slot = installed_[c.get()];
        // expression() gives nothing for an item without variables, so they are created first.
        if (first.get() != root_ && !vars_.count(first.get())) vars(first.get());
        if (second && !vars_.count(second.get())) vars(second.get());
        auto lhs = expression(first.get(), c->firstAttribute(), mirrored);
        // Without a second item the right side starts at zero, and multiplying leaves it there, so
        // only the constant remains.
        std::optional<layout::Expression> rhs = layout::Expression(0.0);
        if (second) rhs = expression(second.get(), c->secondAttribute(), mirrored);
        if (!lhs || !rhs) continue;
        // Leading and trailing measure along the reading direction, so in right to
        // left the offset and the sense of an inequality turn round.
        double constant = mirrored ? -c->constant() : c->constant();
        layout::Expression right = *rhs * c->multiplier() + constant;
        LayoutRelation rel = c->relation();
        if (mirrored && rel != LayoutRelation::equal)
            rel = rel == LayoutRelation::lessThanOrEqual ? LayoutRelation::greaterThanOrEqual : LayoutRelation::lessThanOrEqual;
        layout::Constraint built = rel == LayoutRelation::equal ? (*lhs == right)
                                   : rel == LayoutRelation::lessThanOrEqual ? (*lhs <= right)
                                                                             : (*lhs >= right);
        // The priority sets how strongly the solver holds to the equation when others pull against
        // it.
        built = built | layout::strengthFromPriority(c->priority());
        auto added = solver_.addConstraint(built);
        if (added) {
            // Kept because taking the equation out later needs this same object.
            slot.constraint = built;
            slot.broken = false;
        } else {
            // The entry stays, so later passes see the constraint as known and broken instead of
            // new.
            slot.broken = true;
            // Reported once, when it first fails.
            if (!retry) LayoutConstraint::reportUnsatisfiable(*c, added.error().message);
        }
    }
    // Writes the solution into the variables, which is where rect() reads it.
    solver_.updateVariables();
}

// Gives the solved frame in the root's space, not the superview's, so a view at 20 inside a parent
// at 100 has x 120. An item that has never taken part gives nullopt.
std::optional<gfx::Rect> LayoutEngine::rect(const LayoutItem* item) const {
    auto it = vars_.find(item);
    if (it == vars_.end()) return std::nullopt;
    const Vars& v = it->second;
    return gfx::Rect{v.x.value(), v.y.value(), v.w.value(), v.h.value()};
}

// Insets depend on where a view lies in its window, which can shift without the generation moving.
// This recomputes them and compares them with those used by the last update that did any work.
bool LayoutEngine::safeAreaStale() const {
    for (const auto& [view, insets] : safeAreas_)
        if (computeSafeArea(*view) != insets) return true;
    return false;
}

}  // namespace ui
