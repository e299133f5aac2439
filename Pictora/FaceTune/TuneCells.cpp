/*
 * Builds the two strip cells and the round button of the reshape screen in code, and paints the
 * button's disc. Each cell's constructor creates its views, nests and pins them, then calls
 * awakeFromNib for the finishing that needs those views to exist. The cells take their colours
 * from the theme palette, while a disc is drawn in a colour fixed at that moment. ToolButton picks
 * its disc again on each layout pass, so a new tapState or theme shows after the next one.
 */
#include "Pictora/FaceTune/TuneCells.hpp"

#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "gfx/Canvas.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Screen.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

namespace Pictora {

namespace {

gfx::Appearance themeAppearance() {
    return ThemeChanger::shared().currentTheme == ThemeTypes::LIGHT ? gfx::Appearance::light : gfx::Appearance::dark;
}

} // namespace

// The dynamic colour is resolved against the theme before drawing, so the picture holds plain
// pixels and keeps its colour when the theme changes later.
ui::Image discImage(double side, const gfx::DynamicColor& color) {
    const gfx::Color fill = color.resolved(themeAppearance());
    gfx::ImageRenderer renderer({side, side}, ui::Screen::main().scale(), false);
    return ui::Image(renderer.image([&](gfx::Canvas& canvas) {
        canvas.setFillColor(fill);
        canvas.fillEllipse({0, 0, side, side});
    }));
}

// ---------------------------------------------------------------- TuneCell

TuneCell::TuneCell() {
    containerView = ui::View::make<ui::View>();
    titleLbl = ui::View::make<ui::Label>();
    titleLbl->setFont(ui::fontNamed("Prompt-Regular", 14));
    titleLbl->setTextAlignment(gfx::TextAlignment::center);
    dotView = ui::View::make<ui::View>();
    dot = ui::View::make<ui::View>();
    dot->layer()->setCornerRadius(2.5);
    QuorUtils::addSubview(*contentView(), containerView, QuorUtils::LayoutEdgeInsets::zero());
    QuorUtils::addSubview(*containerView, titleLbl, {0, 8, 0, 8});
    QuorUtils::addSubview(*containerView, dotView, {4, std::nullopt, std::nullopt, 6});
    QuorUtils::setSize(*dotView, {5, 5});
    QuorUtils::addSubview(*dotView, dot, QuorUtils::LayoutEdgeInsets::zero());
    dotView->setHidden(true);
    awakeFromNib();
}

// When the constructor calls this, the container has not been laid out yet, so the radius is
// provisional; layoutSubviews sets the lasting one.
void TuneCell::awakeFromNib() { containerView->layer()->setCornerRadius(0.15 * containerView->bounds().width()); }

// The radius is a share of the width, so it is set again at each layout: a cell 80 points wide
// gets 0.15 * 80 = 12.
void TuneCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    // The container fills the content view, whose width is settled by now.
    containerView->layer()->setCornerRadius(0.15 * contentView()->bounds().width());
}

// Recolours only. Whether the dot shows depends on dotView's hidden flag, which starts true and is
// not touched here.
void TuneCell::setSelectedState(bool selected) {
    if (selected) {
        dot->setBackgroundColor(palette(ThemePalette::OnPrimary));
        titleLbl->setTextColor(palette(ThemePalette::OnPrimary));
        containerView->setBackgroundColor(palette(ThemePalette::AppPrimary));
    } else {
        dot->setBackgroundColor(palette(ThemePalette::OnSurface));
        titleLbl->setTextColor(palette(ThemePalette::OnSurface));
        containerView->setBackgroundColor(palette(ThemePalette::OnSurface, 0.2));
    }
}

// ---------------------------------------------------------------- TuneCategoryCell

TuneCategoryCell::TuneCategoryCell() {
    mainContentView = ui::View::make<ui::View>();
    imgPreview = ui::View::make<ui::ImageView>();
    imgPreview->setContentMode(ui::ContentMode::scaleAspectFit);
    filterTitle = ui::View::make<ui::Label>();
    filterTitle->setFont(ui::fontNamed("Prompt-Regular", 12));
    filterTitle->setTextAlignment(gfx::TextAlignment::center);
    dotView = ui::View::make<ui::View>();
    dotView->layer()->setCornerRadius(2.5);
    dotView->setBackgroundColor(palette(ThemePalette::AppPrimary));
    dotView->setHidden(true);
    QuorUtils::addSubview(*contentView(), mainContentView, QuorUtils::LayoutEdgeInsets::zero());
    QuorUtils::addSubview(*mainContentView, imgPreview, {4, std::nullopt, std::nullopt, std::nullopt});
    QuorUtils::setSize(*imgPreview, {28, 28});
    ui::LayoutConstraint::activate({imgPreview->centerXAnchor().constraintEqualTo(mainContentView->centerXAnchor())});
    QuorUtils::addSubview(*mainContentView, filterTitle, {std::nullopt, 0, 4, 0});
    QuorUtils::addSubview(*mainContentView, dotView, {4, std::nullopt, std::nullopt, 6});
    QuorUtils::setSize(*dotView, {5, 5});
    awakeFromNib();
}

void TuneCategoryCell::awakeFromNib() { setupAppearance(); }

void TuneCategoryCell::setupAppearance() {
    // The strip lies on the tool panel's surface in either theme.
    imgPreview->setTintColor(palette(ThemePalette::OnSurface));
    filterTitle->setTextColor(palette(ThemePalette::OnSurface));
    selectedBgColor = gfx::Color::white(1);
}

// Fits the width to the content and keeps the height the layout proposed. The zero target width
// has low priority, so the constraints can widen it, while the height is required. Offered 50 by
// 64 with content 72 wide, it returns 72 by 64.
ui::LayoutAttributes TuneCategoryCell::preferredLayoutAttributesFitting(const ui::LayoutAttributes& attributes) {
    ui::LayoutAttributes fitted = attributes;
    const gfx::Size size = contentView()->systemLayoutSizeFitting(
        {0, attributes.frame.height()}, ui::LayoutPriority::defaultLow, ui::LayoutPriority::required);
    fitted.frame.size = {size.width, attributes.frame.height()};
    return fitted;
}

// ---------------------------------------------------------------- ToolButton

ToolButton::ToolButton() : BaseButton(ui::ButtonType::custom), bgColor(palette(ThemePalette::Surface, 0.6)) {
    applyStyle();
}

// Drawn on first use and kept, so bgColor and the theme count as they stand then; a later change
// of bgColor does not reach the disc.
const ui::Image& ToolButton::bgNormal() {
    if (!bgNormal_)
        bgNormal_ = discImage(btnSize, bgColor);
    return *bgNormal_;
}

const ui::Image& ToolButton::bgHighlighted() {
    if (!bgHighlighted_)
        bgHighlighted_ = discImage(btnSize, gfx::DynamicColor(highlightedColor));
    return *bgHighlighted_;
}

// Runs from the constructor and again at each layout pass, so its steps must bear repeating. The
// light theme uses the highlighted disc in both tap states; otherwise tapState decides.
void ToolButton::applyStyle() {
    setExclusiveTouch(true);
    setClipsToBounds(true);
    const bool light = ThemeChanger::shared().currentTheme == ThemeTypes::LIGHT;
    setBackgroundImage(tapState == TapState::highlighted || light ? bgHighlighted() : bgNormal());
    setImageEdgeInsets({8, 8, 8, 8});
    // Size constraints would pile up if added at each pass, so they are added once.
    if (!sized_) {
        sized_ = true;
        QuorUtils::setSize(*this, {btnSize, btnSize}, ui::LayoutPriority::required);
    }
}

void ToolButton::layoutSubviews() {
    BaseButton::layoutSubviews();
    applyStyle();
}

} // namespace Pictora
