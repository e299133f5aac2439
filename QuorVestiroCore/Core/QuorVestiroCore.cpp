#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/UI/CoreUIExtensions.hpp"

#include "QuorVestiroCore/Base/CoreScenes.hpp"
#include "QuorVestiroCore/Feedback/FeedbackVC.hpp"
#include "QuorVestiroCore/Keepers/VestiroEventsKeeper.hpp"
#include "QuorVestiroCore/Keepers/VestiroSessionKeeper.hpp"
#include "QuorVestiroCore/Links/VestiroDeepLinkRouter.hpp"
#include "QuorVestiroCore/Warning/QuorWarningVC.hpp"

#include "QuorUtils/UI/UIKitExtensions.hpp"
#include "QuorUtils/UI/ViewHelpers.hpp"
#include "ui/Presentation.hpp"
#include "ui/Storyboard.hpp"

#include "core/Bundle.hpp"

#include <fstream>
#include <iterator>

namespace QuorVestiroCore {

QuorVestiroCore& QuorVestiroCore::shared() {
    static QuorVestiroCore* core = new QuorVestiroCore();
    return *core;
}

std::optional<VestiroConfig> QuorVestiroCore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void QuorVestiroCore::setConfig(std::optional<VestiroConfig> config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
}

bool QuorVestiroCore::isInitialized() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

void QuorVestiroCore::start(const std::string& configFileName, bool isRealVestiroApp) {
    if (auto path = core::Bundle::main().path(configFileName, "json")) {
        std::ifstream in(*path, std::ios::binary);
        if (in) {
            std::string text(std::istreambuf_iterator<char>(in), {});
            if (auto decoded = core::JSONDecoder{}.decode<VestiroConfig>(text))
                setConfig(std::move(*decoded));
        }
    }
    registerCoreScenesOnce();
    // The AI screens' colours join the application's named colours.
    loadCoreColors();
    auto& keeper = VestiroSessionKeeper::shared();
    keeper.isRealVestiroApp.set(isRealVestiroApp);
    keeper.observeRemoteConfig();
    std::lock_guard lock(mutex_);
    isInitialized_ = true;
}

bool QuorVestiroCore::handleLaunchOptions(const core::Json& options) {
    if (!options.is_object())
        return false;
    auto link = options.find("link");
    if (link == options.end() || !link->is_string())
        return false;
    auto& router = VestiroDeepLinkRouter::shared();
    router.deeplinkParameters.set(VestiroDeepLinkRouter::parse(link->get<std::string>()));
    return router.deeplinkParameters.get().has_value();
}

std::optional<VestiroFlowOperation> QuorVestiroCore::open(const VestiroDeeplink& deeplink) {
    VestiroEventsKeeper::shared().path.set(deeplink.path);
    VestiroDeepLinkRouter::shared().deeplinkParameters.set(deeplink);
    return flowOperation(deeplink.path);
}

void QuorVestiroCore::showWarning(const std::string& id, std::shared_ptr<QuorWarningDelegate> delegate) {
    auto warning = quorWarningFromRawValue(id);
    if (!warning)
        return;
    registerCoreScenesOnce();
    auto screen = std::dynamic_pointer_cast<QuorWarningVC>(ui::Storyboard::instantiate("QuorWarning", "QuorWarningVC"));
    if (!screen)
        return;
    screen->modalPresentationStyle = ui::ModalPresentationStyle::overCurrentContext;
    screen->data = QuorWarningModelData::standard(*warning);
    screen->delegate = std::move(delegate);
    // Without a window there is no screen to show it over.
    auto root = QuorUtils::rootViewController();
    if (!root)
        return;
    ui::present(QuorUtils::topViewController(root), screen, false);
}

void QuorVestiroCore::showFeedback(const std::shared_ptr<ui::ViewController>& presenter,
                                   std::optional<std::string> aiModelId) {
    registerCoreScenesOnce();
    auto screen = std::dynamic_pointer_cast<FeedbackVC>(ui::Storyboard::instantiate("Feedback", "FeedbackVC"));
    if (!screen || !presenter)
        return;
    screen->modalPresentationStyle = ui::ModalPresentationStyle::popover;
    screen->data = std::make_shared<FeedbackVMData>(std::move(aiModelId));
    ui::present(presenter, screen, true);
}

} // namespace QuorVestiroCore
