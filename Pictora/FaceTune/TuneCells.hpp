#pragma once

#include "Pictora/Shell/Base/BaseButton.hpp"
#include "ui/CollectionView.hpp"
#include "ui/Resources.hpp"

#include <memory>
#include <optional>

namespace ui {
class ImageView;
class Label;
} // namespace ui

namespace Pictora {

// One tool of the reshape screen's tool strip: a rounded pill with the tool's
// label and a dot once the tool was changed.
class TuneCell : public ui::CollectionViewCell {
public:
    TuneCell();
    std::string className() const override { return "TuneCell"; }

    std::shared_ptr<ui::View> containerView;
    std::shared_ptr<ui::Label> titleLbl;
    std::shared_ptr<ui::View> dotView;
    std::shared_ptr<ui::View> dot;

    void awakeFromNib();
    void setSelectedState(bool selected);
    void layoutSubviews() override;
};

// One category of the category strip: its picture and label, dimmed unless selected.
class TuneCategoryCell : public ui::CollectionViewCell {
public:
    TuneCategoryCell();
    std::string className() const override { return "TuneCategoryCell"; }

    std::shared_ptr<ui::View> mainContentView;
    std::shared_ptr<ui::ImageView> imgPreview;
    std::shared_ptr<ui::Label> filterTitle;
    std::shared_ptr<ui::View> dotView;
    gfx::Color selectedBgColor = gfx::Color::whiteColor();

    void awakeFromNib();
    void setupAppearance();
    ui::LayoutAttributes preferredLayoutAttributesFitting(const ui::LayoutAttributes& attributes) override;
};

// A 36-point button on a translucent disc (the compare button).
class ToolButton : public BaseButton {
public:
    enum class TapState { normal, highlighted };

    ToolButton();
    std::string className() const override { return "ToolButton"; }

    TapState tapState = TapState::normal;
    const double btnSize = 36;
    gfx::DynamicColor bgColor;
    gfx::Color highlightedColor = gfx::Color::white(1, 0.6);

    const ui::Image& bgNormal();
    const ui::Image& bgHighlighted();
    void applyStyle();
    void layoutSubviews() override;

private:
    std::optional<ui::Image> bgNormal_, bgHighlighted_;
    bool sized_ = false;
};

// A filled disc of `side` points at the screen's scale.
ui::Image discImage(double side, const gfx::DynamicColor& color);

} // namespace Pictora
