/*
 * Supplies the shared controls of the reshape screens, built on demand. An accessor creates its
 * control on the first call, stores it in a member and returns that same object afterwards, so
 * changes a caller makes to it persist. Most controls report taps through weakHook(), which ties
 * them to a member function without keeping the controller alive. The accessors return references
 * to members, so these are valid only as long as the controller is.
 */
#include "Pictora/FaceTune/BaseReshapeVC.hpp"

#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "Pictora/Views/CollectionLayouts.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/NavigationController.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"

namespace Pictora {

void ObservableButton::setEnabled(bool enabled) {
    BaseButton::setEnabled(enabled);
    // Written only on a real change, so repeating the current state notifies nobody. The base
    // class is updated first, and observers therefore find the button already in its new state.
    if (enabledState_.value() != enabled)
        enabledState_ = enabled;
}

// The controller owns the buttons and the buttons own these actions, so a strong capture would
// form a cycle. Once the controller is gone, the action does nothing; otherwise the lock keeps it
// alive for the length of the call. Calling through the member pointer respects overrides if the
// hook is virtual.
std::function<void()> BaseReshapeVC::weakHook(void (BaseReshapeVC::*hook)()) {
    std::weak_ptr<ui::ViewController> weak = sharedController();
    return [weak, hook] {
        if (auto self = std::dynamic_pointer_cast<BaseReshapeVC>(weak.lock()))
            ((*self).*hook)();
    };
}

const std::shared_ptr<ui::BarButtonItem>& BaseReshapeVC::saveButton() {
    if (!saveButton_) {
        auto label = ui::View::make<ui::Label>();
        label->setText(ui::localized("photo_save_save_button"));
        label->setFont(ui::fontNamed("Prompt-Medium", 14));
        label->setTextAlignment(gfx::TextAlignment::center);
        label->setNumberOfLines(1);
        label->setTextColor(palette(ThemePalette::OnPrimary));
        auto container = ui::View::make();
        QuorUtils::addSubview(*container, label, {5, 10, 5, 10});
        container->layer()->setCornerRadius(15);
        container->setBackgroundColor(palette(ThemePalette::AppPrimary));
        // Starts out faint. The opacity alone doesn't remove the tap action attached below.
        container->setAlpha(0.2);
        // Measured after the label and its insets are in place, since the fitting size comes from
        // them.
        container->setFrame({{0, 0}, container->systemLayoutSizeFitting({0, 0})});
        QuorUtils::addTapAction(container, weakHook(&BaseReshapeVC::saveTapped));
        saveButton_ = ui::BarButtonItem::make(container);
    }
    return saveButton_;
}

// An icon is mirrored in one of two ways: by the image itself, following the layout direction, or
// by a transform, following the language. Using both would flip it twice and cancel the effect, so
// mirrorExplicitly picks one. A missing image leaves an empty icon, but the button is still built
// and tappable.
std::shared_ptr<ObservableButton> BaseReshapeVC::makeIconButton(const char* imageName, void (BaseReshapeVC::*hook)(),
                                                                bool mirrorExplicitly) {
    auto button = ui::View::make<ObservableButton>();
    auto imageView = ui::View::make<ui::ImageView>();
    if (auto image = ui::Image::named(imageName)) {
        auto shown = mirrorExplicitly ? *image : image->imageFlippedForRightToLeftLayoutDirection();
        imageView->setImage(shown.withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
    }
    if (mirrorExplicitly && isRightToLeftLanguage())
        imageView->setTransform(gfx::AffineTransform::makeScale(-1, 1));
    imageView->setContentMode(ui::ContentMode::scaleAspectFit);
    imageView->setTintColor(palette(ThemePalette::AppPrimary));
    // Lets a tap on the icon reach the button, which holds the tap action.
    imageView->setUserInteractionEnabled(false);
    QuorUtils::setSize(*imageView, {24, 24}, ui::LayoutPriority::required);
    // Pinned to the button's edges without insets, so the icon's fixed 24 by 24 also sets the
    // button's size.
    QuorUtils::addSubview(*button, imageView, QuorUtils::LayoutEdgeInsets::zero());
    QuorUtils::addTapAction(button, weakHook(hook));
    return button;
}

const std::shared_ptr<ObservableButton>& BaseReshapeVC::undoButton() {
    if (!undoButton_)
        undoButton_ = makeIconButton("undo-icon", &BaseReshapeVC::undoTapped, false);
    return undoButton_;
}

const std::shared_ptr<ObservableButton>& BaseReshapeVC::redoButton() {
    if (!redoButton_)
        redoButton_ = makeIconButton("redo-icon", &BaseReshapeVC::redoTapped, false);
    return redoButton_;
}

const std::shared_ptr<ObservableButton>& BaseReshapeVC::resetBtn() {
    if (!resetBtn_)
        resetBtn_ = makeIconButton("reset-icon", &BaseReshapeVC::resetTapped, true);
    return resetBtn_;
}

// Gets an icon and a tint but neither a size nor a tap action here.
const std::shared_ptr<ToolButton>& BaseReshapeVC::compareBtn() {
    if (!compareBtn_) {
        compareBtn_ = ui::View::make<ToolButton>();
        if (auto image = ui::Image::named("compare-icon"))
            compareBtn_->setImage(image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
        compareBtn_->setTintColor(palette(ThemePalette::AppPrimary));
    }
    return compareBtn_;
}

// The corner radius is fixed and doesn't adapt to the button's height.
const std::shared_ptr<BaseButton>& BaseReshapeVC::continueBtn() {
    if (!continueBtn_) {
        continueBtn_ = ui::View::make<BaseButton>(ui::ButtonType::custom);
        continueBtn_->setTitle(ui::localized("onboarding_next_button"));
        continueBtn_->titleLabel()->setFont(ui::fontNamed("Prompt-Medium", 16));
        continueBtn_->setBackgroundColor(palette(ThemePalette::AppPrimary));
        continueBtn_->setTitleColor(palette(ThemePalette::OnPrimary));
        continueBtn_->layer()->setCornerRadius(24);
        continueBtn_->setClipsToBounds(true);
        continueBtn_->titleLabel()->setNumberOfLines(0);
        continueBtn_->titleLabel()->setTextAlignment(gfx::TextAlignment::center);
        QuorUtils::addTapAction(continueBtn_, weakHook(&BaseReshapeVC::continueTapped));
    }
    return continueBtn_;
}

const std::shared_ptr<BaseButton>& BaseReshapeVC::selectFaceButton() {
    if (!selectFaceButton_) {
        selectFaceButton_ = ui::View::make<BaseButton>(ui::ButtonType::custom);
        if (auto image = ui::Image::named("select-face-icon"))
            selectFaceButton_->setImage(image->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
        selectFaceButton_->setTintColor(palette(ThemePalette::AppPrimary));
        // The disc is drawn at the button's own size of 36, so the two values belong together.
        // Insets of 8 on either side leave 20 for the icon.
        selectFaceButton_->setBackgroundImage(circleImageNormal());
        QuorUtils::setSize(*selectFaceButton_, {36, 36}, ui::LayoutPriority::required);
        selectFaceButton_->setImageEdgeInsets({8, 8, 8, 8});
        // Begins hidden, so it has to be revealed before a face can be picked with it.
        selectFaceButton_->setHidden(true);
        QuorUtils::addTapAction(selectFaceButton_, weakHook(&BaseReshapeVC::selectFaceTapped));
    }
    return selectFaceButton_;
}

// The disc is drawn on the first call and kept, so the palette isn't asked again for it. The two
// highlighted variants below are cached the same way, with fixed white and black.
const ui::Image& BaseReshapeVC::circleImageNormal() {
    if (!circleNormal_)
        circleNormal_ = discImage(36, palette(ThemePalette::Surface, 0.6));
    return *circleNormal_;
}

const ui::Image& BaseReshapeVC::circleImageHighlighted() {
    if (!circleHighlighted_)
        circleHighlighted_ = discImage(36, gfx::DynamicColor(gfx::Color::whiteColor()));
    return *circleHighlighted_;
}

const ui::Image& BaseReshapeVC::circleImageHighlighted2() {
    if (!circleHighlighted2_)
        circleHighlighted2_ = discImage(36, gfx::DynamicColor(gfx::Color::black()));
    return *circleHighlighted2_;
}

// Callers share this one layout object, so a setting changed through one reference is seen by the
// others.
const std::shared_ptr<CenteredFlowLayout>& BaseReshapeVC::centerLayout() {
    if (!centerLayout_)
        centerLayout_ = std::make_shared<CenteredFlowLayout>();
    return centerLayout_;
}

} // namespace Pictora
