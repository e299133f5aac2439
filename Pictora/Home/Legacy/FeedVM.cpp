/*
 * Fills the two banner links with fixed values. Both optionals are empty until this runs, and a
 * repeated call only assigns the same values again, replacing changes made in between.
 */
#include "Pictora/Home/Legacy/FeedVM.hpp"

namespace Pictora {

void FeedVM::setupAIMixDeeplinks() {
    using QuorVestiroCore::VestiroDeeplink;
    using QuorVestiroCore::VestiroPathType;
    aiMixDeeplink = VestiroDeeplink{VestiroPathType::aiMix, "my_future_baby", QuorVestiroCore::kDefaultUsageState,
                                    std::nullopt, "futureBaby", std::nullopt, "2"};
    aiMixVideoDeeplink = VestiroDeeplink{VestiroPathType::aiMixVideo, "aging", QuorVestiroCore::kDefaultUsageState,
                                         std::nullopt, "aging", std::nullopt, std::nullopt};
}

} // namespace Pictora
