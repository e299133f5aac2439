/*
 * Builds the one shared edit on first use and never deletes it; reset empties its fields one by
 * one, each under its own lock.
 */
#include "QuorVestiroCore/Keepers/VestiroEditKeeper.hpp"

namespace QuorVestiroCore {

VestiroEditKeeper& VestiroEditKeeper::shared() {
    static VestiroEditKeeper* keeper = new VestiroEditKeeper();
    return *keeper;
}

void VestiroEditKeeper::reset() {
    imgId.set(std::nullopt);
    firstSelected.set(std::nullopt);
    editOrgImg.set(std::nullopt);
    image_source.set(std::nullopt);
    itemIds.set({});
    usage_state.set(std::nullopt);
}

} // namespace QuorVestiroCore
