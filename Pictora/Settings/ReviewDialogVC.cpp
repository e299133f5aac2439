/*
 * Shows a card over a dimmed backdrop that asks for a store review. loadView builds the view tree
 * with an empty button stack, and viewWillAppear sets texts and colours on each appearance but
 * adds the two buttons only once. One button opens the review page and keeps the dialog; the other
 * dismisses it and then runs dismissHandler. The button handlers hold the controller weakly,
 * because its own view tree owns the buttons.
 */
#include "Pictora/Settings/ReviewDialogVC.hpp"

#include "Pictora/App/Settings.hpp"
#include "Pictora/Shell/Base/BaseButton.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/Application.hpp"
#include "ui/GestureRecognizer.hpp"
#include "ui/LayoutConstraint.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"
#include "ui/controls/VisualEffectView.hpp"

namespace Pictora {

// The id setting goes in without a prefix, as "id" is added here: "123" gives the path
// "/app/id123". The address is built from the current settings at each call.
std::optional<core::URL> ReviewDialogVC::writeReviewURL() {
    const auto& settings = Settings::current();
    return core::URL::parse("https://" + settings.storeAndSupport.storeWebHost + "/app/id" +
                            settings.analytics.appleAppID + "?action=write-review");
}

void ReviewDialogVC::loadView() {
    std::weak_ptr<ReviewDialogVC> weak = std::static_pointer_cast<ReviewDialogVC>(sharedController());
    auto root = ui::View::make();
    root->setBackgroundColor(gfx::Color::clear());

    auto backdrop = ui::View::make();
    backdrop->setAccessibilityIdentifier("reviewBackdrop");
    // tapGestureHandler has an empty body, so a tap on the backdrop leaves the dialog open.
    backdrop->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto self = weak.lock())
            self->tapGestureHandler();
    }));
    QuorUtils::addSubview(*root, backdrop, QuorUtils::LayoutEdgeInsets::zero());

    auto card = ui::View::make<ui::VisualEffectView>();
    card->setAccessibilityIdentifier("reviewCard");
    card->layer()->setCornerRadius(24);
    card->setClipsToBounds(true);
    card->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Added after the backdrop, so the card lies above it.
    root->addSubview(card);
    // Only the centre and the sides are fixed, with 24 points left free on each side. The height
    // follows from the content pinned inside the card.
    ui::LayoutConstraint::activate({
        card->centerYAnchor().constraintEqualTo(root->centerYAnchor()),
        card->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 24),
        root->trailingAnchor().constraintEqualTo(card->trailingAnchor(), 24),
    });

    auto content = ui::View::make();
    content->setAccessibilityIdentifier("reviewContent");
    QuorUtils::addSubview(*card, content, QuorUtils::LayoutEdgeInsets::zero());

    auto image = ui::View::make<ui::ImageView>();
    image->setAccessibilityIdentifier("reviewImage");
    // A starting value: viewWillAppear changes the constant to 128 before the dialog shows.
    auto height = image->heightAnchor().constraintEqualToConstant(100);
    height->setActive(true);
    auto heading = ui::View::make<ui::Label>();
    heading->setAccessibilityIdentifier("reviewTitle");
    heading->setFont(ui::fontNamed("Prompt-Medium", 20));
    heading->setTextAlignment(gfx::TextAlignment::center);
    heading->setNumberOfLines(0);
    auto message = ui::View::make<ui::Label>();
    message->setAccessibilityIdentifier("reviewMessage");
    message->setFont(ui::fontNamed("Prompt-Regular", 15));
    message->setTextAlignment(gfx::TextAlignment::center);
    message->setNumberOfLines(0);
    // Starts empty, because viewWillAppear creates the buttons.
    auto buttons = ui::StackView::make({});
    buttons->setAccessibilityIdentifier("reviewButtons");
    buttons->setSpacing(8);
    auto column = ui::StackView::make({image, heading, message, buttons});
    column->setAxis(ui::LayoutAxis::vertical);
    column->setSpacing(12);
    QuorUtils::addSubview(*content, column, QuorUtils::LayoutEdgeInsets{28, 24, 24, 24});

    lblTitle = heading;
    lblMessage = message;
    stackButtons = buttons;
    containerView = card;
    imageView = image;
    imageViewHeightContraint = height;
    // imageViewHeightContraint is weak; this strong reference keeps the constraint available for
    // viewWillAppear.
    heldConstraint_ = height;
    backgroundView = backdrop;
    contentBackgroundView = content;
    setView(root);
}

// May run more than once for the same dialog, so each step either sets a value again, which does
// no harm, or is guarded by a flag, as the buttons are.
void ReviewDialogVC::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (auto backdrop = backgroundView.lock())
        backdrop->setBackgroundColor(gfx::Color{0, 0, 0, 0.6});
    auto buttons = stackButtons.lock();
    if (buttons) {
        // The margins take effect only with this switched on. The top margin of 24 adds to the
        // column's spacing of 12, so the first button starts 36 points below the message.
        buttons->setLayoutMarginsRelativeArrangement(true);
        auto margins = buttons->layoutMargins();
        margins.top = 24;
        buttons->setLayoutMargins(margins);
        buttons->setAxis(ui::LayoutAxis::vertical);
    }
    if (auto card = containerView.lock())
        card->setStyle(ui::BlurEffectStyle::regular);
    if (auto image = imageView.lock()) {
        image->setContentMode(ui::ContentMode::scaleAspectFit);
        image->setTintColor(palette(ThemePalette::OnSurface, 1));
    }
    if (auto content = contentBackgroundView.lock())
        content->setBackgroundColor(editorColors(EditorColor::buttonBackground));
    if (auto height = imageViewHeightContraint.lock())
        height->setConstant(128);
    if (auto label = lblTitle.lock()) {
        label->setText(ui::localized("Enjoying Pictora?"));
        label->setTextColor(palette(ThemePalette::OnSurface));
    }
    if (auto label = lblMessage.lock()) {
        label->setText(ui::localized("A review in the store helps others find Pictora and helps us make it better."));
        label->setTextColor(palette(ThemePalette::OnSurface60));
    }
    if (auto image = imageView.lock())
        if (auto illustration = ui::Image::named("review-illustration"))
            image->setImage(illustration->withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
    // Each appearance would add another pair: the buttons are added once.
    if (buttons && !buttonsAdded_) {
        buttonsAdded_ = true;
        auto write = makeButton(ui::localized("Write a Review"), &ReviewDialogVC::didTapActionButton, ButtonStyle::filled);
        write->setAccessibilityIdentifier("reviewWrite");
        auto later = makeButton(ui::localized("Not Now"), &ReviewDialogVC::didTapNotNowButton, ButtonStyle::clear);
        later->setAccessibilityIdentifier("reviewNotNow");
        // Escape acts like a tap on this button, so closing by keyboard runs dismissHandler too.
        later->keyEquivalent = ui::KeyCode::escape;
        buttons->addArrangedSubview(write);
        buttons->addArrangedSubview(later);
    }
}

// The action is a pointer to a member function, called on the dialog only if it still exists at
// the time of the tap.
std::shared_ptr<BaseButton> ReviewDialogVC::makeButton(const std::string& text, void (ReviewDialogVC::*action)(),
                                                       ButtonStyle style) {
    auto button = ui::View::make<BaseButton>();
    button->setTitle(text);
    if (style == ButtonStyle::filled) {
        button->setBackgroundColor(editorColors(EditorColor::selectedButtonBackground));
        button->setTitleColor(editorColors(EditorColor::selectedButtonTint));
    } else {
        button->setBackgroundColor(gfx::Color::clear());
        button->setTitleColor(role(ThemeRole::onLightPrimary));
    }
    button->titleLabel()->setNumberOfLines(0);
    button->titleLabel()->setTextAlignment(gfx::TextAlignment::center);
    button->titleLabel()->setFont(ui::fontNamed("Prompt-Medium", 16));
    std::weak_ptr<ReviewDialogVC> weak = std::static_pointer_cast<ReviewDialogVC>(sharedController());
    button->addTarget(ui::ControlEvent::touchUpInside, [weak, action] {
        if (auto self = weak.lock())
            ((*self).*action)();
    });
    // Half of the height of 52 set below, which gives round ends; the two numbers must change
    // together.
    button->layer()->setCornerRadius(26);
    button->setClipsToBounds(true);
    button->heightAnchor().constraintEqualToConstant(52)->setActive(true);
    return button;
}

// Without a valid address, or when the system can't open it, the tap has no effect. dismissHandler
// is not called on this path.
void ReviewDialogVC::didTapActionButton() {
    auto url = writeReviewURL();
    if (!url)
        return;
    auto& application = ui::Application::shared();
    if (application.canOpenURL(*url))
        application.open(*url);
}

void ReviewDialogVC::didTapNotNowButton() {
    std::weak_ptr<ReviewDialogVC> weak = std::static_pointer_cast<ReviewDialogVC>(sharedController());
    // The handler waits for the end of the dismissal, so the presenter can show its next screen
    // without meeting this one. If the dialog has been freed by then, the handler is skipped.
    ui::dismiss(sharedController(), true, [weak] {
        auto self = weak.lock();
        if (self && self->dismissHandler) {
            // At most once, even if the dialog were dismissed again.
            auto handler = std::move(self->dismissHandler);
            // A moved-from function is left in an unspecified state, so it is emptied explicitly.
            // This comes before the call, so a handler that sets a new dismissHandler doesn't have
            // it wiped.
            self->dismissHandler = nullptr;
            handler();
        }
    });
}

} // namespace Pictora
