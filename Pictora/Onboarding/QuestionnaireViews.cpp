/*
 * Supplies the questionnaire's shared colours, its answer row and its gradient button. A row
 * reports a tap through onTapHandler and does not select itself; its owner answers by calling
 * setSelectedLook, which clears the touch tint and redraws the border and fill. Both controls draw
 * with gradient layers that no layout constraint resizes, so layoutSubviews has to bring them to
 * the current size.
 */
#include "Pictora/Onboarding/QuestionnaireViews.hpp"

#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Views/ViewExtensions.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/Layer.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/Label.hpp"

namespace Pictora {

namespace {
// Shared by the row's body, border, fill and touch tint, so that their corners coincide.
constexpr double kRowCornerRadius = 16;
} // namespace

// Parsed from its hex string on the first call and kept for the whole run, so callers may hold on
// to the reference.
const gfx::Color& ctaGradientStartColor() {
    static const gfx::Color color = colorWithHex("#FE7434");
    return color;
}

const gfx::Color& ctaGradientEndColor() {
    static const gfx::Color color = colorWithHex("#FFC158");
    return color;
}

const gfx::Color& optionHoverColor() {
    static const gfx::Color color = colorWithHex("#E1CDF2").withAlpha(0.2);
    return color;
}

// ---------------------------------------------------------------- option row

QuestionnaireOptionView::QuestionnaireOptionView() = default;
QuestionnaireOptionView::QuestionnaireOptionView(const gfx::Rect& frame) : ui::View(frame) {}

// Set up here and not in a constructor because setupView calls shared(), which needs a shared_ptr
// that already owns the row.
void QuestionnaireOptionView::didMake() {
    ui::View::didMake();
    setupView();
}

void QuestionnaireOptionView::setupView() {
    contentView = ui::View::make();
    contentView->layer()->setCornerRadius(kRowCornerRadius);
    contentView->setClipsToBounds(true);
    textLabel = ui::View::make<ui::Label>();
    textLabel->setFont(ui::fontNamed("Prompt-Medium", 16));
    textLabel->setNumberOfLines(1);
    textLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView->addSubview(textLabel);
    ui::LayoutConstraint::activate({
        textLabel->leadingAnchor().constraintEqualTo(contentView->leadingAnchor(), 20),
        contentView->trailingAnchor().constraintEqualTo(textLabel->trailingAnchor(), 20),
        textLabel->centerYAnchor().constraintEqualTo(contentView->centerYAnchor()),
    });

    contentView->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(contentView);
    ui::LayoutConstraint::activate({
        contentView->topAnchor().constraintEqualTo(topAnchor()),
        contentView->bottomAnchor().constraintEqualTo(bottomAnchor()),
        contentView->leadingAnchor().constraintEqualTo(leadingAnchor()),
        contentView->trailingAnchor().constraintEqualTo(trailingAnchor()),
    });

    contentView->setBackgroundColor(palette(ThemePalette::Surface60, 1));
    setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));
    textLabel->setTextColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    textLabel->setText("");

    // The row owns contentView, which holds the recogniser and its closure. A strong reference
    // here would close that circle and the row would never be freed.
    std::weak_ptr<QuestionnaireOptionView> weak = std::static_pointer_cast<QuestionnaireOptionView>(shared());
    contentView->addGestureRecognizer(
        std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
            if (auto self = weak.lock())
                self->didTap();
        }));
    contentView->setUserInteractionEnabled(true);
}

// Removes the old layers and builds new ones, so repeated calls do not stack borders or fills. An
// unselected row ends up with neither.
void QuestionnaireOptionView::updateAppearance() {
    if (backgroundGradientLayer)
        backgroundGradientLayer->removeFromSuperlayer();
    if (borderGradientLayer)
        borderGradientLayer->removeFromSuperlayer();
    if (!isSelected)
        return;
    borderGradientLayer =
        addGradientBorder(*contentView, ctaGradientStartColor(), ctaGradientEndColor(), kRowCornerRadius, 1);
    backgroundGradientLayer = ui::GradientLayer::make();
    // Runs from left to right, from fully transparent to 22 per cent of the end colour, so the
    // dark body still shows through behind the text.
    backgroundGradientLayer->setColors(
        {ctaGradientStartColor().withAlpha(0), ctaGradientEndColor().withAlpha(0.22)});
    // Uses the row's own bounds, which contentView shares through its edge constraints. If a row
    // is selected before its first layout this size may be empty; the layout pass calls
    // updateAppearance again with the real one.
    backgroundGradientLayer->setFrame({0, 0, bounds().width(), bounds().height()});
    backgroundGradientLayer->setStartPoint({0, 0});
    backgroundGradientLayer->setEndPoint({1, 0});
    // Index 0 puts the fill beneath the label's layer and the border.
    contentView->layer()->insertSublayer(backgroundGradientLayer, std::size_t{0});
    backgroundGradientLayer->setCornerRadius(kRowCornerRadius);
}

// The flag has to be set before updateAppearance, which reads it to decide whether to draw
// anything.
void QuestionnaireOptionView::setSelectedLook(bool selected) {
    isSelected = selected;
    removeHover();
    updateAppearance();
}

void QuestionnaireOptionView::layoutSubviews() {
    ui::View::layoutSubviews();
    updateAppearance();
}

void QuestionnaireOptionView::touchesBegan(const ui::Touches& touches, const ui::Event& event) {
    ui::View::touchesBegan(touches, event);
    // Drops a tint left from an earlier touch; otherwise the pointer would be overwritten and the
    // old view would stay on the row for good.
    removeHover();
    hoverView = ui::View::make(bounds());
    hoverView->setBackgroundColor(gfx::DynamicColor(optionHoverColor()));
    hoverView->layer()->setCornerRadius(kRowCornerRadius);
    // The tint lies on top of contentView, where the tap recogniser sits, so it must not take
    // touches itself.
    hoverView->setUserInteractionEnabled(false);
    addSubview(hoverView);
}

void QuestionnaireOptionView::touchesEnded(const ui::Touches& touches, const ui::Event& event) {
    ui::View::touchesEnded(touches, event);
    removeHover();
}

// A recognised tap cancels the touch rather than ending it; the tint goes either way.
void QuestionnaireOptionView::touchesCancelled(const ui::Touches& touches, const ui::Event& event) {
    ui::View::touchesCancelled(touches, event);
    removeHover();
}

// May be called with no tint showing; the reset makes a second call do nothing.
void QuestionnaireOptionView::removeHover() {
    if (hoverView)
        hoverView->removeFromSuperview();
    hoverView.reset();
}

// The handler is an empty function by default but can be replaced by a null one, and calling that
// would throw.
void QuestionnaireOptionView::didTap() {
    if (onTapHandler)
        onTapHandler();
}

// ---------------------------------------------------------------- call to action

CTAButton::CTAButton() : BaseButton(ui::ButtonType::system) {}

// Switches look and interaction together. The previous gradient is removed first in both cases, so
// enabling twice leaves one gradient and disabling uncovers the flat surface colour.
void CTAButton::setUserInteractionEnabled(bool enabled) {
    if (buttonGradient)
        buttonGradient->removeFromSuperlayer();
    if (enabled) {
        buttonGradient = ui::GradientLayer::make();
        buttonGradient->setColors({ctaGradientStartColor(), ctaGradientEndColor()});
        // Left empty at this point because the button may not have its final size yet; the layout
        // requested below sets the real frame.
        buttonGradient->setFrame({});
        buttonGradient->setStartPoint({0, 0});
        buttonGradient->setEndPoint({1, 0});
        buttonGradient->setCornerRadius(16);
        // Inserted at the bottom so that the button's title is drawn over it.
        layer()->insertSublayer(buttonGradient, std::size_t{0});
        // Dark ink: white reads too faintly on the orange to yellow gradient.
        setTintColor(gfx::DynamicColor(colorWithHex("#15151A")));
        setNeedsLayout();
    } else {
        setBackgroundColor(palette(ThemePalette::Surface5, 1));
        setTintColor(gfx::DynamicColor(gfx::Color::whiteColor().withAlpha(0.2)));
    }
    // The base call does the actual switching of touches; the code above changes only the look.
    BaseButton::setUserInteractionEnabled(enabled);
}

// While the button is disabled the pointer still holds the removed gradient, and resizing that
// layer shows nothing.
void CTAButton::layoutSubviews() {
    BaseButton::layoutSubviews();
    if (buttonGradient)
        buttonGradient->setFrame(bounds());
}

} // namespace Pictora
