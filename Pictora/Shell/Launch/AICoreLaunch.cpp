#include "Pictora/Shell/Launch/AICoreLaunch.hpp"

#include "Pictora/App/Settings.hpp"

#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Links/VestiroDeepLinkRouter.hpp"

namespace Pictora {

void configureAICore(const Settings& settings) {
    QuorVestiroCore::VestiroDeepLinkRouter::setGlobalScheme(settings.webSiteRoot);
}

void startAICore() { QuorVestiroCore::QuorVestiroCore::shared().start(kVestiroConfigName, false); }

} // namespace Pictora
