#pragma once

#include "QuorVestiroCore/Keepers/Guarded.hpp"
#include "QuorVestiroCore/Records/RemoteValues.hpp"

#include "gfx/Image.hpp"

#include <optional>
#include <string>
#include <vector>

namespace QuorVestiroCore {

// The current AI edit, shared by the screens of one flow; kept in memory only.
class VestiroEditKeeper {
public:
    static VestiroEditKeeper& shared();

    Guarded<std::optional<std::string>> usage_state;
    // The image id of the edit, renewed for each new photo.
    Guarded<std::optional<std::string>> imgId;
    Guarded<std::optional<gfx::Image>> firstSelected;
    Guarded<std::optional<gfx::Image>> editOrgImg;
    // "cam" or "gallery".
    Guarded<std::optional<std::string>> image_source;
    Guarded<ProCropRatioEnum> selectedRatio{ProCropRatioEnum::c1x1};
    Guarded<std::vector<std::string>> itemIds;

    // Clears the edit; the chosen ratio stays.
    virtual void reset();

    virtual ~VestiroEditKeeper() = default;
};

} // namespace QuorVestiroCore
