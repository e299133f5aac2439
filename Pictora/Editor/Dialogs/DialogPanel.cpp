/*
 * Builds the parts dialogs are assembled from: a dimmed backdrop with a blurred panel near the
 * bottom, the buttons that go into it, the look that follows the theme, and the closing step that
 * reports an answer. DialogPanel::make() returns a view tree with placeholder texts and an empty
 * button stack, for the caller to fill. An int tag ties the rest together: makeDialogButton()
 * stores it on the button, and closeDialogAndAnswer() passes one to the handler once the dialog is
 * dismissed. The theme is read from the shared ThemeChanger at each call, so a result obtained
 * earlier does not follow a later theme change.
 */
#include "Pictora/Editor/Dialogs/DialogPanel.hpp"

#include "Pictora/Shell/Base/BaseButton.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"

#include <algorithm>
#include "ui/GestureRecognizer.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Screen.hpp"
#include "ui/controls/ImageView.hpp"
#include "ui/controls/Label.hpp"
#include "ui/controls/StackView.hpp"

namespace Pictora {

// Views are added back to front: backdrop, then panel, and inside the panel the tint, then the
// column of texts and buttons. Without `withPicture`, imageView and imageViewHeightContraint are
// left unassigned, so check them before use.
DialogPanel DialogPanel::make(bool withPicture, std::function<void(ui::GestureRecognizer&)> onBackdropTap) {
    DialogPanel p;
    p.root = ui::View::make();
    p.root->setBackgroundColor(gfx::DynamicColor(gfx::Color::clear()));

    p.backgroundView = ui::View::make();
    p.backgroundView->setAccessibilityIdentifier("dialogBackdrop");
    p.backgroundView->setBackgroundColor(gfx::DynamicColor(gfx::Color{0, 0, 0, 0.4}));
    QuorUtils::addSubview(*p.root, p.backgroundView, QuorUtils::LayoutEdgeInsets::zero());
    // The recognizer sits on the backdrop, a sibling of the panel, and not on the root that holds
    // both.
    p.backgroundView->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>(std::move(onBackdropTap)));

    // The blur starts dark whatever the theme; dialogBlurStyle() works out the style that suits
    // the theme.
    p.containerView = ui::View::make<ui::VisualEffectView>(ui::BlurEffectStyle::dark);
    p.containerView->setAccessibilityIdentifier("dialogPanel");
    p.containerView->layer()->setCornerRadius(24);
    p.containerView->setClipsToBounds(true);
    p.containerView->setTranslatesAutoresizingMaskIntoConstraints(false);
    p.root->addSubview(p.containerView);
    // The safe area's bottom equals the panel's bottom plus 50, so a larger constant lifts the
    // panel: with the safe area ending at 800, the panel ends at 750. It is kept in the result so
    // that the panel can be moved later.
    p.containerViewBottomConstraint =
        p.root->safeAreaLayoutGuide()->bottomAnchor().constraintEqualTo(p.containerView->bottomAnchor(), 50);
    ui::LayoutConstraint::activate({
        p.containerView->leadingAnchor().constraintEqualTo(p.root->leadingAnchor(), 16),
        p.root->trailingAnchor().constraintEqualTo(p.containerView->trailingAnchor(), 16),
        p.containerViewBottomConstraint,
    });
    const auto& content = p.containerView->contentView();

    p.contentBackgroundView = ui::View::make();
    p.contentBackgroundView->setBackgroundColor(palette(ThemePalette::Surface, 0.6));
    QuorUtils::addSubview(*content, p.contentBackgroundView, QuorUtils::LayoutEdgeInsets::zero());

    p.lblTitle = ui::View::make<ui::Label>();
    p.lblTitle->setText("Title");
    p.lblTitle->setFont(ui::fontNamed("Prompt-Medium", 20));
    p.lblTitle->setTextColor(palette(ThemePalette::OnSurface));
    p.lblTitle->setTextAlignment(gfx::TextAlignment::center);
    p.lblTitle->setNumberOfLines(0);
    p.lblTitle->setAccessibilityIdentifier("dialogTitle");
    p.lblMessage = ui::View::make<ui::Label>();
    p.lblMessage->setText("Message");
    p.lblMessage->setFont(ui::fontNamed("Prompt-Regular", 15));
    p.lblMessage->setTextColor(palette(ThemePalette::OnSurface60));
    p.lblMessage->setTextAlignment(gfx::TextAlignment::center);
    p.lblMessage->setNumberOfLines(0);
    p.lblMessage->setAccessibilityIdentifier("dialogMessage");
    p.stackButtons = ui::StackView::make({});
    p.stackButtons->setAxis(ui::LayoutAxis::vertical);
    p.stackButtons->setSpacing(8);
    p.stackButtons->setLayoutMargins({0, 8, 0, 8});
    p.stackButtons->setAccessibilityIdentifier("dialogButtons");

    // Texts wrap at the panel's inner width (the window less the panel's and the column's insets).
    const double textWidth = std::max(0.0, ui::Screen::main().bounds().width() - 64);
    // Read once from the screen, here: a width of 390 gives 326, and anything under 64 gives 0
    // rather than a negative width.
    p.lblTitle->setPreferredMaxLayoutWidth(textWidth);
    p.lblMessage->setPreferredMaxLayoutWidth(textWidth);

    std::vector<std::shared_ptr<ui::View>> column;
    if (withPicture) {
        p.imageView = ui::View::make<ui::ImageView>();
        p.imageView->setAccessibilityIdentifier("dialogPicture");
        // Kept in the result so the picture's height can be changed from 72 without adding a
        // second, competing height constraint.
        p.imageViewHeightContraint = p.imageView->heightAnchor().constraintEqualToConstant(72);
        p.imageViewHeightContraint->setActive(true);
        column.push_back(p.imageView);
    }
    column.insert(column.end(), {p.lblTitle, p.lblMessage, p.stackButtons});
    auto stack = ui::StackView::make(column);
    stack->setAxis(ui::LayoutAxis::vertical);
    stack->setSpacing(12);
    stack->setAlignment(ui::StackViewAlignment::fill);
    // Pinned to the panel itself, whose height the column decides (the effect
    // view's content view only follows the panel's frame).
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(stack);
    // Top and bottom together give the panel its height, as nothing else here does: a column 200
    // high makes a panel of 24 + 200 + 20 = 244.
    ui::LayoutConstraint::activate({
        stack->topAnchor().constraintEqualTo(p.containerView->topAnchor(), 24),
        p.containerView->bottomAnchor().constraintEqualTo(stack->bottomAnchor(), 20),
        stack->leadingAnchor().constraintEqualTo(p.containerView->leadingAnchor(), 16),
        p.containerView->trailingAnchor().constraintEqualTo(stack->trailingAnchor(), 16),
    });
    return p;
}

// The new editor's style ignores the theme. Otherwise LIGHT gets extraLight and every other theme
// falls to dark, the same split as in dialogInterfaceStyle().
ui::BlurEffectStyle dialogBlurStyle(bool isNewEditor) {
    if (isNewEditor)
        return ui::BlurEffectStyle::regular;
    const auto theme = ThemeChanger::shared().currentTheme;
    return theme == ThemeTypes::LIGHT ? ui::BlurEffectStyle::extraLight : ui::BlurEffectStyle::dark;
}

ui::UserInterfaceStyle dialogInterfaceStyle() {
    return ThemeChanger::shared().currentTheme == ThemeTypes::LIGHT ? ui::UserInterfaceStyle::light
                                                                   : ui::UserInterfaceStyle::dark;
}

// Starts from the stack's present margins, so top and bottom stay as they were and only the sides
// become 10.
void arrangeDialogButtons(ui::StackView& stack) {
    auto margins = stack.layoutMargins();
    margins.left = 10;
    margins.right = 10;
    stack.setLayoutMargins(margins);
    // Margins inset the arranged buttons only with this on; make() sets margins but leaves this
    // switch alone.
    stack.setLayoutMarginsRelativeArrangement(true);
    stack.setAxis(ui::LayoutAxis::vertical);
}

// `isNewEditor` changes only the primary button's colors: any other style gets a clear background
// and the onLightPrimary title either way. No tap action is attached here.
std::shared_ptr<ui::Button> makeDialogButton(const std::string& title, int tag, DialogButtonStyle style,
                                             bool isNewEditor) {
    auto button = ui::View::make<BaseButton>(ui::ButtonType::custom);
    button->setTitle(title);
    const bool primary = style == DialogButtonStyle::primary;
    if (isNewEditor) {
        button->setBackgroundColor(primary ? editorColors(EditorColor::selectedButtonBackground)
                                           : gfx::DynamicColor(gfx::Color::clear()));
        button->setTitleColor(primary ? editorColors(EditorColor::selectedButtonTint) : role(ThemeRole::onLightPrimary));
    } else {
        button->setBackgroundColor(primary ? palette(ThemePalette::AppPrimary, 1)
                                           : gfx::DynamicColor(gfx::Color::clear()));
        button->setTitleColor(primary ? palette(ThemePalette::OnPrimary, 1) : role(ThemeRole::onLightPrimary));
    }
    const auto& label = button->titleLabel();
    label->setNumberOfLines(0);
    label->setTextAlignment(gfx::TextAlignment::center);
    label->setFont(ui::fontNamed("Prompt-Medium", 16));
    button->setTag(tag);
    // Return triggers the primary button, so a dialog's default answer can be given from the
    // keyboard.
    if (primary)
        button->keyEquivalent = ui::KeyCode::returnKey;
    // Half of the height of 50 set below, which rounds the ends fully; change the two together.
    button->layer()->setCornerRadius(25);
    button->setClipsToBounds(true);
    button->setAccessibilityIdentifier("dialogButton" + std::to_string(tag));
    auto height = button->heightAnchor().constraintEqualToConstant(50);
    // Below required priority, so a required constraint can override the height of 50 without a
    // conflict.
    height->setPriority(ui::LayoutPriority::defaultHigh);
    height->setActive(true);
    return button;
}

void closeDialogAndAnswer(const std::shared_ptr<ui::ViewController>& dialog, const std::function<void(int)>& handler,
                          int tag) {
    if (!handler)
        return;
    // The handler runs from the dismissal's completion, so it may present another screen without
    // this dialog in the way. It is captured by copy because the caller's reference may be gone by
    // then.
    ui::dismiss(dialog, false, [handler, tag] { handler(tag); });
}

} // namespace Pictora
