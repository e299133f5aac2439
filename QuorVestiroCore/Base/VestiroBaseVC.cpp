/*
 * Gives the screens their shared behaviour: passing view model states to the subclass, asking for
 * a rating and putting up warnings. Loading subscribes the screen to its view model, and each
 * published state then reaches onStateChanged. The warning screens follow one path: register the
 * scenes, instantiate from the storyboard, fill in the inputs, present. The rating prompt keeps
 * its progress in the shared session keeper rather than in the screen, so all screens see the same
 * flags.
 */
#include "QuorVestiroCore/Base/VestiroBaseVC.hpp"

#include "QuorVestiroCore/Base/CoreScenes.hpp"
#include "QuorVestiroCore/Base/ProductTitle.hpp"
#include "QuorVestiroCore/Core/CoreResources.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "dispatch/DispatchQueue.hpp"
#include "services/StoreReview.hpp"
#include "ui/AlertController.hpp"
#include "ui/Application.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"

#include <cstdio>
#include <cstdlib>

namespace QuorVestiroCore {

namespace {
constexpr const char* kOpenSettingsURLString = "app-settings:";
}

void VestiroBaseViewController::onStateChanged(const ViewState&) {
    std::fprintf(stderr, "Fatal error: %s does not render its view model's state\n", className().c_str());
    std::abort();
}

void VestiroBaseViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    // The subscription sits in this screen's own disposeBag, so a strong capture would make the
    // screen keep itself alive. With a weak one, a state arriving after the screen is gone is
    // dropped.
    std::weak_ptr<VestiroBaseViewController> weak =
        std::static_pointer_cast<VestiroBaseViewController>(sharedController());
    baseViewModel().state.sink([weak](const std::shared_ptr<const ViewState>& state) {
        // The view model starts with a null state and a new subscriber gets the current value at
        // once, so the first call usually carries nothing to render.
        if (!state)
            return;
        if (auto self = weak.lock())
            self->onStateChanged(*state);
    }).store(disposeBag);
    // Comes after the subscription, so a state already held by the view model reaches
    // onStateChanged before this hook has run.
    setupForLayoutDirection();
}

void VestiroBaseViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The keeper's delegate is held weakly; with none set, or one already destroyed, the screen
    // appears without a notice.
    if (auto delegate = VestiroSessionKeeper::shared().delegate.get().lock())
        delegate->vestiroScreenDidAppear();
}

void VestiroBaseViewController::openAppSettings() {
    auto url = core::URL::parse(kOpenSettingsURLString);
    if (!url)
        return;
    auto& application = ui::Application::shared();
    if (application.canOpenURL(*url))
        application.open(*url);
}

bool requestStoreReview() {
    // The desktop has one scene: the application's windows, foreground-active
    // while the application is active.
    auto& application = ui::Application::shared();
    if (application.applicationState() != ui::ApplicationState::active || application.windows().empty())
        return false;
    // Queued even when the caller is already on the main thread, so the caller's work, such as an
    // alert's handler, finishes first. The true returned below means the request was queued, not
    // that a review was shown.
    dispatch::DispatchQueue::main().async([] {
        if (auto review = services::StoreReview::shared())
            review->requestReview("main");
    });
    return true;
}


void VestiroBaseViewController::showRatingPrompt() {
    auto& keeper = VestiroSessionKeeper::shared();
    // Once the question has been put, later calls never show the alert again. Example: the first
    // call shows it and sets starPromptAsked; "Love it!" sets shouldShowRating; the next call
    // requests a review and sets ratingSeen; calls after that do nothing while the flags stay set.
    // After "Not really", shouldShowRating is not set here, so later calls just return.
    if (keeper.starPromptAsked.get()) {
        if (keeper.shouldShowRating.get() && !keeper.ratingSeen.get()) {
            requestStoreReview();
            keeper.ratingSeen.set(true);
        }
        return;
    }
    // The question goes in as the message under an empty title, and the product name is replaced
    // after translation, so the lookup key keeps its literal "Vestiro".
    auto alert = ui::AlertController::make(std::string(), withProductTitle(coreLocalized("Do you like Vestiro?")));
    auto love = ui::AlertAction::make(coreLocalized("Love it!"), ui::AlertActionStyle::defaultStyle, [](ui::AlertAction&) {
        requestStoreReview();
        VestiroSessionKeeper::shared().shouldShowRating.set(true);
        VestiroEventsKeeper::shared().logEvent(EventName::customReviewAnswer, EventParameters{{"result", "positive"}});
    });
    auto notReally = ui::AlertAction::make(coreLocalized("Not really"), ui::AlertActionStyle::cancel, [](ui::AlertAction&) {
        VestiroEventsKeeper::shared().logEvent(EventName::customReviewAnswer, EventParameters{{"result", "negative"}});
    });
    alert->addAction(love);
    alert->addAction(notReally);
    // The preferred action must be one already added to the alert, hence the order.
    alert->preferredAction = love;
    ui::present(sharedController(), alert, true);
    // Marked when the alert is put up, not when it is answered, so an alert left without an answer
    // still counts as asked.
    keeper.starPromptAsked.set(true);
    VestiroEventsKeeper::shared().logEvent(EventName::customReviewOpen);
}

namespace {
// The topmost controller above the application's root, or null when there is no root; callers then
// present nothing.
std::shared_ptr<ui::ViewController> visibleScreen() {
    auto root = QuorUtils::rootViewController();
    return root ? QuorUtils::topViewController(root) : nullptr;
}
} // namespace

void VestiroBaseViewController::showWarning(QuorWarning warning, std::shared_ptr<QuorWarningDelegate> delegate) {
    // Instantiating looks the scene up in the registry, so registration has to come first.
    registerCoreScenesOnce();
    auto screen = std::dynamic_pointer_cast<QuorWarningVC>(ui::Storyboard::instantiate("QuorWarning", "QuorWarningVC"));
    if (!screen)
        return;
    // This style leaves the presenter's view in place underneath, so the warning appears over the
    // screen it interrupts.
    screen->modalPresentationStyle = ui::ModalPresentationStyle::overCurrentContext;
    // Data and delegate are set before presenting, because presentation loads the view and the
    // screen may read them from then on.
    screen->data = QuorWarningModelData::standard(warning);
    screen->delegate = std::move(delegate);
    if (auto presenter = visibleScreen())
        ui::present(presenter, screen, false);
}

// Unlike the overload taking a warning, this one presents from this controller itself, so it needs
// to be on screen.
void VestiroBaseViewController::showWarning(std::shared_ptr<QuorWarningModelData> model,
                                            std::shared_ptr<QuorWarningDelegate> delegate) {
    registerCoreScenesOnce();
    auto screen = std::dynamic_pointer_cast<QuorWarningVC>(ui::Storyboard::instantiate("QuorWarning", "QuorWarningVC"));
    if (!screen)
        return;
    screen->modalPresentationStyle = ui::ModalPresentationStyle::overCurrentContext;
    screen->data = std::move(model);
    screen->delegate = std::move(delegate);
    ui::present(sharedController(), screen, false);
}

// Uses another scene of the same "QuorWarning" storyboard; a scene of a different class makes the
// cast null and nothing is shown.
void VestiroBaseViewController::showForceUpdate(std::shared_ptr<ForceUpdateDelegate> delegate) {
    registerCoreScenesOnce();
    auto screen =
        std::dynamic_pointer_cast<QWForceUpdateVC>(ui::Storyboard::instantiate("QuorWarning", "QWForceUpdateVC"));
    if (!screen)
        return;
    screen->modalPresentationStyle = ui::ModalPresentationStyle::overCurrentContext;
    screen->delegate = std::move(delegate);
    if (auto presenter = visibleScreen())
        ui::present(presenter, screen, false);
}

} // namespace QuorVestiroCore
