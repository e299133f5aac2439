/*
 * Fetches the shared core's configuration on every call, so a title changed through setConfig
 * shows in the next text.
 */
#include "QuorVestiroCore/Base/ProductTitle.hpp"

#include "QuorVestiroCore/Core/QuorVestiroCore.hpp"
#include "QuorVestiroCore/Records/VestiroConfig.hpp"

namespace QuorVestiroCore {

std::string withProductTitle(std::string text) {
    return withProductTitle(std::move(text), QuorVestiroCore::shared().config());
}

} // namespace QuorVestiroCore
