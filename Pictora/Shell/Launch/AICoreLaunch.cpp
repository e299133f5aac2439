/*
 * Passes the app's settings to the core and avatar modules, which need its link scheme and store
 * links, and starts the shared core under its config name.
 */
#include "Pictora/Shell/Launch/AICoreLaunch.hpp"

#include "Pictora/App/Settings.hpp"

#include "QuorAITrainedFlow/results/settings/SettingsVC.hpp"
#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Links/VestiroDeepLinkRouter.hpp"

namespace Pictora {

void configureAICore(const Settings& settings) {
    QuorVestiroCore::VestiroDeepLinkRouter::setGlobalScheme(settings.webSiteRoot);
    // The avatar module's own settings link to the same store and support.
    const auto& links = settings.storeAndSupport;
    // These six values are matched by position, so reordering them would silently swap links.
    QuorAITrainedFlow::SettingsLinks::configure({links.storeHost, links.shareLink, links.supportEmail, links.taveloStoreId,
                                                 settings.analytics.appleAppID, links.ombreloStoreId});
}

void startAICore() { QuorVestiroCore::QuorVestiroCore::shared().start(kVestiroConfigName, false); }

} // namespace Pictora
