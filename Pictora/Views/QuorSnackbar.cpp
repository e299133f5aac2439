/*
 * Gives transient panels a lazily made spinner and blur view, and fades the container that holds
 * them. Visibility acts on the superview, not on the panel itself, so the panel has to sit in a
 * container of its own.
 */
#include "Pictora/Views/QuorSnackbar.hpp"

#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "dispatch/DispatchQueue.hpp"

namespace Pictora {

const std::shared_ptr<ui::ActivityIndicatorView>& QuorSnackbar::indicator() {
    if (!indicator_) {
        indicator_ = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::medium);
    }
    return indicator_;
}

const std::shared_ptr<ui::VisualEffectView>& QuorSnackbar::blurView() {
    if (!blurView_) blurView_ = std::make_shared<ui::VisualEffectView>(ui::BlurEffectStyle::dark);
    return blurView_;
}

// The delayed action owns the panel, so it survives the 0.1 s even if the screen drops it. The
// handler is read only when it is due, so one set during the delay still counts.
void QuorSnackbar::closeAction() {
    auto self = std::static_pointer_cast<QuorSnackbar>(shared());
    std::weak_ptr<QuorSnackbar> weak = self;
    runAfterDelay([self, weak] {
        self->setVisible(false, [weak] {
            auto panel = weak.lock();
            if (panel && panel->handler) panel->handler();
        });
    });
}

// Without a superview nothing is shown or hidden, but the completion still runs.
void QuorSnackbar::setVisible(bool visible, std::function<void()> completion) {
    auto container = superview();
    if (container) container->setHidden(!visible);
    ui::View::animate(0.2, [&] {
        if (container) container->setAlpha(visible ? 1 : 0);
        if (completion) completion();
    });
}

void QuorSnackbar::runAfterDelay(std::function<void()> action) {
    dispatch::DispatchQueue::main().asyncAfter(0.1, std::move(action));
}

void QuorSnackbar::setScreenInteraction(bool enabled) {
    // Without a root or a top-most controller the call changes nothing.
    auto root = QuorUtils::rootViewController();
    auto top = root ? QuorUtils::topViewController(root) : nullptr;
    if (!top) return;
    top->view()->setUserInteractionEnabled(enabled);
}

}  // namespace Pictora
