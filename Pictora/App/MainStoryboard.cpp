/*
 * Fills the storyboard registry with the application's screens and connects the dashboard and the
 * legacy feed to the two AI flows. registerMainStoryboard() must run before makeMainRoot() or
 * resetToLaunchScreen(), since both take their screens out of that registry by name. The flows are
 * handed over as callbacks that DashboardVC and FeedVC are given.
 */
#include "Pictora/App/MainStoryboard.hpp"

#include "Pictora/Editor/Dialogs/ExitAlertVC.hpp"
#include "Pictora/Editor/EditorVC.hpp"
#include "Pictora/Editor/Views/EditorCells.hpp"
#include "Pictora/Album/AlbumVC.hpp"
#include "Pictora/FaceTune/ReshapeVC.hpp"
#include "Pictora/Home/DashboardVC.hpp"
#include "Pictora/Home/Legacy/FeedVC.hpp"
#include "Pictora/Settings/SettingsVC.hpp"
#include "Pictora/Onboarding/OnboardingStoryboard.hpp"
#include "Pictora/Shell/Base/BaseVC.hpp"
#include "Pictora/Share/ShareFullVC.hpp"
#include "Pictora/Shell/Launch/LaunchVC.hpp"
#include "QuorAIEditorFlow/Flow/QuorAIEditorFlow.hpp"
#include "QuorAITrainedFlow/flow/QuorAITrainedFlow.hpp"
#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/Storyboard.hpp"

namespace Pictora {

void registerMainStoryboard() {
    registerEditorStoryboard();
    ui::Storyboard::registerScene("Main", "LaunchVC", [] { return makeScreen<LaunchVC>(); });
    ui::Storyboard::registerScene("AlbumVC", "AlbumVC", [] { return makeScreen<AlbumVC>(); });
    // The launch screen inside the navigation controller is looked up by name when this factory
    // runs, so the scene "LaunchVC" must still be registered by then.
    ui::Storyboard::registerInitial("Main", [] {
        return std::make_shared<ui::NavigationController>(ui::Storyboard::require("Main", "LaunchVC"));
    });
    registerShareStoryboard();
    registerDialogStoryboards();
    registerEditorViewNibs();
    registerReshapeStoryboard();
    registerDashboardStoryboard();
    // AI effects and face illusions open the AI editor flow; an entry already
    // given (a test's) stays.
    auto entryPoints = DashboardVC::entryPoints();
    // The local value is a copy: nothing filled in here counts until setEntryPoints() hands it
    // back below.
    if (!entryPoints.startEditorFlow)
        entryPoints.startEditorFlow = [](const QuorVestiroCore::VestiroDeeplink& link,
                                         const std::shared_ptr<ui::ViewController>& from) {
            QuorAIEditorFlow::QuorAIEditorFlow::shared()->start(link, from);
        };
    // Every other AI feature and the AI history open the avatar flow, from
    // the dashboard and from the legacy feed alike.
    if (!entryPoints.startTrainedFlow)
        entryPoints.startTrainedFlow = [](const QuorVestiroCore::VestiroDeeplink& link,
                                          const std::shared_ptr<ui::ViewController>& from) {
            QuorAITrainedFlow::QuorAITrainedFlow::shared().start(link, from);
        };
    if (!entryPoints.showHistory)
        entryPoints.showHistory = [](const std::shared_ptr<ui::ViewController>& from) {
            QuorAITrainedFlow::QuorAITrainedFlow::shared().showHistory(from);
        };
    auto feedEntryPoints = FeedVC::aiAvatarEntryPoints();
    if (!feedEntryPoints.start) {
        // The feed gets the dashboard's callback, whether it was set just above or given earlier.
        // This has to come before entryPoints is moved away below, or the feed would copy from a
        // moved-from value.
        feedEntryPoints.start = entryPoints.startTrainedFlow;
        FeedVC::setAIAvatarEntryPoints(std::move(feedEntryPoints));
    }
    DashboardVC::setEntryPoints(std::move(entryPoints));
    registerFeedStoryboard();
    registerSettingsStoryboards();
    registerOnboardingStoryboard();
}

// Takes out the names registerMainStoryboard() put in, so a storyboard added there needs its
// counterpart here. The AI entry points are not reset by this function.
void unregisterMainStoryboard() {
    ui::Storyboard::unregister("Main");
    unregisterDashboardStoryboard();
    unregisterReshapeStoryboard();
    unregisterFeedStoryboard();
    unregisterShareStoryboard();
    unregisterEditorStoryboard();
    ui::Storyboard::unregister("AlbumVC");
    unregisterDialogStoryboards();
    unregisterEditorViewNibs();
    unregisterSettingsStoryboards();
    unregisterOnboardingStoryboard();
}

// The cast gives null for any other kind of controller; the factory registered above makes a
// NavigationController, so it succeeds with that one.
std::shared_ptr<ui::NavigationController> makeMainRoot() {
    return std::dynamic_pointer_cast<ui::NavigationController>(ui::Storyboard::requireInitial("Main"));
}

void resetToLaunchScreen() {
    auto top = QuorUtils::topViewController(QuorUtils::rootViewController());
    auto* navigation = top ? top->navigationController() : nullptr;
    if (!navigation)
        return;
    // The new screen is made before the stack is touched: if the scene yields no LaunchVC, the
    // visible stack stays as it was.
    auto launch = std::dynamic_pointer_cast<LaunchVC>(ui::Storyboard::instantiate("Main", "LaunchVC"));
    if (launch)
        navigation->setViewControllers({launch}, false);
}

} // namespace Pictora
