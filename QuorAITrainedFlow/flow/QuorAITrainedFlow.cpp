/*
 * Turns a feed item's link into a prepared job and sends the user to the first screen of its flow.
 * start waits for the job store, wipes what the previous flow left in FaceSwapKeeper and the
 * analytics context, copies in the link's values and only then routes, because the screens that
 * follow read that shared state. showHistory stands apart from this and only pushes a screen.
 */
#include "QuorAITrainedFlow/flow/QuorAITrainedFlow.hpp"

#include "QuorAITrainedFlow/flow/FaceSwapKeeper.hpp"
#include "QuorAITrainedFlow/flow/ModuleScenes.hpp"
#include "QuorAITrainedFlow/results/ResultsHandover.hpp"
#include "QuorAITrainedFlow/store/AITrainedFlowKeeper.hpp"

#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"

#include "ui/NavigationController.hpp"
#include "ui/Storyboard.hpp"

namespace QuorAITrainedFlow {

using QuorVestiroCore::VestiroEventsKeeper;
using QuorVestiroCore::VestiroPathType;

QuorAITrainedFlow& QuorAITrainedFlow::shared() {
    static QuorAITrainedFlow flow;
    return flow;
}

void QuorAITrainedFlow::start(const std::optional<QuorVestiroCore::VestiroDeeplink>& deeplink,
                              const std::shared_ptr<ui::ViewController>& presenter) {
    // The flow reads and adds to the job lists: it goes on once the store has read them.
    auto& store = AITrainedFlowKeeper::shared();
    if (!store.isLoaded()) {
        // The callback holds copies of the link and the presenter, so both outlive the wait. It
        // runs start again from the top, and nothing has been changed before that.
        store.whenLoaded([this, deeplink, presenter] { start(deeplink, presenter); });
        return;
    }
    store.expireProfileIfNeeded();
    auto& keeper = FaceSwapKeeper::shared();
    auto& events = VestiroEventsKeeper::shared();
    keeper.collection.reset();
    events.collection.set(std::nullopt);
    // An earlier flow's people, trained model and styles must not ride along
    // with this job's request and uploads.
    keeper.clearChoices();
    keeper.version = deeplink ? deeplink->version : std::nullopt;
    // Set before the early return, so a missing link or path clears the path of the earlier flow
    // and shows nothing.
    events.path.set(deeplink ? deeplink->path : std::nullopt);
    if (!deeplink || !deeplink->path)
        return;

    switch (*deeplink->path) {
    case VestiroPathType::aiAvatar:
    case VestiroPathType::aiMix:
    case VestiroPathType::aiMixVideo:
        // These paths carry a usage state as well as a collection, and both the edit keeper and
        // the flow's keeper receive it.
        QuorVestiroCore::VestiroEditKeeper::shared().usage_state.set(deeplink->usage_state);
        keeper.collection = deeplink->collection;
        events.collection.set(deeplink->collection);
        keeper.usage_state = deeplink->usage_state;
        break;
    case VestiroPathType::faceSwapRoop:
    case VestiroPathType::flux:
        keeper.collection = deeplink->collection;
        events.collection.set(deeplink->collection);
        break;
    case VestiroPathType::animateDiff:
        // Needs nothing from the link beyond version and path; the collection stays cleared.
        break;
    // Other paths have no flow here: their path stays set for analytics, but no screen opens.
    default:
        return;
    }
    keeper.routeToNextScreen(presenter, AvatarFlowStep::start, false);
}

void QuorAITrainedFlow::resetFaceSwapKeeper() { FaceSwapKeeper::shared().reset(); }

void QuorAITrainedFlow::showHistory(const std::shared_ptr<ui::ViewController>& presenter) {
    // The scenes have to be registered before the storyboard can instantiate one of them.
    registerModuleScenesOnce();
    auto screen = ui::Storyboard::instantiate(kHistoryStoryboard, kHistoryScene);
    // A scene of another class, or a missing presenter, ends the call without a screen.
    if (!screen || screen->className() != kHistoryScene || !presenter)
        return;
    if (auto* navigation = presenter->navigationController())
        navigation->pushViewController(screen, true);
}

} // namespace QuorAITrainedFlow
