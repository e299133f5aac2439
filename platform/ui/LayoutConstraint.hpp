/*
 * Defines the constraint model: constraints, the items they join, and typed anchors that build
 * them. An item hands out anchors that carry a weak reference to it and one attribute; joining two
 * anchors, or a dimension and a constant, yields an inactive constraint. Items hold their active
 * constraints strongly, while constraints and anchors hold items weakly, so no ownership cycle
 * forms. An inactive constraint therefore lives only as long as its maker keeps a pointer to it.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gfx/Geometry.hpp"

namespace ui {

class View;
// Declared ahead because constraints and anchors refer to items through weak pointers before the
// class itself is defined.
class LayoutItem;
class LayoutEngine;

// Leading and trailing are resolved to left or right by the engine from the reading direction,
// while left and right stay fixed. notAnAttribute marks the missing side of a constraint that
// compares with a constant.
enum class LayoutAttribute { notAnAttribute, left, right, top, bottom, leading, trailing, width, height, centerX, centerY };
enum class LayoutRelation { lessThanOrEqual, equal, greaterThanOrEqual };

namespace LayoutPriority {
// A constraint with a higher value wins over a lower one it conflicts with: 510 beats the 500 of
// sceneSizeStaysPut, while 490 yields to it.
inline constexpr float required = 1000, defaultHigh = 750, dragThatCanResizeScene = 510, sceneSizeStaysPut = 500,
                       dragThatCannotResizeScene = 490, defaultLow = 250, fittingSizeLevel = 50;
}

enum class LayoutAxis { horizontal, vertical };

// firstItem.firstAttribute (relation) secondItem.secondAttribute × multiplier + constant,
// at a priority. Active constraints are solved during the layout pass of the
// tree their items belong to.
class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
public:
    // The items are stored weakly, so the caller has to keep them alive. A null toItem makes a
    // constraint against the constant alone. The result is inactive.
    static std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<LayoutItem>& item, LayoutAttribute attribute,
                                                  LayoutRelation relation, const std::shared_ptr<LayoutItem>& toItem,
                                                  LayoutAttribute toAttribute, double multiplier, double constant);
    // Public so that std::make_shared can reach it. Do not build one on the stack if it will be
    // activated, because setActive() needs an owning shared pointer.
    LayoutConstraint(std::weak_ptr<LayoutItem> first, LayoutAttribute firstAttribute, LayoutRelation relation,
                     std::weak_ptr<LayoutItem> second, LayoutAttribute secondAttribute, double multiplier,
                     double constant);
    ~LayoutConstraint();

    // Null once the item has been destroyed, so test the result and hold on to it while using the
    // item.
    std::shared_ptr<LayoutItem> firstItem() const { return first_.lock(); }
    std::shared_ptr<LayoutItem> secondItem() const { return second_.lock(); }
    // Stays true after the second item has died. Together with a null secondItem() it tells a dead
    // reference from a constraint that never had a second item.
    bool hasSecondItem() const { return hasSecond_; }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    LayoutRelation relation() const { return relation_; }
    double multiplier() const { return multiplier_; }

    double constant() const { return constant_; }
    // Does nothing when the value is unchanged, which avoids a needless layout pass. This is the
    // cheap way to move something: the constraint stays active and only its equation is rebuilt.
    void setConstant(double constant);
    float priority() const { return priority_; }
    // The value is clamped to the range 1 to 1000.
    void setPriority(float priority);
    bool isActive() const { return active_; }
    // Adds the constraint to, or removes it from, the lists of its items. Repeating the current
    // state has no effect.
    void setActive(bool active);
    const std::string& identifier() const { return identifier_; }
    // Shows up only in description(), so it asks for no layout.
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    bool shouldBeArchived() const { return archived_; }
    void setShouldBeArchived(bool value) { archived_ = value; }

    // Null entries are skipped, and the constraints are activated one by one in the order given.
    static void activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    static void deactivate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

    // Called (after the log line) when a required constraint cannot be met and
    // is left out of the solution; for tests. Pass nullptr to reset.
    using UnsatisfiableHandler = std::function<void(const LayoutConstraint&, const std::string& message)>;
    static void setUnsatisfiableHandler(UnsatisfiableHandler handler);
    static void reportUnsatisfiable(const LayoutConstraint& constraint, const std::string& message);

    std::string description() const;

private:
    friend class LayoutEngine;
    // Requests a new layout, but only while active, so setActive(false) has to call it before
    // clearing active_.
    void changed();
    // Weak because the items own their active constraints. Strong pointers here would keep both
    // sides alive for good.
    std::weak_ptr<LayoutItem> first_, second_;
    bool hasSecond_ = false;
    LayoutAttribute firstAttribute_, secondAttribute_;
    LayoutRelation relation_;
    double multiplier_ = 1, constant_ = 0;
    float priority_ = LayoutPriority::required;
    bool active_ = false;
    std::string identifier_;
    bool archived_ = false;
};

using ConstraintPtr = std::shared_ptr<LayoutConstraint>;

// Empty types that make horizontal, vertical and size anchors different classes, so that tying a
// leading edge to a top edge does not compile.
struct XAxisAnchorTag {};
struct YAxisAnchorTag {};
struct DimensionTag {};

// An edge, centre or dimension of a view or layout guide. Constraints made
// through an anchor are not active until activated (the helpers of callers
// do that).
template <class Kind>
class LayoutAnchor {
public:
    // An anchor may outlive its item. item() then returns null.
    LayoutAnchor(std::weak_ptr<LayoutItem> item, LayoutAttribute attribute) : item_(std::move(item)), attribute_(attribute) {}
    std::shared_ptr<LayoutItem> item() const { return item_.lock(); }
    LayoutAttribute attribute() const { return attribute_; }

    // Takes the constant before the multiplier, while the LayoutConstraint constructor takes the
    // multiplier first, so the two are swapped on the way through.
    ConstraintPtr constraint(LayoutRelation relation, const LayoutAnchor& other, double constant = 0, double multiplier = 1) const {
        return std::make_shared<LayoutConstraint>(item_, attribute_, relation, other.item_, other.attribute_, multiplier, constant);
    }
    // a.constraintEqualTo(b, 8) means a == b + 8, so a lies 8 points further along the axis than
    // b.
    ConstraintPtr constraintEqualTo(const LayoutAnchor& other, double constant = 0) const {
        return constraint(LayoutRelation::equal, other, constant);
    }
    ConstraintPtr constraintGreaterThanOrEqualTo(const LayoutAnchor& other, double constant = 0) const {
        return constraint(LayoutRelation::greaterThanOrEqual, other, constant);
    }
    ConstraintPtr constraintLessThanOrEqualTo(const LayoutAnchor& other, double constant = 0) const {
        return constraint(LayoutRelation::lessThanOrEqual, other, constant);
    }
    // Dimensions only.
    ConstraintPtr constraintEqualTo(const LayoutAnchor& other, double multiplier, double constant) const
        requires std::is_same_v<Kind, DimensionTag> {
        return constraint(LayoutRelation::equal, other, constant, multiplier);
    }
    // No second item is passed, so the constant is the whole right side, as in width >= 44. Only
    // dimensions offer this, because an edge has no meaning without something to measure from.
    ConstraintPtr constraint(LayoutRelation relation, double constant) const requires std::is_same_v<Kind, DimensionTag> {
        return std::make_shared<LayoutConstraint>(item_, attribute_, relation, std::weak_ptr<LayoutItem>{},
                                                  LayoutAttribute::notAnAttribute, 1, constant);
    }
    ConstraintPtr constraintEqualToConstant(double constant) const requires std::is_same_v<Kind, DimensionTag> {
        return constraint(LayoutRelation::equal, constant);
    }
    ConstraintPtr constraintGreaterThanOrEqualToConstant(double constant) const requires std::is_same_v<Kind, DimensionTag> {
        return constraint(LayoutRelation::greaterThanOrEqual, constant);
    }
    ConstraintPtr constraintLessThanOrEqualToConstant(double constant) const requires std::is_same_v<Kind, DimensionTag> {
        return constraint(LayoutRelation::lessThanOrEqual, constant);
    }

private:
    std::weak_ptr<LayoutItem> item_;
    LayoutAttribute attribute_;
};

using LayoutXAxisAnchor = LayoutAnchor<XAxisAnchorTag>;
using LayoutYAxisAnchor = LayoutAnchor<YAxisAnchorTag>;
using LayoutDimension = LayoutAnchor<DimensionTag>;

// Something constraints can name: a view or a layout guide.
class LayoutItem {
public:
    virtual ~LayoutItem();
    // Each anchor is built from this, so an item should be owned by a shared pointer before its
    // anchors are asked for.
    virtual std::weak_ptr<LayoutItem> weakItem() const = 0;
    // The view whose tree the item belongs to (the view itself, or a guide's owner).
    virtual View* layoutView() const = 0;

    // Anchors are small values made anew on each call. Nothing is cached in the item.
    LayoutXAxisAnchor leadingAnchor() const { return {weakItem(), LayoutAttribute::leading}; }
    LayoutXAxisAnchor trailingAnchor() const { return {weakItem(), LayoutAttribute::trailing}; }
    LayoutXAxisAnchor leftAnchor() const { return {weakItem(), LayoutAttribute::left}; }
    LayoutXAxisAnchor rightAnchor() const { return {weakItem(), LayoutAttribute::right}; }
    LayoutXAxisAnchor centerXAnchor() const { return {weakItem(), LayoutAttribute::centerX}; }
    LayoutYAxisAnchor topAnchor() const { return {weakItem(), LayoutAttribute::top}; }
    LayoutYAxisAnchor bottomAnchor() const { return {weakItem(), LayoutAttribute::bottom}; }
    LayoutYAxisAnchor centerYAnchor() const { return {weakItem(), LayoutAttribute::centerY}; }
    LayoutDimension widthAnchor() const { return {weakItem(), LayoutAttribute::width}; }
    LayoutDimension heightAnchor() const { return {weakItem(), LayoutAttribute::height}; }

    // Active constraints that name this item.
    const std::vector<std::shared_ptr<LayoutConstraint>>& involvedConstraints() const { return involved_; }

private:
    // setActive() edits involved_ directly. The list has no public way to change it, so that it
    // stays in step with the active flag.
    friend class LayoutConstraint;
    friend class LayoutEngine;
    // Active constraints are kept alive by the items they name.
    std::vector<std::shared_ptr<LayoutConstraint>> involved_;
};

// A rectangle for constraints that is not a view (safe area, margins, spacers).
class LayoutGuide : public LayoutItem, public std::enable_shared_from_this<LayoutGuide> {
public:
    // Throws std::bad_weak_ptr if no shared pointer owns the guide.
    std::weak_ptr<LayoutItem> weakItem() const override;
    // Null while the guide has no owner. The engine then finds it in no tree and leaves out
    // constraints that name it.
    View* layoutView() const override { return owner_; }
    View* owningView() const { return owner_; }
    // In the owning view's coordinates, after layout.
    gfx::Rect layoutFrame() const { return frame_; }
    // Used to name the guide in constraint descriptions.
    std::string identifier;

private:
    friend class View;
    friend class LayoutEngine;
    // Does not own the view.
    View* owner_ = nullptr;
    gfx::Rect frame_;
    // Set for guides the view keeps at fixed insets of its bounds (the safe area).
    bool followsSafeArea_ = false;
};

}  // namespace ui
