/*
 * Supplies small helpers shared by the screens: the layout-flip answer taken from the session's
 * language, web page addresses built on the router's root, the current date as text, and a
 * progress cover. The cover keeps no record of itself: show, hide and isShown all resolve a host
 * from the view handed in, then search that host for a subview carrying kIdentifier. The view tree
 * is therefore the only state.
 */
#include "QuorVestiroCore/Views/ProgressOverlay.hpp"
#include "QuorVestiroCore/Views/QuorVestiroConstants.hpp"
#include "QuorVestiroCore/Views/RTLCollectionFlow.hpp"

#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Links/VestiroDeepLinkRouter.hpp"

#include "QuorUtils/UI/ViewHelpers.hpp"
#include "core/Date.hpp"
#include "ui/Window.hpp"
#include "ui/controls/ActivityIndicatorView.hpp"

namespace QuorVestiroCore {

bool RTLCollectionFlow::flipsHorizontallyInOppositeLayoutDirection() const {
    return VestiroSessionKeeper::shared().isRightToLeftLanguage();
}

namespace {
std::string onWebRoot(const char* path) {
    auto root = VestiroDeepLinkRouter::globalScheme();
    // The paths bring their own leading slash, so a root ending in "//" joined to "/terms.htm"
    // still has one slash between them. An empty root leaves the bare path.
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + path;
}
} // namespace

std::string QuorVestiroConstants::Urls::privacyPolicy() { return onWebRoot("/privacy_policy.htm"); }
std::string QuorVestiroConstants::Urls::terms() { return onWebRoot("/terms.htm"); }
std::string QuorVestiroConstants::Urls::faq() { return onWebRoot("/faq.html"); }

std::string VestiroUtils::currentDateString() { return core::Date::now().iso8601String(); }

// ---------------------------------------------------------------- progress overlay

std::shared_ptr<ui::View> overlayHost(const std::shared_ptr<ui::View>& over) {
    if (!over)
        return nullptr;
    // Views in one window resolve to the same host, so hiding through one takes down a cover shown
    // through another. A view outside a window is its own host, so show and hide must both come
    // before or both after it joins one.
    if (auto* window = over->window())
        return window->shared();
    return over;
}

std::shared_ptr<ui::View> overlayIn(const std::shared_ptr<ui::View>& host, std::string_view identifier) {
    if (!host)
        return nullptr;
    // Direct subviews only; a cover nested deeper is not found.
    for (const auto& subview : host->subviews())
        if (subview->accessibilityIdentifier() == identifier)
            return subview;
    return nullptr;
}

void ProgressOverlay::show(const std::shared_ptr<ui::View>& over) {
    auto target = overlayHost(over);
    // Repeated shows add no second cover and are not counted, so a single hide ends them all.
    if (!target || overlayIn(target, kIdentifier))
        return;
    auto cover = ui::View::make();
    cover->setAccessibilityIdentifier(kIdentifier);
    cover->setBackgroundColor(gfx::DynamicColor(gfx::Color{0, 0, 0, 0.35}));
    auto panel = ui::View::make();
    panel->setBackgroundColor(gfx::DynamicColor(gfx::Color{0.1, 0.1, 0.12, 0.85}));
    panel->layer()->setCornerRadius(16);
    QuorUtils::setSize(*panel, QuorUtils::LayoutSize(88.0, 88.0));
    QuorUtils::addSubviewCentered(*cover, panel);
    auto spinner = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::large);
    spinner->setColor(gfx::DynamicColor(gfx::Color::whiteColor()));
    QuorUtils::addSubviewCentered(*panel, spinner);
    spinner->startAnimating();
    QuorUtils::addSubview(*target, cover, QuorUtils::LayoutEdgeInsets::zero());
}

void ProgressOverlay::hide(const std::shared_ptr<ui::View>& over) {
    if (auto cover = overlayIn(overlayHost(over), kIdentifier))
        cover->removeFromSuperview();
}

bool ProgressOverlay::isShown(const std::shared_ptr<ui::View>& over) {
    return overlayIn(overlayHost(over), kIdentifier) != nullptr;
}

} // namespace QuorVestiroCore
