#pragma once

#include "Pictora/Shell/Base/BaseViewModel.hpp"
#include "QuorVestiroCore/Records/VestiroDeeplink.hpp"

#include <optional>

namespace Pictora {

// The legacy feed's links into the AI avatar flow, one per banner.
class FeedVM : public BaseViewModel {
public:
    bool aiCreatingStarted = false;
    std::optional<QuorVestiroCore::VestiroDeeplink> aiMixDeeplink;
    std::optional<QuorVestiroCore::VestiroDeeplink> aiMixVideoDeeplink;

    void setupAIMixDeeplinks();
};

} // namespace Pictora
