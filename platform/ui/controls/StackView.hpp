#pragma once

#include <map>
#include <memory>
#include <vector>

#include "ui/View.hpp"

namespace ui {

enum class StackViewDistribution { fill, fillEqually, fillProportionally, equalSpacing, equalCentering };
// top is leading and bottom trailing (for horizontal stacks).
enum class StackViewAlignment { fill, leading, top = leading, center, trailing, bottom = trailing };

// Lines up its arranged subviews along an axis with constraints it keeps
// up to date. Hidden arranged views collapse: they take no room and no spacing.
class StackView : public View {
public:
    StackView();
    static std::shared_ptr<StackView> make(const std::vector<std::shared_ptr<View>>& arranged);
    std::string className() const override { return "UIStackView"; }

    const std::vector<std::shared_ptr<View>>& arrangedSubviews() const { return arranged_; }
    // Adds the view as a subview too when it is not one.
    void addArrangedSubview(const std::shared_ptr<View>& view);
    void insertArrangedSubview(const std::shared_ptr<View>& view, std::size_t index);
    // Stops arranging the view; it stays a subview (as on the platform).
    void removeArrangedSubview(const std::shared_ptr<View>& view);

    LayoutAxis axis() const { return axis_; }
    void setAxis(LayoutAxis axis);
    double spacing() const { return spacing_; }
    void setSpacing(double spacing);
    void setCustomSpacing(double spacing, const std::shared_ptr<View>& after);
    double customSpacing(const std::shared_ptr<View>& after) const;
    StackViewDistribution distribution() const { return distribution_; }
    void setDistribution(StackViewDistribution distribution);
    StackViewAlignment alignment() const { return alignment_; }
    void setAlignment(StackViewAlignment alignment);
    bool isLayoutMarginsRelativeArrangement() const { return marginsRelative_; }
    void setLayoutMarginsRelativeArrangement(bool relative);

    // The constraints the stack keeps (for inspection).
    const std::vector<ConstraintPtr>& arrangementConstraints() const { return constraints_; }

    void willRemoveSubview(const std::shared_ptr<View>& view) override;
    void subviewDidChangeHidden(View& subview) override;

private:
    void rebuild();
    std::vector<std::shared_ptr<View>> arranged_;
    std::map<const View*, double> customSpacing_;
    LayoutAxis axis_ = LayoutAxis::horizontal;
    double spacing_ = 0;
    StackViewDistribution distribution_ = StackViewDistribution::fill;
    StackViewAlignment alignment_ = StackViewAlignment::fill;
    bool marginsRelative_ = false;
    std::vector<ConstraintPtr> constraints_;
    std::vector<std::shared_ptr<LayoutGuide>> spacers_;
    bool removing_ = false;
};

} // namespace ui
