/*
 * Gives the screens built on it a common navigation bar, back button, Escape key and modal
 * presentation. viewDidLoad() decides once whether the screen gets a back button, and
 * setupBackButton() stores the button and its action together so that keyPressed() can do the same
 * as a tap. The bar's colours and visibility are set again on each viewWillAppear(), because the
 * controllers of a navigation stack share one bar.
 */
#include "Pictora/Shell/Base/BaseVC.hpp"

#include "Pictora/Shell/Base/ExitAlertDialog.hpp"
#include "Pictora/Shell/Base/UXCamScreen.hpp"
#include "Pictora/Shell/GlobalKeeper.hpp"
#include "Pictora/Shell/ThemeChanger.hpp"
#include "QuorAnalytics/Gateway/AnalyticsManager.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "ui/Presentation.hpp"
#include "ui/Resources.hpp"
#include "ui/Storyboard.hpp"
#include "ui/controls/ImageView.hpp"

#include <cstdio>
#include <mutex>

namespace Pictora {

gfx::Font navigationTitleFont() {
    // The family ships with the phone build only; Inter keeps the metrics close.
    static std::once_flag once;
    // Registered once, and before the first lookup below, so that the lookup can already fall
    // back.
    std::call_once(once, [] { ui::setFontFallback("Prompt", "Inter"); });
    return ui::fontNamed("Prompt-Medium", 18);
}

std::shared_ptr<ui::BarButtonItem> BaseViewController::makeBackButton(std::function<void()> action) {
    // Without an action the result is an item with an empty title and no custom view, which
    // keyPressed() ignores.
    if (!action) {
        auto item = std::make_shared<ui::BarButtonItem>();
        item->title = "";
        return item;
    }
    auto tint = palette(ThemePalette::AppPrimary, 1);

    auto imageView = ui::View::make<ui::ImageView>();
    if (auto arrow = ui::Image::named("arrow-back"))
        imageView->setImage(
            arrow->imageFlippedForRightToLeftLayoutDirection().withRenderingMode(ui::ImageRenderingMode::alwaysTemplate));
    imageView->setContentMode(ui::ContentMode::scaleAspectFit);
    imageView->setTintColor(tint);
    QuorUtils::setSize(*imageView, QuorUtils::LayoutSize(24.0, 24.0), ui::LayoutPriority::required);

    auto container = ui::View::make();
    QuorUtils::addSubview(*container, imageView, QuorUtils::LayoutEdgeInsets{5, 0, 5, 5});
    // The bar places custom views by their size, which the constraints decide.
    container->setFrame({{0, 0}, container->systemLayoutSizeFitting({0, 0})});
    QuorUtils::addTapAction(container, std::move(action));
    return ui::BarButtonItem::make(container);
}

void BaseViewController::setupBackButton(std::function<void()> action) {
    // The action is copied here before the next line moves it away, so these two lines can't be
    // swapped. Outside a navigation controller both members are cleared.
    backAction_ = navigationController() ? action : nullptr;
    backButton = navigationController() ? makeBackButton(std::move(action)) : nullptr;
}

bool BaseViewController::keyPressed(ui::KeyCode key) {
    if (key == ui::KeyCode::escape && backAction_ && backButton && backButton->customView) {
        const auto& shown = backButton->customView;
        // Escape counts only while the button can be seen: it must be in a window, and neither it
        // nor an ancestor may be hidden or have an alpha of 0.01 or less.
        bool visible = shown->window() != nullptr;
        for (const ui::View* v = shown.get(); v && visible; v = v->superview().get())
            visible = !v->isHidden() && v->alpha() > 0.01;
        if (visible) {
            // Runs from a copy, because going back may release this controller, and with it
            // backAction_, in the middle of the call.
            auto action = backAction_;
            action();
            return true;
        }
    }
    return ui::ViewController::keyPressed(key);
}

void BaseViewController::setupNavigationBar(const gfx::DynamicColor& backgroundColor,
                                            const gfx::DynamicColor& tintColor) {
    ui::NavigationBarAppearance appearance;
    appearance.backgroundColor = backgroundColor;
    appearance.titleColor = tintColor;
    appearance.titleFont = navigationTitleFont();
    appearance.shadowColor = gfx::DynamicColor(gfx::Color::clear());
    auto* navigation = navigationController();
    if (!navigation)
        return;
    auto& bar = navigation->navigationBar();
    bar->setTintColor(tintColor);
    // Both appearances get the same value, so the bar looks alike whether or not content is
    // scrolled beneath it.
    bar->scrollEdgeAppearance = appearance;
    bar->setAppearance(appearance);
}

void BaseViewController::presentOnMain(std::shared_ptr<ui::ViewController> controller, bool animated) {
    // The strong references keep both controllers alive until the queued block has run; the
    // presentation happens after this call returns.
    auto self = sharedController();
    dispatch::DispatchQueue::main().async([self, controller, animated] {
        controller->modalPresentationStyle = ui::ModalPresentationStyle::overCurrentContext;
        controller->modalTransitionStyle = ui::ModalTransitionStyle::crossDissolve;
        ui::present(self, controller, animated);
    });
}

void BaseViewController::presentCorrId() {
    auto made = ui::Storyboard::instantiate("ExitAlertVC", "ExitAlertVC");
    auto dialog = std::dynamic_pointer_cast<ExitAlertDialog>(made);
    if (!dialog) {
        std::fprintf(stderr, "The correlation-id dialog (scene \"ExitAlertVC\") is not available\n");
        return;
    }
    dialog->state = ExitAlertDialog::Changes::corrId;
    // Tag 0 copies the id, other tags do nothing. The id is read when the button is pressed, not
    // when the dialog is made.
    dialog->handler = [](int tag) {
        if (tag != 0)
            return;
        if (const auto& id = GlobalKeeper::shared().correlation_id)
            ui::Pasteboard::general().setString(*id);
    };
    dialog->isNewEditor = true;
    presentOnMain(made, true);
}

void BaseViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    navigationItem()->backButtonTitle = "";

    auto* navigation = navigationController();
    // Only a screen above the root gets the button: in a stack of A and B, B has one and A
    // doesn't.
    if (navigation && navigation->viewControllers().size() >= 2 && navigation->viewControllers().front().get() != this) {
        // Held weakly because the controller owns the button and the action; a strong capture
        // would keep the controller alive forever.
        std::weak_ptr<ui::ViewController> weak = sharedController();
        setupBackButton([weak] {
            if (auto self = weak.lock())
                if (auto* nav = self->navigationController())
                    nav->popViewController(true);
        });
        if (backButton)
            navigationItem()->setLeftBarButtonItems({backButton});
        navigation->interactivePopGestureRecognizer()->setEnabled(false);
    }

    auto name = UXCamScreen::screenName(*this);
    if (name != "FeedAlbumVC" && name != "EditVC")
        QuorAnalytics::AnalyticsManager::tagScreen(name);
}

void BaseViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    (void)ThemeChanger::shared();
    setupNavigationBar(palette(ThemePalette::Background, 1), palette(ThemePalette::OnBg, 1));
    if (auto* navigation = navigationController())
        navigation->setNavigationBarHidden(hidesNavigationBar(), false);
}

} // namespace Pictora
