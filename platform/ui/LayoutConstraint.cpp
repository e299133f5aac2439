/*
 * Carries a layout constraint through creation, value changes, activation and its printed form.
 * Activation puts a shared pointer to the constraint into the involved list of the items it names,
 * and the engine collects what it has to solve from those lists. A change to an active constraint
 * raises the global layout generation and marks the items' views, and their superviews, as needing
 * layout. A shared pointer must already own the constraint when its active state is switched.
 */
#include "ui/LayoutConstraint.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "ui/LayoutEngine.hpp"
#include "ui/View.hpp"

namespace ui {

namespace {
// A function-local static is built on first use, so this works even when called during static
// initialisation. It is empty until a handler is set.
LayoutConstraint::UnsatisfiableHandler& handler() {
    static LayoutConstraint::UnsatisfiableHandler h;
    return h;
}

const char* name(LayoutAttribute a) {
    switch (a) {
    case LayoutAttribute::notAnAttribute: return "notAnAttribute";
    case LayoutAttribute::left: return "left";
    case LayoutAttribute::right: return "right";
    case LayoutAttribute::top: return "top";
    case LayoutAttribute::bottom: return "bottom";
    case LayoutAttribute::leading: return "leading";
    case LayoutAttribute::trailing: return "trailing";
    case LayoutAttribute::width: return "width";
    case LayoutAttribute::height: return "height";
    case LayoutAttribute::centerX: return "centerX";
    case LayoutAttribute::centerY: return "centerY";
    }
    return "?";
}

// Gives "nil" for an item that no longer exists. A view of class Label with identifier title
// prints as Label#title: and then its address, which tells apart items with equal names.
std::string itemName(const std::shared_ptr<LayoutItem>& item) {
    if (!item) return "nil";
    std::ostringstream out;
    if (auto* view = dynamic_cast<View*>(item.get())) {
        out << view->className();
        if (!view->accessibilityIdentifier().empty()) out << "#" << view->accessibilityIdentifier();
    } else if (auto* guide = dynamic_cast<LayoutGuide*>(item.get())) {
        out << "LayoutGuide(" << guide->identifier << ")";
    }
    out << ":" << static_cast<const void*>(item.get());
    return out.str();
}
}  // namespace

LayoutItem::~LayoutItem() = default;

std::weak_ptr<LayoutItem> LayoutGuide::weakItem() const {
    // The aliasing constructor below shares the guide's ownership count, so the resulting weak
    // pointer expires together with the guide.
    auto self = std::const_pointer_cast<LayoutGuide>(shared_from_this());
    return std::shared_ptr<LayoutItem>(self, static_cast<LayoutItem*>(self.get()));
}

std::shared_ptr<LayoutConstraint> LayoutConstraint::make(const std::shared_ptr<LayoutItem>& item, LayoutAttribute attribute,
                                                         LayoutRelation relation, const std::shared_ptr<LayoutItem>& toItem,
                                                         LayoutAttribute toAttribute, double multiplier, double constant) {
    return std::make_shared<LayoutConstraint>(item, attribute, relation, toItem, toAttribute, multiplier, constant);
}

LayoutConstraint::LayoutConstraint(std::weak_ptr<LayoutItem> first, LayoutAttribute firstAttribute, LayoutRelation relation,
                                   std::weak_ptr<LayoutItem> second, LayoutAttribute secondAttribute, double multiplier,
                                   double constant)
    : first_(std::move(first)), second_(std::move(second)), firstAttribute_(firstAttribute),
      secondAttribute_(secondAttribute), relation_(relation), multiplier_(multiplier), constant_(constant) {
    // Decided once, at construction. If the second item dies later this stays true, which lets the
    // engine skip the constraint instead of reading it as one against a plain constant.
    hasSecond_ = !second_.expired() && secondAttribute_ != LayoutAttribute::notAnAttribute;
    if (!hasSecond_) secondAttribute_ = LayoutAttribute::notAnAttribute;
}

LayoutConstraint::~LayoutConstraint() = default;

void LayoutConstraint::changed() {
    // An inactive constraint takes no part in a solution, so changing it needs no layout pass.
    if (!active_) return;
    layoutChanged();
    for (auto item : {firstItem(), secondItem()}) {
        if (!item) continue;
        if (auto* view = item->layoutView()) {
            view->setNeedsLayout();
            if (auto s = view->superview()) s->setNeedsLayout();
        }
    }
}

void LayoutConstraint::setConstant(double constant) {
    if (constant == constant_) return;
    constant_ = constant;
    changed();
}

void LayoutConstraint::setPriority(float priority) {
    // Clamped before the comparison, so setting 1200 on a constraint already at 1000 changes
    // nothing.
    priority = std::clamp(priority, 1.0f, 1000.0f);
    if (priority == priority_) return;
    priority_ = priority;
    changed();
}

void LayoutConstraint::setActive(bool active) {
    if (active == active_) return;
    // Keeps the constraint alive through the call, since the erase below may drop the last other
    // pointer to it. Throws std::bad_weak_ptr if no shared pointer owns the constraint.
    auto self = shared_from_this();
    if (active) {
        active_ = true;
        for (auto item : {firstItem(), secondItem()}) {
            // If both items are the same object the constraint lands in its list twice. The engine
            // skips the repeat, and deactivation removes both entries.
            if (item) item->involved_.push_back(self);
        }
    } else {
        // Has to run while active_ is still true, because changed() does nothing for an inactive
        // constraint.
        changed();
        active_ = false;
        auto keep = self;
        for (auto item : {firstItem(), secondItem()}) {
            if (!item) continue;
            auto& list = item->involved_;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const std::shared_ptr<LayoutConstraint>& c) { return c.get() == this; }),
                       list.end());
        }
    }
    changed();
    // On deactivation the changed() just above returns early, so this call is what raises the
    // generation after the lists have been edited.
    layoutChanged();
}

void LayoutConstraint::activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& c : constraints)
        if (c) c->setActive(true);
}

void LayoutConstraint::deactivate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& c : constraints)
        if (c) c->setActive(false);
}

void LayoutConstraint::setUnsatisfiableHandler(UnsatisfiableHandler h) { handler() = std::move(h); }

void LayoutConstraint::reportUnsatisfiable(const LayoutConstraint& constraint, const std::string& message) {
    std::fprintf(stderr, "[LayoutConstraints] Unable to simultaneously satisfy constraints; breaking %s (%s)\n",
                 constraint.description().c_str(), message.c_str());
    // Passing nullptr to the setter leaves an empty function, which would throw if called.
    if (handler()) handler()(constraint, message);
}

std::string LayoutConstraint::description() const {
    std::ostringstream out;
    out << itemName(firstItem()) << "." << name(firstAttribute_) << " "
        << (relation_ == LayoutRelation::equal ? "==" : relation_ == LayoutRelation::lessThanOrEqual ? "<=" : ">=") << " ";
    // With a second item the form is A.left == B.right * 2 + 8, leaving out a multiplier of 1 and
    // a constant of 0. Without one only the constant follows, as in A.width >= 44.
    if (hasSecond_) {
        out << itemName(secondItem()) << "." << name(secondAttribute_);
        if (multiplier_ != 1) out << " * " << multiplier_;
        // The sign is printed apart from the magnitude, so a constant of -8 reads " - 8" and not "
        // + -8".
        if (constant_ != 0) out << (constant_ > 0 ? " + " : " - ") << std::abs(constant_);
    } else {
        out << constant_;
    }
    if (priority_ < 1000) out << " @" << priority_;
    if (!identifier_.empty()) out << " '" << identifier_ << "'";
    return out.str();
}

}  // namespace ui
